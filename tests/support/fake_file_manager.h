#pragma once

// A session bus of the test's own with a fake file manager on it: a dbus-daemon that starts
// nothing real and org.freedesktop.FileManager1 on a connection of this process, which records
// every ShowItems call and answers it as a file manager does, or as the kind of file manager the
// test asks for. A program shows items there when its DBUS_SESSION_BUS_ADDRESS is Address(); this
// process's own callers connect to Address() by name.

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
    // Who answers to the file manager's name.
    enum class FileManager {
        // A file manager that shows what it is asked to and says so.
        Answers,
        // Nobody, and nothing the bus could start.
        None,
        // One that answers every call with an error.
        Refuses,
        // One that takes every call and never answers.
        Silent,
        // Nobody; the bus starts one on demand, which ends at once without taking the name.
        FailsToStart,
    };

    explicit FileManagerBus(FileManager kind = FileManager::Answers);
    ~FileManagerBus();
    FileManagerBus(const FileManagerBus&) = delete;
    FileManagerBus& operator=(const FileManagerBus&) = delete;

    // Whether the bus runs with what was asked for on it; why not, in Error().
    bool IsRunning() const { return m_running; }
    QString Error() const { return m_error; }
    // The bus's address, as DBUS_SESSION_BUS_ADDRESS takes it.
    QString Address() const { return m_address; }

    // The file manager of this process leaves the bus (false: it comes back); whether the bus
    // agreed. Only for a bus made with a file manager on it.
    bool SetFileManagerGone(bool gone);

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
