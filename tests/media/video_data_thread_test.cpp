// The call media thread on loopback: what each kind of datagram does, the audio queue, the probe
// of the public address, and two threads setting up a call through the fake messaging server.

#include "app/app.h"
#include "chat/chat_voice.h"
#include "media/video_data_core.h"
#include "media/video_data_thread.h"
#include "platform/keyring.h"
#include "protocol/pack_presence.h"
#include "protocol/pack_types.h"
#include "protocol/pack_video.h"
#include "support/fake_messaging_server.h"
#include "support/fake_rendezvous_host.h"
#include "support/temp_program_folder.h"
#include "support/udp_service.h"
#include "support/wait.h"
#include "transport/thread_control_data.h"

#include <QUdpSocket>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <optional>

using namespace testsupport;

namespace {

constexpr uint32_t kOwn = 100;
constexpr uint32_t kPeer = 200;
constexpr uint32_t kCall = 7;

const uint8_t* bytesOf(const QByteArray& b) {
    return reinterpret_cast<const uint8_t*>(b.constData());
}

int16_t typeOf(const QByteArray& b) {
    int16_t type = -1;
    PeekPacketType(bytesOf(b), uint32_t(b.size()), type);
    return type;
}

QByteArray callPacket(uint16_t type, uint32_t from, uint32_t to, uint32_t callId, uint32_t port, const QString& ip) {
    CPackVideo p;
    p.SetType(type);
    p.SetFromUid(from);
    p.SetToUid(to);
    p.SetCallId(callId);
    p.SetPort1(port);
    p.SetPort2(port);
    p.SetAddress(ip);
    return p.Serialize();
}

QByteArray audioPacket(uint32_t from, uint32_t to, uint32_t callId, const QByteArray& frame) {
    CPackAudioData p;
    p.SetFromUid(from);
    p.SetToUid(to);
    p.SetCallId(callId);
    p.SetFrame(frame);
    return p.Serialize();
}

CPackVideo readCall(const QByteArray& b) {
    CPackVideo p;
    EXPECT_EQ(p.Read(bytesOf(b), uint32_t(b.size())), 1);
    return p;
}

// A socket of the test's own thread on a loopback address.
std::unique_ptr<QUdpSocket> boundSocket(const char* address = "127.0.0.1") {
    auto s = std::make_unique<QUdpSocket>();
    EXPECT_TRUE(s->bind(QHostAddress(QString::fromLatin1(address)), 0));
    return s;
}

// What waits on a socket now: a thread's send to loopback is there once its call returned.
QList<QByteArray> drain(QUdpSocket& s) {
    QList<QByteArray> out;
    while (s.hasPendingDatagrams()) {
        QByteArray b(int(qMax<qint64>(s.pendingDatagramSize(), 0)), '\0');
        s.readDatagram(b.data(), b.size());
        out << b;
    }
    return out;
}

// One media thread with everything it talks to as plain sockets of the test: the session socket
// whose datagrams count as the server's relays, the server, the peer's media socket, a stranger
// on another loopback address and the rendezvous host.
struct MediaRig {
    CThreadControlData registry;
    std::unique_ptr<QUdpSocket> session = boundSocket();
    std::unique_ptr<QUdpSocket> server = boundSocket();
    std::unique_ptr<QUdpSocket> peer = boundSocket();
    std::unique_ptr<QUdpSocket> stranger = boundSocket("127.0.0.2");
    std::unique_ptr<QUdpSocket> rendezvous = boundSocket();
    mutable std::mutex lock;
    QList<QByteArray> played;
    std::unique_ptr<CVideoDataThread> thread;

    explicit MediaRig(int probeMs = 600000) {
        registry.SetSessionPort(session->localPort());
        TransferContext c;
        c.registry = &registry;
        c.server = [port = server->localPort()] {
            return TransferServerAddress{QHostAddress(QHostAddress::LocalHost), port};
        };
        c.rendezvousHost = QStringLiteral("127.0.0.1");
        c.rendezvousPort = rendezvous->localPort();
        thread = std::make_unique<CVideoDataThread>(c);
        thread->SetTiming({probeMs});
        thread->SetAudioPlayer([this](const QByteArray& frame) {
            std::lock_guard l(lock);
            played << frame;
        });
        EXPECT_TRUE(thread->Start());
    }
    ~MediaRig() { thread->Stop(); }

    uint16_t port() const { return thread->Port(); }
    QList<QByteArray> playedFrames() const {
        std::lock_guard l(lock);
        return played;
    }
    // Sends from that socket and waits until the thread has dealt with it.
    void deliver(QUdpSocket& from, const QByteArray& bytes) {
        const int before = thread->HandledDatagrams();
        from.writeDatagram(bytes, QHostAddress(QHostAddress::LocalHost), port());
        ASSERT_TRUE(waitUntil([&] { return thread->HandledDatagrams() > before; }));
    }
    void relay(const QByteArray& bytes) { deliver(*session, bytes); }
    // Our accepted call whose peer the server announced at the peer socket; the answer drained.
    void inCall() {
        thread->SetCallFields(int32_t(kOwn), int32_t(kPeer), kCall);
        relay(callPacket(PT_CALL_MEDIA, kPeer, kOwn, kCall, peer->localPort(), "127.0.0.1"));
        drain(*server);
    }
};

struct Endpoint {
    QHostAddress host;
    uint16_t port = 0;
    bool operator==(const Endpoint& o) const { return host == o.host && port == o.port; }
};

Endpoint peerOf(const CVideoDataThread& t) {
    const auto r = t.CallRecord();
    return {r.peer, r.peerPort};
}

// One table over every kind of datagram the thread can get: from where it comes, what the
// server gets back, what is played and who is the peer afterwards.
TEST(VideoDataThread, EachKindOfDatagram) {
    enum Source { Relay, Peer, PeerOtherPort, Stranger, Rendezvous };
    enum PeerAfter { Unchanged, Announced, Sender };
    struct Row {
        const char* what;
        bool inCall;
        Source source;
        std::function<QByteArray(MediaRig&)> bytes;
        int16_t answer; // the type the server gets, -1 none
        bool played;
        PeerAfter peer;
    };
    const QString local = QStringLiteral("127.0.0.1");
    const std::vector<Row> rows = {
        {"0 bytes: ignored", true, Peer, [](MediaRig&) { return QByteArray(); }, -1, false, Unchanged},
        {"1 byte: ignored", true, Relay, [](MediaRig&) { return QByteArray(1, char(0x5f)); }, -1, false, Unchanged},
        {"2 bytes of 607: dispatched, fails to parse", true, Relay,
         [](MediaRig&) { return QByteArray::fromHex("5f02"); }, -1, false, Unchanged},
        {"2 bytes of 609: dispatched, fails to parse", true, Peer,
         [](MediaRig&) { return QByteArray::fromHex("6102"); }, -1, false, Unchanged},
        {"100 from the rendezvous host: announced by 610", true, Rendezvous,
         [](MediaRig&) { return ProbeReply(QStringLiteral("203.0.113.9"), 40000); }, PT_MEDIA_ADDRESS, false,
         Unchanged},
        {"100 from anyone else: ignored", true, Peer,
         [](MediaRig&) { return ProbeReply(QStringLiteral("203.0.113.9"), 40000); }, -1, false, Unchanged},
        {"504 relayed: the call taken, answered by 507", false, Relay,
         [local](MediaRig& r) { return callPacket(PT_VIDEO_ACCEPT, kPeer, kOwn, kCall, r.peer->localPort(), local); },
         PT_VIDEO_MEDIA, false, Announced},
        {"507 relayed in a call: answered by 507", true, Relay,
         [local](MediaRig& r) { return callPacket(PT_VIDEO_MEDIA, kPeer, kOwn, kCall, r.peer->localPort(), local); },
         PT_VIDEO_MEDIA, false, Announced},
        {"604 relayed: the call taken, answered by 607", false, Relay,
         [local](MediaRig& r) { return callPacket(PT_CALL_ACCEPT, kPeer, kOwn, kCall, r.peer->localPort(), local); },
         PT_CALL_MEDIA, false, Announced},
        {"604 not from the session: ignored", false, Peer,
         [local](MediaRig& r) { return callPacket(PT_CALL_ACCEPT, kPeer, kOwn, kCall, r.peer->localPort(), local); },
         -1, false, Unchanged},
        {"607 relayed once more in the call: not answered again", true, Relay,
         [local](MediaRig& r) { return callPacket(PT_CALL_MEDIA, kPeer, kOwn, kCall, r.peer->localPort(), local); }, -1,
         false, Announced},
        {"607 relayed outside a call: ignored", false, Relay,
         [local](MediaRig& r) { return callPacket(PT_CALL_MEDIA, kPeer, kOwn, kCall, r.peer->localPort(), local); }, -1,
         false, Unchanged},
        {"610 relayed: the peer taken, nothing sent", true, Relay,
         [](MediaRig&) { return callPacket(PT_MEDIA_ADDRESS, kPeer, kOwn, kCall, 40001, "127.0.0.1"); }, -1, false,
         Announced},
        {"608 from the announced address: its sender is the peer", true, PeerOtherPort,
         [](MediaRig&) {
             CPackVideoData v;
             v.SetFrame("frame");
             return v.Serialize();
         },
         -1, false, Sender},
        {"608 from a stranger: ignored", true, Stranger,
         [](MediaRig&) {
             CPackVideoData v;
             return v.Serialize();
         },
         -1, false, Unchanged},
        {"609 from the peer: played", true, Peer, [](MediaRig&) { return audioPacket(kPeer, kOwn, kCall, "amr"); }, -1,
         true, Sender},
        {"609 from the announced address at another port: played, that port is the peer", true, PeerOtherPort,
         [](MediaRig&) { return audioPacket(kPeer, kOwn, kCall, "amr"); }, -1, true, Sender},
        {"609 of another call: ignored", true, Peer, [](MediaRig&) { return audioPacket(kPeer, kOwn, 8, "amr"); }, -1,
         false, Unchanged},
        {"609 of another sender: ignored", true, Peer, [](MediaRig&) { return audioPacket(300, kOwn, kCall, "amr"); },
         -1, false, Unchanged},
        {"609 from a stranger with the call's ids: ignored", true, Stranger,
         [](MediaRig&) { return audioPacket(kPeer, kOwn, kCall, "amr"); }, -1, false, Unchanged},
        {"609 outside a call: ignored", false, Peer, [](MediaRig&) { return audioPacket(kPeer, kOwn, kCall, "amr"); },
         -1, false, Unchanged},
        {"unknown type: ignored", true, Relay, [](MediaRig&) { return QByteArray::fromHex("e703010000000000"); }, -1,
         false, Unchanged},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        MediaRig rig;
        if (row.inCall)
            rig.inCall();
        auto otherPort = boundSocket();
        QUdpSocket* from = row.source == Relay           ? rig.session.get()
                           : row.source == Peer          ? rig.peer.get()
                           : row.source == PeerOtherPort ? otherPort.get()
                           : row.source == Stranger      ? rig.stranger.get()
                                                         : rig.rendezvous.get();
        const Endpoint before = peerOf(*rig.thread);
        rig.deliver(*from, row.bytes(rig));

        const QList<QByteArray> sent = drain(*rig.server);
        if (row.answer < 0) {
            EXPECT_TRUE(sent.isEmpty()) << "sent type " << typeOf(sent.value(0));
        } else {
            ASSERT_EQ(sent.size(), 1);
            EXPECT_EQ(typeOf(sent[0]), row.answer);
            const CPackVideo answer = readCall(sent[0]);
            // The record keeps the own side first, whoever's packet set it.
            EXPECT_EQ(answer.GetFromUid(), kOwn);
            EXPECT_EQ(answer.GetToUid(), kPeer);
            EXPECT_EQ(answer.GetCallId(), kCall);
            if (row.answer == PT_MEDIA_ADDRESS) {
                EXPECT_EQ(answer.GetAddress(), QStringLiteral("203.0.113.9"));
                EXPECT_EQ(answer.GetPort1(), 40000u);
                EXPECT_EQ(answer.GetPort2(), 40000u);
            } else {
                EXPECT_EQ(answer.GetAddress(), QString());
                EXPECT_EQ(answer.GetPort2(), 0u);
            }
        }
        EXPECT_EQ(rig.playedFrames(), row.played ? QList<QByteArray>{"amr"} : QList<QByteArray>{});
        const Endpoint after = peerOf(*rig.thread);
        switch (row.peer) {
        case Unchanged:
            EXPECT_EQ(after, before);
            break;
        case Announced: {
            const CPackVideo announced = readCall(row.bytes(rig));
            EXPECT_EQ(after, (Endpoint{QHostAddress(announced.GetAddress()), uint16_t(announced.GetPort2())}));
            break;
        }
        case Sender:
            EXPECT_EQ(after, (Endpoint{QHostAddress(QHostAddress::LocalHost), from->localPort()}));
            break;
        }
    }
}

// Capture outruns sending: one send request takes the newest frame and drops the rest, and a
// request with nothing queued sends nothing.
TEST(VideoDataThread, TwoQueuedFramesSendOnlyTheNewestAndFreeBoth) {
    MediaRig rig;
    rig.inCall();
    rig.thread->QueueAudioPacket("first");
    rig.thread->QueueAudioPacket("second");
    EXPECT_EQ(rig.thread->QueuedAudioCount(), 2);
    rig.thread->PostThreadMessage(WM_MEDIA_SEND_AUDIO);
    ASSERT_TRUE(waitUntil([&] { return rig.peer->hasPendingDatagrams(); }));
    EXPECT_EQ(rig.thread->QueuedAudioCount(), 0);
    rig.thread->PostThreadMessage(WM_MEDIA_SEND_AUDIO);
    rig.thread->QueueAudioPacket("third");
    rig.thread->PostThreadMessage(WM_MEDIA_SEND_AUDIO);
    QList<QByteArray> got;
    ASSERT_TRUE(waitUntil([&] {
        got += drain(*rig.peer);
        return got.size() >= 2;
    }));
    EXPECT_EQ(got,
              (QList<QByteArray>{audioPacket(kOwn, kPeer, kCall, "second"), audioPacket(kOwn, kPeer, kCall, "third")}));
}

// When the chat window ends the call, the record goes: no frame leaves, none is played.
TEST(VideoDataThread, AnEndedCallNeitherSendsNorPlays) {
    MediaRig rig;
    rig.inCall();
    rig.thread->EndCall();
    const auto record = rig.thread->CallRecord();
    EXPECT_FALSE(record.active);
    EXPECT_EQ(record.fromUid + record.toUid + record.callId, 0u);
    EXPECT_TRUE(record.peer.isNull());
    rig.deliver(*rig.peer, audioPacket(kPeer, kOwn, kCall, "late"));
    EXPECT_TRUE(rig.playedFrames().isEmpty());
    rig.relay(callPacket(PT_CALL_MEDIA, kPeer, kOwn, kCall, rig.peer->localPort(), "127.0.0.1"));
    EXPECT_TRUE(drain(*rig.server).isEmpty()) << "a 607 after the call is not answered";
}

// The probe's timer and its answer, without a thread: each arming replaces the last, audio from
// the peer cancels it, and without a rendezvous host nothing is armed.
TEST(VideoDataCore, ProbeTimer) {
    const QHostAddress host(QStringLiteral("127.0.0.1"));
    const QByteArray media607 = callPacket(PT_CALL_MEDIA, kPeer, kOwn, kCall, 5000, "127.0.0.1");
    const QByteArray media610 = callPacket(PT_MEDIA_ADDRESS, kPeer, kOwn, kCall, 5000, "127.0.0.1");
    auto fresh = [&](bool withHost) {
        auto core = std::make_unique<VideoDataCore>();
        if (withHost)
            core->SetRendezvous(host, 1199);
        core->SetCallFields(kOwn, kPeer, kCall);
        return core;
    };
    {
        SCOPED_TRACE("607 arms, 610 re-arms: only the second timer sends, once");
        auto core = fresh(true);
        const MediaStep first = core->OnDatagram(media607, host, 1, true);
        ASSERT_NE(first.armTimer, 0);
        const MediaStep second = core->OnDatagram(media610, host, 1, true);
        ASSERT_NE(second.armTimer, 0);
        EXPECT_NE(second.armTimer, first.armTimer);
        EXPECT_EQ(second.killTimers, std::vector<int>{first.armTimer});
        EXPECT_TRUE(core->OnTimer(first.armTimer).sends.empty());
        const MediaStep tick = core->OnTimer(second.armTimer);
        ASSERT_EQ(tick.sends.size(), 1u);
        EXPECT_EQ(tick.sends[0].bytes.toHex(), QByteArray("640001000000"));
        EXPECT_EQ(tick.sends[0].host, host);
        EXPECT_EQ(tick.sends[0].port, 1199);
        EXPECT_EQ(tick.killTimers, std::vector<int>{second.armTimer});
        EXPECT_TRUE(core->OnTimer(second.armTimer).sends.empty()) << "one probe per arming";
    }
    {
        SCOPED_TRACE("audio from the peer within the interval cancels it");
        auto core = fresh(true);
        const int armed = core->OnDatagram(media607, host, 1, true).armTimer;
        const MediaStep audio = core->OnDatagram(audioPacket(kPeer, kOwn, kCall, "x"), host, 5000, false);
        EXPECT_TRUE(audio.play.has_value());
        EXPECT_EQ(audio.killTimers, std::vector<int>{armed});
        EXPECT_TRUE(core->OnTimer(armed).sends.empty());
    }
    {
        SCOPED_TRACE("a stranger's audio does not cancel it");
        auto core = fresh(true);
        const int armed = core->OnDatagram(media607, host, 1, true).armTimer;
        core->OnDatagram(audioPacket(kPeer, kOwn, kCall, "x"), QHostAddress(QStringLiteral("127.0.0.2")), 5000, false);
        EXPECT_EQ(core->OnTimer(armed).sends.size(), 1u);
    }
    {
        SCOPED_TRACE("no rendezvous host: no probe");
        auto core = fresh(false);
        EXPECT_EQ(core->OnDatagram(media607, host, 1, true).armTimer, 0);
        EXPECT_EQ(core->OnDatagram(media610, host, 1, true).armTimer, 0);
    }
    {
        SCOPED_TRACE("after the call ended a due tick sends nothing");
        auto core = fresh(true);
        const int armed = core->OnDatagram(media607, host, 1, true).armTimer;
        core->EndCall();
        EXPECT_TRUE(core->OnTimer(armed).sends.empty());
        core->QueueAudioPacket("frame");
        EXPECT_TRUE(core->OnMessage(WM_MEDIA_SEND_AUDIO).sends.empty());
    }
}

// On the thread: a 607 with a silent peer sends one probe to the rendezvous host, whose answer
// (what it saw of the thread's socket) goes to the server as 610.
TEST(VideoDataThread, SilentPeerProbesTheRendezvousHostAndAnnouncesItsAnswer) {
    FakeRendezvousHost host;
    MediaRig rig(50);
    // The rig's own rendezvous socket is not the host: a thread whose host is the fake one.
    rig.thread->Stop();
    TransferContext c;
    c.registry = &rig.registry;
    c.server = [port = rig.server->localPort()] {
        return TransferServerAddress{QHostAddress(QHostAddress::LocalHost), port};
    };
    c.rendezvousHost = QStringLiteral("127.0.0.1");
    c.rendezvousPort = host.port();
    rig.thread = std::make_unique<CVideoDataThread>(c);
    rig.thread->SetTiming({50});
    ASSERT_TRUE(rig.thread->Start());
    rig.inCall();
    rig.relay(callPacket(PT_CALL_MEDIA, kPeer, kOwn, kCall, rig.peer->localPort(), "127.0.0.1"));
    ASSERT_TRUE(host.waitForProbes(1));
    QList<QByteArray> sent;
    ASSERT_TRUE(waitUntil([&] {
        sent += drain(*rig.server);
        return !sent.isEmpty();
    }));
    const CPackVideo announced = readCall(sent[0]);
    EXPECT_EQ(typeOf(sent[0]), PT_MEDIA_ADDRESS);
    EXPECT_EQ(announced.GetAddress(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(announced.GetPort1(), rig.thread->Port());
    EXPECT_EQ(announced.GetPort2(), rig.thread->Port());
    EXPECT_EQ(announced.GetCallId(), kCall);
}

// Two media threads, as callee B and caller A, through the fake server: B's 604 reaches A with
// B's address, A answers 607 once, B answers once, and the audio then goes directly both ways
// (the server sees no 609) to the endpoints the server named. A stranger's frames with the
// call's ids are neither played nor change where the frames go.
TEST(VideoDataCalls, TwoThreadsSetUpACallThroughTheServer) {
    FakeMessagingServer server;
    server.relayCalls();
    struct Side {
        CThreadControlData registry;
        QUdpSocket* session = nullptr;
        std::unique_ptr<CVideoDataThread> thread;
        std::mutex lock;
        QList<QByteArray> played;
        QList<QByteArray> frames() {
            std::lock_guard l(lock);
            return played;
        }
    };
    Side a, b;
    UdpService sessions(QStringLiteral("sessions"));
    for (Side* s : {&a, &b}) {
        // The session socket relays what the server sends it to its media thread, as the
        // session window does.
        s->session = sessions.bind(0, [s](QUdpSocket& socket, const QByteArray& data, const UdpEndpoint&) {
            socket.writeDatagram(data, QHostAddress(QHostAddress::LocalHost), uint16_t(s->registry.GetMediaPort()));
        });
        ASSERT_NE(s->session, nullptr);
        s->registry.SetSessionPort(s->session->localPort());
        TransferContext c;
        c.registry = &s->registry;
        c.server = [port = server.port()] {
            return TransferServerAddress{QHostAddress(QHostAddress::LocalHost), port};
        };
        s->thread = std::make_unique<CVideoDataThread>(c);
        s->thread->SetAudioPlayer([s](const QByteArray& frame) {
            std::lock_guard l(s->lock);
            s->played << frame;
        });
        ASSERT_TRUE(s->thread->Start());
        // The thread binds and registers its port on its own turn; until then the session has
        // nowhere to relay to, and the server sends each call packet once: on busy cores B's 604
        // can come round before A's thread has bound.
        ASSERT_NE(s->thread->Port(), 0);
    }
    constexpr uint32_t kA = 5, kB = 9;
    server.addRelayUser(kA, a.session->localPort());
    server.addRelayUser(kB, b.session->localPort());

    b.thread->SetCallFields(int32_t(kB), int32_t(kA), 0);
    b.thread->PostThreadMessage(WM_MEDIA_SEND_604);
    // Four datagrams through the server and two worker threads: on two busy cores under the
    // sanitizers that took longer than the default five seconds.
    ASSERT_TRUE(waitUntil(
        [&] {
            return a.thread->CallRecord().peerPort == b.thread->Port() &&
                   b.thread->CallRecord().peerPort == a.thread->Port();
        },
        20000));
    const auto ra = a.thread->CallRecord();
    EXPECT_EQ(ra.fromUid, kA);
    EXPECT_EQ(ra.toUid, kB);
    EXPECT_EQ(ra.callId, 0u);

    // Frames both ways until each side played some: by then the old ping-pong of 607 would have
    // filled the server's log.
    auto speak = [](Side& s, const QByteArray& frame) {
        s.thread->QueueAudioPacket(frame);
        s.thread->PostThreadMessage(WM_MEDIA_SEND_AUDIO);
    };
    ASSERT_TRUE(waitUntil([&] {
        speak(a, "from-a");
        speak(b, "from-b");
        return a.frames().size() >= 3 && b.frames().size() >= 3;
    }));
    EXPECT_EQ(a.frames().first(), QByteArray("from-b"));
    EXPECT_EQ(b.frames().first(), QByteArray("from-a"));
    EXPECT_EQ(server.countOfType(PT_CALL_ACCEPT), 1);
    EXPECT_EQ(server.countOfType(PT_CALL_MEDIA), 2) << "each side answers 607 once";
    EXPECT_EQ(server.callsRelayedTo(kA, PT_CALL_MEDIA), 1);
    EXPECT_EQ(server.callsRelayedTo(kB, PT_CALL_MEDIA), 1);
    EXPECT_EQ(server.countOfType(PT_AUDIO_DATA), 0) << "audio goes directly";

    // A stranger with the call's ids, then B: only B is played, and A still sends to B.
    auto stranger = boundSocket("127.0.0.2");
    const int before = a.thread->HandledDatagrams();
    const int playedBefore = int(a.frames().size());
    stranger->writeDatagram(audioPacket(kB, kA, 0, "stranger"), QHostAddress(QHostAddress::LocalHost),
                            a.thread->Port());
    ASSERT_TRUE(waitUntil([&] { return a.thread->HandledDatagrams() > before; }));
    speak(b, "after");
    ASSERT_TRUE(waitUntil([&] { return a.frames().contains("after"); }));
    EXPECT_FALSE(a.frames().mid(playedBefore).contains("stranger"));
    EXPECT_EQ(a.thread->CallRecord().peerPort, b.thread->Port());
    EXPECT_EQ(a.thread->CallRecord().peer, QHostAddress(QHostAddress::LocalHost));

    a.thread->Stop();
    b.thread->Stop();
}

// The application runs the thread among its workers and hands it to the chat windows and the
// audio sink only while it runs.
TEST(VideoDataThreadInApp, StartUpRunsItAndShutDownTakesItAway) {
    platform::setKeyring(std::make_unique<platform::MemoryKeyring>());
    TempProgramFolder folder;
    CSetupData setup;
    setup.m_clientPortBase = 21500;
    ASSERT_EQ(setup.Save(folder.programFolder() + "VantrelSetupFile.QN"), 1);
    auto app = std::make_unique<CvantrelProApp>();
    app->m_updateCheck = [](const QString&, double) { return 0; };
    ASSERT_TRUE(app->StartUp({"vantrelPro"}));
    CVideoDataThread* thread = app->m_pVideoThread;
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(app->m_chatShared.Voice().m_pVideoThread, thread);
    EXPECT_EQ(app->GetThreadControlData().GetMediaPort(), thread->Port());
    EXPECT_GE(thread->Port(), 21500 + 4);

    // The session's relay of an acceptance reaches it, and the sink's frames go to the peer.
    auto peer = boundSocket();
    const QByteArray accept = callPacket(PT_CALL_ACCEPT, 2, 1, 3, peer->localPort(), "127.0.0.1");
    app->GetSocket().ForwardToVideoThread(accept.constData(), int(accept.size()));
    ASSERT_TRUE(waitUntil([&] { return thread->CallRecord().peerPort == peer->localPort(); }));
    int engine = 0;
    app->m_callAudio.Sink().SetEngine(&engine);
    app->m_callAudio.Sink().OnAudioData("abc", 3);
    ASSERT_TRUE(waitUntil([&] { return peer->hasPendingDatagrams(); }));
    EXPECT_EQ(drain(*peer), QList<QByteArray>{audioPacket(1, 2, 3, "abc")});

    app->ShutDown();
    EXPECT_EQ(app->m_pVideoThread, nullptr);
    EXPECT_EQ(app->m_chatShared.Voice().m_pVideoThread, nullptr);
    app->m_callAudio.Sink().OnAudioData("late", 4); // goes nowhere
    app.reset();
    platform::setKeyring(nullptr);
}

} // namespace
