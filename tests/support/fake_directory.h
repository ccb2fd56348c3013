#pragma once

// An organisation held by the fake messaging server: it answers the department, user, group and
// online-user page requests with pages laid out as the client's packet classes read them, a few
// elements at a time, and the end markers when a request starts past the last element. Every
// reply passes through `shape` first, so a test can drop, repeat or damage it.

#include "support/fake_messaging_server.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>
#include <functional>

namespace testsupport {

struct DirDepartment {
    uint32_t seq = 0;
    uint32_t id = 0;
    uint32_t parentId = 0;
    QString name;
};

struct DirUser {
    uint32_t seq = 0;
    uint32_t uid = 0;
    uint32_t departmentId = 0;
    uint32_t sex = 0;
    uint32_t tState = 0;
    uint32_t online = 0;
    QString name;
    QString status;
    QString avatar;
};

struct DirGroup {
    uint32_t seq = 0;
    uint32_t id = 0;
    QString name;
    QString members;
};

class FakeDirectory {
public:
    using Shape = std::function<QList<QByteArray>(int16_t requestType, uint32_t start, const QByteArray& reply)>;

    // The unit information.
    uint32_t unitId = 77;
    QString unitName = QStringLiteral("Unit");
    QString updateTime = QStringLiteral("2024-05-01 08:00:00");
    QString logoPath = QStringLiteral("attachment/im/logo.bmp");
    QString title = QStringLiteral("Title");
    uint32_t sizeLimit = 4096;
    uint16_t flags = 1;

    // Listed in the order the server keeps them; a page holds the next elements whose sequence
    // number is at least the request's start.
    QList<DirDepartment> departments;
    QList<DirUser> users;
    QList<DirGroup> groups;
    // Online-user pages are cut from this list by index: start is the first index wanted.
    QList<uint32_t> online;
    int pageSize = 2;
    // Set before serve(); the default sends each reply once.
    Shape shape;

    FakeDirectory() = default;
    // Takes its answers back from the server it serves: they refer to this object.
    ~FakeDirectory();
    FakeDirectory(const FakeDirectory&) = delete;
    FakeDirectory& operator=(const FakeDirectory&) = delete;

    // Answers PT_GET_DEPARTMENTS, PT_GET_USERS, PT_GROUP_LIST and PT_GET_ONLINE_USERS.
    void serve(FakeMessagingServer& server);
    // The PT_UNIT_INFO datagram.
    QByteArray unitInfo() const;
    QByteArray departmentPage(uint32_t start) const;
    QByteArray userPage(uint32_t start) const;
    QByteArray groupPage(uint32_t start) const;
    QByteArray onlinePage(uint32_t start) const;

    // A small organisation: two departments under the unit, one below them, five users, two
    // groups, and three of the users online. Sequence numbers are spaced so that start values
    // show where they came from.
    void loadSample();
    // The start field of each request in order.
    static QList<uint32_t> starts(const QList<ReceivedDatagram>& requests);
    // What the server answers to a request of this type and start, before `shape`: a page, or
    // the end marker. A shape adds one of these to play a late reply to an earlier request.
    QByteArray reply(int16_t requestType, uint32_t start) const;

private:
    FakeMessagingServer* m_served = nullptr;
};

} // namespace testsupport
