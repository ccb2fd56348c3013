/*
 * Registers the application object for GetApp() and opens the database of the current uid, at the
 * latest when GetDatabase() is first called.
 */
#include "shell/app.h"

#include "core/log_file.h"
#include "core/qn_sqlite.h"
#include "core/qn_utility_folders.h"

namespace {
CvantrelProApp* g_app = nullptr;
}

CvantrelProApp* GetApp() { return g_app; }

CvantrelProApp::CvantrelProApp()
    : m_clientInfo(this), m_socket(m_threadControl), m_log(std::make_unique<CLogFile>()) {
    g_app = this;
    m_dataFolder = CQNUtility::GetDataFolder();
}

CvantrelProApp::~CvantrelProApp() {
    // The paged download is copied into the live list record by record, so no record is deleted
    // twice here.
    for (auto* a : {&m_users, &m_users3})
        a->DeleteAll();
    for (auto* a : {&m_departments, &m_departments2})
        a->DeleteAll();
    m_groups.DeleteAll();
    if (g_app == this)
        g_app = nullptr;
}

void CvantrelProApp::SendReconnectCommand() {}

void CvantrelProApp::OpenUserDatabase() {
    m_clientInfo.SetSessionReady(1);
    m_dbOpened = 1;
    // The folder must already end in a separator; uid 7 gives vantrelPro7.db.
    const QString path = m_dataFolder + QStringLiteral("vantrelPro%1.db").arg(m_clientInfo.GetUid());
    // A repeated accepted login must not open the file a second time.
    if (!m_db.IsOpen() || path != m_dbPath) {
        CQNSQLite::Open(path, &m_db);
        m_dbPath = path;
    }
    m_userStatus = CQNSQLite::GetUserStatus(&m_db);
}

CppSQLite3DB& CvantrelProApp::GetDatabase() {
    // Once the flag is set, only a direct OpenUserDatabase() call switches to another uid's file.
    if (!m_dbOpened)
        OpenUserDatabase();
    return m_db;
}

void CvantrelProApp::SaveSettings() {}
