// The file manager's "show item" call against a fake file manager on a private bus of the test's
// own: whatever a received file is called, exactly one item reaches the file manager, and it is
// that file's address.

#include "platform/file_manager.h"

#include "support/wait.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>
#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>

using testsupport::waitUntil;

namespace {

const QString kFileManagerName = QStringLiteral("org.freedesktop.FileManager1");
const QString kFileManagerPath = QStringLiteral("/org/freedesktop/FileManager1");

// Records every ShowItems call it receives and answers it as a file manager does.
class RecordingFileManager : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() != kFileManagerName || message.member() != QLatin1String("ShowItems"))
            return false;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_calls << message;
        }
        connection.send(message.createReply());
        return true;
    }
    QList<QDBusMessage> Calls() const {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }

private:
    mutable std::mutex m_mutex;
    QList<QDBusMessage> m_calls;
};

// A bus daemon of the test's own, with no service folders (nothing real is ever started on it),
// the fake file manager on one connection and the caller's connection beside it.
class FileManagerCall : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_folder.isValid());
        // A session bus without service folders, so nothing real is ever started on it. Its policy
        // lets every message be received: refused one, Qt drops its connection and libdbus aborts.
        const QString config = m_folder.filePath(QStringLiteral("bus.conf"));
        QFile file(config);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                  " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                  "<busconfig><type>session</type><listen>unix:dir=%1</listen><auth>EXTERNAL</auth>"
                                  "<policy context=\"default\"><allow send_destination=\"*\"/>"
                                  "<allow receive_sender=\"*\"/><allow own=\"*\"/></policy></busconfig>\n")
                       .arg(m_folder.path())
                       .toUtf8());
        file.close();
        m_daemon.setProgram(QStringLiteral("dbus-daemon"));
        m_daemon.setArguments({QStringLiteral("--config-file=") + config, QStringLiteral("--print-address"),
                               QStringLiteral("--nofork")});
        m_daemon.start();
        ASSERT_TRUE(m_daemon.waitForStarted(10000)) << "no dbus-daemon: " << m_daemon.errorString().toStdString();
        ASSERT_TRUE(waitUntil([&] { return m_daemon.canReadLine(); }, 10000)) << "the bus printed no address";
        const QString address = QString::fromUtf8(m_daemon.readLine()).trimmed();

        m_service = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, m_serviceName));
        ASSERT_TRUE(m_service->isConnected()) << m_service->lastError().message().toStdString();
        ASSERT_TRUE(m_service->registerVirtualObject(kFileManagerPath, &m_fileManager));
        ASSERT_TRUE(m_service->registerService(kFileManagerName));
        m_caller = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, m_callerName));
        ASSERT_TRUE(m_caller->isConnected()) << m_caller->lastError().message().toStdString();
    }

    void TearDown() override {
        m_caller.reset();
        m_service.reset();
        QDBusConnection::disconnectFromBus(m_callerName);
        QDBusConnection::disconnectFromBus(m_serviceName);
        if (m_daemon.state() != QProcess::NotRunning) {
            m_daemon.kill();
            m_daemon.waitForFinished(10000);
        }
    }

    QTemporaryDir m_folder;
    QProcess m_daemon;
    const QString m_serviceName = QStringLiteral("fake-file-manager");
    const QString m_callerName = QStringLiteral("file-manager-caller");
    RecordingFileManager m_fileManager;
    std::unique_ptr<QDBusConnection> m_service;
    std::unique_ptr<QDBusConnection> m_caller;
};

// A URI as a file manager reads it: printable ASCII only, nothing left raw.
bool isPlainUri(const QString& text) {
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() > 0x20 && c.unicode() < 0x7f; });
}

TEST_F(FileManagerCall, EveryNameReachesTheFileManagerAsExactlyItsOwnAddress) {
    const struct {
        const char* what;
        QString name;
    } rows[] = {
        {"plain", QStringLiteral("report.txt")},
        {"comma", QStringLiteral("a,b.txt")},
        // A comma followed by an address of the sender's choosing.
        {"comma and an address", QStringLiteral("x,https:evil.example")},
        {"quotes", QStringLiteral("it's \"quoted\".txt")},
        {"newline", QStringLiteral("two\nlines.txt")},
        {"leading dash", QStringLiteral("--help -rf.txt")},
        {"right-to-left mark", QString::fromUtf16(u"\u200Fexe.txt")},
        {"Chinese", QString::fromUtf16(u"报告 二〇二四.docx")},
        // Characters an address gives a meaning of its own.
        {"percent", QStringLiteral("100%41.txt")},
        {"query and fragment", QStringLiteral("what?#1.txt")},
    };
    qsizetype seen = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // The receive folder's own name is no simpler than the file's.
        const QString path = m_folder.path() + QStringLiteral("/recv, files/") + row.name;
        ASSERT_TRUE(platform::showItemInFileManager(path, *m_caller));
        ASSERT_TRUE(waitUntil([&] { return m_fileManager.Calls().size() > seen; }, 10000))
            << "the file manager heard nothing";
        const QDBusMessage call = m_fileManager.Calls().at(seen++);
        // One list of URIs and the startup id, nothing more.
        ASSERT_EQ(call.signature(), QStringLiteral("ass"));
        const QStringList items = call.arguments().at(0).toStringList();
        ASSERT_EQ(items.size(), 1) << items.join(QLatin1Char('|')).toStdString();
        const QString& item = items.front();
        EXPECT_TRUE(isPlainUri(item)) << item.toStdString();
        const QUrl url(item, QUrl::StrictMode);
        EXPECT_TRUE(url.isValid()) << item.toStdString();
        EXPECT_EQ(url.scheme(), QStringLiteral("file"));
        EXPECT_EQ(url.toLocalFile(), path) << item.toStdString();
        EXPECT_EQ(call.arguments().at(1).toString(), QString());
    }
    EXPECT_EQ(m_fileManager.Calls().size(), seen) << "more calls than items shown";
}

// Without a bus the call says so, and the caller opens the folder instead.
TEST(FileManagerCallWithoutBus, SaysItCouldNot) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString name = QStringLiteral("no-bus");
    {
        const QDBusConnection none =
            QDBusConnection::connectToBus(QStringLiteral("unix:path=") + folder.filePath(QStringLiteral("none")), name);
        EXPECT_FALSE(platform::showItemInFileManager(folder.filePath(QStringLiteral("a.txt")), none));
    }
    QDBusConnection::disconnectFromBus(name);
}

} // namespace
