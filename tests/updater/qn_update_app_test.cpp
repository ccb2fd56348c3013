// The updater's start: its command line, the boxes that end it, its window's texts, and the
// client's update check starting the real program.

#include "core/qn_utility_folders.h"
#include "core/qn_utility_update.h"
#include "core/qn_utility_version.h"
#include "support/temp_program_folder.h"
#include "updater/qn_update_app.h"
#include "updater_fixture.h"

#include "platform/ui.h"
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QProcess>
#include <csignal>

using namespace updatertest;

// The rows fix one rule: a blank ends a token only when some text stands before it. After "a" and
// "b", what is left of "a b  c d" begins with a blank, so it stays whole as " c d"; for the same
// reason " a b" is one token. A blank at the very end adds no empty token, and quotes are plain
// characters that hold nothing together.
TEST(QnUpdateApp, OneStringLineSplitsAtSingleBlanks) {
    const struct {
        const char* line;
        QStringList tokens;
    } cases[] = {
        {"vantrelPro 2016 http://h/u.ini vantrelPro", {"vantrelPro", "2016", "http://h/u.ini", "vantrelPro"}},
        {"", {}},
        {"one", {"one"}},
        {"a b  c d", {"a", "b", " c d"}},
        {" a b", {" a b"}},
        {"a \"b c\"", {"a", "\"b", "c\""}},
        {"a b ", {"a", "b"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SplitCommandLine(QString::fromUtf8(c.line)), c.tokens) << c.line;
}

TEST(QnUpdateApp, CommandLineChoosesBoxOrWindow) {
    ProgramFolder folder;
    const QString usage = QString::fromUtf8("用法:update.exe 程序名 版本 版本文件 当前程序 当前程序参数");
    const QString notHttp = QString::fromUtf8("版本文件URL应一http://开头!");
    const struct {
        const char* name;
        QStringList arguments;
        QString box; // empty: the window runs
    } cases[] = {
        {"three tokens with an http URL", {"vantrelPro", "2016", "http://127.0.0.1:1/u.ini"}, {}},
        {"https is accepted too", {"vantrelPro", "2016", "https://127.0.0.1:1/u.ini"}, {}},
        {"one string split into tokens", {"vantrelPro 2016 http://127.0.0.1:1/u.ini vantrelPro"}, {}},
        {"two tokens", {"vantrelPro", "2016"}, usage},
        {"nothing", {}, usage},
        {"ftp", {"vantrelPro", "2016", "ftp://127.0.0.1/u.ini"}, notHttp},
        {"no URL at all", {"vantrelPro", "2016", "update.ini"}, notHttp},
        // Several arguments are tokens as they are: a blank inside one does not split it.
        {"blank inside an argument", {"vantrelPro 2016", "http://127.0.0.1:1/u.ini"}, usage},
    };
    // An ASSERT that fails in here ends the whole test, so the rows after it do not run; an EXPECT
    // lets them go on.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CQnUpdateApp app(c.arguments, folder.path);
        QStringList boxes;
        int windows = 0;
        QString title, list, ok;
        // Both hooks stand in for steps that would wait for a user. The dialog hook is handed a
        // window that is built but not run, copies its texts out while the reference is valid, and
        // returns, which lets InitInstance come to its end.
        app.m_errorBox = [&](const QString& text) { boxes << text; };
        app.m_runDialog = [&](CQnUpdateDlg& dlg) {
            ++windows;
            title = dlg.windowTitle();
            list = qobject_cast<QListWidget*>(platform::DlgItem(&dlg, 1011))->item(0)->text();
            ok = dlg.OkButton()->text();
        };
        // InitInstance gives false whether a box or the window came up, so the result cannot tell
        // the two apart; the collected boxes and the window count do that below.
        EXPECT_FALSE(app.InitInstance());
        if (c.box.isEmpty()) {
            EXPECT_TRUE(boxes.isEmpty());
            ASSERT_EQ(windows, 1);
            EXPECT_EQ(title, GetLangString("UPDATE_TEXT_TITLE"));
            // The version shown is the second token. For the row that passes one string, "2016"
            // here proves that the string was split before the window got its values.
            EXPECT_EQ(list, GetLangString("UPDATE_TEXT2") + "2016");
            EXPECT_EQ(ok, GetLangString("UPDATE_BTN1"));
        } else {
            // Comparing the whole list also demands that exactly one box was shown, not just that
            // the right text was among several.
            EXPECT_EQ(boxes, QStringList{c.box});
            EXPECT_EQ(windows, 0);
        }
    }
}

TEST(QnUpdateApp, LanguageFileIsTheOneTheSettingNames) {
    ProgramFolder folder;
    writeBytes(folder.path + "setting.ini", "[Setting]\r\nLanguage=English\r\n");
    // GetLangString takes no folder, so the selected file is state of the whole process: each call
    // here replaces what the one before it chose, and the order of the steps matters.
    SelectLanguageFile(folder.path);
    EXPECT_EQ(GetLangString("UPDATE_BTN4"), QStringLiteral("&Cancel"));
    // The Chinese file names itself; the choice follows that name, not the file's.
    QFile chs(folder.path + "Language/Multi_chs.ini");
    ASSERT_TRUE(chs.open(QIODevice::ReadOnly));
    // The 2 skips the byte order mark in front of the UTF-16 text, and 9 is the length of
    // "Language=". With the key found at 12 and the line's end at 23, the name starts at 21 and is
    // 23 - 12 - 9 = 2 characters long.
    const QString name = [&] {
        const QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(chs.readAll().constData() + 2));
        const qsizetype at = text.indexOf("Language=");
        return text.mid(at + 9, text.indexOf('\r', at) - at - 9);
    }();
    // The setting is written as UTF-16 behind a byte order mark, so that the name taken from the
    // language file reaches the setting without passing through a narrower encoding.
    writeBytes(folder.path + "setting.ini",
               QByteArray("\xff\xfe") +
                   QByteArray(reinterpret_cast<const char*>(QString("[Setting]\r\nLanguage=" + name + "\r\n").utf16()),
                              (21 + name.size()) * 2));
    SelectLanguageFile(folder.path);
    EXPECT_EQ(GetLangString("UPDATE_BTN4"), QString::fromUtf8("取消(&C)"));
    // A language that no file names must not leave the earlier choice standing: the Chinese texts
    // were loaded just before, and the lookup has to give "Not found" instead of them.
    writeBytes(folder.path + "setting.ini", "[Setting]\r\nLanguage=Klingon\r\n");
    SelectLanguageFile(folder.path);
    EXPECT_EQ(GetLangString("UPDATE_BTN4"), QStringLiteral("Not found"));
    SelectLanguageFile(folder.path + "../");
}

TEST(QnUpdateApp, ClientUpdateCheckStartsTheRealUpdater) {
    testsupport::TempProgramFolder program;
    const QString folder = program.programFolder();
    QDir().mkpath(folder);
    ASSERT_TRUE(QFile::copy(QStringLiteral(VANTREL_QNUPDATE), folder + "QnUpdate"));
    // The library keeps its own file name beside the program, because a loader looks for a shared
    // library by that name.
    ASSERT_TRUE(
        QFile::copy(QStringLiteral(VANTREL_PLATFORM_LIBRARY), folder + QFileInfo(VANTREL_PLATFORM_LIBRARY).fileName()));
    QFile(folder + "QnUpdate").setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Left by a killed run: the updater finishes it first, which shows that it started here.
    writeBytes(folder + "vantrelPro.upg", "half");
    // Together with the partial .upg this is the picture of a run cut off while downloading.
    // Nothing in the test removes the journal, so its disappearance further down is the sign that
    // the started program got to work.
    ASSERT_TRUE(platform::update::writeJournal(folder, {platform::update::Phase::Download, {{"vantrelPro", true}}}));

    testsupport::FakeWebServer web;
    const testsupport::UpdateSigner signer;
    // The key has to be in the folder before the check, since the signed update.ini is verified
    // against it and only a verified one leads to a start.
    trustKey(folder, signer);
    const QByteArray ini =
        "[vantrelPro]\r\nVERSION=2099.1\r\nFILE_0=/upd/vantrelPro\r\nSHA256_0=" + sha256("the new client").toLatin1() +
        "\r\n";
    serveSigned(web, signer, ini);
    // The offered 2099.1 is above 2015.1209, so the check reports an update and starts the
    // program. What it passes on as the installed version is the whole part only, the 2015
    // expected below.
    ASSERT_EQ(CQNUtility::CheckForUpdate(web.baseUrl(), 2015.1209), 1);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !QFile::exists(platform::update::journalPath(folder)); }, 30000));
    EXPECT_FALSE(QFile::exists(folder + "vantrelPro.upg"));
    // Its window waits for the user; it is the only process running that file.
    std::vector<pid_t> updaters;
    // The condition stores what it finds before testing it, so the list still holds the last
    // search when the wait is over.
    ASSERT_TRUE(
        testsupport::waitUntil([&] { return !(updaters = CQnUpdateDlg::FindProcess(folder + "QnUpdate")).empty(); }));
    ASSERT_EQ(updaters.size(), 1u);
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(updaters.front()));
    ASSERT_TRUE(cmdline.open(QIODevice::ReadOnly));
    // The kernel ends each argument with a zero byte, so the split gives the program's path, the
    // four arguments and an empty last piece. mid(1, 4) leaves out the path and that tail.
    const QList<QByteArray> args = cmdline.readAll().split('\0');
    ASSERT_GE(args.size(), 5);
    EXPECT_EQ(args.mid(1, 4), (QList<QByteArray>{"vantrelPro", "2099.1", web.url(kIniPath).toUtf8(), "vantrelPro"}));
    // Beside them, the update.ini it verified and the version it runs.
    QFile environ(QStringLiteral("/proc/%1/environ").arg(updaters.front()));
    // This file shows the environment the process was started with, so the two variables can still
    // be read here after the updater has removed them from its own.
    ASSERT_TRUE(environ.open(QIODevice::ReadOnly));
    const QList<QByteArray> variables = environ.readAll().split('\0');
    EXPECT_TRUE(variables.contains("VANTREL_UPDATE_INI_SHA256=" + sha256(ini).toLatin1()));
    EXPECT_TRUE(variables.contains("VANTREL_INSTALLED_VERSION=2015"));
    // The updater's window would wait for a user without end, so the test stops the process
    // itself.
    CQnUpdateDlg::StopClient(folder + "QnUpdate", 5000);
    EXPECT_TRUE(CQnUpdateDlg::FindProcess(folder + "QnUpdate").empty());
}

// The client names, in the updater's environment, the update.ini it verified and the version it
// runs: the updater takes no other update.ini and no version that is not above that one, and
// passes neither on to the client it starts again.
TEST(QnUpdateApp, TheClientsWordDecidesWhatIsTaken) {
    ProgramFolder languages; // makes the texts available for the rows below
    // Started by hand, the updater takes the client's version to be its own build's.
    EXPECT_EQ(CQnUpdateDlg::BuiltInVersion(), CQNUtility::GetVersionNumber());
    const QByteArray newClient = "new client";
    const QByteArray ini =
        "[vantrelPro]\r\nVERSION=20160101\r\nFILE_0=/upd/vantrelPro\r\nSHA256_0=" + sha256(newClient).toLatin1() +
        "\r\n";
    const struct {
        const char* name;
        QByteArray verified;
        QByteArray installed;
        QString status;
    } rows[] = {
        {"the verified update.ini, above the version running", sha256(ini).toLatin1(), "20151209",
         GetLangString("UPDATE_TEXT8")},
        {"nobody's word: the version this updater was built with", {}, {}, GetLangString("UPDATE_TEXT8")},
        {"another update.ini than the verified one", sha256(ini + "\r\n").toLatin1(), "20151209",
         GetLangString("UPDATE_TEXT_REFUSED")},
        {"a client running a newer version", sha256(ini).toLatin1(), "20170101",
         GetLangString("UPDATE_TEXT_NOT_NEWER")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ProgramFolder folder;
        writeBytes(folder.path + "vantrelPro", "old client");
        testsupport::FakeWebServer web;
        const testsupport::UpdateSigner signer;
        trustKey(folder.path, signer);
        serveSigned(web, signer, ini);
        web.serve("/upd/vantrelPro", 200, newClient.toStdString(), "application/octet-stream");
        // An empty value in the row leaves the variable unset, which is a different case from a
        // variable set to nothing.
        if (!row.verified.isEmpty())
            qputenv("VANTREL_UPDATE_INI_SHA256", row.verified);
        if (!row.installed.isEmpty())
            qputenv("VANTREL_INSTALLED_VERSION", row.installed);
        // The variables must be set before the app is built, and the hook below finds them gone,
        // so they are taken between those two points. This also keeps one row's values out of the
        // next, as qputenv changes the whole process.
        CQnUpdateApp app({"vantrelPro", "20160101", web.url(kIniPath)}, folder.path);
        QString status;
        app.m_runDialog = [&](CQnUpdateDlg& dlg) {
            EXPECT_TRUE(qEnvironmentVariableIsEmpty("VANTREL_UPDATE_INI_SHA256"));
            EXPECT_TRUE(qEnvironmentVariableIsEmpty("VANTREL_INSTALLED_VERSION"));
            dlg.SetStopWaitMs(300);
            dlg.show();
            // The spy is attached before the click; a signal sent earlier than that would be lost
            // and the wait would run out.
            QSignalSpy finished(&dlg, &CQnUpdateDlg::runFinished);
            QTest::mouseClick(dlg.OkButton(), Qt::LeftButton);
            EXPECT_TRUE(testsupport::waitUntil([&] { return finished.count() == 1; }, 30000));
            status = dlg.StatusText();
        };
        app.InitInstance();
        EXPECT_EQ(status, row.status);
        // The outcome is derived from the expected status, and file and request count must agree
        // with it. A count of 0 for a refused row shows that the decision falls before the
        // download, not after it.
        const bool taken = row.status == GetLangString("UPDATE_TEXT8");
        EXPECT_EQ(readBytes(folder.path + "vantrelPro"), taken ? newClient : QByteArray("old client"));
        EXPECT_EQ(web.countFor("/upd/vantrelPro"), taken ? 1 : 0);
    }
}
