#include "directory/directory_model.h"

#include "core/cpp_sqlite3.h"
#include "core/qn_sqlite.h"

#include <QHash>
#include <QSet>
#include <functional>
#include <utility>

struct DirectoryModel::RecordIndex {
    QHash<int32_t, CUserRecord*> users;
    QHash<int32_t, CDepartmentRecord*> departments;
    RecordIndex(const CUserRecordArray& u, const CDepartmentRecordArray& d) {
        for (CUserRecord* r : u.Records())
            if (!users.contains(r->GetUid()))
                users.insert(r->GetUid(), r);
        for (CDepartmentRecord* r : d.Records())
            if (!departments.contains(r->GetId()))
                departments.insert(r->GetId(), r);
    }
};

DirectoryModel::DirectoryModel() = default;

DirectoryModel::~DirectoryModel() {
    for (auto* a : {&m_users, &m_users3})
        a->DeleteAll();
    for (auto* a : {&m_departments, &m_departments2})
        a->DeleteAll();
    m_groups.DeleteAll();
}

void DirectoryModel::RebuildOrgArrays(CppSQLite3DB& db, int32_t ownUid) {
    QString updateTime;
    int userCount = 0;
    int userMax = 0;
    CQNSQLite::LoadUnit(updateTime, userCount, userMax, &db);
    m_departments.SetUpdateTime(updateTime);
    m_departments.SetUnitName(CQNSQLite::GetUnitName(&db));
    CQNSQLite::LoadDepartments(&db, m_departments);
    // The signed-in user has a record too: the notices about the own signature and avatar need it.
    CQNSQLite::LoadUsers(&db, m_users, 1, ownUid);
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

void DirectoryModel::ApplyPagedOrganisation() {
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

// --- the organisation tree and the live arrays ---

namespace {

// Keeps one index for the length of a walk over the tree unless one is already there.
class IndexScope {
public:
    IndexScope(std::unique_ptr<DirectoryModel::RecordIndex>& slot, const CUserRecordArray& u,
               const CDepartmentRecordArray& d)
        : m_slot(slot) {
        if (!m_slot) {
            m_slot = std::make_unique<DirectoryModel::RecordIndex>(u, d);
            m_owner = true;
        }
    }
    ~IndexScope() {
        if (m_owner)
            m_slot.reset();
    }

private:
    std::unique_ptr<DirectoryModel::RecordIndex>& m_slot;
    bool m_owner = false;
};

void walkTree(const CElement& element, const std::function<void(const CElement&)>& visit) {
    for (const CElement* child : element.GetChildren()) {
        visit(*child);
        walkTree(*child, visit);
    }
}

} // namespace

QList<CElementUser*> DirectoryModel::TakeSearchCandidates() {
    return std::exchange(m_searchCandidates, {});
}

void DirectoryModel::SetUnitInfo(const CElementUnit& unit) {
    m_unitId = unit.GetId();
    m_departments.SetUnitName(unit.GetName());
}

void DirectoryModel::OnTreeCleared() {
    // The kept users belong to the tree that is about to go.
    m_searchCandidates.clear();
    m_recordIndex = std::make_unique<RecordIndex>(m_users, m_departments);
}

void DirectoryModel::OnTreeBuilt() {
    m_recordIndex.reset();
}

void DirectoryModel::AddDepartmentRecord(const CElementDepartment* department) {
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

void DirectoryModel::AddUserRecord(CElementUser* user) {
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

void DirectoryModel::ApplyOrgToUsers() {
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

void DirectoryModel::MergeOnlineUsers() {
    IndexScope scope(m_recordIndex, m_users, m_departments);
    walkTree(m_orgData.GetUnit(), [this](const CElement& e) {
        if (e.GetKind() != CElement::KindUser)
            return;
        auto& user = const_cast<CElementUser&>(static_cast<const CElementUser&>(e));
        const CUserRecord* record = m_recordIndex->users.value(user.GetId(), nullptr);
        user.SetOnline(record && record->GetOnlineState() != 0 ? 1 : 0);
    });
}
