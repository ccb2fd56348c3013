// The history browser's logic without a window: pages, exact search against a brute-force scan,
// the index following every change, bound statements, the day view's page, row HTML and markers.

#include "chat/history_pages.h"
#include "core/cpp_sqlite3.h"
#include "core/history_search_index.h"
#include "core/qn_sqlite.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <set>

namespace {

// Runs the history browser's paging and search against a real SQLite database in a temporary
// directory and compares the answers with what the tests read from the table themselves. Rows are
// written through add, through pages or as raw SQL, and the HistorySearchIndex belonging to db has
// to notice each kind of write. That index first knows row IDs alone and takes in texts through
// IndexStep, so several tests ask the same question before and after indexAll. searched and
// bruteForce must return equal ID lists at each such point. The row HTML tests need no database
// and call the formatting functions of HistoryPages directly.
struct HistoryDb : ::testing::Test {
    QTemporaryDir dir;
    CppSQLite3DB db;
    // Members are destroyed in reverse order, so db goes before dir removes the directory holding
    // its file. Keep dir declared first.
    HistoryPages pages{&db};

    void SetUp() override {
        CQNSQLite::Open(dir.filePath("vantrelPro1.db"), &db);
        // The peer number is part of the table name, which is why the raw SQL in these tests can
        // name Hist7 directly.
        pages.m_peerId = 7;
    }
    // The index is looked up by the address of db, and the next test's fixture may get the same
    // address. Without this call an index of a dead database could answer for a new one.
    void TearDown() override { HistorySearchIndex::Forget(&db); }

    // A failed ASSERT_EQ returns from add alone and the calling test goes on, so one failed insert
    // can show up again as later mismatches in IDs or counts.
    void add(const QString& html, int submit = 0, const QString& time = QStringLiteral("2026-03-01 10:00:00")) {
        ASSERT_EQ(CQNSQLite::AddHistory(pages.m_peerId, submit, time, html, &db), 0);
    }
    void addRows(int n) {
        for (int i = 0; i < n; ++i)
            add(QStringLiteral("<div>row %1</div>").arg(i + 1));
    }
    // The rule, read straight from the table: literal, case-sensitive, between the first ">" and
    // the last "<".
    std::vector<int64_t> bruteForce(const QString& query) {
        // The text to look in comes from SearchableText, so this scan is independent of the index
        // in how rows are found but not in how the text is cut out of the HTML.
        // AMatchOnlyInsideTagsIsHidden pins the cutting with IDs written out by hand.
        std::vector<int64_t> ids;
        CppSQLite3Query q = db.Query("select ID,CONTENT from '" + pages.Table().toUtf8() + "' order by ID;");
        while (!q.IsAtEnd()) {
            if (HistorySearchIndex::SearchableText(q.GetTextAt(1)).contains(query))
                ids.push_back(q.GetIntAt(0));
            q.Next();
        }
        return ids;
    }
    HistorySearchIndex& index() { return HistorySearchIndex::ForDatabase(&db); }
    // Runs the index's steps until every row's text is in it.
    void indexAll() {
        // IndexStep returns the number of rows it read and 0 once nothing is left, which ends the
        // loop. The limit on steps turns an index that never finishes into a failure instead of a
        // hang.
        for (int steps = 0; index().IndexStep(pages.Table(), 500) > 0; ++steps)
            ASSERT_LT(steps, 10000);
        ASSERT_EQ(index().UnindexedRows(pages.Table()), 0);
    }
    // Keeps the order SearchRows returns, so a comparison with bruteForce, which orders by ID,
    // also checks that hits arrive in ascending ID order.
    std::vector<int64_t> searched(const QString& query) {
        std::vector<int64_t> ids;
        for (const QNHistoryRow& r : pages.SearchRows(query))
            ids.push_back(r.id);
        return ids;
    }
    // A conversation as people write it: Chinese, ASCII, markup, stored markers, emoji, and rows
    // deleted here and there. Returns the Chinese characters it is written with.
    QString addConversation(int rows, quint32 seed) {
        const QString chinese = QStringLiteral("我们的文件今天明天会议报告已经发送请查收好谢谢群发中国人");
        const QStringList ascii = {"ok", "OK", "file", "report.doc", "50%", "a_b", "it's", "C:\\x"};
        const QStringList emoji = {QStringLiteral("😀"), QStringLiteral("👍"), QStringLiteral("🎉")};
        // The generator is seeded by the caller, so a given row count and seed produce the same
        // conversation on each run and a failing query can be repeated. Adding or moving a draw
        // changes all rows after it.
        QRandomGenerator rng(seed);
        // One transaction around the whole loop spares SQLite a commit for each of the hundreds or
        // thousands of inserts.
        db.Execute("begin;");
        for (int i = 0; i < rows; ++i) {
            QString text;
            const int words = 1 + rng.bounded(8);
            for (int w = 0; w < words; ++w) {
                // Two of the five values lead to Chinese text, so it is the most frequent kind of
                // word. Each such word is one to four characters long, because the upper bound of
                // bounded(1, 5) is exclusive.
                switch (rng.bounded(5)) {
                case 0:
                case 1:
                    for (int k = rng.bounded(1, 5); k > 0; --k)
                        text += chinese[rng.bounded(chinese.size())];
                    break;
                case 2:
                    text += ascii[rng.bounded(ascii.size())] + " ";
                    break;
                case 3:
                    text += emoji[rng.bounded(emoji.size())];
                    break;
                default:
                    text += "<img src=\"INFO_MODULEFILEDIR\\a.png\">";
                }
            }
            // A quarter of the rows get the INFO_FANOUT prefix and no outer tag. Of the rest a
            // third are wrapped in a div and the others in a span, so roughly a quarter and a half
            // of all rows.
            const QString html = rng.bounded(4) == 0 ? "INFO_FANOUT" + text
                                 : rng.bounded(3) == 0
                                     ? QStringLiteral("<div style='font-family:宋体'>%1</div>").arg(text)
                                     : QStringLiteral("<span>%1</span>").arg(text);
            // The day advances every 100 rows and is padded to two digits: i = 250 gives 250 / 100
            // % 28 = 2, hence 2026-03-03. The modulus keeps the day within 1 to 28.
            add(html, i % 2, QStringLiteral("2026-03-%1 09:00:00").arg(1 + i / 100 % 28, 2, 10, QChar('0')));
            // The target is at first one of the three newest rows, as row i has ID i + 1. Once the
            // newest row itself is deleted SQLite hands its ID out again, so IDs fall behind i + 1
            // and a later call may name a row that does not exist. Callers must therefore count
            // the rows and not compute their number.
            if (i % 7 == 3)
                pages.RemoveRow(i + 1 - rng.bounded(3));
        }
        db.Execute("commit;");
        return chinese;
    }
    // Ordering by name makes two snapshots comparable as plain lists. The sql column is included
    // so that a changed table definition shows as well as an added or missing object.
    QStringList schema() {
        QStringList rows;
        CppSQLite3Query q = db.Query("select type,name,sql from sqlite_master order by name;");
        while (!q.IsAtEnd()) {
            rows << q.GetTextAt(0) + "|" + q.GetTextAt(1) + "|" + q.GetTextAt(2);
            q.Next();
        }
        return rows;
    }
};

TEST(HistoryPageRules, PageCountsAndWhereAReloadGoes) {
    struct Case {
        int rows, pages;
    };
    // An empty table still has one page, and a full page does not open the next: 20 rows give 1
    // page, 21 give 2.
    for (const Case& c : {Case{0, 1}, {1, 1}, {20, 1}, {21, 2}, {40, 2}, {41, 3}, {46, 3}})
        EXPECT_EQ(HistoryPages::PageCountFor(c.rows), c.pages) << c.rows << " rows";

    struct Reload {
        int current, rows;
        bool searching;
        int expected;
    };
    for (const Reload& r : {Reload{1, 21, false, 2},   // 21 rows open page 2: follow it
                            Reload{1, 46, false, 1},   // 45 -> 46 stays where the user is
                            Reload{1, 41, false, 3},   // 41 opens page 3
                            Reload{2, 20, false, 2},   // nothing new opened
                            Reload{0, 20, false, 1},   // none chosen yet: the last page
                            Reload{1, 30, true, 2}}) { // a search always goes to the last page
        // The count is derived from the same rows the case names. In the last case 30 rows make 2
        // pages without having just opened one, so only the searching flag explains the move from
        // page 1 to 2.
        const int count = HistoryPages::PageCountFor(r.rows);
        EXPECT_EQ(HistoryPages::PageAfterReload(r.current, count, r.rows, r.searching), r.expected)
            << r.current << "/" << r.rows;
    }
}

TEST_F(HistoryDb, PagesHoldTwentyRowsInStoredOrderAndAMissingTableIsMade) {
    EXPECT_EQ(pages.CountRows(), 0);
    EXPECT_TRUE(db.HasTable("Hist7")) << "counting makes the table";
    addRows(45);
    EXPECT_EQ(pages.CountRows(), 45);
    const QList<QNHistoryRow> third = pages.PageRows(3);
    ASSERT_EQ(third.size(), 5);
    EXPECT_EQ(third.front().id, 41);
    EXPECT_EQ(third.back().content, "<div>row 45</div>");
    EXPECT_EQ(pages.PageRows(1).size(), 20);
    EXPECT_TRUE(pages.PageRows(4).isEmpty());

    // Before its steps the index holds the row IDs only, afterwards the texts too: the same pages
    // either way, with rows deleted here and there.
    for (int id : {2, 3, 17, 30, 44})
        pages.RemoveRow(id);
    QList<QList<QNHistoryRow>> plain;
    for (int page = 1; page <= 3; ++page)
        plain << pages.PageRows(page);
    // Reading pages must not pull in the texts; if it did, the comparison below would set the
    // indexed state against itself.
    EXPECT_FALSE(HistorySearchIndex::ForDatabase(&db).HasText(pages.Table()));
    indexAll();
    EXPECT_TRUE(HistorySearchIndex::ForDatabase(&db).HasText(pages.Table()));
    for (int page = 1; page <= 3; ++page)
        EXPECT_EQ(pages.PageRows(page), plain[page - 1]) << "page " << page;
    EXPECT_EQ(plain[1].front().id, 24);
    EXPECT_EQ(plain[1].back().id, 45);
    EXPECT_EQ(plain[0].size() + plain[1].size(), 40);
    EXPECT_EQ(pages.CountRows(), 40);

    // Group mode reads "GroupHist%d", which no window of this client writes: the test fills it.
    pages.m_mode = 1;
    EXPECT_EQ(pages.Table(), "GroupHist7");
    // This count also creates GroupHist7, which the raw inserts below need. It comes before them
    // so that they also test whether an index already in use picks up direct SQL.
    EXPECT_EQ(pages.CountRows(), 0);
    for (int i = 0; i < 3; ++i)
        db.Execute("INSERT INTO GroupHist7(SUBMIT,UPDATETIME,CONTENT) VALUES(?,?,?);", {i % 2, "t", "<p>群</p>"});
    EXPECT_EQ(pages.CountRows(), 3);
    EXPECT_EQ(pages.SearchRows("群").size(), 3);
}

TEST_F(HistoryDb, SearchTextIsPlainCharactersInEveryStatement) {
    // The rows come in pairs that only a pattern match would confuse: "50 percent" beside "50%",
    // and "aXb" beside "a_b". With LIKE wildcards in force, "%" would find all six rows and "a_b"
    // would find row 6 too.
    const QStringList rows = {"<div>it's 50% off</div>", "<div>a_b and a-b</div>", "<div>C:\\dir\\file</div>",
                              "<div>plain</div>",        "<div>50 percent</div>",  "<div>aXb</div>"};
    for (const QString& r : rows)
        add(r, 1, "2026-03-01 08:00:00");
    struct Case {
        QString query;
        std::vector<int64_t> ids;
    };
    // The expected IDs are written out as well as scanned for, so a mistake shared by the search
    // and bruteForce still fails. A query such as ' or '1'='1 would return rows if it were spliced
    // into the statement; bound, it is text that no row contains.
    for (const Case& c :
         {Case{"'", {1}}, Case{"%", {1}}, Case{"50%", {1}}, Case{"_", {2}}, Case{"a_b", {2}}, Case{"\\", {3}},
          Case{"\\dir\\", {3}}, Case{"' or '1'='1", {}}, Case{"%'--", {}}, Case{"PLAIN", {}}}) {
        EXPECT_EQ(searched(c.query), c.ids) << c.query.toStdString();
        EXPECT_EQ(searched(c.query), bruteForce(c.query)) << c.query.toStdString();
    }
    // The day view's search and the single-row statements bind too.
    EXPECT_EQ(pages.FirstRowOfDay("2026-03-01", "'"), 1);
    EXPECT_EQ(pages.FirstRowOfDay("2026-03-01", "_"), 2);
    // The day is bound as literal text too: "%" as a day matches no date, and -1 means that no row
    // was found.
    EXPECT_EQ(pages.FirstRowOfDay("%", "plain"), -1);
    EXPECT_EQ(pages.FirstRowOfDay("2026-03-01", "%"), 1);
    EXPECT_EQ(pages.MessageDate(3), "2026-03-01");
    EXPECT_TRUE(pages.RemoveRow(4));
    EXPECT_EQ(pages.CountRows(), 5);
}

TEST_F(HistoryDb, AMatchOnlyInsideTagsIsHidden) {
    add("<div style='color:red'>hello</div>");
    add("<font color=red>red rose</font>");
    add("no tags red at all");
    add("<div>x</div><img src='red.png'><div>y</div>");
    // Row 1 is searched as "hello" and row 2 as "red rose", so their attributes do not count. Row
    // 3 has no tags and is searched whole. Row 4 is searched as x</div><img src='red.png'><div>y,
    // which is also why "div" below finds that row and no other.
    EXPECT_EQ(searched("red"), (std::vector<int64_t>{2, 3, 4})) << "the last row's img lies between > and <";
    EXPECT_EQ(searched("color"), std::vector<int64_t>{});
    EXPECT_EQ(searched("div"), (std::vector<int64_t>{4}));
    EXPECT_EQ(searched("Hello"), std::vector<int64_t>{}) << "case-sensitive";
}

TEST_F(HistoryDb, ExactSearchMatchesABruteForceScanForEveryShortChineseQuery) {
    const QString chinese = addConversation(600, 21);
    QStringList queries;
    // The 28 characters give 28 single queries and 28 * 28 = 784 pairs. Many pairs never occur in
    // the text, so empty results are tested along with hits. Three of the characters appear twice
    // in the string, which merely repeats some queries.
    for (QChar a : chinese) {
        queries << QString(a);
        for (QChar b : chinese)
            queries << QString(a) + b;
    }
    queries << "ok"
            << "OK"
            << "o"
            << "file"
            << "report.doc"
            << "50%"
            << "a_b"
            << "it's"
            << "C:\\"
            << "\\x" << QStringLiteral("😀") << QStringLiteral("😀👍") << "span"
            << "img"
            << "INFO_FANOUT"
            << "src" << QStringLiteral("会议报告") << QStringLiteral("已经发送请查收") << "ok file"
            << "zzz"
            << " ";
    // The expected lists are computed once, because the table stays unchanged while only the state
    // of the index moves. The total of hits guards against a run in which both sides agree merely
    // because they find nothing.
    std::vector<std::vector<int64_t>> expected;
    size_t hits = 0;
    for (const QString& q : queries) {
        expected.push_back(bruteForce(q));
        hits += expected.back().size();
    }
    EXPECT_GT(hits, 1000u) << "the queries do find rows";
    // Read straight from the table before any step, then answered by the index alone.
    for (const char* state : {"nothing indexed", "all indexed"}) {
        // The states run in this order because indexAll cannot be undone here. The first letter of
        // the label selects the state, so a renamed label must keep it.
        if (state[0] == 'a')
            indexAll();
        for (qsizetype i = 0; i < queries.size(); ++i)
            ASSERT_EQ(searched(queries[i]), expected[size_t(i)]) << state << ": " << queries[i].toStdString();
    }
}

TEST_F(HistoryDb, TheIndexFollowsInsertsDeletesClearsAndOtherWriters) {
    HistorySearchIndex& index = HistorySearchIndex::ForDatabase(&db);
    const std::vector<int64_t> none;
    // Exact as the change left the index, and again once the steps have read what it lacks.
    auto check = [&](const char* step) {
        for (bool stepped : {false, true}) {
            if (stepped)
                indexAll();
            for (const QString& q :
                 {QStringLiteral("会"), QStringLiteral("会议"), QStringLiteral("new"), QStringLiteral("x")})
                EXPECT_EQ(searched(q), bruteForce(q)) << step << (stepped ? " (stepped) " : " ") << q.toStdString();
            EXPECT_EQ(index.Count(pages.Table()), db.QueryInt("select count(*) from Hist7")) << step;
        }
    };
    add("<div>会议 x</div>");
    add("<div>会 new</div>");
    check("first use");
    // Taken after the first use, so that the initial build is not counted. The inserts and deletes
    // up to the comparison below must leave this number alone, including the raw SQL on the same
    // connection.
    const int builds = index.Rebuilds();
    add("<div>会议 new</div>");
    db.Execute("INSERT INTO Hist7(SUBMIT,UPDATETIME,CONTENT) VALUES(0,'t','<p>new 会议</p>');");
    check("inserts");
    pages.RemoveRow(2);
    check("a delete");
    db.Execute("delete from Hist7 where ID=4;");
    // Row 4 was the newest, so the new row gets ID 4 again. Words kept for the deleted row under
    // that ID would make it a false hit for "new".
    add("<div>会议 again, with the last id used again</div>");
    check("a deleted last row's id used again");
    EXPECT_EQ(index.Rebuilds(), builds) << "small changes stay incremental";

    db.Execute("update Hist7 set CONTENT='<b>x only</b>' where ID=1;");
    check("an update");
    pages.Clear();
    EXPECT_TRUE(searched("x").empty());
    check("a clear");
    addRows(3);
    add("<div>会议 after the clear</div>");
    check("rows after a clear");

    // A clear followed by as many rows as before, between two uses.
    CQNSQLite::ClearTable("Hist7", &db);
    addRows(3);
    add("<div>会 different</div>");
    check("cleared and refilled");

    // A rolled-back transaction leaves the rows as they were.
    db.Execute("begin;");
    add("<div>new in a transaction</div>");
    // Searching inside the open transaction makes the index take in the pending row. Without this
    // the rollback would have nothing to undo in the index and the check after it would prove
    // less.
    EXPECT_EQ(searched("transaction").size(), 1u);
    db.Execute("rollback;");
    check("a rollback");

    // Another connection to the same file.
    {
        // The inner scope destroys the second connection before the check runs. Its insert and
        // delete together leave the row count as it was, so an equal count is no proof that
        // nothing happened.
        CppSQLite3DB other;
        other.Open(dir.filePath("vantrelPro1.db").toUtf8());
        other.Execute("INSERT INTO Hist7(SUBMIT,UPDATETIME,CONTENT) VALUES(0,'t','<p>new from elsewhere 会议</p>');");
        other.Execute("delete from Hist7 where ID=1;");
    }
    check("another connection");
    // Another connection that changes only a text, between two searches of ours that each found
    // the file as the last one left it.
    EXPECT_TRUE(searched("elsewhere").size() == 1);
    {
        CppSQLite3DB other;
        other.Open(dir.filePath("vantrelPro1.db").toUtf8());
        other.Execute("update Hist7 set CONTENT='<p>changed elsewhere</p>' where CONTENT like '%from elsewhere%';");
    }
    EXPECT_TRUE(searched("from elsewhere").empty());
    check("another connection's update");

    // The same object opened again.
    db.Close();
    CQNSQLite::Open(dir.filePath("vantrelPro1.db"), &db);
    check("reopened");
}

// A page read in one call answers from the index without asking the file and lets the rows' own
// read tell whether the file moved: every write, of this connection or another, before the
// request or between the index's answer and the rows' read, still gives the count, the page and
// the rows as the table holds them.
TEST_F(HistoryDb, APageReadInOneCallIsExactWhateverWroteBeforeOrDuringIt) {
    addRows(45);
    const QString table = pages.Table();
    const QString path = dir.filePath("vantrelPro1.db");
    // The connection lives only for one call, so its write is finished and its handle gone before
    // the reader continues, even when the call comes from inside the read callback.
    auto elsewhere = [&](const QByteArray& sql) {
        CppSQLite3DB other;
        other.Open(path.toUtf8());
        ASSERT_EQ(other.Execute(sql), 0) << sql.toStdString();
    };
    // here: a write of this connection, which the index follows as it happens.
    struct Write {
        const char* name;
        std::function<void()> run;
        bool here = false;
    };
    // The table is not reset between entries, so each write works on what the earlier ones left.
    // In the first round the last page goes from IDs 41-45 to 41-46 and 41-47, then 21-40 after
    // the delete, 41-60 after twenty inserts, nothing, and one row. The second round starts from
    // that one row. Reordering entries changes which pages are tested.
    const Write writes[] = {
        {"nothing", [] {}, true},
        {"an insert here", [&] { add("<div>here</div>"); }, true},
        {"an insert elsewhere",
         [&] { elsewhere("INSERT INTO Hist7(SUBMIT,UPDATETIME,CONTENT) VALUES(0,'t','<p>there</p>');"); }},
        {"the newest rows deleted elsewhere", [&] { elsewhere("delete from Hist7 where ID > 40;"); }},
        {"a text changed elsewhere", [&] { elsewhere("update Hist7 set CONTENT='<p>changed</p>' where ID = 3;"); }},
        {"a page's worth inserted elsewhere",
         [&] {
             elsewhere("with recursive n(i) as (select 1 union all select i + 1 from n where i < 20) "
                       "INSERT INTO Hist7(SUBMIT,UPDATETIME,CONTENT) select 0,'t','<p>more</p>' from n;");
         }},
        {"the table emptied elsewhere", [&] { elsewhere("delete from Hist7;"); }},
        {"rows again elsewhere",
         [&] { elsewhere("INSERT INTO Hist7(SUBMIT,UPDATETIME,CONTENT) VALUES(0,'t','<p>again</p>');"); }},
    };
    // The table as it is: the count, the last page of 20 and that page's texts.
    struct Expected {
        int count = 0;
        std::vector<int64_t> ids;
        QStringList texts;
    };
    auto expected = [&] {
        Expected e;
        std::vector<int64_t> ids;
        QStringList texts;
        for (CppSQLite3Query q = db.Query("select ID,CONTENT from Hist7 order by ID;"); !q.IsAtEnd(); q.Next()) {
            ids.push_back(q.GetIntAt(0));
            texts << q.GetTextAt(1);
        }
        e.count = int(ids.size());
        // Rounds down to the start of the last page: 45 rows give 44 / 20 * 20 = 40, so the page
        // starts at the 41st row, and 40 rows give 20, not an empty third page. The empty case is
        // split off because size() - 1 would wrap around.
        const size_t first = ids.empty() ? 0 : (ids.size() - 1) / 20 * 20;
        e.ids.assign(ids.begin() + qsizetype(first), ids.end());
        e.texts = texts.mid(qsizetype(first));
        return e;
    };
    for (bool during : {false, true}) {
        for (const Write& w : writes) {
            const std::string what = std::string(w.name) + (during ? " during the read" : " before the read");
            // The index in step first, so that the read below takes its shortest way.
            HistorySearchIndex::ForDatabase(&db).Count(table);
            if (!during)
                w.run();
            int calls = 0;
            std::vector<int64_t> rowsRead;
            QStringList textsRead;
            const HistorySearchIndex::Page page =
                HistorySearchIndex::ForDatabase(&db).ReadPage(table, 0, 20, [&](const HistorySearchIndex::Page& p) {
                    // Writing in the first call alone, and before the query, puts the change
                    // exactly between the index's answer and the reading of the rows. A write in
                    // each call would leave the repeated read out of date as well.
                    if (during && calls == 0)
                        w.run();
                    ++calls;
                    rowsRead.clear();
                    textsRead.clear();
                    // The range runs from the first to the last ID of the page, which relies on
                    // p.ids being ascending and not empty. A row the index does not know about but
                    // which lies in the range would be read too and break the comparison with ids.
                    CppSQLite3Query q =
                        db.Query("select ID,CONTENT from Hist7 where ID between ? and ? order by ID;",
                                 {static_cast<long long>(p.ids.front()), static_cast<long long>(p.ids.back())});
                    for (; !q.IsAtEnd(); q.Next()) {
                        rowsRead.push_back(q.GetIntAt(0));
                        textsRead << q.GetTextAt(1);
                    }
                });
            // Read after ReadPage has returned, so that it includes a write made during the read.
            // The page must describe the table as it is at the end, not as it was when the request
            // came in.
            const Expected e = expected();
            const std::vector<int64_t>& ids = e.ids;
            EXPECT_EQ(page.count, e.count) << what;
            EXPECT_EQ(page.ids, ids) << what;
            EXPECT_EQ(page.page, HistoryPages::PageCountFor(e.count)) << what;
            // A write of this connection before the request is known without reading; any other
            // shows in the rows' read, which then runs once more.
            if (w.here && !during) {
                EXPECT_EQ(calls, ids.empty() ? 0 : 1) << what << ": one read when this connection wrote before";
            }
            EXPECT_LE(calls, 2) << what;
            if (!ids.empty()) {
                EXPECT_EQ(rowsRead, ids) << what << ": the rows of the last call";
                EXPECT_EQ(textsRead, e.texts) << what;
            }
            // The browser's own page read agrees with what this one found.
            if (!ids.empty()) {
                std::vector<int64_t> shown;
                for (const QNHistoryRow& r : pages.PageRows(page.page))
                    shown.push_back(r.id);
                EXPECT_EQ(shown, ids) << what;
            }
        }
    }
    EXPECT_TRUE(
        HistorySearchIndex::ForDatabase(&db)
            .ReadPage(table, 9, 20,
                      [](const HistorySearchIndex::Page&) { ADD_FAILURE() << "a page past the end is not read"; })
            .ids.empty());
}

TEST_F(HistoryDb, SearchIsExactAtEveryStepOfIndexing) {
    const QString chinese = addConversation(2300, 33);
    QStringList queries;
    // Near the end of the string mid returns fewer characters than asked for, so the last entries
    // repeat shorter queries, which does no harm.
    for (qsizetype i = 0; i < chinese.size(); ++i)
        queries << QString(chinese[i]) << chinese.mid(i, 2) << chinese.mid(i, 3);
    // The single surrogate taken from 😀 is half a character. 👍 starts with the same half and 🎉
    // with another, so the query has to find rows with either of the first two, just as
    // QString::contains does on the raw text.
    queries << "ok"
            << "OK"
            << "50%"
            << "C:\\" << QStringLiteral("😀") << QStringLiteral("👍🎉") << QString(QStringLiteral("😀")[0]) << "img"
            << "INFO_FANOUT"
            << "zzz";
    std::vector<std::vector<int64_t>> expected;
    for (const QString& q : queries)
        expected.push_back(bruteForce(q));
    const int rows = pages.CountRows();
    EXPECT_EQ(index().UnindexedRows(pages.Table()), rows) << "nothing is read before the first step";
    int steps = 0;
    for (;;) {
        // At each stop part of the rows is answered from indexed text and the rest has to be read
        // from the table. A row missed or returned twice at the border between the two would
        // differ from the expected list.
        const int before = index().UnindexedRows(pages.Table());
        for (qsizetype i = 0; i < queries.size(); ++i)
            ASSERT_EQ(searched(queries[i]), expected[size_t(i)])
                << before << " rows unindexed: " << queries[i].toStdString();
        const int read = index().IndexStep(pages.Table(), 400);
        EXPECT_LE(read, 400);
        EXPECT_EQ(index().UnindexedRows(pages.Table()), before - read);
        if (read == 0)
            break;
        ++steps;
    }
    // The number of rows divided by 400, rounded up: 2000 rows take 5 steps and 2001 take 6. It
    // holds only if each step but the last reads its full 400 rows. The final call that reads
    // nothing leaves the loop before it is counted.
    EXPECT_EQ(steps, (rows + 399) / 400);
    EXPECT_TRUE(index().HasText(pages.Table()));
    EXPECT_EQ(index().IndexStep(pages.Table(), 400), 0) << "an indexed table has no step left";
}

TEST_F(HistoryDb, WritesBetweenStepsKeepSearchExact) {
    for (int i = 1; i <= 60; ++i)
        add(QStringLiteral("<div>%1 会议 %2</div>").arg(i % 3 ? "ok" : "new").arg(i));
    HistorySearchIndex& idx = index();
    const QString table = pages.Table();
    // firstTwoSteps: the rows the first two steps read (IDs up to 20) are still all indexed.
    auto check = [&](const std::string& after, bool firstTwoSteps = false) {
        for (const QString& q : {QStringLiteral("会"), QStringLiteral("会议"), QStringLiteral("new"),
                                 QStringLiteral("ok"), QStringLiteral("1"), QStringLiteral("x 会")})
            EXPECT_EQ(searched(q), bruteForce(q)) << "after " << after << ": " << q.toStdString();
        EXPECT_EQ(idx.Count(table), db.QueryInt("select count(*) from Hist7")) << after;
        if (firstTwoSteps) {
            // Rows known minus rows still to be read gives the rows indexed. It is 20 after the
            // two steps, 19 once row 5 is gone and 18 after the rows above 19 are deleted. The row
            // that takes ID 20 again brings it back to 19, so it must be indexed at once, while
            // the next one, ID 21, still waits for a step.
            EXPECT_EQ(idx.Ids(table).size() - size_t(idx.UnindexedRows(table)),
                      size_t(db.QueryInt("select count(*) from Hist7 where ID <= 20")))
                << after << ": the rows indexed stay so";
        }
    };
    ASSERT_EQ(idx.IndexStep(table, 10), 10);
    ASSERT_EQ(idx.IndexStep(table, 10), 10);
    check("two steps", true);

    struct Write {
        const char* name;
        std::function<void()> run;
    };
    const Write writes[] = {
        {"an insert", [&] { add("<div>x 会议 new</div>"); }},
        {"deleting an indexed row", [&] { pages.RemoveRow(5); }},
        {"deleting a row not indexed yet", [&] { pages.RemoveRow(40); }},
        {"deleting the last rows", [&] { db.Execute("delete from Hist7 where ID > 19;"); }},
        // The next row takes ID 20 again, inside the part already indexed.
        {"an insert within the indexed part", [&] { add("<div>x 会 again</div>"); }},
        {"another", [&] { add("<div>ok new 1</div>"); }},
    };
    for (const Write& w : writes) {
        w.run();
        check(w.name, true);
    }
    // Row 61 also contained "x 会" but went with the rows above 19, so only the row that reused ID
    // 20 may remain.
    EXPECT_EQ(searched(QStringLiteral("x 会")), (std::vector<int64_t>{20}));
    EXPECT_GT(idx.IndexStep(table, 10), 0);
    check("a step after them");

    // What the index cannot follow row by row makes it read the IDs again; still exact.
    db.Execute("update Hist7 set CONTENT='<b>x 会 changed</b>' where ID=3;");
    check("an update");
    // Twenty rows are left at this point, so two full steps of ten show that the update made all
    // of their texts count as unread, not just the one of row 3.
    ASSERT_EQ(idx.IndexStep(table, 10), 10);
    ASSERT_EQ(idx.IndexStep(table, 10), 10);
    CQNSQLite::ClearTable(table, &db);
    add("<div>new after the clear</div>");
    EXPECT_EQ(searched("new"), bruteForce("new"));
    // The progress made before the clear must not carry over. If it did, the new row could pass
    // for one already read and never be indexed.
    EXPECT_EQ(idx.UnindexedRows(table), 1);
    indexAll();
    EXPECT_EQ(searched("new"), bruteForce("new"));
}

TEST_F(HistoryDb, StepsRunBetweenEventsUntilTheTableIsIndexed) {
    db.Execute("begin;");
    for (int i = 1; i <= 2500; ++i)
        add(QStringLiteral("<div>%1 %2</div>").arg(i % 10 ? "row" : "会议").arg(i));
    db.Execute("commit;");
    HistoryIndexSteps steps;
    std::vector<int> sizes;
    std::vector<std::vector<int64_t>> midway;
    // The search runs inside the step callback, so it meets the index in the middle of the work.
    // The results can be compared later with a scan because no row changes in the meantime.
    steps.m_onStep = [&](int rows) {
        sizes.push_back(rows);
        midway.push_back(searched(QStringLiteral("会议")));
    };
    steps.Start(&db, pages.Table());
    EXPECT_TRUE(steps.IsRunning());
    EXPECT_EQ(index().UnindexedRows(pages.Table()), 2500) << "starting reads no text";
    // The steps advance only while events are processed, so the test has to pump them itself. The
    // limit on turns ends the loop if the driver never stops.
    for (int turns = 0; steps.IsRunning() && turns < 10000; ++turns)
        QCoreApplication::processEvents();
    EXPECT_FALSE(steps.IsRunning());
    EXPECT_EQ(sizes, (std::vector<int>{1000, 1000, 500}));
    for (const std::vector<int64_t>& found : midway)
        EXPECT_EQ(found, bruteForce(QStringLiteral("会议")));
    EXPECT_TRUE(index().HasText(pages.Table()));

    // An indexed table needs no steps; one read afresh does, and a forgotten index stops them.
    steps.Start(&db, pages.Table());
    EXPECT_FALSE(steps.IsRunning());
    CQNSQLite::ClearTable(pages.Table(), &db);
    add("<div>again</div>");
    steps.Start(&db, pages.Table());
    EXPECT_TRUE(steps.IsRunning());
    // Dropping the index while steps are pending leaves the driver with nothing to work on. sizes
    // is emptied after it, so any later step would show there.
    HistorySearchIndex::Forget(&db);
    sizes.clear();
    for (int turns = 0; steps.IsRunning() && turns < 10000; ++turns)
        QCoreApplication::processEvents();
    EXPECT_FALSE(steps.IsRunning());
    EXPECT_TRUE(sizes.empty());
    // Find is used because index() returns a reference and would have to create the index it is
    // asked for, which would hide the very thing tested.
    EXPECT_EQ(HistorySearchIndex::Find(&db), nullptr) << "a stopped driver makes no index again";
}

TEST_F(HistoryDb, TheDatabaseKeepsExactlyItsSchema) {
    addRows(30);
    // Taken once the rows are in, because the table is created on first use and that is a
    // legitimate change of the schema.
    const QStringList before = schema();
    pages.SearchRows("row");
    pages.PageRows(2);
    pages.RemoveRow(3);
    pages.Clear();
    EXPECT_EQ(schema(), before) << "no table, index or trigger of the search is stored in the file";
}

TEST_F(HistoryDb, TheDayViewFindsItsRowAfterEarlierRowsWereDeleted) {
    // Row 30 is both the first row of the second day and the only one with 会议, so the search with
    // text and the one without must agree on it.
    for (int i = 1; i <= 50; ++i)
        add(QStringLiteral("<div>message %1%2</div>").arg(i).arg(i == 30 ? " 会议" : ""), 0,
            QStringLiteral("2026-03-%1 10:00:00").arg(i <= 29 ? "01" : "02"));
    for (int id = 1; id <= 25; ++id)
        pages.RemoveRow(id);
    EXPECT_EQ(pages.MessageDate(30), "2026-03-02");
    EXPECT_EQ(pages.FirstRowOfDay("2026-03-02", QStringLiteral("会议")), 30);
    EXPECT_EQ(pages.FirstRowOfDay("2026-03-02", QString()), 30) << "an empty search: the day's first row";
    // Row 30 is now the 5th row: page 1, where taking the id for a row number would say page 2.
    EXPECT_EQ(pages.PageOfRow(30), 1);
    bool shown = false;
    for (const QNHistoryRow& r : pages.PageRows(pages.PageOfRow(30)))
        shown |= r.id == 30;
    EXPECT_TRUE(shown);
    EXPECT_EQ(pages.PageOfRow(3), 0) << "a deleted row has no page";
    EXPECT_EQ(pages.MessageDate(3), "");
}

TEST(HistoryRowHtml, EachModeAndSenderHasItsFormat) {
    HistoryRowContext c;
    c.ownName = QStringLiteral("张三");
    struct Case {
        int mode, submit;
        QString expected;
    };
    const QNHistoryRow base{5, 0, "2026-03-01 10:00:00", "<b>hi</b>"};
    // The whole string is compared, so spacing counts, such as the missing blank before time in
    // the first case. Mode 0 shows the own name for submit 1 and the peer's for submit 0; mode 1
    // shows no name. A submit value of 2 is formatted like a received row.
    for (const Case& k : {
             Case{0, 1,
                  "<div id='5'time= '2026-03-01' style='font-family: 宋体;font-size:12;color: "
                  "ForestGreen;'onclick='javascript:fn(this)'> 张三  2026-03-01 10:00:00 <b>hi</b> </div>"},
             Case{0, 0,
                  "<div id='5' time= '2026-03-01' style='font-family: 宋体;font-size:12;color: "
                  "blue;'onclick='javascript:fn(this)'> 李四  2026-03-01 10:00:00 <b>hi</b></div>"},
             Case{1, 1,
                  "<div id='5' time= '2026-03-01' style='font-family: 宋体;font-size:12;color: "
                  "ForestGreen;'onclick='javascript:fn(this)'>2026-03-01 10:00:00 <b>hi</b> </div>"},
             Case{1, 0,
                  "<div id='5' time= '2026-03-01' style='font-family: 宋体;font-size:12;color: "
                  "blue;'onclick='javascript:fn(this)'>2026-03-01 10:00:00 <b>hi</b></div>"},
             Case{1, 2,
                  "<div id='5' time= '2026-03-01' style='font-family: 宋体;font-size:12;color: "
                  "blue;'onclick='javascript:fn(this)'>2026-03-01 10:00:00 <b>hi</b></div>"},
         }) {
        QNHistoryRow row = base;
        row.submit = k.submit;
        EXPECT_EQ(HistoryPages::FormatRow(k.mode, row, "fn", QStringLiteral("李四"), c, false), k.expected)
            << k.mode << "/" << k.submit;
    }
    // A peer's name is text.
    QNHistoryRow row = base;
    EXPECT_TRUE(HistoryPages::FormatRow(0, row, "fn", "<img src=x onerror=alert(1)>", c, false)
                    .contains("&lt;img src=x onerror=alert(1)&gt;"));
}

TEST(HistoryRowHtml, MarkersResolveByViewSenderAndSetting) {
    HistoryRowContext c;
    c.dataFolder = "/data/";
    c.programFolder = "/prog/";
    // One row carries four things to resolve: a picture source in the program folder, the folder
    // marker, a bare program path and the fan-out marker. The bare path changes in the day view
    // alone, and a received row keeps its folder marker when a setting exists. "/rec" has no final
    // slash while "/data/" has one, yet both must give well-formed paths.
    const QString row = "<img src=\"/prog/p.png\"> INFO_MODULEFILEDIR\\r.png /prog/q INFO_FANOUT";
    const QString fanout = "<div style='font-family: 宋体;font-size:16;color: #FF0000;'><b>群发：</b></div>";
    struct Case {
        const char* name;
        QString setting;
        int submit;
        bool dayView;
        QString expected;
    };
    for (const Case& k : {
             Case{"sent, page view", "", 1, false, "<img src=\"/data/p.png\"> /data/r.png /prog/q " + fanout},
             Case{"received, no setting", "", 0, false, "<img src=\"/data/p.png\"> /data/r.png /prog/q " + fanout},
             Case{"sent, setting", "/rec", 1, false, "<img src=\"/rec/p.png\"> /rec/r.png /prog/q " + fanout},
             Case{"received, setting", "/rec", 0, false,
                  "<img src=\"/data/p.png\"> INFO_MODULEFILEDIR\\r.png /prog/q " + fanout},
             Case{"sent, day view", "/rec", 1, true, "<img src=\"/rec/p.png\"> /rec/r.png /rec/q " + fanout},
             Case{"received, setting, day view", "/rec", 0, true,
                  "<img src=\"/data/p.png\"> INFO_MODULEFILEDIR\\r.png /data/q " + fanout},
         }) {
        c.historySetting = k.setting;
        EXPECT_EQ(HistoryPages::ResolveMarkers(row, k.submit, c, k.dayView), k.expected) << k.name;
    }
}

TEST(HistoryRowHtml, StoredRowsAreSanitisedAndOurOpenLinksStay) {
    HistoryRowContext c;
    c.dataFolder = "/data/";
    c.programFolder = "/prog/";
    // The two download links have exactly the form our own rows use and must survive, with their
    // inner quotes written as &quot;. The last link begins like them but has a second call after
    // the first, so it shows that the whole handler has to match and not just its start.
    QNHistoryRow row{
        9, 0, "2026-03-01 10:00:00",
        "<div>hi<script>alert(1)</script><img src=x onerror=alert(2)>"
        "<a href='javascript:alert(3)'>x</a><img src=\"INFO_MODULEFILEDIR\\pic.png\">"
        "文件 接收完毕！<BR><a href='javascript:;' onclick ='external.OpenSendFile(\"/data/R/a b.txt\")'>打开文件"
        "</a>&nbsp;&nbsp;&nbsp;<a href='javascript:;' onclick ='external.OpenSendFolder(\"/data/R/a b.txt\")'>"
        "打开所在文件夹</a><br>"
        "<a href='javascript:;' onclick ='external.OpenSendFile(\"x\");alert(4)'>打开文件</a></div>"};
    const QString html = HistoryPages::FormatRow(0, row, "change_div_bg", "p", c, false);
    for (const char* bad : {"<script", "alert(1)", "onerror", "alert(2)", "alert(3)", "alert(4)"})
        EXPECT_FALSE(html.contains(bad)) << bad << " in " << html.toStdString();
    EXPECT_TRUE(html.contains("<a href='javascript:;' onclick='external.OpenSendFile(&quot;/data/R/a b.txt&quot;)'>"
                              "打开文件</a>"))
        << html.toStdString();
    EXPECT_TRUE(html.contains("onclick='external.OpenSendFolder(&quot;/data/R/a b.txt&quot;)'>打开所在文件夹</a>"));
    EXPECT_TRUE(html.contains("src=\"file:///data/pic.png\"")) << "a local picture is reached by its file URL";
    EXPECT_TRUE(html.startsWith("<div id='9' time= '2026-03-01'")) << "our own wrapper stays";
}

// Inputs that once put attributes of their own into our rows: a time with a quote ends the
// wrapper's attribute; a picture's alt text that looks like a local source was rewritten into
// quotes that ended the alt value.
TEST(HistoryRowHtml, NeitherTimesNorAttributeTextsAddAttributes) {
    HistoryRowContext c;
    c.dataFolder = "/data/";
    const struct {
        const char* name;
        QNHistoryRow row;
        const char* intact; // the attribute as it must stand, its text inside its quotes
    } cases[] = {
        {"time", {3, 0, "x'onclick=alert(1) '", "<div>hi</div>"}, "time= 'x&#39;onclick='"},
        {"alt",
         {4, 0, "2026-03-01 10:00:00", "<img src=\"21100\" alt=\"x src='/y' onmouseover=alert(1) z\">"},
         "alt=\"x src='/y' onmouseover=alert(1) z\""},
    };
    for (const auto& k : cases) {
        for (int mode : {0, 1}) {
            const QString html = HistoryPages::FormatRow(mode, k.row, "change_div_bg", "p", c, false);
            EXPECT_TRUE(html.contains(k.intact)) << k.name << ": " << html.toStdString();
            // The src='/y' stands inside the alt text. A file URL anywhere in the result would
            // mean that this text had been taken for a real source and rewritten.
            EXPECT_FALSE(html.contains("file://")) << k.name << ": " << html.toStdString();
        }
    }
}

} // namespace

TEST_F(HistoryDb, SearchedRowsCarryTheirStoredFieldsWhetherFewOrMany) {
    // Many hits of their range are read in one pass over it, few by their IDs: both give the rows
    // as stored, sender flag, time and text, and no row between the hits.
    for (int i = 1; i <= 200; ++i)
        add(QStringLiteral("<div>%1 message %2</div>").arg(i % 3 == 0 ? "common" : "plain").arg(i), i % 2,
            QStringLiteral("2026-03-01 10:%1:00").arg(i % 60, 2, 10, QLatin1Char('0')));
    add(QStringLiteral("<div>rare one</div>"));
    // Inserted as raw SQL because add always passes a time. The row checks that a NULL time reads
    // the same through the search as through the plain query in stored.
    db.Execute("insert into Hist7(SUBMIT,UPDATETIME,CONTENT) values(1,NULL,'<div>common, no time</div>');");
    // The fillers put 301 rows between the two "rare" hits, IDs 201 and 503, so their range is
    // almost all misses. "common" on the other hand hits about every third row up to 198, with a
    // gap where row 9 is deleted.
    for (int i = 0; i < 300; ++i)
        add(QStringLiteral("<div>filler %1</div>").arg(i));
    add(QStringLiteral("<div>rare two</div>"));
    pages.RemoveRow(9);
    const auto stored = [&](const QString& query) {
        QList<QNHistoryRow> rows;
        CppSQLite3Query q = db.Query("select ID,SUBMIT,UPDATETIME,CONTENT from Hist7 order by ID;");
        for (; !q.IsAtEnd(); q.Next()) {
            if (!HistorySearchIndex::SearchableText(q.GetTextAt(3)).contains(query))
                continue;
            rows << QNHistoryRow{q.GetIntAt(0), q.GetIntAt(1, 0), q.GetTextAt(2), q.GetTextAt(3)};
        }
        return rows;
    };
    for (const char* query : {"common", "rare", "message 1", "nowhere"}) {
        const QList<QNHistoryRow> expected = stored(QString::fromUtf8(query));
        for (const char* state : {"nothing indexed", "all indexed"}) {
            if (state[0] == 'a')
                indexAll();
            EXPECT_EQ(pages.SearchRows(QString::fromUtf8(query)), expected) << query << ", " << state;
        }
        // Drops the texts again so that the next query really starts with nothing indexed. Without
        // it only the first query would test that state.
        HistorySearchIndex::Forget(&db);
    }
    // Of the rows 1 to 200, 66 are divisible by three; without row 9 and with the row that has no
    // time it is 66 again.
    EXPECT_GT(stored("common").size(), 60) << "the dense case holds what it should";
    EXPECT_EQ(stored("rare").size(), 2);
}
