// The updater's window from the user's side: the new client starts after OK, Cancel during a
// download leaves the old files and nothing else, and the client it stops is only the one it
// updates. With VANTREL_SCREENSHOTS set the window is saved at start, while downloading, done
// and failed.

#include "support/screenshot.h"
#include "updater_fixture.h"

#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <csignal>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace updatertest;
using testsupport::FakeWebServer;
using testsupport::waitUntil;

namespace {

// Writes nothing unless VANTREL_SCREENSHOTS is set and not empty, so an ordinary run leaves no
// pictures. With the variable at "/tmp/s" and the name "done" the picture goes to
// /tmp/s/updater-done.png.
void saveShot(QWidget* window, const char* name) {
    const QByteArray folder = qgetenv("VANTREL_SCREENSHOTS");
    if (!folder.isEmpty())
        testsupport::ScreenShotOf(window).save(QString::fromLocal8Bit(folder) + "/updater-" + name + ".png");
}

} // namespace

TEST(QnUpdateWindow, OkAfterSuccessStartsTheNewClient) {
    ProgramFolder folder;
    writeBytes(folder.path + "vantrelPro", "#!/bin/sh\necho old > started\n");
    // Owner read, write and run give 7, the group gets nothing and others get read and run, so the
    // mode is 0705. A freshly written file would hardly have this mode by chance, which lets the
    // stat() check below tell kept permissions from default ones.
    ASSERT_TRUE(QFile::setPermissions(folder.path + "vantrelPro", QFile::ReadOwner | QFile::WriteOwner |
                                                                      QFile::ExeOwner | QFile::ReadOther |
                                                                      QFile::ExeOther));
    FakeWebServer web;
    const testsupport::UpdateSigner signer;
    trustKey(folder.path, signer);
    // The script writes its name and its arguments to "started" in its working directory. One look
    // at that file therefore tells which client ran, with which arguments, and that it ran in the
    // program folder.
    const QByteArray newClient = "#!/bin/sh\necho new \"$@\" > started\n";
    serveSigned(web, signer,
                "[vantrelPro]\r\nVERSION=20160101\r\nFILE_0=/upd/vantrelPro\r\nSHA256_0=" +
                    sha256(newClient).toLatin1() + "\r\n");
    web.serve("/upd/vantrelPro", 200, newClient.toStdString());
    Window window(folder, web);
    // Replaces the empty arguments that the Window constructor set. The "-qn" given here comes
    // back in the "new -qn" line at the end.
    window.dlg.SetProgramToStart("vantrelPro", "-qn");
    saveShot(&window.dlg, "start");
    ASSERT_TRUE(window.run());
    EXPECT_EQ(window.dlg.OkButton()->text(), GetLangString("UPDATE_BTN3"));
    saveShot(&window.dlg, "done");
    // The new file keeps the old one's permissions, so it still runs.
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(folder.path + "vantrelPro").constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0705u);
    QTest::mouseClick(window.dlg.OkButton(), Qt::LeftButton);
    EXPECT_EQ(window.dlg.result(), QDialog::Accepted);
    // The client is a process of its own, so its file appears some time after the click. Until
    // then readBytes() answers "<missing>", which does not match, and the wait goes on.
    ASSERT_TRUE(waitUntil([&] { return readBytes(folder.path + "started") == "new -qn\n"; }, 10000));
}

TEST(QnUpdateWindow, CancelDuringDownloadKeepsTheOldFilesAndStartsTheOldClient) {
    ProgramFolder folder;
    const QByteArray oldClient = "#!/bin/sh\necho old > started\n";
    writeBytes(folder.path + "vantrelPro", oldClient);
    ASSERT_TRUE(
        QFile::setPermissions(folder.path + "vantrelPro", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    writeBytes(folder.path + "libx.so", "old library");
    FakeWebServer web;
    const testsupport::UpdateSigner signer;
    trustKey(folder.path, signer);
    const QByteArray big(400000, 'n');
    serveSigned(web, signer,
                "[vantrelPro]\r\nVERSION=20160101\r\nFILE_0=/upd/vantrelPro\r\nFILE_1=/upd/libx.so\r\nSHA256_0=" +
                    sha256("new client").toLatin1() + "\r\nSHA256_1=" + sha256(big).toLatin1() + "\r\n");
    // The first file comes whole, the second stops half-way and waits.
    web.serve("/upd/vantrelPro", 200, "new client");
    // The first call sends 200000 of the 400000 bytes. Later calls come with offset 200000, send
    // nothing and return true while the connection can still be written, so the download hangs at
    // half until the other side closes it. The array is captured by value because the handler runs
    // after this statement is over.
    web.onGet("/upd/libx.so", [big](const httplib::Request&, httplib::Response& r) {
        r.set_content_provider(size_t(big.size()), "application/octet-stream",
                               [big](size_t offset, size_t, httplib::DataSink& sink) {
                                   if (offset == 0)
                                       sink.write(big.constData(), size_t(big.size() / 2));
                                   std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                   return sink.is_writable();
                               });
    });
    Window window(folder, web);
    QTest::mouseClick(window.dlg.OkButton(), Qt::LeftButton);
    // Half of the second file: the bar shows it.
    ASSERT_TRUE(waitUntil(
        [&] {
            // 200000 of 400000 bytes is 50 percent. Text and bar are checked in one condition, so
            // the click on Cancel below comes while the second file is under way and the first has
            // already arrived whole.
            return window.dlg.StatusText() == GetLangString("UPDATE_TEXT9") + "libx.so" &&
                   window.dlg.Progress()->value() == 50;
        },
        20000));
    EXPECT_EQ(GetLangString("UPDATE_TEXT9"), QStringLiteral("Downloading "));
    EXPECT_FALSE(window.dlg.OkButton()->isEnabled());
    saveShot(&window.dlg, "downloading");
    QTest::mouseClick(window.dlg.CancelButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !window.dlg.isVisible(); }, 20000));
    EXPECT_EQ(window.dlg.result(), QDialog::Rejected);
    EXPECT_EQ(readBytes(folder.path + "vantrelPro"), oldClient);
    EXPECT_EQ(readBytes(folder.path + "libx.so"), "old library");
    // The first file had been downloaded completely when Cancel came, so this also checks that its
    // waiting new copy and the journal are gone, not just the half of the second file.
    EXPECT_TRUE(folder.leftovers().isEmpty()) << folder.leftovers().join(' ').toStdString();
    // The client ended itself for the update: with none put in place the old one runs on.
    EXPECT_TRUE(waitUntil([&] { return readBytes(folder.path + "started") == "old\n"; }, 10000));
}

TEST(QnUpdateWindow, FailedRunOffersToRunAgain) {
    ProgramFolder folder;
    writeBytes(folder.path + "vantrelPro", "old client");
    FakeWebServer web;
    const testsupport::UpdateSigner signer;
    trustKey(folder.path, signer);
    serveSigned(web, signer,
                "[vantrelPro]\r\nVERSION=20160101\r\nFILE_0=/upd/vantrelPro\r\nSHA256_0=" +
                    sha256("new client").toLatin1() + "\r\n");
    // The handler answers on the server's thread while the test changes the flag, hence the
    // atomic. The handler holds its own share of the pointer, so the flag lives as long as either
    // needs it.
    auto there = std::make_shared<std::atomic<bool>>(false);
    web.onGet("/upd/vantrelPro", [there](const httplib::Request&, httplib::Response& r) {
        r.status = *there ? 200 : 404;
        r.set_content(*there ? "new client" : "gone", "application/octet-stream");
    });
    Window window(folder, web);
    // run() returning true says that the run ended, not that it succeeded. The result is read from
    // the button and the status text.
    ASSERT_TRUE(window.run());
    EXPECT_EQ(window.dlg.OkButton()->text(), GetLangString("UPDATE_BTN2"));
    EXPECT_EQ(window.dlg.StatusText(), "vantrelPro" + GetLangString("UPDATE_TEXT10"));
    saveShot(&window.dlg, "failed");
    // The file is there now: OK runs the whole update again.
    *there = true;
    ASSERT_TRUE(window.run());
    EXPECT_EQ(window.dlg.OkButton()->text(), GetLangString("UPDATE_BTN3"));
    EXPECT_EQ(readBytes(folder.path + "vantrelPro"), "new client");
    // One request for the list per run: the second run starts from the beginning and does not just
    // fetch the missing file.
    EXPECT_EQ(web.countFor(kIniPath), 2);
}

namespace {

// Destroying a QProcess kills a program that still runs, so a test that ends early on a failed
// ASSERT leaves no sleeping copies behind.
struct StandIn {
    std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
    bool running() const { return process->state() != QProcess::NotRunning; }
};

// Starts program (a copy of a system tool) with arguments, optionally as another user.
std::unique_ptr<StandIn> startCopy(const QString& program, const QStringList& arguments, uid_t uid = 0) {
    auto s = std::make_unique<StandIn>();
    // Zero means the test's own user; no change of user is made for it.
    if (uid) {
        s->process->setChildProcessModifier([uid] {
            // The group goes first, because after setuid() the process has no right left to change
            // it. A child that cannot switch leaves by _exit(), which skips the exit handlers
            // copied from the test process.
            if (::setgid(uid) != 0 || ::setuid(uid) != 0)
                ::_exit(127);
        });
    }
    s->process->start(program, arguments);
    EXPECT_TRUE(s->process->waitForStarted(10000));
    return s;
}

void copyTool(const char* tool, const QString& to) {
    QDir().mkpath(QFileInfo(to).absolutePath());
    // QFile::copy() refuses to overwrite, and the earlier round's copy is still there.
    QFile::remove(to);
    ASSERT_TRUE(QFile::copy(QString::fromLatin1(tool), to));
    QFile::setPermissions(to,
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
}

} // namespace

TEST(QnUpdateWindow, StopsOnlyThisUsersClientOfThisFolder) {
    QTemporaryDir dir;
    // Another user must reach the folder to run the client there.
    ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
    const QString here = dir.path() + "/prog/vantrelPro";
    const QString elsewhere = dir.path() + "/other/vantrelPro";
    const bool root = ::getuid() == 0;
    const struct {
        const char* name;
        const char* tool;
        QStringList arguments;
        bool replaceFileAfterStart;
    } cases[] = {
        {"a running copy", "/bin/sleep", {"600"}, false},
        {"a copy whose file was replaced since", "/bin/sleep", {"600"}, true},
        {"a copy that ignores SIGTERM", "/bin/bash", {"-c", "trap '' TERM; while :; do sleep 0.05; done"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        copyTool(c.tool, here);
        copyTool("/bin/sleep", elsewhere);
        ::chmod(QFile::encodeName(dir.path() + "/prog").constData(), 0755);
        auto ours = startCopy(here, c.arguments);
        auto other = startCopy(elsewhere, {"600"});
        std::unique_ptr<StandIn> otherUser;
        if (root)
            otherUser = startCopy(
                here, QString::fromLatin1(c.tool) == "/bin/sleep" ? QStringList{"600"} : QStringList{"-c", "sleep 600"},
                65534);
        if (c.replaceFileAfterStart) {
            // The new file is made beside the old one and renamed over it, as running programs
            // cannot be written to. The process keeps running the old file, which no longer has a
            // name, and must still be found by its path.
            copyTool("/bin/sleep", here + ".new");
            ASSERT_EQ(::rename(QFile::encodeName(here + ".new").constData(), QFile::encodeName(here).constData()), 0);
        }
        ASSERT_EQ(CQnUpdateDlg::FindProcess(here).size(), 1u);
        // The bash case ignores SIGTERM, so it ends only if something stronger follows.
        CQnUpdateDlg::StopClient(here, 300);
        EXPECT_TRUE(waitUntil([&] { return !ours->running(); }, 10000));
        EXPECT_TRUE(other->running());
        if (otherUser) {
            EXPECT_TRUE(otherUser->running());
        }
        // The others are ended before the next round, whose FindProcess() count must again be 1.
        other->process->kill();
        other->process->waitForFinished(5000);
        if (otherUser) {
            otherUser->process->kill();
            otherUser->process->waitForFinished(5000);
        }
    }
    // The skip stands at the end so that the checks possible without root have already run.
    if (!root)
        GTEST_SKIP() << "another user's client needs root to start";
}
