#pragma once

// What the skinned bases share in seeing their controls' events first: the keys they swallow
// and the watch on every descendant widget.

#include <QEvent>
#include <QObject>

namespace skin {

// Escape and Enter never close or default-activate a skinned window.
bool IsSwallowedKey(const QEvent* event);
// Installs filter on every widget below root, now and (through the caller's childEvent) later.
void WatchDescendants(QObject* root, QObject* filter);

} // namespace skin
