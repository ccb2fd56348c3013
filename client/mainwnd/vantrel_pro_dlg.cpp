/*
 * Runs the client's main window through three views: the login form (0), signing in (1) and signed
 * in (2). OnInitDialog builds the tray, the keepers, the commands, the session window, the hosted
 * OA panel and the cache thread in an order that matters, ShowView switches the views, and the
 * destructor takes the parts down. Posted messages enter through onMessage, while clicks go to
 * OnCommand, which asks MainCommands first; that object reaches the window through CommandHost.
 * SessionLink passes requests to the session window and drops them once that window is gone.
 */
#include "mainwnd/vantrel_pro_dlg.h"

#include "app/app.h"
#include "chat/group_chat.h"
#include "core/app_messages.h"
#include "core/qn_utility_drawing.h"
#include "core/qn_utility_folders.h"
#include "core/qn_utility_http.h"
#include "core/qn_utility_language.h"
#include "core/qn_utility_message_box.h"
#include "core/qn_utility_update.h"
#include "core/qn_utility_version.h"
#include "core/record_arrays.h"
#include "core/view_messages.h"
#include "directory/ac_edit.h"
#include "directory/cache_thread.h"
#include "directory/org_update_thread.h"
#include "directory/search_result_dlg.h"
#include "directory/search_result_view.h"
#include "mainwnd/main_commands.h"
#include "mainwnd/main_menu.h"
#include "mainwnd/main_window_session.h"
#include "media/screen_dlg.h"
#include "platform/hot_keys.h"
#include "platform/idle_time.h"
#include "platform/screen_area.h"
#include "platform/tray.h"
#include "platform/ui.h"
#include "platform/window_covered.h"
#include "portal/oa_sms.h"
#include "portal/vantrel.h"
#include "portal/vantrel_view.h"
#include "protocol/pack_message.h"
#include "protocol/pack_presence.h"
#include "protocol/pack_types.h"
#include "session/client_loading.h"
#include "session/client_login.h"
#include "session/message.h"
#include "settings/dlg_select_skin.h"
#include "settings/setup.h"
#include "skin/draw_button.h"
#include "skin/png_button.h"
#include "skin/theme_images.h"
#include "skin/top_button.h"
#include "skin/tray_icon.h"
#include "tools/dg_edit_sign.h"
#include "tools/dg_secure_pass.h"
#include "tools/dg_suspend_tip.h"
#include "tools/dlg_im_link_box.h"
#include "tools/dlg_note.h"
#include "tools/dlg_weather.h"
#include "tools/float_wnd.h"
#include "transfer/file_transfer_threads.h"
#include "webview/page_message_record.h"
#include "webview/web_html_view.h"
#include "webwindow/top_menu_dlg.h"
#include "webwindow/top_menu_view.h"
#include "webwindow/version_err.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QScreen>

namespace {

// The key is read as Latin-1, so it must be plain ASCII text; a fallback in Chinese has to arrive
// as a ready QString, which is why AddTooltips converts the table's UTF-8 fallbacks itself.
QString lang(const char* key, const QString& fallback = QStringLiteral("Not found")) {
    return CQNUtility::GetLangString(QString::fromLatin1(key), fallback);
}

// One button of the control table: id, images, place and size as created.
struct PngButtonRow {
    // Doubles as the command: a click sends this number to OnCommand.
    int id;
    // PNG resource numbers, in the order SetPngImages takes them.
    int normal, hover, pressed, disabled;
    // A y below 0 counts from the bottom edge in the same way.
    int x, y, w, h; // x below 0 counts from the right edge
    // A button created hidden is not brought up by a change of view: ShowMainControls hides it
    // again each time.
    bool hidden;
};

// The rows at 0, 0 are the bottom bar. LayoutContent works out their places from the right edge,
// using the widths given here, so a changed width moves the neighbours to the left of it.
constexpr PngButtonRow kPngButtons[] = {
    {CVantrelProDlg::IDC_THEME, 456, 560, 560, 456, -200, 0, 21, 15, false},
    {CVantrelProDlg::IDC_FANOUT, 451, 510, 510, 451, 112, 85, 28, 28, false},
    {CVantrelProDlg::IDC_OA_MAIN, 658, 659, 659, 658, 148, 85, 28, 28, false},
    {CVantrelProDlg::IDC_OA_INDEX, 476, 476, 476, 476, 178, 85, 30, 30, true},
    {CVantrelProDlg::IDC_MENU, 448, 447, 447, 448, 5, -35, 30, 30, false},
    {CVantrelProDlg::IDC_SETUP, 454, 512, 512, 454, 0, 0, 24, 24, false},
    {CVantrelProDlg::IDC_SMS_TOOL, 455, 504, 504, 455, 0, 0, 24, 24, false},
    {CVantrelProDlg::IDC_CONNECTION, 556, 837, 837, 837, 0, 0, 24, 24, false},
    {CVantrelProDlg::IDC_HELP, 806, 821, 821, 806, 0, 0, 24, 24, false},
    {CVantrelProDlg::IDC_NOTE, 795, 822, 822, 822, 0, 0, 24, 24, false},
    {CVantrelProDlg::IDC_MEETING, 361, 642, 642, 361, 0, 0, 24, 24, false},
    {CVantrelProDlg::IDC_SEARCH_CLEAR, 700, 701, 701, 701, 274, 117, 27, 27, true},
};

// The tooltips set at start and on every language change: control, key, default.
struct TipRow {
    // Finds the control in the window and also names its tool in the tooltip, so that a language
    // change can find the same tool again.
    int id;
    const char* key;
    const char* fallback;
};

// IDC_CONNECTION is left out because its tip is the login state held in m_connectionText;
// AddTooltips sets that one separately.
const TipRow kTips[] = {
    {CVantrelProDlg::IDC_MENU, "MAIN_BTN_MENU_TIP", "Not found"},
    {CVantrelProDlg::IDC_FANOUT, "MAIN_BTN_FANOUT_TIP", "Not found"},
    {CVantrelProDlg::IDC_SMS_TOOL, "MAIN_BTN_SMS_TIP", "Not found"},
    {CVantrelProDlg::IDC_SETUP, "MAIN_BTN_SETUP_TIP", "Not found"},
    {CVantrelProDlg::IDC_THEME, "MAIN_BTN_THEME_TIP", "Not found"},
    {CVantrelProDlg::IDC_STATUS, "MAIN_BTN_STATUS_TIP", "Not found"},
    {CVantrelProDlg::IDC_SIGN, "MAIN_BTN_SIGN_TIP", "Not found"},
    {CVantrelProDlg::IDC_OA_INDEX, "LOGIN_BTN_OA", "Not found"},
    {CVantrelProDlg::IDC_MEETING, "MAIN_BTN_GBT_MEETING", "Not found"},
    {CVantrelProDlg::IDC_OA_MAIN, "MAIN_CLOUD_TIP", "OA主界面"},
    {CVantrelProDlg::IDC_NOTE, "MAIN_BTN_NOTE", "新建便签"},
    {CVantrelProDlg::IDC_HELP, "MENU_OA_HELP", "聿川OA在线帮助"},
};

// These three texts are fixed and do not follow the language. kConnecting is also the connection
// button's tip from the start until a login result replaces it.
const QString kSearchTip = QStringLiteral("可输入用户姓名或字母、菜单名称或字母");
const QString kConnecting = QStringLiteral("即时通讯正在尝试登录！");
const QString kConnected = QStringLiteral("即时通讯已成功登录");

// The session window keeps moving a contact up for its own handlers; the main window reaches it
// through the member, as those handlers do.
struct RecentAccess : CMessage {
    // The pointer to member is formed through the derived class, as C++ demands for a protected
    // member, yet its type is CMessage's own, so it can be called on a session that is no
    // RecentAccess.
    static void Touch(CMessage* session, int uid) { (session->*(&RecentAccess::TouchRecentContact))(uid); }
};

// The session window behind the main window's interface.
class SessionLink final : public MainWindowSession {
public:
    SessionLink(CMessage* session, CClientSocket& socket) : m_session(session), m_socket(socket) {}
    void StartLogin() override {
        if (m_session)
            m_session->StartLogin();
    }
    void OnGroupChatClosed(CGroupChat* chat) override {
        if (m_session && chat)
            m_session->OnGroupChatClosed(chat);
    }
    void TouchRecentContact(int uid) override {
        if (m_session)
            RecentAccess::Touch(m_session, uid);
    }
    bool OpenNextPendingMessage() override { return m_session && m_session->OpenNextUnread() != 0; }
    void RemindStillUnread() override {
        if (m_session)
            m_session->RemindStillUnread();
    }
    // The pop-up's own kind says what it stands for (a sender's pop-up posts
    // NOTIFY_POPUP_DISCUSSION, the summary NOTIFY_POPUP_GROUP, the groups' NOTIFY_POPUP_CHAT); one
    // gone meanwhile leaves the list the code names.
    bool openByPopupKind(CFloatWnd2* popup) {
        // False means that nothing was opened, and the caller then falls back to the list its own
        // message stands for. The pop-up is null when it was closed while its message still waited
        // in the queue.
        if (!m_session || !popup)
            return false;
        switch (popup->m_nType) {
        case CFloatWnd2::TypeSender:
            m_session->OpenFromSenderPopup(popup);
            return true;
        case CFloatWnd2::TypeSummary:
            m_session->OpenFromSummaryPopup();
            return true;
        case CFloatWnd2::TypeReminders:
            m_session->OpenNextReminder();
            return true;
        case CFloatWnd2::TypeGroups:
            m_session->OpenNextGroupTip();
            return true;
        default:
            return false;
        }
    }
    void OpenNextPendingDiscussion(CFloatWnd2* popup) override {
        if (!openByPopupKind(popup) && m_session)
            m_session->OpenFromSummaryPopup();
    }
    void OpenNextPendingNotice(CFloatWnd2* popup) override {
        if (!openByPopupKind(popup) && m_session)
            m_session->OpenNextReminder();
    }
    void OpenNextPendingGroup(CFloatWnd2* popup) override {
        if (!openByPopupKind(popup) && m_session)
            m_session->OpenNextGroupTip();
    }
    void OpenNextPendingChat(CFloatWnd2* popup) override { openByPopupKind(popup); }
    void OpenConversation(CCustRecord* record) override {
        if (m_session)
            m_session->OpenConversation(record);
    }
    void CreateChatWindow(int uid, const QString& name) override {
        if (m_session)
            m_session->CreateChatWindow(uid, name);
    }
    void CreateGroupChatWindow(int id, const QString& name) override {
        if (m_session)
            m_session->CreateGroupChatWindow(id, name);
    }
    void OpenChatByUid(int uid) override {
        if (m_session)
            m_session->OpenChatByUid(uid);
    }
    void OnNoteClosed(CDlgNote* note) override {
        if (m_session && note)
            m_session->OnNoteClosed(note);
    }
    void CreateNoteWindow() override {
        if (m_session)
            m_session->CreateNoteWindow();
    }
    void ShowReminder() override {
        if (m_session)
            m_session->ShowReminder();
    }
    void OnPageMessage(int uid, PageMessageRecord* record) override {
        if (m_session)
            m_session->OnPageMessage(uid, record);
    }
    void StorePageSentMessage(int uid, const PageMessageRecord* record) override {
        if (m_session)
            m_session->StorePageSentMessage(uid, record);
    }
    void StartScreenCapture() override {
        if (m_session)
            m_session->StartScreenCapture();
    }
    // Goes straight to the socket and not through the session window, so it also works when there
    // is no session window.
    void SendToServer(const QByteArray& bytes) override { m_socket.SendToServer(bytes); }
    void HangUpAllCalls() override {
        if (m_session)
            m_session->HangUpAllCalls();
    }
    // Null once the session window is gone, so a caller checks it before posting to it.
    QObject* Target() override { return m_session; }
    void DestroyHiddenChats() override {
        if (m_session)
            m_session->DestroyHiddenChats();
    }

private:
    // Qt clears this pointer when the session window is destroyed, which turns the forwarding
    // calls above into no-ops instead of calls on a dead object.
    QPointer<CMessage> m_session;
    // Held by reference only: the socket must outlive the link.
    CClientSocket& m_socket;
};

// The settings dialog's hot-key changes, on the desktop's grab behind the window.
class WindowHotKeys final : public SetupHotKeys {
public:
    explicit WindowHotKeys(platform::HotKeys* keys) : m_keys(keys) {}
    void UnregisterHotKey(int id) override {
        if (m_keys)
            m_keys->Unregister(id);
    }
    bool RegisterHotKey(int id, Qt::KeyboardModifiers modifiers, QChar key) override {
        // Without a hot-key service the answer is the same as for a refused key.
        if (!m_keys)
            return false;
        // Only Alt, Control and Shift are carried over. Control with Alt gives MOD_CONTROL |
        // MOD_ALT, the combination TrayKeeper uses for showing and hiding.
        unsigned mods = 0;
        if (modifiers & Qt::AltModifier)
            mods |= platform::MOD_ALT;
        if (modifiers & Qt::ControlModifier)
            mods |= platform::MOD_CONTROL;
        if (modifiers & Qt::ShiftModifier)
            mods |= platform::MOD_SHIFT;
        // Upper case, so that q and Q stand for the same key.
        return m_keys->Register(id, mods, key.toUpper().unicode());
    }

private:
    platform::HotKeys* m_keys;
};

} // namespace

// A null session is accepted: the link then still sends to the server, while its other calls do
// nothing.
std::unique_ptr<MainWindowSession> MakeSessionLink(CMessage* session, CClientSocket& socket) {
    return std::make_unique<SessionLink>(session, socket);
}

// The desktop services and the session window are given as factories, so they come into being only
// when OnInitDialog calls them. An empty factory is allowed there and counts as a missing service.
MainWindowParts MainWindowParts::Program() {
    MainWindowParts parts;
    parts.tray = [] { return platform::createSystemTrayIcon(); };
    parts.hotKeys = [] { return platform::createHotKeys(); };
    parts.idleTime = [] { return platform::createIdleTime(); };
    parts.stacking = [] { return platform::createWindowStacking(); };
    parts.session = [](CvantrelProApp& app, QWidget* parent) {
        return new CMessage(app, app.Services(), app.Directory(), app, app.m_notices, app.Settings(), app.Ending(),
                            std::make_unique<ToolWindowFactory>(app.NoteContext()),
                            std::make_unique<ConversationWindowFactory>(app, app, app.Services(), app.Directory(),
                                                                        app.m_notices.WindowQueues(), app.Settings(),
                                                                        app.m_chatShared),
                            parent);
    };
    parts.panel = CVantrel::BrowserPanel();
    parts.updateCheck = [](const QString& oaServer, double version) {
        return CQNUtility::CheckForUpdateOutcome(oaServer, version);
    };
    return parts;
}

// What the commands need of the window, the application and the session.
class CVantrelProDlg::CommandHost final : public MainCommandHost {
public:
    explicit CommandHost(CVantrelProDlg& w) : d(w) {}

    int ServiceMode() const override { return d.m_app.m_setup.m_serviceMode; }
    QString ProgramFolder() const override { return CQNUtility::GetModuleFolder(); }
    bool PortalFlag() const override { return d.m_app.m_setup.m_homePortal != 0; }
    bool OpenPendingFirst() const override { return d.OpenPendingFirst(); }

    void ShowModule(const QString& name) override {
        if (d.m_host)
            d.m_host->ShowModule(name);
    }
    void NavigateMainPanel(const QString& url, std::function<void()> done) override {
        d.NavigateMainPanelThen(url, std::move(done));
    }
    void CallPanelFunction(const QString& name) override { d.CallPageFunction(name); }
    void OpenNotificationCentreInPanel() override { d.OpenNotificationCentre(); }
    void ClearMessageReminder() override {
        if (d.m_host)
            d.m_host->SetNoSms();
    }
    void LoadOaLoginPage() override {
        if (d.m_host && d.m_host->Panel())
            d.m_host->Panel()->LoadLoginPage();
    }
    void ShowHostAsChild() override {
        if (d.m_host)
            d.m_host->show();
    }

    void PopUpMainMenu() override {
        QWidget* button = d.Button(IDC_MENU);
        // Without the button the menu opens at the window's bottom-left corner.
        const QPoint anchor = button ? button->mapToGlobal(QPoint(0, 0)) : d.mapToGlobal(QPoint(0, d.height()));
        mainmenu::ShowMainMenu(&d, anchor, CQNUtility::GetModuleFolder(), d.m_commands->LanguageNames(),
                               [w = QPointer<CVantrelProDlg>(&d)](int command) {
                                   // The choice may arrive after the window is gone; the guarded
                                   // pointer then drops it.
                                   if (w)
                                       w->OnCommand(command);
                               });
    }
    void OpenWithShell(const QString& path, std::function<void()> failed) override {
        OpenFileWithShell(path, &d, std::move(failed));
    }
    void ShowMessageBox(const QString& text) override {
        if (d.m_messageBox)
            d.m_messageBox(text);
        else
            CQNUtility::ShowMessageBox(text, &d, 1);
    }
    void ShowMessageManager() override { d.ShowMessageManager(); }
    void RunSetup() override {
        SetupProgram program = d.m_app.SetupContext();
        // The window must end its loop, not go to the tray, when the settings restart the program.
        program.restartProgram = [this] { RestartProgram(); };
        CSetup setup(d.m_app.Settings(), d.m_setupHotKeys.get(), SetupPageServices::Standard(), std::move(program), &d);
        // Where m_runModal is set it runs the dialog in place of exec(), here as for the signature
        // and password boxes.
        d.m_runModal ? d.m_runModal(setup) : setup.exec();
    }
    void RunAboutBox() override { d.RunAboutBox(); }
    void ShowSkinPopup() override { d.ShowSkinPopup(); }
    void ShowStatusMenu() override {
        if (!d.m_statusKeeper)
            return;
        // With no tracker set, the menu runs its own loop and hands back the chosen action.
        StatusKeeper::MenuTracker tracker = d.m_statusMenuTracker;
        if (!tracker)
            tracker = [](QMenu* popup, const QPoint& at) { return popup->exec(at); };
        d.m_statusKeeper->ShowStatusMenu(d.m_statusButton, tracker);
    }
    void SetStatus(int status) override {
        if (d.m_statusKeeper)
            d.m_statusKeeper->SetStatus(status);
    }
    void EditSignature() override { d.EditSignature(); }
    void ShowConnectionBox() override { d.ShowConnectionBox(); }
    void CreateNoteWindow() override {
        if (d.m_session)
            d.m_session->CreateNoteWindow();
    }
    void ClearSearch() override { d.OnSearchClear(); }
    void ShowWeatherPopup() override { d.ShowWeatherPopup(); }
    void ShowNotificationWindow(const QString& url) override {
        if (d.m_host && d.m_host->Panel())
            d.m_host->Panel()->ShowNotificationWindow(url, QSize(452, 410));
    }
    void CloseHook() override { d.DoClose(); }
    void MinimiseHook() override { d.DoMinimize(); }
    void DestroyTopMenuWindow() override { d.DestroyFunctionMenu(); }
    void DestroyMessageManagerAndSkinPopup() override { d.DestroyMessageManagerAndSkinPopup(); }

    QRect WindowRect() const override { return d.geometry(); }
    QSize ScreenSize() const override {
        const QScreen* screen = d.screen() ? d.screen() : QGuiApplication::primaryScreen();
        return screen ? screen->size() : QSize();
    }
    void MoveWindow(const QRect& rect) override { d.setGeometry(rect); }
    void ShowMainWindow() override {
        if (d.m_host)
            d.m_host->show();
        // HideToTray hid the result list; when text is still in the search box, the list returns
        // together with the window.
        if (d.SearchHasText())
            d.ShowSearchList();
        d.ShowAndActivate();
    }
    void SetHostShown() override { d.m_hostShown = 1; }
    void RememberPositions() override {
        // The floating window's place is passed on only while that window exists; a null pointer
        // stands for its absence.
        const QPoint floating = d.m_app.m_floatWnd ? d.m_app.m_floatWnd->pos() : QPoint();
        RememberWindowPositions(d.m_app.m_setup, d.geometry(), false, d.height(),
                                d.m_app.m_floatWnd ? &floating : nullptr);
        // The settings exist twice, in use and as the copy for the settings' pages; both get the
        // new positions so that they do not drift apart.
        d.m_app.m_setupPages.m_mainRect = d.m_app.m_setup.m_mainRect;
        d.m_app.m_setupPages.m_floatPos = d.m_app.m_setup.m_floatPos;
    }

    int CheckForUpdate() override {
        return d.m_parts.updateCheck
                   ? d.m_parts.updateCheck(d.m_app.m_setup.GetOAServerUrl(), CQNUtility::GetVersionNumber())
                   : -1;
    }
    void SelectLanguage(const QString& name) override { d.m_app.SelectLanguage(name); }
    int UiFlag() const override { return d.GetUiFlag(); }
    bool OpenNextPendingMessage() override { return d.OpenNextPendingMessage(); }
    bool IsLoginRunning() const override { return d.m_loginRunning; }
    bool IsMainViewOpen() const override { return d.m_viewState == 2; }
    void SetImSignedIn(int flag) override { d.m_app.m_imOnline = flag; }
    void SetOaSignedIn(int flag) override { d.m_app.m_oaSignedIn = flag; }
    void StartLogin() override {
        if (d.m_session)
            d.m_session->StartLogin();
    }
    void CloseAllChatWindows() override {
        if (d.m_session)
            d.m_session->HangUpAllCalls();
    }
    void RefreshAppLists() override { d.m_app.SaveRecentContacts(); }
    void SetAutoLoginOff() override {
        // Both copies are changed, as with the positions. The change stays in memory until
        // SaveSettings is called.
        d.m_app.m_setup.m_autoLogin = 0;
        d.m_app.m_setupPages.m_autoLogin = 0;
    }
    void SaveSettings() override { d.m_app.SaveSettings(); }
    void ExitInstance() override { d.m_app.ExitInstance(); }
    void RestartProgram() override {
        // Set before the restart, so that a close arriving meanwhile ends the program in DoClose
        // instead of hiding the window in the tray.
        d.m_exiting = true;
        d.m_app.RestartProgram();
    }
    void Quit() override { d.ExitProgram(); }

private:
    // The window owns this object and drops m_commands before it, so the commands cannot reach a
    // host that is gone.
    CVantrelProDlg& d;
};

void CVantrelProDlg::ShowVersionNotice() {
    ShowVersionErr(m_app.m_setup.GetOAServerUrl());
}

// Makes only the bare window; the tray, the session and the views follow in OnInitDialog.
CVantrelProDlg::CVantrelProDlg(CvantrelProApp& app, MainWindowParts parts, QWidget* parent)
    : CCustDialog(kTemplateId, parent), m_app(app), m_connectionText(kConnecting), m_parts(std::move(parts)) {
    // The smallest size the signed-in view can be given; PlaceMainWindow raises a smaller saved
    // size to the same 270 by 480.
    m_minTrackSize = QSize(270, 480);
    m_centerOnInit = 0;
    m_dockingEnabled = 1;
    m_title = QString::fromUtf8(kWindowText);
    // The file-manager extension finds the running client by this exact text.
    setWindowTitle(QString::fromUtf8(kWindowText));
    // The login size. ShowView and PlaceMainWindow use the same 281 by 650, and the three have to
    // change together.
    resize(281, 650);
    m_suspendTip = new CDgSuspendTip(this);
}

CDgSuspendTip* CVantrelProDlg::SuspendTip() const {
    return m_suspendTip;
}

CVantrelProDlg::~CVantrelProDlg() {
    // From here on BuildMainControls refuses to work, so a late request for a button or an edit
    // creates no controls in a window that is being taken down.
    m_destroying = true;
    // Timers stop first, so that no periodic job runs on parts that are already gone.
    m_timers.KillAll();
    if (m_cacheThread) {
        // The link back is cut before the thread is ended, so that it posts no answer to a window
        // on its way out.
        m_cacheThread->SetNotifyWindow(nullptr);
        m_cacheThread.reset();
    }
    DestroyFunctionMenu();
    // The pop-ups that live on the desktop go with the window that made them.
    delete m_weatherPopup.data();
    delete m_connectionBox.data();
    StopLocalLinks();
    StopJobsAndNotes();
    // Only the window's own object is withdrawn; one that somebody else registered since then
    // stays. The main-window and main-page pointers below are treated alike.
    if (m_app.MainWindowHotKeys() == m_setupHotKeys.get())
        m_app.SetMainWindowHotKeys(nullptr);
    // The key callback points into the keeper, so the keys are released before it is destroyed.
    if (m_trayKeeper)
        m_trayKeeper->UnregisterHotKeys();
    m_trayKeeper.reset();
    // The commands work through the command host and therefore go before it.
    m_commands.reset();
    m_commandHost.reset();
    m_statusKeeper.reset();
    if (m_app.GetMainWindow() == this)
        m_app.SetMainWindow(nullptr);
    // The host is a child widget and still alive at this point, so its view can be compared and
    // withdrawn before Qt deletes the children.
    if (m_host && m_host->Panel() && m_app.GetMainPage() == m_host->Panel()->View())
        m_app.SetMainPage(nullptr);
    m_session.reset();
    if (m_tray)
        m_tray->RemoveIcon();
    m_counterA.Release();
    m_counterB.Release();
}

// A session given before OnInitDialog is kept: that method makes its own link only when none is
// set.
void CVantrelProDlg::SetSession(std::unique_ptr<MainWindowSession> session) {
    m_session = std::move(session);
}

MainWindowSession* CVantrelProDlg::Session() {
    return m_session.get();
}

CTrayIcon* CVantrelProDlg::TrayIcon() {
    return m_tray.get();
}

QLineEdit* CVantrelProDlg::SearchEdit() const {
    // The edit may not exist yet. Asking for it builds the main controls, which changes the window
    // and so needs the const_cast in a const getter; the two getters below do the same.
    const_cast<CVantrelProDlg*>(this)->BuildMainControls();
    return m_searchEdit;
}

QLineEdit* CVantrelProDlg::SignEdit() const {
    const_cast<CVantrelProDlg*>(this)->BuildMainControls();
    return m_signEdit;
}

CTopButton* CVantrelProDlg::SignLabel() const {
    const_cast<CVantrelProDlg*>(this)->BuildMainControls();
    return m_signLabel;
}

// Looks only among the buttons made from kPngButtons, so the ids of the status, avatar and weather
// buttons give null. The first lookup may build the controls.
CPngButton* CVantrelProDlg::Button(int id) const {
    const_cast<CVantrelProDlg*>(this)->BuildMainControls();
    for (CPngButton* b : m_pngButtons)
        if (platform::DlgItemId(b) == id)
            return b;
    return nullptr;
}

// Parts are made in the order they need each other: the services before the keepers that use them,
// the command host before the commands, and the session window before the link to it. ShowView(0)
// comes last because it needs the login, loading and host widgets to exist.
bool CVantrelProDlg::OnInitDialog() {
    CCustDialog::OnInitDialog();
    // The base named the window after its painted title; the window text is fixed.
    setWindowTitle(QString::fromUtf8(kWindowText));
    m_app.SetMainWindow(this);

    setWindowIcon(CQNUtility::LoadIconResource(5));
    // The window is placed now at its login size. The flag makes LayoutContent place it once more
    // when the signed-in view first opens, since only then does the saved size apply.
    m_needsPlacement = 1;
    PlaceMainWindow();

    // The icon object is made even without a tray service, which is why HideToTray asks whether
    // the icon is present and available before it hides the window.
    m_tray = std::make_unique<CTrayIcon>(m_parts.tray ? m_parts.tray() : nullptr);
    // Mouse messages on the icon come back as WM_TRAY_NOTIFY, which onMessage hands to
    // m_trayKeeper.
    m_tray->Create(this, WM_TRAY_NOTIFY, QStringLiteral("OA沃澜"), CQNUtility::LoadIconResource(kTrayIconResource),
                   kTrayIconId);
    // The tray pops up the main menu itself; as the menu's owner this window labels it in the
    // current language and adds the languages, as for the menu button.
    m_tray->SetPopupTracker([this](QMenu* popup, const QPoint& at) -> QAction* {
        // The icon exists before m_commands is made further down, and it outlives it in the
        // destructor, hence the check.
        if (m_commands)
            mainmenu::PrepareMainMenu(popup, CQNUtility::GetModuleFolder(), mainmenu::CurrentLanguageName(),
                                      m_commands->LanguageNames());
        return m_trayMenuRunner ? m_trayMenuRunner(popup, at) : popup->exec(at);
    });
    m_app.RefreshTrayTip();

    // The main view's controls are not on the login view: a window being shown builds them once
    // the login view is on the screen (the first paint), or earlier when something asks for them.
    m_counterA.LoadImages(453, 508, 508);
    m_counterA.SetOwnerWindow(this);
    m_counterA.SetText(QStringLiteral("0"));
    m_counterA.SetTextOffset(3);
    // The counters are drawn by the window and are no widgets. Painting, hover and clicks repeat
    // the corners 8, 85 and 62, 85 as plain numbers, so a move has to be made in each of those
    // places.
    m_counterA.SetRect(8, 85, 60, 113);
    m_counterB.LoadImages(550, 552, 552);
    m_counterB.SetOwnerWindow(this);
    m_counterB.SetText(QStringLiteral("0"));
    m_counterB.SetRect(62, 85, 112, 113);
    // A window initialised without being shown gets no first paint to queue the controls, so they
    // are built at once.
    if (!m_beingShown)
        BuildMainControls();

    m_hotKeys = m_parts.hotKeys ? m_parts.hotKeys() : nullptr;
    m_idle = m_parts.idleTime ? m_parts.idleTime() : nullptr;
    m_stacking = m_parts.stacking ? m_parts.stacking() : nullptr;
    // A local static runs its initialiser once in the process, so a second main window does not
    // register the menu again.
    static const bool statusMenuRegistered = (StatusKeeper::RegisterStatusMenu(), true);
    (void)statusMenuRegistered;
    m_statusKeeper = std::make_unique<StatusKeeper>(this, m_app.m_storedStatus, &m_app.GetDatabase(), m_idle.get());
    // Passed as a function and not as a number, so that a changed setting can be read without
    // making the keeper anew.
    m_statusKeeper->SetAwayMinutes([this] { return m_app.m_setup.m_awayMinutes; });
    m_trayKeeper = std::make_unique<TrayKeeper>(this, m_hotKeys.get(), m_stacking.get());
    m_trayKeeper->RegisterHotKeys(m_app.m_setupPages);
    // Works on the same platform object as the tray keeper, so a key the settings dialog registers
    // anew still ends in the keeper's callback.
    m_setupHotKeys = std::make_unique<WindowHotKeys>(m_hotKeys.get());
    m_app.SetMainWindowHotKeys(m_setupHotKeys.get());
    static const bool mainMenuRegistered = (mainmenu::RegisterMainMenuResource(), true);
    (void)mainMenuRegistered;
    m_commandHost = std::make_unique<CommandHost>(*this);
    m_commands = std::make_unique<MainCommands>(*m_commandHost, OaServerSource(m_app.Settings()));

    if (m_parts.session) {
        m_sessionWindow = m_parts.session(m_app, this);
        if (m_sessionWindow) {
            m_sessionWindow->hide();
            // Called directly: the window is kept hidden, so there is no first show to initialise
            // it.
            m_sessionWindow->OnInitDialog();
        }
    }
    if (!m_session)
        m_session = MakeSessionLink(m_sessionWindow, m_app.GetSocket());

    m_host = new CVantrel(m_app, m_parts.panel, this);
    m_host->m_mainWindowPanelHeight = GetPanelHeight();
    m_host->OnInitDialog();
    m_host->hide();
    // Follows the host's OnInitDialog, because the hooks belong to the panel's view and can be set
    // only once that view exists.
    ConnectPanel();
    m_hostedView = m_host;
    m_login =
        new CClientLogin(m_app, m_app.GetClientData(), m_app.UserDb(), m_app.Settings(), m_app.m_signInLock, this);
    m_login->show();
    // Hidden by the login view at once: it is built (its pictures read) when a sign-in shows it.
    m_loading = new CClientLoading(this);

    // The periodic jobs start the window's timers -2000 to -20000.
    StartJobsAndNotes();
    StartLocalLinks();

    // The header's pictures are read by the first paint of the main view (LoadMainViewPictures).

    // The signed-in user's avatar comes from the OA server through a cache of its own; the answer
    // comes back as WM_AVATAR_READY.
    m_cacheThread =
        std::make_unique<CCacheThread>(OaServerSource(m_app.Settings()), &m_app.GetOrgData(), &m_app.GetLog());
    // A function again, because the user's id is not known before a sign-in.
    m_cacheThread->m_ownUid = [this] { return int32_t(m_app.GetClientData().GetUid()); };
    m_cacheThread->m_dataFolder = DataFolder();
    m_cacheThread->SetNotifyWindow(this);
    // Started last: from here on the thread may read the fields set above.
    m_cacheThread->Start();

    ShowView(0);
    return true;
}

void CVantrelProDlg::ConnectPanel() {
    CVantrelView* view = m_host && m_host->Panel() ? m_host->Panel()->View() : nullptr;
    if (!view)
        return;
    // The office tools (cards, notes) reach the page through the application while it shows.
    m_app.SetMainPage(view);
    // The password, message and failed-login boxes are filled in only when empty, so boxes
    // supplied earlier are kept. The download, stop and function-menu hooks are replaced each
    // time.
    PortalHooks& hooks = view->Commands().Hooks();
    // The page signed in: the organisation file comes on the UI thread, bounded by its time-outs.
    hooks.startOrgDownload = [this] {
        if (COrgUpdateThread* org = m_app.GetOrgUpdateThread()) {
            org->SetMainWindow(this);
            org->OnStartDownload();
        }
    };
    if (!hooks.askSecurePass) {
        // Without a parent, as the page's own box; the typed password leaves the box at once.
        hooks.askSecurePass = [this](QString& password) {
            CDgSecurePass box(nullptr);
            const int result = m_runModal ? m_runModal(box) : box.exec();
            // A cancelled box leaves the caller's password string as it was.
            if (result != CDgSecurePass::kOk)
                return false;
            password = box.TakePassword();
            return true;
        };
    }
    if (!hooks.messageBox)
        hooks.messageBox = [this](const QString& text) { CQNUtility::ShowMessageBox(text, this, 1); };
    hooks.stopSigningIn = [this] {
        // Only the signing-in view goes back to the login form; when the main view is already
        // open, the request changes nothing.
        if (m_viewState == 1)
            ShowView(0);
    };
    // A failed OA sign-in: the box that offers signing in again or the password-reset e-mail, over
    // this window (which shows the login form then), as a modal box of the program's main window.
    if (!hooks.loginFailedBox)
        hooks.loginFailedBox = [this](const QString& text) { CQNUtility::ShowMessageBoxOk(*this, text, this, 0); };
    hooks.showFunctionMenu = [this](const QString& url, const QString& ids) { ShowFunctionMenu(url, ids); };
}

void CVantrelProDlg::setVisible(bool visible) {
    // True only during the first show, which lets OnInitDialog tell it from being initialised
    // without a show.
    m_beingShown = visible && !m_initialised;
    CCustDialog::setVisible(visible);
    m_beingShown = false;
}

void CVantrelProDlg::BuildMainControls() {
    if (m_mainControlsBuilt || m_destroying)
        return;
    // Set before the work starts: AddTooltips asks Button(), which calls back into this method and
    // would otherwise build everything a second time.
    m_mainControlsBuilt = true;
    CreateControls();
    CreateSearchBox();
    AddTooltips(false);
    // Made after the window is up, they take the current view's visibility as if they had been
    // there when the login view was shown.
    if (m_login) {
        // Hiding first matters for the meeting button. ShowMainControls(true) keeps that button as
        // it finds it, so after this call it stays hidden even when the main view is already open.
        ShowMainControls(false);
        ShowMainControls(m_viewState == 2);
    }
}

void CVantrelProDlg::CreateControls() {
    const int W = width(), H = height();
    for (const PngButtonRow& row : kPngButtons) {
        auto* b = new CPngButton(this);
        platform::SetDlgItemId(b, row.id);
        b->SetPngImages(row.normal, row.hover, row.pressed, row.disabled);
        // In a window of 281 by 650 the theme button's x of -200 becomes 81 and the menu button's
        // y of -35 becomes 615.
        b->setGeometry(row.x < 0 ? W + row.x : row.x, row.y < 0 ? H + row.y : row.y, row.w, row.h);
        if (row.id == IDC_THEME) {
            const uint32_t colour = ThemeState::Instance().GetThemeImages().ButtonColour();
            b->SetTextColors(colour, colour);
        }
        b->setVisible(!row.hidden);
        connect(b, &QPushButton::clicked, this, [this, id = row.id] { OnCommand(id); });
        m_pngButtons.append(b);
    }
    m_statusButton = new CDrawButton(this);
    platform::SetDlgItemId(m_statusButton, IDC_STATUS);
    // The picture number follows the status: status 2, which PaintForeground labels as away, gives
    // picture 469.
    m_statusButton->SetPngImages(467 + m_status, 0, 0, 0);
    m_statusButton->setGeometry(53, 68, 18, 18);
    connect(m_statusButton, &QPushButton::clicked, this, [this] { OnCommand(IDC_STATUS); });

    m_signLabel = new CTopButton(this);
    platform::SetDlgItemId(m_signLabel, IDC_SIGN);
    m_signLabel->setText(QStringLiteral("个性签名....."));
    m_signLabel->SetTextColors(0xE6E6E6, 0x555555);
    m_signLabel->setGeometry(70, 56, W - 55 - 70, 20);
    connect(m_signLabel, &QPushButton::clicked, this, [this] { OnCommand(IDC_SIGN); });

    m_avatarButton = new CPngButton(this);
    platform::SetDlgItemId(m_avatarButton, IDC_AVATAR);
    m_avatarButton->setGeometry(8, 28, 56, 56);
    connect(m_avatarButton, &QPushButton::clicked, this, [this] { OnCommand(IDC_AVATAR); });
    // The status button sits on the avatar's corner: made earlier, it must still take the click.
    m_statusButton->raise();
    m_weatherButton = new CPngButton(this);
    platform::SetDlgItemId(m_weatherButton, IDC_WEATHER);
    m_weatherButton->setGeometry(208, 28, 40, 40);
    connect(m_weatherButton, &QPushButton::clicked, this, [this] { OnCommand(IDC_WEATHER); });

    m_signEdit = new QLineEdit(this);
    platform::SetDlgItemId(m_signEdit, IDC_SIGN_EDIT);
    m_signEdit->hide();
    // Through the filter the window sees the edit's Enter key and its loss of focus, and either of
    // them ends the editing in PreTranslateMessage.
    m_signEdit->installEventFilter(this);

    m_searchEdit = new QLineEdit(this);
    platform::SetDlgItemId(m_searchEdit, IDC_SEARCH);
    m_searchEdit->setFrame(false);
    // Only the edit: its result popup is a child and keeps its own colours.
    m_searchEdit->setStyleSheet(QStringLiteral("QLineEdit { background: white; }"));
    // Stays hidden until a click on the painted search field calls OnSearchClick.
    m_searchEdit->hide();
}

void CVantrelProDlg::AddTooltips(bool relabel) {
    if (!m_tooltip.IsWindow())
        return;
    // On a language change a known tool only gets its new text. One that was missed earlier, for
    // instance because its control did not exist, is added instead, so no tool is entered twice.
    auto set = [&](QWidget* window, const QString& text, const QRect& rect, int id) {
        if (relabel && m_tooltip.FindTool(window, id))
            m_tooltip.UpdateTipText(text, window, id);
        else
            m_tooltip.AddTool(window, text, rect, id);
    };
    for (const TipRow& row : kTips) {
        QWidget* control = platform::DlgItem(this, row.id);
        if (control)
            set(control, lang(row.key, QString::fromUtf8(row.fallback)), control->rect(), row.id);
    }
    set(this, lang("MAIN_BTN_MAIL_TIP"), m_counterA.Rect(), kTipCounterA);
    // The second counter is the message box once the language was changed.
    set(this, lang(relabel ? "MAIN_BTN_BOX_TIP" : "MAIN_BTN_SMS_CENTER"), m_counterB.Rect(), kTipCounterB);
    set(this, kSearchTip, QRect(QPoint(31, 117), QPoint(width() - 30, 144)), kTipSearch);
    if (CPngButton* connection = Button(IDC_CONNECTION))
        set(connection, m_connectionText, connection->rect(), IDC_CONNECTION);
    m_tooltip.Activate(true);
}

// --- views, layout, placement ------------------------------------------------------------------

void CVantrelProDlg::ShowView(int state) {
    // Only the three states exist; any other number leaves the current view as it is.
    if (state < 0 || state > 2)
        return;
    // Stored before the controls are built, because BuildMainControls and LayoutContent read the
    // new state.
    m_viewState = state;
    const bool main = state == 2;
    // The sign-in's views lead to the main view and the portal's page, which use them.
    if (state != 0)
        BuildMainControls();
    static_cast<QWidget*>(m_login)->setVisible(state == 0);
    static_cast<QWidget*>(m_loading)->setVisible(state == 1);
    // The animation ticks only while its view is on the screen.
    if (state == 1)
        m_loading->SetTimer(CClientLoading::kAnimationTimer, 1000);
    else
        m_loading->KillTimer(CClientLoading::kAnimationTimer);

    // A field of a view that hid keeps the keyboard focus when nothing else in the window takes it
    // by Tab (the login fields take it by click only), and its caret blinks on unseen.
    if (QWidget* focus = QApplication::focusWidget(); focus && isAncestorOf(focus) && !focus->isVisible())
        focus->clearFocus();

    ShowMainControls(main);
    static_cast<QWidget*>(m_host)->setVisible(main);
    // Reads as (main || m_hostShown) ? 1 : 0, so a set flag survives the return to a login view;
    // HideToTray is what clears it.
    m_hostShown = main || m_hostShown ? 1 : 0;
    if (main) {
        m_hostedView = m_host;
        m_hostShown = 1;
        m_host->show();
        // Nobody sees the login views' pictures until a sign-out or a switch of user shows them,
        // and they read them again then.
        m_login->ReleasePictures();
        m_loading->ReleasePictures();
        m_loginBackground = QImage();
        m_loginBackgroundRead = false;
    }
    // The login views keep a fixed size (no maximise button); the main view can be resized.
    m_resizable = main ? 1 : 0;
    m_showMaxButton = main ? 1 : 0;
    if (main) {
        // setFixedSize pins both the smallest and the largest size, so both limits have to be
        // given back here, or the main view would stay at 281 by 650.
        setMinimumSize(m_minTrackSize);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    } else {
        setFixedSize(281, 650);
    }
    LayoutContent();
    update();
}

void CVantrelProDlg::ShowMainControls(bool main) {
    // Controls not built yet need nothing: BuildMainControls calls this method itself when it has
    // made them.
    if (!m_mainControlsBuilt)
        return;
    for (CPngButton* b : m_pngButtons) {
        // The index and search-clear buttons are hidden at each change of view. The meeting button
        // keeps its present state in the main view and is hidden in the other two.
        const int id = platform::DlgItemId(b);
        // The caption-row buttons of the login view are the base's own; these belong to the main view.
        if (id == IDC_MEETING || id == IDC_OA_INDEX || id == IDC_SEARCH_CLEAR)
            b->setVisible(main && id == IDC_MEETING ? b->isVisible() && main : false);
        else
            b->setVisible(main);
    }
    m_statusButton->setVisible(main);
    // Label and edit share one place, so the label stays hidden while the signature is being
    // edited.
    m_signLabel->setVisible(main && !m_signEditing);
    m_avatarButton->setVisible(main);
    m_weatherButton->setVisible(main && m_app.m_setup.m_showWeather);
    m_searchEdit->setVisible(main && m_searchActive);
    if (!main)
        m_signEdit->hide();
}

void CVantrelProDlg::LayoutContent() {
    // Until OnInitDialog has made the views there is nothing to arrange.
    if (!m_hostedView || !m_login)
        return;
    const int W = width(), H = height();
    if (m_viewState == 0) {
        // Parked far to the right of the 281-pixel window, so that no part of the panel can show
        // beside the login form.
        m_host->move(3003, 130);
        // A QRect made from two points includes both, hence the extra - 1. At 281 by 650 the form
        // covers x 2 to 278 and y 32 to 647, which leaves a border of 2 pixels at the left, right
        // and bottom.
        m_login->setGeometry(QRect(QPoint(2, 32), QPoint(W - 2 - 1, H - 2 - 1)));
        return;
    }
    if (m_viewState == 1) {
        m_loading->setGeometry(QRect(QPoint(3, 32), QPoint(W - 3 - 1, H - 3 - 1)));
        return;
    }
    if (m_needsPlacement) {
        // Cleared before the call: the resize inside PlaceMainWindow may lead back here, and the
        // window must not be placed a second time.
        m_needsPlacement = 0;
        PlaceMainWindow();
    }
    // The panel lies between the header, which ends at 148, and the bottom bar of 40 pixels above
    // the margin. GetPanelHeight subtracts the same two numbers and has to follow any change.
    const QRect hostRect(QPoint(3, 148), QPoint(W - 3 - 1, H - m_marginBottom - 40 - 1));
    if (m_host->geometry() != hostRect)
        m_host->setGeometry(hostRect);
    if (CPngButton* b = Button(IDC_THEME))
        b->move(W - 108, 4);
    if (CPngButton* b = Button(IDC_MENU))
        b->move(5, H - 35);
    // The bottom bar, from the right edge leftwards, each with its gap after it.
    const struct {
        int id;
        int gap;
    } bar[] = {{IDC_CONNECTION, 10}, {IDC_SMS_TOOL, 10}, {IDC_SETUP, 8},
               {IDC_HELP, 9},        {IDC_NOTE, 9},      {IDC_MEETING, 0}};
    // Each 24-pixel button is set left of x, and then its gap is taken off. At a width of 300, x
    // starts at 295: the connection button lands at 271, SMS at 237, setup at 203, help at 171,
    // note at 138 and meeting at 105.
    int x = W - 5;
    for (const auto& item : bar) {
        CPngButton* b = Button(item.id);
        if (!b)
            continue;
        x -= b->width();
        b->move(x, H - 32);
        x -= item.gap;
    }
    m_searchEdit->setGeometry(33, 120, W - 60, 22);
    if (CPngButton* b = Button(IDC_SEARCH_CLEAR))
        b->move(W - 30, 117);
    m_weatherButton->move(W - 50, 34);
    // Reached only in the main view, so the setting alone decides here.
    m_weatherButton->setVisible(m_app.m_setup.m_showWeather != 0);
    PlaceSearchPopup();
    // The search tip belongs to an area of the window and not to a control, so its rectangle has
    // to be stretched by hand when the width changes.
    if (m_tooltip.IsWindow())
        m_tooltip.SetToolRect(this, kTipSearch, QRect(QPoint(31, 117), QPoint(W - 30, 144)));
    m_signLabel->setGeometry(70, 48, W - 125, 20);
    if (m_signEditing)
        m_signEdit->setGeometry(m_signLabel->geometry());
    if (CPngButton* b = Button(IDC_OA_MAIN))
        b->move(W - 30, 85);
}

void CVantrelProDlg::PlaceMainWindow() {
    QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
    const QSize screenSize = s ? s->geometry().size() : QSize(1024, 768);
    const QRect work = s ? s->availableGeometry() : QRect(QPoint(0, 0), screenSize);
    CSetupData::Rect r = m_app.m_setup.m_mainRect;
    // No size has been saved yet. On a screen of 1920 by 1080 with a work area 1040 high, left
    // becomes 1520 and top 195, for a window of 300 by 650. The result is stored at once, so that
    // the next start finds it.
    if (r.right - r.left == 0 && r.bottom - r.top == 0) {
        r.left = screenSize.width() - 400;
        r.top = (work.height() - 650) / 2;
        r.right = r.left + 300;
        r.bottom = r.top + 650;
        m_app.m_setup.m_mainRect = r;
        m_app.m_setupPages.m_mainRect = r;
        m_app.SaveSettings();
    }
    int w = r.right - r.left, h = r.bottom - r.top;
    // Brings a saved place that lies off the present screen back onto it. Only the position is
    // taken from the result; the size is settled below.
    const QPoint place = platform::KeepInside(QRect(r.left, r.top, w, h), QRect(QPoint(0, 0), screenSize)).topLeft();
    const int left = place.x(), top = place.y();
    // The login views use the saved position but not the saved size, which belongs to the
    // signed-in view and is raised to the minimum if needed.
    if (m_viewState == 2) {
        m_resizable = 1;
        w = std::max(w, 270);
        h = std::max(h, 480);
        setMinimumSize(m_minTrackSize);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    } else {
        m_resizable = 0;
        w = 281;
        h = 650;
    }
    if (w > 0 && h > 0) {
        move(left, top);
        if (m_viewState == 2)
            resize(w, h);
        else
            setFixedSize(w, h);
    }
}

int CVantrelProDlg::GetPanelHeight() const {
    // Taken from the saved rectangle and not from the window, which still has its login size when
    // OnInitDialog asks. A saved height of 650 gives 650 - 40 - 148 = 462, less the bottom margin.
    const CSetupData::Rect& r = m_app.m_setup.m_mainRect;
    return (r.bottom - r.top) - m_marginBottom - 40 - 148;
}

// --- painting ----------------------------------------------------------------------------------

QRect CVantrelProDlg::SearchRect() const {
    // Both corners belong to the area, hence the - 1: at a width of 300 it covers x 3 to 269 and y
    // 117 to 143. The 30 pixels to its right are left to the clear button.
    return QRect(QPoint(3, 117), QPoint(width() - 30 - 1, 144 - 1));
}

void CVantrelProDlg::OnDrawForeground(QPainter* painter) {
    if (painter)
        PaintForeground(*painter);
}

// Without a background file the image is null and has no alpha channel, so the answer is true,
// which fits the solid colour PaintForeground fills in then. A picture with an alpha channel gives
// false.
bool CVantrelProDlg::ForegroundCoversWindow() {
    // The login views fill the window with their colour or an opaque picture.
    return m_viewState != 2 && !LoginBackground().hasAlphaChannel();
}

const QImage& CVantrelProDlg::LoginBackground() {
    // Marked as read before the attempt, so a missing file is not looked for at each paint.
    // ShowView(2) drops picture and mark together, and the next login view reads the file again.
    if (!m_loginBackgroundRead) {
        m_loginBackgroundRead = true;
        const QString background = CQNUtility::GetModuleFolder() + QStringLiteral("Logo/login_bg.png");
        if (QFileInfo(background).isFile())
            CQNUtility::LoadImageFile(background, m_loginBackground);
    }
    return m_loginBackground;
}

void CVantrelProDlg::PaintSearchLook(QPainter& p, int W) {
    // In both looks the second picture is stretched over the width first, and the first one is
    // drawn after it, unscaled, at the left end; the order decides which one is on top.
    if (m_searchActive) {
        if (!m_searchActive2.isNull())
            p.drawImage(QRect(1, 117, W - 30, m_searchActive2.height()), m_searchActive2);
        if (!m_searchActive1.isNull())
            p.drawImage(QPoint(1, 117), m_searchActive1);
        // The active look carries no title text, because the search edit stands in its place.
        return;
    }
    if (!m_searchIdle2.isNull())
        p.drawImage(QRect(27, 118, W - 32, m_searchIdle2.height()), m_searchIdle2);
    if (!m_searchIdle1.isNull())
        p.drawImage(QPoint(1, 117), m_searchIdle1);
    p.setFont(CQNUtility::MakeFont(12, 500));
    p.setPen(CQNUtility::FromColorRef(0x676767));
    p.drawText(QRect(38, 125, W - 70, 16), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
               lang("MAIN_SEARCH_TITLE", QStringLiteral("搜索用户")));
}

void CVantrelProDlg::LoadMainViewPictures() {
    if (m_mainViewPicturesLoaded)
        return;
    m_mainViewPicturesLoaded = true;
    LoadPngResource(444, QStringLiteral("PNG"), m_disc);
    LoadPngResource(549, QStringLiteral("PNG"), m_unitLogoImage);
    LoadPngResource(796, QStringLiteral("PNG"), m_searchIdle1);
    LoadPngResource(807, QStringLiteral("PNG"), m_searchIdle2);
    LoadPngResource(797, QStringLiteral("PNG"), m_searchActive1);
    LoadPngResource(840, QStringLiteral("PNG"), m_searchActive2);
}

void CVantrelProDlg::PaintForeground(QPainter& p) {
    const int W = width(), H = height();
    // Once the login view's first picture is on the screen.
    if (!m_mainControlsBuilt && !m_mainControlsQueued) {
        // Queued, so that the controls are made after the current paint has ended and not inside
        // it. The second flag keeps further paints from queuing the work again before it has run.
        m_mainControlsQueued = true;
        QMetaObject::invokeMethod(
            this, [this] { BuildMainControls(); }, Qt::QueuedConnection);
    }
    if (m_viewState == 2)
        LoadMainViewPictures();
    if (m_viewState != 2) {
        if (!LoginBackground().isNull())
            p.drawImage(rect(), m_loginBackground);
        else
            p.fillRect(rect(), CQNUtility::FromColorRef(0x8F5637));
    } else {
        if (!m_weatherIcon.isNull())
            p.drawImage(QRect(QPoint(W - 60, 30), QPoint(W - 1, 89)), m_weatherIcon);
        if (!m_disc.isNull())
            p.drawImage(QPoint(0, H - m_disc.height()), m_disc);
        if (m_unitLogo && !m_unitLogoImage.isNull())
            p.drawImage(QPoint(8, 8), m_unitLogoImage);
        // Counting both corners the area is 56 by 56, exactly the place of the avatar button.
        const QRect avatarRect(QPoint(8, 28), QPoint(63, 83));
        if (!m_avatar.isNull()) {
            p.drawImage(avatarRect, m_avatar);
        } else {
            // The default pictures, as the chat window chooses them: the first for a user whose
            // sex flag is set, the second for one whose entry's "d" begins with 0.
            const int sex = m_app.GetOrgData().GetViewer().GetSexFlag();
            const QImage& fallback = m_app.m_images[sex != 0 ? 0 : 1];
            if (!fallback.isNull())
                p.drawImage(avatarRect, fallback);
        }
        static const char* const kStatus[] = {"[在线]", "[忙碌]", "[离开]"};
        // A status outside 0 to 2 has no label, and the name is drawn without one.
        const QString name = m_app.GetClientData().GetUserName() +
                             (m_status >= 0 && m_status <= 2 ? QString::fromUtf8(kStatus[m_status]) : QString());
        // Kept as a member so that RepaintNameLine and a language change can repaint just this
        // line.
        m_nameRect = QRect(QPoint(72, 30), QPoint(239, 49));
        p.setFont(CQNUtility::MakeFont(12, 700));
        CQNUtility::DrawTextWithShadow(p, name, m_nameRect, 1, 1, CQNUtility::FromColorRef(0x555555),
                                       CQNUtility::FromColorRef(0xE6E6E6),
                                       Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine);
        p.setPen(Qt::white);
        p.setFont(CQNUtility::MakeFont(12, 700));
        m_counterA.DrawAt(p, 8, 85);
        m_counterB.DrawAt(p, 62, 85);
        PaintSearchLook(p, W);
    }
    if (m_host)
        m_host->update();
}

// --- the header's own mouse handling ---------------------------------------------------------

bool CVantrelProDlg::OnSetCursor(const QPoint& pos) {
    if (m_viewState != 2)
        return CCustDialog::OnSetCursor(pos);
    if (SearchRect().contains(pos)) {
        setCursor(Qt::IBeamCursor);
        return true;
    }
    struct {
        CWindowlessButton* b;
        int x;
    } counters[] = {{&m_counterA, 8}, {&m_counterB, 62}};
    for (auto& c : counters) {
        if (c.b->HitTestAt(c.x, 85, this, 1, pos)) {
            setCursor(CQNUtility::LoadCursorResource(151));
            // Marks the counter as being hovered; OnPointerAt looks only at marked counters and
            // takes the mark off again when the pointer leaves.
            c.b->m_hoverTimerRunning = 1;
            update(QRect(c.x, 85, c.b->GetWidth(), c.b->GetHeight()));
            return true;
        }
    }
    return CCustDialog::OnSetCursor(pos);
}

void CVantrelProDlg::OnPointerAt(std::optional<QPoint> pos) {
    // The counters are drawn only in the signed-in view; their hover ends when the pointer leaves
    // them or the window.
    const QPoint at = m_viewState == 2 ? pos.value_or(QPoint(-1, -1)) : QPoint(-1, -1);
    struct {
        CWindowlessButton* b;
        int x;
    } counters[] = {{&m_counterA, 8}, {&m_counterB, 62}};
    for (auto& c : counters) {
        if (!c.b->m_hoverTimerRunning)
            continue;
        // In a login view, or with no pointer in the window, the position is (-1, -1). It lies
        // outside both counters, so a hover left over from before ends here. The repaint is
        // limited to the counter itself.
        if (c.b->CheckMouseLeaveAt(c.x, 85, this, at) || (c.b->State() != 1 && c.b->State() != 2)) {
            c.b->m_hoverTimerRunning = 0;
            update(QRect(c.x, 85, c.b->GetWidth(), c.b->GetHeight()));
        }
    }
    CCustDialog::OnPointerAt(pos);
}

void CVantrelProDlg::OnLButtonDown(const QPoint& pos) {
    // Moving the focus to the panel may already end the signature edit through its focus-out; the
    // check below covers the case in which it did not.
    if (m_host)
        m_host->setFocus();
    if (m_signEditing)
        EndSignatureEdit();
    if (m_viewState == 2) {
        // A press only remembers the counter. The command waits for the release, so moving off the
        // counter before letting go cancels it.
        if (m_counterA.HitTestAt(8, 85, this, 2, pos)) {
            m_counterPressed = 1;
            return;
        }
        if (m_counterB.HitTestAt(62, 85, this, 2, pos)) {
            m_counterPressed = 2;
            return;
        }
        if (SearchRect().contains(pos)) {
            OnSearchClick();
            return;
        }
        if (QRect(QPoint(14, 30), QPoint(63, 79)).contains(pos)) {
            OnCommand(IDC_AVATAR);
            return;
        }
    }
    CCustDialog::OnLButtonDown(pos);
}

void CVantrelProDlg::OnLButtonUp(const QPoint& pos) {
    if (m_viewState == 2 && m_counterPressed) {
        const int pressed = m_counterPressed;
        // Cleared before the command runs, since a command may open a box with its own event loop
        // and further clicks can arrive during it.
        m_counterPressed = 0;
        if (pressed == 1 && m_counterA.HitTestAt(8, 85, this, 1, pos))
            OnCommand(ID_OPEN_EMAIL);
        else if (pressed == 2 && m_counterB.HitTestAt(62, 85, this, 1, pos))
            OnCommand(ID_OPEN_NOTICES);
        // A release that belongs to a press on a counter ends here, whether or not it ran a
        // command, and is not passed to the base.
        return;
    }
    CCustDialog::OnLButtonUp(pos);
}

void CVantrelProDlg::moveEvent(QMoveEvent* event) {
    CCustDialog::moveEvent(event);
    OnMoved();
}

void CVantrelProDlg::OnMoved() {
    PlaceSearchPopup();
}

void CVantrelProDlg::ResetButtonBackgrounds() {
    for (CPngButton* b : m_pngButtons)
        b->SetBackgroundCaptured(0);
    if (m_statusButton)
        m_statusButton->SetBackgroundCaptured(0);
    if (m_signLabel)
        m_signLabel->SetBackgroundCaptured(0);
}

void CVantrelProDlg::ToggleMaximize() {
    if (m_viewState == 2)
        CCustDialog::ToggleMaximize();
}

// --- search box --------------------------------------------------------------------------------

void CVantrelProDlg::OnSearchClick() {
    if (m_viewState != 2)
        return;
    m_searchActive = 1;
    update(SearchRect());
    m_searchEdit->show();
    if (CPngButton* clear = Button(IDC_SEARCH_CLEAR))
        clear->show();
    m_searchEdit->setFocus();
    // The refresh ticks every half second while the search is open; OnHideSearch stops it.
    if (m_autoComplete)
        m_autoComplete->SetTimer(kSearchRefreshTimer, 500);
    // The result page loads while the user types, so the first results need not wait for it.
    if (m_autoComplete && m_autoComplete->Popup())
        m_autoComplete->Popup()->View()->LoadResultPage();
}

void CVantrelProDlg::OnSearchClear() {
    BuildMainControls();
    // The clear button works in two steps: with text in the box the first click only empties it,
    // and a click on the empty box closes the search.
    if (m_searchEdit->text().isEmpty()) {
        m_searchEdit->hide();
        if (CPngButton* clear = Button(IDC_SEARCH_CLEAR))
            clear->hide();
        m_searchActive = 0;
        update(SearchRect());
    } else {
        m_searchEdit->clear();
    }
    if (m_autoComplete && m_autoComplete->Popup()) {
        static_cast<QWidget*>(m_autoComplete->Popup())->hide();
        // After a click that only emptied the box the user may go on typing, so the result page is
        // given up only when the search has closed.
        if (!m_searchActive)
            m_autoComplete->Popup()->ReleaseAfterSearch();
    }
    m_searchEdit->setFocus();
}

// Ends the search in one step, whatever text is left, where OnSearchClear would need two clicks.
// It also stops the refresh timer.
intptr_t CVantrelProDlg::OnHideSearch() {
    BuildMainControls();
    m_searchEdit->clear();
    m_searchEdit->hide();
    if (CPngButton* clear = Button(IDC_SEARCH_CLEAR))
        clear->hide();
    if (m_searchActive) {
        m_searchActive = 0;
        update(SearchRect());
    }
    if (m_autoComplete) {
        m_autoComplete->KillTimer(kSearchRefreshTimer);
        if (m_autoComplete->Popup())
            m_autoComplete->Popup()->ReleaseAfterSearch();
    }
    return 0;
}

// --- signature ---------------------------------------------------------------------------------

void CVantrelProDlg::EditSignature() {
    QString text = m_signature;
    int share = 0;
    bool ok = false;
    // An editor function set on the window replaces the box and may, unlike the box, ask for the
    // text to be shared.
    if (m_signEditor) {
        ok = m_signEditor(text, share);
    } else {
        // A window of its own; the editor has no share choice, so nothing is shared.
        CDgEditSign editor(nullptr);
        editor.m_strSign = m_signature;
        ok = (m_runModal ? m_runModal(editor) : editor.exec()) == IDOK;
        if (ok)
            text = editor.m_strSign;
    }
    // A cancelled editor sends nothing and leaves the signature as it was.
    if (ok)
        SendSignature(text, share);
}

void CVantrelProDlg::SendSignature(const QString& text, int share) {
    CPackSign sign;
    sign.SetUid(uint32_t(m_app.GetClientData().GetUid()));
    sign.SetSign(text);
    // No answer is waited for: the window's own copy, the page's state and the label take over the
    // text straight away, even without a session.
    if (m_session)
        m_session->SendToServer(sign.Serialize());
    m_signature = text;
    if (m_host && m_host->Panel())
        if (CVantrelView* view = m_host->Panel()->View())
            view->Commands().State().signature = text;
    QString shown = text;
    // The label has a single line, so the breaks are taken out of the shown text only; the stored
    // and sent signature keeps them.
    shown.remove(QLatin1Char('\n'));
    BuildMainControls();
    m_signLabel->setText(shown);
    m_signLabel->update();
    if (m_host)
        m_host->ViruraShare(text, share);
}

void CVantrelProDlg::StartSignatureEdit() {
    BuildMainControls();
    // Set before label and edit change places, because ShowMainControls and the focus-out check in
    // PreTranslateMessage go by it.
    m_signEditing = 1;
    m_signEdit->setGeometry(m_signLabel->geometry());
    m_signEdit->setText(m_signature);
    m_signLabel->hide();
    m_signEdit->show();
    m_signEdit->setFocus();
}

void CVantrelProDlg::EndSignatureEdit() {
    if (!m_signEditing)
        return;
    // Cleared first: hiding the focused edit makes it lose the focus, which leads back here
    // through PreTranslateMessage and would send the signature twice.
    m_signEditing = 0;
    m_signEdit->hide();
    const QString text = m_signEdit->text();
    m_signLabel->setText(text);
    m_signLabel->show();
    SendSignature(text, 0);
}

void CVantrelProDlg::keyPressEvent(QKeyEvent* event) {
    // With no control focused (the login fields let go of the focus when their view hides), keys
    // come to the window itself, past the filter on its controls: they are translated alike.
    if (PreTranslateMessage(this, event))
        return;
    CCustDialog::keyPressEvent(event);
}

bool CVantrelProDlg::PreTranslateMessage(QObject* receiver, QEvent* event) {
    // A dialog this window owns (the signature and password boxes, the about box) handles its own
    // keys: Enter and Escape must still end it.
    if (receiver->isWidgetType() && static_cast<QWidget*>(receiver)->window() != this)
        return false;
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Alt+F4 takes the same way as closeEvent, so the view and the close setting decide
        // between the tray and the end of the program.
        if (key->key() == Qt::Key_F4 && (key->modifiers() & Qt::AltModifier)) {
            DoClose();
            return true;
        }
        // Enter finishes the signature edit and goes no further, so the base does not act on the
        // same key.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && m_signEditing) {
            EndSignatureEdit();
            return true;
        }
    }
    // Leaving the field keeps the typed text. The event is still passed on, because the edit needs
    // its own focus-out handling.
    if (receiver == m_signEdit && event->type() == QEvent::FocusOut && m_signEditing)
        EndSignatureEdit();
    return CCustDialog::PreTranslateMessage(receiver, event);
}

// --- unit logo, connection button, theme --------------------------------------------------------

void CVantrelProDlg::SetUnitLogo(int flag) {
    m_unitLogo = flag ? 1 : 0;
    // The title moves right of the logo.
    m_titleX = m_unitLogo ? 26 : 10;
    update();
}

void CVantrelProDlg::SetConnectionButton(bool connected) {
    if (CPngButton* b = Button(IDC_CONNECTION)) {
        // 556 and 837 are the pictures from kPngButtons, so the button starts out in the look for
        // not connected.
        if (connected)
            b->SetPngImages(557, 838, 838, 838);
        else
            b->SetPngImages(556, 837, 837, 837);
        b->update();
    }
}

void CVantrelProDlg::ShowLoginPending() {
    // While this is set, OpenMainView starts no second login; OnLoginResult clears it.
    m_loginRunning = true;
    SetConnectionButton(false);
    m_connectionText = kConnecting;
    if (CPngButton* b = Button(IDC_CONNECTION))
        m_tooltip.UpdateTipText(m_connectionText, b, IDC_CONNECTION);
}

void CVantrelProDlg::RefreshTheme() {
    ThemeState::Instance().ReloadThemeImage();
    // Done before the repaint, so that the buttons do not keep the background they took from the
    // former theme.
    ResetButtonBackgrounds();
    update();
    // Hidden and shown once, so every child paints itself again.
    if (isVisible()) {
        hide();
        show();
    }
}

void CVantrelProDlg::OpenRetrievePasswordPage(const QString& userName, const QString& email) {
    // Escaped: a typed address must not add or change parameters of the request.
    const QString url = RetrievePasswordUrl(m_app.m_setup.GetOAServerUrl(), userName, email);
    // Stays empty when the request brings nothing back, and the box then says Error instead of
    // being blank.
    QString reply;
    CQNUtility::HttpGetText(url, reply, m_app.m_setup.m_serverUtf8 != 0);
    const QString text = reply.isEmpty() ? QStringLiteral("Error") : reply;
    if (m_messageBox)
        m_messageBox(text);
    else
        CQNUtility::ShowMessageBox(text, this, 1);
}

// --- language ----------------------------------------------------------------------------------

void CVantrelProDlg::OnLanguageChanged() {
    // True asks for new texts on the existing tips instead of a second set of tools.
    AddTooltips(true);
    update(SearchRect());
    update(m_nameRect);
    // Posted and not called, so the session window changes its own texts after this handler has
    // returned.
    if (m_session && m_session->Target())
        platform::postMessage(m_session->Target(), WM_LANGUAGE_CHANGED);
    m_app.RefreshTrayTip();
}

// --- closing -----------------------------------------------------------------------------------

void CVantrelProDlg::closeEvent(QCloseEvent* event) {
    // Qt is not allowed to close the window itself: DoClose either hides it or ends the dialog
    // through done().
    event->ignore();
    DoClose();
}

void CVantrelProDlg::HideToTray() {
    if (m_autoComplete && m_autoComplete->Popup())
        static_cast<QWidget*>(m_autoComplete->Popup())->hide();
    // Cleared while the window is away; ShowView(2) and SetHostShown set it again.
    m_hostShown = 0;
    // Without a tray a hidden window could not be brought back: it is only minimised.
    if (m_tray && m_tray->IsPresent() && m_tray->IsAvailable())
        hide();
    else
        showMinimized();
}

void CVantrelProDlg::DoClose() {
    // The tray is chosen only in the signed-in view, with a close action of 0 and no exit under
    // way. From a login view closing ends the program whatever the setting says.
    if (m_exiting || m_viewState != 2 || m_app.m_setup.m_closeAction != 0) {
        ExitProgram();
        return;
    }
    HideToTray();
}

void CVantrelProDlg::DoMinimize() {
    // Unlike closing, minimising does not look at the view or at the close setting.
    HideToTray();
}

void CVantrelProDlg::ExitProgram() {
    // Set first, so that a further close during the shutdown comes back here and does not hide the
    // window.
    m_exiting = true;
    m_timers.KillAll();
    // The icon is removed before the dialog ends, or it could stay behind in the tray.
    if (m_tray)
        m_tray->RemoveIcon();
    done(IDOK);
}

void CVantrelProDlg::OnSwitchUser() {
    // A signal ends the program: what asks for a new sign-in now (a failed-sign-in box the signal
    // closed, the server's kick) neither turns auto-login off nor starts the program again.
    if (m_app.Ending().IsEnding())
        return;
    // Switched off in both copies and saved below; otherwise the restarted program would sign the
    // same user in again.
    m_app.m_setup.m_autoLogin = 0;
    m_app.m_setupPages.m_autoLogin = 0;
    const QRect g = geometry();
    // Only the signed-in view's rectangle is worth keeping: the fixed login size would overwrite
    // the size the user chose.
    if (m_viewState == 2) {
        // Right and bottom are left plus width and top plus height, one more than QRect's own
        // right() and bottom(). A left of 100 and a width of 300 are stored as 400, and
        // PlaceMainWindow gets 300 back by subtracting.
        const CSetupData::Rect r{g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
        m_app.m_setup.m_mainRect = r;
        m_app.m_setupPages.m_mainRect = r;
    }
    m_app.SaveSettings();
    m_exiting = true;
    m_app.RestartForNewSignIn(this);
}

// --- messages ----------------------------------------------------------------------------------

intptr_t CVantrelProDlg::onMessage(platform::Message& message) {
    switch (message.msg) {
    case WM_APP_EVENT:
        // A reminder pop-up may be gone by now: its guard says whether the pointer still holds.
        if (const auto* popup = message.valueAs<QPointer<CFloatWnd2>>())
            return OnAppEvent(message.wParam, reinterpret_cast<intptr_t>(popup->data()), nullptr);
        return OnAppEvent(message.wParam, message.lParam, message.valueAs<PageMessageRecord>());
    case WM_LANGUAGE_CHANGED:
        OnLanguageChanged();
        return 0;
    case WM_OPEN_USER:
        OnOpenUser(message.wParam, int(message.lParam));
        return 0;
    case WM_PAGE_MESSAGE:
        // The session window rewrites the record's text as it processes it: it gets a copy.
        if (const auto* record = message.valueAs<PageMessageRecord>(); record && m_session) {
            PageMessageRecord copy = *record;
            m_session->OnPageMessage(int(message.lParam), &copy);
        }
        return 0;
    case WM_PAGE_MESSAGE2:
        // Until the messaging login is accepted, whose history file it would go to is not
        // settled: the page's report is then dropped.
        if (const auto* record = message.valueAs<PageMessageRecord>(); record && m_session && m_app.m_imOnline)
            m_session->StorePageSentMessage(int(message.lParam), record);
        return 0;
    case WM_PAGE_CMD_20035:
        if (m_session)
            m_session->ShowReminder();
        return 0;
    case WM_PAGE_CAPTION:
        // The page stored the user's signature with the portal's state: the label and the
        // signature editor start from it.
        if (m_host && m_host->Panel())
            if (CVantrelView* view = m_host->Panel()->View())
                m_signature = view->Commands().State().signature;
        BuildMainControls();
        m_signLabel->setText(m_signature);
        m_signLabel->update();
        return 0;
    case WM_RESTORE_STATUS:
        // The keepers exist only from OnInitDialog until the destructor; a message outside that
        // time is answered with 0.
        return m_statusKeeper ? m_statusKeeper->OnRestoreStatus() : 0;
    case WM_AVATAR_READY:
        return ReloadOwnAvatar();
    case WM_START_LOGIN:
        OnLoginStarted();
        return 0;
    case WM_SWITCH_USER:
        OnSwitchUser();
        return 0;
    case WM_HIDE_SEARCH:
        return OnHideSearch();
    case WM_TOPMENU_CMD:
        OnTopMenuCommand(message.wParam, message);
        return 0;
    case WM_TRAY_NOTIFY:
        return m_trayKeeper ? m_trayKeeper->OnTrayNotify(message.wParam, message.lParam) : 0;
    case platform::WM_TASKBAR_CREATED:
        return m_trayKeeper ? m_trayKeeper->OnTaskbarCreated() : 0;
    case WM_SMS_MONITOR:
        if (m_host)
            m_host->SmsMon();
        return 0;
    case WM_NOTE_FETCH:
        return OnNoteFetch(message);
    case WM_UPLOAD_DONE:
        return OnUploadDone(message);
    default:
        return CCustDialog::onMessage(message);
    }
}

void CVantrelProDlg::OnLoginStarted() {
    ShowView(1);
    LayoutContent();
    // Both marks are cleared before the login page loads, so that nothing from an earlier sign-in
    // counts for the new one.
    m_app.m_imOnline = 0;
    m_app.m_oaSignedIn = 0;
    if (m_host && m_host->Panel())
        m_host->Panel()->LoadLoginPage();
}

void CVantrelProDlg::OpenMainView() {
    // An empty title from the server data leaves the present one in place.
    m_title = m_app.GetClientData().GetTitle().isEmpty() ? m_title : m_app.GetClientData().GetTitle();
    // Both jobs run once right away, as their timers would let the first interval pass; the
    // counters then repeat every 300000 milliseconds, five minutes.
    RunPeriodicJob(kTimerTwoHours);
    RunPeriodicJob(kTimerCounters);
    m_timers.SetTimer(kTimerCounters, 300000);
    ShowView(2);
    // Shows the cached picture at once. The request below asks the cache thread for the current
    // one, whose arrival is reported as WM_AVATAR_READY and reloads it.
    ReloadOwnAvatar();
    if (m_cacheThread)
        PostCacheRequest(m_cacheThread.get(), WM_CACHE_FETCH_PHOTO, OwnUserId(), this);
    // The page's report downloads the organisation first, whose reconnect command comes before
    // this event: after "Reconnect OA" the main view is still open and that command has started
    // the login already. A second one would send the request again and sign in twice.
    if (m_session && !m_loginRunning)
        m_session->StartLogin();
}

void CVantrelProDlg::OnLoginResult(int result) {
    // Any answer ends the running login, even a number outside 1 to 5, which leaves the button and
    // its text as they were.
    m_loginRunning = false;
    if (result == 1) {
        if (m_app.m_setup.m_serviceMode != 2 && m_host)
            m_host->SetSmsRef();
        m_app.m_imOnline = 1;
        // The receive thread takes up what the user's last run left of its transfers.
        if (FileRecvThreadLink* receiver = m_app.PRecvThread())
            receiver->PostThreadMessage(WM_FILERECV_SIGNED_IN, uintptr_t(m_app.GetClientData().GetUid()));
        m_app.RefreshTrayTip();
        SetConnectionButton(true);
        m_connectionText = kConnected;
    } else if (result >= 2 && result <= 5) {
        SetConnectionButton(false);
        // Result 5 shows the button as not connected but keeps the text it had.
        if (result != 5)
            m_connectionText = LoginResultStatusText(result);
    }
    if (CPngButton* b = Button(IDC_CONNECTION))
        m_tooltip.UpdateTipText(m_connectionText, b, IDC_CONNECTION);
}

void CVantrelProDlg::OnThemeChosen(QObject* popup) {
    if (!popup)
        return;
    // The popup leaves the choice in a property of its own. An invalid value means that it was
    // closed without one.
    const QVariant chosen = popup->property("selectedSkin");
    if (!chosen.isValid())
        return;
    const int n = chosen.toInt();
    // Numbers 9 to 32 clear the picture flag and others set it: 8 and 33 give 1, while 9 and 32
    // give 0.
    const int imageTheme = (n < 9 || n > 32) ? 1 : 0;
    m_app.m_setup.m_themePicture = imageTheme;
    m_app.m_setupPages.m_themePicture = imageTheme;
    // Choosing the theme already in use stops here, without reloading the pictures, saving or
    // making the window flicker.
    if (n != m_app.m_setupPages.m_theme) {
        m_app.m_setup.m_theme = n;
        m_app.m_setupPages.m_theme = n;
        ThemeState::Instance().ApplyTheme(n);
        m_app.SaveSettings();
        RefreshTheme();
    }
}

void CVantrelProDlg::OnOpenUser(uintptr_t wParam, int uid) {
    if (wParam != kOpenUserFromSearch)
        return;
    if (m_host)
        m_host->setFocus();
    // With messaging signed in a chat window opens. Otherwise the OA panel takes the message, and
    // as it needs the name too, a uid missing from the user list does nothing.
    if (m_app.m_imOnline) {
        if (m_session)
            m_session->OpenChatByUid(uid);
        return;
    }
    if (CUserRecord* user = m_app.GetUsers().FindByUid(uid)) {
        if (m_host && m_host->Panel())
            m_host->Panel()->SendMsg(uid, user->GetName());
    }
}

void CVantrelProDlg::OnTopMenuCommand(uintptr_t sub, platform::Message& message) {
    if (!m_host)
        return;
    switch (sub) {
    case TOPMENU_SHARE_MESSAGE:
        m_host->FwMessage();
        break;
    case TOPMENU_SHARE_EMAIL:
        m_host->FwEmail();
        break;
    case TOPMENU_SHARE_DIARY:
        m_host->FwDiary();
        break;
    case TOPMENU_SHARE_TASK:
        m_host->FwItask();
        break;
    case TOPMENU_SHARE_EDITED:
        // The text travels as the message's own payload and goes with it.
        if (const QString* text = message.valueAs<QString>())
            m_host->ViruraShare(*text, 1);
        break;
    default:
        break;
    }
}

QString CVantrelProDlg::SignedInUserName() const {
    return m_app.m_setup.m_userName;
}

// The cache thread and ReloadOwnAvatar both get their folder from here, so pictures are stored and
// looked for in the same place.
QString CVantrelProDlg::DataFolder() const {
    return m_app.m_dataFolder.isEmpty() ? CQNUtility::GetDataFolder() : m_app.m_dataFolder;
}

int CVantrelProDlg::OwnUserId() const {
    // The first positive id wins: the directory's viewer, then the messaging login, then the text
    // from the OA page. Text that is no number becomes 0, which ReloadOwnAvatar takes for nobody.
    const int viewer = m_app.GetOrgData().GetViewer().GetId();
    if (viewer > 0)
        return viewer;
    if (m_app.GetClientData().GetUid() > 0)
        return m_app.GetClientData().GetUid();
    // Before the directory and the messaging login know the user (the first sign-in), the OA
    // page has already named it.
    return m_app.GetClientData().GetServerText().toInt();
}

int CVantrelProDlg::ReloadOwnAvatar() {
    const int uid = OwnUserId();
    if (uid < 1)
        return 0;
    // Nothing is put between the two parts, so the data folder must end with a separator; user 57
    // then gets Cache/57/ below it.
    const QString folder = DataFolder() + QStringLiteral("Cache/%1/").arg(uid);
    QDir().mkpath(folder);
    QStringList lines;
    CQNUtility::LoadIniLines(folder + QStringLiteral("setting.ini"), lines);
    QString name =
        CQNUtility::FindIniValue(lines, QStringLiteral("Setting"), QStringLiteral("Avatar"), QString()).left(512);
    // Dropped before the new file is looked for, so that a missing picture brings up the default
    // one and not the picture shown before.
    m_avatar = QImage();
    // Covers x 8 to 69 and y 24 to 85, a little more on the right, top and bottom than the drawn
    // picture, which ends at 63 and 83.
    const QRect area(QPoint(8, 24), QPoint(69, 85));
    // A relative name counts from the user's cache folder and not from the program's working
    // directory.
    if (!name.isEmpty() && QFileInfo(name).isRelative())
        name = folder + name;
    if (name.isEmpty() || !QFileInfo(name).isFile()) {
        update(area);
        return 0;
    }
    CQNUtility::LoadImageFile(name, m_avatar);
    update(area);
    return 1;
}

// --- commands and timers -----------------------------------------------------------------------

void CVantrelProDlg::OnCommand(int id) {
    // While a signal ends the program only its Exit runs: the other commands would start it again,
    // sign in anew or open a box nobody is there to answer, which would hold the end.
    if (m_app.Ending().IsEnding() && id != MainCommands::ID_EXIT)
        return;
    // The commands object is asked first; an id it does not handle goes on to the base dialog.
    if (m_commands && m_commands->Execute(id))
        return;
    CCustDialog::OnCommand(id);
}

void CVantrelProDlg::OnTimer(int id) {
    // Idle time is checked at each tick, whichever timer fired, so the keeper needs no timer of
    // its own here.
    if (m_statusKeeper)
        m_statusKeeper->CheckIdle();
    switch (id) {
    case kTimerMinute:
    case kTimerCounters:
    case kTimerTwoHours:
    case kTimerFiveMinutes:
    case kTimerSecond:
    case kTimerThreeMinutes:
        RunPeriodicJob(id);
        return;
    default:
        CCustDialog::OnTimer(id);
        return;
    }
}

// --- what the session window asks of the OA panel ------------------------------------------------

void CVantrelProDlg::UpdateOrg() {
    // The session window is made and initialised before the host, so its requests can come while
    // there is no host yet; they are dropped then, here and in the methods below.
    if (m_host)
        m_host->UpdateOrg();
}
void CVantrelProDlg::NotifyRecentChanged() {
    if (m_host)
        m_host->NotifyRecentChanged();
}
void CVantrelProDlg::RefreshImGroup() {
    if (m_host)
        m_host->RefreshImGroup();
}
void CVantrelProDlg::NewMessageRemind(int uid) {
    if (m_host)
        m_host->NewMessageRemind(uid);
}
void CVantrelProDlg::CancelMessageRemind(int uid) {
    if (m_host)
        m_host->CancelMessageRemind(uid);
}
void CVantrelProDlg::ShowSms(int flag) {
    if (m_host)
        m_host->ShowSms(flag);
}
void CVantrelProDlg::KillPanelTimer(int id) {
    if (m_host && m_host->Panel())
        m_host->Panel()->KillTimer(id);
}
void CVantrelProDlg::CallPageFunction(const QString& name) {
    if (m_host && m_host->Panel())
        m_host->Panel()->CallPageFunction(name);
}

// --- status and tray -----------------------------------------------------------------------------

void CVantrelProDlg::SetStatusButtonImage(int pngId) {
    // The status is worked out from the picture number, so button and name line cannot disagree:
    // IDP_STATUS_BUTTON + 1 gives 1, busy. It is stored even before the button exists, and
    // CreateControls picks the first picture by it.
    m_status = pngId - IDP_STATUS_BUTTON;
    if (!m_statusButton)
        return;
    m_statusButton->SetPngImages(pngId, pngId, pngId, pngId);
    m_statusButton->update();
}

void CVantrelProDlg::SetStatusButtonTip(const QString& tip) {
    if (m_statusButton && m_tooltip.IsWindow())
        m_tooltip.UpdateTipText(tip, m_statusButton, IDC_STATUS);
}

void CVantrelProDlg::RepaintNameLine() {
    // The rectangle is set by the first paint of the signed-in view; before that there is no name
    // line to repaint.
    update(m_nameRect);
}

void CVantrelProDlg::CallPageOnStatus(const QString& status) {
    if (m_host && m_host->Panel())
        m_host->Panel()->OnStatus(status.toInt());
}

bool CVantrelProDlg::OpenPendingFirst() const {
    // The settings keep no switch for this yet; its default is on.
    return true;
}

int CVantrelProDlg::GetUiFlag() const {
    return m_app.GetClientData().GetUiFlag();
}

void CVantrelProDlg::OpenNotificationCentre() {
    if (m_host && m_host->Panel())
        m_host->Panel()->ShowNotifications();
}

bool CVantrelProDlg::OpenNextPendingMessage() {
    return m_session && m_session->OpenNextPendingMessage();
}

void CVantrelProDlg::HideSearchList() {
    if (m_autoComplete && m_autoComplete->Popup())
        static_cast<QWidget*>(m_autoComplete->Popup())->hide();
}

bool CVantrelProDlg::SearchHasText() const {
    // Looks at the member and not at SearchEdit(), so that the question alone does not build the
    // controls; before they exist the answer is false.
    return m_searchEdit && !m_searchEdit->text().isEmpty();
}

void CVantrelProDlg::ShowSearchList() {
    if (m_autoComplete && m_autoComplete->Popup())
        static_cast<QWidget*>(m_autoComplete->Popup())->show();
}

void CVantrelProDlg::ShowAndActivate() {
    // showNormal also restores a window that HideToTray could only minimise; raising and
    // activating then bring it in front of the others.
    showNormal();
    raise();
    activateWindow();
}

bool CVantrelProDlg::IsCapturing() const {
    // From the overlay's creation, before it shows, until it is gone.
    return CScreenDlg::IsAnyOpen();
}

void CVantrelProDlg::StartScreenCapture() {
    // TrayKeeper asks IsCapturing before it calls this method; no check is made here.
    if (m_session)
        m_session->StartScreenCapture();
}

const COrgXmlData& CVantrelProDlg::OrgData() const {
    return m_app.GetOrgData();
}
