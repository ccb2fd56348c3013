/*
 * Runs a file-sending thread against real loopback UDP sockets, with the test playing both the
 * server and the receiving peer. The fixture's server socket is written into the TransferContext,
 * so whatever the thread sends to its server lands where a test can read it. A transfer test adds
 * an item, posts WM_FILESEND_OFFER with the returned id, and then answers in protocol order to the
 * port the running thread reports. Results are seen from three sides: datagrams that arrive or
 * stay away, events posted to a window, and the state of the thread, its items and the registry.
 */
#include "transfer/file_send_thread.h"

#include "core/app_messages.h"
#include "protocol/pack_file.h"
#include "protocol/pack_types.h"
#include "transfer/file_transfer_threads.h"
#include "transport/thread_control_data.h"

#include "support/bytes.h"
#include "support/file_bytes.h"
#include "support/wait.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QThread>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>

using testsupport::waitUntil;
using testsupport::writeFile;

namespace {

constexpr int32_t kSendOwn = 7;
// The items of the transfers below are addressed to this user; uid 55 appears where a test needs
// somebody else.
constexpr int32_t kSendPeer = 9;

// A raw socket standing in for the server or the peer.
struct SendEnd {
    // Port 0 lets the system pick a free port, which Port() then reports. The check is an EXPECT
    // because the ASSERT macros return from the function and cannot be used in a constructor.
    explicit SendEnd(const QHostAddress& at = QHostAddress::LocalHost) { EXPECT_TRUE(socket.bind(at, 0)); }
    uint16_t Port() const { return socket.localPort(); }
    // The next datagram of that type (others are skipped), or empty after the deadline.
    QByteArray Next(int16_t type, int timeoutMs = 5000) {
        QByteArray found;
        waitUntil(
            [&] {
                // Skipped datagrams are consumed for good, so waiting for a later type loses the
                // earlier ones still queued. Wait for packets in the order they are due. lastFrom
                // and lastPort are overwritten by skipped datagrams as well.
                while (socket.hasPendingDatagrams()) {
                    QByteArray d(int(socket.pendingDatagramSize()), '\0');
                    socket.readDatagram(d.data(), d.size(), &lastFrom, &lastPort);
                    int16_t t = 0;
                    if (PeekPacketType(testsupport::u8data(d), testsupport::u32size(d), t) && t == type) {
                        found = d;
                        return true;
                    }
                }
                return false;
            },
            timeoutMs);
        return found;
    }
    void Send(const QByteArray& bytes, uint16_t port) { socket.writeDatagram(bytes, QHostAddress::LocalHost, port); }
    QUdpSocket socket;
    QHostAddress lastFrom;
    quint16 lastPort = 0;
};

class SendWindow : public platform::MessageObject {
public:
    intptr_t onMessage(platform::Message& message) override {
        if (message.msg == WM_APP_EVENT)
            codes.push_back(message.wParam);
        return 0;
    }
    // Tells only whether the code arrived at some time; order and repeats are not looked at.
    bool Has(uintptr_t code) const { return std::find(codes.begin(), codes.end(), code) != codes.end(); }
    std::vector<uintptr_t> codes;
};

// Builds a message from the peer to us. The receive id 3 is the peer's own number for the
// transfer, and the resend test later looks for exactly this value in the item.
QByteArray sendFileMessage(int16_t type, uint32_t sendId) {
    CPackFileMessage m;
    m.SetType(uint16_t(type));
    m.SetFromUid(kSendPeer);
    m.SetToUid(kSendOwn);
    m.SetSendId(sendId);
    m.SetRecvId(3);
    return m.Serialize();
}

// The sender can be changed to speak with another user's uid. The offset is the position the peer
// wants next, which equals the number of bytes it already holds.
QByteArray request(int16_t type, uint32_t sendId, uint64_t offset, int32_t from = kSendPeer) {
    CPackFileData d;
    d.SetType(uint16_t(type));
    d.SetFromUid(uint32_t(from));
    d.SetToUid(kSendOwn);
    d.SetSendId(sendId);
    d.SetRecvId(3);
    d.SetOffset(offset);
    return d.Serialize();
}

class FileSendThreadTest : public ::testing::Test {
protected:
    TransferContext Context(int portBase = 30000) {
        TransferContext context;
        context.registry = &m_registry;
        context.clientPortBase = portBase;
        context.ownUid = [] { return kSendOwn; };
        // The port is read here and captured as a plain number, so the callback does not touch the
        // socket on whatever thread it is called.
        const uint16_t serverPort = m_server.Port();
        context.server = [serverPort] { return TransferServerAddress{QHostAddress::LocalHost, serverPort}; };
        context.localIp = [] { return QStringLiteral("127.0.0.1"); };
        context.localIpList = [] { return QStringLiteral("127.0.0.1"); };
        return context;
    }

    // Fixture members outlive the test body, so the registry handed out by pointer is still there
    // when a thread declared in a test is destroyed.
    CThreadControlData m_registry;
    SendEnd m_server;
    QTemporaryDir m_dir;
};

// With taken = 21000 the base is 20997 and counting starts at 21000. Ports 21000 and 21001 are
// held, so the thread must end up at 21002 or above, and below 21040.
TEST_F(FileSendThreadTest, BindsTheFirstFreePortFromTheBasePlusThreeAndPublishesIt) {
    // Two taken ports right where the thread starts counting (the base must stay below 25000).
    QUdpSocket first, second;
    uint16_t taken = 0;
    // The random start, 20000 to 23999, makes it unlikely that test runs side by side probe the
    // same ports. Both sockets stay bound until the test ends, which keeps the pair occupied while
    // the thread searches.
    for (uint16_t port = 20000 + uint16_t(QRandomGenerator::global()->bounded(4000)); port < 24990 && !taken; ++port) {
        if (!first.bind(QHostAddress::AnyIPv4, port, QAbstractSocket::DontShareAddress))
            continue;
        // Two neighbours are needed. If the second is in use, the first socket is closed so that
        // it can be bound again to the next candidate.
        if (second.bind(QHostAddress::AnyIPv4, port + 1, QAbstractSocket::DontShareAddress))
            taken = port;
        else
            first.close();
    }
    ASSERT_NE(taken, 0);
    CClientFileSendThread thread(Context(taken - 3));
    ASSERT_TRUE(thread.Start());
    // A second start of a running thread is refused and must leave the first one working, as the
    // port checks below show.
    EXPECT_FALSE(thread.Start());
    EXPECT_GT(thread.Port(), taken + 1);
    EXPECT_LT(thread.Port(), taken + 40);
    EXPECT_EQ(m_registry.GetFileSendPort(), thread.Port());
    EXPECT_EQ(m_registry.GetFileSendReady(), 1);
    EXPECT_TRUE(thread.Stop());
    EXPECT_EQ(thread.Port(), 0);
    EXPECT_EQ(m_registry.GetFileSendReady(), 0);
    // After Stop a post reports failure, so a caller can tell that its request will not be
    // handled.
    EXPECT_FALSE(thread.PostThreadMessage(WM_FILESEND_OFFER, 0));
}

TEST_F(FileSendThreadTest, SendsAFileToAPeerTheServerIntroduces) {
    // 70000 bytes do not fit into one UDP datagram, so at least two chunks are needed. The pattern
    // repeats every 251 bytes, which lines up with no power of two, so a chunk taken from the
    // wrong place would show in the comparison.
    QByteArray content(70000, '\0');
    for (int i = 0; i < content.size(); ++i)
        content[i] = char(i % 251);
    const QString path = m_dir.filePath(QStringLiteral("a.bin"));
    writeFile(path, content);
    SendEnd peer;
    SendWindow window;
    CClientFileSendThread thread(Context());
    ASSERT_TRUE(thread.Start());
    const uint16_t port = thread.Port();
    const uint32_t id = thread.AddFileItem(path, QStringLiteral("a.bin"), uint64_t(content.size()), kSendPeer,
                                           QDateTime::currentDateTime(), QDateTime::currentDateTime(), &window);
    ASSERT_TRUE(thread.PostThreadMessage(WM_FILESEND_OFFER, id));

    const QByteArray offer = m_server.Next(PT_FILE_OFFER);
    ASSERT_FALSE(offer.isEmpty());
    CPackFile parsed;
    ASSERT_TRUE(parsed.Read(testsupport::u8data(offer), testsupport::u32size(offer)));
    EXPECT_EQ(parsed.GetFileName(), QStringLiteral("a.bin"));
    EXPECT_EQ(parsed.GetFileSize(), uint64_t(content.size()));
    // The offer has to be read before this ack is sent, because the ack refers to the transfer by
    // the send id.
    m_server.Send(sendFileMessage(PT_FILE_OFFER_ACK_IN, id), port);

    // The accept carries the peer's port and addresses. It makes the thread probe the peer
    // directly and send an address packet of its own through the server.
    CPackFileMessageIpAndPort accept;
    accept.SetType(PT_FILE_ACCEPT_IN);
    accept.SetFromUid(kSendPeer);
    accept.SetToUid(kSendOwn);
    accept.SetSendId(id);
    accept.SetRecvId(3);
    accept.SetPort(peer.Port());
    accept.SetIpList(QStringLiteral("127.0.0.1"));
    m_server.Send(accept.Serialize(), port);
    ASSERT_FALSE(peer.Next(PT_FILE_PROBE).isEmpty());
    ASSERT_FALSE(m_server.Next(PT_FILE_ADDRESS).isEmpty());
    // The session now takes this peer's requests and dones from the announced host, nothing else.
    Datagram d;
    // d gets no port here, so these verdicts rest on the packet's content and the sending host.
    d.data = request(PT_FILE_CHUNK_REQUEST, id, 0);
    d.from = QHostAddress::LocalHost;
    EXPECT_TRUE(SendSideAdmits(thread, d));
    d.data = request(PT_FILE_END_ACK, id, 0);
    EXPECT_TRUE(SendSideAdmits(thread, d));
    // Right sender, transfer and host, but a probe is neither a request nor a done.
    d.data = sendFileMessage(PT_FILE_PROBE, id);
    EXPECT_FALSE(SendSideAdmits(thread, d));
    d.data = request(PT_FILE_CHUNK_REQUEST, id, 0);
    d.from = QHostAddress(QStringLiteral("127.0.0.2"));
    EXPECT_FALSE(SendSideAdmits(thread, d));
    // This peer may speak for its own transfer only, never for one of ours to another user.
    const uint32_t other = thread.AddFileItem(path, QStringLiteral("b.bin"), uint64_t(content.size()), 55,
                                              QDateTime::currentDateTime(), QDateTime::currentDateTime(), &window);
    d.from = QHostAddress::LocalHost;
    // Each type is tried twice: the right sender naming someone else's transfer, then the right
    // transfer claimed by uid 55. Either mismatch alone has to be enough for a refusal.
    for (const int16_t type : {PT_FILE_CHUNK_REQUEST, PT_FILE_END_ACK}) {
        d.data = request(type, other, 0);
        EXPECT_FALSE(SendSideAdmits(thread, d)) << type;
        d.data = request(type, id, 0, 55);
        EXPECT_FALSE(SendSideAdmits(thread, d)) << type;
    }
    // Handed over by the session, a request is judged by its true sender: from a host the server
    // never named, it is answered neither to that host nor as if the server had relayed it.
    QUdpSocket stranger;
    ASSERT_TRUE(stranger.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0));
    // A true result only says the datagram was taken for the thread. The decision not to answer it
    // is made later, so the silence is checked separately below.
    ASSERT_TRUE(
        thread.TakePeerDatagram({request(PT_FILE_CHUNK_REQUEST, id, 0), QHostAddress(QStringLiteral("127.0.0.2")),
                                 stranger.localPort(), DatagramOrigin::RemoteHost}));
    EXPECT_FALSE(waitUntil([&] { return stranger.hasPendingDatagrams(); }, 300));
    EXPECT_TRUE(m_server.Next(PT_FILE_CHUNK, 100).isEmpty());
    peer.Send(sendFileMessage(PT_FILE_PROBE_ANSWER, id), port);
    ASSERT_FALSE(peer.Next(PT_FILE_PROBE).isEmpty());

    QByteArray received;
    bool ended = false;
    // The peer pulls the file: each round asks for the offset equal to the bytes received so far.
    // The guard ends the test after 200 rounds if no end packet comes.
    for (int guard = 0; guard < 200 && !ended; ++guard) {
        peer.Send(request(PT_FILE_CHUNK_REQUEST, id, uint64_t(received.size())), port);
        QByteArray answer;
        // Late probes may still be queued between the answers, so everything except a chunk or an
        // end is read and dropped.
        ASSERT_TRUE(waitUntil([&] {
            while (peer.socket.hasPendingDatagrams()) {
                answer.resize(int(peer.socket.pendingDatagramSize()));
                peer.socket.readDatagram(answer.data(), answer.size());
                int16_t t = 0;
                PeekPacketType(testsupport::u8data(answer), testsupport::u32size(answer), t);
                if (t == PT_FILE_CHUNK || t == PT_FILE_END)
                    return true;
            }
            return false;
        }));
        int16_t type = 0;
        PeekPacketType(testsupport::u8data(answer), testsupport::u32size(answer), type);
        // Asking at offset 70000, the size of the file, yields the end packet instead of a chunk.
        if (type == PT_FILE_END) {
            ended = true;
            break;
        }
        auto chunk = std::make_unique<CPackFileData>();
        ASSERT_TRUE(chunk->Read(testsupport::u8data(answer), testsupport::u32size(answer)));
        // Appending is only right if the chunk starts exactly where the received bytes stop; a
        // repeated or skipped piece fails here.
        ASSERT_EQ(chunk->GetOffset(), uint64_t(received.size()));
        received.append(reinterpret_cast<const char*>(chunk->GetData()), int(chunk->GetDataLength()));
    }
    EXPECT_TRUE(ended);
    EXPECT_EQ(received, content);
    // The sender reports the transfer as done after the peer confirms the end.
    peer.Send(request(PT_FILE_END_ACK, id, uint64_t(received.size())), port);
    EXPECT_TRUE(waitUntil([&] { return window.Has(FILE_EVENT_SEND_DONE); }));
    EXPECT_TRUE(window.Has(FILE_EVENT_SEND_STARTED));
    EXPECT_TRUE(thread.Stop());
}

TEST_F(FileSendThreadTest, ResendsTheOfferOnItsTimerAndAnswersNoStranger) {
    const QString path = m_dir.filePath(QStringLiteral("a.txt"));
    writeFile(path, "abc");
    CClientFileSendThread thread(Context());
    // Set before Start, so the thread runs with these values from its first offer on.
    thread.SetTiming({100, 3, 5});
    ASSERT_TRUE(thread.Start());
    const uint32_t id = thread.AddItem(path, QStringLiteral("a.txt"), 3, kSendPeer, 1, 2, nullptr, 0, 0);
    thread.PostThreadMessage(WM_FILESEND_OFFER, id);
    ASSERT_FALSE(m_server.Next(PT_FILE_OFFER).isEmpty());
    // Only one offer was posted, so this second one comes from the timer.
    ASSERT_FALSE(m_server.Next(PT_FILE_OFFER).isEmpty());
    // Nobody announced a peer: a request from another local host goes unanswered, and so does
    // one from a port that is not the server's.
    SendEnd stranger(QHostAddress(QStringLiteral("127.0.0.2")));
    SendEnd other;
    stranger.Send(request(PT_FILE_CHUNK_REQUEST, id, 0), thread.Port());
    other.Send(request(PT_FILE_CHUNK_REQUEST, id, 0), thread.Port());
    // A single byte is sent too; the thread has to get past it to handle the ack that follows.
    other.Send(QByteArray(1, char(39)), thread.Port());
    // The server's ack goes through: its answer stops the resending.
    m_server.Send(sendFileMessage(PT_FILE_OFFER_ACK_IN, id), thread.Port());
    EXPECT_TRUE(waitUntil([&] { return thread.FindItem(id)->m_recvId == 3; }));
    EXPECT_TRUE(stranger.Next(PT_FILE_CHUNK, 300).isEmpty());
    EXPECT_TRUE(other.Next(PT_FILE_CHUNK, 300).isEmpty());
    EXPECT_TRUE(thread.Stop());
}

// The thread is not started: adding a folder scans it within the call, and items can be looked up
// without a running thread.
TEST_F(FileSendThreadTest, FolderItemsCarryTheScannedEntries) {
    const QString root = m_dir.filePath(QStringLiteral("f"));
    QDir().mkpath(root + QStringLiteral("/sub"));
    writeFile(root + QStringLiteral("/sub/x"), "x");
    CClientFileSendThread thread(Context());
    const uint32_t id = thread.AddFolderItem(root, QStringLiteral("f"), 1, kSendPeer, nullptr);
    const FileItemRef item = thread.FindItem(id);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->m_folder, 1u);
    // The root itself is not an entry. A folder comes before what it holds, so sub is at 0 and x
    // at 1.
    ASSERT_EQ(item->m_entries.GetCount(), 2);
    EXPECT_EQ(item->m_entries.GetAt(0)->GetName(), QStringLiteral("sub"));
    // Relative directories use backslashes on both ends, whatever separator the local file system
    // has.
    EXPECT_EQ(item->m_entries.GetAt(1)->GetRelativeDir(), QStringLiteral("\\sub\\"));
    EXPECT_EQ(thread.FindItem(id + 1), nullptr);
}

// A flood of a peer's datagrams handed over by the session socket while the thread is busy: what
// waits for the thread is bounded, and the thread takes datagrams again once it caught up.
TEST_F(FileSendThreadTest, PeerDatagramsWaitingForTheThreadAreBounded) {
    std::mutex gate;
    std::atomic<bool> busy{false};
    // Locked before the thread exists, so its first call of ownUid is sure to block.
    std::unique_lock hold(gate);
    const Qt::HANDLE testThread = QThread::currentThreadId();
    TransferContext context = Context();
    // The thread asks who we are first thing for each datagram: there it waits for the test.
    context.ownUid = [&] {
        // Only other threads wait at the gate. The test already holds the mutex and would lock up
        // if it came through here itself.
        if (QThread::currentThreadId() != testThread) {
            busy = true;
            std::lock_guard wait(gate);
        }
        return kSendOwn;
    };
    CClientFileSendThread thread(context);
    ASSERT_TRUE(thread.Start());
    ASSERT_NE(thread.Port(), 0);
    const Datagram d{sendFileMessage(PT_FILE_PROBE_ANSWER, 5), QHostAddress::LocalHost, 5000,
                     DatagramOrigin::RemoteHost};
    // This first datagram occupies the thread. Waiting for busy makes sure it is stuck before
    // counting starts, so nothing drains while the 2000 attempts run.
    ASSERT_TRUE(thread.TakePeerDatagram(d));
    ASSERT_TRUE(waitUntil([&] { return busy.load(); }));
    int taken = 0;
    for (int i = 0; i < 2000; ++i)
        taken += thread.TakePeerDatagram(d) ? 1 : 0;
    EXPECT_GT(taken, 0);
    EXPECT_LE(taken, PeerDatagramQueue::kMaxPending);
    // Has to come before Stop, since a thread blocked at the gate could not finish. From here on
    // the queue empties and a new datagram is accepted again.
    hold.unlock();
    EXPECT_TRUE(waitUntil([&] { return thread.TakePeerDatagram(d); }));
    EXPECT_TRUE(thread.Stop());
}

} // namespace
