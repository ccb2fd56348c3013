#pragma once

// The main window's commands: the main menu, the header and tool-bar buttons and what other
// parts send it. The main window owns one MainCommands and forwards every command id to Execute;
// what the commands need of the window, the application and the session comes through
// MainCommandHost, which tests replace with a recording one.

#include "core/oa_server_source.h"
#include "core/open_with_shell.h"

#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class CSetupData;
class QObject;
class QPoint;
class QTimer;

class MainCommandHost {
public:
    virtual ~MainCommandHost() = default;

    // --- settings and folders ---
    // 0 both the messaging session and the OA web panel, 1 the web panel only, 2 the session only.
    virtual int ServiceMode() const = 0;
    // Ends with "/".
    virtual QString ProgramFolder() const = 0;
    virtual bool PortalFlag() const = 0;
    virtual bool OpenPendingFirst() const = 0;

    // --- the main web panel ---
    // The page function show_module(name) through the host dialog.
    virtual void ShowModule(const QString& name) = 0;
    // Navigates the main web panel; `done` runs once the page answered or failed (maybe never).
    virtual void NavigateMainPanel(const QString& url, std::function<void()> done) = 0;
    virtual void CallPanelFunction(const QString& name) = 0;
    virtual void OpenNotificationCentreInPanel() = 0;
    virtual void ClearMessageReminder() = 0;
    virtual void LoadOaLoginPage() = 0;
    virtual void ShowHostAsChild() = 0;

    // --- boxes, pop-ups and windows ---
    virtual void PopUpMainMenu() = 0;
    // The shell's "open" on a file (argument list, never a shell string); false when it failed.
    // `failed` runs later, on this thread, when the desktop has nothing that opens the file.
    virtual void OpenWithShell(const QString& path, std::function<void()> failed) = 0;
    virtual void ShowMessageBox(const QString& text) = 0;
    virtual void ShowMessageManager() = 0;
    virtual void RunSetup() = 0;
    virtual void RunAboutBox() = 0;
    virtual void ShowSkinPopup() = 0;
    virtual void ShowStatusMenu() = 0;
    virtual void SetStatus(int status) = 0; // 0 online, 1 busy, 2 away
    virtual void EditSignature() = 0;
    virtual void ShowConnectionBox() = 0;
    virtual void CreateNoteWindow() = 0;
    virtual void ClearSearch() = 0;
    virtual void ShowWeatherPopup() = 0;
    // Shows, raises and refreshes the remembered notification window, or opens one on `url`.
    virtual void ShowNotificationWindow(const QString& url) = 0;
    virtual void CloseHook() = 0;
    virtual void MinimiseHook() = 0;
    virtual void DestroyTopMenuWindow() = 0;
    virtual void DestroyMessageManagerAndSkinPopup() = 0;

    // --- the main window itself ---
    virtual QRect WindowRect() const = 0;
    virtual QSize ScreenSize() const = 0;
    virtual void MoveWindow(const QRect& rect) = 0;
    // Shows the window normally, the host dialog and its panel when it is the hosted child, the
    // search drop-down when the search box holds text, and brings the window to the front.
    virtual void ShowMainWindow() = 0;
    virtual void SetHostShown() = 0;
    // The window rectangle (undocked height while docked) and the floating window's corner into
    // the stored copy of the settings.
    virtual void RememberPositions() = 0;

    // --- the application and the session ---
    // -1 the check failed, 0 no newer version, 1 the updater was started (it ends the client).
    virtual int CheckForUpdate() = 0;
    virtual void SelectLanguage(const QString& name) = 0;
    virtual int UiFlag() const = 0;
    virtual bool OpenNextPendingMessage() = 0;
    virtual bool IsLoginRunning() const = 0;
    // The signed-in view is shown (it opens when the OA page has reported its user).
    virtual bool IsMainViewOpen() const = 0;
    virtual void SetImSignedIn(int flag) = 0;
    virtual void SetOaSignedIn(int flag) = 0;
    virtual void StartLogin() = 0;
    virtual void CloseAllChatWindows() = 0;
    virtual void RefreshAppLists() = 0;
    virtual void SetAutoLoginOff() = 0;
    virtual void SaveSettings() = 0;
    virtual void ExitInstance() = 0;
    virtual void RestartProgram() = 0;
    // Ends the main loop.
    virtual void Quit() = 0;
};

// What exit, switch user and re-login remember: the window rectangle (while docked at a screen
// edge its bottom is its top plus the undocked height, so the next start is not a sliver) and,
// when there is a floating window, its top-left corner, into the stored copy of the settings.
void RememberWindowPositions(CSetupData& stored, const QRect& windowRect, bool docked, int undockedHeight,
                             const QPoint* floatingWindowPos);

class MainCommands {
public:
    // Command ids the table knows (besides the language items 8002..8102).
    enum : int {
        ID_MAIN_MENU = 13700,
        ID_OPEN_MAIN_PANEL = 32773,
        ID_OA_HELP = 32875,
        ID_BACKUP_NOTES = 32823,
        ID_UPDATE = 32777,
        ID_MESSAGE_MANAGER = 13702,
        ID_FANOUT = 13701,
        ID_SETUP = 32775,
        ID_SWITCH_USER = 32815,
        ID_LINK_IM = 11900,
        ID_LINK_OA = 11800,
        ID_RELOGIN = 32800,
        ID_ABOUT = 32811,
        ID_EXIT = 32798,
        ID_SKIN = 13705,
        ID_STATUS_MENU = 11700,
        ID_STATUS_ONLINE = 32820,
        ID_STATUS_BUSY = 32821,
        ID_STATUS_AWAY = 32822,
        ID_SIGNATURE = 13708,
        ID_CONNECTION = 13712,
        ID_MEETING = 13713,
        ID_OA_MAIN = 13716,
        ID_NEW_NOTE = 13719,
        ID_SEARCH_CLEAR = 13718,
        ID_AVATAR = 13847,
        ID_WEATHER = 13848,
        ID_NOTIFICATIONS = 13709,
        ID_EMAIL = 13710,
        ID_HELP = 57670,
        ID_CLOSE_HOOK = 10200,
        ID_MINIMISE_HOOK = 11100,
    };
    static inline const QString kBackupNotesFile = QString::fromUtf8("手工备份恢复说明.txt");

    // The OA server is asked for its address at each command that goes there.
    MainCommands(MainCommandHost& host, OaServerSource oaServer);
    ~MainCommands();
    MainCommands(const MainCommands&) = delete;
    MainCommands& operator=(const MainCommands&) = delete;

    // Runs the command; false when the id is none of the table's.
    bool Execute(int command);

    // The language names the last opening of the main menu offered; item i is 8002 + i.
    QStringList& LanguageNames() { return m_languageNames; }

    void OnOpenMainPanel();
    void OnExit();
    void OnSwitchUser();
    void OnRelogin();

    // True from the start of OnExit: a second exit (from another hook) does nothing.
    bool IsExiting() const { return m_exiting; }
    // How long exit waits for the OA server's sign-out page before it goes on without it.
    int m_reloginWaitMs = 3000;

private:
    void CheckForUpdate();
    void ReconnectMessaging();
    void ReconnectOa();
    void OpenNotificationCentre();
    void OpenProgramFile(const QString& name);
    void FinishExit();

    MainCommandHost& m_host;
    OaServerSource m_oaServer;
    QStringList m_languageNames;
    bool m_exiting = false;
    bool m_exitFinished = false;
    std::unique_ptr<QTimer> m_exitTimer;
    // Callbacks that outlive this object (a page answering late) find it gone through this.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};
