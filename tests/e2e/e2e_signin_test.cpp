// The real program signed in through a real X server: fake_oa_server and vantrelPro (xcb) from a
// temporary copy of the program folder; the login form comes up without the browser engine
// loaded; the demo account is typed into it with xdotool, and the fakes' log shows the OA login,
// the accepted messaging login, the paging thread's requests from its own port, the status and,
// after Alt+F4 with the close action set to exit, the logout.

#include "e2e_program.h"
#include "shell/setup_data.h"

#include <gtest/gtest.h>

using e2e::readAll;
using e2e::xdotool;
using testsupport::waitUntil;

namespace {

class E2eSignIn : public e2e::DemoTest {};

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
    // The login window shows no page: the program starts without the browser engine's
    // libraries, and loads them with the signed-in window's first page.
    const QString maps = QStringLiteral("/proc/%1/maps").arg(demo.Client().processId());
    EXPECT_FALSE(readAll(maps).contains(QStringLiteral("libQt6WebEngineCore")));
    EXPECT_FALSE(readAll(maps).contains(QStringLiteral("libvantrel_browser")));
    e2e::DemoProgram::SignIn(w, QStringLiteral("demo"), QStringLiteral("demo123"));

    const QString log = demo.Log();
    EXPECT_TRUE(demo.LogShows(QStringLiteral("oa login accepted: demo"))) << readAll(log).toStdString();
    EXPECT_TRUE(waitUntil([&] { return readAll(maps).contains(QStringLiteral("libQt6WebEngineCore")); }, 30000));
    EXPECT_TRUE(demo.LogShows(QStringLiteral("login accepted: demo")));
    EXPECT_TRUE(demo.LogShows(QStringLiteral("udp type 16 "))) << readAll(log).toStdString();

    xdotool({"key", "--window", w, "alt+F4"});
    EXPECT_TRUE(demo.LogShows(QStringLiteral("logout of"), 30000)) << readAll(log).toStdString();
    // The paging thread runs with its own socket: when it is stopped it sends its own logout,
    // beside the session's.
    EXPECT_TRUE(waitUntil([&] { return readAll(log).count(QStringLiteral("logout of 1000")) >= 2; }, 30000))
        << readAll(log).toStdString();
    EXPECT_TRUE(demo.Client().waitForFinished(30000));
}

} // namespace
