#pragma once

// window.external.OA_SMS of the main panel: the portal page reports its state, hands over
// reminders and counts, asks for data and opens windows. Also the rules both browser views
// share for the addresses and sizes of the web windows a page opens.

#include <QList>
#include <QString>
#include <cstdint>
#include <functional>

class CVantrelView;
class IWebPageWindow;

// Messages the page's commands send or post to the main window.
namespace oamsg {
inline constexpr uint32_t kCommand = 273;           // with a command id as wParam
inline constexpr uint32_t kClose = 16;              // the window closes
inline constexpr uint32_t kPageMessage = 20034;     // a page message record as payload, lParam the id
inline constexpr uint32_t kPageSmsReminder = 20035; // the main window shows the message reminder
inline constexpr uint32_t kPageCaption = 20037;     // the signature text changed
inline constexpr uint32_t kRestoreStatus = 20038;   // apply the stored status
inline constexpr uint32_t kPageMessage2 = 20039;    // a page-sent message record, lParam the id
inline constexpr uint32_t kNoteFetch = 20064;       // wParam the kind, the note text as payload
inline constexpr uint32_t kWebPageResize = 2024;    // wParam width, lParam height
inline constexpr uint32_t kWebPageTitle = 1338;     // the title as payload
inline constexpr uintptr_t kToggleMaximised = 11200;
inline constexpr uintptr_t kOpenNotificationCentre = 13709;
} // namespace oamsg

namespace oasms {

// The address a page's link stands for: unchanged when its first eight characters (blanks
// removed) hold "://" after the start, else the OA server address followed by it.
QString FullUrl(const QString& link);
// Only web addresses (http, https) are opened in a window; others are refused with a log line.
bool IsWebUrl(const QString& url);
// FullUrl of a page's link, or empty (with a log line) when the link names a scheme other than
// http or https, such as file: or javascript:.
QString PageLinkUrl(const QString& link);

struct WindowSize {
    int showCommand = 1; // 1 normal, 3 maximised
    int customSize = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const WindowSize&, const WindowSize&) = default;
};
// The main panel's sizes: "MAX" maximised 1000 x 700; "w,h" fixed, at least 400 x 300; empty
// 900 x 640.
WindowSize PanelWindowSize(const QString& sizeText);
// The web views' sizes: "MAX" maximised 600 x 600; empty 1000 x 700; "w,h" fixed, at least
// 400 x 300.
WindowSize WebViewWindowSize(const QString& sizeText);

// A decimal text as the page gives numbers: what does not parse reads as 0.
int ToInt(const QString& text);
int64_t ToInt64(const QString& text);

// The client version number without its dots.
QString VersionText();

// Opens a web window, refusing what is not a web address; null when nothing opened.
IWebPageWindow* OpenWindow(const QString& url, const WindowSize& size, int notifyOnClose, int newWindow);

} // namespace oasms

// What the page's start-up values and reports keep for the whole run.
struct PortalState {
    int64_t serverTime = 0;
    int64_t loginTime = 0;
    QList<uint32_t> shownReminders;
    bool smsStartup = true;
    bool messageStartup = true;
    int isUn = 0;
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
    // "LOGIN_FAILED": the failed-sign-in box (sign in again, or ask for the password e-mail).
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
    explicit COaSms(CVantrelView& panel) : m_panel(panel) {}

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

    CVantrelView& m_panel;
    PortalState m_state;
    PortalHooks m_hooks;
};
