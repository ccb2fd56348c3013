#pragma once

// The user card of the chat window's member panel: one user of the organisation with picture,
// name, second line, online state and the kind of client, department, post, phones, e-mail and
// QQ number. It offers the user's information page (the picture), mail and QQ chat (their
// links), a text copy of the card (a selectable text block and the clipboard) and the card as a
// vCard QR code.
//
// The card copies what it shows from the directory and keeps no pointer into the tree, which a
// new organisation replaces. Its own cache thread fetches the user's picture; the online state
// is asked of the main web panel's page and applied when the page answers.

#include "core/oa_server_source.h"
#include "directory/member_info.h"
#include "platform/timers.h"
#include "skin/cust_child_dialog.h"
#include "skin/small_controls.h"

#include <QImage>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <memory>

class CCacheThread;
class CDlgBar;
class CLogFile;
class COrgXmlData;
class CPngButton;
class CElementUser;
class QMenu;
class QPlainTextEdit;
class QUrl;

// What a card needs of the program.
struct CardServices {
    // How the card asks the main web panel's page (vantrel_js with the arguments): false when
    // there is no panel. The answer comes later through done, and may never come.
    using PageCall = std::function<bool(const QStringList& args, std::function<void(int ok, const QVariant&)> done)>;

    // The organisation tree the card copies its user from, and the log.
    COrgXmlData& org;
    CLogFile& log;
    // The signed-in user's uid and the OA server's address.
    std::function<int32_t()> ownUid;
    OaServerSource oaServer;
    // Where the client writes; empty for the program's data folder.
    std::function<QString()> dataFolder;
    // The program's shared picture of a resource id; null when it has none.
    std::function<QImage(int id)> sharedImage;
    PageCall callPage;
    // Whether the signed-in user holds the OA privilege 1 (the mail page instead of the mail program).
    std::function<bool()> mailPrivilege;
};

// A link of the card: it looks and hovers like a link but opens nothing itself; the card
// decides what a click does (the values come from the server and are no addresses).
class CCardLink : public CStaticLink {
    Q_OBJECT
public:
    explicit CCardLink(QWidget* parent = nullptr) : CStaticLink(QString(), false, parent) {}

protected:
    void mousePressEvent(QMouseEvent* event) override;
    // A value wider than the card ends in an ellipsis; its tooltip shows it whole.
    void paintEvent(QPaintEvent* event) override;
};

class CDlgCard : public CCustChildDialog, public IUserCard {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 135;
    // Controls: the copy-mode text block, the six value links and the hidden details link.
    enum : int {
        kEditCopy = 1075,
        kLinkQQ = 1090,
        kLinkMail = 1093,
        kLinkWorkPhone = 1094,
        kLinkMobile = 1096,
        kLinkDept = 1098,
        kLinkDetails = 1100,
        kLinkPost = 1122,
    };
    // Commands of the two hover buttons, the context menu and its one item.
    enum : int { kCopyCommand = 13813, kQrCommand = 13832, kCardMenu = 594, kCopyCardCommand = 32834 };
    // The online-state query every minute.
    enum : int { kStateTimer = 3001, kStateMs = 60000 };
    // Below this height the hover buttons lie over the QQ row.
    static constexpr int kShortCardHeight = 240;
    // Where things are: the picture, the second line, the state line's repaint, the copy block's
    // I-beam area.
    static constexpr QRect kAvatarRect{QPoint(5, 5), QPoint(72, 72)};
    static constexpr QRect kDefaultAvatarRect{QPoint(12, 10), QPoint(63, 67)};
    static constexpr QRect kLine2Rect{QPoint(77, 31), QPoint(163, 52)};
    // Down to the state line's text box (53 + 20): the substituted CJK face reaches lower than the
    // 12-pixel bitmap face did, and a shorter area left the bottoms of "(PC)" behind "Offline".
    static constexpr QRect kStateArea{QPoint(70, 8), QPoint(369, 72)};
    static constexpr QRect kCopyArea{QPoint(2, 68), QPoint(199, 399)};
    // The information page's window and the mail page's window.
    static constexpr int kInfoPageWidth = 900, kInfoPageHeight = 640;
    static constexpr int kMailPageWidth = 460, kMailPageHeight = 410;

    // One row of the online-state table: the page's value, its text and the client kind's icon.
    struct StateLook {
        int value;
        const char* key;
        const char16_t* fallback;
        int icon;
    };
    // The look of a value; null for every value that means offline.
    static const StateLook* LookOfState(int value);
    // The page's answer as a state value: a non-empty text read as a number, anything else -1.
    static int StateValueOf(const QVariant& answer);

    // The pieces of the card's texts.
    struct Fields {
        QString name, line2, dept, post, mobile, workPhone, email, qq;
    };
    // The text block of copy mode ("label：value" rows) or of the clipboard ("labelvalue" rows).
    static QString CardText(const Fields& fields, bool forClipboard);
    // The vCard of the QR code, its values escaped so that none can end its line or field.
    static QString VCardText(const Fields& fields);
    static QString VCardValue(const QString& value);
    // An address the mail program may be handed: no query, no second recipient, no attachment.
    static bool IsPlainMailAddress(const QString& address);
    // A QQ number: digits only.
    static bool IsQQNumber(const QString& qq);
    // The QQ chat address of a number.
    static QString QQChatUrl(const QString& qq);

    // Opens an address through the desktop (mail program, QQ).
    static std::function<bool(const QUrl&)>& DesktopOpener();

    explicit CDlgCard(CardServices services, QWidget* parent = nullptr);
    ~CDlgCard() override;

    // IUserCard
    QWidget* Window() const override { return m_created ? const_cast<CDlgCard*>(this) : nullptr; }
    void Create(QWidget* parent) override;
    void ShowUser(int uid) override;
    void OnCopyCard() override;

    // The values and tooltips again, after a fresh card reached the directory.
    void UpdateUserInfo(int uid);
    void RefreshOnlineState() override;
    // The page's answer to the state query of a user.
    void ApplyOnlineState(int uid, const QVariant& answer);
    void OnAvatarReady();
    void OnCopyMode();
    void EndCopyMode();
    void OnQrCard();
    void OnLinkClicked(QWidget* link);
    void OnTimer(int id);
    void OnCommand(int id);

    Fields CurrentFields() const;
    // The QR window while it is open; null once it closed itself.
    CDlgBar* Bar() const;
    CPngButton* CopyButton() const { return m_btnCopy; }
    CPngButton* QrButton() const { return m_btnQr; }
    QPlainTextEdit* CopyEdit() const { return m_editCopy; }
    CCacheThread* CacheThread() const { return m_pCacheThread.get(); }
    // The hint the second tooltip shows now; empty when none.
    const QString& HintText() const { return m_hint; }
    bool IsTimerRunning(int id) const { return m_timers.IsActive(id); }

    // How the context menu is shown: returns the chosen command, 0 for none. Unset: the menu
    // runs at the point.
    std::function<int(QMenu& menu, const QPoint& globalPos)> m_trackMenu;

    int m_uid = 0;
    int m_parentId = 0;
    QString m_name;
    QString m_line2;
    QString m_stateText;
    QString m_dept;
    QString m_deptPath;
    QString m_mobile;
    QString m_workPhone;
    QString m_email;
    QString m_qq;
    QString m_extraText;
    QString m_post;
    bool m_online = false;
    int m_sex = 0;
    QImage m_pAvatar;
    QImage m_pStateIcon;
    bool m_copyMode = false;
    // Between Qt's enter and leave of the card (its controls included).
    bool m_pointerInside = false;
    QImage m_pRowIcon;
    QImage m_pHeader;
    bool m_line2Long = false;

    bool OnInitDialog() override;

protected:
    intptr_t onMessage(platform::Message& message) override;
    void OnDrawForeground(QPainter* painter) override;
    bool PreTranslateMessage(QObject* receiver, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Where the client writes, with a trailing "/".
    QString DataFolder() const;
    // The shared picture of a resource id, or the resource itself when the program has none.
    QImage SharedImage(int id) const;
    void FillValues(const CElementUser& user, bool postTool);
    void SetTool(QWidget* control, int id, const QString& text);
    void PushValues();
    void LayoutLinks();
    // The value link of a detail row, top down.
    CCardLink* RowLink(int row) const;
    void OnCardMenu(const QPoint& globalPos);
    void OpenInfoPage();
    void ShowHoverButtons(bool show);
    // The hover buttons show while the pointer is over the shown card, out of copy mode and with
    // no QR window open (`barClosing`: the one open is on its way out).
    void RefreshHoverButtons(bool barClosing = false);
    void SetHint(const QString& text);
    void Log(const QString& text, int level) const;
    QString CacheFolder() const;
    QString Label(int row) const;

    CCardLink* m_linkMail = nullptr;
    CCardLink* m_linkQQ = nullptr;
    CCardLink* m_linkDetails = nullptr;
    CCardLink* m_linkPost = nullptr;
    CCardLink* m_linkDept = nullptr;
    CCardLink* m_linkMobile = nullptr;
    CCardLink* m_linkWorkPhone = nullptr;
    CPngButton* m_btnCopy = nullptr;
    CPngButton* m_btnQr = nullptr;
    QPlainTextEdit* m_editCopy = nullptr;
    CardServices m_services;
    std::unique_ptr<CCacheThread> m_pCacheThread;
    QPointer<CDlgBar> m_pBar;
    platform::TimerTable m_timers;
    QString m_hint;
    bool m_created = false;
    // When the picture was last pressed (0: not since a double click), to know a double click's second press.
    quint64 m_avatarPressTime = 0;
    // The state query's answers are taken only for the user they were asked about.
    int m_stateQueryUid = 0;
};
