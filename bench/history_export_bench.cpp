// Exporting a long history with pictures into a web archive, against merely reading the same rows
// and picture files in the same run; the counters give both times and their ratio.

#include "core/cpp_sqlite3.h"
#include "core/history_export.h"
#include "core/qn_sqlite.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

constexpr int kRows = 100000;
// Must divide kRows and not exceed it: the quotient, 100000 / 100 = 1000, is the row spacing
// between pictures and is used as a divisor.
constexpr int kPictures = 100;

// context.db points at this object's own db, so the fixture must stay in place while in use. dir
// is declared first and so destroyed last, after db.
struct HistoryWithPictures {
    QTemporaryDir dir;
    CppSQLite3DB db;
    HistoryExportContext context;
    QStringList pictures;

    HistoryWithPictures() {
        const QString data = dir.filePath("data/");
        QDir().mkpath(data + "pics");
        for (int i = 0; i < kPictures; ++i) {
            QByteArray bytes = QByteArray::fromHex("89504e470d0a1a0a");
            // Each number gives at most 8 hex digits, so a picture file holds at most 40,008
            // bytes.
            for (int k = 0; k < 5000; ++k)
                bytes += QByteArray::number(QRandomGenerator::global()->generate(), 16);
            const QString path = data + QStringLiteral("pics/p%1.png").arg(i);
            QFile f(path);
            f.open(QIODevice::WriteOnly);
            f.write(bytes);
            pictures << path;
        }
        CQNSQLite::Open(data + "vantrelPro1.db", &db);
        // Set before the transaction begins, since SQLite does not change this setting inside one.
        db.Execute("PRAGMA synchronous=OFF;");
        // One transaction for all the rows; otherwise each insert would commit on its own.
        db.Execute("begin transaction;");
        for (int i = 0; i < kRows; ++i) {
            QString html = QStringLiteral("<div style=\"color:#000\">message %1 你好 <b>bold</b></div>").arg(i);
            // Every 1000th row carries a picture: row 3000 links p3.png and row 99000 p99.png, so
            // each file is used once.
            if (i % (kRows / kPictures) == 0)
                html += QStringLiteral("<img src=\"INFO_MODULEFILEDIR\\pics\\p%1.png\">").arg(i / (kRows / kPictures));
            CQNSQLite::AddHistory(5, i % 2, QStringLiteral("2015-12-09  13:05:59"), html, &db);
        }
        db.Execute("commit transaction;");
        context.db = &db;
        context.ownName = QStringLiteral("张三");
        context.dataFolder = data;
    }
};

void BM_ExportHistory100kRows100Pictures(benchmark::State& state) {
    // Built before the loop, so filling the database is not timed.
    HistoryWithPictures h;
    const QString target = h.dir.filePath("out.mht");
    double readMs = 0, exportMs = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        qint64 bytes = 0;
        for (const QNHistoryRow& row : CQNSQLite::LoadHistory(5, &h.db))
            bytes += row.content.size();
        for (const QString& p : h.pictures) {
            QFile f(p);
            f.open(QIODevice::ReadOnly);
            bytes += f.readAll().size();
        }
        // Keeps the sum, and with it the reads, from being optimised away.
        benchmark::DoNotOptimize(bytes);
        readMs += double(t.nsecsElapsed()) / 1e6;
        // Restarting leaves the read out of the export's time; the benchmark's own time per
        // iteration covers both.
        t.restart();
        if (ExportHistory(h.context, 5, QStringLiteral("李四"), target, 0) != 1)
            state.SkipWithError("export failed");
        exportMs += double(t.nsecsElapsed()) / 1e6;
    }
    const double n = double(state.iterations());
    state.counters["read_ms"] = readMs / n;
    state.counters["export_ms"] = exportMs / n;
    state.counters["export_per_read"] = readMs > 0 ? exportMs / readMs : 0;
    state.counters["archive_MB"] = double(QFileInfo(target).size()) / 1e6;
}
BENCHMARK(BM_ExportHistory100kRows100Pictures)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
