#pragma once

// What the tests of the real program share: a temporary copy of the program folder as installed,
// the demo servers of fake_oa_server on it, vantrelPro (xcb) started from it, and xdotool to find
// its windows and to click and type into them.

#include "e2e_support.h"
#include "support/wait.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace e2e {

// Why the tests of the real program cannot run here, or empty.
inline QString missingDisplay() {
    if (qgetenv("DISPLAY").isEmpty() || QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        return QStringLiteral("needs an X server (xvfb-run) and xdotool");
    return {};
}

// The program folder copied into a temporary folder, the demo servers started on it (they write
// their addresses into its settings file) and logging into fake.log.
class DemoProgram {
public:
    DemoProgram()
        : m_prog(m_work.path() + QStringLiteral("/prog/")), m_log(m_work.path() + QStringLiteral("/fake.log")) {}
    ~DemoProgram() {
        m_client.kill();
        m_client.waitForFinished(5000);
        m_server.terminate();
        m_server.waitForFinished(5000);
    }

    // The copy and the servers; false when either failed.
    bool StartServers() {
        if (!m_work.isValid() || !copyProgramFolder(m_prog))
            return false;
        m_server.start(binFolder() + QStringLiteral("fake_oa_server"),
                       {QStringLiteral("--program-folder"), m_prog, QStringLiteral("--log"), m_log});
        if (!m_server.waitForStarted(20000))
            return false;
        QByteArray out;
        return testsupport::waitUntil(
            [&] {
                out += m_server.readAllStandardOutput();
                return out.contains("ready");
            },
            30000);
    }

    // The client on the xcb platform with a home of its own; its visible main window's id, or
    // empty when none appeared.
    QString StartClient() {
        m_client.setProcessEnvironment(programEnvironment(m_work.path()));
        m_client.setProcessChannelMode(QProcess::MergedChannels);
        m_client.start(m_prog + QStringLiteral("vantrelPro"), {});
        if (!m_client.waitForStarted(20000))
            return {};
        QByteArray window;
        testsupport::waitUntil(
            [&] {
                window = xdotool({"search", "--onlyvisible", "--name", QString::fromUtf8("聿川OA沃澜")})
                             .split('\n')
                             .value(0);
                return !window.isEmpty();
            },
            60000);
        return QString::fromLatin1(window);
    }

    // Types the account into the login form of window `w` and signs in.
    static void SignIn(const QString& w, const QString& user, const QString& password) {
        // The user and password fields of the login form, then the sign-in button.
        xdotool({"mousemove", "--window", w, "140", "267", "click", "1"});
        xdotool({"type", "--window", w, "--delay", "30", user});
        xdotool({"mousemove", "--window", w, "140", "315", "click", "1"});
        xdotool({"type", "--window", w, "--delay", "30", password});
        xdotool({"mousemove", "--window", w, "140", "477", "click", "1"});
    }

    // Whether the servers' log came to hold the pattern within the time.
    bool LogShows(const QString& pattern, int timeoutMs = 60000) const {
        const QRegularExpression re(pattern);
        return testsupport::waitUntil([&] { return re.match(readAll(m_log)).hasMatch(); }, timeoutMs);
    }

    const QString& Prog() const { return m_prog; }
    const QString& Log() const { return m_log; }
    QProcess& Client() { return m_client; }

private:
    QTemporaryDir m_work;
    QString m_prog;
    QString m_log;
    QProcess m_server;
    QProcess m_client;
};

// A test of the real program: skipped without an X server, else with the demo servers running.
class DemoTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const QString why = missingDisplay(); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        ASSERT_TRUE(demo.StartServers());
    }
    DemoProgram demo;
};

} // namespace e2e
