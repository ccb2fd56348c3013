#pragma once

// window.external.OA_SMS of the main panel: the portal page reports its state, hands over
// reminders and counts, asks for data and opens windows. The rules both browser views share for
// the addresses and sizes of the web windows a page opens are in webview/page_links.h.

#include "core/view_messages.h"
#include "webview/page_links.h"

#include <QList>
#include <QString>
#include <cstdint>
#include <functional>

class CVantrelView;
class CvantrelProApp;
class IWebPageWindow;
class QObject;

// What the page's start-up values and reports keep for the whole run.
struct PortalState {
    int64_t serverTime = 0;
    int64_t loginTime = 0;
    QList<uint32_t> shownReminders;
    bool smsStartup = true;
    bool messageStartup = true;
    int privilege1 = 0;
    QString signature;
    // The remembered windows: task centre, portal, registration, meeting; the notification
    // centre. Forgotten when they close.
    IWebPageWindow* taskCentre = nullptr;
    IWebPageWindow* portal = nullptr;
    IWebPageWindow* registration = nullptr;
    IWebPageWindow* meeting = nullptr;
    IWebPageWindow* notificationCentre = nullptr;
    void Forget(IWebPageWindow* window);
};

// What the commands ask of parts of the client that are not the panel's; unset, they do
// nothing (tests record them).
struct PortalHooks {
    // "SECURE_PASS": the dynamic-password dialog; true with the typed text on OK.
    std::function<bool(QString& password)> askSecurePass;
    // A standard box with the text (RETRIEVE_PWD, RECORD's refusal).
    std::function<void(const QString& text)> messageBox;
    // "LOGIN_FAILED": the main window leaves its busy sign-in view for the login form, then the
    // failed-sign-in box (sign in again, or ask for the password e-mail).
    std::function<void()> stopSigningIn;
    std::function<void(const QString& text)> loginFailedBox;
    // "NAME": the main window queues the command line for upload; the organisation download
    // runs; the desktop notes are synchronised.
    std::function<void()> queueCommandLine;
    std::function<void()> startOrgDownload;
    std::function<void()> syncDesktopNotes;
    // "RECORD": a recording runs already; start one (true when it started).
    std::function<bool()> isRecording;
    std::function<bool()> startRecording;
    // "MY_FAV": the function menu at the URL with the recent ids.
    std::function<void(const QString& url, const QString& ids)> showFunctionMenu;
};

class COaSms {
public:
    // The panel whose page calls, and the application the commands read and change.
    COaSms(CVantrelView& panel, CvantrelProApp& app) : m_panel(panel), m_app(app) {}

    // One call of the page; the answer (empty unless the command gives one).
    QString Call(const QString& first, const QString& second, const QString& command);

    PortalState& State() { return m_state; }
    PortalHooks& Hooks() { return m_hooks; }

private:
    void init(const QString& sub, const QString& value);
    QString org(const QString& sub, const QString& value);
    void notes(const QString& sub, const QString& text);
    void name(const QString& userName, const QString& uid);
    void open(const QString& count);
    void openUrl(const QString& first, const QString& second);
    QString record();
    void myFav(const QString& first);
    // Where the main window's messages go; null while there is none.
    QObject* mainTarget() const;

    CVantrelView& m_panel;
    CvantrelProApp& m_app;
    PortalState m_state;
    PortalHooks m_hooks;
};
