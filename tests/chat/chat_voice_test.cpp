// The voice logic of chat windows: the call signalling between clients, routed as the server
// and the session would, and voice messages recorded with a fake recorder and uploaded to the
// fake OA web server.

#include "chat/call_blocks.h"
#include "chat/chat_voice.h"
#include "chat/voice_blocks.h"
#include "core/app_messages.h"
#include "core/settings_store.h"
#include "core/struct_msg.h"
#include "platform/messages.h"
#include "protocol/pack_message.h"
#include "protocol/pack_types.h"
#include "protocol/pack_video.h"
#include "support/fake_web_server.h"
#include "support/wait.h"
#include "transport/qn_socket.h"

#include <QAudioDevice>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMediaDevices>
#include <QTemporaryDir>
#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <mutex>

namespace {

// A window stamps a block with the second it appends it: the blocks `make` gives for each second
// from `from` to now, one of which the window's must be.
QStringList madeSince(const QDateTime& from, const std::function<QString(const QDateTime&)>& make) {
    // The start is cut to a whole second so that stepping by one second cannot skip the last one.
    // From 10:00:05.7 with now at 10:00:06.1, the loop gives :05 and :06; stepping from 05.7
    // itself would pass now after the first block and miss :06.
    QStringList blocks;
    const QDateTime now = QDateTime::currentDateTime();
    for (QDateTime t = from.addMSecs(-from.time().msec()); t <= now; t = t.addSecs(1))
        blocks << make(t);
    return blocks;
}

// Stands in for the panel and its devices. It counts each kind of audio start separately, so a
// test can tell a check before the request from a start with the peer, and it lets the sound flag
// decide whether they succeed.
struct FakeCallPanel : CallPanel {
    // -1 means the panel was never given a state; the tests read 1 as ringing and 2 as talking.
    int state = -1;
    // Every state the panel was given, in order.
    QList<int> states;
    // The counters go up before the result is decided, so a failed attempt counts as well.
    int audioPrepares = 0;
    int audioStarts = 0;
    int peerAudioStarts = 0;
    // Whether a start finds its devices; runs while the panel's box would be up, when a failed
    // start tells why.
    bool sound = true;
    std::function<void()> duringBox;
    void SetCallState(int s) override {
        state = s;
        states << s;
    }
    bool PrepareAudio() override {
        ++audioPrepares;
        return started();
    }
    bool StartAudio() override {
        ++audioStarts;
        return started();
    }
    bool StartAudioWithPeer() override {
        ++peerAudioStarts;
        return started();
    }
    // Stopping is not recorded here; the tests look at the media thread's EndCall count instead.
    void StopAudio() override {}

private:
    // The shared result of all three starts. The callback runs inside the start, so it may change
    // the call while the code that asked for sound is still on the stack. It does not run when
    // sound is true.
    bool started() {
        if (!sound && duringBox)
            duringBox();
        return sound;
    }
};

// Writes a short 8 kHz mono WAV at the record path when stopped, and converts with the real
// encoder.
struct FakeRecorder : VoiceRecording {
    QString path;
    int startResult = 1;
    // Points at a counter outside the recorder, because the code under test frees the recorder
    // before the test can ask it anything. Null means nobody counts.
    int* stops = nullptr;
    void SetRecordPath(const QString& p) override { path = p; }
    int StartRecording() override { return startResult; }
    // The file appears only here, so nothing exists at the record path while a recording runs, and
    // a dropped recording still writes its WAV if it is stopped.
    void StopRecording() override {
        if (stops)
            ++*stops;
        QByteArray pcm;
        // 8000 samples at 8 kHz make exactly one second, or 16000 bytes, however many ticks the
        // test fires. The expected AMR size in the tests rests on this length.
        for (int i = 0; i < 8000; ++i) {
            const auto s = static_cast<int16_t>(8000 * std::sin(i * 0.05));
            // Low byte first, as WAV samples are stored, whatever the byte order of the machine
            // running the test.
            pcm.append(static_cast<char>(s & 0xff)).append(static_cast<char>((s >> 8) & 0xff));
        }
        const QByteArray wav = MonoPcmWav(pcm);
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write(wav);
    }
    // When false no AMR file is written, so the later opening of it for sending fails.
    bool converts = true;
    void ConvertWavToAmr(const QString& wav, const QString& amr) override {
        if (converts)
            ConvertWavFileToAmr(wav, amr, 1, 16);
    }
};

// Declared early because the hosts and media threads keep a pointer to the world, while the
// world's clients in turn own the windows. Bodies that use its members therefore stand below its
// definition.
class World;

// Receives the upload thread's reports as the chat window would and hands them on.
class ReportWindow : public platform::MessageObject {
public:
    // Set by the VoiceWindow constructor once the logic exists; a report that comes while it is
    // null is dropped.
    ChatVoice* voice = nullptr;
    intptr_t onMessage(platform::Message& m) override {
        const auto* result = m.valueAs<CHttpFileResult>();
        if (voice)
            voice->OnHttpReport(m.msg, static_cast<int>(m.wParam), m.lParam, result);
        return 0;
    }
};

// Plays the chat window around the voice logic. Most calls are only recorded in public fields for
// the tests to compare; call signals alone go on to the world, and the getters answer from fields
// a test may change beforehand.
class FakeHost : public ChatVoiceHost {
public:
    FakeHost(World* world, int32_t own, int32_t peer) : m_world(world), own(own), peer(peer) {}
    World* m_world;
    int32_t own, peer;
    QString dataFolder;
    // The settings the window's OA server is read from.
    SettingsStore settings{QString()};
    // A fixed clock that moves only when a test changes it. It ends up in the recording's file
    // name, which is why a test can expect R_2_1700000000.amr.
    int64_t now = 1700000000;
    FakeCallPanel panel;
    int panelShown = 0;
    QStringList appended;
    // Keeps the last HTML set for each element id, so a second write replaces the first.
    std::map<QString, QString> elements;
    QStringList scripts;
    QList<QByteArray> sent;
    QStringList boxes;
    QStringList stored;
    QList<int> mainEvents;
    // Running timers by id with their interval in ms. Nothing fires by itself: a test calls
    // OnTimer for each tick, so sixty seconds pass at once.
    std::map<int, int> timers;
    HttpSlots httpSlots;
    ReportWindow reports;

    int32_t OwnUid() const override { return own; }
    int32_t PeerUid() const override { return peer; }
    QString OwnName() const override { return QStringLiteral("<me>"); }
    QString DataFolder() const override { return dataFolder; }
    int64_t NowSeconds() const override { return now; }
    void AppendBlock(const QString& html) override { appended << html; }
    void SetElementInnerHtml(const QString& id, const QString& html) override { elements[id] = html; }
    void CallScript(const QString& f, const QStringList& args) override {
        // A call is kept as one string, its arguments joined by commas: SetRecTime with the
        // argument 1/60秒 becomes SetRecTime(1/60秒), and a call without arguments is the bare name.
        scripts << (args.isEmpty() ? f : f + QLatin1Char('(') + args.join(QLatin1Char(',')) + QLatin1Char(')'));
    }
    void SendToServer(const QByteArray& packet) override;
    CallPanel* GetCallPanel() override { return &panel; }
    void SetCallPanel(int show) override { panelShown = show; }
    void StartTimer(int id, int ms) override { timers[id] = ms; }
    void KillTimer(int id) override { timers.erase(id); }
    void MessageBox(const QString& t) override { boxes << t; }
    void SkinnedMessageBox(const QString& t) override { boxes << t; }
    // Returns key and fallback together, so the tests check both without a language file. This is
    // where expected texts such as CHAT_MESSAGE3:Not found come from.
    QString GetLangString(const QString& key, const QString& fallback) const override { return key + ":" + fallback; }
    QObject* NotifyWindow() override { return &reports; }
    void PostToMainWindow(int event) override { mainEvents << event; }
    // Really tries to open the file, so a missing recording takes the failure path: one box and an
    // empty path as the answer.
    QString OpenFileForSending(const QString& path) override {
        QFile f(path);
        if (f.open(QIODevice::ReadOnly))
            return path;
        boxes << QStringLiteral("CHAT_MESSAGE5");
        return {};
    }
    void StoreSentBlock(const QString& html) override { stored << html; }
};

// One chat window: host and logic together. The host is declared first because the logic is built
// from it, its slots and its settings; on destruction the logic goes first, while its host still
// exists.
struct VoiceWindow {
    FakeHost host;
    ChatVoice voice;
    VoiceWindow(World* w, int32_t own, int32_t peer)
        : host(w, own, peer), voice(host, *SharedOf(w, own), host.httpSlots, OaServerSource(host.settings)) {
        // The host now points into this same object, so a VoiceWindow must stay where it was
        // built. Its owners hold it through unique_ptr for that reason.
        host.reports.voice = &voice;
    }
    static ChatVoiceShared* SharedOf(World* w, int32_t own);
};

// The media thread of one client: sends 604 from its fields.
struct FakeMedia : MediaThread {
    World* world = nullptr;
    int32_t own = 0, peer = 0;
    uint32_t id = 0;
    void SetCallFields(int32_t o, int32_t p, uint32_t i) override {
        own = o;
        peer = p;
        id = i;
    }
    void PostThreadMessage(uint32_t msg) override;
    int ended = 0;
    void EndCall() override { ++ended; }
};

// The windows are declared last and so destroyed first, while the shared state and the media
// thread they refer to are still there.
struct Client {
    ChatVoiceShared shared;
    FakeMedia media;
    std::map<int32_t, std::unique_ptr<VoiceWindow>> windows;
};

// Clients that reach each other through a server that passes every call signal on; the
// receiving client hands it to its window of the sender, as the session does.
class World {
public:
    std::map<int32_t, Client> clients;
    // Packets wait in wire until deliverAll takes them; seen keeps a copy of each one in sending
    // order until a test clears it.
    std::deque<QByteArray> wire;
    QList<QByteArray> seen;

    // Creates the client on first use and connects its media thread. The pointers stay valid as
    // more clients are added, because std::map does not move its elements.
    Client& client(int32_t uid) {
        Client& c = clients[uid];
        c.media.world = this;
        c.shared.m_pVideoThread = &c.media;
        return c;
    }
    // Creates the window on first use, so a signal from a peer that has no window yet still finds
    // one. Building it calls client() again for the same uid, which only finds the existing entry.
    VoiceWindow& window(int32_t own, int32_t peer) {
        auto& w = client(own).windows[peer];
        if (!w)
            w = std::make_unique<VoiceWindow>(this, own, peer);
        return *w;
    }
    // Only queues the packet. Delivering it here would run the receiver's handler inside the
    // sender's method, before the sender had finished changing its own state.
    void send(const QByteArray& packet) {
        wire.push_back(packet);
        seen << packet;
    }
    void deliverAll() {
        // Runs until the line is quiet, not once per packet: a handler may answer, as with 601
        // followed by 611, and the answer joins the queue while the loop runs.
        while (!wire.empty()) {
            // Copied and removed before handling, since the handler may push new packets onto the
            // same queue.
            const QByteArray p = wire.front();
            wire.pop_front();
            CPackVideo call;
            // A failed ASSERT leaves only deliverAll and not the test that called it; the test is
            // still marked as failed and goes on with the packets left over.
            ASSERT_EQ(call.Read(reinterpret_cast<const uint8_t*>(p.constData()), static_cast<uint32_t>(p.size())), 1);
            int16_t type = 0;
            PeekPacketType(reinterpret_cast<const uint8_t*>(p.constData()), static_cast<uint32_t>(p.size()), type);
            // The two ids swap roles on arrival: a packet from 5 to 7 belongs to client 7, in its
            // window of peer 5.
            ChatVoice& to =
                window(static_cast<int32_t>(call.GetToUid()), static_cast<int32_t>(call.GetFromUid())).voice;
            const uint32_t id = call.GetCallId();
            switch (type) {
            case PT_CALL_REQUEST:
                to.OnVoiceCallRequest(id);
                break;
            case PT_CALL_CANCEL:
                to.OnVoiceCallCancelled(id);
                break;
            case PT_CALL_REJECT:
                to.OnVoiceCallRejected(id);
                break;
            case PT_CALL_ACCEPT:
                to.OnVoiceCallAccepted(id);
                break;
            case PT_CALL_STOP:
                to.OnPeerStoppedVoiceCall(id);
                break;
            case PT_CALL_LEAVE:
                to.OnPeerLeftVoiceCall(id);
                break;
            case PT_CALL_BUSY:
                to.OnPeerBusy(id);
                break;
            default:
                FAIL() << "unexpected type " << type;
            }
        }
    }
};

// Goes through client() so that the media thread is already connected when the voice logic is
// constructed with this shared state.
ChatVoiceShared* VoiceWindow::SharedOf(World* w, int32_t own) {
    return &w->client(own).shared;
}

void FakeHost::SendToServer(const QByteArray& packet) {
    sent << packet;
    int16_t type = 0;
    PeekPacketType(reinterpret_cast<const uint8_t*>(packet.constData()), static_cast<uint32_t>(packet.size()), type);
    // Only the call signals travel to the other client. Other packets, such as the 82 sent after a
    // voice message, stay in the sent list and would make deliverAll fail if they were passed on.
    if (type >= PT_CALL_REQUEST && type <= PT_CALL_BUSY)
        m_world->send(packet);
}

// The acceptance goes straight to the world and not through the host, so a test finds it in seen
// but not in the window's sent list.
void FakeMedia::PostThreadMessage(uint32_t msg) {
    ASSERT_EQ(msg, WM_MEDIA_SEND_604);
    CPackVideo accept;
    accept.SetType(PT_CALL_ACCEPT);
    accept.SetFromUid(static_cast<uint32_t>(own));
    accept.SetToUid(static_cast<uint32_t>(peer));
    accept.SetCallId(id);
    world->send(accept.Serialize());
}

// A call signal as its table gives it: u16 type, u32 header value 1, from, to, call id, both
// ports 0 and an empty address (u32 0), all little-endian.
QByteArray Signal(uint16_t type, uint32_t from, uint32_t to, uint32_t id) {
    // Built by hand rather than with CPackVideo, so the expected bytes do not depend on the
    // serializer under test. The result is 2 + 7 * 4 = 30 bytes.
    QByteArray b;
    auto u32 = [&b](uint32_t v) {
        // Lowest byte first: 7 is appended as 07 00 00 00.
        for (int i = 0; i < 4; ++i)
            b.append(static_cast<char>(v >> (8 * i)));
    };
    b.append(static_cast<char>(type & 0xff)).append(static_cast<char>(type >> 8));
    for (uint32_t v : {1u, from, to, id, 0u, 0u, 0u})
        u32(v);
    return b;
}

// The user ids of the three clients. They differ from each other so that swapped sender and
// receiver fields show up in the bytes.
constexpr int32_t A = 5, B = 7, C = 9;

TEST(ChatVoiceSignal, RequestBytesAsTheTableGivesThem) {
    // 601 from 5 to 7 with call id 1.
    EXPECT_EQ(Signal(601, 5, 7, 1).toHex(), QByteArray("590201000000050000000700000001000000000000000000000000000000"));
}

// One table over the windows of three clients. Each step acts, the server passes every signal
// on, and the step names every packet that crossed and the program-wide flag of each client.
TEST(ChatVoiceCalls, StateTableOverTwoWindows) {
    // All steps share this world, so each one starts from the state the one before left. Inserting
    // or moving a step changes the call ids and flags expected after it.
    World world;
    struct Step {
        const char* what;
        std::function<void()> act;
        QList<QByteArray> wire;
        // The flags are those of the whole client, not of one window: a client counts as in a call
        // from the moment the request is sent or shown, before anybody accepts.
        int inCallA, inCallB, inCallC;
    };
    // Names a window by its owner first and its peer second: w(B, A) is B's window of A.
    auto w = [&world](int32_t own, int32_t peer) -> ChatVoice& { return world.window(own, peer).voice; };
    const std::vector<Step> steps = {
        {"A calls B: 601 carries the counter", [&] { w(A, B).OnStartVoiceCall(); }, {Signal(601, A, B, 1)}, 1, 1, 0},
        {"C calls A during the call: A answers 611 with C's id",
         [&] { w(C, A).OnStartVoiceCall(); },
         {Signal(601, C, A, 1), Signal(611, A, C, 1)},
         1,
         1,
         0},
        {"B accepts with its panel: the media thread sends 604 with id 0",
         [&] { w(B, A).AcceptVoiceCall(0); },
         {Signal(604, B, A, 0)},
         1,
         1,
         0},
        {"A hangs up with its panel: 605 with id 0",
         [&] { w(A, B).StopVoiceCall(0); },
         {Signal(605, A, B, 0)},
         0,
         0,
         0},
        {"B calls A: B's own counter", [&] { w(B, A).OnStartVoiceCall(); }, {Signal(601, B, A, 1)}, 1, 1, 0},
        {"A accepts", [&] { w(A, B).AcceptVoiceCall(0); }, {Signal(604, A, B, 0)}, 1, 1, 0},
        {"A leaves through the request block: 606 with the block's id",
         [&] { w(A, B).HangUpAcceptedCall(1); },
         {Signal(606, A, B, 1)},
         0,
         0,
         0},
        {"A calls B again", [&] { w(A, B).OnStartVoiceCall(); }, {Signal(601, A, B, 2)}, 1, 1, 0},
        {"B exits the program during the call: 605",
         [&] { w(B, A).HangUpIfInCall(); },
         {Signal(605, B, A, 0)},
         0,
         0,
         0},
        {"exit outside a call sends nothing", [&] { w(B, A).HangUpIfInCall(); }, {}, 0, 0, 0},
        {"A calls B", [&] { w(A, B).OnStartVoiceCall(); }, {Signal(601, A, B, 3)}, 1, 1, 0},
        {"A cancels: 602 with id 0", [&] { w(A, B).CancelVoiceCall(0); }, {Signal(602, A, B, 0)}, 0, 0, 0},
        {"B calls A", [&] { w(B, A).OnStartVoiceCall(); }, {Signal(601, B, A, 2)}, 1, 1, 0},
        {"A refuses: 603 with id 0", [&] { w(A, B).RejectVoiceCall(0); }, {Signal(603, A, B, 0)}, 0, 0, 0},
        {"C calls A, now free", [&] { w(C, A).OnStartVoiceCall(); }, {Signal(601, C, A, 2)}, 1, 0, 1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // Leaves only the packets of this step in the list; the call state and the counters carry
        // over.
        world.seen.clear();
        step.act();
        world.deliverAll();
        // Must stop the test on a mismatch, since the loop below indexes both lists by the
        // expected length.
        ASSERT_EQ(world.seen.size(), step.wire.size());
        for (int i = 0; i < step.wire.size(); ++i)
            EXPECT_EQ(world.seen[i].toHex(), step.wire[i].toHex()) << "packet " << i;
        EXPECT_EQ(world.client(A).shared.m_inCall, step.inCallA);
        EXPECT_EQ(world.client(B).shared.m_inCall, step.inCallB);
        EXPECT_EQ(world.client(C).shared.m_inCall, step.inCallC);
    }

    // What the windows showed along the way.
    FakeHost& cHost = world.window(C, A).host;
    // Looks for the block anywhere in C's window of A, because C's own requests may add blocks
    // around it. It belongs to the 611 that answered C's first request.
    EXPECT_TRUE(std::any_of(cHost.appended.begin(), cHost.appended.end(), [](const QString& h) {
        return h.contains(QStringLiteral("对方正在语音通话中请稍后再拨！"));
    }));
    EXPECT_EQ(cHost.panelShown, 1); // its second request waits for the answer
    FakeHost& aHost = world.window(A, B).host;
    // B's acceptance reached A's window as 604, and that is where the caller's audio with the peer
    // was started.
    EXPECT_GE(aHost.panel.peerAudioStarts, 1);
    EXPECT_EQ(world.window(A, C).host.appended.size(), 1); // C's second request only
}

// An ending signal for a window that is not in the call leaves the program's call alone: a
// later request from a third peer is still refused.
TEST(ChatVoiceCalls, StrayEndingSignalKeepsTheCall) {
    using Handler = void (ChatVoice::*)(uint32_t);
    // The five handlers share one signature, so a member pointer runs the same check on each. A
    // fresh world per handler keeps one result from hiding the next.
    for (Handler end : {&ChatVoice::OnPeerStoppedVoiceCall, &ChatVoice::OnPeerLeftVoiceCall, &ChatVoice::OnPeerBusy,
                        &ChatVoice::OnVoiceCallCancelled, &ChatVoice::OnVoiceCallRejected}) {
        World world;
        world.window(A, B).voice.OnStartVoiceCall();
        world.deliverAll();
        (world.window(A, C).voice.*end)(4);
        // Both levels are checked: the client's flag and the flag of the window that is really
        // calling. Clearing only the first would let a second call start beside the running one.
        EXPECT_EQ(world.client(A).shared.m_inCall, 1);
        EXPECT_EQ(world.window(A, B).voice.m_inCall, 1);
        world.seen.clear();
        world.window(C, A).voice.OnStartVoiceCall();
        world.deliverAll();
        ASSERT_EQ(world.seen.size(), 2);
        // The first packet is C's own request; the second is A's refusal, which carries C's call
        // id 1 back.
        EXPECT_EQ(world.seen[1].toHex(), Signal(611, A, C, 1).toHex());
    }
}

// Every way the call window ends a call ends the media thread's call too (its record, its audio),
// once; a stray ending signal to another window does not.
TEST(ChatVoiceCalls, EndingTheCallEndsItInTheMediaThread) {
    using End = std::function<void(World&)>;
    // Each ending is applied on A's side only. Nothing is delivered after it, so the count of 1
    // comes from A's own handling and not from an answer by B.
    const std::vector<std::pair<const char*, End>> ends = {
        {"own hang-up", [](World& w) { w.window(A, B).voice.StopVoiceCall(0); }},
        {"page's hang-up of the accepted call", [](World& w) { w.window(A, B).voice.HangUpAcceptedCall(0); }},
        {"peer stopped", [](World& w) { w.window(A, B).voice.OnPeerStoppedVoiceCall(0); }},
        {"peer left", [](World& w) { w.window(A, B).voice.OnPeerLeftVoiceCall(0); }},
    };
    for (const auto& [what, end] : ends) {
        World world;
        world.window(A, B).voice.OnStartVoiceCall();
        world.deliverAll();
        world.window(B, A).voice.AcceptVoiceCall(0);
        world.deliverAll();
        // A has no call with C, so this signal must leave the count at 0 before the real ending is
        // tried.
        world.window(A, C).voice.OnPeerStoppedVoiceCall(3);
        EXPECT_EQ(world.client(A).media.ended, 0) << what;
        end(world);
        EXPECT_EQ(world.client(A).media.ended, 1) << what;
    }
}

// 604 opens the microphone only in the window whose own request it answers.
TEST(ChatVoiceCalls, AcceptanceStartsAudioOnlyWhileCalling) {
    World world;
    FakeHost& idle = world.window(A, C).host;
    // Handed to the window directly, without a packet: this window never sent a request, so there
    // is nothing the 604 could answer.
    world.window(A, C).voice.OnVoiceCallAccepted(3);
    EXPECT_EQ(idle.panel.peerAudioStarts, 0);
    EXPECT_TRUE(idle.appended.isEmpty());

    // Ringing (the peer's request) is not calling either.
    world.window(A, B).voice.OnVoiceCallRequest(1);
    world.window(A, B).voice.OnVoiceCallAccepted(1);
    EXPECT_EQ(world.window(A, B).host.panel.peerAudioStarts, 0);
    // Still ringing: the 604 neither starts the audio nor moves the panel on to the talking state.
    EXPECT_EQ(world.window(A, B).host.panel.state, 1);

    // A separate world, because client A is still ringing in the first one and could not place a
    // call there.
    World second;
    second.window(A, B).voice.OnStartVoiceCall();
    second.window(A, B).voice.OnVoiceCallAccepted(0);
    EXPECT_EQ(second.window(A, B).host.panel.peerAudioStarts, 1);
    EXPECT_EQ(second.window(A, B).host.panel.state, 2);
    // A repeated 604 does not start it again.
    second.window(A, B).voice.OnVoiceCallAccepted(0);
    EXPECT_EQ(second.window(A, B).host.panel.peerAudioStarts, 1);
}

TEST(ChatVoiceCalls, RefusalsAndQueuedRequest) {
    World world;
    // Calling oneself, and a second call anywhere in the program.
    VoiceWindow& self = world.window(A, A);
    self.voice.OnStartVoiceCall();
    EXPECT_EQ(self.host.boxes, QStringList{QStringLiteral("CHAT_MESSAGE3:Not found")});
    EXPECT_TRUE(self.host.sent.isEmpty());
    // A refused attempt uses up no call id, so the next real request would still carry 1.
    EXPECT_EQ(world.client(A).shared.m_callCounter, 0);

    STRUCT_MSG queued;
    queued.kind = STRUCT_MSG::KindCallRequest;
    queued.peer = B;
    // For a queued request the value is the call id; it comes back as the 12 in the block expected
    // below.
    queued.value = 12;
    // Taken before the call, so the span tried by madeSince surely includes the second in which
    // the block was stamped.
    const QDateTime shown = QDateTime::currentDateTime();
    world.window(A, B).voice.ShowQueuedCallRequest(queued);
    EXPECT_EQ(world.window(A, B).host.panel.state, 1);
    EXPECT_EQ(world.window(A, B).host.panelShown, 1);
    const QStringList& appended = world.window(A, B).host.appended;
    ASSERT_EQ(appended.size(), 1);
    EXPECT_TRUE(madeSince(shown, [](const QDateTime& t) { return ChatBlocks::ShowIncomingVoiceCallBlock(12, t); })
                    .contains(appended.first()))
        << appended.first().toStdString();

    // The queued request from B is only ringing, yet it already counts as a call for the whole
    // client, so calling C is refused with a box and sends nothing.
    world.window(A, C).voice.OnStartVoiceCall();
    EXPECT_EQ(world.window(A, C).host.boxes, QStringList{QStringLiteral("不能同时和多人音视频！")});
    EXPECT_TRUE(world.window(A, C).host.sent.isEmpty());
}

// A caller without sound rings nobody: its panel told why, and nothing was sent or shown.
TEST(ChatVoiceCalls, ACallerWithoutSoundSendsNoRequest) {
    World world;
    VoiceWindow& caller = world.window(A, B);
    caller.host.panel.sound = false;
    caller.voice.OnStartVoiceCall();
    world.deliverAll();
    EXPECT_TRUE(world.seen.isEmpty());
    EXPECT_TRUE(caller.host.sent.isEmpty());
    // The sound is checked once before anything else happens; the checks below show that no flag,
    // counter, panel or block was touched after it failed.
    EXPECT_EQ(caller.host.panel.audioPrepares, 1);
    EXPECT_EQ(caller.voice.m_inCall, 0);
    EXPECT_EQ(world.client(A).shared.m_inCall, 0);
    EXPECT_EQ(world.client(A).shared.m_callCounter, 0);
    EXPECT_EQ(caller.host.panelShown, 0) << "the call panel opened";
    EXPECT_TRUE(caller.host.appended.isEmpty());
    EXPECT_TRUE(world.window(B, A).host.appended.isEmpty());

    // With sound the same button calls.
    caller.host.panel.sound = true;
    caller.voice.OnStartVoiceCall();
    world.deliverAll();
    // The failed attempt left nothing behind that could block this one.
    EXPECT_EQ(world.seen.size(), 1);
}

// When the sound goes between the request and the answer the call does not talk: the side
// without sound leaves it (605: nobody refused it), neither panel ever shows the talking state,
// and the peer's window closes its panel on the signal.
TEST(ChatVoiceCalls, ASideWithoutSoundEndsTheCallAndThePeerHearsIt) {
    auto has = [](const QStringList& blocks, const char* text) {
        return std::any_of(blocks.begin(), blocks.end(),
                           [&](const QString& h) { return h.contains(QString::fromUtf8(text)); });
    };
    struct Row {
        const char* what;
        int32_t silent;
        QList<QByteArray> wire;
        const char* callerSees;
        const char* calleeSees;
    };
    const Row rows[] = {
        {"the callee accepts without sound: 605, no 604",
         B,
         {Signal(605, B, A, 0)},
         "对方已退出语音通话！",
         "您已退出语音通话！"},
        {"the caller hears the accept without sound: it hangs up with 605",
         A,
         {Signal(604, B, A, 0), Signal(605, A, B, 0)},
         "您已退出语音通话！",
         "对方已退出语音通话！"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        World world;
        VoiceWindow& caller = world.window(A, B);
        VoiceWindow& callee = world.window(B, A);
        caller.voice.OnStartVoiceCall();
        world.deliverAll();
        // Switched off only after the request has arrived. Without sound from the start the caller
        // would send no request at all, and there would be no call to end.
        world.window(row.silent, row.silent == A ? B : A).host.panel.sound = false;
        world.seen.clear();
        // In the first row this start fails on B's side and 605 goes out in place of 604. In the
        // second, B succeeds and its 604 makes A try its own audio, which fails and sends 605
        // back.
        callee.voice.AcceptVoiceCall(0);
        world.deliverAll();
        ASSERT_EQ(world.seen.size(), row.wire.size());
        for (int i = 0; i < row.wire.size(); ++i)
            EXPECT_EQ(world.seen[i].toHex(), row.wire[i].toHex()) << "packet " << i;
        // Both windows must end up closed and out of the call, the silent side by its own ending
        // and the other by the signal it received.
        for (VoiceWindow* w : {&caller, &callee}) {
            EXPECT_EQ(w->voice.m_inCall, 0);
            EXPECT_EQ(w->host.panelShown, 0);
        }
        EXPECT_EQ(world.client(A).shared.m_inCall, 0);
        EXPECT_EQ(world.client(B).shared.m_inCall, 0);
        // The side without sound never showed the talking state.
        EXPECT_FALSE(world.window(row.silent, row.silent == A ? B : A).host.panel.states.contains(2));
        EXPECT_TRUE(has(caller.host.appended, row.callerSees));
        if (row.calleeSees) {
            EXPECT_TRUE(has(callee.host.appended, row.calleeSees));
        }
        // No block claims that anybody refused the call.
        EXPECT_FALSE(has(callee.host.appended, "您拒绝了对方的语音通话请求！"));
        EXPECT_FALSE(has(caller.host.appended, "对方拒绝语音通话！"));
        // A new call can start on either side.
        world.seen.clear();
        world.window(row.silent, row.silent == A ? B : A).host.panel.sound = true;
        // The callee calls this time, so one packet crosses and the former caller is rung. Any
        // flag left set on either side would stop this.
        callee.voice.OnStartVoiceCall();
        world.deliverAll();
        EXPECT_EQ(world.seen.size(), 1);
        EXPECT_EQ(world.client(A).shared.m_inCall, 1);
    }
}

// The caller withdraws while the callee's box tells there is no sound: nothing more is sent.
TEST(ChatVoiceCalls, ACallEndedWhileTheNoSoundBoxIsUpSendsNothingMore) {
    World world;
    VoiceWindow& caller = world.window(A, B);
    VoiceWindow& callee = world.window(B, A);
    caller.voice.OnStartVoiceCall();
    world.deliverAll();
    callee.host.panel.sound = false;
    // Runs while the callee's AcceptVoiceCall is still waiting for its start, and delivers the 602
    // in the middle of it. When the start then reports failure the call is already gone, so the
    // usual 605 must not follow.
    callee.host.panel.duringBox = [&] {
        caller.voice.CancelVoiceCall(0);
        world.deliverAll();
    };
    world.seen.clear();
    callee.voice.AcceptVoiceCall(0);
    world.deliverAll();
    ASSERT_EQ(world.seen.size(), 1);
    // The only packet is the caller's own withdrawal; neither 604 nor 605 came from the callee.
    EXPECT_EQ(world.seen[0].toHex(), Signal(602, A, B, 0).toHex());
    EXPECT_EQ(world.client(B).shared.m_inCall, 0);
    EXPECT_EQ(callee.host.panelShown, 0);
}

TEST(MonoPcmWav, WavHeaderAsThePcmFormatGivesIt) {
    // Two bytes of sound after a 44-byte header. The RIFF size is 36 + 2 = 38 (26 hex), the rate
    // 8000 (401f), bytes per second 16000 (803e) and the data size 2. The length is passed because
    // the bytes are not text.
    EXPECT_EQ(MonoPcmWav(QByteArray("\x01\x02", 2)).toHex(), QByteArray("52494646260000005741564566"
                                                                        "6d7420100000000100010040"
                                                                        "1f0000803e00000200100064"
                                                                        "617461020000000102"));
}

// Voice messages.

class VoiceMessage : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // Runs on the web server's thread, not the test's, hence the lock around the forms and the
        // atomic counter. The lock is released before the reply is written.
        server.onPost("/vantrel/api/upload", [this](const httplib::Request& req, httplib::Response& res) {
            {
                std::lock_guard lock(formLock);
                std::map<std::string, std::string> form;
                for (const auto& [name, part] : req.files)
                    form[name] = part.content;
                forms.push_back(form);
            }
            // Numbers the replies: the first upload gets tok1 with 1000, the second tok2 with
            // 2000, so a block shows which reply it was built from.
            const int n = ++uploads;
            res.set_content("+OK [vm]tok" + std::to_string(n) + "|" + std::to_string(n * 1000) + "[/vm]", "text/plain");
        });
        // Called for each new recording and reads the fixture's fields at that moment, so a test
        // sets startResult or converts before it calls OnRecordVoice.
        programShared().m_makeRecorder = [this](QWidget*) {
            auto r = std::make_unique<FakeRecorder>();
            r->startResult = startResult;
            r->converts = converts;
            r->stops = &stops;
            return r;
        };
    }
    // Belongs to client A but is held by the test and not by the world, so a test can destroy it
    // early. Windows made here share one recorder through programShared().
    std::unique_ptr<VoiceWindow> makeWindow(int32_t peer) {
        auto w = std::make_unique<VoiceWindow>(&world, A, peer);
        // The trailing slash is needed because the tests expect file names appended directly to
        // this folder, as in Record.wav.
        w->host.dataFolder = dir.path() + QLatin1Char('/');
        w->host.settings.Live().m_oaServer = server.baseUrl();
        return w;
    }
    ChatVoiceShared& programShared() { return world.client(A).shared; }
    // The form fields of each upload the server took.
    std::map<std::string, std::string> Form(size_t i) {
        std::lock_guard lock(formLock);
        return i < forms.size() ? forms[i] : std::map<std::string, std::string>{};
    }
    std::mutex formLock;
    std::vector<std::map<std::string, std::string>> forms;

    QTemporaryDir dir;
    testsupport::FakeWebServer server;
    World world;
    std::atomic<int> uploads{0};
    // 0 makes StartRecording report that it could not start.
    int startResult = 1;
    bool converts = true;
    int stops = 0;
};

TEST_F(VoiceMessage, SixtiethTickSendsAndTheReplyBecomesThePanel) {
    auto w = makeWindow(B);
    w->voice.OnRecordVoice();
    EXPECT_EQ(w->host.scripts, QStringList{QStringLiteral("showRecording")});
    EXPECT_EQ(w->host.timers[ChatVoice::kRecordTimer], 1000);
    // 59 ticks add 59 time updates to the showRecording call, 60 entries in all, and must not yet
    // send anything.
    for (int i = 0; i < 59; ++i)
        w->voice.OnTimer(ChatVoice::kRecordTimer);
    EXPECT_EQ(w->host.scripts.size(), 60);
    EXPECT_EQ(w->host.scripts[1], QStringLiteral("SetRecTime(1/60秒)"));
    EXPECT_EQ(w->host.scripts.last(), QStringLiteral("SetRecTime(59/60秒)"));
    EXPECT_EQ(uploads.load(), 0);

    const QDateTime sent = QDateTime::currentDateTime();
    // The sixtieth tick does the work of the send button: it hides the bar, stops the timer, frees
    // the recorder and starts the upload.
    w->voice.OnTimer(ChatVoice::kRecordTimer);
    EXPECT_EQ(w->host.scripts.last(), QStringLiteral("hideRecording"));
    EXPECT_EQ(w->host.timers.count(ChatVoice::kRecordTimer), 0u);
    EXPECT_FALSE(programShared().m_pVoiceRecorder);
    EXPECT_TRUE(QFile::exists(dir.path() + QStringLiteral("/Record.wav")));
    QFile amr(dir.path() + QStringLiteral("/Record/R_2_1700000000.amr"));
    ASSERT_TRUE(amr.open(QIODevice::ReadOnly));
    const QByteArray amrBytes = amr.readAll();
    EXPECT_TRUE(amrBytes.startsWith("#!AMR\n"));
    EXPECT_EQ(amrBytes.size(), 6 + 50 * 32); // one second: 50 frames of 12.2 kbit/s
    ASSERT_EQ(w->host.appended.size(), 1);
    // The block carries the upload slot, 0 for the first one. The same number ends the element id
    // that is later filled with the reply.
    EXPECT_TRUE(madeSince(sent, [](const QDateTime& t) { return ChatBlocks::ShowVoiceSendBlock(0, t); })
                    .contains(w->host.appended.first()))
        << w->host.appended.first().toStdString();
    EXPECT_EQ(w->host.mainEvents, QList<int>{int(NOTIFY_CONTACT_ACTIVITY)});

    // The reply is reported from the upload thread, so its effects are not there yet when OnTimer
    // returns. Everything checked below depends on this wait.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !w->host.stored.isEmpty(); }, 20000));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1);
    auto form = Form(0);
    // The duration comes from the counted ticks, 60 * 1000 ms, and not from the sound, which is
    // only one second long with this recorder.
    EXPECT_EQ(form["DURATION"], "60000");
    EXPECT_EQ(form["UPLOAD_MODE"], "1");
    EXPECT_EQ(form["DEST_UID"], "7");
    EXPECT_EQ(form["Vantrel[attachment]"], std::string(amrBytes.constData(), static_cast<size_t>(amrBytes.size())));
    EXPECT_EQ(form["upload"], "OK");
    const QString block = w->host.elements[QStringLiteral("OFFLINE_SENDSPAN0")];
    // The panel shows the token and length of the server's reply, 1000 here, and not the 60000
    // that was sent. The stored block must be the same HTML.
    EXPECT_TRUE(block.contains(QStringLiteral("action-data='tok1|1000'"))) << block.toStdString();
    EXPECT_EQ(w->host.stored, QStringList{block});
    // Packet 82 from own id to the peer.
    ASSERT_EQ(w->host.sent.size(), 1);
    // 82 is 52 hex, followed by the header value 1, own id 5 and peer id 7. It is no call signal,
    // so it was recorded but not put on the world's wire.
    EXPECT_EQ(w->host.sent[0].toHex(), QByteArray("5200010000000500000007000000"));
    // The reporting thread was stopped and its slot freed.
    EXPECT_EQ(w->host.httpSlots.At(0), nullptr);
}

TEST_F(VoiceMessage, FirstSecondSendGivesOneSecond) {
    auto w = makeWindow(B);
    w->voice.OnRecordVoice();
    // The argument 1 sends and 0 drops. No tick has fired yet, and the message still counts as one
    // second, so a duration of 0 is never uploaded here.
    w->voice.SendVoiceRecord(1);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !w->host.stored.isEmpty(); }, 20000));
    EXPECT_EQ(Form(0)["DURATION"], "1000");
    EXPECT_EQ(w->voice.RecordedSeconds(), 1);
}

// Two uploads under way: each reply reaches its own block.
TEST_F(VoiceMessage, EveryUploadKeepsItsThread) {
    auto w = makeWindow(B);
    w->voice.OnRecordVoice();
    w->voice.SendVoiceRecord(1);
    // Moves the clock on because the time is part of the file name; in the same second both
    // recordings would be written to one file.
    w->host.now += 5;
    w->voice.OnRecordVoice();
    w->voice.SendVoiceRecord(1);
    // Both uploads hold their own slot at once; the slots are freed as the replies are handled
    // during the wait below.
    ASSERT_EQ(w->host.httpSlots.Count(), 2);
    ASSERT_TRUE(testsupport::waitUntil([&] { return w->host.stored.size() == 2; }, 20000));
    for (int slot : {0, 1}) {
        const QString block = w->host.elements[QStringLiteral("OFFLINE_SENDSPAN%1").arg(slot)];
        // Only the start of the token is checked: the two uploads run side by side, so either may
        // reach the server first and get tok1. The comparison after the loop shows that the
        // replies were not mixed up.
        EXPECT_TRUE(block.contains(QStringLiteral("action-data='tok"))) << block.toStdString();
        EXPECT_EQ(w->host.httpSlots.At(slot), nullptr);
    }
    EXPECT_NE(w->host.elements[QStringLiteral("OFFLINE_SENDSPAN0")],
              w->host.elements[QStringLiteral("OFFLINE_SENDSPAN1")]);
}

// Only the window that started a recording ends it; closing that window drops it.
TEST_F(VoiceMessage, OnlyTheRecordingWindowEndsIt) {
    auto a = makeWindow(B);
    auto b = makeWindow(C);
    a->voice.OnRecordVoice();
    // The recorder belongs to the client, not to a window, so the second window is refused with a
    // box and must not take over the running recording.
    b->voice.OnRecordVoice();
    EXPECT_EQ(b->host.boxes.size(), 1);
    EXPECT_TRUE(b->host.boxes[0].startsWith(QStringLiteral("CHAT_BTN_VOICE_ERROR:")));

    b->voice.SendVoiceRecord(1);
    EXPECT_TRUE(programShared().m_pVoiceRecorder);
    EXPECT_EQ(stops, 0);
    EXPECT_TRUE(b->host.appended.isEmpty());
    EXPECT_EQ(b->host.httpSlots.Count(), 0);

    // Closing stops the recorder once but sends nothing: no Record folder is made and no upload
    // slot is taken.
    a->voice.OnClose();
    EXPECT_FALSE(programShared().m_pVoiceRecorder);
    EXPECT_EQ(stops, 1);
    EXPECT_FALSE(QDir(dir.path() + QStringLiteral("/Record")).exists());
    EXPECT_EQ(a->host.httpSlots.Count(), 0);

    // The recorder is free again.
    b->voice.OnRecordVoice();
    EXPECT_TRUE(b->voice.IsRecording());
    // Destroying the window without OnClose must release the recorder too, or the client could not
    // record again.
    b.reset();
    EXPECT_FALSE(programShared().m_pVoiceRecorder);
}

TEST_F(VoiceMessage, CancelAndFailedStartLeaveNoRecorder) {
    auto w = makeWindow(B);
    w->voice.OnRecordVoice();
    // 0 drops the recording: the recorder is freed, but nothing is converted, uploaded or reported
    // to the main window.
    w->voice.SendVoiceRecord(0);
    EXPECT_FALSE(programShared().m_pVoiceRecorder);
    EXPECT_FALSE(QDir(dir.path() + QStringLiteral("/Record")).exists());
    EXPECT_EQ(w->host.httpSlots.Count(), 0);
    EXPECT_TRUE(w->host.mainEvents.isEmpty());

    // A recorder that cannot start (it showed its box): the bar never shows, nothing counts.
    startResult = 0;
    // The first recording left its own showRecording in the list, which would make the check below
    // fail.
    w->host.scripts.clear();
    w->voice.OnRecordVoice();
    EXPECT_FALSE(programShared().m_pVoiceRecorder);
    EXPECT_FALSE(w->host.scripts.contains(QStringLiteral("showRecording"))) << w->host.scripts.join(',').toStdString();
    EXPECT_EQ(w->host.timers.count(ChatVoice::kRecordTimer), 0u);
    EXPECT_FALSE(w->voice.IsRecording());
    EXPECT_EQ(w->host.httpSlots.Count(), 0);
}

TEST_F(VoiceMessage, UnopenableFileIsNotUploaded) {
    // Set before the recording because the recorder copies the flag when it is made. The WAV is
    // written but no AMR, so OpenFileForSending shows its box and returns an empty path.
    converts = false;
    auto w = makeWindow(B);
    w->voice.OnRecordVoice();
    w->voice.SendVoiceRecord(1);
    EXPECT_EQ(w->host.boxes, QStringList{QStringLiteral("CHAT_MESSAGE5")});
    EXPECT_EQ(w->host.httpSlots.Count(), 0);
    EXPECT_TRUE(w->host.appended.isEmpty());
    EXPECT_TRUE(w->host.mainEvents.isEmpty());
}

TEST_F(VoiceMessage, TooLargeIsNotUploaded) {
    // Far below the 1606 bytes the fake recorder's AMR has (6 + 50 * 32), so the size check fails
    // before a slot is taken.
    programShared().m_maxUploadSize = 10;
    auto w = makeWindow(B);
    w->voice.OnRecordVoice();
    w->voice.SendVoiceRecord(1);
    EXPECT_EQ(w->host.boxes, QStringList{QStringLiteral("CHAT_MESSAGE8:Not found")});
    EXPECT_EQ(w->host.httpSlots.Count(), 0);
    EXPECT_TRUE(w->host.mainEvents.isEmpty());
}

} // namespace

// A peer's ending signal for no call of the window's (a stray one, or one of a flood of requests and
// cancels whose request was never taken) shows nothing.
TEST(ChatVoiceCalls, AnEndingSignalWithoutACallShowsNothing) {
    using Handler = void (ChatVoice::*)(uint32_t);
    for (Handler end : {&ChatVoice::OnPeerStoppedVoiceCall, &ChatVoice::OnPeerLeftVoiceCall, &ChatVoice::OnPeerBusy,
                        &ChatVoice::OnVoiceCallCancelled, &ChatVoice::OnVoiceCallRejected}) {
        World world;
        FakeHost& idle = world.window(A, C).host;
        // Many ids in a row, since one shown block per signal would let a peer fill the window;
        // not one of the twenty may leave a trace.
        for (uint32_t id = 1; id <= 20; ++id)
            (world.window(A, C).voice.*end)(id);
        EXPECT_TRUE(idle.appended.isEmpty());
        EXPECT_EQ(world.client(A).shared.m_inCall, 0);
    }
}
