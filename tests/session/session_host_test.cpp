// The session against a small fake of what it asks of the program: signing in, the unit reply
// that decides whether the directory is downloaded again, a text arriving while the early-event
// window is open, and the login panel's settings. No application object exists in these tests.

#include "core/client_info.h"
#include "core/cpp_sqlite3.h"
#include "core/log_file.h"
#include "core/program_ending.h"
#include "core/qn_sqlite.h"
#include "core/record_arrays.h"
#include "core/session_services.h"
#include "core/settings_store.h"
#include "core/struct_msg.h"
#include "core/user_database.h"
#include "directory/directory_model.h"
#include "platform/keyring.h"
#include "protocol/pack_login.h"
#include "protocol/pack_message.h"
#include "protocol/pack_types.h"
#include "protocol/pack_unit_reply.h"
#include "session/client_login.h"
#include "session/message.h"
#include "session/notice_centre.h"
#include "session/session_host.h"
#include "session/session_notice_host.h"
#include "session/sign_in_lock.h"
#include "support/fake_chat_host.h"
#include "support/fake_media_host.h"
#include "support/fake_messaging_server.h"
#include "support/temp_program_folder.h"
#include "support/view_server.h"
#include "support/wait.h"
#include "tools/float_wnd.h"
#include "tools/reminder_stack.h"
#include "transport/client_socket.h"
#include "transport/socket_communication_array.h"
#include "transport/thread_control_data.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QHostAddress>
#include <gtest/gtest.h>
#include <memory>
#include <utility>
#include <vector>

using namespace testsupport;

namespace {

// The user these tests sign in as. kPeer below is somebody else: a user in the organisation tree
// and the sender of the texts.
constexpr uint32_t kHostOwnUid = 1000;
constexpr uint32_t kPeer = 1002;

// Gives the session plain values and a directory of its own, and records what it asks the
// program to do.
struct FakeHosts : SessionHost, SessionNoticeHost {
    // SessionHost
    int RunSetupDialogBeforeLogin(QWidget*) override {
        // The fake dialog changes the address whatever it answers, so a test can tell whether the
        // panel looks at the answer before taking the address.
        ++setupDialogs;
        setup.m_oaServer = QStringLiteral("http://10.0.0.9/");
        return setupDialogAnswer;
    }
    MainWindowLink* GetMainWindow() const override { return nullptr; }
    // The session registers itself through SetSessionWindow; the pointer is not owned here.
    CMessage* GetMainDlgMember2() const override { return session; }
    void SetSessionWindow(CMessage* s) override { session = s; }
    void PublishTransferServer(const QHostAddress& host, uint16_t port) override { published = {host, port}; }
    CClientSwitchThread* GetSwitchThread() const override { return nullptr; }
    // With no rule set, no datagram is claimed for peer transfer and the session handles them
    // itself.
    bool HandToPeerTransfer(const Datagram& d) override { return peerRule && peerRule(d); }
    bool IsImSignedIn() const override { return imOnline != 0; }
    void SetImSignedIn(int online) override { imOnline = online; }
    // Gives true once: exchange sets the flag and returns its old value, so the first call sees
    // false and answers true, and later calls answer false.
    bool TakeKeyringWarning() override { return !std::exchange(keyringWarningShown, true); }
    // Open means exactly 1; closing the window sets 0.
    bool IsEarlyEventWindowOpen() const override { return earlyEventWindow == 1; }
    void CloseEarlyEventWindow() override { earlyEventWindow = 0; }
    int64_t GetEarlyEventStart() const override { return earlyEventStart; }
    void UpdateActiveUsers() override { ++activeUserUpdates; }
    QString DataFolder() const override { return dataFolder; }

    // SessionNoticeHost
    CFloatWnd2* NewPopup(int type, CUserRecord* owner) override {
        // The type is noted before the pop-up is made, so popupTypes tells how many were asked for
        // and of which kinds. The pop-ups are owned by the list below and the returned pointer
        // stays good as long as the hosts live.
        popupTypes << type;
        popups.push_back(std::make_unique<CFloatWnd2>(
            type, owner,
            PopupServices{notices.Reminders(), [this](int32_t uid) { return directory.GetUsers().FindByUid(uid); },
                          [] { return 0; }, []() -> QObject* { return nullptr; }}));
        return popups.back().get();
    }
    CFloatWnd* FloatWnd() const override { return nullptr; }
    void RefreshTrayTip() override {}

    // Made from members of this struct, so a session built with them has to be destroyed before
    // the hosts.
    SessionServices Services() { return {clientData, log, socket, database}; }

    // The settings the session and the login panel are made with; written to settingsPath.
    QString settingsPath;
    // The path is read through the lambda when it is needed, not at construction, so a test can
    // set settingsPath afterwards.
    SettingsStore settings{[this] { return settingsPath; }};
    // This and the next member are references into the store, which must be declared above them.
    // Writing through setup changes the live settings; setupPages shows the stored copy.
    CSetupData& setup = settings.Live();
    CSetupData& setupPages = settings.Stored();
    int setupDialogs = 0;
    int setupDialogAnswer = 0;
    CClientInfo clientData;
    CLogFile log;
    CThreadControlData threads{};
    TrafficCounters traffic;
    // Built on threads and traffic, hence declared after both.
    CClientSocket socket{threads, traffic};
    CMessage* session = nullptr;
    std::pair<QHostAddress, uint16_t> published;
    std::function<bool(const Datagram&)> peerRule;
    // Starts as signed in, so that a new sign-in setting it to 0 can be noticed.
    int imOnline = 1;
    bool keyringWarningShown = false;
    int earlyEventWindow = 0;
    int64_t earlyEventStart = 0;
    SignInLock signInLock;
    // The user's database on dbPath; each open is recorded with the directory's size then.
    QString dbPath;
    // The same path is given whatever uid is asked for. The open hook reads directory, which is
    // declared further down, so the database must not be opened before the hosts are fully
    // constructed.
    UserDatabase database{{[this] { return clientData.GetUid(); }, [this](int) { return dbPath; },
                           [this](bool) {
                               steps << QStringLiteral("OpenUserDatabase");
                               usersWhenOpened = directory.GetUsers().GetSize();
                           },
                           &log}};
    int activeUserUpdates = 0;
    QString dataFolder;
    QStringList steps;
    // Stays at -1 until the database is opened, which tells "not opened" from "opened with an
    // empty directory".
    qsizetype usersWhenOpened = -1;

    DirectoryModel directory;

    NoticeCentre notices{[] {}};
    ProgramEnding ending;
    QList<int> popupTypes;
    // Declared last and so destroyed first, while the reminder stack and the directory that the
    // pop-ups were given still exist.
    std::vector<std::unique_ptr<CFloatWnd2>> popups;
};

// A session window on the fake hosts, its socket bound and pointed at the fake server.
class SessionOnFakeHosts : public ::testing::Test {
protected:
    // Paths and settings are filled in before the session is made, because it works on the hosts
    // from its first step.
    void SetUp() override {
        platform::setKeyring(std::make_unique<platform::MemoryKeyring>());
        hosts.dataFolder = folder.root() + QStringLiteral("/data/");
        hosts.dbPath = folder.root() + QStringLiteral("/user.db");
        // The blanks are there for the sign-in test, which expects the name to be sent as "ab".
        hosts.setup.m_userName = QStringLiteral(" ab ");
        hosts.setup.m_imServer = QStringLiteral("127.0.0.1");
        hosts.setup.m_serverPort = server.port();
        hosts.setup.RestoreServerAddress();
        ASSERT_EQ(hosts.socket.CreateSessionSocketAt(20000 + (QCoreApplication::applicationPid() % 20000)), 1);
        // Conversation windows get chat and media fakes of their own but share the window queues
        // and the settings with these hosts.
        session = std::make_unique<CMessage>(
            hosts, hosts.Services(), hosts.directory, hosts, hosts.notices, hosts.settings, hosts.ending,
            std::make_unique<ToolWindowFactory>(
                NoteServices::Standard(OaServerSource::Fixed({}), testsupport::ViewServer())),
            std::make_unique<ConversationWindowFactory>(chatHost, mediaHost, chatHost.Services(), chatHost.directory,
                                                        hosts.notices.WindowQueues(), hosts.settings, chatHost.shared));
        session->m_lastRequestInterval = 60000; // no resend within a test
        session->OnInitDialog();
        session->UseCurrentServer();
    }
    void TearDown() override {
        // Destroyed here rather than with the fixture's members, so that the keyring is still in
        // place while the session goes.
        session.reset();
        platform::setKeyring(nullptr);
    }
    // Hands a datagram straight to the session, past the socket. The call is direct, so a test can
    // check what the session did in it as soon as it returns.
    void dispatch(const QByteArray& datagram) {
        session->DispatchDatagram(reinterpret_cast<const uint8_t*>(datagram.constData()),
                                  static_cast<uint32_t>(datagram.size()));
    }

    TempProgramFolder folder;
    FakeMessagingServer server;
    FakeHosts hosts;
    testsupport::FakeChatHost chatHost;
    testsupport::FakeMediaHost mediaHost;
    std::unique_ptr<CMessage> session;
};

TEST_F(SessionOnFakeHosts, SessionRegistersWithItsHostAndHandsItTheServer) {
    // SetUp has already initialised the session and chosen the server, so the registration and the
    // published address are there without any sign-in.
    EXPECT_EQ(hosts.session, session.get());
    EXPECT_EQ(hosts.published.first, QHostAddress(QHostAddress::LocalHost));
    EXPECT_EQ(hosts.published.second, server.port());
    session.reset();
    EXPECT_EQ(hosts.session, nullptr) << "a session that is gone is not left with the host";
}

TEST_F(SessionOnFakeHosts, AcceptedSignInFillsTheHostsClientDataAndOpensItsDatabase) {
    // Set before StartLogin, so the first request already finds its answer.
    server.onType(PT_LOGIN, [](const ReceivedDatagram&) {
        CPackLoginReply reply;
        reply.SetResult(1);
        reply.SetUid(kHostOwnUid);
        reply.SetUserName(QStringLiteral("Zhang"));
        return QList<QByteArray>{reply.Serialize()};
    });
    // A tree without records yet: the sign-in takes its users into the directory's records.
    const QString orgPath = folder.root() + QStringLiteral("/org.xml");
    // One department with id 10 holding one user, 1002; the checks at the end look for exactly
    // these values in the user's record.
    TempProgramFolder::writeFile(orgPath, "<?xml version=\"1.0\" encoding=\"gbk\" ?><org a=\"1\" b=\"U\">"
                                          "<d a=\"10\" b=\"A\"><u a=\"1002\" b=\"Wang\" c=\"1\"/></d></org>");
    ASSERT_EQ(hosts.directory.GetOrgData().Load(orgPath), 1);
    hosts.directory.GetOrgData().BuildTree(nullptr);
    session->StartLogin();
    // Looked at before any waiting, to catch the reset at the start of the sign-in and not a later
    // state.
    EXPECT_EQ(hosts.imOnline, 0) << "a new sign-in starts signed out";
    EXPECT_EQ(hosts.activeUserUpdates, 1);
    // The last wait before the checks on name, database and records, so these must be finished by
    // the time the uid is seen.
    ASSERT_TRUE(waitUntil([&] { return hosts.clientData.GetUid() == static_cast<int32_t>(kHostOwnUid); }));

    const QList<ReceivedDatagram> logins = server.receivedOfType(PT_LOGIN);
    // Exactly one request, which the long resend interval set in SetUp makes a firm number.
    ASSERT_EQ(logins.size(), 1);
    EXPECT_EQ(logins[0].fromPort, hosts.socket.GetPort()) << "sent from the host's session socket";
    CPackLogin sent;
    ASSERT_TRUE(sent.Read(reinterpret_cast<const uint8_t*>(logins[0].data.constData()),
                          static_cast<uint32_t>(logins[0].data.size())));
    // The packet gives the name in scrambled form, so the expected value is made by scrambling
    // "ab" the same way. A name sent with its blanks would differ.
    CPackLogin typed;
    typed.SetUserName(QStringLiteral("ab"));
    EXPECT_EQ(sent.GetScrambledUserName(), typed.GetScrambledUserName()) << "the host's user name, trimmed";

    EXPECT_EQ(hosts.clientData.GetUserName(), QStringLiteral("Zhang"));
    EXPECT_EQ(hosts.steps, QStringList({"OpenUserDatabase"}));
    // The open hook noted 0 users, while the record for 1002 is found below: it was added after
    // the opening.
    EXPECT_EQ(hosts.usersWhenOpened, 0) << "the database is opened before the tree is taken over";
    const CUserRecord* wang = hosts.directory.GetUsers().FindByUid(static_cast<int32_t>(kPeer));
    ASSERT_NE(wang, nullptr) << "the tree's users have records";
    EXPECT_EQ(wang->GetName(), QStringLiteral("Wang"));
    EXPECT_EQ(wang->GetDeptId(), 10);
    EXPECT_TRUE(server.waitForType(PT_GET_ONLINE_USERS));
}

// The unit reply against the update time the host's database holds.
struct UnitCase {
    // Becomes the last part of the test's name, so it may hold only letters, digits and
    // underscores.
    const char* name;
    // The update time already in the database. The reply in the test carries a fixed time, and
    // whether the two are equal decides the case.
    const char* storedTime;
    int16_t nextRequest;
    // Whether user 1002, who is only in the live directory, is still there after the reply.
    bool directoryKept;
    // Whether department 5 and user 1003, who are only in the database, have been loaded into the
    // live directory.
    bool storedDirectoryLoaded;
};

// Adds the table of cases to the session fixture, so each row runs with a fresh session and fresh
// hosts.
class UnitReplyOnFakeHosts : public SessionOnFakeHosts, public ::testing::WithParamInterface<UnitCase> {};

TEST_P(UnitReplyOnFakeHosts, DecidesFromTheHostsDatabaseWhetherTheDirectoryIsDownloaded) {
    const UnitCase& c = GetParam();
    // Set by hand, as no sign-in takes place in this test.
    hosts.clientData.SetUid(static_cast<int32_t>(kHostOwnUid));
    // The database holds department 5 and user 1003, which the live directory does not.
    CDepartmentRecordArray storedDepartments;
    auto* stored = new CDepartmentRecord;
    stored->SetId(5);
    storedDepartments.Add(stored);
    CUserRecordArray storedUsers;
    auto* li = new CUserRecord;
    li->SetUid(1003);
    storedUsers.Add(li);
    ASSERT_TRUE(CQNSQLite::SaveOrganisation(storedDepartments, storedUsers, &hosts.database.Get()));
    // The arrays only served as the source of the save; from here on the two records are found
    // only in the database.
    storedDepartments.DeleteAll();
    storedUsers.DeleteAll();
    CQNSQLite::SaveUnit(QStringLiteral("Unit"), QString::fromLatin1(c.storedTime), 0, 0, &hosts.database.Get());
    // Marks the live directory: the user is not in the database, so finding the record afterwards
    // means the directory was not emptied.
    auto* wang = new CUserRecord;
    wang->SetUid(static_cast<int32_t>(kPeer));
    hosts.directory.GetUsers().Add(wang);

    CPackUnitReply reply;
    reply.SetValue(42);
    reply.SetUnitName(QStringLiteral("Unit"));
    // Equal to the stored time in the first row and a month later than that in the second.
    reply.SetOrgUpdateTime(QStringLiteral("2024-05-01 10:00:00"));
    reply.SetSizeLimit(4096);
    dispatch(reply.Serialize());

    const DirectoryModel& directory = hosts.directory;
    EXPECT_EQ(directory.UnitId(), 42);
    EXPECT_EQ(directory.GetDepartments().GetUnitName(), QStringLiteral("Unit"));
    EXPECT_EQ(hosts.clientData.GetLimit(), 4096);
    // With equal times user 1002 stays and the stored records join it. With a new time all three
    // lookups fail, because the old directory is dropped and the stored one is not used.
    EXPECT_EQ(directory.GetUsers().FindByUid(static_cast<int32_t>(kPeer)) != nullptr, c.directoryKept);
    EXPECT_EQ(directory.GetDepartments().FindById(5) != nullptr, c.storedDirectoryLoaded);
    EXPECT_EQ(directory.GetUsers().FindByUid(1003) != nullptr, c.storedDirectoryLoaded);
    // The packet the session sends next shows which way it went: straight on to the online users,
    // or first to the departments.
    ASSERT_TRUE(server.waitForType(c.nextRequest));
}

// The lambda names each case after its row, so a failure reads Rows/UnitReplyOnFakeHosts, then the
// test, then for example SameTimeKeepsTheDirectory instead of an index.
INSTANTIATE_TEST_SUITE_P(
    Rows, UnitReplyOnFakeHosts,
    ::testing::Values(UnitCase{"SameTimeKeepsTheDirectory", "2024-05-01 10:00:00", PT_GET_ONLINE_USERS, true, true},
                      UnitCase{"NewTimeDownloadsItAgain", "2024-04-01 09:00:00", PT_GET_DEPARTMENTS, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A text from 1002 to 1000 in the incoming form. The serial travels as the packet's value and must
// differ between texts that are meant to be two messages.
QByteArray textFromPeer(uint32_t serial, const QString& body) {
    CPackText t;
    t.SetType(PT_TEXT_IN);
    t.SetValue(serial);
    t.SetFromUid(kPeer);
    t.SetToUid(kHostOwnUid);
    t.SetText(body);
    t.SetFontName(QStringLiteral("Sans"));
    return t.Serialize();
}

TEST_F(SessionOnFakeHosts, EarlyTextsGoToTheHostsQueuesAndOneSummaryPopup) {
    hosts.clientData.SetUid(static_cast<int32_t>(kHostOwnUid));
    hosts.setup.m_reminderStyle = 0;
    hosts.earlyEventWindow = 1;
    // Counted in seconds since the epoch and put an hour ahead, so the start lies in the future
    // however slowly the test runs.
    hosts.earlyEventStart = QDateTime::currentSecsSinceEpoch() + 3600;

    dispatch(textFromPeer(7, QStringLiteral("first")));
    dispatch(textFromPeer(8, QStringLiteral("second")));

    // Both texts are kept in the history in the order they came, although the summary will show
    // just one of them.
    const QList<QNHistoryRow> history = CQNSQLite::LoadHistory(static_cast<int>(kPeer), &hosts.database.Get());
    ASSERT_EQ(history.size(), 2);
    EXPECT_EQ(history[0].submit, 0) << "stored as received";
    EXPECT_TRUE(history[1].content.contains(QStringLiteral("second")));
    // Queued once the writer reported the rows kept.
    ASSERT_TRUE(testsupport::waitUntil([&] { return hosts.notices.PendingEvents().size() == 2; }));
    // The pending events keep one entry per text, two here, while the summary queue keeps one per
    // peer.
    EXPECT_EQ(hosts.notices.PendingEvents()[0].kind, STRUCT_MSG::KindText);
    EXPECT_EQ(hosts.notices.PendingEvents()[0].peer, static_cast<int>(kPeer));
    ASSERT_EQ(hosts.notices.SummaryQueue().size(), 1) << "the second text replaces the peer's first in the summary";
    EXPECT_TRUE(hosts.notices.SummaryQueue()[0].text.contains(QStringLiteral("second")));
    EXPECT_EQ(hosts.popupTypes, QList<int>({CFloatWnd2::TypeSummary})) << "one summary pop-up, made by the host";
    // Counts entries in the summary, not texts: two texts from one peer make 1.
    EXPECT_EQ(hosts.notices.SummaryPopup()->m_nCount, 1);
    // The peer is listed once, not once per text.
    EXPECT_EQ(hosts.notices.RecentContacts(), QList<int>({static_cast<int>(kPeer)}));
    EXPECT_EQ(hosts.activeUserUpdates, 1) << "the second text leaves the list as it was: not saved again";
    EXPECT_TRUE(server.waitForType(PT_ACK, 2)) << "both texts are acknowledged";
}

// The login panel reads and writes the settings of the host it was made with.
class LoginPanelOnFakeHost : public ::testing::Test {
protected:
    void SetUp() override {
        platform::setKeyring(std::make_unique<platform::MemoryKeyring>());
        // Only the live settings are filled in; the stored copy gets the values when the panel
        // saves.
        hosts.setup.m_userName = QStringLiteral("li");
        hosts.setup.m_oaServer = QStringLiteral("http://10.0.0.5:8080/");
        hosts.setup.m_oaServerBackup = QStringLiteral("http://oa.example/");
        // A file in the temporary folder, so saving from the panel leaves the user's own settings
        // alone.
        hosts.settingsPath = folder.root() + QStringLiteral("/VantrelSetupFile.QN");
    }
    void TearDown() override { platform::setKeyring(nullptr); }

    TempProgramFolder folder;
    FakeHosts hosts;
};

TEST_F(LoginPanelOnFakeHost, ServerChoiceGoesIntoTheHostsSettingsAndIsSaved) {
    // Made after SetUp has filled the settings, since the panel takes the user name and the
    // address from them. The hosts outlive it.
    CClientLogin panel(hosts, hosts.clientData, hosts.database, hosts.settings, hosts.signInLock);
    panel.show();
    EXPECT_EQ(panel.m_userName, QStringLiteral("li"));
    EXPECT_EQ(panel.m_serverAddress, QStringLiteral("http://10.0.0.5:8080/"));

    panel.OnCommand(32879); // the external address
    // The choice has to arrive in four places: the live settings, the panel's own field, the
    // stored copy and the file.
    EXPECT_EQ(hosts.setup.m_useBackup, 1);
    EXPECT_EQ(panel.m_serverAddress, QStringLiteral("http://oa.example/"));
    EXPECT_EQ(hosts.setupPages.m_useBackup, 1) << "the stored copy follows the live settings";
    EXPECT_EQ(hosts.setupPages.m_oaServerBackup, QStringLiteral("http://oa.example/"));
    // A fresh object that knows nothing of the hosts, so its values can only come from the file.
    CSetupData saved;
    ASSERT_EQ(saved.Load(hosts.settingsPath), 1) << "saved to the settings file";
    EXPECT_EQ(saved.m_useBackup, 1);
    EXPECT_EQ(saved.m_oaServerBackup, QStringLiteral("http://oa.example/"));
}

TEST_F(LoginPanelOnFakeHost, SettingsButtonRunsTheHostsDialogAndTakesItsAddressOnOk) {
    // 0 stands for a dialog that was cancelled, 1 for one left with OK.
    for (int answer : {0, 1}) {
        SCOPED_TRACE(answer);
        // The fake dialog overwrote this address in the round before, even with answer 0. Without
        // the reset the second panel would start with the new address and the check would prove
        // nothing.
        hosts.setup.m_oaServer = QStringLiteral("http://10.0.0.5:8080/");
        hosts.setupDialogs = 0;
        hosts.setupDialogAnswer = answer;
        // A new panel for each round, so it reads the address just reset.
        CClientLogin panel(hosts, hosts.clientData, hosts.database, hosts.settings, hosts.signInLock);
        panel.show();
        panel.OnCommand(1009);
        EXPECT_EQ(hosts.setupDialogs, 1);
        // With answer 0 the panel keeps the address it started with, although the live settings
        // already hold the dialog's.
        EXPECT_EQ(panel.m_serverAddress,
                  answer ? QStringLiteral("http://10.0.0.9/") : QStringLiteral("http://10.0.0.5:8080/"));
    }
}

} // namespace
