// The file manager's "show item" call against a fake file manager on a private bus of the test's
// own: whatever a received file is called, exactly one item reaches the file manager, and it is
// that file's address.

#include "platform/file_manager.h"

#include "support/fake_file_manager.h"
#include "support/wait.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QTemporaryDir>
#include <QUrl>
#include <algorithm>
#include <gtest/gtest.h>
#include <memory>

using testsupport::waitUntil;

namespace {

// The bus of the test's own with the fake file manager on it, and the caller's connection beside it.
class FileManagerCall : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_folder.isValid());
        ASSERT_TRUE(m_bus.IsRunning()) << m_bus.Error().toStdString();
        m_caller = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(m_bus.Address(), m_callerName));
        ASSERT_TRUE(m_caller->isConnected()) << m_caller->lastError().message().toStdString();
    }

    void TearDown() override {
        m_caller.reset();
        QDBusConnection::disconnectFromBus(m_callerName);
    }

    QTemporaryDir m_folder;
    testsupport::FileManagerBus m_bus;
    const QString m_callerName = QStringLiteral("file-manager-caller");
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
        ASSERT_TRUE(waitUntil([&] { return m_bus.Calls().size() > seen; }, 10000)) << "the file manager heard nothing";
        const QDBusMessage call = m_bus.Calls().at(seen++);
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
    EXPECT_EQ(m_bus.Calls().size(), seen) << "more calls than items shown";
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
