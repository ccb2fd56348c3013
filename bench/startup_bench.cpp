// Start-up of the application object up to its main loop with a stand-in main window, beside
// showing a plain widget, in one run. Reports the median of each (microseconds) and the ratio.

#include "platform/keyring.h"
#include "shell/app.h"
#include "support/temp_program_folder.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <vector>

namespace {

double g_plainMedianUs = 0;

double median(std::vector<double>& us) {
    std::sort(us.begin(), us.end());
    return us.empty() ? 0 : us[us.size() / 2];
}

void BM_PlainWidgetShown(benchmark::State& state) {
    std::vector<double> us;
    QElapsedTimer t;
    for (auto _ : state) {
        t.start();
        QWidget w;
        w.resize(270, 480);
        w.show();
        QCoreApplication::processEvents();
        us.push_back(t.nsecsElapsed() / 1000.0);
    }
    g_plainMedianUs = median(us);
    state.counters["median_us"] = g_plainMedianUs;
}

void BM_StartUpToMainLoop(benchmark::State& state) {
    testsupport::TempProgramFolder folder;
    platform::setKeyring(std::make_unique<platform::MemoryKeyring>());
    CvantrelProApp::MainWindowMaker() = [](CvantrelProApp&) {
        auto w = std::make_unique<QWidget>();
        w->resize(270, 480);
        return w;
    };
    std::vector<double> us;
    QElapsedTimer t;
    for (auto _ : state) {
        auto app = std::make_unique<CvantrelProApp>();
        app->m_updateCheck = [](const QString&, double) { return 0; };
        t.start();
        app->StartUp({QStringLiteral("vantrelPro")});
        std::unique_ptr<QWidget> w = CvantrelProApp::MainWindowMaker()(*app);
        w->show();
        QCoreApplication::processEvents();
        us.push_back(t.nsecsElapsed() / 1000.0);
        state.PauseTiming();
        w.reset();
        app->ShutDown();
        app.reset();
        state.ResumeTiming();
    }
    const double m = median(us);
    state.counters["median_us"] = m;
    if (g_plainMedianUs > 0)
        state.counters["ratio_to_plain_widget"] = m / g_plainMedianUs;
    platform::setKeyring(nullptr);
}

BENCHMARK(BM_PlainWidgetShown)->Iterations(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StartUpToMainLoop)->Iterations(30)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
