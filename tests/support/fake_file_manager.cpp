/*
 * Runs a private session bus and puts a recording file manager on it. The constructor writes the
 * bus configuration, starts dbus-daemon, reads the address it prints, connects back to it,
 * registers the object and takes the file manager's name last. The first step that fails sets the
 * error text and returns, which leaves IsRunning() false. Calls arrive through Qt's dispatch and
 * are kept in a list behind a mutex, from which the test takes copies.
 */
#include "support/fake_file_manager.h"

#include "support/wait.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusVirtualObject>
#include <QFile>
#include <QStandardPaths>
#include <atomic>
#include <csignal>
#include <mutex>
#include <sys/prctl.h>

namespace testsupport {

namespace {

const QString kFileManagerName = QStringLiteral("org.freedesktop.FileManager1");
const QString kFileManagerPath = QStringLiteral("/org/freedesktop/FileManager1");

} // namespace

// Called on the thread that made it (the connection posts each call there) while the test reads
// the calls, hence the lock.
class RecordingFileManager : public QDBusVirtualObject {
public:
    explicit RecordingFileManager(FileManagerBus::FileManager kind) : m_kind(kind) {}
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        // Anything else is answered as a file manager answers it: a test can wait for that answer
        // to know every earlier one came.
        if (message.interface() != kFileManagerName || message.member() != QLatin1String("ShowItems")) {
            connection.send(message.createErrorReply(QDBusError::UnknownMethod, message.member()));
            return true;
        }
        {
            // The call is stored before any reply goes out, so a caller that has its answer finds
            // the call in Calls(). The lock ends with this block and is not held while sending.
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_calls << message;
        }
        if (m_kind == FileManagerBus::FileManager::Refuses)
            connection.send(message.createErrorReply(QDBusError::Failed, QStringLiteral("cannot show that")));
        else if (m_kind != FileManagerBus::FileManager::Silent)
            connection.send(message.createReply());
        // True also for the silent kind: it tells Qt that the message was dealt with, whereas
        // false would make Qt send an error reply of its own.
        return true;
    }
    QList<QDBusMessage> Calls() const {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }

private:
    const FileManagerBus::FileManager m_kind;
    mutable std::mutex m_mutex;
    QList<QDBusMessage> m_calls;
};

FileManagerBus::FileManagerBus(FileManager kind) : m_fileManager(std::make_unique<RecordingFileManager>(kind)) {
    // Qt keeps connections by name for the whole process, and connecting under a name in use
    // returns the existing connection. The counter gives each bus its own name:
    // fake-file-manager-1, then fake-file-manager-2.
    static std::atomic<int> instances{0};
    m_connectionName = QStringLiteral("fake-file-manager-%1").arg(++instances);
    if (!m_folder.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return;
    }
    // No service folder but the one a file manager that fails to start needs, so nothing real is
    // ever started on it.
    QString services;
    if (kind == FileManager::FailsToStart) {
        // The program named false exits at once, so the bus starts it on demand and never sees the
        // name taken. The service file is closed when this block ends, before the daemon starts.
        const QString fails = QStandardPaths::findExecutable(QStringLiteral("false"));
        QFile service(m_folder.filePath(QStringLiteral("org.freedesktop.FileManager1.service")));
        if (fails.isEmpty() || !service.open(QIODevice::WriteOnly)) {
            m_error = QStringLiteral("no service file for a file manager that fails to start");
            return;
        }
        service.write(QStringLiteral("[D-BUS Service]\nName=%1\nExec=%2\n").arg(kFileManagerName, fails).toUtf8());
        services = QStringLiteral("<servicedir>%1</servicedir>").arg(m_folder.path());
    }
    // Its policy lets every message be received: refused one, Qt drops its connection and libdbus
    // aborts.
    const QString config = m_folder.filePath(QStringLiteral("bus.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) {
        m_error = QStringLiteral("cannot write ") + config;
        return;
    }
    // The daemon picks the socket's name inside the temporary folder, which is why the address has
    // to be read from its output. Both values go in through one arg() call, so a percent sign in
    // the folder's path is not taken for a place marker.
    file.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                              "<busconfig><type>session</type><listen>unix:dir=%1</listen><auth>EXTERNAL</auth>%2"
                              "<policy context=\"default\"><allow send_destination=\"*\"/>"
                              "<allow receive_sender=\"*\"/><allow own=\"*\"/></policy></busconfig>\n")
                   .arg(m_folder.path(), services)
                   .toUtf8());
    // Closing writes out what is still buffered; the daemon reads this file as soon as it starts.
    file.close();
    m_daemon.setProgram(QStringLiteral("dbus-daemon"));
    // Without --nofork the daemon could leave the process that m_daemon watches, and neither
    // kill() nor the signal below would reach it.
    m_daemon.setArguments(
        {QStringLiteral("--config-file=") + config, QStringLiteral("--print-address"), QStringLiteral("--nofork")});
    // The daemon ends with the test program, however that ends.
    m_daemon.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    // Linux ties that signal to the end of the thread that started the child, so make this object
    // on a thread that lives at least as long as it does.
    m_daemon.start();
    if (!m_daemon.waitForStarted(10000)) {
        m_error = QStringLiteral("no dbus-daemon: ") + m_daemon.errorString();
        return;
    }
    if (!waitUntil([&] { return m_daemon.canReadLine(); }, 10000)) {
        m_error = QStringLiteral("the bus printed no address");
        return;
    }
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();

    // This variable is just a handle: the connection stays open under its name until the
    // destructor disconnects it.
    QDBusConnection service = QDBusConnection::connectToBus(m_address, m_connectionName);
    if (!service.isConnected()) {
        m_error = QStringLiteral("no connection to the bus: ") + service.lastError().message();
        return;
    }
    // The object comes before the name, so whoever finds the name on the bus also finds something
    // that answers at the path.
    if (!service.registerVirtualObject(kFileManagerPath, m_fileManager.get())) {
        m_error = QStringLiteral("the file manager's object was refused");
        return;
    }
    if (kind != FileManager::None && kind != FileManager::FailsToStart && !SetFileManagerGone(false)) {
        m_error = QStringLiteral("the file manager's name was refused");
        return;
    }
    m_running = true;
}

bool FileManagerBus::SetFileManagerGone(bool gone) {
    // Looks up the open connection by its name. Just the bus name is given up or taken again; the
    // object stays registered and keeps its recorded calls.
    QDBusConnection service(m_connectionName);
    return gone ? service.unregisterService(kFileManagerName) : service.registerService(kFileManagerName);
}

FileManagerBus::~FileManagerBus() {
    // The connection goes before the object it dispatches to.
    QDBusConnection::disconnectFromBus(m_connectionName);
    if (m_daemon.state() != QProcess::NotRunning) {
        // The wait lets the daemon end before the members go, so the temporary folder is removed
        // after its last user.
        m_daemon.kill();
        m_daemon.waitForFinished(10000);
    }
}

QList<QDBusMessage> FileManagerBus::Calls() const {
    return m_fileManager->Calls();
}

} // namespace testsupport
