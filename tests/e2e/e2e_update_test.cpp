// An update offered by the OA server, end to end: the client finds the newer version as it starts
// and, when the demo server's signature of update.ini matches the key in setting.ini, hands over
// to the updater beside it; a click on the updater's OK fetches the files and replaces the program
// folder's client, and the Finish click starts the new client. A file that is not the one
// update.ini names replaces nothing, and an offer signed with another key is told and not taken:
// either way the old client runs on.

#include "core/qn_utility_language.h"
#include "core/qn_utility_version.h"
#include "core/setup_data.h"
#include "e2e_program.h"
#include "support/update_signer.h"

#include <QCryptographicHash>
#include <gtest/gtest.h>
#include <unistd.h>

using e2e::readAll;
using e2e::runningFrom;
using e2e::xdotool;
using testsupport::waitUntil;

namespace {

QByteArray digest(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash h(QCryptographicHash::Sha256);
    h.addData(&f);
    return h.result().toHex();
}

void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

QByteArray offer(const QString& version, const QByteArray& sha) {
    return "[vantrelPro]\r\nVERSION=" + version.toLatin1() + "\r\nFILE_0=/vantrel/api/update/files/vantrelPro\r\n" +
           "SHA256_0=" + sha + "\r\n";
}

class E2eUpdate : public ::testing::Test {
protected:
    void SetUp() override {
        if (const QString why = e2e::missingDisplay(); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();
    }
    e2e::DemoProgram demo;

    // The demo servers offering the update in `offered`, the updater beside the program, and no
    // question about starting with the desktop when the client ends for the update; false when
    // any of it fails.
    bool OfferUpdateFrom(const QString& offered) {
        if (!demo.StartServers({QStringLiteral("--offer-update"), offered}))
            return false;
        const QString prog = demo.Prog();
        if (!QFile::copy(e2e::binFolder() + "QnUpdate", prog + "QnUpdate"))
            return false;
        CSetupData setup;
        if (setup.Load(prog + QStringLiteral("VantrelSetupFile.QN")) != 1)
            return false;
        setup.m_autoStart = 1;
        return setup.Save(prog + QStringLiteral("VantrelSetupFile.QN")) == 1;
    }
};

TEST_F(E2eUpdate, OfferedUpdateReplacesTheClientAndStartsTheNewOne) {
    QTemporaryDir offered;
    // The new build: the same program with bytes of its own at the end.
    QFile current(e2e::binFolder() + "vantrelPro");
    ASSERT_TRUE(current.open(QIODevice::ReadOnly));
    const QByteArray newBuild = current.readAll() + QByteArray("\0vantrel e2e new build\0", 23);
    writeBytes(offered.filePath("vantrelPro"), newBuild);
    const QByteArray newDigest = QCryptographicHash::hash(newBuild, QCryptographicHash::Sha256).toHex();
    writeBytes(offered.filePath("update.ini"), offer(QStringLiteral("20991231"), newDigest));
    ASSERT_TRUE(OfferUpdateFrom(offered.path()));
    const QString prog = demo.Prog();

    // The client sees the newer version, starts the updater and ends.
    QProcess& client = demo.Client();
    client.setProcessEnvironment(e2e::programEnvironment(demo.WorkFolder()));
    // A file, not a pipe: the updater and the new client inherit it and outlive this process.
    client.setProcessChannelMode(QProcess::MergedChannels);
    client.setStandardOutputFile(demo.WorkFolder() + "/client.log");
    client.start(prog + "vantrelPro", {});
    ASSERT_TRUE(client.waitForFinished(60000))
        << "the client goes, leaving the update to the updater\n"
        << readAll(demo.WorkFolder() + "/client.log").toStdString() << readAll(demo.Log()).toStdString();
    qint64 updater = 0;
    ASSERT_TRUE(waitUntil([&] { return (updater = runningFrom(prog + "QnUpdate")) != 0; }, 30000));
    const e2e::ShownWindow window =
        e2e::waitForWindow(updater, [](const e2e::ShownWindow& w) { return w.rect.width() > 400; });
    ASSERT_FALSE(window.isEmpty());
    e2e::saveScreenshot(QStringLiteral("updater-offered"), window.rect);

    // OK: the file comes, is checked and replaces the client.
    const QPoint ok(342, 315);
    e2e::clickAt(window.id, ok);
    ASSERT_TRUE(waitUntil(
        [&] { return digest(prog + "vantrelPro") == newDigest && !QFile::exists(prog + "update.ini"); }, 120000))
        << readAll(demo.Log()).toStdString();
    EXPECT_TRUE(demo.LogShows(QStringLiteral("offered vantrelPro -> 200")));
    EXPECT_TRUE(QDir(prog).entryList({"*.upg", "*.old", "update.journal"}, QDir::Files).isEmpty());
    e2e::saveScreenshot(QStringLiteral("updater-finished"), window.rect);

    // The new client must not be offered the same update again.
    writeBytes(offered.filePath("update.ini"), offer(CQNUtility::GetVersionString(), newDigest));
    e2e::clickAt(window.id, ok);
    qint64 restarted = 0;
    ASSERT_TRUE(waitUntil([&] { return (restarted = runningFrom(prog + "vantrelPro")) != 0; }, 60000));
    const e2e::ShownWindow main = e2e::waitForWindow(
        restarted, [](const e2e::ShownWindow& w) { return w.name == QString::fromUtf8("聿川OA沃澜"); }, 60000);
    EXPECT_FALSE(main.isEmpty()) << "the new client's window\n"
                                 << readAll(demo.Log()).toStdString() << [&] {
                                        QString names;
                                        for (const e2e::ShownWindow& w : e2e::shownWindows(restarted))
                                            names += w.name + QLatin1Char('\n');
                                        return names.toStdString();
                                    }();
    EXPECT_TRUE(waitUntil([&] { return runningFrom(prog + "QnUpdate") == 0; }, 20000));
    ::kill(pid_t(restarted), SIGKILL);
}

TEST_F(E2eUpdate, FileWithAnotherDigestReplacesNothingAndCancelStartsTheOldClient) {
    QTemporaryDir offered;
    writeBytes(offered.filePath("vantrelPro"), "not the program update.ini names");
    writeBytes(
        offered.filePath("update.ini"),
        offer(QStringLiteral("20991231"), QCryptographicHash::hash("the program", QCryptographicHash::Sha256).toHex()));
    ASSERT_TRUE(OfferUpdateFrom(offered.path()));
    const QString prog = demo.Prog();
    const QByteArray oldDigest = digest(prog + "vantrelPro");

    // The description is signed: the client hands over to the updater and ends.
    QProcess& client = demo.Client();
    client.setProcessEnvironment(e2e::programEnvironment(demo.WorkFolder()));
    client.setProcessChannelMode(QProcess::MergedChannels);
    client.setStandardOutputFile(demo.WorkFolder() + "/client.log");
    client.start(prog + "vantrelPro", {});
    ASSERT_TRUE(client.waitForFinished(60000)) << readAll(demo.WorkFolder() + "/client.log").toStdString();
    qint64 updater = 0;
    ASSERT_TRUE(waitUntil([&] { return (updater = runningFrom(prog + "QnUpdate")) != 0; }, 30000));
    const e2e::ShownWindow window =
        e2e::waitForWindow(updater, [](const e2e::ShownWindow& w) { return w.rect.width() > 400; });
    ASSERT_FALSE(window.isEmpty());

    // OK: the file comes but is not the one update.ini names; nothing is replaced.
    e2e::clickAt(window.id, QPoint(342, 315));
    const QStringList leftovers{"*.upg", "*.part", "*.old", "update.journal"};
    // The updater writes to the output it took over from the client: it says so there.
    ASSERT_TRUE(waitUntil(
        [&] { return readAll(demo.WorkFolder() + "/client.log").contains("QnUpdate: the update was not installed"); },
        120000))
        << readAll(demo.Log()).toStdString();
    EXPECT_TRUE(demo.LogShows(QStringLiteral("offered vantrelPro -> 200")));
    EXPECT_TRUE(QDir(prog).entryList(leftovers, QDir::Files).isEmpty());
    e2e::saveScreenshot(QStringLiteral("updater-wrong-digest"), window.rect);
    EXPECT_EQ(digest(prog + "vantrelPro"), oldDigest);

    // Cancel: the updater goes and the client it replaced nothing of starts again, without
    // handing over to the updater once more.
    e2e::clickAt(window.id, QPoint(437, 315));
    ASSERT_TRUE(waitUntil([&] { return runningFrom(prog + "QnUpdate") == 0; }, 30000));
    qint64 restarted = 0;
    ASSERT_TRUE(waitUntil([&] { return (restarted = runningFrom(prog + "vantrelPro")) != 0; }, 60000));
    const e2e::ShownWindow main = e2e::waitForWindow(
        restarted, [](const e2e::ShownWindow& w) { return w.name == QString::fromUtf8("聿川OA沃澜"); }, 60000);
    EXPECT_FALSE(main.isEmpty()) << "the old client's window";
    EXPECT_EQ(runningFrom(prog + "QnUpdate"), 0);
    EXPECT_EQ(digest(prog + "vantrelPro"), oldDigest);
    EXPECT_TRUE(QDir(prog).entryList(leftovers, QDir::Files).isEmpty());
    ::kill(pid_t(restarted), SIGKILL);
}

// An update.ini the client cannot take, or that the updater would refuse, is told once; the client
// neither ends nor hands over to the updater.
TEST_F(E2eUpdate, RefusedUpdateIsToldAndTheClientRunsOn) {
    const QByteArray notAProgram = "not a program";
    const QByteArray sha = QCryptographicHash::hash(notAProgram, QCryptographicHash::Sha256).toHex();
    const struct {
        const char* name;
        QByteArray ini;
        bool otherKey; // the installation trusts another key than the one the offer is signed with
    } rows[] = {
        {"signed with another key", offer(QStringLiteral("20991231"), sha), true},
        {"signed, but its file has no SHA-256",
         "[vantrelPro]\r\nVERSION=20991231\r\nFILE_0=/vantrel/api/update/files/vantrelPro\r\n", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        e2e::DemoProgram program;
        QTemporaryDir offered;
        writeBytes(offered.filePath("vantrelPro"), notAProgram);
        writeBytes(offered.filePath("update.ini"), row.ini);
        ASSERT_TRUE(program.StartServers({QStringLiteral("--offer-update"), offered.path()}));
        const QString prog = program.Prog();
        ASSERT_TRUE(QFile::copy(e2e::binFolder() + "QnUpdate", prog + "QnUpdate"));
        const testsupport::UpdateSigner other;
        if (row.otherKey) {
            ASSERT_TRUE(
                CQNUtility::WriteIniValue(prog + "setting.ini", "Setting", "UpdatePublicKey", other.publicKey()));
        }

        const QByteArray oldDigest = digest(prog + "vantrelPro");

        QProcess& client = program.Client();
        client.setProcessEnvironment(e2e::programEnvironment(program.WorkFolder()));
        client.start(prog + "vantrelPro", {});
        ASSERT_TRUE(client.waitForStarted());
        ASSERT_TRUE(program.LogShows(QStringLiteral("offered update.ini.sig -> 200")));
        // Told once, in a box; the client neither ends nor hands over to the updater.
        const e2e::ShownWindow box = e2e::waitForWindow(client.processId(), [](const e2e::ShownWindow& w) {
            return w.rect.width() > 100 && w.name != QString::fromUtf8("聿川OA沃澜");
        });
        ASSERT_FALSE(box.isEmpty());
        e2e::saveScreenshot(QStringLiteral("update-refused-%1").arg(&row - rows), box.rect);
        EXPECT_EQ(client.state(), QProcess::Running);
        EXPECT_EQ(runningFrom(prog + "QnUpdate"), 0);
        // Its OK button.
        e2e::clickAt(box.id, QPoint(box.rect.width() - 123, box.rect.height() - 20));
        const e2e::ShownWindow main = e2e::waitForWindow(
            client.processId(), [](const e2e::ShownWindow& w) { return w.name == QString::fromUtf8("聿川OA沃澜"); },
            60000);
        EXPECT_FALSE(main.isEmpty()) << "the current client runs on\n"
                                     << [&] {
                                            QString names;
                                            for (const e2e::ShownWindow& w : e2e::shownWindows(client.processId()))
                                                names += w.name + QLatin1Char('\n');
                                            return names.toStdString();
                                        }();
        EXPECT_EQ(client.state(), QProcess::Running);
        EXPECT_EQ(digest(prog + "vantrelPro"), oldDigest);
        EXPECT_EQ(runningFrom(prog + "QnUpdate"), 0);
        client.kill();
        client.waitForFinished();
    }
}

// The updater fetches update.ini again when OK is clicked: one changed since the client checked
// it, though signed (an older version's, say), is refused and nothing is replaced.
TEST_F(E2eUpdate, AnUpdateIniOtherThanTheCheckedOneIsRefused) {
    QTemporaryDir offered;
    QFile current(e2e::binFolder() + "vantrelPro");
    ASSERT_TRUE(current.open(QIODevice::ReadOnly));
    const QByteArray otherBuild = current.readAll() + QByteArray("\0vantrel e2e other build\0", 25);
    writeBytes(offered.filePath("vantrelPro"), otherBuild);
    const QByteArray otherDigest = QCryptographicHash::hash(otherBuild, QCryptographicHash::Sha256).toHex();
    writeBytes(offered.filePath("update.ini"), offer(QStringLiteral("20991231"), otherDigest));
    ASSERT_TRUE(OfferUpdateFrom(offered.path()));
    const QString prog = demo.Prog();
    const QByteArray oldDigest = digest(prog + "vantrelPro");

    QProcess& client = demo.Client();
    client.setProcessEnvironment(e2e::programEnvironment(demo.WorkFolder()));
    client.setProcessChannelMode(QProcess::MergedChannels);
    client.setStandardOutputFile(demo.WorkFolder() + "/client.log");
    client.start(prog + "vantrelPro", {});
    ASSERT_TRUE(client.waitForFinished(60000)) << readAll(demo.WorkFolder() + "/client.log").toStdString();
    qint64 updater = 0;
    ASSERT_TRUE(waitUntil([&] { return (updater = runningFrom(prog + "QnUpdate")) != 0; }, 30000));
    const e2e::ShownWindow window =
        e2e::waitForWindow(updater, [](const e2e::ShownWindow& w) { return w.rect.width() > 400; });
    ASSERT_FALSE(window.isEmpty());

    // Between the check and the click the server offers another signed update.ini.
    writeBytes(offered.filePath("update.ini"), offer(QStringLiteral("20150101"), otherDigest));
    e2e::clickAt(window.id, QPoint(342, 315));
    ASSERT_TRUE(waitUntil(
        [&] { return readAll(demo.WorkFolder() + "/client.log").contains("not the one the client verified"); }, 120000))
        << readAll(demo.WorkFolder() + "/client.log").toStdString() << readAll(demo.Log()).toStdString();
    e2e::saveScreenshot(QStringLiteral("updater-changed-ini"), window.rect);
    EXPECT_FALSE(demo.LogShows(QStringLiteral("offered vantrelPro -> 200"), 0));
    EXPECT_EQ(digest(prog + "vantrelPro"), oldDigest);

    // Cancel: the updater goes and the old client starts again.
    e2e::clickAt(window.id, QPoint(437, 315));
    ASSERT_TRUE(waitUntil([&] { return runningFrom(prog + "QnUpdate") == 0; }, 30000));
    qint64 restarted = 0;
    ASSERT_TRUE(waitUntil([&] { return (restarted = runningFrom(prog + "vantrelPro")) != 0; }, 60000));
    EXPECT_EQ(digest(prog + "vantrelPro"), oldDigest);
    ::kill(pid_t(restarted), SIGKILL);
}

} // namespace
