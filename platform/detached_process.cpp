/*
 * Starts a program through two forks: the first child opens a new session, forks again and ends,
 * and the second becomes the program through exec. Both report through a close-on-exec pipe, which
 * the parent reads to its end after reaping the first child. A successful exec closes the last
 * write end, so the parent learns of success or failure without waiting for the program itself.
 */
#include "platform/detached_process.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

// What the two forked processes report through the pipe: the program's pid from the first, the
// errno of a failed start from the second. End of file with no failure means the program runs.
struct Report {
    char kind; // 'P' pid, 'E' error
    int value;
};

// A record is far smaller than PIPE_BUF, so each write is atomic and the records of the two
// children cannot mix.
void writeReport(int fd, char kind, int value) {
    const Report r{kind, value};
    ssize_t n;
    do
        n = ::write(fd, &r, sizeof r);
    while (n < 0 && errno == EINTR);
}

// Closes every descriptor from `from` on except `keep`; only calls that are safe after fork.
void closeDescriptorsFrom(int from, int keep) {
#ifdef SYS_close_range
    // An empty range counts as done: with from = 3 and keep = 3 the lower range would be 3 to 2.
    // With keep = 5 the two calls close 3 to 4 and 6 upwards.
    const auto closeRange = [](unsigned first, unsigned last) {
        return first > last || ::syscall(SYS_close_range, first, last, 0) == 0;
    };
    if (closeRange(unsigned(from), unsigned(keep) - 1) && closeRange(unsigned(keep) + 1, ~0U))
        return;
#endif
    // Reached when close_range is not available or fails. sysconf gives -1 for no fixed limit,
    // hence the fallback bound; closing a number that is not open does no harm.
    const long max = ::sysconf(_SC_OPEN_MAX);
    for (int fd = from; fd < (max > 0 ? int(max) : 65536); ++fd)
        if (fd != keep)
            ::close(fd);
}

} // namespace

std::optional<qint64> startDetachedProgram(const DetachedProgram& launch, QString* error) {
    const auto fail = [error](const QString& why) -> std::optional<qint64> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    // Everything the children use is made before the fork: after it only async-signal-safe calls.
    QString path = launch.program;
    // A bare name is looked up in the PATH the program will receive, or in this process's own when
    // the list is empty. A relative path with a slash is left alone and resolves after the chdir,
    // from the working folder.
    if (!path.contains(QLatin1Char('/'))) {
        const QStringList searched = launch.environment && launch.environment->contains(QStringLiteral("PATH"))
                                         ? launch.environment->value(QStringLiteral("PATH")).split(QLatin1Char(':'))
                                         : QStringList();
        path = QStandardPaths::findExecutable(launch.program, searched);
        if (path.isEmpty())
            return fail(QStringLiteral("%1: no such program").arg(launch.program));
    }
    const QByteArray program = QFile::encodeName(path);
    std::vector<QByteArray> argumentBytes{program};
    for (const QString& a : launch.arguments)
        argumentBytes.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    // Pointers are taken once the list is complete; the arrays must then stay unchanged until exec
    // has used them.
    for (QByteArray& a : argumentBytes)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<QByteArray> environmentBytes;
    std::vector<char*> envp;
    if (launch.environment) {
        for (const QString& line : launch.environment->toStringList())
            environmentBytes.push_back(line.toLocal8Bit());
        for (QByteArray& e : environmentBytes)
            envp.push_back(e.data());
        envp.push_back(nullptr);
    }
    const QByteArray folder = QFile::encodeName(launch.workingFolder);

    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    const pid_t first = ::fork();
    if (first < 0) {
        // Saved first, because close may overwrite errno.
        const int e = errno;
        ::close(pipe[0]);
        ::close(pipe[1]);
        return fail(QString::fromLocal8Bit(std::strerror(e)));
    }
    if (first == 0) {
        // The first child only starts the program and ends, so the program is nobody's child.
        ::close(pipe[0]);
        ::setsid();
        const pid_t second = ::fork();
        if (second == 0) {
            // The signal mask survives both fork and exec, so signals blocked in the calling
            // thread would stay blocked in the program.
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            closeDescriptorsFrom(3, pipe[1]);
            if (!folder.isEmpty() && ::chdir(folder.constData()) != 0) {
                writeReport(pipe[1], 'E', errno);
                ::_exit(127);
            }
            if (launch.environment)
                ::execve(argv[0], argv.data(), envp.data());
            else
                ::execv(argv[0], argv.data());
            // Runs only when exec failed, since a successful exec does not return. _exit skips the
            // exit handlers and buffered output copied from the parent.
            writeReport(pipe[1], 'E', errno);
            ::_exit(127);
        }
        writeReport(pipe[1], second < 0 ? 'E' : 'P', second < 0 ? errno : int(second));
        ::_exit(0);
    }
    ::close(pipe[1]);
    int status = 0;
    while (::waitpid(first, &status, 0) < 0 && errno == EINTR) {
    }
    std::optional<qint64> pid;
    int failure = 0;
    // The records can come in either order. For a missing file both arrive, the pid and ENOENT,
    // which is why the failure is tested before the pid below.
    for (;;) {
        Report r{};
        const ssize_t n = ::read(pipe[0], &r, sizeof r);
        if (n < 0 && errno == EINTR)
            continue;
        if (n != ssize_t(sizeof r))
            break;
        if (r.kind == 'P')
            pid = r.value;
        else
            failure = r.value;
    }
    ::close(pipe[0]);
    if (failure != 0)
        return fail(QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(failure))));
    if (!pid)
        return fail(QStringLiteral("%1: could not be started").arg(path));
    return pid;
}

} // namespace platform
