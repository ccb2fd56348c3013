// Appending messages to a conversation's display page: 2,000 appends through insertion at the
// body's end (what the display does), beside reading the whole body and writing it back with the
// message added, in the same run. Prints the mean time per append of the first 100 and of the
// last 100 of each, and their ratio.

#include "shell/kem_html_view.h"
#include "shell/page_script.h"
#include "shell/res_scheme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <numeric>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kAppends = 2000;
CKemHtmlView* g_view = nullptr;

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

bool loadEmptyDisplay() {
    g_view->NavigateResource(199);
    QElapsedTimer waited;
    waited.start();
    while (run(QStringLiteral("document.getElementById('DISPLAY') && typeof showMsg")).toString() !=
               QLatin1String("function") ||
           run(QStringLiteral("document.getElementById('DISPLAY').children.length")).toInt() != 2) {
        if (waited.elapsed() > 60000)
            return false;
    }
    return true;
}

QString message(int i) {
    return QStringLiteral("<div style='font-family: 宋体;font-size:12;color: blue;'>Alice  2026-01-01  10:00:%1</div>"
                          "<div style='font-family: 宋体;font-size: 10pt;color: #000000;margin-left:10px;'>message "
                          "number %2 with a few words of text</div>")
        .arg(i % 60, 2, 10, QLatin1Char('0'))
        .arg(i);
}

struct Run {
    std::vector<double> ms;
    double firstMean() const { return std::accumulate(ms.begin(), ms.begin() + 100, 0.0) / 100; }
    double lastMean() const { return std::accumulate(ms.end() - 100, ms.end(), 0.0) / 100; }
};

Run g_insert, g_rewrite;

void appendAll(Run& out, const std::function<QString(const QString&)>& script) {
    out.ms.clear();
    for (int i = 0; i < kAppends; ++i) {
        QElapsedTimer timer;
        timer.start();
        run(script(message(i)) + QStringLiteral("; document.body.scrollTop = document.body.scrollHeight; 1"));
        out.ms.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
}

void BM_InsertAtEnd(benchmark::State& state) {
    for (auto _ : state) {
        if (!loadEmptyDisplay()) {
            state.SkipWithError("page did not load");
            return;
        }
        appendAll(g_insert,
                  [](const QString& html) { return pagescript::AppendInnerHTML(QStringLiteral("DISPLAY"), html); });
    }
}
BENCHMARK(BM_InsertAtEnd)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ReadAndRewrite(benchmark::State& state) {
    for (auto _ : state) {
        if (!loadEmptyDisplay()) {
            state.SkipWithError("page did not load");
            return;
        }
        appendAll(g_rewrite, [](const QString& html) {
            return QStringLiteral(
                       "(function () { var e = document.getElementById('DISPLAY'); e.innerHTML = e.innerHTML + ") +
                   pagescript::Literal(html) + QStringLiteral("; })()");
        });
    }
}
BENCHMARK(BM_ReadAndRewrite)->Unit(benchmark::kMillisecond)->Iterations(1);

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
    view->resize(500, 400);
    view->show();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    for (const auto& [name, r] :
         {std::pair{"insert at the end", &g_insert}, std::pair{"read and rewrite", &g_rewrite}}) {
        if (r->ms.size() < 200)
            continue;
        std::printf("%-18s first 100: %.3f ms/append, last 100: %.3f ms/append, last/first %.2f\n", name,
                    r->firstMean(), r->lastMean(), r->lastMean() / std::max(r->firstMean(), 1e-9));
    }
    if (g_insert.ms.size() >= 200 && g_rewrite.ms.size() >= 200)
        std::printf("last 100, rewrite/insert: %.2f\n", g_rewrite.lastMean() / std::max(g_insert.lastMean(), 1e-9));
    delete view;
    return 0;
}
