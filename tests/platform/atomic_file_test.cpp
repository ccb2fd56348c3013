/*
 * Checks that files written through the platform layer appear complete or not at all. One table
 * drives the different writers through the same whole-or-nothing check, and the other tests use
 * AtomicFile and writeFileAtomically directly for permissions, dropped files and large files. An
 * AtomicFile is opened, written and committed in that order; without the commit, its folder looks
 * as it did before.
 */
#include "platform/atomic_file.h"
#include "platform/autostart.h"
#include "platform/http.h"
#include "platform/registry.h"

#include "support/fake_web_server.h"
#include "support/file_size_limit.h"
#include "support/temp_program_folder.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

using testsupport::expectWholeOrNothing;
using testsupport::TempProgramFolder;

namespace {

TEST(AtomicFile, EveryPlatformWriterIsWholeOrNothingOnAFullDisk) {
    TempProgramFolder folder;
    testsupport::FakeWebServer server;
    server.serve("/big", 200, std::string(20000, 'd'), "application/octet-stream");
    const QString config = folder.home() + "/.config";
    // The folders are made first because a missing parent makes a write fail for another reason:
    // writeFileAtomically returns false for one, as the next test shows.
    QDir().mkpath(config + "/autostart");
    const QString bigText(20000, QLatin1Char('v'));
    // Each path must name the very file its save function writes, since the check is given only
    // these two. The lambdas capture the locals by reference, so they must run before this test
    // returns.
    const struct {
        const char* name;
        QString path;
        std::function<bool()> save;
    } writers[] = {
        {"writeFileAtomically", folder.root() + "/plain.bin",
         [&] { return platform::writeFileAtomically(folder.root() + "/plain.bin", bigText.toUtf8()); }},
        {"registry", config + "/registry.json",
         [&] {
             platform::Registry registry(config + "/registry.json");
             return registry.writeString(platform::RegistryRoot::CurrentUser, "Software\\Test", "big", bigText);
         }},
        {"autostart entry", platform::autostartEntryPath("big"),
         [&] { return platform::writeAutostartEntry("big", bigText, "/opt/v/vantrelPro"); }},
        {"download", folder.root() + "/download.bin",
         [&] { return platform::http::getToFile(server.url("/big"), folder.root() + "/download.bin").ok(); }},
        {"left to the page cache", folder.root() + "/cached.bin",
         [&] {
             platform::AtomicFile file(folder.root() + "/cached.bin", 0666,
                                       platform::AtomicFile::Durability::PageCache);
             return file.open() && file.write(bigText.toUtf8()) && file.commit();
         }},
    };
    for (const auto& w : writers) {
        SCOPED_TRACE(w.name);
        expectWholeOrNothing(w.path, w.save);
    }
}

TEST(AtomicFile, ModeIsTheWritersAndNothingIsLeftOnCancel) {
    QTemporaryDir dir;
    const QString path = dir.filePath("secret");
    ASSERT_TRUE(platform::writeFileAtomically(path, "x", 0600));
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    // The mask drops the file type bits that stat puts in the same field.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    {
        platform::AtomicFile file(dir.filePath("never"));
        ASSERT_TRUE(file.open());
        ASSERT_TRUE(file.write("partial"));
        // Dropped without commit.
    }
    // Hidden files are listed too, so a leftover temporary file with a leading dot would also show
    // up.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"secret"});
    EXPECT_FALSE(platform::writeFileAtomically(dir.filePath("no/such/folder/x"), "x"));
}

// A file of many megabytes, handed to the disk in steps while it is written or left to the
// system, still commits exactly its bytes, reads back what was written while it is open, and one
// dropped half way leaves nothing behind.
TEST(AtomicFile, LargeFilesKeepEveryByteOrNone) {
    QTemporaryDir dir;
    QByteArray bytes(10 * 1024 * 1024 + 12345, '\0');
    // The product repeats every 256 bytes; the shifted term adds one per 2048-byte block, so
    // neighbouring blocks differ and a swapped or repeated one is noticed.
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 13 + (i >> 11));
    QFile f(dir.filePath("large"));
    // The first pass creates the file and the second replaces it, so both kinds of commit are
    // covered.
    for (const auto durability :
         {platform::AtomicFile::Durability::OnDisk, platform::AtomicFile::Durability::PageCache}) {
        SCOPED_TRACE(int(durability));
        {
            platform::AtomicFile file(dir.filePath("large"), 0666, durability);
            ASSERT_TRUE(file.open());
            // 10498105 bytes in steps of 777777 make 13 full writes and a last one of 387004,
            // which mid() cuts to what is left.
            for (qsizetype at = 0; at < bytes.size(); at += 777777)
                ASSERT_TRUE(file.write(bytes.mid(at, 777777)));
            EXPECT_TRUE(file.readBack(5 * 1024 * 1024 - 7, 65536) == bytes.mid(5 * 1024 * 1024 - 7, 65536));
            EXPECT_TRUE(file.readBack(bytes.size() - 100, 100) == bytes.right(100));
            // Nothing past what was written.
            EXPECT_TRUE(file.readBack(bytes.size() - 100, 101).isEmpty());
            ASSERT_TRUE(file.commit());
            EXPECT_TRUE(file.readBack(0, 10).isEmpty());
        }
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_TRUE(f.readAll() == bytes);
        // QFile refuses to open twice, so without this the next pass would fail at its open.
        f.close();
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"large"});
    }

    {
        platform::AtomicFile file(dir.filePath("large"));
        ASSERT_TRUE(file.open());
        ASSERT_TRUE(file.write(bytes.left(9 * 1024 * 1024)));
        file.cancel();
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"large"});
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The cancelled file held only 9 MiB, so the full size shows that the earlier commit is still
    // in place.
    EXPECT_EQ(f.size(), bytes.size());
}

} // namespace
