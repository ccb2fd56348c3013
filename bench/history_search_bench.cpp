// The history browser on a 100,000-row conversation: search by 1- and 2-character Chinese, ASCII
// and a text found nowhere, with the texts all indexed and halfway through the index's steps, the
// newest 50 rows and the last page, each beside the plain statements ("like" over the table,
// "limit offset,count") on the same file. The index's one-off costs (the first read of the row
// IDs, each step of 1,000 texts) are the counters of every search.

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
#include <iterator>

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
    const std::vector<int64_t>& expected = bruteForce(c, int(state.range(0)));
    std::vector<int64_t> wrong;
    std::set_symmetric_difference(found.begin(), found.end(), expected.begin(), expected.end(),
                                  std::back_inserter(wrong));
    state.counters["hits"] = double(found.size());
    state.counters["misses"] = double(wrong.size() + (std::is_sorted(found.begin(), found.end()) ? 0 : 1));
    state.counters["unindexed"] = index.UnindexedRows(c.pages.Table());
    state.counters["ids_first_ms"] = c.idsMs;
    state.counters["largest_step_ms"] = c.largestStepMs;
    state.counters["median_step_ms"] = c.medianStepMs;
    state.counters["index_total_ms"] = c.indexMs;
    state.counters["steps"] = c.steps;
    state.SetLabel(query.toStdString() + (midway ? " (half indexed)" : ""));
}

// The same with the rows read from the table, as the browser shows them.
void BM_IndexSearchWithRows(benchmark::State& state) {
    Conversation& c = conversation();
    const QString query = queries()[state.range(0)];
    for (auto _ : state)
        benchmark::DoNotOptimize(c.pages.SearchRows(query).size());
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
    state.SetLabel(query.toStdString());
}

void BM_NewestRows(benchmark::State& state) {
    Conversation& c = conversation();
    HistorySearchIndex& index = HistorySearchIndex::ForDatabase(&c.db);
    for (auto _ : state) {
        const std::vector<int64_t> ids = index.Ids(c.pages.Table());
        CppSQLite3Query q =
            c.db.Query("select * from 'Hist42' where ID between ? and ? order by ID;",
                       {static_cast<long long>(ids[ids.size() - 50]), static_cast<long long>(ids.back())});
        int n = 0;
        while (!q.IsAtEnd()) {
            benchmark::DoNotOptimize(q.GetText("CONTENT"));
            ++n;
            q.Next();
        }
        if (n != 50)
            state.SkipWithError("wrong row count");
    }
}

void BM_NewestRowsLimit(benchmark::State& state) {
    Conversation& c = conversation();
    for (auto _ : state) {
        CppSQLite3Query q = c.db.Query("select * from 'Hist42' limit " + QByteArray::number(kRows - 50) + ",50 ");
        while (!q.IsAtEnd()) {
            benchmark::DoNotOptimize(q.GetText("CONTENT"));
            q.Next();
        }
    }
}

void BM_LastPage(benchmark::State& state) {
    Conversation& c = conversation();
    const int last = HistoryPages::PageCountFor(kRows);
    for (auto _ : state) {
        const int pages = HistoryPages::PageCountFor(c.pages.CountRows());
        benchmark::DoNotOptimize(c.pages.PageRows(pages).size());
    }
    state.counters["page"] = last;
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

void BM_LastPageLimit(benchmark::State& state) {
    Conversation& c = conversation();
    for (auto _ : state) {
        const int rows = c.db.QueryInt("select count(*) from Hist42");
        const int pages = HistoryPages::PageCountFor(rows);
        CppSQLite3Query q = c.db.Query("select * from 'Hist42' limit " + QByteArray::number((pages - 1) * 20) + ",20 ");
        while (!q.IsAtEnd()) {
            benchmark::DoNotOptimize(q.GetText("CONTENT"));
            q.Next();
        }
    }
}

BENCHMARK(BM_IndexSearch)->ArgsProduct({{0, 1, 2, 3}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IndexSearchWithRows)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LikeSearch)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NewestRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NewestRowsLimit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LastPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LastPageFirstOpen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LastPageLimit)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
