#include "transfer/file_send_core.h"

#include "core/app_messages.h"
#include "platform/messages.h"
#include "protocol/pack_file.h"
#include "protocol/pack_presence.h"
#include "protocol/pack_types.h"
#include "transfer/file_transfer_threads.h"

#include "support/bytes.h"
#include "support/file_bytes.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

using testsupport::hexBytes;
using testsupport::writeFile;

namespace {

constexpr int32_t kCoreOwn = 7;
constexpr int32_t kCorePeer = 9;
const QHostAddress kCoreServer(QStringLiteral("10.0.0.1"));
constexpr uint16_t kCoreServerPort = 1189;
const QHostAddress kCorePeerIp(QStringLiteral("198.51.100.20"));
constexpr uint16_t kCorePeerPort = 4000;
const QHostAddress kPeerLan(QStringLiteral("192.168.1.30"));
const QHostAddress kCoreStranger(QStringLiteral("203.0.113.99"));
constexpr uint16_t kBoundPort = 1169;

int16_t coreTypeOf(const QByteArray& bytes) {
    int16_t type = 0;
    PeekPacketType(testsupport::u8data(bytes), testsupport::u32size(bytes), type);
    return type;
}

std::unique_ptr<CPackFileData> dataOf(const QByteArray& bytes) {
    auto data = std::make_unique<CPackFileData>();
    EXPECT_TRUE(data->Read(testsupport::u8data(bytes), testsupport::u32size(bytes)));
    return data;
}

QByteArray fileMessage(int16_t type, uint32_t sendId, int32_t from = kCorePeer, int32_t to = kCoreOwn,
                       uint32_t recvId = 5) {
    CPackFileMessage m;
    m.SetType(uint16_t(type));
    m.SetFromUid(uint32_t(from));
    m.SetToUid(uint32_t(to));
    m.SetSendId(sendId);
    m.SetRecvId(recvId);
    return m.Serialize();
}

QByteArray fileData(int16_t type, uint32_t sendId, uint64_t offset, int32_t from = kCorePeer, int32_t to = kCoreOwn,
                    uint32_t recvId = 5) {
    CPackFileData d;
    d.SetType(uint16_t(type));
    d.SetFromUid(uint32_t(from));
    d.SetToUid(uint32_t(to));
    d.SetSendId(sendId);
    d.SetRecvId(recvId);
    d.SetOffset(offset);
    return d.Serialize();
}

QByteArray addressIn(int16_t type, uint32_t sendId, const QString& ip, uint32_t port, const QString& ip2 = {},
                     uint32_t port2 = 0, int32_t from = kCorePeer) {
    CPackFileMessageIpAndPort a;
    a.SetType(uint16_t(type));
    a.SetFromUid(uint32_t(from));
    a.SetToUid(kCoreOwn);
    a.SetSendId(sendId);
    a.SetRecvId(5);
    a.SetPort(port);
    a.SetIpList(ip);
    a.SetPort2(port2);
    a.SetText2(ip2);
    return a.Serialize();
}

QByteArray offlineRefusal(uint32_t sendId) {
    CPackState refused;
    refused.SetType(PT_OFFLINE_TOO_LARGE);
    refused.SetUid(sendId);
    return refused.Serialize();
}

QByteArray probeReply(const QString& ip, uint32_t port) {
    CPackIpAndPort reply;
    reply.SetType(PT_PROBE);
    reply.SetIp(ip);
    reply.SetPort(port);
    return reply.Serialize();
}

class FileSendCoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        TransferContext context;
        context.ownUid = [] { return kCoreOwn; };
        context.relayLimitKb = [] { return 1024; };
        context.server = [] { return TransferServerAddress{kCoreServer, kCoreServerPort}; };
        context.localIp = [] { return QStringLiteral("192.168.1.5"); };
        context.localIpList = [] { return QStringLiteral("192.168.1.5,10.9.9.9"); };
        context.publicIpFromPage = [this] {
            ++m_pageAsked;
            return QStringLiteral("198.51.100.77");
        };
        context.rendezvousHost = m_rendezvousHost;
        context.sessionWindow = [this]() -> QObject* { return m_session; };
        m_core = std::make_unique<FileSendCore>(context);
        m_core->SetBoundPort(kBoundPort);
        m_core->SetPostReports(false);
        m_core->SetTickSource([this] { return m_tick += 50; });
        // The bytes below name the first transfer with id 0.
        m_core->SetNextSendId(0);
        // Chunks of the sizes the control chose, so the rows can name them.
        m_core->SetChunkTrim([](uint32_t) { return 0u; });
    }

    QString path(const QString& name) const { return m_dir.filePath(name); }

    uint32_t addFile(const QString& name, const QByteArray& content, uint32_t image = 0, uint32_t offline = 0) {
        writeFile(path(name), content);
        return m_core->AddItem(path(name), name, uint64_t(content.size()), kCorePeer, 0x01D0000000000001ULL,
                               0x01D0000000000002ULL, nullptr, image, offline);
    }

    FileSendCore::Output fromPeer(const QByteArray& bytes, const QHostAddress& from = kCorePeerIp,
                                  uint16_t port = kCorePeerPort) {
        return m_core->OnDatagram(bytes, from, port, false);
    }
    FileSendCore::Output fromServer(const QByteArray& bytes) {
        return m_core->OnDatagram(bytes, kCoreServer, kCoreServerPort, false);
    }

    // Offer acknowledged, accepted (the peer's address announced), hello acknowledged: data next.
    void bringToData(uint32_t id) {
        m_core->OnThreadMessage(WM_FILESEND_OFFER, id);
        fromServer(fileMessage(PT_FILE_OFFER_ACK_IN, id));
        fromServer(addressIn(PT_FILE_ACCEPT_IN, id, kCorePeerIp.toString(), kCorePeerPort));
        fromPeer(fileMessage(PT_FILE_PROBE_ANSWER, id));
    }
    // The peer's address is heard from until it may be sent at least that many bytes.
    void giveCredit(uint32_t id, uint64_t bytes) {
        const QByteArray hello = fileMessage(PT_FILE_PROBE_ANSWER, id);
        for (uint64_t credit = 0; credit < bytes; credit += FileSendCore::kHeardMultiple * uint64_t(hello.size()))
            fromPeer(hello);
    }

    QTemporaryDir m_dir;
    QString m_rendezvousHost;
    std::unique_ptr<FileSendCore> m_core;
    uint32_t m_tick = 1000;
    int m_pageAsked = 0;
    QObject* m_session = nullptr;
};

bool stops(const FileSendCore::Output& out, uint32_t id) {
    for (const auto& t : out.timers)
        if (t.sendId == id && t.ms == 0)
            return true;
    return false;
}

bool starts(const FileSendCore::Output& out, uint32_t id) {
    for (const auto& t : out.timers)
        if (t.sendId == id && t.ms > 0)
            return true;
    return false;
}

// --- offer ------------------------------------------------------------------------------------------

TEST_F(FileSendCoreTest, OfferCarriesTheFileAndIsResentToTheServerUntilAcknowledged) {
    const uint32_t id = addFile(QStringLiteral("a.txt"), QByteArray(16, 'x'));
    auto out = m_core->OnThreadMessage(WM_FILESEND_OFFER, id);
    ASSERT_EQ(out.sent.size(), 1u);
    EXPECT_TRUE(out.sent[0].toServer);
    // type 25, value 1, from 7, to 9, send id 0, receive id -1, size 16, flags 0, "a.txt",
    // created, modified, folder flag 0.
    EXPECT_EQ(out.sent[0].bytes.toHex(' '), hexBytes("19 00 01 00 00 00 07 00 00 00 09 00 00 00 00 00 00 00 ff ff ff ff"
                                                     "10 00 00 00 00 00 00 00 00 00 00 00"
                                                     "05 00 00 00 61 00 2e 00 74 00 78 00 74 00"
                                                     "01 00 00 00 00 00 d0 01 02 00 00 00 00 00 d0 01"
                                                     "00 00 00 00")
                                                .toHex(' '));
    EXPECT_TRUE(starts(out, id));
    for (int i = 0; i < 10; ++i) {
        auto tick = m_core->OnTimer(id);
        ASSERT_EQ(tick.sent.size(), 1u) << "tick " << i;
        EXPECT_TRUE(tick.sent[0].toServer);
        EXPECT_EQ(tick.sent[0].bytes, out.sent[0].bytes);
    }
    auto ack = fromServer(fileMessage(PT_FILE_OFFER_ACK_IN, id));
    EXPECT_TRUE(ack.sent.empty());
    EXPECT_EQ(m_core->FindItem(id)->m_recvId, 5u);
    // Acknowledged, it waits for the person on the other side: offered again only now and then, for
    // a receiver started again since knows nothing of it, until someone answers it.
    const int again = m_core->GetTiming().offerAgainTicks;
    for (int round = 0; round < 2; ++round) {
        for (int i = 1; i < again; ++i)
            ASSERT_TRUE(m_core->OnTimer(id).sent.empty()) << round << " " << i;
        auto tick = m_core->OnTimer(id);
        ASSERT_EQ(tick.sent.size(), 1u) << round;
        EXPECT_TRUE(tick.sent[0].toServer);
        EXPECT_EQ(tick.sent[0].bytes, out.sent[0].bytes);
    }
    // Refused: it goes no more.
    EXPECT_TRUE(stops(fromServer(fileMessage(PT_FILE_REJECT_IN, id)), id));
    for (int i = 0; i < again; ++i)
        EXPECT_TRUE(m_core->OnTimer(id).sent.empty());
}

TEST_F(FileSendCoreTest, FolderOfferHasNoTimesAndTheFolderFlag) {
    QDir(m_dir.path()).mkpath(QStringLiteral("f"));
    writeFile(path(QStringLiteral("f/a.txt")), "ab");
    writeFile(path(QStringLiteral("f/sub/b.txt")), "c");
    // Offered with what the folder holds to send, whatever size the window counted.
    const uint32_t id = m_core->AddFolderItem(path(QStringLiteral("f")), QStringLiteral("f"), 99, kCorePeer, nullptr);
    auto out = m_core->OnThreadMessage(WM_FILESEND_OFFER, id);
    ASSERT_EQ(out.sent.size(), 1u);
    CPackFile offer;
    ASSERT_TRUE(offer.Read(testsupport::u8data(out.sent[0].bytes), testsupport::u32size(out.sent[0].bytes)));
    EXPECT_EQ(offer.GetValue64A(), 0u);
    EXPECT_EQ(offer.GetValue64B(), 0u);
    EXPECT_EQ(offer.GetKind(), 1u);
    EXPECT_EQ(offer.GetFileSize(), 3u);
}

TEST_F(FileSendCoreTest, RejectStopsTheOfferAndTellsTheWindow) {
    const uint32_t id = addFile(QStringLiteral("a.txt"), "abc");
    m_core->OnThreadMessage(WM_FILESEND_OFFER, id);
    auto out = fromServer(fileMessage(PT_FILE_REJECT_IN, id));
    EXPECT_TRUE(stops(out, id));
    ASSERT_EQ(out.reports.size(), 1u);
    EXPECT_EQ(out.reports[0].msg, WM_FILESEND_REFUSED);
    EXPECT_TRUE(m_core->OnTimer(id).sent.empty());
    // The window answers with the removal.
    m_core->OnThreadMessage(WM_FILESEND_REMOVE, id);
    EXPECT_EQ(m_core->FindItem(id), nullptr);
}

// --- accept, addresses and hellos -------------------------------------------------------------------

TEST_F(FileSendCoreTest, AcceptSendsHellosToBothAddressesAndOurAddressToTheServer) {
    const uint32_t id = addFile(QStringLiteral("a.txt"), "abc");
    m_core->OnThreadMessage(WM_FILESEND_OFFER, id);
    fromServer(fileMessage(PT_FILE_OFFER_ACK_IN, id));
    auto out =
        fromServer(addressIn(PT_FILE_ACCEPT_IN, id, kCorePeerIp.toString(), kCorePeerPort, kPeerLan.toString(), 4001));
    ASSERT_EQ(out.sent.size(), 3u);
    EXPECT_EQ(coreTypeOf(out.sent[0].bytes), PT_FILE_PROBE);
    EXPECT_EQ(out.sent[0].host, kPeerLan);
    EXPECT_EQ(out.sent[0].port, 4001);
    EXPECT_EQ(coreTypeOf(out.sent[1].bytes), PT_FILE_PROBE);
    EXPECT_EQ(out.sent[1].host, kCorePeerIp);
    EXPECT_EQ(out.sent[1].port, kCorePeerPort);
    // hello: type 37, from 7, to 9, send id 0, receive id 5.
    EXPECT_EQ(out.sent[1].bytes, hexBytes("25 00 01 00 00 00 07 00 00 00 09 00 00 00 00 00 00 00 05 00 00 00"));
    EXPECT_TRUE(out.sent[2].toServer);
    // address: type 35, the common fields, bound port and local address, twice.
    EXPECT_EQ(out.sent[2].bytes.toHex(' '),
              hexBytes("23 00 01 00 00 00 07 00 00 00 09 00 00 00 00 00 00 00 05 00 00 00"
                       "91 04 00 00 0b 00 00 00 31 00 39 00 32 00 2e 00 31 00 36 00 38 00 2e 00 31 00 2e 00 35 00"
                       "91 04 00 00 0b 00 00 00 31 00 39 00 32 00 2e 00 31 00 36 00 38 00 2e 00 31 00 2e 00 35 00")
                  .toHex(' '));
    // Nothing is kept, but from the acceptance on the timer watches the receiver's silence.
    EXPECT_TRUE(m_core->FindItem(id)->m_resendBuffer.isEmpty());
    EXPECT_TRUE(starts(out, id));
}

TEST_F(FileSendCoreTest, HelloAckMakesTheItemDirectAndTheKeptHelloIsResentOnlyAFewTimes) {
    const uint32_t id = addFile(QStringLiteral("a.txt"), "abc");
    m_core->OnThreadMessage(WM_FILESEND_OFFER, id);
    fromServer(fileMessage(PT_FILE_OFFER_ACK_IN, id));
    fromServer(addressIn(PT_FILE_ACCEPT_IN, id, kCorePeerIp.toString(), kCorePeerPort));
    // NAT: the answer comes from another port of the announced host.
    auto out = fromPeer(fileMessage(PT_FILE_PROBE_ANSWER, id), kCorePeerIp, 5555);
    ASSERT_EQ(out.sent.size(), 1u);
    EXPECT_EQ(out.sent[0].port, 5555);
    EXPECT_TRUE(starts(out, id));
    EXPECT_EQ(m_core->FindItem(id)->m_direct, 1u);
    // The peer spoke from 5555: an answer from another port of that host is someone else's.
    auto other = fromPeer(fileMessage(PT_FILE_PROBE_ANSWER, id), kCorePeerIp, 6666);
    EXPECT_TRUE(other.sent.empty() && other.timers.empty());
    EXPECT_EQ(m_core->FindItem(id)->m_peerPort, 5555u);
    // Resent four times; the timer goes on only to watch the receiver's silence.
    int resent = 0;
    for (int i = 0; i < 8; ++i) {
        auto tick = m_core->OnTimer(id);
        resent += int(tick.sent.size());
        for (const auto& s : tick.sent)
            EXPECT_EQ(s.port, 5555);
        EXPECT_FALSE(stops(tick, id));
    }
    EXPECT_EQ(resent, 4);
}

TEST_F(FileSendCoreTest, StrangersAreNotHeard) {
    const uint32_t id = addFile(QStringLiteral("a.txt"), "abc");
    m_core->OnThreadMessage(WM_FILESEND_OFFER, id);
    fromServer(fileMessage(PT_FILE_OFFER_ACK_IN, id));
    const QByteArray ack = fileMessage(PT_FILE_PROBE_ANSWER, id);
    struct Case {
        const char* what;
        QByteArray bytes;
        QHostAddress from;
        uint16_t port;
    } cases[] = {
        {"before the server announced the peer", ack, kCorePeerIp, kCorePeerPort},
        {"one byte", QByteArray(1, char(38)), kCoreServer, kCoreServerPort},
        {"cut short", ack.left(ack.size() - 1), kCoreServer, kCoreServerPort},
        {"server type from a peer", fileMessage(PT_FILE_REJECT_IN, id), kCorePeerIp, kCorePeerPort},
    };
    for (const Case& c : cases) {
        auto out = m_core->OnDatagram(c.bytes, c.from, c.port, false);
        EXPECT_TRUE(out.sent.empty() && out.reports.empty() && out.timers.empty()) << c.what;
    }
    fromServer(addressIn(PT_FILE_ACCEPT_IN, id, kCorePeerIp.toString(), kCorePeerPort));
    Case after[] = {
        {"another host", ack, kCoreStranger, kCorePeerPort},
        {"another sender id", fileMessage(PT_FILE_PROBE_ANSWER, id, 11), kCorePeerIp, kCorePeerPort},
        {"to another user", fileMessage(PT_FILE_PROBE_ANSWER, id, kCorePeer, 8), kCorePeerIp, kCorePeerPort},
        {"unknown transfer", fileMessage(PT_FILE_PROBE_ANSWER, id + 1), kCorePeerIp, kCorePeerPort},
        {"a request from another host", fileData(PT_FILE_CHUNK_REQUEST, id, 0), kCoreStranger, kCorePeerPort},
        {"a probe reply nobody asked for", probeReply(QStringLiteral("198.51.100.1"), 7), kCoreServer, kCoreServerPort},
    };
    for (const Case& c : after) {
        auto out = m_core->OnDatagram(c.bytes, c.from, c.port, false);
        EXPECT_TRUE(out.sent.empty() && out.reports.empty() && out.timers.empty()) << c.what;
    }
    EXPECT_FALSE(m_core->AdmitsPeer(id, kCorePeer, kCoreStranger, kCorePeerPort));
    EXPECT_FALSE(m_core->AdmitsPeer(id, 11, kCorePeerIp, kCorePeerPort));
    EXPECT_FALSE(m_core->AdmitsPeer(id + 1, kCorePeer, kCorePeerIp, kCorePeerPort));
    EXPECT_TRUE(m_core->AdmitsPeer(id, kCorePeer, kCorePeerIp, kCorePeerPort));
    EXPECT_TRUE(m_core->AdmitsPeer(id, kCorePeer, kCoreServer, kCorePeerPort));
    // The session's relay is the server's, from whatever local port.
    auto relayed = m_core->OnDatagram(fileMessage(PT_FILE_PROBE_ANSWER, id), QHostAddress::LocalHost, 40000, true);
    EXPECT_EQ(relayed.sent.size(), 1u);
    m_core->OnThreadMessage(WM_FILESEND_CLOSE, id);
    EXPECT_FALSE(m_core->AdmitsPeer(id, kCorePeer, kCorePeerIp, kCorePeerPort));
}

TEST_F(FileSendCoreTest, AnotherUsersPacketsPassedOnByTheServerNeverActOnOurTransfer) {
    // Ours to kCorePeer is under way; user 42 names its send id in what the server passes on.
    constexpr int32_t kOther = 42;
    const uint32_t id = addFile(QStringLiteral("a.txt"), "abc");
    bringToData(id);
    struct Row {
        const char* what;
        QByteArray bytes;
        bool sessionRelay;
    } rows[] = {
        {"a done through the server", fileData(PT_FILE_END_ACK, id, 3, kOther), false},
        {"a done through the session", fileData(PT_FILE_END_ACK, id, 3, kOther), true},
        {"a relayed done", fileData(PT_RELAY_END_ACK_IN, id, 3, kOther), false},
        {"a request through the server", fileData(PT_FILE_CHUNK_REQUEST, id, 0, kOther), false},
        {"a relayed request", fileData(PT_RELAY_CHUNK_REQUEST_IN, id, 0, kOther), false},
        {"a hello answer through the server", fileMessage(PT_FILE_PROBE_ANSWER, id, kOther), false},
        {"an acknowledged offer", fileMessage(PT_FILE_OFFER_ACK_IN, id, kOther, kCoreOwn, 77), false},
        {"a refusal", fileMessage(PT_FILE_REJECT_IN, id, kOther), false},
        {"an acceptance", addressIn(PT_FILE_ACCEPT_IN, id, kCoreStranger.toString(), 4444, {}, 0, kOther), false},
        // The server's offline types name a file it stores for us: never a direct transfer.
        {"an offline done", fileData(PT_OFFLINE_END_ACK, id, 3, kOther), false},
        {"an offline done through the session", fileData(PT_OFFLINE_END_ACK, id, 3, kOther), true},
        {"the peer's offline done", fileData(PT_OFFLINE_END_ACK, id, 3), false},
        {"an offline request", fileData(PT_OFFLINE_CHUNK_REQUEST, id, 0, kOther), false},
        {"the peer's offline request", fileData(PT_OFFLINE_CHUNK_REQUEST, id, 0), false},
        {"an offline refusal", offlineRefusal(id), false},
    };
    for (const Row& row : rows) {
        auto out = row.sessionRelay ? m_core->OnDatagram(row.bytes, QHostAddress::LocalHost, 40000, true)
                                    : fromServer(row.bytes);
        EXPECT_TRUE(out.sent.empty() && out.reports.empty() && out.timers.empty()) << row.what;
        EXPECT_EQ(m_core->FindItem(id)->m_stop, 0) << row.what;
        EXPECT_EQ(m_core->FindItem(id)->m_recvId, 5u) << row.what;
        EXPECT_EQ(m_core->FindItem(id)->m_peerAddress, kCorePeerIp.toString()) << row.what;
    }
    EXPECT_FALSE(m_core->AdmitsPeer(id, kCorePeer, kCoreStranger, kCorePeerPort));
    // The peer's own done, passed on by the server, ends it.
    auto done = fromServer(fileData(PT_RELAY_END_ACK_IN, id, 3));
    ASSERT_EQ(done.reports.size(), 1u);
    EXPECT_EQ(done.reports[0].code, FILE_EVENT_SEND_DONE);
}

// --- data -------------------------------------------------------------------------------------------

TEST_F(FileSendCoreTest, RequestsAreAnsweredToTheirSourceAndAKeptEndOutlivesALostDone) {
    QByteArray content(3000, '\0');
    for (int i = 0; i < content.size(); ++i)
        content[i] = char(i * 7);
    const uint32_t id = addFile(QStringLiteral("a.bin"), content);
    // Address translation gave the peer another port than it announced: it speaks from 7000.
    m_core->OnThreadMessage(WM_FILESEND_OFFER, id);
    fromServer(fileMessage(PT_FILE_OFFER_ACK_IN, id));
    fromServer(addressIn(PT_FILE_ACCEPT_IN, id, kCorePeerIp.toString(), kCorePeerPort));
    fromPeer(fileMessage(PT_FILE_PROBE_ANSWER, id), kCorePeerIp, 7000);
    QByteArray received;
    uint64_t offset = 0;
    int started = 0;
    for (int guard = 0; guard < 20; ++guard) {
        auto out = fromPeer(fileData(PT_FILE_CHUNK_REQUEST, id, offset), kCorePeerIp, 7000);
        for (const auto& r : out.reports)
            started += r.code == FILE_EVENT_SEND_STARTED ? 1 : 0;
        ASSERT_EQ(out.sent.size(), 1u);
        EXPECT_EQ(out.sent[0].host, kCorePeerIp);
        EXPECT_EQ(out.sent[0].port, 7000);
        if (coreTypeOf(out.sent[0].bytes) == PT_FILE_END) {
            EXPECT_TRUE(starts(out, id));
            break;
        }
        auto chunk = dataOf(out.sent[0].bytes);
        EXPECT_EQ(chunk->GetOffset(), offset);
        received.append(reinterpret_cast<const char*>(chunk->GetData()), int(chunk->GetDataLength()));
        offset += chunk->GetDataLength();
    }
    EXPECT_EQ(received, content);
    EXPECT_EQ(started, 1);
    // Every done is lost: the end goes out again to the peer a few times, then through the
    // server's address, less and less often, and the send stays under way: only the receiver's
    // done ends it as sent.
    const FileSendCore::Timing timing;
    std::vector<std::pair<int, bool>> resends; // (tick, through the server)
    int doneReports = 0;
    for (int tick = 1; tick <= 60; ++tick) {
        auto out = m_core->OnTimer(id);
        for (const auto& sent : out.sent) {
            EXPECT_EQ(coreTypeOf(sent.bytes), PT_FILE_END);
            resends.emplace_back(tick, sent.toServer);
        }
        for (const auto& r : out.reports)
            doneReports += r.code == FILE_EVENT_SEND_DONE ? 1 : 0;
        EXPECT_FALSE(stops(out, id));
    }
    EXPECT_EQ(doneReports, 0);
    ASSERT_GE(resends.size(), size_t(timing.endResends + 3));
    for (int i = 0; i < timing.endResends; ++i)
        EXPECT_EQ(resends[size_t(i)], std::make_pair(i + 1, false));
    // Through the server after gaps of 2, 4, 8, 16, then 20 ticks.
    std::vector<int> gaps;
    for (size_t i = size_t(timing.endResends); i < resends.size(); ++i) {
        EXPECT_TRUE(resends[i].second);
        gaps.push_back(resends[i].first - resends[i - 1].first);
    }
    EXPECT_EQ(gaps, (std::vector<int>{2, 4, 8, 16, 20}));
    EXPECT_EQ(m_core->FindItem(id)->m_stop, 0);
    // The done, passed on by the server, ends it once.
    auto done = fromServer(fileData(PT_FILE_END_ACK, id, offset));
    ASSERT_EQ(done.reports.size(), 1u);
    EXPECT_EQ(done.reports[0].code, FILE_EVENT_SEND_DONE);
    EXPECT_NE(m_core->FindItem(id)->m_stop, 0);
    auto late = fromPeer(fileData(PT_FILE_END_ACK, id, offset), kCorePeerIp, 7000);
    EXPECT_TRUE(late.reports.empty());
}

TEST_F(FileSendCoreTest, ADoneThatComesWhileTheEndIsResentEndsTheTransferOnce) {
    const uint32_t id = addFile(QStringLiteral("b.bin"), QByteArray(100, 'x'));
    bringToData(id);
    giveCredit(id, 1024);
    uint64_t offset = 0;
    bool ended = false;
    for (int guard = 0; guard < 20 && !ended; ++guard) {
        auto out = fromPeer(fileData(PT_FILE_CHUNK_REQUEST, id, offset));
        ASSERT_EQ(out.sent.size(), 1u);
        ended = coreTypeOf(out.sent[0].bytes) == PT_FILE_END;
        if (!ended)
            offset += dataOf(out.sent[0].bytes)->GetDataLength();
    }
    ASSERT_TRUE(ended);
    ASSERT_EQ(offset, 100u);
    EXPECT_EQ(m_core->OnTimer(id).sent.size(), 1u);
    auto done = fromPeer(fileData(PT_FILE_END_ACK, id, offset));
    ASSERT_EQ(done.reports.size(), 1u);
    EXPECT_EQ(done.reports[0].code, FILE_EVENT_SEND_DONE);
    // The timer that may still fire sends and reports nothing.
    for (int i = 0; i < 8; ++i) {
        auto tick = m_core->OnTimer(id);
        EXPECT_TRUE(tick.sent.empty());
        EXPECT_TRUE(tick.reports.empty());
    }
}

// A request the receiver repeated before it had the end comes after the end: answered, it must not
// stop the end's resends, else a lost done leaves the send to wait out its limit.
TEST_F(FileSendCoreTest, ARequestRepeatedAfterTheEndKeepsTheEndResent) {
    const uint32_t id = addFile(QStringLiteral("late.bin"), QByteArray(100, 'l'));
    bringToData(id);
    giveCredit(id, 8192);
    ASSERT_EQ(fromPeer(fileData(PT_FILE_CHUNK_REQUEST, id, 0)).sent.size(), 1u);
    ASSERT_EQ(coreTypeOf(fromPeer(fileData(PT_FILE_CHUNK_REQUEST, id, 100)).sent.at(0).bytes), PT_FILE_END);
    const auto late = fromPeer(fileData(PT_FILE_CHUNK_REQUEST, id, 0));
    ASSERT_EQ(late.sent.size(), 1u);
    EXPECT_EQ(coreTypeOf(late.sent[0].bytes), PT_FILE_CHUNK);
    int ends = 0;
    for (int tick = 0; tick < 3; ++tick)
        for (const auto& sent : m_core->OnTimer(id).sent)
            ends += coreTypeOf(sent.bytes) == PT_FILE_END ? 1 : 0;
    EXPECT_EQ(ends, 3);
}

// A receiver that vanished (its process killed, its machine gone) must not leave the send under
// way for good: once it accepted, the send ends as not completed after a bounded silence, wherever
// it stood: before the data, in the middle, or with the end sent and no done. A confirmation the
// server passes on later (a receiver started again confirms what its last run completed), or the
// peer's own from where it last spoke (a receiver stopped longer than we waited), still reaches the
// window; nothing else does.
TEST_F(FileSendCoreTest, ASendWhoseReceiverFallsSilentEndsNotCompletedAndOnlyItsConfirmationTurnsItToSent) {
    enum class Stage { Accepted, MidFile, EndSent };
    const struct {
        const char* what;
        Stage stage;
        bool confirmedDirectly;
        bool closedFirst;
    } rows[] = {{"accepted, no data asked yet", Stage::Accepted, false, true},
                {"in the middle of the file", Stage::MidFile, false, true},
                {"the end sent, no done", Stage::EndSent, true, true},
                {"the end sent, the done comes before the window closed it", Stage::EndSent, true, false},
                {"the end sent, the server's done comes before the window closed it", Stage::EndSent, false, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        SetUp();
        const QByteArray content(100, 'q');
        const uint32_t id = addFile(QStringLiteral("gone.bin"), content);
        QObject window;
        m_core->FindItem(id)->m_ownerWindow->Set(&window);
        bringToData(id);
        giveCredit(id, 8192);
        if (row.stage != Stage::Accepted) {
            ASSERT_EQ(fromPeer(fileData(PT_FILE_CHUNK_REQUEST, id, 0)).sent.size(), 1u);
        }
        if (row.stage == Stage::EndSent) {
            ASSERT_EQ(coreTypeOf(fromPeer(fileData(PT_FILE_CHUNK_REQUEST, id, 100)).sent.at(0).bytes), PT_FILE_END);
        }
        const int limit = FileSendCore::Timing{}.receiverSilentTicks;
        int failed = 0;
        int failedAt = 0;
        for (int tick = 1; tick <= limit + 5; ++tick)
            for (const auto& r : m_core->OnTimer(id).reports) {
                EXPECT_NE(r.code, FILE_EVENT_SEND_DONE);
                if (r.code == FILE_EVENT_SEND_FAILED && !failed++)
                    failedAt = tick;
            }
        EXPECT_EQ(failed, 1);
        EXPECT_EQ(failedAt, limit + 1);
        EXPECT_NE(m_core->FindItem(id)->m_stop, 0);
        // The chat closes it, as after any end; the done may also come first.
        if (row.closedFirst) {
            m_core->OnThreadMessage(WM_FILESEND_CLOSE, id);
            ASSERT_EQ(m_core->FindItem(id), nullptr);
        }

        const struct {
            const char* what;
            QByteArray bytes;
            bool fromTheServer;
        } strays[] = {
            {"a done short of the file", fileData(PT_FILE_END_ACK, id, 99), true},
            {"another peer's done", fileData(PT_FILE_END_ACK, id, 100, kCorePeer + 1), true},
            {"another port of the peer's address", fileData(PT_FILE_END_ACK, id, 100), false},
        };
        for (const auto& stray : strays) {
            SCOPED_TRACE(stray.what);
            const auto out =
                stray.fromTheServer ? fromServer(stray.bytes) : fromPeer(stray.bytes, kCorePeerIp, kCorePeerPort + 7);
            EXPECT_TRUE(out.reports.empty());
        }
        const auto confirmed = row.confirmedDirectly ? fromPeer(fileData(PT_FILE_END_ACK, id, 100))
                                                     : fromServer(fileData(PT_FILE_END_ACK, id, 100));
        ASSERT_EQ(confirmed.reports.size(), 1u);
        EXPECT_EQ(confirmed.reports[0].code, FILE_EVENT_SEND_DONE);
        EXPECT_TRUE(fromServer(fileData(PT_FILE_END_ACK, id, 100)).reports.empty()) << "once";
    }
}

// The end asked for again and again (a receiver that never gets it, or a request forged in its
// name) keeps the send from falling silent, but not waiting for a done for good.
TEST_F(FileSendCoreTest, AnEndAskedForOnAndOnWithoutADoneStillEndsTheWait) {
    const uint32_t id = addFile(QStringLiteral("asked.bin"), QByteArray(100, 'a'));
    QObject window;
    m_core->FindItem(id)->m_ownerWindow->Set(&window);
    bringToData(id);
    giveCredit(id, 8192);
    ASSERT_EQ(fromPeer(fileData(PT_FILE_CHUNK_REQUEST, id, 0)).sent.size(), 1u);
    ASSERT_EQ(coreTypeOf(fromPeer(fileData(PT_FILE_CHUNK_REQUEST, id, 100)).sent.at(0).bytes), PT_FILE_END);
    const int limit = FileSendCore::Timing{}.endWaitTicks;
    int failedAt = 0;
    for (int tick = 1; tick <= limit + 5 && !failedAt; ++tick) {
        if (tick % 30 == 0)
            fromPeer(fileData(PT_FILE_CHUNK_REQUEST, id, 100));
        for (const auto& r : m_core->OnTimer(id).reports)
            if (r.code == FILE_EVENT_SEND_FAILED)
                failedAt = tick;
    }
    // The time between the repeated requests counts as well as the ticks.
    EXPECT_GE(failedAt, limit);
    EXPECT_LE(failedAt, limit + 1);
}

TEST_F(FileSendCoreTest, AReceiverHeardOfKeepsItsSendAliveAndAnOfferWaitsForTheUser) {
    const int limit = FileSendCore::Timing{}.receiverSilentTicks;
    // Heard directly or through the server (its path stages pass through it), the receiver keeps
    // the send under way however long the transfer takes.
    const uint32_t id = addFile(QStringLiteral("slow.bin"), QByteArray(100000, 's'));
    bringToData(id);
    giveCredit(id, 8192);
    uint64_t offset = 0;
    for (int round = 0; round < 6; ++round) {
        for (int tick = 0; tick < limit - 1; ++tick)
            for (const auto& r : m_core->OnTimer(id).reports)
                EXPECT_NE(r.code, FILE_EVENT_SEND_FAILED);
        if (round % 2 == 0) {
            const auto out = fromPeer(fileData(PT_FILE_CHUNK_REQUEST, id, offset));
            ASSERT_EQ(out.sent.size(), 1u);
            offset += dataOf(out.sent[0].bytes)->GetDataLength();
        } else {
            fromServer(addressIn(PT_FILE_RECONNECT_IN, id, kCorePeerIp.toString(), kCorePeerPort));
        }
    }
    EXPECT_EQ(m_core->FindItem(id)->m_stop, 0);

    // An offer nobody answered yet is resent to the server and never given up.
    const uint32_t offered = addFile(QStringLiteral("offered.bin"), QByteArray(10, 'o'));
    m_core->OnThreadMessage(WM_FILESEND_OFFER, offered);
    int resent = 0;
    for (int tick = 0; tick < 2 * limit; ++tick) {
        const auto out = m_core->OnTimer(offered);
        resent += int(out.sent.size());
        EXPECT_TRUE(out.reports.empty());
    }
    EXPECT_EQ(resent, 2 * limit);
    EXPECT_EQ(m_core->FindItem(offered)->m_stop, 0);
}

// A done confirms the send only when it covers the whole transfer: after the end went out, or, for
// a file, naming every byte (a receiver started again confirms so what its last run received
// whole, though our end never reached it).
// A file's done names every byte it was offered with, end or no end; a folder's comes after its end
// and names the bytes of its last entry, as every receiver's does.
TEST_F(FileSendCoreTest, ADoneConfirmsOnlyTheWholeTransfer) {
    const struct {
        const char* what;
        bool folder;
        bool endSent;
        uint64_t offset;
        bool sent;
    } rows[] = {{"a file's done short of it, no end sent", false, false, 99, false},
                {"a file's done naming every byte, no end sent", false, false, 100, true},
                {"a file's done short of it after the end", false, true, 40, false},
                {"a file's done naming nothing after the end", false, true, 0, false},
                {"a file's done naming every byte after the end", false, true, 100, true},
                {"a folder's done, no end sent", true, false, 100, false},
                {"a folder's done naming other than its last entry, after the end", true, true, 7, false},
                {"a folder's done naming its last entry, after the end", true, true, 100, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        SetUp();
        uint32_t id = 0;
        if (row.folder) {
            writeFile(path(QStringLiteral("tree/a.bin")), QByteArray(100, 'a'));
            id = m_core->AddFolderItem(path(QStringLiteral("tree")), QStringLiteral("tree"), 100, kCorePeer, nullptr);
        } else {
            id = addFile(QStringLiteral("c.bin"), QByteArray(100, 'c'));
        }
        bringToData(id);
        giveCredit(id, 1024);
        ASSERT_EQ(fromPeer(fileData(PT_FILE_CHUNK_REQUEST, id, 0)).sent.size(), 1u);
        // Past the file's last byte (the folder's only entry's): the end.
        if (row.endSent) {
            ASSERT_EQ(coreTypeOf(fromPeer(fileData(PT_FILE_CHUNK_REQUEST, id, 100)).sent.at(0).bytes), PT_FILE_END);
        }
        const auto out = fromPeer(fileData(PT_FILE_END_ACK, id, row.offset));
        int done = 0;
        for (const auto& r : out.reports)
            done += r.code == FILE_EVENT_SEND_DONE ? 1 : 0;
        EXPECT_EQ(done, row.sent ? 1 : 0);
    }
}

// The end is kept and resent while no done comes back; each resend to an address is paid from what
// that address earned. A receiver that proved the chunks it took gets all of them; an address that
// only asked for the end (a forger, perhaps, in someone else's name) gets no more than its request
// earned, three times its bytes. Neither ends the send as done: only a done does.
TEST_F(FileSendCoreTest, EachResendOfTheEndIsPaidFromWhatTheAddressEarned) {
    for (const bool proved : {true, false}) {
        SCOPED_TRACE(proved ? "a receiver that proved its chunks" : "an address that only asked for the end");
        SetUp();
        const uint32_t id = addFile(QStringLiteral("paid.bin"), QByteArray(100, 'x'));
        bringToData(id);
        const QByteArray end = fileData(PT_FILE_CHUNK_REQUEST, id, 100);
        uint64_t toPeer = 0;
        if (proved) {
            giveCredit(id, 1024);
            ASSERT_EQ(fromPeer(fileData(PT_FILE_CHUNK_REQUEST, id, 0)).sent.size(), 1u);
        }
        const auto first = fromPeer(end);
        ASSERT_EQ(first.sent.size(), 1u);
        ASSERT_EQ(coreTypeOf(first.sent[0].bytes), PT_FILE_END);
        toPeer += uint64_t(first.sent[0].bytes.size());
        int resent = 0;
        for (int i = 0; i < 10; ++i) {
            const auto tick = m_core->OnTimer(id);
            for (const auto& sent : tick.sent) {
                EXPECT_EQ(coreTypeOf(sent.bytes), PT_FILE_END);
                // The resends past the peer's go to the server's address, which pays nothing.
                if (sent.toServer)
                    continue;
                toPeer += uint64_t(sent.bytes.size());
                ++resent;
            }
            for (const auto& r : tick.reports)
                EXPECT_NE(r.code, FILE_EVENT_SEND_DONE);
        }
        if (proved) {
            EXPECT_EQ(resent, FileSendCore::Timing{}.endResends);
        } else {
            EXPECT_LE(toPeer, FileSendCore::kHeardMultiple * uint64_t(end.size()));
            EXPECT_LT(resent, FileSendCore::Timing{}.endResends);
        }
    }
}

TEST_F(FileSendCoreTest, EmptyFileIsOneChunkWithoutDataThenTheEnd) {
    const uint32_t id = addFile(QStringLiteral("empty"), QByteArray());
    bringToData(id);
    auto first = fromPeer(fileData(PT_FILE_CHUNK_REQUEST, id, 0));
    ASSERT_EQ(first.sent.size(), 1u);
    EXPECT_EQ(coreTypeOf(first.sent[0].bytes), PT_FILE_CHUNK);
    EXPECT_EQ(dataOf(first.sent[0].bytes)->GetDataLength(), 0u);
    EXPECT_EQ(m_core->FindItem(id)->m_fileSize, 1u);
    auto second = fromPeer(fileData(PT_FILE_CHUNK_REQUEST, id, 0));
    ASSERT_EQ(second.sent.size(), 1u);
    EXPECT_EQ(coreTypeOf(second.sent[0].bytes), PT_FILE_END);
}

TEST_F(FileSendCoreTest, ChunkDoublesOnQuickRequestsAndHalvesOnARepeatedOffsetDownTo256) {
    const uint32_t id = addFile(QStringLiteral("big"), QByteArray(100000, 'b'));
    bringToData(id);
    // Sizes the control alone chooses: what the address may be sent is not what limits them here.
    giveCredit(id, 16384);
    const auto lengthAt = [&](uint64_t offset) {
        auto out = fromPeer(fileData(PT_FILE_CHUNK_REQUEST, id, offset));
        return out.sent.size() == 1 ? dataOf(out.sent[0].bytes)->GetDataLength() : 0u;
    };
    EXPECT_EQ(lengthAt(0), 1024u);
    EXPECT_EQ(lengthAt(1024), 2048u);
    EXPECT_EQ(lengthAt(3072), 4096u);
    // The chunk at 3072 was lost: asked again, it comes smaller, never below 256.
    const uint32_t expected[] = {2048, 1024, 512, 256, 256};
    for (uint32_t n : expected)
        EXPECT_EQ(lengthAt(3072), n);
}

// --- folders ----------------------------------------------------------------------------------------

struct CoreEntry {
    QString dir;
    QString name;
    bool folder;
    QByteArray content;
};

TEST_F(FileSendCoreTest, FolderEntriesAllArriveWhateverKindComesLast) {
    const QString root = path(QStringLiteral("f"));
    QDir().mkpath(root + QStringLiteral("/s"));
    writeFile(root + QStringLiteral("/a.txt"), QByteArray(1500, 'a'));
    writeFile(root + QStringLiteral("/e"), QByteArray());
    writeFile(root + QStringLiteral("/s/b.txt"), "bee");
    const CoreEntry a{QStringLiteral("\\"), QStringLiteral("a.txt"), false, QByteArray(1500, 'a')};
    const CoreEntry e{QStringLiteral("\\"), QStringLiteral("e"), false, {}};
    const CoreEntry s{QStringLiteral("\\"), QStringLiteral("s"), true, {}};
    const CoreEntry b{QStringLiteral("\\s\\"), QStringLiteral("b.txt"), false, "bee"};
    struct Case {
        const char* what;
        std::vector<CoreEntry> entries;
    } cases[] = {
        {"a subfolder last", {a, b, s}}, {"an empty file last", {a, s, b, e}},
        {"only a subfolder", {s}},       {"no entries at all", {}},
        {"files only", {a, b}},
    };
    for (const Case& c : cases) {
        const uint32_t id = m_core->AddFolderItem(root, QStringLiteral("f"), 1503, kCorePeer, nullptr);
        const FileItemRef item = m_core->FindItem(id);
        // A known order instead of the file system's.
        item->m_entries = ChilrenFileItemArray();
        for (const CoreEntry& entry : c.entries) {
            auto child = std::make_unique<FolderChildrenItem>();
            child->SetRelativeDir(entry.dir);
            child->SetName(entry.name);
            child->SetIsFolder(entry.folder ? 1 : 0);
            child->SetIsEmpty(!entry.folder && entry.content.isEmpty() ? 1 : 0);
            child->SetSize(uint64_t(entry.content.size()));
            item->m_entries.AddEntry(std::move(child));
        }
        bringToData(id);
        std::vector<CoreEntry> got;
        uint64_t offset = 0;
        bool ended = false;
        for (int requests = 0; requests < 100 && !ended; ++requests) {
            auto out = fromPeer(fileData(PT_FILE_CHUNK_REQUEST, id, offset));
            ASSERT_EQ(out.sent.size(), 1u) << c.what;
            if (coreTypeOf(out.sent[0].bytes) == PT_FILE_END) {
                ended = true;
                break;
            }
            auto chunk = dataOf(out.sent[0].bytes);
            if (chunk->GetOffset() == 0)
                got.push_back({chunk->GetEntryPath(), chunk->GetEntryName(), chunk->GetEntryFlag() != 0, {}});
            if (chunk->GetDataLength() == 0) {
                offset = 0; // the entry is whole: the next one
                continue;
            }
            got.back().content.append(reinterpret_cast<const char*>(chunk->GetData()), int(chunk->GetDataLength()));
            offset = chunk->GetOffset() + chunk->GetDataLength();
        }
        EXPECT_TRUE(ended) << c.what;
        ASSERT_EQ(got.size(), c.entries.size()) << c.what;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].dir, c.entries[i].dir) << c.what;
            EXPECT_EQ(got[i].name, c.entries[i].name) << c.what;
            EXPECT_EQ(got[i].folder, c.entries[i].folder) << c.what;
            EXPECT_EQ(got[i].content, c.entries[i].content) << c.what;
        }
        m_core->OnThreadMessage(WM_FILESEND_CLOSE, id);
    }
}

TEST_F(FileSendCoreTest, ALostFirstChunkOfAnEntryIsSentAgain) {
    const QString root = path(QStringLiteral("f"));
    QDir().mkpath(root);
    writeFile(root + QStringLiteral("/only"), "xyz");
    const uint32_t id = m_core->AddFolderItem(root, QStringLiteral("f"), 3, kCorePeer, nullptr);
    bringToData(id);
    auto first = fromPeer(fileData(PT_FILE_CHUNK_REQUEST, id, 0));
    auto again = fromPeer(fileData(PT_FILE_CHUNK_REQUEST, id, 0));
    ASSERT_EQ(first.sent.size(), 1u);
    ASSERT_EQ(again.sent.size(), 1u);
    EXPECT_EQ(dataOf(again.sent[0].bytes)->GetEntryName(), QStringLiteral("only"));
    EXPECT_EQ(dataOf(again.sent[0].bytes)->GetDataLength(), 3u);
}

TEST_F(FileSendCoreTest, ScanLeavesOutLinksPipesAndWhatCannotBeOpened) {
    const QString root = path(QStringLiteral("f"));
    QDir().mkpath(root + QStringLiteral("/sub/empty"));
    QDir().mkpath(path(QStringLiteral("outside")));
    writeFile(root + QStringLiteral("/sub/plain.txt"), "p");
    writeFile(path(QStringLiteral("outside/secret")), "s");
    ASSERT_EQ(::symlink("../outside/secret", QFile::encodeName(root + QStringLiteral("/link")).constData()), 0);
    ASSERT_EQ(::symlink("../../outside", QFile::encodeName(root + QStringLiteral("/sub/dirlink")).constData()), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(root + QStringLiteral("/pipe")).constData(), 0600), 0);
    ChilrenFileItemArray entries;
    ScanFolderEntries(entries, root, root);
    QStringList seen;
    for (int i = 0; i < entries.GetCount(); ++i) {
        const FolderChildrenItem* e = entries.GetAt(i);
        seen << e->GetRelativeDir() + e->GetName() + (e->IsFolder() ? QStringLiteral("/") : QString());
    }
    seen.sort();
    EXPECT_EQ(seen, (QStringList{QStringLiteral("\\sub/"), QStringLiteral("\\sub\\empty/"),
                                 QStringLiteral("\\sub\\plain.txt")}));
    // A folder's own entries follow it.
    for (int i = 0; i < entries.GetCount(); ++i)
        if (entries.GetAt(i)->GetName() == QLatin1String("plain.txt")) {
            EXPECT_GT(i, 0);
            EXPECT_NE(entries.GetAt(i)->GetModified(), 0u);
        }
}

// --- public addresses, rendezvous and probes --------------------------------------------------------

TEST_F(FileSendCoreTest, PublicAddressOfAFileEndsInNoPathButAPictureTriesIt) {
    const uint32_t file = addFile(QStringLiteral("a.txt"), "abc");
    auto out = fromServer(addressIn(PT_FILE_READDRESS_IN, file, kCorePeerIp.toString(), kCorePeerPort));
    EXPECT_TRUE(out.sent.empty());
    ASSERT_EQ(out.reports.size(), 1u);
    EXPECT_EQ(out.reports[0].code, FILE_EVENT_NO_PATH);

    const uint32_t picture = addFile(QStringLiteral("p.png"), "png", 1);
    out = fromServer(addressIn(PT_FILE_READDRESS_IN, picture, kCorePeerIp.toString(), 4444));
    ASSERT_EQ(out.sent.size(), 3u);
    EXPECT_EQ(coreTypeOf(out.sent[0].bytes), PT_FILE_PROBE);
    EXPECT_EQ(out.sent[0].port, 4444);
    EXPECT_EQ(coreTypeOf(out.sent[1].bytes), PT_PROBE);
    EXPECT_TRUE(out.sent[1].toServer);
    EXPECT_EQ(out.sent[1].bytes, hexBytes("64 00 01 00 00 00"));
    // Filled before the probe: the page's address and the bound port, no second pair.
    CPackFileMessageIpAndPort address;
    ASSERT_TRUE(address.Read(testsupport::u8data(out.sent[2].bytes), testsupport::u32size(out.sent[2].bytes)));
    EXPECT_EQ(coreTypeOf(out.sent[2].bytes), PT_FILE_ADDRESS);
    EXPECT_EQ(address.GetIpList(), QStringLiteral("198.51.100.77"));
    EXPECT_EQ(address.GetPort(), kBoundPort);
    EXPECT_EQ(address.GetPort2(), 0u);
    EXPECT_EQ(m_pageAsked, 1);
}

TEST_F(FileSendCoreTest, ProbeRepliesCountOnlyFromTheProbedHostAndNeverNameOurOwnAddress) {
    const uint32_t picture = addFile(QStringLiteral("p.png"), "png", 1);
    fromServer(addressIn(PT_FILE_READDRESS_IN, picture, kCorePeerIp.toString(), 4444));
    struct Case {
        const char* what;
        QByteArray bytes;
        QHostAddress from;
        uint16_t port;
        QString ip;
        uint32_t publicPort;
    } cases[] = {
        {"another host", probeReply(QStringLiteral("198.51.100.3"), 9000), kCoreStranger, kCoreServerPort,
         QStringLiteral("198.51.100.77"), kBoundPort},
        {"one of our own addresses", probeReply(QStringLiteral("10.9.9.9"), 9000), kCoreServer, kCoreServerPort,
         QStringLiteral("198.51.100.77"), kBoundPort},
        // "10.9.9.99" holds "10.9.9.9" as text but is another address.
        {"the probed server", probeReply(QStringLiteral("10.9.9.99"), 9001), kCoreServer, kCoreServerPort,
         QStringLiteral("10.9.9.99"), 9001},
    };
    for (const Case& c : cases) {
        m_core->OnDatagram(c.bytes, c.from, c.port, false);
        EXPECT_EQ(m_core->PublicIp(), c.ip) << c.what;
        EXPECT_EQ(m_core->PublicPort(), c.publicPort) << c.what;
    }
}

TEST_F(FileSendCoreTest, RendezvousAddressProbesTheRendezvousHostWhenOneIsSet) {
    for (const QString& host : {QString(), QStringLiteral("192.0.2.50")}) {
        m_rendezvousHost = host;
        SetUp();
        const uint32_t id = addFile(QStringLiteral("a.txt"), "abc");
        auto out = fromServer(addressIn(PT_FILE_RECONNECT_IN, id, kCorePeerIp.toString(), 4444));
        std::vector<int16_t> types;
        for (const auto& s : out.sent)
            types.push_back(coreTypeOf(s.bytes));
        if (host.isEmpty()) {
            EXPECT_EQ(types, (std::vector<int16_t>{PT_FILE_PROBE, PT_FILE_ADDRESS}));
        } else {
            ASSERT_EQ(types, (std::vector<int16_t>{PT_FILE_PROBE, PT_PROBE, PT_FILE_ADDRESS}));
            EXPECT_EQ(out.sent[1].host, QHostAddress(host));
            EXPECT_EQ(out.sent[1].port, 1199);
            // Its reply counts, from that host only.
            m_core->OnDatagram(probeReply(QStringLiteral("198.51.100.8"), 7777), QHostAddress(host), 1199, false);
            EXPECT_EQ(m_core->PublicIp(), QStringLiteral("198.51.100.8"));
        }
        EXPECT_TRUE(m_core->AdmitsPeer(id, kCorePeer, kCorePeerIp, kCorePeerPort));
    }
}

// --- relay and offline ------------------------------------------------------------------------------

TEST_F(FileSendCoreTest, RelayAndOfflineFamiliesGoThroughTheServer) {
    struct Case {
        const char* what;
        uint32_t offline;
        int16_t request, data, end, done;
    } cases[] = {
        {"relay", 0, PT_RELAY_CHUNK_REQUEST_IN, PT_RELAY_CHUNK, PT_RELAY_END, PT_RELAY_END_ACK_IN},
        {"offline", 1, PT_OFFLINE_CHUNK_REQUEST, PT_OFFLINE_CHUNK, PT_OFFLINE_END, PT_OFFLINE_END_ACK},
    };
    for (const Case& c : cases) {
        const uint32_t id = addFile(QStringLiteral("r.txt"), "relayed", 0, c.offline);
        if (c.offline) {
            auto offer = m_core->OnThreadMessage(WM_FILESEND_OFFLINE_OFFER, id);
            ASSERT_EQ(offer.sent.size(), 1u);
            EXPECT_EQ(coreTypeOf(offer.sent[0].bytes), PT_OFFLINE_OFFER);
            CPackFile file;
            ASSERT_TRUE(file.Read(testsupport::u8data(offer.sent[0].bytes), testsupport::u32size(offer.sent[0].bytes)));
            EXPECT_EQ(file.GetValue64A(), 0x01D0000000000001ULL);
            EXPECT_EQ(file.GetKind(), 0u);
            EXPECT_TRUE(starts(offer, id));
        }
        auto out = fromServer(fileData(c.request, id, 0));
        ASSERT_EQ(out.sent.size(), 1u) << c.what;
        EXPECT_TRUE(out.sent[0].toServer);
        EXPECT_EQ(coreTypeOf(out.sent[0].bytes), c.data);
        EXPECT_EQ(dataOf(out.sent[0].bytes)->GetDataLength(), 7u);
        ASSERT_EQ(out.reports.size(), 1u);
        EXPECT_EQ(out.reports[0].code, FILE_EVENT_SEND_STARTED);
        // The offer is no longer resent; the timer watches the server's silence from now on.
        if (c.offline) {
            EXPECT_TRUE(m_core->FindItem(id)->m_resendBuffer.isEmpty());
            EXPECT_TRUE(starts(out, id));
        }
        out = fromServer(fileData(c.request, id, 7));
        ASSERT_EQ(out.sent.size(), 1u);
        EXPECT_EQ(coreTypeOf(out.sent[0].bytes), c.end) << c.what;
        out = fromServer(fileData(c.done, id, 7));
        ASSERT_EQ(out.reports.size(), 1u);
        EXPECT_EQ(out.reports[0].code, FILE_EVENT_SEND_DONE);
    }
}

// The offline types act only on a file offered to the server as one, and only from its peer.
TEST_F(FileSendCoreTest, AnOfflineFilesPacketsFromAnotherUserChangeNothing) {
    constexpr int32_t kOther = 42;
    const uint32_t id = addFile(QStringLiteral("o.txt"), "offline", 0, 1);
    m_core->OnThreadMessage(WM_FILESEND_OFFLINE_OFFER, id);
    const struct {
        const char* what;
        QByteArray bytes;
    } rows[] = {
        {"a request of another user", fileData(PT_OFFLINE_CHUNK_REQUEST, id, 0, kOther)},
        {"a done of another user", fileData(PT_OFFLINE_END_ACK, id, 7, kOther)},
        {"a request to another user", fileData(PT_OFFLINE_CHUNK_REQUEST, id, 0, kCorePeer, 8)},
    };
    for (const auto& row : rows) {
        auto out = fromServer(row.bytes);
        EXPECT_TRUE(out.sent.empty() && out.reports.empty()) << row.what;
        EXPECT_EQ(m_core->FindItem(id)->m_stop, 0) << row.what;
    }
    // Its own peer's request starts the upload; a refusal after that is no answer to the offer.
    EXPECT_EQ(fromServer(fileData(PT_OFFLINE_CHUNK_REQUEST, id, 0)).sent.size(), 1u);
    EXPECT_TRUE(fromServer(offlineRefusal(id)).reports.empty());
}

TEST_F(FileSendCoreTest, OfflineRefusalNamesTheSendIdInPlaceOfAUser) {
    const uint32_t id = addFile(QStringLiteral("r.txt"), "x", 0, 1);
    m_core->OnThreadMessage(WM_FILESEND_OFFLINE_OFFER, id);
    auto out = fromServer(offlineRefusal(id));
    EXPECT_TRUE(stops(out, id));
    ASSERT_EQ(out.reports.size(), 1u);
    EXPECT_EQ(out.reports[0].msg, WM_FILESEND_REFUSED);
    // Cancelling an offline item tells the server with the offline type.
    out = m_core->OnThreadMessage(WM_FILESEND_CANCEL, id);
    ASSERT_EQ(out.sent.size(), 1u);
    EXPECT_EQ(coreTypeOf(out.sent[0].bytes), PT_OFFLINE_CANCEL);
}

// --- ending transfers -------------------------------------------------------------------------------

TEST_F(FileSendCoreTest, EndingATransferTellsTheServerAndStopsItsTimer) {
    struct Case {
        uint32_t msg;
        int16_t type;
    } cases[] = {{WM_FILESEND_CANCEL, PT_FILE_CANCEL}, {WM_FILESEND_ABORT, PT_FILE_TO_OFFLINE}};
    for (const Case& c : cases) {
        const uint32_t id = addFile(QStringLiteral("a.txt"), "abc");
        m_core->OnThreadMessage(WM_FILESEND_OFFER, id);
        auto out = m_core->OnThreadMessage(c.msg, id);
        ASSERT_EQ(out.sent.size(), 1u);
        EXPECT_TRUE(out.sent[0].toServer);
        EXPECT_EQ(coreTypeOf(out.sent[0].bytes), c.type);
        EXPECT_TRUE(stops(out, id));
        EXPECT_EQ(m_core->FindItem(id), nullptr);
        // A tick already on its way finds nothing and stops the timer.
        auto tick = m_core->OnTimer(id);
        EXPECT_TRUE(tick.sent.empty());
        EXPECT_TRUE(stops(tick, id));
    }
}

TEST_F(FileSendCoreTest, CancelPeerEndsEveryTransferWithThatPeerOnly) {
    const uint32_t a = addFile(QStringLiteral("a"), "a");
    const uint32_t b = addFile(QStringLiteral("b"), "b");
    writeFile(path(QStringLiteral("c")), "c");
    const uint32_t other = m_core->AddItem(path(QStringLiteral("c")), QStringLiteral("c"), 1, 11, 0, 0, nullptr, 0, 0);
    auto out = m_core->OnThreadMessage(WM_FILE_CANCEL_PEER, kCorePeer);
    ASSERT_EQ(out.sent.size(), 2u);
    for (const auto& s : out.sent)
        EXPECT_EQ(coreTypeOf(s.bytes), PT_FILE_CANCEL);
    EXPECT_EQ(m_core->FindItem(a), nullptr);
    EXPECT_EQ(m_core->FindItem(b), nullptr);
    EXPECT_NE(m_core->FindItem(other), nullptr);
}

// --- what a peer's address gets ------------------------------------------------------------------

// Bytes of the datagrams to that host.
uint64_t bytesTo(const FileSendCore::Output& out, const QHostAddress& host) {
    uint64_t bytes = 0;
    for (const auto& sent : out.sent)
        if (!sent.toServer && sent.host == host)
            bytes += uint64_t(sent.bytes.size());
    return bytes;
}

// The data length of a chunk among the datagrams to that host, or -1.
int64_t chunkTo(const FileSendCore::Output& out, const QHostAddress& host) {
    for (const auto& sent : out.sent)
        if (!sent.toServer && sent.host == host && coreTypeOf(sent.bytes) == PT_FILE_CHUNK)
            return int64_t(dataOf(sent.bytes)->GetDataLength());
    return -1;
}

// How a forger who never sees an answer asks in another host's name.
enum class Forging { Plus514, FourNewThenGuess, Oracle, RepeatsOnly, ResumeAfterEachBeginning };

// An acceptance may name anyone's address, and requests in that address's name can be forged. A
// forger who never sees an answer gets at most four times what it sends, however it asks: the same
// offset again and again, new offsets, guesses at where the chunks it never saw end, or guesses by
// one who knows each chunk's length before the draw that shortens it.
TEST_F(FileSendCoreTest, ForgersWhoNeverSeeAnAnswerGetAtMostFourTimesWhatTheySend) {
    const QHostAddress victim(QStringLiteral("198.51.100.7"));
    constexpr uint16_t kVictimPort = 9999;
    const QString big = path(QStringLiteral("big.bin"));
    {
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Sparse: no forged offset runs past it.
        ASSERT_TRUE(f.resize(4ll * 1024 * 1024 * 1024));
    }
    const struct {
        const char* what;
        Forging forging;
    } rows[] = {
        {"0, then always the last offset + 514", Forging::Plus514},
        {"four new offsets, then the last + 514", Forging::FourNewThenGuess},
        {"four asks of one offset, then a guess knowing the lengths before the draw", Forging::Oracle},
        {"one offset again and again", Forging::RepeatsOnly},
        {"0, then a new offset, again and again", Forging::ResumeAfterEachBeginning},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Seeded draws: the same run every time.
        std::mt19937 draws(2026);
        uint32_t lastBound = 0;
        uint32_t lastDraw = 0;
        m_core->SetChunkTrim([&](uint32_t bound) {
            lastBound = bound;
            lastDraw = std::uniform_int_distribution<uint32_t>(0, bound)(draws);
            return lastDraw;
        });
        const uint32_t id =
            m_core->AddItem(big, QStringLiteral("big.bin"), 4ull * 1024 * 1024 * 1024, kCorePeer, 1, 2, nullptr, 0, 0);
        m_core->OnThreadMessage(WM_FILESEND_OFFER, id);
        fromServer(fileMessage(PT_FILE_OFFER_ACK_IN, id));
        uint64_t answered =
            bytesTo(fromServer(addressIn(PT_FILE_ACCEPT_IN, id, victim.toString(), kVictimPort)), victim);
        ASSERT_GT(answered, 0u) << "the hello goes to the named address";

        uint64_t forged = 0;
        uint64_t last = 0;
        uint64_t fresh = 1 << 20;
        // What the oracle learns of its last asks' answers: start, length before the draw, the draw's bound.
        struct Seen {
            uint64_t start, before;
            uint32_t bound;
        };
        std::vector<Seen> seen;
        std::mt19937 guesses(7);
        const auto ask = [&](uint64_t offset) {
            const QByteArray request = fileData(PT_FILE_CHUNK_REQUEST, id, offset);
            forged += uint64_t(request.size());
            lastBound = lastDraw = 0;
            const auto out = fromPeer(request, victim, kVictimPort);
            answered += bytesTo(out, victim);
            if (const int64_t length = chunkTo(out, victim); length > 0) {
                seen.push_back({offset, uint64_t(length) + lastDraw, lastBound});
                if (seen.size() > 4)
                    seen.erase(seen.begin());
            }
            last = offset;
        };
        for (int i = 0; i < 20000; ++i) {
            switch (row.forging) {
            case Forging::Plus514:
                ask(i == 0 ? 0 : last + 514);
                break;
            case Forging::FourNewThenGuess:
                ask(i % 5 == 4 ? last + 514 : (fresh += 65543));
                break;
            case Forging::Oracle:
                if (i % 5 == 4 && !seen.empty()) {
                    const Seen likeliest = *std::min_element(
                        seen.begin(), seen.end(), [](const Seen& a, const Seen& b) { return a.bound < b.bound; });
                    ask(likeliest.start + likeliest.before -
                        std::uniform_int_distribution<uint32_t>(0, likeliest.bound)(guesses));
                } else {
                    ask(last);
                }
                break;
            case Forging::RepeatsOnly:
                ask(777);
                break;
            case Forging::ResumeAfterEachBeginning:
                ask(i % 2 == 0 ? 0 : (fresh += 65543));
                break;
            }
        }
        EXPECT_LE(answered, 4 * forged) << double(answered) / double(forged);
        m_core->OnThreadMessage(WM_FILESEND_CLOSE, id);
    }
}

// The receiver's side of a transfer as the sending side sees it, over a path that may lose or
// delay what crosses it: it asks for what it misses, takes a chunk only where it stands, asks
// again when an answer does not come (its timer), and for a folder asks for the next entry once an
// entry is whole.
struct ModelReceiver {
    struct Entry {
        QString dir, name;
        bool folder = false;
        QByteArray content;
    };

    std::function<FileSendCore::Output(const QByteArray&)> toSender;
    std::function<void(int ms)> wait;
    uint32_t id = 0;
    bool isFolder = false;
    int lossPercent = 0;
    int latePercent = 0;
    // Where a body kept from an earlier transfer ends (a single file), and its bytes.
    uint64_t resumeAt = 0;
    QByteArray kept;
    std::mt19937 random{5};

    QByteArray file; // a single file
    std::vector<Entry> entries;
    uint64_t done = 0;
    bool entryWhole = true;
    bool ended = false;
    int requests = 0;
    int unanswered = 0;

    bool lost() { return std::uniform_int_distribution<int>(0, 99)(random) < lossPercent; }

    void take(const QByteArray& bytes) {
        if (coreTypeOf(bytes) == PT_FILE_END) {
            ended = true;
            return;
        }
        const auto chunk = dataOf(bytes);
        const QByteArray data(reinterpret_cast<const char*>(chunk->GetData()), int(chunk->GetDataLength()));
        if (!isFolder) {
            if (chunk->GetOffset() != done)
                return;
            if (resumeAt > 0 && done == 0 && file.isEmpty()) {
                // The kept body: where it ends is asked next; this data is not written.
                file = kept;
                done = resumeAt;
                return;
            }
            file.append(data);
            done += uint64_t(data.size());
            return;
        }
        const bool sameEntry = !entries.empty() && entries.back().dir == chunk->GetEntryPath() &&
                               entries.back().name == chunk->GetEntryName();
        if (chunk->GetOffset() == 0 && !sameEntry) {
            entries.push_back({chunk->GetEntryPath(), chunk->GetEntryName(), chunk->GetEntryFlag() != 0, {}});
            done = 0;
            entryWhole = entries.back().folder || data.isEmpty();
        }
        if (entryWhole || chunk->GetOffset() != done)
            return;
        if (data.isEmpty()) {
            entryWhole = true;
            return;
        }
        entries.back().content.append(data);
        done += uint64_t(data.size());
    }

    // Asks until the end came; false when it never came within the rounds.
    bool run(int rounds) {
        std::vector<QByteArray> late;
        for (int i = 0; i < rounds && !ended; ++i) {
            const uint64_t offset = isFolder && entryWhole ? 0 : done;
            ++requests;
            bool answered = false;
            if (!lost()) {
                const FileSendCore::Output out = toSender(fileData(PT_FILE_CHUNK_REQUEST, id, offset));
                unanswered += out.sent.empty() ? 1 : 0;
                for (const auto& sent : out.sent) {
                    if (sent.toServer || lost())
                        continue;
                    if (!isFolder && std::uniform_int_distribution<int>(0, 99)(random) < latePercent) {
                        late.push_back(sent.bytes);
                        continue;
                    }
                    for (const QByteArray& earlier : std::exchange(late, {}))
                        take(earlier);
                    take(sent.bytes);
                    answered = true;
                }
            }
            // Nothing came: the timer asks again a second later.
            if (!answered)
                wait(1000);
        }
        return ended;
    }
};

// A receiver behind a path that loses 30 % each way (and delivers some answers late) still gets the
// whole file or folder, and one on a clean path never waits for its timer: the draws that make
// chunk ends unforeseeable also let a folder of small files earn what its answers cost.
TEST_F(FileSendCoreTest, AReceiverGetsEveryFileWholeAndOnACleanPathNeverWaits) {
    QByteArray content(1024 * 1024, Qt::Uninitialized);
    std::mt19937 bytes(3);
    for (char& c : content)
        c = char(bytes());
    const QString single = path(QStringLiteral("one.bin"));
    writeFile(single, content);
    const QString root = path(QStringLiteral("tree"));
    std::vector<ModelReceiver::Entry> tree;
    for (int i = 0; i < 300; ++i) {
        const QString name = QStringLiteral("file%1.txt").arg(i, 3, 10, QLatin1Char('0'));
        const QByteArray small = content.mid(i * 3000, 3000);
        writeFile(root + QLatin1Char('/') + name, small);
        tree.push_back({QStringLiteral("\\"), name, false, small});
    }
    // The product's draws, seeded.
    std::mt19937 draws(11);
    m_core->SetChunkTrim([&](uint32_t bound) { return std::uniform_int_distribution<uint32_t>(0, bound)(draws); });
    const struct {
        const char* what;
        bool folder;
        int lossPercent;
        int latePercent;
        uint64_t resumeAt;
    } rows[] = {
        {"a file on a clean path", false, 0, 0, 0},
        {"a file, 30 % lost each way, some answers late", false, 30, 10, 0},
        {"a file resumed from a body kept, 30 % lost", false, 30, 0, 40000},
        {"300 small files on a clean path", true, 0, 0, 0},
        {"300 small files, 30 % lost each way", true, 30, 0, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        uint32_t id = 0;
        if (row.folder) {
            id = m_core->AddFolderItem(root, QStringLiteral("tree"), 900000, kCorePeer, nullptr);
            // The order the receiver checks against, not the file system's.
            std::sort(tree.begin(), tree.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
            const FileItemRef item = m_core->FindItem(id);
            item->m_entries = ChilrenFileItemArray();
            for (const auto& e : tree) {
                auto child = std::make_unique<FolderChildrenItem>();
                child->SetRelativeDir(e.dir);
                child->SetName(e.name);
                child->SetSize(uint64_t(e.content.size()));
                item->m_entries.AddEntry(std::move(child));
            }
        } else {
            id = m_core->AddItem(single, QStringLiteral("one.bin"), uint64_t(content.size()), kCorePeer, 1, 2, nullptr,
                                 0, 0);
        }
        bringToData(id);
        ModelReceiver receiver;
        receiver.toSender = [&](const QByteArray& request) { return fromPeer(request); };
        receiver.wait = [&](int ms) { m_tick += uint32_t(ms); };
        receiver.id = id;
        receiver.isFolder = row.folder;
        receiver.lossPercent = row.lossPercent;
        receiver.latePercent = row.latePercent;
        receiver.resumeAt = row.resumeAt;
        receiver.kept = content.left(int(row.resumeAt));
        ASSERT_TRUE(receiver.run(400000)) << receiver.requests << " requests";
        if (row.folder) {
            ASSERT_EQ(receiver.entries.size(), tree.size());
            for (size_t i = 0; i < tree.size(); ++i) {
                EXPECT_EQ(receiver.entries[i].name, tree[i].name);
                EXPECT_TRUE(receiver.entries[i].content == tree[i].content) << tree[i].name.toStdString();
            }
        } else {
            EXPECT_TRUE(receiver.file == content);
        }
        if (row.lossPercent == 0) {
            EXPECT_EQ(receiver.unanswered, 0) << "of " << receiver.requests;
        }
        m_core->OnThreadMessage(WM_FILESEND_CLOSE, id);
    }
}

// A request for an offset no chunk sent starts or ends at is no receiver's next step: it spends
// what the address had, so the next answer carries only what that request itself is worth; the
// receiver asking where it stands is answered on and gets its file.
TEST_F(FileSendCoreTest, AGuessSpendsWhatTheAddressHadAndItsReceiverStillFinishes) {
    QByteArray content(300000, Qt::Uninitialized);
    for (int i = 0; i < content.size(); ++i)
        content[i] = char(i * 13);
    const uint32_t id = addFile(QStringLiteral("g.bin"), content);
    bringToData(id);
    QByteArray received;
    const auto step = [&] {
        const auto out = fromPeer(fileData(PT_FILE_CHUNK_REQUEST, id, uint64_t(received.size())));
        if (out.sent.empty() || coreTypeOf(out.sent[0].bytes) != PT_FILE_CHUNK)
            return int64_t(-1);
        const auto chunk = dataOf(out.sent[0].bytes);
        received.append(reinterpret_cast<const char*>(chunk->GetData()), int(chunk->GetDataLength()));
        return int64_t(chunk->GetDataLength());
    };
    int64_t length = 0;
    for (int i = 0; i < 8; ++i)
        length = step();
    ASSERT_GT(length, 4096) << "the acknowledgements earned whole chunks";

    const QByteArray guess = fileData(PT_FILE_CHUNK_REQUEST, id, uint64_t(received.size()) + 514);
    const auto spent = fromPeer(guess);
    ASSERT_EQ(spent.sent.size(), 1u);
    EXPECT_LE(uint64_t(spent.sent[0].bytes.size()), FileSendCore::kHeardMultiple * uint64_t(guess.size()));
    EXPECT_LE(step(), int64_t(FileSendCore::kHeardMultiple * uint64_t(guess.size()))) << "nothing left of before";
    for (int i = 0; i < 2000 && received.size() < content.size(); ++i)
        ASSERT_GE(step(), 0) << "the receiver where it stands is answered";
    EXPECT_TRUE(received == content);
    EXPECT_EQ(coreTypeOf(fromPeer(fileData(PT_FILE_CHUNK_REQUEST, id, uint64_t(content.size()))).sent.at(0).bytes),
              PT_FILE_END);
}

// A receiver that kept a body from an earlier transfer takes the first chunk and then asks where
// that body ends, which is no chunk's boundary: once per file, and for a folder once per entry,
// right after its beginning, that is no guess. A second such offset, or one past the file, is.
TEST_F(FileSendCoreTest, WhereAKeptBodyEndsIsAskedOnceRightAfterTheBeginning) {
    // What a request gets once what the address had is spent: its own worth, and the one before's.
    const int64_t spent = int64_t(2 * FileSendCore::kHeardMultiple * 34);
    const uint32_t id = addFile(QStringLiteral("r.bin"), QByteArray(200000, 'r'));
    bringToData(id);
    giveCredit(id, 20000);
    const auto lengthAt = [&](uint32_t item, uint64_t offset) {
        return chunkTo(fromPeer(fileData(PT_FILE_CHUNK_REQUEST, item, offset)), kCorePeerIp);
    };
    ASSERT_GT(lengthAt(id, 0), 0);
    EXPECT_GT(lengthAt(id, 40001), spent) << "where the kept body ends";
    EXPECT_LE(lengthAt(id, 90001), spent) << "a second offset of no chunk";

    const uint32_t past = addFile(QStringLiteral("p.bin"), QByteArray(5000, 'p'));
    bringToData(past);
    giveCredit(past, 20000);
    ASSERT_GT(lengthAt(past, 0), 0);
    const auto beyond = fromPeer(fileData(PT_FILE_CHUNK_REQUEST, past, 5001));
    ASSERT_EQ(beyond.sent.size(), 1u);
    EXPECT_EQ(coreTypeOf(beyond.sent[0].bytes), PT_FILE_END);
    EXPECT_LE(lengthAt(past, 0), spent) << "past the file's end is no body's end";

    // A folder: each entry's beginning may be followed by where its kept body ends.
    const QString root = path(QStringLiteral("kept"));
    writeFile(root + QStringLiteral("/a"), QByteArray(60000, 'a'));
    writeFile(root + QStringLiteral("/b"), QByteArray(60000, 'b'));
    const uint32_t folder = m_core->AddFolderItem(root, QStringLiteral("kept"), 120000, kCorePeer, nullptr);
    bringToData(folder);
    for (int entry = 0; entry < 2; ++entry) {
        SCOPED_TRACE(entry);
        giveCredit(folder, 40000);
        ASSERT_GT(lengthAt(folder, 0), 0);
        const uint64_t kept = 30001 + 7 * uint64_t(entry);
        const int64_t resumed = lengthAt(folder, kept);
        EXPECT_GT(resumed, spent);
        // On to the entry's end, where it stands each time.
        uint64_t at = kept + uint64_t(std::max<int64_t>(resumed, 0));
        for (int64_t n = 0; (n = lengthAt(folder, at)) > 0;)
            at += uint64_t(n);
        EXPECT_EQ(at, 60000u);
    }
}

// An address is held to what it sent and acknowledged: the same request again and again, without
// an acknowledgement, gets a bounded amount, and the acknowledgement of the last chunk it got opens
// the way again.
TEST_F(FileSendCoreTest, AnAddressIsHeldToWhatItSentAndAcknowledged) {
    const uint32_t id = addFile(QStringLiteral("big.bin"), QByteArray(1024 * 1024, 'w'));
    bringToData(id);
    uint64_t offset = 0;
    for (int i = 0; i < 8; ++i) {
        auto out = fromPeer(fileData(PT_FILE_CHUNK_REQUEST, id, offset));
        ASSERT_EQ(out.sent.size(), 1u);
        offset += dataOf(out.sent[0].bytes)->GetDataLength();
    }
    // The answer to the request at `offset` is asked for again and again.
    uint64_t again = 0;
    uint64_t asked = 0;
    uint32_t lastLength = 0;
    for (int i = 0; i < 3000; ++i) {
        const QByteArray request = fileData(PT_FILE_CHUNK_REQUEST, id, offset);
        asked += uint64_t(request.size());
        auto out = fromPeer(request);
        again += bytesTo(out, kCorePeerIp);
        if (!out.sent.empty())
            lastLength = dataOf(out.sent[0].bytes)->GetDataLength();
    }
    EXPECT_LE(again, FileSendCore::kHeardMultiple * asked + 2 * FileSendCore::kMaxCredit);
    ASSERT_GT(lastLength, 0u);
    EXPECT_EQ(fromPeer(fileData(PT_FILE_CHUNK_REQUEST, id, offset + lastLength)).sent.size(), 1u);
}

// Once the peer spoke from its address, a datagram from another port there is someone else's.
TEST_F(FileSendCoreTest, OnceThePeerSpokeAnotherPortAtItsAddressIsNotHeard) {
    const uint32_t id = addFile(QStringLiteral("a.bin"), QByteArray(3000, 'p'));
    bringToData(id);
    EXPECT_TRUE(m_core->AdmitsPeer(id, kCorePeer, kCorePeerIp, kCorePeerPort));
    EXPECT_FALSE(m_core->AdmitsPeer(id, kCorePeer, kCorePeerIp, kCorePeerPort + 1));
    const struct {
        const char* what;
        QByteArray bytes;
    } rows[] = {
        {"a request", fileData(PT_FILE_CHUNK_REQUEST, id, 0)},
        {"a hello answer", fileMessage(PT_FILE_PROBE_ANSWER, id)},
        {"a done", fileData(PT_FILE_END_ACK, id, 3000)},
    };
    for (const auto& row : rows) {
        auto out = fromPeer(row.bytes, kCorePeerIp, kCorePeerPort + 1);
        EXPECT_TRUE(out.sent.empty() && out.reports.empty()) << row.what;
    }
    EXPECT_EQ(m_core->FindItem(id)->m_stop, 0);
    EXPECT_EQ(fromPeer(fileData(PT_FILE_CHUNK_REQUEST, id, 0)).sent.size(), 1u);
    // The server announcing the peer anew (it starts over) frees the port.
    fromServer(addressIn(PT_FILE_ACCEPT_IN, id, kCorePeerIp.toString(), kCorePeerPort + 1));
    EXPECT_TRUE(m_core->AdmitsPeer(id, kCorePeer, kCorePeerIp, kCorePeerPort + 1));
}

// A peer who saw one of our ids must not know the next.
TEST(FileSendCoreIds, ConsecutiveTransfersHaveUnrelatedIds) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("f"));
    writeFile(file, "f");
    FileSendCore core{TransferContext{}};
    uint32_t previous = core.AddItem(file, QStringLiteral("f"), 1, kCorePeer, 0, 0, nullptr, 0, 0);
    int following = 0;
    for (int i = 0; i < 32; ++i) {
        const uint32_t id = core.AddItem(file, QStringLiteral("f"), 1, kCorePeer, 0, 0, nullptr, 0, 0);
        following += id - previous == 1 ? 1 : 0;
        previous = id;
    }
    EXPECT_EQ(following, 0);
}

} // namespace

// --- what ends a send late, and an offline upload's end ------------------------------------------------

namespace {

// What the session window is posted.
class SessionWindow : public platform::MessageObject {
public:
    intptr_t onMessage(platform::Message& message) override {
        if (const FileItemRef* item = message.valueAs<FileItemRef>(); item && *item)
            confirmed.push_back((*item)->m_sendId);
        return 0;
    }
    std::vector<uint32_t> confirmed;
};

} // namespace

// A send given up as unconfirmed whose window closed since: the receiver's late done (a receiver
// started again confirms through the server) goes to the session window, which writes it where
// History and a chat opened later show it. With the window still open, the window hears it.
TEST_F(FileSendCoreTest, ALateConfirmationReachesTheSessionWhenTheWindowIsGone) {
    for (const bool windowGone : {true, false}) {
        SCOPED_TRACE(windowGone ? "the window gone" : "the window open");
        SetUp();
        SessionWindow session;
        m_session = &session;
        auto window = std::make_unique<QObject>();
        const uint32_t id = addFile(QStringLiteral("late.bin"), QByteArray(100, 'l'));
        m_core->FindItem(id)->m_ownerWindow->Set(window.get());
        bringToData(id);
        giveCredit(id, 1024);
        ASSERT_EQ(fromPeer(fileData(PT_FILE_CHUNK_REQUEST, id, 0)).sent.size(), 1u);
        ASSERT_EQ(coreTypeOf(fromPeer(fileData(PT_FILE_CHUNK_REQUEST, id, 100)).sent.at(0).bytes), PT_FILE_END);
        bool failed = false;
        for (int tick = 0; tick < 200 && !failed; ++tick)
            for (const auto& r : m_core->OnTimer(id).reports)
                failed = failed || r.code == FILE_EVENT_SEND_FAILED;
        ASSERT_TRUE(failed);
        // The window shows 传送未成功 and lets the send go; then it closes.
        m_core->OnThreadMessage(WM_FILESEND_CLOSE, id);
        if (windowGone)
            window.reset();
        const auto out = fromServer(fileData(PT_FILE_END_ACK, id, 100));
        ASSERT_EQ(out.reports.size(), 1u);
        EXPECT_EQ(out.reports[0].code, FILE_EVENT_SEND_DONE);
        EXPECT_EQ(out.reports[0].toSession, windowGone);
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(session.confirmed, windowGone ? std::vector<uint32_t>{id} : std::vector<uint32_t>{});
        m_session = nullptr;
    }
}

// An offline upload's end goes again until the server's acknowledgement comes, and only one that
// names every byte finishes it; a source that shrank is no upload at all.
TEST_F(FileSendCoreTest, AnOfflineUploadEndsOnlyWhenTheServerHoldsEveryByte) {
    const auto upload = [&](const QByteArray& content) {
        const uint32_t id = addFile(QStringLiteral("up.txt"), content, 0, 1);
        m_core->OnThreadMessage(WM_FILESEND_OFFLINE_OFFER, id);
        return id;
    };
    const auto finished = [](const FileSendCore::Output& out) {
        return std::any_of(out.reports.begin(), out.reports.end(),
                           [](const auto& r) { return r.code == FILE_EVENT_SEND_DONE; });
    };
    {
        SCOPED_TRACE("the acknowledgement lost, then short, then whole");
        const uint32_t id = upload("0123456789");
        ASSERT_EQ(coreTypeOf(fromServer(fileData(PT_OFFLINE_CHUNK_REQUEST, id, 0)).sent.at(0).bytes), PT_OFFLINE_CHUNK);
        ASSERT_EQ(coreTypeOf(fromServer(fileData(PT_OFFLINE_CHUNK_REQUEST, id, 10)).sent.at(0).bytes), PT_OFFLINE_END);
        for (int tick = 0; tick < 3; ++tick) {
            const auto again = m_core->OnTimer(id);
            ASSERT_EQ(again.sent.size(), 1u) << tick;
            EXPECT_TRUE(again.sent[0].toServer);
            EXPECT_EQ(coreTypeOf(again.sent[0].bytes), PT_OFFLINE_END);
        }
        EXPECT_FALSE(finished(fromServer(fileData(PT_OFFLINE_END_ACK, id, 4))));
        EXPECT_TRUE(finished(fromServer(fileData(PT_OFFLINE_END_ACK, id, 10))));
        EXPECT_TRUE(m_core->OnTimer(id).sent.empty());
    }
    {
        SCOPED_TRACE("the file cut shorter while it goes");
        const uint32_t id = upload(QByteArray(5000, 'c'));
        const FileItemRef item = m_core->FindItem(id);
        ASSERT_EQ(fromServer(fileData(PT_OFFLINE_CHUNK_REQUEST, id, 0)).sent.size(), 1u);
        ASSERT_EQ(::truncate(QFile::encodeName(path(QStringLiteral("up.txt"))).constData(), 600), 0);
        const auto out = fromServer(fileData(PT_OFFLINE_CHUNK_REQUEST, id, 1024));
        ASSERT_EQ(out.sent.size(), 1u);
        EXPECT_EQ(coreTypeOf(out.sent[0].bytes), PT_OFFLINE_CANCEL) << "the server is told to drop what it has";
        ASSERT_EQ(out.reports.size(), 1u);
        EXPECT_EQ(out.reports[0].code, FILE_EVENT_SEND_FAILED);
        EXPECT_TRUE(item->Failed());
        EXPECT_FALSE(finished(fromServer(fileData(PT_OFFLINE_END_ACK, id, 600))));
    }
}
