/*
 * Turns a numeric command id into calls on the host object, either directly from the switch in
 * Execute or through a helper when the command needs a check or an order of steps. The helpers
 * read the service mode to leave out whichever side is not in use, the messaging session or the OA
 * panel. Exit is the one command that spans time: OnExit starts it, and FinishExit ends it from a
 * timer or a page callback, whichever comes first. Positions go into the stored settings before
 * those are saved.
 */
#include "mainwnd/main_commands.h"

#include "core/qn_utility_language.h"
#include "core/qn_utility_update.h"
#include "platform/screen_area.h"
#include "core/setup_data.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPoint>
#include <QPointer>
#include <QTimer>

// Right and bottom are stored as one past the last pixel (x + width), not as QRect::right(), which
// is one less. Docked at y = 0 with an undocked height of 600, the stored bottom is 600 whatever
// the current height. A null floatingWindowPos leaves the stored corner as it was.
void RememberWindowPositions(CSetupData& stored, const QRect& windowRect, bool docked, int undockedHeight,
                             const QPoint* floatingWindowPos) {
    CSetupData::Rect& r = stored.m_mainRect;
    r.left = windowRect.x();
    r.top = windowRect.y();
    r.right = windowRect.x() + windowRect.width();
    r.bottom = docked ? windowRect.y() + undockedHeight : windowRect.y() + windowRect.height();
    if (floatingWindowPos)
        stored.m_floatPos = {floatingWindowPos->x(), floatingWindowPos->y()};
}

MainCommands::MainCommands(MainCommandHost& host, OaServerSource oaServer)
    : m_host(host), m_oaServer(std::move(oaServer)) {}

// Defined here because the header only forward-declares QTimer, and unique_ptr needs the full type
// to delete it.
MainCommands::~MainCommands() = default;

bool MainCommands::Execute(int command) {
    if (command >= 8002 && command <= 8102) {
        const int index = command - 8002;
        // With two names offered, 8003 picks the second; 8004 picks nothing but still counts as
        // handled, as does every id in the range.
        if (index < m_languageNames.size())
            m_host.SelectLanguage(m_languageNames.at(index));
        return true;
    }
    switch (command) {
    case ID_MAIN_MENU:
        m_host.PopUpMainMenu();
        return true;
    case ID_OPEN_MAIN_PANEL:
        OnOpenMainPanel();
        return true;
    case ID_OA_HELP:
        m_host.ShowModule(QStringLiteral("help"));
        return true;
    case ID_BACKUP_NOTES:
        OpenProgramFile(kBackupNotesFile);
        return true;
    case ID_UPDATE:
        CheckForUpdate();
        return true;
    case ID_MESSAGE_MANAGER:
        m_host.ShowMessageManager();
        return true;
    case ID_FANOUT:
        m_host.ShowModule(QStringLiteral("group_msg"));
        return true;
    case ID_SETUP:
        m_host.RunSetup();
        return true;
    case ID_SWITCH_USER:
        OnSwitchUser();
        return true;
    case ID_LINK_IM:
        ReconnectMessaging();
        return true;
    case ID_LINK_OA:
        ReconnectOa();
        return true;
    case ID_RELOGIN:
        OnRelogin();
        return true;
    case ID_ABOUT:
        m_host.RunAboutBox();
        return true;
    case ID_EXIT:
        OnExit();
        return true;
    case ID_SKIN:
        m_host.ShowSkinPopup();
        return true;
    case ID_STATUS_MENU:
        m_host.ShowStatusMenu();
        return true;
    case ID_STATUS_ONLINE:
    case ID_STATUS_BUSY:
    case ID_STATUS_AWAY:
        // Relies on the three status ids being consecutive: 32822 - 32820 gives 2, away.
        m_host.SetStatus(command - ID_STATUS_ONLINE);
        return true;
    case ID_SIGNATURE:
        m_host.EditSignature();
        return true;
    case ID_CONNECTION:
        m_host.ShowConnectionBox();
        return true;
    case ID_MEETING:
        m_host.ShowModule(QStringLiteral("gbt_conf_new"));
        return true;
    case ID_OA_MAIN:
        m_host.ShowModule(m_host.PortalFlag() ? QStringLiteral("portal") : QStringLiteral("index"));
        return true;
    case ID_NEW_NOTE:
        m_host.CreateNoteWindow();
        return true;
    case ID_SEARCH_CLEAR:
        m_host.ClearSearch();
        return true;
    case ID_AVATAR:
        m_host.ShowModule(QStringLiteral("person_info"));
        return true;
    case ID_WEATHER:
        m_host.ShowWeatherPopup();
        return true;
    case ID_NOTIFICATIONS:
        OpenNotificationCentre();
        return true;
    case ID_EMAIL:
        m_host.ShowModule(QStringLiteral("email"));
        return true;
    case ID_HELP:
        OpenProgramFile(QStringLiteral("help.chm"));
        return true;
    case ID_CLOSE_HOOK:
        m_host.CloseHook();
        return true;
    case ID_MINIMISE_HOOK:
        m_host.MinimiseHook();
        return true;
    default:
        return false;
    }
}

void MainCommands::OpenProgramFile(const QString& name) {
    const QString path = m_host.ProgramFolder() + name;
    // Nothing to open is not worth a viewer's error box.
    if (!QFileInfo(path).isFile())
        return;
    // Where the desktop has no viewer for it, the user still learns where the file lies.
    m_host.OpenWithShell(path, [&host = m_host, path] {
        // Runs later, so it holds the host and a copy of the path rather than this object, which
        // may be gone by then; the host must still exist.
        host.ShowMessageBox(
            CQNUtility::GetLangString(QStringLiteral("MESSAGE_OPEN_FILE_FAILED"), QStringLiteral("Not found"))
                .replace(QStringLiteral("%s"), path));
    });
}

// Result 1 shows no box. The refusal is tested ahead of the general negative case so that it keeps
// its own text.
void MainCommands::CheckForUpdate() {
    const int result = m_host.CheckForUpdate();
    if (result == 0)
        m_host.ShowMessageBox(CQNUtility::GetLangString(QStringLiteral("MESSAGE_TEXT7"), QStringLiteral("Not found")));
    else if (result == CQNUtility::kUpdateRefused)
        m_host.ShowMessageBox(
            CQNUtility::GetLangString(QStringLiteral("MESSAGE_UPDATE_REFUSED"), QStringLiteral("Not found")));
    else if (result < 0)
        // "Latest version" would be a wrong answer when nobody could tell.
        m_host.ShowMessageBox(
            CQNUtility::GetLangString(QStringLiteral("MESSAGE_UPDATE_FAILED"), QStringLiteral("Not found")));
}

void MainCommands::ReconnectMessaging() {
    if (m_host.ServiceMode() == 1)
        return;
    // A second login while one runs would reset its resend tick and send a second request.
    if (m_host.IsLoginRunning())
        return;
    // Before the main view opened there is no session to reconnect: the view's opening signs in.
    // The organisation download that the page's report of its user starts asks for a reconnect
    // just before that, and would otherwise send the login twice.
    if (!m_host.IsMainViewOpen())
        return;
    // Cleared before the login starts; the other way round, a flag set by a quick login would be
    // wiped.
    m_host.SetImSignedIn(0);
    m_host.StartLogin();
}

void MainCommands::ReconnectOa() {
    // Comes before the mode check, so the top menu window goes even when the OA side is not in
    // use.
    m_host.DestroyTopMenuWindow();
    if (m_host.ServiceMode() == 2)
        return;
    m_host.SetOaSignedIn(0);
    m_host.LoadOaLoginPage();
    m_host.ShowHostAsChild();
}

void MainCommands::OpenNotificationCentre() {
    m_host.ShowNotificationWindow(QStringLiteral("%1/vantrel/default/notification").arg(m_oaServer.Url()));
    if (m_host.ServiceMode() != 2)
        m_host.ClearMessageReminder();
}

// Pending items can take the place of the main window: a non-zero UI flag sends the user to the
// notification centre in the panel, otherwise the next pending message is opened. With none left,
// the window is shown as usual.
void MainCommands::OnOpenMainPanel() {
    if (m_host.OpenPendingFirst()) {
        if (m_host.UiFlag() != 0) {
            m_host.OpenNotificationCentreInPanel();
            return;
        }
        if (m_host.OpenNextPendingMessage())
            return;
    }

    const QRect r = platform::KeepInside(m_host.WindowRect(), QRect(QPoint(0, 0), m_host.ScreenSize()));
    if (r.width() > 0 && r.height() > 0)
        m_host.MoveWindow(r);

    m_host.ShowMainWindow();
    m_host.SetHostShown();
}

void MainCommands::OnExit() {
    // The close hook, the menu and the framework can all ask; the steps below run once.
    if (m_exiting)
        return;
    // Set before the first step, so an exit asked for again while the chat windows close returns
    // at once.
    m_exiting = true;

    m_host.CloseAllChatWindows();
    m_host.RefreshAppLists();
    m_host.RememberPositions();
    m_host.DestroyMessageManagerAndSkinPopup();

    if (m_host.ServiceMode() == 2) {
        FinishExit();
        return;
    }
    // The OA server signs the user out only if the page request leaves before the process ends:
    // wait for it, but never longer than the bound.
    m_exitTimer = std::make_unique<QTimer>();
    m_exitTimer->setSingleShot(true);
    m_exitTimer->setInterval(m_reloginWaitMs);
    // Capturing this needs no guard here: the timer is a member and dies with the object.
    QObject::connect(m_exitTimer.get(), &QTimer::timeout, [this] { FinishExit(); });
    // Started before the navigation, so that a callback arriving at once finds a running timer to
    // stop.
    m_exitTimer->start();
    const std::weak_ptr<int> alive = m_alive;
    m_host.NavigateMainPanel(m_oaServer.Url() + QStringLiteral("/general/relogin.php"), [this, alive] {
        if (!alive.expired())
            FinishExit();
    });
}

void MainCommands::FinishExit() {
    if (m_exitFinished)
        return;
    // A page answering after 400 ms stops the timer; one answering after 3500 ms, past the default
    // 3000, finds this flag set and does nothing.
    m_exitFinished = true;
    if (m_exitTimer)
        m_exitTimer->stop();
    m_host.SaveSettings();
    m_host.ExitInstance();
    m_host.Quit();
}

void MainCommands::OnSwitchUser() {
    m_host.RememberPositions();
    // Must come before the save, or the restarted program would still find automatic login on.
    m_host.SetAutoLoginOff();
    m_host.SaveSettings();
    m_host.RestartProgram();
}

// Unlike switching users, this leaves the automatic login setting alone.
void MainCommands::OnRelogin() {
    m_host.RememberPositions();
    m_host.SaveSettings();
    m_host.RestartProgram();
}
