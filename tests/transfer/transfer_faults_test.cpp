// Both sides of a direct transfer tell the truth about how it ended, whatever fails and whenever:
// two clients' real transfer threads against the test server, with a direct path between them that
// the test can cut, a server whose transfer side can go down, and a receiving thread that can be
// held (a stopped process) or killed and started again (a new run for the same user, which finds
// what its last run left). Every row ends with both sides agreeing: the file whole under its name
// and the sender saying sent, or the sender saying it did not complete and the receiver showing a
// failure or an item it can resume. Never sent where the receiver lacks the file, and never a
// transfer under way for good on either side.
//
// Program time: the receiving thread's tick stands for its second and the sending thread's for its
// three, so a minute of the program passes in 1.8 s here (timers of a loaded machine only stretch
// it: every limit of the program counts ticks). With the program's limits every row ends within
// about 11 minutes of program time: the sender gives up 100 ticks (5 minutes) after it last heard
// of the receiver, the receiver 240 ticks (4 minutes) after its last progress, and a receiver held
// for 6 minutes or started again 30 s after it was killed starts its own count then.

#include "core/app_messages.h"
#include "protocol/pack_catalogue.h"
#include "protocol/pack_file.h"
#include "protocol/pack_types.h"
#include "support/direct_path.h"
#include "support/file_bytes.h"
#include "support/packed_folders.h"
#include "support/transfer_pair.h"
#include "support/wait.h"
#include "transfer/file_item.h"
#include "transfer/file_recv_thread.h"
#include "transfer/file_send_thread.h"
#include "transfer/receive_journal.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <vector>

using namespace testsupport;

// Named: the suite's sources are compiled in batches, and these names would meet their neighbours'.
namespace transfer_faults {

constexpr int kTickMs = 30;
// Real milliseconds of so many seconds of the program's time.
constexpr int programMs(int seconds) {
    return seconds * kTickMs;
}
// A ceiling for a test's rows, far above what their 11 minutes of program time each take side by side.
constexpr int kRowsDeadlineMs = 400000;
constexpr size_t kRowsAtOnce = 48;
constexpr int kRowsBeforeTheirFault = 2;

enum class Object { Small, Large, Folder };
enum class Fault { ReceiverStopped, ReceiverStoppedPastTheSendersWait, ReceiverKilled, PathDies, SenderKilled };
enum class Moment { MidFile, LastByteBeforeItsName, NamedBeforeTheDone, FirstEnd };
enum class Relay { Up, Down30s, Down2Min, DownForGood };
// What the row must end with. Either: sent and whole, or not sent and the receiver failed or holds
// a part for a resume, whichever way the race of the path stages against the outage goes.
// WholeButUnconfirmed: the receiver's done can never reach the sender (it was killed before its
// done went out, or after its last byte, and the server never passes a packet on again): the file
// is whole and the sender says it could not confirm that.
enum class Expect { Sent, NotSent, Either, WholeButUnconfirmed };

const char* text(Object o) {
    switch (o) {
    case Object::Small:
        return "a file within the relay's limit";
    case Object::Large:
        return "a file above the relay's limit";
    case Object::Folder:
        return "a folder";
    }
    return "";
}
const char* text(Fault f) {
    switch (f) {
    case Fault::ReceiverStopped:
        return "the receiver stopped for 2 minutes";
    case Fault::ReceiverStoppedPastTheSendersWait:
        return "the receiver stopped for 6 minutes";
    case Fault::ReceiverKilled:
        return "the receiver killed and started again 30 s later";
    case Fault::PathDies:
        return "the direct path dies";
    case Fault::SenderKilled:
        return "the sender killed";
    }
    return "";
}
const char* text(Moment m) {
    switch (m) {
    case Moment::MidFile:
        return "mid-file";
    case Moment::LastByteBeforeItsName:
        return "after the last byte, before the name";
    case Moment::NamedBeforeTheDone:
        return "after the name, before the done goes out";
    case Moment::FirstEnd:
        return "right after the first end";
    }
    return "";
}
const char* text(Relay r) {
    switch (r) {
    case Relay::Up:
        return "the server up";
    case Relay::Down30s:
        return "the server's transfers down for 30 s";
    case Relay::Down2Min:
        return "the server's transfers down for 2 minutes";
    case Relay::DownForGood:
        return "the server's transfers down for good";
    }
    return "";
}

struct FaultRow {
    Object object;
    Fault fault;
    Moment moment;
    Relay relay;
    Expect expect;
    QString name() const {
        return QStringLiteral("%1, %2 %3, %4").arg(text(object), text(fault), text(moment), text(relay));
    }
};

// What each row must end with, and why.
Expect expected(Object object, Fault fault, Moment moment, Relay relay) {
    switch (fault) {
    case Fault::ReceiverStopped:
        // The sender waits 5 minutes and the direct path lives: the receiver goes on where it stood.
        return Expect::Sent;
    case Fault::ReceiverStoppedPastTheSendersWait:
        // The sender gave up; the ends it resent wait in the stopped receiver's socket, and its
        // done, once it runs again, still turns the send to sent. Mid-file nobody answers it any
        // more: it ends with a part to resume, unless the rest of the file was already on its way
        // and waited in the socket too.
        return moment == Moment::MidFile ? Expect::Either : Expect::Sent;
    case Fault::ReceiverKilled:
        if (moment == Moment::MidFile)
            return Expect::NotSent;
        // A folder's last entry unnamed is no whole transfer: the new run keeps it to resume.
        if (moment == Moment::LastByteBeforeItsName && object == Object::Folder)
            return Expect::NotSent;
        // The new run names (or named) the whole file and confirms it through the server, and
        // answers the ends the sender resends there.
        return relay == Relay::DownForGood ? Expect::WholeButUnconfirmed : Expect::Sent;
    case Fault::PathDies:
        // The end died with the path and the server passes nothing on: a file's receiver, holding
        // every byte, takes its name once it gave up asking for the end; its sender never hears so.
        if (relay == Relay::DownForGood)
            return moment == Moment::FirstEnd && object != Object::Folder ? Expect::WholeButUnconfirmed
                                                                          : Expect::NotSent;
        // Holding every byte, the receiver asks for the end through the server for 4 minutes.
        if (moment == Moment::FirstEnd)
            return Expect::Sent;
        // Mid-file the receiver walks its path stages, whose turns (20 ticks to find the path dead,
        // 10 for each stage) a loaded machine's scheduling also takes: it may find the carrying
        // through the server, or the relay for a small file, or a rendezvous address that leads to
        // the receiver, or make the sender give the file up as having no path.
        return Expect::Either;
    case Fault::SenderKilled:
        return Expect::NotSent;
    }
    return Expect::Either;
}

// How a side ended, as its window heard it.
enum class Ending { None, Sent, NotSent, Received, NotReceived };

// One row: a pair of clients, the transfer and its fault, driven from the test's thread (poll).
class FaultRun {
public:
    explicit FaultRun(const FaultRow& row) : m_row(row) {
        m_pair.receiver.relayLimitKb = 64;
        m_target = m_pair.receiver.folder.path() + QStringLiteral("/received");
    }
    ~FaultRun() {
        m_pair.transfers.watchRouted({});
        m_path.reset();
        Thaw();
        if (m_recv)
            m_recv->Stop();
        if (m_send)
            m_send->Stop();
        m_pair.sender.chatWindow.onEach = nullptr;
        m_pair.receiver.chatWindow.onEach = nullptr;
        m_pair.receiver.sessionWindow.onEach = nullptr;
    }

    bool Start() {
        m_send = std::make_unique<CClientFileSendThread>(m_pair.sender.context);
        CClientFileSendThread::Timing sendTiming;
        sendTiming.resendMs = 3 * kTickMs;
        m_send->SetTiming(sendTiming);
        if (!m_send->Start() || !StartReceiver())
            return false;
        m_path = std::make_unique<DirectPath>(m_pair, m_send->Port(), 0);
        m_path->onCross([this](int16_t type, uint64_t, bool toSender) { return CrossPath(type, toSender); });
        m_pair.transfers.watchRouted([this](int16_t type) { return CrossServer(type); });
        m_pair.sender.chatWindow.onEach = [this](platform::Message& m) { OnSenderReport(m); };
        m_pair.receiver.chatWindow.onEach = [this](platform::Message& m) { OnReceiverReport(m); };
        m_pair.receiver.sessionWindow.onEach = [this](platform::Message& m) { OnSession(m); };

        const QString source = m_pair.sender.folder.filePath(QStringLiteral("source"));
        uint64_t size = 0;
        if (m_row.object == Object::Folder) {
            const QByteArray a = patternedBytes(20000, 1), b = patternedBytes(30000, 2), c = patternedBytes(10000, 3);
            if (!writeBytes(source + QStringLiteral("/a.bin"), a) ||
                !writeBytes(source + QStringLiteral("/sub/b.bin"), b) ||
                !writeBytes(source + QStringLiteral("/sub/empty.bin"), {}) ||
                !writeBytes(source + QStringLiteral("/c.bin"), c))
                return false;
            m_tree = treeDigest(source);
            size = uint64_t(a.size() + b.size() + c.size());
            m_sendId = m_send->AddFolderItem(source, QStringLiteral("source"), size, int32_t(m_pair.receiver.uid),
                                             &m_pair.sender.chatWindow);
        } else {
            m_content = patternedBytes(m_row.object == Object::Small ? 40000 : 200000, 7);
            if (!writeBytes(source, m_content))
                return false;
            uint64_t created = 0, modified = 0;
            FileTimesOf(source, created, modified);
            m_sendId =
                m_send->AddItem(source, QStringLiteral("source"), uint64_t(m_content.size()),
                                int32_t(m_pair.receiver.uid), created, modified, &m_pair.sender.chatWindow, 0, 0);
        }
        m_send->PostThreadMessage(WM_FILESEND_OFFER, m_sendId);
        m_clock.start();
        return true;
    }

    bool Triggered() const { return m_triggeredAt.load() >= 0; }

    // Advances the row's faults on the test's thread; true once it ended.
    bool Poll() {
        const qint64 now = m_clock.elapsed();
        const qint64 at = m_triggeredAt.load();
        if (at >= 0) {
            const qint64 since = now - at;
            if (m_row.fault == Fault::ReceiverKilled && m_recv && !m_killed) {
                m_recv->Stop();
                m_recv.reset();
                m_killed = true;
            }
            if (m_row.fault == Fault::ReceiverKilled && m_killed && !m_recv && since >= programMs(30)) {
                m_startedAgain = true;
                StartReceiver();
                // Signed in: the new run takes up what the last one left; the job after it tells us it did.
                m_recv->PostThreadMessage(WM_FILERECV_SIGNED_IN, m_pair.receiver.uid);
                m_recv->RunOnThread([this] { m_restartTaken = true; });
            }
            if (m_row.fault == Fault::SenderKilled && m_send) {
                m_send->Stop();
                m_send.reset();
            }
            const int held = m_row.fault == Fault::ReceiverStopped                     ? 120
                             : m_row.fault == Fault::ReceiverStoppedPastTheSendersWait ? 360
                                                                                       : 0;
            // Past the sender's wait: until the sender ended too, whose ticks a loaded machine
            // stretches beyond the row's clock (at most twice as long).
            const bool senderWaits = m_row.fault == Fault::ReceiverStoppedPastTheSendersWait &&
                                     m_senderEnding == Ending::None && since < programMs(2 * held);
            if (held && since >= programMs(held) && !senderWaits)
                Thaw();
        }
        // A receiver still held has not had its say.
        if (!m_endedAt && SenderEnded() && ReceiverEnded() && !Held())
            m_endedAt = now;
        // A done may still come: the row ends a little later.
        return m_endedAt && now - *m_endedAt >= programMs(30);
    }

    // A transfer that a starved machine ended before it reached the row's moment (its path stages
    // ran out first) must still end the same on both sides; the row is then run again.
    void CheckEndedBeforeItsFault() {
        SCOPED_TRACE((m_row.name() + QStringLiteral(", ended before its fault: reports") + m_story).toStdString());
        EXPECT_NE(int(m_senderEnding), int(Ending::Sent));
        ExpectNotReceivedUnlessItCameAnyway();
    }

    // Not received; or, once the sender turned to sending it as an offline file (it found no
    // path), the direct copy may still have come whole through the relay meanwhile: nobody said
    // "sent" for it, and the offline copy is what the sender's window goes on with.
    void ExpectNotReceivedUnlessItCameAnyway() {
        if (m_toOffline && m_receiverEnding == Ending::Received) {
            EXPECT_TRUE(Whole());
            return;
        }
        EXPECT_EQ(int(m_receiverEnding), int(Ending::NotReceived));
        EXPECT_FALSE(Whole() && m_row.object != Object::Folder);
    }

    void Check() {
        SCOPED_TRACE(
            (m_row.name() + QStringLiteral(": reports") + m_story +
             QStringLiteral("; after the fault, ends %1 direct %2 via the server, dones %3 direct %4 via the server")
                 .arg(m_endsAfter[0].load())
                 .arg(m_endsAfter[1].load())
                 .arg(m_donesAfter[0].load())
                 .arg(m_donesAfter[1].load()))
                .toStdString());
        ASSERT_GE(m_triggeredAt.load(), 0)
            << "the fault never came: the receiver was offered " << (m_recvId ? "it" : "nothing") << ", sender "
            << int(m_senderEnding) << ", receiver " << int(m_receiverEnding) << ", chunks " << m_chunks;
        ASSERT_TRUE(m_endedAt.has_value()) << "under way for good: sender " << int(m_senderEnding) << ", receiver "
                                           << int(m_receiverEnding) << (m_killed ? " (killed)" : "");
        // Never sent where the receiver lacks the file.
        const bool whole = Whole();
        if (m_senderEnding == Ending::Sent) {
            EXPECT_TRUE(whole) << "sent, but the receiver lacks the file";
        }
        // Nothing under its name that is not the file.
        if (m_row.object != Object::Folder && QFileInfo::exists(m_target)) {
            EXPECT_TRUE(whole) << "a file under its name that is not the one sent";
        }
        // Neither side keeps the transfer under way.
        if (m_send) {
            const FileItemRef item = m_send->FindItem(m_sendId);
            EXPECT_TRUE(!item || item->m_stop != 0) << "the send is still under way";
        }
        if (m_recv && m_recvId) {
            const FileItemRef item = m_recv->FindItem(*m_recvId);
            EXPECT_TRUE(!item || item->m_stop != 0) << "the receive is still under way";
        }
        // FAULT_TIMES=1 prints how long after its fault each row ended, in the program's seconds.
        if (qEnvironmentVariableIsSet("FAULT_TIMES"))
            std::fprintf(stderr, "fault-time %5.0f s  sender %d receiver %d  ends %d/%d dones %d/%d %s %s\n",
                         double(*m_endedAt - m_triggeredAt.load()) / kTickMs, int(m_senderEnding),
                         int(m_receiverEnding), m_endsAfter[0].load(), m_endsAfter[1].load(), m_donesAfter[0].load(),
                         m_donesAfter[1].load(), qPrintable(m_row.name()), qPrintable(m_story));
        const bool receiverShowsIt = m_receiverEnding == Ending::Received;
        switch (m_row.expect) {
        case Expect::Sent:
            EXPECT_EQ(int(m_senderEnding), int(Ending::Sent));
            EXPECT_TRUE(whole);
            EXPECT_TRUE(receiverShowsIt || m_receiverNamedAgain);
            EXPECT_EQ(Bodies(), QStringList{}) << "whole, yet a part is kept";
            break;
        case Expect::NotSent:
            if (m_row.fault != Fault::SenderKilled) {
                EXPECT_EQ(int(m_senderEnding), int(Ending::NotSent));
            }
            EXPECT_EQ(int(m_receiverEnding), int(Ending::NotReceived));
            EXPECT_FALSE(whole && m_row.object != Object::Folder);
            break;
        case Expect::Either:
            if (m_senderEnding == Ending::Sent) {
                EXPECT_TRUE(receiverShowsIt);
            } else {
                EXPECT_EQ(int(m_senderEnding), int(Ending::NotSent));
                ExpectNotReceivedUnlessItCameAnyway();
            }
            break;
        case Expect::WholeButUnconfirmed:
            EXPECT_EQ(int(m_senderEnding), int(Ending::NotSent));
            EXPECT_TRUE(whole);
            break;
        }
    }

private:
    bool StartReceiver() {
        m_recv = std::make_unique<CClientFileRecvThread>(m_pair.receiver.context);
        CClientFileRecvThread::Timing timing;
        timing.tickMs = kTickMs;
        // Only these rows kill the direct path; in the others a path found dead could only be the
        // test machine's scheduling, twenty ticks of which a loaded machine takes now and then.
        if (m_row.fault != Fault::PathDies)
            timing.directSilentTicks = 100;
        m_recv->SetTiming(timing);
        return m_recv->Start() && m_recv->Port() != 0;
    }

    // What crossed, whichever way it went: the direct path (the proxy's thread) or the server (its
    // thread). Returns whether it goes on.
    enum class Crossing { Chunk, End, Done, Other };
    static Crossing crossingOf(int16_t type, bool toSender) {
        if (!toSender && (type == PT_FILE_CHUNK || type == PT_RELAY_CHUNK))
            return Crossing::Chunk;
        if (!toSender && (type == PT_FILE_END || type == PT_RELAY_END))
            return Crossing::End;
        if (toSender && (type == PT_FILE_END_ACK || type == PT_RELAY_END_ACK))
            return Crossing::Done;
        return Crossing::Other;
    }
    bool CrossPath(int16_t type, bool toSender) {
        if (m_triggeredAt.load() >= 0) {
            Count(crossingOf(type, toSender), false, !m_cut.load());
            return !m_cut.load();
        }
        return Cross(crossingOf(type, toSender));
    }
    bool CrossServer(int16_t type) {
        const bool toSender = type == PT_FILE_CHUNK_REQUEST || type == PT_FILE_END_ACK ||
                              type == PT_RELAY_CHUNK_REQUEST || type == PT_RELAY_END_ACK;
        // A killed receiver hears nothing and says nothing until its next run, although the test's
        // thread stops its core a moment after the fault.
        if (m_triggeredAt.load() >= 0 && m_row.fault == Fault::ReceiverKilled && !m_startedAgain.load()) {
            Count(crossingOf(type, toSender), true, false);
            return false;
        }
        if (m_triggeredAt.load() >= 0) {
            Count(crossingOf(type, toSender), true, true);
            return true;
        }
        return Cross(crossingOf(type, toSender));
    }
    // Ends and dones after the fault, by way (the server's count includes what its outage drops).
    void Count(Crossing crossing, bool server, bool passes) {
        if (!passes || (crossing != Crossing::End && crossing != Crossing::Done))
            return;
        (crossing == Crossing::End ? m_endsAfter : m_donesAfter)[server ? 1 : 0] += 1;
    }
    // The fault comes at its moment.
    bool Cross(Crossing crossing) {
        std::lock_guard lock(m_crossMutex);
        if (m_triggeredAt.load() >= 0)
            return true;
        bool at = false;
        bool drop = false;
        switch (m_row.moment) {
        case Moment::MidFile:
            at = crossing == Crossing::Chunk && ++m_chunks >= 4;
            break;
        case Moment::LastByteBeforeItsName:
        case Moment::FirstEnd:
            at = drop = crossing == Crossing::End;
            break;
        case Moment::NamedBeforeTheDone:
            at = drop = crossing == Crossing::Done;
            break;
        }
        if (!at)
            return true;
        if (m_row.relay == Relay::DownForGood)
            m_pair.transfers.setDown(true);
        else if (m_row.relay != Relay::Up)
            m_pair.transfers.setDownFor(programMs(m_row.relay == Relay::Down30s ? 30 : 120));
        switch (m_row.fault) {
        case Fault::ReceiverStopped:
        case Fault::ReceiverStoppedPastTheSendersWait:
            // Held at once, before anything after this datagram reaches it.
            m_recv->RunOnThread([this] {
                std::unique_lock hold(m_holdMutex);
                m_holdCv.wait(hold, [this] { return m_thawed; });
            });
            break;
        case Fault::ReceiverKilled:
        case Fault::PathDies:
        case Fault::SenderKilled:
            // Nothing more crosses the direct path: it or the process on one side is gone.
            m_cut = true;
            drop = true;
            break;
        }
        m_triggeredAt = m_clock.elapsed();
        return !drop;
    }

    bool Held() {
        std::lock_guard lock(m_holdMutex);
        return m_triggeredAt.load() >= 0 &&
               (m_row.fault == Fault::ReceiverStopped || m_row.fault == Fault::ReceiverStoppedPastTheSendersWait) &&
               !m_thawed;
    }

    void Thaw() {
        std::lock_guard lock(m_holdMutex);
        m_thawed = true;
        m_holdCv.notify_all();
    }

    void OnSession(platform::Message& m) {
        if (const CFileOffer* offer = m.msg == WM_SESSION_FILE_OFFER ? m.valueAs<CFileOffer>() : nullptr) {
            if (offer->m_owner)
                offer->m_owner->Set(&m_pair.receiver.chatWindow);
            m_recvId = offer->m_recvId;
            if (m_recv) {
                m_recv->SetItemSavePath(offer->m_recvId, m_target);
                m_recv->PostThreadMessage(WM_FILERECV_ACCEPT, offer->m_recvId);
            }
        }
        if (const ReceiveLeftover* left = m.msg == WM_SESSION_FILE_LEFTOVER ? m.valueAs<ReceiveLeftover>() : nullptr) {
            if (left->finished)
                m_receiverNamedAgain = true;
            m_receiverEnding = left->finished ? Ending::Received : Ending::NotReceived;
        }
    }

    // As the chat window does with each report.
    void OnSenderReport(platform::Message& m) {
        const uintptr_t code = m.msg == WM_APP_EVENT ? m.wParam : m.msg;
        if (code != FILE_EVENT_PROGRESS && code != FILE_EVENT_SPEED)
            m_story += QStringLiteral(" s%1").arg(code);
        switch (code) {
        case FILE_EVENT_SEND_DONE:
            m_senderEnding = Ending::Sent;
            if (m_send)
                m_send->PostThreadMessage(WM_FILESEND_CLOSE, m_sendId);
            break;
        case FILE_EVENT_SEND_FAILED:
            m_senderEnding = Ending::NotSent;
            if (m_send)
                m_send->PostThreadMessage(WM_FILESEND_CLOSE, m_sendId);
            break;
        case FILE_EVENT_NO_PATH:
            // The chat sends the file as an offline file instead: the direct one is cancelled.
            m_senderEnding = Ending::NotSent;
            m_toOffline = true;
            if (m_send)
                m_send->PostThreadMessage(WM_FILESEND_CANCEL, m_sendId);
            break;
        case WM_FILESEND_REFUSED:
            m_senderEnding = Ending::NotSent;
            if (m_send)
                m_send->PostThreadMessage(WM_FILESEND_REMOVE, m_sendId);
            break;
        default:
            break;
        }
    }

    void OnReceiverReport(platform::Message& m) {
        const uintptr_t code = m.msg == WM_APP_EVENT ? m.wParam : m.msg;
        if (code != FILE_EVENT_PROGRESS && code != FILE_EVENT_SPEED)
            m_story += QStringLiteral(" r%1").arg(code);
        switch (code) {
        case FILE_EVENT_RECV_DONE:
            m_receiverEnding = Ending::Received;
            if (m_recv && m_recvId)
                m_recv->PostThreadMessage(WM_FILERECV_CLOSE, *m_recvId);
            break;
        case FILE_EVENT_RECV_FAILED:
        case FILE_EVENT_RECV_STALLED:
            m_receiverEnding = Ending::NotReceived;
            if (m_recv && m_recvId)
                m_recv->PostThreadMessage(WM_FILERECV_CLOSE, *m_recvId);
            break;
        case WM_FILERECV_CANCELLED:
        case WM_FILERECV_TO_OFFLINE:
            m_receiverEnding = Ending::NotReceived;
            if (m_recv && m_recvId)
                m_recv->PostThreadMessage(WM_FILERECV_REMOVE, *m_recvId);
            break;
        default:
            break;
        }
    }

    bool SenderEnded() const {
        return m_senderEnding != Ending::None || (m_row.fault == Fault::SenderKilled && !m_send);
    }
    bool ReceiverEnded() const {
        if (m_row.fault == Fault::ReceiverKilled && m_triggeredAt.load() >= 0)
            return m_restartTaken.load();
        return m_receiverEnding != Ending::None;
    }

    bool Whole() const {
        if (m_row.object == Object::Folder)
            return QFileInfo(m_target).isDir() && treeDigest(m_target) == m_tree;
        return readFile(m_target) == m_content && QFileInfo(m_target).isFile();
    }

    QStringList Bodies() const {
        QStringList bodies;
        for (QDirIterator it(m_pair.receiver.folder.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
             it.hasNext();) {
            const QString file = it.next();
            if (file.endsWith(QLatin1String(".imb")) || file.endsWith(QLatin1String(".imh")))
                bodies << file;
        }
        return bodies;
    }

    FaultRow m_row;
    TransferPair m_pair;
    std::unique_ptr<CClientFileSendThread> m_send;
    std::unique_ptr<CClientFileRecvThread> m_recv;
    std::unique_ptr<DirectPath> m_path;
    QString m_target;
    QByteArray m_content;
    QMap<QString, QByteArray> m_tree;
    uint32_t m_sendId = 0;
    std::optional<uint32_t> m_recvId;
    QElapsedTimer m_clock;

    std::mutex m_crossMutex;
    int m_chunks = 0;
    std::atomic<qint64> m_triggeredAt{-1};
    std::atomic<bool> m_cut{false};
    std::atomic<bool> m_startedAgain{false};
    bool m_toOffline = false;
    std::atomic<int> m_endsAfter[2]{0, 0};
    std::atomic<int> m_donesAfter[2]{0, 0};
    bool m_killed = false;
    std::atomic<bool> m_restartTaken{false};
    std::mutex m_holdMutex;
    std::condition_variable m_holdCv;
    bool m_thawed = false;

    Ending m_senderEnding = Ending::None;
    Ending m_receiverEnding = Ending::None;
    bool m_receiverNamedAgain = false;
    // The reports each side's window heard, in order ("s1045 r1055"), for a failing row.
    QString m_story;
    std::optional<qint64> m_endedAt;
};

std::vector<FaultRow> rowsOf(Fault fault, std::initializer_list<Moment> moments) {
    std::vector<FaultRow> rows;
    for (const Object object : {Object::Small, Object::Large, Object::Folder})
        for (const Moment moment : moments)
            for (const Relay relay : {Relay::Up, Relay::Down30s, Relay::Down2Min, Relay::DownForGood})
                rows.push_back({object, fault, moment, relay, expected(object, fault, moment, relay)});
    return rows;
}

// Runs the rows side by side, but lets only a few at a time through the part before their fault:
// that part is the transfer itself, whose path the program gives up after 20 ticks without data,
// and many transfers at once on a loaded machine starve one another for that long. After its
// fault a row mostly waits out the program's limits, and any number wait together.
void runRows(const std::vector<FaultRow>& all) {
    // FAULT_ROW=n runs the n-th row alone (to look at one).
    std::vector<FaultRow> rows = all;
    if (qEnvironmentVariableIsSet("FAULT_ROW"))
        rows = {all.at(size_t(qEnvironmentVariableIntValue("FAULT_ROW")))};
    // Each row's tries at reaching its moment: a loaded machine may starve a transfer's path stages
    // before it, whose end both sides must still agree on (checked); three tries are enough.
    constexpr int kTries = 3;
    std::vector<int> tries(rows.size(), 0);
    size_t next = 0;
    std::vector<std::pair<std::unique_ptr<FaultRun>, size_t>> running;
    std::vector<size_t> again;
    const bool allEnded = waitUntil(
        [&] {
            int beforeTheirFault = 0;
            for (auto it = running.begin(); it != running.end();) {
                FaultRun& run = *it->first;
                if (run.Poll()) {
                    if (!run.Triggered() && ++tries[it->second] < kTries) {
                        run.CheckEndedBeforeItsFault();
                        again.push_back(it->second);
                    } else {
                        run.Check();
                    }
                    it = running.erase(it);
                    continue;
                }
                beforeTheirFault += run.Triggered() ? 0 : 1;
                ++it;
            }
            while ((next < rows.size() || !again.empty()) && beforeTheirFault < kRowsBeforeTheirFault &&
                   running.size() < kRowsAtOnce) {
                size_t index = next;
                if (!again.empty()) {
                    index = again.back();
                    again.pop_back();
                } else {
                    ++next;
                }
                running.emplace_back(std::make_unique<FaultRun>(rows[index]), index);
                EXPECT_TRUE(running.back().first->Start()) << rows[index].name().toStdString();
                ++beforeTheirFault;
            }
            return next == rows.size() && again.empty() && running.empty();
        },
        kRowsDeadlineMs);
    for (auto& run : running)
        run.first->Check();
    EXPECT_TRUE(allEnded);
}

} // namespace transfer_faults

using namespace transfer_faults;

TEST(TransferFaults, AReceiverStoppedFor2MinutesGoesOnWhereItStood) {
    runRows(
        rowsOf(Fault::ReceiverStopped, {Moment::MidFile, Moment::LastByteBeforeItsName, Moment::NamedBeforeTheDone}));
}

TEST(TransferFaults, AReceiverStoppedLongerThanTheSenderWaitsStillConfirmsWhatItHas) {
    runRows(rowsOf(Fault::ReceiverStoppedPastTheSendersWait,
                   {Moment::MidFile, Moment::LastByteBeforeItsName, Moment::NamedBeforeTheDone}));
}

TEST(TransferFaults, AReceiverKilledIsTakenUpByItsNextRun) {
    runRows(
        rowsOf(Fault::ReceiverKilled, {Moment::MidFile, Moment::LastByteBeforeItsName, Moment::NamedBeforeTheDone}));
}

TEST(TransferFaults, ADirectPathThatDiesEndsTheSameOnBothSides) {
    runRows(rowsOf(Fault::PathDies, {Moment::MidFile, Moment::FirstEnd}));
}

TEST(TransferFaults, ASenderKilledMidFileLeavesTheReceiverAPartToResume) {
    std::vector<FaultRow> rows;
    for (const Object object : {Object::Small, Object::Large, Object::Folder})
        rows.push_back({object, Fault::SenderKilled, Moment::MidFile, Relay::Up, Expect::NotSent});
    runRows(rows);
}
