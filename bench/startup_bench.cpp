// Start-up of the application object up to the real main window's first paint (the login window,
// with the OA panel's browser view made but no page loaded), beside showing a plain widget, in
// one run. Reports the median time to the first paint (microseconds), the resident memory then,
// and both ratios to the plain widget.

#include "platform/keyring.h"
#include "shell/app.h"
#include "shell/res_scheme.h"
#include "support/temp_program_folder.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QWidget>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <vector>

namespace {

double g_plainMedianUs = 0;
double g_plainRssKb = 0;

double median(std::vector<double>& us) {
    std::sort(us.begin(), us.end());
    return us.empty() ? 0 : us[us.size() / 2];
}

// Resident set of the process in KiB.
double residentKb() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * double(sysconf(_SC_PAGESIZE)) / 1024.0 : 0;
}

// Waits for the widget's first paint and returns the time it took from `t`'s start.
class FirstPaint : public QObject {
public:
    bool painted = false;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint)
            painted = true;
        return false;
    }
};

double showAndWaitForPaint(QWidget& w, QElapsedTimer& t) {
    FirstPaint watcher;
    w.installEventFilter(&watcher);
    w.show();
    while (!watcher.painted)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const double us = t.nsecsElapsed() / 1000.0;
    w.removeEventFilter(&watcher);
    return us;
}

void BM_PlainWidgetFirstPaint(benchmark::State& state) {
    std::vector<double> us;
    QElapsedTimer t;
    for (auto _ : state) {
        t.start();
        QWidget w;
        w.resize(281, 650);
        us.push_back(showAndWaitForPaint(w, t));
        g_plainRssKb = residentKb();
    }
    g_plainMedianUs = median(us);
    state.counters["median_us"] = g_plainMedianUs;
    state.counters["rss_kb"] = g_plainRssKb;
}

void BM_StartUpToLoginWindowFirstPaint(benchmark::State& state) {
    testsupport::TempProgramFolder folder;
    platform::setKeyring(std::make_unique<platform::MemoryKeyring>());
    std::vector<double> us;
    double rss = 0;
    QElapsedTimer t;
    for (auto _ : state) {
        auto app = std::make_unique<CvantrelProApp>();
        app->m_updateCheck = [](const QString&, double) { return 0; };
        t.start();
        app->StartUp({QStringLiteral("vantrelPro")});
        std::unique_ptr<QWidget> w = CvantrelProApp::MainWindowMaker()(*app);
        us.push_back(showAndWaitForPaint(*w, t));
        rss = std::max(rss, residentKb());
        state.PauseTiming();
        w.reset();
        app->ShutDown();
        app.reset();
        state.ResumeTiming();
    }
    const double m = median(us);
    state.counters["median_us"] = m;
    state.counters["rss_kb"] = rss;
    if (g_plainMedianUs > 0)
        state.counters["time_ratio_to_plain_widget"] = m / g_plainMedianUs;
    if (g_plainRssKb > 0)
        state.counters["rss_ratio_to_plain_widget"] = rss / g_plainRssKb;
    platform::setKeyring(nullptr);
}

BENCHMARK(BM_PlainWidgetFirstPaint)->Iterations(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StartUpToLoginWindowFirstPaint)->Iterations(10)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The browser engine's sandbox refuses to run as root.
    if (geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    RegisterResScheme();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
