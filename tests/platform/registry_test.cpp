/*
 * Checks how a program path is quoted for a desktop entry, and how a registry kept in a JSON file
 * stores typed values under two roots. Two registry objects work on the same file, so what one
 * writes or deletes must show in the other.
 */
#include "platform/autostart.h"
#include "platform/registry.h"

#include "support/temp_program_folder.h"

#include <gtest/gtest.h>

using testsupport::TempProgramFolder;

// A dollar sign gets one backslash from the quoting, which the string escaping then doubles; a
// backslash therefore ends up as four, and a percent sign is simply doubled.
TEST(Autostart, DesktopExecValueIsQuotedAndEscaped) {
    struct Case {
        const char* path;
        const char* exec;
    } cases[] = {
        {"/opt/vantrel/vantrelPro", R"("/opt/vantrel/vantrelPro")"},
        {"/opt/my apps/v", R"("/opt/my apps/v")"},
        {"/opt/a$b`c\"d/v", R"("/opt/a\\$b\\`c\\"d/v")"},
        {"/opt/back\\slash/v", R"("/opt/back\\\\slash/v")"},
        {"/opt/100%/v", R"("/opt/100%%/v")"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::desktopExecQuote(QString::fromUtf8(c.path)), QString::fromUtf8(c.exec)) << c.path;
}

TEST(Registry, ValuesSurviveAndCompareWithoutCase) {
    TempProgramFolder folder;
    platform::Registry registry;
    EXPECT_TRUE(registry.writeDword(platform::RegistryRoot::CurrentUser, "Software\\A", "Feature", 11001));
    // Same key and name as the number above, but under the other root: the two values must not
    // overwrite each other.
    EXPECT_TRUE(registry.writeString(platform::RegistryRoot::LocalMachine, "Software\\A", "Feature", "text"));
    platform::Registry again;
    EXPECT_EQ(again.readDword(platform::RegistryRoot::CurrentUser, "software\\a", "FEATURE"), 11001u);
    EXPECT_EQ(again.readString(platform::RegistryRoot::LocalMachine, "Software\\A", "feature"), QStringLiteral("text"));
    EXPECT_FALSE(again.readString(platform::RegistryRoot::CurrentUser, "Software\\A", "Feature").has_value())
        << "a DWORD is not a string";
    EXPECT_EQ(again.filePath(), folder.home() + "/.config/ZAV_PC/registry.json");
    EXPECT_TRUE(again.deleteValue(platform::RegistryRoot::CurrentUser, "Software\\A", "Feature"));
    // Asked of the first object after the second one deleted the value, so an answer from an
    // outdated copy would fail.
    EXPECT_FALSE(registry.readDword(platform::RegistryRoot::CurrentUser, "Software\\A", "Feature").has_value());
}
