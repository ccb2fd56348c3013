#pragma once

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QWidget>

namespace testsupport {

// A window as the screen shows it (pop-ups and web content included) under a real X server; the
// widget's own rendering elsewhere. Waits first so pages and fonts settle.
inline QPixmap ScreenShotOf(QWidget* window, int settleMs = 400) {
    QTest::qWait(settleMs);
    QCoreApplication::processEvents();
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        const QRect r(window->mapToGlobal(QPoint(0, 0)), window->size());
        return QGuiApplication::primaryScreen()->grabWindow(0, r.x(), r.y(), r.width(), r.height());
    }
    return window->grab();
}

} // namespace testsupport
