#include "transfer/file_send_core.h"

#include "core/app_messages.h"
#include "protocol/pack_file.h"
#include "protocol/pack_presence.h"
#include "protocol/pack_types.h"
#include "transfer/file_transfer_threads.h"

#include "support/bytes.h"
#include "support/file_bytes.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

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

QByteArray fileData(int16_t type, uint32_t sendId, uint64_t offset, int32_t from = kCorePeer, int32_t to = kCoreOwn) {
    CPackFileData d;
    d.SetType(uint16_t(type));
    d.SetFromUid(uint32_t(from));
    d.SetToUid(uint32_t(to));
    d.SetSendId(sendId);
    d.SetRecvId(5);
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

    QTemporaryDir m_dir;
    QString m_rendezvousHost;
    std::unique_ptr<FileSendCore> m_core;
    uint32_t m_tick = 1000;
    int m_pageAsked = 0;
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
    EXPECT_TRUE(stops(ack, id));
    EXPECT_EQ(m_core->FindItem(id)->m_recvId, 5u);
    EXPECT_TRUE(m_core->OnTimer(id).sent.empty());
}

TEST_F(FileSendCoreTest, FolderOfferHasNoTimesAndTheFolderFlag) {
    QDir(m_dir.path()).mkpath(QStringLiteral("f"));
    const uint32_t id = m_core->AddFolderItem(path(QStringLiteral("f")), QStringLiteral("f"), 3, kCorePeer, nullptr);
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
    EXPECT_TRUE(out.timers.empty());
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
    int resent = 0;
    bool stopped = false;
    for (int i = 0; i < 8 && !stopped; ++i) {
        auto tick = m_core->OnTimer(id);
        resent += int(tick.sent.size());
        for (const auto& s : tick.sent)
            EXPECT_EQ(s.port, 5555);
        stopped = stops(tick, id);
    }
    EXPECT_TRUE(stopped);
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
    // The done is lost: the end goes out again a bounded number of times.
    int resent = 0;
    bool stopped = false;
    for (int i = 0; i < 10 && !stopped; ++i) {
        auto tick = m_core->OnTimer(id);
        for (const auto& s : tick.sent) {
            EXPECT_EQ(coreTypeOf(s.bytes), PT_FILE_END);
            ++resent;
        }
        stopped = stops(tick, id);
    }
    EXPECT_EQ(resent, 5);
    auto done = fromPeer(fileData(PT_FILE_END_ACK, id, offset), kCorePeerIp, 7000);
    ASSERT_EQ(done.reports.size(), 1u);
    EXPECT_EQ(done.reports[0].code, FILE_EVENT_SEND_DONE);
    EXPECT_NE(m_core->FindItem(id)->m_stop, 0);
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
        if (c.offline) {
            EXPECT_TRUE(stops(out, id));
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

// An acceptance may name anyone's address, and requests in that address's name can be forged: an
// address that never showed it receives gets a few times what was sent from it, however the
// requests are timed and whatever offsets they guess.
TEST_F(FileSendCoreTest, RequestsInAnotherHostsNameAreAnsweredWithAFewTimesTheirBytes) {
    const QHostAddress victim(QStringLiteral("198.51.100.7"));
    constexpr uint16_t kVictimPort = 9999;
    // Lengths a forger cannot know.
    m_core->SetChunkTrim([](uint32_t bound) { return bound / 2 + 1; });
    const uint32_t id = addFile(QStringLiteral("big.bin"), QByteArray(8 * 1024 * 1024, 'v'));
    m_core->OnThreadMessage(WM_FILESEND_OFFER, id);
    fromServer(fileMessage(PT_FILE_OFFER_ACK_IN, id));
    const auto toVictim = fromServer(addressIn(PT_FILE_ACCEPT_IN, id, victim.toString(), kVictimPort));
    const uint64_t hello = bytesTo(toVictim, victim);
    EXPECT_GT(hello, 0u) << "the hello goes to the named address";

    // The forger asks as the receiver would if each chunk were as long as the control makes it.
    uint64_t asked = 0;
    uint64_t answered = 0;
    uint64_t offset = 0;
    int32_t chunk = 512;
    for (int i = 0; i < 200; ++i) {
        const QByteArray request = fileData(PT_FILE_CHUNK_REQUEST, id, offset);
        asked += uint64_t(request.size());
        answered += bytesTo(fromPeer(request, victim, kVictimPort), victim);
        chunk = std::min(chunk * 2, 32752);
        offset += uint64_t(chunk);
    }
    EXPECT_LE(answered, FileSendCore::kUnprovenMultiple * asked);
    // The same requests as one at a time, each a repeat of the last: still the same bound.
    for (int i = 0; i < 200; ++i) {
        const QByteArray request = fileData(PT_FILE_CHUNK_REQUEST, id, offset);
        asked += uint64_t(request.size());
        answered += bytesTo(fromPeer(request, victim, kVictimPort), victim);
    }
    EXPECT_LE(answered, FileSendCore::kUnprovenMultiple * asked);
}

// An address that showed it receives is still held to what it acknowledges: asking the same
// chunk again and again without end gets a bounded amount.
TEST_F(FileSendCoreTest, AnAddressGetsABoundedAmountBeyondWhatItAcknowledged) {
    const uint32_t id = addFile(QStringLiteral("big.bin"), QByteArray(1024 * 1024, 'w'));
    bringToData(id);
    uint64_t offset = 0;
    for (int i = 0; i < 6; ++i) {
        auto out = fromPeer(fileData(PT_FILE_CHUNK_REQUEST, id, offset));
        ASSERT_EQ(out.sent.size(), 1u);
        offset += dataOf(out.sent[0].bytes)->GetDataLength();
    }
    // The answer to the request at `offset` is asked for again and again.
    uint64_t again = 0;
    uint32_t lastLength = 0;
    for (int i = 0; i < 3000; ++i) {
        auto out = fromPeer(fileData(PT_FILE_CHUNK_REQUEST, id, offset));
        again += bytesTo(out, kCorePeerIp);
        if (!out.sent.empty())
            lastLength = dataOf(out.sent[0].bytes)->GetDataLength();
    }
    EXPECT_LE(again, FileSendCore::kMaxUnackedBytes);
    ASSERT_GT(lastLength, 0u);
    // The acknowledgement of the last chunk it got opens the way again.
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
