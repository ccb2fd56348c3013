/*
 * Runs a real CClientFileRecvThread against plain UDP sockets on loopback that stand in for the
 * server, the peer and the session relay. The fixture fills a TransferContext with lambdas and two
 * recording windows; each test then sends an offer as the server, sets a save path, posts the
 * accept and checks what comes back on the sockets and in the windows. Work happens on the
 * receiving thread, so results are polled with waitUntil or End::Next and not read straight after
 * a send. The later tests hand datagrams over through TakePeerDatagram, the way the session socket
 * does, and check who is admitted and how many may wait.
 */
#include "transfer/file_recv_thread.h"

#include "core/app_messages.h"
#include "protocol/pack_file.h"
#include "protocol/pack_types.h"
#include "transfer/file_recv_core.h"
#include "transport/thread_control_data.h"

#include "support/bytes.h"
#include "support/file_bytes.h"
#include "support/wait.h"

#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QUdpSocket>
#include <atomic>
#include <gtest/gtest.h>
#include <mutex>

using testsupport::readFile;
using testsupport::waitUntil;

namespace {

constexpr int32_t kRecvOwn = 7;
constexpr int32_t kRecvPeer = 42;
const QHostAddress kLoopback(QStringLiteral("127.0.0.1"));

// The session window and the chat window: what reached them.
class RecvWindow : public platform::MessageObject {
public:
    // Every message is noted as a pair of msg and wParam, and one that carries an offer is copied
    // into offers as well, so tests can wait on either list.
    intptr_t onMessage(platform::Message& message) override {
        if (const CFileOffer* offer = message.valueAs<CFileOffer>())
            offers.push_back(*offer);
        messages.push_back({message.msg, message.wParam});
        return 0;
    }
    // Both halves must match. For WM_APP_EVENT the second half is the FILE_EVENT_ code, which
    // arrives in wParam.
    bool Got(uint32_t msg, uintptr_t code) const {
        return std::find(messages.begin(), messages.end(), std::make_pair(msg, code)) != messages.end();
    }
    std::vector<CFileOffer> offers;
    std::vector<std::pair<uint32_t, uintptr_t>> messages;
};

// The result of PeekPacketType is not looked at: type starts at 0 and keeps that value unless the
// call writes one.
int16_t recvTypeOf(const QByteArray& bytes) {
    int16_t type = 0;
    PeekPacketType(testsupport::u8data(bytes), testsupport::u32size(bytes), type);
    return type;
}

// A raw UDP end on 127.0.0.1 playing the server or the peer.
struct End {
    // Binding to port 0 lets the system pick a free port, which Port() reads back afterwards, so
    // several ends can live in one test.
    End() { EXPECT_TRUE(socket.bind(kLoopback, 0)); }
    uint16_t Port() const { return socket.localPort(); }
    void Send(const QByteArray& bytes, uint16_t port) { socket.writeDatagram(bytes, kLoopback, port); }
    // The next datagram of that type (others are noted and passed over), or empty at the deadline.
    QByteArray Next(int16_t type, int timeoutMs = 5000) {
        // Reading stops at the first match and leaves later datagrams in the socket, so a second
        // call for the same type finds the next one. What is passed over on the way is gone from
        // the socket and survives only as a type in seen.
        QByteArray found;
        waitUntil(
            [&] {
                while (socket.hasPendingDatagrams()) {
                    // The buffer is sized to the waiting datagram first, because readDatagram
                    // drops whatever does not fit.
                    QByteArray d(int(socket.pendingDatagramSize()), '\0');
                    socket.readDatagram(d.data(), d.size());
                    // Noted before the comparison, so seen holds the matching type too; the timer
                    // test compares the whole list and relies on that.
                    seen << recvTypeOf(d);
                    if (recvTypeOf(d) == type) {
                        found = d;
                        return true;
                    }
                }
                return false;
            },
            timeoutMs);
        return found;
    }
    QUdpSocket socket;
    QList<int16_t> seen;
};

// The direction is fixed, from the peer to us, as for anything the thread receives. Only the type
// and the two transfer ids vary.
QByteArray FileMessage(int16_t type, uint32_t sendId, uint32_t recvId) {
    CPackFileMessage m;
    m.SetType(static_cast<uint16_t>(type));
    m.SetFromUid(kRecvPeer);
    m.SetToUid(kRecvOwn);
    m.SetSendId(sendId);
    m.SetRecvId(recvId);
    return m.Serialize();
}

// The server tells where the sender is.
QByteArray AddressIn(uint32_t sendId, uint32_t recvId, const QHostAddress& ip, uint16_t port) {
    CPackFileMessageIpAndPort address;
    address.SetType(PT_FILE_ADDRESS_IN);
    address.SetFromUid(kRecvPeer);
    address.SetToUid(kRecvOwn);
    address.SetSendId(sendId);
    address.SetRecvId(recvId);
    address.SetPort(port);
    address.SetIpList(ip.toString());
    return address.Serialize();
}

// No receive id is set here: the receiving side assigns it, and tests learn it from m_recvId of
// the CFileOffer that reaches the session window.
QByteArray RecvOffer(uint32_t sendId, const QString& name, uint64_t size) {
    CPackFile offer;
    offer.SetType(PT_FILE_OFFER_IN);
    offer.SetFromUid(kRecvPeer);
    offer.SetToUid(kRecvOwn);
    offer.SetSendId(sendId);
    offer.SetFileName(name);
    offer.SetFileSize(size);
    return offer.Serialize();
}

class RecvThread : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // Ports from a random base below the ceiling of 25000, so that runs side by side do not meet.
        base = 10000 + int(QRandomGenerator::global()->bounded(14000));
        // The context holds pointers into the fixture (registry, session). Each test's thread is a
        // local of the test body, so it is destroyed before them.
        context.registry = &registry;
        // bounded(14000) gives 0 to 13999, so base lies between 10000 and 23999, and the ports
        // tried from base + 4 on start well below the ceiling.
        context.clientPortBase = base;
        context.ownUid = [] { return kRecvOwn; };
        context.relayLimitKb = [] { return 1024; };
        // The port is read once here and captured by value, so a call of the lambda from another
        // thread does not touch the QUdpSocket.
        const uint16_t serverPort = server.Port();
        context.server = [serverPort] { return TransferServerAddress{kLoopback, serverPort}; };
        context.localIp = [] { return QStringLiteral("127.0.0.1"); };
        context.localIpList = [] { return QStringLiteral("127.0.0.1"); };
        context.publicIpFromPage = [] { return QString(); };
        context.sessionWindow = [this]() -> QObject* { return &session; };
        context.imageFolder = [this](int32_t uid) { return dir.filePath(QStringLiteral("users/%1/images/").arg(uid)); };
    }

    // The offer reaches the session window, which hands it to the chat window; its receive id.
    uint32_t Offered(CClientFileRecvThread& thread, uint32_t sendId, const QString& name, uint64_t size) {
        server.Send(RecvOffer(sendId, name, size), thread.Port());
        // EXPECT and not ASSERT, since gtest's ASSERT macros return without a value and this
        // function returns one. When no offer came, the caller gets 0.
        EXPECT_TRUE(waitUntil([&] { return !session.offers.empty(); }));
        if (session.offers.empty())
            return 0;
        const CFileOffer offer = session.offers.back();
        // Emptied after the copy above is made, so that the next wait for a non-empty list can
        // only be met by a newer offer.
        session.offers.clear();
        // From here on the transfer's events go to chat, which is why tests look for
        // FILE_EVENT_RECV_DONE there and not in session.
        offer.m_owner->Set(&chat);
        return offer.m_recvId;
    }

    QTemporaryDir dir;
    int base = 0;
    CThreadControlData registry;
    End server;
    End peer;
    RecvWindow session;
    RecvWindow chat;
    TransferContext context;
};

TEST_F(RecvThread, BindsTheFirstFreePortFromBasePlusFourAndRegistersIt) {
    QUdpSocket taken;
    // DontShareAddress keeps base + 4 exclusively taken, so the thread's own bind fails there and
    // it has to move on to base + 5.
    ASSERT_TRUE(taken.bind(QHostAddress::AnyIPv4, quint16(base + 4), QAbstractSocket::DontShareAddress));
    CClientFileRecvThread thread(context);
    ASSERT_TRUE(thread.Start());
    EXPECT_EQ(thread.Port(), uint16_t(base + 5));
    EXPECT_EQ(registry.GetFileRecvPort(), base + 5);
    EXPECT_EQ(registry.GetFileRecvReady(), 1);
    EXPECT_FALSE(thread.Start()) << "one at a time";
    // No transfer has id 3. The post succeeds all the same, because its result tells only whether
    // a running thread took the message; after Stop the same post fails.
    EXPECT_TRUE(thread.PostThreadMessage(WM_FILERECV_CLOSE, 3));
    EXPECT_TRUE(thread.Stop());
    EXPECT_EQ(thread.Port(), 0);
    EXPECT_EQ(registry.GetFileRecvReady(), 0);
    EXPECT_FALSE(thread.PostThreadMessage(WM_FILERECV_CLOSE, 3)) << "nobody to take it";
}

TEST_F(RecvThread, ReceivesAFileFromAPeerOverLoopback) {
    CClientFileRecvThread thread(context);
    ASSERT_TRUE(thread.Start());
    // The pattern below repeats every 256 bytes, and 20000 is 78 * 256 + 32, so each chunk sent
    // later starts at a different value and a swapped one shows up in the final comparison.
    QByteArray content(100000, '\0');
    for (int i = 0; i < content.size(); ++i)
        content[i] = char(i * 7);

    const uint32_t id = Offered(thread, 5, QStringLiteral("data.bin"), uint64_t(content.size()));
    EXPECT_FALSE(server.Next(PT_FILE_OFFER_ACK).isEmpty());
    EXPECT_EQ(thread.GetItemName(id), QStringLiteral("data.bin"));
    EXPECT_EQ(thread.GetItemSize(id), uint64_t(content.size()));
    // An id that names no item yields an empty name, size 0 and a refused save path, not a failure
    // of the call.
    EXPECT_EQ(thread.GetItemName(id + 1), QString());
    EXPECT_EQ(thread.GetItemSize(id + 1), 0u);
    EXPECT_EQ(thread.SetItemSavePath(id + 1, QStringLiteral("/tmp/nowhere")), 0);
    const QString target = dir.filePath(QStringLiteral("data.bin"));
    // The path is set directly and confirmed at once, while the accept is only queued for the
    // thread. Keeping this order means the target is known when the accept is handled.
    ASSERT_EQ(thread.SetItemSavePath(id, target), 1);
    ASSERT_TRUE(thread.PostThreadMessage(WM_FILERECV_ACCEPT, id));

    const QByteArray acceptBytes = server.Next(PT_FILE_ACCEPT);
    CPackFileMessageIpAndPort accept;
    ASSERT_EQ(accept.Read(testsupport::u8data(acceptBytes), testsupport::u32size(acceptBytes)), 1);
    EXPECT_EQ(accept.GetPort(), thread.Port());
    EXPECT_EQ(accept.GetIpList(), QStringLiteral("127.0.0.1"));

    server.Send(AddressIn(5, id, kLoopback, peer.Port()), thread.Port());
    // The announced address alone makes the thread speak to the peer first, before the peer has
    // sent anything. The probe sent below is then answered separately.
    ASSERT_FALSE(peer.Next(PT_FILE_PROBE_ANSWER).isEmpty());
    EXPECT_TRUE(thread.AdmitsPeer(kRecvPeer, kLoopback, peer.Port()));
    peer.Send(FileMessage(PT_FILE_PROBE, 5, id), thread.Port());
    ASSERT_FALSE(peer.Next(PT_FILE_PROBE_ANSWER).isEmpty());
    peer.Send(FileMessage(PT_FILE_PROBE, 5, id), thread.Port());

    // The sender's side: answer each request with the chunk it asks for, then the end.
    for (;;) {
        // Answers to the last probe may still be queued here; Next passes over them. Each reply
        // depends only on the requested offset, so a repeated request gets the same chunk again.
        const QByteArray requestBytes = peer.Next(PT_FILE_CHUNK_REQUEST);
        ASSERT_FALSE(requestBytes.isEmpty());
        CPackFileData request;
        ASSERT_EQ(request.Read(testsupport::u8data(requestBytes), testsupport::u32size(requestBytes)), 1);
        const auto offset = qsizetype(request.GetOffset());
        CPackFileData answer;
        answer.SetFromUid(kRecvPeer);
        answer.SetToUid(kRecvOwn);
        answer.SetSendId(5);
        answer.SetRecvId(id);
        answer.SetOffset(request.GetOffset());
        // Requests at 0, 20000, 40000, 60000 and 80000 carry the 100000 bytes in five chunks; the
        // request at 100000 has nothing left to fetch and gets the end.
        if (offset >= content.size()) {
            answer.SetType(PT_FILE_END);
            peer.Send(answer.Serialize(), thread.Port());
            break;
        }
        const QByteArray chunk = content.mid(offset, 20000);
        answer.SetType(PT_FILE_CHUNK);
        answer.SetData(testsupport::u8data(chunk), testsupport::u32size(chunk));
        peer.Send(answer.Serialize(), thread.Port());
    }
    const QByteArray done = peer.Next(PT_FILE_END_ACK);
    ASSERT_FALSE(done.isEmpty());
    // The file is compared only after this event, since the thread writes it while the test runs
    // on.
    EXPECT_TRUE(waitUntil([&] { return chat.Got(WM_APP_EVENT, FILE_EVENT_RECV_DONE); }));
    EXPECT_TRUE(chat.Got(WM_APP_EVENT, FILE_EVENT_RECV_STARTED));
    EXPECT_EQ(readFile(target), content);
    // A finished item stays in the list until the window closes it, so its name and size can still
    // be asked for.
    EXPECT_TRUE(thread.FindItem(id) != nullptr);
    ASSERT_TRUE(thread.PostThreadMessage(WM_FILERECV_CLOSE, id));
    EXPECT_TRUE(waitUntil([&] { return thread.FindItem(id) == nullptr; }));
    EXPECT_TRUE(thread.Stop());
}

TEST_F(RecvThread, SilentTicksWalkTheStagesOnTheThreadsTimer) {
    CClientFileRecvThread thread(context);
    CClientFileRecvThread::Timing timing;
    timing.tickMs = 20;
    timing.directSilentTicks = 4;
    timing.stageTicks = 2;
    // Set before Start, so the timer runs with the short ticks from the beginning.
    thread.SetTiming(timing);
    ASSERT_TRUE(thread.Start());
    const uint32_t id = Offered(thread, 9, QStringLiteral("quiet.bin"), 10);
    ASSERT_EQ(thread.SetItemSavePath(id, dir.filePath(QStringLiteral("quiet.bin"))), 1);
    ASSERT_TRUE(thread.PostThreadMessage(WM_FILERECV_ACCEPT, id));
    // Two repeats of the accept, then the data request to the server's own address; after the
    // direct limit a probe and the accept again.
    ASSERT_FALSE(server.Next(PT_FILE_CHUNK_REQUEST).isEmpty());
    ASSERT_FALSE(server.Next(PT_PROBE).isEmpty());
    // The earlier accepts were already read while looking for the chunk request, so this one is
    // the accept that follows the probe. Reading stops right there, which keeps later ticks out of
    // seen.
    ASSERT_FALSE(server.Next(PT_FILE_ACCEPT).isEmpty());
    // The offer's acknowledgement is in the list because Offered never reads the server's socket.
    // Two repeated accepts and two chunk requests make four datagrams before the probe, the value
    // given to directSilentTicks.
    const QList<int16_t> expected{PT_FILE_OFFER_ACK,     PT_FILE_ACCEPT,        PT_FILE_ACCEPT, PT_FILE_ACCEPT,
                                  PT_FILE_CHUNK_REQUEST, PT_FILE_CHUNK_REQUEST, PT_PROBE,       PT_FILE_ACCEPT};
    EXPECT_EQ(server.seen, expected);
    // Removed: its timer ends with it.
    thread.PostThreadMessage(WM_FILERECV_REMOVE, id);
    ASSERT_TRUE(waitUntil([&] { return thread.FindItem(id) == nullptr; }));
    server.seen.clear();
    // Waits up to 300 ms, the length of 15 ticks at 20 ms, to give a timer that survived the
    // removal time to show itself.
    server.Next(PT_FILE_ACCEPT, 300);
    EXPECT_LE(server.seen.size(), 1) << "at most one tick was already on its way";
    EXPECT_TRUE(thread.Stop());
}

TEST_F(RecvThread, TheSessionRelayCountsAsTheServerAndIsNeverAnswered) {
    End relay;
    // The relay is known by this port in the registry; its address is the same loopback address
    // the stranger below uses.
    registry.SetSessionPort(relay.Port());
    CClientFileRecvThread thread(context);
    ASSERT_TRUE(thread.Start());
    relay.Send(RecvOffer(11, QStringLiteral("r.txt"), 3), thread.Port());
    // The offer came from the relay, yet the acknowledgement goes to the server's own address.
    ASSERT_FALSE(server.Next(PT_FILE_OFFER_ACK).isEmpty());
    EXPECT_TRUE(waitUntil([&] { return !session.offers.empty(); }));
    // A local sender that is neither the relay nor the server is a stranger.
    End other;
    other.Send(RecvOffer(12, QStringLiteral("o.txt"), 3), thread.Port());
    other.Send(QByteArray("\x1a", 1), thread.Port());
    // Sent after the stranger's datagrams, so once this offer is acknowledged and shown, theirs
    // have had their turn. Offers are not cleared in this test: r.txt stays at index 0 and s.txt
    // must be at index 1.
    relay.Send(RecvOffer(13, QStringLiteral("s.txt"), 3), thread.Port());
    ASSERT_FALSE(server.Next(PT_FILE_OFFER_ACK).isEmpty());
    EXPECT_TRUE(waitUntil([&] { return session.offers.size() == 2; }));
    ASSERT_EQ(session.offers.size(), 2u);
    EXPECT_EQ(session.offers[1].m_fileName, QStringLiteral("s.txt")) << "not o.txt";
    EXPECT_FALSE(relay.socket.hasPendingDatagrams());
    EXPECT_TRUE(thread.Stop());
}

// What the session socket hands over from a peer is judged by its true sender: a chunk and an end
// from a host the server never named for the transfer write nothing, the same from the named one
// finish it, answered to that host.
TEST_F(RecvThread, APeersDatagramFromTheSessionIsJudgedByItsSenderNeverAsTheServers) {
    CClientFileRecvThread thread(context);
    ASSERT_TRUE(thread.Start());
    const QByteArray content("EVIL!");
    const uint32_t id = Offered(thread, 5, QStringLiteral("f.bin"), uint64_t(content.size()));
    const QString target = dir.filePath(QStringLiteral("f.bin"));
    ASSERT_EQ(thread.SetItemSavePath(id, target), 1);
    thread.PostThreadMessage(WM_FILERECV_ACCEPT, id);
    ASSERT_FALSE(server.Next(PT_FILE_ACCEPT).isEmpty());
    server.Send(AddressIn(5, id, kLoopback, peer.Port()), thread.Port());
    // The address is handled on the thread, so the test polls until the peer is admitted. Without
    // this wait the datagrams below could be judged before any address was named.
    ASSERT_TRUE(waitUntil([&] { return thread.AdmitsPeer(kRecvPeer, kLoopback, peer.Port()); }));

    const auto data = [&](int16_t type, uint64_t offset, const QByteArray& bytes) {
        CPackFileData d;
        d.SetType(static_cast<uint16_t>(type));
        d.SetFromUid(kRecvPeer);
        d.SetToUid(kRecvOwn);
        d.SetSendId(5);
        d.SetRecvId(id);
        d.SetOffset(offset);
        if (!bytes.isEmpty())
            d.SetData(testsupport::u8data(bytes), testsupport::u32size(bytes));
        return d.Serialize();
    };
    const QHostAddress stranger(QStringLiteral("203.0.113.66"));
    // True means only that the datagram was queued. Whether its sender may write is decided later
    // on the thread, so the stranger's datagrams are taken here and still have no effect.
    ASSERT_TRUE(thread.TakePeerDatagram({data(PT_FILE_CHUNK, 0, content), stranger, 5000, DatagramOrigin::RemoteHost}));
    ASSERT_TRUE(thread.TakePeerDatagram(
        {data(PT_FILE_END, uint64_t(content.size()), {}), stranger, 5000, DatagramOrigin::RemoteHost}));
    // A datagram from the server after them proves they were taken and dropped.
    server.Send(RecvOffer(6, QStringLiteral("later"), 1), thread.Port());
    // Offered emptied the list, so an entry here can only be the offer just sent.
    ASSERT_TRUE(waitUntil([&] { return !session.offers.empty(); }));
    EXPECT_FALSE(chat.Got(WM_APP_EVENT, FILE_EVENT_RECV_DONE));
    EXPECT_NE(readFile(target), content);
    EXPECT_TRUE(server.Next(PT_FILE_END_ACK, 200).isEmpty()) << "answered to the server for a stranger";

    // The same bytes as before with only the sender changed, so the different outcome can come
    // from nothing but the address.
    thread.TakePeerDatagram({data(PT_FILE_CHUNK, 0, content), kLoopback, peer.Port(), DatagramOrigin::RemoteHost});
    thread.TakePeerDatagram(
        {data(PT_FILE_END, uint64_t(content.size()), {}), kLoopback, peer.Port(), DatagramOrigin::RemoteHost});
    // The chunk and the end never passed through the peer's socket; the answer reaches it because
    // it goes to the address and port given in the datagram.
    EXPECT_FALSE(peer.Next(PT_FILE_END_ACK).isEmpty());
    EXPECT_TRUE(waitUntil([&] { return chat.Got(WM_APP_EVENT, FILE_EVENT_RECV_DONE); }));
    EXPECT_EQ(readFile(target), content);
    EXPECT_TRUE(thread.Stop());
}

TEST_F(RecvThread, SessionPeerRuleAdmitsTheSendersDataOnlyWhileItsTransferRuns) {
    CClientFileRecvThread thread(context);
    ASSERT_TRUE(thread.Start());
    // The rule gets this pointer by reference through the lambda below, so setting it to nullptr
    // later is seen at the next call.
    CClientFileRecvThread* running = &thread;
    int previousAsked = 0;
    // The two parts are joined as "either admits": a datagram the transfer does not justify is
    // still put to the earlier rule, which here accepts port 1 only.
    const auto rule = RecvThreadPeerRule([&running] { return running; },
                                         [&previousAsked](const Datagram& d) {
                                             ++previousAsked;
                                             return d.fromPort == 1;
                                         });
    const QHostAddress peerIp(QStringLiteral("10.1.1.9"));
    // The receive id is 0 in each of these datagrams, not the id of the transfer, so admission
    // cannot depend on it.
    const auto datagram = [&](int16_t type, const QHostAddress& from, uint16_t port = 5000) {
        return Datagram{FileMessage(type, 5, 0), from, port, DatagramOrigin::RemoteHost};
    };
    EXPECT_FALSE(rule(datagram(PT_FILE_CHUNK, peerIp))) << "no transfer with that peer";
    EXPECT_TRUE(rule(datagram(PT_FILE_CHUNK, peerIp, 1))) << "the rule before still decides";

    const uint32_t id = Offered(thread, 5, QStringLiteral("x"), 10);
    ASSERT_EQ(thread.SetItemSavePath(id, dir.filePath(QStringLiteral("x"))), 1);
    thread.PostThreadMessage(WM_FILERECV_ACCEPT, id);
    ASSERT_FALSE(server.Next(PT_FILE_ACCEPT).isEmpty());
    server.Send(AddressIn(5, id, peerIp, 5000), thread.Port());
    ASSERT_TRUE(waitUntil([&] { return thread.AdmitsPeer(kRecvPeer, peerIp, 5000); }));

    EXPECT_TRUE(rule(datagram(PT_FILE_CHUNK, peerIp)));
    EXPECT_TRUE(rule(datagram(PT_FILE_END, peerIp, 40000))) << "any port";
    EXPECT_FALSE(rule(datagram(PT_FILE_CHUNK, QHostAddress(QStringLiteral("10.6.6.6")))));
    EXPECT_FALSE(rule(datagram(PT_FILE_CHUNK_REQUEST, peerIp))) << "the sending side's type";
    EXPECT_FALSE(rule(Datagram{QByteArray("\x28", 1), peerIp, 5000, DatagramOrigin::RemoteHost})) << "cut short";
    running = nullptr;
    // Without a thread only the earlier rule is left, and it refuses port 5000. The same datagram
    // was admitted above while the transfer ran.
    EXPECT_FALSE(rule(datagram(PT_FILE_CHUNK, peerIp))) << "the thread stopped";
    EXPECT_GT(previousAsked, 0);
    EXPECT_TRUE(thread.Stop());
}

// A flood of a peer's datagrams handed over by the session socket while the thread is busy: what
// waits for the thread is bounded, and the thread takes datagrams again once it caught up.
TEST_F(RecvThread, PeerDatagramsWaitingForTheThreadAreBounded) {
    // The test holds this mutex from the start, and the thread blocks on it inside ownUid, so the
    // queue fills with nobody draining it.
    std::mutex gate;
    std::atomic<bool> busy{false};
    std::unique_lock hold(gate);
    const Qt::HANDLE testThread = QThread::currentThreadId();
    // The thread asks who we are first thing for each datagram: there it waits for the test.
    context.ownUid = [&] {
        // The test's own thread must pass straight through: it already holds gate, and locking a
        // std::mutex twice on one thread is undefined.
        if (QThread::currentThreadId() != testThread) {
            // Raised before blocking, so the test can tell that the thread is held up and start
            // counting only then.
            busy = true;
            std::lock_guard wait(gate);
        }
        return kRecvOwn;
    };
    CClientFileRecvThread thread(context);
    ASSERT_TRUE(thread.Start());
    ASSERT_NE(thread.Port(), 0);
    const Datagram d{FileMessage(PT_FILE_CHUNK, 5, 0), kLoopback, 5000, DatagramOrigin::RemoteHost};
    // This first datagram is the one the thread takes up and gets stuck on, so it is not part of
    // the count below.
    ASSERT_TRUE(thread.TakePeerDatagram(d));
    ASSERT_TRUE(waitUntil([&] { return busy.load(); }));
    int taken = 0;
    for (int i = 0; i < 2000; ++i)
        taken += thread.TakePeerDatagram(d) ? 1 : 0;
    EXPECT_GT(taken, 0);
    // Of 2000 offered datagrams no more than kMaxPending may be accepted; the others are refused
    // at once, without making the caller wait.
    EXPECT_LE(taken, PeerDatagramQueue::kMaxPending);
    hold.unlock();
    // Retried, because the queue may still be full just after the release. The first datagram
    // accepted shows that handled ones make room again.
    EXPECT_TRUE(waitUntil([&] { return thread.TakePeerDatagram(d); }));
    EXPECT_TRUE(thread.Stop());
}

} // namespace
