// A page's synchronous window.external call beside a runJavaScript round trip from our side, in
// the same run on one of our own pages, through the program's own browser view and bridge. Prints
// median and p99 of each, their ratio, and where a call's time goes.
//
// The page's clock is coarse (the engine rounds performance.now() to a tenth of a millisecond), so
// the calls are timed on our side: the page makes calls back to back, and the time from one call's
// arrival at its handler to the next one's covers a whole call as the page feels it (the answer's
// way back, the page's next call, its way to us). The batches of calls and of round trips
// alternate, so both see the same machine. Every answer is checked: the page compares each call's
// value with the one it expects, the handler checks the arguments it got, each round trip's value
// is new, and any difference stops the run.

#include "browser/doc_host_site.h"
#include "webview/kem_html_view.h"
#include "webview/script_bridge.h"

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
#include <cstdlib>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kCallsPerBatch = 21; // 20 timed gaps
constexpr int kRoundTripsPerBatch = 20;
constexpr int kPromptsPerBatch = 50;

CKemHtmlView* g_view = nullptr;
QElapsedTimer g_clock;
std::vector<qint64> g_arrivals; // ns on g_clock, one per call of the current batch
int g_badArguments = 0;
int g_trips = 0;
std::vector<double> g_bridgeMs;
std::vector<double> g_roundTripMs;
std::vector<double> g_promptMs;   // per batch: the mean of a page prompt that the bridge declines
std::vector<double> g_pageMeanMs; // per batch, by the page's own clock

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "FAILED: %s\n", what);
    std::abort();
}

QVariant run(const QString& script) {
    QEventLoop loop;
    QVariant value;
    bool answered = false;
    g_view->WebView()->page()->runJavaScript(script, [&](const QVariant& v) {
        value = v;
        answered = true;
        loop.quit();
    });
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    loop.exec();
    if (!answered)
        fail("the page did not answer");
    return value;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

// Each call's answer depends on its arguments, so a stale or lost answer shows.
QJsonValue ping(const QJsonArray& args) {
    g_arrivals.push_back(g_clock.nsecsElapsed());
    if (args.size() != 2 || args.at(0).toString() != QLatin1String("abc") + args.at(1).toString())
        ++g_badArguments;
    return QJsonValue(args.at(0).toString() + QLatin1Char('/') + args.at(1).toString());
}

void bridgeBatch() {
    g_arrivals.clear();
    const QVariantList answer = run(QStringLiteral("(function () {"
                                                   "  var wrong = 0, t = performance.now();"
                                                   "  for (var i = 0; i < %1; ++i)"
                                                   "    if (window.external.Ping('abc' + i, i) !== 'abc' + i + '/' + i)"
                                                   "      ++wrong;"
                                                   "  return [wrong, (performance.now() - t) / %1];"
                                                   "})()")
                                        .arg(kCallsPerBatch))
                                    .toList();
    if (answer.size() != 2 || answer.at(0).toInt() != 0 || g_badArguments != 0 ||
        g_arrivals.size() != size_t(kCallsPerBatch)) {
        std::fprintf(stderr, "%d wrong answers, %d wrong arguments, %zu of %d calls arrived\n", answer.value(0).toInt(),
                     g_badArguments, g_arrivals.size(), kCallsPerBatch);
        fail("bridge calls");
    }
    for (size_t i = 1; i < g_arrivals.size(); ++i)
        g_bridgeMs.push_back(double(g_arrivals[i] - g_arrivals[i - 1]) / 1e6);
    g_pageMeanMs.push_back(answer.at(1).toDouble());
}

void roundTripBatch() {
    for (int i = 0; i < kRoundTripsPerBatch; ++i) {
        const qint64 t0 = g_clock.nsecsElapsed();
        // The same text every time, so the page compiles it once, with a new answer every time.
        const QVariant value = run(QStringLiteral("window.benchTrips = (window.benchTrips || 0) + 1"));
        g_roundTripMs.push_back(double(g_clock.nsecsElapsed() - t0) / 1e6);
        if (value.toInt() != ++g_trips)
            fail("a round trip answered a wrong value");
    }
}

// The engine's own part of a call: page prompts that the bridge declines at the first comparison
// (the page gets null). Timed from our side over a batch, with the one round trip that starts it.
void promptBatch() {
    const qint64 t0 = g_clock.nsecsElapsed();
    const QVariant nulls = run(QStringLiteral("(function () { var n = 0;"
                                              "  for (var i = 0; i < %1; ++i) if (window.prompt('x', '') === null) ++n;"
                                              "  return n; })()")
                                   .arg(kPromptsPerBatch));
    g_promptMs.push_back(double(g_clock.nsecsElapsed() - t0) / 1e6 / kPromptsPerBatch);
    if (nulls.toInt() != kPromptsPerBatch)
        fail("a declined prompt answered");
}

void BM_BridgeCallBesideRoundTrip(benchmark::State& state) {
    for (auto _ : state) {
        bridgeBatch();
        roundTripBatch();
        promptBatch();
    }
    state.counters["bridge_median_ms"] = percentile(g_bridgeMs, 0.5);
    state.counters["round_trip_median_ms"] = percentile(g_roundTripMs, 0.5);
}
BENCHMARK(BM_BridgeCallBesideRoundTrip)->Iterations(100)->Unit(benchmark::kMillisecond);

// Our handler's part of a call, called directly with the payload the page's script sends.
void BM_BridgeHandlerAlone(benchmark::State& state) {
    // Only our own pages call: no OA server, nothing logged beyond the console.
    ScriptBridge bridge(ViewContext({}, OaServerSource::Fixed({})));
    bridge.AddCall(QStringLiteral("Ping"), ping);
    const QUrl origin(QStringLiteral("res://bench/737"));
    const QString payload = QStringLiteral(R"({"call":"Ping","args":["abc7","7"]})");
    QString result;
    for (auto _ : state) {
        g_arrivals.clear();
        bridge.HandlePrompt(origin, ScriptBridge::PromptText(), payload, &result);
    }
    if (result != QLatin1String(R"({"result":"abc7/7"})") || g_badArguments != 0)
        fail("the handler's answer");
}
BENCHMARK(BM_BridgeHandlerAlone)->Unit(benchmark::kMicrosecond);

// The bridge script's part of a call in the page, with the engine's prompt replaced by a function
// that answers at once; by the page's clock over many calls.
double shimMicroseconds() {
    const int calls = 100000;
    const QVariant us =
        run(QStringLiteral("(function () { var real = window.prompt;"
                           "  window.prompt = function () { return '{\"result\":\"abc7/7\"}'; };"
                           "  var wrong = 0, t = performance.now();"
                           "  for (var i = 0; i < %1; ++i) if (window.external.Ping('abc7', 7) !== 'abc7/7') ++wrong;"
                           "  var ms = performance.now() - t; window.prompt = real;"
                           "  return wrong ? -1 : ms * 1000 / %1; })()")
                .arg(calls));
    if (us.toDouble() < 0)
        fail("the bridge script's answer");
    return us.toDouble();
}

} // namespace

int main(int argc, char** argv) {
    if (geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    RegisterResScheme();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    g_clock.start();
    auto* view = new CKemHtmlView(ViewContext({}, OaServerSource::Fixed({})));
    g_view = view;
    view->AddExternal(QStringLiteral("Ping"), ping);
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
    // Warm every path before timing.
    bridgeBatch();
    roundTripBatch();
    promptBatch();
    g_bridgeMs.clear();
    g_roundTripMs.clear();
    g_promptMs.clear();
    g_pageMeanMs.clear();

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    const double shimUs = shimMicroseconds();
    const double bridgeMedian = percentile(g_bridgeMs, 0.5), bridgeP99 = percentile(g_bridgeMs, 0.99);
    const double tripMedian = percentile(g_roundTripMs, 0.5), tripP99 = percentile(g_roundTripMs, 0.99);
    if (g_bridgeMs.empty())
        return 0;
    std::printf("page bridge call (%zu calls, answers checked): median %.3f ms, p99 %.3f ms; by the page's "
                "coarse clock, mean per call over each batch %.3f ms (median of batches)\n",
                g_bridgeMs.size(), bridgeMedian, bridgeP99, percentile(g_pageMeanMs, 0.5));
    std::printf("runJavaScript round trip (%zu, answers checked): median %.3f ms, p99 %.3f ms\n", g_roundTripMs.size(),
                tripMedian, tripP99);
    if (tripMedian > 0)
        std::printf("ratio bridge/round trip: median %.2f, p99 %.2f\n", bridgeMedian / tripMedian,
                    tripP99 > 0 ? bridgeP99 / tripP99 : 0.0);
    std::printf("of a call: the engine's prompt, declined at once, %.3f ms (median of batch means); the "
                "bridge script in the page %.2f us\n",
                percentile(g_promptMs, 0.5), shimUs);
    delete view;
    return 0;
}
