/*
 * Chooses the screen area a window belongs to and shifts the window's frame into it, leaving the
 * size alone.
 */
#include "platform/screen_area.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace platform {

QRect AvailableArea(const QWidget* window, const QRect& wanted) {
    const QScreen* screen = QGuiApplication::screenAt(wanted.center());
    if (!screen && window)
        screen = window->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

QRect KeepInside(const QRect& rect, const QRect& area) {
    if (area.isEmpty())
        return rect;
    QRect r = rect;
    if (r.right() > area.right())
        r.moveRight(area.right());
    if (r.bottom() > area.bottom())
        r.moveBottom(area.bottom());
    // Left and top come last so that they win for an oversized rectangle: 1200 wide at x 0 in an
    // area spanning 0 to 999, it first moves to -200, then back to 0.
    if (r.left() < area.left())
        r.moveLeft(area.left());
    if (r.top() < area.top())
        r.moveTop(area.top());
    return r;
}

void KeepOnScreen(QWidget* window) {
    if (!window)
        return;
    const QRect frame = window->frameGeometry();
    const QRect inside = KeepInside(frame, AvailableArea(window, frame));
    if (inside.topLeft() != frame.topLeft())
        window->move(window->pos() + (inside.topLeft() - frame.topLeft()));
}

} // namespace platform
