// The main window's commands go through the command table: the main menu pops up and its items
// come back as commands, the update check and the reconnect ask the real application and session
// state, and the settings command runs the real settings dialog.

#include "tests/mainwnd/main_window_fixture.h"

#include "core/app_messages.h"
#include "mainwnd/main_commands.h"
#include "platform/ui.h"
#include "settings/setup.h"
#include "skin/menu_resource.h"
#include "skin/png_button.h"
#include "support/wait.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QMenu>
#include <csignal>
#include <functional>

using mwtest::MainWindowTest;

using testsupport::waitUntil;

namespace {

class MainWindowCommands : public MainWindowTest {};

QMenu* shownMenu() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* menu = qobject_cast<QMenu*>(w); menu && menu->isVisible())
            return menu;
    return nullptr;
}

TEST_F(MainWindowCommands, MainMenuPopsUpAndItsItemsComeBackAsCommands) {
    CVantrelProDlg& d = make();
    d.OnCommand(MainCommands::ID_MAIN_MENU);
    QMenu* menu = shownMenu();
    ASSERT_NE(menu, nullptr);
    QAction* help = nullptr;
    for (QAction* a : menu->actions())
        if (MenuCommandId(a) == MainCommands::ID_OA_HELP)
            help = a;
    ASSERT_NE(help, nullptr);
    help->trigger();
    menu->close();
    // The command comes once the menu is done with the trigger.
    EXPECT_TRUE(waitUntil([&] { return panelCalls.contains(QStringLiteral("ShowModule help")); }))
        << panelCalls.join('|').toStdString();
}

TEST_F(MainWindowCommands, UpdateCheckTellsNothingNewerFromAFailure) {
    QString asked;
    int outcome = 0;
    parts.updateCheck = [&](const QString& server, double) {
        asked = server;
        return outcome;
    };
    CVantrelProDlg& d = make();
    QStringList boxes;
    d.m_messageBox = [&](const QString& text) { boxes << text; };
    struct Row {
        int outcome;
        const char* key;
    };
    for (const Row& row : {Row{0, "MESSAGE_TEXT7"}, Row{-1, "MESSAGE_UPDATE_FAILED"}}) {
        boxes.clear();
        asked.clear();
        outcome = row.outcome;
        d.OnCommand(MainCommands::ID_UPDATE);
        EXPECT_EQ(asked, app->m_setup.GetOAServerUrl());
        EXPECT_EQ(boxes, QStringList({CQNUtility::GetLangString(QString::fromLatin1(row.key), "Not found")}));
    }
}

TEST_F(MainWindowCommands, ReconnectWaitsOnlyWhileALoginAwaitsItsResultAndSettingsRunTheRealDialog) {
    CVantrelProDlg& d = make();
    app->m_setup.m_serviceMode = 0;
    // Before the main view opened, its opening signs in: a reconnect leaves the login to it.
    d.OnCommand(MainCommands::ID_LINK_IM);
    EXPECT_FALSE(sessionCalls.contains(QStringLiteral("StartLogin")));
    d.ShowView(2);
    // The session tells the window when a login starts; the result ends it, whatever it was.
    d.ShowLoginPending();
    app->m_imOnline = 1;
    d.OnCommand(MainCommands::ID_LINK_IM);
    EXPECT_FALSE(sessionCalls.contains(QStringLiteral("StartLogin")));
    EXPECT_EQ(app->m_imOnline, 1);

    for (const int result : {1, 2}) {
        SCOPED_TRACE(result);
        sessionCalls.clear();
        d.ShowLoginPending();
        d.OnAppEvent(NOTIFY_LOGIN_RESULT, result);
        app->m_imOnline = 1;
        d.OnCommand(MainCommands::ID_LINK_IM);
        EXPECT_TRUE(sessionCalls.contains(QStringLiteral("StartLogin")));
        EXPECT_EQ(app->m_imOnline, 0);
    }

    bool ranSetup = false;
    d.m_runModal = [&](QDialog& dialog) {
        ranSetup = dynamic_cast<CSetup*>(&dialog) != nullptr;
        return 0;
    };
    d.OnCommand(MainCommands::ID_SETUP);
    EXPECT_TRUE(ranSetup);
}

// The page's report of its user downloads the organisation first, whose reconnect command comes
// before the report's own event that opens the main view. After "Reconnect OA" the view is still
// open, so that command starts the login; the event must not send a second one. At the first
// sign-in the view is not open yet: the command leaves the login to the event.
TEST_F(MainWindowCommands, ThePagesReportSignsTheMessagingSessionInOnce) {
    CVantrelProDlg& d = make();
    app->m_setup.m_serviceMode = 0;
    const auto report = [&] {
        d.OnCommand(MainCommands::ID_LINK_IM);
        // What the session tells the window when a login it was asked for starts.
        if (sessionCalls.contains(QStringLiteral("StartLogin")))
            d.ShowLoginPending();
        d.OnAppEvent(NOTIFY_OA_SIGNED_IN, 0);
    };
    for (const char* when : {"first sign-in", "reconnect OA"}) {
        SCOPED_TRACE(when);
        sessionCalls.clear();
        report();
        EXPECT_EQ(sessionCalls.count(QStringLiteral("StartLogin")), 1);
        EXPECT_EQ(d.ViewState(), 2);
        d.ShowLoginPending();
        d.OnAppEvent(NOTIFY_LOGIN_RESULT, 1);
    }
}

// Signed in, with the close button set to hide the window in the tray: Sign in again, Switch user,
// the window's own request to switch user (the sign-in-failed box's Try again, the busy panel's
// cancel) and a restart the settings ask for each end the window's run, which the tray would not,
// and leave the new instance to the end of the run.
TEST_F(MainWindowCommands, EveryRestartEndsTheWindowsRunAndLeavesTheNewInstanceToItsEnd) {
    const struct {
        const char* name;
        std::function<void(CVantrelProDlg&)> ask;
    } restarts[] = {
        {"sign in again", [](CVantrelProDlg& d) { d.OnCommand(MainCommands::ID_RELOGIN); }},
        {"switch user", [](CVantrelProDlg& d) { d.OnCommand(MainCommands::ID_SWITCH_USER); }},
        {"try again", [](CVantrelProDlg& d) { d.OnSwitchUser(); }},
        {"settings",
         [](CVantrelProDlg& d) {
             d.m_runModal = [](QDialog& dialog) {
                 auto& setup = dynamic_cast<CSetup&>(dialog);
                 setup.m_showMessage = [](const QString&) { return 1; };
                 setup.show();
                 // The service mode (a choice offered nowhere) changed, and the restart it asks
                 // for accepted.
                 qobject_cast<QComboBox*>(platform::DlgItem(setup.Page(3), 1034))->setCurrentIndex(2);
                 setup.OkButton()->click();
                 return setup.result();
             };
             d.OnCommand(MainCommands::ID_SETUP);
         }},
    };
    for (const auto& restart : restarts) {
        SCOPED_TRACE(restart.name);
        dlg.reset();
        app = std::make_unique<CvantrelProApp>();
        app->m_setup.m_closeAction = app->m_setupPages.m_closeAction = 0;
        app->m_setup.m_serviceMode = app->m_setupPages.m_serviceMode = 0;
        int starts = 0;
        app->m_startAgain = [&] { return ++starts, true; };
        CVantrelProDlg& d = make();
        d.show();
        d.ShowView(2);
        int ended = 0;
        QObject::connect(&d, &QDialog::finished, [&] { ++ended; });
        restart.ask(d);
        EXPECT_TRUE(app->IsRestarting());
        EXPECT_TRUE(waitUntil([&] { return ended == 1; })) << "the window went on";
        EXPECT_EQ(starts, 0) << "started before the run ended";
    }
}

// Once a signal ends the program only its Exit runs: switch user and sign in again start nothing
// (not even auto-login turned off), the reconnects sign in to nothing, and the settings, the about
// box and the update check open no box that would hold the end.
TEST_F(MainWindowCommands, AfterASignalOnlyExitRuns) {
    int updateChecks = 0;
    parts.updateCheck = [&](const QString&, double) {
        ++updateChecks;
        return 0;
    };
    CVantrelProDlg& d = make();
    int boxes = 0;
    d.m_runModal = [&](QDialog&) {
        ++boxes;
        return 0;
    };
    d.m_messageBox = [&](const QString&) { ++boxes; };
    app->m_setup.m_serviceMode = 0;
    app->m_setup.m_autoLogin = app->m_setupPages.m_autoLogin = 1;
    d.ShowView(2);
    ASSERT_TRUE(app->m_signInLock.TryAcquire(QStringLiteral("http://s"), QStringLiteral("zhang")));

    app->OnTerminationSignal(SIGTERM);
    for (const int id :
         {MainCommands::ID_SWITCH_USER, MainCommands::ID_RELOGIN, MainCommands::ID_LINK_IM, MainCommands::ID_LINK_OA,
          MainCommands::ID_SETUP, MainCommands::ID_ABOUT, MainCommands::ID_UPDATE}) {
        SCOPED_TRACE(id);
        d.OnCommand(id);
        EXPECT_FALSE(sessionCalls.contains(QStringLiteral("StartLogin")));
        EXPECT_FALSE(panelCalls.contains(QStringLiteral("LoadLoginPage")));
        EXPECT_EQ(boxes, 0);
        EXPECT_EQ(updateChecks, 0);
        EXPECT_EQ(app->m_setupPages.m_autoLogin, 1);
        EXPECT_FALSE(app->IsRestarting()) << "the end would start a new instance";
    }
    // The page's failed sign-in, the busy panel's cancel button and the server's kick ask the
    // window to switch user: also nothing.
    d.OnSwitchUser();
    EXPECT_EQ(app->m_setupPages.m_autoLogin, 1);
    EXPECT_FALSE(app->IsRestarting());

    d.OnCommand(MainCommands::ID_EXIT);
    EXPECT_TRUE(sessionCalls.contains(QStringLiteral("HangUpAllCalls"))) << "Exit did not run";
}

} // namespace
