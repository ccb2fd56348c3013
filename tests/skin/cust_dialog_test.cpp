/*
 * Tests the custom dialog's painting, caption buttons, commands, hook order, resizing, maximising
 * and docking at screen edges. A recording subclass notes the hooks as the base calls them, and
 * the fixture selects a plain theme colour so that single pixels can be compared. A mouse press
 * starts a timer numbered after the zone under the pointer, and the timer then follows the real
 * cursor. The drag tests therefore place the cursor first, press, move the cursor, and either wait
 * for the timer or call its handler directly. Coordinates given to mouse events are relative to
 * the window, while cursor positions are on the screen.
 */
#include "platform/ui.h"
#include "skin/cust_dialog.h"
#include "skin/theme_images.h"
#include "support/skin_helpers.h"
#include "support/wait.h"

#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>
#include <optional>

using testsupport::hoverAt;
using testsupport::near;
using testsupport::pixelAt;
using testsupport::waitUntil;

namespace {

// Records every hook the base calls, in order.
class RecordingDialog : public CCustDialog {
public:
    explicit RecordingDialog(QWidget* parent = nullptr) : CCustDialog(100, parent) {
        // The tests' points assume this size unless they set another.
        resize(400, 300);
        m_centerOnInit = 0; // tests place the window themselves
    }
    // Hook names in call order. Closing, minimising, maximising, redrawing and layout also run the
    // base version, so their effects are real; the remaining hooks are recorded and do nothing
    // more.
    QStringList calls;

    void DrawFrame(QPainter*) override { calls << "DrawFrame"; }
    void DoClose() override {
        calls << "DoClose";
        CCustDialog::DoClose();
    }
    void DoMinimize() override {
        calls << "DoMinimize";
        CCustDialog::DoMinimize();
    }
    void Redraw() override {
        calls << "Redraw";
        CCustDialog::Redraw();
    }
    void OnPrePaint() override { calls << "OnPrePaint"; }
    void OnPaintExtra(int) override { calls << "OnPaintExtra"; }
    void OnDrawBackground(QPainter*) override { calls << "OnDrawBackground"; }
    void LayoutContent() override {
        calls << "LayoutContent";
        CCustDialog::LayoutContent();
    }
    void OnDrawForeground(QPainter*) override { calls << "OnDrawForeground"; }
    void CenterOnScreen() override { calls << "CenterOnScreen"; }
    void OnMoved() override { calls << "OnMoved"; }
    void ResetButtonBackgrounds() override { calls << "ResetButtonBackgrounds"; }
    void ToggleMaximize() override {
        calls << "ToggleMaximize";
        CCustDialog::ToggleMaximize();
    }
    // The desktop's panel, as a test lays it out (the offscreen screen has none).
    std::optional<QRect> taskbar;
    // An empty rectangle in the optional is still a value and means "no panel". An unset optional
    // asks the base class.
    QRect TaskbarRect() const override { return taskbar ? *taskbar : CCustDialog::TaskbarRect(); }

    using CCustDialog::CheckScreenEdgeDock;
    using CCustDialog::SlideIn;
    using CCustDialog::SlideOut;

    int count(const char* hook) const { return int(calls.count(QString::fromLatin1(hook))); }
};

class CustDialogTest : public ::testing::Test {
protected:
    // The theme is held in one shared instance, so it is applied again before each test.
    void SetUp() override { ThemeState::Instance().ApplyTheme(17); } // a plain colour: RGB(255,133,32)
    const QRgb kTheme17 = qRgb(255, 133, 32);
};

QPoint global(QWidget* w, QPoint p) {
    return w->mapToGlobal(p);
}

} // namespace

// Reads several features from one grabbed image: background, title with shadow, and the three
// caption buttons.
TEST_F(CustDialogTest, PaintsThemeTitleAndCaptionButtons) {
    RecordingDialog dlg;
    dlg.m_title = QStringLiteral("WWWW");
    dlg.show();
    const QImage img = dlg.grab().toImage();
    const int R = dlg.width();
    EXPECT_EQ(img.pixel(5, 60), kTheme17);
    EXPECT_EQ(img.pixel(200, 290), kTheme17);

    // Title: white text with a 0x555555 shadow, starting at the title x setting (10).
    bool white = false, shadow = false, whiteLeftOfTitle = false;
    // Scans the title's rows over the first 80 columns. White left of x = 10 is noted separately,
    // so a title that starts too early fails even though white was found.
    for (int y = 8; y < 24; ++y)
        for (int x = 0; x < 80; ++x) {
            const QRgb c = img.pixel(x, y);
            if (c == qRgb(255, 255, 255))
                (x < 10 ? whiteLeftOfTitle : white) = true;
            shadow |= c == qRgb(0x55, 0x55, 0x55);
        }
    EXPECT_TRUE(white);
    EXPECT_TRUE(shadow);
    EXPECT_FALSE(whiteLeftOfTitle);

    // Caption buttons from the right: close 42 wide, maximise and minimise 29 each; glyphs white
    // on the theme.
    EXPECT_EQ(dlg.CaptionButtonX(0), R - 42);
    // Positions add up from the right edge: 42 + 29 = 71 and 71 + 29 = 100. In a 400-pixel window
    // the buttons start at 358, 329 and 300.
    EXPECT_EQ(dlg.CaptionButtonX(1), R - 71);
    EXPECT_EQ(dlg.CaptionButtonX(2), R - 100);
    EXPECT_TRUE(near(img.pixel(R - 21, 10), qRgb(255, 255, 255), 40)) << "close cross";
    EXPECT_EQ(img.pixel(R - 40, 2), kTheme17) << "normal caption buttons are transparent";
    // Accepts any nearly white pixel in the button's 20 rows, so the test does not depend on the
    // exact shape of the glyph.
    auto glyphIn = [&](int left, int width) {
        for (int y = 0; y < 20; ++y)
            for (int x = left; x < left + width; ++x)
                if (near(img.pixel(x, y), qRgb(255, 255, 255), 40))
                    return true;
        return false;
    };
    EXPECT_TRUE(glyphIn(R - 71, 29)) << "maximise box";
    EXPECT_TRUE(glyphIn(R - 100, 29)) << "minimise bar";
    // Column 314 is the middle of the minimise button. Row 6 shows plain theme there because the
    // bar is drawn further down.
    EXPECT_EQ(img.pixel(R - 100 + 14, 6), kTheme17) << "the bar sits low";
    EXPECT_EQ(img.pixel(R - 101, 10), kTheme17) << "nothing left of the minimise button";
}

TEST_F(CustDialogTest, CaptionButtonsShowHoverAndPressedImages) {
    RecordingDialog dlg;
    dlg.show();
    const int R = dlg.width();
    const QPoint closeCentre(R - 21, 10);

    hoverAt(&dlg, closeCentre);
    EXPECT_EQ(dlg.CloseButton().State(), 1);
    EXPECT_EQ(dlg.cursor().shape(), Qt::BitmapCursor) << "the hand cursor";
    // This point is inside the close button, which starts at R - 42, but clear of the cross. It
    // shows the button's background: theme colour when normal, one red for hover, a darker one for
    // pressed.
    EXPECT_TRUE(near(pixelAt(&dlg, QPoint(R - 40, 2)), qRgb(0xE8, 0x4B, 0x4B)));

    QTest::mousePress(&dlg, Qt::LeftButton, {}, closeCentre);
    EXPECT_EQ(dlg.CloseButton().State(), 2);
    EXPECT_TRUE(near(pixelAt(&dlg, QPoint(R - 40, 2)), qRgb(0xC0, 0x35, 0x35)));
    QTest::mouseRelease(&dlg, Qt::LeftButton, {}, closeCentre);
    // The hook runs the base version too, so the window is really hidden afterwards.
    EXPECT_EQ(dlg.count("DoClose"), 1);
    EXPECT_FALSE(dlg.isVisible());

    // Leaving the button returns it to normal.
    RecordingDialog other;
    other.show();
    hoverAt(&other, QPoint(R - 25, 12));
    ASSERT_EQ(other.CloseButton().State(), 1);
    // Moves the cursor without sending the dialog a mouse event, so the dialog has to notice the
    // departure by itself within the wait.
    QCursor::setPos(global(&other, QPoint(150, 150)));
    ASSERT_TRUE(waitUntil([&] { return other.CloseButton().State() == 0; }));
    EXPECT_EQ(pixelAt(&other, QPoint(R - 40, 2)), kTheme17);
}

TEST_F(CustDialogTest, MaximiseButtonTogglesAndRetitlesItsTool) {
    RecordingDialog dlg;
    dlg.show();
    // Half of the 29-pixel button is about 14, which gives a point near its middle.
    const QPoint maxCentre(dlg.CaptionButtonX(1) + 14, 10);
    ASSERT_EQ(dlg.ToolTip().FindTool(&dlg, 2)->text, QStringLiteral("最大化"));
    QTest::mouseClick(&dlg, Qt::LeftButton, {}, maxCentre);
    EXPECT_EQ(dlg.m_maximised, 1);
    EXPECT_EQ(dlg.ToolTip().FindTool(&dlg, 2)->text, QStringLiteral("向下还原"));
    // Worked out again because the maximised window has another width and its buttons have moved.
    const QPoint maxCentreNow(dlg.CaptionButtonX(1) + 14, 10);
    QTest::mouseClick(&dlg, Qt::LeftButton, {}, maxCentreNow);
    EXPECT_EQ(dlg.m_maximised, 0);
    EXPECT_EQ(dlg.ToolTip().FindTool(&dlg, 2)->text, QStringLiteral("最大化"));

    // Pressed on close, released on minimise: nothing happens.
    QTest::mousePress(&dlg, Qt::LeftButton, {}, QPoint(dlg.width() - 21, 10));
    // Both points lie on caption buttons, but on different ones. A command needs press and release
    // on the same button.
    QTest::mouseRelease(&dlg, Qt::LeftButton, {}, QPoint(dlg.CaptionButtonX(2) + 14, 10));
    EXPECT_EQ(dlg.count("DoClose"), 0);
    EXPECT_EQ(dlg.count("DoMinimize"), 0);
    EXPECT_TRUE(dlg.isVisible());
}

// With the close button gone the maximise button moves right by its 42 pixels, from 329 to 371 in
// a 400-pixel window. Its tool must move with it, and the close button has no tool.
TEST_F(CustDialogTest, HiddenCloseButtonLetsMaximiseTakeTheCorner) {
    RecordingDialog dlg;
    dlg.m_showCloseButton = 0;
    dlg.show();
    const int R = dlg.width();
    EXPECT_EQ(dlg.CaptionButtonX(0), -1);
    EXPECT_EQ(dlg.CaptionButtonX(1), R - 29);
    EXPECT_EQ(dlg.ToolTip().FindTool(&dlg, 1), nullptr);
    // Paints once before the tool's rectangle is read.
    dlg.grab();
    EXPECT_EQ(dlg.ToolTip().FindTool(&dlg, 2)->rect, QRect(R - 29, 0, 29, 20));
    EXPECT_EQ(pixelAt(&dlg, QPoint(R - 40, 2)), kTheme17) << "no close button drawn";
}

TEST_F(CustDialogTest, CommandsCloseMinimiseMaximiseAndRestore) {
    RecordingDialog dlg;
    dlg.show();
    const QRect normal = dlg.geometry();
    platform::sendMessage(&dlg, platform::WM_COMMAND, ID_CUST_MAXRESTORE);
    EXPECT_EQ(dlg.m_maximised, 1);
    EXPECT_EQ(dlg.geometry(), dlg.MaximisedPlace());
    platform::sendMessage(&dlg, platform::WM_COMMAND, ID_CUST_MAXRESTORE);
    EXPECT_EQ(dlg.m_maximised, 0);
    EXPECT_EQ(dlg.geometry(), normal);

    // Maximises again so that the restore command has something to undo.
    platform::sendMessage(&dlg, platform::WM_COMMAND, ID_CUST_MAXRESTORE);
    dlg.calls.clear();
    platform::sendMessage(&dlg, platform::WM_COMMAND, ID_CUST_RESTORE);
    EXPECT_EQ(dlg.m_maximised, 0);
    EXPECT_EQ(dlg.geometry(), normal);
    // An exact match: restoring lays out the content but does not go through ToggleMaximize, whose
    // hook would be in the list.
    EXPECT_EQ(dlg.calls, QStringList{"LayoutContent"});

    platform::sendMessage(&dlg, platform::WM_COMMAND, ID_CUST_MINIMIZE);
    EXPECT_EQ(dlg.count("DoMinimize"), 1);
    EXPECT_TRUE(dlg.isMinimized());
    // Brings the window back so that closing is tested from its normal state.
    dlg.showNormal();

    platform::sendMessage(&dlg, platform::WM_COMMAND, ID_CUST_CLOSE);
    EXPECT_EQ(dlg.count("DoClose"), 1);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.result(), IDCANCEL);
}

TEST_F(CustDialogTest, HooksAreCalledWhereTheBaseCallsThem) {
    RecordingDialog dlg;
    dlg.show();
    EXPECT_EQ(dlg.calls.value(0), "Redraw") << "end of the start";
    dlg.calls.clear();
    dlg.grab();
    // The complete order for one paint. Layout comes last, after the foreground hook, so an
    // override must not count on it having run earlier in the same paint.
    EXPECT_EQ(dlg.calls, (QStringList{"OnPrePaint", "OnDrawBackground", "OnDrawForeground", "LayoutContent"}));

    // Moving and resizing, maximising, double clicks: the base never calls these three.
    QTest::mouseDClick(&dlg, Qt::LeftButton, {}, QPoint(200, 150));
    // The second double click restores the window, so the clicks and the paint that follow happen
    // at the normal size.
    QTest::mouseDClick(&dlg, Qt::LeftButton, {}, QPoint(200, 150));
    QTest::mousePress(&dlg, Qt::LeftButton, {}, QPoint(200, 150));
    QTest::mouseRelease(&dlg, Qt::LeftButton, {}, QPoint(200, 150));
    dlg.grab();
    EXPECT_EQ(dlg.count("DrawFrame"), 0);
    EXPECT_EQ(dlg.count("OnPaintExtra"), 0);
    EXPECT_EQ(dlg.count("CenterOnScreen"), 0);
}

TEST_F(CustDialogTest, HostedViewIsLaidOutInsideTheMargins) {
    RecordingDialog dlg;
    // Declared after the dialog and so destroyed before it. The view then detaches from its
    // parent, which does not try to delete an object on the stack.
    QWidget view(&dlg);
    dlg.m_hostedView = &view;
    dlg.show();
    dlg.grab();
    // QRect built from two points includes both corners. The last column is 388 and the last row
    // 272, which makes the view 378 by 243.
    EXPECT_EQ(view.geometry(), QRect(QPoint(11, 30), QPoint(400 - 11 - 1, 300 - 27 - 1)));
}

// The child covers columns 50 to 89 and rows 60 to 89. The hole starts at column 52, so 51 still
// belongs to the window, while 90 is already past the child.
TEST_F(CustDialogTest, RegionHoleLeavesTwoPixelStripOfTheChild) {
    RecordingDialog dlg;
    QWidget child(&dlg);
    child.setGeometry(50, 60, 40, 30);
    dlg.m_regionHoles.append(&child);
    dlg.show();
    // Changes the width for real, from 400 to 420, after the hole was added and before the mask is
    // read.
    dlg.resize(420, 300);
    const QRegion mask = dlg.mask();
    EXPECT_TRUE(mask.contains(QPoint(51, 70)));
    EXPECT_FALSE(mask.contains(QPoint(52, 70)));
    EXPECT_FALSE(mask.contains(QPoint(89, 89)));
    EXPECT_TRUE(mask.contains(QPoint(90, 70)));
    EXPECT_TRUE(mask.contains(QPoint(10, 10)));
}

TEST_F(CustDialogTest, EscapeAndEnterNeitherCloseNorActivate) {
    RecordingDialog dlg;
    auto* edit = new QLineEdit(&dlg);
    edit->setGeometry(20, 40, 100, 20);
    auto* button = new QPushButton(QStringLiteral("Go"), &dlg);
    button->setGeometry(20, 70, 60, 24);
    // In an ordinary QDialog, Enter would click the default button and Escape would close the
    // window. The spy and the hook count show that neither happens here.
    button->setDefault(true);
    QSignalSpy clicked(button, &QPushButton::clicked);
    dlg.show();
    edit->setFocus();
    for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
        // Sent to the field and to the dialog itself, since a key may be handled by the focused
        // child or by the window.
        QTest::keyClick(edit, key);
        QTest::keyClick(&dlg, key);
    }
    button->setFocus();
    // The remaining route: Return while the button itself has the focus.
    QTest::keyClick(button, Qt::Key_Return);
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(dlg.result(), 0);
    EXPECT_EQ(clicked.count(), 0);
    EXPECT_EQ(dlg.count("DoClose"), 0);
}

// Zones are numbered by rows from 1 at the top left to 9 at the bottom right, with 5 for the
// inside. The cases sit on both sides of each kind of limit: (9, 9) is still a corner and (10, 0)
// is the top edge, while x = 396 is the right edge and x = 395 the inside.
TEST_F(CustDialogTest, ZonesAndTheirCursors) {
    RecordingDialog dlg; // 400 x 300, corner zone 10, edge zone 4
    const struct {
        QPoint p;
        int zone;
        Qt::CursorShape cursor;
    } cases[] = {
        {{0, 0}, 1, Qt::SizeFDiagCursor},     {{9, 9}, 1, Qt::SizeFDiagCursor},     {{10, 0}, 2, Qt::SizeVerCursor},
        {{200, 3}, 2, Qt::SizeVerCursor},     {{390, 0}, 3, Qt::SizeBDiagCursor},   {{0, 10}, 4, Qt::SizeHorCursor},
        {{3, 150}, 4, Qt::SizeHorCursor},     {{4, 150}, 5, Qt::ArrowCursor},       {{200, 4}, 5, Qt::ArrowCursor},
        {{396, 150}, 6, Qt::SizeHorCursor},   {{0, 299}, 7, Qt::SizeBDiagCursor},   {{200, 296}, 8, Qt::SizeVerCursor},
        {{399, 299}, 9, Qt::SizeFDiagCursor}, {{390, 290}, 9, Qt::SizeFDiagCursor}, {{395, 150}, 5, Qt::ArrowCursor},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dlg.ZoneAt(c.p), c.zone) << c.p.x() << "," << c.p.y();
        EXPECT_EQ(CCustDialog::ZoneCursor(c.zone), c.cursor);
    }
}

TEST_F(CustDialogTest, RightEdgeResizeStopsAtTheMinimumWidth) {
    RecordingDialog dlg;
    dlg.setGeometry(100, 100, 400, 300);
    dlg.show();
    ASSERT_EQ(dlg.geometry(), QRect(100, 100, 400, 300));
    // The window starts at x = 100, so screen column 498 is window column 398. That lies within
    // the last 4 pixels, zone 6, which starts timer 6.
    QCursor::setPos(100 + 398, 250);
    QTest::mousePress(&dlg, Qt::LeftButton, {}, QPoint(398, 150));
    ASSERT_TRUE(dlg.IsTimerRunning(6));

    QCursor::setPos(550, 250);
    // The cursor moved 550 - 498 = 52 pixels, so the width becomes 400 + 52.
    ASSERT_TRUE(waitUntil([&] { return dlg.width() == 452; }));
    // Left of the left edge plus the minimum width: the side stops.
    QCursor::setPos(350, 250);
    // Calls the timer's handler directly, because waiting could not show that a step changes
    // nothing. The cursor at 350 is left of 100 + 300 = 400, the smallest right edge, so the width
    // stays 452.
    dlg.OnTimer(6);
    EXPECT_EQ(dlg.width(), 452);
    QCursor::setPos(420, 250);
    // Back beyond the limit, the width again follows from the grab point: 400 + (420 - 498) = 322.
    ASSERT_TRUE(waitUntil([&] { return dlg.width() == 322; }));
    EXPECT_EQ(dlg.x(), 100);

    dlg.calls.clear();
    QTest::mouseRelease(&dlg, Qt::LeftButton, {}, QPoint(300, 150));
    // Timers 1 to 9 belong to the nine zones, and releasing the button must leave none of them
    // running.
    for (int id = 1; id <= 9; ++id)
        EXPECT_FALSE(dlg.IsTimerRunning(id));
    EXPECT_EQ(dlg.count("ResetButtonBackgrounds"), 1);
}

// Unlike the single edge, which keeps its last width, a corner dragged too far snaps to the
// minimum of 300 by 50 in the direction concerned while the other direction follows the cursor.
TEST_F(CustDialogTest, CornerDraggedPastTheMinimumsGivesExactlyTheMinimum) {
    RecordingDialog dlg;
    dlg.setGeometry(100, 100, 400, 300);
    dlg.show();
    QCursor::setPos(495, 395);
    // Window point (395, 295) is within 10 pixels of both edges, so it grabs the bottom right
    // corner.
    QTest::mousePress(&dlg, Qt::LeftButton, {}, QPoint(395, 295));
    ASSERT_TRUE(dlg.IsTimerRunning(9));
    // Left of the minimum width, below the minimum height: width becomes the minimum.
    QCursor::setPos(160, 420);
    dlg.OnTimer(9);
    EXPECT_EQ(dlg.width(), 300);
    EXPECT_EQ(dlg.height(), 300 + (420 - 395));
    // Right of the minimum width, above the minimum height: height becomes the minimum.
    QCursor::setPos(520, 120);
    dlg.OnTimer(9);
    EXPECT_EQ(dlg.height(), 50);
    // The step before moved the grab column to 300, which is 400 on the screen, so the width is
    // 300 + 120 = 420. Measured from the original grab at 495 it would have been 425.
    EXPECT_EQ(dlg.width(), 300 + 520 - (300 + 100)) << "the grab point was set to the minimum width";
    EXPECT_EQ(dlg.pos(), QPoint(100, 100));
    QTest::mouseRelease(&dlg, Qt::LeftButton, {}, QPoint(10, 10));
}

TEST_F(CustDialogTest, InnerZoneMovesTheWindow) {
    RecordingDialog dlg;
    dlg.setGeometry(100, 100, 400, 300);
    dlg.show();
    QCursor::setPos(300, 250);
    QTest::mousePress(&dlg, Qt::LeftButton, {}, QPoint(200, 150));
    ASSERT_TRUE(dlg.IsTimerRunning(5));
    QCursor::setPos(350, 280);
    // The cursor went 50 right and 30 down, and the window's corner follows from (100, 100) by the
    // same amounts.
    ASSERT_TRUE(waitUntil([&] { return dlg.pos() == QPoint(150, 130); }));
    EXPECT_EQ(dlg.size(), QSize(400, 300));
    EXPECT_GE(dlg.count("OnMoved"), 1);
    QTest::mouseRelease(&dlg, Qt::LeftButton, {}, QPoint(200, 150));
    EXPECT_FALSE(dlg.IsTimerRunning(5));
}

TEST_F(CustDialogTest, MaximisedWindowNeitherMovesNorResizes) {
    RecordingDialog dlg;
    dlg.show();
    platform::sendMessage(&dlg, platform::WM_COMMAND, ID_CUST_MAXRESTORE);
    const QRect before = dlg.geometry();
    QTest::mousePress(&dlg, Qt::LeftButton, {}, QPoint(200, 150));
    // The first press is inside, where a drag would move the window, and this one is 2 pixels from
    // the right edge, where it would resize it.
    QTest::mousePress(&dlg, Qt::LeftButton, {}, QPoint(dlg.width() - 2, 150));
    for (int id = 1; id <= 9; ++id)
        EXPECT_FALSE(dlg.IsTimerRunning(id));
    // Resizing can also be requested through a non-client hit on the border, and that route must
    // be refused as well.
    dlg.OnNcLButtonDown(HTLEFT, QPoint(0, 100));
    EXPECT_EQ(dlg.geometry(), before);
}

TEST_F(CustDialogTest, DoubleClickMaximisesOnlyAResizableWindow) {
    RecordingDialog resizable;
    resizable.show();
    QTest::mouseDClick(&resizable, Qt::LeftButton, {}, QPoint(200, 150));
    EXPECT_EQ(resizable.m_maximised, 1);
    QTest::mouseDClick(&resizable, Qt::LeftButton, {}, QPoint(200, 150));
    EXPECT_EQ(resizable.m_maximised, 0);

    RecordingDialog fixed;
    // The hook still runs for a fixed window, but the state stays 0, so an override cannot take
    // the call to mean that the window is going to be maximised.
    fixed.m_resizable = 0;
    fixed.show();
    QTest::mouseDClick(&fixed, Qt::LeftButton, {}, QPoint(200, 150));
    EXPECT_EQ(fixed.m_maximised, 0);
    EXPECT_FALSE(fixed.isMaximized());
    EXPECT_EQ(fixed.count("ToggleMaximize"), 1) << "the non-client double click reaches the hook";
}

// Tries four panel positions with three ways of maximising. Each way is a toggle, so running it
// once maximises and running it again must restore the original place, which is also the starting
// point for the next round.
TEST_F(CustDialogTest, MaximisedPlaceKeepsTheTaskbarVisible) {
    RecordingDialog dlg;
    dlg.setGeometry(100, 80, 400, 300);
    dlg.show();
    const QRect normal = dlg.geometry();
    const QRect screen = dlg.screen()->geometry();
    const int W = screen.width(), H = screen.height();
    // Added to both rectangles of a case, so the table holds even if the screen does not start at
    // (0, 0).
    const QPoint o = screen.topLeft();
    const struct {
        const char* where;
        QRect taskbar; // relative to the screen
        QRect maximised;
    } cases[] = {
        {"bottom", QRect(0, H - 30, W, 30), QRect(0, 0, W, H - 30)},
        {"right", QRect(W - 30, 0, 30, H), QRect(0, 0, W - 30, H)},
        {"top", QRect(0, 0, W, 30), QRect(0, 30, W, H - 30)},
        {"left", QRect(0, 0, 60, H), QRect(60, 0, W - 60, H)},
    };
    // Every way the window is maximised: the command, the caption button, a double click.
    const struct {
        const char* name;
        // Positions are worked out inside the functions when they run, since the caption button
        // and the window's middle are elsewhere once it is maximised.
        std::function<void()> run;
    } ways[] = {
        {"command", [&] { platform::sendMessage(&dlg, platform::WM_COMMAND, ID_CUST_MAXRESTORE); }},
        {"caption button",
         [&] { QTest::mouseClick(&dlg, Qt::LeftButton, {}, QPoint(dlg.CaptionButtonX(1) + 14, 10)); }},
        {"double click", [&] { QTest::mouseDClick(&dlg, Qt::LeftButton, {}, QPoint(dlg.width() / 2, 60)); }},
    };
    for (const auto& c : cases) {
        for (const auto& way : ways) {
            SCOPED_TRACE(std::string(c.where) + ", " + way.name);
            dlg.taskbar = c.taskbar.translated(o);
            way.run();
            ASSERT_EQ(dlg.m_maximised, 1);
            EXPECT_EQ(dlg.geometry(), c.maximised.translated(o));
            EXPECT_FALSE(dlg.geometry().intersects(*dlg.taskbar)) << "the taskbar stays visible";
            way.run();
            EXPECT_EQ(dlg.m_maximised, 0);
            EXPECT_EQ(dlg.geometry(), normal) << "restored to its place";
        }
    }

    // Without a panel the whole screen; the panel is read from the screen's available area.
    dlg.taskbar = QRect();
    // The override now holds an empty rectangle, so the base class is not asked and no panel is
    // assumed.
    EXPECT_EQ(dlg.MaximisedPlace(), screen);
    const QRect s(0, 0, 1024, 768);
    // The panel is what the work area leaves uncovered: rows 738 to 767 are missing here, which
    // gives 30 rows across the full width.
    EXPECT_EQ(CCustDialog::TaskbarFromWorkArea(s, QRect(0, 0, 1024, 738)), QRect(0, 738, 1024, 30));
    EXPECT_EQ(CCustDialog::TaskbarFromWorkArea(s, QRect(0, 0, 994, 768)), QRect(994, 0, 30, 768));
    EXPECT_EQ(CCustDialog::TaskbarFromWorkArea(s, QRect(0, 30, 1024, 738)), QRect(0, 0, 1024, 30));
    EXPECT_EQ(CCustDialog::TaskbarFromWorkArea(s, QRect(60, 0, 964, 768)), QRect(0, 0, 60, 768));
    // With nothing cut off the result is an empty rectangle.
    EXPECT_EQ(CCustDialog::TaskbarFromWorkArea(s, s), QRect());
    // The same minimum that stops the resize drags.
    EXPECT_EQ(dlg.OnGetMinMaxInfo(s.size(), QRect(0, 738, 1024, 30)).minTrackSize, QSize(300, 50));
}

// Follows one window through the whole docking cycle: dragged to the left edge, slid in, hidden,
// shown again by the pointer, and pulled free. The steps build on each other and cannot be
// reordered.
TEST_F(CustDialogTest, DroppedAtTheLeftEdgeDocksHidesAndSlidesOut) {
    RecordingDialog dlg;
    dlg.m_dockingEnabled = 1;
    dlg.setGeometry(300, 200, 250, 200);
    dlg.show();
    const QSize screen = dlg.screen()->geometry().size();
    const int SH = screen.height();

    QCursor::setPos(400, 300);
    QTest::mousePress(&dlg, Qt::LeftButton, {}, QPoint(100, 100));
    QCursor::setPos(5, 300);
    // It is the cursor at x = 5 that brings the window to side 3, the left edge.
    ASSERT_TRUE(waitUntil([&] { return dlg.m_dockSide == 3; }));
    QTest::mouseRelease(&dlg, Qt::LeftButton, {}, QPoint(100, 100));
    EXPECT_EQ(dlg.m_stretched, 1);
    // The height from before docking is kept, because a window docked at the left is stretched and
    // needs it back later.
    EXPECT_EQ(dlg.m_savedHeight, 200);
    EXPECT_FALSE(dlg.IsTopmost()) << "it stays where it was dropped until the next hit test";

    // The hit test starts the slide into place; until then the window is not topmost.
    dlg.OnNcHitTest(QPoint(5, 300));
    // The top is 3 pixels above the screen and the height is SH - 27, so the bottom ends at SH -
    // 30.
    ASSERT_TRUE(waitUntil([&] { return dlg.geometry() == QRect(0, -3, 250, SH - 30 + 3); }));
    EXPECT_TRUE(dlg.IsTopmost());

    // The pointer goes more than 10 pixels away: hidden to a 3-pixel strip.
    QCursor::setPos(400, 300);
    // Left becomes 3 - 250 = -247, which leaves the window's last 3 columns on the screen for the
    // pointer to find.
    ASSERT_TRUE(waitUntil([&] { return dlg.geometry().left() == 3 - 250; }));
    EXPECT_EQ(dlg.geometry().left() + dlg.width(), 3);
    EXPECT_TRUE(dlg.IsTopmost());

    // The pointer reaches the strip: shown again.
    QCursor::setPos(1, 300);
    dlg.OnNcHitTest(QPoint(1, 300));
    ASSERT_TRUE(waitUntil([&] { return dlg.geometry().left() == 0; }));

    // Moved back into the screen: undocked, its height restored, no longer topmost.
    QCursor::setPos(100, 97);
    // The docked window is at (0, -3), so screen point (100, 97) is window point (100, 100), an
    // inside point that starts a move.
    QTest::mousePress(&dlg, Qt::LeftButton, {}, QPoint(100, 100));
    QCursor::setPos(400, 300);
    ASSERT_TRUE(waitUntil([&] { return dlg.m_dockSide == 0; }));
    QTest::mouseRelease(&dlg, Qt::LeftButton, {}, QPoint(100, 100));
    // Taken back from the saved height once the window is free.
    EXPECT_EQ(dlg.height(), 200);
    EXPECT_EQ(dlg.m_stretched, 0);
    EXPECT_FALSE(dlg.IsTopmost());
    EXPECT_FALSE(dlg.IsTimerRunning(201));
}

// Covers the top, bottom and right edges, sides 1, 2 and 4, by calling the docking steps directly
// instead of dragging.
TEST_F(CustDialogTest, EachScreenEdgeDocksAndHidesToItsStrip) {
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    const int SW = screen.width(), SH = screen.height();
    const struct {
        // The cursor decides the side: the window starts at the same place in every case. At the
        // top and bottom it keeps its height of 200, while at the right it is stretched to SH -
        // 27. Hidden at the top it lies at 3 - 200 = -197, so rows 0 to 2 still show.
        QPoint cursor;
        int side;
        QRect shown;
        QRect hidden;
    } cases[] = {
        {{400, 10}, 1, QRect(200, -3, 250, 200), QRect(200, 3 - 200, 250, 200)},
        {{400, SH - 40}, 2, QRect(200, SH - 200, 250, 200), QRect(200, SH - 3, 250, 200)},
        {{SW - 5, 300}, 4, QRect(SW - 250, -3, 250, SH - 27), QRect(SW - 3, -3, 250, SH - 27)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.side);
        // A new window per case, so that no docking state is carried over.
        RecordingDialog dlg;
        dlg.m_dockingEnabled = 1;
        dlg.setGeometry(200, 200, 250, 200);
        dlg.show();
        QCursor::setPos(c.cursor);
        // Must come before the slides, since it sets the side they work from.
        dlg.CheckScreenEdgeDock(dlg.geometry());
        ASSERT_EQ(dlg.m_dockSide, c.side);
        dlg.SlideIn();
        EXPECT_EQ(dlg.geometry(), c.shown);
        EXPECT_EQ(dlg.m_slideFinished, 1) << "one step reaches the end";
        dlg.SlideOut();
        EXPECT_EQ(dlg.geometry(), c.hidden);
        EXPECT_GE(dlg.count("OnMoved"), 1);
    }
}

TEST_F(CustDialogTest, DockedWindowOnlyMoves) {
    RecordingDialog dlg;
    dlg.m_dockingEnabled = 1;
    dlg.setGeometry(200, 200, 400, 300);
    dlg.show();
    // Sets the docked state directly, so the test does not depend on a drag to the edge.
    dlg.m_dockSide = 1;
    QCursor::setPos(200 + 398, 350);
    QTest::mousePress(&dlg, Qt::LeftButton, {}, QPoint(398, 150));
    QCursor::setPos(700, 350);
    // The press was on the right edge, window column 398. Undocked, moving the cursor from 598 to
    // 700 would widen the window by 102 pixels; here the handler must leave it at 400.
    dlg.OnTimer(6);
    EXPECT_EQ(dlg.width(), 400) << "edge zones do nothing while docked";
    QTest::mouseRelease(&dlg, Qt::LeftButton, {}, QPoint(398, 150));
}
