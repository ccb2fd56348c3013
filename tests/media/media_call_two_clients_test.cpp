// A voice call between two client processes through the relaying messaging server: A calls from
// its chat window's tool bar, B accepts on its call panel, and the engines loaded from the
// program's library carry each side's microphone to the other's speaker. Each process has its own
// private audio server, A's microphone at 660 Hz and B's at 440 Hz, so that 440 Hz at A can only
// have come from B.

#include "chat/chat.h"
#include "chat/chat_display.h"
#include "chat/conversation_window_factory.h"
#include "core/cust_record.h"
#include "media/dlg_audio.h"
#include "media/video_data_thread.h"
#include "platform/ui.h"
#include "protocol/pack_types.h"
#include "support/chat_display_html.h"
#include "support/child_process.h"
#include "support/conversation_fixture.h"
#include "support/peer_session.h"
#include "support/pulse_server.h"
#include "support/tone_analysis.h"
#include "support/wait.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <gtest/gtest.h>
#include <vector>

using namespace testsupport;

namespace {

constexpr int kCaller = ConversationFixture::kOwnUid; // 100
constexpr int kCallee = ConversationFixture::kAlice;  // 200
const QString kNoDeviceText = QStringLiteral("打开音频设备失败!");

std::vector<int16_t> recorded(const PulseServer& server, int ms) {
    return samplesOf(server.RecordOutput(ms));
}

uint16_t unusedUdpPort() {
    QUdpSocket probe;
    EXPECT_TRUE(probe.bind(QHostAddress::AnyIPv4, 0));
    return probe.localPort();
}

// One signed-in client as the program runs it for a call: its session socket at a known port,
// the engine library the program ships, the media thread among its workers, a real chat window.
class CallClient {
public:
    CallClient(int ownUid, int peerUid, const QString& peerName, uint16_t serverPort, uint16_t sessionPort) {
        signInAsPeer(f, ownUid, peerUid, peerName, serverPort, sessionPort);
        m_peerUid = peerUid;
        f.app->m_chatShared.Media().engine = CDlgAudio::LoadEngineFactory(QStringLiteral(VANTREL_SONVERA_DIR));
        m_mediaStarted = f.app->StartVideoThread();
    }
    ~CallClient() {
        f.app->StopVideoThread();
        f.app->ForgetAudioEngine();
    }

    bool mediaStarted() const { return m_mediaStarted; }

    CChat* openChat() {
        CChat* chat = f.session->OpenChatWindow(f.app->GetUsers().FindByUid(m_peerUid));
        if (chat)
            prepare(chat);
        return chat;
    }
    void prepare(CChat* chat) {
        chat->m_tell = [this](const QString& text) { told << text; };
        chat->m_ask = [](const QString&) { return true; };
    }
    static bool waitLoaded(CChat* chat) {
        return waitUntil([&] { return chat->m_takenOnce == 1 && chat->Display()->IsPageLoaded(); }, 60000);
    }
    static CDlgAudio* panel(CChat* chat) { return chat->findChild<CDlgAudio*>(); }
    // A click on a control of the window, as the user's.
    static void click(QWidget* control) {
        ASSERT_NE(control, nullptr);
        ASSERT_TRUE(control->isVisible());
        QTest::mouseClick(control, Qt::LeftButton, {}, control->rect().center());
    }
    static void clickPanel(CChat* chat, int id) { click(platform::DlgItem(panel(chat), id)); }

    int handledDatagrams() const { return f.app->m_pVideoThread ? f.app->m_pVideoThread->HandledDatagrams() : -1; }
    // Waits until no datagram reached the media thread for quietMs.
    bool waitForNoDatagrams(int quietMs, int timeoutMs) {
        int last = handledDatagrams();
        QElapsedTimer sinceChange;
        sinceChange.start();
        return waitUntil(
            [&] {
                const int now = handledDatagrams();
                if (now != last) {
                    last = now;
                    sinceChange.restart();
                }
                return sinceChange.elapsed() >= quietMs;
            },
            timeoutMs);
    }

    ConversationFixture f;
    QStringList told;

private:
    int m_peerUid = 0;
    bool m_mediaStarted = false;
};

// Where B says it is ready for the call, in the folder both sides share.
QString readyFile(const QString& shared = qEnvironmentVariable("VANTREL_CALL_SHARED")) {
    return shared + QStringLiteral("/b-ready");
}

// B: waits for A's call, accepts it on the panel and stays in it until A hangs up.
TEST(MediaCallTwoClients, DISABLED_PeerB) {
    if (!isChildRole("call-peer-b"))
        GTEST_SKIP() << "runs as the callee of the two-client call tests";
    CallClient b(kCallee, kCaller, QStringLiteral("Anna"),
                 uint16_t(qEnvironmentVariableIntValue("VANTREL_CALL_SERVER_PORT")),
                 uint16_t(qEnvironmentVariableIntValue("VANTREL_CALL_B_PORT")));
    ASSERT_TRUE(b.mediaStarted());
    {
        QFile ready(readyFile());
        ASSERT_TRUE(ready.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(waitUntil([&] { return b.f.session->FindChat(kCaller) != nullptr; }, 60000));
    CChat* chat = b.f.session->FindChat(kCaller);
    b.prepare(chat);
    chat->show();
    ASSERT_TRUE(CallClient::waitLoaded(chat));
    ASSERT_TRUE(waitUntil([&] { return chat->IsInVoiceCall() && chat->OpenSidePanel() == CChat::PanelCall; }, 30000));
    ASSERT_EQ(CallClient::panel(chat)->CallState(), 1);
    CallClient::clickPanel(chat, CDlgAudio::kAccept);
    if (qEnvironmentVariableIsSet("VANTREL_CALL_NO_AUDIO")) {
        // Without devices the accept tells why once and leaves the call instead of talking.
        EXPECT_EQ(b.told, QStringList{kNoDeviceText});
        EXPECT_NE(CallClient::panel(chat)->CallState(), 2);
        EXPECT_FALSE(chat->IsInVoiceCall());
        EXPECT_EQ(chat->OpenSidePanel(), CChat::PanelMember);
        return;
    }
    EXPECT_EQ(CallClient::panel(chat)->CallState(), 2);
    ASSERT_TRUE(waitUntil([&] { return !chat->IsInVoiceCall(); }, 60000)) << "A never hung up";
    EXPECT_FALSE(b.told.contains(kNoDeviceText)) << qPrintable(b.told.join(QLatin1Char('|')));
}

// A: calls B from the tool bar once B is ready, waits for the answer.
CChat* callB(CallClient& a, const QString& ready = readyFile()) {
    CChat* chat = a.openChat();
    EXPECT_NE(chat, nullptr);
    if (!chat)
        return nullptr;
    chat->show();
    EXPECT_TRUE(CallClient::waitLoaded(chat));
    EXPECT_TRUE(waitUntil([&] { return QFile::exists(ready); }, 60000));
    CallClient::click(platform::DlgItem(chat, 13817));
    EXPECT_TRUE(chat->IsInVoiceCall());
    EXPECT_EQ(CallClient::panel(chat)->CallState(), 0);
    EXPECT_TRUE(waitUntil([&] { return CallClient::panel(chat)->CallState() == 2; }, 60000)) << "B never accepted";
    return chat;
}

// The base environment (the audio server each side sees) with where the server, B and the shared
// folder are.
QProcessEnvironment callEnvironment(QProcessEnvironment env, uint16_t serverPort, uint16_t bPort,
                                    const QString& shared) {
    env.insert(QStringLiteral("VANTREL_CALL_SERVER_PORT"), QString::number(serverPort));
    env.insert(QStringLiteral("VANTREL_CALL_B_PORT"), QString::number(bPort));
    env.insert(QStringLiteral("VANTREL_CALL_SHARED"), shared);
    return env;
}

void expectCleanExit(QProcess& child) {
    // The events of this process go on meanwhile: the child may have ended before this wait.
    ASSERT_TRUE(waitUntil([&] { return child.state() == QProcess::NotRunning; }, 120000));
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0);
}

TEST(MediaCallTwoClients, CalleesMicrophoneReachesTheCallerDirectlyUntilHangUp) {
    if (!qEnvironmentVariableIsEmpty(kChildRoleVariable))
        GTEST_SKIP();
    PulseServer speakerA(660);
    PulseServer serverB(440);
    if (!speakerA.IsRunning() || !serverB.IsRunning())
        GTEST_SKIP() << "no private audio server: " << qPrintable(speakerA.Error() + serverB.Error());
    speakerA.UseInThisProcess();

    QTemporaryDir shared;
    const uint16_t aPort = unusedUdpPort(), bPort = unusedUdpPort();
    FakeMessagingServer server;
    server.relayCalls();
    server.addRelayUser(kCallee, bPort);
    CallClient a(kCaller, kCallee, QStringLiteral("Bert"), server.port(), aPort);
    ASSERT_TRUE(a.mediaStarted());

    const QProcessEnvironment env = callEnvironment(serverB.Environment(), server.port(), bPort, shared.path());
    auto child = startChild(QStringLiteral("MediaCallTwoClients.DISABLED_PeerB"), "call-peer-b", env);

    CChat* chat = callB(a, readyFile(shared.path()));
    ASSERT_NE(chat, nullptr);
    EXPECT_EQ(server.callsRelayedTo(kCaller, PT_CALL_ACCEPT), 1);

    // B's tone at A's speaker.
    std::vector<int16_t> heard;
    EXPECT_TRUE(waitUntil(
        [&] {
            heard = recorded(speakerA, 300);
            return meanLevel(heard) > 200 && dominantHz(heard) == 440;
        },
        // B's process starts its audio while A waits: on a loaded machine that takes seconds.
        20000))
        << "heard " << dominantHz(heard) << " Hz at level " << meanLevel(heard);
    EXPECT_GT(powerAt(heard, 440), 10 * powerAt(heard, 660)) << "A's own microphone is not what A hears";
    EXPECT_EQ(server.countOfType(PT_AUDIO_DATA), 0) << "the frames go directly between the clients";
    EXPECT_EQ(server.callsRelayedTo(kCaller, PT_AUDIO_DATA), 0);
    EXPECT_EQ(server.callsRelayedTo(kCallee, PT_AUDIO_DATA), 0);
    EXPECT_FALSE(a.told.contains(kNoDeviceText)) << qPrintable(a.told.join(QLatin1Char('|')));

    // A hangs up: B's frames stop coming and A's speaker falls silent.
    CallClient::clickPanel(chat, CDlgAudio::kHangUp);
    EXPECT_FALSE(chat->IsInVoiceCall());
    EXPECT_TRUE(a.waitForNoDatagrams(300, 1300)) << "frames still arrive after the hang-up";
    EXPECT_LT(meanLevel(recorded(speakerA, 300)), 50);
    expectCleanExit(*child);
}

// A without an audio server presses its call button: it is told once and rings nobody.
TEST(MediaCallTwoClients, DISABLED_NoDeviceCallerA) {
    if (!isChildRole("call-no-device-a"))
        GTEST_SKIP() << "runs as the caller of ACallerWithoutSoundRingsNobody";
    CallClient a(kCaller, kCallee, QStringLiteral("Bert"),
                 uint16_t(qEnvironmentVariableIntValue("VANTREL_CALL_SERVER_PORT")),
                 uint16_t(qEnvironmentVariableIntValue("VANTREL_CALL_A_PORT")));
    ASSERT_TRUE(a.mediaStarted());
    CChat* chat = a.openChat();
    ASSERT_NE(chat, nullptr);
    chat->show();
    ASSERT_TRUE(CallClient::waitLoaded(chat));
    CallClient::click(platform::DlgItem(chat, 13817));
    EXPECT_EQ(a.told, QStringList{kNoDeviceText});
    EXPECT_FALSE(chat->IsInVoiceCall());
    EXPECT_NE(chat->OpenSidePanel(), CChat::PanelCall);
    a.f.settle();
}

TEST(MediaCallTwoClients, ACallerWithoutSoundRingsNobody) {
    if (!qEnvironmentVariableIsEmpty(kChildRoleVariable))
        GTEST_SKIP();
    QTemporaryDir shared;
    const uint16_t aPort = unusedUdpPort(), bPort = unusedUdpPort();
    FakeMessagingServer server;
    server.relayCalls();
    server.addRelayUser(kCaller, aPort);
    server.addRelayUser(kCallee, bPort);
    QProcessEnvironment env = callEnvironment(NoServerEnvironment(), server.port(), bPort, shared.path());
    env.insert(QStringLiteral("VANTREL_CALL_A_PORT"), QString::number(aPort));
    auto a = startChild(QStringLiteral("MediaCallTwoClients.DISABLED_NoDeviceCallerA"), "call-no-device-a", env);
    expectCleanExit(*a);
    EXPECT_EQ(server.countOfType(PT_CALL_REQUEST), 0);
    EXPECT_EQ(server.callsRelayedTo(kCallee, PT_CALL_REQUEST), 0);
}

// A, with sound, calls B, who has none: B's accept tells why once and leaves the call. A reads
// that B left it, not that B refused, and neither side ever talked.
TEST(MediaCallTwoClients, ACalleeWithoutSoundLeavesTheCall) {
    if (!qEnvironmentVariableIsEmpty(kChildRoleVariable))
        GTEST_SKIP();
    PulseServer speakerA(660);
    if (!speakerA.IsRunning())
        GTEST_SKIP() << "no private audio server: " << qPrintable(speakerA.Error());
    speakerA.UseInThisProcess();

    QTemporaryDir shared;
    const uint16_t aPort = unusedUdpPort(), bPort = unusedUdpPort();
    FakeMessagingServer server;
    server.relayCalls();
    server.addRelayUser(kCallee, bPort);
    CallClient a(kCaller, kCallee, QStringLiteral("Bert"), server.port(), aPort);
    ASSERT_TRUE(a.mediaStarted());
    QProcessEnvironment env = callEnvironment(NoServerEnvironment(), server.port(), bPort, shared.path());
    env.insert(QStringLiteral("VANTREL_CALL_NO_AUDIO"), QStringLiteral("1"));
    auto b = startChild(QStringLiteral("MediaCallTwoClients.DISABLED_PeerB"), "call-peer-b", env);

    CChat* chat = a.openChat();
    ASSERT_NE(chat, nullptr);
    chat->show();
    ASSERT_TRUE(CallClient::waitLoaded(chat));
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(readyFile(shared.path())); }, 60000));
    CallClient::click(platform::DlgItem(chat, 13817));
    EXPECT_TRUE(chat->IsInVoiceCall());
    EXPECT_TRUE(waitUntil([&] { return !chat->IsInVoiceCall(); }, 60000)) << "B's answer never came";
    EXPECT_EQ(CallClient::panel(chat)->CallState(), 0);
    EXPECT_EQ(chat->OpenSidePanel(), CChat::PanelMember);
    EXPECT_TRUE(a.told.isEmpty()) << qPrintable(a.told.join(QLatin1Char('|')));
    EXPECT_TRUE(waitUntil([&] { return chatDisplayHtml(chat).contains(QStringLiteral("对方已退出语音通话！")); }))
        << qPrintable(chatDisplayHtml(chat).right(600));
    EXPECT_FALSE(chatDisplayHtml(chat).contains(QStringLiteral("对方拒绝语音通话！")));
    expectCleanExit(*b);
    EXPECT_EQ(server.countOfType(PT_CALL_STOP), 1);
    EXPECT_EQ(server.countOfType(PT_CALL_REJECT), 0);
    EXPECT_EQ(server.countOfType(PT_CALL_ACCEPT), 0);
}

} // namespace
