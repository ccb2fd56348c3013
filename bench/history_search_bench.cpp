// The history browser on a 100,000-row conversation: search by 1- and 2-character Chinese, ASCII
// and a text found nowhere, the newest 50 rows and the last page, each beside the plain
// statements ("like" over the table, "limit offset,count") on the same file.

#include "chat/history_pages.h"
#include "core/cpp_sqlite3.h"
#include "core/history_search_index.h"
#include "core/qn_sqlite.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

constexpr int kRows = 100000;
constexpr int kPeer = 42;

struct Conversation {
    QTemporaryDir dir;
    CppSQLite3DB db;
    HistoryPages pages{&db};
    double idsMs = 0;
    double textsMs = 0;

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
        // The index's two one-off steps: the row IDs on first use, the texts on the first search.
        QElapsedTimer t;
        t.start();
        HistorySearchIndex::ForDatabase(&db).Count(pages.Table());
        idsMs = double(t.nsecsElapsed()) / 1e6;
        t.restart();
        HistorySearchIndex::ForDatabase(&db).Search(pages.Table(), QStringLiteral("x"));
        textsMs = double(t.nsecsElapsed()) / 1e6;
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

std::vector<int64_t> bruteForce(Conversation& c, const QString& query) {
    std::vector<int64_t> ids;
    CppSQLite3Query q = c.db.Query("select ID,CONTENT from Hist42 order by ID;");
    while (!q.IsAtEnd()) {
        if (HistorySearchIndex::SearchableText(q.GetTextAt(1)).contains(query))
            ids.push_back(q.GetIntAt(0));
        q.Next();
    }
    return ids;
}

// The index's answer (row IDs), with misses counted against a brute-force scan.
void BM_IndexSearch(benchmark::State& state) {
    Conversation& c = conversation();
    const QString query = queries()[state.range(0)];
    HistorySearchIndex& index = HistorySearchIndex::ForDatabase(&c.db);
    std::vector<int64_t> found;
    for (auto _ : state) {
        found = index.Search(c.pages.Table(), query);
        benchmark::DoNotOptimize(found.data());
    }
    const std::vector<int64_t> expected = bruteForce(c, query);
    state.counters["hits"] = double(found.size());
    state.counters["misses"] = double(found == expected ? 0 : std::max(expected.size(), found.size()));
    state.counters["ids_first_ms"] = c.idsMs;
    state.counters["texts_first_ms"] = c.textsMs;
    state.SetLabel(query.toStdString());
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

BENCHMARK(BM_IndexSearch)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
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
