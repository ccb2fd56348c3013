#include "skin/pre_translate.h"

#include <QKeyEvent>

namespace skin {

bool IsSwallowedKey(const QEvent* event) {
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)
        return false;
    const int key = static_cast<const QKeyEvent*>(event)->key();
    return key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_Enter;
}

void WatchDescendants(QObject* root, QObject* filter) {
    for (QObject* child : root->children()) {
        if (!child->isWidgetType())
            continue;
        child->removeEventFilter(filter);
        child->installEventFilter(filter);
        WatchDescendants(child, filter);
    }
}

} // namespace skin
