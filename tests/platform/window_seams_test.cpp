/*
 * Checks how the window services behave without X11, and when a widget counts as covered.
 * IsWindowCovered gets its input from two sides here: real Qt siblings at the levels of a small
 * widget tree, and rectangles of other windows supplied by a fake stacking. The covering test
 * builds the tree once and then hides, shows and moves its parts, so each check depends on the
 * steps before it.
 */
#include "platform/hot_keys.h"
#include "platform/idle_time.h"
#include "platform/window_covered.h"

#include <QGuiApplication>
#include <QWidget>
#include <gtest/gtest.h>

namespace {

class FakeStacking final : public platform::WindowStacking {
public:
    bool IsAvailable() const override { return true; }
    // The widget asked about is ignored: the test's own list, in global coordinates, is the answer
    // for whichever window is checked.
    std::vector<QRect> VisibleWindowsAbove(const QWidget*) override { return above; }
    std::vector<QRect> above;
};

} // namespace

TEST(PlatformSeams, WithoutX11HotKeysAndIdleTimeAreUnavailableAndHarmless) {
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        GTEST_SKIP() << "runs on X11";
    auto keys = platform::createHotKeys();
    EXPECT_FALSE(keys->IsAvailable());
    EXPECT_FALSE(keys->Register(32773, platform::MOD_CONTROL | platform::MOD_ALT, 'X'));
    keys->Unregister(32773);
    auto idle = platform::createIdleTime();
    EXPECT_FALSE(idle->IsAvailable());
    EXPECT_FALSE(idle->IdleMilliseconds().has_value());
    auto stacking = platform::createWindowStacking();
    EXPECT_FALSE(stacking->IsAvailable());
    EXPECT_TRUE(stacking->VisibleWindowsAbove(nullptr).empty());
}

TEST(WindowCovered, VisibleSiblingsAboveAtEveryLevelAndWindowsAboveTheTopLevelCover) {
    QWidget top;
    top.setGeometry(100, 100, 400, 300);
    auto* panel = new QWidget(&top);
    panel->setGeometry(10, 10, 200, 200);
    auto* inner = new QWidget(panel);
    // Within top this is 50 by 50 at (20, 20), as the panel adds its own (10, 10). The positions
    // below are chosen against that square.
    inner->setGeometry(10, 10, 50, 50);
    // Below the panel: created first, so stacked under it.
    auto* under = new QWidget(&top);
    under->setGeometry(0, 0, 400, 300);
    under->lower();
    auto* overPanel = new QWidget(&top);
    overPanel->setGeometry(150, 150, 100, 100);
    auto* overInner = new QWidget(panel);
    // Spans 40 to 70 in the panel while inner spans 10 to 60, so they share a 20 by 20 corner.
    overInner->setGeometry(40, 40, 30, 30);
    top.show();
    FakeStacking stacking;

    overInner->hide();
    overPanel->hide();
    EXPECT_FALSE(platform::IsWindowCovered(inner, &stacking)) << "the sibling below does not count";
    overInner->show();
    EXPECT_TRUE(platform::IsWindowCovered(inner, &stacking)) << "a sibling above";
    overInner->hide();
    overPanel->show();
    overPanel->move(15, 15);
    EXPECT_TRUE(platform::IsWindowCovered(inner, &stacking)) << "a sibling of its parent above";
    overPanel->move(300, 250);
    EXPECT_FALSE(platform::IsWindowCovered(inner, &stacking)) << "above, but elsewhere";
    EXPECT_FALSE(platform::IsWindowCovered(&top, &stacking));

    const QPoint topLeft = top.mapToGlobal(QPoint(0, 0));
    stacking.above = {QRect(topLeft + QPoint(25, 25), QSize(5, 5))};
    EXPECT_TRUE(platform::IsWindowCovered(inner, &stacking)) << "another program's window above";
    EXPECT_TRUE(platform::IsWindowCovered(&top, &stacking));
    // The stacking still holds a covering rectangle; without a stacking only the Qt siblings
    // count.
    EXPECT_FALSE(platform::IsWindowCovered(inner, nullptr));
    // The top level is 400 wide, columns 0 to 399, so a window starting at 400 shares an edge but
    // no pixel.
    stacking.above = {QRect(topLeft + QPoint(400, 0), QSize(50, 50))};
    EXPECT_FALSE(platform::IsWindowCovered(&top, &stacking)) << "touching is not covering";
    top.hide();
    stacking.above = {QRect(topLeft, QSize(50, 50))};
    EXPECT_FALSE(platform::IsWindowCovered(&top, &stacking)) << "a hidden window is not covered";
}
