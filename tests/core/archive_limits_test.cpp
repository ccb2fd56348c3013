/*
 * Writes variants of the settings file into a temporary program folder, loads the archive limits
 * and compares both the returned limits and those then in force with the expected pair.
 */
#include "core/archive_limits.h"

#include "support/temp_program_folder.h"

#include <QFile>
#include <gtest/gtest.h>
#include <limits>

using CQNUtility::ArchiveLimits;
using testsupport::TempProgramFolder;

// The limits come from [Setting] of the program's "setting.ini"; anything but a positive whole
// number leaves a limit at its default.
TEST(ArchiveLimits, ComeFromTheSettingFile) {
    TempProgramFolder folder;
    const int64_t bytes = CQNUtility::kDefaultArchiveMaxBytes;
    const int entries = CQNUtility::kDefaultArchiveMaxEntries;
    // Each key falls back on its own: with only ArchiveMaxEntries=7 the byte limit keeps its
    // default. 4294967296 bytes is taken whole, while 99999999999 entries is capped at the largest
    // int.
    const struct {
        const char* name;
        QByteArray ini; // empty: no file
        ArchiveLimits expected;
    } cases[] = {
        {"no file", {}, {bytes, entries}},
        {"both", "[Setting]\r\nArchiveMaxBytes=1048576\r\narchivemaxentries = 100\r\n", {1048576, 100}},
        {"one", "[Setting]\r\nLanguage=English\r\nArchiveMaxEntries=7\r\n", {bytes, 7}},
        {"larger than the defaults", "[Setting]\r\nArchiveMaxBytes=4294967296\r\n", {4294967296, entries}},
        {"zero and words", "[Setting]\r\nArchiveMaxBytes=0\r\nArchiveMaxEntries=many\r\n", {bytes, entries}},
        {"negative", "[Setting]\r\nArchiveMaxBytes=-5\r\nArchiveMaxEntries=-1\r\n", {bytes, entries}},
        {"more entries than a count holds",
         "[Setting]\r\nArchiveMaxEntries=99999999999\r\n",
         {bytes, std::numeric_limits<int>::max()}},
        {"another section", "[Other]\r\nArchiveMaxBytes=5\r\n", {bytes, entries}},
    };
    const QString ini = folder.programFolder() + QStringLiteral("setting.ini");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous case's file, so that the case without one really runs without it.
        QFile::remove(ini);
        if (!c.ini.isEmpty())
            TempProgramFolder::writeFile(ini, c.ini);
        EXPECT_EQ(CQNUtility::LoadArchiveLimitsSetting(), c.expected);
        EXPECT_EQ(CQNUtility::GetArchiveLimits(), c.expected);
    }
    // The limits outlast the loading call, so they are put back to the defaults for whatever runs
    // next in this process.
    CQNUtility::SetArchiveLimits({});
    EXPECT_EQ(CQNUtility::GetArchiveLimits(), (ArchiveLimits{bytes, entries}));
}
