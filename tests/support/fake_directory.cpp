/*
 * Answers four kinds of organisation request from lists the test fills in. serve() installs a
 * handler for each kind; it reads the start field of the request, lets reply() pick the page
 * builder and hands the resulting datagram to shape if one is set. The handlers run on the
 * server's thread and read the lists and shape without a lock, so these must be filled in before a
 * client asks. The server must outlive this object, because the destructor calls it.
 */
#include "support/fake_directory.h"

#include "protocol/pack_apply_list.h"
#include "protocol/pack_directory_lists.h"
#include "protocol/pack_types.h"
#include "protocol/pack_unit_reply.h"

namespace testsupport {

namespace {

QByteArray bare(int16_t type) {
    CPackBase p;
    p.SetType(static_cast<uint16_t>(type));
    return p.Serialize();
}

// The next elements of the list whose sequence number is at least start.
template <class T> QList<T> pageFrom(const QList<T>& all, uint32_t start, int size) {
    // Elements are taken in list order without sorting, so a list has to be kept in ascending seq
    // for the pages to follow one another. With the departments of loadSample() and a size of 2,
    // start 0 gives 10 and 20, start 21 gives 30, and start 31 gives nothing.
    QList<T> out;
    for (const T& e : all) {
        if (e.seq >= start && out.size() < size)
            out.append(e);
    }
    return out;
}

} // namespace

QByteArray FakeDirectory::unitInfo() const {
    CPackUnitReply r;
    r.SetValue(unitId);
    r.SetUnitName(unitName);
    r.SetOrgUpdateTime(updateTime);
    r.SetLogoPath(logoPath);
    r.SetTitle(title);
    r.SetSizeLimit(sizeLimit);
    r.SetFlags(flags);
    return r.Serialize();
}

QByteArray FakeDirectory::departmentPage(uint32_t start) const {
    const QList<DirDepartment> page = pageFrom(departments, start, pageSize);
    // With nothing left at or after start, a packet that carries just the end type goes out in
    // place of an empty list.
    if (page.isEmpty())
        return bare(PT_DEPARTMENTS_DONE);
    CPackDepartmentList list;
    for (const DirDepartment& d : page) {
        CPackDepartment e;
        e.m_seq = d.seq;
        e.m_id = d.id;
        e.m_parentId = d.parentId;
        e.m_name = d.name;
        list.GetDepartments().append(e);
    }
    return list.Serialize();
}

QByteArray FakeDirectory::userPage(uint32_t start) const {
    const QList<DirUser> page = pageFrom(users, start, pageSize);
    if (page.isEmpty())
        return bare(PT_USERS_DONE);
    CPackUserList list;
    for (const DirUser& u : page) {
        CPackUser e;
        e.m_seq = u.seq;
        e.m_uid = u.uid;
        e.m_departmentId = u.departmentId;
        e.m_sex = u.sex;
        e.m_tState = u.tState;
        e.m_onlineState = u.online;
        e.m_name = u.name;
        e.m_status = u.status;
        e.m_avatar = u.avatar;
        list.GetUsers().append(e);
    }
    return list.Serialize();
}

QByteArray FakeDirectory::groupPage(uint32_t start) const {
    const QList<DirGroup> page = pageFrom(groups, start, pageSize);
    if (page.isEmpty())
        return bare(PT_GROUPS_DONE);
    CPackGroupList list;
    for (const DirGroup& g : page) {
        CPackGroup e;
        e.m_seq = g.seq;
        e.m_id = g.id;
        e.m_name = g.name;
        e.m_members = g.members;
        list.GetGroups().append(e);
    }
    return list.Serialize();
}

QByteArray FakeDirectory::onlinePage(uint32_t start) const {
    CPackActiveUserList list;
    // The cursor ends as the index of the last uid on the page, not the next one wanted. With
    // three uids online and a page size of 2, start 0 gives two uids and cursor 1, and start 2
    // gives one uid and cursor 2. Start 3 gives an empty list with cursor 3: this request has no
    // end marker of its own.
    list.SetCursor(start);
    for (qsizetype i = start; i < online.size() && list.GetCount() < static_cast<uint32_t>(pageSize); ++i) {
        list.GetUids().append(online[i]);
        list.SetCursor(static_cast<uint32_t>(i));
    }
    return list.Serialize();
}

QByteArray FakeDirectory::reply(int16_t type, uint32_t start) const {
    switch (type) {
    case PT_GET_DEPARTMENTS:
        return departmentPage(start);
    case PT_GET_USERS:
        return userPage(start);
    case PT_GROUP_LIST:
        return groupPage(start);
    case PT_GET_ONLINE_USERS:
        return onlinePage(start);
    default:
        return {};
    }
}

FakeDirectory::~FakeDirectory() {
    // This drops all handlers of the server, also those set by others, and waits for one that is
    // still running with this object's pointer.
    if (m_served)
        m_served->clearHandlers();
}

void FakeDirectory::serve(FakeMessagingServer& server) {
    m_served = &server;
    for (int16_t type : {PT_GET_DEPARTMENTS, PT_GET_USERS, PT_GROUP_LIST, PT_GET_ONLINE_USERS}) {
        server.onType(type, [this, type](const ReceivedDatagram& d) -> QList<QByteArray> {
            // A request that cannot be read gets no answer at all, and shape is not asked about
            // it.
            CPackApplyList request;
            if (!request.Read(reinterpret_cast<const uint8_t*>(d.data.constData()),
                              static_cast<uint32_t>(d.data.size())))
                return {};
            const QByteArray bytes = reply(type, request.GetStart());
            return shape ? shape(type, request.GetStart(), bytes) : QList<QByteArray>{bytes};
        });
    }
}

void FakeDirectory::loadSample() {
    departments = {
        {10, 1, 0, QStringLiteral("总部")},
        {20, 2, 1, QStringLiteral("Sales")},
        {30, 3, 2, QStringLiteral("North")},
    };
    users = {
        {100, 1000, 1, 1, 0, 1, QStringLiteral("张三"), QStringLiteral("hello"), QStringLiteral("a.png")},
        {110, 1001, 2, 0, 1, 0, QStringLiteral("Li"), QString(), QString()},
        {120, 1002, 2, 1, 2, 1, QStringLiteral("Wang"), QStringLiteral("busy"), QStringLiteral("w.png")},
        {130, 1003, 3, 0, 0, 0, QStringLiteral("Zhao"), QString(), QString()},
        {140, 1004, 3, 1, 0, 0, QStringLiteral("Qian"), QString(), QStringLiteral("q.png")},
    };
    groups = {
        {5, 501, QStringLiteral("Team"), QStringLiteral("1000,1001,1002")},
        {6, 502, QStringLiteral("All"), QStringLiteral("1000,1003")},
    };
    // 4242 is the uid of no user above, so a client also meets an online uid it has no record for.
    online = {1001, 1003, 4242};
}

QList<uint32_t> FakeDirectory::starts(const QList<ReceivedDatagram>& requests) {
    QList<uint32_t> out;
    for (const ReceivedDatagram& d : requests) {
        CPackApplyList r;
        r.Read(reinterpret_cast<const uint8_t*>(d.data.constData()), static_cast<uint32_t>(d.data.size()));
        // One entry is added per request, so an index here matches the index in requests.
        out.append(r.GetStart());
    }
    return out;
}

} // namespace testsupport
