// The application's run against the fake messaging server in a throw-away program folder:
// start-up in order up to the main loop, the hidden owner, shutdown and the exit step.

#include "app/app.h"
#include "app/frame_dlg.h"
#include "core/globals.h"
#include "core/main_window_link.h"
#include "core/qn_utility_folders.h"
#include "core/qn_utility_http.h"
#include "core/qn_utility_language.h"
#include "core/qn_utility_update.h"
#include "directory/org_update_thread.h"
#include "mainwnd/vantrel_pro_dlg.h"
#include "platform/keyring.h"
#include "platform/messages.h"
#include "platform/ui.h"
#include "platform/update_journal.h"
#include "protocol/pack_presence.h"
#include "protocol/pack_types.h"
#include "session/client_login.h"
#include "session/sign_in_lock.h"
#include "skin/theme_images.h"
#include "skin/tray_icon.h"
#include "support/fake_messaging_server.h"
#include "support/fake_tray.h"
#include "support/temp_program_folder.h"
#include "support/wait.h"
#include "support/widget_main_window.h"
#include "tools/dlg_card.h"
#include "tools/dlg_note.h"
#include "transport/messaging_server.h"
#include "webview/view_context.h"
#include <QThread>

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <gtest/gtest.h>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>

using testsupport::FakeMessagingServer;
using testsupport::TempProgramFolder;

namespace {

// Each test gets a fresh program folder, fake server and application. The members are made in that
// order, and the application goes first in TearDown. SetUp writes a settings file for start-up to
// read and puts hooks in place of the update check and both boxes, so no test waits for a person.
// A test then either calls InitInstance, which runs start-up, main loop and shutdown, or calls
// StartUp and ShutDown itself and looks at the application in between.
class AppRun : public ::testing::Test {
protected:
    void SetUp() override {
        platform::setKeyring(std::make_unique<platform::MemoryKeyring>());
        CSetupData s;
        s.m_clientPortBase = 21000;
        s.m_theme = 3;
        // The values written here come back in the tests: ports are counted from 21000 and the
        // theme is number 3. Save answers 1 when it worked.
        ASSERT_EQ(s.Save(folder.programFolder() + "VantrelSetupFile.QN"), 1);
        // The hook reads the member at the moment of the check, so a test may still set
        // updaterStarted after SetUp. With 0 start-up goes on, with 1 it ends there, and
        // kUpdateRefused shows a box and goes on.
        app->m_updateCheck = [this](const QString&, double) { return updaterStarted; };
        app->m_infoBox = [this](const QString&) { ++infoBoxes; };
        app->m_yesNoBox = [this](const QString& text, const QString&) {
            questions << text;
            return answerYes;
        };
    }
    // The application is destroyed while its folder, the server and the keyring still exist, so
    // whatever it does on its way out finds them. Only then is the test's keyring taken away.
    void TearDown() override {
        app.reset();
        platform::setKeyring(nullptr);
    }
    // The logouts that came from the session socket (the paging thread has a socket of its own).
    QList<CPackState> sessionLogouts(uint16_t sessionPort) const {
        // Picks the logout packets by the port they came from and decodes them in the order the
        // server got them. Note the session socket's port before shutdown, because the socket is
        // no longer bound afterwards.
        QList<CPackState> out;
        for (const auto& d : server.receivedOfType(PT_LOGOUT)) {
            if (d.fromPort != sessionPort)
                continue;
            CPackState p;
            p.Read(reinterpret_cast<const uint8_t*>(d.data.constData()), uint32_t(d.data.size()));
            out << p;
        }
        return out;
    }

    TempProgramFolder folder;
    FakeMessagingServer server;
    // What the application's run shows: the program's main window unless a row gives its own.
    CvantrelProApp::MainWindowFactory mainWindow = [](CvantrelProApp& a) -> std::unique_ptr<QWidget> {
        return std::make_unique<CVantrelProDlg>(a);
    };
    // The lambda looks up the mainWindow member when the application asks for its window. That
    // lets a test assign another maker after the application was built; handing over mainWindow
    // itself would fix the default one.
    std::unique_ptr<CvantrelProApp> app =
        std::make_unique<CvantrelProApp>([this](CvantrelProApp& a) { return mainWindow(a); });
    int updaterStarted = 0;
    int infoBoxes = 0;
    QStringList questions;
    bool answerYes = true;
};

TEST_F(AppRun, EverythingIsInPlaceByTheMainLoopAndShutdownUndoesIt) {
    // Set inside the window maker, which holds the checks of this test. If the maker were never
    // called, none of those checks would run, and only this flag would make the test fail.
    bool checked = false;
    uint16_t port = 0;
    mainWindow = [&](CvantrelProApp& a) -> std::unique_ptr<QWidget> {
        EXPECT_EQ(a.m_setup.m_clientPortBase, 21000);
        EXPECT_EQ(a.m_setupPages.m_clientPortBase, 21000);
        EXPECT_EQ(a.m_languageName, "English");
        EXPECT_EQ(g_strLangFile, folder.programFolder() + "Language/Multi_eng.ini");
        EXPECT_EQ(ThemeState::Instance().ThemeNumber(), 3);
        EXPECT_TRUE(a.GetSocket().IsBound());
        port = a.GetSocket().GetPort();
        // Only a lower limit is checked: the socket may sit above the base of 21000 from the
        // settings file.
        EXPECT_GE(port, 21000);
        // The paging thread binds its socket on its own thread, then publishes the port.
        EXPECT_TRUE(testsupport::waitUntil([&] { return a.GetThreadControlData().GetSwitchPort() != 0; }))
            << "published";
        EXPECT_NE(a.GetSwitchThread(), nullptr);
        // The shared pictures are there when asked for.
        for (int id : CvantrelProApp::kSharedImageIds)
            EXPECT_FALSE(a.SharedImage(id).isNull()) << id;
        EXPECT_EQ(a.SharedImage(445).size(), QSize(16, 16)) << "the client-kind icons";
        EXPECT_EQ(a.m_notices.Reminders().Height(), 39);
        checked = true;
        auto w = std::make_unique<QWidget>();
        // The timer fires once the loop turns. The server address is set before the window closes
        // because the close ends the loop, and the shutdown that follows sends its logout to
        // whatever address the socket has then.
        QTimer::singleShot(0, w.get(), [p = w.get(), &a, this] {
            a.GetSocket().SetServer(ServerEndpoint{QHostAddress::LocalHost, server.port()});
            p->close();
        });
        return w;
    };
    app->GetClientData().SetUid(42);
    EXPECT_EQ(app->InitInstance({"vantrelPro"}), 0);
    ASSERT_TRUE(checked);
    EXPECT_EQ(infoBoxes, 0);

    // The logout reaches the server some time after InitInstance has returned, hence the wait. The
    // size check after it makes sure that shutdown sent one logout and not several, and the uid is
    // the 42 set before the run.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !sessionLogouts(port).isEmpty(); }));
    const auto logouts = sessionLogouts(port);
    ASSERT_EQ(logouts.size(), 1);
    EXPECT_EQ(logouts[0].GetUid(), 42u);
    EXPECT_EQ(app->GetSwitchThread(), nullptr);
    EXPECT_FALSE(app->GetSocket().IsBound());
    EXPECT_FALSE(app->UserDb().IsMarkedOpen());
}

// The floating window is not made before the first window: it comes once that window painted,
// and stays for the rest of the run.
TEST_F(AppRun, TheFloatingWindowComesOnceTheFirstWindowIsOnTheScreen) {
    // Both flags start with the value that fails the test, so a maker that is never called, or a
    // timer that never fires, cannot pass unnoticed.
    bool madeBeforeTheWindow = true;
    bool madeOncePainted = false;
    mainWindow = [&](CvantrelProApp& a) -> std::unique_ptr<QWidget> {
        madeBeforeTheWindow = a.m_floatWnd != nullptr;
        auto w = std::make_unique<QWidget>();
        QWidget* window = w.get();
        window->resize(200, 200);
        // Ends the run once the floating window is there, or at the deadline.
        auto* watch = new QTimer(window);
        // Shared because the timer's lambda still needs it after the maker has returned and its
        // locals are gone.
        auto deadline = std::make_shared<QElapsedTimer>();
        deadline->start();
        // Looks every 10 ms and overwrites the flag each time, so the last look before the close
        // decides. After 20 seconds the window closes anyway, and a floating window that never
        // comes gives a failed check and not a run without end.
        QObject::connect(watch, &QTimer::timeout, window, [&a, window, watch, deadline, &madeOncePainted] {
            madeOncePainted = a.m_floatWnd != nullptr;
            if (madeOncePainted || deadline->elapsed() > 20000) {
                watch->stop();
                window->close();
            }
        });
        watch->start(10);
        return w;
    };
    EXPECT_EQ(app->InitInstance({"vantrelPro"}), 0);
    EXPECT_FALSE(madeBeforeTheWindow);
    EXPECT_TRUE(madeOncePainted);
    EXPECT_NE(app->m_floatWnd, nullptr) << "kept until the program ends";
}

TEST_F(AppRun, LogoutGoesOutAlsoWhenNobodySignedIn) {
    ASSERT_TRUE(app->StartUp({"vantrelPro"}));
    const uint16_t port = app->GetSocket().GetPort();
    // The address is set after StartUp, which has bound the socket, and before ShutDown, which
    // sends the logout.
    app->GetSocket().SetServer(ServerEndpoint{QHostAddress::LocalHost, server.port()});
    ASSERT_TRUE(app->m_signInLock.TryAcquire("10.0.0.1", "ab"));
    app->OpenUserDatabase();
    ASSERT_TRUE(app->IsDatabaseOpen());
    app->ShutDown();
    EXPECT_FALSE(app->IsDatabaseOpen());
    EXPECT_FALSE(app->GetSocket().IsBound());
    ASSERT_TRUE(testsupport::waitUntil([&] { return !sessionLogouts(port).isEmpty(); }));
    // Nobody signed in, so the packet has to carry whatever uid the client data holds by default.
    // The cast matches the packet's unsigned type.
    EXPECT_EQ(sessionLogouts(port)[0].GetUid(), uint32_t(app->GetClientData().GetUid()));
    EXPECT_FALSE(app->m_signInLock.IsHeld());
    // Another instance may now sign in as the same user.
    SignInLock other;
    EXPECT_TRUE(other.TryAcquire("10.0.0.1", "ab"));
}

TEST_F(AppRun, StartedUpdaterEndsStartUpBeforeTheSocket) {
    // Stands for an updater that has started. InitInstance then answers 0, the same as after a
    // normal run, so the checks below have to tell the two apart by the missing window, socket and
    // thread.
    updaterStarted = 1;
    bool shown = false;
    mainWindow = [&](CvantrelProApp&) {
        shown = true;
        return std::make_unique<QWidget>();
    };
    EXPECT_EQ(app->InitInstance({"vantrelPro"}), 0);
    EXPECT_FALSE(shown);
    EXPECT_FALSE(app->GetSocket().IsBound());
    EXPECT_EQ(app->GetSwitchThread(), nullptr);
    EXPECT_EQ(app->m_setup.m_clientPortBase, 21000) << "the settings were read before the check";
}

// An application made without the maker of its main window refuses to run: nothing is bound or
// started, no update check goes out, and the log says why.
TEST_F(AppRun, RunWithoutAMainWindowMakerStartsNothing) {
    // The fixture's application goes first, so that the bare one is the only application object
    // while the test runs.
    app.reset();
    CvantrelProApp bare;
    int checks = 0;
    // The comma expression counts the call and answers 0, which would let start-up go on. A count
    // of zero therefore shows that the run was refused before it came to the check.
    bare.m_updateCheck = [&](const QString&, double) { return ++checks, 0; };
    EXPECT_EQ(bare.InitInstance({"vantrelPro"}), -1);
    EXPECT_EQ(checks, 0);
    EXPECT_FALSE(bare.GetSocket().IsBound());
    EXPECT_TRUE(bare.GetWorkers().empty());
    EXPECT_EQ(bare.GetSwitchThread(), nullptr);
    QFile log(bare.GetLog().GetFilePath(QDateTime::currentDateTime()));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains("without its main window"));
}

TEST_F(AppRun, RefusedUpdateIsToldOnceAndTheClientGoesOn) {
    updaterStarted = CQNUtility::kUpdateRefused;
    QStringList told;
    app->m_infoBox = [&](const QString& text) { told << text; };
    ASSERT_TRUE(app->StartUp({"vantrelPro"})) << "no exit for an update that was not taken";
    EXPECT_TRUE(app->GetSocket().IsBound());
    EXPECT_EQ(told, QStringList{CQNUtility::GetLangString("MESSAGE_UPDATE_REFUSED", "Not found")});
    // Both sides of the comparison above would be "Not found" if the language file lacked the
    // text, and it would still pass. This line makes sure that a real message was shown.
    EXPECT_NE(told.value(0), "Not found");
    app->ShutDown();
}

// With no file descriptor to spare no port can be bound: the session socket is reported as not
// made, not as made.
TEST_F(AppRun, SessionSocketThatCannotBindIsReportedAsNotMade) {
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    // dup gives the lowest free descriptor number, and closing it frees the number again. The
    // limit is one more than the highest number allowed: if 0 to 8 are open, dup gives 9, and a
    // limit of 9 leaves no number for a new socket.
    const int lowestFree = dup(0);
    ASSERT_GE(lowestFree, 0);
    close(lowestFree);
    rlimit none = saved;
    none.rlim_cur = rlim_t(lowestFree);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
    // The result is only stored here and checked after the old limit is back, since the test's own
    // reporting may need a descriptor too. Only the soft limit was lowered, so the process may
    // raise it again.
    const int made = app->CreateMainSocket();
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_EQ(made, 0);
    EXPECT_FALSE(app->GetSocket().IsBound());
    EXPECT_EQ(app->CreateMainSocket(), 1) << "with descriptors to spare it binds";
    EXPECT_TRUE(app->GetSocket().IsBound());
}

TEST_F(AppRun, UpdateLeftHalfDoneIsFinishedBeforeTheCheckAndAChangedClientStartsAgain) {
    namespace upd = platform::update;
    const QString prog = folder.programFolder();
    int checks = 0;
    app->m_updateCheck = [&](const QString&, double) { return ++checks, 1; };
    // The updater was killed after verifying the set: the library is already new, the client not.
    TempProgramFolder::writeFile(prog + "libx.so", "new library");
    TempProgramFolder::writeFile(prog + "vantrelPro", "old client");
    // The new client is a small script that writes its arguments to a file named "restarted". It
    // is looked for in the program folder, so the client must be started with that folder as its
    // working directory. The owner's execute permission set next is needed for it to run at all.
    TempProgramFolder::writeFile(prog + "vantrelPro.upg", "#!/bin/sh\necho \"$@\" > restarted\n");
    QFile::setPermissions(prog + "vantrelPro.upg", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ASSERT_TRUE(upd::writeJournal(prog, {upd::Phase::Replace, {{"vantrelPro", true}, {"libx.so", true}}}));
    // False because the client itself was replaced: this process must make way for the new one.
    // The update check is not reached, which the count of 0 confirms.
    EXPECT_FALSE(app->StartUp({"vantrelPro", "-x"}));
    EXPECT_EQ(checks, 0) << "the new client checks, not this one";
    EXPECT_FALSE(QFile::exists(upd::journalPath(prog)));
    EXPECT_EQ(TempProgramFolder::readFile(prog + "libx.so"), "new library");
    // The script runs as a process of its own, so its file may appear late. The content shows that
    // only the arguments after the program name are handed on, here "-x" and the line end that
    // echo adds.
    EXPECT_TRUE(testsupport::waitUntil([&] { return TempProgramFolder::readFile(prog + "restarted") == "-x\n"; }));

    // Only the library changed: this client goes on to its check.
    TempProgramFolder::writeFile(prog + "libx.so.upg", "newer library");
    ASSERT_TRUE(upd::writeJournal(prog, {upd::Phase::Replace, {{"libx.so", true}}}));
    // False again, but for another reason: the library was replaced, start-up went on, and the
    // check answered 1 for a started updater. The count of 1 tells this from the first case.
    EXPECT_FALSE(app->StartUp({"vantrelPro"}));
    EXPECT_EQ(checks, 1);
    EXPECT_EQ(TempProgramFolder::readFile(prog + "libx.so"), "newer library");
}

TEST_F(AppRun, OnlyExactlyDashQnShowsTheOwnershipBox) {
    updaterStarted = 1; // the box comes before the update check
    // The switch counts only as the first argument after the program name and only in lower case.
    // So "-qn" gives one box, while "-QN" and "x -qn" give none.
    const struct {
        QStringList args;
        int boxes;
    } cases[] = {{{"vantrelPro", "-qn"}, 1}, {{"vantrelPro", "-QN"}, 0}, {{"vantrelPro", "x", "-qn"}, 0}};
    for (const auto& c : cases) {
        infoBoxes = 0;
        // One application object serves all three rows, because the update check ends each
        // start-up before the socket is bound or a thread is started. The answer is false each
        // time and says nothing about the box, so it is not looked at.
        app->StartUp(c.args);
        EXPECT_EQ(infoBoxes, c.boxes) << c.args.join(' ').toStdString();
    }
}

TEST_F(AppRun, WorkersStopNewestFirst) {
    QStringList log;
    // The workers are added before StartUp, which starts them in this order. Each lambda copies
    // the name, as the loop variable is gone when they run. The start lambda answers true for a
    // worker that started.
    for (const char* name : {"file-send", "media"})
        app->AddWorker({name, [&log, name] { return log << QString("start ") + name, true; },
                        [&log, name] { log << QString("stop ") + name; }});
    ASSERT_TRUE(app->StartUp({"vantrelPro"}));
    // The two workers above were added earlier, yet the paging thread must stand in front of them.
    // Stopping goes from the back of the list, so it is also the last to stop.
    ASSERT_EQ(app->GetWorkers().front().name, "paging") << "the paging thread is the first";
    EXPECT_NE(app->GetSwitchThread(), nullptr);
    app->ShutDown();
    EXPECT_EQ(app->GetSwitchThread(), nullptr);
    EXPECT_EQ(log, (QStringList{"start file-send", "start media", "stop media", "stop file-send"}));
}

TEST_F(AppRun, TheReceiveThreadStartsAfterTheOtherWorkersAndStopsFirst) {
    ASSERT_TRUE(app->StartUp({"vantrelPro"}));
    QStringList names;
    for (const auto& w : app->GetWorkers())
        names << w.name;
    ASSERT_GE(names.size(), 3);
    // Only the two ends of the list are fixed: paging and org at the front, recv at the back.
    // Other workers may stand between them. As workers stop newest first, recv at the back is the
    // first to stop.
    EXPECT_EQ(names.mid(0, 2), (QStringList{"paging", "org"}));
    EXPECT_EQ(names.last(), "recv");
    ASSERT_NE(app->m_pRecvThread, nullptr);
    // The thread binds its socket on its own and then publishes the port.
    ASSERT_TRUE(testsupport::waitUntil([&] { return app->GetThreadControlData().GetFileRecvReady() == 1; }));
    // The receive socket's port lies at least four above the base, so 21004 is the lowest one
    // accepted.
    EXPECT_GE(app->GetThreadControlData().GetFileRecvPort(), 21000 + 4);
    EXPECT_TRUE(app->m_sessionPeerRule) << "its peers are admitted through the session's rule";
    // A second start-up (a test may run it again) adds no second one.
    app->ShutDown();
    EXPECT_EQ(app->m_pRecvThread, nullptr);
    // ShutDown takes the published state back as well. Otherwise a reader could take the port of
    // the stopped thread for a live one, also during the next start-up.
    EXPECT_EQ(app->GetThreadControlData().GetFileRecvReady(), 0);
    ASSERT_TRUE(app->StartUp({"vantrelPro"}));
    EXPECT_EQ(std::count_if(app->GetWorkers().begin(), app->GetWorkers().end(),
                            [](const auto& w) { return w.name == "recv"; }),
              1);
    EXPECT_NE(app->m_pRecvThread, nullptr);
    app->ShutDown();
}

TEST_F(AppRun, WhatTheApplicationHandsOutReadsTheLiveOaServerAtEachRequest) {
    ASSERT_TRUE(app->StartUp({"vantrelPro"}));
    // All three are taken before the address is set. The checks pass only if they look the address
    // up in the settings at each request and keep no copy from the time they were handed out.
    const ViewContext views = app->Views();
    const NoteServices notes = app->NoteContext();
    const CardServices cards = app->CardContext();
    // The address is entered with a slash at its end and read back without it, so a path can be
    // joined to it in one way only.
    app->m_setup.m_oaServer = QStringLiteral("http://oa.example:8080/");
    for (const QString& read : {views.OaServerUrl(), notes.oaServer.Url(), cards.oaServer.Url()})
        EXPECT_EQ(read, QStringLiteral("http://oa.example:8080"));
    // The backup server chosen in the settings holds from the next request.
    app->m_setup.m_oaServerBackup = QStringLiteral("http://backup.example");
    // The backup address alone changes nothing that is checked here; this switch goes with it.
    // Both are set on the live settings, without a new start-up.
    app->m_setup.m_useBackup = 1;
    for (const QString& read : {views.OaServerUrl(), notes.oaServer.Url(), cards.oaServer.Url()})
        EXPECT_EQ(read, QStringLiteral("http://backup.example"));
    app->ShutDown();
}

TEST_F(AppRun, ExitStepEmptiesTempAndAsksAboutAutostartOnlyForSettingZero) {
    const QString temp = folder.programFolder() + "temp/";
    // Goes through all six pairs of setting and answer. Setting 0 asks one question; 1 and 2 ask
    // none, so the answer prepared for them must have no effect.
    for (const int autoStart : {0, 1, 2}) {
        for (const bool yes : {true, false}) {
            SCOPED_TRACE(QString("autostart %1, %2").arg(autoStart).arg(yes).toStdString());
            // The exit step runs once per application object.
            app.reset();
            app = std::make_unique<CvantrelProApp>();
            // The new application does not have the hooks from SetUp. Without this one the real
            // question would open and wait for a person.
            app->m_yesNoBox = [this](const QString& text, const QString&) {
                questions << text;
                return answerYes;
            };
            TempProgramFolder::writeFile(temp + "a.txt", "x");
            TempProgramFolder::writeFile(temp + "sub/b.txt", "y");
            // Written again in every round, because a "no" in an earlier round removed it. Without
            // this the next round could not tell an entry that was kept from one that was never
            // there.
            CQNUtility::SetAutoStart(true);
            questions.clear();
            answerYes = yes;
            app->m_setup.m_autoStart = autoStart;
            app->ExitInstance();
            EXPECT_FALSE(QFileInfo::exists(temp + "a.txt"));
            EXPECT_FALSE(QFileInfo::exists(temp + "sub/b.txt"));
            EXPECT_EQ(questions.size(), autoStart == 0 ? 1 : 0);
            for (const QString& q : questions) {
                EXPECT_FALSE(q.contains("WINDOWS"));
                EXPECT_TRUE(q.contains(QString::fromUtf8("桌面")));
            }
            // The entry is gone in one case only, setting 0 answered with "no". With 0 and "yes"
            // the right side is false or true, so it stays; with 1 and "no" it is true or false,
            // so it stays too.
            EXPECT_EQ(QFileInfo::exists(CQNUtility::GetAutoStartEntryPath()), autoStart != 0 || yes);
        }
    }
}

// A signal while the exit question waits closes the box: that is nobody's "no", and the autostart
// entry stays as it was (a person's "no" removes it, above).
TEST_F(AppRun, ASignalThatClosesTheExitQuestionLeavesTheAutostartEntryAsItWas) {
    // With no hook the application opens its real question box. The test needs that box, since it
    // is about a signal closing it.
    app->m_yesNoBox = nullptr;
    app->m_setup.m_autoStart = 0;
    CQNUtility::SetAutoStart(true);
    const QByteArray entry = TempProgramFolder::readFile(CQNUtility::GetAutoStartEntryPath());
    ASSERT_FALSE(entry.isEmpty());
    QString asked;
    QTimer watcher;
    // ExitInstance does not return while the box is open, but timers still fire in the box's own
    // event loop. That is how the watcher gets to see the box and act on it.
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        // Waits until a modal window is really on the screen. The stored title also serves as a
        // mark that the signal was given, so it is given once.
        if (!modal || !modal->isVisible() || !asked.isEmpty())
            return;
        asked = modal->windowTitle();
        app->OnTerminationSignal(SIGTERM);
    });
    watcher.start(10);
    app->ExitInstance();
    watcher.stop();
    EXPECT_EQ(asked, QString::fromUtf8("启动选项")) << "the question was not open when the signal came";
    EXPECT_EQ(TempProgramFolder::readFile(CQNUtility::GetAutoStartEntryPath()), entry);
}

// A main window closed from its caption ends the loop and leaves the exit question to the
// program's end: a signal then still closes the question, and the end goes on as a signal's end does
// (the autostart entry as it was, the temporary files gone) instead of killing the program there.
TEST_F(AppRun, ASignalDuringTheExitQuestionAfterTheLoopEndedStillEndsTheProgramAsExitDoes) {
    mainWindow = [](CvantrelProApp&) -> std::unique_ptr<QWidget> {
        auto w = std::make_unique<QWidget>();
        QTimer::singleShot(0, w.get(), [p = w.get()] { p->close(); });
        return w;
    };
    // The whole run comes first, so the main loop has ended and shutdown is done before the exit
    // question opens. The question is switched to the real box only after that.
    ASSERT_EQ(app->InitInstance({"vantrelPro"}), 0);
    app->m_yesNoBox = nullptr;
    app->m_setup.m_autoStart = 0;
    CQNUtility::SetAutoStart(true);
    const QByteArray entry = TempProgramFolder::readFile(CQNUtility::GetAutoStartEntryPath());
    ASSERT_FALSE(entry.isEmpty());
    const QString temp = folder.programFolder() + "temp/";
    TempProgramFolder::writeFile(temp + "left.txt", "x");
    QString asked;
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible() || !asked.isEmpty())
            return;
        // Here a real signal is raised, where the test above calls the handler's method directly.
        // If the application no longer handled signals after its loop, SIGTERM would kill the test
        // program at this point.
        asked = modal->windowTitle();
        ::raise(SIGTERM);
    });
    watcher.start(10);
    app->ExitInstance();
    watcher.stop();
    EXPECT_EQ(asked, QString::fromUtf8("启动选项")) << "the question was not open when the signal came";
    EXPECT_EQ(TempProgramFolder::readFile(CQNUtility::GetAutoStartEntryPath()), entry);
    EXPECT_FALSE(QFileInfo::exists(temp + "left.txt"));
}

TEST_F(AppRun, ExitStepRunsOnceWhenTheMainWindowAndTheProgramEndBothAskForIt) {
    const QString temp = folder.programFolder() + "temp/";
    app->m_setup.m_autoStart = 0;
    app->ExitInstance();
    // Written after the first call has emptied the folder. If it survives the second call, that
    // call did not clean up again.
    TempProgramFolder::writeFile(temp + "late.txt", "x");
    app->ExitInstance();
    EXPECT_EQ(questions.size(), 1) << "the autostart question is asked once";
    EXPECT_TRUE(QFileInfo::exists(temp + "late.txt")) << "the second call does nothing";
}

TEST_F(AppRun, OwnerKeepsTheMainWindowOffTheTaskbarOnlyWithATray) {
    for (const bool tray : {false, true}) {
        CFrameDlg frame(std::make_unique<QWidget>(), tray);
        // Qt::Tool is the flag that keeps a window off the taskbar. Without a tray the window must
        // not have it, or a hidden main window could not be reached from the desktop any more.
        EXPECT_EQ(frame.MainDlg()->windowFlags().testFlag(Qt::Tool), tray);
        // Belonging to the owner must not turn the main window into a part of it: it stays a
        // window in its own right, while the owner itself is never shown.
        EXPECT_TRUE(frame.MainDlg()->isWindow());
        EXPECT_FALSE(frame.isVisible());
    }
}

TEST_F(AppRun, TheMainLoopsOwnerAsksTheMainWindowsTrayWhetherTheDesktopHasOne) {
    // The window the maker made says through its tray part that the desktop has a tray, which the
    // offscreen platform has not.
    struct TrayMainWindow : WidgetMainWindow {
        // Declared before the tray icon, because the fake icon is given its address. Members are
        // destroyed in reverse order, so the state outlives the icon.
        testsupport::FakeTrayIcon::State state;
        CTrayIcon tray{std::make_unique<testsupport::FakeTrayIcon>(&state)};
        CTrayIcon* TrayIcon() override { return &tray; }
    } link;
    bool ownedWithoutTaskbarEntry = false;
    mainWindow = [&](CvantrelProApp& a) -> std::unique_ptr<QWidget> {
        // The link is registered inside the maker, so the application knows it by the time the
        // window is handed to its owner and the tray is asked about.
        a.SetMainWindow(&link);
        auto w = std::make_unique<QWidget>();
        // The flag is read from within the loop, when the owner has already taken the window over.
        // In the maker it would be too early.
        QTimer::singleShot(0, w.get(), [p = w.get(), &ownedWithoutTaskbarEntry] {
            ownedWithoutTaskbarEntry = p->windowFlags().testFlag(Qt::Tool);
            p->close();
        });
        return w;
    };
    EXPECT_EQ(app->InitInstance({"vantrelPro"}), 0);
    // The link lives on this test's stack, while the application lives on until TearDown. It must
    // let go of the link before that goes away.
    app->SetMainWindow(nullptr);
    EXPECT_TRUE(ownedWithoutTaskbarEntry);
}

TEST_F(AppRun, MainLoopEndsWhenTheMainWindowIsClosedNotWhenHidden) {
    CFrameDlg frame(std::make_unique<QWidget>(), false);
    QWidget* w = frame.MainDlg();
    int step = 0;
    QTimer::singleShot(0, w, [&] {
        step = 1;
        w->hide(); // to the tray
        // The 20 ms give the loop time to end if hiding were taken for closing. Run would then
        // come back with step still at 1, and the check below would fail.
        QTimer::singleShot(20, w, [&] {
            step = 2;
            w->close();
        });
    });
    frame.Run();
    EXPECT_EQ(step, 2);
}

TEST_F(AppRun, TheMainViewsControlsComeAfterTheLoginViewsFirstPaintAndStayHiddenOnIt) {
    ASSERT_TRUE(app->StartUp({"vantrelPro"}));
    std::unique_ptr<QWidget> w = mainWindow(*app);
    auto* main = dynamic_cast<CVantrelProDlg*>(w.get());
    ASSERT_NE(main, nullptr);
    w->show();
    // Shown but not yet painted: the control does not exist at all, which differs from being
    // hidden. After the wait it exists and is still hidden, because view 0 is the login view.
    EXPECT_EQ(platform::DlgItem(main, CVantrelProDlg::IDC_MENU), nullptr) << "built before the login view showed";
    EXPECT_TRUE(main->LoginForm()->isVisible());
    ASSERT_TRUE(testsupport::waitUntil([&] { return platform::DlgItem(main, CVantrelProDlg::IDC_MENU) != nullptr; }));
    for (int id : {CVantrelProDlg::IDC_MENU, CVantrelProDlg::IDC_MEETING, CVantrelProDlg::IDC_STATUS,
                   CVantrelProDlg::IDC_SEARCH})
        EXPECT_FALSE(platform::DlgItem(main, id)->isVisible()) << id << " shows on the login view";
    EXPECT_EQ(main->ViewState(), 0);
    w.reset();
    app->ShutDown();
}

TEST_F(AppRun, ControlsAskedForBeforeTheFirstPaintAreThere) {
    ASSERT_TRUE(app->StartUp({"vantrelPro"}));
    std::unique_ptr<QWidget> w = mainWindow(*app);
    auto* main = dynamic_cast<CVantrelProDlg*>(w.get());
    w->show();
    // Asking for a control builds it on the spot if the first paint has not done so. Callers
    // therefore need not care whether the window was painted, and the control stays hidden until
    // the view changes.
    ASSERT_NE(main->Button(CVantrelProDlg::IDC_CONNECTION), nullptr);
    EXPECT_FALSE(main->Button(CVantrelProDlg::IDC_CONNECTION)->isVisible());
    ASSERT_NE(main->SearchEdit(), nullptr);
    // A sign-in that starts by itself reaches the next views before any paint.
    main->ShowView(2);
    EXPECT_TRUE(main->Button(CVantrelProDlg::IDC_MENU)->isVisible());
    EXPECT_TRUE(platform::DlgItem(main, CVantrelProDlg::IDC_STATUS)->isVisible());
    EXPECT_FALSE(main->LoginForm()->isVisible());
    w.reset();
    app->ShutDown();
}

TEST_F(AppRun, DefaultMainWindowShowsTheLoginPanel) {
    ASSERT_TRUE(app->StartUp({"vantrelPro"}));
    std::unique_ptr<QWidget> w = mainWindow(*app);
    w->show();
    QCoreApplication::processEvents();
    const QImage shot = w->grab().toImage();
    // Set this variable to a folder to keep the picture for a look by eye. The checks do not
    // depend on it.
    if (!qEnvironmentVariableIsEmpty("VANTREL_SCREENSHOTS"))
        shot.save(QString::fromLocal8Bit(qgetenv("VANTREL_SCREENSHOTS")) + "/login-window.png");
    EXPECT_EQ(shot.size(), QSize(281, 650));
    EXPECT_EQ(w->windowTitle(), QString::fromUtf8("聿川OA沃澜"));
    auto* main = dynamic_cast<CVantrelProDlg*>(w.get());
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->ViewState(), 0);
    EXPECT_TRUE(main->LoginForm()->isVisible());
    // The test never registers the window: the dialog does that itself when it is made and undoes
    // it when destroyed, as the null after the reset shows. So it has to be destroyed while the
    // application still exists.
    EXPECT_EQ(app->GetMainWindow(), main);
    w.reset();
    EXPECT_EQ(app->GetMainWindow(), nullptr);
    app->ShutDown();
}

TEST_F(AppRun, StartUpStartsThePagingAndOrganisationThreadsAndShutDownStopsBoth) {
    ASSERT_TRUE(app->StartUp({"vantrelPro"}));
    ASSERT_GE(app->GetWorkers().size(), 2u);
    EXPECT_EQ(app->GetWorkers()[0].name, "paging");
    EXPECT_EQ(app->GetWorkers()[1].name, "org");
    ASSERT_NE(app->GetOrgUpdateThread(), nullptr);
    EXPECT_NE(app->GetOrgUpdateThread()->thread(), QThread::currentThread()) << "runs on a thread of its own";
    EXPECT_TRUE(testsupport::waitUntil([&] { return app->GetSwitchThread() != nullptr; }));
    app->ShutDown();
    EXPECT_EQ(app->GetOrgUpdateThread(), nullptr);
    EXPECT_EQ(app->GetSwitchThread(), nullptr);
    // Started again after a stop, as a restarted run would.
    EXPECT_TRUE(app->StartOrgUpdateThread());
    EXPECT_FALSE(app->StartOrgUpdateThread()) << "only one at a time";
    app->StopOrgUpdateThread();
}

} // namespace

namespace {

using WidgetLink = WidgetMainWindow;

namespace {

// Stands in for the main window as the receiver of messages and notes the wParam of each
// WM_COMMAND in order. Other messages are answered with 0 and leave no trace.
class CommandTarget : public platform::MessageObject {
public:
    QList<uintptr_t> commands;
    intptr_t onMessage(platform::Message& m) override {
        if (m.msg == platform::WM_COMMAND)
            commands << m.wParam;
        return 0;
    }
};

class CommandLink : public WidgetLink {
public:
    QObject* EventTarget() override { return &target; }
    CommandTarget target;
};

} // namespace

TEST_F(AppRun, ANewUserNameWhileSignedInAsksTheMainWindowToReconnectTheSession) {
    CommandLink link;
    app->GetClientData().SetUserName("zhang");
    app->SetMainWindow(&link);
    // The first name was set before the link and this mark, so only the second change can cause a
    // command. The list compared below must hold exactly one entry, 11900.
    app->m_imOnline = 1;
    app->GetClientData().SetUserName("li");
    ASSERT_TRUE(testsupport::waitUntil([&] { return !link.target.commands.isEmpty(); }));
    EXPECT_EQ(link.target.commands, QList<uintptr_t>{11900});
    app->SetMainWindow(nullptr);
}

// A main window whose closing ends the run's loop: the window the run shows.
class ClosingLink : public WidgetLink {
public:
    // The pointer becomes null by itself when the shown window is deleted. Messages then go to the
    // link's own window, which lives as long as the link, and never to a deleted one.
    QObject* EventTarget() override { return shown ? static_cast<QObject*>(shown.data()) : &window; }
    QPointer<QWidget> shown;
};

// A restart ends this run before the new instance comes: when it is started the worker threads
// have stopped, the socket that sent the session's logout is closed, so is the database, the
// sign-in is free and the temporary files are gone. With "ask when exiting" set nothing is asked
// and the autostart entry stays as it was. A start that fails is told in a box and ends the program
// with -1.
TEST_F(AppRun, ARestartStartsTheNewInstanceOnlyOnceThisRunsSessionEnded) {
    CSetupData stored;
    // Loaded and saved again so that the port base and theme from SetUp stay. The change has to be
    // made in the file, because InitInstance reads the settings from there and would replace a
    // value set on the object.
    ASSERT_EQ(stored.Load(folder.programFolder() + "VantrelSetupFile.QN"), 1);
    stored.m_autoStart = 0;
    ASSERT_EQ(stored.Save(folder.programFolder() + "VantrelSetupFile.QN"), 1);
    const QString temp = folder.programFolder() + "temp/";
    for (const bool starts : {true, false}) {
        SCOPED_TRACE(starts ? "started" : "the start failed");
        // Each round has its own uid. The server still holds the first round's logout in the
        // second one, and the port may be the same, so only the uid shows whose logout it is.
        const uint32_t uid = starts ? 42 : 43;
        ClosingLink link;
        uint16_t port = 0;
        mainWindow = [&](CvantrelProApp& a) -> std::unique_ptr<QWidget> {
            auto w = std::make_unique<QWidget>();
            link.shown = w.get();
            a.SetMainWindow(&link);
            port = a.GetSocket().GetPort();
            // Gives the run something to end: a server to take the logout, a uid, a held sign-in
            // and an open database. RestartProgram comes last, since it ends the loop and shutdown
            // follows.
            QTimer::singleShot(0, w.get(), [&a, uid, this] {
                a.GetSocket().SetServer(ServerEndpoint{QHostAddress::LocalHost, server.port()});
                a.GetClientData().SetUid(int(uid));
                EXPECT_TRUE(a.m_signInLock.TryAcquire("http://s", "zhang"));
                a.OpenUserDatabase();
                a.RestartProgram();
            });
            return w;
        };
        app = std::make_unique<CvantrelProApp>([this](CvantrelProApp& a) { return mainWindow(a); });
        app->m_updateCheck = [](const QString&, double) { return 0; };
        app->m_yesNoBox = [this](const QString& text, const QString&) { return questions << text, true; };
        QStringList told;
        app->m_infoBox = [&](const QString& text) { told << text; };
        QStringList seen;
        // Called at the very moment the new instance would start. It notes whatever is still
        // standing, then "started", so the list is exactly "started" only if everything was closed
        // before and the start was tried once.
        app->m_startAgain = [&] {
            if (app->GetSwitchThread() || app->GetOrgUpdateThread())
                seen << "a worker runs";
            if (app->GetSocket().IsBound())
                seen << "the session socket is open";
            if (app->IsDatabaseOpen())
                seen << "the database is open";
            // Tries for the same server and user name as the run took. A new instance would fail
            // to sign in here if this run still held them.
            if (SignInLock other; !other.TryAcquire("http://s", "zhang"))
                seen << "the sign-in is held";
            if (QFileInfo::exists(temp + "left.txt"))
                seen << "temp/ holds a file";
            seen << "started";
            return starts;
        };
        questions.clear();
        CQNUtility::SetAutoStart(true);
        const QByteArray entry = TempProgramFolder::readFile(CQNUtility::GetAutoStartEntryPath());
        TempProgramFolder::writeFile(temp + "left.txt", "x");

        EXPECT_EQ(app->InitInstance({"vantrelPro"}), 0);
        EXPECT_TRUE(app->IsRestarting());
        // InitInstance only ends the session and remembers the restart. The start itself belongs
        // to ExitInstance, after temp/ has been emptied.
        EXPECT_TRUE(seen.isEmpty()) << "started before the exit step: " << seen.join(", ").toStdString();
        EXPECT_EQ(app->ExitInstance(), starts ? 0 : -1);
        EXPECT_EQ(seen.join(", ").toStdString(), "started");
        EXPECT_EQ(questions.join(", ").toStdString(), "");
        // A start that failed leaves nothing running: the person is told before this run ends.
        EXPECT_EQ(told, starts ? QStringList()
                               : QStringList{CQNUtility::GetLangString("MESSAGE_RESTART_FAILED", "Not found")});
        EXPECT_EQ(TempProgramFolder::readFile(CQNUtility::GetAutoStartEntryPath()), entry);
        EXPECT_TRUE(testsupport::waitUntil([&] {
            const QList<CPackState> logouts = sessionLogouts(port);
            return std::any_of(logouts.begin(), logouts.end(), [&](const CPackState& p) { return p.GetUid() == uid; });
        })) << "no logout from the session socket";
        if (!starts) {
            QFile log(app->GetLog().GetFilePath(QDateTime::currentDateTime()));
            ASSERT_TRUE(log.open(QIODevice::ReadOnly));
            EXPECT_TRUE(log.readAll().contains("could not be started again"));
        }
        app->SetMainWindow(nullptr);
    }
}

// Once a signal ends the program, no restart (sign in again, switch user, a new sign-in) makes the
// end start a new instance; nor does a restart that a signal overtakes while the run ends.
TEST_F(AppRun, AfterASignalNoRestartStartsTheProgramAgain) {
    // Both orders must end without a new instance. With the signal first, the restart is not even
    // noted. With the restart first, IsRestarting stays true, and the exit step still has to leave
    // the start out.
    for (const bool signalFirst : {true, false}) {
        SCOPED_TRACE(signalFirst ? "the signal first" : "the restart first");
        app = std::make_unique<CvantrelProApp>();
        WidgetLink link;
        app->SetMainWindow(&link);
        int starts = 0;
        app->m_startAgain = [&] { return ++starts, true; };
        if (signalFirst)
            app->OnTerminationSignal(SIGTERM);
        app->RestartProgram();
        // The second way to ask for a restart is tried as well, straight after the first, so
        // neither may get past the signal.
        app->RestartForNewSignIn(link.EventTarget());
        if (!signalFirst)
            app->OnTerminationSignal(SIGTERM);
        EXPECT_EQ(app->IsRestarting(), !signalFirst);
        EXPECT_EQ(app->ExitInstance(), 0);
        EXPECT_EQ(starts, 0);
        app->SetMainWindow(nullptr);
    }
}

} // namespace

namespace {

TEST_F(AppRun, RunWithTheLoginFrameEndsWhenItsWindowCloses) {
    // The program's main window, with the login panel.
    bool shown = false;
    // Set before the run because InitInstance does not return until the loop ends. The timer fires
    // when events are first handled, and by then the window has to be on the screen.
    QTimer::singleShot(0, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            // Picks the main window without knowing its type: it is visible and has child widgets.
            // The hidden owner drops out by the first condition.
            if (w->isVisible() && w->findChild<QWidget*>()) {
                shown = true;
                w->close();
            }
        }
    });
    EXPECT_EQ(app->InitInstance({"vantrelPro"}), 0);
    ASSERT_TRUE(shown);
    EXPECT_FALSE(app->GetSocket().IsBound()) << "shut down after the loop";
    EXPECT_EQ(app->GetSwitchThread(), nullptr);
}

} // namespace
