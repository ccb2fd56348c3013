// The application object's directory: reloading it from the user's database, taking over a paged
// download, and the paging thread's life.

#include "app/app.h"

#include "core/globals.h"
#include "core/log_file.h"
#include "core/main_window_link.h"
#include "core/pinyin.h"
#include "core/qn_sqlite.h"
#include "directory/client_switch_thread.h"
#include "directory/org_update_thread.h"

#include "session/message.h"
#include <QThread>

#include <QHash>
#include <QSet>
#include <functional>
#include <utility>

void CvantrelProApp::RebuildOrgArrays() {
    CppSQLite3DB& db = GetDatabase();
    QString updateTime;
    int userCount = 0;
    int userMax = 0;
    CQNSQLite::LoadUnit(updateTime, userCount, userMax, &db);
    m_departments.SetUpdateTime(updateTime);
    m_departments.SetUnitName(CQNSQLite::GetUnitName(&db));
    CQNSQLite::LoadDepartments(&db, m_departments);
    // The signed-in user has a record too: the notices about the own signature and avatar need it.
    CQNSQLite::LoadUsers(&db, m_users, 1, m_clientInfo.GetUid());
}

namespace {

// Makes `live` hold one record per record of `fresh`, in its order: a record of the same key is
// reused (the windows may point at it), the rest are made new; records that are gone are deleted.
template <class Record, class Array, class KeyOf, class Copy>
void takeOver(Array& live, const Array& fresh, KeyOf keyOf, Copy copy) {
    QHash<int32_t, Record*> byKey;
    for (Record* r : live.Records())
        byKey.insert(keyOf(r), r);
    QList<Record*> order;
    QSet<Record*> kept;
    for (const Record* f : fresh.Records()) {
        Record* r = byKey.value(keyOf(f), nullptr);
        if (!r || kept.contains(r))
            r = new Record;
        copy(*r, *f);
        kept.insert(r);
        order.append(r);
    }
    for (Record* r : live.Records()) {
        if (!kept.contains(r)) {
            kept.insert(r); // a record listed twice is deleted once
            delete r;
        }
    }
    live.RemoveAll();
    for (Record* r : order)
        live.Add(r);
}

} // namespace

void CvantrelProApp::ApplyPagedOrganisation() {
    takeOver<CDepartmentRecord>(
        m_departments, m_departments2, [](const CDepartmentRecord* d) { return d->GetId(); },
        [](CDepartmentRecord& to, const CDepartmentRecord& from) {
            to.SetId(from.GetId());
            to.SetName(from.GetName());
            to.SetParentId(from.GetParentId());
            to.SetPosition(from.GetPosition());
        });
    m_departments.SetUpdateTime(m_departments2.GetUpdateTime());
    m_departments.SetUnitName(m_departments2.GetUnitName());
    // The online state is the live record's: the download does not carry it.
    takeOver<CUserRecord>(
        m_users, m_users3, [](const CUserRecord* u) { return u->GetUid(); },
        [](CUserRecord& to, const CUserRecord& from) {
            to.SetUid(from.GetUid());
            to.SetName(from.GetName());
            to.SetDeptId(from.GetDeptId());
            to.SetSex(from.GetSex());
            to.SetTState(from.GetTState());
            to.SetStatusText(from.GetStatusText());
            to.SetAvatar(from.GetAvatar());
            to.SetPosition(from.GetPosition());
        });
}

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
    m_orgUpdate = new COrgUpdateThread(m_orgData, QuitEvent(WorkerThreadId::OrgUpdate), m_log.get());
    m_orgUpdate->m_serverUrl = [this] { return m_setup.GetOAServerUrl(); };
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

// --- the organisation tree and the live arrays ---

CvantrelProApp::RecordIndex::RecordIndex(const CUserRecordArray& u, const CDepartmentRecordArray& d) {
    for (CUserRecord* r : u.Records())
        if (!users.contains(r->GetUid()))
            users.insert(r->GetUid(), r);
    for (CDepartmentRecord* r : d.Records())
        if (!departments.contains(r->GetId()))
            departments.insert(r->GetId(), r);
}

namespace {

// Keeps one index for the length of a walk over the tree unless one is already there.
class IndexScope {
public:
    IndexScope(std::unique_ptr<CvantrelProApp::RecordIndex>& slot, const CUserRecordArray& u,
               const CDepartmentRecordArray& d)
        : m_slot(slot) {
        if (!m_slot) {
            m_slot = std::make_unique<CvantrelProApp::RecordIndex>(u, d);
            m_owner = true;
        }
    }
    ~IndexScope() {
        if (m_owner)
            m_slot.reset();
    }

private:
    std::unique_ptr<CvantrelProApp::RecordIndex>& m_slot;
    bool m_owner = false;
};

} // namespace

void CvantrelProApp::SetUnitInfo(const CElementUnit& unit) {
    m_unitId = unit.GetId();
    m_departments.SetUnitName(unit.GetName());
}

void CvantrelProApp::OnTreeCleared() {
    // The kept users belong to the tree that is about to go.
    m_searchCandidates.clear();
    m_recordIndex = std::make_unique<RecordIndex>(m_users, m_departments);
}

void CvantrelProApp::OnTreeBuilt() {
    m_recordIndex.reset();
}

void CvantrelProApp::AddDepartmentRecord(const CElementDepartment* department) {
    if (!department)
        return;
    IndexScope scope(m_recordIndex, m_users, m_departments);
    CDepartmentRecord* record = m_recordIndex->departments.value(department->GetId(), nullptr);
    if (!record) {
        record = new CDepartmentRecord;
        record->SetId(department->GetId());
        record->SetPosition(int32_t(m_departments.GetSize()));
        m_departments.Add(record);
        m_recordIndex->departments.insert(record->GetId(), record);
    }
    record->SetName(department->GetName());
    if (department->GetParent())
        record->SetParentId(department->GetParent()->GetId());
}

void CvantrelProApp::AddUserRecord(CElementUser* user) {
    if (!user || user->IsHidden())
        return;
    m_searchCandidates.append(user);
    IndexScope scope(m_recordIndex, m_users, m_departments);
    CUserRecord* record = m_recordIndex->users.value(user->GetId(), nullptr);
    if (!record) {
        // Only a new record takes the tree's status and avatar: the live ones came from the
        // server at run time and the tree has none.
        record = new CUserRecord;
        record->SetUid(user->GetId());
        record->SetStatusText(user->GetStatusText());
        record->SetAvatar(user->GetAvatar());
        record->SetPosition(int32_t(m_users.GetSize()));
        m_users.Add(record);
        m_recordIndex->users.insert(record->GetUid(), record);
    }
    record->SetName(user->GetName());
    if (user->GetParent())
        record->SetDeptId(user->GetParent()->GetId());
    // The element's sex value (GetSex) is 1 for d="0"; the record stores the reverse, so a record
    // keeps d's own sense and sex 0 picks the same second icon in the tree, the lists and the tray.
    record->SetSex(user->GetSex() == 0 ? 1 : 0);
    record->SetTState(user->GetTState());
}

void CvantrelProApp::FlushSearchCandidates() {
    SearchEntrySink* box = m_mainWnd ? m_mainWnd->SearchBox() : nullptr;
    if (box) {
        const CElementUser& viewer = m_orgData.GetViewer();
        const ViewerScope scope(viewer, m_departments);
        for (const CElementUser* user : std::as_const(m_searchCandidates)) {
            if (!user || !user->IsVisibleTo(viewer) || !scope.Admits(*user))
                continue;
            box->AddEntry(user->GetName(), GetPinyinInitials(user->GetName()), user->GetWorkPhone(), user->GetMobile(),
                          user->GetQQ(), user->GetEmail(), user->GetId());
        }
    }
    m_searchCandidates.clear();
}

void CvantrelProApp::ReloadOrganisation() {
    if (m_orgData.IsLoaded())
        return;
    if (SearchEntrySink* box = m_mainWnd ? m_mainWnd->SearchBox() : nullptr) {
        box->HidePopups();
        // A reload after a new download would otherwise list every user twice.
        box->ClearEntries();
    }
    // The steps after a failed load still run: they find no user and leave an empty unit.
    m_orgData.Load();
    m_orgData.FindUser(m_clientInfo.GetUid());
    m_orgData.BuildTree(this);
    FlushSearchCandidates();
}

namespace {

void walkTree(const CElement& element, const std::function<void(const CElement&)>& visit) {
    for (const CElement* child : element.GetChildren()) {
        visit(*child);
        walkTree(*child, visit);
    }
}

} // namespace

void CvantrelProApp::ApplyOrgToUsers() {
    IndexScope scope(m_recordIndex, m_users, m_departments);
    const QList<CElementUser*> kept = m_searchCandidates;
    walkTree(m_orgData.GetUnit(), [this](const CElement& e) {
        if (e.GetKind() == CElement::KindDepartment)
            AddDepartmentRecord(static_cast<const CElementDepartment*>(&e));
        else if (e.GetKind() == CElement::KindUser)
            AddUserRecord(const_cast<CElementUser*>(static_cast<const CElementUser*>(&e)));
    });
    // Taking the tree over again is no new parse: the search list stays as it was.
    m_searchCandidates = kept;
}

void CvantrelProApp::MergeOnlineUsers() {
    IndexScope scope(m_recordIndex, m_users, m_departments);
    walkTree(m_orgData.GetUnit(), [this](const CElement& e) {
        if (e.GetKind() != CElement::KindUser)
            return;
        auto& user = const_cast<CElementUser&>(static_cast<const CElementUser&>(e));
        const CUserRecord* record = m_recordIndex->users.value(user.GetId(), nullptr);
        user.SetOnline(record && record->GetOnlineState() != 0 ? 1 : 0);
    });
}
