#pragma once

// The main menu (menu resource 155): how it is laid out, its labels in the current language and
// the language submenu built afresh from the language files beside the program each time it opens.

#include <QMenu>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

namespace mainmenu {

inline constexpr int IDR_MAIN_MENU = 155;
// The language submenu's items: 8002 + the index of the name in the language-name array.
inline constexpr int ID_LANGUAGE_FIRST = 8002;
inline constexpr int ID_LANGUAGE_LAST = 8102;

// One item of the main menu: its command, the resource's own text and the language key.
struct MenuLabel {
    int command;
    const char* resourceText;
    const char* key;
};
// The items in menu order (13702 is the item the language submenu goes before).
extern const MenuLabel kMainMenuLabels[13];

// Menu 155 as the resource holds it: one pop-up whose items carry their commands.
std::unique_ptr<QMenu> BuildMainMenuResource();
// Makes menu 155 loadable by id (LoadMenuResource).
void RegisterMainMenuResource();

// The language names offered by the files "Language/*.ini" in the program folder, in file-name
// order: each file's [Setting] Language, files without one left out.
QStringList LanguageNames(const QString& programFolder);
// The current language as the language settings file names it ("English" when it names none).
QString CurrentLanguageName();

// What the menu does on opening: only for the main menu (its first item is 32773) every item
// gets its language text and the language submenu is (re)built before 13702. `languageNames` is
// emptied and refilled with the names offered. A submenu left from an earlier opening of the same
// menu is replaced, never doubled. False when `menu` is not the main menu.
bool PrepareMainMenu(QMenu* menu, const QString& programFolder, const QString& currentLanguage,
                     QStringList& languageNames);

// The language submenu of a prepared main menu, or null.
QMenu* LanguageSubmenu(QMenu* menu);

// Where a menu whose bottom-left corner goes to `anchor` (bottom-aligned tracking) puts its
// top-left corner.
QPoint BottomAlignedPosition(const QPoint& anchor, const QSize& menuSize);

// Loads menu 155, prepares its pop-up (labels, language submenu: `languageNames` refilled) and
// shows it without a nested loop, its bottom-left corner at the global point `anchor`, above
// `owner`. A chosen item's command reaches `chosen`; the menu deletes itself once it closes.
// The shown pop-up, or null when menu 155 is not registered.
QMenu* ShowMainMenu(QWidget* owner, const QPoint& anchor, const QString& programFolder, QStringList& languageNames,
                    std::function<void(int command)> chosen);

} // namespace mainmenu
