// The history writer against real database files: the order of what it commits, readers on
// another connection that must find what was queued before them, writes the disk refuses, and
// what is still queued when it stops.
//
// A third connection holding the file's exclusive lock keeps the writer's commit waiting, so that
// a reader really comes while the writes are still queued; the reader's hook lets go of the lock
// just before it waits for the writer.

#include "core/history_export.h"
#include "core/history_search_index.h"
#include "core/history_writer.h"
#include "core/mhtml_writer.h"
#include "core/qn_sqlite.h"
#include "support/temp_program_folder.h"
#include "support/wait.h"

#include <QDir>
#include <functional>
#include <gtest/gtest.h>

using testsupport::TempProgramFolder;

namespace {

class HistoryWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        CQNSQLite::Open(path(), &reader);
        // As the user database hooks its own connection.
        reader.SetBeforeStatement([this] {
            Unlock();
            writer.Flush();
        });
    }
    void TearDown() override { HistorySearchIndex::Forget(&reader); }

    QString path() const { return folder.root() + "/vantrelPro100.db"; }

    // Keeps every other connection, the writer's too, from reading or writing the file.
    void Lock() {
        locker.Open(path().toUtf8());
        ASSERT_EQ(locker.Execute("begin exclusive;"), 0);
        locked = true;
    }
    void Unlock() {
        if (locked)
            locker.Execute("commit;");
        locked = false;
    }

    // The rows as a fresh connection finds them on disk.
    QList<QNHistoryRow> onDisk(int uid) {
        Unlock();
        CppSQLite3DB fresh;
        fresh.Open(path().toUtf8());
        return CQNSQLite::LoadHistory(uid, &fresh);
    }
    QStringList contents(const QList<QNHistoryRow>& rows) {
        QStringList out;
        for (const QNHistoryRow& r : rows)
            out << r.content;
        return out;
    }
    QByteArray logs() {
        QByteArray all;
        const QString logFolder = folder.programFolder() + "logs/";
        for (const QString& name : QDir(logFolder).entryList({"*.log"}, QDir::Files))
            all += TempProgramFolder::readFile(logFolder + name);
        return all;
    }

    TempProgramFolder folder;
    CppSQLite3DB reader;
    CppSQLite3DB locker;
    bool locked = false;
    HistoryWriter writer;
};

} // namespace

TEST_F(HistoryWriterTest, WritesLandInTheOrderQueuedAndTheLastRecentListWins) {
    Lock();
    writer.AddHistory(path(), 5, 1, "2026-03-01 10:00:00", "<div>a1</div>");
    writer.AddHistory(path(), 6, 0, "2026-03-01 10:00:01", "<div>b1</div>");
    writer.SaveRecent(path(), {6, 5});
    writer.AddHistory(path(), 5, 0, "2026-03-01 10:00:02", "<div>a2</div>");
    writer.AddHistory(path(), 6, 1, "2026-03-01 10:00:03", "<div>b2</div>");
    writer.SaveRecent(path(), {7, 6, 5});
    EXPECT_TRUE(writer.HasPending());
    Unlock();
    ASSERT_TRUE(writer.Flush());
    EXPECT_FALSE(writer.HasPending());

    const QList<QNHistoryRow> five = onDisk(5);
    EXPECT_EQ(contents(five), QStringList({"<div>a1</div>", "<div>a2</div>"}));
    ASSERT_EQ(five.size(), 2);
    EXPECT_EQ(five[0].submit, 1);
    EXPECT_EQ(five[1].time, "2026-03-01 10:00:02");
    EXPECT_LT(five[0].id, five[1].id);
    EXPECT_EQ(contents(onDisk(6)), QStringList({"<div>b1</div>", "<div>b2</div>"}));
    QList<int> recent;
    CQNSQLite::LoadRecent(recent, &reader);
    EXPECT_EQ(recent, QList<int>({7, 6, 5})) << "stored oldest first, as the list is kept";
    EXPECT_EQ(writer.Failures(), 0);
}

// Each way the program reads the history, run on a connection hooked like the application's while
// the row is still queued behind a locked file.
TEST_F(HistoryWriterTest, EveryReaderOnTheHookedConnectionFindsTheRowQueuedBeforeIt) {
    const struct {
        const char* name;
        // Whether the reader finds the text as the n-th row with the peer.
        std::function<bool(CppSQLite3DB*, const QString& text, int n)> finds;
    } readers[] = {
        {"history load",
         [](CppSQLite3DB* db, const QString& text, int n) {
             const QList<QNHistoryRow> rows = CQNSQLite::LoadHistory(5, db);
             return rows.size() == n && rows.last().content.contains(text);
         }},
        {"history search",
         [](CppSQLite3DB* db, const QString& text, int) { return CQNSQLite::SearchHistory(5, text, db).size() == 1; }},
        {"row count", [](CppSQLite3DB* db, const QString&, int n) { return CQNSQLite::CountHistory(5, db) == n; }},
        {"browser index",
         [](CppSQLite3DB* db, const QString& text, int n) {
             HistorySearchIndex& index = HistorySearchIndex::ForDatabase(db);
             return index.Search("Hist5", text).size() == 1 && index.Count("Hist5") == n;
         }},
        {"export",
         [this](CppSQLite3DB* db, const QString& text, int) {
             HistoryExportContext context;
             context.db = db;
             context.dataFolder = folder.programFolder();
             const QString target = folder.root() + "/export.mht";
             QList<MhtmlPart> parts;
             return ExportHistory(context, 5, "Anna", target, 0) == 1 &&
                    ParseMhtml(TempProgramFolder::readFile(target), parts) && !parts.isEmpty() &&
                    parts[0].bytes.contains(text.toUtf8());
         }},
    };
    int n = 0;
    for (const auto& r : readers) {
        SCOPED_TRACE(r.name);
        const QString text = QStringLiteral("row%1x").arg(++n);
        Lock();
        writer.AddHistory(path(), 5, 0, "2026-03-01 10:00:00", "<div>" + text + "</div>");
        ASSERT_TRUE(writer.HasPending());
        EXPECT_TRUE(r.finds(&reader, text, n));
        EXPECT_FALSE(writer.HasPending());
    }
}

TEST_F(HistoryWriterTest, ARowTheDiskRefusesIsLoggedAndCountedAndTheRestOfItsBatchIsStored) {
    // A table of another shape under the peer's name: its insert fails.
    ASSERT_EQ(reader.Execute("create table Hist7(ID INTEGER PRIMARY KEY,OTHER TEXT);"), 0);
    Lock();
    writer.AddHistory(path(), 8, 0, "2026-03-01 10:00:00", "<div>first</div>");
    writer.AddHistory(path(), 7, 0, "2026-03-01 10:00:01", "<div>refused</div>");
    writer.AddHistory(path(), 8, 0, "2026-03-01 10:00:02", "<div>second</div>");
    Unlock();
    ASSERT_TRUE(writer.Flush());

    EXPECT_EQ(contents(onDisk(8)), QStringList({"<div>first</div>", "<div>second</div>"}));
    EXPECT_EQ(writer.Failures(), 1);
    const QByteArray log = logs();
    EXPECT_TRUE(log.contains("HistoryWriter:row of Hist7 at 2026-03-01 10:00:01 not stored")) << log.constData();
    EXPECT_TRUE(log.contains("table Hist7 has no column named SUBMIT")) << "SQLite's reason is logged too";
}

TEST_F(HistoryWriterTest, WritesToAFileThatCannotOpenFailAndLeaveNoFlushWaiting) {
    const QString nowhere = folder.root() + "/missing/folder/vantrelPro100.db";
    writer.AddHistory(nowhere, 5, 0, "2026-03-01 10:00:00", "<div>lost</div>");
    writer.SaveRecent(nowhere, {5});
    ASSERT_TRUE(writer.Flush());
    EXPECT_EQ(writer.Failures(), 2);
    EXPECT_TRUE(logs().contains("HistoryWriter:2 writes not stored, the database did not open"));
}

// A burst of texts goes to disk in one transaction once the gathering time has passed, without
// anyone asking; a reader does not wait for the gathering time.
TEST_F(HistoryWriterTest, ABurstOfRowsIsCommittedTogetherAndAReaderNeedNotWaitForTheGathering) {
    writer.SetGatherTime(std::chrono::milliseconds(100));
    for (int i = 0; i < 200; ++i)
        writer.AddHistory(path(), 5, 0, "2026-03-01 10:00:00", QStringLiteral("<div>%1</div>").arg(i));
    ASSERT_TRUE(testsupport::waitUntil([&] { return !writer.HasPending(); }));
    EXPECT_EQ(writer.Commits(), 1);
    EXPECT_EQ(onDisk(5).size(), 200);

    // Gathering far longer than a flush waits: the flush commits what gathers now.
    writer.SetGatherTime(std::chrono::hours(1));
    writer.AddHistory(path(), 5, 0, "2026-03-01 10:00:01", "<div>late</div>");
    writer.SaveRecent(path(), {5});
    EXPECT_TRUE(writer.HasPending());
    EXPECT_EQ(CQNSQLite::CountHistory(5, &reader), 201) << "the hooked reader's flush";
    EXPECT_EQ(writer.Commits(), 2);
    EXPECT_EQ(writer.Failures(), 0);
}

TEST_F(HistoryWriterTest, StopCommitsWhatIsStillQueuedAndALaterWriteStartsTheThreadAgain) {
    for (int i = 0; i < 50; ++i)
        writer.AddHistory(path(), 5, 0, "2026-03-01 10:00:00", QStringLiteral("<div>%1</div>").arg(i));
    writer.Stop();
    EXPECT_FALSE(writer.HasPending());
    EXPECT_EQ(onDisk(5).size(), 50);

    writer.AddHistory(path(), 5, 0, "2026-03-01 10:00:00", "<div>after</div>");
    ASSERT_TRUE(writer.Flush());
    EXPECT_EQ(onDisk(5).size(), 51);
}
