// Appending messages to a conversation's display: 2,000 appends through the display panel itself
// (CChatDisplay::AppendToDisplay on its own page, as the chat window does), beside reading all the
// messages shown and writing them back with the message added (the body's whole inner HTML on a
// page whose body holds the messages), on the same page in the same run. Each
// append is timed until the page has taken it and shows the newest message (which forces any
// layout the append left pending). Prints the mean time per append of the first 100 and of the
// last 100 of each, and their ratio; a run whose messages are missing, out of order or not
// scrolled into view counts as failed.

#include "browser/doc_host_site.h"
#include "chat/chat_display.h"
#include "chat/chat_display_html_view.h"
#include "shell/page_script.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <functional>
#include <numeric>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kAppends = 2000;
CChatDisplay* g_display = nullptr;

QVariant run(const QString& script) {
    QEventLoop loop;
    QVariant value;
    g_display->View()->WebView()->page()->runJavaScript(script, [&](const QVariant& v) {
        value = v;
        loop.quit();
    });
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    loop.exec();
    return value;
}

// Runs the script after everything already queued on the UI thread (an append the display holds
// back until the end of the turn is sent first), and waits for its answer.
QVariant runAfterQueued(const QString& script) {
    QEventLoop loop;
    QVariant value;
    QMetaObject::invokeMethod(
        &loop,
        [&] {
            g_display->View()->WebView()->page()->runJavaScript(script, [&](const QVariant& v) {
                value = v;
                loop.quit();
            });
        },
        Qt::QueuedConnection);
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    loop.exec();
    return value;
}

bool waitLoaded() {
    QElapsedTimer waited;
    waited.start();
    while (!g_display->IsPageLoaded() ||
           run(QStringLiteral("typeof showMsg")).toString() != QLatin1String("function")) {
        if (waited.elapsed() > 60000)
            return false;
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

bool loadEmptyDisplay() {
    // The page the panel loads when it starts must be in before it is loaded again, or its late
    // completion would count as the new page's.
    if (!waitLoaded())
        return false;
    g_display->ReloadPage();
    return waitLoaded();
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

// True when all messages are on the page once each, in the order they were added.
QString allInOrder() {
    return QStringLiteral("(function () { for (var i = 0; i < %1; ++i) {"
                          " if (document.querySelectorAll('[id=m' + i + ']').length !== 1) return false;"
                          " if (i > 0 && !(document.getElementById('m' + (i - 1)).compareDocumentPosition("
                          "document.getElementById('m' + i)) & Node.DOCUMENT_POSITION_FOLLOWING)) return false; }"
                          " return true; })()")
        .arg(kAppends);
}

struct Run {
    std::vector<double> ms;
    bool checked = false;
    double firstMean() const { return std::accumulate(ms.begin(), ms.begin() + 100, 0.0) / 100; }
    double lastMean() const { return std::accumulate(ms.end() - 100, ms.end(), 0.0) / 100; }
};

Run g_display_run, g_rewrite;

bool appendAll(Run& out, const std::function<void(int)>& append) {
    out.ms.clear();
    out.checked = false;
    for (int i = 0; i < kAppends; ++i) {
        QElapsedTimer timer;
        timer.start();
        append(i);
        const bool shown = runAfterQueued(newestShown(i)).toBool();
        out.ms.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (!shown) {
            std::fprintf(stderr, "message %d is not in view after its append\n", i);
            return false;
        }
    }
    out.checked = run(allInOrder()).toBool();
    return out.checked;
}

void BM_DisplayAppend(benchmark::State& state) {
    for (auto _ : state) {
        if (!loadEmptyDisplay()) {
            state.SkipWithError("page did not load");
            return;
        }
        if (!appendAll(g_display_run, [](int i) { g_display->AppendToDisplay(message(i)); }))
            state.SkipWithError("messages missing, out of order or not shown");
    }
}
BENCHMARK(BM_DisplayAppend)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ReadAndRewriteBody(benchmark::State& state) {
    for (auto _ : state) {
        if (!loadEmptyDisplay()) {
            state.SkipWithError("page did not load");
            return;
        }
        if (!appendAll(g_rewrite, [](int i) {
                g_display->View()->WebView()->page()->runJavaScript(
                    QStringLiteral("(function (v) { var e = document.getElementById('DISPLAY_ITEMS') ||"
                                   " document.getElementById('DISPLAY');"
                                   " e.innerHTML = e.innerHTML + v; e.scrollTop = e.scrollHeight; })(") +
                    pagescript::Literal(message(i)) + QStringLiteral(")"));
            }))
            state.SkipWithError("messages missing, out of order or not shown");
    }
}
BENCHMARK(BM_ReadAndRewriteBody)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    if (geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    RegisterResScheme();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    auto* display = new CChatDisplay;
    g_display = display;
    display->resize(500, 400);
    display->show();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    for (const auto& [name, r] : {std::pair{"display append", &g_display_run}, std::pair{"rewrite body", &g_rewrite}}) {
        if (r->ms.size() < kAppends || !r->checked)
            continue;
        std::printf("%-15s first 100: %.3f ms/append, last 100: %.3f ms/append, last/first %.2f\n", name,
                    r->firstMean(), r->lastMean(), r->lastMean() / std::max(r->firstMean(), 1e-9));
    }
    if (g_display_run.checked && g_rewrite.checked)
        std::printf("last 100, rewrite/display: %.2f\n",
                    g_rewrite.lastMean() / std::max(g_display_run.lastMean(), 1e-9));
    delete display;
    return 0;
}
