/*
 * Carries departments, users, groups and online user ids in pages. The three record classes only
 * size, write and read themselves. The template wraps a QList of one of them in a CPackBase
 * packet, and a thin subclass per record picks the type number and gives the list a named
 * accessor. Sizing works on the same m_elements that the accessors hand out, so a page can be
 * filled through the returned reference. The online-id page stands apart from the template,
 * because it holds bare numbers and a cursor beside them.
 */
#pragma once

// Directory pages: a header, a u32 count, then that many element records without header.

#include "protocol/pack_base.h"

#include <QList>
#include <QString>

class CPackDepartment {
public:
    uint32_t GetLength() const;
    void Write(uint8_t* buffer) const;
    int Read(const uint8_t* buffer, uint32_t length);

    uint32_t m_seq = 0;
    uint32_t m_id = 0;
    uint32_t m_parentId = 0;
    QString m_name;
};

class CPackUser {
public:
    uint32_t GetLength() const;
    void Write(uint8_t* buffer) const;
    int Read(const uint8_t* buffer, uint32_t length);

    uint32_t m_seq = 0;
    uint32_t m_uid = 0;
    uint32_t m_departmentId = 0;
    uint32_t m_sex = 0;
    uint32_t m_tState = 0; // selects the online icon family
    uint32_t m_onlineState = 0;
    QString m_name;
    QString m_status; // personal signature
    QString m_avatar;
};

class CPackGroup {
public:
    uint32_t GetLength() const;
    void Write(uint8_t* buffer) const;
    int Read(const uint8_t* buffer, uint32_t length);

    uint32_t m_seq = 0;
    uint32_t m_id = 0;
    QString m_name;
    QString m_members; // user ids joined by ","
};

// DefaultType reaches the packet through the constructor. The values 8, 12 and 56 below equal
// PT_DEPARTMENT_LIST, PT_USER_LIST and PT_GROUP_LIST and must change together with them.
template <class Element, int16_t DefaultType>
class CPackElementList : public CPackBase {
public:
    CPackElementList() { SetType(static_cast<uint16_t>(DefaultType)); }

    uint32_t GetLength() override {
        // The 4 is the count field, so an empty page is the header plus 4 bytes. Element lengths
        // are summed anew on each call, so edits made through the accessors are counted.
        uint32_t n = CPackBase::GetLength() + 4;
        for (const Element& e : m_elements)
            n += e.GetLength();
        return n;
    }
    void Write(uint8_t* buffer) override;
    // Each element is checked against the bytes left after the previous one.
    int Read(const uint8_t* buffer, uint32_t length) override;

protected:
    QList<Element> m_elements;
};

class CPackDepartmentList : public CPackElementList<CPackDepartment, 8> {
public:
    QList<CPackDepartment>& GetDepartments() { return m_elements; }
    const QList<CPackDepartment>& GetDepartments() const { return m_elements; }
};

class CPackUserList : public CPackElementList<CPackUser, 12> {
public:
    QList<CPackUser>& GetUsers() { return m_elements; }
    const QList<CPackUser>& GetUsers() const { return m_elements; }
};

class CPackGroupList : public CPackElementList<CPackGroup, 56> {
public:
    QList<CPackGroup>& GetGroups() { return m_elements; }
    const QList<CPackGroup>& GetGroups() const { return m_elements; }
};

// A page of online user ids; an empty page ends the series.
class CPackActiveUserList : public CPackBase {
public:
    CPackActiveUserList();

    uint32_t GetCursor() const { return m_cursor; }
    // The number of ids in this page, not of all users online.
    uint32_t GetCount() const { return static_cast<uint32_t>(m_uids.size()); }
    QList<uint32_t>& GetUids() { return m_uids; }
    void SetCursor(uint32_t v) { m_cursor = v; }

    uint32_t GetLength() override;
    void Write(uint8_t* buffer) override;
    int Read(const uint8_t* buffer, uint32_t length) override;

private:
    uint32_t m_cursor = 0;
    QList<uint32_t> m_uids;
};
