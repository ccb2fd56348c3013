/*
 * Builds small archives with writeZip and reads them back through the handle-based zip functions,
 * comparing bytes, attributes, times and the files left on disk. The usual order is
 * OpenZipArchive, SetZipArchiveBaseFolder, GetZipArchiveItem for the entry's name,
 * ExtractZipArchiveItem, then CloseZipArchive. Results come back as ZR_ codes, and
 * GetZipLastResult repeats the latest one, which is how a failed open, returning only a null
 * handle, is told apart. The handle also carries the byte and entry allowances, so the order of
 * extractions within one test matters.
 */
#include "core/archive_limits.h"
#include "core/log_file.h"
#include "core/zip_archive.h"
#include "support/temp_program_folder.h"
#include "support/zip_builder.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using testsupport::writeZip;
using testsupport::ZipEntrySpec;

namespace {

// A file that can't be opened gives the same empty array as an empty file, so comparing with this
// proves something only when the expected content isn't empty.
QByteArray archiveBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Lists files only, hidden ones included, as paths relative to the folder. Sorting makes the
// result independent of the order in which the file system returns entries, so it can be compared
// with a fixed list.
QStringList filesBelow(const QString& folder) {
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(folder).relativeFilePath(it.next());
    files.sort();
    return files;
}

// The lines the reader logs while a test runs, through the program's log writer.
struct LogCapture {
    // Members are initialised in declaration order, so the folder exists before path asks CLogFile
    // for today's file. Keep the folder first.
    testsupport::TempProgramFolder folder;
    QString path = CLogFile().GetFilePath(QDateTime::currentDateTime());
    QStringList lines() const {
        return QString::fromLatin1(testsupport::TempProgramFolder::readFile(path))
            .split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    }
};

// gtest builds a new fixture for each test, so each gets its own temporary folder, removed with
// the fixture. The target folder lies one level below it, which leaves room to notice files
// written beside the target.
class ZipArchiveTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString archive() const { return dir.filePath("a.zip"); }
    QString out() const { return dir.filePath("out"); }
    void SetUp() override { ASSERT_TRUE(QDir().mkpath(out())); }
};

TEST_F(ZipArchiveTest, EntriesReadBackByteExact) {
    QByteArray random(200000, '\0');
    for (auto& c : random)
        c = char(QRandomGenerator::global()->generate());
    const QByteArray text = QStringLiteral("组织机构 org data\r\n").toUtf8().repeated(50);
    // bin/random.dat has no folder entry of its own, so extracting it must create bin, while sub/
    // is an explicit folder entry. The random data is stored uncompressed, which is why both of
    // its sizes are later expected to be 200000.
    ASSERT_TRUE(writeZip(archive(), {{"org.xml", text},
                                     {"bin/random.dat", random, false},
                                     {"sub/", {}, true, 0x0014, 0x10},
                                     {QStringLiteral("sub/中文.txt").toUtf8(), "x"},
                                     {"empty.txt", {}}}));
    ZipArchiveHandle* h = OpenZipArchive(archive(), nullptr);
    ASSERT_NE(h, nullptr);
    ZipArchiveEntry count;
    // Index -1 asks about the archive itself and returns the number of entries in the index field.
    // With 5 entries the valid indexes are 0 to 4, so 5 and -2 are both refused.
    ASSERT_EQ(GetZipArchiveItem(h, -1, count), ZR_OK);
    EXPECT_EQ(count.index, 5);
    ZipArchiveEntry e;
    EXPECT_EQ(GetZipArchiveItem(h, 5, e), ZR_ARGS);
    EXPECT_EQ(GetZipLastResult(), ZR_ARGS);
    EXPECT_EQ(GetZipArchiveItem(h, -2, e), ZR_ARGS);
    ASSERT_EQ(SetZipArchiveBaseFolder(h, out()), ZR_OK); // no trailing separator: one is added
    for (int i = 0; i < count.index; ++i) {
        ASSERT_EQ(GetZipArchiveItem(h, i, e), ZR_OK);
        EXPECT_EQ(ExtractZipArchiveItem(h, i, e.name), ZR_OK) << e.name.toStdString();
    }
    // Reading backwards rewinds; the same index twice comes from the cache.
    ASSERT_EQ(GetZipArchiveItem(h, 3, e), ZR_OK);
    EXPECT_EQ(e.name, QStringLiteral("sub/中文.txt"));
    ASSERT_EQ(GetZipArchiveItem(h, 1, e), ZR_OK);
    ASSERT_EQ(GetZipArchiveItem(h, 1, e), ZR_OK);
    EXPECT_EQ(e.name, "bin/random.dat");
    EXPECT_EQ(e.uncompressedSize, random.size());
    EXPECT_EQ(e.compressedSize, random.size()); // stored
    EXPECT_EQ(CloseZipArchive(h), ZR_OK);

    EXPECT_EQ(archiveBytes(out() + "/org.xml"), text);
    EXPECT_EQ(archiveBytes(out() + "/bin/random.dat"), random);
    EXPECT_EQ(archiveBytes(out() + QStringLiteral("/sub/中文.txt")), "x");
    EXPECT_TRUE(QFileInfo(out() + "/sub").isDir());
    // Empty content can't be checked through archiveBytes, which gives the same result for a
    // missing file, so this asks for the file itself.
    EXPECT_TRUE(QFileInfo(out() + "/empty.txt").isFile());
}

TEST_F(ZipArchiveTest, RelativeTargetCreatesLevelsBelowBase) {
    ASSERT_TRUE(writeZip(archive(), {{"x", "payload"}}));
    ZipArchiveHandle* h = OpenZipArchive(archive(), nullptr);
    ASSERT_NE(h, nullptr);
    SetZipArchiveBaseFolder(h, out() + "/");
    // The backslash counts as a separator in a target name, so this creates the folder a below the
    // base.
    EXPECT_EQ(ExtractZipArchiveItem(h, 0, QStringLiteral("a\\b.txt")), ZR_OK);
    EXPECT_EQ(archiveBytes(out() + "/a/b.txt"), "payload");
    EXPECT_EQ(ExtractZipArchiveItem(h, 0, dir.filePath("abs/c.txt")), ZR_OK); // absolute: caller's choice
    EXPECT_EQ(archiveBytes(dir.filePath("abs/c.txt")), "payload");
    // A target with ".." that leaves the base is refused outright, not shortened as stored entry
    // names are. Both spellings would land next to the target folder, which is where the check for
    // escape.txt looks.
    EXPECT_EQ(ExtractZipArchiveItem(h, 0, QStringLiteral("../escape.txt")), ZR_ARGS);
    EXPECT_EQ(ExtractZipArchiveItem(h, 0, QStringLiteral("a/../../escape.txt")), ZR_ARGS);
    EXPECT_FALSE(QFile::exists(dir.filePath("escape.txt")));
    // The archive holds a single entry, so index 1 is already out of range.
    EXPECT_EQ(ExtractZipArchiveItem(h, 1, QStringLiteral("y")), ZR_ARGS);
    CloseZipArchive(h);
}

// The expected values fit one rule: drop a drive prefix and leading separators, and drop
// everything up to and including the last ".." component. So "a/b/.." becomes empty rather than
// "a", while "..foo" and "x.." stay because the dots are only part of a name. Remaining
// backslashes are kept as they are.
TEST(ZipEntryNames, MadeRelative) {
    const std::pair<const char*, const char*> cases[] = {
        {"C:\\dir/../../x.txt", "x.txt"},
        {"../../etc/passwd", "etc/passwd"},
        {"/etc/cron.d/evil", "etc/cron.d/evil"},
        {"\\\\server\\share\\f.txt", "server\\share\\f.txt"},
        {"a/../b.txt", "b.txt"},
        {"..\\..\\w.txt", "w.txt"},
        {"D:x.txt", "x.txt"},
        {"a/b/..", ""},
        {"..", ""},
        {"..foo/x..", "..foo/x.."},
        {"dir/sub/file.txt", "dir/sub/file.txt"},
    };
    for (const auto& [stored, relative] : cases)
        EXPECT_EQ(MakeZipEntryNameRelative(QString::fromUtf8(stored)), QString::fromUtf8(relative)) << stored;
}

TEST_F(ZipArchiveTest, HostileNamesNeverWriteOutsideTarget) {
    const char* names[] = {"../escape1.txt", "../../escape2.txt", "/tmp/../escape3.txt", "C:\\..\\escape4.txt",
                           "ok/../../escape5.txt"};
    QList<ZipEntrySpec> entries;
    for (const char* n : names)
        entries.append({n, QByteArray("evil:") + n});
    ASSERT_TRUE(writeZip(archive(), entries));
    ZipArchiveHandle* h = OpenZipArchive(archive(), nullptr);
    ASSERT_NE(h, nullptr);
    SetZipArchiveBaseFolder(h, out());
    for (int i = 0; i < int(std::size(names)); ++i) {
        ZipArchiveEntry e;
        ASSERT_EQ(GetZipArchiveItem(h, i, e), ZR_OK);
        // The name from GetZipArchiveItem is already relative, so extraction succeeds where a raw
        // "../escape1.txt" would be refused.
        EXPECT_EQ(ExtractZipArchiveItem(h, i, e.name), ZR_OK) << names[i];
    }
    CloseZipArchive(h);
    // Listing the parent of the target catches files that climb one level. One that climbed
    // further would show up as a name missing from the out/ list.
    EXPECT_EQ(filesBelow(dir.path()), QStringList({"a.zip", "out/escape1.txt", "out/escape2.txt", "out/escape3.txt",
                                                   "out/escape4.txt", "out/escape5.txt"}));
}

TEST_F(ZipArchiveTest, AttributesAndTimes) {
    const int32_t stamp = 1449637200; // 2015-12-09 05:00:00 UTC
    // The first three entries carry a Unix mode in the upper 16 bits: 0100444 has no write bit and
    // must come out read-only, 0100644 is writable. The others carry DOS attributes in the low
    // byte, where 0x21 is read-only plus archive. The flags 1 and 7 select the modification time
    // alone or all three times.
    ASSERT_TRUE(writeZip(
        archive(),
        {{"unixdir/", {}, true, 0x0314, 040755u << 16},
         {"readonly.txt", "r", true, 0x0314, 0100444u << 16},
         {"writable.txt", "w", true, 0x0314, 0100644u << 16},
         {"fat.txt", "f", true, 0x0014, 0x21},
         {"stamped.txt", "s", true, 0x0014, 0x20, testsupport::extendedTimestamp(1, {stamp})},
         {"all.txt", "s", true, 0x0014, 0x20, testsupport::extendedTimestamp(7, {stamp, stamp + 60, stamp + 120})}}));
    ZipArchiveHandle* h = OpenZipArchive(archive(), nullptr);
    ASSERT_NE(h, nullptr);
    ZipArchiveEntry e;
    // Entries are matched by position, so this list must keep the order of the specs above. The
    // archive bit is expected on all six, the folder included.
    const uint32_t expected[] = {kZipAttrFolder | kZipAttrArchive,
                                 kZipAttrReadOnly | kZipAttrArchive,
                                 kZipAttrArchive,
                                 kZipAttrReadOnly | kZipAttrArchive,
                                 kZipAttrArchive,
                                 kZipAttrArchive};
    for (int i = 0; i < 6; ++i) {
        ASSERT_EQ(GetZipArchiveItem(h, i, e), ZR_OK);
        EXPECT_EQ(e.attributes, expected[i]) << i;
    }
    // Converts Unix seconds to 100-nanosecond steps counted from 1601, the FILETIME scale. For
    // stamp this is 14496372000000000 + 116444736000000000 = 130941108000000000.
    const auto filetime = [](int64_t unix) { return uint64_t(unix) * 10000000ull + 116444736000000000ull; };
    // QDateTime takes this as local time, unlike stamp, which is UTC. Access and creation times
    // fall back to it when the timestamp field carries only the modification time.
    const uint64_t dos = filetime(QDateTime(QDate(2015, 12, 9), QTime(13, 5, 58)).toSecsSinceEpoch());
    ASSERT_EQ(GetZipArchiveItem(h, 4, e), ZR_OK);
    EXPECT_EQ(e.modificationTime, filetime(stamp));
    EXPECT_EQ(e.accessTime, dos);
    EXPECT_EQ(e.creationTime, dos);
    ASSERT_EQ(GetZipArchiveItem(h, 5, e), ZR_OK);
    EXPECT_EQ(e.modificationTime, filetime(stamp));
    EXPECT_EQ(e.accessTime, filetime(stamp + 60));
    EXPECT_EQ(e.creationTime, filetime(stamp + 120));

    SetZipArchiveBaseFolder(h, out());
    ASSERT_EQ(ExtractZipArchiveItem(h, 4, QStringLiteral("stamped.txt")), ZR_OK);
    EXPECT_EQ(QFileInfo(out() + "/stamped.txt").lastModified().toSecsSinceEpoch(), stamp);
    ASSERT_EQ(ExtractZipArchiveItem(h, 0, QStringLiteral("unixdir/")), ZR_OK);
    EXPECT_TRUE(QFileInfo(out() + "/unixdir").isDir());
    ASSERT_EQ(ExtractZipArchiveItem(h, 1, QStringLiteral("readonly.txt")), ZR_OK);
    EXPECT_FALSE(QFileInfo(out() + "/readonly.txt").permissions() & QFileDevice::WriteOwner);
    CloseZipArchive(h);
}

TEST_F(ZipArchiveTest, InflationBombsAreRefusedAndLogged) {
    const QByteArray zeros(1 << 20, '\0');
    // The first three entries lie about their size in different ways: 600 MiB announced for 5
    // bytes, 5 MiB for 2000 bytes that compress to very little, and 100 bytes for 1 MiB of zeros.
    // The last compresses strongly too but is honest and small, so a high ratio alone must not
    // refuse it.
    ASSERT_TRUE(
        writeZip(archive(), {{"huge.bin", "small", true, 0x0014, 0, {}, uint64_t(600) * 1024 * 1024},
                             {"ratio.bin", QByteArray(2000, 'a'), true, 0x0014, 0, {}, uint64_t(5) * 1024 * 1024},
                             {"liar.bin", zeros, true, 0x0014, 0, {}, 100},
                             {"fine.bin", QByteArray(5000, 'b'), true}}));
    ZipArchiveHandle* h = OpenZipArchive(archive(), nullptr);
    ASSERT_NE(h, nullptr);
    SetZipArchiveBaseFolder(h, out());
    for (int i = 0; i < 3; ++i) {
        // A new capture for each entry lets the test demand exactly one log line per refusal.
        LogCapture log;
        ZipArchiveEntry e;
        ASSERT_EQ(GetZipArchiveItem(h, i, e), ZR_OK);
        EXPECT_EQ(ExtractZipArchiveItem(h, i, e.name), ZR_FLATE) << e.name.toStdString();
        EXPECT_EQ(GetZipLastResult(), ZR_FLATE);
        // The entry with the false small size has data to inflate, so this also checks that no
        // partial file stays behind.
        EXPECT_FALSE(QFile::exists(out() + "/" + e.name)) << e.name.toStdString();
        EXPECT_EQ(log.lines().size(), 1) << e.name.toStdString();
        EXPECT_TRUE(log.lines().value(0).contains(e.name));
    }
    // Three refusals must leave the handle usable for an honest entry.
    EXPECT_EQ(ExtractZipArchiveItem(h, 3, QStringLiteral("fine.bin")), ZR_OK);
    CloseZipArchive(h);
}

TEST_F(ZipArchiveTest, ArchiveWideCapsHoldAcrossEntries) {
    // Each entry is far below the entry cap; together they pass the archive's.
    const QByteArray block(100000, '\0');
    ASSERT_TRUE(writeZip(archive(), {{"a.bin", block},
                                     {"b.bin", block},
                                     {"c.bin", block},
                                     {"liar.bin", block, true, 0x0014, 0, {}, 1000},
                                     {"small.txt", "s"}}));
    ZipArchiveHandle* h = OpenZipArchive(archive(), nullptr);
    ASSERT_NE(h, nullptr);
    SetZipArchiveBaseFolder(h, out());
    // Allows 250000 bytes and 5 extraction attempts. a.bin and b.bin use 200000, leaving 50000:
    // c.bin announces 100000 and is refused at once, while liar.bin announces 1000 but holds
    // 100000.
    ASSERT_EQ(SetZipArchiveLimits(h, 250000, 5), ZR_OK);
    EXPECT_EQ(ExtractZipArchiveItem(h, 0, QStringLiteral("a.bin")), ZR_OK);
    EXPECT_EQ(ExtractZipArchiveItem(h, 1, QStringLiteral("b.bin")), ZR_OK);
    {
        LogCapture log;
        // Announces more than is left: refused before inflating.
        EXPECT_EQ(ExtractZipArchiveItem(h, 2, QStringLiteral("c.bin")), ZR_FLATE);
        EXPECT_TRUE(log.lines().value(0).contains("c.bin"));
    }
    // Announces little but inflates past what is left: stopped on the way.
    EXPECT_EQ(ExtractZipArchiveItem(h, 3, QStringLiteral("liar.bin")), ZR_FLATE);
    EXPECT_EQ(filesBelow(out()), (QStringList{"a.bin", "b.bin"}));
    // Refused entries took none of the bytes; every attempt, refused or repeated, counts.
    EXPECT_EQ(ExtractZipArchiveItem(h, 4, QStringLiteral("small.txt")), ZR_OK);
    // This is the sixth attempt against a limit of 5, so it fails although its single byte would
    // fit.
    EXPECT_EQ(ExtractZipArchiveItem(h, 4, QStringLiteral("again.txt")), ZR_FLATE);
    EXPECT_FALSE(QFile::exists(out() + "/again.txt"));

    EXPECT_EQ(SetZipArchiveLimits(h, -1, 5), ZR_ARGS);
    EXPECT_EQ(SetZipArchiveLimits(nullptr, 1, 1), ZR_ARGS);
    CloseZipArchive(h);
}

// The archive-wide caps are the archive limits in use when the archive was opened; a caller may
// lower them for one archive, never raise them.
TEST_F(ZipArchiveTest, ArchiveWideCapsAreTheArchiveLimits) {
    // With 1500 bytes, a.bin leaves 500, b.bin needs 1000 and is refused, and c.txt still fits
    // with its one byte. With 2 entries, a.bin and b.bin use up the count and c.txt is refused
    // despite ample bytes.
    const struct {
        const char* name;
        CQNUtility::ArchiveLimits limits;
        QStringList extracted;
    } cases[] = {
        {"bytes", {1500, 100}, {"a.bin", "c.txt"}},
        {"entries", {1 << 20, 2}, {"a.bin", "b.bin"}},
    };
    ASSERT_TRUE(
        writeZip(archive(), {{"a.bin", QByteArray(1000, 'a')}, {"b.bin", QByteArray(1000, 'b')}, {"c.txt", "c"}}));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        // Removes the target folder itself as well, so extraction has to create it again and no
        // file from the previous case can be counted.
        QDir(out()).removeRecursively();
        CQNUtility::SetArchiveLimits(c.limits);
        ZipArchiveHandle* h = OpenZipArchive(archive(), nullptr);
        // The limits are reset before the assertion that could leave the test, so they don't carry
        // over into later tests. It also shows that the open handle keeps the limits it was opened
        // with.
        CQNUtility::SetArchiveLimits({});
        ASSERT_NE(h, nullptr);
        SetZipArchiveBaseFolder(h, out());
        // Asking for more is answered with ZR_OK but changes nothing; the list of extracted files
        // below proves it.
        EXPECT_EQ(SetZipArchiveLimits(h, int64_t(1) << 30, 1000), ZR_OK);
        for (int i = 0; i < 3; ++i) {
            ZipArchiveEntry e;
            ASSERT_EQ(GetZipArchiveItem(h, i, e), ZR_OK);
            ExtractZipArchiveItem(h, i, e.name);
        }
        CloseZipArchive(h);
        EXPECT_EQ(filesBelow(out()), c.extracted);
    }
}

TEST_F(ZipArchiveTest, CorruptArchivesAreReported) {
    EXPECT_EQ(OpenZipArchive(dir.filePath("missing.zip"), nullptr), nullptr);
    EXPECT_EQ(GetZipLastResult(), ZR_NOFILE);

    QFile junk(dir.filePath("junk.zip"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write(QByteArray(4096, 'j'));
    junk.close();
    EXPECT_EQ(OpenZipArchive(junk.fileName(), nullptr), nullptr);
    EXPECT_EQ(GetZipLastResult(), ZR_NOFILE);

    QByteArray text;
    // The changing numbers keep the text from compressing to almost nothing, so the compressed
    // data reaches well past the bytes damaged below.
    for (int i = 0; i < 20000; ++i)
        text += QByteArray::number(i * 7919 % 10007) + ',';
    ASSERT_TRUE(writeZip(archive(), {{"data.txt", text}}));
    QByteArray bytes = archiveBytes(archive());
    // 30 bytes of fixed local header and the 8 characters of "data.txt" put the data at offset 38,
    // so offsets 138 to 177 are changed. The central directory at the end stays intact, which is
    // why the archive still opens and only extraction fails.
    const qsizetype dataStart = 30 + 8; // local header + name
    for (qsizetype i = dataStart + 100; i < dataStart + 140; ++i)
        bytes[i] = char(bytes[i] ^ 0x5a);
    QFile damaged(dir.filePath("damaged.zip"));
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    damaged.write(bytes);
    damaged.close();
    ZipArchiveHandle* h = OpenZipArchive(damaged.fileName(), nullptr);
    ASSERT_NE(h, nullptr);
    SetZipArchiveBaseFolder(h, out());
    EXPECT_EQ(ExtractZipArchiveItem(h, 0, QStringLiteral("data.txt")), ZR_FLATE);
    EXPECT_FALSE(QFile::exists(out() + "/data.txt"));
    CloseZipArchive(h);

    // Cut short: the central directory is gone.
    QFile truncated(dir.filePath("truncated.zip"));
    ASSERT_TRUE(truncated.open(QIODevice::WriteOnly));
    truncated.write(archiveBytes(archive()).left(200));
    truncated.close();
    EXPECT_EQ(OpenZipArchive(truncated.fileName(), nullptr), nullptr);

    ZipArchiveEntry e;
    EXPECT_EQ(GetZipArchiveItem(nullptr, 0, e), ZR_ARGS);
    EXPECT_EQ(ExtractZipArchiveItem(nullptr, 0, QStringLiteral("x")), ZR_ARGS);
    EXPECT_EQ(CloseZipArchive(nullptr), ZR_ARGS);
}

} // namespace
