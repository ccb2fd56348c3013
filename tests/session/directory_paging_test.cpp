// The directory after sign-in against the fake messaging server: the unit information decides
// between downloading the organisation and paging the online users; the download runs on the
// session socket or in the paging thread; damaged and repeated pages; what is stored and reloaded;
// and the presence, signature and avatar notices.

#include "core/app_messages.h"
#include "core/qn_sqlite.h"
#include "directory/client_switch_thread.h"
#include "protocol/pack_directory_lists.h"
#include "protocol/pack_presence.h"
#include "protocol/pack_types.h"
#include "session/session_fixture.h"
#include "support/bytes.h"
#include "support/fake_directory.h"
#include "support/wait.h"

#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <memory>

using namespace testsupport;
using namespace sessiontest;

namespace {

// The uid that the login reply hands out. It also names the database file, so an old directory
// written before the login is the one the client opens afterwards.
constexpr uint32_t kOwnUid = 1000;
// Differs from the sample's update time, which makes the client treat a directory stored with it
// as out of date and download a new one.
const QString kOldTime = QStringLiteral("2023-01-01 00:00:00");

// The array's order is kept and the tests compare whole lists, so a wrong order fails just like a
// missing or doubled record.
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

// What the user's database holds.
struct Stored {
    // Filled from the database and not from the live arrays, so a check on it shows what was
    // really saved.
    QString updateTime;
    QString unitName;
    QList<int32_t> departments;
    QList<int32_t> users;
};

// A test sets intervals and dir.shape first, then signs in, then compares three views of the
// result: the requests the server received, the app's live arrays and the rows in the database.
// Stored directories must be written before the sign-in, because that is when the client decides
// whether its copy is current.
class DirectoryPaging : public Session {
protected:
    // The base set-up comes first because shorten() writes into the session it creates. The sample
    // must be loaded before any sign-in, since the unit information and all pages are built from
    // it.
    void SetUp() override {
        Session::SetUp();
        shorten();
        dir.loadSample();
    }
    void TearDown() override {
        // The thread posts into the session: it goes first.
        if (app)
            app->StopSwitchThread();
        Session::TearDown();
    }
    // Keep-alives would sign in again after a few unanswered ticks: out of the way here.
    void shorten() {
        session->m_keepAliveInterval = 60000;
        session->m_loginKeepAliveInterval = 60000;
        session->m_heartbeatInterval = 60000;
    }
    // With uid 1000 the file is vantrelPro1000.db in the app's data folder.
    QString databasePath() const { return app->m_dataFolder + QStringLiteral("vantrelPro%1.db").arg(kOwnUid); }

    // An earlier session's directory: department 9 with users 1000 and 1001, stored at `time`.
    void storeOldDirectory(const QString& time) {
        // A connection of its own, because this runs before the sign-in and does not rely on the
        // app having its database open.
        CppSQLite3DB db;
        CQNSQLite::Open(databasePath(), &db);
        CDepartmentRecordArray departments;
        auto* d = new CDepartmentRecord;
        d->SetId(9);
        d->SetName(QStringLiteral("Old"));
        departments.Add(d);
        CUserRecordArray users;
        for (int32_t uid : {1000, 1001}) {
            auto* u = new CUserRecord;
            u->SetUid(uid);
            u->SetName(QStringLiteral("Old%1").arg(uid));
            u->SetDeptId(9);
            users.Add(u);
        }
        // A failed ASSERT leaves this helper only; the calling test runs on to its own checks.
        ASSERT_TRUE(CQNSQLite::SaveOrganisation(departments, users, &db));
        // This time is what the login weighs against the server's: equal keeps the stored
        // directory, different brings a download.
        CQNSQLite::SaveUnit(QStringLiteral("Old unit"), time, 0, 0, &db);
        departments.DeleteAll();
        users.DeleteAll();
    }
    // Reads through the app's own connection. The ids are copied into plain lists before
    // DeleteAll, so nothing in the result points at a released record.
    Stored stored() {
        Stored s;
        CppSQLite3DB& db = app->GetDatabase();
        int count = 0, max = 0;
        CQNSQLite::LoadUnit(s.updateTime, count, max, &db);
        s.unitName = CQNSQLite::GetUnitName(&db);
        CDepartmentRecordArray departments;
        CQNSQLite::LoadDepartments(&db, departments);
        CUserRecordArray users;
        CQNSQLite::LoadUsers(&db, users, 1, static_cast<int>(kOwnUid));
        s.departments = departmentIds(departments);
        s.users = userIds(users);
        departments.DeleteAll();
        users.DeleteAll();
        return s;
    }

    // One login request is answered with two datagrams, the login reply and then the unit
    // information that starts the directory stage. All handlers are in place before StartLogin, so
    // no request of the sequence finds the server without an answer.
    void signIn() {
        server.onType(PT_LOGIN, [this](const ReceivedDatagram&) {
            return QList<QByteArray>{loginReply(1, kOwnUid), dir.unitInfo()};
        });
        dir.serve(server);
        session->StartLogin();
    }
    // Signed in with the end of the groups seen: the whole sequence ran.
    void signInAndWait() {
        signIn();
        // Both waits are needed. The groups may all be there after the first group page, while the
        // request for the rest is still open; the status goes out only when the groups have ended.
        // The status alone is seen on the server's side and says nothing about the number of
        // groups.
        ASSERT_TRUE(server.waitForType(PT_STATUS));
        ASSERT_TRUE(waitUntil([&] { return app->GetGroups().GetSize() == dir.groups.size(); }));
    }
    // Start values in order of arrival with repeats kept, so a page asked for twice shows up as a
    // doubled number.
    QList<uint32_t> starts(int16_t type) const { return FakeDirectory::starts(server.receivedOfType(type)); }
    // Counts notices with exactly this value. A posted notice is counted only once the event loop
    // has delivered it, so callers wait or process events first.
    int stateChangedNotices(intptr_t value) const {
        return static_cast<int>(std::count(mainWindow.events.posted.begin(), mainWindow.events.posted.end(),
                                           std::pair<uintptr_t, intptr_t>{NOTIFY_STATE_CHANGED, value}));
    }
    int allStateChangedNotices() const {
        return static_cast<int>(std::count_if(mainWindow.events.posted.begin(), mainWindow.events.posted.end(),
                                              [](const auto& e) { return e.first == NOTIFY_STATE_CHANGED; }));
    }
    // Null when the directory holds no such uid, which is the case before the stored or downloaded
    // records are in.
    CUserRecord* user(int32_t uid) { return app->GetUsers().FindByUid(uid); }

    // Its shape hook turns each reply into a list of datagrams: an empty list leaves the request
    // unanswered, two entries send two replies.
    FakeDirectory dir;
};

} // namespace

TEST_F(DirectoryPaging, ChangedOrganisationIsPagedOnTheSessionSocketInOrder) {
    // An unanswered request is resent after this interval. A short one could repeat a request on a
    // slow machine and break the exact lists of starts below.
    session->m_lastRequestInterval = 5000; // every request below answers a page
    signInAndWait();

    // Departments, then users, then groups, each from 0 and then from the last seq + 1.
    QList<int16_t> order;
    // Runs of the same type collapse into one entry, so three department, four user and two group
    // requests give three entries. A department request after the first user request would add a
    // fourth and fail the comparison.
    for (const auto& d : server.received()) {
        if (d.type() == PT_GET_DEPARTMENTS || d.type() == PT_GET_USERS || d.type() == PT_GROUP_LIST) {
            if (order.isEmpty() || order.last() != d.type())
                order.append(d.type());
            EXPECT_EQ(d.fromPort, clientPort());
        }
    }
    EXPECT_EQ(order, (QList<int16_t>{PT_GET_DEPARTMENTS, PT_GET_USERS, PT_GROUP_LIST}));
    // The first page ends at seq 20, so the next start is 21; that page ends at 30, so the next is
    // 31, whose reply ends the list. Users go the same way with pages ending at 110, 130 and 140.
    EXPECT_EQ(starts(PT_GET_DEPARTMENTS), (QList<uint32_t>{0, 21, 31}));
    EXPECT_EQ(starts(PT_GET_USERS), (QList<uint32_t>{0, 111, 131, 141}));
    EXPECT_EQ(starts(PT_GROUP_LIST), (QList<uint32_t>{0, 7}));
    // The bytes e8 03 00 00 are 0x3E8, the own uid 1000 with the low byte first. Comparing hex
    // text keeps a failure readable.
    EXPECT_EQ(server.receivedOfType(PT_GET_DEPARTMENTS)[0].data.toHex(' '),
              hexBytes("0600 e8030000 00000000 00000000").toHex(' '));
    EXPECT_EQ(server.countOfType(PT_GET_ONLINE_USERS), 1) << "only the login's: the user pages carry presence";

    EXPECT_EQ(departmentIds(app->GetDepartments()), (QList<int32_t>{1, 2, 3}));
    EXPECT_EQ(app->GetDepartments().GetAt(2)->GetPosition(), 2);
    EXPECT_EQ(userIds(app->GetUsers()), (QList<int32_t>{1000, 1001, 1002, 1003, 1004}));
    // The user pages give 1002 as online and 1001 as offline, while the online pages give 1001 as
    // online. Which of the two is online therefore tells where the presence came from.
    EXPECT_EQ(user(1002)->GetOnlineState(), 1);
    EXPECT_EQ(user(1001)->GetOnlineState(), 0);
    EXPECT_EQ(user(1002)->GetStatusText(), QStringLiteral("busy"));
    EXPECT_EQ(user(1002)->GetPosition(), 3);
    EXPECT_EQ(app->GetGroups().FindById(501)->GetMembers(), (QList<uint32_t>{1000, 1001, 1002}));
    EXPECT_EQ(app->Directory().UnitId(), 77);

    CClientInfo& info = app->GetClientData();
    EXPECT_EQ(info.GetLimit(), 4096) << "the server's limit holds on the download path too";
    EXPECT_EQ(info.GetTitle(), QStringLiteral("Title"));

    const Stored s = stored();
    EXPECT_EQ(s.updateTime, dir.updateTime);
    EXPECT_EQ(s.unitName, QStringLiteral("Unit"));
    EXPECT_EQ(s.departments, (QList<int32_t>{1, 2, 3}));
    EXPECT_EQ(s.users.size(), 5);
    // The notice reaches the main window as a posted event, which may still be queued when the
    // last group came in.
    EXPECT_TRUE(waitUntil([&] { return stateChangedNotices(0) >= 1; }));
    CPackState status;
    const QByteArray last = server.receivedOfType(PT_STATUS).last().data;
    ASSERT_TRUE(status.Read(u8data(last), u32size(last)));
    EXPECT_EQ(status.GetUid(), kOwnUid);
    // The status stays recorded as the last request, so only the stopped timer keeps it from going
    // out again. The cast is there because char may be signed.
    EXPECT_EQ(static_cast<uint8_t>(session->GetLastRequest().at(0)), PT_STATUS);
    EXPECT_FALSE(session->IsTimerRunning(CMessage::kTimerLastRequest)) << "the status is not resent";
}

struct UpdateTimeCase {
    const char* name;
    // When false, no database is written beforehand and storedTime is not used.
    bool hasStoredDirectory;
    const char* storedTime;
    bool downloads;
};

class UpdateTimeDecides : public DirectoryPaging, public ::testing::WithParamInterface<UpdateTimeCase> {};

TEST_P(UpdateTimeDecides, DownloadOrOnlineUsers) {
    const UpdateTimeCase& c = GetParam();
    if (c.hasStoredDirectory)
        storeOldDirectory(QString::fromLatin1(c.storedTime));
    signInAndWait();

    if (c.downloads) {
        // value(0, 99) yields 99 when no request came, so a missing download fails the comparison
        // instead of reading past the end of the list.
        EXPECT_EQ(starts(PT_GET_DEPARTMENTS).value(0, 99), 0u);
        EXPECT_EQ(departmentIds(app->GetDepartments()), (QList<int32_t>{1, 2, 3}));
        EXPECT_EQ(stored().updateTime, dir.updateTime);
    } else {
        EXPECT_EQ(server.countOfType(PT_GET_DEPARTMENTS) + server.countOfType(PT_GET_USERS), 0);
        // The stored directory, with the online pages' presence; 4242 has no record and is
        // skipped, and the pages still go on to the end.
        EXPECT_EQ(departmentIds(app->GetDepartments()), (QList<int32_t>{9}));
        EXPECT_EQ(userIds(app->GetUsers()), (QList<int32_t>{1000, 1001}));
        EXPECT_EQ(user(1001)->GetOnlineState(), 1);
        EXPECT_EQ(user(1000)->GetOnlineState(), 0);
        // Only containment is checked: the resend interval is left as the fixture set it, so
        // repeats may add further starts.
        EXPECT_TRUE(starts(PT_GET_ONLINE_USERS).contains(3u));
        EXPECT_EQ(stored().updateTime, QString::fromLatin1(c.storedTime));
    }
    EXPECT_EQ(starts(PT_GROUP_LIST).value(0, 99), 0u) << "groups are paged at every login";
}

// SameTime carries the sample's own update time and is the one row that keeps the stored
// directory. The last argument turns each row's name into the test name, so names may hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Rows, UpdateTimeDecides,
                         ::testing::Values(UpdateTimeCase{"NewDatabase", false, "", true},
                                           UpdateTimeCase{"EmptyStoredTime", true, "", true},
                                           UpdateTimeCase{"OlderStoredTime", true, "2023-01-01 00:00:00", true},
                                           UpdateTimeCase{"SameTime", true, "2024-05-01 08:00:00", false}),
                         [](const auto& info) { return std::string(info.param.name); });

class DamagedPage : public DirectoryPaging, public ::testing::WithParamInterface<int16_t> {};

TEST_P(DamagedPage, IsAskedForAgainInsteadOfStalling) {
    const int16_t damaged = GetParam();
    // An atomic cannot be copied, so the lambda holds it through a shared pointer and every copy
    // of the lambda shares the one flag.
    auto spoiled = std::make_shared<std::atomic<bool>>(false);
    dir.shape = [damaged, spoiled](int16_t type, uint32_t start, const QByteArray& reply) {
        // The first matching request finds false, sets the flag and gets a page three bytes short;
        // the repeat finds true and gets it whole. The flag is tested last, so requests of other
        // types or starts do not use it up.
        if (type == damaged && start == 0 && !spoiled->exchange(true))
            return QList<QByteArray>{reply.left(reply.size() - 3)};
        return QList<QByteArray>{reply};
    };
    signInAndWait();
    // At least two, not exactly two: the resend timer may add more.
    EXPECT_GE(starts(damaged).count(0u), 2);
    EXPECT_EQ(app->GetDepartments().GetSize(), 3);
    EXPECT_EQ(app->GetUsers().GetSize(), 5);
}

INSTANTIATE_TEST_SUITE_P(Types, DamagedPage, ::testing::Values(PT_GET_DEPARTMENTS, PT_GET_USERS, PT_GROUP_LIST));

TEST_F(DirectoryPaging, RepeatedRepliesAddNoRecordsAndDoNotDoubleTheRequests) {
    session->m_lastRequestInterval = 5000;
    // The second copy of page 0 arrives when start 21 has already been requested. If it were taken
    // as a new answer, 21 would be asked for twice and the exact lists below would not match.
    dir.shape = [](int16_t, uint32_t, const QByteArray& reply) { return QList<QByteArray>{reply, reply}; };
    signInAndWait();
    EXPECT_EQ(starts(PT_GET_DEPARTMENTS), (QList<uint32_t>{0, 21, 31}));
    EXPECT_EQ(starts(PT_GET_USERS), (QList<uint32_t>{0, 111, 131, 141}));
    EXPECT_EQ(starts(PT_GROUP_LIST), (QList<uint32_t>{0, 7}));
    EXPECT_EQ(departmentIds(app->GetDepartments()), (QList<int32_t>{1, 2, 3}));
    EXPECT_EQ(userIds(app->GetUsers()), (QList<int32_t>{1000, 1001, 1002, 1003, 1004}));
    EXPECT_EQ(app->GetGroups().GetSize(), 2);
}

// A reply to an earlier request that arrives after the answer to a later one: the request it
// would lead to was asked for already, and asking again would walk the rest of the list twice.
struct LateReplyCase {
    const char* name;
    int16_t after;       // the request whose answer the late reply follows...
    uint32_t afterStart; // ...with this start
    int16_t lateRequest; // the late reply answers this request...
    uint32_t lateStart;  // ...with this start
};

class LateReply : public DirectoryPaging, public ::testing::WithParamInterface<LateReplyCase> {};

TEST_P(LateReply, IsDroppedAndTheRestIsAskedForOnce) {
    const LateReplyCase& c = GetParam();
    session->m_lastRequestInterval = 5000; // every request below answers a reply
    auto once = std::make_shared<std::atomic<bool>>(false);
    dir.shape = [this, c, once](int16_t type, uint32_t start, const QByteArray& reply) {
        // Both datagrams go out in answer to one request, with the right reply first, so the
        // session has moved on when the old one comes in. The flag lets this happen once per test.
        if (type == c.after && start == c.afterStart && !once->exchange(true))
            return QList<QByteArray>{reply, dir.reply(c.lateRequest, c.lateStart)};
        return QList<QByteArray>{reply};
    };
    signInAndWait();
    // Lets anything still queued be handled, so that a surplus request has its chance to appear
    // before the exact counts.
    QCoreApplication::processEvents();
    EXPECT_EQ(starts(PT_GET_DEPARTMENTS), (QList<uint32_t>{0, 21, 31}));
    EXPECT_EQ(starts(PT_GET_USERS), (QList<uint32_t>{0, 111, 131, 141}));
    EXPECT_EQ(starts(PT_GROUP_LIST), (QList<uint32_t>{0, 7}));
    EXPECT_EQ(departmentIds(app->GetDepartments()), (QList<int32_t>{1, 2, 3}));
    EXPECT_EQ(userIds(app->GetUsers()), (QList<int32_t>{1000, 1001, 1002, 1003, 1004}));
    EXPECT_EQ(app->GetGroups().GetSize(), 2);
    EXPECT_EQ(server.countOfType(PT_STATUS), 1) << "the groups end once";
}

// In UserPage the reply to start 0 comes after the one to 111 and would lead to 111 again. In the
// two Done rows the late reply is the end of a finished list: accepting it would start the users,
// or the groups, from 0 a second time.
INSTANTIATE_TEST_SUITE_P(Rows, LateReply,
                         ::testing::Values(LateReplyCase{"DepartmentPage", PT_GET_DEPARTMENTS, 21, PT_GET_DEPARTMENTS,
                                                         0},
                                           LateReplyCase{"UserPage", PT_GET_USERS, 111, PT_GET_USERS, 0},
                                           LateReplyCase{"GroupPage", PT_GROUP_LIST, 7, PT_GROUP_LIST, 0},
                                           LateReplyCase{"DepartmentsDone", PT_GET_USERS, 111, PT_GET_DEPARTMENTS, 31},
                                           LateReplyCase{"UsersDone", PT_GROUP_LIST, 0, PT_GET_USERS, 141}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DirectoryPaging, DirectoryIsStoredAndReloadedByTheNextSession) {
    signInAndWait();
    // Plain copies of the ids, because the records go away with the app below.
    const QList<int32_t> departments = departmentIds(app->GetDepartments());
    const QList<int32_t> users = userIds(app->GetUsers());

    // A new run of the client on the same data folder; the server's time has not changed.
    app->StopSwitchThread();
    // The session was built with references into the app, so it has to go before the app does.
    session.reset();
    app.reset();
    // Without this the first run's department requests would be counted in the check for zero
    // below.
    server.clearReceived();
    app = std::make_unique<CvantrelProApp>();
    app->m_setup.m_userName = " ab ";
    app->m_setup.m_imServer = "127.0.0.1";
    app->m_setup.m_serverPort = server.port();
    app->m_setup.RestoreServerAddress();
    // The process id spreads test processes running side by side over ports 20000 to 39999;
    // process 45123 gets 25123.
    ASSERT_EQ(app->GetSocket().CreateSessionSocketAt(20000 + (QCoreApplication::applicationPid() % 20000)), 1);
    app->SetMainWindow(&mainWindow);
    session = std::make_unique<CMessage>(
        *app, app->Services(), app->Directory(), *app, app->m_notices, app->Settings(), app->Ending(),
        std::make_unique<ToolWindowFactory>(app->NoteContext()),
        std::make_unique<ConversationWindowFactory>(*app, *app, app->Services(), app->Directory(),
                                                    app->m_notices.WindowQueues(), app->Settings(), app->m_chatShared));
    session->m_lastRequestInterval = 60;
    // The intervals set earlier belonged to the session that was just destroyed; the new one needs
    // them again.
    shorten();
    session->OnInitDialog();
    signInAndWait();

    // No department request in this run, so the records compared next can only have come from the
    // database.
    EXPECT_EQ(server.countOfType(PT_GET_DEPARTMENTS), 0);
    EXPECT_EQ(departmentIds(app->GetDepartments()), departments);
    EXPECT_EQ(userIds(app->GetUsers()), users);
    EXPECT_EQ(app->GetDepartments().GetUnitName(), QStringLiteral("Unit"));
    EXPECT_EQ(app->GetDepartments().FindById(3)->GetParentId(), 2);
    const CUserRecord* wang = user(1002);
    EXPECT_EQ(wang->GetName(), QStringLiteral("Wang"));
    EXPECT_EQ(wang->GetDeptId(), 2);
    EXPECT_EQ(wang->GetTState(), 2);
    EXPECT_EQ(wang->GetStatusText(), QStringLiteral("busy"));
    EXPECT_EQ(wang->GetAvatar(), QStringLiteral("w.png"));
}

// With the paging switch on: the thread downloads departments and users on its own socket, while
// the online users and the groups go over the session socket.
class ThreadPaging : public DirectoryPaging {
protected:
    void SetUp() override {
        DirectoryPaging::SetUp();
        app->m_setup.m_asyncUserList = 1;
        // Gives 10000 to 19999, below the session port range used in the reload test; process
        // 45123 gets 15123.
        app->m_setup.m_clientPortBase = 10000 + static_cast<int>(QCoreApplication::applicationPid() % 10000);
        ASSERT_TRUE(app->StartSwitchThread(40));
        // The switch port differs from the session's once the thread has its own socket. Tests
        // sign in only after that, so that the download finds the thread ready.
        ASSERT_TRUE(waitUntil([&] { return app->GetThreadControlData().GetSwitchPort() != clientPort(); }));
    }
    // The old directory has two users and another time, so neither half holds before the download
    // has reached the live arrays.
    bool downloadApplied() {
        return app->GetUsers().GetSize() == 5 && app->GetDepartments().GetUpdateTime() == dir.updateTime;
    }
};

TEST_F(ThreadPaging, DownloadIsAppliedAtOnceKeepingPresenceAndTheUnitName) {
    storeOldDirectory(kOldTime);
    // The thread's user pages wait until the online users are done (the group request follows),
    // so the download lands on records that already hold presence.
    dir.shape = [this](int16_t type, uint32_t, const QByteArray& reply) {
        // A user request before the first group request gets no answer, so the download can finish
        // only when the thread asks again later.
        if (type == PT_GET_USERS && server.countOfType(PT_GROUP_LIST) == 0)
            return QList<QByteArray>{};
        return QList<QByteArray>{reply};
    };
    signIn();
    // The null check covers the time before the stored directory is loaded.
    ASSERT_TRUE(waitUntil([&] { return user(1001) && user(1001)->GetOnlineState() == 1; }));
    // Kept only to compare addresses later and never dereferenced, so the check holds even if the
    // record had been replaced.
    const CUserRecord* before = user(1001);
    ASSERT_TRUE(waitUntil([&] { return downloadApplied(); }));

    const int switchPort = app->GetThreadControlData().GetSwitchPort();
    for (int16_t type : {PT_GET_DEPARTMENTS, PT_GET_USERS}) {
        // Without this an empty list would skip the loop and the port check would pass with
        // nothing checked.
        ASSERT_GT(server.countOfType(type), 0);
        for (const auto& d : server.receivedOfType(type))
            EXPECT_EQ(d.fromPort, switchPort);
    }
    for (int16_t type : {PT_GET_ONLINE_USERS, PT_GROUP_LIST}) {
        ASSERT_GT(server.countOfType(type), 0);
        for (const auto& d : server.receivedOfType(type))
            EXPECT_EQ(d.fromPort, clientPort());
    }

    EXPECT_EQ(departmentIds(app->GetDepartments()), (QList<int32_t>{1, 2, 3})) << "department 9 is gone";
    EXPECT_EQ(userIds(app->GetUsers()), (QList<int32_t>{1000, 1001, 1002, 1003, 1004}));
    EXPECT_EQ(user(1001), before) << "updated in place";
    // The name changes from Old1001 to the downloaded one while presence stays at 1, although the
    // user pages themselves give 1001 as offline.
    EXPECT_EQ(user(1001)->GetName(), QStringLiteral("Li"));
    EXPECT_EQ(user(1001)->GetOnlineState(), 1) << "presence kept by uid";
    EXPECT_EQ(app->GetDepartments().GetUnitName(), QStringLiteral("Unit"));
    EXPECT_EQ(departmentIds(app->Directory().GetDepartments2()), (QList<int32_t>{1, 2, 3}))
        << "the hand-over lands here";
    EXPECT_EQ(app->Directory().GetUsers3().GetSize(), 5);

    const Stored s = stored();
    EXPECT_EQ(s.updateTime, dir.updateTime);
    EXPECT_EQ(s.unitName, QStringLiteral("Unit"));
    EXPECT_EQ(s.departments, (QList<int32_t>{1, 2, 3}));
    EXPECT_EQ(s.users.size(), 5);
}

// The thread may start after the login began, when the session has already handed the server's
// address out: the download request itself brings the address along.
TEST_F(DirectoryPaging, ThreadStartedAfterTheLoginBeganStillDownloads) {
    storeOldDirectory(kOldTime);
    app->m_setup.m_asyncUserList = 1;
    app->m_setup.m_clientPortBase = 10000 + static_cast<int>(QCoreApplication::applicationPid() % 10000);
    // This login answer leaves out the unit information, so the session gets through its sequence
    // without deciding on a download.
    server.onType(PT_LOGIN, [this](const ReceivedDatagram&) { return QList<QByteArray>{loginReply(1, kOwnUid)}; });
    dir.serve(server);
    session->StartLogin();
    ASSERT_TRUE(server.waitForType(PT_STATUS));

    ASSERT_TRUE(app->StartSwitchThread(40));
    ASSERT_TRUE(waitUntil([&] { return app->GetThreadControlData().GetSwitchPort() != clientPort(); }));
    // Sent by hand now that the thread is running: the old stored time makes the session ask the
    // thread for a download.
    server.sendTo(clientPort(), dir.unitInfo());

    ASSERT_TRUE(waitUntil([&] { return app->GetUsers().GetSize() == 5; }));
    const int switchPort = app->GetThreadControlData().GetSwitchPort();
    ASSERT_GT(server.countOfType(PT_GET_DEPARTMENTS), 0);
    for (const auto& d : server.receivedOfType(PT_GET_DEPARTMENTS))
        EXPECT_EQ(d.fromPort, switchPort);
}

TEST_F(ThreadPaging, LaterSaveOfTheSessionDoesNotBringTheOldDirectoryBack) {
    storeOldDirectory(kOldTime);
    // The online users end only after the download was saved: their end saves the live arrays.
    auto holdOnline = std::make_shared<std::atomic<bool>>(true);
    dir.shape = [holdOnline](int16_t type, uint32_t, const QByteArray& reply) {
        // While held, online requests get no answer and the session stays in that stage; after the
        // release the next repeat is answered.
        if (type == PT_GET_ONLINE_USERS && holdOnline->load())
            return QList<QByteArray>{};
        return QList<QByteArray>{reply};
    };
    signIn();
    ASSERT_TRUE(waitUntil([&] { return downloadApplied(); }));
    // No group request yet proves that the online stage was still open when the download was
    // applied.
    EXPECT_EQ(server.countOfType(PT_GROUP_LIST), 0);
    holdOnline->store(false);
    ASSERT_TRUE(server.waitForType(PT_STATUS));
    ASSERT_TRUE(waitUntil([&] { return app->GetGroups().GetSize() == 2; }));

    // Had the later save used records from before the download, department 9 and the old time
    // would be back here.
    const Stored s = stored();
    EXPECT_EQ(s.updateTime, dir.updateTime);
    EXPECT_EQ(s.unitName, QStringLiteral("Unit"));
    EXPECT_EQ(s.departments, (QList<int32_t>{1, 2, 3}));
    EXPECT_EQ(s.users, (QList<int32_t>{1000, 1001, 1002, 1003, 1004}));
}

TEST_F(DirectoryPaging, UserStateNoticesSetPresenceBothWays) {
    signInAndWait();
    // User 1003 may already be online when the first notice arrives. The 0 and the second 1 are
    // then still real changes, one in each direction.
    for (uint32_t state : {1u, 0u, 1u}) {
        CPackState notice;
        notice.SetType(PT_USER_STATE);
        notice.SetUid(1003);
        notice.SetState(state);
        server.sendTo(clientPort(), notice.Serialize());
        ASSERT_TRUE(waitUntil([&] { return user(1003)->GetOnlineState() == static_cast<int32_t>(state); }));
    }
}

struct ProfileCase {
    const char* name;
    int16_t type;
    uint32_t uid;
    intptr_t notice; // lParam of NOTIFY_STATE_CHANGED, or -1 for none
};

class ProfileNotice : public DirectoryPaging, public ::testing::WithParamInterface<ProfileCase> {};

TEST_P(ProfileNotice, UpdatesRecordAndRowAndTellsTheMainWindowAboutTheOwnUser) {
    const ProfileCase& c = GetParam();
    signInAndWait();
    // Notices left over from the sign-in must be delivered before the baseline is taken, or they
    // would count as caused by the notice under test.
    QCoreApplication::processEvents();
    const int before = allStateChangedNotices();
    const int beforeWithValue = stateChangedNotices(c.notice);

    CPackSign notice;
    notice.SetType(static_cast<uint16_t>(c.type));
    notice.SetUid(c.uid);
    notice.SetSign(QStringLiteral("新的"));
    server.sendTo(clientPort(), notice.Serialize());
    // Signature and avatar notices share one packet class and differ only in type, so the type
    // picks the field to compare.
    const auto field = [&](const CUserRecord* u) { return c.type == PT_SIGN ? u->GetStatusText() : u->GetAvatar(); };
    ASSERT_TRUE(waitUntil([&] { return field(user(static_cast<int32_t>(c.uid))) == QStringLiteral("新的"); }));
    QCoreApplication::processEvents();

    // Loaded afresh from the database, since the live record alone would not show that the change
    // was written.
    CUserRecordArray rows;
    CQNSQLite::LoadUsers(&app->GetDatabase(), rows, 1, static_cast<int>(kOwnUid));
    ASSERT_NE(rows.FindByUid(static_cast<int32_t>(c.uid)), nullptr);
    EXPECT_EQ(field(rows.FindByUid(static_cast<int32_t>(c.uid))), QStringLiteral("新的"));
    rows.DeleteAll();
    if (c.notice >= 0) {
        // The two counts together demand exactly one new notice with the expected value; a second
        // one with another value would fail the total.
        EXPECT_EQ(stateChangedNotices(c.notice), beforeWithValue + 1);
        EXPECT_EQ(allStateChangedNotices(), before + 1);
    } else {
        EXPECT_EQ(allStateChangedNotices(), before) << "only the own uid is told";
    }
}

// For the own user a signature is announced with 0 and an avatar with the uid, 1000. User 1002
// gets the same updates to record and row, but no notice.
INSTANTIATE_TEST_SUITE_P(Rows, ProfileNotice,
                         ::testing::Values(ProfileCase{"OwnSignature", PT_SIGN, 1000, 0},
                                           ProfileCase{"OwnAvatar", PT_AVATAR_CHANGED, 1000, 1000},
                                           ProfileCase{"OtherSignature", PT_SIGN, 1002, -1},
                                           ProfileCase{"OtherAvatar", PT_AVATAR_CHANGED, 1002, -1}),
                         [](const auto& info) { return std::string(info.param.name); });
