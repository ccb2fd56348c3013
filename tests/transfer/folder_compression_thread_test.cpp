#include "transfer/folder_compression_thread.h"

#include "core/app_messages.h"
#include "support/file_bytes.h"
#include "support/wait.h"
#include "support/zip_builder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using testsupport::waitUntil;
using testsupport::writeZip;
using testsupport::ZipEntrySpec;

using testsupport::readFile;
using testsupport::writeFile;

namespace {

class Recorder : public platform::MessageObject {
public:
    intptr_t onMessage(platform::Message& message) override {
        reports.push_back({message.msg, message.wParam, message.lParam});
        return 0;
    }
    struct Report {
        uint32_t msg;
        uintptr_t wParam;
        intptr_t lParam;
    };
    std::vector<Report> reports;
};

// A stand-in archiver: a shell script with the given body.
QString fakeArchiver(const QTemporaryDir& dir, const QByteArray& body) {
    const QString path = dir.filePath(QStringLiteral("fake7zz"));
    writeFile(path, "#!/bin/sh\n" + body);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

} // namespace

TEST(FolderCompression, ArgumentListsAndArchiver) {
    CFolderCompressionThread t;
    t.SetArchivePath(QStringLiteral("/tmp/a b QNFolser7z.7z"));
    t.SetFolderPath(QStringLiteral("/home/u/my \"docs\""));
    EXPECT_EQ(t.CompressArguments(), (QStringList{"a", "/tmp/a b QNFolser7z.7z", "/home/u/my \"docs\""}));
    EXPECT_EQ(t.ExtractArguments(), (QStringList{"x", "/tmp/a b QNFolser7z.7z", "-o/home/u/my \"docs\"", "-y"}));
    EXPECT_FALSE(CFolderCompressionThread::FindArchiver().isEmpty());
}

// A real archiver packs a folder and unpacks it elsewhere, byte for byte.
TEST(FolderCompression, PackAndUnpackWithTheRealArchiver) {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("send me"));
    writeFile(folder + QStringLiteral("/a.txt"), "alpha");
    writeFile(folder + QStringLiteral("/sub/文件.bin"), QByteArray(70000, '\x01'));
    CFolderCompressionThread pack;
    pack.SetArchivePath(dir.filePath(QStringLiteral("QNFolser7z_1.7z")));
    pack.SetFolderPath(folder);
    int64_t total = -1;
    pack.MeasureFolder(total);
    EXPECT_EQ(total, 70005);
    ASSERT_EQ(pack.Compress(), 1) << pack.GetOutputText().toStdString();
    EXPECT_TRUE(pack.GetOutputText().contains(QStringLiteral("Everything is Ok")));

    CFolderCompressionThread unpack;
    unpack.SetArchivePath(pack.GetArchivePath());
    unpack.SetFolderPath(dir.filePath(QStringLiteral("received")));
    ASSERT_EQ(unpack.Extract(), 1);
    EXPECT_EQ(readFile(dir.filePath(QStringLiteral("received/send me/a.txt"))), QByteArray("alpha"));
    EXPECT_EQ(readFile(dir.filePath(QStringLiteral("received/send me/sub/文件.bin"))), QByteArray(70000, '\x01'));
    // The private folder the archiver unpacked into is gone.
    EXPECT_EQ(QDir(dir.filePath(QStringLiteral("received")))
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("send me")});
}

// Entries that climb out, name absolute places or are links: nothing is written at all.
TEST(FolderCompression, ArchivesReachingOutsideWriteNothing) {
    QTemporaryDir dir;
    const QString outside = dir.filePath(QStringLiteral("outside"));
    QDir().mkpath(outside);
    const uint32_t linkMode = 0120777u << 16;
    struct Case {
        const char* name;
        QList<ZipEntrySpec> entries;
        int result;
    } cases[] = {
        {"parent", {ZipEntrySpec("ok.txt", "ok"), ZipEntrySpec("../escape.txt", "x")}, 0},
        {"deep parent", {ZipEntrySpec("a/../../escape.txt", "x")}, 0},
        {"backslash parent", {ZipEntrySpec("a\\..\\..\\escape.txt", "x")}, 0},
        {"absolute", {ZipEntrySpec((outside + QStringLiteral("/abs.txt")).toUtf8(), "y")}, 0},
        {"link",
         {ZipEntrySpec("ln", outside.toUtf8(), false, 0x0314, linkMode), ZipEntrySpec("ln/through.txt", "q")},
         0},
        {"plain", {ZipEntrySpec("ok/fine.txt", "z")}, 1},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString archive = dir.filePath(QStringLiteral("a%1.zip").arg(n));
        const QString target = dir.filePath(QStringLiteral("in%1/deeper").arg(n++));
        QDir().mkpath(target);
        ASSERT_TRUE(writeZip(archive, c.entries));
        CFolderCompressionThread unpack;
        unpack.SetArchivePath(archive);
        unpack.SetFolderPath(target);
        EXPECT_EQ(unpack.Extract(), c.result);
        EXPECT_TRUE(QDir(outside).isEmpty());
        EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("escape.txt"))));
        EXPECT_FALSE(QFileInfo::exists(QFileInfo(target).absolutePath() + QStringLiteral("/escape.txt")));
        EXPECT_EQ(QDir(target).isEmpty(), c.result == 0);
    }
}

TEST(FolderCompression, ListingsThatStayInside) {
    EXPECT_TRUE(CFolderCompressionThread::ListingIsSafe(
        "Path = src\nAttributes = D drwxr-xr-x\n\nPath = src/a..b.txt\nAttributes = A -rw-r--r--\n"));
    EXPECT_FALSE(CFolderCompressionThread::ListingIsSafe("Path = src/sub/link\nAttributes = A lrwxrwxrwx\n"));
    EXPECT_FALSE(CFolderCompressionThread::ListingIsSafe("Path = ln\nSymbolic Link = /etc\n"));
    EXPECT_FALSE(CFolderCompressionThread::ListingIsSafe("Path = C:\\x.txt\r\n"));
    EXPECT_FALSE(CFolderCompressionThread::ListingIsSafe("Path = ..\n"));
    EXPECT_TRUE(CFolderCompressionThread::ListingIsSafe("Path = x\nSymbolic Link = \n"));
    // A name holding a line break could hide a step out behind a line that names no field.
    EXPECT_FALSE(CFolderCompressionThread::ListingIsSafe("Path = a\n/../../x\nSize = 1\n"));
}

// Only plain files and folders move out of the unpacking folder; links on either side are never
// written through, and files of the same name are replaced.
TEST(FolderCompression, UnpackedEntriesMoveOnWithoutFollowingLinks) {
    QTemporaryDir dir;
    const QString staging = dir.filePath(QStringLiteral("staging"));
    const QString target = dir.filePath(QStringLiteral("target"));
    const QString outside = dir.filePath(QStringLiteral("outside"));
    QDir().mkpath(outside);
    writeFile(staging + QStringLiteral("/a.txt"), "new");
    writeFile(staging + QStringLiteral("/d/b.txt"), "b");
    writeFile(staging + QStringLiteral("/via/c.txt"), "c");
    ASSERT_TRUE(QFile::link(outside, staging + QStringLiteral("/ln")));
    writeFile(target + QStringLiteral("/a.txt"), "old");
    writeFile(target + QStringLiteral("/d/kept.txt"), "kept");
    // A folder of the target that is a link somewhere else.
    ASSERT_TRUE(QFile::link(outside, target + QStringLiteral("/via")));

    EXPECT_FALSE(CFolderCompressionThread::MoveIntoFolder(staging, target));
    EXPECT_EQ(readFile(target + QStringLiteral("/a.txt")), QByteArray("new"));
    EXPECT_EQ(readFile(target + QStringLiteral("/d/b.txt")), QByteArray("b"));
    EXPECT_EQ(readFile(target + QStringLiteral("/d/kept.txt")), QByteArray("kept"));
    EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral("/ln")));
    EXPECT_TRUE(QDir(outside).isEmpty());
}

// The verdict line decides; an archiver that cannot start leaves its own text.
TEST(FolderCompression, VerdictDecidesAndFailuresAreExplained) {
    QTemporaryDir dir;
    struct Case {
        const char* name;
        QByteArray script;
        int cancel;
        int result;
        QString output;
    } cases[] = {
        {"errors only", "echo 'ERROR: no space'\nexit 0\n", 0, 0, QStringLiteral("ERROR: no space\n")},
        {"verdict", "echo 'Everything is Ok'\n", 0, 1, QStringLiteral("Everything is Ok\n")},
        {"cancelled", "echo 'Scanning'\nsleep 30\necho 'Everything is Ok'\n", 1, 0, QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CFolderCompressionThread pack;
        pack.SetArchiverProgram(fakeArchiver(dir, c.script));
        pack.SetArchivePath(dir.filePath(QStringLiteral("x.7z")));
        pack.SetFolderPath(dir.path());
        pack.SetCancel(c.cancel);
        EXPECT_EQ(pack.Compress(), c.result);
        EXPECT_EQ(pack.GetOutputText(), c.output);
    }
    CFolderCompressionThread missing;
    missing.SetArchiverProgram(dir.filePath(QStringLiteral("no-such-archiver")));
    EXPECT_EQ(missing.Compress(), 0);
    EXPECT_EQ(missing.GetOutputText(), QStringLiteral("创建7ZIP子进程失败！"));
    EXPECT_EQ(missing.Extract(), 0);
}

// On its thread: the result goes to the window the request named, with the thread as wParam;
// a request without a window reports nothing.
TEST(FolderCompression, ThreadReportsToTheRequester) {
    QTemporaryDir dir;
    Recorder owner;
    auto* t = CFolderCompressionThread::CreateObject();
    QPointer<QObject> alive(t);
    t->SetArchiverProgram(fakeArchiver(dir, "echo 'Everything is Ok'\n"));
    ASSERT_TRUE(t->Start());
    platform::postMessage(t, WM_FOLDER_COMPRESS, 0, 0, platform::makePayload(QPointer<QObject>(&owner)));
    platform::postMessage(t, WM_FOLDER_EXTRACT);
    platform::postMessage(t, WM_FOLDER_EXTRACT, 0, 0, platform::makePayload(QPointer<QObject>(&owner)));
    ASSERT_TRUE(waitUntil([&] { return owner.reports.size() == 2; }));
    EXPECT_EQ(owner.reports[0].msg, WM_FOLDER_COMPRESSED);
    EXPECT_EQ(owner.reports[0].wParam, reinterpret_cast<uintptr_t>(t));
    EXPECT_EQ(owner.reports[0].lParam, 1);
    // The stand-in lists nothing with a zero exit, so the listing passes and the verdict decides.
    EXPECT_EQ(owner.reports[1].msg, WM_FOLDER_EXTRACTED);
    platform::postMessage(t, WM_THREAD_STOP);
    EXPECT_TRUE(waitUntil([&] { return alive.isNull(); }));
    EXPECT_EQ(owner.reports.size(), 2u);
}
