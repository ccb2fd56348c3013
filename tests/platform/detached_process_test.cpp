/*
 * Starts real programs through platform::startDetachedProgram and examines them from outside:
 * /proc shows their descriptors and parent, and a file written by the program shows its folder and
 * environment. The program runs on its own after the call returns, so the successful cases poll
 * with waitUntil, while refused launches are judged at once from the returned value and the error
 * text. The tests rely on Linux's /proc and on sleep and sh being found on the path.
 */
#include "platform/detached_process.h"

#include "support/wait.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

using testsupport::waitUntil;

namespace {

// A file that cannot be opened reads as empty text, so a poll on a process that is not there
// simply fails to match.
QString readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// The parent pid field of /proc/<pid>/stat (after the command's closing parenthesis).
qint64 parentOf(qint64 pid) {
    const QString stat = readAll(QStringLiteral("/proc/%1/stat").arg(pid));
    // The command may itself contain spaces and parentheses, so fields are counted from after the
    // last one. For "42 (a b) S 1 42" the rest is "S 1 42", where field 0 is the state and field 1
    // the parent, 1.
    return stat.mid(stat.lastIndexOf(QLatin1Char(')')) + 2).section(QLatin1Char(' '), 1, 1).toLongLong();
}

// A socket pair and a file left inheritable, as a library's descriptors may be: the started
// program gets none of them, only the standard three.
TEST(DetachedProgram, KeepsOnlyTheStandardDescriptorsAndIsNobodysChild) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    const int file = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(file, 0);
    const std::optional<qint64> pid =
        platform::startDetachedProgram({QStringLiteral("sleep"), {QStringLiteral("30")}, {}, std::nullopt});
    ASSERT_TRUE(pid);
    QStringList descriptors;
    // Until exec the child still shows the forked copies; sleep's own table is what counts.
    EXPECT_TRUE(waitUntil(
        [&] {
            // The entries are links that can lead to devices, pipes or sockets, and QDir leaves
            // such targets out unless System is given.
            descriptors = QDir(QStringLiteral("/proc/%1/fd").arg(*pid))
                              .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
            return readAll(QStringLiteral("/proc/%1/comm").arg(*pid)).trimmed() == QLatin1String("sleep") &&
                   descriptors == QStringList({"0", "1", "2"});
        },
        10000))
        << descriptors.join(' ').toStdString();
    EXPECT_NE(parentOf(*pid), qint64(::getpid()));
    ::kill(pid_t(*pid), SIGKILL);
    ::close(pair[0]);
    ::close(pair[1]);
    ::close(file);
}

TEST(DetachedProgram, RunsInItsFolderWithItsEnvironmentOrSaysWhyNot) {
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const QString out = work.path() + QStringLiteral("/out");
    QProcessEnvironment environment;
    // The environment starts empty rather than as a copy of the test's, so PATH must be supplied
    // for the script to find mv.
    environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    environment.insert(QStringLiteral("GREETING"), QString::fromUtf8("你好 there"));
    // The script writes under a temporary name and renames it last, so once out exists both of its
    // lines are complete. The "sh" after the script becomes $0, which makes out $1.
    const std::optional<qint64> pid = platform::startDetachedProgram(
        {QStringLiteral("sh"),
         {QStringLiteral("-c"),
          QStringLiteral("pwd > \"$1.tmp\"; echo \"$GREETING\" >> \"$1.tmp\"; mv \"$1.tmp\" \"$1\""),
          QStringLiteral("sh"), out},
         work.path(),
         environment});
    ASSERT_TRUE(pid);
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(out); }, 10000));
    EXPECT_EQ(readAll(out), work.path() + QStringLiteral("\n") + QString::fromUtf8("你好 there\n"));

    const struct {
        const char* name;
        platform::DetachedProgram launch;
    } refused[] = {
        {"no such program", {QStringLiteral("/nonexistent/program"), {}, {}, std::nullopt}},
        {"not on the path", {QStringLiteral("no-such-program-anywhere"), {}, {}, std::nullopt}},
        {"no such folder",
         {QStringLiteral("sh"),
          {QStringLiteral("-c"), QStringLiteral("true")},
          work.path() + QStringLiteral("/missing"),
          std::nullopt}},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.name);
        QString error;
        // No polling here: the reason must already be known when the call returns.
        EXPECT_FALSE(platform::startDetachedProgram(r.launch, &error));
        EXPECT_FALSE(error.isEmpty());
    }
}

} // namespace
