#include "shell/app.h"

#include "core/log_file.h"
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
    if (g_app == this)
        g_app = nullptr;
}

void CvantrelProApp::SendReconnectCommand() {}

void CvantrelProApp::OpenUserDatabase() {
    m_clientInfo.SetSessionReady(1);
    m_dbOpened = 1;
}

void CvantrelProApp::SaveSettings() {}
