#pragma once

// What the skinned bases share in seeing their controls' events first: the keys they swallow
// and the watch on every descendant widget.

#include <QEvent>
#include <QObject>

namespace skin {

// Escape and Enter never close or default-activate a skinned window.
bool IsSwallowedKey(const QEvent* event);
// Whether a key sent to `receiver` is `window`'s to handle: `window` is the nearest skinned
// window above the receiver (or the receiver itself) inside the receiver's own top-level window.
// A key of a pop-up, a dialog or a menu of its own, or of a skinned panel nested inside, belongs
// to that one.
bool KeyBelongsTo(const QObject* receiver, const QWidget* window);
// Installs filter on every widget below root, now and (through the caller's childEvent) later.
void WatchDescendants(QObject* root, QObject* filter);

} // namespace skin
