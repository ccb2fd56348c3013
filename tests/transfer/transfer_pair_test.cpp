// Two clients' real transfer threads (send on one side, receive on the other) against the test
// server, on short intervals: files of the sizes that matter, folder trees, the fall-back stages,
// the refusals and cancellations, a lossy direct path, and a stranger who knows the ids.

#include "core/app_messages.h"
#include "protocol/pack_catalogue.h"
#include "protocol/pack_file.h"
#include "protocol/pack_types.h"
#include "support/direct_path.h"
#include "support/file_bytes.h"
#include "support/loss_proxy.h"
#include "support/packed_folders.h"
#include "support/transfer_pair.h"
#include "support/wait.h"
#include "transfer/file_item.h"
#include "transfer/file_recv_thread.h"
#include "transfer/file_send_core.h"
#include "transfer/file_send_thread.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QUdpSocket>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <vector>

using namespace testsupport;

namespace {

// A ceiling, not a pace: a loaded two-core machine relays a megabyte through the fakes slowly.
constexpr int kPairDeadlineMs = 90000;

// The two threads of a pair on short intervals, with the calls a chat window makes.
struct Clients {
    explicit Clients(TransferPair& p, int directSilentTicks = 20)
        : pair(p), send(p.sender.context), recv(p.receiver.context) {
        CClientFileSendThread::Timing sendTiming;
        sendTiming.resendMs = 100;
        send.SetTiming(sendTiming);
        CClientFileRecvThread::Timing recvTiming;
        recvTiming.tickMs = 30;
        recvTiming.directSilentTicks = directSilentTicks;
        recv.SetTiming(recvTiming);
        started = send.Start() && recv.Start();
        target = pair.receiver.folder.path() + QStringLiteral("/received");
    }
    ~Clients() {
        send.Stop();
        recv.Stop();
        // The windows outlive the threads: hooks that reach the threads go with them.
        pair.sender.chatWindow.onEach = nullptr;
        pair.receiver.sessionWindow.onEach = nullptr;
    }

    // The file to send, in the sender's folder; empty when it could not be written.
    QString writeSource(const QByteArray& content, const QString& name = QStringLiteral("source.bin")) const {
        const QString path = pair.sender.folder.filePath(name);
        return writeBytes(path, content) ? path : QString();
    }
    uint32_t offerFile(const QString& path, uint32_t image = 0) {
        uint64_t created = 0;
        uint64_t modified = 0;
        FileTimesOf(path, created, modified);
        const uint32_t id =
            send.AddItem(path, QFileInfo(path).fileName(), uint64_t(QFileInfo(path).size()), int32_t(pair.receiver.uid),
                         created, modified, &pair.sender.chatWindow, image, 0);
        send.PostThreadMessage(WM_FILESEND_OFFER, id);
        return id;
    }
    uint32_t offerFolder(const QString& path, uint64_t total) {
        const uint32_t id = send.AddFolderItem(path, QFileInfo(path).fileName(), total, int32_t(pair.receiver.uid),
                                               &pair.sender.chatWindow);
        send.PostThreadMessage(WM_FILESEND_OFFER, id);
        return id;
    }
    // Every offer the receiver's user is asked about is accepted into target.
    void acceptAll() { pair.receiver.acceptOffersInto(recv, target); }
    // The receiving side's id of the first offer its session window heard of.
    std::optional<uint32_t> offeredRecvId() const {
        if (!pair.receiver.sessionWindow.waitFor(WM_SESSION_FILE_OFFER, std::nullopt, 1, kPairDeadlineMs))
            return std::nullopt;
        for (const platform::Message& m : pair.receiver.sessionWindow.messages)
            if (const CFileOffer* offer = m.msg == WM_SESSION_FILE_OFFER ? m.valueAs<CFileOffer>() : nullptr)
                return offer->m_recvId;
        return std::nullopt;
    }
    bool bothDone() const {
        return pair.receiver.chatWindow.waitFor(WM_APP_EVENT, FILE_EVENT_RECV_DONE, 1, kPairDeadlineMs) &&
               pair.sender.chatWindow.waitFor(WM_APP_EVENT, FILE_EVENT_SEND_DONE, 1, kPairDeadlineMs);
    }

    TransferPair& pair;
    CClientFileSendThread send;
    CClientFileRecvThread recv;
    bool started = false;
    QString target;
};

// A file offered over a direct path that holds the data back after the first chunk, so that
// the transfer stays under way for as long as a test needs (the receiver does not give up on a
// silent path meanwhile).
struct HeldTransfer {
    explicit HeldTransfer(TransferPair& pair, uint32_t seed)
        : clients(pair, 100000), path(pair, clients.send.Port(), 0), content(patternedBytes(200000, seed)) {
        path.holdData(true);
        const QString source = clients.writeSource(content);
        if (!clients.started || source.isEmpty())
            return;
        sendId = clients.offerFile(source);
        recvId = clients.offeredRecvId();
    }
    // Accepted, and the receiver asked past the first chunk.
    bool underWay() {
        if (!recvId || clients.recv.SetItemSavePath(*recvId, clients.target) != 1)
            return false;
        clients.recv.PostThreadMessage(WM_FILERECV_ACCEPT, *recvId);
        return waitUntil([&] { return path.askedPastFirstChunk().has_value(); }, kPairDeadlineMs);
    }

    Clients clients;
    DirectPath path;
    QByteArray content;
    uint32_t sendId = 0;
    std::optional<uint32_t> recvId; // set once the receiver's user was asked
};

// --- files sent directly ------------------------------------------------------------------------

TEST(TransferPairFiles, EverySizeArrivesWholeDirectlyAndBothSidesAreDone) {
    for (const qint64 size : {qint64(0), qint64(1), qint64(512), qint64(1024 * 1024 + 1)}) {
        SCOPED_TRACE(size);
        TransferPair pair;
        Clients clients(pair);
        ASSERT_TRUE(clients.started);
        const QByteArray content = patternedBytes(size, uint32_t(size) + 3);
        const QString source = clients.writeSource(content);
        ASSERT_FALSE(source.isEmpty());
        clients.acceptAll();
        const uint32_t id = clients.offerFile(source);
        ASSERT_TRUE(clients.bothDone());
        EXPECT_EQ(readFile(clients.target), content);
        EXPECT_EQ(pair.sender.chatWindow.count(WM_APP_EVENT, FILE_EVENT_SEND_DONE), 1);
        EXPECT_EQ(pair.receiver.chatWindow.count(WM_APP_EVENT, FILE_EVENT_RECV_DONE), 1);
        // Each side reports with its own id of the transfer.
        for (const platform::Message& m : pair.sender.chatWindow.messages) {
            if (m.msg == WM_APP_EVENT && m.wParam == FILE_EVENT_SEND_DONE) {
                EXPECT_EQ(m.lParam, intptr_t(id));
            }
        }
        // Nothing went through the server.
        EXPECT_EQ(pair.transfers.delivered(PT_FILE_CHUNK), 0);
        EXPECT_EQ(pair.transfers.delivered(PT_RELAY_CHUNK_IN), 0);
        EXPECT_FALSE(QFileInfo::exists(clients.target + QStringLiteral(".imb")));
        EXPECT_FALSE(QFileInfo::exists(clients.target + QStringLiteral(".imh")));
    }
}

// --- folders ------------------------------------------------------------------------------------

enum class Tail { None, Folder, EmptyFile };

struct FolderCase {
    const char* what;
    std::vector<std::pair<const char*, int>> entries; // relative path ("/" at the end: a folder), bytes
    Tail tail;                                        // what the last entry of the send is
};

const std::vector<std::pair<const char*, int>> kTree = {
    {"a/", 0},     {"a/one.bin", 70000}, {"a/b/", 0},      {"a/b/two.txt", 13}, {"a/b/c/", 0}, {"a/b/c/deep.bin", 3000},
    {"empty/", 0}, {"zero.bin", 0},      {"top.bin", 512},
};

const FolderCase kFolders[] = {
    {"nested folders ending in a subfolder", kTree, Tail::Folder},
    {"nested folders ending in an empty file", kTree, Tail::EmptyFile},
    {"a folder without entries", {}, Tail::None},
};

// The last entry a send of the folder carries.
QString lastEntryName(const QString& folder) {
    CFileItem scanned;
    ScanFolderEntries(scanned.m_entries, folder, folder);
    const int count = scanned.m_entries.GetCount();
    return count ? scanned.m_entries.GetAt(count - 1)->GetName() : QString();
}

// Adds an empty folder or file directly in the folder under a name the file system lists last
// (it lists by a hash of the name): true when one was found.
bool addLastEntry(const QString& folder, Tail tail) {
    for (int i = 0; i < 200; ++i) {
        const QString name = QStringLiteral("tail-%1").arg(i);
        const QString path = folder + QLatin1Char('/') + name;
        const bool made = tail == Tail::Folder ? QDir().mkdir(path) : writeBytes(path, QByteArray());
        if (!made)
            return false;
        if (lastEntryName(folder) == name)
            return true;
        tail == Tail::Folder ? QDir().rmdir(path) : QFile::remove(path);
    }
    return false;
}

TEST(TransferPairFolders, TheTreeArrivesIdentical) {
    for (const FolderCase& c : kFolders) {
        SCOPED_TRACE(c.what);
        TransferPair pair;
        Clients clients(pair);
        ASSERT_TRUE(clients.started);
        const QString source = pair.sender.folder.filePath(QStringLiteral("tree"));
        ASSERT_TRUE(QDir().mkpath(source));
        uint64_t total = 0;
        uint32_t seed = 1;
        for (const auto& [relative, bytes] : c.entries) {
            const QString path = source + QLatin1Char('/') + QLatin1String(relative);
            if (path.endsWith(QLatin1Char('/'))) {
                ASSERT_TRUE(QDir().mkpath(path));
            } else {
                ASSERT_TRUE(writeBytes(path, patternedBytes(bytes, seed++)));
            }
            total += uint64_t(bytes);
        }
        if (c.tail != Tail::None) {
            ASSERT_TRUE(addLastEntry(source, c.tail)) << "no name the file system lists last";
        }
        const QMap<QString, QByteArray> sent = treeDigest(source);

        clients.acceptAll();
        clients.offerFolder(source, total);
        ASSERT_TRUE(clients.bothDone());
        EXPECT_TRUE(QFileInfo(clients.target).isDir());
        EXPECT_EQ(treeDigest(clients.target), sent);
        EXPECT_EQ(pair.receiver.chatWindow.count(WM_APP_EVENT, FILE_EVENT_RECV_DONE), 1);
    }
}

// --- when the direct path fails -----------------------------------------------------------------

struct FallbackCase {
    const char* what;
    qint64 size;
    uint32_t image;
    bool relayed; // carried by the relay family (else it stays where it is)
};

const FallbackCase kFallbacks[] = {
    {"a picture at the relay limit", 1024 * 1024, 1, true},
    {"a picture one byte past the relay limit", 1024 * 1024 + 1, 1, false},
    {"a file that is no picture", 4096, 0, false},
};

TEST(TransferPairFallback, OnlyAPictureWithinTheLimitIsRelayedAndAFileFindsNoPath) {
    for (const FallbackCase& c : kFallbacks) {
        SCOPED_TRACE(c.what);
        TransferPair pair;
        pair.transfers.announceUnreachable(true);
        pair.transfers.carryThroughServer(false);
        // Three seconds of silence before the relay counts as lost: a loaded machine stalls the
        // relayed megabyte longer than the usual short interval, and each restart begins anew.
        Clients clients(pair, 100);
        ASSERT_TRUE(clients.started);
        // The chat window gives up on a transfer that found no path.
        pair.sender.chatWindow.onEach = [&clients](platform::Message& m) {
            if (m.msg == WM_APP_EVENT && m.wParam == FILE_EVENT_NO_PATH)
                clients.send.PostThreadMessage(WM_FILESEND_ABORT, uintptr_t(m.lParam));
        };
        // A picture begins as one.
        const QByteArray content = c.image ? QByteArray::fromHex("89504e470d0a1a0a") + patternedBytes(c.size - 8, 5)
                                           : patternedBytes(c.size, 5);
        const QString name = c.image ? QStringLiteral("picture.png") : QStringLiteral("data.bin");
        const QString source = clients.writeSource(content, name);
        ASSERT_FALSE(source.isEmpty());
        clients.acceptAll();
        const uint32_t id = clients.offerFile(source, c.image);
        const QString saved =
            c.image ? pair.receiver.context.imageFolder(int32_t(pair.sender.uid)) + name : clients.target;

        if (c.relayed) {
            ASSERT_TRUE(clients.bothDone());
            EXPECT_EQ(readFile(saved), content);
            // A relay that falls silent on a loaded machine starts the stages again and is
            // announced once more; the picture still arrives once, whole.
            EXPECT_GE(pair.receiver.chatWindow.count(WM_APP_EVENT, FILE_EVENT_RELAYED), 1);
            EXPECT_EQ(pair.receiver.chatWindow.count(WM_APP_EVENT, FILE_EVENT_RECV_DONE), 1);
            EXPECT_GT(pair.transfers.delivered(PT_RELAY_CHUNK_IN), 0);
            continue;
        }
        if (!c.image) {
            // A file reaches the public-address stage, where the sender gives up on it, and the
            // receiver hears that it goes offline instead.
            ASSERT_TRUE(pair.sender.chatWindow.waitFor(WM_APP_EVENT, FILE_EVENT_NO_PATH, 1, kPairDeadlineMs));
            for (const platform::Message& m : pair.sender.chatWindow.messages) {
                if (m.msg == WM_APP_EVENT && m.wParam == FILE_EVENT_NO_PATH) {
                    EXPECT_EQ(m.lParam, intptr_t(id));
                }
            }
            ASSERT_TRUE(pair.receiver.chatWindow.waitFor(WM_FILERECV_TO_OFFLINE, std::nullopt, 1, kPairDeadlineMs));
            EXPECT_FALSE(clients.send.FindItem(id));
        } else {
            // Past the rendezvous stage no path is left for a picture the relay does not carry: the
            // receiver, who never asked for it, ends it, and its sender hears it refused.
            ASSERT_TRUE(pair.sender.chatWindow.waitFor(WM_FILESEND_REFUSED, std::nullopt, 1, kPairDeadlineMs));
            EXPECT_GE(pair.transfers.delivered(PT_FILE_RECONNECT_IN), 1);
            EXPECT_EQ(pair.sender.chatWindow.count(WM_APP_EVENT, FILE_EVENT_NO_PATH), 0);
        }
        EXPECT_EQ(pair.receiver.chatWindow.count(WM_APP_EVENT, FILE_EVENT_RELAYED), 0);
        EXPECT_EQ(pair.receiver.chatWindow.count(WM_APP_EVENT, FILE_EVENT_RECV_DONE), 0);
        EXPECT_EQ(pair.sender.chatWindow.count(WM_APP_EVENT, FILE_EVENT_SEND_DONE), 0);
        EXPECT_EQ(pair.transfers.delivered(PT_RELAY_CHUNK_REQUEST_IN), 0);
        EXPECT_EQ(pair.transfers.delivered(PT_RELAY_CHUNK_IN), 0);
        EXPECT_FALSE(QFileInfo::exists(saved));
    }
}

// --- offers, refusals and cancellations ---------------------------------------------------------

TEST(TransferPairOffers, AResentOfferMakesOneTransferAtTheReceiver) {
    int acks = 0;
    std::mutex mutex;
    TransferPair::Options options;
    options.serverLossPercent = 0;
    TransferPair pair(options);
    // The receiver's first two answers to the offer are lost on the way to the server, so the
    // sender offers again.
    pair.receiverPath->setWatch([&](const QByteArray& datagram, bool outward) {
        int16_t type = 0;
        if (!outward ||
            !PeekPacketType(reinterpret_cast<const uint8_t*>(datagram.constData()), uint32_t(datagram.size()), type) ||
            type != PT_FILE_OFFER_ACK)
            return true;
        std::lock_guard lock(mutex);
        return ++acks > 2;
    });
    Clients clients(pair);
    ASSERT_TRUE(clients.started);
    const QByteArray content = patternedBytes(40000, 9);
    const QString source = clients.writeSource(content);
    ASSERT_FALSE(source.isEmpty());
    clients.offerFile(source);
    ASSERT_TRUE(waitUntil(
        [&] {
            std::lock_guard lock(mutex);
            return acks >= 3;
        },
        kPairDeadlineMs));
    ASSERT_TRUE(pair.transfers.waitForDelivered(PT_FILE_OFFER_ACK_IN, 1, kPairDeadlineMs));
    EXPECT_GE(pair.transfers.delivered(PT_FILE_OFFER_IN), 3);
    EXPECT_EQ(pair.receiver.sessionWindow.count(WM_SESSION_FILE_OFFER), 1);

    // The one transfer is accepted and arrives once.
    const std::optional<uint32_t> recvId = clients.offeredRecvId();
    ASSERT_TRUE(recvId);
    ASSERT_EQ(clients.recv.SetItemSavePath(*recvId, clients.target), 1);
    clients.recv.PostThreadMessage(WM_FILERECV_ACCEPT, *recvId);
    ASSERT_TRUE(clients.bothDone());
    EXPECT_EQ(readFile(clients.target), content);
    EXPECT_EQ(pair.receiver.sessionWindow.count(WM_SESSION_FILE_OFFER), 1);
    EXPECT_EQ(pair.receiver.chatWindow.count(WM_APP_EVENT, FILE_EVENT_RECV_DONE), 1);
}

enum class Side { Sender, Receiver };

struct EndCase {
    const char* what;
    bool underWay; // the data phase has begun (else the offer waits for the user)
    Side acting;
    uint32_t msg;        // posted to the acting side's thread
    bool peerUid;        // wParam the peer's user id (else the acting side's transfer id)
    uint32_t peerReport; // what the other side's window gets
};

const EndCase kEnds[] = {
    {"the receiver rejects the offer", false, Side::Receiver, WM_FILERECV_REJECT, false, WM_FILESEND_REFUSED},
    {"the sender cancels under way", true, Side::Sender, WM_FILESEND_CANCEL, false, WM_FILERECV_CANCELLED},
    {"the sender's window with the peer closes", true, Side::Sender, WM_FILE_CANCEL_PEER, true, WM_FILERECV_CANCELLED},
    {"the receiver's window with the peer closes", true, Side::Receiver, WM_FILE_CANCEL_PEER, true,
     WM_FILESEND_REFUSED},
};

TEST(TransferPairOffers, EndingATransferOnOneSideEndsThePeersItem) {
    for (const EndCase& c : kEnds) {
        SCOPED_TRACE(c.what);
        TransferPair pair;
        HeldTransfer held(pair, 13);
        Clients& clients = held.clients;
        ASSERT_TRUE(held.recvId);
        const uint32_t sendId = held.sendId;
        const uint32_t recvId = *held.recvId;
        if (c.underWay) {
            ASSERT_TRUE(held.underWay());
        }

        const bool sender = c.acting == Side::Sender;
        FileSendThreadLink& sendLink = clients.send;
        FileRecvThreadLink& recvLink = clients.recv;
        const uintptr_t wParam =
            c.peerUid ? (sender ? pair.receiver.uid : pair.sender.uid) : (sender ? sendId : recvId);
        sender ? sendLink.PostThreadMessage(c.msg, wParam) : recvLink.PostThreadMessage(c.msg, wParam);

        RecordingWindow& peerWindow = sender ? pair.receiver.chatWindow : pair.sender.chatWindow;
        const uint32_t peerId = sender ? recvId : sendId;
        ASSERT_TRUE(peerWindow.waitFor(c.peerReport, peerId, 1, kPairDeadlineMs));
        // The acting side forgot its transfer.
        EXPECT_TRUE(
            waitUntil([&] { return sender ? !clients.send.FindItem(sendId) : !clients.recv.FindItem(recvId); }));
        EXPECT_EQ(pair.receiver.chatWindow.count(WM_APP_EVENT, FILE_EVENT_RECV_DONE), 0);
        EXPECT_EQ(pair.sender.chatWindow.count(WM_APP_EVENT, FILE_EVENT_SEND_DONE), 0);
    }
}

// --- a lossy direct path ------------------------------------------------------------------------

TEST(TransferPairLoss, FourMegabytesArriveWholeOverADirectPathLosingATenthEachWay) {
    TransferPair pair;
    // Losses alone never silence the path for three seconds; a loaded machine's stall of a
    // fraction of one must not send the data the server's way either.
    Clients clients(pair, 100);
    ASSERT_TRUE(clients.started);
    DirectPath path(pair, clients.send.Port(), 10, 2026);
    const QByteArray content = patternedBytes(4 * 1024 * 1024, 17);
    const QString source = clients.writeSource(content);
    ASSERT_FALSE(source.isEmpty());
    clients.acceptAll();
    clients.offerFile(source);
    ASSERT_TRUE(pair.receiver.chatWindow.waitFor(WM_APP_EVENT, FILE_EVENT_RECV_DONE, 1, 60000));
    ASSERT_TRUE(pair.sender.chatWindow.waitFor(WM_APP_EVENT, FILE_EVENT_SEND_DONE, 1, kPairDeadlineMs));
    EXPECT_TRUE(readFile(clients.target) == content);
    const LossProxy::Counts counts = path.proxy().counts();
    EXPECT_GT(counts.droppedOut, 0);
    EXPECT_GT(counts.droppedBack, 0);
    // The data took the direct path, not the server's.
    EXPECT_EQ(pair.transfers.delivered(PT_FILE_CHUNK), 0);
}

// Three of ten datagrams lost each way: the stop-and-wait transfer crawls (about half the requests
// come back), but every answer it gets earns the next, so the file arrives whole.
TEST(TransferPairLoss, AFileArrivesWholeOverADirectPathLosingThreeTenthsEachWay) {
    TransferPair pair;
    Clients clients(pair, 100);
    ASSERT_TRUE(clients.started);
    DirectPath path(pair, clients.send.Port(), 30, 72);
    const QByteArray content = patternedBytes(256 * 1024, 23);
    const QString source = clients.writeSource(content);
    ASSERT_FALSE(source.isEmpty());
    clients.acceptAll();
    clients.offerFile(source);
    ASSERT_TRUE(clients.bothDone());
    EXPECT_TRUE(readFile(clients.target) == content);
    const LossProxy::Counts counts = path.proxy().counts();
    EXPECT_GT(counts.droppedOut, 0);
    EXPECT_GT(counts.droppedBack, 0);
    EXPECT_EQ(pair.transfers.delivered(PT_FILE_CHUNK), 0);
}

// The direct path dies right after the sender's first answer to the request past the last byte:
// that end and every resend of it are lost. The sender ends as sent after its last resend, and its
// chat closes the item at once; the receiver, which holds every byte, finds its way through the
// server later and still hears the end there: it names the file (or folder) and leaves no body.
TEST(TransferPairLoss, APathThatDiesRightAfterTheFirstEndStillEndsWithTheFileNamedOnBothSides) {
    for (const bool folder : {false, true}) {
        SCOPED_TRACE(folder ? "a folder" : "a file");
        TransferPair pair;
        Clients clients(pair);
        ASSERT_TRUE(clients.started);
        DirectPath path(pair, clients.send.Port(), 0);
        path.cutAtFirstEnd(true);
        QMap<QString, QByteArray> sent;
        QByteArray content;
        uint32_t sendId = 0;
        // As the chat does: a send reported done is closed at once.
        pair.sender.chatWindow.onEach = [&](platform::Message& m) {
            if (m.msg == WM_APP_EVENT && m.wParam == FILE_EVENT_SEND_DONE)
                clients.send.PostThreadMessage(WM_FILESEND_CLOSE, sendId);
        };
        clients.acceptAll();
        if (folder) {
            const QString source = pair.sender.folder.filePath(QStringLiteral("tree"));
            ASSERT_TRUE(writeBytes(source + QStringLiteral("/a.bin"), patternedBytes(40000, 3)));
            ASSERT_TRUE(writeBytes(source + QStringLiteral("/sub/b.bin"), patternedBytes(7000, 4)));
            sent = treeDigest(source);
            sendId = clients.offerFolder(source, 47000);
        } else {
            content = patternedBytes(100000, 31);
            const QString source = clients.writeSource(content);
            ASSERT_FALSE(source.isEmpty());
            sendId = clients.offerFile(source);
        }
        ASSERT_TRUE(clients.bothDone()) << "the receiver still waits for an end";
        EXPECT_TRUE(waitUntil([&] { return !clients.send.FindItem(sendId); })) << "the chat closed the send";
        if (folder)
            EXPECT_EQ(treeDigest(clients.target), sent);
        else
            EXPECT_TRUE(readFile(clients.target) == content);
        QStringList bodies;
        for (QDirIterator it(pair.receiver.folder.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
             it.hasNext();) {
            const QString file = it.next();
            if (file.endsWith(QLatin1String(".imb")) || file.endsWith(QLatin1String(".imh")))
                bodies << file;
        }
        EXPECT_EQ(bodies, QStringList{});
        EXPECT_GT(path.proxy().counts().droppedBack, 0) << "the path did die";
        EXPECT_GE(pair.transfers.delivered(PT_FILE_END), 1) << "the end went through the server";
    }
}

// --- a stranger ---------------------------------------------------------------------------------

TEST(TransferPairStranger, WellFormedPacketsFromAnotherHostGetNoAnswerAndWriteNothing) {
    TransferPair pair;
    HeldTransfer held(pair, 21);
    Clients& clients = held.clients;
    ASSERT_TRUE(held.recvId);
    ASSERT_TRUE(held.underWay());
    const uint64_t done = *held.path.askedPastFirstChunk();
    const uint32_t sendId = held.sendId;
    const uint32_t recvId = *held.recvId;

    // Packets as the peers send them, with the transfer's ids.
    const auto packet = [&](int16_t type, uint32_t from, uint32_t to, uint64_t offset, const QByteArray& data) {
        auto p = std::make_unique<CPackFileData>();
        p->SetType(uint16_t(type));
        p->SetFromUid(from);
        p->SetToUid(to);
        p->SetSendId(sendId);
        p->SetRecvId(recvId);
        p->SetOffset(offset);
        p->SetData(reinterpret_cast<const uint8_t*>(data.constData()), uint32_t(data.size()));
        return p->Serialize();
    };
    const QHostAddress local(QHostAddress::LocalHost);
    const uint32_t sender = pair.sender.uid;
    const uint32_t receiver = pair.receiver.uid;

    // The packets name the transfer under way, between its two users.
    ASSERT_TRUE(clients.send.FindItem(sendId));
    ASSERT_TRUE(clients.recv.FindItem(recvId));
    // Even from the peers' own host, another port than the one the receiver spoke from is not
    // the receiver.
    QUdpSocket peerHost;
    ASSERT_TRUE(peerHost.bind(local, 0));
    peerHost.writeDatagram(packet(PT_FILE_CHUNK_REQUEST, receiver, sender, done, {}), local, clients.send.Port());

    QUdpSocket stranger;
    ASSERT_TRUE(stranger.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0));
    const QByteArray forged(4096, 'X');
    stranger.writeDatagram(packet(PT_FILE_CHUNK, sender, receiver, done, forged), local, clients.recv.Port());
    stranger.writeDatagram(packet(PT_FILE_END, sender, receiver, done + uint64_t(forged.size()), {}), local,
                           clients.recv.Port());
    CPackFileMessage hello;
    hello.SetType(PT_FILE_PROBE);
    hello.SetFromUid(sender);
    hello.SetToUid(receiver);
    hello.SetSendId(sendId);
    hello.SetRecvId(recvId);
    stranger.writeDatagram(hello.Serialize(), local, clients.recv.Port());
    stranger.writeDatagram(packet(PT_FILE_CHUNK_REQUEST, receiver, sender, 0, {}), local, clients.send.Port());
    stranger.writeDatagram(packet(PT_FILE_END_ACK, receiver, sender, uint64_t(held.content.size()), {}), local,
                           clients.send.Port());

    // The threads read those before what comes once the data flows again.
    held.path.holdData(false);
    ASSERT_TRUE(clients.bothDone());
    EXPECT_TRUE(readFile(clients.target) == held.content);
    EXPECT_FALSE(stranger.hasPendingDatagrams());
    EXPECT_FALSE(peerHost.hasPendingDatagrams());
    EXPECT_EQ(pair.sender.chatWindow.count(WM_APP_EVENT, FILE_EVENT_SEND_DONE), 1);
    EXPECT_EQ(pair.receiver.chatWindow.count(WM_APP_EVENT, FILE_EVENT_RECV_DONE), 1);
}

} // namespace
