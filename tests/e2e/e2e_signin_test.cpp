// The real program signed in through a real X server: fake_oa_server and vantrelPro (xcb) from a
// temporary copy of the program folder; the demo account is typed into the login form with
// xdotool, and the fakes' log shows the OA login, the accepted messaging login, the paging
// thread's requests from its own port, the status and, after Alt+F4 with the close action set to
// exit, the logout.

#include "e2e/e2e_desktop.h"
#include "shell/setup_data.h"
#include "support/wait.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using testsupport::waitUntil;

namespace {

using e2e::binFolder;
using e2e::readAll;
using e2e::xdotool;

TEST(E2eSignIn, DemoAccountSignsInThroughTheXServerAndLogsOutOnAltF4) {
    if (qgetenv("DISPLAY").isEmpty() || QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        GTEST_SKIP() << "needs an X server (xvfb-run) and xdotool";
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const QString prog = work.path() + QStringLiteral("/prog/");
    QDir().mkpath(prog);
    // The program folder as installed: the program and what lies beside it.
    QProcess copy;
    copy.start(QStringLiteral("cp"),
               {QStringLiteral("-r"), binFolder() + QStringLiteral("vantrelPro"),
                binFolder() + QStringLiteral("Language"), binFolder() + QStringLiteral("theme"),
                binFolder() + QStringLiteral("setting.ini"), binFolder() + QStringLiteral("msg.wav"),
                binFolder() + QStringLiteral("login_process.swf"), prog});
    ASSERT_TRUE(copy.waitForFinished(60000));
    ASSERT_TRUE(QFile::exists(prog + QStringLiteral("vantrelPro")));

    const QString log = work.path() + QStringLiteral("/fake.log");
    QProcess server;
    server.start(binFolder() + QStringLiteral("fake_oa_server"),
                 {QStringLiteral("--program-folder"), prog, QStringLiteral("--log"), log});
    ASSERT_TRUE(server.waitForStarted(20000));
    QByteArray out;
    ASSERT_TRUE(waitUntil(
        [&] {
            out += server.readAllStandardOutput();
            return out.contains("ready");
        },
        30000));

    // Close action exit, and the organisation paged by the paging thread.
    CSetupData setup;
    ASSERT_EQ(setup.Load(prog + QStringLiteral("VantrelSetupFile.QN")), 1);
    setup.m_closeAction = 1;
    setup.m_asyncUserList = 1;
    ASSERT_EQ(setup.Save(prog + QStringLiteral("VantrelSetupFile.QN")), 1);

    QProcess client;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("HOME"), work.path() + QStringLiteral("/home"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), work.path() + QStringLiteral("/home/data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), work.path() + QStringLiteral("/home/config"));
    client.setProcessEnvironment(env);
    client.setProcessChannelMode(QProcess::MergedChannels);
    client.start(prog + QStringLiteral("vantrelPro"), {});
    ASSERT_TRUE(client.waitForStarted(20000));

    QByteArray window;
    ASSERT_TRUE(waitUntil(
        [&] {
            window =
                xdotool({"search", "--onlyvisible", "--name", QString::fromUtf8("聿川OA沃澜")}).split('\n').value(0);
            return !window.isEmpty();
        },
        60000))
        << client.readAll().toStdString();
    const QString w = QString::fromLatin1(window);
    // The user and password fields of the login form, then the sign-in button.
    xdotool({"mousemove", "--window", w, "140", "267", "click", "1"});
    xdotool({"type", "--window", w, "--delay", "30", "demo"});
    xdotool({"mousemove", "--window", w, "140", "315", "click", "1"});
    xdotool({"type", "--window", w, "--delay", "30", "demo123"});
    xdotool({"mousemove", "--window", w, "140", "477", "click", "1"});

    const auto logHas = [&](const QString& pattern) {
        return QRegularExpression(pattern).match(readAll(log)).hasMatch();
    };
    EXPECT_TRUE(waitUntil([&] { return logHas(QStringLiteral("oa login accepted: demo")); }, 60000))
        << readAll(log).toStdString();
    EXPECT_TRUE(waitUntil([&] { return logHas(QStringLiteral("login accepted: demo")); }, 60000));
    EXPECT_TRUE(waitUntil([&] { return logHas(QStringLiteral("udp type 16 ")); }, 60000)) << readAll(log).toStdString();

    xdotool({"key", "--window", w, "alt+F4"});
    EXPECT_TRUE(waitUntil([&] { return logHas(QStringLiteral("logout of")); }, 30000)) << readAll(log).toStdString();
    // The paging thread runs with its own socket: when it is stopped it sends its own logout,
    // beside the session's.
    EXPECT_TRUE(waitUntil([&] { return readAll(log).count(QStringLiteral("logout of 1000")) >= 2; }, 30000))
        << readAll(log).toStdString();
    EXPECT_TRUE(client.waitForFinished(30000));
    client.kill();
    server.terminate();
    server.waitForFinished(5000);
}

} // namespace
