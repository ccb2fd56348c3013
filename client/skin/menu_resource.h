#pragma once

// Menus addressed by resource id. A window registers how its menu is built; whoever shows
// the menu loads a fresh copy by id. Each popup of the loaded menu is a submenu of it, and each
// item carries its command id in QAction::data().

#include <QMenu>
#include <functional>
#include <memory>

using MenuBuilder = std::function<std::unique_ptr<QMenu>()>;

void RegisterMenuResource(int id, MenuBuilder builder);
void UnregisterMenuResource(int id);
// Null when no menu has that id.
std::unique_ptr<QMenu> LoadMenuResource(int id);
// The first popup of a loaded menu, or null.
QMenu* FirstPopup(QMenu* menu);
// The command id an item sends (0 when it carries none).
int MenuCommandId(const QAction* action);
QAction* AddMenuCommand(QMenu* menu, int commandId, const QString& text);
// Shows the menu with its bottom at `bottomLeft`, so that it opens upwards, and returns the
// command id of the item chosen (0 for none). A set `track` shows it instead and tells the choice.
int TrackMenuUpwards(QMenu& menu, QPoint bottomLeft, const std::function<int(QMenu&, const QPoint&)>& track);
