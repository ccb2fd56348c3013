// One 256 MiB file from the file-send thread to the file-receive thread of two clients on
// loopback (the test messaging server introduces them, the data go directly between the
// threads), beside a bare UDP loop in the same run that moves the same bytes at the protocol's
// pace without its pieces: a receiver asks, a sender answers with 32752 bytes, one datagram in
// flight, until the 256 MiB are across. Reports both rates (MiB/s) and the threads' share of the
// bare rate as counters. Each iteration runs both, the bare loop first, so that they meet the
// same load of the machine.
//
// Both results are checked by their bytes: the received file's digest must equal the source's
// (taken with the clock stopped), and the bare loop's buffer must equal the source.

#include "core/app_messages.h"
#include "patterned_file.h"
#include "support/transfer_pair.h"
#include "transfer/file_item.h"
#include "transfer/file_recv_thread.h"
#include "transfer/file_send_thread.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

using namespace testsupport;

namespace {

constexpr qint64 kFileBytes = 256ll * 1024 * 1024;
constexpr uint32_t kChunk = 32752; // the most data one datagram carries
constexpr int kDeadlineMs = 600000;

const benchsupport::PatternedSource& source() {
    static const benchsupport::PatternedSource s{size_t(kFileBytes)};
    return s;
}

// A plain socket on 127.0.0.1 that gives up waiting after a second (to ask again).
int plainSocket() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any);
    timeval second{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &second, sizeof second);
    return fd;
}

sockaddr_in addressOf(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return address;
}

// A pass of the bare loop: its seconds, or nothing (failure says why).
std::optional<double> bareLoopSeconds(std::string& failure) {
    const QByteArray& content = source().content;
    static QByteArray received(kFileBytes, '\0');
    received.fill('\0');
    const int asker = plainSocket();
    const int answerer = plainSocket();
    const sockaddr_in answererAddress = addressOf(answerer);
    const auto ask = [&](uint64_t offset) {
        ::sendto(asker, &offset, sizeof offset, 0, reinterpret_cast<const sockaddr*>(&answererAddress),
                 sizeof answererAddress);
    };
    // The answerer sends the chunk at each offset asked for, until asked past the end.
    std::thread answering([&] {
        uint64_t offset = 0;
        sockaddr_in from{};
        socklen_t length = sizeof from;
        for (;;) {
            const ssize_t n =
                ::recvfrom(answerer, &offset, sizeof offset, 0, reinterpret_cast<sockaddr*>(&from), &length);
            if (n != sizeof offset)
                continue;
            if (offset >= uint64_t(kFileBytes))
                return;
            const size_t count = std::min<uint64_t>(kChunk, uint64_t(kFileBytes) - offset);
            ::sendto(answerer, content.constData() + offset, count, 0, reinterpret_cast<sockaddr*>(&from), length);
        }
    });
    QElapsedTimer clock;
    clock.start();
    uint64_t done = 0;
    while (done < uint64_t(kFileBytes)) {
        ask(done);
        const ssize_t n = ::recv(asker, received.data() + done, kChunk, 0);
        if (n > 0)
            done += uint64_t(n);
    }
    const double seconds = clock.nsecsElapsed() / 1e9;
    ask(done);
    answering.join();
    ::close(asker);
    ::close(answerer);
    if (received != content) {
        failure = "the bare loop's bytes differ from the source";
        return std::nullopt;
    }
    return seconds;
}

// A pass of the two threads, from the offer (the handshake is part of every transfer) until the
// receiver reports the file done: its seconds, or nothing (failure says why).
std::optional<double> threadsSeconds(std::string& failure) {
    const benchsupport::PatternedSource& src = source();
    TransferPair pair;
    CClientFileSendThread send(pair.sender.context);
    CClientFileRecvThread recv(pair.receiver.context);
    if (!send.Start() || !recv.Start()) {
        failure = "the transfer threads did not start";
        return std::nullopt;
    }
    const QString target = pair.receiver.folder.filePath(QStringLiteral("received.bin"));
    pair.receiver.acceptOffersInto(recv, target);
    QElapsedTimer clock;
    clock.start();
    const uint32_t id = send.AddItem(src.path, QStringLiteral("source.bin"), uint64_t(kFileBytes),
                                     int32_t(pair.receiver.uid), 0, 0, &pair.sender.chatWindow, 0, 0);
    send.PostThreadMessage(WM_FILESEND_OFFER, id);
    const bool arrived = benchsupport::handleEventsUntil(
        [&] { return pair.receiver.chatWindow.count(WM_APP_EVENT, FILE_EVENT_RECV_DONE) > 0; }, kDeadlineMs);
    const double seconds = clock.nsecsElapsed() / 1e9;
    benchsupport::handleEventsUntil(
        [&] { return pair.sender.chatWindow.count(WM_APP_EVENT, FILE_EVENT_SEND_DONE) > 0; }, 10000);
    send.Stop();
    recv.Stop();
    const bool same = arrived && benchsupport::md5Of(target) == src.digest;
    QFile::remove(target);
    if (!same) {
        failure = arrived ? "the received file differs from the source" : "the file did not arrive";
        return std::nullopt;
    }
    return seconds;
}

void BM_TransferThreadsBesideBareLoop(benchmark::State& state) {
    source();
    benchsupport::RunBesideBaseline(
        state, double(kFileBytes), [](std::string& failure) { return bareLoopSeconds(failure); },
        [](std::string& failure) { return threadsSeconds(failure); }, "bare_MiB_per_s", "threads_MiB_per_s",
        "threads_share_of_bare");
}

BENCHMARK(BM_TransferThreadsBesideBareLoop)->Iterations(3)->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
