/*
 * Helpers for windows that filter their controls' events: one picks out the keys to swallow, one
 * decides by walking up the parents which skinned window a key belongs to, and one puts a filter
 * on a whole widget subtree.
 */
#include "skin/pre_translate.h"

#include "skin/cust_child_dialog.h"
#include "skin/cust_dialog.h"

#include <QKeyEvent>
#include <QWidget>

namespace skin {

bool IsSwallowedKey(const QEvent* event) {
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)
        return false;
    const int key = static_cast<const QKeyEvent*>(event)->key();
    return key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_Enter;
}

bool KeyBelongsTo(const QObject* receiver, const QWidget* window) {
    if (!receiver || !receiver->isWidgetType())
        return false;
    for (auto* w = static_cast<const QWidget*>(receiver); w; w = w->parentWidget()) {
        if (w == window)
            return true;
        if (w->isWindow() || qobject_cast<const CCustDialog*>(w) || qobject_cast<const CCustChildDialog*>(w) ||
            qobject_cast<const CCustLeafDialog*>(w))
            return false;
    }
    return false;
}

void WatchDescendants(QObject* root, QObject* filter) {
    for (QObject* child : root->children()) {
        if (!child->isWidgetType())
            continue;
        // Removed first so that a repeated call, as when a child is added later, leaves the filter
        // installed once on each widget.
        child->removeEventFilter(filter);
        child->installEventFilter(filter);
        WatchDescendants(child, filter);
    }
}

} // namespace skin
