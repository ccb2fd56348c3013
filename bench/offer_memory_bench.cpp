// What peers' file offers make the receiving machine hold: the real program (Release, from this
// build's program folder or the one VANTREL_E2E_BIN names) signed in as the demo user on the demo
// servers with N more colleagues (fake_oa_server --extra-users), on an X server (run it under
// xvfb-run), and N sessions of the benchmark's own signed in as those colleagues, each offering the
// demo user one file and never cancelling it. Once every offer is answered (the receive thread
// acknowledges it) and the program has settled (three seconds in a row under a tenth of a core, or
// 60 s), the memory of the client and of every process below it (the browser engine's page
// processes) is read from /proc: the resident sets summed (`rss_mb`, pages shared between the
// processes counted in each) and the proportional sets summed (`pss_mb`, each shared page split
// among its sharers, from smaps_rollup). Also: the chat windows on screen, the processes, and
// whether every offer is still waiting for the person (none refused).
//
//     xvfb-run -a -s "-screen 0 1280x900x24" build-bench/bin/bench_offer_memory --benchmark_filter=/8
//
// BM_OfferMemory/0 is the signed-in program with no offer. With VANTREL_BENCH_AUTO_RECEIVE=1 the
// program receives offered files without asking (the offers of a chat it shows are then under way,
// not waiting). Each row prints a ROW line with its figures and the load.

#include "demo_sign_in.h"
#include "core/setup_data.h"
#include "e2e/e2e_peer_kinds.h"
#include "e2e/e2e_process_cpu.h"
#include "e2e/e2e_program.h"
#include "support/wait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <memory>
#include <set>
#include <unistd.h>
#include <vector>

namespace {

using e2e::PeerSession;

const QString kMainTitle = QString::fromUtf8("聿川OA沃澜");

double load1() {
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? f.readAll().split(' ').value(0).toDouble() : -1;
}

// A field in kB of a /proc file of the process ("VmRSS:" of status, "Pss:" of smaps_rollup); -1
// when the process or the field is not there.
double kilobytes(qint64 pid, const char* file, const QByteArray& field) {
    QFile f(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(file)));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(field.size()).trimmed().split(' ').value(0).toDouble();
    return -1;
}

// The client and every process below it.
std::vector<qint64> tree(qint64 root) {
    std::vector<std::pair<qint64, qint64>> all;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (numeric)
            if (const std::optional<e2e::ProcStat> s = e2e::readStat(pid))
                all.emplace_back(pid, s->ppid);
    }
    std::vector<qint64> found{root};
    for (size_t i = 0; i < found.size(); ++i)
        for (const auto& [pid, ppid] : all)
            if (ppid == found[i])
                found.push_back(pid);
    return found;
}

void pause(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        usleep(2000);
    }
}

// VANTREL_BENCH_AUTO_RECEIVE=1: the program receives offered files without asking.
bool autoReceive() {
    return qEnvironmentVariableIntValue("VANTREL_BENCH_AUTO_RECEIVE") != 0;
}

void BM_OfferMemory(benchmark::State& state, int accounts) {
    if (const QString why = e2e::missingDisplay(); !why.isEmpty()) {
        state.SkipWithError(why.toStdString().c_str());
        return;
    }
    for (auto _ : state) {
        e2e::DemoProgram demo;
        const bench::SignedIn signedIn =
            bench::SignInDemo(demo, {QStringLiteral("--extra-users"), QString::number(std::max(accounts, 1))},
                              [](CSetupData& setup) { setup.m_autoReceiveFiles = autoReceive() ? 1 : 0; });
        if (!signedIn.failure.isEmpty()) {
            state.SkipWithError(signedIn.failure.toStdString().c_str());
            return;
        }
        const qint64 pid = signedIn.pid;
        const uint16_t port = signedIn.port;
        std::vector<std::unique_ptr<PeerSession>> peers;
        for (int i = 1; i <= accounts; ++i)
            peers.push_back(std::make_unique<PeerSession>(QStringLiteral("peer%1").arg(i),
                                                          QStringLiteral("peer%1pw").arg(i), 2000 + i, port));
        const auto keep = [&] {
            for (auto& p : peers)
                p->keepAlive();
        };
        if (!testsupport::waitUntil(
                [&] {
                    keep();
                    return demo.LogCount(QStringLiteral("login accepted: peer")) >= int(peers.size());
                },
                30000)) {
            state.SkipWithError("the peers' sessions did not sign in");
            return;
        }
        // The main window with its portal first, so that the offers find the program at rest.
        e2e::waitForWindow(
            pid, [](const e2e::ShownWindow& s) { return s.name == kMainTitle && s.rect.width() != 281; }, 60000);

        QElapsedTimer clock;
        clock.start();
        for (size_t a = 0; a < peers.size(); ++a)
            peers[a]->send(e2e::fileOffer(peers[a]->uid(), 1, QStringLiteral("报告%1.doc").arg(a + 1), 40960, false,
                                          false));
        int answered = 0;
        testsupport::waitUntil(
            [&] {
                keep();
                answered = 0;
                for (auto& p : peers)
                    answered += int(p->offersAnswered());
                return answered >= int(peers.size());
            },
            60000);
        const double answeredS = double(clock.elapsed()) / 1000.0;

        // Settled: three seconds in a row under a tenth of a core, or 60 s.
        e2e::TreeCpu cpu(pid);
        QElapsedTimer settling;
        settling.start();
        while (settling.elapsed() < 60000) {
            cpu.Start();
            for (int i = 0; i < 3; ++i) {
                keep();
                pause(1000);
            }
            cpu.Look();
            if (cpu.ClientSeconds() + cpu.PagesSeconds() < 0.3)
                break;
        }

        double rss = 0, pss = 0;
        int processes = 0;
        for (const qint64 p : tree(pid)) {
            const double r = kilobytes(p, "status", "VmRSS:");
            const double s = kilobytes(p, "smaps_rollup", "Pss:");
            if (r < 0)
                continue;
            ++processes;
            rss += r;
            pss += s > 0 ? s : 0;
        }
        int chats = 0;
        for (const e2e::ShownWindow& w : e2e::shownWindows(pid))
            chats += w.name.contains(QString::fromUtf8("同事")) ? 1 : 0;
        int refused = 0;
        for (auto& p : peers)
            refused += int(p->sendIds(PT_FILE_REJECT_IN).size());
        const bool running = demo.Client().state() == QProcess::Running;
        const double load = load1();
        state.SetIterationTime(answeredS);
        state.counters["rss_mb"] = rss / 1024.0;
        state.counters["pss_mb"] = pss / 1024.0;
        state.counters["processes"] = processes;
        state.counters["chat_windows"] = chats;
        state.counters["answered"] = answered;
        state.counters["refused"] = refused;
        state.counters["still_running"] = running ? 1 : 0;
        state.counters["load1"] = load;
        std::printf("ROW offers from %d: rss %.0f MB pss %.0f MB in %d processes; %d chat windows shown; "
                    "%d offers answered (%d refused) in %.1f s; running %d; load %.2f\n",
                    accounts, rss / 1024.0, pss / 1024.0, processes, chats, answered, refused, answeredS,
                    running ? 1 : 0, load);
        std::fflush(stdout);
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    for (const int accounts : {0, 1, 8, 32})
        benchmark::RegisterBenchmark(QStringLiteral("BM_OfferMemory/%1").arg(accounts).toStdString().c_str(),
                                     [accounts](benchmark::State& s) { BM_OfferMemory(s, accounts); })
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kSecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
