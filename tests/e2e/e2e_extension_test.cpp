// Files handed to the file-manager extension's upload entry reach the running program: the
// launcher is run on two files as a file manager runs it, beside the program in its folder, and
// the demo OA server takes both uploads into the personal file folder.

#include "e2e_program.h"
#include "platform/local_endpoint.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using e2e::readAll;
using testsupport::waitUntil;

namespace {

class E2eExtension : public e2e::DemoTest {};

TEST_F(E2eExtension, FilesFromTheUploadEntryReachTheRunningClientAndAreUploaded) {
    // A runtime folder of the test's own, so no other program's endpoints are found.
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    QProcessEnvironment extra;
    extra.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());

    const QString w = demo.StartClient(0, extra);
    ASSERT_FALSE(w.isEmpty()) << demo.ClientLog().toStdString();
    e2e::DemoProgram::SignIn(w, QStringLiteral("demo"), QStringLiteral("demo123"));
    ASSERT_TRUE(demo.LogShows(QStringLiteral("login accepted: demo"))) << readAll(demo.Log()).toStdString();
    // The signed-in window publishes its endpoint.
    const QString endpoints = runtime.path() + QStringLiteral("/vantrelPro");
    ASSERT_TRUE(waitUntil(
        [&] { return !platform::FindLocalEndpoint(QStringLiteral("聿川OA沃澜"), endpoints).isEmpty(); }, 60000));

    QStringList files;
    const struct {
        const char* name;
        int size;
    } made[] = {{"周报 第1周.txt", 1234}, {"data_2 x.bin", 4321}};
    for (const auto& m : made) {
        const QString path = runtime.path() + QStringLiteral("/") + QString::fromUtf8(m.name);
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(m.size, 'v'));
        files << path;
    }
    QProcess launcher;
    QProcessEnvironment env = e2e::programEnvironment(runtime.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    launcher.setProcessEnvironment(env);
    launcher.setProcessChannelMode(QProcess::ForwardedChannels);
    launcher.start(demo.Prog() + QStringLiteral("VantrelExtLauncher"), files);
    ASSERT_TRUE(launcher.waitForFinished(30000));
    EXPECT_EQ(launcher.exitCode(), 0);

    for (const auto& m : made)
        EXPECT_TRUE(demo.LogShows(QStringLiteral("oa file folder upload: %1 bytes").arg(m.size), 30000))
            << readAll(demo.Log()).toStdString();
    EXPECT_EQ(demo.LogCount(QStringLiteral("oa file folder upload: ")), 2);
    // No second program was started for them.
    EXPECT_EQ(demo.Client().state(), QProcess::Running);
}

} // namespace
