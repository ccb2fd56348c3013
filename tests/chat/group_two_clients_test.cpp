// Two signed-in members of one group in two processes (the application object is one per
// process): this process is A, the child process is B. The fake messaging server relays the
// group notifications between them; both show the same fake OA server's pages.

#include "chat/group_chat.h"
#include "chat/group_panels.h"
#include "core/cust_record.h"
#include "core/qn_utility_http.h"
#include "core/struct_msg.h"
#include "protocol/pack_types.h"
#include "support/child_process.h"
#include "support/conversation_fixture.h"
#include "support/fake_web_server.h"
#include "support/wait.h"

#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <gtest/gtest.h>

using namespace testsupport;

namespace {

// A keeps the uid the fixture signs in with, while B takes over the uid of a contact the fixture
// already knows, and sets it itself after start-up.
constexpr int kClientA = ConversationFixture::kOwnUid; // 100
constexpr int kClientB = ConversationFixture::kAlice;  // 200
constexpr int kGroup = ConversationFixture::kGroup;

// Both processes load this same page. The array starts empty, so a joined text of length zero
// means loaded and not yet called.
const std::string kGroupRecordingPage = "<html><body><script>var calls = [];"
                                        "function sendGroupSMS(id, html) { calls.push('send|' + id + '|' + html); }"
                                        "function refreshMsg() { calls.push('refresh'); }"
                                        "</script></body></html>";

// Reads the page's recorded calls as one text joined by #. The script's answer comes through a
// callback, so the function keeps events running until it arrives. A page without the array gives
// "<not loaded>", which keeps it apart from a loaded page with no calls.
QString calls(CKemHtmlView* view) {
    QVariant result;
    bool done = false;
    view->WebView()->page()->runJavaScript(QStringLiteral("typeof calls == 'object' ? calls.join('#') : null"),
                                           [&](const QVariant& v) {
                                               result = v;
                                               done = true;
                                           });
    waitUntil([&] { return done; }, 20000);
    return result.isNull() ? QStringLiteral("<not loaded>") : result.toString();
}

// The null check comes first because the view may not exist yet. QString() equals an empty text,
// so this passes for a loaded page with no calls and fails for "<not loaded>".
bool pageReady(CKemHtmlView* view) {
    return waitUntil([&] { return view && view->HasCompletedDocument() && calls(view) == QString(); }, 30000);
}

// The two processes signal each other by the mere existence of a file; its content is left empty.
void touch(const QString& path) {
    QFile file(path);
    file.open(QIODevice::WriteOnly);
}

bool queued(const ConversationFixture& f, int kind, int id) {
    for (const STRUCT_MSG& e : f.app->m_notices.PendingEvents())
        if (e.kind == kind && e.peer == id)
            return true;
    return false;
}

// B: its window is closed for A's first message and open for the next two.
TEST(GroupTwoClients, DISABLED_MemberB) {
    // The DISABLED_ prefix keeps this out of ordinary runs and the role check covers runs that
    // include disabled tests. Without A's environment it would have no ports or folder.
    if (!isChildRole("group-member-b"))
        GTEST_SKIP() << "runs as the second client of OneMembersMessageRefreshesTheOthersWindow";
    ConversationFixture f;
    // These variable names must match the ones the other test inserts before it starts this
    // process.
    const QString web = qEnvironmentVariable("VANTREL_GROUP_WEB");
    const QString shared = qEnvironmentVariable("VANTREL_GROUP_SHARED");
    f.app->m_setup.m_curServerPort = uint16_t(qEnvironmentVariableIntValue("VANTREL_GROUP_SERVER_PORT"));
    f.session->UseCurrentServer();
    f.app->m_setup.m_oaServer = web;
    const int port = qEnvironmentVariableIntValue("VANTREL_GROUP_B_PORT");
    // B has to listen on exactly this port, since A has already registered it with the relay as
    // B's address.
    ASSERT_TRUE(f.app->GetSocket().CreateSessionSocketAt(port));
    ASSERT_EQ(f.app->GetSocket().GetPort(), port);
    f.app->GetClientData().SetUid(kClientB);
    // A holds back its first message until this file exists, so it comes only after the socket is
    // bound and the uid is set.
    touch(shared + QStringLiteral("/b-listening"));

    // Closed: the notice waits in the queue as kind 5; opening the window takes it.
    ASSERT_TRUE(waitUntil([&] { return queued(f, STRUCT_MSG::KindGroupText, kGroup); }, 60000));
    QPointer<CGroupChat> window = f.session->OpenGroupWindow(f.app->GetGroups().FindById(kGroup));
    ASSERT_TRUE(window);
    EXPECT_FALSE(queued(f, STRUCT_MSG::KindGroupText, kGroup));
    CGroupChatDisplayHtmlView* page = window->Display()->View();
    ASSERT_TRUE(pageReady(page)) << "a freshly opened window loads the message page";
    // Signalled only once the page is loaded and still without calls, so that the refresh seen
    // below can only come from the burst.
    touch(shared + QStringLiteral("/b-open"));

    // Open: A's burst of two reloads the page once, 2000 ms after the second.
    ASSERT_TRUE(waitUntil([&] { return calls(page) == QStringLiteral("refresh"); }, 60000)) << qPrintable(calls(page));
    // The window notes each refresh request it gets while the page notes each reload. Two requests
    // against the single "refresh" in the page show that the two notices were folded into one.
    auto* recorded = static_cast<RecordingGroupChat*>(window.data());
    EXPECT_EQ(recorded->calls.count(QStringLiteral("refresh")), 2);
    EXPECT_FALSE(window->IsRefreshPending());
    EXPECT_FALSE(queued(f, STRUCT_MSG::KindGroupText, kGroup));
}

TEST(GroupTwoClients, OneMembersMessageRefreshesTheOthersWindow) {
    // The child runs the same executable, so a process with any child role leaves here instead of
    // starting a child of its own.
    if (!qEnvironmentVariableIsEmpty(kChildRoleVariable))
        GTEST_SKIP();
    ConversationFixture f;
    f.server.relayGroupNotices();
    FakeWebServer web;
    web.onGet(".*", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(kGroupRecordingPage, "text/html");
    });
    QTemporaryDir shared;

    // B's port, chosen here so that the server knows where B is before B says anything.
    uint16_t bPort = 0;
    {
        // Binding to port 0 lets the system choose a free port. The inner scope closes the probe
        // again, so that B can bind the same number.
        QUdpSocket probe;
        ASSERT_TRUE(probe.bind(QHostAddress::AnyIPv4, 0));
        bPort = probe.localPort();
    }
    f.server.addRelayUser(kClientB, bPort);
    QProcessEnvironment env;
    env.insert(QStringLiteral("VANTREL_GROUP_SERVER_PORT"), QString::number(f.server.port()));
    env.insert(QStringLiteral("VANTREL_GROUP_B_PORT"), QString::number(bPort));
    env.insert(QStringLiteral("VANTREL_GROUP_WEB"), web.baseUrl());
    env.insert(QStringLiteral("VANTREL_GROUP_SHARED"), shared.path());
    auto child = startChild(QStringLiteral("GroupTwoClients.DISABLED_MemberB"), "group-member-b", env);

    auto* a = new CGroupChat(*f.app, f.app->Services(), f.app->m_notices.WindowQueues(), f.app->Settings(),
                             f.app->m_chatShared);
    // Becomes null if the window is deleted during the test; the delete at the end is then a no-op
    // instead of a second deletion.
    QPointer<CGroupChat> window = a;
    a->m_groupId = kGroup;
    a->m_name = QStringLiteral("Team");
    f.app->m_setup.m_oaServer = web.baseUrl();
    a->show();
    CGroupChatDisplayHtmlView* page = a->Display()->View();
    ASSERT_TRUE(pageReady(page));

    // Ends the waits below as soon as B exits, so a failure there costs no full timeout. The
    // assertion after each wait then tells the two outcomes apart.
    const auto bDone = [&] { return child->state() == QProcess::NotRunning; };
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(shared.filePath("b-listening")) || bDone(); }, 90000));
    ASSERT_FALSE(bDone()) << "B ended early";
    EXPECT_EQ(a->SendGroupText(QStringLiteral("<div>first</div>"), QString()), 1);
    // Compares only the beginning, so whatever follows the message text in the page's record does
    // not matter. 900 is the group's id.
    ASSERT_TRUE(waitUntil([&] { return calls(page).startsWith(QStringLiteral("send|900|<div>first</div>")); }));
    ASSERT_TRUE(waitUntil([&] { return f.server.groupNoticesTo(kClientB) == 1; }));

    ASSERT_TRUE(waitUntil([&] { return QFile::exists(shared.filePath("b-open")) || bDone(); }, 90000));
    ASSERT_FALSE(bDone()) << "B ended early";
    // Sent back to back with no wait between them, so that both notices reach B within its refresh
    // delay.
    EXPECT_EQ(a->SendGroupText(QStringLiteral("<div>second</div>"), QString()), 1);
    EXPECT_EQ(a->SendGroupText(QStringLiteral("<div>third</div>"), QString()), 1);

    // Waited for with A's events flowing, so that A's pages stay served meanwhile.
    ASSERT_TRUE(waitUntil(bDone, 120000));
    // B's failed checks arrive here as its exit code: a GoogleTest run ends with a non-zero code
    // when a test fails.
    EXPECT_EQ(child->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child->exitCode(), 0);
    // One notification per message, each relayed once, never resent.
    EXPECT_EQ(f.server.receivedOfType(PT_GROUP_TEXT).size(), 3);
    EXPECT_EQ(f.server.groupNoticesTo(kClientB), 3);
    for (const ReceivedDatagram& d : f.server.receivedOfType(PT_GROUP_TEXT)) {
        ASSERT_GE(d.data.size(), 14);
        // Sender and group are 16-bit values with the low byte first. Group 900 arrives as 132 and
        // 3, and 132 + 3 * 256 = 900. The casts keep a byte such as 132 from being widened as a
        // negative number.
        EXPECT_EQ(uint8_t(d.data[6]) | uint8_t(d.data[7]) << 8, kClientA);
        EXPECT_EQ(uint8_t(d.data[10]) | uint8_t(d.data[11]) << 8, kGroup);
    }
    delete window.data();
}

} // namespace
