// One 32-byte audio frame of a call from A's media thread to B's on loopback: from the moment the
// frame is queued at A (as the audio sink hands it over) to the moment B's thread hands it to its
// player, one frame in flight at a time. Beside it, in the same run, a bare QUdpSocket one-way: a
// datagram of the same size written on this thread and read by a socket on a thread of its own.
// Reports the median and the 99th percentile of both, in microseconds, as counters.
//
// Both are checked: every frame must arrive once, in order, with its own sequence number, and
// B's thread must take it as A's frame of the call (its ids and bytes).

#include "media/video_data_thread.h"
#include "protocol/pack_video.h"
#include "transport/thread_control_data.h"
#include "media/audio_sink.h"
#include "support/udp_service.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QUdpSocket>
#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace testsupport;

namespace {

constexpr int kFrames = 2000;
constexpr int kFrameBytes = 32;
constexpr int kDeadlineMs = 5000;
using Clock = std::chrono::steady_clock;

QByteArray frameOf(int sequence) {
    QByteArray frame(kFrameBytes, char(0x3C));
    for (int i = 0; i < 4; ++i)
        frame[1 + i] = char((uint32_t(sequence) >> (8 * i)) & 0xFF);
    return frame;
}

int sequenceOf(const QByteArray& frame) {
    if (frame.size() != kFrameBytes)
        return -1;
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | uint8_t(frame[1 + i]);
    return int(v);
}

// Arrival times by sequence, written on the receiving thread.
struct Arrivals {
    std::vector<Clock::time_point> at = std::vector<Clock::time_point>(kFrames);
    std::atomic<int> count{0};
    std::atomic<bool> wrong{false};
    void take(const QByteArray& frame) {
        const Clock::time_point now = Clock::now();
        const int seq = sequenceOf(frame);
        if (seq != count.load() || frame != frameOf(seq)) {
            wrong = true;
            return;
        }
        at[size_t(seq)] = now;
        count.store(seq + 1, std::memory_order_release);
    }
    bool waitFor(int n) const {
        const auto deadline = Clock::now() + std::chrono::milliseconds(kDeadlineMs);
        while (count.load(std::memory_order_acquire) < n && !wrong)
            if (Clock::now() > deadline)
                return false;
        return !wrong;
    }
};

// A media thread whose session socket is a plain socket here.
struct Side {
    CThreadControlData registry;
    QUdpSocket session;
    std::unique_ptr<CVideoDataThread> thread;
    Side() {
        session.bind(QHostAddress(QHostAddress::LocalHost), 0);
        registry.SetSessionPort(session.localPort());
        TransferContext c;
        c.registry = &registry;
        thread = std::make_unique<CVideoDataThread>(c);
    }
};

QByteArray media607(uint32_t from, uint32_t to, uint16_t port) {
    CPackVideo p;
    p.SetType(607);
    p.SetFromUid(from);
    p.SetToUid(to);
    p.SetPort2(port);
    p.SetAddress(QStringLiteral("127.0.0.1"));
    return p.Serialize();
}

// Latencies of every frame in microseconds, or nothing (failure says why).
std::optional<std::vector<double>> threadsOneWay(std::string& failure) {
    Side a, b;
    Arrivals arrivals;
    b.thread->SetAudioPlayer([&arrivals](const QByteArray& frame) { arrivals.take(frame); });
    if (!a.thread->Start() || !b.thread->Start()) {
        failure = "the media threads did not start";
        return std::nullopt;
    }
    // The call as the server sets it up: each side learns the other's media endpoint.
    a.thread->SetCallFields(5, 9, 1);
    b.thread->SetCallFields(9, 5, 1);
    a.session.writeDatagram(media607(9, 5, b.thread->Port()), QHostAddress(QHostAddress::LocalHost), a.thread->Port());
    b.session.writeDatagram(media607(5, 9, a.thread->Port()), QHostAddress(QHostAddress::LocalHost), b.thread->Port());
    const auto ready = Clock::now() + std::chrono::milliseconds(kDeadlineMs);
    while (a.thread->CallRecord().peerPort != b.thread->Port() || b.thread->CallRecord().peerPort != a.thread->Port())
        if (Clock::now() > ready) {
            failure = "the call was not set up";
            return std::nullopt;
        }
    std::vector<Clock::time_point> sent(kFrames);
    for (int i = 0; i < kFrames; ++i) {
        const QByteArray frame = frameOf(i);
        sent[size_t(i)] = Clock::now();
        a.thread->QueueAudioPacket(frame);
        a.thread->PostThreadMessage(WM_MEDIA_SEND_AUDIO);
        if (!arrivals.waitFor(i + 1)) {
            failure = arrivals.wrong ? "a frame arrived out of order or changed" : "a frame did not arrive";
            return std::nullopt;
        }
    }
    std::vector<double> us(kFrames);
    for (int i = 0; i < kFrames; ++i)
        us[size_t(i)] = std::chrono::duration<double, std::micro>(arrivals.at[size_t(i)] - sent[size_t(i)]).count();
    a.thread->Stop();
    b.thread->Stop();
    return us;
}

// The same frames, wrapped as the thread wraps them, through bare sockets.
std::optional<std::vector<double>> bareOneWay(std::string& failure) {
    Arrivals arrivals;
    UdpService service(QStringLiteral("bare-receiver"));
    QUdpSocket* receiver = service.bind(0, [&arrivals](QUdpSocket&, const QByteArray& data, const UdpEndpoint&) {
        CPackAudioData p;
        if (p.Read(reinterpret_cast<const uint8_t*>(data.constData()), uint32_t(data.size())))
            arrivals.take(p.GetFrame());
    });
    if (!receiver) {
        failure = "no receiving socket";
        return std::nullopt;
    }
    const uint16_t port = receiver->localPort();
    QUdpSocket sender;
    sender.bind(QHostAddress(QHostAddress::LocalHost), 0);
    std::vector<Clock::time_point> sent(kFrames);
    for (int i = 0; i < kFrames; ++i) {
        sent[size_t(i)] = Clock::now();
        CPackAudioData p;
        p.SetFromUid(5);
        p.SetToUid(9);
        p.SetCallId(1);
        p.SetFrame(frameOf(i));
        sender.writeDatagram(p.Serialize(), QHostAddress(QHostAddress::LocalHost), port);
        if (!arrivals.waitFor(i + 1)) {
            failure = "a bare datagram did not arrive";
            return std::nullopt;
        }
    }
    std::vector<double> us(kFrames);
    for (int i = 0; i < kFrames; ++i)
        us[size_t(i)] = std::chrono::duration<double, std::micro>(arrivals.at[size_t(i)] - sent[size_t(i)]).count();
    return us;
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

void BM_CallFrameOneWayBesideBareUdp(benchmark::State& state) {
    std::vector<double> threads, bare;
    for (auto _ : state) {
        std::string failure;
        const auto b = bareOneWay(failure);
        const auto t = b ? threadsOneWay(failure) : std::nullopt;
        if (!t) {
            state.SkipWithError(failure.c_str());
            return;
        }
        bare.insert(bare.end(), b->begin(), b->end());
        threads.insert(threads.end(), t->begin(), t->end());
    }
    state.counters["thread_median_us"] = percentile(threads, 0.5);
    state.counters["thread_p99_us"] = percentile(threads, 0.99);
    state.counters["bare_median_us"] = percentile(bare, 0.5);
    state.counters["bare_p99_us"] = percentile(bare, 0.99);
}
BENCHMARK(BM_CallFrameOneWayBesideBareUdp)->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
