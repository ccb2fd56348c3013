/*
 * Drives the GSettings wallpaper code through a fake gsettings command, so no desktop settings are
 * read or changed. Each of those tests sets the fake's answers, builds a wallpaper on its runner,
 * and then checks both the results and the recorded calls. The call list matters as much as the
 * results: it shows how often the schema is looked up and that values travel as separate
 * arguments. The last test leaves the fake aside and starts real processes with runProgram.
 */
#include "platform/wallpaper.h"

#include <gtest/gtest.h>

namespace {

// A gsettings that answers from a table and writes down every call, arguments apart.
struct FakeTool {
    QByteArray keys = "picture-options\npicture-uri\npicture-uri-dark\nprimary-color\n";
    int listExit = 0;
    QByteArray current = "'file:///home/ann/Pictures/sea%20view.jpg'\n";
    int setExit = 0;
    // The program comes first in each entry, so a set call reads gsettings, set, schema, key,
    // value, and the value is at index 4.
    QList<QStringList> calls;

    // The returned function keeps a pointer to this object, so the tool must outlive the wallpaper
    // built on it. In return, a field changed between two calls takes effect at the next one.
    platform::ProgramRunner runner() {
        return [this](const QString& program, const QStringList& arguments) {
            calls.append(QStringList{program} + arguments);
            platform::ProgramResult result;
            const QString verb = arguments.value(0);
            if (verb == QLatin1String("list-keys"))
                result = {listExit, listExit == 0 ? keys : QByteArray()};
            else if (verb == QLatin1String("get"))
                result = {0, current};
            else
                result = {setExit, {}};
            return result;
        };
    }
};

const QString kSchema = QStringLiteral("org.gnome.desktop.background");

TEST(GSettingsWallpaper, ReadsAndSetsBothPictureKeysWithArgumentLists) {
    FakeTool tool;
    auto wallpaper = platform::createGSettingsWallpaper(tool.runner());
    EXPECT_TRUE(wallpaper->Available());
    EXPECT_EQ(wallpaper->CurrentPicture(), QStringLiteral("/home/ann/Pictures/sea view.jpg"));
    // A name that would break a shell or a quoted value goes through as one argument.
    const QString path = QStringLiteral("/data/it's $(here)\\Desktop.bmp");
    EXPECT_TRUE(wallpaper->SetPicture(path));
    // Two encodings are stacked here. The file URL turns the space into %20 and the backslash into
    // %5C but leaves the quote alone; the GVariant string then writes that quote as \'. Unquoting
    // below undoes only the second step, so the percent codes stay.
    const QString value = QStringLiteral("'file:///data/it\\'s%20$(here)%5CDesktop.bmp'");
    const QList<QStringList> expected{
        {QStringLiteral("gsettings"), QStringLiteral("list-keys"), kSchema},
        {QStringLiteral("gsettings"), QStringLiteral("get"), kSchema, QStringLiteral("picture-uri")},
        {QStringLiteral("gsettings"), QStringLiteral("set"), kSchema, QStringLiteral("picture-uri"), value},
        {QStringLiteral("gsettings"), QStringLiteral("set"), kSchema, QStringLiteral("picture-uri-dark"), value},
    };
    EXPECT_EQ(tool.calls, expected) << "the schema is looked for once";
    EXPECT_EQ(platform::gvariantUnquote(value.toUtf8()), QStringLiteral("file:///data/it's%20$(here)%5CDesktop.bmp"));
}

// The three rows fail at different points: a non-zero exit, the -1 that runProgram gives for a
// missing program, and a good exit whose list lacks picture-uri. One recorded call after three
// requests shows that the negative answer is remembered too.
TEST(GSettingsWallpaper, WithoutTheSchemaOrItsKeyNothingIsReadOrSet) {
    struct Row {
        const char* name;
        int listExit;
        QByteArray keys;
    } rows[] = {
        {"no schema", 1, {}},
        {"no such tool", -1, {}},
        {"schema without the picture key", 0, "picture-options\nprimary-color\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakeTool tool;
        tool.listExit = row.listExit;
        tool.keys = row.keys;
        auto wallpaper = platform::createGSettingsWallpaper(tool.runner());
        EXPECT_FALSE(wallpaper->Available());
        EXPECT_EQ(wallpaper->CurrentPicture(), QString());
        EXPECT_FALSE(wallpaper->SetPicture(QStringLiteral("/tmp/Desktop.bmp")));
        EXPECT_EQ(tool.calls.size(), 1) << "only the one look for the schema";
    }
}

TEST(GSettingsWallpaper, OlderDesktopsSetOnlyTheOneKeyAndRefusalsShow) {
    FakeTool tool;
    tool.keys = "picture-options\npicture-uri\n";
    auto wallpaper = platform::createGSettingsWallpaper(tool.runner());
    EXPECT_TRUE(wallpaper->SetPicture(QStringLiteral("/tmp/Desktop.bmp")));
    // One list-keys and one set: no write is tried for the dark key, which the list doesn't name.
    EXPECT_EQ(tool.calls.size(), 2);
    EXPECT_EQ(tool.calls.last().value(4), QStringLiteral("'file:///tmp/Desktop.bmp'"));
    tool.setExit = 1;
    EXPECT_FALSE(wallpaper->SetPicture(QStringLiteral("/tmp/Desktop.bmp")));
}

TEST(GSettingsWallpaper, CurrentPictureIsALocalFileOrNothing) {
    struct Row {
        QByteArray printed;
        QString path;
    } rows[] = {
        {"'file:///usr/share/backgrounds/a.jpg'\n", QStringLiteral("/usr/share/backgrounds/a.jpg")},
        {"'https://example.org/a.jpg'\n", {}},
        {"''\n", {}},
        {"not a string\n", {}},
        {"'file:///tmp/it\\'s.jpg'", QStringLiteral("/tmp/it's.jpg")},
    };
    for (const Row& row : rows) {
        FakeTool tool;
        tool.current = row.printed;
        EXPECT_EQ(platform::createGSettingsWallpaper(tool.runner())->CurrentPicture(), row.path) << row.printed.data();
    }
}

TEST(GSettingsWallpaper, RunProgramGivesExitCodeAndOutputAndFailsForAMissingProgram) {
    // With sh -c, the first argument after the script becomes $0, and printf adds no newline.
    // Getting the text back unchanged, $(not run) included, shows that no shell expanded it on the
    // way.
    const platform::ProgramResult echo =
        platform::runProgram(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("printf '%s' \"$0\""),
                                                    QStringLiteral("one word; $(not run)")});
    EXPECT_EQ(echo.exitCode, 0);
    EXPECT_EQ(echo.output, QByteArray("one word; $(not run)"));
    EXPECT_EQ(platform::runProgram(QStringLiteral("/nonexistent/gsettings"), {}).exitCode, -1);
}

} // namespace
