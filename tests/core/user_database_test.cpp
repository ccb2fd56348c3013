// The signed-in user's database against real files: whose file it opens and when, what each open
// tells its owner, and that a statement on the connection finds the history rows queued before it.

#include "core/log_file.h"
#include "core/qn_sqlite.h"
#include "core/user_database.h"
#include "support/temp_program_folder.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using testsupport::TempProgramFolder;

namespace {

class UserDatabaseTest : public ::testing::Test {
protected:
    QString pathOf(int uid) const { return folder + QStringLiteral("/vantrelPro%1.db").arg(uid); }
    // The rows as a connection of its own finds them on disk.
    QList<QNHistoryRow> onDisk(int user, int peer) const {
        CppSQLite3DB fresh;
        CQNSQLite::Open(pathOf(user), &fresh);
        return CQNSQLite::LoadHistory(peer, &fresh);
    }

    TempProgramFolder program;
    QString folder = program.root() + QStringLiteral("/records");
    int uid = 0;
    QList<bool> opens; // newFile of every open, in order
    CLogFile log;
    UserDatabase database{{[this] { return uid; }, [this](int user) { return pathOf(user); },
                           [this](bool newFile) { opens << newFile; }, &log}};
};

TEST_F(UserDatabaseTest, NothingOpensOrIsMadeBeforeAnyoneSignedIn) {
    ASSERT_TRUE(QDir().mkpath(folder));
    EXPECT_FALSE(database.Get().IsOpen());
    database.AddHistory(5, 1, QStringLiteral("2024-01-01 08:00:00"), QStringLiteral("<div>lost</div>"));
    database.Flush();
    EXPECT_FALSE(QFile::exists(pathOf(0)));
    EXPECT_TRUE(opens.isEmpty());
}

TEST_F(UserDatabaseTest, AFailedOpenIsRetriedByTheNextUseAndAKeptFileIsNotNew) {
    uid = 7; // the folder is not there yet: the file cannot be made
    database.Open();
    EXPECT_FALSE(database.IsMarkedOpen());
    EXPECT_EQ(opens, QList<bool>({false}));

    ASSERT_TRUE(QDir().mkpath(folder));
    EXPECT_TRUE(database.Get().IsOpen()) << "the next use tries again";
    EXPECT_TRUE(database.IsMarkedOpen());
    EXPECT_EQ(database.Path(), pathOf(7));
    EXPECT_EQ(opens, QList<bool>({false, true}));

    database.Get();
    EXPECT_EQ(opens.size(), 2) << "an open connection is used as it is";
    database.ReopenOnNextUse();
    EXPECT_TRUE(database.Get().IsOpen());
    EXPECT_EQ(opens, QList<bool>({false, true, false})) << "the same user's file is kept, not opened again";
}

TEST_F(UserDatabaseTest, RowsGoToTheFileOfTheUserSignedInWhenTheyWereAdded) {
    ASSERT_TRUE(QDir().mkpath(folder));
    uid = 7;
    database.AddHistory(5, 1, QStringLiteral("2024-01-01 08:00:00"), QStringLiteral("<div>from 7</div>"));
    uid = 8;
    database.ReopenOnNextUse();
    database.AddHistory(5, 0, QStringLiteral("2024-01-01 09:00:00"), QStringLiteral("<div>to 8</div>"));
    database.Close();
    EXPECT_FALSE(database.IsOpen());
    EXPECT_FALSE(database.IsMarkedOpen());

    EXPECT_EQ(opens, QList<bool>({true, true}));
    const QList<QNHistoryRow> seven = onDisk(7, 5);
    const QList<QNHistoryRow> eight = onDisk(8, 5);
    ASSERT_EQ(seven.size(), 1);
    EXPECT_EQ(seven[0].content, QStringLiteral("<div>from 7</div>"));
    EXPECT_EQ(seven[0].submit, 1);
    ASSERT_EQ(eight.size(), 1);
    EXPECT_EQ(eight[0].content, QStringLiteral("<div>to 8</div>"));
    EXPECT_EQ(eight[0].submit, 0);
}

// A third connection holds the file's lock, so the writer cannot commit while the rows are
// queued; the read on the user's connection comes at once after the lock is let go.
TEST_F(UserDatabaseTest, AStatementOnTheConnectionFindsTheRowsQueuedBeforeIt) {
    ASSERT_TRUE(QDir().mkpath(folder));
    uid = 7;
    ASSERT_TRUE(database.Get().IsOpen());
    CppSQLite3DB locker;
    locker.Open(pathOf(7).toUtf8());
    ASSERT_EQ(locker.Execute("begin exclusive;"), 0);
    for (int i = 0; i < 3; ++i)
        database.AddHistory(5, 1, QStringLiteral("2024-01-01 08:00:0%1").arg(i),
                            QStringLiteral("<div>%1</div>").arg(i));
    EXPECT_TRUE(database.Writer().HasPending());
    locker.Execute("commit;");
    EXPECT_EQ(CQNSQLite::LoadHistory(5, &database.Get()).size(), 3);
}

} // namespace
