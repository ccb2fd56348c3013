/*
 * Turns directory replies into records and into the next step of a paged download. A reply is
 * first matched by type against the waiting request; a matching page is decoded, merged into the
 * caller's array by id and answered with a request that starts after its last element. The end
 * marker for departments leads on to the users, while those for users and groups only report
 * completion. No state is kept here between calls, so the caller must store each request handed
 * back and pass it in with the next reply.
 */
#include "directory/directory_pages.h"

#include "core/record_arrays.h"
#include "protocol/pack_apply_list.h"
#include "protocol/pack_directory_lists.h"
#include "protocol/pack_types.h"

uint32_t AddDepartmentPage(CDepartmentRecordArray& departments, const CPackDepartmentList& page) {
    uint32_t lastSeq = 0;
    for (const CPackDepartment& e : page.GetDepartments()) {
        const auto id = static_cast<int32_t>(e.m_id);
        if (!departments.FindById(id)) {
            auto* record = new CDepartmentRecord;
            record->SetId(id);
            record->SetName(e.m_name);
            record->SetParentId(static_cast<int32_t>(e.m_parentId));
            // Read before the record is added, so departments count from 0. AddUserPage reads the
            // size after adding, so its first user gets 1.
            record->SetPosition(static_cast<int32_t>(departments.GetSize()));
            departments.Add(record);
        }
        // Also taken from departments skipped as known. If a page of known ones left this at 0,
        // the next request would go back to 1 and the download would not get past them.
        lastSeq = e.m_seq;
    }
    return lastSeq;
}

uint32_t AddUserPage(CUserRecordArray& users, const CPackUserList& page, bool takeOnlineState) {
    uint32_t lastSeq = 0;
    for (const CPackUser& e : page.GetUsers()) {
        const auto uid = static_cast<int32_t>(e.m_uid);
        CUserRecord* record = users.FindByUid(uid);
        if (!record) {
            record = new CUserRecord;
            users.Add(record);
        }
        record->SetUid(uid);
        record->SetName(e.m_name);
        record->SetDeptId(static_cast<int32_t>(e.m_departmentId));
        record->SetSex(static_cast<int32_t>(e.m_sex));
        // When the state is not taken, a record found by uid keeps the one it had and a new record
        // keeps its initial value.
        if (takeOnlineState)
            record->SetOnlineState(static_cast<int32_t>(e.m_onlineState));
        record->SetTState(static_cast<int32_t>(e.m_tState));
        record->SetStatusText(e.m_status);
        record->SetAvatar(e.m_avatar);
        record->SetPosition(static_cast<int32_t>(users.GetSize()));
        lastSeq = e.m_seq;
    }
    return lastSeq;
}

namespace {

uint32_t AddGroupPage(CGroupRecordArray& groups, const CPackGroupList& page) {
    uint32_t lastSeq = 0;
    for (const CPackGroup& e : page.GetGroups()) {
        const auto id = static_cast<int32_t>(e.m_id);
        // A group already held keeps its name and member text; a later page does not refresh them.
        if (!groups.FindById(id)) {
            auto* record = new CGroupRecord;
            record->SetId(id);
            record->SetName(e.m_name);
            record->SetMemberText(e.m_members);
            groups.Add(record);
        }
        lastSeq = e.m_seq;
    }
    return lastSeq;
}

// The request a reply of this type answers.
int16_t RequestTypeOf(int16_t replyType) {
    switch (replyType) {
    case PT_DEPARTMENT_LIST:
    case PT_DEPARTMENTS_DONE:
        return PT_GET_DEPARTMENTS;
    case PT_USER_LIST:
    case PT_USERS_DONE:
        return PT_GET_USERS;
    case PT_GROUP_LIST:
    case PT_GROUPS_DONE:
        // Groups use one packet type in both directions, so here the reply type is also the
        // request type.
        return PT_GROUP_LIST;
    default:
        return 0;
    }
}

// A page answering a request holds only elements from its start on: an element below the start
// of the waiting request comes from an earlier request.
template <class Elements> bool AnswersRequest(const Elements& elements, uint32_t start) {
    // Every element is checked, and an empty page passes. With a start of 51, a page of 51 to 100
    // answers the request; one that holds 50 anywhere does not.
    for (const auto& e : elements) {
        if (e.m_seq < start)
            return false;
    }
    return true;
}

PageStep Request(int16_t type, uint32_t start) {
    return {PageStep::Action::Request, type, start};
}

} // namespace

PageRequest PageRequest::FromBytes(const QByteArray& bytes) {
    int16_t type = 0;
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.constData());
    const auto length = static_cast<uint32_t>(bytes.size());
    if (!PeekPacketType(data, length, type) ||
        (type != PT_GET_DEPARTMENTS && type != PT_GET_USERS && type != PT_GROUP_LIST))
        return {};
    CPackApplyList request;
    if (!request.Read(data, length))
        return {};
    return {type, request.GetStart()};
}

bool IsDirectoryReply(int16_t type) {
    return RequestTypeOf(type) != 0;
}

PageStep ReadDirectoryReply(const uint8_t* data, uint32_t length, const PageRequest& waiting,
                            const DirectoryArrays& arrays) {
    int16_t type = 0;
    if (!PeekPacketType(data, length, type))
        return {};
    return ReadDirectoryReply(type, data, length, waiting, arrays);
}

PageStep ReadDirectoryReply(int16_t type, const uint8_t* data, uint32_t length, const PageRequest& waiting,
                            const DirectoryArrays& arrays) {
    const int16_t requestType = RequestTypeOf(type);
    // The test for 0 has to come first: 0 also stands for no waiting request, so an unknown type
    // would otherwise match an idle caller. A page of another kind than the one awaited is dropped
    // here without being merged.
    if (requestType == 0 || waiting.type != requestType)
        return {};
    // An empty page leaves the last sequence number at 0: the next request asks from 1. A page
    // with an element below the waiting start answers an earlier request: its elements merge by
    // id like any others (a download that was started over may need them), but it asks for
    // nothing, so only one chain of requests runs.
    switch (type) {
    case PT_DEPARTMENT_LIST: {
        CPackDepartmentList page;
        // Without an array, or with an unreadable page, this ends before anything is merged.
        if (!arrays.departments || !page.Read(data, length))
            return {};
        const bool answers = AnswersRequest(page.GetDepartments(), waiting.start);
        // The number of the last element counts, not the highest, so paging relies on ascending
        // pages: a last element of 100 gives a next start of 101.
        const uint32_t lastSeq = AddDepartmentPage(*arrays.departments, page);
        return answers ? Request(PT_GET_DEPARTMENTS, lastSeq + 1) : PageStep{};
    }
    case PT_USER_LIST: {
        CPackUserList page;
        if (!arrays.users || !page.Read(data, length))
            return {};
        const bool answers = AnswersRequest(page.GetUsers(), waiting.start);
        const uint32_t lastSeq = AddUserPage(*arrays.users, page, arrays.takeOnlineState);
        return answers ? Request(PT_GET_USERS, lastSeq + 1) : PageStep{};
    }
    case PT_GROUP_LIST: {
        CPackGroupList page;
        if (!arrays.groups || !page.Read(data, length))
            return {};
        const bool answers = AnswersRequest(page.GetGroups(), waiting.start);
        const uint32_t lastSeq = AddGroupPage(*arrays.groups, page);
        return answers ? Request(PT_GROUP_LIST, lastSeq + 1) : PageStep{};
    }
    // Once the caller has stored this request, the waiting type is users. A repeated department
    // marker then fails the type check above and cannot restart the users at 0.
    case PT_DEPARTMENTS_DONE:
        return Request(PT_GET_USERS, 0);
    // Nothing here leads from users to groups: the groups need a request of the caller's own.
    case PT_USERS_DONE:
        return {PageStep::Action::UsersDone, 0, 0};
    case PT_GROUPS_DONE:
        return {PageStep::Action::GroupsDone, 0, 0};
    default:
        return {};
    }
}
