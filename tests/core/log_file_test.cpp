#include "core/log_file.h"

#include "support/bytes.h"
#include "support/temp_program_folder.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QStringList>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using testsupport::hexBytes;
using testsupport::TempProgramFolder;

namespace {

const QDateTime kNow(QDate(2015, 12, 9), QTime(13, 5, 59));

class LogFileTest : public ::testing::Test {
protected:
    TempProgramFolder folder;
    QString logPath() const { return folder.programFolder() + QStringLiteral("logs/vantrelPro2015-12-09.log"); }
    QString backupPath() const { return logPath() + QStringLiteral(".13-05-59.bak"); }
    static void fixClock(CLogFile& log) {
        log.SetClock([] { return kNow; });
    }
};

QList<QByteArray> entriesOf(const QByteArray& content) {
    QList<QByteArray> lines = content.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace

TEST_F(LogFileTest, EntryIsTimeStampedGbkLineEndingInCrLf) {
    CLogFile log;
    fixClock(log);
    EXPECT_FALSE(QDir(folder.programFolder() + "logs").exists());
    ASSERT_EQ(log.Write(QStringLiteral("中文 abc"), 4), 1);
    EXPECT_EQ(log.GetFilePath(kNow), logPath());
    const QByteArray expected =
        QByteArray("[2015-12-09 13:05:59] ") + hexBytes("d6 d0 ce c4") + " abc" + hexBytes("0d 0a");
    EXPECT_EQ(TempProgramFolder::readFile(logPath()), expected);

    ASSERT_EQ(log.Write(QStringLiteral("second"), 1), 1);
    EXPECT_EQ(TempProgramFolder::readFile(logPath()), expected + "[2015-12-09 13:05:59] second\r\n");
}

TEST_F(LogFileTest, LevelAboveThresholdWritesNothing) {
    CLogFile log;
    fixClock(log);
    EXPECT_EQ(log.Write(QStringLiteral("too detailed"), 5), 0);
    EXPECT_FALSE(QFile::exists(logPath()));
    EXPECT_EQ(log.Write(QStringLiteral("kept"), 4), 1);
    EXPECT_TRUE(QFile::exists(logPath()));
}

TEST_F(LogFileTest, GoesToTheDataFolderOfAReadOnlyInstall) {
    folder.setReadOnly(true);
    CLogFile log;
    fixClock(log);
    ASSERT_EQ(log.Write(QStringLiteral("x"), 4), 1);
    EXPECT_TRUE(QFile::exists(folder.redirectedDataFolder() + "logs/vantrelPro2015-12-09.log"));
    EXPECT_FALSE(QDir(folder.programFolder() + "logs").exists());
}

TEST_F(LogFileTest, FileOfExactlyTheLimitIsAppendedToAndRotatedOnceAbove) {
    CLogFile log;
    fixClock(log);
    const QByteArray full(static_cast<qsizetype>(CLogFile::kSizeLimit), 'x');
    TempProgramFolder::writeFile(logPath(), full);

    ASSERT_EQ(log.Write(QStringLiteral("a"), 4), 1);
    EXPECT_FALSE(QFile::exists(backupPath())) << "a file of exactly 1 MiB is not rotated";
    const QByteArray grown = full + "[2015-12-09 13:05:59] a\r\n";
    EXPECT_EQ(TempProgramFolder::readFile(logPath()), grown);

    ASSERT_EQ(log.Write(QStringLiteral("b"), 4), 1);
    EXPECT_EQ(TempProgramFolder::readFile(backupPath()), grown);
    EXPECT_EQ(TempProgramFolder::readFile(logPath()), QByteArray("[2015-12-09 13:05:59] b\r\n"));
}

TEST_F(LogFileTest, ExistingBackupOfTheSameSecondIsNeverOverwritten) {
    CLogFile log;
    fixClock(log);
    const QByteArray big(static_cast<qsizetype>(CLogFile::kSizeLimit) + 1, 'y');
    TempProgramFolder::writeFile(logPath(), big);
    TempProgramFolder::writeFile(backupPath(), "earlier backup");

    ASSERT_EQ(log.Write(QStringLiteral("c"), 4), 1);
    EXPECT_EQ(TempProgramFolder::readFile(backupPath()), QByteArray("earlier backup"));
    EXPECT_EQ(TempProgramFolder::readFile(logPath()), big + "[2015-12-09 13:05:59] c\r\n") << "nothing lost";

    log.SetClock([] { return kNow.addSecs(1); });
    ASSERT_EQ(log.Write(QStringLiteral("d"), 4), 1);
    EXPECT_TRUE(QFile::exists(logPath() + ".13-06-00.bak"));
    EXPECT_EQ(TempProgramFolder::readFile(logPath()), QByteArray("[2015-12-09 13:06:00] d\r\n"));
}

TEST_F(LogFileTest, FailureIsKeptAsLastErrorAndReported) {
    CLogFile log;
    fixClock(log);
    QDir().mkpath(logPath()); // a folder where the file should be
    EXPECT_EQ(log.Write(QStringLiteral("lost"), 4), 0);
    EXPECT_EQ(log.GetLastError(), QStringLiteral("打开文件时出错!"));
}

TEST_F(LogFileTest, FileExistsReportsWhyNot) {
    CLogFile log;
    EXPECT_EQ(log.FileExists(QString()), 0);
    EXPECT_EQ(log.GetLastError(), QStringLiteral("查找的文件名称为空!"));
    EXPECT_EQ(log.FileExists(folder.root() + "/missing"), 0);
    EXPECT_EQ(log.GetLastError(), QStringLiteral("没有找到指定文件!"));
    EXPECT_EQ(log.FileExists(folder.root()), 1);
}

// Four threads log at once, across a rotation, through one object or through two objects on
// the same file: every line arrives exactly once and whole.
class LogFileConcurrency : public LogFileTest, public ::testing::WithParamInterface<int> {};

TEST_P(LogFileConcurrency, NoLineLostOrInterleaved) {
    const int objectCount = GetParam();
    std::vector<std::unique_ptr<CLogFile>> logs;
    for (int i = 0; i < objectCount; ++i) {
        logs.push_back(std::make_unique<CLogFile>());
        fixClock(*logs.back());
    }
    // Close to the limit, so that the rotation happens while the threads write.
    const QByteArray filler = QByteArray(static_cast<qsizetype>(CLogFile::kSizeLimit) - 20000, 'f') + "\r\n";
    TempProgramFolder::writeFile(logPath(), filler);

    constexpr int kThreads = 4, kLines = 600;
    const QString padding(40, QLatin1Char('p'));
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            CLogFile& log = *logs[t % objectCount];
            for (int i = 0; i < kLines; ++i)
                if (log.Write(QStringLiteral("t%1 n%2 %3").arg(t).arg(i).arg(padding), 4) != 1)
                    ++failures;
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);

    ASSERT_TRUE(QFile::exists(backupPath())) << "the writers crossed the size limit";
    QList<QByteArray> lines = entriesOf(TempProgramFolder::readFile(backupPath()));
    lines += entriesOf(TempProgramFolder::readFile(logPath()));
    QSet<QByteArray> seen;
    int fillerLines = 0;
    for (const QByteArray& line : lines) {
        if (line.startsWith('f')) {
            ++fillerLines;
            continue;
        }
        ASSERT_TRUE(line.startsWith("[2015-12-09 13:05:59] t") && line.endsWith(padding.toLatin1() + "\r"))
            << "torn line: " << line.left(80).constData();
        EXPECT_FALSE(seen.contains(line)) << "duplicated: " << line.constData();
        seen.insert(line);
    }
    EXPECT_EQ(fillerLines, 1);
    EXPECT_EQ(seen.size(), kThreads * kLines);
}

INSTANTIATE_TEST_SUITE_P(OneOrTwoObjects, LogFileConcurrency, ::testing::Values(1, 2));
