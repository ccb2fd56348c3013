// Calls of a real chat window through the session's signalling: the peer's signals come from the
// fake messaging server, the window's own go to it; the window's state, the shared call state and
// the blocks in the real display page follow one table.

#include "chat/call_blocks.h"
#include "chat/chat.h"
#include "chat/chat_display.h"
#include "chat/chat_display_html_view.h"
#include "chat/chat_voice.h"
#include "chat/chat_voice_host.h"
#include "chat/conversation_window_factory.h"
#include "media/dlg_audio.h"
#include "protocol/pack_message.h"
#include "protocol/pack_types.h"
#include "protocol/pack_video.h"
#include "support/chat_display_html.h"
#include "support/conversation_fixture.h"
#include "support/eval_js.h"
#include "support/fake_audio_engine.h"
#include "support/wait.h"
#include "transport/qn_socket.h"

#include <QWebEnginePage>
#include <QWebEngineView>
#include <gtest/gtest.h>

using namespace testsupport;

namespace {

constexpr int kVoiceOwn = ConversationFixture::kOwnUid;
constexpr int kVoicePeer = ConversationFixture::kAlice;
constexpr int kBob = ConversationFixture::kBob;

QByteArray bytesOf(CPackBase& pack) {
    QByteArray bytes(static_cast<qsizetype>(pack.GetLength()), '\0');
    pack.Write(reinterpret_cast<uint8_t*>(bytes.data()));
    return bytes;
}

// A call signal of a peer to the signed-in user.
QByteArray signalFrom(int type, int from, uint32_t id) {
    CPackVideo call;
    call.SetType(static_cast<uint16_t>(type));
    call.SetFromUid(static_cast<uint32_t>(from));
    call.SetToUid(kVoiceOwn);
    call.SetCallId(id);
    return bytesOf(call);
}

class ChatVoiceWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        f.app->m_setup.m_showSidebar = 0;
        f.session->SetWindowFactory(std::make_unique<ConversationWindowFactory>(
            *f.app, *f.app, f.app->Services(), f.app->Directory(), f.app->m_notices.WindowQueues(), f.app->Settings(),
            f.app->m_chatShared));
        // The call panels' sound: an engine whose devices the test chooses.
        f.app->m_chatShared.Media().engine = [this](IAudioSink*) { return &engine; };
    }
    void TearDown() override { f.app->ForgetAudioEngine(); }

    CChat* open(int uid) {
        CChat* chat = f.session->OpenChatWindow(f.app->GetUsers().FindByUid(uid));
        if (!chat)
            return nullptr;
        prepare(chat);
        return chat;
    }

    void prepare(CChat* chat) {
        chat->m_tell = [this](const QString& text) { told << text; };
        chat->m_ask = [](const QString&) { return true; };
    }

    bool waitLoaded(CChat* chat) {
        return waitUntil([&] { return chat->m_takenOnce == 1 && chat->Display()->IsPageLoaded(); }, 30000);
    }

    // The call signals the server received of a type, as (to, id).
    QList<QPair<uint32_t, uint32_t>> sent(int16_t type) {
        QList<QPair<uint32_t, uint32_t>> out;
        for (const ReceivedDatagram& d : f.server.receivedOfType(type)) {
            CPackVideo call;
            if (call.Read(reinterpret_cast<const uint8_t*>(d.data.constData()), static_cast<uint32_t>(d.data.size())))
                out.append({call.GetToUid(), call.GetCallId()});
        }
        return out;
    }

    bool pageHas(CChat* chat, const QString& text) {
        return waitUntil([&] { return chatDisplayHtml(chat).contains(text); }, 10000);
    }

    ChatVoiceShared& shared() { return f.app->m_chatShared.Voice(); }

    // Whether the application's peer rule takes a transfer chunk of that sender from a host the
    // server never named.
    bool admitsPeer(int uid) {
        CPackMessage message;
        message.SetType(PT_FILE_CHUNK);
        message.SetFromUid(static_cast<uint32_t>(uid));
        message.SetToUid(kVoiceOwn);
        Datagram d;
        d.data = bytesOf(message);
        d.from = QHostAddress(QStringLiteral("203.0.113.66"));
        d.fromPort = 4000;
        return f.app->m_sessionPeerRule && f.app->m_sessionPeerRule(d);
    }

    ConversationFixture f;
    QStringList told;
    FakeAudioEngine engine;
};

TEST_F(ChatVoiceWindowTest, OwnCallAcceptedThenHungUpAndABusyAnswerToASecondCaller) {
    CChat* alice = open(kVoicePeer);
    ASSERT_NE(alice, nullptr);
    ASSERT_TRUE(waitLoaded(alice));

    // The tool bar's call: 601 with the program's counter as id.
    alice->OnCommand(13817);
    ASSERT_TRUE(f.waitForServer(PT_CALL_REQUEST));
    EXPECT_EQ(sent(PT_CALL_REQUEST), (QList<QPair<uint32_t, uint32_t>>{{kVoicePeer, 1u}}));
    EXPECT_TRUE(alice->IsInVoiceCall());
    EXPECT_EQ(shared().m_inCall, 1);
    EXPECT_EQ(alice->OpenSidePanel(), CChat::PanelCall);
    EXPECT_TRUE(pageHas(alice, QStringLiteral("您向对方请求进行语音通话。")));
    // A call lets no peer through the session socket: its signals come from the server, its
    // media go to the media thread, which checks the addresses the server named.
    EXPECT_FALSE(admitsPeer(kVoicePeer));
    EXPECT_FALSE(admitsPeer(kBob));

    // A window in a call refuses to close.
    alice->DoClose();
    EXPECT_TRUE(alice->isVisible());
    EXPECT_TRUE(told.contains(QStringLiteral("当前正在语音通话,请先关闭语音通话！")));

    // Bob calls meanwhile: his window opens and answers busy (611) once it took the queued request.
    f.fromServer(signalFrom(PT_CALL_REQUEST, kBob, 9));
    ASSERT_TRUE(waitUntil([&] { return f.session->FindChat(kBob) != nullptr; }));
    CChat* bob = f.session->FindChat(kBob);
    prepare(bob);
    bob->show();
    ASSERT_TRUE(waitLoaded(bob));
    ASSERT_TRUE(f.waitForServer(PT_CALL_BUSY));
    EXPECT_EQ(sent(PT_CALL_BUSY), (QList<QPair<uint32_t, uint32_t>>{{kBob, 9u}}));
    EXPECT_FALSE(bob->IsInVoiceCall());
    EXPECT_TRUE(alice->IsInVoiceCall());

    // Alice accepts, then hangs up.
    f.fromServer(signalFrom(PT_CALL_ACCEPT, kVoicePeer, 1));
    EXPECT_TRUE(pageHas(alice, QStringLiteral("对方同意语音通话！")));
    f.fromServer(signalFrom(PT_CALL_STOP, kVoicePeer, 0));
    ASSERT_TRUE(waitUntil([&] { return !alice->IsInVoiceCall(); }));
    EXPECT_EQ(shared().m_inCall, 0);
    EXPECT_FALSE(admitsPeer(kVoicePeer));
    EXPECT_EQ(alice->OpenSidePanel(), CChat::PanelMember);

    // Out of the call the window closes.
    alice->DoClose();
    EXPECT_FALSE(alice->isVisible());
}

TEST_F(ChatVoiceWindowTest, IncomingCallAnsweredByThePanelButtonsAndEndedByThePeer) {
    // Table: the panel's button, the signal it sends, a text of the block the page then shows.
    struct Row {
        int button;
        int16_t signal;
        const char* shown;
    };
    const Row rows[] = {
        {1110, PT_CALL_REJECT, "您拒绝了对方的语音通话请求！"},
        {1111, PT_CALL_STOP, "您已退出语音通话"},
    };
    CChat* alice = open(kVoicePeer);
    ASSERT_NE(alice, nullptr);
    ASSERT_TRUE(waitLoaded(alice));
    uint32_t id = 40;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.button);
        ++id;
        f.server.clearReceived();
        f.fromServer(signalFrom(PT_CALL_REQUEST, kVoicePeer, id));
        ASSERT_TRUE(waitUntil([&] { return alice->IsInVoiceCall(); }));
        EXPECT_TRUE(pageHas(alice, ChatBlocks::RecvAudioElement(static_cast<int32_t>(id))));
        EXPECT_FALSE(admitsPeer(kVoicePeer));
        alice->OnCommand(row.button);
        ASSERT_TRUE(f.waitForServer(row.signal));
        // The panel's buttons send id 0.
        EXPECT_EQ(sent(row.signal), (QList<QPair<uint32_t, uint32_t>>{{kVoicePeer, 0u}}));
        EXPECT_FALSE(alice->IsInVoiceCall());
        EXPECT_EQ(shared().m_inCall, 0);
        EXPECT_FALSE(admitsPeer(kVoicePeer));
        EXPECT_TRUE(pageHas(alice, QString::fromUtf8(row.shown)));
    }

    // Accepted, the peer's hang-up ends it; the stray second one leaves another call alone.
    f.fromServer(signalFrom(PT_CALL_REQUEST, kVoicePeer, 50));
    ASSERT_TRUE(waitUntil([&] { return alice->IsInVoiceCall(); }));
    alice->OnCommand(1109);
    EXPECT_TRUE(alice->IsInVoiceCall());
    f.fromServer(signalFrom(PT_CALL_STOP, kVoicePeer, 50));
    ASSERT_TRUE(waitUntil([&] { return !alice->IsInVoiceCall(); }));
    EXPECT_TRUE(pageHas(alice, QStringLiteral("对方已退出语音通话！")));

    CChat* bob = open(kBob);
    ASSERT_NE(bob, nullptr);
    ASSERT_TRUE(waitLoaded(bob));
    bob->OnCommand(13817);
    ASSERT_TRUE(waitUntil([&] { return bob->IsInVoiceCall(); }));
    f.fromServer(signalFrom(PT_CALL_STOP, kVoicePeer, 50));
    f.settle();
    EXPECT_TRUE(bob->IsInVoiceCall());
    EXPECT_EQ(shared().m_inCall, 1);
    // The session's hang-up of every call ends Bob's with 605.
    f.server.clearReceived();
    bob->HangUpIfInCall();
    ASSERT_TRUE(f.waitForServer(PT_CALL_STOP));
    EXPECT_FALSE(bob->IsInVoiceCall());
}

// Without a microphone and a speaker the window says so once and no call talks: as the callee its
// accept leaves the call (605 with the button's id 0, no 604 and no refusal: nobody refused it),
// as the caller its call button sends no request at all. The panel never shows the talking state,
// and the member panel comes back.
TEST_F(ChatVoiceWindowTest, WithoutSoundDevicesTheCallEndsAndThePeerIsTold) {
    engine.captures = engine.playbacks = 0;
    engine.openResult = 0;
    CChat* alice = open(kVoicePeer);
    ASSERT_NE(alice, nullptr);
    ASSERT_TRUE(waitLoaded(alice));
    auto* panel = qobject_cast<CDlgAudio*>(alice->SidePanelWidget(CChat::PanelCall));
    ASSERT_NE(panel, nullptr);

    // Called: the accept button tells and leaves the call.
    f.fromServer(signalFrom(PT_CALL_REQUEST, kVoicePeer, 61));
    ASSERT_TRUE(waitUntil([&] { return alice->IsInVoiceCall(); }));
    alice->OnCommand(1109);
    EXPECT_EQ(told, QStringList{"打开音频设备失败!"});
    ASSERT_TRUE(f.waitForServer(PT_CALL_STOP));
    EXPECT_EQ(sent(PT_CALL_STOP), (QList<QPair<uint32_t, uint32_t>>{{kVoicePeer, 0u}}));
    EXPECT_TRUE(sent(PT_CALL_REJECT).isEmpty());
    EXPECT_FALSE(alice->IsInVoiceCall());
    EXPECT_EQ(shared().m_inCall, 0);
    EXPECT_FALSE(admitsPeer(kVoicePeer));
    EXPECT_EQ(alice->OpenSidePanel(), CChat::PanelMember);
    EXPECT_NE(panel->CallState(), 2);
    EXPECT_TRUE(pageHas(alice, QStringLiteral("您已退出语音通话！")));
    EXPECT_FALSE(chatDisplayHtml(alice).contains(QStringLiteral("您拒绝了对方的语音通话请求！")));
    EXPECT_FALSE(chatDisplayHtml(alice).contains(QStringLiteral("您同意了对方的语音通话请求。")));

    // Calling: the button tells once, and no request goes out.
    told.clear();
    f.server.clearReceived();
    alice->OnCommand(13817);
    EXPECT_EQ(told, QStringList{"打开音频设备失败!"});
    f.settle();
    EXPECT_TRUE(sent(PT_CALL_REQUEST).isEmpty());
    EXPECT_FALSE(alice->IsInVoiceCall());
    EXPECT_EQ(shared().m_inCall, 0);
    EXPECT_EQ(alice->OpenSidePanel(), CChat::PanelMember);
    EXPECT_FALSE(chatDisplayHtml(alice).contains(QStringLiteral("您向对方请求进行语音通话。")));
    // The engine was never started.
    EXPECT_FALSE(engine.calls.contains(QStringLiteral("start")));
}

} // namespace
