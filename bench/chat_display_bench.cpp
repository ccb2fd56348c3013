// Appending messages to a conversation's display: appends through the display panel itself
// (CChatDisplay::AppendToDisplay on its own page, as the chat window does), beside the bare
// engine doing the same work on the same page: each message added where the messages end by one
// script of its own (insertAdjacentHTML, then scrolled to the end), with none of the panel's
// batching or grouping.
//
// The growth is what the 1,901st to 2,000th appends cost beside the 1st to 100th. Two panels
// take them turn about, so that both meet the same load of the machine: one starts empty, the
// other first holds 1,900 messages (added untimed, in the same way). Each append is timed until
// the page has taken it and shows the newest message (which forces any layout the append left
// pending). Prints the mean and the median per append of the first and the last 100 and their
// ratios (1.0: an append costs the same on a long conversation as on a new one); a run whose
// messages are missing, out of order or not scrolled into view counts as failed. The element
// count of the long page shows that it holds the messages and nothing more.

#include "browser/doc_host_site.h"
#include "chat/chat_display.h"
#include "chat/chat_display_html_view.h"
#include "webview/page_script.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <functional>
#include <numeric>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kAppends = 2000;
constexpr int kCounted = 100;
CChatDisplay* g_fresh = nullptr; // takes the first 100
CChatDisplay* g_long = nullptr;  // holds the first 1,900 and takes the last 100

QVariant run(CChatDisplay* display, const QString& script) {
    QEventLoop loop;
    QVariant value;
    display->View()->WebView()->page()->runJavaScript(script, [&](const QVariant& v) {
        value = v;
        loop.quit();
    });
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    loop.exec();
    return value;
}

// Runs the script after everything already queued on the UI thread (an append the display holds
// back until the end of the turn is sent first), and waits for its answer.
QVariant runAfterQueued(CChatDisplay* display, const QString& script) {
    QEventLoop loop;
    QVariant value;
    QMetaObject::invokeMethod(
        &loop,
        [&] {
            display->View()->WebView()->page()->runJavaScript(script, [&](const QVariant& v) {
                value = v;
                loop.quit();
            });
        },
        Qt::QueuedConnection);
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    loop.exec();
    return value;
}

bool waitLoaded(CChatDisplay* display) {
    QElapsedTimer waited;
    waited.start();
    while (!display->IsPageLoaded() ||
           run(display, QStringLiteral("typeof showMsg")).toString() != QLatin1String("function")) {
        if (waited.elapsed() > 60000)
            return false;
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

bool loadEmptyDisplay(CChatDisplay* display) {
    // The page the panel loads when it starts must be in before it is loaded again, or its late
    // completion would count as the new page's.
    if (!waitLoaded(display))
        return false;
    display->ReloadPage();
    return waitLoaded(display);
}

QString message(int i) {
    return QStringLiteral("<div style='font-family: 宋体;font-size:12;color: blue;'>Alice  2026-01-01  10:00:%1</div>"
                          "<div id='m%2' style='font-family: 宋体;font-size: 10pt;color: #000000;margin-left:10px;'>"
                          "message number %2 with a few words of text</div>")
        .arg(i % 60, 2, 10, QLatin1Char('0'))
        .arg(i);
}

// True when message i is on the page and its last line is in view.
QString newestShown(int i) {
    return QStringLiteral("(function () { var m = document.getElementById('m%1'); if (!m) return false;"
                          " var r = m.getBoundingClientRect();"
                          " return r.bottom > 0 && r.bottom <= (window.innerHeight || "
                          "document.documentElement.clientHeight) + 1; })()")
        .arg(i);
}

// True when the first count messages are on the page once each, in the order they were added:
// built, or as markup in a part the page keeps parked away from the view.
QString allInOrder(int count) {
    return QStringLiteral("(function () { var b = document.getElementById('DISPLAY_ITEMS') ||"
                          " document.getElementById('DISPLAY'), t = '';"
                          " for (var c = b.firstElementChild; c; c = c.nextElementSibling)"
                          " t += c.parked != null ? c.parked : c.outerHTML;"
                          " var re = /id=\"m(\\d+)\"/g, m, n = 0;"
                          " while ((m = re.exec(t))) { if (Number(m[1]) !== n) return false; ++n; }"
                          " return n === %1; })()")
        .arg(count);
}

double median(std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

struct Run {
    std::vector<double> first, last; // ms per append
    bool checked = false;
    int elements = 0; // in the long page's messages' box at the end
    static double mean(const std::vector<double>& v) { return std::accumulate(v.begin(), v.end(), 0.0) / v.size(); }
};

Run g_display_run, g_bare;

// Elements in the messages' box: each message above is two.
QString elementCount() {
    return QStringLiteral("(function () { var b = document.getElementById('DISPLAY_ITEMS') ||"
                          " document.getElementById('DISPLAY'); return b.getElementsByTagName('*').length; })()");
}

using Append = std::function<void(CChatDisplay*, int)>;

// Appends message i to the display and times it until the page shows it; negative when it does not.
double timedAppend(CChatDisplay* display, int i, const Append& append) {
    QElapsedTimer timer;
    timer.start();
    append(display, i);
    const bool shown = runAfterQueued(display, newestShown(i)).toBool();
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    if (!shown)
        std::fprintf(stderr, "message %d is not in view after its append\n", i);
    return shown ? ms : -1;
}

bool measure(Run& out, const Append& append) {
    out = Run();
    if (!loadEmptyDisplay(g_fresh) || !loadEmptyDisplay(g_long))
        return false;
    for (int i = 0; i < kAppends - kCounted; ++i)
        append(g_long, i);
    if (!runAfterQueued(g_long, newestShown(kAppends - kCounted - 1)).toBool())
        return false;
    for (int k = 0; k < kCounted; ++k) {
        // Turn about, each side first every other time.
        for (const bool fresh : {k % 2 == 0, k % 2 != 0}) {
            const double ms =
                fresh ? timedAppend(g_fresh, k, append) : timedAppend(g_long, kAppends - kCounted + k, append);
            if (ms < 0)
                return false;
            (fresh ? out.first : out.last).push_back(ms);
        }
    }
    out.checked = run(g_fresh, allInOrder(kCounted)).toBool() && run(g_long, allInOrder(kAppends)).toBool();
    out.elements = run(g_long, elementCount()).toInt();
    return out.checked;
}

void BM_DisplayAppend(benchmark::State& state) {
    for (auto _ : state) {
        if (!measure(g_display_run, [](CChatDisplay* display, int i) { display->AppendToDisplay(message(i)); }))
            state.SkipWithError("page did not load, or messages missing, out of order or not shown");
    }
}
BENCHMARK(BM_DisplayAppend)->Unit(benchmark::kMillisecond)->Iterations(1);

// The engine alone: one script per message that adds it where the messages end and scrolls.
void BM_BareEngineAppend(benchmark::State& state) {
    for (auto _ : state) {
        if (!measure(g_bare, [](CChatDisplay* display, int i) {
                display->View()->WebView()->page()->runJavaScript(
                    QStringLiteral("(function (v) { var e = document.getElementById('DISPLAY_ITEMS') ||"
                                   " document.getElementById('DISPLAY');"
                                   " e.insertAdjacentHTML('beforeend', v); e.scrollTop = e.scrollHeight; })(") +
                    pagescript::Literal(message(i)) + QStringLiteral(")"));
            }))
            state.SkipWithError("page did not load, or messages missing, out of order or not shown");
    }
}
BENCHMARK(BM_BareEngineAppend)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    if (geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    RegisterResScheme();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    const auto offersWait = [] { return false; };
    // No OA server takes part; the views log to the console only.
    const ViewContext views({}, OaServerSource::Fixed({}));
    CChatDisplay fresh(offersWait, views), longer(offersWait, views);
    g_fresh = &fresh;
    g_long = &longer;
    for (CChatDisplay* display : {g_fresh, g_long}) {
        display->resize(500, 400);
        display->show();
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    for (const auto& [name, r] : {std::pair{"display append", &g_display_run}, std::pair{"bare engine", &g_bare}}) {
        if (!r->checked)
            continue;
        const double firstMean = Run::mean(r->first), lastMean = Run::mean(r->last);
        const double firstMedian = median(r->first), lastMedian = median(r->last);
        std::printf("%-14s first 100: mean %.3f, median %.3f ms/append; last 100: mean %.3f, median %.3f ms/append; "
                    "growth last/first: mean %.2f, median %.2f; %d elements for %d messages\n",
                    name, firstMean, firstMedian, lastMean, lastMedian, lastMean / std::max(firstMean, 1e-9),
                    lastMedian / std::max(firstMedian, 1e-9), r->elements, kAppends);
    }
    if (g_display_run.checked && g_bare.checked)
        std::printf("last 100, bare engine/display (mean): %.2f\n",
                    Run::mean(g_bare.last) / std::max(Run::mean(g_display_run.last), 1e-9));
    return 0;
}
