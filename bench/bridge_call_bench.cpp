// A page's synchronous window.external call beside a runJavaScript round trip from our side, in
// the same run on one of our own pages. Prints median and p99 of each and their ratio.

#include "shell/kem_html_view.h"
#include "shell/res_scheme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <unistd.h>
#include <vector>

namespace {

CKemHtmlView* g_view = nullptr;
std::vector<double> g_bridgeMs;
std::vector<double> g_roundTripMs;

QVariant run(const QString& script) {
    QEventLoop loop;
    QVariant value;
    g_view->WebView()->page()->runJavaScript(script, [&](const QVariant& v) {
        value = v;
        loop.quit();
    });
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    loop.exec();
    return value;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

void BM_PageBridgeCall(benchmark::State& state) {
    for (auto _ : state) {
        // Timed inside the page: the call is synchronous, so this is its whole cost.
        const double ms = run(QStringLiteral("(function () { var t = performance.now(); window.external.Ping('abc', 7);"
                                             " return performance.now() - t; })()"))
                              .toDouble();
        g_bridgeMs.push_back(ms);
        state.SetIterationTime(ms / 1000.0);
    }
}
BENCHMARK(BM_PageBridgeCall)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(1000);

void BM_RunJavaScriptRoundTrip(benchmark::State& state) {
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        run(QStringLiteral("1"));
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        g_roundTripMs.push_back(ms);
        state.SetIterationTime(ms / 1000.0);
    }
}
BENCHMARK(BM_RunJavaScriptRoundTrip)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(1000);

} // namespace

int main(int argc, char** argv) {
    if (geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    RegisterResScheme();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    auto* view = new CKemHtmlView;
    g_view = view;
    view->AddExternal(QStringLiteral("Ping"), [](const QJsonArray& args) { return args.at(0); });
    view->resize(400, 300);
    view->show();
    view->NavigateResource(737);
    QElapsedTimer waited;
    waited.start();
    while (run(QStringLiteral("typeof window.external.Ping")).toString() != QLatin1String("function")) {
        if (waited.elapsed() > 60000) {
            std::fprintf(stderr, "page did not load\n");
            return 1;
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    const double bridgeMedian = percentile(g_bridgeMs, 0.5), bridgeP99 = percentile(g_bridgeMs, 0.99);
    const double tripMedian = percentile(g_roundTripMs, 0.5), tripP99 = percentile(g_roundTripMs, 0.99);
    std::printf("page bridge call:       median %.3f ms, p99 %.3f ms\n", bridgeMedian, bridgeP99);
    std::printf("runJavaScript round trip: median %.3f ms, p99 %.3f ms\n", tripMedian, tripP99);
    if (tripMedian > 0)
        std::printf("ratio bridge/round trip: median %.2f, p99 %.2f\n", bridgeMedian / tripMedian,
                    tripP99 > 0 ? bridgeP99 / tripP99 : 0.0);
    delete view;
    return 0;
}
