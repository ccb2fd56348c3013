#pragma once

// The input panel of a conversation window: the format toolbar above the editor view, the text
// format kept in both settings copies, the send (with quick replies when there is nothing to
// send), emoticons and pasted pictures.

#include "skin/cust_child_dialog.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>

class CChatWriteHtmlView;
class CSetupData;
class CDrawButton;
class CFace;
class QComboBox;
class QMenu;
class QRect;

class CChatWrite : public CCustChildDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 114;
    static constexpr int kViewPlaceId = 1019;

    explicit CChatWrite(QWidget* parent = nullptr);
    ~CChatWrite() override;

    bool OnInitDialog() override;
    intptr_t onMessage(platform::Message& message) override;

    // Reads the editor and, when it holds something, makes the message and tells the owner
    // (WM_APP_EVENT 20012). With nothing to send: the quick replies at the anchor (a screen
    // rectangle), else the hint.
    void Send(const QRect* anchor);
    // Esc in the editor closes the conversation window.
    void OnEscape();

    void OnFontName(const QString& name);
    void OnFontSize(int points);
    void OnBold();
    void OnItalic();
    void OnUnderline();
    void OnColor(uint32_t colorref);
    void OnFaces();
    void OnQuickReply(int id);
    // The clipboard's picture as a file in the temporary folder, shown in the editor.
    void InsertClipboardPicture(int format);
    // Files pasted into the editor go to the chat window as transfers.
    void PasteFiles(const QStringList& paths);

    CChatWriteHtmlView* View() const { return m_view; }
    CFace* Picker() const { return m_face; }
    QMenu* QuickReplyMenu() const { return m_quickMenu; }

    int m_ownerKind = 0;
    QString m_fontName = QStringLiteral("宋体");
    uint32_t m_color = 0;
    int m_fontSize = 10;
    int m_italic = 0, m_underline = 0, m_bold = 0;
    // The last message Send produced.
    QString m_messageHtml;
    QString m_messageBody;
    // Where the files and pictures of pastes go; the chat window sets it.
    std::function<void(const QStringList&)> m_sendFiles;
    // Files dropped on the editor: the one-to-one window sends them as pasted files, the group
    // window as attachments.
    void DropFiles(const QStringList& paths);
    std::function<void(const QStringList&)> m_sendAttachments;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void storeFormat(const std::function<void(CSetupData&)>& write);
    void applyViewStyle();
    void makeMessage(const QString& inner, const QRect* anchor);

    CChatWriteHtmlView* m_view = nullptr;
    QComboBox* m_fontNameBox = nullptr;
    QComboBox* m_fontSizeBox = nullptr;
    CDrawButton* m_boldButton = nullptr;
    CDrawButton* m_italicButton = nullptr;
    CDrawButton* m_underlineButton = nullptr;
    CDrawButton* m_historyButton = nullptr;
    CDrawButton* m_faceButton = nullptr;
    QMenu* m_quickMenu = nullptr;
    CFace* m_face = nullptr; // a child of the panel
};
