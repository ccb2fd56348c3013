/*
 * Encodes and decodes the directory lists. Departments, users and groups write themselves as
 * elements, and the CPackElementList template places them one after another behind a header and a
 * count. Online users use a simpler list of bare ids with a cursor.
 */
#include "protocol/pack_directory_lists.h"

#include "protocol/pack_types.h"
#include "protocol/wire_io.h"

// 12 covers three u32 fields; the sum must match what Write stores, because lists place the next
// element by it.
uint32_t CPackDepartment::GetLength() const { return 12 + wireTextSize(m_name); }

void CPackDepartment::Write(uint8_t* buffer) const {
    WireWriter w(buffer);
    w.u32(m_seq);
    w.u32(m_id);
    w.u32(m_parentId);
    w.text(m_name);
}

int CPackDepartment::Read(const uint8_t* buffer, uint32_t length) {
    WireReader r(buffer, length);
    return r.u32(m_seq) && r.u32(m_id) && r.u32(m_parentId) && r.text(m_name) ? 1 : 0;
}

// 24 covers the six u32 fields before the three texts.
uint32_t CPackUser::GetLength() const {
    return 24 + wireTextSize(m_name) + wireTextSize(m_status) + wireTextSize(m_avatar);
}

void CPackUser::Write(uint8_t* buffer) const {
    WireWriter w(buffer);
    w.u32(m_seq);
    w.u32(m_uid);
    w.u32(m_departmentId);
    w.u32(m_sex);
    w.u32(m_tState);
    w.u32(m_onlineState);
    w.text(m_name);
    w.text(m_status);
    w.text(m_avatar);
}

int CPackUser::Read(const uint8_t* buffer, uint32_t length) {
    WireReader r(buffer, length);
    return r.u32(m_seq) && r.u32(m_uid) && r.u32(m_departmentId) && r.u32(m_sex) && r.u32(m_tState) &&
                   r.u32(m_onlineState) && r.text(m_name) && r.text(m_status) && r.text(m_avatar)
               ? 1
               : 0;
}

uint32_t CPackGroup::GetLength() const { return 8 + wireTextSize(m_name) + wireTextSize(m_members); }

void CPackGroup::Write(uint8_t* buffer) const {
    WireWriter w(buffer);
    w.u32(m_seq);
    w.u32(m_id);
    w.text(m_name);
    w.text(m_members);
}

int CPackGroup::Read(const uint8_t* buffer, uint32_t length) {
    WireReader r(buffer, length);
    return r.u32(m_seq) && r.u32(m_id) && r.text(m_name) && r.text(m_members) ? 1 : 0;
}

template <class Element, int16_t DefaultType>
void CPackElementList<Element, DefaultType>::Write(uint8_t* buffer) {
    CPackBase::Write(buffer);
    WireWriter w(buffer, CPackBase::GetLength());
    w.u32(static_cast<uint32_t>(m_elements.size()));
    // The first element starts at offset 10, after the 6-byte header and the 4-byte count.
    uint32_t pos = w.position();
    for (const Element& e : m_elements) {
        e.Write(buffer + pos);
        pos += e.GetLength();
    }
}

template <class Element, int16_t DefaultType>
int CPackElementList<Element, DefaultType>::Read(const uint8_t* buffer, uint32_t length) {
    if (!CPackBase::Read(buffer, length))
        return 0;
    WireReader r(buffer, length);
    r.skip(CPackBase::GetLength());
    uint32_t count;
    if (!r.u32(count))
        return 0;
    m_elements.clear();
    uint32_t pos = r.position();
    for (uint32_t i = 0; i < count; ++i) {
        Element e;
        // Each element sees only the bytes left, so a count larger than the data ends in a failed
        // read; elements already appended stay in the list.
        if (!e.Read(buffer + pos, length - pos))
            return 0;
        // GetLength must equal the bytes just read, or every later element starts at the wrong
        // offset.
        pos += e.GetLength();
        m_elements.append(std::move(e));
    }
    return 1;
}

// The template bodies live in this source file, so each list type used elsewhere needs an
// instantiation here.
template class CPackElementList<CPackDepartment, PT_DEPARTMENT_LIST>;
template class CPackElementList<CPackUser, PT_USER_LIST>;
template class CPackElementList<CPackGroup, PT_GROUP_LIST>;

CPackActiveUserList::CPackActiveUserList() { SetType(PT_ONLINE_USERS); }

// 14 is the header, cursor and count; three ids give 26 bytes.
uint32_t CPackActiveUserList::GetLength() { return 14 + 4 * static_cast<uint32_t>(m_uids.size()); }

void CPackActiveUserList::Write(uint8_t* buffer) {
    CPackBase::Write(buffer);
    WireWriter w(buffer, CPackBase::GetLength());
    w.u32(m_cursor);
    w.u32(static_cast<uint32_t>(m_uids.size()));
    for (uint32_t uid : m_uids)
        w.u32(uid);
}

int CPackActiveUserList::Read(const uint8_t* buffer, uint32_t length) {
    if (!CPackBase::Read(buffer, length))
        return 0;
    WireReader r(buffer, length);
    r.skip(CPackBase::GetLength());
    uint32_t count;
    // Dividing avoids the overflow of count * 4 and bounds the reserve below: 12 bytes left allow
    // at most 3 ids. The loop can therefore ignore the result of each read.
    if (!r.u32(m_cursor) || !r.u32(count) || count > r.remaining() / 4)
        return 0;
    m_uids.clear();
    m_uids.reserve(static_cast<qsizetype>(count));
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t uid = 0;
        r.u32(uid);
        m_uids.append(uid);
    }
    return 1;
}
