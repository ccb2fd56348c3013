/*
 * Runs a private PulseAudio daemon for audio tests, with a null sink as speaker and a sine source
 * as microphone. The constructor starts it on a socket in a temporary directory and polls until it
 * answers, leaving either m_running set or a reason in m_error. Clients find it through
 * Environment, given to child processes or copied into this one. What is played into the null sink
 * can be read back from its monitor, as RecordOutput and Listen do through parec.
 */
#include "support/pulse_server.h"

#include "support/wait.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>

#include <csignal>
#include <sys/prctl.h>

namespace testsupport {

namespace {

QString socketPath(const QTemporaryDir& dir) {
    return dir.path() + QStringLiteral("/native");
}

// parec's arguments for the null sink's monitor, 16-bit mono at `rate`.
QStringList monitorArguments(int rate) {
    return {QStringLiteral("--raw"),
            QStringLiteral("--format=s16le"),
            QStringLiteral("--channels=1"),
            QStringLiteral("--rate=%1").arg(rate),
            QStringLiteral("--latency-msec=20"),
            QStringLiteral("-d"),
            QStringLiteral("vantrel_out.monitor")};
}

// Asks through a real client connection, since a socket file alone doesn't show that the daemon
// serves it. A pactl that hangs for five seconds counts as no answer.
bool answers(const QProcessEnvironment& env) {
    QProcess info;
    info.setProcessEnvironment(env);
    info.start(QStringLiteral("pactl"), {QStringLiteral("info")});
    return info.waitForFinished(5000) && info.exitStatus() == QProcess::NormalExit && info.exitCode() == 0;
}

} // namespace

PulseServer::PulseServer(int sineHz) {
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("pulseaudio"));
    if (daemon.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("pactl")).isEmpty()) {
        m_error = QStringLiteral("pulseaudio or pactl is not installed");
        return;
    }
    m_daemon = std::make_unique<QProcess>();
    m_daemon->setProcessEnvironment(Environment());
    m_daemon->setProcessChannelMode(QProcess::MergedChannels);
    m_daemon->setStandardOutputFile(m_dir.path() + QStringLiteral("/daemon.log"));
    // The daemon ends with the test program, however that ends.
    m_daemon->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    // With -n the default script is not loaded, so the daemon has just the modules named here.
    // Staying in the foreground keeps it the direct child, whose process id Hold and the
    // destructor signal; the idle time of -1 keeps it up while no client is connected.
    m_daemon->start(
        daemon, {QStringLiteral("-n"), QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                 QStringLiteral("--disable-shm=yes"), QStringLiteral("--use-pid-file=no"),
                 QStringLiteral("--system=no"), QStringLiteral("-L"),
                 QStringLiteral("module-native-protocol-unix socket=%1 auth-anonymous=1").arg(socketPath(m_dir)),
                 QStringLiteral("-L"), QStringLiteral("module-null-sink sink_name=vantrel_out"), QStringLiteral("-L"),
                 QStringLiteral("module-sine-source source_name=vantrel_mic frequency=%1").arg(sineHz)});
    if (!m_daemon->waitForStarted(5000)) {
        m_error = QStringLiteral("pulseaudio did not start");
        return;
    }
    // The socket appears once the modules are loaded; the daemon then answers.
    const QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired() && m_daemon->state() == QProcess::Running) {
        if (QFile::exists(socketPath(m_dir)) && answers(Environment())) {
            m_running = true;
            return;
        }
        // Serves as the pause between attempts and also notices the daemon's exit, which ends the
        // loop before the deadline.
        m_daemon->waitForFinished(50);
    }
    QFile log(m_dir.path() + QStringLiteral("/daemon.log"));
    log.open(QIODevice::ReadOnly);
    // Reached on timeout and on early exit alike; the end of the log, at most 2000 bytes, goes
    // into the message.
    m_error = QStringLiteral("pulseaudio did not answer: ") + QString::fromLocal8Bit(log.readAll().right(2000));
}

PulseServer::~PulseServer() {
    if (m_daemon && m_daemon->state() != QProcess::NotRunning) {
        // A held server would take the end only once let go.
        Hold(false);
        m_daemon->terminate();
        if (!m_daemon->waitForFinished(5000))
            m_daemon->kill();
        // Collects the process after a kill; when it has already ended, this returns at once.
        m_daemon->waitForFinished(5000);
    }
}

QString PulseServer::Address() const {
    return QStringLiteral("unix:") + socketPath(m_dir);
}

QProcessEnvironment PulseServer::Environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PULSE_SERVER"), Address());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.path());
    // The client library reads its cookie and configuration under HOME.
    env.insert(QStringLiteral("HOME"), m_dir.path());
    env.insert(QStringLiteral("PULSE_CONFIG_PATH"), m_dir.path());
    return env;
}

// Changes the environment of the whole process, so it has to come before the audio client
// connects. HOME is left as it was, because other code in this process may depend on it.
void PulseServer::UseInThisProcess() const {
    const QProcessEnvironment env = Environment();
    for (const char* name : {"PULSE_SERVER", "XDG_RUNTIME_DIR", "PULSE_CONFIG_PATH"})
        qputenv(name, env.value(QLatin1String(name)).toLocal8Bit());
}

QByteArray PulseServer::RecordOutput(int ms, int rate) const {
    QProcess rec;
    rec.setProcessEnvironment(Environment());
    rec.start(QStringLiteral("parec"), monitorArguments(rate));
    if (!rec.waitForStarted(5000))
        return {};
    // Two bytes per mono sample: 500 ms at 8000 Hz is 8000 * 2 * 500 / 1000 = 8000 bytes.
    const qsizetype want = qsizetype(rate) * 2 * ms / 1000;
    // Events go on meanwhile: players of this process are fed from its event loop.
    QByteArray out;
    waitUntil(
        [&] {
            out += rec.readAllStandardOutput();
            return out.size() >= want || rec.state() != QProcess::Running;
        },
        ms + 10000);
    rec.kill();
    rec.waitForFinished(5000);
    // Chunks can overshoot the wanted length, so the surplus is cut. If parec ends early or the
    // wait runs out, the result is shorter, and callers must check its size.
    return out.left(want);
}

// Keeps a recorder attached to the monitor for as long as the caller holds the returned process.
// It is handed over only after the first bytes have reached its file, so the stream is already
// flowing; null means that parec failed to start, ended or stayed silent for ten seconds.
std::unique_ptr<QProcess> PulseServer::Listen() const {
    // What it hears goes to a file: a pipe nobody reads would fill and stop it.
    static int s_listeners = 0;
    // The counter is shared by all servers in the process, so each listener writes to a file of
    // its own.
    const QString heard = m_dir.filePath(QStringLiteral("heard-%1.raw").arg(++s_listeners));
    auto listener = std::make_unique<QProcess>();
    listener->setProcessEnvironment(Environment());
    listener->setStandardOutputFile(heard);
    listener->setStandardErrorFile(QProcess::nullDevice());
    listener->start(QStringLiteral("parec"), monitorArguments(8000));
    if (!listener->waitForStarted(5000) ||
        !waitUntil([&] { return QFileInfo(heard).size() > 0 || listener->state() != QProcess::Running; }, 10000) ||
        listener->state() != QProcess::Running)
        return nullptr;
    return listener;
}

void PulseServer::Hold(bool held) const {
    // The id is 0 when no daemon runs, and kill with 0 would signal the whole process group, the
    // test included.
    if (m_daemon && m_daemon->processId() > 0)
        ::kill(pid_t(m_daemon->processId()), held ? SIGSTOP : SIGCONT);
}

// The first call starts the server and points this process at it; later calls get the same one. A
// failed start is remembered too, so callers then get null each time without another wait.
PulseServer* PulseServer::Shared() {
    static const std::unique_ptr<PulseServer> server = [] {
        auto made = std::make_unique<PulseServer>();
        if (!made->IsRunning()) {
            qWarning("no private audio server: %s", qPrintable(made->Error()));
            return std::unique_ptr<PulseServer>();
        }
        made->UseInThisProcess();
        return made;
    }();
    return server.get();
}

QProcessEnvironment NoServerEnvironment() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:/nonexistent/vantrel-no-audio"));
    // No autospawn of a daemon either.
    env.insert(QStringLiteral("PULSE_NO_AUTOSPAWN"), QStringLiteral("1"));
    return env;
}

} // namespace testsupport
