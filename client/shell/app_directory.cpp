// The application object's directory: reloading it from the user's database, taking over a paged
// download, and the paging thread's life.

#include "shell/app.h"

#include "core/globals.h"
#include "core/log_file.h"
#include "core/qn_sqlite.h"
#include "directory/client_switch_thread.h"
#include "session/message.h"

#include <QHash>
#include <QSet>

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

CClientSwitchThread* CvantrelProApp::GetSwitchThread() const {
    return m_switchThread ? m_switchThread->Thread() : nullptr;
}
