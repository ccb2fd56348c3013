// The updater killed (SIGKILL) at every step boundary of a run and in the middle of a download:
// afterwards the client, a stand-in that finishes a half-done update as it starts, runs wholly
// old or wholly new, and the folder's files say the same by their digests.

#include "support/child_process.h"
#include "updater_fixture.h"

#include <QProcess>
#include <csignal>
#include <httplib.h>

using namespace updatertest;
using testsupport::FakeWebServer;
using testsupport::waitUntil;

namespace {

// Makes a second version of a built file by swapping one marker in its bytes. The marker must
// occur exactly once: with none the "new" file would equal the old one, and with two it would be
// unclear which one the program prints.
QByteArray patched(const QString& path, const QByteArray& from, const QByteArray& to) {
    QByteArray bytes = readBytes(path);
    EXPECT_EQ(bytes.count(from), 1) << from.toStdString();
    return bytes.replace(from, to);
}

struct Versions {
    QByteArray client, library;
};

// Old and new markers have the same length, 31 bytes for the client and 28 for the library. That
// keeps every offset inside the patched binaries where it was, so they still load and run.
const QByteArray kClientOld = "STANDIN-CLIENT-VERSION-OLD-0000";
const QByteArray kClientNew = "STANDIN-CLIENT-VERSION-NEW-1111";
const QByteArray kLibOld = "STANDIN-LIB-VERSION-OLD-0000";
const QByteArray kLibNew = "STANDIN-LIB-VERSION-NEW-1111";

} // namespace

// The updater's side, run as a child process: the window's run with the kill armed.
TEST(QnUpdateKill, UpdaterChild) {
    // In a plain run of the suite this test is skipped; it does its work only in the process that
    // the test below starts with this role.
    if (!testsupport::isChildRole("updater"))
        GTEST_SKIP() << "run by the kill test";
    const QString folder = qEnvironmentVariable("STANDIN_FOLDER");
    const int stopAt = qEnvironmentVariableIntValue("STANDIN_STOP_AT");
    SelectLanguageFile(folder);
    int steps = 0;
    // SIGKILL cannot be caught, so no destructor or cleanup runs and the folder stays as it was at
    // that step. The count is raised before the comparison and so starts at 1; a stopAt of 0 never
    // matches and leaves the kill to the parent.
    platform::update::setStepHook([&](const char*) {
        if (++steps == stopAt)
            ::raise(SIGKILL);
    });
    CQnUpdateDlg dlg(folder);
    dlg.SetProgramName(QStringLiteral("vantrelPro"));
    dlg.SetVersion(QStringLiteral("2"));
    ASSERT_TRUE(dlg.SetVersionFileUrl(qEnvironmentVariable("STANDIN_URL")));
    dlg.SetStopWaitMs(2000);
    dlg.OnInitDialog();
    dlg.show();
    QSignalSpy finished(&dlg, &CQnUpdateDlg::runFinished);
    QTest::mouseClick(dlg.OkButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }, 60000));
    // This button text belongs to a finished run, so an exit code of 0 tells the parent that the
    // update was completed.
    EXPECT_EQ(dlg.OkButton()->text(), GetLangString("UPDATE_BTN3"));
}

TEST(QnUpdateKill, ClientIsWhollyOldOrWhollyNewWhereverTheUpdaterDies) {
    const QByteArray newClient = patched(VANTREL_STANDIN_CLIENT, kClientOld, kClientNew);
    const QByteArray newLib = patched(VANTREL_STANDIN_LIBRARY, kLibOld, kLibNew);
    const QByteArray oldClient = readBytes(VANTREL_STANDIN_CLIENT);
    const QByteArray oldLib = readBytes(VANTREL_STANDIN_LIBRARY);

    FakeWebServer web;
    const testsupport::UpdateSigner signer;
    serveSigned(web, signer,
                ("[vantrelPro]\r\nVERSION=20160101\r\nFILE_0=/upd/vantrelPro\r\nSHA256_0=" + sha256(newClient) +
                 "\r\nFILE_1=/upd/libstandin.so\r\nSHA256_1=" + sha256(newLib) + "\r\n")
                    .toLatin1());
    // The client comes in two halves; with the gate shut the second half waits.
    auto midGate = std::make_shared<std::atomic<bool>>(false);
    auto halfSent = std::make_shared<std::atomic<bool>>(false);
    // The handler runs on the server's threads while the test sets the flags, hence the atomics;
    // the shared pointers keep them alive as long as the handler holds them.
    web.onGet("/upd/vantrelPro", [newClient, midGate, halfSent](const httplib::Request&, httplib::Response& r) {
        r.set_content_provider(size_t(newClient.size()), "application/octet-stream",
                               [newClient, midGate, halfSent](size_t offset, size_t, httplib::DataSink& sink) {
                                   // For an odd size the second part takes the extra byte: of 5
                                   // bytes, 2 go first and 3 after the gate.
                                   const size_t half = size_t(newClient.size()) / 2;
                                   if (offset < half) {
                                       sink.write(newClient.constData(), half);
                                       return true;
                                   }
                                   *halfSent = true;
                                   // The wait also ends when the connection is gone, so a killed
                                   // updater does not leave a server thread waiting at a shut
                                   // gate.
                                   while (*midGate && sink.is_writable())
                                       std::this_thread::sleep_for(std::chrono::milliseconds(10));
                                   sink.write(newClient.constData() + half, size_t(newClient.size()) - half);
                                   return true;
                               });
    });
    web.serve("/upd/libstandin.so", 200, newLib.toStdString(), "application/octet-stream");

    // stopAt 0: killed from outside in the middle of the client's download.
    for (int stopAt = 0;; ++stopAt) {
        SCOPED_TRACE(testing::Message() << "stopped at " << (stopAt ? "step " : "mid-download") << stopAt);
        ProgramFolder folder;
        writeBytes(folder.path + "vantrelPro", oldClient);
        writeBytes(folder.path + "libstandin.so", oldLib);
        trustKey(folder.path, signer);
        QFile::setPermissions(folder.path + "vantrelPro", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The client the user was running: the updater stops it before it replaces files.
        QProcess running;
        running.start(folder.path + "vantrelPro", {"--wait"});
        ASSERT_TRUE(running.waitForStarted(10000));

        *midGate = stopAt == 0;
        *halfSent = false;
        // The gate is already set for this round at this point; a child started earlier could run
        // through the download before it shuts.
        QProcessEnvironment env;
        env.insert("STANDIN_FOLDER", folder.path);
        env.insert("STANDIN_STOP_AT", QString::number(stopAt));
        env.insert("STANDIN_URL", web.url(kIniPath));
        auto updater = testsupport::startChild("QnUpdateKill.UpdaterChild", "updater", env);
        ASSERT_TRUE(updater->waitForStarted(10000));
        if (stopAt == 0) {
            // Two waits are needed: the first says that the server has sent half, the second that
            // the updater has a partial file on disk. Only then does the kill land in the middle
            // of the download.
            ASSERT_TRUE(waitUntil([&] { return halfSent->load(); }, 60000));
            ASSERT_TRUE(waitUntil([&] { return !folder.leftovers().filter(".part").isEmpty(); }, 60000));
            updater->kill();
        }
        ASSERT_TRUE(updater->waitForFinished(120000));
        *midGate = false;
        // On Unix, Qt reports a process ended by a signal as CrashExit, which tells a killed
        // updater from one that had no step left to die at.
        const bool killed = updater->exitStatus() == QProcess::CrashExit;
        if (!killed) {
            EXPECT_EQ(updater->exitCode(), 0) << "the run ended on its own and well";
        }

        // The client starts again as the user would start it.
        QProcess client;
        client.start(folder.path + "vantrelPro", {});
        ASSERT_TRUE(client.waitForFinished(60000));
        const QList<QByteArray> lines = client.readAllStandardOutput().split('\n');
        ASSERT_GE(lines.size(), 2);
        // The first line decides which version this is, and library, digests and leftovers must
        // then agree with it. A new client beside an old library is the mixture these checks
        // catch.
        const bool isNew = lines.at(0) == "client " + kClientNew;
        EXPECT_EQ(lines.at(0), "client " + (isNew ? kClientNew : kClientOld));
        EXPECT_EQ(lines.at(1), "library " + (isNew ? kLibNew : kLibOld));
        EXPECT_EQ(sha256(readBytes(folder.path + "vantrelPro")), sha256(isNew ? newClient : oldClient));
        EXPECT_EQ(sha256(readBytes(folder.path + "libstandin.so")), sha256(isNew ? newLib : oldLib));
        EXPECT_TRUE(folder.leftovers().isEmpty()) << folder.leftovers().join(' ').toStdString();
        // With half of the client missing there is no complete new set, so only the old version is
        // acceptable.
        if (stopAt == 0) {
            EXPECT_FALSE(isNew);
        }
        // An updater that died before it stopped the running client leaves that process to the
        // test.
        if (running.state() != QProcess::NotRunning) {
            running.kill();
            running.waitForFinished(5000);
        }
        if (!killed) {
            // The whole run: new files, and the running client was stopped by it.
            EXPECT_TRUE(isNew);
            // The loop has no upper bound and ends at the first run that outlives its stopAt.
            // Without this check a hook that is never called would end it at stopAt 1 with hardly
            // anything tested.
            EXPECT_GT(stopAt, 8) << "each boundary was a place to stop";
            break;
        }
    }
}
