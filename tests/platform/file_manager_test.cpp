// The file manager's "show item" call against a fake file manager on a private bus of the test's
// own: whatever a received file is called, exactly one item reaches the file manager, and it is
// that file's address; where nothing shows it, the caller hears so and opens the folder.

#include "platform/file_manager.h"

#include "support/fake_file_manager.h"
#include "support/wait.h"

#include <QCoreApplication>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCall>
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

// Returns once every answer the file manager on the bus gave the caller before has been handled:
// its answers come in the order it gave them, and a method it does not know is answered too. Not
// a blocking call: the fake answers on this thread.
void settleAnswers(QDBusConnection& caller) {
    const QDBusPendingCall sentinel = caller.asyncCall(QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("NoSuchMethod")));
    ASSERT_TRUE(waitUntil([&] { return sentinel.isFinished(); }, 10000)) << "the file manager answers nothing";
    QCoreApplication::processEvents();
}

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
    int unshown = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // The receive folder's own name is no simpler than the file's.
        const QString path = m_folder.path() + QStringLiteral("/recv, files/") + row.name;
        platform::showItemInFileManager(path, [&] { ++unshown; }, *m_caller);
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
    settleAnswers(*m_caller);
    EXPECT_EQ(unshown, 0) << "the folder opened beside a file manager that showed the item";
}

// Whether the folder opens instead: exactly when nothing took the call, and without waiting for
// the answer's time limit where the bus says at once that nobody is there.
TEST(FileManagerCallUnanswered, TheFolderOpensExactlyWhenNothingShowedTheItem) {
    using Kind = testsupport::FileManagerBus::FileManager;
    constexpr int kLongMs = 120000;
    const struct {
        const char* what;
        Kind kind;
        bool leaves;  // the file manager leaves the bus before the call
        int answerMs; // how long the call waits for an answer
        bool heard;   // the file manager got the call
        bool unshown; // the caller opens the folder
    } rows[] = {
        {"a file manager answers", Kind::Answers, false, kLongMs, true, false},
        // The desktop has none: nobody owns the name and the bus can start nobody.
        {"no file manager", Kind::None, false, kLongMs, false, true},
        {"the file manager left the bus", Kind::Answers, true, kLongMs, false, true},
        {"one the bus starts fails to start", Kind::FailsToStart, false, kLongMs, false, true},
        {"the file manager refuses", Kind::Refuses, false, kLongMs, true, true},
        {"the file manager never answers", Kind::Silent, false, 300, true, true},
    };
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("a.txt"));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        testsupport::FileManagerBus bus(row.kind);
        ASSERT_TRUE(bus.IsRunning()) << bus.Error().toStdString();
        if (row.leaves) {
            ASSERT_TRUE(bus.SetFileManagerGone(true));
        }
        const QString name = QStringLiteral("unanswered-caller");
        {
            QDBusConnection caller = QDBusConnection::connectToBus(bus.Address(), name);
            ASSERT_TRUE(caller.isConnected()) << caller.lastError().message().toStdString();
            int unshown = 0;
            platform::showItemInFileManager(path, [&] { ++unshown; }, caller, row.answerMs);
            if (row.unshown) {
                // Well within the long limit: the bus's own answer decides, not the time.
                EXPECT_TRUE(waitUntil([&] { return unshown > 0; }, 30000)) << "the folder never opened";
            } else {
                ASSERT_TRUE(waitUntil([&] { return !bus.Calls().isEmpty(); }, 10000))
                    << "the file manager heard nothing";
                settleAnswers(caller);
            }
            EXPECT_EQ(unshown, row.unshown ? 1 : 0);
            if (row.heard) {
                ASSERT_EQ(bus.Calls().size(), 1);
                EXPECT_EQ(bus.Calls().front().arguments().value(0).toStringList(),
                          QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)});
            } else {
                EXPECT_TRUE(bus.Calls().isEmpty());
            }
        }
        QDBusConnection::disconnectFromBus(name);
    }
}

// Without a bus the call says so at once, and the caller opens the folder instead.
TEST(FileManagerCallWithoutBus, SaysItCouldNotAtOnce) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString name = QStringLiteral("no-bus");
    {
        const QDBusConnection none =
            QDBusConnection::connectToBus(QStringLiteral("unix:path=") + folder.filePath(QStringLiteral("none")), name);
        int unshown = 0;
        platform::showItemInFileManager(folder.filePath(QStringLiteral("a.txt")), [&] { ++unshown; }, none);
        EXPECT_EQ(unshown, 1);
    }
    QDBusConnection::disconnectFromBus(name);
}

} // namespace
