// The application object's side of the directory: the paging and organisation-file threads, and
// the tree's users handed to the main window's search box.

#include "app/app.h"

#include "core/globals.h"
#include "core/log_file.h"
#include "core/main_window_link.h"
#include "core/pinyin.h"
#include "directory/client_switch_thread.h"
#include "directory/org_update_thread.h"

#include "session/message.h"
#include <QThread>

bool CvantrelProApp::StartSwitchThread(int resendInterval) {
    if (!m_switchThread)
        m_switchThread = std::make_unique<SwitchThreadRunner>(
            m_threadControl, QuitEvent(WorkerThreadId::Switch), [this]() -> QObject* { return m_session; },
            m_log.get());
    return m_switchThread->Start(m_setup.m_clientPortBase, resendInterval);
}

void CvantrelProApp::StopSwitchThread() {
    if (m_switchThread)
        m_switchThread->Stop(m_clientInfo.GetUid());
}

bool CvantrelProApp::StartOrgUpdateThread() {
    if (m_orgUpdateThread)
        return false;
    m_orgUpdateThread = new QThread;
    m_orgUpdateThread->setObjectName(QStringLiteral("COrgUpdateThread"));
    m_orgUpdate = new COrgUpdateThread(m_directory.GetOrgData(), OaServerSource(m_settings),
                                       QuitEvent(WorkerThreadId::OrgUpdate), m_log.get());
    if (m_mainWnd)
        m_orgUpdate->SetMainWindow(m_mainWnd->EventTarget());
    m_orgUpdate->moveToThread(m_orgUpdateThread);
    QObject::connect(m_orgUpdateThread, &QThread::finished, m_orgUpdate, &QObject::deleteLater);
    m_orgUpdateThread->start();
    return true;
}

void CvantrelProApp::StopOrgUpdateThread() {
    if (!m_orgUpdateThread)
        return;
    const bool stopped = StopWorkerThread(m_orgUpdate, m_orgUpdateThread, QuitEvent(WorkerThreadId::OrgUpdate),
                                          QStringLiteral("COrgUpdateThread"), m_log.get());
    if (stopped)
        delete m_orgUpdateThread;
    // An abandoned thread keeps its objects.
    m_orgUpdateThread = nullptr;
    m_orgUpdate = nullptr;
}

CClientSwitchThread* CvantrelProApp::GetSwitchThread() const {
    return m_switchThread ? m_switchThread->Thread() : nullptr;
}

// --- the organisation tree ---

void CvantrelProApp::FlushSearchCandidates() {
    const QList<CElementUser*> candidates = m_directory.TakeSearchCandidates();
    SearchEntrySink* box = m_mainWnd ? m_mainWnd->SearchBox() : nullptr;
    if (!box)
        return;
    const CElementUser& viewer = m_directory.GetOrgData().GetViewer();
    const ViewerScope scope(viewer, m_directory.GetDepartments());
    for (const CElementUser* user : candidates) {
        if (!user || !user->IsVisibleTo(viewer) || !scope.Admits(*user))
            continue;
        box->AddEntry(user->GetName(), GetPinyinInitials(user->GetName()), user->GetWorkPhone(), user->GetMobile(),
                      user->GetQQ(), user->GetEmail(), user->GetId());
    }
}

void CvantrelProApp::ReloadOrganisation() {
    COrgXmlData& org = m_directory.GetOrgData();
    if (org.IsLoaded())
        return;
    if (SearchEntrySink* box = m_mainWnd ? m_mainWnd->SearchBox() : nullptr) {
        box->HidePopups();
        // A reload after a new download would otherwise list every user twice.
        box->ClearEntries();
    }
    // The steps after a failed load still run: they find no user and leave an empty unit.
    org.Load();
    org.FindUser(m_clientInfo.GetUid());
    org.BuildTree(&m_directory);
    FlushSearchCandidates();
}
