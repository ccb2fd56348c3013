#pragma once

// The one reader of directory pages for the session window and the paging thread: it takes the
// department, user and group pages and their end markers, puts each page into the caller's
// arrays and says what to ask for next. Both callers keep the request that waits for its answer;
// a reply that does not answer it (a late reply crossing a resend, a repeated end marker) never
// leads to a request, so only one chain of requests runs. Records merge by id, so a late page
// adds nothing twice.

#include <QByteArray>
#include <cstdint>

class CDepartmentRecordArray;
class CGroupRecordArray;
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

// The page request still waiting for its answer: its type and the first sequence number asked
// for. Type 0 when none waits.
struct PageRequest {
    int16_t type = 0;
    uint32_t start = 0;

    // Read from the bytes of a stored request; none when they are not a department, user or
    // group page request.
    static PageRequest FromBytes(const QByteArray& bytes);
};

// Where the pages go. A null array takes no pages of its kind: the request chain stops there.
struct DirectoryArrays {
    CDepartmentRecordArray* departments = nullptr;
    CUserRecordArray* users = nullptr;
    CGroupRecordArray* groups = nullptr;
    bool takeOnlineState = false;
};

// What the caller does after one reply.
struct PageStep {
    enum class Action {
        Nothing,    // not a directory reply, unreadable, or not the answer to the waiting request
        Request,    // send the request below (and keep it as the waiting one)
        UsersDone,  // the users are complete
        GroupsDone, // the groups are complete
    };
    Action action = Action::Nothing;
    int16_t requestType = 0;
    uint32_t start = 0;
};

// True for the department, user and group pages and their end markers.
bool IsDirectoryReply(int16_t type);

// Handles one datagram of a directory reply type against the request still waiting.
PageStep ReadDirectoryReply(const uint8_t* data, uint32_t length, const PageRequest& waiting,
                            const DirectoryArrays& arrays);
// The same for a reply of a known type; the end markers carry nothing but their type.
PageStep ReadDirectoryReply(int16_t type, const uint8_t* data, uint32_t length, const PageRequest& waiting,
                            const DirectoryArrays& arrays);
