// The main menu: its labels in the current language and the language submenu built from the
// language files beside the program.

#include "core/qn_utility_language.h"
#include "mainwnd/main_menu.h"
#include "skin/menu_resource.h"
#include "support/temp_program_folder.h"
#include "support/wait.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTest>
#include <gtest/gtest.h>

using testsupport::TempProgramFolder;
using testsupport::waitUntil;

namespace {

// Builds the bytes of a little-endian UTF-16 file: the mark FF FE, then both bytes of a code unit
// with the low one first. "A" (0x0041) becomes 41 00 and "简" (0x7B80) becomes 80 7B. A character
// outside the basic plane is two QChars and so comes out as its surrogate pair.
QByteArray utf16Ini(const QString& text) {
    QByteArray bytes("\xFF\xFE", 2);
    for (const QChar c : text) {
        bytes.append(char(c.unicode() & 0xFF));
        bytes.append(char(c.unicode() >> 8));
    }
    return bytes;
}

// A null name leaves the Language line out altogether, while an empty but non-null one would still
// write "Language=" with nothing after it. The strings go in as they are under [String], so the
// caller ends its lines with \r\n.
QByteArray languageFile(const QString& name, const QString& strings = QString()) {
    QString text = QStringLiteral("[Setting]\r\n");
    if (!name.isNull())
        text += QStringLiteral("Language=") + name + QStringLiteral("\r\n");
    return utf16Ini(text + QStringLiteral("\r\n[String]\r\n") + strings);
}

// Items that open a submenu are listed as -1 instead of their command id, which lets the tests
// find the language submenu's position with indexOf(-1) and count duplicates with count(-1).
QList<int> commandsOf(QMenu* menu) {
    QList<int> ids;
    for (QAction* a : menu->actions())
        ids << (a->menu() ? -1 : MenuCommandId(a));
    return ids;
}

class MainMenuTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The language file is a process-wide setting, so its old value is kept for TearDown to
        // put back; otherwise later tests would read from a temporary folder that is gone.
        savedLangFile = g_strLangFile;
        lang = folder.programFolder() + "Language/";
        TempProgramFolder::writeFile(lang + "Multi_eng.ini",
                                     languageFile("English", "MENU_EXIT=Quit now\r\nMAIN_BTN_LANGUAGE=Languages\r\n"));
        // Has a name but no strings, so it serves for the submenu's list and the non-ASCII name;
        // the texts the tests look for come from Multi_eng.ini.
        TempProgramFolder::writeFile(lang + "Multi_chs.ini", languageFile(QString::fromUtf8("简体中文")));
        // Offered only when they name a language; a folder is never a language file.
        TempProgramFolder::writeFile(lang + "Broken.ini", languageFile(QString()));
        TempProgramFolder::writeFile(lang + "Multi_deu.ini", languageFile("Deutsch"));
        TempProgramFolder::writeFile(lang + "notes.txt", languageFile("Klingon"));
        QDir().mkpath(lang + "Folder.ini");
        g_strLangFile = lang + "Multi_eng.ini";
        // Emptied together with the change of file, here and in TearDown, so that lines held from
        // one language file cannot answer lookups meant for another.
        g_arrIniLines.clear();
        mainmenu::RegisterMainMenuResource();
    }
    void TearDown() override {
        g_strLangFile = savedLangFile;
        g_arrIniLines.clear();
    }
    TempProgramFolder folder;
    QString lang;
    QString savedLangFile;
};

} // namespace

// Six entries lie in the folder and three qualify: Broken.ini has no name, notes.txt has the wrong
// extension and Folder.ini is a directory. The current language is the Chinese one, which differs
// from the English file that supplies the labels, so the check mark must follow the name passed in
// and not the loaded file.
TEST_F(MainMenuTest, LanguageSubmenuOffersEveryNamedFileBefore13702WithTheCurrentOneChecked) {
    auto menu = LoadMenuResource(mainmenu::IDR_MAIN_MENU);
    ASSERT_TRUE(menu);
    QMenu* popup = FirstPopup(menu.get());
    ASSERT_TRUE(popup);
    // Starts with an entry that must be gone afterwards, since the array is replaced and not
    // appended to.
    QStringList names{"stale"};
    ASSERT_TRUE(mainmenu::PrepareMainMenu(popup, folder.programFolder(), QString::fromUtf8("简体中文"), names));

    // File-name order: Multi_chs, Multi_deu, Multi_eng.
    const QStringList expected{QString::fromUtf8("简体中文"), "Deutsch", "English"};
    EXPECT_EQ(names, expected);
    QMenu* languages = mainmenu::LanguageSubmenu(popup);
    ASSERT_TRUE(languages);
    EXPECT_EQ(languages->title(), "Languages");
    ASSERT_EQ(languages->actions().size(), 3);
    for (int i = 0; i < 3; ++i) {
        QAction* item = languages->actions().at(i);
        // Ids run on from ID_LANGUAGE_FIRST in the order of the names, so a chosen id minus
        // ID_LANGUAGE_FIRST is the index into the names array.
        EXPECT_EQ(MenuCommandId(item), mainmenu::ID_LANGUAGE_FIRST + i);
        EXPECT_EQ(item->text(), expected.at(i));
        EXPECT_EQ(item->isChecked(), i == 0) << i;
    }
    const QList<int> ids = commandsOf(popup);
    const int at = int(ids.indexOf(-1));
    ASSERT_GE(at, 0);
    // value() gives 0 past the end of the list, so a submenu that ended up last fails the
    // comparison instead of reading out of range.
    EXPECT_EQ(ids.value(at + 1), 13702) << "the submenu stands just before the message manager";
}

// Tries a difference in case, a trailing space, a prefix and an empty name against the offered
// "English"; the comparison must neither fold, trim nor match partly, and with no match the whole
// submenu stays unchecked.
TEST_F(MainMenuTest, OnlyAnExactNameIsChecked) {
    for (const char* current : {"english", "English ", "Engl", ""}) {
        SCOPED_TRACE(current);
        auto menu = LoadMenuResource(mainmenu::IDR_MAIN_MENU);
        QStringList names;
        ASSERT_TRUE(mainmenu::PrepareMainMenu(FirstPopup(menu.get()), folder.programFolder(), current, names));
        for (QAction* item : mainmenu::LanguageSubmenu(FirstPopup(menu.get()))->actions())
            EXPECT_FALSE(item->isChecked()) << item->text().toStdString();
    }
}

TEST_F(MainMenuTest, OpeningAgainNeverDuplicatesTheLanguageSubmenu) {
    // A freshly loaded menu each time, and the same menu object shown twice (as the tray may).
    QStringList names;
    for (int round = 0; round < 2; ++round) {
        auto fresh = LoadMenuResource(mainmenu::IDR_MAIN_MENU);
        ASSERT_TRUE(mainmenu::PrepareMainMenu(FirstPopup(fresh.get()), folder.programFolder(), "English", names));
        EXPECT_EQ(commandsOf(FirstPopup(fresh.get())).count(-1), 1);
        EXPECT_EQ(names.size(), 3);
    }
    auto menu = LoadMenuResource(mainmenu::IDR_MAIN_MENU);
    QMenu* popup = FirstPopup(menu.get());
    // Counted before the first preparation, so the three rounds together may add one item, the
    // submenu itself.
    const qsizetype before = popup->actions().size();
    for (int round = 0; round < 3; ++round)
        ASSERT_TRUE(mainmenu::PrepareMainMenu(popup, folder.programFolder(), "English", names));
    EXPECT_EQ(popup->actions().size(), before + 1);
    EXPECT_EQ(commandsOf(popup).count(-1), 1);
    EXPECT_EQ(mainmenu::LanguageSubmenu(popup)->actions().size(), 3);
    EXPECT_EQ(names.size(), 3) << "the array is emptied before it is refilled";
}

// The English file of this fixture defines MENU_EXIT and MAIN_BTN_LANGUAGE and nothing else. Exit
// therefore shows the file's text, while the other items checked here have no key to find and show
// their fallback.
TEST_F(MainMenuTest, ItemsTakeTheirLanguageTextsAndMissingKeysSayNotFound) {
    auto menu = LoadMenuResource(mainmenu::IDR_MAIN_MENU);
    QMenu* popup = FirstPopup(menu.get());
    QStringList names;
    ASSERT_TRUE(mainmenu::PrepareMainMenu(popup, folder.programFolder(), "English", names));
    for (QAction* a : popup->actions()) {
        switch (MenuCommandId(a)) {
        case 32798:
            EXPECT_EQ(a->text(), "Quit now");
            break;
        case 32875:
            EXPECT_EQ(a->text(), QString::fromUtf8("聿川OA在线帮助")) << "the help item has its own fallback";
            break;
        case 32773:
        case 13702:
        case 11900:
            EXPECT_EQ(a->text(), "Not found");
            break;
        default:
            break;
        }
    }
}

// This popup has command 32773 in common with the main menu and is still refused. A refusal
// returns false before anything is changed: items, texts and the caller's array stay as they were.
TEST_F(MainMenuTest, OtherMenusAreLeftAlone) {
    QMenu other;
    AddMenuCommand(&other, 32820, "online");
    AddMenuCommand(&other, 32773, "open");
    QStringList names{"kept"};
    EXPECT_FALSE(mainmenu::PrepareMainMenu(&other, folder.programFolder(), "English", names));
    EXPECT_EQ(other.actions().size(), 2);
    EXPECT_EQ(other.actions().at(0)->text(), "online");
    EXPECT_EQ(names, QStringList{"kept"});
}

// Uses plain TEST because it reads the real language files from the source tree and needs no
// temporary folder. A label added to kMainMenuLabels is covered by itself, and its key must then
// be in both files.
TEST(MainMenuLanguageFiles, BothShippedFilesLabelEveryItem) {
    const QString folder = QStringLiteral(QT_TESTCASE_SOURCEDIR "/../client/res/Language/");
    // The control character in front keeps the marker from equalling a real label. The escape ends
    // before the "m", which is no hex digit.
    const QString missing = QStringLiteral("\x01missing");
    for (const char* name : {"Multi_eng.ini", "Multi_chs.ini"}) {
        SCOPED_TRACE(name);
        QStringList lines;
        ASSERT_GT(CQNUtility::LoadIniLines(folder + name, lines), 0);
        // The submenu's title key is added by hand; the other keys come from the label table.
        QStringList keys{"MAIN_BTN_LANGUAGE"};
        for (const auto& item : mainmenu::kMainMenuLabels)
            keys << item.key;
        for (const QString& key : keys) {
            const QString value = CQNUtility::FindIniValue(lines, "String", key, missing);
            EXPECT_NE(value, missing) << key.toStdString();
            EXPECT_FALSE(value.trimmed().isEmpty()) << key.toStdString();
        }
    }
}

TEST_F(MainMenuTest, ShownMenuSitsAboveItsAnchorAndReportsTheChosenCommand) {
    QWidget owner;
    owner.setGeometry(100, 100, 300, 500);
    owner.show();
    QStringList names;
    QList<int> chosen;
    const QPoint anchor(200, 600);
    // Held through QPointer because the menu deletes itself after closing; the last check waits
    // for the pointer to turn null.
    QPointer<QMenu> popup =
        mainmenu::ShowMainMenu(&owner, anchor, folder.programFolder(), names, [&](int id) { chosen << id; });
    ASSERT_TRUE(popup);
    ASSERT_TRUE(waitUntil([&] { return popup->isVisible(); }));
    EXPECT_EQ(names.size(), 3);
    // QRect::bottom() is the last row inside the rectangle, so a menu that ends right above the
    // anchor at y 600 has bottom 599.
    EXPECT_EQ(popup->geometry().bottom() + 1, anchor.y()) << "bottom-aligned at the menu button";
    EXPECT_EQ(popup->geometry().left(), anchor.x());

    QAction* exitItem = nullptr;
    for (QAction* a : popup->actions())
        if (MenuCommandId(a) == 32798)
            exitItem = a;
    ASSERT_TRUE(exitItem);
    // Clicks at the item's place in the shown menu instead of calling trigger(), so the choice
    // takes the path of a real mouse click, closing included.
    QTest::mouseClick(popup, Qt::LeftButton, {}, popup->actionGeometry(exitItem).center());
    ASSERT_TRUE(waitUntil([&] { return !chosen.isEmpty(); }));
    EXPECT_EQ(chosen, QList<int>{32798});
    EXPECT_TRUE(waitUntil([&] { return popup.isNull(); })) << "the closed menu goes";
}

// A command may open a modal box, whose loop can delete the closed menu: the command must not run
// while the menu is still inside its own key handling.
TEST_F(MainMenuTest, CommandChosenByKeyRunsOnlyAfterTheMenuHasHandledTheKey) {
    QWidget owner;
    owner.setGeometry(100, 100, 300, 500);
    owner.show();
    QStringList names;
    QList<int> chosen;
    QPointer<QMenu> popup;
    popup = mainmenu::ShowMainMenu(&owner, QPoint(200, 600), folder.programFolder(), names, [&](int id) {
        chosen << id;
        // What a modal box's loop does to deferred deletions while the command runs.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    });
    ASSERT_TRUE(popup);
    ASSERT_TRUE(waitUntil([&] { return popup->isVisible(); }));
    QAction* about = nullptr;
    for (QAction* a : popup->actions())
        if (MenuCommandId(a) == 32811)
            about = a;
    ASSERT_TRUE(about);
    popup->setActiveAction(about);
    // keyClick delivers the key before it returns, so a command run from inside the menu's key
    // handling would already be in the list at the next line. It must arrive later, through the
    // event loop that waitUntil runs.
    QTest::keyClick(popup, Qt::Key_Return);
    EXPECT_TRUE(chosen.isEmpty()) << "the command ran inside the menu's key handling";
    ASSERT_TRUE(waitUntil([&] { return !chosen.isEmpty(); }));
    EXPECT_EQ(chosen, QList<int>{32811});
    EXPECT_TRUE(waitUntil([&] { return popup.isNull(); }));
}
