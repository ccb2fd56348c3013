// The test messaging server's transfer side, the rendezvous host and the lossy path, driven by
// plain UDP sockets standing in for two clients' sessions and transfer threads.

#include "protocol/pack_file.h"
#include "protocol/pack_presence.h"
#include "protocol/pack_types.h"
#include "support/fake_messaging_server.h"
#include "support/fake_rendezvous_host.h"
#include "support/fake_transfer_server.h"
#include "support/loss_proxy.h"
#include "support/transfer_pair.h"
#include "support/wait.h"

#include <QUdpSocket>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

using namespace testsupport;

namespace {

// The two users that all the packets below run between; their ids differ from every send and
// receive id used, so a field filled from the wrong place shows up.
constexpr uint32_t kAlice = 1001; // sends
constexpr uint32_t kBob = 1002;   // receives

// Reads the type from the first two bytes, low byte first: 64 00 in hex gives 100. A datagram too
// short to hold a type gives -1, so it is never read past its end.
int16_t typeOf(const QByteArray& d) {
    return d.size() < 2 ? -1 : int16_t(uint8_t(d[0]) | (uint8_t(d[1]) << 8));
}

// A socket on 127.0.0.1 in the test's thread that keeps what it receives until taken.
class RawSocket {
public:
    // Port 0 lets the system pick a free port, so many of these sockets can live side by side and
    // tests do not collide.
    RawSocket() { m_socket.bind(QHostAddress::LocalHost, 0); }
    uint16_t port() const { return m_socket.localPort(); }
    UdpEndpoint endpoint() const { return {QHostAddress(QHostAddress::LocalHost), port()}; }

    // Sent from the same socket that receives, so an answer to the source port comes back to this
    // object.
    void send(const QByteArray& bytes, uint16_t to) { m_socket.writeDatagram(bytes, QHostAddress::LocalHost, to); }

    // The first datagram of that type to arrive (others stay), with its source port.
    std::optional<QByteArray> take(int16_t type, int timeoutMs = 5000, uint16_t* fromPort = nullptr) {
        // Stays empty when the time runs out, and fromPort is then left as it was.
        std::optional<QByteArray> found;
        waitUntil(
            [&] {
                // The socket is emptied into the list on each try, so a datagram of another type
                // that arrives meanwhile is kept for a later take.
                drain();
                for (qsizetype i = 0; i < m_kept.size(); ++i) {
                    if (typeOf(m_kept[i].first) == type) {
                        found = m_kept[i].first;
                        if (fromPort)
                            *fromPort = m_kept[i].second;
                        // Taken out of the list, so the next take of the same type returns the
                        // next one and count no longer includes this one.
                        m_kept.removeAt(i);
                        return true;
                    }
                }
                return false;
            },
            timeoutMs);
        return found;
    }
    // Counts what has arrived up to now without waiting or removing anything. A count of 0
    // therefore says something only after a later datagram has been seen to arrive.
    int count(int16_t type) {
        drain();
        return int(std::count_if(m_kept.begin(), m_kept.end(), [&](const auto& d) { return typeOf(d.first) == type; }));
    }

private:
    void drain() {
        while (m_socket.hasPendingDatagrams()) {
            // The buffer is made as large as the waiting datagram, since reading into a smaller
            // one would cut off the rest for good.
            QByteArray data(int(m_socket.pendingDatagramSize()), '\0');
            quint16 from = 0;
            m_socket.readDatagram(data.data(), data.size(), nullptr, &from);
            m_kept.append({data, from});
        }
    }
    QUdpSocket m_socket;
    QList<std::pair<QByteArray, uint16_t>> m_kept;
};

// A failed read is reported but does not stop the test, because a fatal check cannot be used in a
// function that returns a value; the pack is returned either way.
template <class Pack> Pack parse(const QByteArray& data) {
    Pack pack;
    EXPECT_EQ(pack.Read(reinterpret_cast<const uint8_t*>(data.constData()), uint32_t(data.size())), 1);
    return pack;
}

// Sets the header fields the file packets share. The ids are passed in from outside because the
// offline packets put other things than users in the from and to fields.
template <class Pack> void fill(Pack& p, int16_t type, uint32_t from, uint32_t to, uint32_t sendId, uint32_t recvId) {
    p.SetType(uint16_t(type));
    p.SetFromUid(from);
    p.SetToUid(to);
    p.SetSendId(sendId);
    p.SetRecvId(recvId);
}

// A packet with no payload beyond the common fields. The defaults, send id 7 and receive id 3, are
// the ones the checks in this file look for.
QByteArray message(int16_t type, uint32_t from, uint32_t to, uint32_t sendId = 7, uint32_t recvId = 3) {
    CPackFileMessage p;
    fill(p, type, from, to, sendId, recvId);
    return p.Serialize();
}

// A packet with an offset and bytes. Requests and end notices leave the bytes empty and so carry a
// length of 0; only the offset matters in them.
QByteArray data(int16_t type, uint32_t from, uint32_t to, uint64_t offset, const QByteArray& bytes = {},
                uint32_t sendId = 7, uint32_t recvId = 3) {
    auto p = std::make_unique<CPackFileData>();
    fill(*p, type, from, to, sendId, recvId);
    p->SetOffset(offset);
    p->SetData(reinterpret_cast<const uint8_t*>(bytes.constData()), uint32_t(bytes.size()));
    return p->Serialize();
}

QByteArray offer(int16_t type, uint32_t from, uint32_t to, uint64_t size, const QString& name, uint32_t sendId = 7,
                 uint32_t recvId = 0xFFFFFFFFu) {
    CPackFile p;
    fill(p, type, from, to, sendId, recvId);
    p.SetFileSize(size);
    p.SetFileName(name);
    // The two values differ, so one field landing in the other's place would be noticed; the
    // offline test looks for the second one again in the offer the receiver gets.
    p.SetValue64A(0x01D0000011112222ull);
    p.SetValue64B(0x01D0000033334444ull);
    p.SetKind(1);
    return p.Serialize();
}

QByteArray address(int16_t type, uint32_t from, uint32_t to, uint16_t port, uint16_t port2 = 0) {
    CPackFileMessageIpAndPort p;
    fill(p, type, from, to, 7, 3);
    p.SetPort(port);
    p.SetIpList(QStringLiteral("127.0.0.1"));
    // A port of 0 leaves the second address out of the packet altogether, which is the form the
    // test of the named types uses.
    if (port2) {
        p.SetPort2(port2);
        p.SetText2(QStringLiteral("127.0.0.1"));
    }
    return p.Serialize();
}

QByteArray probe() {
    CPackBase p;
    p.SetType(PT_PROBE);
    return p.Serialize();
}

// Two signed-in users, each with a session socket and the two transfer threads' sockets.
class FakeTransferServerTest : public ::testing::Test {
protected:
    // Both sessions are registered and the transfer side is switched on before a test sends
    // anything, since a packet from an unknown user is dropped.
    void SetUp() override {
        server.addRelayUser(kAlice, aliceSession.port());
        server.addRelayUser(kBob, bobSession.port());
        server.relayFileTransfers();
    }
    // Asks the server again for the same transfer side that SetUp switched on, so settings and
    // stored files carry over from one call to the next within a test.
    FakeTransferServer& transfers() { return server.relayFileTransfers(); }

    FakeMessagingServer server;
    RawSocket aliceSession, aliceSend, aliceRecv;
    RawSocket bobSession, bobSend, bobRecv;
};

// One packet and the way it should go: who sends it, the type it is sent as and the type it should
// arrive as. For packets merely carried through the server the two types are the same.
struct RoutedCase {
    const char* what;
    int16_t in;
    int16_t out;
    bool fromReceiver; // Bob's receive thread sends, Alice's session gets it
    // A plain function pointer, which the lambdas in the table can turn into because they capture
    // nothing.
    QByteArray (*build)(int16_t type, uint32_t from, uint32_t to);
};

// Covers signalling, data sent to the server's own address and relayed data, each in both
// directions. The offsets and sizes are arbitrary, as the packets are compared and not put
// together into a file.
const RoutedCase kRouted[] = {
    {"offer", PT_FILE_OFFER, PT_FILE_OFFER_IN, false,
     [](int16_t t, uint32_t f, uint32_t to) { return offer(t, f, to, 4096, QStringLiteral("报告.doc")); }},
    {"offer ack", PT_FILE_OFFER_ACK, PT_FILE_OFFER_ACK_IN, true,
     [](int16_t t, uint32_t f, uint32_t to) { return message(t, f, to); }},
    {"cancel", PT_FILE_CANCEL, PT_FILE_CANCEL_IN, false,
     [](int16_t t, uint32_t f, uint32_t to) { return message(t, f, to); }},
    {"reject", PT_FILE_REJECT, PT_FILE_REJECT_IN, true,
     [](int16_t t, uint32_t f, uint32_t to) { return message(t, f, to); }},
    {"abort", PT_FILE_TO_OFFLINE, PT_FILE_TO_OFFLINE, false,
     [](int16_t t, uint32_t f, uint32_t to) { return message(t, f, to); }},
    {"request through the server", PT_FILE_CHUNK_REQUEST, PT_FILE_CHUNK_REQUEST, true,
     [](int16_t t, uint32_t f, uint32_t to) { return data(t, f, to, 1024); }},
    {"chunk through the server", PT_FILE_CHUNK, PT_FILE_CHUNK, false,
     [](int16_t t, uint32_t f, uint32_t to) { return data(t, f, to, 1024, QByteArray(700, 'x')); }},
    {"end through the server", PT_FILE_END, PT_FILE_END, false,
     [](int16_t t, uint32_t f, uint32_t to) { return data(t, f, to, 4096); }},
    {"done through the server", PT_FILE_END_ACK, PT_FILE_END_ACK, true,
     [](int16_t t, uint32_t f, uint32_t to) { return data(t, f, to, 4096); }},
    {"relay request", PT_RELAY_CHUNK_REQUEST, PT_RELAY_CHUNK_REQUEST_IN, true,
     [](int16_t t, uint32_t f, uint32_t to) { return data(t, f, to, 512); }},
    {"relay chunk", PT_RELAY_CHUNK, PT_RELAY_CHUNK_IN, false,
     [](int16_t t, uint32_t f, uint32_t to) { return data(t, f, to, 512, QByteArray(512, 'r')); }},
    {"relay end", PT_RELAY_END, PT_RELAY_END_IN, false,
     [](int16_t t, uint32_t f, uint32_t to) { return data(t, f, to, 2048); }},
    {"relay done", PT_RELAY_END_ACK, PT_RELAY_END_ACK_IN, true,
     [](int16_t t, uint32_t f, uint32_t to) { return data(t, f, to, 2048); }},
};

TEST_F(FakeTransferServerTest, EachPacketReachesTheOtherUsersSessionAsItsDeliveredType) {
    for (const RoutedCase& c : kRouted) {
        SCOPED_TRACE(c.what);
        // Packets leave from a thread's socket but are expected at the other user's session
        // socket, because the server knows the users by their session ports.
        RawSocket& thread = c.fromReceiver ? bobRecv : aliceSend;
        RawSocket& session = c.fromReceiver ? aliceSession : bobSession;
        const uint32_t from = c.fromReceiver ? kBob : kAlice;
        const uint32_t to = c.fromReceiver ? kAlice : kBob;
        const QByteArray sent = c.build(c.in, from, to);
        thread.send(sent, server.port());
        // Asking for the delivered type already checks the first two bytes, so the comparison
        // below can leave them out.
        const std::optional<QByteArray> got = session.take(c.out);
        ASSERT_TRUE(got);
        // Byte for byte as sent but for the type: trailing fields a peer reads only when present
        // survive.
        EXPECT_EQ(got->mid(2), sent.mid(2));
    }
}

TEST_F(FakeTransferServerTest, WhatIsSentToTheServersAddressIsDroppedWhenItCarriesNothing) {
    transfers().carryThroughServer(false);
    bobRecv.send(data(PT_FILE_CHUNK_REQUEST, kBob, kAlice, 0), server.port());
    aliceSend.send(data(PT_FILE_CHUNK, kAlice, kBob, 0, QByteArray(10, 'd')), server.port());
    // Signalling still goes on: the abort after them arrives, and nothing before it did.
    aliceSend.send(message(PT_FILE_TO_OFFLINE, kAlice, kBob), server.port());
    ASSERT_TRUE(bobSession.take(PT_FILE_TO_OFFLINE));
    EXPECT_EQ(bobSession.count(PT_FILE_CHUNK), 0);
    EXPECT_EQ(aliceSession.count(PT_FILE_CHUNK_REQUEST), 0);
    // The same chunk gets through once carrying is on again, which shows that the setting dropped
    // it before and not the packet's form.
    transfers().carryThroughServer(true);
    aliceSend.send(data(PT_FILE_CHUNK, kAlice, kBob, 0, QByteArray(10, 'd')), server.port());
    EXPECT_TRUE(bobSession.take(PT_FILE_CHUNK));
}

// Sends three packets that must vanish and then a good one over the same socket. The good one
// marks the point at which the absence of the others can be judged.
TEST_F(FakeTransferServerTest, PacketsOfUsersNotSignedInOrThatDoNotReadAreDropped) {
    struct Bad {
        const char* what;
        QByteArray bytes;
    };
    const Bad bad[] = {
        {"sender not signed in", offer(PT_FILE_OFFER, 1009, kBob, 10, QStringLiteral("a"))},
        {"cut short", offer(PT_FILE_OFFER, kAlice, kBob, 10, QStringLiteral("abc")).left(30)},
        {"receiver not signed in", offer(PT_FILE_OFFER, kAlice, 1009, 10, QStringLiteral("a"))},
    };
    for (const Bad& b : bad)
        aliceSend.send(b.bytes, server.port());
    // A good one after the bad ones: once it is there, the bad ones had their turn.
    aliceSend.send(offer(PT_FILE_OFFER, kAlice, kBob, 10, QStringLiteral("good")), server.port());
    const std::optional<QByteArray> got = bobSession.take(PT_FILE_OFFER_IN);
    ASSERT_TRUE(got);
    // The name tells the good offer from the bad ones, so a bad offer delivered first would fail
    // here.
    EXPECT_EQ(parse<CPackFile>(*got).GetFileName(), QStringLiteral("good"));
    EXPECT_EQ(bobSession.count(PT_FILE_OFFER_IN), 0);
    // Also counted at the server, where an offer handed to some other address than the receiver's
    // session would show as well.
    EXPECT_EQ(transfers().delivered(PT_FILE_OFFER_IN), 1);
}

TEST_F(FakeTransferServerTest, AnnouncedAddressesArePassedOnOrMadeUnreachable) {
    struct Case {
        int16_t in;
        int16_t out;
        bool fromReceiver;
    };
    const Case cases[] = {{PT_FILE_ACCEPT, PT_FILE_ACCEPT_IN, true},
                          {PT_FILE_ADDRESS, PT_FILE_ADDRESS_IN, false},
                          {PT_FILE_READDRESS, PT_FILE_READDRESS_IN, true},
                          {PT_FILE_RECONNECT, PT_FILE_RECONNECT_IN, true}};
    // The addresses are first passed on as sent and then replaced, with the same server and
    // sockets, so the setting is seen to work on a running server.
    for (bool unreachable : {false, true}) {
        transfers().announceUnreachable(unreachable);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.in << (unreachable ? " unreachable" : " as sent"));
            RawSocket& thread = c.fromReceiver ? bobRecv : aliceSend;
            RawSocket& session = c.fromReceiver ? aliceSession : bobSession;
            const uint32_t from = c.fromReceiver ? kBob : kAlice;
            const uint32_t to = c.fromReceiver ? kAlice : kBob;
            // The second port, 40000, differs from the first so that the two addresses can be told
            // apart on arrival.
            thread.send(address(c.in, from, to, thread.port(), 40000), server.port());
            const std::optional<QByteArray> got = session.take(c.out);
            ASSERT_TRUE(got);
            const auto pack = parse<CPackFileMessageIpAndPort>(*got);
            const uint16_t expected = unreachable ? transfers().unreachable().port : thread.port();
            EXPECT_EQ(pack.GetIpList(), QStringLiteral("127.0.0.1"));
            EXPECT_EQ(pack.GetPort(), expected);
            EXPECT_EQ(pack.GetText2(), QStringLiteral("127.0.0.1"));
            // When made unreachable, both ports become the same dead one; otherwise the second is
            // still 40000. Replacing only the first would leave a peer a way to connect.
            EXPECT_EQ(pack.GetPort2(), unreachable ? expected : 40000u);
            EXPECT_EQ(pack.GetFromUid(), from);
            EXPECT_EQ(pack.GetSendId(), 7u);
        }
    }
    // What a peer sends to an unreachable address arrives nowhere but is counted.
    aliceSend.send(message(PT_FILE_PROBE, kAlice, kBob), transfers().unreachable().port);
    // One message was sent to that port, so the count must be exactly 1; it is waited for because
    // it is not counted in this thread.
    EXPECT_TRUE(waitUntil([&] { return transfers().swallowed() == 1; }));
}

// With only the accept named, the receiver's address is replaced while the sender's passes through
// unchanged, so one side can still be reached.
TEST_F(FakeTransferServerTest, OnlyTheNamedTypesAreMadeUnreachable) {
    transfers().announceUnreachable(true, {PT_FILE_ACCEPT_IN});
    bobRecv.send(address(PT_FILE_ACCEPT, kBob, kAlice, bobRecv.port()), server.port());
    aliceSend.send(address(PT_FILE_ADDRESS, kAlice, kBob, aliceSend.port()), server.port());
    const auto accept = aliceSession.take(PT_FILE_ACCEPT_IN);
    const auto sender = bobSession.take(PT_FILE_ADDRESS_IN);
    ASSERT_TRUE(accept && sender);
    EXPECT_EQ(parse<CPackFileMessageIpAndPort>(*accept).GetPort(), transfers().unreachable().port);
    EXPECT_EQ(parse<CPackFileMessageIpAndPort>(*sender).GetPort(), aliceSend.port());
}

TEST_F(FakeTransferServerTest, ProbesAreAnsweredWithTheAddressSeen) {
    FakeRendezvousHost rendezvous;
    // The messaging server and the rendezvous host have to answer alike, so both get the same
    // probe and the same checks.
    for (uint16_t to : {server.port(), rendezvous.port()}) {
        SCOPED_TRACE(to);
        bobRecv.send(probe(), to);
        const auto reply = bobRecv.take(PT_PROBE);
        ASSERT_TRUE(reply);
        const auto pack = parse<CPackIpAndPort>(*reply);
        EXPECT_EQ(pack.GetIp(), QStringLiteral("127.0.0.1"));
        // The probe carries no address of its own, so the port in the answer can only be the
        // source port the host saw.
        EXPECT_EQ(pack.GetPort(), bobRecv.port());
    }
    // A host behind address translation names the outside address instead.
    rendezvous.answerAs(QStringLiteral("203.0.113.9"), 61000);
    aliceSend.send(probe(), rendezvous.port());
    const auto reply = aliceSend.take(PT_PROBE);
    ASSERT_TRUE(reply);
    EXPECT_EQ(parse<CPackIpAndPort>(*reply).GetIp(), QStringLiteral("203.0.113.9"));
    EXPECT_EQ(parse<CPackIpAndPort>(*reply).GetPort(), 61000u);
    // A silent host counts probes and answers none.
    rendezvous.setSilent(true);
    aliceSend.send(probe(), rendezvous.port());
    // Three probes reached this host: one from the loop, whose other probe went to the server, one
    // before it was silenced and one after.
    EXPECT_TRUE(rendezvous.waitForProbes(3));
    // The earlier answer has been taken already, so anything counted here would be an answer to
    // the last probe.
    EXPECT_EQ(aliceSend.count(PT_PROBE), 0);
}

// Answers the server's requests for the upload as a sending thread does, chunk by chunk, and
// returns the done notice.
std::optional<QByteArray> upload(RawSocket& thread, uint16_t serverPort, const QByteArray& file, uint32_t chunk) {
    // The rounds are limited so that a server asking for the same offset again and again ends in a
    // failure and not in an endless test.
    for (int guard = 0; guard < 1000; ++guard) {
        uint16_t from = 0;
        const auto request = thread.take(PT_OFFLINE_CHUNK_REQUEST, 5000, &from);
        if (!request)
            return std::nullopt;
        const auto asked = parse<CPackFileData>(*request);
        EXPECT_EQ(from, serverPort);
        EXPECT_EQ(asked.GetToUid(), kAlice);
        EXPECT_EQ(asked.GetSendId(), 7u);
        const auto offset = qsizetype(asked.GetOffset());
        // The server decides the pace and the end. For 10000 bytes in pieces of 4000, a request
        // for 8000 gets the last 2000 bytes, and a request for 10000 gets the end notice, whose
        // answer is the result.
        if (offset >= file.size()) {
            thread.send(data(PT_OFFLINE_END, kAlice, kBob, asked.GetOffset(), {}, 7, asked.GetRecvId()), serverPort);
            return thread.take(PT_OFFLINE_END_ACK);
        }
        // mid stops at the end of the file, so the last piece may be shorter than the others.
        const QByteArray piece = file.mid(offset, chunk);
        thread.send(data(PT_OFFLINE_CHUNK, kAlice, kBob, asked.GetOffset(), piece, 7, asked.GetRecvId()), serverPort);
        if (offset == 0 && guard == 0) // a repeated chunk is stored once
            thread.send(data(PT_OFFLINE_CHUNK, kAlice, kBob, 0, piece, 7, asked.GetRecvId()), serverPort);
    }
    return std::nullopt;
}

TEST_F(FakeTransferServerTest, AnOfflineFileIsStoredThenOfferedDownloadedAndItsUploaderTold) {
    // Smaller than the 4000 used for the upload, so the pieces sent to the receiver cannot simply
    // be the ones that were stored.
    transfers().setOfflineChunk(3000);
    QByteArray file;
    // Multiples of 7 alone would repeat every 256 bytes; the slowly growing second term shifts
    // them. Byte 0 is 0 and byte 256 is 1793, kept as 1, so a piece stored at the wrong offset is
    // likely to show.
    for (int i = 0; i < 10000; ++i)
        file.append(char(i * 7 + i / 251));
    // Bob's receive thread is known before the file is whole: the offer waits for the end.
    transfers().setThreadEndpoints(kBob, std::nullopt, bobRecv.endpoint());
    aliceSend.send(offer(PT_OFFLINE_OFFER, kAlice, kBob, uint64_t(file.size()), QStringLiteral("离线.bin")),
                   server.port());
    const auto stored = upload(aliceSend, server.port(), file, 4000);
    ASSERT_TRUE(stored);
    // The done notice repeats the offset of the end notice, which is the whole size of the file.
    EXPECT_EQ(parse<CPackFileData>(*stored).GetOffset(), uint64_t(file.size()));
    ASSERT_EQ(transfers().storedFiles().size(), 1);
    EXPECT_EQ(transfers().storedFiles().first().data, file);

    const auto offered = bobRecv.take(PT_OFFLINE_FILE);
    ASSERT_TRUE(offered);
    const auto in = parse<CPackFile>(*offered);
    // The send id in this offer is the server's number for the stored file and not the uploader's
    // 7; the receiver needs it to accept the file and to report it done.
    const uint32_t offlineId = in.GetSendId();
    EXPECT_EQ(offlineId, transfers().storedFiles().first().id);
    EXPECT_EQ(in.GetFromUid(), kAlice);
    EXPECT_EQ(in.GetToUid(), kBob);
    EXPECT_EQ(in.GetFileName(), QStringLiteral("离线.bin"));
    EXPECT_EQ(in.GetFileSize(), uint64_t(file.size()));
    EXPECT_EQ(in.GetValue64B(), 0x01D0000033334444ull);

    // Listed, then accepted (from = the offline id, to = itself): the server names the send id.
    CPackFileMessage listed;
    fill(listed, PT_OFFLINE_FILE_ACK, 1, offlineId, 0, 11);
    bobRecv.send(listed.Serialize(), server.port());
    CPackFile accept;
    fill(accept, PT_OFFLINE_ACCEPT, offlineId, kBob, offlineId, 11);
    accept.SetFileName(in.GetFileName());
    accept.SetFileSize(in.GetFileSize());
    bobRecv.send(accept.Serialize(), server.port());
    const auto started = bobRecv.take(PT_OFFLINE_ACCEPT);
    ASSERT_TRUE(started);
    const auto start = parse<CPackFileMessage>(*started);
    // The receiver chose 11 when accepting; it comes back here and in each chunk, which lets a
    // thread tell its downloads apart.
    EXPECT_EQ(start.GetRecvId(), 11u);
    EXPECT_EQ(start.GetToUid(), kBob);
    // A third number, given by the server for this download. The chunk requests must carry it,
    // while the stored file goes on being named by its offline id.
    const uint32_t sendId = start.GetSendId();

    QByteArray got;
    // The bytes held so far are the next offset to ask for. With full chunks of 3000 the requests
    // go to 0, 3000, 6000 and 9000, the last bringing 1000 bytes. A missing chunk ends the test at
    // the check inside.
    while (got.size() < file.size()) {
        bobRecv.send(data(PT_OFFLINE_CHUNK_REQUEST, 0, kAlice, uint64_t(got.size()), {}, sendId, 11), server.port());
        const auto chunk = bobRecv.take(PT_OFFLINE_CHUNK);
        ASSERT_TRUE(chunk);
        const auto pack = parse<CPackFileData>(*chunk);
        EXPECT_EQ(pack.GetSendId(), sendId);
        EXPECT_EQ(pack.GetRecvId(), 11u);
        EXPECT_EQ(pack.GetOffset(), uint64_t(got.size()));
        EXPECT_LE(pack.GetDataLength(), 3000u);
        got.append(reinterpret_cast<const char*>(pack.GetData()), int(pack.GetDataLength()));
    }
    EXPECT_EQ(got, file);
    // Asking at the very end of the file gets an end notice in place of a chunk.
    bobRecv.send(data(PT_OFFLINE_CHUNK_REQUEST, 0, kAlice, uint64_t(got.size()), {}, sendId, 11), server.port());
    ASSERT_TRUE(bobRecv.take(PT_OFFLINE_END));

    // Bob's done (to = the offline id) reaches Alice's sending thread with her send id.
    bobRecv.send(data(PT_OFFLINE_END_ACK, 0, offlineId, uint64_t(got.size()), {}, sendId, 11), server.port());
    const auto told = aliceSend.take(PT_OFFLINE_END_ACK);
    ASSERT_TRUE(told);
    // The server turns its own numbers back into the uploader's: the receiver reported the
    // download's send id, and the uploader is told her own 7.
    EXPECT_EQ(parse<CPackFileData>(*told).GetSendId(), 7u);
    EXPECT_EQ(parse<CPackFileData>(*told).GetToUid(), kAlice);
    // The file stays in the list after it was fetched and is only marked.
    EXPECT_TRUE(transfers().storedFiles().first().downloaded);
}

// Uploads a small file, starts one real download and then sends two requests that must get no
// answer, one from a socket the server does not know and one for a download that was never
// started.
TEST_F(FakeTransferServerTest, OfflineRequestsOfAStrangerOrOfAnUnknownDownloadAreNotAnswered) {
    aliceSend.send(offer(PT_OFFLINE_OFFER, kAlice, kBob, 10, QStringLiteral("f")), server.port());
    ASSERT_TRUE(upload(aliceSend, server.port(), QByteArray(10, 'f'), 10));
    transfers().offerStoredFiles(kBob); // nothing known of Bob's receive thread yet: no offer
    CPackFile accept;
    const uint32_t offlineId = transfers().storedFiles().first().id;
    fill(accept, PT_OFFLINE_ACCEPT, offlineId, kBob, offlineId, 2);
    bobRecv.send(accept.Serialize(), server.port());
    // Accepting works although no offer was received, because the test took the file's id from the
    // server directly.
    const auto started = bobRecv.take(PT_OFFLINE_ACCEPT);
    ASSERT_TRUE(started);
    const uint32_t sendId = parse<CPackFileMessage>(*started).GetSendId();
    RawSocket stranger;
    stranger.send(data(PT_OFFLINE_CHUNK_REQUEST, 0, kAlice, 0, {}, sendId, 2), server.port());
    bobRecv.send(data(PT_OFFLINE_CHUNK_REQUEST, 0, kAlice, 0, {}, sendId + 1, 2), server.port());
    // The valid request goes last, so its chunk arriving shows that the server has dealt with the
    // wrong one sent from the same socket before it.
    bobRecv.send(data(PT_OFFLINE_CHUNK_REQUEST, 0, kAlice, 0, {}, sendId, 2), server.port());
    ASSERT_TRUE(bobRecv.take(PT_OFFLINE_CHUNK));
    EXPECT_EQ(bobRecv.count(PT_OFFLINE_CHUNK), 0);
    EXPECT_EQ(stranger.count(PT_OFFLINE_CHUNK), 0);
    // The server's own count covers all receivers, so a chunk sent anywhere else would make it
    // larger than 1.
    EXPECT_EQ(transfers().delivered(PT_OFFLINE_CHUNK), 1);
    // Bob's accept taught the server his thread: the offer goes there when asked again, and only
    // then, as the file is already being taken.
    EXPECT_EQ(bobRecv.count(PT_OFFLINE_FILE), 0);
    transfers().offerStoredFiles(kBob);
    EXPECT_TRUE(bobRecv.take(PT_OFFLINE_FILE));
    EXPECT_EQ(bobRecv.count(PT_OFFLINE_FILE), 0);
}

TEST_F(FakeTransferServerTest, AnOfflineFileOverTheLimitIsRefusedWithItsSendId) {
    // The limit itself is still allowed: 1001 bytes are refused, and 1000 bytes are answered with
    // the first chunk request.
    transfers().setOfflineLimit(1000);
    aliceSend.send(offer(PT_OFFLINE_OFFER, kAlice, kBob, 1001, QStringLiteral("big"), 42), server.port());
    const auto refused = aliceSend.take(PT_OFFLINE_TOO_LARGE);
    ASSERT_TRUE(refused);
    // A refusal has no file fields; the send id of the offer travels in the pack's uid field, so
    // 42 comes back there.
    EXPECT_EQ(parse<CPackState>(*refused).GetUid(), 42u);
    aliceSend.send(offer(PT_OFFLINE_OFFER, kAlice, kBob, 1000, QStringLiteral("fits"), 43), server.port());
    EXPECT_TRUE(aliceSend.take(PT_OFFLINE_CHUNK_REQUEST));
    // Only the second offer left an entry; the refused one was not stored.
    EXPECT_EQ(transfers().storedFiles().size(), 1);
}

// Takes a stored file away in both ways: the sender cancels while it is still being uploaded, and
// the receiver rejects it once the upload has ended.
TEST_F(FakeTransferServerTest, ACancelledOrRejectedOfflineFileIsForgotten) {
    aliceSend.send(offer(PT_OFFLINE_OFFER, kAlice, kBob, 10, QStringLiteral("a")), server.port());
    // The request shows that the offer has been taken in; without it the list could be empty
    // simply because nothing had arrived yet.
    ASSERT_TRUE(aliceSend.take(PT_OFFLINE_CHUNK_REQUEST));
    // message fills in send id 7 by default, the same as the offer above, and so names that
    // upload.
    aliceSend.send(message(PT_OFFLINE_CANCEL, kAlice, kBob), server.port());
    EXPECT_TRUE(waitUntil([&] { return transfers().storedFiles().isEmpty(); }));

    aliceSend.send(offer(PT_OFFLINE_OFFER, kAlice, kBob, 10, QStringLiteral("b"), 8), server.port());
    // The upload helper answers for send id 7; this one is answered by hand.
    ASSERT_TRUE(aliceSend.take(PT_OFFLINE_CHUNK_REQUEST));
    // The end is sent without any piece before it, and the server is expected to acknowledge it
    // all the same; the contents do not matter here.
    aliceSend.send(data(PT_OFFLINE_END, kAlice, kBob, 0, {}, 8), server.port());
    ASSERT_TRUE(aliceSend.take(PT_OFFLINE_END_ACK));
    const uint32_t id = transfers().storedFiles().first().id;
    CPackFileMessage reject;
    // The file is named by its offline id in the to field, as in the receiver's done notice; the
    // from field stays 0.
    fill(reject, PT_OFFLINE_REJECT, 0, id, 0, 1);
    bobRecv.send(reject.Serialize(), server.port());
    EXPECT_TRUE(waitUntil([&] { return transfers().storedFiles().isEmpty(); }));
}

TEST(LossProxy, DropsTheSameDatagramsEachWayForTheSameSeed) {
    FakeMessagingServer echo;
    // Sends each datagram back unchanged, so whatever gets through the proxy one way also tries
    // the way back.
    echo.onAny([](const ReceivedDatagram& d) { return QList<QByteArray>{d.data}; });
    constexpr int kCount = 200;
    auto run = [&](uint32_t seed) {
        // At 30 percent about 60 of the 200 datagrams are lost on the way out. The checks below
        // only ask for more than none and fewer than 100, which leaves room for chance.
        LossProxy proxy({QHostAddress(QHostAddress::LocalHost), echo.port()}, 30, seed);
        RawSocket client;
        // Each datagram starts with type 100 and continues with its number as text, so the list of
        // answers shows exactly which ones survived both ways.
        for (int i = 0; i < kCount; ++i)
            client.send(QByteArray("\x64\x00", 2) + QByteArray::number(i), proxy.port());
        // Waits until the fate of each datagram is settled: forwarded and dropped make 200 on the
        // way out, and those forwarded out are all accounted for on the way back. Reading the
        // counts earlier would give half-finished numbers.
        EXPECT_TRUE(waitUntil([&] {
            const LossProxy::Counts c = proxy.counts();
            return c.forwardedOut + c.droppedOut == kCount && c.forwardedBack + c.droppedBack == c.forwardedOut;
        }));
        const LossProxy::Counts c = proxy.counts();
        EXPECT_GT(c.droppedOut, 0);
        EXPECT_GT(c.droppedBack, 0);
        EXPECT_LT(c.droppedOut, kCount / 2);
        QStringList answered;
        // The proxy may have counted an answer that has not been read from the client's socket
        // yet, so the client's own count has to catch up.
        EXPECT_TRUE(waitUntil([&] { return client.count(100) == c.forwardedBack; }));
        for (int i = 0; i < c.forwardedBack; ++i) {
            uint16_t from = 0;
            const auto d = client.take(100, 1000, &from);
            EXPECT_EQ(from, proxy.port());
            // The two type bytes are cut off, leaving the number; a missing datagram adds an empty
            // string, which spoils the comparison without a crash.
            answered << QString::fromLatin1(d.value_or(QByteArray()).mid(2));
        }
        return answered;
    };
    const QStringList first = run(5);
    EXPECT_EQ(first, run(5));
    EXPECT_NE(first, run(6));
}

// Uses the rendezvous host as a mirror: its answer names the port it saw, which is the only way to
// learn from outside which port the proxy used for a sender.
TEST(LossProxy, TheTargetSeesAPortOfTheProxyPerSender) {
    FakeRendezvousHost rendezvous;
    LossProxy proxy({QHostAddress(QHostAddress::LocalHost), rendezvous.port()}, 0);
    RawSocket a, b;
    a.send(probe(), proxy.port());
    b.send(probe(), proxy.port());
    const auto ra = a.take(PT_PROBE);
    const auto rb = b.take(PT_PROBE);
    ASSERT_TRUE(ra && rb);
    const uint32_t pa = parse<CPackIpAndPort>(*ra).GetPort();
    const uint32_t pb = parse<CPackIpAndPort>(*rb).GetPort();
    EXPECT_NE(pa, a.port());
    // Two senders on one proxy port would look like one peer to the target, and its answers could
    // not be led back to the right one.
    EXPECT_NE(pa, pb);
    EXPECT_NE(pa, proxy.port());
}

// Raw sockets registered as a user's two transfer threads.
struct RawThreads {
    // Each port is registered before its ready flag, so the flag is not up before there is a port
    // to go with it. The thread classes are not needed, as the session relay only goes by the
    // registry.
    explicit RawThreads(TransferUser& user) {
        user.registry.SetFileSendPort(send.port());
        user.registry.SetFileSendReady(1);
        user.registry.SetFileRecvPort(recv.port());
        user.registry.SetFileRecvReady(1);
    }
    RawSocket send, recv;
};

uint16_t serverPortOf(const TransferUser& user) {
    return user.context.server().port;
}

TEST(TransferPair, TheSessionPassesTheServersTransferPacketsToTheThreadsFromItsOwnPort) {
    for (bool lossyPath : {false, true}) {
        SCOPED_TRACE(lossyPath ? "through a lossless proxy" : "direct");
        // An unset loss means no proxy at all, while a loss of 0 puts one in the path that drops
        // nothing. The second round thus tests the longer path without random losses.
        TransferPair::Options options;
        if (lossyPath)
            options.serverLossPercent = 0;
        TransferPair pair(options);
        RawThreads alice(pair.sender), bob(pair.receiver);
        ASSERT_TRUE(pair.sender.relay->waitForThreads());
        EXPECT_EQ(pair.sender.registry.GetSessionPort(), pair.sender.relay->port());
        // The client is told the address at the near end of its path, so with a proxy in between
        // it never learns the server's own port.
        EXPECT_EQ(serverPortOf(pair.sender), lossyPath ? pair.senderPath->port() : pair.server.port());

        alice.send.send(offer(PT_FILE_OFFER, pair.sender.uid, pair.receiver.uid, 5, QStringLiteral("x")),
                        serverPortOf(pair.sender));
        uint16_t from = 0;
        ASSERT_TRUE(bob.recv.take(PT_FILE_OFFER_IN, 5000, &from));
        // The thread receives the packet from its own user's session and not from the server,
        // which is where a client's threads get such packets from.
        EXPECT_EQ(from, pair.receiver.relay->port());

        bob.recv.send(message(PT_FILE_OFFER_ACK, pair.receiver.uid, pair.sender.uid), serverPortOf(pair.receiver));
        ASSERT_TRUE(alice.send.take(PT_FILE_OFFER_ACK_IN, 5000, &from));
        EXPECT_EQ(from, pair.sender.relay->port());
        // The relay counts a datagram after passing it on: the thread may hold it first.
        EXPECT_TRUE(testsupport::waitUntil([&] { return pair.sender.relay->toSendThread() == 1; }))
            << pair.sender.relay->toSendThread();
        EXPECT_TRUE(testsupport::waitUntil([&] { return pair.receiver.relay->toRecvThread() == 1; }))
            << pair.receiver.relay->toRecvThread();
    }
}

// Covers what the session must not pass on: a cancel that did not come from the server, and an
// offline file notice that did but is meant for the client itself.
TEST(TransferPair, TheSessionTakesNothingFromOthersAndKeepsWhatIsNotForTheThreads) {
    TransferPair pair;
    RawThreads bob(pair.receiver);
    RawSocket stranger;
    stranger.send(message(PT_FILE_CANCEL_IN, pair.sender.uid, pair.receiver.uid), pair.receiver.relay->port());
    const QByteArray stored = offer(PT_OFFLINE_FILE, pair.sender.uid, pair.receiver.uid, 5, QStringLiteral("y"));
    // Sent after the stranger's packet, so that by the time this one is kept the other has most
    // likely had its turn.
    pair.server.sendTo(pair.receiver.relay->port(), stored);
    ASSERT_TRUE(waitUntil([&] { return pair.receiver.relay->kept().size() == 1; }));
    // Kept byte for byte. Being the only entry, it also shows that the stranger's cancel was
    // dropped and not kept.
    EXPECT_EQ(pair.receiver.relay->kept().first(), stored);
    EXPECT_EQ(bob.recv.count(PT_FILE_CANCEL_IN), 0);
    EXPECT_EQ(pair.receiver.relay->toRecvThread(), 0);
}

TEST(TransferPair, TheContextsNameEachUserAndTheirOwnFolders) {
    TransferPair pair;
    EXPECT_EQ(pair.sender.context.ownUid(), 1001);
    EXPECT_EQ(pair.receiver.context.ownUid(), 1002);
    EXPECT_EQ(pair.receiver.context.rendezvousPort, pair.rendezvous.port());
    EXPECT_EQ(pair.receiver.context.relayLimitKb(), 1024);
    // The folder belongs to the receiving user, and the number in it is the other user's; two
    // clients in one process would otherwise write into the same place.
    EXPECT_TRUE(pair.receiver.context.imageFolder(1001).startsWith(pair.receiver.folder.path()));
    EXPECT_TRUE(pair.receiver.context.imageFolder(1001).endsWith(QStringLiteral("/users/1001/images/")));
    EXPECT_EQ(pair.receiver.context.sessionWindow(), &pair.receiver.sessionWindow);
    // A base the client takes as it is (a larger one makes it fall back on its default).
    for (const TransferUser* user : {&pair.sender, &pair.receiver}) {
        EXPECT_GT(user->context.clientPortBase, 0);
        EXPECT_LT(user->context.clientPortBase, 25000 - 4);
    }
}

} // namespace

// Real transfers between the two clients' threads, through the fixtures above: built once the
// threads are part of the tree.
#if __has_include("transfer/file_send_thread.h") && __has_include("transfer/file_recv_thread.h")

#include "core/app_messages.h"
#include "transfer/file_recv_thread.h"
#include "transfer/file_send_thread.h"

#include <QFile>

namespace {

// The two threads of a pair, on short intervals, and a file to send.
struct PairThreads {
    // Each thread gets the context of its own user, so the two share no settings, although they
    // run in one process.
    explicit PairThreads(TransferPair& p) : pair(p), send(p.sender.context), recv(p.receiver.context) {
        CClientFileSendThread::Timing sendTiming;
        sendTiming.resendMs = 100;
        send.SetTiming(sendTiming);
        CClientFileRecvThread::Timing recvTiming;
        // At 30 ms a tick, the 100 silent ticks set below come to 3000 ms.
        recvTiming.tickMs = 30;
        // 3 s of silence before a path counts as lost: a loaded machine stalls a lossy path for
        // longer than the usual 0.6 s, and the transfer would leave it for the relay.
        recvTiming.directSilentTicks = 100;
        recv.SetTiming(recvTiming);
        // The timings are set before the threads start. A constructor cannot use a fatal check, so
        // the outcome is kept in started and written for the test to check.
        started = send.Start() && recv.Start();
        // Begins as a picture does: sent as a chat picture, it must look like one to be taken.
        content = QByteArray::fromHex("89504e470d0a1a0a");
        // As in the offline test, the second term keeps the pattern from repeating every 256
        // bytes, so a chunk put in the wrong place changes the file. With the 8 bytes at the front
        // the file has 300008 bytes.
        for (int i = 0; i < 300000; ++i)
            content.append(char(i * 31 + i / 977));
        source = pair.sender.folder.path() + QStringLiteral("/source.bin");
        QFile file(source);
        written = file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
    }
    // Both threads are stopped before the members and the pair they work with go away.
    ~PairThreads() {
        send.Stop();
        recv.Stop();
    }
    // Accepts every offer that waits for the user into target.
    void acceptInto(const QString& target) { pair.receiver.acceptOffersInto(recv, target); }
    // A file that cannot be opened gives an empty array, which never equals the content, so a
    // missing file fails the comparison.
    QByteArray received(const QString& path) const {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    TransferPair& pair;
    CClientFileSendThread send;
    CClientFileRecvThread recv;
    bool started = false;
    bool written = false;
    QByteArray content;
    QString source;
};

struct PathCase {
    const char* what;
    bool unreachable;              // the announced addresses lead nowhere
    bool carryThroughServer;       // the server passes on what is sent to its own address
    std::optional<int> serverLoss; // percent lost each way between the threads and the server
    uint32_t image;                // a chat picture goes on to relaying when nothing else works
    int16_t carriedBy;             // what the server delivered for the data (0: nothing, direct)
};

// Each row closes one more way: first the direct path is open, then only the server's address
// works, and at last only relaying is left. The lossy rows drop 10 percent each way on the path
// between the threads and the server.
const PathCase kPaths[] = {
    {"direct", false, true, std::nullopt, 0, 0},
    {"direct with a lossy server path", false, true, 10, 0, 0},
    {"through the server", true, true, std::nullopt, 0, PT_FILE_CHUNK},
    {"through a lossy server", true, true, 10, 0, PT_FILE_CHUNK},
    {"relayed picture", true, false, std::nullopt, 1, PT_RELAY_CHUNK_IN},
};

TEST(TransferPairWithThreads, AFileArrivesWholeOnEveryPath) {
    for (const PathCase& c : kPaths) {
        SCOPED_TRACE(c.what);
        TransferPair::Options options;
        options.serverLossPercent = c.serverLoss;
        // A fixed seed gives the lossy rows the same sequence of drops each time, so a failure is
        // easier to repeat.
        options.seed = 7;
        TransferPair pair(options);
        pair.transfers.announceUnreachable(c.unreachable);
        pair.transfers.carryThroughServer(c.carryThroughServer);
        // Made after the server's settings, so no packet goes out under the wrong ones, and
        // destroyed before the pair.
        PairThreads threads(pair);
        ASSERT_TRUE(threads.started && threads.written);
        const QString target = pair.receiver.folder.path() + QStringLiteral("/received.bin");
        // Must be in place before the offer is posted, since the receiving side waits for an
        // answer to it.
        threads.acceptInto(target);

        // A chat picture goes by a picture's name.
        const QString name = c.image ? QStringLiteral("source.png") : QStringLiteral("source.bin");
        const uint32_t id = threads.send.AddItem(threads.source, name, uint64_t(threads.content.size()),
                                                 int32_t(pair.receiver.uid), 0, 0, &pair.sender.chatWindow, c.image, 0);
        // The item is only listed by AddItem; the message makes the sending thread itself send the
        // offer for that id.
        threads.send.PostThreadMessage(WM_FILESEND_OFFER, id);
        // The receiver's end comes first and is fatal, as nothing below makes sense without the
        // file. A minute leaves time for the rows in which a path has to be given up before the
        // next is tried.
        ASSERT_TRUE(pair.receiver.chatWindow.waitFor(WM_APP_EVENT, FILE_EVENT_RECV_DONE, 1, 60000));
        EXPECT_TRUE(pair.sender.chatWindow.waitFor(WM_APP_EVENT, FILE_EVENT_SEND_DONE, 1, 20000));
        // A picture is stored under its own name in the receiver's image folder for the sender,
        // without going to the target the user would have chosen.
        const QString saved = c.image ? pair.receiver.context.imageFolder(int32_t(pair.sender.uid)) + name : target;
        EXPECT_EQ(threads.received(saved), threads.content);
        // Checks both carriers in each row: the expected one must have delivered something and the
        // other nothing. In the direct rows carriedBy is 0, so neither may have been used, and an
        // arrival by a detour fails.
        for (int16_t carrier : {PT_FILE_CHUNK, PT_RELAY_CHUNK_IN})
            EXPECT_EQ(pair.transfers.delivered(carrier) > 0, carrier == c.carriedBy) << carrier;
        EXPECT_EQ(pair.receiver.chatWindow.count(WM_APP_EVENT, FILE_EVENT_RELAYED), c.image ? 1 : 0);
    }
}

TEST(TransferPairWithThreads, AnOfflineFileIsUploadedThenDownloaded) {
    TransferPair pair;
    PairThreads threads(pair);
    ASSERT_TRUE(threads.started && threads.written);
    // The server has to know the receiving thread's address in advance; otherwise it could not
    // offer the file when the upload ends.
    pair.transfers.setThreadEndpoints(pair.receiver.uid, std::nullopt,
                                      UdpEndpoint{QHostAddress(QHostAddress::LocalHost), threads.recv.Port()});
    const QString target = pair.receiver.folder.path() + QStringLiteral("/received.bin");
    threads.acceptInto(target);
    const uint32_t id =
        threads.send.AddOfflineItem(threads.source, QStringLiteral("source.bin"), uint64_t(threads.content.size()),
                                    int32_t(pair.receiver.uid), 0, 0, &pair.sender.chatWindow);
    threads.send.PostThreadMessage(WM_FILESEND_OFFLINE_OFFER, id);
    // For an offline file the sender is finished once the server holds it, so this is waited for
    // before the receiver's end.
    ASSERT_TRUE(pair.sender.chatWindow.waitFor(WM_APP_EVENT, FILE_EVENT_SEND_DONE, 1, 20000));
    ASSERT_TRUE(pair.receiver.chatWindow.waitFor(WM_APP_EVENT, FILE_EVENT_RECV_DONE, 1, 20000));
    EXPECT_EQ(threads.received(target), threads.content);
    // The entry is still there after the download, which the check of its downloaded mark below
    // depends on.
    ASSERT_EQ(pair.transfers.storedFiles().size(), 1);
    // The receiver reports its end to the server after it has told its own window.
    EXPECT_TRUE(testsupport::waitUntil([&] { return pair.transfers.storedFiles().first().downloaded; }));
}

} // namespace

#endif
