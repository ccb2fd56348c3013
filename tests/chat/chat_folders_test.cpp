#include "chat/chat.h"
#include "chat/chat_display.h"
#include "chat/chat_display_html_view.h"
#include "core/archive_limits.h"
#include "core/qn_utility_language.h"
#include "core/qn_utility_text.h"
#include "support/conversation_fixture.h"
#include "support/eval_js.h"
#include "support/file_bytes.h"
#include "support/packed_folders.h"
#include "support/wait.h"
#include "support/zip_builder.h"
#include "transfer/folder_compression_thread.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

using namespace testsupport;

namespace {

// A chat window that writes down what packing hands on, and what it tells the user.
class FolderChat : public CChat {
public:
    using CChat::CChat;
    QStringList calls;
    QStringList told;
    // Whether sending a file registers it with the send thread (and so counts it).
    bool registers = true;

    void SendFileOrFolder(const QString& path, int folder) override {
        calls << QStringLiteral("SendFileOrFolder:%1:%2").arg(path).arg(folder);
        if (registers)
            ++m_transferCount;
    }
    void SendOfflineFile(const QString& path) override { calls << QStringLiteral("SendOfflineFile:") + path; }
};

class ChatFoldersTest : public ::testing::Test {
protected:
    void SetUp() override {
        chat = std::make_unique<FolderChat>(*f.app, *f.app, f.app->Services(), f.app->Directory(),
                                            f.app->m_notices.WindowQueues(), f.app->Settings(), f.app->m_chatShared);
        chat->m_peerUid = ConversationFixture::kAlice;
        chat->m_peerName = QStringLiteral("Alice");
        chat->m_tell = [this](const QString& text) { chat->told << text; };
        chat->m_now = [] { return QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7)); };
        ASSERT_TRUE(dir.isValid());
    }

    // A stand-in archiver: a shell script with the given body.
    QString fakeArchiver(const QByteArray& body) {
        const QString path = dir.filePath(QStringLiteral("fake7zz"));
        QFile::remove(path);
        writeFile(path, "#!/bin/sh\n" + body);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }
    bool settled() {
        return waitUntil([&] { return chat->PendingFolderJobs() == 0; }, 60000);
    }
    QString folderToSend() {
        const QString folder = dir.filePath(QStringLiteral("docs"));
        writeFile(folder + QStringLiteral("/a.txt"), "alpha");
        writeFile(folder + QStringLiteral("/sub/文件.bin"), QByteArray(5000, '\x02'));
        return folder;
    }

    ConversationFixture f;
    QTemporaryDir dir;
    std::unique_ptr<FolderChat> chat;
};

} // namespace

// The real archiver packs the folder into the own temporary folder; the archive is registered
// and sent offline; received elsewhere, it unpacks beside itself and is deleted.
TEST_F(ChatFoldersTest, APackedFolderTravelsAndUnpacksBesideItself) {
    const int64_t id = chat->m_now().toSecsSinceEpoch();
    chat->SendFolderOffline(folderToSend());
    EXPECT_TRUE(chat->IsPackingFolder(id));
    ASSERT_TRUE(settled());
    const QString archive = chat->FolderArchivePath(QStringLiteral("docs"), chat->m_now());
    EXPECT_TRUE(archive.startsWith(chat->FolderArchiveFolder()));
    EXPECT_TRUE(archive.endsWith(QStringLiteral("/docs.") + CQNUtility::GetTimeStampDigits(chat->m_now()) +
                                 QStringLiteral(".QNFolser7z")));
    EXPECT_EQ(chat->calls, (QStringList{QStringLiteral("SendFileOrFolder:%1:0").arg(archive),
                                        QStringLiteral("SendOfflineFile:") + archive}));
    EXPECT_TRUE(chat->told.isEmpty());
    // Registering the archive counted it; packing takes that back.
    EXPECT_EQ(chat->m_transferCount, 0);
    ASSERT_TRUE(QFileInfo(archive).isFile());

    const QString received = dir.filePath(QStringLiteral("inbox/docs.1.QNFolser7z"));
    QDir().mkpath(dir.filePath(QStringLiteral("inbox")));
    ASSERT_TRUE(QFile::copy(archive, received));
    EXPECT_EQ(chat->UnpackReceivedFolder(received, 0), 1);
    ASSERT_TRUE(settled());
    EXPECT_EQ(readFile(dir.filePath(QStringLiteral("inbox/docs/a.txt"))), QByteArray("alpha"));
    EXPECT_EQ(readFile(dir.filePath(QStringLiteral("inbox/docs/sub/文件.bin"))), QByteArray(5000, '\x02'));
    EXPECT_FALSE(QFile::exists(received));
    // Nothing of the unpacking's own is left beside the folder.
    EXPECT_EQ(
        QDir(dir.filePath(QStringLiteral("inbox"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList{QStringLiteral("docs")});
}

// Without a send thread nothing is registered, and the count does not go below zero.
TEST_F(ChatFoldersTest, ACountNeverFallsForARegistrationThatDidNotHappen) {
    chat->registers = false;
    chat->m_archiver = fakeArchiver("touch \"$2\"\necho 'Everything is Ok'\n");
    chat->SendFolderOffline(folderToSend());
    ASSERT_TRUE(settled());
    EXPECT_EQ(chat->calls.size(), 2);
    EXPECT_EQ(chat->m_transferCount, 0);
}

// A failure shows the archiver's own words; a cancel shows nothing, even when the archiver had
// already finished; neither sends anything, and the partial archive goes.
TEST_F(ChatFoldersTest, FailuresExplainThemselvesAndCancelsStaySilent) {
    struct Case {
        const char* name;
        QByteArray script;
        bool cancel;
        QString told; // with %1 for the archive
    } cases[] = {
        {"archiver error", "touch \"$2\"\necho 'ERROR: No space left'\nexit 2\n", false,
         QStringLiteral("文件夹<%1>压缩失败错误提示：ERROR: No space left\n")},
        {"cancelled while packing", "touch \"$2\"\necho 'Scanning'\nexec sleep 60\n", true, QString()},
        {"cancelled after the verdict", "touch \"$2\"\necho 'Everything is Ok'\n", true, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        chat->calls.clear();
        chat->told.clear();
        chat->m_archiver = fakeArchiver(c.script);
        chat->SendFolderOffline(folderToSend());
        const QString archive = chat->FolderArchivePath(QStringLiteral("docs"), chat->m_now());
        const int64_t id = chat->m_now().toSecsSinceEpoch();
        if (c.cancel) {
            chat->CancelFolderCompression(id);
            EXPECT_FALSE(chat->IsPackingFolder(id));
        }
        ASSERT_TRUE(settled());
        EXPECT_TRUE(chat->calls.isEmpty());
        EXPECT_EQ(chat->told, c.told.isEmpty() ? QStringList() : QStringList{c.told.arg(archive)});
        EXPECT_FALSE(QFile::exists(archive));
    }
}

// Two folders packed within one second get blocks and archives of their own; a cancel stops
// only the one it names.
TEST_F(ChatFoldersTest, FoldersPackedTogetherAreToldApart) {
    chat->m_archiver = fakeArchiver("touch \"$2\"\necho 'Everything is Ok'\n");
    const QString first = folderToSend();
    const QString second = dir.filePath(QStringLiteral("other/docs"));
    writeFile(second + QStringLiteral("/b.txt"), "beta");
    const int64_t id = chat->m_now().toSecsSinceEpoch();
    chat->SendFolderOffline(first);
    chat->SendFolderOffline(second);
    EXPECT_TRUE(chat->IsPackingFolder(id));
    EXPECT_TRUE(chat->IsPackingFolder(id + 1));
    chat->CancelFolderCompression(id);
    EXPECT_FALSE(chat->IsPackingFolder(id));
    EXPECT_TRUE(chat->IsPackingFolder(id + 1));
    ASSERT_TRUE(settled());
    ASSERT_EQ(chat->calls.size(), 2);
    const QString sent = chat->calls[1].mid(QStringLiteral("SendOfflineFile:").size());
    EXPECT_NE(sent, chat->FolderArchivePath(QStringLiteral("docs"), chat->m_now()));
    EXPECT_TRUE(sent.contains(QStringLiteral("QNFolser7z")));
}

// Only a file whose name carries the marker, lying in a folder, is unpacked.
TEST_F(ChatFoldersTest, OnlyReceivedMarkerArchivesAreUnpacked) {
    chat->m_archiver = fakeArchiver("echo 'Everything is Ok'\n");
    const QString archive = dir.filePath(QStringLiteral("in/x.1.QNFolser7z"));
    const QString plain = dir.filePath(QStringLiteral("in/x.zip"));
    writeFile(archive, "a");
    writeFile(plain, "b");
    QDir().mkpath(dir.filePath(QStringLiteral("in/QNFolser7z.dir")));
    QFile::link(archive, dir.filePath(QStringLiteral("in/link.QNFolser7z")));
    const struct {
        QString path;
        int folder;
        int started;
    } cases[] = {
        {archive, 1, 0},
        {plain, 0, 0},
        {dir.filePath(QStringLiteral("in/gone.QNFolser7z")), 0, 0},
        {dir.filePath(QStringLiteral("in/QNFolser7z.dir")), 0, 0},
        {dir.filePath(QStringLiteral("in/link.QNFolser7z")), 0, 0},
        {QString(), 0, 0},
        {archive, 0, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(chat->UnpackReceivedFolder(c.path, c.folder), c.started) << c.path.toStdString();
    ASSERT_TRUE(settled());
}

// Received archives whose entries climb out, name absolute places or are links write nothing
// outside their folder and stay where they are; a plain one unpacks.
TEST_F(ChatFoldersTest, HostileReceivedArchivesWriteNothingOutside) {
    const QString outside = dir.filePath(QStringLiteral("outside"));
    QDir().mkpath(outside);
    const uint32_t linkMode = 0120777u << 16;
    struct Case {
        const char* name;
        QList<ZipEntrySpec> entries;
        bool unpacked;
    } cases[] = {
        {"parent", {ZipEntrySpec("ok.txt", "ok"), ZipEntrySpec("../escape.txt", "x")}, false},
        {"absolute", {ZipEntrySpec((outside + QStringLiteral("/abs.txt")).toUtf8(), "y")}, false},
        {"link",
         {ZipEntrySpec("ln", outside.toUtf8(), false, 0x0314, linkMode), ZipEntrySpec("ln/through.txt", "q")},
         false},
        {"line break in a name", {ZipEntrySpec("a\n/../../escape.txt", "x")}, false},
        {"plain", {ZipEntrySpec("docs/fine.txt", "z")}, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = dir.filePath(QStringLiteral("recv%1/inbox").arg(n++));
        QDir().mkpath(folder);
        const QString archive = folder + QStringLiteral("/docs.1.QNFolser7z");
        ASSERT_TRUE(writeZip(archive, c.entries));
        EXPECT_EQ(chat->UnpackReceivedFolder(archive, 0), 1);
        ASSERT_TRUE(settled());
        EXPECT_TRUE(QDir(outside).isEmpty());
        EXPECT_FALSE(QFile::exists(QFileInfo(folder).absolutePath() + QStringLiteral("/escape.txt")));
        EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("escape.txt"))));
        EXPECT_EQ(QFile::exists(archive), !c.unpacked);
        EXPECT_EQ(QFile::exists(folder + QStringLiteral("/docs/fine.txt")), c.unpacked);
        if (!c.unpacked) {
            EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                      QStringList{QStringLiteral("docs.1.QNFolser7z")});
        }
    }
}

// A received packed folder never replaces or fills up what is already where it lands (a dotfile,
// a folder of the same name, the desktop's autostart folder): each top entry that clashes takes
// the next free name, as received files do.
TEST_F(ChatFoldersTest, ReceivedFoldersNeverReplaceWhatIsThere) {
    using Tree = QMap<QString, QByteArray>;
    struct Case {
        const char* name;
        QString packed; // top entry of the archive, made below work
        QString file;   // a file in it, below the top entry when that is a folder
        QString existing;
        Tree after;
    } cases[] = {
        {".bashrc into a folder holding one", ".bashrc", "", ".bashrc", {{".bashrc", "mine"}, {".bashrc[1]", "new"}}},
        {"a top folder that exists",
         "docs",
         "/new.txt",
         "docs/old.txt",
         {{"docs", "<folder>"}, {"docs/old.txt", "mine"}, {"docs[1]", "<folder>"}, {"docs[1]/new.txt", "new"}}},
        {"the autostart folder",
         ".config",
         "/autostart/run.desktop",
         ".config/autostart/own.desktop",
         {{".config", "<folder>"},
          {".config/autostart", "<folder>"},
          {".config/autostart/own.desktop", "mine"},
          {".config[1]", "<folder>"},
          {".config[1]/autostart", "<folder>"},
          {".config[1]/autostart/run.desktop", "new"}}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString work = dir.filePath(QStringLiteral("work%1").arg(n));
        const QString inbox = dir.filePath(QStringLiteral("home%1").arg(n++));
        writeFile(work + QLatin1Char('/') + c.packed + c.file, "new");
        writeFile(inbox + QLatin1Char('/') + c.existing, "mine");
        const QString archive = inbox + QStringLiteral("/docs.1.QNFolser7z");
        ASSERT_TRUE(packWith7zz(archive, work, {c.packed}));
        EXPECT_EQ(chat->UnpackReceivedFolder(archive, 0), 1);
        ASSERT_TRUE(settled());
        EXPECT_EQ(folderTree(inbox), c.after);
    }
}

// A small archive that unpacks past the limit is refused: nothing of it is left beside the
// archive, and the conversation says why in a block of its own, the archive's name shown as text.
TEST_F(ChatFoldersTest, AFolderPastTheLimitIsRefusedAndSaysWhy) {
    const QString oldLanguage = g_strLangFile;
    g_strLangFile = QStringLiteral(VANTREL_TEST_LANGUAGE_DIR "/Multi_eng.ini");
    g_arrIniLines.clear();
    CQNUtility::SetArchiveLimits({1024 * 1024, CQNUtility::kDefaultArchiveMaxEntries});
    struct Restore {
        QString language;
        ~Restore() {
            CQNUtility::SetArchiveLimits({});
            g_strLangFile = language;
            g_arrIniLines.clear();
        }
    } restore{oldLanguage};
    f.app->m_setup.m_showSidebar = 0;
    chat->show();
    ASSERT_TRUE(waitUntil([&] { return chat->Display()->IsPageLoaded(); }, 20000));

    const QString work = dir.filePath(QStringLiteral("work"));
    const QString inbox = dir.filePath(QStringLiteral("inbox"));
    // 64 MiB of zeros pack into a few kilobytes.
    writeFile(work + QStringLiteral("/docs/zeros.bin"), QByteArray(64 * 1024 * 1024, '\0'));
    writeFile(inbox + QStringLiteral("/keep.txt"), "mine");
    const QString archive = inbox + QStringLiteral("/<b>docs.1.QNFolser7z");
    ASSERT_TRUE(packWith7zz(archive, work, {QStringLiteral("docs")}));
    const QMap<QString, QByteArray> before = folderTree(inbox);

    EXPECT_EQ(chat->UnpackReceivedFolder(archive, 0), 1);
    ASSERT_TRUE(settled());
    EXPECT_EQ(folderTree(inbox), before);
    auto js = [&](const QString& script) { return evalJs(chat->Display()->View(), script, 10000); };
    const QString block = QStringLiteral("document.getElementById('UNPACKSPAN1')");
    ASSERT_TRUE(waitUntil([&] { return js(block + QStringLiteral("!==null")).toBool(); }, 10000));
    const QString text = js(block + QStringLiteral(".textContent")).toString();
    EXPECT_TRUE(text.contains(QStringLiteral("more than the limit of 1.00MB"))) << text.toStdString();
    EXPECT_TRUE(text.contains(archive)) << text.toStdString();
    EXPECT_EQ(js(block + QStringLiteral(".getElementsByTagName('b').length")).toInt(), 0);
}

// What this client packed, in its own temporary folder, is deleted; nothing else that merely
// carries the marker.
TEST_F(ChatFoldersTest, OnlyOwnArchivesAreDeleted) {
    const QString temp = chat->FolderArchiveFolder();
    QDir().mkpath(temp + QStringLiteral("sub"));
    const QString own = temp + QStringLiteral("docs.1.QNFolser7z");
    const QString elsewhere = dir.filePath(QStringLiteral("docs.1.QNFolser7z"));
    const QString ownNoMarker = temp + QStringLiteral("picture.png");
    const QString deeper = temp + QStringLiteral("sub/docs.2.QNFolser7z");
    const QString link = temp + QStringLiteral("link.QNFolser7z");
    const QString climbing = temp + QStringLiteral("../docs.3.QNFolser7z");
    for (const QString& p : {own, elsewhere, ownNoMarker, deeper, climbing})
        writeFile(p, "x");
    ASSERT_TRUE(QFile::link(elsewhere, link));
    const struct {
        QString path;
        bool deleted;
    } cases[] = {
        {elsewhere, false}, {climbing, false}, {ownNoMarker, false},
        {deeper, false},    {link, false},     {temp + QStringLiteral("gone.QNFolser7z"), false},
        {QString(), false}, {own, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(chat->DeleteOwnFolderArchive(c.path), c.deleted) << c.path.toStdString();
    EXPECT_FALSE(QFile::exists(own));
    EXPECT_EQ(readFile(elsewhere), QByteArray("x"));
    EXPECT_TRUE(QFile::exists(ownNoMarker));
    EXPECT_TRUE(QFile::exists(deeper));
}
