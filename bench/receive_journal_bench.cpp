// What the receive journal costs the receive thread: a burst of offers accepted at once (automatic
// receiving), each accept noting its transfer in the journal, which is written whole and synced.
// The thread handles its inputs one after another, so a datagram that arrives during the burst waits
// for the whole of it. Beside it the same burst with no journal, the honest floor of the work; and
// one write of a journal holding 1, 64 and 256 entries. The journal lies in a folder of the build tree
// (the disk the program's data would be on), not in a memory file system.
//
//   bench_receive_journal [--benchmark_repetitions=5]

#include "core/app_messages.h"
#include "protocol/pack_file.h"
#include "protocol/pack_types.h"
#include "transfer/file_recv_core.h"
#include "transfer/file_transfer_threads.h"
#include "transfer/receive_journal.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <chrono>
#include <memory>

namespace {

constexpr int32_t kOwn = 7;
constexpr int32_t kPeer = 42;

QByteArray offerOf(uint32_t sendId) {
    CPackFile offer;
    offer.SetType(PT_FILE_OFFER_IN);
    offer.SetFromUid(kPeer);
    offer.SetToUid(kOwn);
    offer.SetSendId(sendId);
    offer.SetFileSize(100000);
    offer.SetFileName(QStringLiteral("burst-%1.bin").arg(sendId));
    offer.SetValue64A(1);
    offer.SetValue64B(2);
    return offer.Serialize();
}

// A folder of the build tree (the bench's working folder), on the disk the program's data is on.
QTemporaryDir benchFolder() {
    return QTemporaryDir(QDir::current().filePath(QStringLiteral("bench-journal-XXXXXX")));
}

// The burst: `range(0)` offers listed, then each accepted into its own file; the time of the accepts
// (the journal's last write is waited for outside the time: it no longer holds the thread).
enum class Journal { None, Written, WrittenAside };

void BM_AcceptBurst(benchmark::State& state, Journal mode) {
    const bool journal = mode != Journal::None;
    const int burst = int(state.range(0));
    double slowest = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir = benchFolder();
        TransferContext context;
        context.ownUid = [] { return kOwn; };
        context.server = [] { return TransferServerAddress{QHostAddress(QStringLiteral("127.0.0.1")), 9000}; };
        context.localIp = [] { return QStringLiteral("127.0.0.1"); };
        if (journal)
            context.receiveJournal = [&dir](int32_t) { return dir.filePath(QStringLiteral("vantrelPro7.receiving")); };
        auto owned = std::make_unique<FileRecvCore>(context);
        FileRecvCore& core = *owned;
        core.SetNextRecvId(1);
        core.SetJournalWrittenAside(mode == Journal::WrittenAside);
        std::vector<uint32_t> ids;
        for (int i = 0; i < burst; ++i) {
            const RecvStep step =
                core.OnDatagram(offerOf(uint32_t(1000 + i)), QHostAddress(QStringLiteral("127.0.0.1")), 9000, false);
            ids.push_back(step.offers.at(0).m_recvId);
            core.SetItemSavePath(ids.back(), dir.filePath(QStringLiteral("burst-%1.bin").arg(i)));
        }
        state.ResumeTiming();
        for (const uint32_t id : ids) {
            const auto start = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(core.OnThreadMessage(WM_FILERECV_ACCEPT, id));
            slowest = std::max(
                slowest, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
        state.PauseTiming();
        if (journal && core.Journal().Entries().size() != size_t(std::min(burst, int(ReceiveJournal::kMaxEntries))))
            state.SkipWithError("the journal does not hold the burst");
        owned.reset();
        state.ResumeTiming();
    }
    state.counters["accepts"] = burst;
    state.counters["per_accept_ms"] =
        benchmark::Counter(double(burst), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert,
                           benchmark::Counter::kIs1000);
    state.counters["slowest_accept_ms"] = slowest;
}

void BM_JournalPut(benchmark::State& state) {
    QTemporaryDir dir = benchFolder();
    ReceiveJournal journal;
    journal.Open(dir.filePath(QStringLiteral("vantrelPro7.receiving")));
    const int entries = int(state.range(0));
    for (int i = 0; i < entries - 1; ++i) {
        ReceiveJournalEntry e;
        e.peerUid = kPeer;
        e.sendId = uint32_t(i);
        e.name = QStringLiteral("a file with a name of ordinary length %1.pdf").arg(i);
        e.path = dir.filePath(e.name);
        journal.Put(e);
    }
    ReceiveJournalEntry last;
    last.peerUid = kPeer;
    last.sendId = 999999;
    last.name = QStringLiteral("the last.pdf");
    last.path = dir.filePath(last.name);
    for (auto _ : state) {
        journal.Put(last);
        ++last.done;
    }
    state.counters["file_bytes"] = double(QFile(journal.Path()).size());
}

} // namespace

// The receive thread's way: the journal written by a thread of its own.
BENCHMARK_CAPTURE(BM_AcceptBurst, journal_written_aside, Journal::WrittenAside)
    ->Arg(20)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// Written and synced before each accept returns.
BENCHMARK_CAPTURE(BM_AcceptBurst, journal_written_in_the_step, Journal::Written)
    ->Arg(20)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_AcceptBurst, without_journal, Journal::None)
    ->Arg(20)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_JournalPut)->Arg(1)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
