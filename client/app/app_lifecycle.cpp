// The application object's run: start-up in its fixed order, the main loop inside a hidden
// owner, and shutdown; the exit step and the restart.

#include "app/app.h"

#include "app/frame_dlg.h"
#include "core/globals.h"
#include "core/log_file.h"
#include "core/main_window_link.h"
#include "core/qn_utility_drawing.h"
#include "core/qn_utility_folders.h"
#include "core/qn_utility_http.h"
#include "core/qn_utility_language.h"
#include "core/qn_utility_message_box.h"
#include "core/qn_utility_update.h"
#include "core/qn_utility_version.h"
#include "directory/client_switch_thread.h"
#include "platform/detached_process.h"
#include "platform/font_config_load.h"
#include "platform/messages.h"
#include "platform/termination_signals.h"
#include "platform/ui.h"
#include "platform/update_journal.h"
#include "protocol/pack_presence.h"
#include "protocol/pack_types.h"
#include "session/client_login.h"
#include "session/message.h"
#include "skin/cust_dialog.h"
#include "skin/theme_images.h"
#include "skin/tray_icon.h"
#include "tools/dlg_tray_tip.h"
#include "tools/float_wnd.h"

#include <QApplication>
#include <QDateTime>
#include <QDialog>
#include <QEventLoop>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QRandomGenerator>
#include <QTimer>
#include <algorithm>
#include <future>

namespace {

// Runs its work once the window's first paint is on the screen: the paint and the flush that
// shows it are one pass, and the call queued from the paint comes after both. A window that is
// never painted has the work run half a minute after it was made (not sooner: on a slow or busy
// machine the first paint itself can take seconds).
class AfterFirstPaint final : public QObject {
public:
    AfterFirstPaint(QWidget* window, std::function<void()> work) : QObject(window), m_work(std::move(work)) {
        window->installEventFilter(this);
        QTimer::singleShot(30000, this, [this] { Run(); });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            QTimer::singleShot(0, this, [this] { Run(); });
        }
        return false;
    }

private:
    void Run() {
        if (!m_work)
            return;
        const std::function<void()> work = std::move(m_work);
        m_work = nullptr;
        work();
    }

    std::function<void()> m_work;
};

} // namespace

CvantrelProApp::CvantrelProApp(MainWindowFactory makeMainWindow) : CvantrelProApp() {
    m_makeMainWindow = std::move(makeMainWindow);
}

int CvantrelProApp::RandomInRange(int low, int high) {
    if (high <= low)
        return low;
    return low + int(QRandomGenerator::global()->bounded(uint32_t(high - low)));
}

int CvantrelProApp::CreateMainSocket() {
    // A base of 25000 or more leaves no range below 25000: the base itself is the start.
    if (m_socket.CreateSessionSocket(m_setup.m_clientPortBase, m_log.get()))
        return 1;
    // Nothing can be signed in without it; the log says why the sign-in will not be answered.
    m_log->Write(QStringLiteral("The session socket could not be bound to any port"), 3);
    return 0;
}

bool CvantrelProApp::StartUp(const QStringList& arguments) {
    m_startTime = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd  HH:mm:ss"));
    if (!m_trayTip) {
        m_trayTip = new CDlgTrayTip(nullptr);
        m_trayTip->hide();
    }
    if (arguments.size() > 1 && arguments.at(1) == QLatin1String("-qn")) {
        const QString text =
            QStringLiteral("vantrelPro %1\nOffice-automation client.").arg(CQNUtility::GetVersionString());
        if (m_infoBox)
            m_infoBox(text);
        else
            CQNUtility::ShowMessageBox(text, nullptr, 1);
    }
    m_dataFolder = CQNUtility::GetDataFolder();
    m_documentsFolder = CQNUtility::GetDocumentsFolder();
    MigrateUserFolders();
    LoadSettings();
    RefreshTrayTip();

    // An updater killed while it put files in place left a journal: the set is made whole before
    // the check reads our version. When that changed our own file, the new one runs instead.
    const platform::update::Outcome finished = platform::update::finishInterruptedUpdate(CQNUtility::GetModuleFolder());
    if (finished.changed.contains(QFileInfo(CQNUtility::GetModulePath()).fileName())) {
        m_log->Write(QStringLiteral("An interrupted update changed the program: its new file starts instead"), 1);
        platform::startDetachedProgram(
            {CQNUtility::GetModulePath(), arguments.mid(1), CQNUtility::GetModuleFolder(), std::nullopt});
        return false;
    }

    // The check's request goes out on a thread of its own; meanwhile this thread prepares what
    // the windows need and what is only read, so that neither waits for the other. Nothing the
    // user or a peer could see happens before the answer.
    const auto updateCheck = m_updateCheck ? m_updateCheck : CQNUtility::CheckForUpdate;
    std::future<int> pendingUpdate =
        std::async(std::launch::async, updateCheck, m_setup.GetOAServerUrl(), CQNUtility::GetVersionNumber());
    PrepareBesideUpdateCheck();
    const int update = pendingUpdate.get();
    if (update == 1) {
        // The updater starts the client again when it is done.
        m_log->Write(QStringLiteral("An update is offered: the updater runs instead of the program"), 1);
        return false;
    }

    g_strModuleFolder = CQNUtility::GetModuleFolder();
    CreateMainSocket();
    SelectLanguage(QString());
    // An update that could not be verified is not taken: said once, in the chosen language, and
    // this version goes on.
    if (update == CQNUtility::kUpdateRefused) {
        const QString text =
            CQNUtility::GetLangString(QStringLiteral("MESSAGE_UPDATE_REFUSED"), QStringLiteral("Not found"));
        if (m_infoBox)
            m_infoBox(text);
        else
            CQNUtility::ShowMessageBox(text, nullptr, 1);
    }
    if (m_setup.m_autoStart < 2)
        CQNUtility::IsAutoStart();
    m_notices.Reminders().SetHeight(39);

    // The paging thread is the first, the organisation-file thread the second; the file and media
    // threads join the list when they exist.
    if (m_workers.empty() || m_workers.front().name != QLatin1String("paging")) {
        m_workers.insert(m_workers.begin(), Worker{QStringLiteral("org"), [this] { return StartOrgUpdateThread(); },
                                                   [this] { StopOrgUpdateThread(); }});
        m_workers.insert(m_workers.begin(), Worker{QStringLiteral("paging"), [this] { return StartSwitchThread(); },
                                                   [this] { StopSwitchThread(); }});
    }
    const auto afterOrg = std::find_if(m_workers.begin(), m_workers.end(),
                                       [](const Worker& w) { return w.name == QLatin1String("org"); });
    if (std::none_of(m_workers.begin(), m_workers.end(),
                     [](const Worker& w) { return w.name == QLatin1String("send"); }))
        m_workers.insert(
            afterOrg == m_workers.end() ? afterOrg : afterOrg + 1,
            Worker{QStringLiteral("send"), [this] { return StartFileSendThread(); }, [this] { StopFileSendThread(); }});
    // The file-receive thread comes after them all, so that it is the first to stop.
    if (std::none_of(m_workers.begin(), m_workers.end(),
                     [](const Worker& w) { return w.name == QLatin1String("recv"); }))
        m_workers.push_back(
            Worker{QStringLiteral("recv"), [this] { return StartRecvThread(); }, [this] { StopRecvThread(); }});
    // The media thread goes just before it, so that the file-receive thread still stops first.
    if (std::none_of(m_workers.begin(), m_workers.end(),
                     [](const Worker& w) { return w.name == QLatin1String("media"); }))
        m_workers.insert(
            std::find_if(m_workers.begin(), m_workers.end(),
                         [](const Worker& w) { return w.name == QLatin1String("recv"); }),
            Worker{QStringLiteral("media"), [this] { return StartVideoThread(); }, [this] { StopVideoThread(); }});
    for (Worker& w : m_workers)
        w.start();
    return true;
}

void CvantrelProApp::PrepareBesideUpdateCheck() {
    // The theme's pictures are only read and kept; an update that is started drops them with the
    // process. The shared pictures are decoded when first asked for.
    ThemeState::Instance().InitTheme(m_setupPages.m_theme);
    // The login panel's pictures, which its first paint would otherwise decode after the window
    // is on the screen; those it does not take are let go of after that paint.
    CQNUtility::PreparePngResources(CClientLogin::FirstPaintPictures());
}

void CvantrelProApp::ShutDown() {
    for (auto it = m_workers.rbegin(); it != m_workers.rend(); ++it)
        it->stop();

    // Also when nobody signed in: the record's user id as it is.
    CPackState logout;
    logout.SetType(PT_LOGOUT);
    logout.SetUid(uint32_t(m_clientInfo.GetUid()));
    m_socket.SendToServer(logout.Serialize());

    // What the writer still holds reaches the file before the program goes.
    m_userDb.Close();
    m_socket.Close();
    m_signInLock.Release();
    for (QImage& image : m_images)
        image = QImage();
    m_imageRead.fill(true);
}

int CvantrelProApp::InitInstance(const QStringList& arguments) {
    // Started without a window to show, the run would bind the socket and start the threads for
    // nothing and end at once as if the user had closed it.
    if (!m_makeMainWindow) {
        m_log->Write(QStringLiteral("The program was made without its main window and does not start"), 1);
        return -1;
    }
    if (!StartUp(arguments))
        return 0;
    platform::waitForFontConfig();
    // Kept until the application goes, so that a second signal does not cut the shutdown short and
    // one during the exit question, which a closed main window leaves to the program's end, closes
    // the box instead of killing the program before its temporary files are gone.
    m_endingSignals.reset(); // one watch per process: the old one goes first
    m_endingSignals =
        std::make_unique<platform::TerminationSignals>([this](int signal) { OnTerminationSignal(signal); });
    {
        std::unique_ptr<QWidget> window = m_makeMainWindow(*this);
        // One floating window for the whole run, on the desktop; it shows itself when a count
        // comes, which is after a sign-in. It is made once the first window is on the screen.
        if (window)
            new AfterFirstPaint(window.get(), [this] {
                CQNUtility::DropPreparedResources();
                if (!m_floatWnd)
                    m_floatWnd = std::make_unique<CFloatWnd>(FloatContext());
            });
        // The main window's own tray part tells whether the desktop has a tray.
        const CTrayIcon* tray = m_mainWnd ? m_mainWnd->TrayIcon() : nullptr;
        CFrameDlg frame(std::move(window), tray && tray->IsAvailable());
        frame.Run();
    }
    ShutDown();
    return 0;
}

void CvantrelProApp::OnTerminationSignal(int signal) {
    if (m_ending.IsEnding())
        return;
    m_ending.Begin();
    m_log->Write(QStringLiteral("Signal %1: the program ends as its Exit command does").arg(signal), 1);
    // A box waiting for an answer would hold the end until someone answered it; nobody will.
    for (int guard = 0; guard < 32; ++guard) {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible())
            break;
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
    }
    if (m_mainWnd)
        platform::postMessage(m_mainWnd->EventTarget(), platform::WM_COMMAND, ID_APP_EXIT_COMMAND);
}

int CvantrelProApp::ExitInstance() {
    if (m_exitInstanceDone)
        return 0;
    m_exitInstanceDone = true;
    // The person chose to leave; the question below may stay open for long.
    if (m_session)
        m_session->LeaveTextsToTheNextSignIn();
    // Ended by the desktop: nobody is there to answer. A restart is no exit: the new instance
    // asks when it ends, and a box here would keep this one alive until someone answered it.
    if (m_setup.m_autoStart == 0 && !m_ending.IsEnding() && !m_restarting) {
        // The desktop session starts the client, not Windows.
        const QString text = QString::fromUtf8("下次登录桌面时，是否自动运行OA沃澜？");
        const QString caption = QString::fromUtf8("启动选项");
        const bool yes = m_yesNoBox ? m_yesNoBox(text, caption)
                                    : QMessageBox::question(nullptr, caption, text,
                                                            QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
        // A signal while the question was open closed the box: that is nobody's "no".
        if (!yes && !m_ending.IsEnding())
            CQNUtility::SetAutoStart(false);
    }
    m_floatWnd.reset();
    delete m_trayTip.data();
    CQNUtility::DeleteFolderFiles(m_dataFolder + QStringLiteral("temp"));
    // Last: the new instance must find nothing of this one's left to race with (a temp/ folder
    // being emptied, a logout on its way).
    if (m_restarting && !StartNewInstance())
        return -1;
    return 0;
}

bool CvantrelProApp::MayStartAgain() {
    if (!m_ending.IsEnding())
        return true;
    // The desktop or the terminal that sent the signal is going: a new instance would outlive it.
    m_log->Write(QStringLiteral("The program ends by a signal and is not started again"), 2);
    return false;
}

void CvantrelProApp::RestartProgram() {
    if (!MayStartAgain())
        return;
    if (m_mainWnd && m_session)
        SaveRecentContacts();
    EndRunForRestart(m_mainWnd ? m_mainWnd->EventTarget() : nullptr);
}

void CvantrelProApp::EndRunForRestart(QObject* mainWindow) {
    // The new instance is started at the end of this run, not now. A logout or a keep-alive names
    // nothing but the user: one this instance sent after the new one had signed the same user in
    // could be taken as the new session's, and the logout would sign it out.
    m_restarting = true;
    if (mainWindow)
        QMetaObject::invokeMethod(mainWindow, "close", Qt::QueuedConnection);
}

bool CvantrelProApp::StartNewInstance() {
    // A signal that came while this run ended: the desktop or terminal is going.
    if (!MayStartAgain())
        return true;
    const auto start = m_startAgain ? m_startAgain : CQNUtility::StartProgramAgain;
    if (start())
        return true;
    m_log->Write(QStringLiteral("The program could not be started again"), 1);
    // This run is over and nothing will come in its place: the person must start it.
    const QString text =
        CQNUtility::GetLangString(QStringLiteral("MESSAGE_RESTART_FAILED"), QStringLiteral("Not found"));
    if (m_infoBox)
        m_infoBox(text);
    else
        CQNUtility::ShowMessageBox(text, nullptr, 1);
    return false;
}

void CvantrelProApp::ReloadThemeBackground() {
    // The theme state holds the one picture the skinned windows draw.
    ThemeState::Instance().ReloadThemeImage();
}
