#include "app/app.h"

#include "core/app_messages.h"
#include "core/archive_limits.h"
#include "core/log_file.h"
#include "core/main_window_link.h"
#include "core/qn_sqlite.h"
#include "core/qn_utility_folders.h"
#include "core/qn_utility_http.h"
#include "core/qn_utility_language.h"
#include "core/qn_utility_message_box.h"
#include "core/qn_utility_scramble.h"
#include "core/qn_utility_version.h"
#include "directory/client_switch_thread.h"
#include "platform/messages.h"
#include "platform/termination_signals.h"
#include "platform/ui.h"
#include "skin/tray_icon.h"
#include "tools/float_wnd.h"
#include "webview/browser_engine.h"
#include "webview/url_cache.h"

#include <algorithm>

namespace {
// The application whose folders the browser serves its local pictures from: the newest one made,
// until it goes.
CvantrelProApp* g_app = nullptr;
}

CvantrelProApp::CvantrelProApp()
    : m_clientInfo(this), m_socket(m_threadControl, m_traffic), m_log(std::make_unique<CLogFile>()),
      m_userDb({[this] { return m_clientInfo.GetUid(); }, [this](int uid) { return GetUserDatabasePath(uid); },
                [this](bool newFile) { OnUserDatabaseOpened(newFile); }, m_log.get()}) {
    g_app = this;
    // The browser serves the local pictures of the running application's folders.
    SetLocalPictureFolders(LocalPictures());
    // A broken organisation file is told over the main window.
    m_directory.GetOrgData().m_reportLoadError = [this](const QString& reason) {
        CQNUtility::ShowMessageBox(reason, m_mainWnd ? qobject_cast<QWidget*>(m_mainWnd->EventTarget()) : nullptr, 0);
    };
    m_dataFolder = CQNUtility::GetDataFolder();
    // Before anything reads or writes a scrambled field (login packet, saved accounts, settings),
    // the key word must match the server's.
    CQNUtility::LoadScrambleKeySetting();
    CQNUtility::LoadArchiveLimitsSetting();
}

CvantrelProApp::~CvantrelProApp() {
    // The threads post to objects that go with the application.
    StopVideoThread();
    StopOrgUpdateThread();
    StopSwitchThread();
    m_signInLock.Release();
    if (g_app == this) {
        g_app = nullptr;
        SetLocalPictureFolders({});
    }
}

ViewContext CvantrelProApp::Views() {
    return {[this](const QString& line) { GetLog().Write(line, 2); }, OaServerSource(m_settings)};
}

LocalPictureFolders CvantrelProApp::LocalPictures() {
    return {[this] { return m_dataFolder; },
            [this] {
                return QStringList{m_setup.m_historyFolder, m_setup.m_fileFolder};
            }};
}

void CvantrelProApp::SendReconnectCommand() {
    // Queued: the name may change inside a handler of the session the command restarts.
    if (m_mainWnd)
        platform::postMessage(m_mainWnd->EventTarget(), platform::WM_COMMAND, ID_RECONNECT_IM);
}

QString CvantrelProApp::GetUserDatabasePath(int uid) const {
    const QString name = QStringLiteral("vantrelPro%1.db").arg(uid);
    QString folder = m_setup.m_historyFolder;
    if (folder.isEmpty())
        return CQNUtility::GetUserFilePath(name);
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder + name;
}

void CvantrelProApp::OnUserDatabaseOpened(bool newFile) {
    m_clientInfo.SetSessionReady(1);
    m_storedStatus = CQNSQLite::GetUserStatus(&m_userDb.Connection());
    // The recent contacts come with the user's file: without them the first save of the list
    // would replace what the last sign-in stored.
    if (newFile) {
        LoadRecentContacts();
        if (m_mainWnd)
            m_mainWnd->NotifyRecentChanged();
    }
}

void CvantrelProApp::SaveNotePlace(const CNoteRecord& note) {
    CQNSQLite::SaveNotePlace(note, &GetDatabase());
}

bool CvantrelProApp::SaveOrganisation() {
    return CQNSQLite::SaveOrganisation(m_directory.GetDepartments(), m_directory.GetUsers(), &GetDatabase());
}

void CvantrelProApp::LoadRecentContacts() {
    // Contacts met before the file could be read stay the most recent ones.
    QList<int>& recent = m_notices.RecentContacts();
    const QList<int> metBefore = recent;
    CQNSQLite::LoadRecent(recent, &GetDatabase());
    for (int uid : metBefore) {
        recent.removeAll(uid);
        recent.append(uid);
    }
}

void CvantrelProApp::SaveRecentContacts() {
    if (m_notices.RecentContacts().isEmpty())
        return;
    // Each text touches the list: it goes with the history rows, off the UI thread.
    m_userDb.SaveRecent(m_notices.RecentContacts());
}

CUserRecord* CvantrelProApp::FindUserRecord(int uid) const {
    return m_directory.GetUsers().FindByUid(uid);
}

QString CvantrelProApp::GetSettingsFilePath() {
    return CQNUtility::GetUserFilePath(QStringLiteral("VantrelSetupFile.QN"));
}

void CvantrelProApp::LoadSettings() {
    const QString path = GetSettingsFilePath();
    // The keyring answers after the copy below was made: the live record needs the password too.
    m_setupPages.SetPasswordRestoredHandler([this] {
        if (m_setup.m_userName == m_setupPages.m_userName && m_setup.m_password.isEmpty())
            m_setup.m_password = m_setupPages.m_password;
    });
    m_setupPages.Load(path);
    if (m_setupPages.GetDamageOffset() >= 0)
        m_log->Write(QStringLiteral("The settings file %1 is damaged at offset %2; the rest keeps its defaults")
                         .arg(path)
                         .arg(m_setupPages.GetDamageOffset()),
                     2);
    if (m_setupPages.AsksForUrlCacheClear() && !CQNUtility::ClearUrlCache())
        m_log->Write(QStringLiteral("The browser's cache could not be emptied for the older settings file"), 2);
    m_setup = m_setupPages;
}

QString CvantrelProApp::GetVersionDateText() {
    return CQNUtility::GetVersionDateText();
}

void CvantrelProApp::RestartForNewSignIn(QObject* mainWindow) {
    if (!MayStartAgain())
        return;
    EndRunForRestart(mainWindow);
}

void CvantrelProApp::RefreshTrayTip() {
    // Five sets exist; a settings file from elsewhere may name another.
    const int set = m_setup.m_trayIconSet >= 0 && m_setup.m_trayIconSet <= 4 ? m_setup.m_trayIconSet : 0;
    m_trayIconOnline = 627 + set;
    m_trayIconOffline = 632 + set;
    CTrayIcon* tray = m_mainWnd ? m_mainWnd->TrayIcon() : nullptr;
    if (!tray)
        return;
    const auto text = [](const char* key) {
        return CQNUtility::GetLangString(QString::fromLatin1(key), QStringLiteral("Not found"));
    };
    QString tip;
    if (!m_oaSignedIn && !m_imOnline) {
        tray->SetIconById(m_trayIconOffline);
        tip = text("MAIN_TRAYICON_TIP") + QLatin1Char('\n') + text("MAIN_TRAYICON_TIP1") + text("MAIN_TRAYICON_TIP4") +
              QLatin1Char('\n') + text("MAIN_TRAYICON_TIP2") + text("MAIN_TRAYICON_TIP4");
    } else {
        tray->SetIconById(m_trayIconOnline);
        const char* oa = m_oaSignedIn ? "MAIN_TRAYICON_TIP3" : "MAIN_TRAYICON_TIP4";
        const char* im = m_imOnline ? "MAIN_TRAYICON_TIP3" : "MAIN_TRAYICON_TIP4";
        tip = text("MAIN_TRAYICON_TIP") + m_clientInfo.GetUserName() + QLatin1Char('\n') + text("MAIN_TRAYICON_TIP1") +
              text(oa) + QLatin1Char('\n') + text("MAIN_TRAYICON_TIP2") + text(im);
    }
    tray->SetTooltipText(tip);
}

// Conversations, notifications and signalling.

CvantrelProApp::OwnedPopups::~OwnedPopups() {
    for (const QPointer<CFloatWnd2>& p : list)
        delete p.data();
}

CFloatWnd2* CvantrelProApp::NewPopup(int type, CUserRecord* owner) {
    auto* popup = new CFloatWnd2(type, owner, PopupContext());
    m_ownedPopups.list.removeAll(nullptr);
    m_ownedPopups.list.append(popup);
    return popup;
}

