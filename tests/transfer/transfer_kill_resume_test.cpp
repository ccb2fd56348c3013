// A receiver whose process dies in the middle of a file keeps what it wrote; started again and
// offered the same file into the same place, it asks for the rest from where its body on disk
// ends, and the file arrives whole. The sender runs in this process, the receiver in a child
// (this program run again) that is killed with SIGKILL, both against the test server.

#include "core/app_messages.h"
#include "protocol/pack_catalogue.h"
#include "protocol/pack_file.h"
#include "protocol/pack_types.h"
#include "support/child_process.h"
#include "support/loss_proxy.h"
#include "support/transfer_pair.h"
#include "support/wait.h"
#include "transfer/file_item.h"
#include "transfer/file_recv_thread.h"
#include "transfer/file_send_thread.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <vector>

using namespace testsupport;

namespace {

constexpr char kReceiverRole[] = "transfer-kill-resume-receiver";
constexpr char kReceiverTest[] = "TransferKillResume.DISABLED_Receiver";
constexpr uint32_t kSender = 1001;
constexpr uint32_t kReceiver = 1002;
constexpr qint64 kFileBytes = 12 * 1024 * 1024;
// Where the first receiver's path freezes before it is killed.
constexpr qint64 kFreezeAt = kFileBytes * 2 / 5;
constexpr int kResumeDeadlineMs = 120000;

// What the child reads from its environment.
constexpr char kServerPortVariable[] = "VANTREL_KILL_RESUME_SERVER";
constexpr char kPortBaseVariable[] = "VANTREL_KILL_RESUME_PORT_BASE";
constexpr char kTargetVariable[] = "VANTREL_KILL_RESUME_TARGET";
// The child writes its session port there once its receive thread listens.
constexpr char kSessionPortFileVariable[] = "VANTREL_KILL_RESUME_SESSION_PORT_FILE";

QString variable(const char* name) {
    return qEnvironmentVariable(name);
}

QByteArray md5Of(const QString& path) {
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Md5);
    return file.open(QIODevice::ReadOnly) && hash.addData(&file) ? hash.result() : QByteArray();
}

// The receiving side's data requests and the data that answered them, as they pass the path
// between the two threads; the path freezes (drops everything) from the first request at or past
// freezeFrom on.
class TransferWatch {
public:
    bool pass(const QByteArray& datagram, bool toSender) {
        int16_t type = 0;
        if (!PeekPacketType(reinterpret_cast<const uint8_t*>(datagram.constData()), uint32_t(datagram.size()), type))
            return true;
        CPackFileData data;
        const bool isData =
            type == (toSender ? PT_FILE_CHUNK_REQUEST : PT_FILE_CHUNK) &&
            data.Read(reinterpret_cast<const uint8_t*>(datagram.constData()), uint32_t(datagram.size())) == 1;
        std::lock_guard lock(m_mutex);
        if (isData && toSender) {
            m_requests.push_back(data.GetOffset());
            if (m_freezeFrom && data.GetOffset() >= *m_freezeFrom)
                m_frozen = true;
        }
        if (m_frozen)
            return false;
        if (isData && !toSender)
            m_dataBytes += data.GetDataLength();
        return true;
    }

    // Forgets what passed and opens the path again.
    void restart(std::optional<uint64_t> freezeFrom) {
        std::lock_guard lock(m_mutex);
        m_requests.clear();
        m_dataBytes = 0;
        m_frozen = false;
        m_freezeFrom = freezeFrom;
    }
    bool frozen() const {
        std::lock_guard lock(m_mutex);
        return m_frozen;
    }
    std::vector<uint64_t> requests() const {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }
    uint64_t dataBytes() const {
        std::lock_guard lock(m_mutex);
        return m_dataBytes;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<uint64_t> m_requests;
    uint64_t m_dataBytes = 0;
    std::optional<uint64_t> m_freezeFrom;
    bool m_frozen = false;
};

bool exited(const QProcess& process) {
    return process.state() == QProcess::NotRunning;
}

// A receiving process and the port its session listens on (0: it did not start).
struct Receiver {
    std::unique_ptr<QProcess> process;
    uint16_t port = 0;
};

} // namespace

// The receiving client: its session stand-in and receive thread, accepting the offer into the
// target. Run by the test below as a child process.
TEST(TransferKillResume, DISABLED_Receiver) {
    if (!isChildRole(kReceiverRole))
        GTEST_SKIP() << "runs as the receiving process of the kill-and-resume test";
    const UdpEndpoint server{QHostAddress(QHostAddress::LocalHost), uint16_t(variable(kServerPortVariable).toUInt())};
    const QString target = variable(kTargetVariable);
    TransferUser user(kReceiver, variable(kPortBaseVariable).toInt(), server, [server] { return server; });
    CClientFileRecvThread recv(user.context);
    CClientFileRecvThread::Timing timing;
    timing.tickMs = 30;
    recv.SetTiming(timing);
    user.acceptOffersInto(recv, target);
    ASSERT_TRUE(recv.Start());
    QSaveFile portFile(variable(kSessionPortFileVariable));
    ASSERT_TRUE(portFile.open(QIODevice::WriteOnly));
    portFile.write(QByteArray::number(user.relay->port()));
    ASSERT_TRUE(portFile.commit());
    EXPECT_TRUE(user.chatWindow.waitFor(WM_APP_EVENT, FILE_EVENT_RECV_DONE, 1, kResumeDeadlineMs));
    recv.Stop();
}

TEST(TransferKillResume, AKilledReceiverGoesOnFromItsBodyAndTheFileArrivesWhole) {
    TransferPair pair(TransferPair::Options{}, kSender, kReceiver);
    CClientFileSendThread send(pair.sender.context);
    CClientFileSendThread::Timing timing;
    timing.resendMs = 100;
    send.SetTiming(timing);
    ASSERT_TRUE(send.Start());

    const QString source = pair.sender.folder.filePath(QStringLiteral("source.bin"));
    {
        QByteArray content(kFileBytes, Qt::Uninitialized);
        std::mt19937 random(20261213);
        std::generate(content.begin(), content.end(), [&] { return char(random()); });
        QFile file(source);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(content) == kFileBytes);
    }
    uint64_t created = 0;
    uint64_t modified = 0;
    ASSERT_TRUE(FileTimesOf(source, created, modified));

    // The receiver reaches the sender's thread only through a watched path: the sender's address
    // it is given is the path's, and its own address given to the sender leads nowhere, so the
    // sender's hellos answer through the path too.
    TransferWatch watch;
    LossProxy path({QHostAddress(QHostAddress::LocalHost), send.Port()}, 0);
    path.setWatch([&watch](const QByteArray& datagram, bool outward) { return watch.pass(datagram, outward); });
    pair.transfers.announceUnreachable(true, {PT_FILE_ACCEPT_IN});
    pair.transfers.mapAnnounced([through = path.endpoint()](int16_t type, uint32_t, const UdpEndpoint& as) {
        return type == PT_FILE_ADDRESS_IN ? through : as;
    });

    const QString target = pair.receiver.folder.filePath(QStringLiteral("received.bin"));
    const QString body = target + QStringLiteral(".imb");
    const QString header = target + QStringLiteral(".imh");
    const QString tmp = pair.receiver.folder.filePath(QStringLiteral("tmp"));
    ASSERT_TRUE(QDir().mkpath(tmp));
    // A receiving process, signed in once its session listens.
    const auto startReceiver = [&](const QString& run) {
        const QString portFile = pair.receiver.folder.filePath(run + QStringLiteral(".port"));
        QProcessEnvironment env;
        env.insert(QLatin1String(kServerPortVariable), QString::number(pair.server.port()));
        env.insert(QLatin1String(kPortBaseVariable), QString::number(pair.receiver.context.clientPortBase));
        env.insert(QLatin1String(kTargetVariable), target);
        env.insert(QLatin1String(kSessionPortFileVariable), portFile);
        // Its temporary folders go with ours, also when it is killed.
        env.insert(QStringLiteral("TMPDIR"), tmp);
        Receiver receiver{startChild(QLatin1String(kReceiverTest), kReceiverRole, env)};
        const bool listening =
            waitUntil([&] { return QFileInfo(portFile).size() > 0 || exited(*receiver.process); }, kResumeDeadlineMs);
        QFile file(portFile);
        if (listening && file.open(QIODevice::ReadOnly))
            receiver.port = uint16_t(file.readAll().toUInt());
        if (receiver.port)
            pair.server.addRelayUser(kReceiver, receiver.port);
        return receiver;
    };
    const auto offer = [&] {
        const uint32_t id = send.AddItem(source, QStringLiteral("source.bin"), uint64_t(kFileBytes), int32_t(kReceiver),
                                         created, modified, &pair.sender.chatWindow, 0, 0);
        send.PostThreadMessage(WM_FILESEND_OFFER, id);
    };

    // The first receiver gets 40 % of the file, then its path freezes and the process is killed.
    watch.restart(kFreezeAt);
    const Receiver first = startReceiver(QStringLiteral("first"));
    ASSERT_NE(first.port, 0) << "the first receiver did not start";
    offer();
    ASSERT_TRUE(waitUntil([&] { return watch.frozen() && QFileInfo(body).size() >= kFreezeAt; }, kResumeDeadlineMs))
        << "body " << QFileInfo(body).size() << " of " << kFileBytes;
    first.process->kill();
    ASSERT_TRUE(waitUntil([&] { return exited(*first.process); }, kResumeDeadlineMs));
    EXPECT_EQ(first.process->exitStatus(), QProcess::CrashExit);
    const qint64 kept = QFileInfo(body).size();
    ASSERT_TRUE(QFileInfo::exists(header));
    const std::vector<uint64_t> before = watch.requests();
    ASSERT_FALSE(before.empty());
    // Nothing arrives on a frozen path: what is on disk is what the last request acknowledged,
    // give or take the chunk being written when the process died.
    EXPECT_LE(std::abs(qint64(before.back()) - kept), qint64(CPackFileData::kMaxChunk)) << before.back();
    EXPECT_LT(kept, kFileBytes);

    // Started again and offered the same file, the receiver goes on from its body.
    watch.restart(std::nullopt);
    const Receiver second = startReceiver(QStringLiteral("second"));
    ASSERT_NE(second.port, 0) << "the second receiver did not start";
    offer();
    ASSERT_TRUE(pair.sender.chatWindow.waitFor(WM_APP_EVENT, FILE_EVENT_SEND_DONE, 1, kResumeDeadlineMs));
    ASSERT_TRUE(waitUntil([&] { return exited(*second.process); }, kResumeDeadlineMs));
    EXPECT_EQ(second.process->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.process->exitCode(), 0);

    const std::vector<uint64_t> after = watch.requests();
    const auto resumed = std::find_if(after.begin(), after.end(), [](uint64_t offset) { return offset != 0; });
    ASSERT_NE(resumed, after.end());
    // The first request of a new transfer asks from 0; the answer to it finds the body, and the
    // next asks exactly from where the body ends.
    EXPECT_EQ(qint64(*resumed), kept);
    // What was kept is not carried again: the rest, the first answer and what a busy machine's
    // time-outs resend, far less than the kept part.
    EXPECT_LE(watch.dataBytes(), uint64_t(kFileBytes - kept) + uint64_t(kept) / 4);
    EXPECT_EQ(md5Of(target), md5Of(source));
    EXPECT_FALSE(QFileInfo::exists(body));
    EXPECT_FALSE(QFileInfo::exists(header));
    send.Stop();
}
