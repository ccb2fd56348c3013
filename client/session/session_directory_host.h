#pragma once

// What the session's directory download asks of the program: the live record arrays, the arrays
// a paged download fills before it replaces them, and the steps that rebuild the live ones.

class CDepartmentRecordArray;
class CGroupRecordArray;
class CUserRecordArray;

class SessionDirectoryHost {
public:
    virtual ~SessionDirectoryHost() = default;

    // The live directory.
    virtual CUserRecordArray& GetUsers() = 0;
    virtual CDepartmentRecordArray& GetDepartments() = 0;
    virtual CGroupRecordArray& GetGroups() = 0;
    // Kept with the department array.
    virtual int UnitId() const = 0;
    virtual void SetUnitId(int id) = 0;
    // What a paged download fills; ApplyPagedOrganisation puts it into the live arrays.
    virtual CDepartmentRecordArray& GetDepartments2() = 0;
    virtual CUserRecordArray& GetUsers3() = 0;
    virtual void ApplyPagedOrganisation() = 0;

    // The organisation tree's departments and users into the live arrays, keeping online states.
    virtual void ApplyOrgToUsers() = 0;
    // The directory as the user's database holds it, into the live arrays.
    virtual void RebuildOrgArrays() = 0;
    // The online states of the records onto the organisation tree.
    virtual void MergeOnlineUsers() = 0;
};
