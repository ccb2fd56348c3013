// Start-up steps without a window: choosing the language file and copying an installed program's
// user folders into the data folder.

#include "core/app_messages.h"
#include "core/globals.h"
#include "core/qn_utility_folders.h"
#include "core/qn_utility_language.h"
#include "platform/codepage.h"
#include "platform/messages.h"
#include "app/app.h"
#include "core/main_window_link.h"
#include "support/temp_program_folder.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

using testsupport::TempProgramFolder;

namespace {

// Puts the little-endian byte order mark in front, which sets these files apart from a.ini, whose
// bytes carry no mark. The length 2 is given explicitly so that exactly the two mark bytes are
// taken.
QByteArray utf16File(const QString& text) {
    return QByteArray("\xFF\xFE", 2) + platform::encodeText(text, platform::Codepage::Utf16LE);
}

// A main window reduced to its event target. The login and tray calls do nothing, so the only
// trace a language change can leave here is a posted message.
class RecordingWindow : public MainWindowLink {
public:
    QObject* EventTarget() override { return &events; }
    void ShowLoginPending() override {}
    void SetLoggingIn(int) override {}
    void OnSwitchUser() override {}
    void ShowVersionNotice() override {}
    CTrayIcon* TrayIcon() override { return nullptr; }

    // Notes the number of each message as it is delivered. Posted messages arrive when events are
    // processed, so a test has to run the event loop before it looks at the list.
    struct Events : platform::MessageObject {
        intptr_t onMessage(platform::Message& m) override {
            posted.push_back(m.msg);
            return 0;
        }
        std::vector<uint32_t> posted;
    } events;
};

class Language : public ::testing::Test {
protected:
    void SetUp() override {
        // "English" in GBK, "english" and a Chinese name in UTF-16: the match is exact.
        TempProgramFolder::writeFile(lang("a.ini"), "[Setting]\r\nLanguage = English\r\n[String]\r\nK=a\r\n");
        TempProgramFolder::writeFile(lang("b.ini"), utf16File("[Setting]\r\nLanguage=english\r\n"));
        // This file ends its lines with a bare line feed while the others use CR LF, so both
        // endings have to be understood.
        TempProgramFolder::writeFile(lang("c.ini"), utf16File(QString::fromUtf8("[Setting]\nLanguage=简体中文\n")));
    }
    QString lang(const QString& name) const { return folder.programFolder() + "Language/" + name; }
    // Reads the choice back from disk. The default "(none)" keeps a missing entry apart from any
    // language name the tests expect.
    QString storedChoice() const {
        QStringList lines;
        CQNUtility::LoadIniLines(folder.programFolder() + "setting.ini", lines);
        return CQNUtility::FindIniValue(lines, "Setting", "Language", "(none)");
    }

    TempProgramFolder folder;
    std::unique_ptr<CvantrelProApp> app = std::make_unique<CvantrelProApp>();
};

TEST_F(Language, ExactNameChoosesTheFileAndIsWrittenBack) {
    // "ENGLISH" matches neither a.ini nor b.ini because case counts. It therefore falls back to
    // Multi_eng.ini like an unknown name, and what gets stored is "English", not the name that was
    // asked for.
    const struct {
        QString name;
        QString file;
        QString stored;
    } cases[] = {
        {"english", "b.ini", "english"},
        {"English", "a.ini", "English"},
        {QString::fromUtf8("简体中文"), "c.ini", QString::fromUtf8("简体中文")},
        {"ENGLISH", "Multi_eng.ini", "English"},
        {"Deutsch", "Multi_eng.ini", "English"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        // The cases share one application, so each choice is made on top of the one before it.
        app->SelectLanguage(c.name);
        EXPECT_EQ(g_strLangFile, lang(c.file));
        EXPECT_EQ(storedChoice(), c.stored);
        EXPECT_EQ(app->m_languageName, c.stored);
    }
}

TEST_F(Language, StartUpReadsTheChoiceAndKeepsTheFilesOtherLines) {
    TempProgramFolder::writeFile(folder.programFolder() + "setting.ini",
                                 "[Setting]\r\nScrambleKey=abcdef\r\nLanguage=english\r\n[Map]\r\nKey=1\r\n");
    // An empty name asks for the choice already stored in setting.ini, here "english" and so
    // b.ini.
    app->SelectLanguage(QString());
    EXPECT_EQ(g_strLangFile, lang("b.ini"));
    EXPECT_EQ(app->m_languageName, "english");
    app->SelectLanguage(QString::fromUtf8("简体中文"));
    QStringList lines;
    CQNUtility::LoadIniLines(folder.programFolder() + "setting.ini", lines);
    // The Language line is replaced where it stands. The key before it and the section after it
    // keep their text and order, so other settings in the file survive a language change.
    EXPECT_EQ(lines, (QStringList{"[Setting]", "ScrambleKey=abcdef", QString::fromUtf8("Language=简体中文"), "[Map]",
                                  "Key=1"}));
}

TEST_F(Language, NoLanguageFilesFallsBackToEnglishAndMakesTheFolder) {
    // Removes the folder together with the three files that SetUp() wrote, so no name can match.
    QDir(folder.programFolder() + "Language").removeRecursively();
    app->SelectLanguage(QString());
    EXPECT_TRUE(QFileInfo(folder.programFolder() + "Language").isDir());
    // The path is set to the fallback name although the test has put no such file in the folder.
    EXPECT_EQ(g_strLangFile, lang("Multi_eng.ini"));
    EXPECT_EQ(storedChoice(), "English");
}

TEST_F(Language, OnlyANewChoiceEmptiesTheCacheAndTellsTheMainWindow) {
    RecordingWindow window;
    // Settles on a language before the window is attached, so the window does not hear of this
    // first choice.
    app->SelectLanguage(QString());
    app->SetMainWindow(&window);
    // A marker in the shared line cache: it stays if the choice is unchanged and disappears if the
    // cache is emptied.
    g_arrIniLines = QStringList{"cached"};

    app->SelectLanguage("English");
    // Without delivering posted messages first, the empty list below would prove nothing.
    QCoreApplication::processEvents();
    EXPECT_TRUE(window.events.posted.empty());
    EXPECT_EQ(g_arrIniLines, QStringList{"cached"});

    app->SelectLanguage("english");
    QCoreApplication::processEvents();
    EXPECT_EQ(window.events.posted, std::vector<uint32_t>{WM_LANGUAGE_CHANGED});
    EXPECT_TRUE(g_arrIniLines.isEmpty());
    // The window is a local and the application outlives it, so it is detached here. The cache is
    // global and is emptied so that nothing carries over into another test.
    app->SetMainWindow(nullptr);
    g_arrIniLines.clear();
}

TEST(UserFolders, AnInstalledProgramsUsersAreCopiedOnceNeverOverTheDataFolders) {
    // Starts with a read-only program folder, so the application built after it takes the
    // redirected folder as its data folder.
    TempProgramFolder folder(true);
    TempProgramFolder::writeFile(folder.programFolder() + "users/7/card.txt", "program");
    CvantrelProApp app;
    ASSERT_EQ(app.m_dataFolder, folder.redirectedDataFolder());
    app.MigrateUserFolders();
    EXPECT_EQ(TempProgramFolder::readFile(app.m_dataFolder + "users/7/card.txt"), "program");

    // Once there, the data folder's users/ is the user's: a newer program copy does not replace it.
    TempProgramFolder::writeFile(folder.programFolder() + "users/7/card.txt", "newer");
    // User 8 is new, yet is not copied either. The decision is made once for the whole users
    // folder, not for each user inside it.
    TempProgramFolder::writeFile(folder.programFolder() + "users/8/card.txt", "newer");
    app.MigrateUserFolders();
    EXPECT_EQ(TempProgramFolder::readFile(app.m_dataFolder + "users/7/card.txt"), "program");
    EXPECT_FALSE(QFileInfo::exists(app.m_dataFolder + "users/8"));
}

} // namespace
