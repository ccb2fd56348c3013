#pragma once

// Puts one received page of departments or users into a record array. The session window and
// the paging thread read the same pages into different arrays.

#include <cstdint>

class CDepartmentRecordArray;
class CUserRecordArray;
class CPackDepartmentList;
class CPackUserList;

// Departments already in the array are left as they are. Returns the sequence number of the
// page's last element (0 for an empty page).
uint32_t AddDepartmentPage(CDepartmentRecordArray& departments, const CPackDepartmentList& page);

// Every element sets its record, found by uid or appended; the position is the array's size
// counting the record. The online state is taken only when asked: a download into fresh arrays
// starts everyone offline. Returns the sequence number of the page's last element.
uint32_t AddUserPage(CUserRecordArray& users, const CPackUserList& page, bool takeOnlineState);
