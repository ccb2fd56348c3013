// The real program signed in through a real X server: fake_oa_server and vantrelPro (xcb) from a
// temporary copy of the program folder; the login form comes up without the browser engine
// loaded; the demo account is typed into it with xdotool, and the fakes' log shows the OA login,
// the accepted messaging login, the paging thread's requests from its own port, the status and,
// after Alt+F4 with the close action set to exit, the logout.

#include "core/setup_data.h"
#include "e2e_program.h"

#include <QColor>
#include <csignal>
#include <gtest/gtest.h>

using e2e::readAll;
using e2e::xdotool;
using testsupport::waitUntil;

namespace {

class E2eSignIn : public e2e::DemoTest {};
// Its own X server, with no program of an earlier row before it.
class E2eSignInFailure : public e2e::DemoTest {};

TEST_F(E2eSignIn, DemoAccountSignsInThroughTheXServerAndLogsOutOnAltF4) {
    const QString prog = demo.Prog();

    // Close action exit, and the organisation paged by the paging thread.
    CSetupData setup;
    ASSERT_EQ(setup.Load(prog + QStringLiteral("VantrelSetupFile.QN")), 1);
    setup.m_closeAction = 1;
    setup.m_asyncUserList = 1;
    ASSERT_EQ(setup.Save(prog + QStringLiteral("VantrelSetupFile.QN")), 1);

    const QString w = demo.StartClient();
    ASSERT_FALSE(w.isEmpty()) << demo.ClientLog().toStdString();
    // The login window shows no page, plays no sound and makes no HTTP request: the program starts
    // without the browser engine's libraries, Qt Multimedia and libcurl, and loads the engine with
    // the signed-in window's first page.
    const QString maps = QStringLiteral("/proc/%1/maps").arg(demo.Client().processId());
    for (const char* library :
         {"libQt6WebEngineCore", "libvantrel_browser", "libQt6Multimedia", "libvantrel_audio", "libcurl"})
        EXPECT_FALSE(readAll(maps).contains(QLatin1String(library))) << library;
    e2e::DemoProgram::SignIn(w, QStringLiteral("demo"), QStringLiteral("demo123"));

    const QString log = demo.Log();
    EXPECT_TRUE(demo.LogShows(QStringLiteral("oa login accepted: demo"))) << readAll(log).toStdString();
    EXPECT_TRUE(waitUntil([&] { return readAll(maps).contains(QStringLiteral("libQt6WebEngineCore")); }, 30000));
    EXPECT_TRUE(demo.LogShows(QStringLiteral("login accepted: demo")));
    EXPECT_TRUE(demo.LogShows(QStringLiteral("udp type 16 "))) << readAll(log).toStdString();

    e2e::keysToClosingWindow(w, QStringLiteral("alt+F4"));
    EXPECT_TRUE(demo.LogShows(QStringLiteral("logout of"), 30000)) << readAll(log).toStdString();
    // Nothing is left held down for the programs started after this one.
    EXPECT_EQ(e2e::keysHeldDown(), QList<int>());
    // The paging thread runs with its own socket: when it is stopped it sends its own logout,
    // beside the session's.
    EXPECT_TRUE(waitUntil([&] { return readAll(log).count(QStringLiteral("logout of 1000")) >= 2; }, 30000))
        << readAll(log).toStdString();
    EXPECT_TRUE(demo.Client().waitForFinished(30000));
}

// Start after start shows the login form and the program stays up: a thread the start runs beside
// the user-interface thread once read the environment while the program still changed it, and one
// start in twenty ended on a crash before its window.
TEST_F(E2eSignIn, TheProgramStartsAgainAndAgainToItsLoginForm) {
    for (int start = 1; start <= 20; ++start) {
        const QString w = demo.StartClient();
        // How a program that showed no window ended tells a crash from an exit of its own.
        ASSERT_FALSE(w.isEmpty()) << "start " << start << " ended "
                                  << (demo.Client().exitStatus() == QProcess::CrashExit ? "by signal " : "with code ")
                                  << demo.Client().exitCode() << ": " << demo.ClientLog().toStdString()
                                  << "\nits log: " << e2e::programLogs(demo.Prog()).toStdString();
        EXPECT_EQ(demo.Client().state(), QProcess::Running) << "start " << start;
        demo.Client().kill();
        ASSERT_TRUE(demo.Client().waitForFinished(10000));
    }
}

// A wrong password: the OA page's report brings the sign-in-failed box over the login window with
// its reason, its button's caption inside the button, and takes the window behind it back to its
// login form; the button starts the program anew at its login form.
TEST_F(E2eSignInFailure, AWrongPasswordBringsTheFailedBoxWhoseButtonStartsAnew) {
    const QString w = demo.StartClient();
    ASSERT_FALSE(w.isEmpty()) << demo.ClientLog().toStdString();
    const qint64 first = demo.Client().processId();
    // Away from the middle of the screen, where an ownerless box would open.
    xdotool({"windowmove", w, "20", "20"});
    waitUntil([&] { return e2e::windowRect(w).topLeft() == QPoint(20, 20); }, 10000);
    // The keys go where the focus is, which an earlier program may have left on a window now gone.
    xdotool({"windowfocus", "--sync", w});
    e2e::DemoProgram::SignIn(w, QStringLiteral("demo"), QStringLiteral("wrong"));
    const e2e::ShownWindow box = e2e::waitForWindow(
        first, [](const e2e::ShownWindow& s) { return s.name == QLatin1String("Sign-in failed"); }, 60000);
    ASSERT_FALSE(box.isEmpty()) << readAll(demo.Log()).toStdString() << demo.ClientLog().right(3000).toStdString();
    // Over the login window, as its modal box.
    EXPECT_TRUE(e2e::windowRect(w).contains(box.rect.center()))
        << "the box's middle is at " << box.rect.center().x() << "," << box.rect.center().y();
    xdotool({"mousemove", "0", "0"});
    // Drawn: the reason on the box's light band.
    EXPECT_TRUE(waitUntil([&] { return e2e::grabScreen(box.rect).pixelColor(10, 70) == QColor(232, 235, 242); }));
    e2e::saveScreenshot(QStringLiteral("signin-failed-box"), box.rect.adjusted(-5, -5, 5, 5));
    // Behind the box the window left its busy view for the login form: its light panel is back.
    const QRect behind = e2e::windowRect(w);
    EXPECT_TRUE(waitUntil([&] { return e2e::grabScreen(behind).pixelColor(25, 350).lightness() > 200; }))
        << "the window behind the box is not at its login form";
    e2e::saveScreenshot(QStringLiteral("signin-failed-behind"), behind);

    e2e::clickAt(box.id, QPoint(box.rect.width() - 42, box.rect.height() - 20));
    // The program started anew shows its login form (281 wide) under another process id.
    qint64 again = 0;
    EXPECT_TRUE(waitUntil(
        [&] {
            for (const QByteArray& id :
                 xdotool({"search", "--onlyvisible", "--name", QString::fromUtf8("聿川OA沃澜")}).split('\n')) {
                const qint64 pid = xdotool({"getwindowpid", QString::fromLatin1(id)}).toLongLong();
                if (!id.isEmpty() && pid > 0 && pid != first && e2e::windowRect(QString::fromLatin1(id)).width() == 281)
                    again = pid;
            }
            return again != 0;
        },
        60000))
        << "no login form of a new program";
    EXPECT_TRUE(waitUntil([&] { return demo.Client().state() == QProcess::NotRunning; }, 30000))
        << "the first program stayed";
    // The new program is not this test's child.
    if (again > 0)
        ::kill(pid_t(again), SIGKILL);
}

} // namespace
