// What pictures nobody asked for cost the receiving side, against how many are under way.
//
// BM_PictureDatagram/N: the receiving side's steps (FileRecvCore, no sockets) with N pictures under
// way (the limits raised so that N are: the program takes 64 at most), from N / 16 peers. Each
// iteration is one datagram, in turn a stranger's chunk for no transfer and a chunk of one of the
// pictures at an offset it did not ask for, through the server's address: the time of one
// datagram. BM_PictureTick/N: one tick of one picture's timer (each picture's timer fires once a
// second, so a second of ticks is N of them: `second_of_ticks_ms`). The stages never move on and no
// picture stalls (the path's silence limits and the no-progress limit are set out of reach) and the
// clock stands still, so nothing ends while it is timed; the pictures still under way afterwards are
// checked.
//
// BM_FloodReceiverCpu: the real program (Release, from this build's program folder or the one
// VANTREL_E2E_BIN names) signed in as the demo user on the demo servers, on an X server (run it
// under xvfb-run). A session of the benchmark's own, signed in as 张三, offers a one-byte picture 25
// times a second for a minute and never sends data. Counted: the processor time the client's
// process used from the flood's start to 30 s after its end (`cpu_s`, and `core_share`, that over
// the 90 s; the goal is under a fifth of a core), the same with its child processes, and the offers
// answered (taken or refused) by then. With the argument 0 the same 90 s pass without a flood: the
// signed-in client's own processor time, the baseline.
//
//     xvfb-run -a -s "-screen 0 1280x900x24" build-bench/bin/bench_picture_flood

#include "demo_sign_in.h"
#include "core/setup_data.h"
#include "e2e/e2e_program.h"
#include "e2e/e2e_raw_session.h"
#include "protocol/pack_file.h"
#include "protocol/pack_types.h"
#include "support/wait.h"
#include "transfer/file_recv_core.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <memory>
#include <set>
#include <unistd.h>
#include <vector>

namespace {

constexpr int32_t kOwn = 7;
const QHostAddress kServer(QStringLiteral("127.0.0.1"));
constexpr uint16_t kServerPort = 9000;
const QHostAddress kStranger(QStringLiteral("10.66.6.6"));

QByteArray offer(uint32_t sendId, int32_t from) {
    CPackFile offer;
    offer.SetType(PT_FILE_OFFER_IN);
    offer.SetFromUid(uint32_t(from));
    offer.SetToUid(uint32_t(kOwn));
    offer.SetSendId(sendId);
    offer.SetFileSize(1);
    offer.SetFlags(1);
    offer.SetFileName(QStringLiteral("p%1.png").arg(sendId));
    return offer.Serialize();
}

QByteArray chunk(uint32_t sendId, uint32_t recvId, int32_t from) {
    CPackFileData d;
    d.SetType(PT_FILE_CHUNK);
    d.SetFromUid(uint32_t(from));
    d.SetToUid(uint32_t(kOwn));
    d.SetSendId(sendId);
    d.SetRecvId(recvId);
    d.SetOffset(1);
    const QByteArray byte("x");
    d.SetData(reinterpret_cast<const uint8_t*>(byte.constData()), 1);
    return d.Serialize();
}

// A receiving side with n pictures under way.
struct Receiver {
    struct Picture {
        uint32_t sendId;
        uint32_t recvId;
        int32_t peer;
        QByteArray chunk;
    };

    explicit Receiver(int n) {
        TransferContext c;
        c.ownUid = [] { return kOwn; };
        c.relayLimitKb = [] { return 1024; };
        c.server = [] { return TransferServerAddress{kServer, kServerPort}; };
        c.localIp = [] { return QStringLiteral("192.168.1.5"); };
        c.localIpList = [] { return QStringLiteral("192.168.1.5"); };
        c.imageFolder = [this](int32_t sender) { return dir.filePath(QStringLiteral("users/%1/images/").arg(sender)); };
        core = std::make_unique<FileRecvCore>(c);
        core->SetOwnPort(1170);
        core->SetClock([] { return int64_t(1000000); });
        FileRecvCore::Timing timing;
        timing.directSilentTicks = 1 << 30;
        timing.stageTicks = 1 << 30;
        // Each tick counts toward the limit of a transfer that makes no progress (240 ticks): with
        // 16 under way they would all end within 240 × 16 iterations, long before the timing does.
        timing.senderSilentTicks = 1 << 30;
        core->SetTiming(timing);
        PictureLedger::Limits limits;
        limits.peerCount = uint32_t(n);
        limits.allCount = uint32_t(n);
        limits.peerWindowCount = uint32_t(n);
        core->SetPictureLimits(limits);
        for (int i = 0; i < n; ++i) {
            const int32_t peer = 100 + i / 16;
            const uint32_t sendId = 5000 + uint32_t(i);
            const RecvStep step = core->OnDatagram(offer(sendId, peer), kServer, kServerPort, false);
            if (step.offers.empty())
                return;
            const uint32_t recvId = step.offers[0].m_recvId;
            pictures.push_back({sendId, recvId, peer, chunk(sendId, recvId, peer)});
        }
    }
    bool full(int n) const { return int(pictures.size()) == n && core->Pictures().Count() == uint32_t(n); }

    QTemporaryDir dir;
    std::unique_ptr<FileRecvCore> core;
    std::vector<Picture> pictures;
};

void BM_PictureDatagram(benchmark::State& state) {
    const int n = int(state.range(0));
    Receiver r(n);
    if (!r.full(n)) {
        state.SkipWithError("the pictures were not all taken");
        return;
    }
    const QByteArray stranger = chunk(1, 2, 555);
    size_t i = 0;
    for (auto _ : state) {
        const Receiver::Picture& p = r.pictures[i++ % r.pictures.size()];
        benchmark::DoNotOptimize(r.core->OnDatagram(stranger, kStranger, 4000, false));
        benchmark::DoNotOptimize(r.core->OnDatagram(p.chunk, kServer, kServerPort, false));
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 2);
    if (!r.full(n))
        state.SkipWithError("pictures ended while timed");
}

void BM_PictureTick(benchmark::State& state) {
    const int n = int(state.range(0));
    Receiver r(n);
    if (!r.full(n)) {
        state.SkipWithError("the pictures were not all taken");
        return;
    }
    size_t i = 0;
    QElapsedTimer clock;
    clock.start();
    for (auto _ : state)
        benchmark::DoNotOptimize(r.core->OnTimer(r.pictures[i++ % r.pictures.size()].recvId));
    const double perTickNs = double(clock.nsecsElapsed()) / double(state.iterations());
    state.counters["second_of_ticks_ms"] = perTickNs * n / 1e6;
    state.SetItemsProcessed(int64_t(state.iterations()));
    if (!r.full(n))
        state.SkipWithError("pictures ended while timed");
}

BENCHMARK(BM_PictureDatagram)->Arg(16)->Arg(64)->Arg(1024)->Arg(4096);
BENCHMARK(BM_PictureTick)->Arg(16)->Arg(64)->Arg(1024)->Arg(4096);

// --- the real program -----------------------------------------------------------------------------

// Every process below `pid` (children, their children...).
std::vector<qint64> descendantsOf(qint64 pid) {
    std::vector<qint64> found;
    std::vector<qint64> parents{pid};
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    while (!parents.empty()) {
        const qint64 parent = parents.back();
        parents.pop_back();
        for (const QString& entry : entries) {
            bool numeric = false;
            const qint64 p = entry.toLongLong(&numeric);
            if (!numeric)
                continue;
            QFile f(QStringLiteral("/proc/%1/stat").arg(p));
            if (!f.open(QIODevice::ReadOnly))
                continue;
            const QByteArray line = f.readAll();
            const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
            if (fields.size() > 1 && fields[1].toLongLong() == parent) {
                found.push_back(p);
                parents.push_back(p);
            }
        }
    }
    return found;
}

// Seconds of processor time the process (and, with children, every process below it) used so far.
double cpuSeconds(qint64 pid, bool children) {
    double ticks = 0;
    const auto add = [&ticks](qint64 p) {
        QFile f(QStringLiteral("/proc/%1/stat").arg(p));
        if (!f.open(QIODevice::ReadOnly))
            return;
        const QByteArray line = f.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        // utime and stime are the 14th and 15th fields of the line, 12th and 13th after the name.
        if (fields.size() > 12)
            ticks += fields[11].toDouble() + fields[12].toDouble();
    };
    add(pid);
    if (children)
        for (const qint64 child : descendantsOf(pid))
            add(child);
    return ticks / double(sysconf(_SC_CLK_TCK));
}

void BM_FloodReceiverCpu(benchmark::State& state) {
    const int perSecond = int(state.range(0));
    if (const QString why = e2e::missingDisplay(); !why.isEmpty()) {
        state.SkipWithError(why.toStdString().c_str());
        return;
    }
    for (auto _ : state) {
        e2e::DemoProgram demo;
        const bench::SignedIn signedIn = bench::SignInDemo(demo);
        if (!signedIn.failure.isEmpty()) {
            state.SkipWithError(signedIn.failure.toStdString().c_str());
            return;
        }
        const qint64 pid = signedIn.pid;
        e2e::RawSession zhang(QStringLiteral("zhang"), QStringLiteral("zhang123"), signedIn.port);
        if (!demo.LogShows(QStringLiteral("login accepted: zhang "), 20000)) {
            state.SkipWithError("the flooding session did not sign in");
            return;
        }
        // Let the sign-in's own work settle first.
        testsupport::waitUntil([] { return false; }, 5000);

        const double cpuBefore = cpuSeconds(pid, false);
        const double allBefore = cpuSeconds(pid, true);
        QElapsedTimer clock;
        clock.start();
        int offers = 0;
        uint32_t sendId = 40000;
        while (clock.elapsed() < 90000) {
            zhang.keepAlive(1001);
            // `perSecond` a second for the first minute, each at its moment.
            while (perSecond > 0 && clock.elapsed() < 60000 && offers < int(clock.elapsed() * perSecond / 1000) + 1) {
                ++sendId;
                e2e::offerPicture(zhang, 1001, sendId, QStringLiteral("f%1.png").arg(sendId), 1);
                ++offers;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            usleep(2000);
        }
        const double cpu = cpuSeconds(pid, false) - cpuBefore;
        const double all = cpuSeconds(pid, true) - allBefore;
        // Each offer is answered by its acknowledgement or its refusal; a taken one may be refused
        // later, when it ends.
        std::set<uint32_t> answered = zhang.sendIds(PT_FILE_OFFER_ACK_IN);
        for (const uint32_t id : zhang.sendIds(PT_FILE_REJECT_IN))
            answered.insert(id);
        state.SetIterationTime(double(clock.elapsed()) / 1000.0);
        state.counters["offers"] = offers;
        state.counters["answered"] = double(answered.size());
        state.counters["taken"] = double(zhang.sendIds(PT_FILE_OFFER_ACK_IN).size());
        state.counters["cpu_s"] = cpu;
        state.counters["core_share"] = cpu / 90.0;
        state.counters["cpu_with_children_s"] = all;
        state.counters["still_running"] = demo.Client().state() == QProcess::Running ? 1 : 0;
    }
}

// 0: the same 90 s of the signed-in client without a flood, the baseline.
BENCHMARK(BM_FloodReceiverCpu)->Arg(0)->Arg(25)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
