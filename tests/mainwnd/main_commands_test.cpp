// The main window's command table on a recording host: what each command asks of the window, the
// application and the session in each service mode, and the exit, switch-user and re-login paths.

#include "core/qn_utility_language.h"
#include "mainwnd/main_commands.h"
#include "core/setup_data.h"
#include "support/fake_web_server.h"
#include "support/temp_program_folder.h"
#include "support/wait.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using testsupport::FakeWebServer;
using testsupport::TempProgramFolder;
using testsupport::waitUntil;

namespace {

// Stands in for the window, the application and the session. Actions append one short text each to
// calls, and queries return the public fields, so a test sets the fields, runs a command and
// compares the whole list, which checks the order of the steps as well as their presence.
class RecordingHost : public MainCommandHost {
public:
    QStringList calls;
    int mode = 0;
    QString server = "http://oa.example";
    QString programFolder;
    bool portal = false;
    bool pendingFirst = true;
    int uiFlag = 0;
    bool pendingOpened = false;
    bool loginRunning = false;
    // The view counts as open by default, since a reconnect asked for before that starts no login.
    bool mainViewOpen = true;
    int updateResult = 0;
    bool openFails = false;
    // The default rectangle lies wholly inside the default screen, so showing the window leaves
    // its position as it is.
    QRect rect{10, 20, 300, 600};
    QSize screen{1024, 768};
    // Navigation: by default the page answers at once; a test may do it itself.
    std::function<void(const QString&, std::function<void()>)> navigate;

    void log(const QString& c) { calls << c; }

    int ServiceMode() const override { return mode; }
    QString ProgramFolder() const override { return programFolder; }
    bool PortalFlag() const override { return portal; }
    bool OpenPendingFirst() const override { return pendingFirst; }
    void ShowModule(const QString& name) override { log("module " + name); }
    void NavigateMainPanel(const QString& url, std::function<void()> done) override {
        log("navigate " + url);
        // Without a hook the page answers inside this call, so an exit runs through to "quit"
        // before Execute returns. A hook takes over done and decides when, or whether, it is
        // called.
        if (navigate)
            navigate(url, std::move(done));
        else
            done();
    }
    void CallPanelFunction(const QString& name) override { log("page " + name); }
    void OpenNotificationCentreInPanel() override { log("panel notifications"); }
    void ClearMessageReminder() override { log("clear reminder"); }
    void LoadOaLoginPage() override { log("oa login page"); }
    void ShowHostAsChild() override { log("host as child"); }
    void PopUpMainMenu() override { log("main menu"); }
    void OpenWithShell(const QString& path, std::function<void()> failed) override {
        log("open " + path);
        // The failure is reported before this call returns, so a test can look at the message box
        // straight after Execute.
        if (openFails)
            failed();
    }
    void ShowMessageBox(const QString& text) override { log("box " + text); }
    void ShowMessageManager() override { log("message manager"); }
    void RunSetup() override { log("setup"); }
    void RunAboutBox() override { log("about"); }
    void ShowSkinPopup() override { log("skin"); }
    void ShowStatusMenu() override { log("status menu"); }
    void SetStatus(int s) override { log(QString("status %1").arg(s)); }
    void EditSignature() override { log("signature"); }
    void ShowConnectionBox() override { log("connection box"); }
    void CreateNoteWindow() override { log("new note"); }
    void ClearSearch() override { log("clear search"); }
    void ShowWeatherPopup() override { log("weather"); }
    void ShowNotificationWindow(const QString& url) override { log("notification window " + url); }
    void CloseHook() override { log("close hook"); }
    void MinimiseHook() override { log("minimise hook"); }
    void DestroyTopMenuWindow() override { log("destroy top menu"); }
    void DestroyMessageManagerAndSkinPopup() override { log("destroy pop-ups"); }
    QRect WindowRect() const override { return rect; }
    QSize ScreenSize() const override { return screen; }
    void MoveWindow(const QRect& r) override {
        log(QString("move %1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()));
    }
    void ShowMainWindow() override { log("show"); }
    void SetHostShown() override { log("host shown"); }
    void RememberPositions() override { log("remember"); }
    // The comma operator logs the call first and then yields the preset result.
    int CheckForUpdate() override { return log("update check"), updateResult; }
    void SelectLanguage(const QString& name) override { log("language " + name); }
    int UiFlag() const override { return uiFlag; }
    // Logged even when nothing was pending, so a test can tell "asked and found none" from "never
    // asked".
    bool OpenNextPendingMessage() override { return log("next pending"), pendingOpened; }
    bool IsLoginRunning() const override { return loginRunning; }
    bool IsMainViewOpen() const override { return mainViewOpen; }
    void SetImSignedIn(int f) override { log(QString("im signed in %1").arg(f)); }
    void SetOaSignedIn(int f) override { log(QString("oa signed in %1").arg(f)); }
    void StartLogin() override { log("start login"); }
    void CloseAllChatWindows() override { log("close chats"); }
    void RefreshAppLists() override { log("refresh lists"); }
    void SetAutoLoginOff() override { log("auto login off"); }
    void SaveSettings() override { log("save"); }
    void ExitInstance() override { log("exit step"); }
    void RestartProgram() override { log("restart"); }
    // The entry is added before the hook runs, and the hook can sample other state at the very
    // moment of quitting.
    void Quit() override {
        log("quit");
        if (onQuit)
            onQuit();
    }
    std::function<void()> onQuit;
};

// A language file with the texts the commands show, so a wrong key cannot pass as "Not found".
// The OA server the host's test names.
OaServerSource ServerOf(const RecordingHost& host) {
    // The tests that change host.server do so before they call this, so the commands are built
    // with the address of the fake server.
    return OaServerSource::Fixed(host.server);
}

class MainCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The language file name and its lines are globals shared by the whole test process, so
        // the old name is kept here and put back in TearDown.
        savedLangFile = g_strLangFile;
        // The doubled backslash puts the two characters \n into the file, not a line break.
        // Turning them into a real break is left to the code that reads the text, and the backup
        // notes test relies on it.
        const QString text = QStringLiteral("[Setting]\r\nLanguage=English\r\n[String]\r\n"
                                            "MESSAGE_TEXT7=up to date\r\nMESSAGE_UPDATE_FAILED=check failed\r\n"
                                            "MESSAGE_OPEN_FILE_FAILED=nothing opens it; it is at\\n%s\r\n");
        // FF FE is the byte order mark of little-endian UTF-16, and the loop below writes the text
        // to match.
        QByteArray bytes("\xFF\xFE", 2);
        // Each character becomes two bytes, the low one first: 'A' is 0x0041 and is written as 41
        // 00.
        for (const QChar c : text)
            bytes.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
        TempProgramFolder::writeFile(folder.programFolder() + "Language/Multi_eng.ini", bytes);
        g_strLangFile = folder.programFolder() + "Language/Multi_eng.ini";
        // Lines held from an earlier file are dropped together with the change of name, so a
        // lookup cannot be answered from the wrong file. TearDown does the same for the tests that
        // follow.
        g_arrIniLines.clear();
        host.programFolder = folder.programFolder();
    }
    void TearDown() override {
        g_strLangFile = savedLangFile;
        g_arrIniLines.clear();
    }

    TempProgramFolder folder;
    QString savedLangFile;
    RecordingHost host;
};

} // namespace

// The table gives the full list of calls for each command, so an extra, missing or reordered step
// fails. Rows whose mode is -1 run in modes 0, 1 and 2. In mode 2 the exit leaves out the
// navigation to the sign-out page, and the notification command does not clear the reminder.
TEST_F(MainCommandsTest, EachCommandAsksTheHostForItsActionInEveryServiceMode) {
    const QString notes = "notification window http://oa.example/vantrel/default/notification";
    const struct {
        int command;
        int mode; // -1: the same in every mode
        QStringList calls;
    } cases[] = {
        {13700, -1, {"main menu"}},
        {32875, -1, {"module help"}},
        {13702, -1, {"message manager"}},
        {13701, -1, {"module group_msg"}},
        {32775, -1, {"setup"}},
        {32811, -1, {"about"}},
        {13705, -1, {"skin"}},
        {11700, -1, {"status menu"}},
        {32820, -1, {"status 0"}},
        {32821, -1, {"status 1"}},
        {32822, -1, {"status 2"}},
        {13708, -1, {"signature"}},
        {13712, -1, {"connection box"}},
        {13713, -1, {"module gbt_conf_new"}},
        {13716, -1, {"module index"}},
        {13719, -1, {"new note"}},
        {13718, -1, {"clear search"}},
        {13847, -1, {"module person_info"}},
        {13848, -1, {"weather"}},
        {13710, -1, {"module email"}},
        {10200, -1, {"close hook"}},
        {11100, -1, {"minimise hook"}},
        {32815, -1, {"remember", "auto login off", "save", "restart"}},
        {32800, -1, {"remember", "save", "restart"}},
        {11900, 0, {"im signed in 0", "start login"}},
        {11900, 1, {}},
        {11900, 2, {"im signed in 0", "start login"}},
        {11800, 0, {"destroy top menu", "oa signed in 0", "oa login page", "host as child"}},
        {11800, 1, {"destroy top menu", "oa signed in 0", "oa login page", "host as child"}},
        {11800, 2, {"destroy top menu"}},
        {13709, 0, {notes, "clear reminder"}},
        {13709, 1, {notes, "clear reminder"}},
        {13709, 2, {notes}},
        {32798,
         0,
         {"close chats", "refresh lists", "remember", "destroy pop-ups",
          "navigate http://oa.example/general/relogin.php", "save", "exit step", "quit"}},
        {32798,
         1,
         {"close chats", "refresh lists", "remember", "destroy pop-ups",
          "navigate http://oa.example/general/relogin.php", "save", "exit step", "quit"}},
        {32798, 2, {"close chats", "refresh lists", "remember", "destroy pop-ups", "save", "exit step", "quit"}},
    };
    for (const auto& c : cases) {
        for (int mode = 0; mode <= 2; ++mode) {
            // A row for one mode runs once: {11900, 1} is skipped for modes 0 and 2, while {13700,
            // -1} passes here all three times.
            if (c.mode >= 0 && c.mode != mode)
                continue;
            SCOPED_TRACE(QString("command %1, mode %2").arg(c.command).arg(mode).toStdString());
            // Each run has its own host, so calls starts empty and the mode of one run cannot leak
            // into the next.
            RecordingHost h;
            h.mode = mode;
            h.programFolder = host.programFolder;
            MainCommands commands(h, ServerOf(h));
            // The result is true even where the list is empty, as for 11900 in mode 1: the command
            // belongs to the table although there is nothing to do.
            EXPECT_TRUE(commands.Execute(c.command));
            EXPECT_EQ(h.calls, c.calls);
        }
    }
}

TEST_F(MainCommandsTest, OaMainButtonOpensThePortalOnlyWithThePortalFlag) {
    MainCommands commands(host, ServerOf(host));
    // The flag is changed on the same commands object, which shows that it is read at each click
    // and not kept from construction.
    host.portal = true;
    commands.Execute(13716);
    host.portal = false;
    commands.Execute(13716);
    EXPECT_EQ(host.calls, (QStringList{"module portal", "module index"}));
}

TEST_F(MainCommandsTest, UnknownCommandsAreNotTheTables) {
    MainCommands commands(host, ServerOf(host));
    // Most of these ids sit right beside known ones: 8001 and 8103 lie just outside the language
    // range 8002 to 8102, 13711 between 13710 and 13712, and 32799 between 32798 and 32800. A
    // range check that is off by one would show here.
    for (int id : {0, 8001, 8103, 13711, 32799})
        EXPECT_FALSE(commands.Execute(id)) << id;
    EXPECT_TRUE(host.calls.isEmpty());
}

TEST_F(MainCommandsTest, LanguageItemsChooseTheirNameAndItemsBeyondTheArrayDoNothing) {
    MainCommands commands(host, ServerOf(host));
    commands.LanguageNames() = {"English", QString::fromUtf8("简体中文")};
    // The index is the id minus 8002, so 8003 picks entry 1 and 8002 entry 0. With two names, 8004
    // and 8102 give the indexes 2 and 100, which are past the end: they are still accepted but
    // select nothing.
    for (int id : {8003, 8002, 8004, 8102})
        EXPECT_TRUE(commands.Execute(id));
    EXPECT_EQ(host.calls, (QStringList{QString::fromUtf8("language 简体中文"), "language English"}));
}

TEST_F(MainCommandsTest, ReconnectingTheSessionStartsNoSecondLoginWhileOneRuns) {
    MainCommands commands(host, ServerOf(host));
    // While a login runs, the command must not even reset the signed-in flag, so the list stays
    // empty. Once the login has ended, the same command does both steps.
    host.loginRunning = true;
    commands.Execute(11900);
    EXPECT_TRUE(host.calls.isEmpty());
    host.loginRunning = false;
    commands.Execute(11900);
    EXPECT_EQ(host.calls, (QStringList{"im signed in 0", "start login"}));
}

// The organisation download that the page's report of the user starts asks for a reconnect just
// before the main view opens, and the main view's opening signs in itself.
TEST_F(MainCommandsTest, ReconnectingBeforeTheMainViewOpenedLeavesTheLoginToTheMainView) {
    MainCommands commands(host, ServerOf(host));
    // No login is running here, so the closed main view alone has to hold the login back.
    host.mainViewOpen = false;
    commands.Execute(11900);
    EXPECT_TRUE(host.calls.isEmpty());
}

TEST_F(MainCommandsTest, UpdateCheckSaysWhetherItFailedOrFoundNothingNewer) {
    const struct {
        int result;
        QStringList calls;
    } cases[] = {
        {-1, {"update check", "box check failed"}},
        {0, {"update check", "box up to date"}},
        {1, {"update check"}}, // the updater ends the client
    };
    // The texts in the boxes come from the language file written in SetUp. A result of 1 shows no
    // box at all.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result);
        RecordingHost h;
        h.updateResult = c.result;
        MainCommands commands(h, ServerOf(h));
        commands.Execute(32777);
        EXPECT_EQ(h.calls, c.calls);
    }
}

TEST_F(MainCommandsTest, BackupNotesAndHelpOpenFromTheProgramFolderOnlyWhenPresent) {
    MainCommands commands(host, ServerOf(host));
    // Neither file exists in the fresh folder yet, so both commands must stay silent: no open call
    // and no message box.
    commands.Execute(32823);
    commands.Execute(57670);
    EXPECT_TRUE(host.calls.isEmpty());
    TempProgramFolder::writeFile(folder.programFolder() + MainCommands::kBackupNotesFile, "notes");
    TempProgramFolder::writeFile(folder.programFolder() + "help.chm", "help");
    // The same commands object now finds the files, so their presence is tested at each command.
    commands.Execute(32823);
    commands.Execute(57670);
    EXPECT_EQ(host.calls, (QStringList{"open " + folder.programFolder() + MainCommands::kBackupNotesFile,
                                       "open " + folder.programFolder() + "help.chm"}));
}

TEST_F(MainCommandsTest, BackupNotesThatNoViewerOpensSayWhereTheyLie) {
    const QString notes = folder.programFolder() + MainCommands::kBackupNotesFile;
    TempProgramFolder::writeFile(notes, "notes");
    host.openFails = true;
    // A temporary object is enough because the host reports the failure inside Execute, while the
    // object is still alive.
    MainCommands(host, ServerOf(host)).Execute(32823);
    // The expected text has a real line break and the path in place of %s, so both replacements in
    // the language text are checked.
    EXPECT_EQ(host.calls, (QStringList{"open " + notes, "box nothing opens it; it is at\n" + notes}));
}

// The desktop's opener as a script on PATH: its exit code says whether a viewer took the file.
TEST(OpenFileWithShell, TellsOnlyWhenTheOpenerFindsNoViewerAndTheContextStillLives) {
    QTemporaryDir bin;
    ASSERT_TRUE(bin.isValid());
    const QString opened = bin.filePath("opened");
    // PATH belongs to the whole process, so it is kept here and restored in each case.
    const QByteArray savedPath = qgetenv("PATH");
    const struct {
        const char* name;
        int exitCode;
        bool contextGone;
        bool told;
    } cases[] = {
        {"a viewer took it", 0, false, false},
        {"no viewer for the type", 3, false, true},
        {"the opener's action failed", 4, false, true},
        {"no viewer, but the window went meanwhile", 3, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The result of the case before is removed, so the file read below was written by this
        // case's script.
        QFile::remove(opened);
        // The script writes its first argument to a temporary name and then renames it, so the
        // result file is never seen half written. QString::arg replaces only a percent sign
        // followed by digits, so printf's %s and the shell's $1 stay as they are.
        TempProgramFolder::writeFile(
            bin.filePath("xdg-open"),
            QStringLiteral("#!/bin/sh\nprintf '%s' \"$1\" > '%1.tmp'\nmv '%1.tmp' '%1'\nexit %2\n")
                .arg(opened)
                .arg(c.exitCode)
                .toUtf8());
        // Without the execute permission the search along PATH would pass over the script and
        // could reach the desktop's real opener.
        QFile::setPermissions(bin.filePath("xdg-open"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The script's folder comes first so that it is found before an installed xdg-open. The
        // old entries stay because the script itself needs mv.
        qputenv("PATH", bin.path().toUtf8() + ":" + savedPath);
        auto context = std::make_unique<QObject>();
        int told = 0;
        // The space in the path is deliberate: a command line split at spaces would hand the
        // script only "/some".
        OpenFileWithShell("/some where/notes.txt", context.get(), [&] { ++told; });
        qputenv("PATH", savedPath);
        // The context is destroyed before waitUntil, where the end of the script is waited for, so
        // the callback has to be tied to the context's lifetime.
        if (c.contextGone)
            context.reset();
        // The opener's process goes once its end was seen.
        ASSERT_TRUE(waitUntil([] { return QCoreApplication::instance()->findChildren<QProcess*>().isEmpty(); }))
            << "the opener did not end";
        EXPECT_EQ(TempProgramFolder::readFile(opened), QByteArray("/some where/notes.txt")) << "one argument";
        // Exit codes 3 and 4 both count as a failure and are told once. The same code 3 is told to
        // nobody when the context is gone.
        EXPECT_EQ(told, c.told ? 1 : 0);
    }
}

TEST_F(MainCommandsTest, BackupNotesShipBesideTheBuiltProgram) {
    // The build lays the notes beside the executable (tests run from <build>/tests).
    const QString shipped = QCoreApplication::applicationDirPath() + "/../bin/" + MainCommands::kBackupNotesFile;
    QFile file(shipped);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << shipped.toStdString();
    const QString text = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(text.contains("tar ")) << "says how to back up by hand";
    EXPECT_TRUE(text.contains(".local/share/ZAV_PC"));
}

// The first cases fix the order: the notification centre comes before a pending message, and
// either one keeps the window from being shown. With the flag off, neither is looked at, even if
// both are waiting. The later cases cover the position: on a 1024x768 screen a 300x600 window at
// 900,700 moves to 1024-300=724 and 768-600=168, negative corners become 0, and an empty rectangle
// is shown without a move.
TEST_F(MainCommandsTest, OpenMainPanelOpensPendingWorkFirstThenShowsTheWindowOnScreen) {
    const struct {
        const char* name;
        bool pendingFirst;
        int uiFlag;
        bool pendingOpened;
        QRect rect;
        QStringList calls;
    } cases[] = {
        {"notification centre first", true, 1, false, {10, 20, 300, 600}, {"panel notifications"}},
        {"pending message first", true, 0, true, {10, 20, 300, 600}, {"next pending"}},
        {"nothing pending",
         true,
         0,
         false,
         {10, 20, 300, 600},
         {"next pending", "move 10,20 300x600", "show", "host shown"}},
        {"flag off", false, 1, true, {10, 20, 300, 600}, {"move 10,20 300x600", "show", "host shown"}},
        {"beyond the right and bottom",
         false,
         0,
         false,
         {900, 700, 300, 600},
         {"move 724,168 300x600", "show", "host shown"}},
        {"negative corner", false, 0, false, {-50, -5, 300, 600}, {"move 0,0 300x600", "show", "host shown"}},
        {"empty window is not moved", false, 0, false, {10, 20, 0, 0}, {"show", "host shown"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingHost h;
        h.pendingFirst = c.pendingFirst;
        h.uiFlag = c.uiFlag;
        h.pendingOpened = c.pendingOpened;
        h.rect = c.rect;
        MainCommands commands(h, ServerOf(h));
        commands.Execute(32773);
        EXPECT_EQ(h.calls, c.calls);
    }
}

TEST_F(MainCommandsTest, ExitSignsOutAtTheOaServerBeforeQuitting) {
    FakeWebServer web;
    web.serve("/general/relogin.php", 200, "bye", "text/html");
    host.server = web.baseUrl();
    QNetworkAccessManager network;
    // A real request replaces the instant answer, and done is called only when the reply has
    // finished.
    host.navigate = [&](const QString& url, std::function<void()> done) {
        QNetworkReply* reply = network.get(QNetworkRequest(QUrl(url)));
        QObject::connect(reply, &QNetworkReply::finished, reply, [reply, done] {
            // The reply is deleted later because an object must not be destroyed inside a handler
            // of its own signal.
            reply->deleteLater();
            done();
        });
    };
    // The value -1 stands for "quit never ran", which differs from a quit that came before the
    // request reached the server (0).
    int signOutsAtQuit = -1;
    // The requests are counted at the moment of quitting, so a sign-out that arrived only
    // afterwards would not pass.
    host.onQuit = [&] { signOutsAtQuit = web.countFor("/general/relogin.php"); };
    MainCommands commands(host, ServerOf(host));
    commands.m_reloginWaitMs = 60000; // the answer, not the bound, ends the wait here
    commands.Execute(32798);
    // Events have not been processed since the request was made, so the answer cannot have arrived
    // and the exit must still be waiting.
    EXPECT_FALSE(host.calls.contains("quit")) << "the sign-out page is waited for";
    ASSERT_TRUE(waitUntil([&] { return host.calls.contains("quit"); }, 10000));
    EXPECT_EQ(signOutsAtQuit, 1);
}

TEST_F(MainCommandsTest, ExitQuitsAfterTheBoundWhenTheOaServerNeverAnswers) {
    FakeWebServer web;
    web.hang("/general/relogin.php");
    host.server = web.baseUrl();
    QNetworkAccessManager network;
    QList<QNetworkReply*> replies;
    // The done callback is left unused, so only the time limit can end the wait.
    host.navigate = [&](const QString& url, std::function<void()>) {
        replies << network.get(QNetworkRequest(QUrl(url)));
    };
    MainCommands commands(host, ServerOf(host));
    commands.m_reloginWaitMs = 200;
    commands.Execute(32798);
    ASSERT_TRUE(waitUntil([&] { return host.calls.contains("quit"); }, 10000));
    // Quitting on the time limit must not mean that the sign-out was skipped: the server has to
    // have seen the request once.
    EXPECT_TRUE(waitUntil([&] { return web.countFor("/general/relogin.php") == 1; }));
    // The hanging requests are ended while the network manager and the server still exist.
    for (QNetworkReply* r : replies)
        r->abort();
}

TEST_F(MainCommandsTest, ExitStepsRunOnceWhateverAsksAgain) {
    std::function<void()> pageDone;
    // The callback is stored instead of called, so the test itself decides when the page answers.
    host.navigate = [&](const QString&, std::function<void()> done) { pageDone = std::move(done); };
    MainCommands commands(host, ServerOf(host));
    commands.m_reloginWaitMs = 50;
    commands.Execute(32798);
    // This second request arrives while the first exit still waits for the page, so it must
    // neither restart the steps nor cut the wait short.
    commands.OnExit(); // the close hook asks too
    ASSERT_TRUE(waitUntil([&] { return host.calls.contains("quit"); }));
    // Calling an empty std::function throws, so the callback is checked first.
    ASSERT_TRUE(pageDone);
    pageDone(); // the page answering after the bound ran out
    // A third request comes after the quit. Together with the late page answer, everything that
    // could run the steps twice has now been tried, and each count below must still be 1.
    commands.Execute(32798);
    EXPECT_EQ(host.calls.count("close chats"), 1);
    EXPECT_EQ(host.calls.count("save"), 1);
    EXPECT_EQ(host.calls.count("exit step"), 1);
    EXPECT_EQ(host.calls.count("quit"), 1);
    EXPECT_TRUE(commands.IsExiting());
}

TEST_F(MainCommandsTest, APageAnsweringAfterTheCommandsAreGoneIsHarmless) {
    std::function<void()> pageDone;
    host.navigate = [&](const QString&, std::function<void()> done) { pageDone = std::move(done); };
    {
        // The inner scope destroys the commands while the exit still waits, and only the stored
        // callback outlives them.
        MainCommands commands(host, ServerOf(host));
        commands.Execute(32798);
    }
    ASSERT_TRUE(pageDone);
    // The callback has to notice that its commands are gone: touching them would use freed memory,
    // and going on with the exit would log a quit.
    pageDone();
    EXPECT_FALSE(host.calls.contains("quit"));
}

// The stored rectangle holds left, top, right and bottom, with the right and bottom edges computed
// as position plus size: 100+300=400 and 50+600=650. For a docked window the undocked height
// replaces the current one, so the 4 pixel strip at the top is stored with bottom 0+600=600, and
// the one at the right with 40+620=660.
TEST(RememberWindowPositions, DockedWindowKeepsItsUndockedHeightAndTheFloatingCornerIsKept) {
    const struct {
        const char* name;
        QRect window;
        bool docked;
        int undockedHeight;
        bool floating;
        CSetupData::Rect rect;
        CSetupData::Point floatPos;
    } cases[] = {
        {"free", {100, 50, 300, 600}, false, 0, false, {100, 50, 400, 650}, {7, 8}},
        {"docked at the top", {100, 0, 300, 4}, true, 600, true, {100, 0, 400, 600}, {20, 30}},
        {"docked at the right", {1020, 40, 300, 500}, true, 620, false, {1020, 40, 1320, 660}, {7, 8}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CSetupData stored;
        // The preset corner differs from the new one, so the cases can tell a corner that was kept
        // (7,8) from one that was overwritten (20,30).
        stored.m_floatPos = {7, 8};
        const QPoint corner(20, 30);
        // A null pointer means that there is no floating window, and the corner stored earlier
        // then has to survive.
        RememberWindowPositions(stored, c.window, c.docked, c.undockedHeight, c.floating ? &corner : nullptr);
        EXPECT_EQ(stored.m_mainRect, c.rect);
        EXPECT_EQ(stored.m_floatPos, c.floatPos);
    }
}
