// The paging thread against the fake messaging server: its requests and their start values, the
// resend of an unanswered request, recovery from a damaged or repeated page, the hand-over of its
// own arrays by message, the senders it listens to, and its logout when it stops.

#include "core/app_messages.h"
#include "core/log_file.h"
#include "directory/client_switch_thread.h"
#include "protocol/pack_presence.h"
#include "protocol/pack_types.h"
#include "support/bytes.h"
#include "support/fake_directory.h"
#include "support/fake_messaging_server.h"
#include "support/temp_program_folder.h"
#include "support/wait.h"
#include "transport/messaging_server.h"
#include "transport/thread_control_data.h"

#include <QCoreApplication>
#include <QUdpSocket>
#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

using namespace testsupport;

namespace {

constexpr int32_t kUid = 1000;

// Stands in for the session window: keeps every download handed to it.
struct HandOverSink : platform::MessageObject {
    intptr_t onMessage(platform::Message& m) override {
        if (m.msg == WM_THREAD_START)
            if (auto result = m.takeObject<PagedOrganisation>())
                results.push_back(std::move(result));
        return 0;
    }
    std::vector<std::unique_ptr<PagedOrganisation>> results;
};

class SwitchThread : public ::testing::Test {
protected:
    void SetUp() override { dir.loadSample(); }

    // Starts the thread and tells it where the server is, as the session window does.
    void start(int resendInterval = 40) {
        ASSERT_TRUE(runner.Start(10000 + static_cast<int>(QCoreApplication::applicationPid() % 10000), resendInterval));
        ASSERT_TRUE(waitUntil([&] { return registry.GetSwitchReady() == 1; }));
        handOver(server);
    }
    void handOver(const FakeMessagingServer& to) {
        platform::postMessage(runner.Thread(), WM_SERVER_ADDRESS, 0, 0,
                              platform::makePayload(ServerEndpoint{QHostAddress(QHostAddress::LocalHost), to.port()}));
    }
    void requestDownload(uint32_t generation = 1) {
        auto request = std::make_unique<SwitchStartRequest>();
        request->uid = kUid;
        request->updateTime = QStringLiteral("2024-05-01 08:00:00");
        request->unitName = QStringLiteral("Unit");
        request->generation = generation;
        platform::postMessage(runner.Thread(), WM_THREAD_START, 0, 0, std::move(request));
    }
    bool waitForHandOver(size_t count = 1) {
        return waitUntil([&] { return sink.results.size() >= count; });
    }
    QList<uint32_t> starts(int16_t type) const { return FakeDirectory::starts(server.receivedOfType(type)); }

    TempProgramFolder folder;
    FakeMessagingServer server;
    FakeDirectory dir;
    CThreadControlData registry;
    platform::Event quit;
    CLogFile log;
    HandOverSink sink;
    SwitchThreadRunner runner{registry, quit, [this] { return &sink; }, &log};
};

QList<int32_t> departmentIds(const CDepartmentRecordArray& a) {
    QList<int32_t> out;
    for (const CDepartmentRecord* d : a.Records())
        out.append(d->GetId());
    return out;
}

QList<int32_t> userIds(const CUserRecordArray& a) {
    QList<int32_t> out;
    for (const CUserRecord* u : a.Records())
        out.append(u->GetUid());
    return out;
}

} // namespace

TEST_F(SwitchThread, DownloadsDepartmentsThenUsersOnItsOwnSocketAndHandsThemOver) {
    // The first page ends with seq 41 after a higher one: the next request starts at 42, and the
    // page from 42 repeats department 2, which must not be added twice.
    dir.departments = {
        {10, 1, 0, QStringLiteral("总部")}, {50, 2, 1, QStringLiteral("Sales")}, {41, 3, 2, QStringLiteral("North")}};
    dir.pageSize = 3;
    dir.serve(server);
    start(60000); // no resend may cross a reply on a loaded machine: the exact sequence is checked
    requestDownload(7);
    ASSERT_TRUE(waitForHandOver());

    EXPECT_EQ(starts(PT_GET_DEPARTMENTS), (QList<uint32_t>{0, 42, 51}));
    EXPECT_EQ(starts(PT_GET_USERS), (QList<uint32_t>{0, 121, 141}));
    const auto requests = server.received();
    ASSERT_FALSE(requests.isEmpty());
    EXPECT_EQ(requests[0].data.toHex(' '), hexBytes("0600 e8030000 00000000 00000000").toHex(' '));
    for (const auto& d : requests)
        EXPECT_EQ(d.fromPort, registry.GetSwitchPort()) << "type " << d.type();
    EXPECT_EQ(server.countOfType(PT_GET_ONLINE_USERS) + server.countOfType(PT_GROUP_LIST), 0)
        << "online users and groups are the session's";

    const PagedOrganisation& r = *sink.results[0];
    EXPECT_EQ(r.generation, 7u);
    EXPECT_EQ(r.uid, kUid);
    EXPECT_EQ(r.departments.GetUpdateTime(), QStringLiteral("2024-05-01 08:00:00"));
    EXPECT_EQ(r.departments.GetUnitName(), QStringLiteral("Unit"));
    ASSERT_EQ(departmentIds(r.departments), (QList<int32_t>{1, 2, 3}));
    EXPECT_EQ(r.departments.GetAt(0)->GetName(), QStringLiteral("总部"));
    EXPECT_EQ(r.departments.GetAt(2)->GetParentId(), 2);
    EXPECT_EQ(r.departments.GetAt(2)->GetPosition(), 2);

    ASSERT_EQ(userIds(r.users), (QList<int32_t>{1000, 1001, 1002, 1003, 1004}));
    const CUserRecord* wang = r.users.GetAt(2);
    EXPECT_EQ(wang->GetName(), QStringLiteral("Wang"));
    EXPECT_EQ(wang->GetDeptId(), 2);
    EXPECT_EQ(wang->GetSex(), 1);
    EXPECT_EQ(wang->GetTState(), 2);
    EXPECT_EQ(wang->GetStatusText(), QStringLiteral("busy"));
    EXPECT_EQ(wang->GetAvatar(), QStringLiteral("w.png"));
    EXPECT_EQ(wang->GetPosition(), 3) << "the size of the array counting the new record";
    EXPECT_EQ(wang->GetOnlineState(), 0) << "the download does not carry presence";
}

TEST_F(SwitchThread, UnansweredRequestIsResentUntilAnswered) {
    start();
    requestDownload();
    ASSERT_TRUE(server.waitForType(PT_GET_DEPARTMENTS, 3));
    const auto sent = server.receivedOfType(PT_GET_DEPARTMENTS);
    for (const auto& d : sent)
        EXPECT_EQ(d.data, sent[0].data);
    EXPECT_TRUE(sink.results.empty());

    dir.serve(server);
    ASSERT_TRUE(waitForHandOver());
    EXPECT_EQ(sink.results[0]->users.GetSize(), 5);
}

TEST_F(SwitchThread, UnreadablePageIsAskedForAgain) {
    for (int16_t damaged : {PT_GET_DEPARTMENTS, PT_GET_USERS}) {
        SCOPED_TRACE(damaged);
        server.clearReceived();
        sink.results.clear();
        auto spoiled = std::make_shared<std::atomic<bool>>(false);
        // The first page of that kind loses its last bytes once.
        dir.shape = [damaged, spoiled](int16_t type, uint32_t start, const QByteArray& reply) {
            if (type == damaged && start == 0 && !spoiled->exchange(true))
                return QList<QByteArray>{reply.left(reply.size() - 3)};
            return QList<QByteArray>{reply};
        };
        dir.serve(server);
        if (!runner.Thread())
            start();
        requestDownload();
        ASSERT_TRUE(waitForHandOver());
        EXPECT_GE(starts(damaged).count(0u), 2);
        EXPECT_EQ(sink.results[0]->departments.GetSize(), 3);
        EXPECT_EQ(sink.results[0]->users.GetSize(), 5);
    }
}

TEST_F(SwitchThread, RepeatedRepliesAddNoRecordsAndDoNotDoubleTheRequests) {
    // Every reply, end markers included, arrives twice: what a late reply crossing a resend does.
    dir.shape = [](int16_t, uint32_t, const QByteArray& reply) { return QList<QByteArray>{reply, reply}; };
    dir.serve(server);
    start(5000); // no resends: every request below is the answer to a page
    requestDownload();
    ASSERT_TRUE(waitForHandOver());

    EXPECT_EQ(starts(PT_GET_DEPARTMENTS), (QList<uint32_t>{0, 21, 31}));
    EXPECT_EQ(starts(PT_GET_USERS), (QList<uint32_t>{0, 111, 131, 141}));
    EXPECT_EQ(departmentIds(sink.results[0]->departments), (QList<int32_t>{1, 2, 3}));
    EXPECT_EQ(userIds(sink.results[0]->users), (QList<int32_t>{1000, 1001, 1002, 1003, 1004}));
    EXPECT_TRUE(runner.Stop(kUid));
    QCoreApplication::processEvents();
    EXPECT_EQ(sink.results.size(), 1u) << "the repeated end marker hands nothing over again";
}

TEST_F(SwitchThread, ReplyToAnEarlierRequestIsDroppedAndTheRestIsAskedForOnce) {
    // Each late reply follows the answer to a later request: a page two requests late, and an
    // end marker after the next list has begun.
    struct Late {
        int16_t after;
        uint32_t afterStart;
        int16_t lateRequest;
        uint32_t lateStart;
    };
    for (const Late& late :
         {Late{PT_GET_DEPARTMENTS, 21, PT_GET_DEPARTMENTS, 0}, Late{PT_GET_USERS, 111, PT_GET_USERS, 0},
          Late{PT_GET_USERS, 111, PT_GET_DEPARTMENTS, 31}}) {
        SCOPED_TRACE(testing::Message() << late.lateRequest << " from " << late.lateStart);
        server.clearReceived();
        sink.results.clear();
        auto once = std::make_shared<std::atomic<bool>>(false);
        dir.shape = [this, late, once](int16_t type, uint32_t start, const QByteArray& reply) {
            if (type == late.after && start == late.afterStart && !once->exchange(true))
                return QList<QByteArray>{reply, dir.reply(late.lateRequest, late.lateStart)};
            return QList<QByteArray>{reply};
        };
        dir.serve(server);
        if (!runner.Thread())
            start(60000); // no resends: every request below is the answer to a reply
        requestDownload();
        ASSERT_TRUE(waitForHandOver());

        EXPECT_EQ(starts(PT_GET_DEPARTMENTS), (QList<uint32_t>{0, 21, 31}));
        EXPECT_EQ(starts(PT_GET_USERS), (QList<uint32_t>{0, 111, 131, 141}));
        EXPECT_EQ(departmentIds(sink.results[0]->departments), (QList<int32_t>{1, 2, 3}));
        EXPECT_EQ(userIds(sink.results[0]->users), (QList<int32_t>{1000, 1001, 1002, 1003, 1004}));
    }
}

TEST_F(SwitchThread, PageOfAnEarlierDownloadBeforeTheAnswerToANewStartLosesNothing) {
    // Started over while the earlier download ran: one of its pages (from 21 on) comes before the
    // answer to the new start's first request. It is taken for that answer; the real answer,
    // now below the waiting start, still brings its departments, and asks for nothing.
    auto once = std::make_shared<std::atomic<bool>>(false);
    dir.shape = [this, once](int16_t type, uint32_t start, const QByteArray& reply) {
        if (type == PT_GET_DEPARTMENTS && start == 0 && !once->exchange(true))
            return QList<QByteArray>{dir.reply(PT_GET_DEPARTMENTS, 21), reply};
        return QList<QByteArray>{reply};
    };
    dir.serve(server);
    start(60000);
    requestDownload();
    ASSERT_TRUE(waitForHandOver());
    EXPECT_EQ(starts(PT_GET_DEPARTMENTS), (QList<uint32_t>{0, 31}));
    QList<int32_t> ids = departmentIds(sink.results[0]->departments);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (QList<int32_t>{1, 2, 3}));
    EXPECT_EQ(sink.results[0]->users.GetSize(), 5);
}

TEST_F(SwitchThread, NewStartDropsWhatTheEarlierOneFetched) {
    // The first download gets every department and no user page until the second start was
    // taken: posted one after the other alone, a busy machine let the first finish in between.
    // Held by the answers too: the server may answer a late resend after the row's end.
    auto usersAnswered = std::make_shared<std::atomic<bool>>(false);
    dir.shape = [usersAnswered](int16_t type, uint32_t, const QByteArray& reply) -> QList<QByteArray> {
        if (type == PT_GET_USERS && !*usersAnswered)
            return {};
        return {reply};
    };
    dir.serve(server);
    start();
    requestDownload(1);
    ASSERT_TRUE(server.waitForType(PT_GET_USERS));
    // Past its departments, the first download asks for none again: a new request for the first
    // department is the second download's.
    const qsizetype firstPages = starts(PT_GET_DEPARTMENTS).count(0u);
    requestDownload(2);
    ASSERT_TRUE(waitUntil([&] { return starts(PT_GET_DEPARTMENTS).count(0u) > firstPages; }));
    *usersAnswered = true;
    ASSERT_TRUE(waitForHandOver());
    EXPECT_EQ(sink.results[0]->generation, 2u);
    EXPECT_EQ(sink.results[0]->departments.GetSize(), 3);
    EXPECT_EQ(sink.results[0]->users.GetSize(), 5);
}

TEST_F(SwitchThread, ListensOnlyToTheServersAddressAndPort) {
    start();
    requestDownload();
    ASSERT_TRUE(server.waitForType(PT_GET_DEPARTMENTS));

    // A department page that would ask for start 901 if it were taken, from another port of the
    // server's host, from another host, and from another host at the server's port.
    FakeDirectory forged;
    forged.departments = {{900, 66, 0, QStringLiteral("Forged")}};
    const QByteArray page = forged.departmentPage(0);
    const std::pair<const char*, uint16_t> senders[] = {
        {"127.0.0.1", 0}, {"127.0.0.2", 0}, {"127.0.0.2", server.port()}};
    for (const auto& [host, port] : senders) {
        QUdpSocket other;
        ASSERT_TRUE(other.bind(QHostAddress(QString::fromLatin1(host)), port)) << host << ":" << port;
        ASSERT_EQ(other.writeDatagram(page, QHostAddress::LocalHost, static_cast<quint16>(registry.GetSwitchPort())),
                  page.size());
    }
    dir.serve(server); // the next resend is answered
    ASSERT_TRUE(waitForHandOver());
    EXPECT_FALSE(starts(PT_GET_DEPARTMENTS).contains(901u));
    EXPECT_EQ(departmentIds(sink.results[0]->departments), (QList<int32_t>{1, 2, 3}));
}

TEST_F(SwitchThread, FollowsTheServerItIsToldOf) {
    // Only the session knows where the server is: a thread that was not told sends nowhere.
    ASSERT_TRUE(runner.Start(10000 + static_cast<int>(QCoreApplication::applicationPid() % 10000), 40));
    ASSERT_TRUE(waitUntil([&] { return registry.GetSwitchReady() == 1; }));
    requestDownload();
    handOver(server);
    ASSERT_TRUE(server.waitForType(PT_GET_DEPARTMENTS)) << "the resend goes out once the server is known";

    // The session moves to another server (a redirect): the resends follow, and the old server
    // is no longer heard.
    FakeMessagingServer moved;
    FakeDirectory movedDir; // goes before the server it serves
    movedDir.loadSample();
    handOver(moved);
    ASSERT_TRUE(moved.waitForType(PT_GET_DEPARTMENTS));
    FakeDirectory forged;
    forged.departments = {{900, 66, 0, QStringLiteral("Forged")}};
    server.sendTo(static_cast<uint16_t>(registry.GetSwitchPort()), forged.departmentPage(0));
    movedDir.serve(moved);
    ASSERT_TRUE(waitForHandOver());
    EXPECT_FALSE(FakeDirectory::starts(moved.receivedOfType(PT_GET_DEPARTMENTS)).contains(901u));
    EXPECT_EQ(departmentIds(sink.results[0]->departments), (QList<int32_t>{1, 2, 3}));
    EXPECT_TRUE(runner.Stop(kUid));
    ASSERT_TRUE(moved.waitForType(PT_LOGOUT)) << "the logout goes to the server of the moment";
}

TEST_F(SwitchThread, StopSendsTheLogoutFromItsSocketAndEnds) {
    start();
    const int port = registry.GetSwitchPort();
    EXPECT_GT(port, 0);
    EXPECT_TRUE(runner.Stop(kUid));
    EXPECT_EQ(runner.Thread(), nullptr);
    ASSERT_TRUE(server.waitForType(PT_LOGOUT));
    const auto logout = server.receivedOfType(PT_LOGOUT)[0];
    EXPECT_EQ(logout.fromPort, port);
    CPackState state;
    ASSERT_TRUE(state.Read(u8data(logout.data), u32size(logout.data)));
    EXPECT_EQ(state.GetUid(), static_cast<uint32_t>(kUid));
}
