#pragma once

// A session bus of the test's own with a fake file manager on it: a dbus-daemon with no service
// folders (nothing real is ever started on it) and org.freedesktop.FileManager1 on a connection of
// this process, which records every ShowItems call and answers it as a file manager does. A
// program shows items there when its DBUS_SESSION_BUS_ADDRESS is Address(); this process's own
// callers connect to Address() by name.

#include <QDBusMessage>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <memory>

namespace testsupport {

class RecordingFileManager;

class FileManagerBus {
public:
    FileManagerBus();
    ~FileManagerBus();
    FileManagerBus(const FileManagerBus&) = delete;
    FileManagerBus& operator=(const FileManagerBus&) = delete;

    // Whether the bus runs with the file manager on it; why not, in Error().
    bool IsRunning() const { return m_running; }
    QString Error() const { return m_error; }
    // The bus's address, as DBUS_SESSION_BUS_ADDRESS takes it.
    QString Address() const { return m_address; }

    // The ShowItems calls received so far, oldest first.
    QList<QDBusMessage> Calls() const;

private:
    QTemporaryDir m_folder;
    QProcess m_daemon;
    QString m_address;
    QString m_connectionName;
    std::unique_ptr<RecordingFileManager> m_fileManager;
    bool m_running = false;
    QString m_error;
};

} // namespace testsupport
