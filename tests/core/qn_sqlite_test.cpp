/*
 * Runs the local message store against real SQLite files in a temporary folder, from creating and
 * upgrading the tables to saving, searching and reading back rows. A fixture holds one connection
 * whose log clock is fixed, so a test can look in the log for failed statements as well as in the
 * tables. Tests that need an older file write it through a separate connection before opening it
 * with the code under test. Later tests use a second connection or a child process to see what is
 * really in the file.
 */
#include "core/qn_sqlite.h"

#include "core/cust_record.h"
#include "core/note_record.h"
#include "core/record_arrays.h"
#include "support/child_process.h"
#include "support/file_mode.h"
#include "support/temp_program_folder.h"

#include <QMap>
#include <grp.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

using testsupport::modeOf;
using testsupport::TempProgramFolder;

namespace {

// The log's clock is fixed to this moment and its file path is asked for with the same value, so
// the tests read the file that was written to, even across midnight.
const QDateTime kStoredAt(QDate(2015, 12, 9), QTime(13, 5, 59));

// What sqlite_master keeps of each statement: the leading keywords upper-cased, no semicolon.
const QMap<QString, QString> kStoredSchema = {
    {"UNIT", "CREATE TABLE UNIT(NAME varchar(200),DEPT_UPDATETIME varchar(50),USER_COUNT INTEGER,USER_MAX INTEGER)"},
    {"DEPARTMENT",
     "CREATE TABLE DEPARTMENT(ID INTEGER PRIMARY KEY,DEPT_ID INTEGER,DEPT_NAME varchar(50),DEPT_PARENT INTEGER)"},
    {"USER", "CREATE TABLE USER(ID INTEGER PRIMARY KEY,UID INTEGER,USER_NAME varchar(200),DEPT_ID INTEGER,SEX BOOL,"
             "T_STATE INTEGER,S_STATUS varchar(200),S_AVATAR varchar(200))"},
    {"GROUPCHAT", "CREATE TABLE GROUPCHAT(ID INTEGER PRIMARY KEY,UID INTEGER,GROUP_NAME varchar(200),STATE INTEGER)"},
    {"RECENT", "CREATE TABLE RECENT(ID INTEGER PRIMARY KEY,UID INTEGER)"},
    {"NOTE", "CREATE TABLE NOTE(ID INTEGER PRIMARY KEY,QID INTEGER,SCALE INTEGER,RECTLEFT INTEGER,RECTOP INTEGER,"
             "RECTRIGHT INTEGER,RECTBOTTOM INTEGER)"},
    {"URL", "CREATE TABLE URL(ID INTEGER PRIMARY KEY,URL_ID INTEGER,COUNT INTEGER)"},
    {"SYS_PARA", "CREATE TABLE [SYS_PARA] ([PARA_NAME] VARCHAR(50)  UNIQUE NULL,[PARA_VALUE] VARCHAR(50)  NULL)"},
};

// History tables are made per peer when first needed, so this one is kept out of kStoredSchema and
// added only by tests that touch peer 5.
const QString kHist5 = "CREATE TABLE Hist5(ID INTEGER PRIMARY KEY,SUBMIT INTEGER,UPDATETIME varchar(50),CONTENT TEXT)";

// Texts that break formatted SQL, LIKE patterns or escapes.
const QString kQuote = QString::fromUtf8("O'Brien \"the\" 100% a_b C:\\dir\\ 张三");

// Gives each test its own folder and a connection that is still closed. The connection is declared
// after the folder and is therefore destroyed before it.
class QNSQLiteTest : public ::testing::Test {
protected:
    // Only the clock is set here. The database stays unopened so that a test can first put an
    // older file at path().
    void SetUp() override {
        db.GetLog().SetClock([] { return kStoredAt; });
    }
    QString path() const { return folder.root() + "/vantrelPro5.db"; }
    // Uses the same path on each call: the first call in a test makes the file unless one was laid
    // there, and a call after db.Close() reopens it with its rows.
    void openFresh() { CQNSQLite::Open(path(), &db); }
    // Maps each table name to its stored statement, so comparing with kStoredSchema finds missing,
    // extra and altered tables at once, whatever order they were made in. The index SQLite makes
    // for the UNIQUE column of SYS_PARA has another type and is left out.
    QMap<QString, QString> tables() {
        QMap<QString, QString> out;
        CppSQLite3Query q = db.Query("select name, sql from sqlite_master where type='table';");
        while (!q.IsAtEnd()) {
            out.insert(q.GetTextAt(0), q.GetTextAt(1));
            q.Next();
        }
        return out;
    }
    // The name is joined into the statement because SQL cannot bind a table name; pass only names
    // fixed in the tests.
    int rows(const char* table) { return db.QueryInt(QByteArray("select count(*) from ") + table); }
    // Splitting leaves an empty piece after the last newline; it is removed so that an empty list
    // means nothing was logged.
    QList<QByteArray> logLines() {
        QList<QByteArray> lines = TempProgramFolder::readFile(db.GetLog().GetFilePath(kStoredAt)).split('\n');
        lines.removeAll(QByteArray());
        return lines;
    }
    // Makes the file in an older form with rows, then closes it.
    void makeOldFile(const char* userTable, const char* noteTable) {
        // A failed ASSERT in this helper leaves only the helper, so the calling test still goes
        // on. The local connection is destroyed on return, before the test opens the file through
        // db.
        CppSQLite3DB old;
        old.Open(path().toUtf8());
        ASSERT_EQ(old.Execute(QNSchema::kUnit), 0);
        ASSERT_EQ(old.Execute(QNSchema::kDepartment), 0);
        ASSERT_EQ(old.Execute(userTable), 0);
        ASSERT_EQ(old.Execute(QNSchema::kGroupChat), 0);
        ASSERT_EQ(old.Execute(QNSchema::kRecent), 0);
        ASSERT_EQ(old.Execute(noteTable), 0);
        ASSERT_EQ(old.Execute("create table Hist5(ID INTEGER PRIMARY KEY,SUBMIT INTEGER,UPDATETIME varchar(50),"
                              "CONTENT TEXT);"),
                  0);
        // Each table gets exactly one row, so a later count of 1 means the table was kept and 0
        // means it was emptied or made anew.
        ASSERT_EQ(old.Execute("insert into UNIT values('u','2015-01-01',0,0);"
                              "insert into DEPARTMENT(DEPT_ID,DEPT_NAME,DEPT_PARENT) values(1,'d',0);"
                              "insert into USER(UID,USER_NAME) values(7,'x');"
                              "insert into GROUPCHAT(UID,GROUP_NAME,STATE) values(3,'g',1);"
                              "insert into RECENT(UID) values(7);"
                              "insert into NOTE(QID) values(9);"
                              "insert into Hist5(SUBMIT,UPDATETIME,CONTENT) values(1,'t','hello');"),
                  0);
    }
    TempProgramFolder folder;
    CppSQLite3DB db;
};

// The record is made with new and handed to an array, which holds the pointer; the test frees it
// through DeleteAll.
CUserRecord* newUser(int uid, const QString& name, int sex = 1) {
    auto* u = new CUserRecord;
    u->SetUid(uid);
    u->SetName(name);
    u->SetDeptId(2);
    u->SetSex(sex);
    u->SetTState(1);
    u->SetStatusText("s");
    u->SetAvatar("a");
    return u;
}

// Ownership is as for newUser: DeleteAll on the array that received the record frees it.
CDepartmentRecord* newDept(int id, const QString& name, int parent) {
    auto* d = new CDepartmentRecord;
    d->SetId(id);
    d->SetName(name);
    d->SetParentId(parent);
    return d;
}

} // namespace

TEST_F(QNSQLiteTest, NewFileHoldsExactlyTheEightTables) {
    openFresh();
    // Equality of the whole maps also rules out a ninth table, such as a history table made too
    // early.
    EXPECT_EQ(tables(), kStoredSchema);
    for (const QString& t : kStoredSchema.keys())
        EXPECT_EQ(rows(t.toLatin1().constData()), 0) << t.toStdString();
    // Creating the tables must not cause even one failed statement, since each failure would leave
    // a line in the log.
    EXPECT_TRUE(logLines().isEmpty());
}

TEST_F(QNSQLiteTest, HistoryFileAndJournalAreTheUsersAlone) {
    // Under this mask a new file would ordinarily come out as 0644, so the 0600 below has to come
    // from the opening code and not from the environment of the test run.
    testsupport::ScopedUmask everyoneReads(022);
    openFresh();
    EXPECT_EQ(modeOf(path()), 0600);
    // The rollback journal exists only while a transaction has written and not yet committed, so
    // its mode has to be read between the insert and the commit.
    ASSERT_EQ(db.Execute("begin transaction;"), 0);
    ASSERT_EQ(db.Execute("insert into UNIT values('u','t',0,0);"), 0);
    EXPECT_EQ(modeOf(path() + "-journal"), 0600) << "the journal holds the same rows";
    ASSERT_EQ(db.Execute("commit transaction;"), 0);
    db.Close();

    // A file an older version left readable by everyone is closed on the next open.
    ::chmod(QFile::encodeName(path()).constData(), 0644);
    // Opening has to tighten the mode of an existing file too, and must do so without replacing
    // it: the row committed above is still there.
    openFresh();
    EXPECT_EQ(modeOf(path()), 0600);
    EXPECT_EQ(rows("UNIT"), 1);
}

// The child side of the next test: a user who may read the file but not write it.
TEST(QNSQLiteReadOnly, DISABLED_ChildOpensTheFileItCannotWrite) {
    // The test does its work only when the parent started it in this role; a run that merely
    // includes disabled tests skips it.
    if (!testsupport::isChildRole("read-only-database"))
        GTEST_SKIP();
    // The order matters: the groups and the group id go first, because after setuid the process no
    // longer has the right to change them.
    if (::geteuid() == 0) {
        // Root may write any file; only another user shows a file that cannot be written.
        ASSERT_EQ(::setgroups(0, nullptr), 0);
        ASSERT_EQ(::setgid(65534), 0);
        ASSERT_EQ(::setuid(65534), 0);
    }
    const QString path = qEnvironmentVariable("VANTREL_TEST_DATABASE");
    // Checks the precondition itself. If this user could write the file, the checks below would
    // say nothing about a read-only database.
    ASSERT_NE(::access(QFile::encodeName(path).constData(), W_OK), 0);
    TempProgramFolder folder;
    CppSQLite3DB db;
    db.GetLog().SetClock([] { return kStoredAt; });
    CQNSQLite::Open(path, &db);
    ASSERT_TRUE(db.IsOpen());

    // Taken for new: every CREATE statement is attempted, and each failure logged.
    QList<QByteArray> lines = TempProgramFolder::readFile(db.GetLog().GetFilePath(kStoredAt)).split('\n');
    lines.removeAll(QByteArray());
    // Eight tables give eight log lines: one failed CREATE does not stop the following ones, and
    // no other statement adds a line.
    ASSERT_EQ(lines.size(), kStoredSchema.size());
    for (const QByteArray& line : lines)
        EXPECT_TRUE(line.toLower().contains("] create table")) << line.toStdString();
    // And what is there can still be read.
    EXPECT_EQ(db.QueryInt("select count(*) from UNIT"), 1);
    EXPECT_EQ(db.QueryInt("select count(*) from sqlite_master where type='table'"), kStoredSchema.size());
    QString updateTime;
    // The values start at -1, which is not what the parent stored, so they cannot be mistaken for
    // loaded ones.
    int count = -1, max = -1;
    CQNSQLite::LoadUnit(updateTime, count, max, &db);
    EXPECT_EQ(updateTime, "2015-12-09");
}

TEST_F(QNSQLiteTest, ReadOnlyFileIsTakenForNewAndStillRead) {
    openFresh();
    // This single row is what the child counts and whose update time it reads back.
    CQNSQLite::SaveUnit("u", "2015-12-09", 0, 0, &db);
    db.Close();
    // The exact bytes are kept for the comparison after the child has run; that finds any write,
    // even one that leaves the rows alike.
    const QByteArray before = TempProgramFolder::readFile(path());
    ::chmod(QFile::encodeName(folder.root()).constData(), 0755);
    ::chmod(QFile::encodeName(path()).constData(), 0444);

    // The child is a separate process with a folder of its own, so the path of this database
    // reaches it through the environment.
    QProcessEnvironment environment;
    environment.insert("VANTREL_TEST_DATABASE", path());
    const auto child = testsupport::startChild("QNSQLiteReadOnly.DISABLED_ChildOpensTheFileItCannotWrite",
                                               "read-only-database", environment);
    // The exit status and code mean something only once the child has ended, so a timeout of 60
    // seconds stops the test here.
    ASSERT_TRUE(child->waitForFinished(60000));
    EXPECT_EQ(child->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child->exitCode(), 0) << "the child's checks failed (see its output above)";
    EXPECT_EQ(TempProgramFolder::readFile(path()), before);
}

TEST_F(QNSQLiteTest, OpeningACurrentFileChangesNothing) {
    openFresh();
    // The UNIT row is the telling one: opening a file with an outdated USER table empties UNIT, so
    // its survival shows that the current form was recognised.
    CQNSQLite::SaveUnit("u", "2015", 0, 0, &db);
    CQNSQLite::AddUser(7, "x", 1, 1, 1, "s", "a", &db);
    CQNSQLite::AddHistory(5, 1, "t", "hi", &db);
    db.Close();
    openFresh();
    QMap<QString, QString> expected = kStoredSchema;
    expected.insert("Hist5", kHist5);
    EXPECT_EQ(tables(), expected);
    EXPECT_EQ(rows("UNIT"), 1);
    EXPECT_EQ(rows("USER"), 1);
    EXPECT_EQ(rows("Hist5"), 1);
}

TEST_F(QNSQLiteTest, UserTableWithoutPresenceColumnsIsRecreatedAndUnitEmptied) {
    // This USER table has seven columns and lacks only S_AVATAR. That is enough for it to be made
    // anew, without its rows, rather than extended by a column.
    makeOldFile("create table USER(ID INTEGER PRIMARY KEY,UID INTEGER,USER_NAME varchar(200),DEPT_ID INTEGER,"
                "SEX BOOL,T_STATE INTEGER,S_STATUS varchar(200));",
                QNSchema::kNote);
    openFresh();
    const QMap<QString, QString> t = tables();
    EXPECT_EQ(t.value("USER"), kStoredSchema.value("USER"));
    EXPECT_EQ(rows("USER"), 0);
    // UNIT keeps its form but loses its row together with the users, although its own statement
    // was current.
    EXPECT_EQ(rows("UNIT"), 0);
    // Everything else stays, rows included.
    EXPECT_EQ(rows("DEPARTMENT"), 1);
    EXPECT_EQ(rows("GROUPCHAT"), 1);
    EXPECT_EQ(rows("RECENT"), 1);
    EXPECT_EQ(rows("NOTE"), 1);
    EXPECT_EQ(CQNSQLite::LoadHistory(5, &db).size(), 1);
    EXPECT_EQ(t.value("Hist5"), kHist5);
}

TEST_F(QNSQLiteTest, EightColumnNoteTableIsReplacedEmpty) {
    // One column more than the current seven marks the table as outdated. The test shows that
    // surplus columns are acted on, not just missing ones.
    makeOldFile(QNSchema::kUser, "create table NOTE(ID INTEGER PRIMARY KEY,QID INTEGER,SCALE INTEGER,RECTLEFT INTEGER,"
                                 "RECTOP INTEGER,RECTRIGHT INTEGER,RECTBOTTOM INTEGER,EXTRA INTEGER);");
    openFresh();
    EXPECT_EQ(tables().value("NOTE"), kStoredSchema.value("NOTE"));
    EXPECT_EQ(rows("NOTE"), 0);
    EXPECT_EQ(rows("USER"), 1); // current USER: kept
    // Replacing NOTE has no side effect on UNIT, unlike replacing USER.
    EXPECT_EQ(rows("UNIT"), 1);
    EXPECT_EQ(rows("DEPARTMENT"), 1);
    EXPECT_EQ(rows("Hist5"), 1);
}

TEST_F(QNSQLiteTest, MissingTablesOfAnExistingFileAreAdded) {
    {
        // The inner scope destroys this connection before openFresh opens the same file.
        CppSQLite3DB old;
        old.Open(path().toUtf8());
        // USER is in its current form, so it must be left alone with its row while the other seven
        // tables are added around it.
        ASSERT_EQ(old.Execute(QNSchema::kUser), 0);
        ASSERT_EQ(old.Execute("insert into USER(UID) values(1);"), 0);
    }
    openFresh();
    EXPECT_EQ(tables(), kStoredSchema);
    EXPECT_EQ(rows("USER"), 1);
}

TEST_F(QNSQLiteTest, NullConnectionDoesNothing) {
    CQNSQLite::Open(path(), nullptr);
    EXPECT_FALSE(QFile::exists(path()));
    // Without a connection the status and the timestamp read as they do when nothing is stored: -1
    // and "0". LoadNote differs: -1 here, 0 for a note without a row and 1 for one that was found.
    EXPECT_EQ(CQNSQLite::GetUserStatus(nullptr), -1);
    EXPECT_EQ(CQNSQLite::GetNewsTimestamp(nullptr), QString("0"));
    EXPECT_EQ(CQNSQLite::LoadNote(*std::make_unique<CNoteRecord>(), nullptr), -1);
    EXPECT_FALSE(CQNSQLite::SaveRecent({1}, nullptr));
}

TEST_F(QNSQLiteTest, OutsideTextsRoundTripThroughEveryWriter) {
    openFresh();
    // Both text columns get the awkward text, since each has to reach the database as a value and
    // not as part of the statement.
    CQNSQLite::SaveUnit(kQuote, kQuote, 0, 0, &db);
    QString time;
    int count = -1, max = -1;
    CQNSQLite::LoadUnit(time, count, max, &db);
    EXPECT_EQ(time, kQuote);
    EXPECT_EQ(CQNSQLite::GetUnitName(&db), kQuote);

    CDepartmentRecordArray depts;
    depts.Add(newDept(1, kQuote, 0));
    CUserRecordArray users;
    users.Add(newUser(7, kQuote));
    ASSERT_TRUE(CQNSQLite::SaveOrganisation(depts, users, &db));
    CDepartmentRecordArray loadedDepts;
    CQNSQLite::LoadDepartments(&db, loadedDepts);
    ASSERT_EQ(loadedDepts.GetSize(), 1);
    EXPECT_EQ(loadedDepts.GetAt(0)->GetName(), kQuote);
    CUserRecordArray loadedUsers;
    // The last argument is the user's own id and the one before it says whether that user is
    // included. No stored user has the id 0, so nobody is skipped.
    CQNSQLite::LoadUsers(&db, loadedUsers, 1, 0);
    ASSERT_EQ(loadedUsers.GetSize(), 1);
    EXPECT_EQ(loadedUsers.GetAt(0)->GetName(), kQuote);

    // Name, status and avatar each carry a quote or a comment mark; an update built from raw text
    // would fail or change other columns.
    CQNSQLite::UpdateUser(7, "x'--", 3, 0, 2, kQuote, "av\"", &db);
    CUserRecordArray updated;
    CQNSQLite::LoadUsers(&db, updated, 1, 0);
    ASSERT_EQ(updated.GetSize(), 1);
    EXPECT_EQ(updated.GetAt(0)->GetName(), QString("x'--"));
    EXPECT_EQ(updated.GetAt(0)->GetStatusText(), kQuote);
    EXPECT_EQ(updated.GetAt(0)->GetAvatar(), QString("av\""));
    EXPECT_EQ(updated.GetAt(0)->GetTState(), 2);

    // A timestamp that would have been SQL in the unquoted update stays a value.
    CQNSQLite::SetNewsTimestamp("1", &db);
    CQNSQLite::SetNewsTimestamp("2 where 1=0; drop table UNIT; --", &db);
    EXPECT_EQ(CQNSQLite::GetNewsTimestamp(&db), QString("2 where 1=0; drop table UNIT; --"));
    // The statement hidden in the timestamp would have dropped this table had it been run.
    EXPECT_TRUE(db.HasTable("UNIT"));
    EXPECT_TRUE(logLines().isEmpty());

    // Each loaded array holds records of its own, so every one of the five is emptied separately.
    depts.DeleteAll();
    users.DeleteAll();
    loadedDepts.DeleteAll();
    loadedUsers.DeleteAll();
    updated.DeleteAll();
}

TEST_F(QNSQLiteTest, HistoryIsStoredInOrderAsExactUtf8AndCounted) {
    openFresh();
    EXPECT_FALSE(db.HasTable("Hist5"));
    // Counting the messages of a peer without a table answers 0 and makes the table as a side
    // effect, as the next check shows.
    EXPECT_EQ(CQNSQLite::CountHistory(5, &db), 0);
    EXPECT_EQ(tables().value("Hist5"), kHist5); // counting created it
    const QStringList messages = {
        "<div style='x'>\"quoted\"</div>", "100% sure", "a_b", "C:\\path\\file", QString::fromUtf8("中文消息"),
        "'); DROP TABLE Hist5; --",        "plain",
    };
    // The index goes into the submit flag and the time, so a row that came back in the wrong place
    // would differ in more than its text.
    for (int i = 0; i < messages.size(); ++i)
        ASSERT_EQ(CQNSQLite::AddHistory(5, i % 2, QString("2015-12-09  13:05:%1").arg(i), messages[i], &db), 0);
    EXPECT_EQ(CQNSQLite::CountHistory(5, &db), messages.size());
    // Peer 6 has a table of its own, so the messages of peer 5 do not show in its count.
    EXPECT_EQ(CQNSQLite::CountHistory(6, &db), 0);
    const QList<QNHistoryRow> stored = CQNSQLite::LoadHistory(5, &db);
    ASSERT_EQ(stored.size(), messages.size());
    for (int i = 0; i < messages.size(); ++i) {
        EXPECT_EQ(stored[i].content, messages[i]);
        EXPECT_EQ(stored[i].submit, i % 2);
        EXPECT_EQ(stored[i].time, QString("2015-12-09  13:05:%1").arg(i));
    }
    // Row ids start at 1, so ID 5 is messages[4], the Chinese text. Reading it as hex shows the
    // stored bytes themselves; a wrong encoding used in both directions would pass the comparisons
    // above.
    CppSQLite3Query q = db.Query("select hex(CONTENT) from Hist5 where ID=5;");
    EXPECT_EQ(q.GetTextAt(0).toLatin1(), messages[4].toUtf8().toHex().toUpper());
    q.Finish();

    // Group history is counted in its own table.
    EXPECT_EQ(CQNSQLite::CountGroupHistory(3, &db), 0);
    // A group's history is held apart from a peer's even when the numbers are equal, and counting
    // makes this table too.
    EXPECT_TRUE(db.HasTable("GroupHist3"));
}

TEST_F(QNSQLiteTest, SearchMatchesOnlyWhatTheTextSays) {
    openFresh();
    // The messages come in pairs that a wildcard would confuse: with an unescaped underscore,
    // "a_b" would find "axb" as well.
    const QStringList messages = {
        "100% sure", "100 percent", "a_b", "axb", "C:\\dir", "C:/dir", "it's", "its", QString::fromUtf8("中文"),
        "\"q\""};
    for (const QString& m : messages)
        CQNSQLite::AddHistory(9, 0, "t", m, &db);
    // Searching is by plain substring and heeds case: "A_B" finds nothing although "a_b" is
    // stored. Results come in the order of storing, so "100" gives "100% sure" before "100
    // percent".
    const struct {
        QString search;
        QStringList found;
    } cases[] = {
        {"%", {"100% sure"}}, {"_", {"a_b"}},      {"\\", {"C:\\dir"}},
        {"'", {"it's"}},      {"\"", {"\"q\""}},   {QString::fromUtf8("中"), {QString::fromUtf8("中文")}},
        {"A_B", {}},          {"' or '1'='1", {}}, {"100", {"100% sure", "100 percent"}},
    };
    for (const auto& c : cases) {
        QStringList found;
        for (const QNHistoryRow& r : CQNSQLite::SearchHistory(9, c.search, &db))
            found.append(r.content);
        EXPECT_EQ(found, c.found) << c.search.toStdString();
    }
}

TEST_F(QNSQLiteTest, FailedBulkWriteLeavesTheDatabaseAsItWas) {
    openFresh();
    CDepartmentRecordArray depts;
    depts.Add(newDept(1, "old dept", 0));
    CUserRecordArray users;
    users.Add(newUser(1, "old user"));
    ASSERT_TRUE(CQNSQLite::SaveOrganisation(depts, users, &db));
    // The old state of both lists is stored before the triggers exist, so there is something to
    // lose if a save is only half undone.
    ASSERT_TRUE(CQNSQLite::SaveRecent({1, 2}, &db));
    // The second new user cannot be stored.
    ASSERT_EQ(db.Execute("CREATE TRIGGER refuse BEFORE INSERT ON USER WHEN NEW.UID = 666 "
                         "BEGIN SELECT RAISE(ABORT, 'refused'); END;"
                         "CREATE TRIGGER refuse2 BEFORE INSERT ON RECENT WHEN NEW.UID = 666 "
                         "BEGIN SELECT RAISE(ABORT, 'refused'); END;"),
              0);

    // The new departments would all be accepted; it is a user that fails later. The old department
    // can only survive if both tables are written in one transaction.
    CDepartmentRecordArray newDepts;
    newDepts.Add(newDept(2, "new dept", 0));
    newDepts.Add(newDept(3, "another", 2));
    CUserRecordArray newUsers;
    newUsers.Add(newUser(5, "new user"));
    // The refused user stands between two good ones, so a row is already written when the failure
    // comes and another would follow.
    newUsers.Add(newUser(666, "refused"));
    newUsers.Add(newUser(7, "after"));
    EXPECT_FALSE(CQNSQLite::SaveOrganisation(newDepts, newUsers, &db));
    // The same pattern for recent contacts: 3 goes in, 666 is refused, and the result must be
    // neither {3} nor {3, 4} but the old list.
    EXPECT_FALSE(CQNSQLite::SaveRecent({3, 666, 4}, &db));

    CDepartmentRecordArray nowDepts;
    CQNSQLite::LoadDepartments(&db, nowDepts);
    ASSERT_EQ(nowDepts.GetSize(), 1);
    EXPECT_EQ(nowDepts.GetAt(0)->GetName(), QString("old dept"));
    CUserRecordArray nowUsers;
    CQNSQLite::LoadUsers(&db, nowUsers, 1, 0);
    ASSERT_EQ(nowUsers.GetSize(), 1);
    EXPECT_EQ(nowUsers.GetAt(0)->GetName(), QString("old user"));
    QList<int> recent;
    CQNSQLite::LoadRecent(recent, &db);
    EXPECT_EQ(recent, (QList<int>{1, 2}));
    // The failed statements were logged; no transaction is left open.
    EXPECT_EQ(logLines().size(), 2);
    // SQLite refuses to begin a transaction inside another, so success here proves that both
    // failed saves ended theirs.
    EXPECT_EQ(db.Execute("begin transaction; commit transaction;"), 0);

    // Without a connection nothing is thrown at the caller.
    db.Close();
    // The connection object still exists but is closed, a different case from the null pointer;
    // the caller just gets false.
    EXPECT_FALSE(CQNSQLite::SaveOrganisation(newDepts, newUsers, &db));

    for (auto* a : {&depts, &newDepts, &nowDepts})
        a->DeleteAll();
    for (auto* a : {&users, &newUsers, &nowUsers})
        a->DeleteAll();
}

TEST_F(QNSQLiteTest, LoadUsersSkipsSelfAndDuplicates) {
    openFresh();
    CQNSQLite::AddUser(1, "me", 0, 0, 0, "", "", &db);
    CQNSQLite::AddUser(2, "peer", 4, 0, 2, "busy", "p.png", &db);
    // UID is not a unique column, so two rows may share it. Loading has to pick one, and it keeps
    // the row stored first.
    CQNSQLite::AddUser(2, "twin", 0, 0, 0, "", "", &db);
    CUserRecordArray users;
    CQNSQLite::LoadUsers(&db, users, 0, 1);
    ASSERT_EQ(users.GetSize(), 1);
    EXPECT_EQ(users.GetAt(0)->GetName(), QString("peer"));
    EXPECT_EQ(users.GetAt(0)->GetDeptId(), 4);
    EXPECT_EQ(users.GetAt(0)->GetStatusText(), QString("busy"));
    EXPECT_EQ(users.GetAt(0)->GetAvatar(), QString("p.png"));
    // The stored T_STATE of this user is 2, yet the loaded record starts with an online state of
    // 0: the two are separate values.
    EXPECT_EQ(users.GetAt(0)->GetOnlineState(), 0);
    // Loading adds to the array and does not clear it. Id 2 is already present and is skipped, so
    // only user 1 is appended, at index 1.
    CQNSQLite::LoadUsers(&db, users, 1, 1); // self now, peer already present
    ASSERT_EQ(users.GetSize(), 2);
    EXPECT_EQ(users.GetAt(1)->GetUid(), 1);
    users.DeleteAll();

    // Sex is stored as 0 or 1.
    CUserRecordArray toSave;
    // The sex given is 5, which is stored as 1; other non-zero values must not reach the column as
    // they are.
    toSave.Add(newUser(3, "three", 5));
    CDepartmentRecordArray none;
    // An empty department list is a valid organisation and does not make the save fail.
    ASSERT_TRUE(CQNSQLite::SaveOrganisation(none, toSave, &db));
    EXPECT_EQ(db.QueryInt("select SEX from USER where UID=3;"), 1);
    toSave.DeleteAll();
}

TEST_F(QNSQLiteTest, RecentContactsKeepTheLatestThirtyOnce) {
    openFresh();
    // Of a repeated id the last place counts, since the newest contact stands last: {1, 2, 3, 2,
    // 4} loses the first 2 and becomes {1, 3, 2, 4}.
    ASSERT_TRUE(CQNSQLite::SaveRecent({1, 2, 3, 2, 4}, &db));
    QList<int> stored;
    CppSQLite3Query q = db.Query("select UID from RECENT order by ID;");
    while (!q.IsAtEnd()) {
        stored.append(q.GetIntAt(0));
        q.Next();
    }
    q.Finish();
    EXPECT_EQ(stored, (QList<int>{1, 3, 2, 4}));
    // The 99 has to disappear: LoadRecent replaces the contents of the list, whereas LoadUsers
    // adds to its array.
    QList<int> loaded{99};
    CQNSQLite::LoadRecent(loaded, &db);
    EXPECT_EQ(loaded, (QList<int>{1, 3, 2, 4}));

    QList<int> forty;
    for (int i = 1; i <= 40; ++i)
        forty.append(i);
    ASSERT_TRUE(CQNSQLite::SaveRecent(forty, &db));
    CQNSQLite::LoadRecent(loaded, &db);
    // Of forty ids the oldest ten are dropped from the front, leaving 11 to 40 in their order.
    EXPECT_EQ(loaded, forty.mid(10));
}

TEST_F(QNSQLiteTest, UrlCountsNotesGroupsAndParameters) {
    openFresh();
    // Without the table the first use has nothing to count in, which is the case the next call
    // handles.
    ASSERT_EQ(db.Execute("drop table URL;"), 0);
    CQNSQLite::CountUrlUse(7, &db); // creates the table, not counted
    EXPECT_EQ(rows("URL"), 0);
    // The first of these calls has to add the row for 7 and the others raise its count. With 5
    // uses against 9, the most used address, 3, comes first in the list.
    for (int i = 0; i < 5; ++i)
        CQNSQLite::CountUrlUse(7, &db);
    for (int i = 0; i < 9; ++i)
        CQNSQLite::CountUrlUse(3, &db);
    QString top;
    CQNSQLite::GetTopUrls(top, &db);
    EXPECT_EQ(top, QString("3,7"));

    CNoteRecord note;
    note.m_noteId = 12;
    // 0 means there is no row for the note. The record then gets scale 2 and is marked as having
    // no placement.
    EXPECT_EQ(CQNSQLite::LoadNote(note, &db), 0);
    EXPECT_EQ(note.m_scale, 2);
    EXPECT_EQ(note.m_noPlacement, 1);
    note.m_scale = 1;
    note.m_left = 100;
    note.m_top = 50;
    note.m_right = 300;
    note.m_bottom = 250;
    CQNSQLite::SaveNotePlace(note, &db);
    // Only the right edge moves, from 300 to 400. The note id decides which row is meant, so the
    // count stays at 1.
    note.m_right = 400; // moved: the row is updated, not added
    CQNSQLite::SaveNotePlace(note, &db);
    EXPECT_EQ(rows("NOTE"), 1);
    CNoteRecord loaded;
    loaded.m_noteId = 12;
    EXPECT_EQ(CQNSQLite::LoadNote(loaded, &db), 1);
    // The row holds width and height; the record comes back as the rectangle that was saved.
    EXPECT_EQ(loaded.m_left, 100);
    EXPECT_EQ(loaded.m_top, 50);
    EXPECT_EQ(loaded.m_right, 400);
    EXPECT_EQ(loaded.m_bottom, 250);
    EXPECT_EQ(loaded.m_noPlacement, 0);
    CppSQLite3Query stored = db.Query("select RECTRIGHT,RECTBOTTOM from NOTE where QID=12;");
    // The columns named right and bottom hold sizes: 400 - 100 = 300 wide and 250 - 50 = 200 high.
    // Any code reading this table directly has to add the left and top edges.
    EXPECT_EQ(stored.GetInt("RECTRIGHT"), 300);
    EXPECT_EQ(stored.GetInt("RECTBOTTOM"), 200);
    stored.Finish();
    // Saved again as loaded, the row is unchanged.
    CQNSQLite::SaveNotePlace(loaded, &db);
    CNoteRecord reloaded;
    reloaded.m_noteId = 12;
    EXPECT_EQ(CQNSQLite::LoadNote(reloaded, &db), 1);
    EXPECT_EQ(reloaded.m_right, 400);
    EXPECT_EQ(reloaded.m_bottom, 250);

    CGroupRecordArray groups;
    auto* g = new CGroupRecord;
    g->SetId(40);
    g->SetName("team");
    groups.Add(g);
    ASSERT_TRUE(CQNSQLite::SaveGroups(groups, &db));
    g->SetAlertMode(CGroupRecord::AlertSilent);
    // Changes the row that SaveGroups stored and adds none, as the count shows.
    CQNSQLite::SetGroupState(*g, &db);
    EXPECT_EQ(rows("GROUPCHAT"), 1);
    // A refreshed group list takes over the stored alert mode.
    CGroupRecordArray refreshed;
    auto* again = new CGroupRecord;
    again->SetId(40);
    again->SetName("team renamed");
    refreshed.Add(again);
    ASSERT_TRUE(CQNSQLite::SaveGroups(refreshed, &db));
    // The alert mode was never set on this record. SaveGroups filled it in from the stored row, so
    // saving also changes the records passed in.
    EXPECT_EQ(again->GetAlertMode(), CGroupRecord::AlertSilent);
    // A record with nothing but an id is enough to look up the state, and the renamed group has
    // kept it.
    CGroupRecord probe;
    probe.SetId(40);
    CQNSQLite::GetGroupState(probe, &db);
    EXPECT_EQ(probe.GetAlertMode(), CGroupRecord::AlertSilent);
    groups.DeleteAll();
    refreshed.DeleteAll();

    EXPECT_EQ(CQNSQLite::GetUserStatus(&db), -1);
    CQNSQLite::SetUserStatus(2, &db);
    // The second status replaces the first, so the parameter keeps a single row.
    CQNSQLite::SetUserStatus(1, &db);
    EXPECT_EQ(CQNSQLite::GetUserStatus(&db), 1);
    EXPECT_EQ(CQNSQLite::GetNewsTimestamp(&db), QString("0"));
    CQNSQLite::SetNewsTimestamp("1449640000", &db);
    EXPECT_EQ(CQNSQLite::GetNewsTimestamp(&db), QString("1449640000"));
    // One row is for the status and one for the news timestamp, however often each was set.
    EXPECT_EQ(rows("SYS_PARA"), 2);
}

TEST_F(QNSQLiteTest, ClearTableRefusesNamesThatAreNotPlain) {
    openFresh();
    CQNSQLite::SaveUnit("u", "t", 0, 0, &db);
    // The name goes into the statement as text, so anything but a plain name is turned down before
    // it runs. Neither the first half nor the second takes effect: UNIT keeps its row and USER
    // still exists.
    EXPECT_NE(CQNSQLite::ClearTable("UNIT; drop table USER", &db), 0);
    EXPECT_TRUE(db.HasTable("USER"));
    EXPECT_EQ(rows("UNIT"), 1);
    EXPECT_EQ(CQNSQLite::ClearTable("UNIT", &db), 0);
    EXPECT_EQ(rows("UNIT"), 0);
}

// A conversation touches a contact that already leads the list: the rows would be written back
// as they are, so the file is not written at all; any other difference is written.
TEST_F(QNSQLiteTest, RecentContactsAreRewrittenOnlyWhenTheRowsWouldChange) {
    openFresh();
    ASSERT_TRUE(CQNSQLite::SaveRecent({1, 2, 3}, &db));
    CppSQLite3DB other;
    // A second connection sees only what has been committed to the file, and its writes are ones
    // that db did not make itself.
    other.Open(path().toUtf8());
    // Reads the row ids along with the contacts, as a save has to number the rows from 1 again.
    // The query ends with the lambda, so it holds no read open when db writes next.
    auto storedRows = [&] {
        QList<QPair<int, int>> out;
        CppSQLite3Query q = other.Query("select ID,UID from RECENT order by ID;");
        while (!q.IsAtEnd()) {
            out.append({q.GetIntAt(0), q.GetIntAt(1)});
            q.Next();
        }
        return out;
    };
    // Changes made by this connection since it opened.
    auto writes = [&] { return sqlite3_total_changes(db.GetHandle()); };

    const int before = writes();
    ASSERT_TRUE(CQNSQLite::SaveRecent({1, 2, 3}, &db));
    // Keeping the last place of each id turns {3, 1, 2, 3} into {1, 2, 3}, which is already
    // stored. The comparison therefore has to come after the duplicates are removed.
    ASSERT_TRUE(CQNSQLite::SaveRecent({3, 1, 2, 3}, &db)) << "the same ids once each, newest last";
    EXPECT_EQ(writes(), before);

    // The cases build on each other: each starts from the rows the one before left, so their order
    // must be kept. The last three save the same list again after the file was changed from
    // outside, which a comparison with the list last saved, rather than with the file, would miss.
    const struct {
        const char* what;
        const char* otherWrites; // by the second connection, before the save
        QList<int> saved;
        QList<QPair<int, int>> rows;
    } cases[] = {
        {"a new order", nullptr, {2, 3, 1}, {{1, 2}, {2, 3}, {3, 1}}},
        {"one id more", nullptr, {2, 3, 1, 4}, {{1, 2}, {2, 3}, {3, 1}, {4, 4}}},
        {"one id fewer", nullptr, {3, 1, 4}, {{1, 3}, {2, 1}, {3, 4}}},
        {"the same ids under other row numbers",
         "delete from RECENT; insert into RECENT(ID,UID) values(5,3),(6,1),(7,4);",
         {3, 1, 4},
         {{1, 3}, {2, 1}, {3, 4}}},
        {"a row changed by another connection",
         "update RECENT set UID=9 where ID=2;",
         {3, 1, 4},
         {{1, 3}, {2, 1}, {3, 4}}},
        {"the table emptied by another connection", "delete from RECENT;", {3, 1, 4}, {{1, 3}, {2, 1}, {3, 4}}},
    };
    for (const auto& c : cases) {
        // A null pointer means that nothing happens between the two saves.
        if (c.otherWrites) {
            ASSERT_EQ(other.Execute(c.otherWrites), 0) << c.what;
        }
        const int changesBefore = writes();
        ASSERT_TRUE(CQNSQLite::SaveRecent(c.saved, &db)) << c.what;
        // A save that wrote nothing would leave the count equal, so this shows the write itself
        // and the next check shows its result.
        EXPECT_GT(writes(), changesBefore) << c.what;
        EXPECT_EQ(storedRows(), c.rows) << c.what;
    }
}

// --- notices kept until seen ----------------------------------------------------------------------

namespace {

// Builds one entry for AddHistoryRows. The same helper serves for keeping, marking and forgetting,
// where the text and often the sender and serial are left empty or 0.
QNHistoryWrite noticeWrite(QNHistoryWrite::Op op, int kind, int peer, uint32_t sender, uint32_t serial,
                           const QString& content = QString(), qint64 arrived = 1000) {
    QNHistoryWrite w;
    w.op = op;
    w.notice.kind = kind;
    w.notice.peer = peer;
    w.notice.sender = sender;
    w.notice.serial = serial;
    // A notice without text gets the hash 0. Two notices with equal kind, peer, sender and serial
    // but different words differ through this value.
    w.notice.textHash = content.isEmpty() ? 0 : CQNSQLite::ReceivedTextHash(content);
    w.notice.content = content;
    w.notice.time = "2015-12-09 13:05:59";
    w.notice.size = 42;
    w.notice.arrived = arrived;
    return w;
}

} // namespace

// A file of an older client has no notice table: it is made by the first notice kept, with the
// exact statement, and leaves the rest of the file as it was; marking or dropping notices in a file
// without it makes nothing.
TEST_F(QNSQLiteTest, TheNoticeTableIsMadeByTheFirstNoticeAndKeysAreKeptOnce) {
    makeOldFile(QNSchema::kUser, QNSchema::kNote);
    openFresh();
    using Op = QNHistoryWrite::Op;
    // Marking as seen has nothing to mark yet. It must succeed all the same and must not make the
    // table.
    QList<QNHistoryWrite> seenFirst{noticeWrite(Op::NoticesSeen, 5, 900, 0, 0)};
    ASSERT_TRUE(CQNSQLite::AddHistoryRows(seenFirst, &db));
    EXPECT_FALSE(tables().contains("PENDING_NOTICE"));
    EXPECT_TRUE(CQNSQLite::LoadPendingNotices(&db, 0).isEmpty());

    QList<QNHistoryWrite> writes{noticeWrite(Op::Notice, 5, 900, 201, 1, "a"),
                                 noticeWrite(Op::Notice, 5, 900, 201, 2, "b"),
                                 noticeWrite(Op::Notice, 8, 200, 200, 7),
                                 noticeWrite(Op::Notice, 5, 900, 201, 1, "a")};
    ASSERT_TRUE(CQNSQLite::AddHistoryRows(writes, &db));
    // AddHistoryRows reports back in the entries it was given, which is why the lists here are not
    // const.
    EXPECT_FALSE(writes[0].alreadyKept);
    EXPECT_FALSE(writes[2].alreadyKept);
    // The fourth entry repeats the first within the same call, so a key is recognised even when it
    // was stored only moments before.
    EXPECT_TRUE(writes[3].alreadyKept) << "the same key twice is one notice";
    // SQLite keeps the statement with its first keywords in capitals and without the semicolon, so
    // the constant is changed in the same way before comparing.
    EXPECT_EQ(tables().value("PENDING_NOTICE"),
              QString(QNSchema::kPendingNotice).replace("create table", "CREATE TABLE").chopped(1));
    // The same serial with other words, or of another kind, is another notice.
    QList<QNHistoryWrite> others{noticeWrite(Op::Notice, 5, 900, 201, 1, "other words"),
                                 noticeWrite(Op::Notice, 11, 900, 201, 1, "a")};
    ASSERT_TRUE(CQNSQLite::AddHistoryRows(others, &db));
    EXPECT_FALSE(others[0].alreadyKept);
    EXPECT_FALSE(others[1].alreadyKept);

    QList<QNPendingNotice> unseen = CQNSQLite::LoadPendingNotices(&db, 0);
    // Three distinct notices from the first list and two from the second; the repeated one adds
    // nothing. They are read in the order in which they were kept.
    ASSERT_EQ(unseen.size(), 5);
    EXPECT_EQ(unseen[0], writes[0].notice);
    EXPECT_EQ(unseen[2], writes[2].notice);
    // Everything older stays as it was.
    EXPECT_EQ(rows("USER"), 1);
    EXPECT_EQ(CQNSQLite::LoadHistory(5, &db).size(), 1);
    db.Close();
    openFresh();
    EXPECT_EQ(CQNSQLite::LoadPendingNotices(&db, 0).size(), 5) << "kept across an open";
}

TEST_F(QNSQLiteTest, SeenNoticesAreNotOfferedAgainAndAreForgottenOnlyOnceOld) {
    openFresh();
    using Op = QNHistoryWrite::Op;
    // Entries are applied in the order of the list, so the marks at its end act on the notices
    // kept at its start. Sender and serial 0 stand for the whole conversation: the notice from
    // sender 201 is marked as well.
    QList<QNHistoryWrite> writes{noticeWrite(Op::Notice, 5, 900, 201, 1, "a", 100),
                                 noticeWrite(Op::Notice, 5, 901, 201, 2, "b", 100),
                                 noticeWrite(Op::Notice, 8, 200, 200, 7, QString(), 100),
                                 noticeWrite(Op::Notice, 8, 200, 200, 8, QString(), 5000),
                                 // The group's notices seen, one file seen, one file left for later.
                                 noticeWrite(Op::NoticesSeen, 5, 900, 0, 0),
                                 noticeWrite(Op::NoticesSeen, 8, 200, 200, 7),
                                 noticeWrite(Op::NoticeForgotten, 8, 200, 200, 8)};
    ASSERT_TRUE(CQNSQLite::AddHistoryRows(writes, &db));
    const QList<QNPendingNotice> unseen = CQNSQLite::LoadPendingNotices(&db, 0);
    ASSERT_EQ(unseen.size(), 1);
    EXPECT_EQ(unseen[0].peer, 901);
    // Four were kept and the forgotten one was removed with its key, which leaves the two seen
    // ones and the unseen one of peer 901.
    EXPECT_EQ(rows("PENDING_NOTICE"), 3) << "seen ones keep their keys for a while";
    // Sent again: still known while kept.
    QList<QNHistoryWrite> again{noticeWrite(Op::Notice, 5, 900, 201, 1, "a", 200),
                                noticeWrite(Op::Notice, 8, 200, 200, 8, QString(), 200)};
    ASSERT_TRUE(CQNSQLite::AddHistoryRows(again, &db));
    EXPECT_TRUE(again[0].alreadyKept);
    EXPECT_FALSE(again[1].alreadyKept) << "a file left for later is new when offered again";
    // Seen ones older than the bound go; unseen ones stay whatever their age.
    EXPECT_EQ(CQNSQLite::LoadPendingNotices(&db, 150).size(), 2);
    EXPECT_EQ(rows("PENDING_NOTICE"), 2);
}

// Of the bounded kinds, a conversation's newest unseen notices are read, the older marked seen with
// their keys kept; other kinds and other conversations are read whole.
TEST_F(QNSQLiteTest, UnseenNoticesOfBoundedKindsAreReadNewestFirstUpToTheBound) {
    openFresh();
    using Op = QNHistoryWrite::Op;
    struct Flood {
        int kind, peer, count;
    };
    const QList<Flood> floods = {{5, 900, 6}, {5, 901, 2}, {6, 900, 4}, {8, 900, 5}};
    QList<QNHistoryWrite> writes;
    uint32_t serial = 0;
    // Serials run on across all conversations: those of kind 5, peer 900 are 1, 5, 9, 12, 15 and
    // 17. A bound applied to the whole table rather than to each conversation would give other
    // results.
    for (int round = 0; round < 6; ++round) // interleaved, as they arrive
        for (const Flood& flood : floods)
            if (round < flood.count)
                writes << noticeWrite(Op::Notice, flood.kind, flood.peer, 201, ++serial);
    ASSERT_TRUE(CQNSQLite::AddHistoryRows(writes, &db));

    // Kinds 5 and 6 are bounded, each conversation to three notices; kind 8 is not listed and
    // comes back whole.
    const QList<QNPendingNotice> read = CQNSQLite::LoadPendingNotices(&db, 0, {5, 6}, 3);
    QMap<QPair<int, int>, QList<uint32_t>> byConversation;
    for (const QNPendingNotice& n : read)
        byConversation[{n.kind, n.peer}] << n.serial;
    // Gives the serials of one conversation in arrival order without the first few. Six notices
    // bounded to three skip 3, and four skip 1.
    auto serialsOf = [&](int kind, int peer, int from) {
        QList<uint32_t> out;
        for (const QNHistoryWrite& w : writes)
            if (w.notice.kind == kind && w.notice.peer == peer)
                out << w.notice.serial;
        return out.mid(from);
    };
    EXPECT_EQ(byConversation.value({5, 900}), serialsOf(5, 900, 3)) << "the newest three, oldest first";
    EXPECT_EQ(byConversation.value({5, 901}), serialsOf(5, 901, 0));
    EXPECT_EQ(byConversation.value({6, 900}), serialsOf(6, 900, 1));
    EXPECT_EQ(byConversation.value({8, 900}), serialsOf(8, 900, 0)) << "a kind not bounded";
    EXPECT_EQ(rows("PENDING_NOTICE"), int(writes.size())) << "the older ones keep their keys";
    // Serial 1 was passed over by the bounded read and never returned, yet its key must still
    // recognise a repeat.
    QList<QNHistoryWrite> again{noticeWrite(Op::Notice, 5, 900, 201, serialsOf(5, 900, 0).first())};
    ASSERT_TRUE(CQNSQLite::AddHistoryRows(again, &db));
    EXPECT_TRUE(again[0].alreadyKept);
    // This call sets no bound, so it would return all 17 if the older ones had merely been left
    // out. It gives 3 + 2 + 3 + 5 = 13, so the bounded read itself marked four as seen: reading
    // here also writes.
    EXPECT_EQ(CQNSQLite::LoadPendingNotices(&db, 0).size(), read.size()) << "marked seen, not read again";
}

TEST_F(QNSQLiteTest, AHistoryRangeIsReadInOrderAndRowsTellTheirIds) {
    openFresh();
    QList<QNHistoryWrite> rowsToAdd;
    for (int i = 0; i < 5; ++i) {
        // The operation is left at its default, which adds a row to the history of uid.
        QNHistoryWrite w;
        w.uid = 5;
        w.submit = i == 2 ? 1 : 0;
        w.time = "t";
        w.html = QStringLiteral("row %1").arg(i);
        rowsToAdd.append(w);
    }
    ASSERT_TRUE(CQNSQLite::AddHistoryRows(rowsToAdd, &db));
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(rowsToAdd[i].rowId, i + 1);
    // Both ends belong to the range: ids 2 to 4 are the entries 1 to 3. The one with submit 1 is
    // entry 2, so it comes back in the middle.
    const QList<QNHistoryRow> range = CQNSQLite::LoadHistoryRange(5, 2, 4, &db);
    ASSERT_EQ(range.size(), 3);
    EXPECT_EQ(range[0].content, "row 1");
    EXPECT_EQ(range[1].submit, 1);
    EXPECT_EQ(range[2].content, "row 3");
    EXPECT_TRUE(CQNSQLite::LoadHistoryRange(6, 1, 9, &db).isEmpty()) << "no table, no rows";
}
