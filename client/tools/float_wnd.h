#pragma once

// The reminder pop-ups at the top right of the screen (CFloatWnd2) and the floating unread-count
// window (CFloatWnd). Pop-ups never take the focus: they slide in over whatever the user is doing.

#include "core/struct_msg.h"
#include "platform/timers.h"
#include "skin/cust_child_dialog.h"
#include "skin/menu_btn.h"

#include <QImage>
#include <QList>
#include <QMenu>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>

class CUserRecord;
class ReminderStack;

// What a reminder pop-up needs of the program.
struct PopupServices {
    // The stack the pop-up takes its place in.
    ReminderStack& reminders;
    // The record of that uid as the directory holds it now; null when there is none.
    std::function<CUserRecord*(int32_t uid)> findUser;
    // The notification mode of the settings: 0 pop-ups, 1 the floating window, 2 neither.
    std::function<int()> displayMode;
    // Where WM_APP_EVENT goes (the main window); null without one.
    std::function<QObject*()> mainWindow;
};

// What the floating window needs of the program.
struct FloatWndServices {
    // The notification mode of the settings, as for the pop-ups.
    std::function<int()> displayMode;
    // The window's saved top-left corner.
    std::function<QPoint()> savedPlace;
    // Where WM_APP_EVENT goes (the main window); null without one.
    std::function<QObject*()> mainWindow;
};

// One pending item of a pop-up, as its creator gives it.
struct tagSMS_DATA {
    int nId = 0;
    QString strFirst;
    // The reminder or message text: the tooltip, and the approval test of kind 1.
    QString strSecond;
};

class CFloatWnd2 : public CCustChildDialog {
    Q_OBJECT
public:
    // Kinds the session window makes, and the notification list's kind.
    enum { TypeHundred = 100, TypeSummary = 101, TypeReminders = 106, TypeSender = 107, TypeGroups = 108 };
    static constexpr int kWidth = 280;
    // The stack's top margin and the gap between two pop-ups.
    static constexpr int kTopMargin = 25;
    static constexpr int kGap = 16;
    // Timers: the first show and the slide-out, the slide up and down to a slot, and the shake.
    static constexpr int kUpTimer = 201;
    static constexpr int kShowTimer = 202;
    static constexpr int kDownTimer = 203;
    static constexpr int kShakeTimer = 204;
    // The context menu and its commands.
    static constexpr int kMenuId = 32851;
    static constexpr int kHideAllCommand = 32854;
    static constexpr int kHideThisCommand = 32855;

    // What a kind shows: its pictures (0 for none, -1 for the sender's picture) and its two
    // texts (a language key, empty, or "*" for the sender's name).
    struct KindLook {
        int strip;
        int icon;
        int badge;
        int hide;
        QString text1;
        QString text2;
    };
    static KindLook LookOf(int kind);

    // The owner record is only read here: a later unit information or login frees the records,
    // so the pop-up keeps the sender's uid and looks the record up when it needs it.
    CFloatWnd2(int type, CUserRecord* owner, PopupServices services, QWidget* parent = nullptr);
    ~CFloatWnd2() override;

    bool m_bHover = false;
    QImage m_pImgHoverBack;
    QImage m_pImgBack;
    QImage m_pImgStrip;
    QImage m_pImgIcon;
    QImage m_pImgBadge;
    QImage m_pImgHide;
    QString m_strText1;
    QString m_strText2;
    int m_nType;
    bool m_bShown = false;
    bool m_bPending = false;
    int m_nCount = 0;
    bool m_bAnimDone = false;
    int m_nAnimMode = 0;
    int32_t m_nPeerUid = 0;
    int m_nSlot = 0;
    bool m_bShake = false;
    QList<tagSMS_DATA> m_items;
    bool m_bTipSet = false;
    bool m_bDownOnHide = false;
    bool m_bDownOnBody = false;
    // The session window's own record of what a pop-up stands for (the events it opens).
    QList<STRUCT_MSG> m_events;

    // The sender's record as the directory holds it now; null without a sender, or when the
    // sender has no record (any more).
    CUserRecord* GetOwner() const;
    void AddEvent(const STRUCT_MSG& event) { m_events.append(event); }

    // Shows n items; 0 closes the pop-up, a negative count is ignored.
    virtual void SetItemCount(int n);
    // Shows, updates or closes the pop-up by its count.
    void Refresh();
    // Slides to the place of its slot from wherever it is.
    virtual void Relayout();
    // The first slide down from above the screen, a slide down to a new slot, the slide out.
    virtual void BeginShow();
    virtual void BeginResize();
    virtual void BeginHide();
    void OnHideThis();
    // The tooltip: the first item's text (its first 128 characters), or none.
    void UpdateTip();

    // The top edge of a slot.
    int SlotTop(int slot) const;
    // The click code posted to the main window for this pop-up's kind.
    int ClickCode() const;
    // The context menu while it is open (tests trigger its commands).
    QMenu* ContextMenu() const { return m_menu; }
    void OnCommand(int id);
    bool IsShaking() const { return m_shakeStep >= 0; }

protected:
    bool OnInitDialog() override;
    void OnDrawForeground(QPainter* painter) override;
    bool BuildWindowRegion(QRegion* region) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;

private:
    void OnTimer(int id);
    void LoadContent();
    void LoadSenderPicture();
    void UpdateKindOneText();
    void Step(int timerId);
    void StartSlide(int mode, int timerId, int ms);
    void Shake();
    void StopShake();
    void PostToMain(int code, CFloatWnd2* popup);
    QRect HideRect() const;
    QString Text(const QString& key) const;
    int PopupHeight() const;

    PopupServices m_services;
    platform::TimerTable m_timers;
    QRect m_shakeHome;
    int m_shakeStep = -1;
    QPointer<QMenu> m_menu;
};

// The small always-on-top window that stands in for the reminder pop-ups in display mode 1: two
// buttons, each with a count of waiting items whose caption flashes while the count is positive.
// A click posts to the main window; the body drags the window. It never takes the focus.
class CFloatWnd : public CCustChildDialog {
    Q_OBJECT
public:
    // The buttons' commands, their flash timers and period, the background bitmap.
    enum : int { kReminderCommand = 11800, kMessageCommand = 11900, kBackgroundBitmap = 284 };
    enum : int { kReminderFlashTimer = 20001, kMessageFlashTimer = 20002, kFlashMs = 1000 };

    explicit CFloatWnd(FloatWndServices services, QWidget* parent = nullptr);
    ~CFloatWnd() override;

    // The upper button's count (the web panel's unread reminders).
    void SetReminderCount(int n);
    // The lower button's count (the session's waiting messages).
    virtual void SetMessageCount(int n);
    int GetReminderCount() const { return m_nReminderCount; }
    int GetMessageCount() const { return m_nMessageCount; }
    // The interval of a flash timer, -1 while it does not run.
    int FlashInterval(int timerId) const { return m_timers.Interval(timerId); }

    // Where a window of the size lies for a saved top-left corner: on the screen, whole.
    static QPoint PlaceOnScreen(QPoint saved, QSize window, QSize screen);

    CMenuBtn m_btnReminder;
    CMenuBtn m_btnMessage;
    QImage m_bmpBack;
    bool m_backRead = false;
    QSize m_sizeBack;
    bool m_bVisible = false;
    int m_nReminderCount = 0;
    int m_nMessageCount = 0;
    int m_nBlink = 0;

protected:
    // The body drags the window.
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void OnDrawForeground(QPainter* painter) override;
    bool OnInitDialog() override;

private:
    void OnTimer(int id);
    void OnCommand(int id);
    void UpdateVisibility();
    void SetFlashing(CMenuBtn& button, int timerId, int count);

    FloatWndServices m_services;
    platform::TimerTable m_timers;
    // Where the pointer took the window when the system cannot move it itself.
    std::optional<QPoint> m_dragOffset;
};
