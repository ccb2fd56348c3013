/*
 * Pins down what callers of the SQLite wrapper see: return codes, exceptions, default values and
 * log lines. Each test starts from a new fixture that opens a database in its own temporary
 * folder, with the log clock fixed so that logged text can be compared exactly. SQL errors are
 * checked through return codes and the log, misuse through the code and message of a caught
 * exception. The later tests look from outside, counting the process's open descriptors and using
 * a second connection, to show that files and locks are released.
 */
#include "core/cpp_sqlite3.h"

#include "support/temp_program_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <filesystem>
#include <gtest/gtest.h>
#include <sqlite3.h>

using testsupport::TempProgramFolder;

namespace {

const QDateTime kWrittenAt(QDate(2015, 12, 9), QTime(13, 5, 59));

// The folder is declared before the connection, so the connection is destroyed first, while the
// folder object still exists.
class SqliteWrapperTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before Open so that a line logged while opening already carries the fixed time.
        db.GetLog().SetClock([] { return kWrittenAt; });
        db.Open(path().toUtf8());
    }
    QString path() const { return folder.root() + QStringLiteral("/wrapper.db"); }
    // Splitting at the newline leaves an empty piece after the last line, which is removed. A
    // carriage return stays at the end of each line, so exact comparisons must include it.
    QList<QByteArray> logLines() {
        QList<QByteArray> lines = TempProgramFolder::readFile(db.GetLog().GetFilePath(kWrittenAt)).split('\n');
        lines.removeAll(QByteArray());
        return lines;
    }
    TempProgramFolder folder;
    CppSQLite3DB db;
};

// Returns -1 when nothing was thrown, so a missing exception fails the comparison with an expected
// code. The message pointer is written only when the exception is caught.
int misuseCode(const std::function<void()>& f, const char** message = nullptr) {
    try {
        f();
    } catch (const CppSQLite3Exception& e) {
        if (message)
            *message = e.GetErrorMessage();
        return e.GetErrorCode();
    }
    return -1;
}

} // namespace

TEST_F(SqliteWrapperTest, QueryOnMissingTableIsAnEmptyCursorAndLogsNothing) {
    CppSQLite3Query q = db.Query("select * from NOPE;");
    EXPECT_TRUE(q.IsAtEnd());
    EXPECT_EQ(q.GetColumnCount(), 0);
    q.Finish();
    q.Finish(); // finishing again does nothing
    EXPECT_TRUE(logLines().isEmpty());
}

TEST_F(SqliteWrapperTest, FailedExecuteReturnsTheCodeAndLogsOneLine) {
    EXPECT_EQ(db.Execute("creat table x(a);"), 1);
    const QList<QByteArray> lines = logLines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0], QByteArray("[2015-12-09 13:05:59] creat table x(a);:near \"creat\": syntax error\r"));
}

TEST_F(SqliteWrapperTest, QueryIntAndHasTable) {
    ASSERT_EQ(db.Execute("create table user(a); create table T(n);"), 0);
    EXPECT_EQ(db.QueryInt("select count(*) from T;"), 0);
    EXPECT_EQ(db.QueryInt("select count(*) from MISSING;"), 0);
    EXPECT_EQ(db.QueryInt("select n from T;"), 0); // no row
    ASSERT_EQ(db.Execute("insert into T values(NULL); insert into T values(42);"), 0);
    // Ordering by rowid puts the NULL row first, so this reads NULL rather than 42. The max()
    // below skips NULL.
    EXPECT_EQ(db.QueryInt("select n from T order by rowid;"), 0); // NULL
    EXPECT_EQ(db.QueryInt("select max(n) from T;"), 42);
    EXPECT_TRUE(db.HasTable("user"));
    EXPECT_FALSE(db.HasTable("USER")); // names compare exactly
    // Pasted into the SQL between quotes, this name would make the condition true for any row and
    // report a table.
    EXPECT_FALSE(db.HasTable("x' or '1'='1"));
}

TEST_F(SqliteWrapperTest, FieldAccessAndItsMisuse) {
    ASSERT_EQ(db.Execute("create table T(a TEXT, b INTEGER); insert into T values(NULL, 7);"), 0);
    CppSQLite3Query q = db.Query("select a, b from T;");
    ASSERT_FALSE(q.IsAtEnd());
    EXPECT_EQ(q.GetColumnCount(), 2);
    // 5 is SQLITE_NULL, the type of the stored value, although the column is declared TEXT.
    EXPECT_EQ(q.GetColumnType(0), 5);
    EXPECT_EQ(q.GetText("a", "dflt"), QString("dflt"));
    EXPECT_EQ(q.GetValueAt(0), nullptr);
    EXPECT_EQ(q.GetInt("b", -1), 7);
    EXPECT_EQ(q.GetTextAt(1), QString("7"));

    const char* message = nullptr;
    EXPECT_EQ(misuseCode([&] { q.GetText("A"); }, &message), 1000); // names are case-sensitive
    EXPECT_STREQ(message, "Invalid field name requested");
    // With two columns the valid indexes are 0 and 1, so 2 is the first one past the end.
    EXPECT_EQ(misuseCode([&] { q.GetIntAt(2); }, &message), 1000);
    EXPECT_STREQ(message, "Invalid field index requested");
    EXPECT_EQ(misuseCode([&] { q.GetValueAt(-1); }), 1000);
    q.Next();
    EXPECT_TRUE(q.IsAtEnd());
}

TEST_F(SqliteWrapperTest, StepErrorInNextThrowsTheFinalizeResult) {
    // The second value is the smallest 64-bit integer. Its absolute value does not fit, so abs()
    // fails on that row but not on the first.
    ASSERT_EQ(db.Execute("create table T(x INTEGER); insert into T values(1); "
                         "insert into T values(-9223372036854775808);"),
              0);
    CppSQLite3Query q = db.Query("select abs(x) from T order by rowid;");
    // The cursor already stands on the first row after Query, so the failing row is reached by
    // Next.
    ASSERT_FALSE(q.IsAtEnd());
    EXPECT_EQ(misuseCode([&] { q.Next(); }), 1); // SQLITE_ERROR: integer overflow
    EXPECT_TRUE(q.IsAtEnd());
}

TEST_F(SqliteWrapperTest, EveryCallWithoutConnectionThrows) {
    db.Close();
    const char* message = nullptr;
    EXPECT_EQ(misuseCode([&] { db.Execute("select 1;"); }, &message), 1000);
    EXPECT_STREQ(message, "Database not open");
    EXPECT_EQ(misuseCode([&] { db.Query("select 1;"); }), 1000);
    EXPECT_EQ(misuseCode([&] { db.QueryInt("select 1;"); }), 1000);
    EXPECT_EQ(misuseCode([&] { db.HasTable("T"); }), 1000);
}

TEST_F(SqliteWrapperTest, BoundValuesAreNeverSql) {
    ASSERT_EQ(db.Execute("create table T(v TEXT);"), 0);
    // Mixes a closing quote, a second statement, a comment mark, LIKE wildcards, a backslash and
    // non-Latin text.
    const QString nasty = QString::fromUtf8("'); drop table T; -- \"%_\\ 中文");
    ASSERT_EQ(db.Execute("insert into T values(?);", {nasty}), 0);
    CppSQLite3Query q = db.Query("select v, hex(v) from T where v=?;", {nasty});
    ASSERT_FALSE(q.IsAtEnd());
    EXPECT_EQ(q.GetTextAt(0), nasty);
    EXPECT_EQ(QByteArray::fromHex(q.GetTextAt(1).toLatin1()), nasty.toUtf8()); // stored as UTF-8
}

TEST_F(SqliteWrapperTest, FailedOpenIsLogged) {
    CppSQLite3DB other;
    other.GetLog().SetClock([] { return kWrittenAt; });
    const QByteArray bad = (folder.root() + "/no/such/folder/x.db").toUtf8();
    other.Open(bad);
    // Read through the fixture's own log object, so this also relies on both connections logging
    // to the same file for the fixed time.
    const QList<QByteArray> lines = logLines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].contains("sqlite3_open:" + bad + ":unable to open database file")) << lines[0].constData();
}

namespace {

// Files of this process that are open under the given path.
int openDescriptorsOf(const QString& path) {
    int n = 0;
    // Links under /proc/self/fd hold resolved absolute paths, so the target must be resolved too.
    // This overload throws if the file does not exist.
    const std::filesystem::path target = std::filesystem::canonical(path.toStdString());
    std::error_code ec;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        // A link that can't be read gives an empty path, which matches nothing and is skipped.
        if (std::filesystem::read_symlink(fd.path(), ec) == target)
            ++n;
    }
    return n;
}

} // namespace

TEST_F(SqliteWrapperTest, OpeningAgainClosesTheEarlierConnection) {
    ASSERT_EQ(db.Execute("create table T(a);"), 0);
    EXPECT_GE(openDescriptorsOf(path()), 1);
    const QString second = folder.root() + "/second.db";
    db.Open(second.toUtf8());
    EXPECT_EQ(openDescriptorsOf(path()), 0);
    // T exists only in the first file, so not finding it shows that queries now go to the second.
    EXPECT_FALSE(db.HasTable("T"));
    ASSERT_EQ(db.Execute("create table U(a);"), 0);
    EXPECT_GE(openDescriptorsOf(second), 1);
}

// Statements run with bound values are kept prepared between calls; keeping them must change
// nothing a caller sees.
TEST_F(SqliteWrapperTest, KeptStatementsFollowTheSchemaTransactionsAndClose) {
    // The same text is used for each insert, so the later calls can meet the statement kept from
    // the first.
    const QByteArray insert = "insert into T(a,b) values(?,?);";
    ASSERT_EQ(db.Execute("create table T(a,b);"), 0);
    ASSERT_EQ(db.Execute(insert, {1, "one"}), 0);
    ASSERT_EQ(db.Execute(insert, {2, "two"}), 0);
    // Values left over from the first call would give 0 here.
    EXPECT_EQ(db.QueryInt("select count(*) from T where b='two' and a=2;"), 1) << "the second call's own values";

    // The table made anew with its columns the other way round: the kept insert still names them.
    ASSERT_EQ(db.Execute("drop table T; create table T(b,a);"), 0);
    ASSERT_EQ(db.Execute(insert, {3, "three"}), 0);
    // Values placed by column position instead of name would have put 'three' in a, and no row
    // would match.
    EXPECT_EQ(db.QueryInt("select a from T where b='three';"), 3);

    // Gone, it fails as an unprepared statement would; back again, it works.
    ASSERT_EQ(db.Execute("drop table T;"), 0);
    EXPECT_NE(db.Execute(insert, {4, "four"}), 0);
    EXPECT_TRUE(logLines().last().contains("no such table: T"));
    ASSERT_EQ(db.Execute("create table T(a,b);"), 0);
    ASSERT_EQ(db.Execute(insert, {5, "five"}), 0);
    EXPECT_EQ(db.QueryInt("select a from T;"), 5);

    // A kept statement holds no lock: the transaction commits and another connection sees it.
    int rows = 0;
    ASSERT_EQ(db.ExecuteRows("select a from T where a>?;", {0}, [&](sqlite3_stmt*) { ++rows; }), 0);
    // Only the row with 5 is there, since the table was made anew before that insert.
    EXPECT_EQ(rows, 1);
    ASSERT_EQ(db.Execute("begin transaction;"), 0);
    ASSERT_EQ(db.Execute(insert, {6, "six"}), 0);
    ASSERT_EQ(db.Execute("commit transaction;"), 0);
    CppSQLite3DB other;
    other.Open(path().toUtf8());
    // Counts the rows with 5 and 6; the second is visible only once committed.
    EXPECT_EQ(other.QueryInt("select count(*) from T;"), 2);
    EXPECT_EQ(other.Execute("insert into T(a,b) values(7,'seven');"), 0) << "no lock left behind";

    // Closing lets the file go even with statements kept.
    other.Close();
    EXPECT_TRUE(db.HasTable("T"));
    db.Close();
    EXPECT_EQ(openDescriptorsOf(path()), 0);
}

TEST_F(SqliteWrapperTest, ExecuteRowsHandsOverEveryRowAndFailsLikeExecute) {
    ASSERT_EQ(db.Execute("create table T(n); insert into T values(3),(1),(2);"), 0);
    QList<int> seen;
    for (int pass = 0; pass < 2; ++pass) {
        seen.clear();
        // The bound limit is 2 on the first pass and 3 on the second. A stale limit would leave 1,
        // 2 instead of 1, 2, 3.
        ASSERT_EQ(db.ExecuteRows("select n from T where n<=? order by n;", {pass + 2},
                                 [&](sqlite3_stmt* s) { seen.append(sqlite3_column_int(s, 0)); }),
                  0);
    }
    EXPECT_EQ(seen, (QList<int>{1, 2, 3})) << "the second pass with its own bound value";
    // The callback would empty the list, so the three values still there afterwards show it was
    // not called.
    EXPECT_NE(db.ExecuteRows("select n from MISSING;", {}, [&](sqlite3_stmt*) { seen.clear(); }), 0);
    EXPECT_EQ(seen.size(), 3);
    EXPECT_TRUE(logLines().last().contains("no such table: MISSING"));
}
