/*
 * Checks the program's daily log file: the form of an entry, the level threshold, the choice of
 * folder, rotation by size, and that no entry is lost or torn when several writers share the file.
 * A fake clock fixes both the time stamp and the file names, so whole files can be compared byte
 * by byte. Sharing is tried with threads in one process and with a second copy of the test program
 * started as a child. The child tests are disabled by name and skip themselves unless their role
 * is set; parent and child meet through marker files or through the kernel's lock list.
 */
#include "core/log_file.h"

#include "core/qn_utility_folders.h"
#include "support/bytes.h"
#include "support/child_process.h"
#include "support/temp_program_folder.h"
#include "support/wait.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSet>
#include <QStringList>
#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>
#include <vector>

using testsupport::hexBytes;
using testsupport::TempProgramFolder;

namespace {

// This moment shows up in three places: the time stamp of entries, the date in the log's name and
// the time in the backup's name.
const QDateTime kNow(QDate(2015, 12, 9), QTime(13, 5, 59));

class LogFileTest : public ::testing::Test {
protected:
    TempProgramFolder folder;
    QString logPath() const { return folder.programFolder() + QStringLiteral("logs/vantrelPro2015-12-09.log"); }
    QString backupPath() const { return logPath() + QStringLiteral(".13-05-59.bak"); }
    // Must be called before the first Write. With the real clock, the paths above and the expected
    // time stamps would not match.
    static void fixClock(CLogFile& log) {
        log.SetClock([] { return kNow; });
    }
};

// Splits at the line feed only, so each entry keeps its "\r" and the callers can check that the
// ending is whole. "a\r\nb\r\n" gives "a\r" and "b\r"; the empty piece after the last line feed is
// removed.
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
    // Creating the object and setting its clock leave the disk alone; the folder appears with the
    // first entry written.
    EXPECT_FALSE(QDir(folder.programFolder() + "logs").exists());
    ASSERT_EQ(log.Write(QStringLiteral("中文 abc"), 4), 1);
    EXPECT_EQ(log.GetFilePath(kNow), logPath());
    const QByteArray expected =
        QByteArray("[2015-12-09 13:05:59] ") + hexBytes("d6 d0 ce c4") + " abc" + hexBytes("0d 0a");
    EXPECT_EQ(TempProgramFolder::readFile(logPath()), expected);

    ASSERT_EQ(log.Write(QStringLiteral("second"), 1), 1);
    EXPECT_EQ(TempProgramFolder::readFile(logPath()), expected + "[2015-12-09 13:05:59] second\r\n");
}

// Level 4 is the highest that passes by default. A skipped entry returns 0, the same as a failed
// write, so the return value alone does not tell them apart.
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

// The size is tested before the entry is added, and only a larger file is rotated. The first entry
// adds 25 bytes to a file exactly at the limit; the second finds it above the limit, so the whole
// file becomes the backup and a new one starts.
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

// Backup names have a resolution of one second, so two rotations can ask for the same name. The
// existing backup wins: the log keeps growing past its limit and rotation is tried again at a
// later entry, here one second on at 13:06:00.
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
    // A folder counts as existing too, so a result of 1 does not promise a regular file.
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
    // An entry takes 70 to 72 bytes, so the roughly 20000 bytes left are used up within the first
    // 300 of 2400 entries. The rest stays far below 1 MiB, so there is one rotation, which matters
    // because the fixed clock offers a single backup name.
    TempProgramFolder::writeFile(logPath(), filler);

    constexpr int kThreads = 4, kLines = 600;
    const QString padding(40, QLatin1Char('p'));
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop changes t while earlier threads
        // are running. Everything else is shared by reference and outlives the threads, which are
        // joined below.
        threads.emplace_back([&, t] {
            // With two objects, threads 0 and 2 share the first and 1 and 3 the second. That run
            // therefore mixes writers within one object with writers in different objects.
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
    // Thread and entry number make every line unique, so a repeated line means an entry was
    // written twice. The filler starts with 'f' and entries with '[', which keeps them apart.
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
    // The filler must survive the rotation once, and 4 * 600 = 2400 distinct entries must be found
    // across the backup and the current log.
    EXPECT_EQ(fillerLines, 1);
    EXPECT_EQ(seen.size(), kThreads * kLines);
}

INSTANTIATE_TEST_SUITE_P(OneOrTwoObjects, LogFileConcurrency, ::testing::Values(1, 2));

namespace {

// Two programs log into one file at once, each rotating it many times (a small size limit and
// clocks that move one second per entry, in step, so that both often pick the same backup
// name): every line of both arrives exactly once and whole.
constexpr int kProcessLines = 1500;
// Entries are 63 to 67 bytes long, so a file passes this limit after about 45 to 48 of them, and
// 3000 entries from both programs lead to many rotations.
constexpr uint64_t kSmallLimit = 3000;

// Each returned clock has its own counter: its first call gives 13:05:59, the next 13:06:00. The
// lambda is mutable because it changes that counter.
std::function<QDateTime()> steppingClock() {
    return [n = 0]() mutable { return kNow.addSecs(n++); };
}

// Run by both parent and child. The name and number in each entry identify it later. In the child,
// a failed assertion fails its test and so gives the nonzero exit code that the parent checks.
void writeLines(const char* who) {
    CLogFile log;
    log.SetClock(steppingClock());
    log.SetSizeLimit(kSmallLimit);
    const QString padding(30, QLatin1Char('p'));
    for (int i = 0; i < kProcessLines; ++i)
        ASSERT_EQ(log.Write(QStringLiteral("%1 n%2 %3").arg(QLatin1String(who)).arg(i).arg(padding), 4), 1);
}

// Waits for a file without a fixed sleep, for at most the deadline.
bool waitForFile(const QString& path) {
    // The steady clock keeps the deadline valid when the system time is changed during the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!QFile::exists(path)) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

} // namespace

TEST(LogFileTwoProcesses, DISABLED_ChildWrites) {
    if (!testsupport::isChildRole("log-writer"))
        GTEST_SKIP();
    // The child must log into the parent's temporary folder, so it takes the program path from the
    // environment. Reporting every folder as writable keeps it from redirecting its log elsewhere.
    CQNUtility::SetModulePathOverride(qEnvironmentVariable("VANTREL_TEST_PROGRAM"));
    CQNUtility::SetFolderWritableCheck([](const QString&) { return true; });
    const QString sync = qEnvironmentVariable("VANTREL_TEST_SYNC");
    // Signals that the start-up is done, then waits for the parent's mark. Without this exchange
    // one program could finish its entries before the other begins.
    TempProgramFolder::writeFile(sync + "/ready", "");
    ASSERT_TRUE(waitForFile(sync + "/go"));
    writeLines("child");
}

TEST_F(LogFileTest, TwoProgramsOnOneFileLoseAndTearNoLine) {
    const QString sync = folder.root() + "/sync";
    QDir().mkpath(sync);
    QProcessEnvironment environment;
    environment.insert("VANTREL_TEST_PROGRAM", folder.programPath());
    environment.insert("VANTREL_TEST_SYNC", sync);
    const auto child = testsupport::startChild("LogFileTwoProcesses.DISABLED_ChildWrites", "log-writer", environment);
    ASSERT_TRUE(waitForFile(sync + "/ready"));
    TempProgramFolder::writeFile(sync + "/go", "");
    writeLines("parent");
    // The files are read only after the child has ended; before that, rotations could still rename
    // them during the listing.
    ASSERT_TRUE(child->waitForFinished(60000));
    ASSERT_EQ(child->exitCode(), 0) << "the child's writes failed (see its output above)";

    QSet<QByteArray> seen;
    int backups = 0;
    QDirIterator files(folder.programFolder() + "logs", QDir::Files);
    while (files.hasNext()) {
        const QString file = files.next();
        backups += file.endsWith(".bak") ? 1 : 0;
        for (const QByteArray& line : entriesOf(TempProgramFolder::readFile(file))) {
            // "[yyyy-MM-dd HH:mm:ss] who nN ppp...\r"
            const qsizetype text = line.indexOf("] ");
            // The closing bracket stands at index 20, after the opening bracket and the 19
            // characters of the time stamp. The date can be fixed in the check because 1500 steps
            // of a second end at 13:30:58 on the same day.
            ASSERT_TRUE(line.startsWith("[2015-12-09 ") && text == 20 && line.endsWith(QByteArray(30, 'p') + "\r"))
                << "torn line: " << line.left(80).constData();
            // Removes the time stamp and the "\r", leaving for example "parent n7 ppp...".
            // Comparing without the time finds an entry written twice even if the two copies carry
            // different stamps.
            const QByteArray entry = line.mid(text + 2).chopped(1);
            EXPECT_FALSE(seen.contains(entry)) << "duplicated: " << entry.constData();
            seen.insert(entry);
        }
    }
    EXPECT_GT(backups, 10) << "both programs rotated the file many times";
    // Listing what is missing names the first lost entry in the message. The size check after it
    // also catches entries that nobody should have written.
    QList<QByteArray> lost;
    for (const char* who : {"parent", "child"})
        for (int i = 0; i < kProcessLines; ++i)
            if (!seen.contains(QByteArray(who) + " n" + QByteArray::number(i) + ' ' + QByteArray(30, 'p')))
                lost.append(QByteArray(who) + " n" + QByteArray::number(i));
    EXPECT_TRUE(lost.isEmpty()) << lost.size() << " lines lost, the first: " << lost.value(0).constData();
    EXPECT_EQ(seen.size(), 2 * kProcessLines);
}

namespace {

// Whether the kernel lists pid as waiting for a whole-file lock.
bool waitsForFileLock(qint64 pid) {
    // Linux lists held and awaited locks here. If the list cannot be opened the answer is false,
    // the same as for a process that is not waiting.
    QFile locks("/proc/locks");
    if (!locks.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : locks.readAll().split('\n')) {
        // Collapsing the padding gives fixed positions: the arrow at 1, the lock type at 2 and the
        // process id at 5. A lock that is held has no arrow, so its holder is not mistaken for a
        // waiter.
        const QList<QByteArray> f = line.simplified().split(' ');
        // "1: -> FLOCK ADVISORY WRITE <pid> ..."
        if (f.size() > 5 && f[1] == "->" && f[2] == "FLOCK" && f[5].toLongLong() == pid)
            return true;
    }
    return false;
}

} // namespace

TEST(LogFileTwoProcesses, DISABLED_ChildWritesOneLine) {
    if (!testsupport::isChildRole("log-one-line"))
        GTEST_SKIP();
    CQNUtility::SetModulePathOverride(qEnvironmentVariable("VANTREL_TEST_PROGRAM"));
    CQNUtility::SetFolderWritableCheck([](const QString&) { return true; });
    CLogFile log;
    log.SetClock([] { return kNow; });
    ASSERT_EQ(log.Write(QStringLiteral("child"), 4), 1);
}

TEST_F(LogFileTest, AnotherProgramsEntryIsWaitedForNotCutIn) {
    // Another program holds the file's lock halfway through an entry it writes in two parts.
    QDir().mkpath(folder.programFolder() + "logs");
    // Close-on-exec matters: a flock lock belongs to the open file, so a child that inherited the
    // descriptor would keep the lock alive after the parent closes it. Append mode puts both
    // halves at the end of the file.
    const int fd = ::open(QFile::encodeName(logPath()).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    ASSERT_EQ(::write(fd, "[other] first half", 18), 18);

    QProcessEnvironment environment;
    environment.insert("VANTREL_TEST_PROGRAM", folder.programPath());
    const auto child =
        testsupport::startChild("LogFileTwoProcesses.DISABLED_ChildWritesOneLine", "log-one-line", environment);
    ASSERT_TRUE(child->waitForStarted(60000));
    const qint64 pid = child->processId();
    // Ends as soon as the child is blocked on the lock or has exited. A writer that ignores the
    // lock thus fails the next check quickly instead of using up the whole minute.
    testsupport::waitUntil([&] { return waitsForFileLock(pid) || child->state() == QProcess::NotRunning; }, 60000);
    EXPECT_TRUE(waitsForFileLock(pid)) << "the writer did not wait for the lock";

    ASSERT_EQ(::write(fd, ", second half\r\n", 15), 15);
    ::close(fd);
    // The state is asked first because waitForFinished returns false for a process that has
    // already ended.
    ASSERT_TRUE(child->state() == QProcess::NotRunning || child->waitForFinished(60000));
    EXPECT_EQ(child->exitCode(), 0);
    // The child's entry comes after the complete foreign line, so it was added only once closing
    // the descriptor had released the lock.
    EXPECT_EQ(TempProgramFolder::readFile(logPath()),
              QByteArray("[other] first half, second half\r\n[2015-12-09 13:05:59] child\r\n"));
}
