#pragma once

// What the session and the directory need of the main window. The main window implements it;
// tests put a recording one in its place.

#include <QObject>
#include <QString>

class CTrayIcon;
class SearchEntrySink;

class MainWindowLink {
public:
    virtual ~MainWindowLink() = default;

    // Where WM_APP_EVENT and the other application messages to the main window are posted.
    virtual QObject* EventTarget() = 0;
    virtual void ShowLoginPending() = 0;
    virtual void SetLoggingIn(int flag) = 0;
    virtual void OnSwitchUser() = 0;
    // The modal version notice shown when the server says this client is out of date.
    virtual void ShowVersionNotice() = 0;
    virtual CTrayIcon* TrayIcon() = 0;

    // Conversations, notifications and signalling: the OA pane's reminders and lists, and the
    // user's own status (0 online, 1 busy, 2 away).
    // The OA pane reloads its organisation view.
    virtual void UpdateOrg() {}
    virtual void NotifyRecentChanged() {}
    virtual void RefreshImGroup() {}
    virtual void NewMessageRemind(int) {}
    virtual void CancelMessageRemind(int) {}
    virtual void ShowSms(int) {}
    virtual int GetOwnStatus() const { return 0; }
    // The OA web panel: stops one of its timers; calls a function of the page object
    // "vantrel_js" without arguments.
    virtual void KillPanelTimer(int) {}
    virtual void CallPageFunction(const QString&) {}
    // The search box, once it exists and has its window; null before.
    virtual SearchEntrySink* SearchBox() { return nullptr; }
};

// The status line the main window shows for a login result (empty when it shows none).
QString LoginResultStatusText(int result);
