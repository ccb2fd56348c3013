#pragma once

// Where a window may go on the desktop: the free area of a screen (without panels and docks), and
// a rectangle moved so that it lies inside an area. Every dialog and pop-up is placed through
// these, so none opens partly off the screen.

#include <QRect>

class QWidget;

namespace platform {

// The available geometry of the screen under the centre of `wanted`; when no screen is there, of
// the screen `window` is on, else of the primary screen. An empty rectangle without any screen.
QRect AvailableArea(const QWidget* window, const QRect& wanted);

// `rect` moved, never resized, so that it lies inside `area`: a right or bottom edge beyond the
// area moves it back, then a left or top edge before the area moves it forward. A rectangle larger
// than the area keeps its top-left corner at the area's.
QRect KeepInside(const QRect& rect, const QRect& area);

// Moves the top-level `window` so that its frame lies inside the available area of its screen.
void KeepOnScreen(QWidget* window);

} // namespace platform
