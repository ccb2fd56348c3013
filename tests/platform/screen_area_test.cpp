/*
 * Checks the arithmetic that shifts a rectangle into an area, then the same rule on a real window
 * against the free part of the primary screen.
 */
#include "platform/screen_area.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <gtest/gtest.h>

TEST(ScreenArea, RectanglesAreMovedInsideTheAreaNeverResized) {
    // A desktop with a 30 px panel at the top.
    const QRect area(0, 30, 1280, 994);
    struct Row {
        const char* name;
        QRect in;
        QRect out;
    };
    // The area ends at x 1280 and y 1024, so a rectangle 530 wide moves to 1280 - 530 = 750 and
    // one 470 high to 1024 - 470 = 554. When it cannot fit, the top-left corner wins over the far
    // edges.
    const Row rows[] = {
        {"inside stays", {100, 100, 530, 470}, {100, 100, 530, 470}},
        {"left of the area", {-66, 200, 530, 470}, {0, 200, 530, 470}},
        {"beyond the right edge", {900, 200, 530, 470}, {750, 200, 530, 470}},
        {"under the panel", {100, 10, 530, 470}, {100, 30, 530, 470}},
        {"below the bottom", {100, 900, 530, 470}, {100, 554, 530, 470}},
        {"both corners out", {1200, 1000, 100, 100}, {1180, 924, 100, 100}},
        {"larger than the area keeps the top-left", {-50, -50, 2000, 1200}, {0, 30, 2000, 1200}},
        {"exactly the area", {0, 30, 1280, 994}, {0, 30, 1280, 994}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(platform::KeepInside(row.in, area), row.out) << row.name;
    // Without an area nothing can be said: the rectangle stays.
    EXPECT_EQ(platform::KeepInside(QRect(-5, -5, 10, 10), QRect()), QRect(-5, -5, 10, 10));
}

TEST(ScreenArea, AWindowIsMovedIntoTheFreeAreaOfItsScreen) {
    const QRect free = QGuiApplication::primaryScreen()->availableGeometry();
    QWidget window;
    window.resize(200, 100);
    // Out on two sides at once: 120 pixels to the left and more than half its height below.
    window.move(free.left() - 120, free.bottom() - 40);
    platform::KeepOnScreen(&window);
    // The bottom of a QRect is its last row inside, hence the 1 added before the height is taken
    // off.
    EXPECT_EQ(window.frameGeometry().topLeft(), QPoint(free.left(), free.bottom() + 1 - 100));
    EXPECT_EQ(window.size(), QSize(200, 100));
}
