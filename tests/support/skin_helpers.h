#pragma once

// Helpers for tests of skinned windows on the offscreen platform: pointer placement with a
// synthetic mouse, and pixel reads from a window's grab().

#include <QCursor>
#include <QPoint>
#include <QTest>
#include <QWidget>

namespace testsupport {

// Puts the pointer at pos (widget coordinates) and delivers the move to the widget.
inline void hoverAt(QWidget* w, const QPoint& pos) {
    QCursor::setPos(w->mapToGlobal(pos));
    QTest::mouseMove(w, pos);
    QCoreApplication::processEvents();
}

// The same for a widget the pointer may already be over: the pointer first goes somewhere else,
// as the toolkit drops a move to where it already is, and the move reaches the widget before the
// cursor is put there for the hover poll.
inline void hoverFromAway(QWidget* w, const QPoint& pos) {
    QCursor::setPos(QPoint(-500, -500));
    QCoreApplication::processEvents();
    QTest::mouseMove(w, pos);
    QCursor::setPos(w->mapToGlobal(pos));
    QCoreApplication::processEvents();
}

inline QRgb pixelAt(QWidget* w, const QPoint& pos) {
    return w->grab().toImage().pixel(pos);
}

// True when two colours differ by at most tolerance in each channel.
inline bool near(QRgb a, QRgb b, int tolerance = 6) {
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

} // namespace testsupport
