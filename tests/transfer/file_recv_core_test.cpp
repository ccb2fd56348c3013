#include "transfer/file_recv_core.h"

#include "core/app_messages.h"
#include "core/archive_limits.h"
#include "protocol/pack_file.h"
#include "protocol/pack_message.h"
#include "protocol/pack_presence.h"
#include "protocol/pack_types.h"
#include "transfer/file_orbit.h"
#include "transfer/file_transfer_threads.h"

#include "support/bytes.h"
#include "support/file_bytes.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <set>
#include <string>

using testsupport::hexBytes;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

constexpr int32_t kOwn = 7;
constexpr int32_t kPeer = 42;
constexpr uint16_t kOwnPort = 1170;
const QHostAddress kServer(QStringLiteral("127.0.0.1"));
constexpr uint16_t kServerPort = 9000;
const QHostAddress kPeerIp(QStringLiteral("10.1.1.9"));
constexpr uint16_t kPeerPort = 5000;
const QHostAddress kPeerIp2(QStringLiteral("192.168.7.7"));
constexpr uint16_t kPeerPort2 = 5001;
const QHostAddress kStranger(QStringLiteral("10.66.6.6"));

// Whoever a transfer reports to: the session window or the chat window.
class RecvCoreWindow : public platform::MessageObject {
public:
    intptr_t onMessage(platform::Message& message) override {
        messages.push_back({message.msg, message.wParam});
        return 0;
    }
    std::vector<std::pair<uint32_t, uintptr_t>> messages;
};

int16_t TypeOf(const QByteArray& bytes) {
    int16_t type = 0;
    PeekPacketType(testsupport::u8data(bytes), testsupport::u32size(bytes), type);
    return type;
}

// "39@10.1.1.9:5000" for every datagram of the step, in order.
QStringList Sent(const RecvStep& step) {
    QStringList out;
    for (const RecvDatagram& d : step.sends)
        out << QStringLiteral("%1@%2:%3").arg(TypeOf(d.bytes)).arg(d.host.toString()).arg(d.port);
    return out;
}

QString ToServer(int type) {
    return QStringLiteral("%1@127.0.0.1:9000").arg(type);
}
QString ToPeer(int type) {
    return QStringLiteral("%1@10.1.1.9:5000").arg(type);
}

uint64_t OffsetOf(const QByteArray& bytes) {
    CPackFileData data;
    EXPECT_EQ(data.Read(testsupport::u8data(bytes), testsupport::u32size(bytes)), 1);
    return data.GetOffset();
}

std::vector<uintptr_t> Codes(const RecvStep& step) {
    std::vector<uintptr_t> out;
    for (const RecvStep::Report& r : step.reports)
        out.push_back(r.msg == WM_APP_EVENT ? r.code : r.msg);
    return out;
}

QByteArray Offer(uint32_t sendId, const QString& name, uint64_t size, uint32_t flags = 0, uint32_t folder = 0,
                 int32_t to = kOwn, int16_t type = PT_FILE_OFFER_IN, int32_t from = kPeer) {
    CPackFile offer;
    offer.SetType(static_cast<uint16_t>(type));
    offer.SetFromUid(static_cast<uint32_t>(from));
    offer.SetToUid(static_cast<uint32_t>(to));
    offer.SetSendId(sendId);
    offer.SetFileSize(size);
    offer.SetFlags(flags);
    offer.SetFileName(name);
    offer.SetValue64A(folder ? 0 : 0x01D0000000000001ULL);
    offer.SetValue64B(folder ? 0 : 0x01D0000000000002ULL);
    offer.SetKind(folder);
    return offer.Serialize();
}

QByteArray Message(int16_t type, uint32_t sendId, uint32_t recvId, int32_t from = kPeer, int32_t to = kOwn) {
    CPackFileMessage m;
    m.SetType(static_cast<uint16_t>(type));
    m.SetFromUid(static_cast<uint32_t>(from));
    m.SetToUid(static_cast<uint32_t>(to));
    m.SetSendId(sendId);
    m.SetRecvId(recvId);
    return m.Serialize();
}

QByteArray AddressIn(uint32_t sendId, uint32_t recvId) {
    CPackFileMessageIpAndPort a;
    a.SetType(PT_FILE_ADDRESS_IN);
    a.SetFromUid(kPeer);
    a.SetToUid(kOwn);
    a.SetSendId(sendId);
    a.SetRecvId(recvId);
    a.SetPort(kPeerPort);
    a.SetIpList(kPeerIp.toString());
    a.SetPort2(kPeerPort2);
    a.SetText2(kPeerIp2.toString());
    return a.Serialize();
}

struct Entry {
    QString folder;
    QString name;
    uint32_t isFolder = 0;
};

QByteArray Data(int16_t type, uint32_t sendId, uint32_t recvId, uint64_t offset, const QByteArray& bytes,
                const Entry& entry = {}, int32_t from = kPeer) {
    CPackFileData d;
    d.SetType(static_cast<uint16_t>(type));
    d.SetFromUid(static_cast<uint32_t>(from));
    d.SetToUid(kOwn);
    d.SetSendId(sendId);
    d.SetRecvId(recvId);
    d.SetOffset(offset);
    d.SetData(testsupport::u8data(bytes), testsupport::u32size(bytes));
    d.SetEntryPath(entry.folder);
    d.SetEntryName(entry.name);
    d.SetEntryFlag(entry.isFolder);
    d.SetEntryCreationTime(0x01D0000000000003ULL);
    d.SetEntryWriteTime(0x01D0000000000004ULL);
    return d.Serialize();
}

class RecvCore : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        TransferContext c;
        c.ownUid = [this] { return uid; };
        c.relayLimitKb = [this] { return limitKb; };
        c.server = [] { return TransferServerAddress{kServer, kServerPort}; };
        c.localIp = [] { return QStringLiteral("192.168.1.5"); };
        c.localIpList = [] { return QStringLiteral("192.168.1.5,10.0.0.2"); };
        c.publicIpFromPage = [] { return QStringLiteral("203.0.113.9"); };
        c.sessionWindow = [this]() -> QObject* { return &session; };
        c.imageFolder = [this](int32_t sender) { return dir.filePath(QStringLiteral("users/%1/images/").arg(sender)); };
        c.receiveJournal = [this](int32_t own) { return dir.filePath(QStringLiteral("journal-%1").arg(own)); };
        context = c;
        Restart();
    }
    // A new run of the receiving side (the last one's transfers gone with it), for the same user.
    void Restart() {
        core = std::make_unique<FileRecvCore>(context);
        core->SetOwnPort(kOwnPort);
        core->SetClock([this] { return nowMs; });
        core->SetWallClock([this] { return wallMs; });
    }

    RecvStep FromServer(const QByteArray& bytes) { return core->OnDatagram(bytes, kServer, kServerPort, false); }
    RecvStep Relayed(const QByteArray& bytes) {
        return core->OnDatagram(bytes, QHostAddress(QStringLiteral("127.0.0.1")), 1167, true);
    }
    RecvStep FromPeer(const QByteArray& bytes, const QHostAddress& ip = kPeerIp, uint16_t port = kPeerPort) {
        return core->OnDatagram(bytes, ip, port, false);
    }

    // An offer from the peer, shown in a chat window, saved at `path` and accepted.
    uint32_t Accepted(uint32_t sendId, const QString& name, uint64_t size, const QString& path, uint32_t folder = 0) {
        const RecvStep offered = FromServer(Offer(sendId, name, size, 0, folder));
        EXPECT_EQ(offered.offers.size(), 1u);
        const uint32_t id = offered.offers.empty() ? 0 : offered.offers[0].m_recvId;
        core->FindItem(id)->m_ownerWindow->Set(&window);
        EXPECT_EQ(core->SetItemSavePath(id, path), 1);
        EXPECT_EQ(Sent(core->OnThreadMessage(WM_FILERECV_ACCEPT, id)), QStringList{ToServer(PT_FILE_ACCEPT)});
        return id;
    }
    // Addresses exchanged and both hellos seen: the first data request goes out.
    RecvStep Direct(uint32_t sendId, uint32_t id) {
        FromServer(AddressIn(sendId, id));
        EXPECT_EQ(Sent(FromPeer(Message(PT_FILE_PROBE, sendId, id))), QStringList{ToPeer(PT_FILE_PROBE_ANSWER)});
        return FromPeer(Message(PT_FILE_PROBE, sendId, id));
    }
    RecvStep Ticks(uint32_t id, int n) {
        RecvStep last;
        for (int i = 0; i < n; ++i)
            last = core->OnTimer(id);
        return last;
    }

    QTemporaryDir dir;
    int32_t uid = kOwn;
    int32_t limitKb = 1024;
    int64_t nowMs = 1000000;
    int64_t wallMs = 1800000000000;
    TransferContext context;
    RecvCoreWindow session;
    RecvCoreWindow window;
    std::unique_ptr<FileRecvCore> core;
};

TEST_F(RecvCore, OfferIsAnnouncedThenAcknowledgedAndARepeatCreatesNothing) {
    RecvStep first = FromServer(Offer(11, QStringLiteral("report.pdf"), 1000));
    ASSERT_EQ(first.offers.size(), 1u);
    const CFileOffer& offer = first.offers[0];
    EXPECT_EQ(offer.m_peerUid, kPeer);
    EXPECT_EQ(offer.m_fileName, QStringLiteral("report.pdf"));
    EXPECT_EQ(offer.m_sendId, 11u);
    EXPECT_EQ(offer.m_autoAccept, 0u);
    EXPECT_EQ(Sent(first), QStringList{ToServer(PT_FILE_OFFER_ACK)});
    CPackFileMessage ack;
    ASSERT_EQ(ack.Read(testsupport::u8data(first.sends[0].bytes), testsupport::u32size(first.sends[0].bytes)), 1);
    EXPECT_EQ(ack.GetFromUid(), uint32_t(kOwn));
    EXPECT_EQ(ack.GetToUid(), uint32_t(kPeer));
    EXPECT_EQ(ack.GetSendId(), 11u);
    EXPECT_EQ(ack.GetRecvId(), offer.m_recvId);
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(session.messages.size(), 1u);
    EXPECT_EQ(session.messages[0].first, WM_SESSION_FILE_OFFER);

    // The sender did not hear the ack and offers again: the same answer, no second transfer.
    const RecvStep again = FromServer(Offer(11, QStringLiteral("report.pdf"), 1000));
    EXPECT_TRUE(again.offers.empty());
    EXPECT_EQ(again.sends.size(), 1u);
    EXPECT_EQ(again.sends[0].bytes, first.sends[0].bytes);
    EXPECT_EQ(core->Items().GetCount(), 1);

    // Also through the session socket's relay; not for another user, not from a stranger.
    EXPECT_EQ(Relayed(Offer(12, QStringLiteral("b"), 1)).offers.size(), 1u);
    EXPECT_TRUE(FromServer(Offer(13, QStringLiteral("c"), 1, 0, 0, kOwn + 1)).sends.empty());
    EXPECT_TRUE(FromPeer(Offer(14, QStringLiteral("d"), 1)).sends.empty());
    EXPECT_TRUE(core->OnDatagram(Offer(15, QStringLiteral("e"), 1), kServer, kServerPort + 1, false).sends.empty());
    uid = 0;
    EXPECT_TRUE(FromServer(Offer(16, QStringLiteral("f"), 1)).sends.empty()) << "nobody signed in";
    EXPECT_EQ(core->Items().GetCount(), 2);
}

TEST_F(RecvCore, PictureOffersAreTakenAtOnceIntoThePictureFolderWithinTheirLimits) {
    const struct {
        const char* name;
        uint64_t size;
        bool taken;
    } cases[] = {
        {"a1b2.png", 5000, true},
        {"max.png", kMaxPictureBytes, true},
        {"big.png", kMaxPictureBytes + 1, false},
        {"../../.bashrc", 10, false},
        {"..\\..\\x.png", 10, false},
        {"/abs/x.png", 10, false},
        {"sub/x.png", 10, false},
        {"..", 10, false},
        {"", 10, false},
    };
    uint32_t sendId = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = core->Items().GetCount();
        const RecvStep step = FromServer(Offer(++sendId, QString::fromUtf8(c.name), c.size, 1));
        if (!c.taken) {
            EXPECT_EQ(Sent(step), QStringList{ToServer(PT_FILE_REJECT)});
            EXPECT_TRUE(step.offers.empty());
            EXPECT_EQ(core->Items().GetCount(), before);
            EXPECT_FALSE(step.log.isEmpty());
            continue;
        }
        EXPECT_EQ(Sent(step), (QStringList{ToServer(PT_FILE_OFFER_ACK), ToServer(PT_FILE_ACCEPT)}));
        ASSERT_EQ(step.offers.size(), 1u);
        EXPECT_NE(step.offers[0].m_autoAccept, 0u);
        const FileItemRef item = core->FindItem(step.offers[0].m_recvId);
        EXPECT_EQ(item->m_localPath, dir.filePath(QStringLiteral("users/42/images/") + QString::fromUtf8(c.name)));
        EXPECT_TRUE(QFileInfo(dir.filePath(QStringLiteral("users/42/images"))).isDir());
    }
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("users/.bashrc"))));
    EXPECT_FALSE(QFileInfo::exists(QDir::home().filePath(QStringLiteral(".bashrc.imb"))));
}

TEST_F(RecvCore, AFolderIsNeverTakenAsAPictureAndAPeersPicturesUnderWayAreCapped) {
    // A folder of 10 bytes offered as a picture would be taken without asking and unbounded.
    const RecvStep folder = FromServer(Offer(200, QStringLiteral("pics"), 10, 1, 1));
    EXPECT_EQ(Sent(folder), QStringList{ToServer(PT_FILE_REJECT)});
    EXPECT_TRUE(folder.offers.empty());
    EXPECT_FALSE(folder.log.isEmpty());
    EXPECT_EQ(core->Items().GetCount(), 0);

    const struct {
        const char* what;
        int32_t from;
        uint64_t size;
        bool taken;
    } rows[] = {
        {"the first of the largest", kPeer, kMaxPictureBytes, true},
        {"the second", kPeer, kMaxPictureBytes, true},
        {"the third, up to the cap", kPeer, kMaxPeerPictureBytes - 2 * kMaxPictureBytes, true},
        {"one byte past the cap", kPeer, 1, false},
        {"another peer's", kPeer + 1, kMaxPictureBytes, true},
    };
    uint32_t sendId = 200;
    std::vector<uint32_t> taken;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ++sendId;
        const RecvStep step = FromServer(
            Offer(sendId, QStringLiteral("p%1.png").arg(sendId), row.size, 1, 0, kOwn, PT_FILE_OFFER_IN, row.from));
        if (!row.taken) {
            EXPECT_EQ(Sent(step), QStringList{ToServer(PT_FILE_REJECT)});
            EXPECT_TRUE(step.offers.empty());
            EXPECT_FALSE(step.log.isEmpty());
            continue;
        }
        EXPECT_EQ(Sent(step), (QStringList{ToServer(PT_FILE_OFFER_ACK), ToServer(PT_FILE_ACCEPT)}));
        ASSERT_EQ(step.offers.size(), 1u);
        taken.push_back(step.offers[0].m_recvId);
    }
    // Once one of them is over, the peer's next picture is taken again.
    core->OnThreadMessage(WM_FILERECV_CLOSE, taken.front());
    EXPECT_EQ(FromServer(Offer(++sendId, QStringLiteral("next.png"), 1, 1)).offers.size(), 1u);
}

TEST_F(RecvCore, DirectFileRunsFromHandshakeToDoneAndADataEndRepeatedAfterwardsIsAnsweredAgain) {
    const QString target = dir.filePath(QStringLiteral("out.txt"));
    const uint32_t id = Accepted(21, QStringLiteral("out.txt"), 11, target);

    // The sender's two addresses: the second pair first, then the first; the answer is kept.
    const RecvStep address = FromServer(AddressIn(21, id));
    EXPECT_EQ(Sent(address), (QStringList{QStringLiteral("38@192.168.7.7:5001"), ToPeer(PT_FILE_PROBE_ANSWER)}));
    EXPECT_EQ(TypeOf(core->FindItem(id)->m_resendBuffer), PT_FILE_PROBE_ANSWER);

    // Not from an address the server did not announce, not for another user or transfer.
    EXPECT_TRUE(FromPeer(Message(PT_FILE_PROBE, 21, id), kStranger).sends.empty());
    EXPECT_TRUE(FromPeer(Message(PT_FILE_PROBE, 21, id, kPeer + 1)).sends.empty());
    EXPECT_TRUE(FromPeer(Message(PT_FILE_PROBE, 21, id + 5)).sends.empty());

    // The first hello answers from the address it came from, at any port; the second starts data.
    const RecvStep hello = FromPeer(Message(PT_FILE_PROBE, 21, id), kPeerIp2, 6000);
    EXPECT_EQ(Sent(hello), QStringList{QStringLiteral("38@192.168.7.7:6000")});
    EXPECT_EQ(core->FindItem(id)->m_direct, 1u);
    const RecvStep start = FromPeer(Message(PT_FILE_PROBE, 21, id), kPeerIp2, 6000);
    EXPECT_EQ(Sent(start), QStringList{QStringLiteral("39@192.168.7.7:6000")});
    EXPECT_EQ(OffsetOf(start.sends[0].bytes), 0u);
    EXPECT_EQ(Codes(start), std::vector<uintptr_t>{FILE_EVENT_RECV_STARTED});

    const RecvStep first = FromPeer(Data(PT_FILE_CHUNK, 21, id, 0, "hello "));
    ASSERT_EQ(Sent(first), QStringList{ToPeer(PT_FILE_CHUNK_REQUEST)}) << "the chunk's source is the peer now";
    EXPECT_EQ(OffsetOf(first.sends[0].bytes), 6u);
    // A chunk not asked for writes nothing and is answered by the timer alone.
    EXPECT_TRUE(FromPeer(Data(PT_FILE_CHUNK, 21, id, 3, "XXX")).sends.empty());
    const RecvStep tick = core->OnTimer(id);
    ASSERT_EQ(Sent(tick), QStringList{ToPeer(PT_FILE_CHUNK_REQUEST)});
    EXPECT_EQ(OffsetOf(tick.sends[0].bytes), 6u);
    // From a stranger, even with the right ids: nothing.
    EXPECT_TRUE(FromPeer(Data(PT_FILE_CHUNK, 21, id, 6, "evil!"), kStranger).sends.empty());
    EXPECT_EQ(OffsetOf(FromPeer(Data(PT_FILE_CHUNK, 21, id, 6, "world")).sends[0].bytes), 11u);

    const RecvStep end = FromPeer(Data(PT_FILE_END, 21, id, 0, {}));
    ASSERT_EQ(Sent(end), QStringList{ToPeer(PT_FILE_END_ACK)});
    EXPECT_EQ(OffsetOf(end.sends[0].bytes), 11u);
    EXPECT_EQ(Codes(end), std::vector<uintptr_t>{FILE_EVENT_RECV_DONE});
    EXPECT_EQ(readFile(target), QByteArray("hello world"));
    EXPECT_FALSE(QFileInfo::exists(target + ".imb"));
    EXPECT_FALSE(QFileInfo::exists(target + ".imh"));

    // Our answer got lost: the sender ends again, before and after the window closed the transfer.
    EXPECT_EQ(FromPeer(Data(PT_FILE_END, 21, id, 0, {})).sends.at(0).bytes, end.sends[0].bytes);
    core->OnThreadMessage(WM_FILERECV_CLOSE, id);
    EXPECT_EQ(core->FindItem(id), nullptr);
    EXPECT_EQ(FromPeer(Data(PT_FILE_END, 21, id, 0, {})).sends.at(0).bytes, end.sends[0].bytes);
    EXPECT_TRUE(FromPeer(Data(PT_FILE_END, 21, id, 0, {}), kStranger).sends.empty());
    EXPECT_TRUE(FromPeer(Data(PT_FILE_END, 22, id, 0, {})).sends.empty()) << "another transfer's end";
    nowMs += FileRecvCore::Timing{}.completedKeepMs + 1000;
    EXPECT_TRUE(FromPeer(Data(PT_FILE_END, 21, id, 0, {})).sends.empty())
        << "forgotten once the sender no longer waits for it";
    EXPECT_EQ(readFile(target), QByteArray("hello world"));
}

TEST_F(RecvCore, AHelloThatOvertookTheSendersAddressKeepsThePathItProved) {
    const uint32_t id = Accepted(31, QStringLiteral("fast.txt"), 11, dir.filePath(QStringLiteral("fast.txt")));
    // The sender shares the server's host, so its hello is taken before its address arrives.
    const RecvStep hello = FromPeer(Message(PT_FILE_PROBE, 31, id), kServer, 7000);
    EXPECT_EQ(Sent(hello), QStringList{QStringLiteral("38@127.0.0.1:7000")});
    EXPECT_TRUE(Sent(FromServer(AddressIn(31, id))).isEmpty()) << "the proved path stands";
    EXPECT_EQ(core->FindItem(id)->m_direct, 1u);
    // So the sender's answer to our acknowledgement starts the data at once.
    EXPECT_EQ(Sent(FromPeer(Message(PT_FILE_PROBE, 31, id), kServer, 7000)),
              QStringList{QStringLiteral("39@127.0.0.1:7000")});
}

TEST_F(RecvCore, DataRelayedByTheSessionSocketIsAnsweredToTheServer) {
    const uint32_t id = Accepted(31, QStringLiteral("r.bin"), 4, dir.filePath(QStringLiteral("r.bin")));
    Direct(31, id);
    const RecvStep step = Relayed(Data(PT_FILE_CHUNK, 31, id, 0, "abcd"));
    EXPECT_EQ(Sent(step), QStringList{ToServer(PT_FILE_CHUNK_REQUEST)});
    EXPECT_EQ(Sent(Relayed(Data(PT_FILE_END, 31, id, 0, {}))), QStringList{ToServer(PT_FILE_END_ACK)});
}

TEST_F(RecvCore, EmptyFileAndResumedBodyAskAtOnce) {
    const QString empty = dir.filePath(QStringLiteral("empty.txt"));
    const uint32_t a = Accepted(41, QStringLiteral("empty.txt"), 0, empty);
    Direct(41, a);
    const RecvStep made = FromPeer(Data(PT_FILE_CHUNK, 41, a, 0, {}));
    ASSERT_EQ(Sent(made), QStringList{ToPeer(PT_FILE_CHUNK_REQUEST)}) << "making the body counts as progress";
    EXPECT_EQ(OffsetOf(made.sends[0].bytes), 0u);
    EXPECT_EQ(Codes(FromPeer(Data(PT_FILE_END, 41, a, 0, {}))), std::vector<uintptr_t>{FILE_EVENT_RECV_DONE});
    EXPECT_EQ(readFile(empty), QByteArray());

    // A body of 5 bytes from an earlier try with a matching header: the sender goes on from 5.
    const QString resumed = dir.filePath(QStringLiteral("big.bin"));
    writeFile(resumed + ".imb", "01234");
    CFileOrbit orbit;
    orbit.m_size = 10;
    orbit.m_name = QStringLiteral("big.bin");
    orbit.m_createdTime = 0x01D0000000000001ULL;
    orbit.m_modifiedTime = 0x01D0000000000002ULL;
    ASSERT_EQ(orbit.Save(resumed + ".imh"), 1);
    const uint32_t b = Accepted(42, QStringLiteral("big.bin"), 10, resumed);
    Direct(42, b);
    const RecvStep resume = FromPeer(Data(PT_FILE_CHUNK, 42, b, 0, "XXXXX"));
    ASSERT_EQ(Sent(resume), QStringList{ToPeer(PT_FILE_CHUNK_REQUEST)});
    EXPECT_EQ(OffsetOf(resume.sends[0].bytes), 5u);
    FromPeer(Data(PT_FILE_CHUNK, 42, b, 5, "56789"));
    FromPeer(Data(PT_FILE_END, 42, b, 0, {}));
    EXPECT_EQ(readFile(resumed), QByteArray("0123456789"));
}

TEST_F(RecvCore, AFileThatCannotTakeItsNameIsNotConfirmedAndItsBodyKept) {
    // A folder stands where the file should go: the finished body cannot take its name.
    const QString target = dir.filePath(QStringLiteral("taken"));
    ASSERT_TRUE(QDir().mkpath(target + "/inside"));
    const uint32_t id = Accepted(51, QStringLiteral("taken"), 3, target);
    Direct(51, id);
    FromPeer(Data(PT_FILE_CHUNK, 51, id, 0, "abc"));
    const RecvStep end = FromPeer(Data(PT_FILE_END, 51, id, 0, {}));
    EXPECT_EQ(Sent(end), QStringList{ToServer(PT_FILE_REJECT)})
        << "no done for a file that is not under its name: the sender hears it could not be stored";
    EXPECT_EQ(Codes(end), std::vector<uintptr_t>{FILE_EVENT_RECV_FAILED});
    EXPECT_EQ(readFile(target + ".imb"), QByteArray("abc"));
    EXPECT_TRUE(QFileInfo::exists(target + ".imh"));
    EXPECT_FALSE(end.log.isEmpty());
    QCoreApplication::sendPostedEvents();
    ASSERT_FALSE(window.messages.empty());
    EXPECT_EQ(window.messages.back(), std::make_pair(uint32_t(WM_APP_EVENT), uintptr_t(FILE_EVENT_RECV_FAILED)));
}

TEST_F(RecvCore, FolderEntriesArriveInOrderAndALastSubfolderOrEmptyFileFinishes) {
    const QString root = dir.filePath(QStringLiteral("got"));
    const uint32_t id = Accepted(61, QStringLiteral("got"), 3, root, 1);
    const RecvStep start = Direct(61, id);
    EXPECT_TRUE(QFileInfo(root).isDir()) << "the target folder is made when data starts";
    EXPECT_EQ(OffsetOf(start.sends.at(0).bytes), 0u);

    const struct {
        uint64_t offset;
        QByteArray data;
        Entry entry;
        uint64_t asks;
    } steps[] = {
        {0, {}, {"\\", "sub", 1}, 0},       {0, "abc", {"\\sub\\", "a.txt", 0}, 3}, {3, {}, {}, 0},
        {0, {}, {"\\", "empty.txt", 0}, 0}, {0, {}, {"\\sub\\", "last", 1}, 0},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.entry.name.toStdString() + " at " + std::to_string(s.offset));
        const RecvStep step = FromPeer(Data(PT_FILE_CHUNK, 61, id, s.offset, s.data, s.entry));
        ASSERT_EQ(Sent(step), QStringList{ToPeer(PT_FILE_CHUNK_REQUEST)}) << "asked at once";
        EXPECT_EQ(OffsetOf(step.sends[0].bytes), s.asks);
    }
    const RecvStep end = FromPeer(Data(PT_FILE_END, 61, id, 0, {}));
    EXPECT_EQ(Codes(end), std::vector<uintptr_t>{FILE_EVENT_RECV_DONE});
    EXPECT_EQ(readFile(root + "/sub/a.txt"), QByteArray("abc"));
    EXPECT_EQ(readFile(root + "/empty.txt"), QByteArray());
    EXPECT_TRUE(QFileInfo(root + "/sub/last").isDir());
    EXPECT_EQ(QDir(root).entryList(QDir::Files | QDir::Hidden).join(','), QStringLiteral("empty.txt"))
        << "no body or header is left";
}

TEST_F(RecvCore, AFolderStopsAtItsOfferedTotalAndAtTheEntryLimit) {
    CQNUtility::SetArchiveLimits({CQNUtility::kDefaultArchiveMaxBytes, 3});
    struct Restore {
        ~Restore() { CQNUtility::SetArchiveLimits({}); }
    } restore;
    const QByteArray sixty(60, 'x');
    struct Packet {
        uint64_t offset;
        QByteArray data;
        Entry entry;
    };
    const struct {
        const char* what;
        std::vector<Packet> packets; // the last one ends the transfer
        const char* reason;
    } rows[] = {
        {"one entry past the total", {{0, sixty, {"\\", "a.bin", 0}}, {60, sixty, {}}}, "100 bytes offered"},
        {"entries together past the total",
         {{0, sixty, {"\\", "a.bin", 0}}, {60, {}, {}}, {0, sixty, {"\\", "b.bin", 0}}},
         "100 bytes offered"},
        {"a fourth entry",
         {{0, {}, {"\\", "d", 1}},
          {0, "a", {"\\", "a.bin", 0}},
          {0, "a", {"\\", "a.bin", 0}}, // a repeat of the entry's start is no new entry
          {1, {}, {}},
          {0, "b", {"\\", "b.bin", 0}},
          {1, {}, {}},
          {0, "c", {"\\", "c.bin", 0}}},
         "more than 3 entries"},
    };
    uint32_t sendId = 90;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const QString root = dir.filePath(QStringLiteral("limit%1").arg(sendId));
        const uint32_t id = Accepted(++sendId, QStringLiteral("got"), 100, root, 1);
        Direct(sendId, id);
        for (size_t i = 0; i + 1 < row.packets.size(); ++i) {
            const Packet& p = row.packets[i];
            const RecvStep step = FromPeer(Data(PT_FILE_CHUNK, sendId, id, p.offset, p.data, p.entry));
            EXPECT_FALSE(Sent(step).contains(ToServer(PT_FILE_REJECT))) << i;
        }
        const Packet& last = row.packets.back();
        const RecvStep step = FromPeer(Data(PT_FILE_CHUNK, sendId, id, last.offset, last.data, last.entry));
        EXPECT_EQ(Sent(step), QStringList{ToServer(PT_FILE_REJECT)});
        EXPECT_EQ(Codes(step), std::vector<uintptr_t>{FILE_EVENT_RECV_FAILED});
        const QString log = step.log.join(QLatin1Char('\n'));
        EXPECT_TRUE(log.contains(QString::fromLatin1(row.reason))) << log.toStdString();
        // Nothing past the limit was written, and the transfer is over.
        EXPECT_FALSE(QFileInfo::exists(root + "/c.bin"));
        qint64 written = 0;
        for (QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();) {
            const QFileInfo file(it.next());
            if (file.suffix() != QLatin1String("imh"))
                written += file.size();
        }
        EXPECT_LE(written, 100);
        EXPECT_TRUE(FromPeer(Data(PT_FILE_CHUNK, sendId, id, 0, "d", {"\\", "e.bin", 0})).sends.empty());
    }
}

TEST_F(RecvCore, AStrayEmptyChunkAtAnotherOffsetDoesNotSkipToTheNextEntry) {
    const QString root = dir.filePath(QStringLiteral("stray"));
    const uint32_t id = Accepted(66, QStringLiteral("stray"), 6, root, 1);
    Direct(66, id);
    EXPECT_EQ(OffsetOf(FromPeer(Data(PT_FILE_CHUNK, 66, id, 0, "abc", {"\\", "a.txt", 0})).sends.at(0).bytes), 3u);
    // A late answer to an earlier request: it ends nothing and asks for nothing new.
    EXPECT_TRUE(FromPeer(Data(PT_FILE_CHUNK, 66, id, 1, {})).sends.empty());
    const RecvStep tick = core->OnTimer(id);
    ASSERT_EQ(Sent(tick), QStringList{ToPeer(PT_FILE_CHUNK_REQUEST)});
    EXPECT_EQ(OffsetOf(tick.sends[0].bytes), 3u) << "still the rest of a.txt, not the next entry";
}

TEST_F(RecvCore, HostileFolderEntriesEndTheTransferWithoutTouchingAnythingOutside) {
    const struct {
        const char* folder;
        QString name;
        uint32_t isFolder;
        bool refused;
    } cases[] = {
        {"\\", "..\\..\\x", 0, true},
        {"\\", "/abs/x", 0, true},
        {"\\", "C:\\x", 0, true},
        {"\\", "a/b", 0, true},
        {"\\", QString("nul") + QChar(0) + "x", 0, true},
        {"\\", QString(300, QChar('n')), 0, true},
        {"\\..\\..\\", "x", 0, true},
        {"\\..\\", "d", 1, true},
        {"\\", "..", 1, true},
        {"\\", "CON", 0, false},
    };
    uint32_t sendId = 70;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.folder) + " " + c.name.toStdString());
        const QString base = dir.filePath(QStringLiteral("case%1").arg(sendId));
        const QString root = base + "/in/got";
        ASSERT_TRUE(QDir().mkpath(root));
        const uint32_t id = Accepted(++sendId, QStringLiteral("got"), 3, root, 1);
        Direct(sendId, id);
        const RecvStep step = FromPeer(Data(PT_FILE_CHUNK, sendId, id, 0, c.isFolder ? QByteArray() : "abc",
                                            {QString::fromUtf8(c.folder), c.name, c.isFolder}));
        if (!c.refused) {
            EXPECT_EQ(Sent(step), QStringList{ToPeer(PT_FILE_CHUNK_REQUEST)});
            // The entry's end, then the folder's.
            FromPeer(Data(PT_FILE_CHUNK, sendId, id, 3, {}, {QString::fromUtf8(c.folder), c.name, false}));
            FromPeer(Data(PT_FILE_END, sendId, id, 0, {}));
            EXPECT_EQ(readFile(root + "/CON"), QByteArray("abc"));
            continue;
        }
        EXPECT_EQ(Sent(step), QStringList{ToServer(PT_FILE_REJECT)});
        EXPECT_EQ(Codes(step), std::vector<uintptr_t>{FILE_EVENT_RECV_FAILED});
        EXPECT_FALSE(step.log.isEmpty());
        EXPECT_TRUE(QDir(root).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
        EXPECT_EQ(QDir(base).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                  QStringList{QStringLiteral("in")});
        EXPECT_EQ(QDir(base + "/in").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                  QStringList{QStringLiteral("got")});
        // The transfer is over: later data writes nothing.
        EXPECT_TRUE(FromPeer(Data(PT_FILE_CHUNK, sendId, id, 3, "def")).sends.empty());
    }
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/abs/x")));
}

// Which packets each tick sends, as "type" or "type>server"/"type>peer"/"type>rdv".
QStringList Kinds(const RecvStep& step) {
    QStringList out;
    for (const RecvDatagram& d : step.sends) {
        QString where = QStringLiteral("peer");
        if (d.host == kServer && d.port == kServerPort)
            where = QStringLiteral("server");
        else if (d.port == 1199)
            where = QStringLiteral("rdv");
        out << QStringLiteral("%1>%2").arg(TypeOf(d.bytes)).arg(where);
    }
    return out;
}

TEST_F(RecvCore, ALateAddressKeepsTheCarryingThroughTheServer) {
    const uint32_t id = Accepted(81, QStringLiteral("late.bin"), 1048576, dir.filePath(QStringLiteral("late.bin")));
    const FileItemRef item = core->FindItem(id);
    for (int i = 1; i <= 10; ++i)
        ASSERT_EQ(Kinds(core->OnTimer(id)), QStringList{"33>server"}) << i;
    ASSERT_EQ(Kinds(core->OnTimer(id)), QStringList{"39>server"});
    // The answer to one of the ten accepts, delayed on its way: the path under way stands.
    EXPECT_TRUE(FromServer(AddressIn(81, id)).sends.empty());
    EXPECT_EQ(item->m_direct, 1u);
    EXPECT_EQ(Kinds(core->OnTimer(id)), QStringList{"39>server"}) << "the lost chunk is asked for again";
    // Data through the server's address goes on as before.
    const RecvStep data = FromPeer(Data(PT_FILE_CHUNK, 81, id, 0, "abc"), kServer, kServerPort);
    ASSERT_EQ(Kinds(data), QStringList{"39>server"});
    EXPECT_EQ(OffsetOf(data.sends[0].bytes), 3u);
}

TEST_F(RecvCore, SilentStagesMoveFromAcceptToServerAddressToPublicToRendezvousToRelay) {
    core->SetRendezvous(QHostAddress(QStringLiteral("198.51.100.1")), 1199);
    const uint32_t id = Accepted(81, QStringLiteral("small.bin"), 1048576, dir.filePath(QStringLiteral("small.bin")));
    const FileItemRef item = core->FindItem(id);

    // Ten ticks repeat the accept; the eleventh takes the server's own address, once.
    for (int i = 1; i <= 10; ++i)
        ASSERT_EQ(Kinds(core->OnTimer(id)), QStringList{"33>server"}) << i;
    RecvStep step = core->OnTimer(id);
    EXPECT_EQ(Kinds(step), QStringList{"39>server"});
    EXPECT_EQ(Codes(step), std::vector<uintptr_t>{FILE_EVENT_RECV_STARTED});
    EXPECT_EQ(item->m_direct, 1u);
    EXPECT_EQ(item->m_relayAllowed, 0u);
    // It lasts until the direct limit passes (tries went on counting from 11).
    for (int i = 12; i <= 20; ++i)
        ASSERT_EQ(Kinds(core->OnTimer(id)), QStringList{"39>server"}) << i;
    step = core->OnTimer(id);
    EXPECT_EQ(Kinds(step), (QStringList{"100>server", "33>server"})) << "back to the accept after a probe";
    EXPECT_EQ(item->m_stage, 1u);
    EXPECT_EQ(item->m_direct, 0u);

    for (int i = 1; i <= 10; ++i)
        ASSERT_EQ(Kinds(core->OnTimer(id)), QStringList{"33>server"}) << i;
    step = core->OnTimer(id);
    EXPECT_EQ(Kinds(step), (QStringList{"100>server", "100>server", "43>server"}));
    EXPECT_EQ(item->m_stage, 2u);
    EXPECT_EQ(core->PublicIp(), QStringLiteral("203.0.113.9")) << "filled from the page before the probe";
    EXPECT_EQ(core->PublicPort(), uint32_t(kOwnPort));

    for (int i = 1; i <= 10; ++i)
        ASSERT_EQ(Kinds(core->OnTimer(id)), (QStringList{"100>server", "43>server"})) << i;
    step = core->OnTimer(id);
    EXPECT_EQ(Kinds(step), (QStringList{"100>rdv", "100>rdv", "53>server"}));
    EXPECT_EQ(item->m_stage, 3u);

    for (int i = 1; i <= 10; ++i)
        ASSERT_EQ(Kinds(core->OnTimer(id)), (QStringList{"100>rdv", "53>server"})) << i;
    step = core->OnTimer(id);
    EXPECT_EQ(Kinds(step), QStringList{"45>server"});
    EXPECT_EQ(Codes(step), std::vector<uintptr_t>{FILE_EVENT_RELAYED});
    EXPECT_EQ(item->m_stage, 4u);
    EXPECT_EQ(Kinds(core->OnTimer(id)), QStringList{"45>server"});

    // The relay family: data in, request on; the end answered and the file finished. Relayed
    // data counts as traffic: a slow relay is not sent back to the start.
    Ticks(id, 15);
    EXPECT_EQ(item->m_tries, 16);
    const RecvStep data = FromServer(Data(PT_RELAY_CHUNK_IN, 81, id, 0, "xyz"));
    EXPECT_EQ(item->m_tries, 0);
    ASSERT_EQ(Kinds(data), QStringList{"45>server"});
    EXPECT_EQ(OffsetOf(data.sends[0].bytes), 3u);
    EXPECT_TRUE(FromPeer(Data(PT_RELAY_CHUNK_IN, 81, id, 3, "evil")).sends.empty()) << "only the server relays";
    item->m_fileSize = 3;
    const RecvStep end = FromServer(Data(PT_RELAY_END_IN, 81, id, 0, {}));
    EXPECT_EQ(Kinds(end), QStringList{"50>server"});
    EXPECT_EQ(OffsetOf(end.sends[0].bytes), 3u);
    EXPECT_EQ(Codes(end), std::vector<uintptr_t>{FILE_EVENT_RECV_DONE});
    EXPECT_EQ(readFile(dir.filePath(QStringLiteral("small.bin"))), QByteArray("xyz"));
}

TEST_F(RecvCore, OnlySmallFilesAreRelayedAndAMissingRendezvousHostSkipsItsStage) {
    const struct {
        uint64_t size;
        int32_t limitKb;
        uint32_t folder;
        bool relayed;
    } cases[] = {
        {1048576, 1024, 0, true}, {1048577, 1024, 0, false}, {2048, 2, 0, true},
        {2049, 2, 0, false},      {10, 1024, 1, false},
    };
    uint32_t sendId = 90;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " bytes, folder " + std::to_string(c.folder));
        limitKb = c.limitKb;
        const uint32_t id =
            Accepted(++sendId, QStringLiteral("f"), c.size, dir.filePath(QStringLiteral("f")), c.folder);
        const FileItemRef item = core->FindItem(id);
        item->m_relayAllowed = 0;
        Ticks(id, 11);
        ASSERT_EQ(item->m_stage, 2u);
        // No rendezvous host: the relay test follows the public stage at once.
        const RecvStep step = Ticks(id, 11);
        EXPECT_EQ(item->m_stage, c.relayed ? 4u : 3u);
        EXPECT_EQ(Kinds(step), c.relayed ? QStringList{"45>server"} : QStringList{});
        // A larger one stays, asking again every eleven ticks.
        if (!c.relayed) {
            Ticks(id, 11);
            EXPECT_EQ(item->m_stage, 3u);
        }
        core->OnThreadMessage(WM_FILERECV_REMOVE, id);
        EXPECT_EQ(Sent(core->OnTimer(id)), QStringList{}) << "a removed transfer's timer ends";
    }
}

TEST_F(RecvCore, DataResetsTheSilentCountAndTwentySilentTicksRestartTheHandshake) {
    const uint32_t id = Accepted(95, QStringLiteral("d.bin"), 100, dir.filePath(QStringLiteral("d.bin")));
    Direct(95, id);
    const FileItemRef item = core->FindItem(id);
    for (int i = 1; i <= 20; ++i) {
        ASSERT_EQ(Kinds(core->OnTimer(id)), QStringList{"39>peer"}) << i;
        if (i == 15)
            FromPeer(Data(PT_FILE_CHUNK, 95, id, 0, "12345"));
    }
    EXPECT_EQ(item->m_tries, 5);
    Ticks(id, 15);
    EXPECT_EQ(item->m_direct, 1u);
    EXPECT_EQ(Kinds(core->OnTimer(id)), (QStringList{"100>server", "33>server"}));
    EXPECT_EQ(item->m_direct, 0u);
    EXPECT_EQ(item->m_stage, 1u);
}

TEST_F(RecvCore, ProbeRepliesCountOnlyFromTheProbedHostAndNotWhenTheyNameUs) {
    const uint32_t id = Accepted(96, QStringLiteral("p"), 10, dir.filePath(QStringLiteral("p")));
    core->FindItem(id)->m_relayAllowed = 0;
    Ticks(id, 11); // probes the server
    const auto reply = [](const QString& ip, uint32_t port) {
        CPackIpAndPort r;
        r.SetType(PT_PROBE);
        r.SetIp(ip);
        r.SetPort(port);
        return r.Serialize();
    };
    FromPeer(reply(QStringLiteral("198.18.0.1"), 40000), kStranger, kServerPort);
    EXPECT_EQ(core->PublicIp(), QStringLiteral("203.0.113.9")) << "not the probed host";
    FromServer(reply(QStringLiteral("10.0.0.2"), 40001));
    EXPECT_EQ(core->PublicIp(), QStringLiteral("203.0.113.9")) << "one of our own addresses";
    EXPECT_EQ(core->PublicPort(), 40001u);
    FromServer(reply(QStringLiteral("198.18.0.7"), kOwnPort));
    EXPECT_EQ(core->PublicIp(), QStringLiteral("198.18.0.7"));
    EXPECT_EQ(core->PublicPort(), 40001u) << "our own port says nothing new";
}

TEST_F(RecvCore, SenderCancelAbortAndCancelPeerEndTheirTransfers) {
    const uint32_t a = Accepted(201, QStringLiteral("a"), 5, dir.filePath(QStringLiteral("a")));
    const uint32_t b = Accepted(202, QStringLiteral("b"), 5, dir.filePath(QStringLiteral("b")));
    const RecvStep cancel = FromServer(Message(PT_FILE_CANCEL_IN, 201, a));
    EXPECT_EQ(Codes(cancel), std::vector<uintptr_t>{WM_FILERECV_CANCELLED});
    EXPECT_EQ(core->FindItem(a)->m_stop, 1);
    EXPECT_TRUE(Sent(core->OnTimer(a)).isEmpty()) << "its timer stopped";
    // A receive that ended (cancelled here, or named) stays as it ended: a cancel that crossed our done.
    EXPECT_TRUE(FromServer(Message(PT_FILE_CANCEL_IN, 201, a)).reports.empty());
    EXPECT_TRUE(FromServer(Message(PT_FILE_TO_OFFLINE, 202, b, kPeer + 1)).reports.empty()) << "not its sender";
    EXPECT_EQ(Codes(FromServer(Message(PT_FILE_TO_OFFLINE, 202, b))), std::vector<uintptr_t>{WM_FILERECV_TO_OFFLINE});
    EXPECT_TRUE(FromPeer(Message(PT_FILE_CANCEL_IN, 202, b)).reports.empty()) << "only the server cancels";

    // Two transfers with the peer (one an offline file) and one with someone else.
    core->OnThreadMessage(WM_FILERECV_REMOVE, a);
    core->OnThreadMessage(WM_FILERECV_REMOVE, b);
    FromServer(Offer(203, QStringLiteral("c"), 5));
    FromServer(Offer(77, QStringLiteral("d"), 5, 0, 0, kOwn, PT_OFFLINE_FILE));
    CPackFile other;
    other.SetType(PT_FILE_OFFER_IN);
    other.SetFromUid(kPeer + 1);
    other.SetToUid(kOwn);
    other.SetSendId(204);
    other.SetFileName(QStringLiteral("e"));
    FromServer(other.Serialize());
    ASSERT_EQ(core->Items().GetCount(), 3);
    const RecvStep peer = core->OnThreadMessage(WM_FILE_CANCEL_PEER, kPeer);
    EXPECT_EQ(Sent(peer), (QStringList{ToServer(PT_OFFLINE_FILE_ACK), ToServer(PT_FILE_REJECT)}));
    ASSERT_EQ(core->Items().GetCount(), 1);
    EXPECT_EQ(core->Items().GetAt(0)->m_peerUid, kPeer + 1);

    // A cancel that overtook our answer to the offer names the offer by the sender's id alone.
    const uint32_t early = FromServer(Offer(205, QStringLiteral("f"), 5)).offers.at(0).m_recvId;
    core->FindItem(early)->m_ownerWindow->Set(&window);
    EXPECT_TRUE(FromServer(Message(PT_FILE_CANCEL_IN, 206, 0xFFFFFFFFu)).reports.empty()) << "another offer";
    EXPECT_EQ(Codes(FromServer(Message(PT_FILE_CANCEL_IN, 205, 0xFFFFFFFFu))),
              std::vector<uintptr_t>{WM_FILERECV_CANCELLED});
    EXPECT_EQ(core->FindItem(early)->m_stop, 1);
}

TEST_F(RecvCore, OfflineFileIsListedFetchedAndNoticedWithItsTexts) {
    const RecvStep offered = FromServer(Offer(77, QStringLiteral("a.txt"), 6, 0, 0, kOwn, PT_OFFLINE_FILE));
    ASSERT_EQ(offered.offers.size(), 1u);
    const uint32_t id = offered.offers[0].m_recvId;
    EXPECT_EQ(offered.offers[0].m_offline, 1u);
    // Listed: from = 1, to = the server's id of the file, send id 0, our id.
    ASSERT_EQ(offered.sends.size(), 1u);
    QByteArray listed = hexBytes("48 00 01 00 00 00  01 00 00 00  4d 00 00 00  00 00 00 00");
    listed += QByteArray(reinterpret_cast<const char*>(&id), 4);
    EXPECT_EQ(offered.sends[0].bytes, listed);

    const QString target = dir.filePath(QStringLiteral("a.txt"));
    core->FindItem(id)->m_ownerWindow->Set(&window);
    ASSERT_EQ(core->SetItemSavePath(id, target), 1);
    const RecvStep accept = core->OnThreadMessage(WM_FILERECV_ACCEPT, id);
    ASSERT_EQ(Sent(accept), QStringList{ToServer(PT_OFFLINE_ACCEPT)});
    CPackFile acceptPacket;
    ASSERT_EQ(
        acceptPacket.Read(testsupport::u8data(accept.sends[0].bytes), testsupport::u32size(accept.sends[0].bytes)), 1);
    EXPECT_EQ(acceptPacket.GetFromUid(), 77u);
    EXPECT_EQ(acceptPacket.GetToUid(), uint32_t(kOwn));
    EXPECT_EQ(acceptPacket.GetFileName(), QStringLiteral("a.txt"));
    EXPECT_EQ(acceptPacket.GetFileSize(), 6u);
    EXPECT_EQ(Sent(core->OnTimer(id)), QStringList{ToServer(PT_OFFLINE_ACCEPT)}) << "resent without limit";

    EXPECT_EQ(Sent(FromServer(Message(PT_OFFLINE_ACCEPT, 500, id, 0))),
              QStringList{ToServer(PT_OFFLINE_CHUNK_REQUEST)});
    EXPECT_EQ(core->FindItem(id)->m_sendId, 500u);
    const RecvStep data = FromServer(Data(PT_OFFLINE_CHUNK, 500, id, 0, "abcdef", {}, 0));
    ASSERT_EQ(Sent(data), QStringList{ToServer(PT_OFFLINE_CHUNK_REQUEST)});
    EXPECT_EQ(OffsetOf(data.sends[0].bytes), 6u);
    EXPECT_TRUE(FromPeer(Data(PT_OFFLINE_END, 500, id, 0, {}, {}, 0)).sends.empty()) << "only from the server";

    const RecvStep end = FromServer(Data(PT_OFFLINE_END, 500, id, 0, {}, {}, 0));
    ASSERT_EQ(Sent(end), (QStringList{ToServer(PT_TEXT), ToServer(PT_OFFLINE_END_ACK)}));
    // The notice to the owner: from us to the peer, the text in GB18030, no style, size 9, no font,
    // green.
    EXPECT_EQ(end.sends[0].bytes, hexBytes("15 00 01 00 00 00  07 00 00 00  2a 00 00 00  21 00 00 00"
                                           "b6 d4 b7 bd cd ea b3 c9 c1 cb c0 eb cf df ce c4 bc fe 5b 61 2e 74 78 74"
                                           "5d b5 c4 bd d3 ca d5 a3 a1"
                                           "00 00 00 00  09 00 00 00  00 00 00 00  00 b0 00 00"));
    CPackFileData done;
    ASSERT_EQ(done.Read(testsupport::u8data(end.sends[1].bytes), testsupport::u32size(end.sends[1].bytes)), 1);
    EXPECT_EQ(done.GetToUid(), 77u);
    EXPECT_EQ(done.GetOffset(), 6u);
    EXPECT_EQ(Codes(end), std::vector<uintptr_t>{FILE_EVENT_RECV_DONE});
    EXPECT_EQ(readFile(target), QByteArray("abcdef"));

    // Refused: the reject, then the red notice; the offer is gone.
    const RecvStep again = FromServer(Offer(78, QStringLiteral("a.txt"), 6, 0, 0, kOwn, PT_OFFLINE_FILE));
    const uint32_t refused = again.offers.at(0).m_recvId;
    const RecvStep reject = core->OnThreadMessage(WM_FILERECV_REJECT, refused);
    ASSERT_EQ(Sent(reject), (QStringList{ToServer(PT_OFFLINE_REJECT), ToServer(PT_TEXT)}));
    EXPECT_EQ(reject.sends[1].bytes, hexBytes("15 00 01 00 00 00  07 00 00 00  2a 00 00 00  21 00 00 00"
                                              "b6 d4 b7 bd be dc be f8 c1 cb c0 eb cf df ce c4 bc fe 5b 61 2e 74 78 74"
                                              "5d b5 c4 bd d3 ca d5 a3 a1"
                                              "00 00 00 00  09 00 00 00  00 00 00 00  ff 00 00 00"));
    EXPECT_EQ(core->FindItem(refused), nullptr);

    // Dismissed: an offline offer says so; another transfer goes without a word.
    const uint32_t dismissed =
        FromServer(Offer(79, QStringLiteral("x"), 1, 0, 0, kOwn, PT_OFFLINE_FILE)).offers.at(0).m_recvId;
    EXPECT_EQ(Sent(core->OnThreadMessage(WM_FILERECV_OFFLINE_DISMISS, dismissed)),
              QStringList{ToServer(PT_OFFLINE_FILE_ACK)});
    const uint32_t direct = FromServer(Offer(80, QStringLiteral("y"), 1)).offers.at(0).m_recvId;
    EXPECT_TRUE(Sent(core->OnThreadMessage(WM_FILERECV_OFFLINE_DISMISS, direct)).isEmpty());
    EXPECT_EQ(core->FindItem(direct), nullptr);
}

TEST_F(RecvCore, AccessorsAndThePeerRuleFollowTheTransfers) {
    EXPECT_EQ(core->SetItemSavePath(99, QStringLiteral("/tmp/x")), 0);
    EXPECT_EQ(core->FindItem(99), nullptr);
    EXPECT_FALSE(core->AdmitsPeer(kPeer, kPeerIp, kPeerPort));
    const uint32_t id = Accepted(301, QStringLiteral("z"), 5, dir.filePath(QStringLiteral("z")));
    EXPECT_FALSE(core->AdmitsPeer(kPeer, kPeerIp, kPeerPort)) << "not announced yet";
    EXPECT_TRUE(core->AdmitsPeer(kPeer, kServer, kPeerPort)) << "the server's address";
    FromServer(AddressIn(301, id));
    EXPECT_TRUE(core->AdmitsPeer(kPeer, kPeerIp, kPeerPort));
    EXPECT_TRUE(core->AdmitsPeer(kPeer, QHostAddress(QStringLiteral("::ffff:192.168.7.7")), kPeerPort));
    EXPECT_FALSE(core->AdmitsPeer(kPeer + 1, kPeerIp, kPeerPort));
    EXPECT_FALSE(core->AdmitsPeer(kPeer, kStranger, kPeerPort));
    core->OnThreadMessage(WM_FILERECV_REJECT, id);
    EXPECT_FALSE(core->AdmitsPeer(kPeer, kPeerIp, kPeerPort)) << "the transfer is gone";
}

TEST_F(RecvCore, AnEndedTransferWithoutAWindowIsForgottenAtOnce) {
    // A picture while no chat window is open: nobody would close it.
    const QByteArray png = testsupport::encodedPicture(QSize(3, 3), Qt::red);
    const RecvStep step = FromServer(Offer(401, QStringLiteral("pic.png"), uint64_t(png.size()), 1));
    const uint32_t id = step.offers.at(0).m_recvId;
    FromServer(AddressIn(401, id));
    FromPeer(Message(PT_FILE_PROBE, 401, id));
    FromPeer(Message(PT_FILE_PROBE, 401, id));
    FromPeer(Data(PT_FILE_CHUNK, 401, id, 0, png));
    FromPeer(Data(PT_FILE_END, 401, id, 0, {}));
    EXPECT_EQ(core->FindItem(id), nullptr);
    EXPECT_EQ(readFile(dir.filePath(QStringLiteral("users/42/images/pic.png"))), png);
}

// A relayed chunk answers one request each. When our timer asked again only because the answer
// was late, the late answer and the one to the repeat both arrive: asking on after the second as
// well would start a second request loop beside the first, whose every repeat halves the sender's
// chunk, until a slow relay crawls in the smallest chunks.
TEST_F(RecvCore, ARelayedChunkThatWasNotAskedForIsAnsweredByTheTimerAlone) {
    const uint32_t id = Accepted(501, QStringLiteral("r.png"), 6, dir.filePath(QStringLiteral("r.png")));
    const FileItemRef item = core->FindItem(id);
    item->m_relayAllowed = 0;
    Ticks(id, 22);
    ASSERT_EQ(item->m_stage, 4u);

    const RecvStep first = FromServer(Data(PT_RELAY_CHUNK_IN, 501, id, 0, "abc"));
    ASSERT_EQ(Kinds(first), QStringList{"45>server"});
    EXPECT_EQ(OffsetOf(first.sends[0].bytes), 3u);
    // The answer to our timer's repeat of the first request: written already, not asked on.
    const RecvStep late = FromServer(Data(PT_RELAY_CHUNK_IN, 501, id, 0, "ab"));
    EXPECT_TRUE(late.sends.empty());
    EXPECT_EQ(OffsetOf(item->m_resendBuffer), 3u) << "the request for what is missing stays kept";
    const RecvStep tick = core->OnTimer(id);
    ASSERT_EQ(Kinds(tick), QStringList{"45>server"});
    EXPECT_EQ(OffsetOf(tick.sends[0].bytes), 3u);
    EXPECT_EQ(Kinds(FromServer(Data(PT_RELAY_CHUNK_IN, 501, id, 3, "def"))), QStringList{"45>server"});
    item->m_fileSize = 6;
    FromServer(Data(PT_RELAY_END_IN, 501, id, 0, {}));
    EXPECT_EQ(readFile(dir.filePath(QStringLiteral("r.png"))), QByteArray("abcdef"));
}

// A sender that has spoken from an address speaks from its one port there: a datagram from the
// same address at another port is someone else, though the address was announced.
TEST_F(RecvCore, OnceTheSenderSpokeAnotherPortAtItsAddressIsNotHeard) {
    const QString target = dir.filePath(QStringLiteral("pin.txt"));
    const uint32_t id = Accepted(511, QStringLiteral("pin.txt"), 6, target);
    Direct(511, id);
    EXPECT_TRUE(core->AdmitsPeer(kPeer, kPeerIp, kPeerPort));
    EXPECT_FALSE(core->AdmitsPeer(kPeer, kPeerIp, kPeerPort + 7));
    EXPECT_TRUE(core->AdmitsPeer(kPeer, kPeerIp2, 6000)) << "the other address has not spoken yet";
    const struct {
        const char* what;
        QByteArray bytes;
    } rows[] = {
        {"a chunk", Data(PT_FILE_CHUNK, 511, id, 0, "evil!!")},
        {"a hello", Message(PT_FILE_PROBE, 511, id)},
        {"an end", Data(PT_FILE_END, 511, id, 0, {})},
    };
    for (const auto& row : rows) {
        const RecvStep step = FromPeer(row.bytes, kPeerIp, kPeerPort + 7);
        EXPECT_TRUE(step.sends.empty() && step.reports.empty()) << row.what;
    }
    EXPECT_EQ(core->FindItem(id)->m_done, 0u);
    EXPECT_EQ(OffsetOf(FromPeer(Data(PT_FILE_CHUNK, 511, id, 0, "hello!")).sends.at(0).bytes), 6u);
    FromPeer(Data(PT_FILE_END, 511, id, 0, {}));
    EXPECT_EQ(readFile(target), QByteArray("hello!"));
}

// What lies in the picture folder under that name: the file, its body and its header.
QStringList PictureFiles(const QTemporaryDir& dir, const QString& name) {
    QStringList found;
    for (const QString& suffix : {QString(), QStringLiteral(".imb"), QStringLiteral(".imh")})
        if (QFileInfo::exists(dir.filePath(QStringLiteral("users/42/images/") + name + suffix)))
            found << name + suffix;
    return found;
}

// A picture is taken without asking only under a picture's name, and arrives only when its first
// bytes are a picture of the kind its name says; anything else is refused (the sender hears it as
// a refusal), logged, and leaves nothing in the picture folder.
TEST_F(RecvCore, UnaskedPicturesAreTakenOnlyUnderAPicturesNameAndWithAPicturesFirstBytes) {
    const QByteArray png = testsupport::encodedPicture(QSize(4, 4), Qt::blue, "PNG");
    const QByteArray jpeg = testsupport::encodedPicture(QSize(4, 4), Qt::green, "JPEG");
    const QByteArray bmp = testsupport::encodedPicture(QSize(4, 4), Qt::yellow, "BMP");
    const QByteArray gif = QByteArray("GIF89a\x04\x00\x04\x00\x80\x00\x00", 13) + QByteArray(20, '\x01');
    const QByteArray html = "<html><script>alert(1)</script></html>";
    enum Outcome { Arrives, RefusedAtOffer, RefusedAtData };
    const struct {
        const char* name;
        QByteArray content;
        Outcome outcome;
        int firstChunk; // bytes in the first chunk; the rest follow in a second (0: all at once)
    } rows[] = {
        {"a.png", png, Arrives, 0},
        {"B.JPG", jpeg, Arrives, 0},
        {"c.jpeg", jpeg, Arrives, 0},
        {"d.gif", gif, Arrives, 0},
        {"old.gif", QByteArray("GIF87a") + gif.mid(6), Arrives, 0},
        {"e.bmp", bmp, Arrives, 0},
        {"split.png", png, Arrives, 3},
        {"evil.html", html, RefusedAtOffer, 0},
        {"run.desktop", "[Desktop Entry]\nExec=sh\n", RefusedAtOffer, 0},
        {"x.sh", "#!/bin/sh\nrm -rf ~\n", RefusedAtOffer, 0},
        {"noextension", png, RefusedAtOffer, 0},
        {"png", png, RefusedAtOffer, 0},
        {".hidden", png, RefusedAtOffer, 0},
        {".hidden.png", png, RefusedAtOffer, 0},
        {"a.png.imh", png, RefusedAtOffer, 0},
        {"a.png.IMB", png, RefusedAtOffer, 0},
        {"fake.png", html, RefusedAtData, 0},
        {"kind.gif", png, RefusedAtData, 0},
        {"plain.bmp", QByteArray("BM") + QByteArray(40, 'x'), RefusedAtData, 0},
        {"short.png", png.left(4), RefusedAtData, 0},
    };
    uint32_t sendId = 700;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QString name = QString::fromUtf8(row.name);
        const RecvStep offered = FromServer(Offer(++sendId, name, uint64_t(row.content.size()), 1));
        if (row.outcome == RefusedAtOffer) {
            EXPECT_EQ(Sent(offered), QStringList{ToServer(PT_FILE_REJECT)});
            EXPECT_TRUE(offered.offers.empty());
            EXPECT_FALSE(offered.log.isEmpty());
            EXPECT_EQ(PictureFiles(dir, name), QStringList{});
            continue;
        }
        ASSERT_EQ(offered.offers.size(), 1u);
        const uint32_t id = offered.offers[0].m_recvId;
        Direct(sendId, id);
        const int first = row.firstChunk > 0 ? row.firstChunk : int(row.content.size());
        RecvStep data = FromPeer(Data(PT_FILE_CHUNK, sendId, id, 0, row.content.left(first)));
        if (first < row.content.size()) {
            EXPECT_EQ(Sent(data), QStringList{ToPeer(PT_FILE_CHUNK_REQUEST)}) << "too little yet to tell";
            data = FromPeer(Data(PT_FILE_CHUNK, sendId, id, uint64_t(first), row.content.mid(first)));
        }
        if (row.outcome == RefusedAtData) {
            EXPECT_EQ(Sent(data), QStringList{ToServer(PT_FILE_REJECT)});
            EXPECT_EQ(Codes(data), std::vector<uintptr_t>{FILE_EVENT_RECV_FAILED});
            EXPECT_FALSE(data.log.isEmpty());
            EXPECT_EQ(PictureFiles(dir, name), QStringList{});
            EXPECT_TRUE(FromPeer(Data(PT_FILE_END, sendId, id, 0, {})).sends.empty()) << "the transfer is over";
            EXPECT_EQ(PictureFiles(dir, name), QStringList{});
            continue;
        }
        EXPECT_EQ(Sent(data), QStringList{ToPeer(PT_FILE_CHUNK_REQUEST)});
        EXPECT_EQ(Sent(FromPeer(Data(PT_FILE_END, sendId, id, 0, {}))), QStringList{ToPeer(PT_FILE_END_ACK)});
        EXPECT_EQ(readFile(dir.filePath(QStringLiteral("users/42/images/") + name)), row.content);
        EXPECT_EQ(PictureFiles(dir, name), QStringList{name});
    }
}

// A picture's body kept from an earlier transfer is what the picture begins with: a kept body that
// is no picture is refused too, and goes.
TEST_F(RecvCore, AKeptBodyOfAPictureIsHeldToItsFirstBytesToo) {
    const QByteArray png = testsupport::encodedPicture(QSize(8, 8), Qt::cyan);
    const QString target = dir.filePath(QStringLiteral("users/42/images/kept.png"));
    QDir().mkpath(QFileInfo(target).path());
    writeFile(target + QStringLiteral(".imb"), "<svg onload=alert(1)>");
    CFileOrbit orbit;
    orbit.m_size = uint64_t(png.size());
    orbit.m_name = QStringLiteral("kept.png");
    orbit.m_createdTime = 0x01D0000000000001ULL;
    orbit.m_modifiedTime = 0x01D0000000000002ULL;
    ASSERT_EQ(orbit.Save(target + QStringLiteral(".imh")), 1);
    const RecvStep offered = FromServer(Offer(760, QStringLiteral("kept.png"), uint64_t(png.size()), 1));
    const uint32_t id = offered.offers.at(0).m_recvId;
    Direct(760, id);
    const RecvStep data = FromPeer(Data(PT_FILE_CHUNK, 760, id, 0, png));
    EXPECT_EQ(Sent(data), QStringList{ToServer(PT_FILE_REJECT)});
    EXPECT_EQ(PictureFiles(dir, QStringLiteral("kept.png")), QStringList{});
}

// Pictures whose data never comes get one round of the path stages, then end, leaving nothing
// behind: two peers' silent pictures that filled the caps free them. A small one gets as far as the
// relay first; one that had some data and then none has its body removed.
TEST_F(RecvCore, SilentPicturesEndAfterOneRoundOfThePathStagesAndFreeTheCaps) {
    struct Silent {
        uint32_t recvId;
        bool stage2 = false;
        bool relayed = false;
        int endedAt = 0;
    };
    std::vector<Silent> silent;
    uint32_t sendId = 800;
    const auto offer = [&](int32_t from, uint64_t size, const QString& name) {
        return FromServer(Offer(++sendId, name, size, 1, 0, kOwn, PT_FILE_OFFER_IN, from));
    };
    const auto taken = [&](const RecvStep& step) {
        EXPECT_EQ(step.offers.size(), 1u);
        return step.offers.empty() ? 0u : step.offers[0].m_recvId;
    };
    // One that had a little data, then none.
    const QByteArray png = testsupport::encodedPicture(QSize(16, 16), Qt::magenta);
    const uint32_t partialId = taken(offer(kPeer, uint64_t(png.size()), QStringLiteral("partial.png")));
    Direct(sendId, partialId);
    FromPeer(Data(PT_FILE_CHUNK, sendId, partialId, 0, png.left(20)));
    ASSERT_EQ(PictureFiles(dir, QStringLiteral("partial.png")),
              (QStringList{QStringLiteral("partial.png.imb"), QStringLiteral("partial.png.imh")}));
    silent.push_back({partialId});
    // A small one, which the relay carries when nothing else does.
    silent.push_back({taken(offer(kPeer, 1000, QStringLiteral("small.png")))});
    // The largest, from two peers, up to what all pictures under way may hold.
    silent.push_back({taken(offer(kPeer, kMaxPictureBytes, QStringLiteral("a1.png")))});
    silent.push_back({taken(offer(kPeer, kMaxPictureBytes - 10000, QStringLiteral("a2.png")))});
    silent.push_back({taken(offer(kPeer + 1, kMaxPictureBytes, QStringLiteral("b1.png")))});
    silent.push_back({taken(offer(kPeer + 1, kMaxPictureBytes - 10000, QStringLiteral("b2.png")))});
    EXPECT_GT(core->Pictures().Bytes() + 1024 * 1024, kMaxAllPictureBytes) << "the caps are full";

    for (int tick = 1; tick <= 200; ++tick) {
        for (Silent& s : silent) {
            if (s.endedAt)
                continue;
            const RecvStep step = core->OnTimer(s.recvId);
            s.stage2 = s.stage2 || Sent(step).contains(ToServer(PT_FILE_READDRESS));
            s.relayed = s.relayed || Sent(step).contains(ToServer(PT_RELAY_CHUNK_REQUEST));
            if (Sent(step).contains(ToServer(PT_FILE_REJECT))) {
                EXPECT_EQ(Codes(step), std::vector<uintptr_t>{FILE_EVENT_RECV_FAILED});
                EXPECT_FALSE(step.log.isEmpty());
                s.endedAt = tick;
            }
        }
    }
    // Ticks to the end: the direct path's silence limit (20) passed twice, with the accept repeated
    // ten times before the server's address is tried and before the public-address stage, which
    // repeats ten times before the relay test; a small picture waits out the relay's silence too.
    const int silence = 20 + 1, stage = 10 + 1;
    const int expected[] = {silence + stage + (silence - stage),
                            silence + 2 * stage + silence,
                            silence + 2 * stage,
                            silence + 2 * stage,
                            silence + 2 * stage,
                            silence + 2 * stage};
    for (size_t i = 0; i < silent.size(); ++i) {
        const Silent& s = silent[i];
        SCOPED_TRACE(i);
        // The one that had a path to its sender tried it, and the server's address, instead.
        EXPECT_TRUE(s.stage2 || s.recvId == partialId) << "the public-address stage was tried";
        EXPECT_EQ(s.endedAt, expected[i]);
        EXPECT_TRUE(core->FindItem(s.recvId) == nullptr || core->FindItem(s.recvId)->m_stop != 0);
    }
    EXPECT_TRUE(silent[1].relayed) << "the small one got as far as the relay";
    EXPECT_FALSE(silent[2].relayed) << "the largest never do";
    EXPECT_EQ(PictureFiles(dir, QStringLiteral("partial.png")), QStringList{});
    EXPECT_EQ(core->Pictures().Count(), 0u);
    EXPECT_EQ(core->Pictures().Bytes(), 0u);
    const RecvStep third = offer(kPeer + 2, 1024 * 1024, QStringLiteral("third.png"));
    EXPECT_EQ(third.offers.size(), 1u);
    EXPECT_FALSE(Sent(third).contains(ToServer(PT_FILE_REJECT))) << "nothing had to give way";
}

// Pictures whose data only trickles keep their path from falling silent: a byte now and then
// held a share of the caps for good. Two peers' four largest pictures, each sent four bytes every
// 20 s (the silence limit) through the server's address, fill the caps; each ends when its first
// window passes with too little gained, leaving nothing behind and nothing held.
TEST_F(RecvCore, TricklingPicturesLoseTheirShareAfterTheirFirstWindowAndAThirdPeersPictureIsThenTaken) {
    const QByteArray head = testsupport::encodedPicture(QSize(4, 4), Qt::red).left(64);
    struct Trickle {
        int32_t peer;
        uint32_t sendId;
        uint32_t recvId = 0;
        int endedAt = 0;
    };
    std::vector<Trickle> pictures = {{kPeer, 901}, {kPeer, 902}, {kPeer, 903}, {kPeer + 1, 904}};
    for (Trickle& p : pictures) {
        const RecvStep step = FromServer(Offer(p.sendId, QStringLiteral("t%1.png").arg(p.sendId), kMaxPictureBytes, 1,
                                               0, kOwn, PT_FILE_OFFER_IN, p.peer));
        ASSERT_EQ(step.offers.size(), 1u);
        p.recvId = step.offers[0].m_recvId;
    }
    ASSERT_EQ(core->Pictures().Bytes(), kMaxAllPictureBytes) << "the caps are full";

    const auto filesLeft = [&] {
        QStringList left;
        for (QDirIterator it(dir.filePath(QStringLiteral("users")), QDir::Files | QDir::Hidden,
                             QDirIterator::Subdirectories);
             it.hasNext();)
            left << it.next();
        return left;
    };
    const int64_t start = nowMs;
    bool someoneTrickles = false;
    std::set<uint32_t> refused;
    const auto note = [&](const RecvStep& step) {
        for (const RecvDatagram& d : step.sends) {
            CPackFileMessage reject;
            if (TypeOf(d.bytes) == PT_FILE_REJECT &&
                reject.Read(testsupport::u8data(d.bytes), testsupport::u32size(d.bytes)) == 1)
                refused.insert(reject.GetRecvId());
        }
        // Whichever input comes first ends every picture that fell behind.
        for (Trickle& p : pictures) {
            const FileItemRef item = core->FindItem(p.recvId);
            if (!p.endedAt && (!item || item->m_stop))
                p.endedAt = int((nowMs - start) / 1000);
        }
    };
    for (int tick = 1; tick <= 600; ++tick) {
        nowMs += 1000;
        for (Trickle& p : pictures) {
            if (p.endedAt)
                continue;
            note(core->OnTimer(p.recvId));
            // From the eleventh tick the requests go to the server's address, which carries the
            // answer: the first at once, then one every 20 s.
            const FileItemRef item = core->FindItem(p.recvId);
            if (!item || item->m_stop || tick < 11 || (tick - 11) % 20 != 0)
                continue;
            const RecvStep step = FromPeer(
                Data(PT_FILE_CHUNK, p.sendId, p.recvId, item->m_done, head.mid(int(item->m_done), 4), {}, p.peer),
                kServer, kServerPort);
            someoneTrickles = someoneTrickles || Sent(step).contains(ToServer(PT_FILE_CHUNK_REQUEST));
            note(step);
        }
        if (tick == 100) {
            EXPECT_EQ(filesLeft().size(), 2 * 4) << "each picture's body and header are under way";
        }
        if (std::all_of(pictures.begin(), pictures.end(), [](const Trickle& p) { return p.endedAt != 0; }))
            break;
    }
    EXPECT_TRUE(someoneTrickles) << "the trickle got through";
    for (const Trickle& p : pictures) {
        SCOPED_TRACE(p.sendId);
        EXPECT_EQ(p.endedAt, 120) << "ended when its first window passed";
        EXPECT_EQ(refused.count(p.recvId), 1u) << "its sender hears the refusal";
    }
    EXPECT_EQ(filesLeft(), QStringList{}) << "nothing stays in the picture folders";
    EXPECT_EQ(core->Pictures().Bytes(), 0u);
}

// The pace an unasked picture must keep, against the senders that miss it and the honest ones
// that only just make it. Each row's sender answers one request every `every` seconds with
// `bytes` of the picture where it was asked (or, stale, somewhere else), over a direct path or
// only over the relay, and may fall silent for a while; the picture arrives, or ends at `endsAt`
// seconds after its acceptance.
TEST_F(RecvCore, AnUnaskedPictureMustKeepAPaceThatEvenASlowRelayKeeps) {
    const struct {
        const char* what;
        uint64_t size;
        bool relay;
        int every;
        int bytes;
        bool stale;
        int silentFrom;
        int silentTicks;
        int endsAt; // 0: it arrives
    } rows[] = {
        {"answers at another offset every 5 s", 64 * 1024, false, 5, 256, true, 0, 0, 120},
        {"just above the floor: 64 bytes every 6 s", 64 * 1024, false, 6, 64, false, 0, 0, 120 + 64 * 1024 / 64 + 1},
        {"the slow relay: its smallest chunk every 4 s", 48 * 1024, true, 4, 256, false, 0, 0, 0},
        {"a direct path lost for 25 s and found again", 24 * 1024, false, 2, 256, false, 60, 25, 0},
    };
    uint32_t sendId = 920;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ++sendId;
        QByteArray content = testsupport::encodedPicture(QSize(4, 4), Qt::darkGreen);
        content += QByteArray(qsizetype(row.size) - content.size(), '\x5a');
        const QString name = QStringLiteral("pace%1.png").arg(sendId);
        const RecvStep offered = FromServer(Offer(sendId, name, row.size, 1));
        ASSERT_EQ(offered.offers.size(), 1u);
        const uint32_t id = offered.offers[0].m_recvId;
        const int16_t chunk = row.relay ? PT_RELAY_CHUNK_IN : PT_FILE_CHUNK;
        const int16_t end = row.relay ? PT_RELAY_END_IN : PT_FILE_END;
        const auto send = [&](const QByteArray& bytes) { return row.relay ? FromServer(bytes) : FromPeer(bytes); };
        bool path = false;
        if (!row.relay) {
            Direct(sendId, id);
            path = true;
        }
        const int64_t start = nowMs;
        int endedAt = 0, arrivedAt = 0;
        const auto note = [&](const RecvStep& step) {
            const int at = int((nowMs - start) / 1000);
            if (Sent(step).contains(ToServer(PT_FILE_REJECT)))
                endedAt = at;
            const std::vector<uintptr_t> codes = Codes(step);
            if (std::find(codes.begin(), codes.end(), FILE_EVENT_RECV_DONE) != codes.end())
                arrivedAt = at;
        };
        for (int tick = 1; tick <= 4000 && !endedAt && !arrivedAt; ++tick) {
            nowMs += 1000;
            const RecvStep step = core->OnTimer(id);
            note(step);
            const bool silent = tick >= row.silentFrom && tick < row.silentFrom + row.silentTicks;
            if (row.relay) {
                path = path || Sent(step).contains(ToServer(PT_RELAY_CHUNK_REQUEST));
            } else if (!silent && Sent(step).contains(ToServer(PT_FILE_ACCEPT))) {
                // The path search started over: the sender answers the handshake again.
                Direct(sendId, id);
                path = true;
            }
            const FileItemRef item = core->FindItem(id);
            if (endedAt || !path || silent || tick % row.every != 0 || !item || item->m_stop)
                continue;
            const uint64_t done = item->m_done;
            if (done == row.size)
                note(send(Data(end, sendId, id, 0, {})));
            else if (row.stale)
                note(send(Data(chunk, sendId, id, done + 1, content.mid(int(done) + 1, row.bytes))));
            else
                note(send(Data(chunk, sendId, id, done, content.mid(int(done), row.bytes))));
        }
        if (row.endsAt) {
            EXPECT_EQ(endedAt, row.endsAt);
            EXPECT_EQ(arrivedAt, 0);
            EXPECT_EQ(PictureFiles(dir, name), QStringList{});
        } else {
            EXPECT_EQ(endedAt, 0);
            EXPECT_NE(arrivedAt, 0);
            EXPECT_EQ(readFile(dir.filePath(QStringLiteral("users/42/images/") + name)), content);
        }
    }
}

// Pictures are taken without asking, so what they may hold is bounded: many peers together, and
// one peer over time, not only one peer's at once.
TEST_F(RecvCore, UnaskedPicturesAreCappedAcrossPeersAndForOnePeerOverTime) {
    int taken = 0;
    uint32_t sendId = 600;
    std::vector<uint32_t> ids;
    for (int32_t peer = 100; peer < 120; ++peer) {
        const RecvStep step = FromServer(
            Offer(++sendId, QStringLiteral("p%1.png").arg(peer), kMaxPictureBytes, 1, 0, kOwn, PT_FILE_OFFER_IN, peer));
        if (!step.offers.empty()) {
            ++taken;
            ids.push_back(step.offers[0].m_recvId);
        } else {
            EXPECT_EQ(Sent(step), QStringList{ToServer(PT_FILE_REJECT)});
        }
    }
    EXPECT_EQ(uint64_t(taken) * kMaxPictureBytes, kMaxAllPictureBytes) << "twenty peers at once";
    for (uint32_t id : ids)
        core->OnThreadMessage(WM_FILERECV_CLOSE, id);
    // The peers refused for want of room wait no more.
    nowMs += kPictureWindowMs + 60000;

    // One peer, one picture after another, each arrived before the next.
    const auto offerOne = [&] {
        ++sendId;
        const RecvStep step = FromServer(
            Offer(sendId, QStringLiteral("s%1.png").arg(sendId), kMaxPictureBytes, 1, 0, kOwn, PT_FILE_OFFER_IN, 130));
        if (step.offers.empty())
            return false;
        core->OnThreadMessage(WM_FILERECV_CLOSE, step.offers[0].m_recvId);
        return true;
    };
    uint64_t inWindow = 0;
    while (offerOne()) {
        inWindow += kMaxPictureBytes;
        ASSERT_LE(inWindow, kMaxPeerPictureBytesPerWindow);
        nowMs += 1000;
    }
    EXPECT_EQ(inWindow, kMaxPeerPictureBytesPerWindow);
    nowMs += kPictureWindowMs;
    EXPECT_TRUE(offerOne()) << "a window later";
}

// Senders far slower than an honest relay, just above the pace floor (100 bytes every 10 s through
// the server's address: 1,200 bytes in each two minutes), fill what all pictures may hold: two
// accounts with two of the largest each, or eight accounts with one each, every account offering
// anew each second it holds fewer. For two simulated hours a third peer offers a small picture
// every half hour, or every ten minutes: each is taken in the step the oldest of the largest
// holder's gives way for it, and arrives within a minute.
TEST_F(RecvCore, AccountsJustAboveThePaceFloorCannotKeepAThirdPeersPictureOut) {
    QByteArray content = testsupport::encodedPicture(QSize(4, 4), Qt::red);
    content += QByteArray(200000, '\x33');
    const QByteArray small = content.left(6000);
    const struct {
        const char* what;
        int accounts;
        int picturesEach;
        int firstS; // the third peer's first picture, and one every everyS after it
        int everyS;
    } rows[] = {{"two accounts", 2, 2, 300, 1800},
                {"eight accounts", 8, 1, 300, 1800},
                {"two accounts, a picture every ten minutes", 2, 2, 600, 600}};
    uint32_t sendId = 3000;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        SetUp();
        struct Picture {
            int32_t peer = 0;
            uint32_t sendId = 0;
            uint32_t recvId = 0;
            int64_t takenAt = 0;
        };
        std::vector<Picture> live;
        int gaveWay = 0;
        const auto offer = [&](int32_t peer, const QString& name, uint64_t size) -> Picture {
            ++sendId;
            const RecvStep step = FromServer(Offer(sendId, name, size, 1, 0, kOwn, PT_FILE_OFFER_IN, peer));
            gaveWay += int(step.log.filter(QStringLiteral("gave way to one of %1").arg(kPeer + 100)).size());
            if (step.offers.empty())
                return {};
            return {peer, sendId, step.offers[0].m_recvId, nowMs};
        };
        for (int a = 0; a < row.accounts; ++a)
            for (int i = 0; i < row.picturesEach; ++i)
                if (const Picture p = offer(500 + a, QStringLiteral("slow%1.png").arg(sendId + 1), kMaxPictureBytes);
                    p.recvId)
                    live.push_back(p);
        ASSERT_EQ(core->Pictures().Bytes(), kMaxAllPictureBytes) << "the slow ones fill the caps";

        const auto alive = [&](const Picture& p) {
            const FileItemRef item = core->FindItem(p.recvId);
            return item && !item->m_stop;
        };
        // The next chunk at where the receiver stands, through the server's address.
        const auto answer = [&](const Picture& p, const QByteArray& bytes, int n) {
            const FileItemRef item = core->FindItem(p.recvId);
            const uint64_t done = item->m_done;
            return FromPeer(done >= uint64_t(bytes.size())
                                ? Data(PT_FILE_END, p.sendId, p.recvId, done, {}, {}, p.peer)
                                : Data(PT_FILE_CHUNK, p.sendId, p.recvId, done, bytes.mid(int(done), n), {}, p.peer),
                            kServer, kServerPort);
        };
        Picture third;
        int thirds = 0, arrived = 0;
        int64_t longestWait = 0;
        const int64_t start = nowMs;
        int slowAnswers = 0;
        for (int second = 1; second <= 2 * 3600; ++second) {
            nowMs += 1000;
            if (second % row.everyS == row.firstS % row.everyS && second >= row.firstS && second <= 2 * 3600 - 60) {
                ASSERT_EQ(third.recvId, 0u) << "the last one arrived";
                const int before = gaveWay;
                third = offer(kPeer + 100, QStringLiteral("third%1.png").arg(second), uint64_t(small.size()));
                // Taken in the step a holder gives way for it, not left to whoever offers next.
                ASSERT_NE(third.recvId, 0u) << "taken at once at " << second << " s";
                EXPECT_EQ(gaveWay, before + 1) << "at " << second << " s";
                ++thirds;
            }
            for (Picture& p : live) {
                if (!p.recvId)
                    continue;
                core->OnTimer(p.recvId);
                const int age = int((nowMs - p.takenAt) / 1000);
                if (alive(p) && age >= 11 && (age - 11) % 10 == 0) {
                    answer(p, content, 100);
                    ++slowAnswers;
                }
                if (!alive(p))
                    p.recvId = 0;
            }
            // An account that holds fewer than its pictures offers anew at once.
            for (int a = 0; a < row.accounts; ++a) {
                const int32_t peer = 500 + a;
                if (std::count_if(live.begin(), live.end(),
                                  [&](const Picture& p) { return p.peer == peer && p.recvId; }) >= row.picturesEach)
                    continue;
                if (const Picture p = offer(peer, QStringLiteral("again%1.png").arg(sendId + 1), kMaxPictureBytes);
                    p.recvId)
                    live.push_back(p);
            }
            if (third.recvId) {
                const RecvStep tick = core->OnTimer(third.recvId);
                RecvStep step = tick;
                const int age = int((nowMs - third.takenAt) / 1000);
                if (alive(third) && age >= 11)
                    step = answer(third, small, 1024);
                const std::vector<uintptr_t> codes = Codes(step);
                if (std::find(codes.begin(), codes.end(), FILE_EVENT_RECV_DONE) != codes.end()) {
                    ++arrived;
                    longestWait = std::max(longestWait, nowMs - third.takenAt);
                    third = {};
                } else {
                    ASSERT_TRUE(alive(third)) << "the third peer's picture was cut at " << second << " s";
                }
            }
        }
        EXPECT_EQ(thirds, (2 * 3600 - 60 - row.firstS) / row.everyS + 1);
        EXPECT_EQ(arrived, thirds);
        EXPECT_EQ(gaveWay, thirds) << "one slow picture gave way to each";
        EXPECT_LE(longestWait, 60000) << "each arrived within a minute of its offer";
        EXPECT_GT(slowAnswers, 100) << "the slow ones trickled all along";
        EXPECT_GT(nowMs - start, 7000000);
        EXPECT_EQ(readFile(dir.filePath(
                      QStringLiteral("users/%1/images/third%2.png").arg(kPeer + 100).arg(row.firstS + row.everyS))),
                  small);
    }
}

// One peer offers a one-byte picture 25 times a second for a minute and never sends data. Every
// offer is answered, taken or refused; no more than a peer's share is ever under way; the log
// gets a few lines per period, not one per offer; and a file another peer sends meanwhile arrives
// whole. Within two minutes of the flood's end nothing of it is held.
TEST_F(RecvCore, AFloodOfTinyPicturesIsAnsweredBoundedAndLeavesAnotherPeersFileAlone) {
    const int32_t flooder = kPeer + 50;
    uint32_t floodSend = 10000;
    std::vector<uint32_t> live;
    int offers = 0, taken = 0, refused = 0, logLines = 0;
    uint32_t mostUnderWay = 0;
    int mostItems = 0;

    // The honest peer's file: offered, accepted into the folder, carried directly.
    QByteArray file(300 * 1024, '\0');
    for (int i = 0; i < file.size(); ++i)
        file[i] = char(i * 7 + i / 251);
    const QString path = dir.filePath(QStringLiteral("honest.bin"));
    const uint32_t honest = Accepted(77, QStringLiteral("honest.bin"), uint64_t(file.size()), path);
    RecvStep request = Direct(77, honest);
    bool arrived = false;

    for (int second = 1; second <= 180; ++second) {
        nowMs += 1000;
        if (second <= 60)
            for (int i = 0; i < 25; ++i) {
                ++floodSend;
                const RecvStep step = FromServer(Offer(floodSend, QStringLiteral("f%1.png").arg(floodSend), 1, 1, 0,
                                                       kOwn, PT_FILE_OFFER_IN, flooder));
                ++offers;
                logLines += step.log.size();
                const QStringList sent = Sent(step);
                const bool ack = sent.contains(ToServer(PT_FILE_OFFER_ACK));
                const bool reject = sent.contains(ToServer(PT_FILE_REJECT));
                ASSERT_NE(ack, reject) << "offer " << offers << ": " << sent.join(' ').toStdString();
                if (ack) {
                    ++taken;
                    live.push_back(step.offers.at(0).m_recvId);
                } else {
                    ++refused;
                }
            }
        for (uint32_t& id : live) {
            if (!id)
                continue;
            logLines += core->OnTimer(id).log.size();
            const FileItemRef item = core->FindItem(id);
            if (!item || item->m_stop)
                id = 0;
        }
        mostUnderWay = std::max(mostUnderWay, core->Pictures().Count());
        mostItems = std::max(mostItems, core->ItemCount());
        // The honest file: a chunk of 8 KiB at every request, the end after the last.
        for (int n = 0; n < 8 && !arrived; ++n) {
            const FileItemRef item = core->FindItem(honest);
            const uint64_t done = item->m_done;
            const RecvStep step = FromPeer(done >= uint64_t(file.size())
                                               ? Data(PT_FILE_END, 77, honest, done, {})
                                               : Data(PT_FILE_CHUNK, 77, honest, done, file.mid(int(done), 8192)));
            const std::vector<uintptr_t> codes = Codes(step);
            arrived = std::find(codes.begin(), codes.end(), FILE_EVENT_RECV_DONE) != codes.end();
        }
    }
    EXPECT_EQ(offers, 60 * 25);
    EXPECT_EQ(taken + refused, offers);
    EXPECT_GE(taken, int(kMaxPeerPictures)) << "its share was taken";
    EXPECT_LE(mostUnderWay, kMaxPeerPictures);
    EXPECT_LE(mostItems, int(kMaxPeerPictures) + 1);
    EXPECT_LE(logLines, 60 / 10 * 10 + taken + 20) << "a few lines per period";
    EXPECT_EQ(core->Pictures().Count(), 0u) << "the flood's pictures all ended";
    EXPECT_EQ(core->ItemCount(), 1) << "the honest file's, until its window lets it go";
    EXPECT_TRUE(arrived);
    EXPECT_EQ(readFile(path), file);
}

// Adversaries simulated on the core's clock against a newcomer: accounts that hold what all
// pictures may hold, at every pace from none to an honest relay's, offer anew each second they hold
// fewer than their share of the scene (some end each of theirs in its first minute and offer
// another). From the fifth minute another peer offers a picture every ten minutes, again each
// minute while it is refused, and sends it at 8 KiB a second once taken. Measured: the longest
// any of its pictures is kept out; each is taken and, but for one too small to be a picture,
// arrives. An honest peer's picture in the scene is never cut for it.
TEST_F(RecvCore, NoAccountsAtAnyPaceKeepAnotherPeersPictureOutForLong) {
    constexpr uint64_t kKiB = 1024, kMiB = 1024 * 1024;
    struct Group {
        int accounts;
        int each; // pictures each account keeps under way
        uint64_t size;
        int bytes; // sent every `every` seconds through the server's address; 0: never
        int every;
        int renewAt; // the sender cancels each at this age and offers another; 0: never
    };
    struct Honest {
        uint64_t size;
        int bytes;
        int every;
        int atS;       // offered at this second of the scene,
        int earlierMs; // this much earlier
        int silentS;   // sends nothing for its first seconds: it is still finding its path
        int pictures;  // of that size, offered together
    };
    const struct Row {
        const char* what;
        std::vector<Group> groups;
        std::optional<Honest> honest;
        uint64_t newcomerSize;
        int newcomerPictures;
        int longestS; // the longest one may be kept out
    } rows[] = {
        {"the tester's first hold: two accounts, four of the largest, 1,000 B every 15 s each",
         {{2, 2, kMaxPictureBytes, 1000, 15, 0}},
         {},
         64 * kKiB,
         2,
         0},
        {"the tester's second hold: four accounts, sixteen of 512 KiB each at 70 B/s",
         {{4, 16, 512 * kKiB, 700, 10, 0}},
         {},
         64 * kKiB,
         2,
         0},
        {"two accounts whose pictures never get data", {{2, 2, kMaxPictureBytes, 0, 1, 0}}, {}, 64 * kKiB, 2, 60},
        {"two accounts, 4 B every 10 s: below the floor", {{2, 2, kMaxPictureBytes, 4, 10, 0}}, {}, 64 * kKiB, 2, 60},
        {"two accounts, 100 B every 10 s: just above the floor",
         {{2, 2, kMaxPictureBytes, 100, 10, 0}},
         {},
         64 * kKiB,
         2,
         0},
        {"two accounts, 1 KiB every second: an honest relay's pace",
         {{2, 2, kMaxPictureBytes, 1024, 1, 0}},
         {},
         64 * kKiB,
         2,
         0},
        {"eight accounts, one of 10 MiB each, 100 B every 10 s", {{8, 1, 10 * kMiB, 100, 10, 0}}, {}, 64 * kKiB, 2, 0},
        {"eight accounts, eight of 1.25 MiB each, 700 B every 10 s",
         {{8, 8, 1280 * kKiB, 700, 10, 0}},
         {},
         64 * kKiB,
         2,
         0},
        {"eight accounts, eight each, never any data", {{8, 8, 1280 * kKiB, 0, 1, 0}}, {}, 64 * kKiB, 2, 60},
        {"four accounts ending each of sixteen at 50 s and offering another",
         {{4, 16, 512 * kKiB, 700, 10, 50}},
         {},
         64 * kKiB,
         2,
         60},
        {"sixty-four accounts, one of 512 KiB each at 70 B/s", {{64, 1, 512 * kKiB, 700, 10, 0}}, {}, 64 * kKiB, 2, 60},
        {"the number full, an honest peer's two pictures taken half a second before a fifth account's one byte",
         {{2, 16, 512 * kKiB, 700, 10, 0}, {2, 15, 512 * kKiB, 700, 10, 0}},
         Honest{64 * kKiB, 2048, 1, 300, 500, 10, 2},
         1,
         1,
         0},
        {"the bytes full, an honest peer's only picture at 40 B/s beside two accounts holding far more at 100 B/s",
         {{2, 3, 12800 * kKiB, 1000, 10, 0}},
         Honest{5 * kMiB, 400, 10, 1, 0, 0, 1},
         kMiB,
         1,
         0},
    };
    const QByteArray head = testsupport::encodedPicture(QSize(4, 4), Qt::blue);
    // `n` bytes of a picture from `offset`: its head, then filler.
    const auto bytesAt = [&](uint64_t offset, uint64_t n) {
        QByteArray out = head.mid(qsizetype(std::min<uint64_t>(offset, uint64_t(head.size()))), qsizetype(n));
        out += QByteArray(qsizetype(n) - out.size(), '\x5a');
        return out;
    };
    uint32_t sendId = 60000;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        SetUp();
        struct Live {
            int32_t peer = 0;
            uint32_t sendId = 0;
            uint32_t recvId = 0;
            int64_t takenMs = 0;
            uint64_t size = 0;
            int bytes = 0;
            int every = 0;
            int renewAt = 0;
            int silentS = 0;
        };
        const auto offer = [&](int32_t peer, uint64_t size) -> Live {
            ++sendId;
            const RecvStep step = FromServer(
                Offer(sendId, QStringLiteral("s%1.png").arg(sendId), size, 1, 0, kOwn, PT_FILE_OFFER_IN, peer));
            if (step.offers.empty())
                return {};
            return {peer, sendId, step.offers[0].m_recvId, nowMs, size};
        };
        const auto alive = [&](const Live& p) {
            const FileItemRef item = core->FindItem(p.recvId);
            return item && !item->m_stop;
        };
        // The next bytes where the receiver stands, through the server's address; true once it arrived.
        const auto send = [&](const Live& p, uint64_t n) {
            const uint64_t done = core->FindItem(p.recvId)->m_done;
            const RecvStep step = FromPeer(done >= p.size ? Data(PT_FILE_END, p.sendId, p.recvId, done, {}, {}, p.peer)
                                                          : Data(PT_FILE_CHUNK, p.sendId, p.recvId, done,
                                                                 bytesAt(done, std::min(n, p.size - done)), {}, p.peer),
                                           kServer, kServerPort);
            const std::vector<uintptr_t> codes = Codes(step);
            return std::find(codes.begin(), codes.end(), FILE_EVENT_RECV_DONE) != codes.end();
        };

        std::vector<Live> live;
        const auto fill = [&] {
            std::map<int32_t, int> holds;
            for (const Live& p : live)
                ++holds[p.peer];
            int32_t peer = 700;
            for (const Group& g : row.groups)
                for (int a = 0; a < g.accounts; ++a, ++peer) {
                    for (int held = holds[peer]; held < g.each; ++held) {
                        Live p = offer(peer, g.size);
                        if (!p.recvId)
                            break;
                        p.bytes = g.bytes;
                        p.every = g.every;
                        p.renewAt = g.renewAt;
                        live.push_back(p);
                    }
                }
        };
        const int32_t newcomerPeer = 900, honestPeer = 901;
        const int firstS = 300, lastS = firstS + row.newcomerPictures * 600;
        const int64_t start = nowMs;
        struct HonestPicture {
            Live live;
            bool arrived = false;
        };
        std::vector<HonestPicture> honest;
        Live newcomer;
        int honestCut = 0;
        int64_t pendingSinceMs = -1, lastTryMs = 0, longestMs = 0;
        int offeredPictures = 0, taken = 0, arrived = 0, newcomerCut = 0;
        for (int second = 1; second <= lastS; ++second) {
            if (row.honest && second == row.honest->atS) {
                nowMs = start + second * 1000 - row.honest->earlierMs;
                for (int i = 0; i < row.honest->pictures; ++i) {
                    honest.push_back({offer(honestPeer, row.honest->size)});
                    EXPECT_NE(honest.back().live.recvId, 0u) << "the honest picture was taken";
                }
            }
            nowMs = start + second * 1000;
            for (Live& p : live) {
                const int age = int((nowMs - p.takenMs) / 1000);
                // Its timer ticks each second; one whose data comes more often than its path's
                // silence limit is only ticked with its data, to the same effect.
                const bool sends = p.bytes && age % p.every == 0;
                if (!p.bytes || sends)
                    core->OnTimer(p.recvId);
                if (alive(p) && p.renewAt && age >= p.renewAt)
                    FromServer(Message(PT_FILE_CANCEL_IN, p.sendId, p.recvId, p.peer));
                else if (alive(p) && sends)
                    send(p, uint64_t(p.bytes));
                if (!alive(p))
                    p.recvId = 0;
            }
            live.erase(std::remove_if(live.begin(), live.end(), [](const Live& p) { return p.recvId == 0; }),
                       live.end());
            fill();

            for (HonestPicture& h : honest) {
                if (!h.live.recvId)
                    continue;
                core->OnTimer(h.live.recvId);
                const int age = int((nowMs - h.live.takenMs) / 1000);
                if (alive(h.live) && age > row.honest->silentS && age % row.honest->every == 0)
                    h.arrived = send(h.live, uint64_t(row.honest->bytes));
                if (!h.arrived && !alive(h.live))
                    ++honestCut;
                if (h.arrived || !alive(h.live))
                    h.live.recvId = 0;
            }

            if (second >= firstS && (second - firstS) % 600 == 0 && offeredPictures < row.newcomerPictures &&
                pendingSinceMs < 0 && !newcomer.recvId) {
                ++offeredPictures;
                pendingSinceMs = nowMs;
                lastTryMs = nowMs - 60000;
            }
            if (pendingSinceMs >= 0 && nowMs - lastTryMs >= 60000) {
                lastTryMs = nowMs;
                newcomer = offer(newcomerPeer, row.newcomerSize);
                if (newcomer.recvId) {
                    ++taken;
                    longestMs = std::max(longestMs, nowMs - pendingSinceMs);
                    pendingSinceMs = -1;
                }
            }
            if (newcomer.recvId) {
                core->OnTimer(newcomer.recvId);
                // One too small to be a picture stays silent until its path stages end it.
                if (alive(newcomer) && newcomer.size >= 64 && send(newcomer, 8 * kKiB)) {
                    ++arrived;
                    newcomer = {};
                } else if (!alive(newcomer)) {
                    newcomerCut += newcomer.size >= 64 ? 1 : 0;
                    newcomer = {};
                }
            }
            // Its last picture is through, and the scene went on two minutes past its first.
            if (offeredPictures == row.newcomerPictures && pendingSinceMs < 0 && !newcomer.recvId &&
                second >= firstS + 120)
                break;
        }
        if (pendingSinceMs >= 0)
            longestMs = std::max(longestMs, nowMs - pendingSinceMs);
        RecordProperty("kept_out_s_" + std::to_string(&row - rows), int(longestMs / 1000));
        EXPECT_LE(longestMs, row.longestS * 1000) << "kept out " << longestMs / 1000 << " s";
        EXPECT_EQ(taken, row.newcomerPictures);
        EXPECT_EQ(newcomerCut, 0);
        EXPECT_EQ(arrived, row.newcomerSize >= 64 ? taken : 0);
        EXPECT_EQ(honestCut, 0) << "an honest picture was cut";
        EXPECT_LE(core->Pictures().Count(), kMaxAllPictures);
        EXPECT_LE(core->Pictures().Bytes(), kMaxAllPictureBytes);
    }
}

// What the receiving side keeps per peer goes once there is nothing left to log or count: 2,000
// peers each refused once and 300 whose pictures all ended leave no entry a day later; what a
// refused peer's last lines left out is logged when its entry goes.
TEST_F(RecvCore, RefusedAndGonePeersLeaveNoEntriesBehind) {
    uint32_t sendId = 70000;
    for (int32_t peer = 100000; peer < 102000; ++peer)
        FromServer(Offer(++sendId, QStringLiteral("x.txt"), 10, 1, 0, kOwn, PT_FILE_OFFER_IN, peer));
    EXPECT_EQ(core->RefusalLogEntries(), 2000u);
    for (int32_t peer = 200000; peer < 200300; ++peer) {
        const RecvStep step =
            FromServer(Offer(++sendId, QStringLiteral("p.png"), 10, 1, 0, kOwn, PT_FILE_OFFER_IN, peer));
        ASSERT_EQ(step.offers.size(), 1u);
        FromServer(Message(PT_FILE_CANCEL_IN, sendId, step.offers[0].m_recvId, peer));
        nowMs += 100;
    }
    EXPECT_EQ(core->Pictures().Count(), 0u);
    EXPECT_GE(core->Pictures().PeerEntries(), 300u);
    // One peer offers on: its left-out refusals are logged when its entry goes.
    QStringList log;
    for (int i = 0; i < 30; ++i)
        log += FromServer(Offer(++sendId, QStringLiteral("y.txt"), 10, 1, 0, kOwn, PT_FILE_OFFER_IN, kPeer)).log;
    for (int hour = 1; hour <= 24; ++hour) {
        nowMs += 3600 * 1000;
        log += FromServer(Message(PT_FILE_CANCEL_IN, 1, 1)).log;
    }
    EXPECT_EQ(core->RefusalLogEntries(), 0u);
    EXPECT_EQ(core->Pictures().PeerEntries(), 0u);
    EXPECT_EQ(log.filter(QStringLiteral("refused an offer of %1").arg(kPeer)).size(), 10);
    EXPECT_EQ(log.filter(QStringLiteral("20 more offers of %1 were refused").arg(kPeer)).size(), 1);
}

// What a peer's offers may make this side keep is bounded per peer: an offer beyond its bound is
// refused, and its sender is told why by a red line in its chat, once a period however often it
// offers; the person's window of the peer is told as often. An offer of another peer comes in,
// and once the person answered one, the peer's next offer does too.
TEST_F(RecvCore, AnOfferBeyondThePeersBoundIsRefusedWithTheReasonToldOnceAPeriod) {
    std::vector<uint32_t> listed;
    uint32_t sendId = 20000;
    for (int i = 0; i < kMaxPeerTransfersListed; ++i) {
        const RecvStep step = FromServer(Offer(++sendId, QStringLiteral("doc%1.txt").arg(i), 1000));
        ASSERT_EQ(step.offers.size(), 1u) << i;
        listed.push_back(step.offers[0].m_recvId);
    }
    core->FindItem(listed.back())->m_ownerWindow->Set(&window);
    const RecvStep refused = FromServer(Offer(++sendId, QStringLiteral("more.txt"), 1000));
    EXPECT_TRUE(refused.offers.empty());
    EXPECT_EQ(Sent(refused), (QStringList{ToServer(PT_FILE_REJECT), ToServer(PT_TEXT)}));
    CPackText told;
    ASSERT_EQ(told.Read(testsupport::u8data(refused.sends[1].bytes), testsupport::u32size(refused.sends[1].bytes)), 1);
    EXPECT_EQ(told.GetToUid(), uint32_t(kPeer));
    EXPECT_TRUE(told.GetText().contains(QStringLiteral("文件请求过多"))) << qPrintable(told.GetText());
    EXPECT_TRUE(told.GetText().contains(QStringLiteral("more.txt")));
    EXPECT_EQ(Codes(refused), std::vector<uintptr_t>{FILE_EVENT_OFFERS_REFUSED});
    ASSERT_EQ(refused.log.size(), 1);
    EXPECT_TRUE(refused.log[0].contains(QStringLiteral("refused"))) << qPrintable(refused.log[0]);
    EXPECT_EQ(core->ItemCount(), kMaxPeerTransfersListed) << "nothing kept of it";
    // Offering on within the period: refused, the reason not told again.
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(Sent(FromServer(Offer(++sendId, QStringLiteral("more.txt"), 1000))),
                  QStringList{ToServer(PT_FILE_REJECT)});
    nowMs += 10000;
    EXPECT_EQ(Sent(FromServer(Offer(++sendId, QStringLiteral("more.txt"), 1000))).size(), 2) << "the next period";
    EXPECT_EQ(FromServer(Offer(++sendId, QStringLiteral("other.txt"), 1000, 0, 0, kOwn, PT_FILE_OFFER_IN, kPeer + 1))
                  .offers.size(),
              1u)
        << "another peer's";
    core->OnThreadMessage(WM_FILERECV_REJECT, listed.front());
    const RecvStep again = FromServer(Offer(++sendId, QStringLiteral("more.txt"), 1000));
    ASSERT_EQ(again.offers.size(), 1u);
    EXPECT_EQ(Sent(again), QStringList{ToServer(PT_FILE_OFFER_ACK)});
    // A repeated offer of one still listed is answered as before, also at the bound.
    EXPECT_EQ(Sent(FromServer(Offer(20002, QStringLiteral("doc1.txt"), 1000))),
              QStringList{ToServer(PT_FILE_OFFER_ACK)});
}

// Five accounts offer 1,000 files each and never cancel, offering each again every minute as a
// sender does while it waits. Honest colleagues offer one file every few minutes: each is
// listed in the step it arrives, the newest waiting offer of the largest holder giving way (its
// sender refused and told why, the person's window told it ended); the attackers' own offers at
// the bound only move places among themselves, and never the honest ones'. Nothing lists more
// than the bound.
TEST_F(RecvCore, AccountsHoldingTheListedBoundNeverKeepAnotherPeersOfferOut) {
    constexpr int kAttackers = 5;
    std::map<int32_t, std::vector<uint32_t>> offered; // the send ids each attacker keeps offering
    uint32_t sendId = 100000;
    int refusedAttackers = 0;
    for (int a = 0; a < kAttackers; ++a) {
        const int32_t peer = 900 + a;
        for (int i = 0; i < kMaxPeerTransfersListed; ++i) {
            const RecvStep step =
                FromServer(Offer(++sendId, QStringLiteral("x%1.bin").arg(i), 10, 0, 0, kOwn, PT_FILE_OFFER_IN, peer));
            if (!step.offers.empty()) {
                offered[peer].push_back(sendId);
                core->FindItem(step.offers[0].m_recvId)->m_ownerWindow->Set(&window);
            } else {
                ++refusedAttackers;
            }
            ASSERT_LE(core->ItemCount(), kMaxTransfersListed);
        }
    }
    EXPECT_EQ(core->ItemCount(), kMaxTransfersListed);
    // The fifth account's offers took places of the others' until all held as many.
    std::map<int32_t, int> held;
    const CFileItemArray items = core->Items();
    for (int i = 0; i < items.GetCount(); ++i)
        ++held[items.GetAt(i)->m_peerUid];
    for (const auto& [peer, count] : held)
        EXPECT_NEAR(count, kMaxTransfersListed / kAttackers, 1) << peer;
    EXPECT_NEAR(refusedAttackers, kMaxPeerTransfersListed - kMaxTransfersListed / kAttackers, 1);
    std::vector<uint32_t> honest;
    std::vector<std::pair<int32_t, uint32_t>> honestOffers; // (peer, send id), offered again each minute
    int gaveWay = 0;
    for (int minute = 1; minute <= 30; ++minute) {
        nowMs += 60000;
        // The attackers offer every listed one again, and offer anew those that were refused.
        for (auto& [peer, ids] : offered)
            for (uint32_t& id : ids) {
                const RecvStep step =
                    FromServer(Offer(id, QStringLiteral("x.bin"), 10, 0, 0, kOwn, PT_FILE_OFFER_IN, peer));
                if (Sent(step).contains(ToServer(PT_FILE_REJECT)))
                    id = ++sendId;
            }
        for (const auto& [peer, id] : honestOffers)
            ASSERT_EQ(Sent(FromServer(Offer(id, QStringLiteral("honest.doc"), 10, 0, 0, kOwn, PT_FILE_OFFER_IN, peer))),
                      QStringList{ToServer(PT_FILE_OFFER_ACK)});
        if (minute % 3 != 0)
            continue;
        const int32_t colleague = 2000 + minute;
        const RecvStep step =
            FromServer(Offer(++sendId, QStringLiteral("honest.doc"), 10, 0, 0, kOwn, PT_FILE_OFFER_IN, colleague));
        ASSERT_EQ(step.offers.size(), 1u) << "the honest offer at minute " << minute << " was not listed";
        honest.push_back(step.offers[0].m_recvId);
        honestOffers.emplace_back(colleague, sendId);
        EXPECT_TRUE(Sent(step).contains(ToServer(PT_FILE_OFFER_ACK)));
        EXPECT_TRUE(Sent(step).contains(ToServer(PT_FILE_REJECT))) << "an attacker's offer gave way";
        const std::vector<uintptr_t> codes = Codes(step);
        gaveWay += int(std::count(codes.begin(), codes.end(), FILE_EVENT_OFFER_GAVE_WAY));
        EXPECT_LE(core->ItemCount(), kMaxTransfersListed);
    }
    EXPECT_EQ(gaveWay, 10);
    for (const uint32_t id : honest) {
        const FileItemRef item = core->FindItem(id);
        ASSERT_TRUE(item) << "an honest offer was pushed out";
        EXPECT_EQ(item->m_stop, 0);
    }
    // The honest ones are taken and arrive.
    const FileItemRef first = core->FindItem(honest.front());
    first->m_ownerWindow->Set(&window);
    EXPECT_EQ(core->SetItemSavePath(first->m_recvId, dir.filePath(QStringLiteral("honest.doc"))), 1);
    EXPECT_EQ(Kinds(core->OnThreadMessage(WM_FILERECV_ACCEPT, first->m_recvId)), QStringList{"33>server"});
}

// An offer waiting for the person ends once its sender has not offered it again for five of its
// one-minute periods (it stopped offering it, or went offline): the window is told, the list frees
// its place. One the sender keeps offering stays, and one the person took never lapses.
TEST_F(RecvCore, AWaitingOfferWhoseSenderStoppedOfferingItEnds) {
    const int64_t lapse = FileRecvCore::Timing{}.offerLapseMs;
    EXPECT_EQ(lapse, 5 * 60000);
    const auto listed = [&](uint32_t sendId) {
        const RecvStep step = FromServer(Offer(sendId, QStringLiteral("f%1.txt").arg(sendId), 10));
        EXPECT_EQ(step.offers.size(), 1u);
        const uint32_t id = step.offers.empty() ? 0 : step.offers[0].m_recvId;
        core->FindItem(id)->m_ownerWindow->Set(&window);
        return id;
    };
    const uint32_t silent = listed(1);
    const uint32_t kept = listed(2);
    const uint32_t taken = listed(3);
    ASSERT_EQ(core->SetItemSavePath(taken, dir.filePath(QStringLiteral("taken.txt"))), 1);
    core->OnThreadMessage(WM_FILERECV_ACCEPT, taken);
    const auto tick = [&] { return core->OnThreadMessage(0, 0); };
    int64_t endedAt = -1;
    const int64_t start = nowMs;
    for (int second = 1; second <= 15 * 60; ++second) {
        nowMs += 1000;
        std::vector<RecvStep::Report> reports = tick().reports;
        if (second % 60 == 0) {
            const RecvStep again = FromServer(Offer(2, QStringLiteral("f2.txt"), 10));
            reports.insert(reports.end(), again.reports.begin(), again.reports.end());
        }
        for (const RecvStep::Report& r : reports)
            if (r.code == FILE_EVENT_OFFER_LAPSED) {
                EXPECT_EQ(r.item->m_recvId, silent);
                EXPECT_EQ(endedAt, -1) << "ended twice";
                endedAt = nowMs - start;
            }
    }
    EXPECT_EQ(endedAt, lapse);
    EXPECT_EQ(core->FindItem(silent), nullptr) << "its place is free";
    ASSERT_TRUE(core->FindItem(kept));
    EXPECT_EQ(core->FindItem(kept)->m_stop, 0);
    ASSERT_TRUE(core->FindItem(taken)) << "a transfer the person took is no waiting offer";
    EXPECT_EQ(core->FindItem(taken)->m_stop, 0);
}

// An offline file the bounds hold back is not answered (the server would forget it) and waits
// here: the server offers it to this run again only at the next sign-in. Once there is room it
// is listed and answered; one offered again meanwhile is held once.
TEST_F(RecvCore, AnOfflineFileHeldBackByTheBoundIsListedOnceThereIsRoom) {
    std::vector<uint32_t> listed;
    uint32_t sendId = 30000;
    for (int i = 0; i < kMaxPeerTransfersListed; ++i)
        listed.push_back(FromServer(Offer(++sendId, QStringLiteral("f%1.txt").arg(i), 10)).offers.at(0).m_recvId);
    const RecvStep held = FromServer(Offer(777, QStringLiteral("late.doc"), 10, 0, 0, kOwn, PT_OFFLINE_FILE));
    EXPECT_TRUE(held.offers.empty());
    EXPECT_TRUE(held.sends.empty()) << "not even the listing status";
    EXPECT_TRUE(FromServer(Offer(777, QStringLiteral("late.doc"), 10, 0, 0, kOwn, PT_OFFLINE_FILE)).sends.empty());
    EXPECT_TRUE(core->OnThreadMessage(0, 0).offers.empty()) << "still no room";
    const RecvStep room = core->OnThreadMessage(WM_FILERECV_REJECT, listed.front());
    ASSERT_EQ(room.offers.size(), 0u) << "listed before the next input";
    const RecvStep next = core->OnThreadMessage(0, 0);
    ASSERT_EQ(next.offers.size(), 1u);
    EXPECT_EQ(next.offers[0].m_offline, 1u);
    EXPECT_EQ(next.offers[0].m_fileName, QStringLiteral("late.doc"));
    EXPECT_EQ(Sent(next), QStringList{ToServer(PT_OFFLINE_FILE_ACK)});
    EXPECT_TRUE(core->OnThreadMessage(0, 0).offers.empty()) << "listed once";
    EXPECT_EQ(core->ItemCount(), kMaxPeerTransfersListed);
}

// 300 files offered at once by one colleague are all listed, none refused; saved all in one step
// (the person's one click), each arrives whole.
TEST_F(RecvCore, ABurstOfThreeHundredFilesIsTakenInOneStepAndArrivesWhole) {
    constexpr int kFiles = 300;
    // As the receive thread has it: the note of transfers is not rewritten before each step returns.
    core->SetJournalWrittenAside(true);
    std::vector<std::pair<uint32_t, uint32_t>> ids; // (send id, receive id)
    for (int i = 0; i < kFiles; ++i) {
        const uint32_t sendId = 5000 + uint32_t(i);
        const RecvStep step = FromServer(Offer(sendId, QStringLiteral("burst%1.bin").arg(i), 64 + uint64_t(i)));
        ASSERT_EQ(step.offers.size(), 1u) << i;
        EXPECT_EQ(Sent(step), QStringList{ToServer(PT_FILE_OFFER_ACK)});
        ids.emplace_back(sendId, step.offers[0].m_recvId);
        core->FindItem(step.offers[0].m_recvId)->m_ownerWindow->Set(&window);
    }
    const QString folder = dir.filePath(QStringLiteral("burst"));
    ASSERT_TRUE(QDir().mkpath(folder));
    for (int i = 0; i < kFiles; ++i)
        ASSERT_EQ(core->SetItemSavePath(ids[i].second, folder + QStringLiteral("/burst%1.bin").arg(i)), 1);
    int accepts = 0;
    for (const auto& [sendId, id] : ids)
        accepts += int(Sent(core->OnThreadMessage(WM_FILERECV_ACCEPT, id)).count(ToServer(PT_FILE_ACCEPT)));
    EXPECT_EQ(accepts, kFiles);
    int done = 0;
    for (int i = 0; i < kFiles; ++i) {
        const auto [sendId, id] = ids[i];
        Direct(sendId, id);
        QByteArray content;
        for (int b = 0; b < 64 + i; ++b)
            content += char((b * 31 + i) & 0xff);
        FromPeer(Data(PT_FILE_CHUNK, sendId, id, 0, content));
        const RecvStep end = FromPeer(Data(PT_FILE_END, sendId, id, uint64_t(content.size()), {}));
        const std::vector<uintptr_t> codes = Codes(end);
        done += int(std::count(codes.begin(), codes.end(), FILE_EVENT_RECV_DONE));
        EXPECT_EQ(readFile(folder + QStringLiteral("/burst%1.bin").arg(i)), content) << i;
    }
    EXPECT_EQ(done, kFiles);
}

// An offer cancelled before any window showed it leaves nothing listed: a sender that offers and
// cancels on and on costs this side a record for the moment between the two.
TEST_F(RecvCore, AnOfferCancelledBeforeAnyWindowTookItLeavesNothing) {
    for (uint32_t sendId = 40001; sendId <= 40200; ++sendId) {
        const RecvStep offered = FromServer(Offer(sendId, QStringLiteral("x%1.txt").arg(sendId), 1000));
        ASSERT_EQ(offered.offers.size(), 1u);
        // Every other cancel names the receive id the acknowledgement told; the rest name none.
        const uint32_t recvId = sendId % 2 ? offered.offers[0].m_recvId : 0xFFFFFFFFu;
        const RecvStep cancelled = FromServer(Message(PT_FILE_CANCEL_IN, sendId, recvId));
        EXPECT_TRUE(cancelled.sends.empty());
        EXPECT_TRUE(core->FindItem(offered.offers[0].m_recvId) == nullptr) << sendId;
    }
    EXPECT_EQ(core->ItemCount(), 0);
}

} // namespace

// --- a sender that falls silent, and what a run leaves the next ------------------------------------

// Once accepted, a transfer whose sender (and the server on its behalf) says nothing more ends
// after a bounded silence, wherever it stood, and keeps what arrived: the same file offered again
// by the same peer is received into the same place, which continues it. One that holds every byte
// and only never heard the end is whole all the same: it takes its name, and its sender hears so
// through the server.
TEST_F(RecvCore, ATransferWhoseSenderFallsSilentEndsAndIsContinuedWhenOfferedAgain) {
    enum class At { Handshake, MidFile, EveryByte };
    const struct {
        const char* what;
        At at;
    } rows[] = {{"still looking for a path", At::Handshake},
                {"in the middle of the file", At::MidFile},
                {"with every byte but no end", At::EveryByte}};
    uint32_t sendId = 300;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ++sendId;
        const QString target = dir.filePath(QStringLiteral("silent-%1.bin").arg(sendId));
        const uint32_t id = Accepted(sendId, QStringLiteral("silent.bin"), 10, target);
        if (row.at != At::Handshake) {
            Direct(sendId, id);
            FromPeer(Data(PT_FILE_CHUNK, sendId, id, 0, row.at == At::MidFile ? "12345" : "1234567890"));
        }
        const int limit = FileRecvCore::Timing{}.senderSilentTicks;
        const uintptr_t expected = row.at == At::EveryByte ? FILE_EVENT_RECV_DONE : FILE_EVENT_RECV_STALLED;
        int ended = 0;
        int endedAt = 0;
        QStringList confirmed;
        for (int tick = 1; tick <= limit + 5; ++tick) {
            const RecvStep step = core->OnTimer(id);
            for (uintptr_t code : Codes(step)) {
                if (code != FILE_EVENT_RECV_DONE && code != FILE_EVENT_RECV_STALLED && code != FILE_EVENT_RECV_FAILED)
                    continue;
                EXPECT_EQ(code, expected);
                if (!ended++)
                    endedAt = tick;
            }
            if (endedAt == tick)
                confirmed = Kinds(step);
        }
        EXPECT_EQ(ended, 1);
        EXPECT_EQ(endedAt, limit + 1);
        EXPECT_NE(core->FindItem(id)->m_stop, 0);
        if (row.at == At::EveryByte) {
            EXPECT_EQ(readFile(target), QByteArray("1234567890"));
            EXPECT_TRUE(confirmed.contains(QStringLiteral("42>server"))) << confirmed.join(' ').toStdString();
        } else {
            EXPECT_FALSE(QFileInfo::exists(target)) << "never named without every byte";
        }
        if (row.at == At::MidFile) {
            EXPECT_EQ(readFile(target + ".imb").size(), 5);
        }
        core->OnThreadMessage(WM_FILERECV_CLOSE, id);

        // Offered again: it knows where the body lies.
        const RecvStep again = FromServer(Offer(sendId + 1000, QStringLiteral("silent.bin"), 10));
        ASSERT_EQ(again.offers.size(), 1u);
        const FileItemRef offered = core->FindItem(again.offers[0].m_recvId);
        if (row.at == At::MidFile)
            EXPECT_EQ(offered->m_resumePath, target);
        else
            EXPECT_NE(offered->m_resumePath, target) << "nothing of it is left to resume";
        core->OnThreadMessage(WM_FILERECV_REJECT, offered->m_recvId);
    }
}

// Holding every byte, the receiver only lacks the end (its answer was lost with the path): past
// the direct silence limit it asks for it at the peer's address and at the server's, less and less
// often, and never starts the path stages over (a file's sender gives up on a public-address stage).
TEST_F(RecvCore, AReceiverHoldingEveryByteAsksForTheEndDirectlyAndThroughTheServer) {
    const QString target = dir.filePath(QStringLiteral("whole.bin"));
    const uint32_t id = Accepted(401, QStringLiteral("whole.bin"), 10, target);
    Direct(401, id);
    FromPeer(Data(PT_FILE_CHUNK, 401, id, 0, "1234567890"));
    const FileRecvCore::Timing timing;
    for (int tick = 1; tick <= timing.directSilentTicks; ++tick)
        ASSERT_EQ(Kinds(core->OnTimer(id)), QStringList{"39>peer"}) << tick;
    std::vector<int> asked;
    for (int tick = timing.directSilentTicks + 1; tick <= 150; ++tick) {
        const RecvStep step = core->OnTimer(id);
        if (step.sends.empty())
            continue;
        ASSERT_EQ(Kinds(step), (QStringList{"39>peer", "39>server"})) << tick;
        EXPECT_EQ(OffsetOf(step.sends[1].bytes), 10u);
        asked.push_back(tick);
    }
    std::vector<int> gaps;
    for (size_t i = 1; i < asked.size(); ++i)
        gaps.push_back(asked[i] - asked[i - 1]);
    EXPECT_EQ(asked.front(), timing.directSilentTicks + 2);
    EXPECT_EQ(gaps, (std::vector<int>{4, 8, 16, 32, 32, 32}));
    // The end, passed on by the server, completes it; the done goes back the way the end came.
    const RecvStep end = Relayed(Data(PT_FILE_END, 401, id, 0, {}));
    EXPECT_EQ(Kinds(end), QStringList{"42>server"});
    EXPECT_EQ(Codes(end), std::vector<uintptr_t>{FILE_EVENT_RECV_DONE});
    EXPECT_EQ(readFile(target), QByteArray("1234567890"));
}

// A run that ended without warning (killed, a power cut) left its note of transfers: the next
// run for the same user takes each up once the user signed in. A body whole by its header takes its
// name and the sender hears it arrived (a done through the server, which it takes for an hour); a
// body in part, or a folder, is told as left for a resume; a file named before the done went out is
// confirmed again and told as named by the last run (whose end may have come before the person saw
// it); one whose body is gone (or never written) is told as not received, and not kept.
TEST_F(RecvCore, ARunStartedAgainTakesUpWhatItsLastRunLeft) {
    const auto accepted = [&](uint32_t sendId, const QString& name, const QByteArray& written, uint64_t size) {
        const QString target = dir.filePath(name);
        const uint32_t id = Accepted(sendId, name, size, target);
        Direct(sendId, id);
        if (!written.isEmpty())
            FromPeer(Data(PT_FILE_CHUNK, sendId, id, 0, written));
        return target;
    };
    const QString whole = accepted(501, QStringLiteral("whole.bin"), "0123456789", 10);
    const QString part = accepted(502, QStringLiteral("part.bin"), "0123", 10);
    const QString named = accepted(503, QStringLiteral("named.bin"), "abc", 3);
    const uint32_t namedId = core->Journal().Find(kPeer, 503)->recvId;
    const int64_t namedAt = wallMs;
    ASSERT_EQ(Codes(FromPeer(Data(PT_FILE_END, 503, namedId, 0, {}))), std::vector<uintptr_t>{FILE_EVENT_RECV_DONE});
    wallMs += 5000;
    const QString gone = accepted(504, QStringLiteral("gone.bin"), "xy", 10);
    QFile::remove(gone + ".imb");
    const QString folder = dir.filePath(QStringLiteral("tree"));
    {
        const uint32_t id = Accepted(505, QStringLiteral("tree"), 100, folder, 1);
        Direct(505, id);
        FromPeer(Data(PT_FILE_CHUNK, 505, id, 0, "abc", Entry{QStringLiteral("\\"), QStringLiteral("a.txt")}));
    }
    ASSERT_EQ(core->Journal().Entries().size(), 5u);

    Restart();
    session.messages.clear();
    // Nothing happens before someone signs in.
    uid = 0;
    EXPECT_TRUE(core->OnThreadMessage(WM_FILERECV_SIGNED_IN, 0).leftovers.empty());
    uid = kOwn;
    const RecvStep signedIn = core->OnThreadMessage(WM_FILERECV_SIGNED_IN, kOwn);

    std::map<QString, ReceiveLeftover> told;
    for (const ReceiveLeftover& left : signedIn.leftovers)
        told[left.name] = left;
    ASSERT_EQ(told.size(), 5u);
    EXPECT_TRUE(told[QStringLiteral("named.bin")].finished);
    EXPECT_TRUE(told[QStringLiteral("named.bin")].namedBefore);
    EXPECT_EQ(told[QStringLiteral("named.bin")].namedAtMs, namedAt) << "when the last run named it";
    EXPECT_EQ(told[QStringLiteral("named.bin")].path, named);
    EXPECT_EQ(told[QStringLiteral("named.bin")].received, 3u);
    EXPECT_FALSE(told[QStringLiteral("whole.bin")].namedBefore) << "named only now";
    EXPECT_FALSE(told[QStringLiteral("gone.bin")].finished);
    EXPECT_EQ(told[QStringLiteral("gone.bin")].received, 0u);
    EXPECT_TRUE(told[QStringLiteral("whole.bin")].finished);
    EXPECT_EQ(readFile(whole), QByteArray("0123456789"));
    EXPECT_FALSE(QFileInfo::exists(whole + ".imb") || QFileInfo::exists(whole + ".imh"));
    EXPECT_FALSE(told[QStringLiteral("part.bin")].finished);
    EXPECT_EQ(told[QStringLiteral("part.bin")].received, 4u);
    EXPECT_EQ(told[QStringLiteral("part.bin")].size, 10u);
    EXPECT_TRUE(told[QStringLiteral("tree")].folder);
    EXPECT_FALSE(told[QStringLiteral("tree")].finished);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(std::count_if(session.messages.begin(), session.messages.end(),
                            [](const auto& m) { return m.first == WM_SESSION_FILE_LEFTOVER; }),
              5);

    // Dones through the server for what is whole: the body named now, and the file named before.
    std::map<uint32_t, uint64_t> dones;
    for (const RecvDatagram& d : signedIn.sends) {
        RecvStep one;
        one.sends.push_back(d);
        ASSERT_EQ(Kinds(one), QStringList{"42>server"});
        CPackFileData done;
        ASSERT_EQ(done.Read(testsupport::u8data(d.bytes), testsupport::u32size(d.bytes)), 1);
        EXPECT_EQ(done.GetToUid(), uint32_t(kPeer));
        dones[done.GetSendId()] = done.GetOffset();
    }
    EXPECT_EQ(dones, (std::map<uint32_t, uint64_t>{{501, 10}, {503, 3}}));
    // A sender still resending its end through the server hears the done again.
    EXPECT_EQ(Kinds(Relayed(Data(PT_FILE_END, 503, namedId, 0, {}))), QStringList{"42>server"});

    // Taken up once: the note keeps only what waits for a resume.
    EXPECT_TRUE(core->OnThreadMessage(WM_FILERECV_SIGNED_IN, kOwn).leftovers.empty());
    Restart();
    EXPECT_TRUE(core->OnThreadMessage(WM_FILERECV_SIGNED_IN, kOwn).leftovers.empty());
    QStringList left;
    for (const ReceiveJournalEntry& e : core->Journal().Entries())
        left << e.name;
    left.sort();
    EXPECT_EQ(left, (QStringList{QStringLiteral("part.bin"), QStringLiteral("tree")}));
    // The part is continued when offered again; accepted, the resume asks for the rest.
    const RecvStep again = FromServer(Offer(602, QStringLiteral("part.bin"), 10));
    ASSERT_EQ(again.offers.size(), 1u);
    EXPECT_EQ(core->FindItem(again.offers[0].m_recvId)->m_resumePath, part);

    // A month later a body left is no longer remembered.
    wallMs += FileRecvCore::Timing{}.leftNoteMs + 1000;
    Restart();
    core->OnThreadMessage(WM_FILERECV_SIGNED_IN, kOwn);
    EXPECT_TRUE(core->Journal().Entries().empty());
}

// Saved over a file that was there, accepted, and the run ended before the first byte: the next run
// tells the person, but neither names nor confirms anything; the file that was there stays.
TEST_F(RecvCore, ARunStartedAgainConfirmsNothingItNeverReceived) {
    const QString target = dir.filePath(QStringLiteral("report.doc"));
    writeFile(target, QByteArray("the person's own, 23 b."));
    const uint32_t id = Accepted(701, QStringLiteral("report.doc"), 50000, target);
    Q_UNUSED(id);
    Restart();
    const RecvStep signedIn = core->OnThreadMessage(WM_FILERECV_SIGNED_IN, kOwn);
    EXPECT_TRUE(signedIn.sends.empty()) << Kinds(signedIn).join(' ').toStdString();
    ASSERT_EQ(signedIn.leftovers.size(), 1u);
    EXPECT_FALSE(signedIn.leftovers[0].finished);
    EXPECT_EQ(signedIn.leftovers[0].received, 0u);
    EXPECT_EQ(readFile(target), QByteArray("the person's own, 23 b."));
}

// A run started again confirms what its last run received whole through the server, and says it
// again after gaps doubling from two ticks: one datagram may be lost, and nothing would ask again.
TEST_F(RecvCore, ARunStartedAgainRepeatsItsConfirmation) {
    const QString target = dir.filePath(QStringLiteral("again.bin"));
    const uint32_t id = Accepted(711, QStringLiteral("again.bin"), 4, target);
    Direct(711, id);
    FromPeer(Data(PT_FILE_CHUNK, 711, id, 0, "abcd"));
    Restart();
    const RecvStep signedIn = core->OnThreadMessage(WM_FILERECV_SIGNED_IN, kOwn);
    ASSERT_EQ(Kinds(signedIn), QStringList{"42>server"});
    EXPECT_TRUE(std::count(signedIn.timers.begin(), signedIn.timers.end(),
                           std::make_pair(FileRecvCore::kRepeatTimer, true)) == 1);
    const FileRecvCore::Timing timing;
    std::vector<int> at;
    bool stopped = false;
    for (int tick = 1; tick <= 1200 && !stopped; ++tick) {
        nowMs += timing.tickMs;
        const RecvStep step = core->OnTimer(FileRecvCore::kRepeatTimer);
        if (!step.sends.empty()) {
            EXPECT_EQ(Kinds(step), QStringList{"42>server"}) << tick;
            at.push_back(tick);
        }
        stopped = std::count(step.timers.begin(), step.timers.end(), std::make_pair(FileRecvCore::kRepeatTimer, false));
    }
    EXPECT_TRUE(stopped);
    ASSERT_EQ(int(at.size()), timing.confirmRepeats);
    std::vector<int> gaps;
    for (size_t i = 0; i < at.size(); ++i)
        gaps.push_back(at[i] - (i == 0 ? 0 : at[i - 1]));
    EXPECT_EQ(gaps, (std::vector<int>{2, 4, 8, 16, 32, 64, 128, 256, 512}));
}

// A sender whose machine slept longer than a completed transfer is remembered resends its end
// through the server: the note of transfers still names the done for an hour, and answers it there.
TEST_F(RecvCore, AnEndPassedOnAfterTheKeepIsAnsweredFromTheNote) {
    const QString target = dir.filePath(QStringLiteral("slept.bin"));
    const uint32_t id = Accepted(721, QStringLiteral("slept.bin"), 3, target);
    Direct(721, id);
    FromPeer(Data(PT_FILE_CHUNK, 721, id, 0, "xyz"));
    ASSERT_EQ(Codes(FromPeer(Data(PT_FILE_END, 721, id, 0, {}))), std::vector<uintptr_t>{FILE_EVENT_RECV_DONE});
    core->OnThreadMessage(WM_FILERECV_CLOSE, id);
    const FileRecvCore::Timing timing;
    nowMs += timing.completedKeepMs + 60000;
    wallMs += timing.completedKeepMs + 60000;
    const RecvStep relayed = Relayed(Data(PT_FILE_END, 721, id, 0, {}));
    ASSERT_EQ(Kinds(relayed), QStringList{"42>server"});
    EXPECT_EQ(OffsetOf(relayed.sends[0].bytes), 3u);
    EXPECT_TRUE(Sent(FromPeer(Data(PT_FILE_END, 721, id, 0, {}))).isEmpty())
        << "straight from an address, only what is remembered is answered";
    wallMs += timing.endedNoteMs;
    EXPECT_TRUE(Sent(Relayed(Data(PT_FILE_END, 721, id, 0, {}))).isEmpty()) << "an hour on, nothing";
}

// What the note names outside the folders received files go to is left alone at sign-in: nothing is
// named or confirmed there, and the note of it is kept.
TEST_F(RecvCore, ANoteOutsideTheReceiveFoldersIsNotActedOn) {
    const QString inside = dir.filePath(QStringLiteral("recv"));
    const QString outside = dir.filePath(QStringLiteral("elsewhere"));
    QDir().mkpath(inside);
    QDir().mkpath(outside);
    const QString there = outside + QStringLiteral("/x.bin");
    const uint32_t id = Accepted(731, QStringLiteral("x.bin"), 4, there);
    Direct(731, id);
    FromPeer(Data(PT_FILE_CHUNK, 731, id, 0, "wxyz"));
    context.receiveFolders = [inside] { return QStringList{inside}; };
    Restart();
    const RecvStep signedIn = core->OnThreadMessage(WM_FILERECV_SIGNED_IN, kOwn);
    EXPECT_TRUE(signedIn.sends.empty());
    EXPECT_TRUE(signedIn.leftovers.empty());
    EXPECT_FALSE(QFileInfo::exists(there));
    EXPECT_TRUE(QFileInfo::exists(there + ".imb"));
    EXPECT_EQ(core->Journal().Entries().size(), 1u);
    // Inside one of them it is.
    context.receiveFolders = [outside] { return QStringList{outside}; };
    Restart();
    EXPECT_EQ(Kinds(core->OnThreadMessage(WM_FILERECV_SIGNED_IN, kOwn)), QStringList{"42>server"});
    EXPECT_EQ(readFile(there), QByteArray("wxyz"));
}
