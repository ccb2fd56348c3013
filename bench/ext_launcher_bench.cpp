// The file-manager launcher from its start to the hand-over of two files to a running client,
// beside an empty Qt widget application's start to its end, in the same run. The client is an
// endpoint in this process titled as the client's, answering "0_Vantreldll" as the client does
// (posting its user back to the asker's endpoint); the hand-over is the moment its "1_" list
// arrives. Each round launches both programs, in alternating order, with the same environment
// (offscreen platform, a runtime folder of its own); the counters are medians of the rounds:
// launcher_handover_ms, launcher_exit_ms (the launcher polls the library's unloading afterwards),
// plain_ms, and ratio (hand-over / plain).

#include "platform/local_endpoint.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <optional>
#include <vector>

namespace {

constexpr int kDeadlineMs = 20000;
constexpr uint32_t kReplyData = 2;

QString binFolder() {
    return QCoreApplication::applicationDirPath() + QLatin1Char('/');
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

struct Launch {
    std::optional<double> handOverMs;
    std::optional<double> exitMs;
    int exitCode = -1;
};

// Starts program and waits, bounded, until it has ended (and, with an endpoint, handed over).
Launch run(const QString& program, const QStringList& args, const QProcessEnvironment& env,
           std::optional<double>* handOver = nullptr) {
    Launch launch;
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QEventLoop loop;
    QElapsedTimer clock;
    QObject::connect(&process, &QProcess::finished, &loop, [&](int code) {
        launch.exitMs = double(clock.nsecsElapsed()) / 1e6;
        launch.exitCode = code;
        loop.quit();
    });
    QObject::connect(&process, &QProcess::errorOccurred, &loop, [&] { loop.quit(); });
    QTimer::singleShot(kDeadlineMs, &loop, &QEventLoop::quit);
    clock.start();
    process.start(program, args);
    loop.exec();
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
    }
    if (handOver)
        launch.handOverMs = *handOver;
    return launch;
}

void BM_LauncherBesidePlainApplication(benchmark::State& state) {
    QTemporaryDir runtime;
    QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString folder = runtime.filePath(QStringLiteral("vantrelPro"));
    if (!platform::PrepareLocalEndpointFolder(folder)) {
        state.SkipWithError("no endpoint folder");
        return;
    }
    // Two files whose names a file manager hands over: a blank, Chinese and "_".
    const QStringList files = {runtime.filePath(QStringLiteral("a b.txt")),
                               runtime.filePath(QString::fromUtf8("文件_1.txt"))};
    for (const QString& path : files) {
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write("x");
    }
    const QString expected = files.join(QLatin1Char('|')) + QLatin1Char('|');

    QElapsedTimer sinceStart;
    std::optional<double> handOver;
    bool listSame = true;
    platform::LocalEndpointServer client([&](uint32_t, const QString& text) -> uint32_t {
        if (text.startsWith(QLatin1String("0_"))) {
            // The client posts its answer without blocking, as its own handler does.
            const QString asker = platform::FindLocalEndpoint(text.mid(2), folder);
            if (!asker.isEmpty())
                platform::PostLocalFrame(asker, kReplyData, QStringLiteral("7_1_bench_"));
        } else if (text.startsWith(QLatin1String("1_")) && !handOver) {
            handOver = double(sinceStart.nsecsElapsed()) / 1e6;
            listSame = text.mid(2) == expected;
        }
        return 0;
    });
    if (!client.Listen(QString::fromUtf8("聿川OA沃澜"), folder)) {
        state.SkipWithError("the stand-in client cannot listen");
        return;
    }

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    const QString launcher = binFolder() + QStringLiteral("VantrelExtLauncher");
    const QString plain = binFolder() + QStringLiteral("bench_plain_app");

    std::vector<double> handOverMs, exitMs, plainMs, ratio;
    int round = 0;
    for (auto _ : state) {
        Launch ext, base;
        for (int side = 0; side < 2; ++side) {
            if ((side + round) % 2 == 0) {
                handOver.reset();
                sinceStart.start();
                ext = run(launcher, files, env, &handOver);
            } else {
                base = run(plain, {}, env);
            }
        }
        ++round;
        if (!ext.handOverMs || !ext.exitMs || ext.exitCode != 0 || !listSame) {
            state.SkipWithError("the launcher did not hand the list over and end");
            return;
        }
        if (!base.exitMs || base.exitCode != 0) {
            state.SkipWithError("the plain application did not end");
            return;
        }
        handOverMs.push_back(*ext.handOverMs);
        exitMs.push_back(*ext.exitMs);
        plainMs.push_back(*base.exitMs);
        ratio.push_back(handOverMs.back() / plainMs.back());
    }
    state.counters["launcher_handover_ms"] = median(handOverMs);
    state.counters["launcher_exit_ms"] = median(exitMs);
    state.counters["plain_ms"] = median(plainMs);
    state.counters["ratio"] = median(ratio);
    state.counters["ratio_min"] = *std::min_element(ratio.begin(), ratio.end());
    state.counters["ratio_max"] = *std::max_element(ratio.begin(), ratio.end());
}

BENCHMARK(BM_LauncherBesidePlainApplication)->Iterations(15)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
