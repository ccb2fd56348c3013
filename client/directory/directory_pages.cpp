#include "directory/directory_pages.h"

#include "directory/record_arrays.h"
#include "protocol/pack_directory_lists.h"

uint32_t AddDepartmentPage(CDepartmentRecordArray& departments, const CPackDepartmentList& page) {
    uint32_t lastSeq = 0;
    for (const CPackDepartment& e : page.GetDepartments()) {
        const auto id = static_cast<int32_t>(e.m_id);
        if (!departments.FindById(id)) {
            auto* record = new CDepartmentRecord;
            record->SetId(id);
            record->SetName(e.m_name);
            record->SetParentId(static_cast<int32_t>(e.m_parentId));
            record->SetPosition(static_cast<int32_t>(departments.GetSize()));
            departments.Add(record);
        }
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
