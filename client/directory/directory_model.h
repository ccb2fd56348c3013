#pragma once

// The client's directory: the live record arrays the windows point into, the arrays a paged
// download fills before it replaces them, the unit id and the organisation tree, with the steps
// that bring the live arrays up to date from the tree, the user's database or a download. The
// application holds one for the whole run and the session is made with it.

#include "core/record_arrays.h"
#include "directory/element.h"
#include "directory/org_xml_data.h"

#include <QList>
#include <cstdint>
#include <memory>

class CppSQLite3DB;

class DirectoryModel : public OrgTreeSink {
public:
    DirectoryModel();
    // Deletes every record: whatever points at one goes before the model.
    ~DirectoryModel() override;
    DirectoryModel(const DirectoryModel&) = delete;
    DirectoryModel& operator=(const DirectoryModel&) = delete;

    // The live directory.
    CUserRecordArray& GetUsers() { return m_users; }
    const CUserRecordArray& GetUsers() const { return m_users; }
    CDepartmentRecordArray& GetDepartments() { return m_departments; }
    const CDepartmentRecordArray& GetDepartments() const { return m_departments; }
    CGroupRecordArray& GetGroups() { return m_groups; }
    const CGroupRecordArray& GetGroups() const { return m_groups; }
    // Kept with the department array: the tree's unit or the one the server's unit reply names.
    int UnitId() const { return m_unitId; }
    void SetUnitId(int id) { m_unitId = id; }
    // What a paged download fills; ApplyPagedOrganisation puts it into the live arrays.
    CDepartmentRecordArray& GetDepartments2() { return m_departments2; }
    CUserRecordArray& GetUsers3() { return m_users3; }
    // The organisation tree; a build with this model as its sink fills the live arrays.
    COrgXmlData& GetOrgData() { return m_orgData; }

    // Puts the paged download held in the second department and third user arrays into the live
    // arrays: records still in the organisation are updated in place (keeping their online
    // state), new ones are added, the others deleted, and the order becomes the download's.
    void ApplyPagedOrganisation();
    // Copies the departments and users of the organisation tree into the live arrays: a record
    // already there (same id) is updated in place, keeping its online state, status and avatar.
    void ApplyOrgToUsers();
    // Reloads the unit name and update time, the departments and the users (the own one too)
    // from the user's database into the live arrays; records already there are kept.
    void RebuildOrgArrays(CppSQLite3DB& db, int32_t ownUid);
    // Puts the online states of the user records onto the users of the organisation tree.
    void MergeOnlineUsers();

    // The users the last build of the tree handed over for the search box, in organisation
    // order; pointers into the tree.
    const QList<CElementUser*>& SearchCandidates() const { return m_searchCandidates; }
    QList<CElementUser*> TakeSearchCandidates();

    // OrgTreeSink
    void SetUnitInfo(const CElementUnit& unit) override;
    // A department already in the array (same id) is updated in place instead of added again.
    void AddDepartmentRecord(const CElementDepartment* department) override;
    // Keeps the user for the search list and updates or adds its record; hidden users get none.
    void AddUserRecord(CElementUser* user) override;
    void OnTreeCleared() override;
    void OnTreeBuilt() override;

    // Records by id while a tree is taken over (the arrays are searched once per element); the
    // first record of an id wins, as FindByUid and FindById answer.
    struct RecordIndex;

private:
    CUserRecordArray m_users;
    CDepartmentRecordArray m_departments;
    CGroupRecordArray m_groups;
    CDepartmentRecordArray m_departments2;
    CUserRecordArray m_users3;
    int m_unitId = 0;
    COrgXmlData m_orgData;
    // Pointers into m_orgData's tree.
    QList<CElementUser*> m_searchCandidates;
    std::unique_ptr<RecordIndex> m_recordIndex;
};
