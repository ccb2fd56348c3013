// The history browser on a 100,000-row conversation: search by 1- and 2-character Chinese, ASCII
// and a text found nowhere, with the texts all indexed and halfway through the index's steps, the
// newest 50 rows and the last page, each beside the plain statements on the same file ("like" over
// the table; the newest rows and the last page by "order by ID desc limit N", which walks the
// primary key from its end, prepared for each call and kept prepared). The last page and its plain
// statement run in turns within one benchmark, so that both see the machine at the same moments;
// the plain statement is given the page's row count, which the browser's page count needs and
// ours reads from the index (the same with "select count(*)" beside it, as a plain browser would
// count, is a row of its own). The index's one-off costs (the first read of the row IDs, each step
// of 1,000 texts) are the counters of every search. Every timed answer is compared with a
// brute-force scan of the table; a difference fails the run.

#include "chat/history_pages.h"
#include "core/cpp_sqlite3.h"
#include "core/history_search_index.h"
#include "core/qn_sqlite.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <iterator>
#include <sqlite3.h>
#include <string>

namespace {

constexpr int kRows = 100000;
constexpr int kPeer = 42;

struct Conversation {
    QTemporaryDir dir;
    CppSQLite3DB db;
    HistoryPages pages{&db};
    // The same file through a second connection whose index has read half the texts.
    CppSQLite3DB midway;
    double idsMs = 0;
    double largestStepMs = 0;
    double medianStepMs = 0;
    double indexMs = 0;
    int steps = 0;

    Conversation() {
        CQNSQLite::Open(dir.filePath("vantrelPro1.db"), &db);
        pages.m_peerId = kPeer;
        pages.CountRows();
        const QString chinese =
            QStringLiteral("我们的文件今天明天会议报告已经发送请查收好谢谢中国人事部门项目进度安排时间地点"
                           "问题回复确认通知大家下午上午周一周五合同客户资料整理");
        const QStringList ascii = {"ok", "file", "report.doc", "meeting", "http://oa/x", "12:30", "v2"};
        QRandomGenerator rng(7);
        db.Execute("begin;");
        for (int i = 0; i < kRows; ++i) {
            QString text;
            for (int w = 1 + rng.bounded(10); w > 0; --w) {
                if (rng.bounded(3))
                    for (int k = rng.bounded(1, 5); k > 0; --k)
                        text += chinese[rng.bounded(chinese.size())];
                else
                    text += ascii[rng.bounded(ascii.size())] + ' ';
            }
            if (i % 50 == 0)
                text += "<img src=\"INFO_MODULEFILEDIR\\Record\\a.png\">";
            db.Execute("INSERT INTO Hist42(SUBMIT,UPDATETIME,CONTENT) VALUES(?,?,?);",
                       {i % 2, "2026-03-01 10:00:00",
                        QStringLiteral("<div style='font-family:宋体;font-size:12px'>%1</div>").arg(text)});
        }
        db.Execute("commit;");
        // The row IDs on first use, then the texts in the steps the window runs between events.
        HistorySearchIndex& index = HistorySearchIndex::ForDatabase(&db);
        QElapsedTimer t;
        t.start();
        index.Count(pages.Table());
        idsMs = double(t.nsecsElapsed()) / 1e6;
        std::vector<double> stepMs;
        for (;;) {
            t.restart();
            const int read = index.IndexStep(pages.Table());
            const double ms = double(t.nsecsElapsed()) / 1e6;
            if (read == 0)
                break;
            ++steps;
            indexMs += ms;
            stepMs.push_back(ms);
        }
        std::sort(stepMs.begin(), stepMs.end());
        largestStepMs = stepMs.empty() ? 0 : stepMs.back();
        medianStepMs = stepMs.empty() ? 0 : stepMs[stepMs.size() / 2];
        midway.Open(dir.filePath("vantrelPro1.db").toUtf8());
        HistorySearchIndex& half = HistorySearchIndex::ForDatabase(&midway);
        while (half.UnindexedRows(pages.Table()) > kRows / 2)
            half.IndexStep(pages.Table());
    }
};

Conversation& conversation() {
    static Conversation c;
    return c;
}

const QStringList& queries() {
    static const QStringList q = {QStringLiteral("会"), QStringLiteral("会议"), QStringLiteral("meeting"),
                                  QStringLiteral("不存在")};
    return q;
}

std::vector<int64_t> scanAll(Conversation& c, const QString& query) {
    std::vector<int64_t> ids;
    CppSQLite3Query q = c.db.Query("select ID,CONTENT from Hist42 order by ID;");
    while (!q.IsAtEnd()) {
        if (HistorySearchIndex::SearchableText(q.GetTextAt(1)).contains(query))
            ids.push_back(q.GetIntAt(0));
        q.Next();
    }
    return ids;
}

// Each query's rows by a brute-force scan of the whole table, read once.
const std::vector<int64_t>& bruteForce(Conversation& c, int query) {
    static std::vector<std::vector<int64_t>> answers;
    if (answers.empty()) {
        for (const QString& q : queries())
            answers.push_back(scanAll(c, q));
    }
    return answers[size_t(query)];
}

// All row IDs in stored order, read once.
const std::vector<int64_t>& allIds(Conversation& c) {
    static const std::vector<int64_t> ids = [&c] {
        std::vector<int64_t> out;
        CppSQLite3Query q = c.db.Query("select ID from Hist42 order by ID;");
        for (; !q.IsAtEnd(); q.Next())
            out.push_back(q.GetIntAt(0));
        return out;
    }();
    return ids;
}

std::vector<int64_t> lastIds(Conversation& c, size_t n) {
    const std::vector<int64_t>& ids = allIds(c);
    return std::vector<int64_t>(ids.end() - std::ptrdiff_t(std::min(n, ids.size())), ids.end());
}

bool g_failed = false;

// A timed answer that differs from the brute-force one fails the benchmark and the run.
void check(benchmark::State& state, bool same, const std::string& what) {
    if (same)
        return;
    g_failed = true;
    std::fprintf(stderr, "MISMATCH: %s differs from the brute-force scan\n", what.c_str());
    state.SkipWithError(what.c_str());
}

// The rows found for the benchmark's query, with every row they lack or add counted against the
// brute-force scan.
void checkRows(benchmark::State& state, const std::vector<int64_t>& found, const std::string& what) {
    const std::vector<int64_t>& expected = bruteForce(conversation(), int(state.range(0)));
    std::vector<int64_t> wrong;
    std::set_symmetric_difference(found.begin(), found.end(), expected.begin(), expected.end(),
                                  std::back_inserter(wrong));
    state.counters["hits"] = double(found.size());
    state.counters["misses"] = double(wrong.size() + (std::is_sorted(found.begin(), found.end()) ? 0 : 1));
    check(state, found == expected, what);
}

// The index's answer (row IDs), with every row it lacks or adds counted against a brute-force
// scan; range(1) 0: every text indexed, 1: half of them (the rest read from the table).
void BM_IndexSearch(benchmark::State& state) {
    Conversation& c = conversation();
    const QString query = queries()[state.range(0)];
    const bool midway = state.range(1) == 1;
    HistorySearchIndex& index = HistorySearchIndex::ForDatabase(midway ? &c.midway : &c.db);
    std::vector<int64_t> found;
    for (auto _ : state) {
        found = index.Search(c.pages.Table(), query);
        benchmark::DoNotOptimize(found.data());
    }
    checkRows(state, found, "the row IDs the index found for " + query.toStdString());
    state.counters["unindexed"] = index.UnindexedRows(c.pages.Table());
    state.counters["ids_first_ms"] = c.idsMs;
    state.counters["largest_step_ms"] = c.largestStepMs;
    state.counters["median_step_ms"] = c.medianStepMs;
    state.counters["index_total_ms"] = c.indexMs;
    state.counters["steps"] = c.steps;
    state.SetLabel(query.toStdString() + (midway ? " (half indexed)" : ""));
}

// The same with the rows read from the table, as the browser shows them; each row is one the scan
// found, in stored order, with its text as stored.
void BM_IndexSearchWithRows(benchmark::State& state) {
    Conversation& c = conversation();
    const QString query = queries()[state.range(0)];
    QList<QNHistoryRow> rows;
    for (auto _ : state) {
        rows = c.pages.SearchRows(query);
        benchmark::DoNotOptimize(rows.size());
    }
    std::vector<int64_t> found;
    bool textsHold = true;
    for (const QNHistoryRow& row : rows) {
        found.push_back(row.id);
        textsHold = textsHold && HistorySearchIndex::SearchableText(row.content).contains(query);
    }
    checkRows(state, found, "the rows read for " + query.toStdString());
    check(state, textsHold, "a row's text read for " + query.toStdString());
    state.SetLabel(query.toStdString());
}

// The statement a plain implementation runs: like over every row, then the text rule.
void BM_LikeSearch(benchmark::State& state) {
    Conversation& c = conversation();
    const QString query = queries()[state.range(0)];
    size_t hits = 0;
    for (auto _ : state) {
        hits = 0;
        CppSQLite3Query q = c.db.Query("select * from 'Hist42' where content like ?;", {"%" + query + "%"});
        while (!q.IsAtEnd()) {
            if (HistorySearchIndex::SearchableText(q.GetText("CONTENT")).contains(query))
                ++hits;
            q.Next();
        }
    }
    state.counters["hits"] = double(hits);
    check(state, hits == bruteForce(c, int(state.range(0))).size(),
          "the like statement's count for " + query.toStdString());
    state.SetLabel(query.toStdString());
}

// A row of the newest-rows statements, read the same way on every side: its ID and its text.
void readNewestRow(sqlite3_stmt* stmt, std::vector<int64_t>& found, std::vector<QString>& texts) {
    found.push_back(sqlite3_column_int64(stmt, 0));
    texts.push_back(
        QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 3)), sqlite3_column_bytes(stmt, 3)));
}

// The newest 50 rows in stored order, as one request of the browser asks them: the row count and
// the index's last page of 50 row IDs in one call, whose check that the file did not move is the
// rows' own read, and the rows of that range by the statement the connection keeps prepared, as
// the browser's page read does.
void BM_NewestRows(benchmark::State& state) {
    static_assert(kRows % 50 == 0, "the last page of 50 holds the newest 50 rows");
    Conversation& c = conversation();
    HistorySearchIndex& index = HistorySearchIndex::ForDatabase(&c.db);
    std::vector<int64_t> found;
    int count = 0;
    for (auto _ : state) {
        std::vector<QString> texts;
        count = index
                    .ReadPage(c.pages.Table(), 0, 50,
                              [&](const HistorySearchIndex::Page& page) {
                                  found.clear();
                                  texts.clear();
                                  c.db.ExecuteRows("select * from 'Hist42' where ID between ? and ? order by ID;",
                                                   {static_cast<long long>(page.ids.front()),
                                                    static_cast<long long>(page.ids.back())},
                                                   [&](sqlite3_stmt* stmt) { readNewestRow(stmt, found, texts); });
                              })
                    .count;
        benchmark::DoNotOptimize(texts.data());
    }
    check(state, found == lastIds(c, 50) && count == kRows, "the newest rows by the index");
}

// The plain statement for the same rows, prepared for each call as a plain implementation runs it:
// the primary key from its end, turned round in memory.
void BM_NewestRowsOrderByIdDesc(benchmark::State& state) {
    Conversation& c = conversation();
    std::vector<int64_t> found;
    for (auto _ : state) {
        found.clear();
        std::vector<QString> texts;
        sqlite3_stmt* stmt = nullptr;
        const char sql[] = "select * from 'Hist42' order by ID desc limit 50;";
        if (sqlite3_prepare_v2(c.db.GetHandle(), sql, int(sizeof sql - 1), &stmt, nullptr) == SQLITE_OK) {
            while (sqlite3_step(stmt) == SQLITE_ROW)
                readNewestRow(stmt, found, texts);
        }
        sqlite3_finalize(stmt);
        std::reverse(texts.begin(), texts.end());
        std::reverse(found.begin(), found.end());
        benchmark::DoNotOptimize(texts.data());
    }
    check(state, found == lastIds(c, 50), "the newest rows by order by ID desc");
}

// The same statement kept prepared between calls, as our side keeps its own: the floor without
// the preparing.
void BM_NewestRowsOrderByIdDescKept(benchmark::State& state) {
    Conversation& c = conversation();
    std::vector<int64_t> found;
    for (auto _ : state) {
        found.clear();
        std::vector<QString> texts;
        c.db.ExecuteRows("select * from 'Hist42' order by ID desc limit 50;", {},
                         [&](sqlite3_stmt* stmt) { readNewestRow(stmt, found, texts); });
        std::reverse(texts.begin(), texts.end());
        std::reverse(found.begin(), found.end());
        benchmark::DoNotOptimize(texts.data());
    }
    check(state, found == lastIds(c, 50), "the newest rows by the kept order by ID desc");
}

// A row of "select ID,SUBMIT,UPDATETIME,CONTENT", read as the browser reads its pages.
QNHistoryRow plainRow(sqlite3_stmt* stmt) {
    QNHistoryRow row;
    row.id = int(sqlite3_column_int64(stmt, 0));
    row.submit = sqlite3_column_type(stmt, 1) == SQLITE_NULL ? 0 : sqlite3_column_int(stmt, 1);
    const auto text = [stmt](int column) {
        const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
        return t ? QString::fromUtf8(t, sqlite3_column_bytes(stmt, column)) : QString();
    };
    row.time = text(2);
    row.content = text(3);
    return row;
}

// The last page the plain way: the newest rows by the primary key from its end, as many as the
// last page holds, kept prepared as ours keeps its own, turned round in memory.
QList<QNHistoryRow> plainLastPage(Conversation& c, int rows) {
    const int onLastPage = rows - (HistoryPages::PageCountFor(rows) - 1) * HistoryPages::kRowsPerPage;
    QList<QNHistoryRow> page;
    c.db.ExecuteRows("select ID,SUBMIT,UPDATETIME,CONTENT from 'Hist42' order by ID desc limit ?;", {onLastPage},
                     [&](sqlite3_stmt* stmt) { page.prepend(plainRow(stmt)); });
    return page;
}

std::vector<int64_t> idsOf(const QList<QNHistoryRow>& rows) {
    std::vector<int64_t> ids;
    for (const QNHistoryRow& row : rows)
        ids.push_back(row.id);
    return ids;
}

double medianOf(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The last page as the browser reads it (the row count and the page's row IDs from the index, the
// rows by the statement the connection keeps prepared), and in turn the plain statement for the
// same rows. Each call is timed on its own; the counters are the medians and their ratio. The
// benchmark's own time is ours.
void BM_LastPage(benchmark::State& state) {
    Conversation& c = conversation();
    const int last = HistoryPages::PageCountFor(kRows);
    QList<QNHistoryRow> rows, plain;
    std::vector<double> ourMs, plainMs;
    QElapsedTimer t;
    for (auto _ : state) {
        t.start();
        const int pages = HistoryPages::PageCountFor(c.pages.CountRows());
        rows = c.pages.PageRows(pages);
        benchmark::DoNotOptimize(rows.size());
        ourMs.push_back(double(t.nsecsElapsed()) / 1e6);
        state.PauseTiming();
        t.start();
        plain = plainLastPage(c, kRows);
        benchmark::DoNotOptimize(plain.size());
        plainMs.push_back(double(t.nsecsElapsed()) / 1e6);
        state.ResumeTiming();
    }
    const std::vector<int64_t> expected = lastIds(c, size_t(kRows - (last - 1) * HistoryPages::kRowsPerPage));
    check(state, idsOf(rows) == expected, "the last page");
    check(state, idsOf(plain) == expected, "the last page by order by ID desc");
    check(state, rows == plain, "the last page's rows against the plain statement's");
    state.counters["page"] = last;
    state.counters["ours_ms"] = medianOf(ourMs);
    state.counters["plain_ms"] = medianOf(plainMs);
    state.counters["ratio_to_plain"] = medianOf(ourMs) / medianOf(plainMs);
}

// The plain statement alone, with the row count a plain browser reads for its page count.
void BM_LastPagePlainWithCount(benchmark::State& state) {
    Conversation& c = conversation();
    QList<QNHistoryRow> plain;
    for (auto _ : state) {
        plain = plainLastPage(c, c.db.QueryInt("select count(*) from 'Hist42';"));
        benchmark::DoNotOptimize(plain.size());
    }
    const int last = HistoryPages::PageCountFor(kRows);
    check(state, idsOf(plain) == lastIds(c, size_t(kRows - (last - 1) * HistoryPages::kRowsPerPage)),
          "the last page by count and order by ID desc");
}

// Opening the browser on the conversation for the first time in a session: a new connection
// whose index first reads the row IDs, then the last page.
void BM_LastPageFirstOpen(benchmark::State& state) {
    Conversation& c = conversation();
    for (auto _ : state) {
        CppSQLite3DB other;
        other.Open(c.dir.filePath("vantrelPro1.db").toUtf8());
        HistoryPages pages(&other);
        pages.m_peerId = kPeer;
        const int count = HistoryPages::PageCountFor(pages.CountRows());
        benchmark::DoNotOptimize(pages.PageRows(count).size());
        HistorySearchIndex::Forget(&other);
    }
}

BENCHMARK(BM_IndexSearch)->ArgsProduct({{0, 1, 2, 3}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IndexSearchWithRows)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LikeSearch)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NewestRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NewestRowsOrderByIdDesc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NewestRowsOrderByIdDescKept)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LastPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LastPageFirstOpen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LastPagePlainWithCount)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_failed) {
        std::fprintf(stderr, "MISMATCH: some answers differ from the brute-force scan (see above)\n");
        return 1;
    }
    std::printf("every answer checked equals the brute-force scan\n");
    return 0;
}
