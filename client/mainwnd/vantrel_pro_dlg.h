#pragma once

// The client's main window: the login form, the logging-in panel and, once the OA page reported
// the user, the main view around the OA web panel (header with avatar, name, counters and module
// buttons, signature line, search box, bottom tool bar). Its modal loop is the program's main
// loop. Every part of the client reports to it through the application messages.

#include "core/main_window_link.h"
#include "core/view_messages.h"
#include "mainwnd/main_window_parts.h"
#include "mainwnd/periodic_jobs.h"
#include "mainwnd/status_keeper.h"
#include "mainwnd/tray_keeper.h"
#include "skin/cust_dialog.h"
#include "skin/message_box.h"
#include "skin/windowless_button.h"

#include <QImage>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class COrgXmlData;
class CvantrelProApp;
class CClientLogin;
class CClientLoading;
class CDgSuspendTip;
class CDrawButton;
class CFloatWnd2;
class CMessage;
class CPngButton;
class CTopButton;
class CTrayIcon;
class CVantrel;
class CACEdit;
class CDlgImLinkBox;
class CDlgSearchUser;
class CDlgWeather;
class BrowserMainWindow;
class CCacheThread;
class CTopMenuDlg;
class MainWindowSession;
struct PageMessageRecord;
class QLineEdit;
class MainCommands;
class NoteSync;
class NoteWindowHost;
class QDialog;
class SetupHotKeys;
class CopyDataProtocol;
class CDlgSelectSkin;
class CSmsToolDlg;
class PanelVoiceRecord;
struct CopyDataOptions;

inline constexpr uint32_t WM_PAGE_MESSAGE = 20034;
inline constexpr uint32_t WM_PAGE_CMD_20035 = 20035;
inline constexpr uint32_t WM_PAGE_CAPTION = 20037;
inline constexpr uint32_t WM_PAGE_MESSAGE2 = 20039;

class CVantrelProDlg : public CCustDialog,
                       public MainWindowLink,
                       public StatusWindowLink,
                       public TrayWindowLink,
                       public PasswordResetHost {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 102;
    // Controls.
    static constexpr int IDC_THEME = 13705;
    static constexpr int IDC_FANOUT = 13701;
    static constexpr int IDC_OA_MAIN = 13716;
    static constexpr int IDC_OA_INDEX = 1007;
    static constexpr int IDC_STATUS = 11700;
    static constexpr int IDC_SIGN = 13708;
    static constexpr int IDC_MENU = 13700;
    static constexpr int IDC_SETUP = 32775;
    static constexpr int IDC_SMS_TOOL = 13702;
    static constexpr int IDC_CONNECTION = 13712;
    static constexpr int IDC_HELP = 32875;
    static constexpr int IDC_NOTE = 13719;
    static constexpr int IDC_MEETING = 13713;
    static constexpr int IDC_AVATAR = 13847;
    static constexpr int IDC_WEATHER = 13848;
    static constexpr int IDC_SEARCH_CLEAR = 13718;
    static constexpr int IDC_SIGN_EDIT = 1075;
    static constexpr int IDC_SEARCH = 1067;
    // Commands of the counters.
    static constexpr int ID_OPEN_EMAIL = 13710;
    static constexpr int ID_OPEN_NOTICES = 13709;
    // Tooltip ids of the rectangles that have no window.
    static constexpr int kTipCounterA = 100;
    static constexpr int kTipCounterB = 101;
    static constexpr int kTipSearch = 102;
    // Tray icon.
    static constexpr int kTrayIconId = 155;
    static constexpr int kTrayIconResource = 475;
    // Timers of the periodic jobs.
    static constexpr int kTimerMinute = -2000;
    static constexpr int kTimerCounters = -4000;
    static constexpr int kTimerTwoHours = -6000;
    static constexpr int kTimerFiveMinutes = -8000;
    static constexpr int kTimerSecond = -10000;
    static constexpr int kTimerThreeMinutes = -20000;
    static constexpr int kSearchRefreshTimer = 6666;

    static constexpr const char* kWindowText = "聿川OA沃澜";

    explicit CVantrelProDlg(CvantrelProApp& app, MainWindowParts parts = MainWindowParts::Program(),
                            QWidget* parent = nullptr);
    ~CVantrelProDlg() override;

    bool OnInitDialog() override;
    void setVisible(bool visible) override;
    void ShowView(int state);
    void LayoutContent() override;
    // The foreground paint hook of the skinned base.
    void OnDrawForeground(QPainter* painter) override;
    bool ForegroundCoversWindow() override;
    void PaintForeground(QPainter& painter);
    void PlaceMainWindow();
    void SetUnitLogo(int flag);
    void RefreshTheme();
    void CloseWebPageWindows();
    int GetPanelHeight() const;
    // PasswordResetHost: the failed-sign-in box's link asks the server for the reset e-mail.
    QString SignedInUserName() const override;
    void OpenRetrievePasswordPage(const QString& userName, const QString& email) override;
    void OnLanguageChanged();

    // Hooks of the skinned base.
    void DoClose() override;
    void DoMinimize() override;
    void OnMoved() override;
    void ResetButtonBackgrounds() override;
    void ToggleMaximize() override;
    bool PreTranslateMessage(QObject* receiver, QEvent* event) override;

    intptr_t onMessage(platform::Message& message) override;
    void OnCommand(int id) override;
    void OnTimer(int id) override;
    // WM_APP_EVENT (vantrel_pro_dlg_events.cpp): codes outside the handled ones do nothing. The
    // page's record of NOTIFY_OPEN_CHAT and NOTIFY_OPEN_DISCUSSION travels with the message. Always 0.
    intptr_t OnAppEvent(uintptr_t code, intptr_t lParam, const PageMessageRecord* record = nullptr);

    // Search box.
    void OnSearchClick();
    void OnSearchClear();
    intptr_t OnHideSearch();
    // Signature.
    void EditSignature();
    void StartSignatureEdit();
    void EndSignatureEdit();
    void SendSignature(const QString& text, int share);
    // The exit command: the loop ends and the program shuts down.
    void ExitProgram();
    // The own avatar from the cache folder: 1 when a picture was loaded.
    int ReloadOwnAvatar();
    // The signed-in user's id: the directory's, else the session's, else the one the OA page named.
    int OwnUserId() const;
    // Where the user caches live: the application's data folder.
    QString DataFolder() const;
    // The page's function menu ("MY_FAV"): made on first use, given the recent function ids and
    // shown beside the window's top-left corner.
    void ShowFunctionMenu(const QString& url, const QString& ids);
    void DestroyFunctionMenu();

    // MainWindowLink
    QObject* EventTarget() override { return this; }
    void ShowLoginPending() override;
    void SetLoggingIn(int flag) override { SetUnitLogo(flag); }
    void OnSwitchUser() override;
    void ShowVersionNotice() override;
    CTrayIcon* TrayIcon() override;
    void UpdateOrg() override;
    void NotifyRecentChanged() override;
    void RefreshImGroup() override;
    void NewMessageRemind(int uid) override;
    void CancelMessageRemind(int uid) override;
    void ShowSms(int flag) override;
    int GetOwnStatus() const override { return m_statusKeeper ? m_statusKeeper->GetStatus() : m_status; }
    void KillPanelTimer(int id) override;
    void CallPageFunction(const QString& name) override;
    SearchEntrySink* SearchBox() override;

    // StatusWindowLink
    void SetStatusButtonImage(int pngId) override;
    void SetStatusButtonTip(const QString& tip) override;
    void RepaintNameLine() override;
    void CallPageOnStatus(const QString& status) override;

    // TrayWindowLink
    QWidget* MainWindow() override { return this; }
    void HideAsMinimised() override { HideToTray(); }
    bool OpenPendingFirst() const override;
    int GetUiFlag() const override;
    void OpenNotificationCentre() override;
    bool OpenNextPendingMessage() override;
    bool IsShownFlagSet() const override { return m_hostShown != 0; }
    void SetShownFlag(bool shown) override { m_hostShown = shown ? 1 : 0; }
    void HideSearchList() override;
    bool SearchHasText() const override;
    void ShowSearchList() override;
    void ShowAndActivate() override;
    bool IsCapturing() const override;
    void StartScreenCapture() override;

    StatusKeeper* Status() const { return m_statusKeeper.get(); }
    TrayKeeper* Tray() const { return m_trayKeeper.get(); }

    // Accessors for the owner and tests.
    int ViewState() const { return m_viewState; }
    CVantrel* Host() const { return m_host; }
    CClientLogin* LoginForm() const { return m_login; }
    CClientLoading* LoadingPanel() const { return m_loading; }
    // These build the main view's controls when they are not built yet.
    QLineEdit* SearchEdit() const;
    QLineEdit* SignEdit() const;
    CPngButton* Button(int id) const;
    CTopButton* SignLabel() const;
    CWindowlessButton& CounterA() { return m_counterA; }
    CWindowlessButton& CounterB() { return m_counterB; }
    const QString& ConnectionText() const { return m_connectionText; }
    int UnitLogoFlag() const { return m_unitLogo; }
    int SearchActive() const { return m_searchActive; }
    // The avatar and card cache of the signed-in user (null before initialisation).
    CCacheThread* CacheThread() const { return m_cacheThread.get(); }
    CTopMenuDlg* FunctionMenu() const;
    const QImage& OwnAvatar() const { return m_avatar; }
    int HostShown() const { return m_hostShown; }
    bool IsTimerActive(int id) const { return m_timers.IsActive(id); }
    int TimerInterval(int id) const { return m_timers.Interval(id); }

    // Seams. The session window behind its interface (the application's when not given); the
    // signature editor (text in and out, share flag out; true on OK); the
    // message boxes.
    void SetSession(std::unique_ptr<MainWindowSession> session);
    MainWindowSession* Session();
    // Runs the window's modal dialogs (settings); the dialog's result.
    std::function<int(QDialog& dialog)> m_runModal;
    MainCommands* Commands() const { return m_commands.get(); }
    // Tracks the status menu below the status button; the chosen action or none.
    StatusKeeper::MenuTracker m_statusMenuTracker;
    // Runs the tray's main menu, prepared, at the cursor; the chosen action or none.
    std::function<QAction*(QMenu* popup, const QPoint& at)> m_trayMenuRunner;
    std::function<bool(QString& text, int& share)> m_signEditor;
    std::function<void(const QString& text)> m_messageBox;

    int m_status = 0;
    int m_restoreStatus = -1;
    QString m_cityName;
    QString m_signature;
    QStringList m_languageNames;
    // The periodic jobs and the desktop notes (null before initialisation).
    CPeriodicJobs* Jobs() const;
    NoteSync* Notes() const;
    // The session's note windows (the session window's unless replaced).
    void SetNoteWindows(std::unique_ptr<NoteWindowHost> windows);
    // A day of the last weather reply, 0..3 (empty records before the first).
    const CWeatherRecord& WeatherDay(int i) const;
    const QImage& WeatherIcon() const { return m_weatherIcon; }
    // The office pop-ups: weather (13848), connection status (13712) and the user search balloon.
    void ShowWeatherPopup();
    void ShowConnectionBox();
    CDlgWeather* WeatherPopup() const;
    CDlgImLinkBox* ConnectionBox() const;
    CDlgSearchUser* SearchUserBox() const;
    // The weather pop-up, made hidden the first time it is needed.
    CDlgWeather* WeatherPopupMade();
    // The memory alert's yes/no box: non-zero for yes (the skinned box unless replaced).
    std::function<int(const QString& text)> m_askYesNo;

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    bool OnSetCursor(const QPoint& pos) override;
    void OnPointerAt(std::optional<QPoint> pos) override;
    void OnLButtonDown(const QPoint& pos) override;
    void OnLButtonUp(const QPoint& pos) override;

private:
    // The organisation's tree, for the search box (the application holds it).
    const COrgXmlData& OrgData() const;
    // The main view's controls, their search box and tooltips, once.
    void BuildMainControls();
    void ShowMainControls(bool main);
    void CreateControls();
    // Gives the OA panel's page commands what they need of the main window.
    void ConnectPanel();
    void AddTooltips(bool relabel);
    void SetConnectionButton(bool connected);
    void OnLoginResult(int result);
    // The handlers of OnAppEvent, one a code (vantrel_pro_dlg_events.cpp).
    struct AppEvent {
        intptr_t lParam;
        // The page's record, for the codes that carry one; else null.
        const PageMessageRecord* record;
    };
    void OnContactActivity(const AppEvent& e);
    void OnOaSignedIn(const AppEvent& e);
    void OnLoginResultEvent(const AppEvent& e);
    void OnSkinChosen(const AppEvent& e);
    void OnOpenNotifications(const AppEvent& e);
    void OnOpenNextMessage(const AppEvent& e);
    void OnSuspendTipClose(const AppEvent& e);
    void OnStateChanged(const AppEvent& e);
    void OnGroupChatClosed(const AppEvent& e);
    void OnWebPageClosed(const AppEvent& e);
    void OnOaLoginFailed(const AppEvent& e);
    void OnOpenChat(const AppEvent& e);
    void OnOpenGroup(const AppEvent& e);
    void OnSendEmail(const AppEvent& e);
    void OnDiscussionCreated(const AppEvent& e);
    void OnOpenDiscussion(const AppEvent& e);
    void OnMeetingEnabled(const AppEvent& e);
    void OnPopupNotifications(const AppEvent& e);
    void OnPopupReminder(const AppEvent& e);
    void OnPopupDiscussion(const AppEvent& e);
    void OnPopupNotice(const AppEvent& e);
    void OnPopupGroup(const AppEvent& e);
    void OnPopupChat(const AppEvent& e);
    void OnPopupClose(const AppEvent& e);
    void OnPopupsHideAll(const AppEvent& e);
    void OnNoteClosed(const AppEvent& e);
    void OnNewNote(const AppEvent& e);
    void OnThemeChosen(QObject* popup);
    void OnOpenUser(uintptr_t wParam, int uid);
    void OnTopMenuCommand(uintptr_t sub, platform::Message& message);
    void OnLoginStarted();
    void OpenMainView();
    void HideToTray();
    void PaintSearchLook(QPainter& painter, int W);
    void LoadMainViewPictures();
    const QImage& LoginBackground();
    QRect SearchRect() const;
    // The search box on its edit, and where its result popup lies (vantrel_pro_dlg_search.cpp).
    void CreateSearchBox();
    void PlaceSearchPopup();
    // The periodic jobs; each timer's job fills in here.
    void RunPeriodicJob(int id);

    CvantrelProApp& m_app;
    // OnInitDialog runs as the window is being shown (not called by itself).
    bool m_beingShown = false;
    bool m_mainControlsBuilt = false;
    bool m_mainControlsQueued = false;
    // Nothing is built while the window goes.
    bool m_destroying = false;
    int m_viewState = 0;
    int m_unitLogo = 0;
    int m_needsPlacement = 0;
    int m_signEditing = 0;
    int m_searchActive = 0;
    int m_hostShown = 0;
    int m_counterPressed = 0; // 1 A, 2 B
    bool m_exiting = false;
    // From the session's start of a login until its result: a reconnect then waits.
    bool m_loginRunning = false;
    QString m_connectionText;

    // Only the main view draws the header's pictures: read once, when it is first painted.
    bool m_mainViewPicturesLoaded = false;
    QImage m_weatherIcon, m_disc, m_unitLogoImage, m_searchIdle1, m_searchIdle2, m_searchActive1, m_searchActive2,
        m_avatar;
    // The organisation's picture behind the login views (Logo/login_bg.png), read when they are
    // painted and let go of while the main view shows.
    QImage m_loginBackground;
    bool m_loginBackgroundRead = false;
    QRect m_nameRect;

    CWindowlessButton m_counterA, m_counterB;
    QList<CPngButton*> m_pngButtons;
    CDrawButton* m_statusButton = nullptr;
    CTopButton* m_signLabel = nullptr;
    CPngButton* m_avatarButton = nullptr;
    CPngButton* m_weatherButton = nullptr;
    QLineEdit* m_signEdit = nullptr;
    QLineEdit* m_searchEdit = nullptr;
    CACEdit* m_autoComplete = nullptr;
    // What the browser views (the search result list among them) send to this window.
    class BrowserLink;
    std::unique_ptr<BrowserMainWindow> m_browserLink;

    CClientLogin* m_login = nullptr;
    CClientLoading* m_loading = nullptr;
    CVantrel* m_host = nullptr;
    MainWindowParts m_parts;
    CMessage* m_sessionWindow = nullptr;
    std::unique_ptr<MainWindowSession> m_session;
    std::unique_ptr<CTrayIcon> m_tray;
    std::unique_ptr<platform::HotKeys> m_hotKeys;
    std::unique_ptr<platform::IdleTime> m_idle;
    std::unique_ptr<platform::WindowStacking> m_stacking;
    std::unique_ptr<StatusKeeper> m_statusKeeper;
    std::unique_ptr<TrayKeeper> m_trayKeeper;
    class CommandHost;
    friend class CommandHost;
    std::unique_ptr<CommandHost> m_commandHost;
    std::unique_ptr<MainCommands> m_commands;
    // What the settings dialog changes the hot keys through while this window exists.
    std::unique_ptr<SetupHotKeys> m_setupHotKeys;

    // --- periodic jobs and desktop notes (vantrel_pro_dlg_jobs.cpp) ---
    void StartJobsAndNotes();
    void StopJobsAndNotes();
    // The messaging login opened the user's database: desktop notes that waited for their places
    // open now.
    void OnNotePlacesReady();
    // WM_NOTE_FETCH; always 1.
    intptr_t OnNoteFetch(const platform::Message& message);
    // What the jobs do to the window, the note windows and the note service: built with the jobs.
    struct JobsParts;
    struct JobsPartsDeleter {
        void operator()(JobsParts* parts) const;
    };
    std::unique_ptr<JobsParts, JobsPartsDeleter> m_jobsParts;

    // --- local protocol, uploads and the window's other links (vantrel_pro_dlg_links.cpp) ---
    void StartLocalLinks();
    void StopLocalLinks();
    // WM_UPLOAD_DONE: the boxes of the batch, then the protocol forgets that thread. Always 1.
    intptr_t OnUploadDone(platform::Message& message);
    // Navigates the main web panel; done runs once (page loaded or failed), maybe never.
    void NavigateMainPanelThen(const QString& url, std::function<void()> done);
    void ShowSkinPopup();
    void ShowMessageManager();
    void RunAboutBox();
    void DestroyMessageManagerAndSkinPopup();
    class LinksHost;
    class PanelVoiceLink;
    // The protocol, the panel's recording and what they talk to; defined with the links.
    struct LocalLinks;
    struct LocalLinksDeleter {
        void operator()(LocalLinks* links) const;
    };
    std::unique_ptr<LocalLinks, LocalLinksDeleter> m_links;
    QPointer<CDlgSelectSkin> m_skinPopup;
    QPointer<CSmsToolDlg> m_messageManager;
    QPointer<CTopMenuDlg> m_topMenu;
    QPointer<CDlgWeather> m_weatherPopup;
    QPointer<CDlgImLinkBox> m_connectionBox;
    QPointer<CDlgSearchUser> m_searchUser;
    std::unique_ptr<CCacheThread> m_cacheThread;
    // The tip that floats beside the window for the program's life; its close button asks the
    // window to hide it (NOTIFY_SUSPEND_TIP_CLOSE).
    QPointer<CDgSuspendTip> m_suspendTip;

public:
    CDgSuspendTip* SuspendTip() const;
    // Where the local endpoint listens and how its peers' uids are read (tests replace both).
    static CopyDataOptions& LocalLinkOptions();
    CopyDataProtocol* CopyData() const;
    PanelVoiceRecord* PanelVoice() const;
    CDlgSelectSkin* SkinPopup() const;
    CSmsToolDlg* MessageManager() const;
};
