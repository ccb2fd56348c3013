#pragma once

// What the main window and its host dialog ask of the main web panel: the OA portal page's
// operations, each one page call. The browser view implements it; tests record the calls.

#include <QSize>
#include <QString>

class CFloatWnd2;
class CVantrelView;
class QWidget;

class MainPanel {
public:
    virtual ~MainPanel() = default;

    // The panel's window, placed by the host dialog.
    virtual QWidget* Widget() = 0;

    virtual int LoadLoginPage() = 0;
    virtual int LoadReloginPage() { return 1; }
    virtual void SendMsg(int uid, const QString& name) = 0;
    virtual void RefreshImGroup() = 0;
    virtual void OpenDiscuss(int id) = 0;
    virtual void NotifyRecentChanged() = 0;
    virtual void ShowModule(const QString& module) = 0;
    virtual void OnStatus(int status) = 0;
    virtual void ShowImPanel() = 0;
    virtual void SendEmail(const QString& name, const QString& idText) = 0;
    virtual void FwItask() = 0;
    virtual void FwDiary() = 0;
    virtual void FwEmail() = 0;
    virtual void FwMessage() = 0;
    virtual void ViruraShare(const QString& text, int flag) = 0;
    virtual void CancelMessageRemind(int uid) = 0;
    virtual void NewMessageRemind(int uid) = 0;
    virtual void UpdateOrg() = 0;
    virtual void SetNoSms() = 0;
    virtual void SetSmsRef() = 0;
    virtual void SmsMon() = 0;
    virtual void ShowSms(int flag) = 0;

    // The reminder pop-ups' clicks and the notification centre.
    virtual void ShowNotifications() = 0;
    virtual void OpenNotificationList(CFloatWnd2* popup) = 0;
    virtual void OpenReminderItem(CFloatWnd2* popup) = 0;
    virtual void CloseReminderPopup(CFloatWnd2* popup) = 0;
    virtual void CloseOtherReminderPopups() = 0;
    // The notification centre's web window: the remembered one brought back, else a new one of
    // that size opened on the address and remembered.
    virtual void ShowNotificationWindow(const QString&, const QSize&) {}

    // The browser view behind the panel; null for a stand-in.
    virtual CVantrelView* View() { return nullptr; }

    // Stops one of the panel's timers; calls a vantrel_js operation without arguments.
    virtual void KillTimer(int) {}
    virtual void CallPageFunction(const QString&) {}
};
