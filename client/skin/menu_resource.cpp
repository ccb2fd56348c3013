/*
 * Keeps one map from id to builder function for the whole program; loading runs the builder anew,
 * and the caller owns the result.
 */
#include "skin/menu_resource.h"

#include <map>

namespace {

std::map<int, MenuBuilder>& menuRegistry() {
    // Created on first use, so even a static initialiser elsewhere can register.
    static std::map<int, MenuBuilder> builders;
    return builders;
}

} // namespace

void RegisterMenuResource(int id, MenuBuilder builder) {
    menuRegistry()[id] = std::move(builder);
}

void UnregisterMenuResource(int id) {
    menuRegistry().erase(id);
}

std::unique_ptr<QMenu> LoadMenuResource(int id) {
    auto it = menuRegistry().find(id);
    // An empty builder counts as absent, since calling it would throw.
    if (it == menuRegistry().end() || !it->second)
        return nullptr;
    return it->second();
}

QMenu* FirstPopup(QMenu* menu) {
    if (!menu)
        return nullptr;
    for (QAction* action : menu->actions()) {
        if (action->menu())
            return action->menu();
    }
    return nullptr;
}

int MenuCommandId(const QAction* action) {
    return action ? action->data().toInt() : 0;
}

QAction* AddMenuCommand(QMenu* menu, int commandId, const QString& text) {
    QAction* action = menu->addAction(text);
    action->setData(commandId);
    return action;
}

int TrackMenuUpwards(QMenu& menu, QPoint bottomLeft, const std::function<int(QMenu&, const QPoint&)>& track) {
    // Screen y grows downwards: bottom 500 less height 120 puts the top at 380.
    bottomLeft.ry() -= menu.sizeHint().height();
    if (track)
        return track(menu, bottomLeft);
    // A dismissed menu gives null, hence 0.
    return MenuCommandId(menu.exec(bottomLeft));
}
