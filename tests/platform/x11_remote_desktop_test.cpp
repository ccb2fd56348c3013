// The X11 screen grab and input injection against a real X server. CTest runs these
// (RemoteDesktopX11*) under xvfb-run on the xcb platform; elsewhere they skip.

#include "platform/input_inject.h"
#include "platform/screen_grab.h"
#include "support/wait.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWidget>
#include <gtest/gtest.h>

#include <future>

using testsupport::waitUntil;

namespace {

// GTEST_SKIP returns from the function it stands in, so this has to be a macro used in the test
// body itself; in a helper it would leave only the helper.
#define SKIP_UNLESS_XCB()                                                                                              \
    if (QGuiApplication::platformName() != QLatin1String("xcb"))                                                       \
    GTEST_SKIP() << "needs an X server (run under xvfb-run with QT_QPA_PLATFORM=xcb)"

// A plain window that records what reaches it.
class Target : public QWidget {
public:
    Target() {
        // No frame and no window manager to move it: the window's content starts exactly at (40,
        // 60), so a screen position less that offset is a position in the window.
        setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
        setGeometry(40, 60, 300, 200);
    }
    QString typed;
    int returns = 0;
    std::vector<std::pair<Qt::MouseButton, QPoint>> presses;
    QColor colour = QColor(0x12, 0xC4, 0x5A);

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), colour); }
    void mousePressEvent(QMouseEvent* e) override { presses.emplace_back(e->button(), e->position().toPoint()); }
    void keyPressEvent(QKeyEvent* e) override {
        if (e->key() == Qt::Key_Return)
            ++returns;
        // Shift alone adds no text, while Enter adds a carriage return as well as counting in
        // returns.
        typed += e->text();
    }
};

} // namespace

TEST(RemoteDesktopX11, InjectedInputMovesClicksAndTypesIntoAWindow) {
    SKIP_UNLESS_XCB();
    auto input = platform::createInputInjector();
    ASSERT_TRUE(input->IsAvailable());
    Target target;
    target.show();
    ASSERT_TRUE(waitUntil([&] { return target.isVisible() && target.windowHandle()->isExposed(); }));

    // Far outside goes to the last pixel; the window is not there.
    input->MoveTo(1e9, -7);
    const QRect screen = input->Screen();
    ASSERT_TRUE(waitUntil([&] { return QCursor::pos() == QPoint(screen.right(), screen.top()); }))
        << QCursor::pos().x() << "," << QCursor::pos().y();

    // The fractions are dropped, not rounded: 50.7 and 80.2 become pixel (50, 80), which is (10,
    // 20) in the window.
    input->MoveTo(40 + 10.7, 60 + 20.2);
    input->Press(platform::InputInjector::Button::Left, true);
    input->Press(platform::InputInjector::Button::Left, false);
    input->Press(platform::InputInjector::Button::Right, true);
    // The right button is still down here, and ReleaseAll is what lets it go. Only presses are
    // recorded, so two are expected.
    input->ReleaseAll();
    ASSERT_TRUE(waitUntil([&] { return target.presses.size() == 2; }));
    EXPECT_EQ(target.presses[0], std::make_pair(Qt::LeftButton, QPoint(10, 20)));
    EXPECT_EQ(target.presses[1].first, Qt::RightButton);

    // Keys go to the window with the focus, and since this one bypasses the window manager, the
    // test asks for it and waits before typing.
    target.activateWindow();
    target.setFocus();
    ASSERT_TRUE(waitUntil([&] { return QGuiApplication::focusWindow() == target.windowHandle(); }));
    // "aB!" then Enter: Shift with the unshifted keys' codes, as the peers send them.
    const std::pair<int, bool> keys[] = {{0x41, true}, {0x41, false}, {0x10, true},  {0x42, true}, {0x42, false},
                                         {0x31, true}, {0x31, false}, {0x10, false}, {0x0D, true}, {0x0D, false}};
    for (auto [vk, down] : keys)
        EXPECT_TRUE(input->Key(vk, down)) << vk;
    // Enter is sent last, so once it has arrived the characters before it have too, and typed can
    // be compared whole.
    ASSERT_TRUE(waitUntil([&] { return target.returns == 1; })) << target.typed.toStdString();
    EXPECT_EQ(target.typed, QStringLiteral("aB!\r"));
}

TEST(RemoteDesktopX11, AGrabOnAWorkerThreadReturnsTheScreensPixels) {
    SKIP_UNLESS_XCB();
    auto grab = platform::createScreenGrab();
    ASSERT_TRUE(grab->IsAvailable());
    EXPECT_EQ(grab->Size(), platform::PrimaryScreenPhysicalRect().size());
    Target target;
    target.show();
    QImage picture;
    // The first grabs may come before the window is painted, so it grabs again until the centre
    // pixel has the window's colour. Each grab runs on its own thread, and get() waits for it, so
    // picture is never used by two threads at once.
    ASSERT_TRUE(waitUntil([&] {
        picture = std::async(std::launch::async, [&] { return grab->Grab(); }).get();
        return !picture.isNull() && picture.pixelColor(40 + 150, 60 + 100) == target.colour;
    }));
    EXPECT_EQ(picture.size(), grab->Size());
    EXPECT_EQ(picture.format(), QImage::Format_RGB32);
    // The window is 300 by 200, so offset (299, 199) is its last pixel and (300, 200) lies just
    // outside. The pair would show a picture that is shifted or scaled.
    EXPECT_EQ(picture.pixelColor(40 + 299, 60 + 199), target.colour);
    EXPECT_NE(picture.pixelColor(40 + 300, 60 + 200), target.colour);
}
