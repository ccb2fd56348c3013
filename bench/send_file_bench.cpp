// One 256 MiB file over the direct TCP stream on loopback, between a receiving and a sending
// CSendFile each on its own thread, beside a plain TCP copy of the same file in the same run: one
// thread reads the file in 64 KiB blocks and sends it, another receives and writes it. Both start
// from the file on disk and end with the copy on disk. Reports both rates (MiB/s) and the stream's
// share of the plain rate as counters. Each iteration runs both, the plain copy first, so that
// they meet the same load of the machine.
//
// Both results are checked by their bytes: each received file's digest must equal the source's
// (taken with the clock stopped).

#include "core/app_messages.h"
#include "patterned_file.h"
#include "platform/messages.h"
#include "transfer/send_file.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr qint64 kFileBytes = 256ll * 1024 * 1024;
constexpr int kDeadlineMs = 600000;
constexpr size_t kPlainBlock = 65536;

const benchsupport::PatternedSource& source() {
    static const benchsupport::PatternedSource s{size_t(kFileBytes)};
    return s;
}

// The owner window of both ends: the codes it was told, in order.
class Owner : public platform::MessageReceiver<QObject> {
public:
    intptr_t onMessage(platform::Message& message) override {
        if (message.msg == WM_APP_EVENT) {
            const SendFileReport* report = message.valueAs<SendFileReport>();
            codes.push_back({message.wParam, report ? report->result : -1});
        }
        return 0;
    }
    // The result of the first report of that code, or nothing yet.
    std::optional<int32_t> resultOf(uintptr_t code) const {
        for (const auto& [c, result] : codes)
            if (c == code)
                return result;
        return std::nullopt;
    }
    std::vector<std::pair<uintptr_t, int32_t>> codes;
};

// A pass of the plain copy: its seconds, or nothing (failure says why).
std::optional<double> plainCopySeconds(const QString& target, std::string& failure) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &length) != 0) {
        ::close(listener);
        failure = "the plain listener did not start";
        return std::nullopt;
    }
    QElapsedTimer clock;
    clock.start();
    bool written = true;
    std::thread receiving([&] {
        const int fd = ::accept(listener, nullptr, nullptr);
        QFile out(target);
        written = fd >= 0 && out.open(QIODevice::WriteOnly | QIODevice::Truncate);
        std::vector<char> block(kPlainBlock);
        for (ssize_t n; written && (n = ::recv(fd, block.data(), block.size(), 0)) > 0;)
            written = out.write(block.data(), n) == n;
        if (fd >= 0)
            ::close(fd);
    });
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool sent = ::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
    QFile in(source().path);
    sent = sent && in.open(QIODevice::ReadOnly);
    std::vector<char> block(kPlainBlock);
    while (sent) {
        const qint64 n = in.read(block.data(), qint64(block.size()));
        if (n <= 0)
            break;
        for (qint64 done = 0; sent && done < n;) {
            const ssize_t s = ::send(fd, block.data() + done, size_t(n - done), MSG_NOSIGNAL);
            sent = s > 0;
            done += s;
        }
    }
    ::close(fd);
    receiving.join();
    const double seconds = clock.nsecsElapsed() / 1e9;
    ::close(listener);
    if (!sent || !written || benchsupport::md5Of(target) != source().digest) {
        failure = "the plain copy differs from the source";
        return std::nullopt;
    }
    return seconds;
}

// A pass of the two CSendFile ends, from the sender's start until both reported the end (the
// receiver already listens, as it would once its owner told the peer the port).
std::optional<double> sendFileSeconds(const QString& target, std::string& failure) {
    Owner owner;
    CSendFile receiver;
    receiver.m_localPath = target;
    // The receiver listens only for the peer the transfer was arranged with.
    receiver.m_peerAddress = QStringLiteral("127.0.0.1");
    receiver.m_owner = &owner;
    if (!receiver.StartReceiving() ||
        !benchsupport::handleEventsUntil([&] { return owner.resultOf(SENDFILE_EVENT_LISTENING).has_value(); }, 10000)) {
        failure = "the receiver did not listen";
        return std::nullopt;
    }
    CSendFile sender;
    sender.m_localPath = source().path;
    sender.m_peerAddress = QStringLiteral("127.0.0.1");
    sender.m_port = receiver.m_port.load();
    sender.m_owner = &owner;
    QElapsedTimer clock;
    clock.start();
    sender.StartSending();
    const bool ended = benchsupport::handleEventsUntil(
        [&] {
            return owner.resultOf(SENDFILE_EVENT_SENT).has_value() &&
                   owner.resultOf(SENDFILE_EVENT_RECEIVED).has_value();
        },
        kDeadlineMs);
    const double seconds = clock.nsecsElapsed() / 1e9;
    if (!ended || owner.resultOf(SENDFILE_EVENT_SENT) != 1 || owner.resultOf(SENDFILE_EVENT_RECEIVED) != 1 ||
        benchsupport::md5Of(target) != source().digest) {
        failure = ended ? "the streamed file differs from the source" : "the stream did not end";
        return std::nullopt;
    }
    return seconds;
}

void BM_SendFileBesidePlainTcpCopy(benchmark::State& state) {
    const benchsupport::PatternedSource& src = source();
    const QString target = src.dir.filePath(QStringLiteral("received.bin"));
    benchsupport::RunBesideBaseline(
        state, double(kFileBytes),
        [&](std::string& failure) {
            const std::optional<double> seconds = plainCopySeconds(target, failure);
            QFile::remove(target);
            return seconds;
        },
        [&](std::string& failure) {
            const std::optional<double> seconds = sendFileSeconds(target, failure);
            QFile::remove(target);
            return seconds;
        },
        "plain_MiB_per_s", "send_file_MiB_per_s", "send_file_share_of_plain");
}

BENCHMARK(BM_SendFileBesidePlainTcpCopy)->Iterations(3)->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
