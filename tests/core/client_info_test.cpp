/*
 * Tests the client's user record, file and folder naming, and the stopping of worker threads. The
 * record is driven through a fake host whose flags decide whether a new name is stored and whether
 * a reconnect is sent. The thread tests run a worker whose cleanup can be held back, ask it to
 * stop, and look at the result, the quit event and the log.
 */
#include "core/client_info.h"

#include "core/app_messages.h"
#include "core/globals.h"
#include "core/log_file.h"
#include "core/path_helper.h"
#include "core/worker_thread.h"
#include "support/temp_program_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>

using testsupport::TempProgramFolder;
using namespace std::chrono_literals;

namespace {

struct FakeHost : ClientInfoHost {
    bool im = false, oa = false, window = true;
    int reconnects = 0;
    bool IsImSignedIn() const override { return im; }
    bool IsOaPageSignedIn() const override { return oa; }
    bool HasMainWindow() const override { return window; }
    void SendReconnectCommand() override { ++reconnects; }
};

} // namespace

TEST(ClientInfo, NewRecordHoldsTheInitialValues) {
    CClientInfo info;
    EXPECT_EQ(info.GetTitle(), QStringLiteral("ZAV PC客户端"));
    EXPECT_EQ(info.GetLogoPath(), QStringLiteral("attachment/im/logo.bmp"));
    EXPECT_EQ(info.GetLimit(), 1024);
    EXPECT_EQ(info.GetUid(), 0);
    EXPECT_EQ(info.IsSessionReady(), 0);
    EXPECT_TRUE(info.GetUserName().isEmpty());
}

// With im signed in and a main window, a changed name is stored and one reconnect is sent.
// Otherwise a signed-in oa keeps the old name, with a reconnect only if there is a window; without
// oa the name is just stored.
TEST(ClientInfo, SetUserNameByTheSignedInFlags) {
    struct Case {
        const char* name;
        bool im, oa, window;
        const char* newName;
        int reconnects;
        const char* stored;
    } cases[] = {
        {"same name never reconnects", true, true, true, "old", 0, "old"},
        {"im signed in, other name", true, false, true, "new", 1, "new"},
        {"im and oa signed in, other name", true, true, true, "new", 1, "new"},
        {"only oa signed in keeps the name", false, true, true, "new", 1, "old"},
        {"im signed in without main window, oa too", true, true, false, "new", 0, "old"},
        {"im signed in without main window", true, false, false, "new", 0, "new"},
        {"neither signed in", false, false, true, "new", 0, "new"},
    };
    for (const auto& c : cases) {
        FakeHost host;
        CClientInfo info(&host);
        // Stored while neither flag is set, so this first call adds no reconnect to the count.
        info.SetUserName(QStringLiteral("old"));
        host.im = c.im;
        host.oa = c.oa;
        host.window = c.window;
        info.SetUserName(QString::fromLatin1(c.newName));
        EXPECT_EQ(host.reconnects, c.reconnects) << c.name;
        EXPECT_EQ(info.GetUserName(), QString::fromLatin1(c.stored)) << c.name;
    }
}

TEST(PathHelper, MakeUniqueFileNameCountsBeforeTheExtension) {
    TempProgramFolder folder;
    const QString dir = folder.root() + "/recv.d/";
    struct Case {
        const char* name;
        QStringList existing;
        const char* expected;
    } cases[] = {
        {"a.txt", {}, "a.txt"},
        {"a.txt", {"a.txt"}, "a[1].txt"},
        {"a.txt", {"a.txt", "a[1].txt", "a[2].txt"}, "a[3].txt"},
        {"archive.tar.gz", {"archive.tar.gz"}, "archive.tar[1].gz"},
        {"README", {"README", "README[1]"}, "README[2]"}, // no extension: the counter goes last
        {".profile", {".profile"}, ".profile[1]"},        // a leading dot is not an extension
    };
    for (const auto& c : cases) {
        // Leftovers of the previous case would raise the counter.
        QDir(dir).removeRecursively();
        QDir().mkpath(dir);
        for (const QString& e : c.existing)
            TempProgramFolder::writeFile(dir + e, "x");
        EXPECT_EQ(CPathHelper::MakeUniqueFileName(dir + c.name), dir + c.expected) << c.name;
    }
    // The folder's own dot ("recv.d") is never taken for the file's extension.
    TempProgramFolder::writeFile(dir + "README", "x");
    EXPECT_EQ(CPathHelper::MakeUniqueFileName(dir + "README", 0), dir + "README[1]");
    // A start number of 5 is used at once, although no file called "new" exists; with 0 above, the
    // taken README went on to 1.
    EXPECT_EQ(CPathHelper::MakeUniqueFileName(dir + "new", 5), dir + "new[5]");
}

TEST(PathHelper, ModuleNamesComeFromTheProgramPath) {
    TempProgramFolder folder;
    QString dir, title;
    CPathHelper::GetModuleFolderAndTitle(dir, title);
    EXPECT_EQ(dir, folder.programFolder());
    EXPECT_EQ(title, QStringLiteral("vantrelPro"));
    EXPECT_EQ(CPathHelper::GetModuleFolder(), folder.programFolder());
    // The name is appended without a separator, so programFolder() has to end in one.
    CPathHelper::CreateFolder(folder.programFolder() + "Record");
    EXPECT_TRUE(QFileInfo(folder.programFolder() + "Record").isDir());
}

namespace {

// A worker that cleans up when asked, or is stuck in its cleaning until released.
class TestWorker : public CWorkerObject {
public:
    TestWorker(platform::Event& quit, std::atomic<bool>& cleaned, platform::Event* release)
        : CWorkerObject(quit), m_cleaned(cleaned), m_release(release) {}

protected:
    // The wait is bounded, so a worker that is never released cannot hang for good. The flag is
    // set only afterwards, which lets a test see that cleanup has not finished while the worker is
    // stuck.
    void OnThreadStop() override {
        if (m_release)
            m_release->wait(10000ms);
        m_cleaned = true;
    }

private:
    // Belongs to the test, which must keep it alive until the thread has finished.
    std::atomic<bool>& m_cleaned;
    platform::Event* m_release;
};

} // namespace

TEST(WorkerThreads, QuitEventsExistOnePerThreadAndStartUnset) {
    const WorkerThreadId ids[] = {WorkerThreadId::Switch, WorkerThreadId::FileSend, WorkerThreadId::FileRecv,
                                  WorkerThreadId::OrgUpdate, WorkerThreadId::Video};
    // Comparing addresses for every pair shows that one id gives the same event each time and that
    // no two ids share one.
    for (auto id : ids) {
        EXPECT_FALSE(QuitEvent(id).isSet());
        for (auto other : ids)
            EXPECT_EQ(&QuitEvent(id) == &QuitEvent(other), id == other);
    }
}

TEST(WorkerThreads, EachThreadSetsItsQuitEventAfterCleaningUp) {
    TempProgramFolder folder;
    CLogFile log;
    const WorkerThreadId ids[] = {WorkerThreadId::Switch, WorkerThreadId::FileSend, WorkerThreadId::FileRecv,
                                  WorkerThreadId::OrgUpdate, WorkerThreadId::Video};
    for (auto id : ids) {
        std::atomic<bool> cleaned{false};
        QThread thread;
        // No parent is given, since Qt refuses to move an object with a parent to another thread;
        // the finished signal deletes the worker instead.
        auto* worker = new TestWorker(QuitEvent(id), cleaned, nullptr);
        worker->moveToThread(&thread);
        QObject::connect(&thread, &QThread::finished, worker, &QObject::deleteLater);
        thread.start();
        EXPECT_TRUE(StopWorkerThread(worker, &thread, QuitEvent(id), QStringLiteral("test"), &log));
        EXPECT_TRUE(cleaned);
        EXPECT_TRUE(thread.isFinished());
        EXPECT_FALSE(QuitEvent(id).isSet()) << "auto-reset: the wait consumed it";
    }
    // Stops that succeed write nothing, so the day's log file was never created.
    EXPECT_FALSE(QFile::exists(log.GetFilePath(QDateTime::currentDateTime())));
}

TEST(WorkerThreads, StuckThreadIsLoggedAndAbandonedAfterTheTimeOut) {
    TempProgramFolder folder;
    CLogFile log;
    std::atomic<bool> cleaned{false};
    platform::Event release;
    platform::Event quit;
    QThread thread;
    auto* worker = new TestWorker(quit, cleaned, &release);
    worker->moveToThread(&thread);
    QObject::connect(&thread, &QThread::finished, worker, &QObject::deleteLater);
    thread.start();

    // The worker can block for 10 seconds and the stop waits only 100 ms, so it gives up while the
    // thread still runs.
    EXPECT_FALSE(StopWorkerThread(worker, &thread, quit, QStringLiteral("CClientFileSendThread"), &log, 100ms));
    EXPECT_FALSE(cleaned);
    const QByteArray logged = TempProgramFolder::readFile(log.GetFilePath(QDateTime::currentDateTime()));
    EXPECT_TRUE(logged.contains("CClientFileSendThread did not stop")) << logged.constData();

    // The abandoned thread still uses this test's locals, and destroying a running QThread aborts
    // the program, so the worker is released and the thread finished before they go.
    release.set();
    EXPECT_TRUE(quit.wait(5000ms));
    EXPECT_TRUE(thread.wait(5000));
}
