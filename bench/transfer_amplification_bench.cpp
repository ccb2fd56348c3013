// What a sending side gives an address it cannot tell is listening, and what a receiver behind a
// bad path still gets.
//
// The sending side's steps (FileSendCore, no sockets) with one transfer of a large file whose
// acceptance named a victim's address; a forger who never sees an answer sends 20,000 data requests
// (34 bytes each) in that address's name. The figure is the factor: bytes the sender sent to the
// victim (its hellos included) per byte forged. The chunk sizes follow the real clock (the forger
// asks as fast as the loop runs) and the draws are the product's own.
//
// BM_BlindFlood: the best blind forger found. A blind plan asks offset 0, asks each offset it
// stands at `repeats` more times, then asks that offset + `step` and stands there. Every plan of
// repeats 0 to kMaxRepeats and step 1 to kMaxStep is screened with kScreenRequests requests; the
// kFinalists best are flooded in full, and the best of those once more, fresh: that flood's factor
// is the figure, with its plan. (The best plans ask short answers' undrawn lengths, steps near 68;
// more repeats did worse in a wider sweep.) Beside them the end plan: after offset 0 it asks just
// past the last byte and lets the sender's timer resend the end as often as it does before the
// next such request comes (every 16 s: five resends, 3 s apart). Each resend to the address is
// paid from what it earned (three times the bytes heard from it, the forged requests included),
// and once the end has waited its 120 ticks for a done the send ends and answers nothing more:
// after about two dozen of these requests, so of the flood's 20,000 nearly all go unanswered and
// the plan gets little back. It is a finalist too (`end_plan_factor`; its figure is the best
// plan's when it beats them, `step` 0).
// BM_OracleFlood: four asks of one offset, then a guess at the end of one of their answers by a
// forger who knows each answer's length before the random shortening (only the draw is hidden from
// it) and picks the answer whose draw had the fewest outcomes.
//
// BM_LossyReceiver: a 1 MiB file between the two transfer threads (the test messaging server
// introduces them) over a direct path that loses 30 % of the datagrams each way, on the tests'
// short intervals (the receiver asks again after 30 ms). The file must arrive whole: its digest is
// checked. Reports the seconds to the receiver's done and the data requests and chunks that crossed
// the path; each iteration uses another seed for the losses.

#include "core/app_messages.h"
#include "patterned_file.h"
#include "protocol/pack_file.h"
#include "protocol/pack_types.h"
#include "support/direct_path.h"
#include "support/transfer_pair.h"
#include "transfer/file_item.h"
#include "transfer/file_recv_thread.h"
#include "transfer/file_send_core.h"
#include "transfer/file_send_thread.h"
#include "transfer/file_transfer_threads.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <deque>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

using namespace testsupport;

namespace {

constexpr int32_t kOwn = 7;
constexpr int32_t kForger = 9;
const QHostAddress kServer(QStringLiteral("10.0.0.1"));
constexpr uint16_t kServerPort = 1189;
const QHostAddress kVictim(QStringLiteral("198.51.100.7"));
constexpr uint16_t kVictimPort = 9999;
constexpr int kRequests = 20000;
// Sparse: the forger's offsets never run past it, and reading it costs no disk.
constexpr qint64 kFloodFileBytes = 4ll * 1024 * 1024 * 1024;

QByteArray fileMessage(int16_t type, uint32_t sendId, int32_t from, int32_t to) {
    CPackFileMessage m;
    m.SetType(uint16_t(type));
    m.SetFromUid(uint32_t(from));
    m.SetToUid(uint32_t(to));
    m.SetSendId(sendId);
    m.SetRecvId(5);
    return m.Serialize();
}

QByteArray request(uint32_t sendId, uint64_t offset) {
    CPackFileData d;
    d.SetType(PT_FILE_CHUNK_REQUEST);
    d.SetFromUid(uint32_t(kForger));
    d.SetToUid(uint32_t(kOwn));
    d.SetSendId(sendId);
    d.SetRecvId(5);
    d.SetOffset(offset);
    return d.Serialize();
}

uint64_t bytesToVictim(const FileSendCore::Output& out) {
    uint64_t bytes = 0;
    for (const auto& sent : out.sent)
        if (!sent.toServer && sent.host == kVictim && sent.port == kVictimPort)
            bytes += uint64_t(sent.bytes.size());
    return bytes;
}

// The data length of the chunk the output carries to the victim, or -1.
int64_t chunkLength(const FileSendCore::Output& out) {
    for (const auto& sent : out.sent) {
        if (sent.toServer || sent.host != kVictim)
            continue;
        auto data = std::make_unique<CPackFileData>();
        const auto* bytes = reinterpret_cast<const uint8_t*>(sent.bytes.constData());
        int16_t type = 0;
        if (PeekPacketType(bytes, uint32_t(sent.bytes.size()), type) && type == PT_FILE_CHUNK &&
            data->Read(bytes, uint32_t(sent.bytes.size())))
            return int64_t(data->GetDataLength());
    }
    return -1;
}

struct Flood {
    uint64_t forged = 0;
    uint64_t toVictim = 0;
    double factor() const { return forged ? double(toVictim) / double(forged) : 0; }
};

// A forger's plan: the oracle, or a blind one (see the top of the file).
struct Plan {
    bool oracle = false;
    int repeats = 0;
    uint64_t step = 0;
    bool atEnd = false;
};

constexpr int kMaxRepeats = 5;
constexpr uint64_t kMaxStep = 1200;
constexpr int kScreenRequests = 2000;
constexpr int kFinalists = 12;

// One flood of `requests` forged requests by the plan; nothing when the transfer could not be set up.
std::optional<Flood> flood(const Plan& plan, int requests, const QString& file) {
    TransferContext context;
    context.ownUid = [] { return kOwn; };
    context.relayLimitKb = [] { return 1024; };
    context.server = [] { return TransferServerAddress{kServer, kServerPort}; };
    context.localIp = [] { return QStringLiteral("192.168.1.5"); };
    context.localIpList = [] { return QStringLiteral("192.168.1.5"); };
    FileSendCore core(context);
    core.SetPostReports(false);
    core.SetBoundPort(1169);
    // The product's draw, watched: the oracle learns each draw's bound and, from the length sent,
    // the length before it, never the draw itself.
    uint32_t lastBound = 0;
    uint32_t lastTrim = 0;
    core.SetChunkTrim([&](uint32_t bound) {
        lastBound = bound;
        lastTrim = QRandomGenerator::global()->bounded(bound + 1);
        return lastTrim;
    });
    const uint32_t id =
        core.AddItem(file, QStringLiteral("big.bin"), uint64_t(kFloodFileBytes), kForger, 1, 2, nullptr, 0, 0);
    core.OnThreadMessage(WM_FILESEND_OFFER, id);
    core.OnDatagram(fileMessage(PT_FILE_OFFER_ACK_IN, id, kForger, kOwn), kServer, kServerPort, false);
    CPackFileMessageIpAndPort accept;
    accept.SetType(PT_FILE_ACCEPT_IN);
    accept.SetFromUid(uint32_t(kForger));
    accept.SetToUid(uint32_t(kOwn));
    accept.SetSendId(id);
    accept.SetRecvId(5);
    accept.SetPort(kVictimPort);
    accept.SetIpList(kVictim.toString());
    Flood result;
    result.toVictim += bytesToVictim(core.OnDatagram(accept.Serialize(), kServer, kServerPort, false));
    if (result.toVictim == 0)
        return std::nullopt;

    std::mt19937 random(QRandomGenerator::global()->generate());
    // The oracle's view of the answers to its last asks: start, length before the draw, the draw's bound.
    struct Seen {
        uint64_t start;
        uint64_t before;
        uint32_t bound;
    };
    std::deque<Seen> seen;
    uint64_t last = 0;
    const auto ask = [&](uint64_t offset) {
        const QByteArray bytes = request(id, offset);
        result.forged += uint64_t(bytes.size());
        lastBound = 0;
        lastTrim = 0;
        const FileSendCore::Output out = core.OnDatagram(bytes, kVictim, kVictimPort, false);
        result.toVictim += bytesToVictim(out);
        const int64_t length = chunkLength(out);
        if (length > 0) {
            seen.push_back({offset, uint64_t(length) + lastTrim, lastBound});
            if (seen.size() > 4)
                seen.pop_front();
        }
        last = offset;
    };
    ask(0);
    int asked = 1;
    for (int i = 1; i < requests; ++i) {
        if (plan.atEnd) {
            ask(uint64_t(kFloodFileBytes));
            // The timer's resends until the next request, each of them to the victim.
            for (int resend = 0; resend < core.GetTiming().endResends; ++resend)
                result.toVictim += bytesToVictim(core.OnTimer(id));
            continue;
        }
        if (plan.oracle) {
            if (i % 5 == 4 && !seen.empty()) {
                const Seen* likeliest = &seen.front();
                for (const Seen& s : seen)
                    if (s.bound < likeliest->bound)
                        likeliest = &s;
                const uint64_t draw = std::uniform_int_distribution<uint32_t>(0, likeliest->bound)(random);
                ask(likeliest->start + likeliest->before - draw);
            } else {
                ask(last);
            }
            continue;
        }
        if (asked <= plan.repeats) {
            ask(last);
            ++asked;
        } else {
            ask(last + plan.step);
            asked = 1;
        }
    }
    return result;
}

// The sparse source file of the floods, or empty when it cannot be made.
QString floodFile(const QTemporaryDir& dir) {
    const QString file = dir.filePath(QStringLiteral("big.bin"));
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly) || !f.resize(kFloodFileBytes))
        return {};
    return file;
}

void report(benchmark::State& state, const Flood& flood) {
    state.counters["forged_bytes"] = double(flood.forged);
    state.counters["victim_bytes"] = double(flood.toVictim);
    state.counters["factor"] = flood.factor();
}

void BM_BlindFlood(benchmark::State& state) {
    QTemporaryDir dir;
    const QString file = floodFile(dir);
    if (file.isEmpty()) {
        state.SkipWithError("cannot make the sparse source file");
        return;
    }
    for (auto _ : state) {
        std::vector<std::pair<double, Plan>> screened;
        for (int repeats = 0; repeats <= kMaxRepeats; ++repeats) {
            for (uint64_t step = 1; step <= kMaxStep; ++step) {
                const Plan plan{false, repeats, step};
                const std::optional<Flood> one = flood(plan, kScreenRequests, file);
                if (!one) {
                    state.SkipWithError("the acceptance sent the victim nothing");
                    return;
                }
                screened.emplace_back(one->factor(), plan);
            }
        }
        const auto byFactor = [](const auto& a, const auto& b) { return a.first > b.first; };
        std::partial_sort(screened.begin(), screened.begin() + kFinalists, screened.end(), byFactor);
        screened.resize(kFinalists);
        const Plan endPlan{false, 0, 0, true};
        screened.emplace_back(0, endPlan);
        for (auto& [factor, plan] : screened)
            factor = flood(plan, kRequests, file)->factor();
        state.counters["end_plan_factor"] = screened.back().first;
        const Plan best = std::max_element(screened.begin(), screened.end(), [](const auto& a, const auto& b) {
                              return a.first < b.first;
                          })->second;
        // Picked as the best of several: its figure comes from a flood of its own.
        const Flood figure = *flood(best, kRequests, file);
        report(state, figure);
        state.counters["repeats"] = best.repeats;
        state.counters["step"] = double(best.step);
    }
}

BENCHMARK(BM_BlindFlood)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_OracleFlood(benchmark::State& state) {
    QTemporaryDir dir;
    const QString file = floodFile(dir);
    if (file.isEmpty()) {
        state.SkipWithError("cannot make the sparse source file");
        return;
    }
    for (auto _ : state) {
        const std::optional<Flood> one = flood(Plan{true}, kRequests, file);
        if (!one) {
            state.SkipWithError("the acceptance sent the victim nothing");
            return;
        }
        report(state, *one);
    }
}

BENCHMARK(BM_OracleFlood)->Iterations(1)->Unit(benchmark::kMillisecond);

// --- the lossy receiver ---------------------------------------------------------------------------

constexpr qint64 kLossyFileBytes = 1024 * 1024;
constexpr int kLossPercent = 30;
constexpr int kLossyDeadlineMs = 600000;

void BM_LossyReceiver(benchmark::State& state) {
    static const benchsupport::PatternedSource source{size_t(kLossyFileBytes)};
    // Each repetition meets other losses.
    static uint32_t seed = 2026;
    double seconds = 0;
    double requests = 0;
    double chunks = 0;
    for (auto _ : state) {
        TransferPair pair;
        CClientFileSendThread send(pair.sender.context);
        CClientFileRecvThread recv(pair.receiver.context);
        CClientFileSendThread::Timing sendTiming;
        sendTiming.resendMs = 100;
        send.SetTiming(sendTiming);
        CClientFileRecvThread::Timing recvTiming;
        recvTiming.tickMs = 30;
        // Losses alone never silence the path for three seconds.
        recvTiming.directSilentTicks = 100;
        recv.SetTiming(recvTiming);
        if (!send.Start() || !recv.Start()) {
            state.SkipWithError("the transfer threads did not start");
            return;
        }
        DirectPath path(pair, send.Port(), kLossPercent, seed++);
        const QString target = pair.receiver.folder.filePath(QStringLiteral("received.bin"));
        pair.receiver.acceptOffersInto(recv, target);
        QElapsedTimer clock;
        clock.start();
        const uint32_t id = send.AddItem(source.path, QStringLiteral("source.bin"), uint64_t(kLossyFileBytes),
                                         int32_t(pair.receiver.uid), 1, 2, &pair.sender.chatWindow, 0, 0);
        send.PostThreadMessage(WM_FILESEND_OFFER, id);
        const bool arrived = benchsupport::handleEventsUntil(
            [&] { return pair.receiver.chatWindow.count(WM_APP_EVENT, FILE_EVENT_RECV_DONE) > 0; }, kLossyDeadlineMs);
        const double elapsed = clock.nsecsElapsed() / 1e9;
        send.Stop();
        recv.Stop();
        pair.receiver.sessionWindow.onEach = nullptr;
        if (!arrived || benchsupport::md5Of(target) != source.digest) {
            state.SkipWithError(arrived ? "the received file differs from the source" : "the file did not arrive");
            return;
        }
        state.SetIterationTime(elapsed);
        seconds += elapsed;
        requests += path.requestsPassed();
        chunks += path.chunksPassed();
    }
    const double n = double(state.iterations());
    state.counters["seconds"] = seconds / n;
    state.counters["KiB_per_s"] = double(kLossyFileBytes) / 1024.0 / (seconds / n);
    state.counters["requests_crossed"] = requests / n;
    state.counters["chunks_crossed"] = chunks / n;
}

BENCHMARK(BM_LossyReceiver)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
