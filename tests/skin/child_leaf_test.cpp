/*
 * Checks child panels and leaf dialogs, mostly by grabbing them, because a grab forces the paint
 * in which window regions are applied and the size hook is called. One subclass counts those hooks
 * and can supply a region of its own; the other is a window that notes the Alt keys passing
 * through it. The order of grabs matters where several panels are alive, since they share one
 * record of the last painted size.
 */
#include "core/qn_utility_drawing.h"
#include "skin/cust_child_dialog.h"
#include "skin/cust_dialog.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace {

class RecordingChild : public CCustChildDialog {
public:
    explicit RecordingChild(QWidget* parent = nullptr) : CCustChildDialog(200, parent) {}
    int sizeHooks = 0;
    // Off, the panel has no window region after a paint; on, the ellipse built below becomes its
    // mask.
    bool ownRegion = false;
    void OnSizeChangedPaint(QPainter*) override { ++sizeHooks; }
    bool BuildWindowRegion(QRegion* region) override {
        if (!ownRegion)
            return false;
        *region = QRegion(0, 0, width(), height(), QRegion::Ellipse);
        return true;
    }
};

class AltWatchingDialog : public CCustDialog {
public:
    AltWatchingDialog() : CCustDialog(100) {}
    QList<int> altKeys;
    // Notes the key and then hands the event to the base class, so the usual key handling still
    // runs. Key releases are not recorded.
    bool PreTranslateMessage(QObject* receiver, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->modifiers() & Qt::AltModifier)
                altKeys << key->key();
        }
        return CCustDialog::PreTranslateMessage(receiver, event);
    }
};

} // namespace

TEST(ChildDialog, PaintsTheFlatBackgroundAndFitsItsHostedChild) {
    RecordingChild panel;
    panel.resize(200, 120);
    QWidget hosted(&panel);
    panel.m_hostedChild = &hosted;
    panel.show();
    const QImage shot = panel.grab().toImage();
    EXPECT_EQ(hosted.geometry(), QRect(0, 0, 200, 120));
    // Detached and hidden, so that the next grab shows the panel's own background at (100, 60)
    // instead of the child.
    panel.m_hostedChild = nullptr;
    hosted.hide();
    EXPECT_EQ(panel.grab().toImage().pixel(100, 60), qRgb(237, 248, 254));
}

TEST(ChildDialog, DefaultRegionHookRemovesTheHolesAtThePaint) {
    RecordingChild panel;
    panel.resize(200, 120);
    QWidget hole(&panel);
    hole.setGeometry(20, 20, 50, 40);
    panel.m_regionHoles.append(&hole);
    panel.show();
    // The change of size after the hole was registered is what builds the mask checked next.
    panel.resize(210, 120);
    ASSERT_FALSE(panel.mask().isEmpty());
    // The hole covers columns 20 to 69, so 20 must be cut out and 19 kept. An inset of even one
    // pixel would leave (20, 30) in the mask.
    EXPECT_FALSE(panel.mask().contains(QPoint(20, 30))) << "no inset for panels";
    EXPECT_TRUE(panel.mask().contains(QPoint(19, 30)));
    // During this paint BuildWindowRegion returns false, which drops the mask the resize had set.
    panel.grab();
    EXPECT_TRUE(panel.mask().isEmpty()) << "no window region after a paint";

    RecordingChild shaped;
    shaped.ownRegion = true;
    shaped.resize(100, 100);
    shaped.show();
    shaped.grab();
    EXPECT_EQ(shaped.mask(), QRegion(0, 0, 100, 100, QRegion::Ellipse));
}

TEST(ChildDialog, TransparencyFlipsOnAndOff) {
    RecordingChild popup; // no parent: a borderless pop-up
    popup.resize(100, 60);
    popup.show();
    popup.SetTransparency(240);
    EXPECT_TRUE(popup.IsLayered());
    EXPECT_NEAR(popup.windowOpacity(), 240.0 / 255.0, 0.01);
    // The same value again does not set the opacity anew but switches the layering off.
    popup.SetTransparency(240);
    EXPECT_FALSE(popup.IsLayered());
    EXPECT_DOUBLE_EQ(popup.windowOpacity(), 1.0);
    // 0x1FF & 0xFF is 255, and 255 / 255 gives full opacity.
    popup.SetTransparency(0x1FF); // only the low 8 bits count
    EXPECT_DOUBLE_EQ(popup.windowOpacity(), 1.0);
}

TEST(ChildDialog, SizeHookRunsOnEveryChangeOfTheSharedRecord) {
    RecordingChild a, b;
    a.resize(100, 50);
    b.resize(120, 70);
    a.show();
    b.show();
    a.grab();
    b.grab();
    // Counted from here because showing may already have painted. The shared record now holds b's
    // 120 x 70.
    const int aStart = a.sizeHooks, bStart = b.sizeHooks;
    a.grab();
    b.grab();
    a.grab();
    // Each of the three grabs meets the other panel's size in the record: a, b, a. That makes two
    // hooks for a and one for b.
    EXPECT_EQ(a.sizeHooks, aStart + 2);
    EXPECT_EQ(b.sizeHooks, bStart + 1);
    // Same size twice: no hook, unless forced.
    b.grab();
    b.grab();
    // The first of the two grabs replaced a's size in the record, so from here b's size is already
    // there and a further grab calls no hook.
    const int bNow = b.sizeHooks;
    b.grab();
    EXPECT_EQ(b.sizeHooks, bNow);
    b.m_forceSizeHook = 1;
    b.grab();
    EXPECT_EQ(b.sizeHooks, bNow + 1);
}

TEST(ChildDialog, EscapeAndEnterNeverClosePanelsAltKeysReachTheWindow) {
    AltWatchingDialog window;
    window.resize(400, 300);
    auto* panel = new RecordingChild(&window);
    panel->setGeometry(10, 40, 300, 200);
    auto* edit = new QLineEdit(panel);
    edit->setGeometry(10, 10, 100, 20);
    window.show();
    panel->show();
    edit->setFocus();
    // Catches a close through Escape. A close through Enter would accept the dialog instead, and
    // the visibility check below covers that.
    QSignalSpy rejected(panel, &QDialog::rejected);
    for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter})
        QTest::keyClick(edit, key);
    EXPECT_EQ(rejected.count(), 0);
    EXPECT_TRUE(panel->isVisible());
    // Typed into the edit field inside the panel, yet the window around it must see it.
    QTest::keyClick(edit, Qt::Key_S, Qt::AltModifier);
    EXPECT_TRUE(window.altKeys.contains(Qt::Key_S));
}

TEST(LeafDialog, TilesItsBackgroundBitmap) {
    QImage tile;
    ASSERT_EQ(CQNUtility::LoadImageResource(131, "BMP", tile), 1);
    // Made opaque, so that its pixels compare equal to those of the grab.
    tile = tile.convertToFormat(QImage::Format_RGB32);
    CCustLeafDialog leaf(300);
    // Wide enough for two tiles and part of a third, and 5 px higher than one, so that tiling
    // shows in both directions.
    leaf.resize(tile.width() * 2 + 10, tile.height() + 5);
    leaf.show();
    EXPECT_EQ(leaf.m_backgroundSize, tile.size());
    const QImage shot = leaf.grab().toImage();
    EXPECT_EQ(shot.pixel(3, 4), tile.pixel(3, 4));
    EXPECT_EQ(shot.pixel(tile.width() + 3, 4), tile.pixel(3, 4));
    // Row height + 2 is row 2 of the second row of tiles.
    EXPECT_EQ(shot.pixel(3, tile.height() + 2), tile.pixel(3, 2));

    CCustLeafDialog plain(300);
    plain.m_backgroundId = 99999; // missing: left as the buffer was made
    plain.resize(50, 50);
    plain.show();
    EXPECT_EQ(plain.grab().toImage().pixel(10, 10), qRgb(237, 248, 254));
}

// Given a parent, both bases are panels inside it; alone, a frameless window of their own. A panel
// that became a dialog window would float away from the window it belongs to.
TEST(ChildAndLeafDialog, AreWidgetsInsideAParentAndWindowsAlone) {
    QWidget host;
    host.resize(300, 200);
    CCustChildDialog child(200, &host);
    CCustLeafDialog leaf(201, &host);
    host.show();
    child.show();
    leaf.show();
    // The casts give the list one element type, as the two classes differ.
    for (QWidget* panel : {static_cast<QWidget*>(&child), static_cast<QWidget*>(&leaf)}) {
        EXPECT_FALSE(panel->isWindow());
        // window() climbs to the nearest window, so it returns the host only while the panel is
        // not a window itself.
        EXPECT_EQ(panel->window(), &host);
    }

    CCustChildDialog alone(200);
    EXPECT_TRUE(alone.isWindow());
    EXPECT_TRUE(alone.windowFlags().testFlag(Qt::FramelessWindowHint));
}
