/*
 * Checks packing a folder into an archive and unpacking it again, mostly by calling
 * CFolderCompressionThread directly on the test's own thread. Paths, limits and archiver are set
 * first, then Compress or Extract runs and returns 1 or 0, and the output text and refusal explain
 * the result. Extraction is covered stage by stage: the listing is judged, the content is unpacked
 * into a private folder, and the entries move into the target under free names. A refusal at any
 * of these stages has to leave the target as it was. Shell scripts replace the archiver where its
 * listing, verdict or failure must be controlled, and the last test drives the object through
 * posted messages.
 */
#include "transfer/folder_compression_thread.h"

#include "core/app_messages.h"
#include "support/file_bytes.h"
#include "support/packed_folders.h"
#include "support/wait.h"
#include "support/zip_builder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <limits>

using testsupport::folderTree;
using testsupport::packWith7zz;
using testsupport::waitUntil;
using testsupport::writeZip;
using testsupport::ZipEntrySpec;

using testsupport::readFile;
using testsupport::writeFile;

namespace {

class Recorder : public platform::MessageObject {
public:
    intptr_t onMessage(platform::Message& message) override {
        // The values are copied in order of arrival, so a test can compare them after the message
        // itself is gone.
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
    // The path is the same for each call with one directory, so a later script replaces the
    // earlier one. Use it before writing the next.
    const QString path = dir.filePath(QStringLiteral("fake7zz"));
    writeFile(path, "#!/bin/sh\n" + body);
    // The script is started as a program through its #! line, which needs the execute permission.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

} // namespace

// The arguments go to the process as a list and not through a shell, so blanks and quotes in paths
// must appear unescaped.
TEST(FolderCompression, ArgumentListsAndArchiver) {
    CFolderCompressionThread t;
    t.SetArchivePath(QStringLiteral("/tmp/a b QNFolser7z.7z"));
    t.SetFolderPath(QStringLiteral("/home/u/my \"docs\""));
    EXPECT_EQ(t.CompressArguments("/tmp/list", "/tmp/ex"),
              (QStringList{"a", "/tmp/a b QNFolser7z.7z", "-scsUTF-8", "-snl", "@/tmp/list", "-x@/tmp/ex"}));
    // Without a list of exclusions the -x argument is left out altogether, not passed with an
    // empty name.
    EXPECT_EQ(t.CompressArguments("/tmp/list", QString()),
              (QStringList{"a", "/tmp/a b QNFolser7z.7z", "-scsUTF-8", "-snl", "@/tmp/list"}));
    // The target is joined to -o without a blank, and -y answers the archiver's questions, as
    // nobody is there to do so.
    EXPECT_EQ(t.ExtractArguments(), (QStringList{"x", "/tmp/a b QNFolser7z.7z", "-o/home/u/my \"docs\"", "-y"}));
    // Needs an archiver installed on the machine, as do the tests below that pack for real.
    EXPECT_FALSE(CFolderCompressionThread::FindArchiver().isEmpty());
}

// Packing carries what a send of the folder would: links (to files and to folders outside),
// pipes and names the archiver would read as patterns stay out, and an archive that holds a
// link would be refused by every receiver anyway.
TEST(FolderCompression, PacksTheScannedEntriesAndNeverFollowsALink) {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("docs"));
    writeFile(folder + QStringLiteral("/a.txt"), "alpha");
    // The leading blank must survive the list file; a trimmed line would name a file that does not
    // exist.
    writeFile(folder + QStringLiteral("/ lead"), "blank first");
    writeFile(folder + QStringLiteral("/sub/b.txt"), "beta");
    // Read as a pattern, this name would also match the link stxr created below and pull it into
    // the archive.
    writeFile(folder + QStringLiteral("/st*r"), "pattern");
    writeFile(dir.filePath(QStringLiteral("outside/secret.txt")), "secret");
    QDir().mkpath(folder + QStringLiteral("/empty"));
    // This folder will hold nothing but a link. With the link left out it counts as empty and must
    // be listed by itself, or it would be missing after unpacking.
    QDir().mkpath(folder + QStringLiteral("/links only"));
    // Only the deepest empty folder needs a line, because its path brings docs/empty along.
    QDir().mkpath(folder + QStringLiteral("/empty/deeper"));
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("outside/secret.txt")), folder + QStringLiteral("/secret")));
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("outside")), folder + QStringLiteral("/sub/outside")));
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("outside")), folder + QStringLiteral("/links only/out")));
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("outside/secret.txt")), folder + QStringLiteral("/stxr")));

    const CFolderCompressionThread::PackList list = CFolderCompressionThread::PackListOf(folder);
    QStringList names = list.names;
    // Sorted so that the comparison does not depend on the order of the scan. The names begin with
    // the folder's own name, which is why unpacking creates docs again. Folders holding files,
    // such as docs/sub, have no line because their files imply them.
    names.sort();
    EXPECT_EQ(names,
              (QStringList{"docs/ lead", "docs/a.txt", "docs/empty/deeper", "docs/links only", "docs/sub/b.txt"}));
    // Links are dropped without a word, while a regular file whose name reads as a pattern is
    // reported as left out.
    EXPECT_EQ(list.leftOut, QStringList{"docs/st*r"});

    CFolderCompressionThread pack;
    pack.SetArchivePath(dir.filePath(QStringLiteral("QNFolser7z_2.7z")));
    pack.SetFolderPath(folder);
    // An ASSERT, since unpacking below makes no sense without the archive. The archiver's output
    // is printed if it fails.
    ASSERT_EQ(pack.Compress(), 1) << pack.GetOutputText().toStdString();
    CFolderCompressionThread unpack;
    unpack.SetArchivePath(pack.GetArchivePath());
    unpack.SetFolderPath(dir.filePath(QStringLiteral("received")));
    ASSERT_EQ(unpack.Extract(), 1) << unpack.GetOutputText().toStdString();
    const QString got = dir.filePath(QStringLiteral("received/docs"));
    EXPECT_EQ(readFile(got + QStringLiteral("/a.txt")), "alpha");
    EXPECT_EQ(readFile(got + QStringLiteral("/ lead")), "blank first");
    EXPECT_EQ(readFile(got + QStringLiteral("/sub/b.txt")), "beta");
    EXPECT_TRUE(QFileInfo(got + QStringLiteral("/empty/deeper")).isDir());
    EXPECT_TRUE(QFileInfo(got + QStringLiteral("/links only")).isDir());
    // exists() follows links, and the files they point to are still there, so a link that had been
    // packed and restored would be noticed here.
    for (const QString absent : {"/secret", "/sub/outside", "/links only/out", "/stxr", "/st*r"})
        EXPECT_FALSE(QFileInfo::exists(got + absent)) << absent.toStdString();
}

// A real archiver packs a folder and unpacks it elsewhere, byte for byte.
TEST(FolderCompression, PackAndUnpackWithTheRealArchiver) {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("send me"));
    writeFile(folder + QStringLiteral("/a.txt"), "alpha");
    // The name checks that characters outside ASCII survive the list file and the archive.
    writeFile(folder + QStringLiteral("/sub/文件.bin"), QByteArray(70000, '\x01'));
    CFolderCompressionThread pack;
    pack.SetArchivePath(dir.filePath(QStringLiteral("QNFolser7z_1.7z")));
    pack.SetFolderPath(folder);
    // Starting at -1 shows that the total is set and not added to: 5 bytes of "alpha" and 70000
    // make 70005, while adding would give 70004.
    int64_t total = -1;
    pack.MeasureFolder(total);
    EXPECT_EQ(total, 70005);
    ASSERT_EQ(pack.Compress(), 1) << pack.GetOutputText().toStdString();
    // The text of a successful run holds the verdict line, which decides the result.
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
    // Zip keeps the Unix mode in the upper 16 bits of the external attributes. Octal 0120777 is a
    // symbolic link with all permissions, so the entry's content is taken as the link's target.
    const uint32_t linkMode = 0120777u << 16;
    // In the first case a harmless entry comes before the one that climbs out, so refusing only
    // the second would leave ok.txt behind. The deep case goes down one folder and up two, ending
    // one level above. In the link case the second entry would be written through the first into
    // outside. The plain case shows that the checks do not refuse everything.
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
        // The target sits one folder deeper than the archive. Climbing steps may land in the
        // target, in its parent or in dir, depending on where the archiver unpacks, and all three
        // places are checked below.
        const QString target = dir.filePath(QStringLiteral("in%1/deeper").arg(n++));
        QDir().mkpath(target);
        ASSERT_TRUE(writeZip(archive, c.entries));
        CFolderCompressionThread unpack;
        unpack.SetArchivePath(archive);
        unpack.SetFolderPath(target);
        EXPECT_EQ(unpack.Extract(), c.result);
        // Holds for the plain case too: neither the absolute path nor the link may have put a file
        // here.
        EXPECT_TRUE(QDir(outside).isEmpty());
        EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("escape.txt"))));
        EXPECT_FALSE(QFileInfo::exists(QFileInfo(target).absolutePath() + QStringLiteral("/escape.txt")));
        // Empty exactly when refused, so this catches a partly unpacked archive as well as a plain
        // one that delivered nothing.
        EXPECT_EQ(QDir(target).isEmpty(), c.result == 0);
    }
}

TEST(FolderCompression, ListingsThatStayInside) {
    // Dots inside a name are no step out: "a..b.txt" passes, because only a whole path part of
    // ".." counts.
    EXPECT_TRUE(CFolderCompressionThread::ListingIsSafe(
        "Path = src\nAttributes = D drwxr-xr-x\n\nPath = src/a..b.txt\nAttributes = A -rw-r--r--\n"));
    // The l that opens the mode marks a link, even if the listing has no field with its target.
    EXPECT_FALSE(CFolderCompressionThread::ListingIsSafe("Path = src/sub/link\nAttributes = A lrwxrwxrwx\n"));
    // Here the target field alone gives the link away, without any attributes.
    EXPECT_FALSE(CFolderCompressionThread::ListingIsSafe("Path = ln\nSymbolic Link = /etc\n"));
    // A drive letter makes the path absolute, and the line may end in a carriage return.
    EXPECT_FALSE(CFolderCompressionThread::ListingIsSafe("Path = C:\\x.txt\r\n"));
    EXPECT_FALSE(CFolderCompressionThread::ListingIsSafe("Path = ..\n"));
    // The field may be present for ordinary files; only a target that is not empty makes it a
    // link.
    EXPECT_TRUE(CFolderCompressionThread::ListingIsSafe("Path = x\nSymbolic Link = \n"));
    // A name holding a line break could hide a step out behind a line that names no field.
    EXPECT_FALSE(CFolderCompressionThread::ListingIsSafe("Path = a\n/../../x\nSize = 1\n"));
}

using Tree = QMap<QString, QByteArray>;
using Refusal = CFolderCompressionThread::Refusal;

// What was unpacked moves on under free names: nothing of the same name in the target (a file, a
// folder, a link) is replaced, merged into or written through.
TEST(FolderCompression, UnpackedEntriesTakeFreeNamesAndLeaveWhatIsThere) {
    QTemporaryDir dir;
    const QString staging = dir.filePath(QStringLiteral("staging"));
    const QString target = dir.filePath(QStringLiteral("target"));
    const QString outside = dir.filePath(QStringLiteral("outside"));
    QDir().mkpath(outside);
    writeFile(staging + QStringLiteral("/a.txt"), "new");
    writeFile(staging + QStringLiteral("/.bashrc"), "received");
    writeFile(staging + QStringLiteral("/d/b.txt"), "b");
    writeFile(staging + QStringLiteral("/via/c.txt"), "c");
    writeFile(target + QStringLiteral("/a.txt"), "old");
    writeFile(target + QStringLiteral("/.bashrc"), "mine");
    writeFile(target + QStringLiteral("/d/kept.txt"), "kept");
    // A folder of the target that is a link somewhere else.
    ASSERT_TRUE(QFile::link(outside, target + QStringLiteral("/via")));

    // Empty braces give the default limits, far from being reached by these few bytes.
    EXPECT_TRUE(CFolderCompressionThread::MoveIntoFolder(staging, target, {}));
    // The number goes before the extension, so a.txt becomes a[1].txt. The leading dot of .bashrc
    // starts no extension, so its number goes to the end. Folders are renamed whole: b.txt arrives
    // in d[1] and is not merged into d. The name via is taken by a link, so c.txt goes to via[1]
    // and not into the folder the link points to.
    EXPECT_EQ(folderTree(target), (Tree{{".bashrc", "mine"},
                                        {".bashrc[1]", "received"},
                                        {"a.txt", "old"},
                                        {"a[1].txt", "new"},
                                        {"d", "<folder>"},
                                        {"d/kept.txt", "kept"},
                                        {"d[1]", "<folder>"},
                                        {"d[1]/b.txt", "b"},
                                        {"via", "-> " + outside.toUtf8()},
                                        {"via[1]", "<folder>"},
                                        {"via[1]/c.txt", "c"}}));
    // The entries are moved, not copied, so a full success leaves the staging folder empty.
    EXPECT_TRUE(QDir(staging).isEmpty());
    EXPECT_TRUE(QDir(outside).isEmpty());
}

// All or nothing: a link anywhere below, or more than the limits allow, and nothing moves.
TEST(FolderCompression, NothingMovesWhenAnyPartMayNot) {
    // 6 bytes in 5 entries: a.txt, d, d/b.txt, d/e, d/e/c.txt.
    struct Case {
        const char* name;
        bool link;
        CQNUtility::ArchiveLimits limits;
        bool moved;
        // None together with moved = false means that the move was refused for a reason other than
        // the limits, here the link.
        Refusal refusal;
    } cases[] = {
        {"a link below", true, {}, false, Refusal::None},
        {"more bytes than allowed", false, {5, 100}, false, Refusal::TooLarge},
        {"more entries than allowed", false, {100, 4}, false, Refusal::TooManyEntries},
        {"exactly at the limits", false, {6, 5}, true, Refusal::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString staging = dir.filePath(QStringLiteral("staging"));
        const QString target = dir.filePath(QStringLiteral("target"));
        writeFile(staging + QStringLiteral("/a.txt"), "new");
        writeFile(staging + QStringLiteral("/d/b.txt"), "bb");
        writeFile(staging + QStringLiteral("/d/e/c.txt"), "c");
        if (c.link) {
            // The link sits in the deepest folder, so the whole tree has to be looked through
            // before the first entry moves.
            ASSERT_TRUE(QFile::link(dir.path(), staging + QStringLiteral("/d/e/ln")));
        }
        writeFile(target + QStringLiteral("/a.txt"), "old");
        // Both trees are recorded, because a move stopped halfway would show in the staging folder
        // as well as in the target.
        const Tree stagedBefore = folderTree(staging);
        const Tree targetBefore = folderTree(target);

        // Starts with a value other than None, so the cases expecting None prove that the call
        // writes the result.
        Refusal refusal = Refusal::TooLarge;
        EXPECT_EQ(CFolderCompressionThread::MoveIntoFolder(staging, target, c.limits, &refusal), c.moved);
        EXPECT_EQ(refusal, c.refusal);
        // The target holds only a.txt, so that name gets a number while d is free and keeps its
        // own.
        if (c.moved) {
            EXPECT_EQ(readFile(target + QStringLiteral("/a[1].txt")), QByteArray("new"));
            EXPECT_EQ(readFile(target + QStringLiteral("/d/e/c.txt")), QByteArray("c"));
        } else {
            EXPECT_EQ(folderTree(target), targetBefore);
            // Whatever was staged must still be complete after a refusal, with nothing moved or
            // renamed.
            EXPECT_EQ(folderTree(staging), stagedBefore);
        }
    }
}

// Each Path line counts as one entry, folders included: the first listing gives 3 entries and 0 +
// 3 + 1000 = 1003 bytes. An empty size counts as 0, and "Packed Size" is not mistaken for "Size".
TEST(FolderCompression, ListingsCountBytesAndEntries) {
    const struct {
        const char* name;
        QString listing;
        int64_t bytes;
        int64_t entries;
    } cases[] = {
        {"folder and files", "Path = d\nSize = 0\n\nPath = d/a\nSize = 3\n\nPath = d/b\nSize = 1000\n", 1003, 3},
        {"unknown size", "Path = a\nSize = \nPacked Size = 9\n", 0, 1},
        {"sizes that would wrap", "Path = a\nSize = 9223372036854775807\n\nPath = b\nSize = 18446744073709551615\n",
         std::numeric_limits<int64_t>::max(), 2},
    };
    for (const auto& c : cases) {
        const auto contents = CFolderCompressionThread::ListingContents(c.listing);
        // The last listing starts with the largest int64_t and adds a number that does not fit
        // one. The sum has to stop at the maximum; wrapping to a negative value would slip under
        // any limit.
        EXPECT_EQ(contents.bytes, c.bytes) << c.name;
        EXPECT_EQ(contents.entries, c.entries) << c.name;
    }
}

// An archive that unpacks past the limits is refused whole, whether its listing says so or only
// what comes out shows it: the target keeps exactly what it held, and no unpacking folder stays.
TEST(FolderCompression, ArchivesPastTheLimitsAreRefusedWhole) {
    QTemporaryDir dir;
    const QString work = dir.filePath(QStringLiteral("work"));
    // 64 MiB of zeros pack into a few kilobytes.
    writeFile(work + QStringLiteral("/zeros/big.bin"), QByteArray(64 * 1024 * 1024, '\0'));
    // Four files of 4 bytes are 16 bytes, and with the folder many they make 5 entries. The limits
    // {16, 5} are met exactly, while 4 entries are one too few.
    for (const char* name : {"1", "2", "3", "4"})
        writeFile(work + QStringLiteral("/many/%1.txt").arg(QLatin1String(name)), "1234");
    const QString zeros = dir.filePath(QStringLiteral("zeros.7z"));
    const QString many = dir.filePath(QStringLiteral("many.7z"));
    ASSERT_TRUE(packWith7zz(zeros, work, {QStringLiteral("zeros")}));
    ASSERT_TRUE(packWith7zz(many, work, {QStringLiteral("many")}));
    // The archive itself is smaller than the 1 MiB limit used below, so a refusal can only come
    // from the unpacked size.
    ASSERT_LT(QFileInfo(zeros).size(), 1024 * 1024);
    // Lists one small file and unpacks a larger one.
    const QString liar = fakeArchiver(dir, "if [ \"$1\" = l ]; then printf 'Path = a.bin\\nSize = 1\\n'; exit 0; fi\n"
                                           "head -c 5000 /dev/zero > \"${3#-o}/a.bin\"\n"
                                           "echo 'Everything is Ok'\n");
    // The defaults fill the limit a case does not test, so only the other one can be the cause of
    // a refusal.
    const int64_t defaultBytes = CQNUtility::kDefaultArchiveMaxBytes;
    const int defaultEntries = CQNUtility::kDefaultArchiveMaxEntries;
    struct Case {
        const char* name;
        QString archive;
        QString archiver;
        CQNUtility::ArchiveLimits limits;
        int result;
        Refusal refusal;
    } cases[] = {
        {"bytes, by the listing", zeros, {}, {1024 * 1024, defaultEntries}, 0, Refusal::TooLarge},
        {"entries, by the listing", many, {}, {defaultBytes, 4}, 0, Refusal::TooManyEntries},
        {"bytes, by what came out", many, liar, {1000, defaultEntries}, 0, Refusal::TooLarge},
        {"exactly at the limits", many, {}, {16, 5}, 1, Refusal::None},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString target = dir.filePath(QStringLiteral("in%1").arg(n++));
        // A file already in the target makes the comparison with the tree before meaningful.
        writeFile(target + QStringLiteral("/keep.txt"), "mine");
        const Tree before = folderTree(target);
        CFolderCompressionThread unpack;
        unpack.SetArchivePath(c.archive);
        unpack.SetFolderPath(target);
        unpack.SetLimits(c.limits);
        // Without a program of its own a case uses the archiver the class finds. The script
        // announces 1 byte, which passes the limit of 1000, and then writes 5000 into the folder
        // named by its third argument, after cutting off -o. Only a count of the unpacked files
        // can notice that.
        if (!c.archiver.isEmpty())
            unpack.SetArchiverProgram(c.archiver);
        EXPECT_EQ(unpack.Extract(), c.result) << unpack.GetOutputText().toStdString();
        EXPECT_EQ(unpack.GetRefusal(), c.refusal);
        if (c.result) {
            EXPECT_EQ(readFile(target + QStringLiteral("/many/4.txt")), QByteArray("1234"));
        } else {
            // The whole tree is compared, so a leftover unpacking folder would count as a
            // difference too.
            EXPECT_EQ(folderTree(target), before);
            // A refusal has to leave some text, so there is something to tell the user.
            EXPECT_FALSE(unpack.GetOutputText().isEmpty());
        }
    }
}

// The verdict line decides; an archiver that cannot start leaves its own text.
TEST(FolderCompression, VerdictDecidesAndFailuresAreExplained) {
    QTemporaryDir dir;
    // The first script ends with exit code 0 but without the verdict line, and still counts as
    // failed. In the cancelled case the verdict would come only after 30 seconds, and even the
    // line already printed is not kept.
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
        // Written anew for each case under the same path, right before it is used.
        pack.SetArchiverProgram(fakeArchiver(dir, c.script));
        pack.SetArchivePath(dir.filePath(QStringLiteral("x.7z")));
        pack.SetFolderPath(dir.path());
        // The cancel flag is set before the run, so Compress must not clear it when it starts.
        pack.SetCancel(c.cancel);
        EXPECT_EQ(pack.Compress(), c.result);
        EXPECT_EQ(pack.GetOutputText(), c.output);
    }
    CFolderCompressionThread missing;
    // Nothing exists at this path, so the process cannot start and there is no archiver output to
    // show.
    missing.SetArchiverProgram(dir.filePath(QStringLiteral("no-such-archiver")));
    missing.SetFolderPath(dir.path());
    EXPECT_EQ(missing.Compress(), 0);
    // The text says that creating the 7ZIP child process failed.
    EXPECT_EQ(missing.GetOutputText(), QStringLiteral("创建7ZIP子进程失败！"));
    EXPECT_EQ(missing.Extract(), 0);
}

// On its thread: the result goes to the window the request named, with the thread as wParam;
// a request without a window reports nothing.
TEST(FolderCompression, ThreadReportsToTheRequester) {
    QTemporaryDir dir;
    Recorder owner;
    auto* t = CFolderCompressionThread::CreateObject();
    // The object goes away by itself after the stop message. The QPointer turns null at that
    // moment, which lets the test wait for the end without touching the raw pointer.
    QPointer<QObject> alive(t);
    t->SetArchiverProgram(fakeArchiver(dir, "echo 'Everything is Ok'\n"));
    t->SetFolderPath(dir.path());
    // Started before anything is posted, and with program and folder already set, because the
    // requests carry only the window.
    ASSERT_TRUE(t->Start());
    // The window travels as a QPointer, which becomes null if the requester is destroyed before
    // the work is finished.
    platform::postMessage(t, WM_FOLDER_COMPRESS, 0, 0, platform::makePayload(QPointer<QObject>(&owner)));
    // This request names no window. It sits between two that do, so a report sent for it by
    // mistake would upset the count or the order checked below.
    platform::postMessage(t, WM_FOLDER_EXTRACT);
    platform::postMessage(t, WM_FOLDER_EXTRACT, 0, 0, platform::makePayload(QPointer<QObject>(&owner)));
    ASSERT_TRUE(waitUntil([&] { return owner.reports.size() == 2; }));
    EXPECT_EQ(owner.reports[0].msg, WM_FOLDER_COMPRESSED);
    // The pointer serves as a plain number here, telling the requester which thread is reporting.
    EXPECT_EQ(owner.reports[0].wParam, reinterpret_cast<uintptr_t>(t));
    EXPECT_EQ(owner.reports[0].lParam, 1);
    // The stand-in lists nothing with a zero exit, so the listing passes and the verdict decides.
    EXPECT_EQ(owner.reports[1].msg, WM_FOLDER_EXTRACTED);
    platform::postMessage(t, WM_THREAD_STOP);
    EXPECT_TRUE(waitUntil([&] { return alive.isNull(); }));
    // Counted again after the object is gone, when no late report can follow from it.
    EXPECT_EQ(owner.reports.size(), 2u);
}
