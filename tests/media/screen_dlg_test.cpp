/*
 * Drives CScreenDlg with synthetic mouse and key events and compares what it draws, copies and
 * saves with a known picture used in place of the real screen. The fixture's open() builds the
 * overlay on a fake snapshot, and the other helpers dereference that overlay, so open() comes
 * first in each fixture test. Hooks such as m_askSavePath belong to one overlay and have to be set
 * after open(). Tests that run a table open and reset an overlay per row, so no selection or shape
 * carries over, while the clipboard is shared by the whole process.
 */
#include "media/screen_dlg.h"

#include "platform/screen_snapshot.h"
#include "platform/ui.h"
#include "skin/skin_btn.h"
#include "support/wait.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QImageReader>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

class FakeScreenSnapshot : public platform::ScreenSnapshot {
public:
    explicit FakeScreenSnapshot(QImage image) : m_image(std::move(image)) {}
    QImage GrabPrimaryScreen() override { return m_image; }
    QImage m_image;
};

// Every pixel differs from its neighbours, so a copy taken one pixel off shows.
QImage patternScreen(int width, int height, qreal ratio) {
    // Blue stays within 100..163, so no pattern pixel can equal a colour the tests look for, such
    // as kRed with blue 0 or the info box fill with blue 0xEA.
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb(x % 251, y % 241, (x * 7 + y * 3) % 64 + 100));
    // The size passed in is in physical pixels: at ratio 2 a 640 x 400 image is a logical screen
    // of 320 x 200.
    image.setDevicePixelRatio(ratio);
    return image;
}

const QColor kRed(255, 0, 0);

struct OverlayTest : ::testing::Test {
    // Kept beside the overlay so that expected pixels come from the same picture the fake snapshot
    // hands out.
    QImage screen;
    std::unique_ptr<CScreenDlg> overlay;
    QStringList told;

    // Width and height are physical pixels. When the ASSERT at the end fails it leaves only this
    // helper, and the calling test goes on.
    void open(qreal ratio = 1, int width = 640, int height = 400) {
        screen = patternScreen(width, height, ratio);
        overlay =
            std::make_unique<CScreenDlg>(nullptr, [this] { return std::make_unique<FakeScreenSnapshot>(screen); });
        overlay->m_tellUser = [this](const QString& text) { told << text; };
        overlay->RedrawOverlay();
        overlay->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(overlay.get()));
    }
    // told is declared after overlay and would be destroyed before it, yet the overlay's
    // m_tellUser writes to told, so the overlay has to go first.
    void TearDown() override { overlay.reset(); }
    void press(QPoint p, Qt::MouseButton b = Qt::LeftButton) { QTest::mousePress(overlay.get(), b, {}, p); }
    void release(QPoint p, Qt::MouseButton b = Qt::LeftButton) { QTest::mouseRelease(overlay.get(), b, {}, p); }
    void move(QPoint p) { QTest::mouseMove(overlay.get(), p); }
    // The stop halfway gives the overlay a move between the press and the final position: from
    // (200,150) to (320,250) it passes (260,200).
    void drag(QPoint from, QPoint to) {
        move(from);
        press(from);
        move((from + to) / 2);
        move(to);
        release(to);
    }
    // Presses the real button widget, so a missing or hidden one is reported with its id.
    void click(int id) {
        auto* button = qobject_cast<QWidget*>(platform::DlgItem(overlay.get(), id));
        ASSERT_TRUE(button && button->isVisible()) << id;
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(10, 10));
    }
    // Converted to the pattern's own format, so that whole images can be compared.
    QImage shown() { return overlay->grab().toImage().convertToFormat(QImage::Format_RGB32); }
    QColor at(const QImage& image, int x, int y) { return image.pixelColor(x, y); }
    // Finishing and cancelling both hide the overlay; result() tells them apart.
    bool ended() const { return !overlay->isVisible(); }
};

// A selection needs both a width and a height, otherwise m_bSelected stays 0 and the buttons stay
// hidden. The three selecting rows start from different corners of one rectangle and must all give
// (200,150) with size 120 x 100.
TEST_F(OverlayTest, ReleaseOnTheAnchorsRowOrColumnSelectsNothingAndAnyDragDirectionSelectsTheSameRectangle) {
    struct Row {
        QPoint from, to;
        bool selected;
    };
    const Row rows[] = {
        {{200, 150}, {200, 150}, false}, // a click
        {{200, 150}, {200, 250}, false}, // back onto the anchor's column
        {{200, 150}, {320, 150}, false}, // back onto the anchor's row
        {{200, 150}, {320, 250}, true},  // down and right
        {{320, 250}, {200, 150}, true},  // up and left
        {{320, 150}, {200, 250}, true},  // down and left
    };
    for (const Row& row : rows) {
        open();
        drag(row.from, row.to);
        EXPECT_EQ(overlay->m_bSelected, row.selected ? 1 : 0) << row.from.x() << "," << row.to.x();
        EXPECT_EQ(overlay->m_bEditing, row.selected ? 1 : 0);
        auto* finish = platform::DlgItem(overlay.get(), CScreenDlg::kFinish);
        EXPECT_EQ(finish->isVisible(), row.selected);
        if (row.selected) {
            EXPECT_EQ(overlay->SelectionRect(), QRect(200, 150, 120, 100));
            const QImage image = shown();
            // The red frame on all four edges, whichever way it was dragged.
            EXPECT_EQ(at(image, 260, 150), kRed);
            // The end coordinates are not part of the selection: 320 - 200 gives width 120, whose
            // last column is 319. The right edge at x 320 and the bottom edge at y 250 therefore
            // lie just beyond the copied area.
            EXPECT_EQ(at(image, 260, 250), kRed);
            EXPECT_EQ(at(image, 200, 200), kRed);
            EXPECT_EQ(at(image, 320, 200), kRed);
            EXPECT_EQ(at(image, 260, 200), screen.pixelColor(260, 200)) << "the inside stays the picture";
            // The buttons right-aligned under the selection, finish rightmost.
            EXPECT_EQ(finish->pos(), QPoint(290, 256));
            // The row sits 6 pixels under the bottom edge at 250. Finish starts 30 left of the
            // right edge at 320, and the rectangle button 210 further left, beyond the selection's
            // own left edge at 200.
            EXPECT_EQ(platform::DlgItem(overlay.get(), CScreenDlg::kRectangle)->pos(), QPoint(80, 256));
            // The frame's top and left edges lie on y 150 and x 200, inside the copied area, so
            // equality with the untouched picture also shows that the frame is left out of the
            // copy.
            overlay->OnCommand(CScreenDlg::kFinish);
            EXPECT_EQ(overlay->result(), QDialog::Accepted);
            EXPECT_EQ(QApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32),
                      screen.copy(200, 150, 120, 100));
        }
        overlay.reset();
    }
}

// The copy is the picture's selected part in physical pixels, with the rectangle drawn in.
void expectCopyWithRectangle(OverlayTest& t, qreal ratio) {
    // The drag points below are logical and have to fit the smaller screen: at ratio 2 it is only
    // 320 x 200. A failed ASSERT returns to the test, which then continues.
    t.open(ratio, 640, 400);
    // Only whole ratios work here; 1.5 would be cut to 1 and the expected sizes would be wrong.
    const int r = int(ratio);
    t.drag({40, 30}, {140, 110});
    t.click(CScreenDlg::kRectangle);
    ASSERT_EQ(t.overlay->m_curShape.nType, 1);
    EXPECT_FALSE(platform::DlgItem(t.overlay.get(), CScreenDlg::kRectangle)->isEnabled()) << "the chosen tool shows";
    t.drag({60, 50}, {90, 70});
    ASSERT_EQ(t.overlay->m_arrShapes.size(), 1);
    t.click(CScreenDlg::kFinish);
    ASSERT_EQ(t.overlay->result(), QDialog::Accepted);
    const QImage copy = QApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(copy.size(), QSize(100 * r, 80 * r));
    // QImage::copy counts physical pixels, so at ratio 2 the selection at (40,30) of 100 x 80
    // becomes (80,60) of 200 x 160.
    QImage expected = t.screen.copy(40 * r, 30 * r, 100 * r, 80 * r);
    expected.setDevicePixelRatio(1);
    // The outline covers the logical pixels (60..89, 50) (60..89, 69) (60, 50..69) (89, 50..69).
    auto paint = [&](int lx, int ly) {
        // One logical pixel is a block of r x r pixels, counted from the selection's corner:
        // (60,50) at ratio 2 fills (40,40) to (41,41).
        for (int dy = 0; dy < r; ++dy)
            for (int dx = 0; dx < r; ++dx)
                expected.setPixelColor((lx - 40) * r + dx, (ly - 30) * r + dy, kRed);
    };
    for (int x = 60; x <= 89; ++x) {
        paint(x, 50);
        paint(x, 69);
    }
    for (int y = 50; y <= 69; ++y) {
        paint(60, y);
        paint(89, y);
    }
    // Each mismatch is counted but only the first 11 are printed, so a copy that is shifted as a
    // whole does not flood the log.
    int differing = 0;
    for (int y = 0; y < copy.height(); ++y)
        for (int x = 0; x < copy.width(); ++x)
            if (copy.pixel(x, y) != expected.pixel(x, y) && ++differing < 12)
                ADD_FAILURE() << x << "," << y << " copy " << QColor(copy.pixel(x, y)).name().toStdString()
                              << " expected " << QColor(expected.pixel(x, y)).name().toStdString();
    EXPECT_EQ(differing, 0) << "at device pixel ratio " << ratio;
}

TEST_F(OverlayTest, CopyIsTheSelectedPartWithItsAnnotations) {
    expectCopyWithRectangle(*this, 1);
}

TEST_F(OverlayTest, CopyIsTheSelectedPartWithItsAnnotationsAtDevicePixelRatioTwo) {
    expectCopyWithRectangle(*this, 2);
    EXPECT_EQ(overlay->width(), 320) << "the window has the screen's logical size";
}

TEST_F(OverlayTest, DegenerateShapesAreNotDrawnAndClicksAddNone) {
    struct Row {
        int tool;
        QPoint from, to;
        bool added;
    };
    // A shape is added when its end differs from its start, even if it is flat; a flat rectangle
    // or ellipse then leaves no mark on the picture. The last row starts at (30,30), outside the
    // selection that begins at (50,50), and adds nothing although it ends inside.
    const Row rows[] = {
        {CScreenDlg::kRectangle, {100, 100}, {100, 140}, true},  // no width: kept, never drawn
        {CScreenDlg::kEllipse, {100, 100}, {160, 100}, true},    // no height
        {CScreenDlg::kRectangle, {120, 120}, {120, 120}, false}, // a click
        {CScreenDlg::kArrow, {120, 120}, {120, 120}, false},     // no length
        {CScreenDlg::kRectangle, {30, 30}, {120, 120}, false},   // started outside the selection
    };
    for (const Row& row : rows) {
        open();
        drag({50, 50}, {300, 250});
        click(row.tool);
        // Taken after the tool is chosen, because that already changes the overlay by disabling
        // the tool's button. A difference found later can then only come from the drag.
        const QImage before = shown();
        drag(row.from, row.to);
        EXPECT_EQ(overlay->m_arrShapes.isEmpty(), !row.added) << row.tool;
        EXPECT_EQ(shown(), before) << row.tool;
        overlay.reset();
    }
}

TEST_F(OverlayTest, AShapeDraggedOutOfTheSelectionEndsAtItsLastPointInside) {
    open();
    drag({50, 50}, {300, 250});
    click(CScreenDlg::kArrow);
    // The moves are spelled out because drag() would stop halfway at (250,240), which is still
    // inside the selection, and that would become the last point inside instead of (200,180).
    move({100, 100});
    press({100, 100});
    move({200, 180});
    move({400, 380}); // outside
    release({400, 380});
    ASSERT_EQ(overlay->m_arrShapes.size(), 1);
    EXPECT_EQ(overlay->m_arrShapes.at(0).ptEnd, QPoint(200, 180));
    const QImage image = shown();
    EXPECT_EQ(at(image, 150, 140), kRed) << "the arrow's shaft";
    // Heads: 10 pixels back along the shaft, 30 degrees either side, cut toward zero.
    EXPECT_EQ(at(image, 197, 171), kRed);
    // The shaft from (100,100) to (200,180) slopes at 38.7 degrees. At 8.7 degrees, 10 pixels back
    // are 9.89 across and 1.51 up, cut to 9 and 1, which gives (191,179). At 68.7 degrees they are
    // 3.64 and 9.31, cut to 3 and 9, which gives (197,171).
    EXPECT_EQ(at(image, 191, 179), kRed);
}

TEST_F(OverlayTest, TextBoxIsAtLeastFiftyByTwentyAndEnterInItIsALineBreak) {
    open();
    drag({50, 50}, {400, 300});
    click(CScreenDlg::kText);
    drag({110, 100}, {100, 95}); // 10 x 5, dragged up and left
    ASSERT_EQ(overlay->m_bTextOpen, 1);
    auto* box = qobject_cast<QPlainTextEdit*>(platform::DlgItem(overlay.get(), CScreenDlg::kTextBox));
    ASSERT_TRUE(box && box->isVisible());
    // The drag is first put in order, which gives the corner (100,95), and then grown to the right
    // and down to the minimum size. The shape's end thus becomes (150,115) and not the point where
    // the mouse was pressed.
    EXPECT_EQ(box->geometry(), QRect(100, 95, 50, 20));
    EXPECT_EQ(overlay->m_curShape.ptStart, QPoint(100, 95));
    EXPECT_EQ(overlay->m_curShape.ptEnd, QPoint(150, 115));
    QTest::keyClicks(box, "ab");
    // Return pressed on the overlay itself ends the dialog, so here the key has to stay with the
    // box.
    QTest::keyClick(box, Qt::Key_Return);
    QTest::keyClicks(box, "cd");
    EXPECT_EQ(box->toPlainText(), QStringLiteral("ab\ncd"));
    EXPECT_TRUE(overlay->isVisible()) << "Enter in the text box does not finish";
    // The next click on the overlay only closes the box.
    press({300, 250});
    release({300, 250});
    // A count of one shows that the click stored the open text and did not start another shape as
    // well.
    ASSERT_EQ(overlay->m_arrShapes.size(), 1);
    EXPECT_EQ(overlay->m_arrShapes.at(0).strText, QStringLiteral("ab\ncd"));
    EXPECT_FALSE(box->isVisible());
}

TEST_F(OverlayTest, TextStillOpenIsKeptAtFinishAndAtSave) {
    for (bool save : {false, true}) {
        open();
        QTemporaryDir dir;
        // The filter argument is left alone, as the name brings its own extension.
        overlay->m_askSavePath = [&](QString&) { return dir.filePath("t.png"); };
        drag({50, 50}, {250, 200});
        click(CScreenDlg::kText);
        drag({60, 60}, {200, 120});
        auto* box = qobject_cast<QPlainTextEdit*>(platform::DlgItem(overlay.get(), CScreenDlg::kTextBox));
        QTest::keyClicks(box, "WWWW");
        click(save ? CScreenDlg::kSave : CScreenDlg::kFinish);
        ASSERT_EQ(overlay->result(), QDialog::Accepted) << save;
        const QImage plain = screen.copy(50, 50, 200, 150);
        QImage kept = QApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32);
        if (save)
            kept = QImage(dir.filePath("t.png")).convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(kept.size(), plain.size());
        // The area counted is 70 x 30 pixels from the text box's corner, (60,60) on the overlay
        // and (10,10) in the copy. The pattern's red there runs only from 60 to 129, so a red
        // above 200 has to come from the letters; the loose limits admit some of their blended
        // edge pixels too.
        int red = 0;
        for (int y = 10; y < 40; ++y)
            for (int x = 10; x < 80; ++x)
                red += kept.pixelColor(x, y).red() > 200 && kept.pixelColor(x, y).green() < 60;
        EXPECT_GT(red, 20) << "the typed text is in the picture" << save;
        overlay.reset();
    }
}

TEST_F(OverlayTest, DoubleClickFinishesOnlyWhileEditing) {
    open();
    QTest::mouseDClick(overlay.get(), Qt::LeftButton, {}, QPoint(100, 100));
    EXPECT_TRUE(overlay->isVisible()) << "a double-click without a selection does nothing";
    drag({50, 50}, {150, 130});
    // No tool is chosen, so the clicks inside the selection must add no shape: the copy has to
    // equal the bare picture, 100 x 80 from (50,50).
    QTest::mouseDClick(overlay.get(), Qt::LeftButton, {}, QPoint(100, 100));
    EXPECT_TRUE(ended());
    EXPECT_EQ(overlay->result(), QDialog::Accepted);
    EXPECT_EQ(QApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32), screen.copy(50, 50, 100, 80));
}

TEST_F(OverlayTest, FinishWithoutSelectionOrClipboardEndsAsCancel) {
    struct Row {
        const char* name;
        bool select;
        bool clipboardWorks;
    };
    const Row rows[] = {{"no selection", false, true}, {"clipboard refuses", true, false}};
    for (const Row& row : rows) {
        open();
        // The marker goes on the clipboard before the finish. If its 8 x 8 size is still found
        // afterwards, the dialog put nothing there; the second row's selection would have left 100
        // x 100.
        QImage marker(8, 8, QImage::Format_RGB32);
        marker.fill(Qt::darkCyan);
        QApplication::clipboard()->setImage(marker);
        if (!row.clipboardWorks)
            overlay->m_putOnClipboard = [](const QImage&) { return false; };
        if (row.select)
            drag({50, 50}, {150, 150});
        QTest::keyClick(overlay.get(), Qt::Key_Return);
        EXPECT_TRUE(ended()) << row.name;
        EXPECT_EQ(overlay->result(), QDialog::Rejected) << row.name;
        EXPECT_EQ(QApplication::clipboard()->image().size(), marker.size()) << row.name;
        overlay.reset();
    }
}

TEST_F(OverlayTest, SaveWritesTheFormatOfItsExtensionWhateverItsCase) {
    struct Row {
        QString typed, filter, written;
        QByteArray format;
    };
    // An extension in the typed name decides the format and the name is kept as typed. Only a name
    // without one takes the filter's: a.JPG under the bmp filter stays a.JPG and holds jpeg data,
    // while a becomes a.bmp.
    const Row rows[] = {
        {"a.PNG", "Save File(*.png)", "a.PNG", "png"},  {"a.jpeg", "Save File(*.png)", "a.jpeg", "jpeg"},
        {"a.JPG", "Save File(*.bmp)", "a.JPG", "jpeg"}, {"a", "Save File(*.bmp)", "a.bmp", "bmp"},
        {"a", "Save File(*.jpg)", "a.jpg", "jpeg"},     {"a", "Save File(*.png)", "a.png", "png"},
        {"a.bmp", "Save File(*.png)", "a.bmp", "bmp"},
    };
    for (const Row& row : rows) {
        open();
        QTemporaryDir dir;
        // The hook takes the place of the file dialog: it returns the typed path and reports the
        // chosen filter through its reference argument.
        overlay->m_askSavePath = [&](QString& filter) {
            filter = row.filter;
            return dir.filePath(row.typed);
        };
        drag({200, 180}, {100, 120}); // up and left
        click(CScreenDlg::kSave);
        EXPECT_EQ(overlay->result(), QDialog::Accepted) << row.typed.toStdString();
        QImageReader reader(dir.filePath(row.written));
        EXPECT_EQ(reader.format(), row.format) << row.typed.toStdString() << " " << row.filter.toStdString();
        const QImage saved = reader.read();
        EXPECT_EQ(saved.size(), QSize(100, 60)) << row.typed.toStdString();
        // JPEG is lossy, so for it only the size is compared. A picture that could not be read is
        // null and has already failed the size check.
        if (row.format != "jpeg" && !saved.isNull()) {
            EXPECT_EQ(saved.convertToFormat(QImage::Format_RGB32), screen.copy(100, 120, 100, 60));
        }
        overlay.reset();
    }
}

TEST_F(OverlayTest, AFailedWriteIsToldAndTheOverlayStaysOpen) {
    open();
    // The path itself is well formed, so the failure comes only when the file is written into the
    // folder that does not exist.
    overlay->m_askSavePath = [](QString&) { return QStringLiteral("/nonexistent-folder/x/a.png"); };
    drag({100, 100}, {200, 200});
    click(CScreenDlg::kSave);
    EXPECT_EQ(told.size(), 1);
    EXPECT_TRUE(overlay->isVisible());
    // Editing has to go on after the message, so that the second save below can work on the same
    // selection.
    EXPECT_EQ(overlay->m_bEditing, 1);
    // Dismissing the file dialog finishes as a copy.
    overlay->m_askSavePath = [](QString&) { return QString(); };
    click(CScreenDlg::kSave);
    EXPECT_EQ(overlay->result(), QDialog::Accepted);
    EXPECT_EQ(QApplication::clipboard()->image().size(), QSize(100, 100));
}

TEST_F(OverlayTest, UndoRemovesNewestFirstThenDropsTheSelection) {
    open();
    drag({50, 50}, {300, 250});
    click(CScreenDlg::kRectangle);
    drag({60, 60}, {100, 100});
    drag({120, 120}, {200, 200});
    ASSERT_EQ(overlay->m_arrShapes.size(), 2);
    click(CScreenDlg::kUndo);
    ASSERT_EQ(overlay->m_arrShapes.size(), 1);
    EXPECT_EQ(overlay->m_arrShapes.at(0).ptStart, QPoint(60, 60));
    // (160,120) lies on the top edge of the second rectangle, which runs from x 120 to 200, so the
    // plain picture must show there again.
    EXPECT_EQ(at(shown(), 160, 120), screen.pixelColor(160, 120)) << "the newest shape is gone";
    click(CScreenDlg::kUndo);
    // The click before took the last shape. With none left, this one drops the selection and hides
    // the buttons and the style bar, but leaves the overlay open.
    click(CScreenDlg::kUndo);
    EXPECT_EQ(overlay->m_bSelected, 0);
    EXPECT_EQ(overlay->m_bEditing, 0);
    EXPECT_FALSE(platform::DlgItem(overlay.get(), CScreenDlg::kFinish)->isVisible());
    EXPECT_FALSE(overlay->m_dlgStyle.isVisible());
    EXPECT_TRUE(overlay->isVisible());
}

TEST_F(OverlayTest, RightClickResetsASelectionAndCancelsWhenIdle) {
    open();
    drag({50, 50}, {300, 250});
    click(CScreenDlg::kRectangle);
    drag({60, 60}, {100, 100});
    // One right click clears the selection and its shapes together, unlike undo, which takes the
    // shapes singly. Only the next one, with nothing selected, cancels.
    press({100, 100}, Qt::RightButton);
    release({100, 100}, Qt::RightButton);
    EXPECT_TRUE(overlay->isVisible());
    EXPECT_EQ(overlay->m_bSelected, 0);
    EXPECT_TRUE(overlay->m_arrShapes.isEmpty());
    EXPECT_EQ(at(shown(), 50, 150), screen.pixelColor(50, 150)) << "the frame is gone";
    press({100, 100}, Qt::RightButton);
    release({100, 100}, Qt::RightButton);
    EXPECT_TRUE(ended());
    EXPECT_EQ(overlay->result(), QDialog::Rejected);
}

TEST_F(OverlayTest, TipBoxJumpsAwayFromTheCursor) {
    open();
    const QColor orange(0xFF, 0x8E, 0x00); // 0x008EFF as 0x00BBGGRR
    // The box of 172 x 146 keeps 5 pixels from the screen's edge, so its right-hand place starts
    // at 640 - 172 - 5 = 463. (50,50) is inside the left place and (600,60) inside the right one,
    // and each sends the box across; (320,300) touches neither.
    move({320, 300});
    EXPECT_EQ(overlay->m_rcTip, QRect(5, 5, 172, 146));
    EXPECT_EQ(at(shown(), 5, 80), orange);
    move({50, 50});
    EXPECT_EQ(overlay->m_rcTip, QRect(640 - 177, 5, 172, 146));
    const QImage right = shown();
    EXPECT_EQ(at(right, 640 - 177, 80), orange);
    // Where the box stood before the jump, the picture has to be restored.
    EXPECT_EQ(at(right, 5, 80), screen.pixelColor(5, 80));
    move({600, 60});
    EXPECT_EQ(overlay->m_rcTip, QRect(5, 5, 172, 146));
}

TEST_F(OverlayTest, InfoBoxFollowsTheDragAndStaysOnTheScreen) {
    open();
    const QColor fill(0xEE, 0xED, 0xEA); // 0xEAEDEE as 0x00BBGGRR
    move({300, 300});
    press({300, 300});
    move({400, 350});
    EXPECT_EQ(at(shown(), 404, 340), fill) << "above and right of the cursor";
    // This is the last column, near the top, where a box above and to the right of the cursor
    // would not fit. The pixel checked next is 6 left of the cursor and 10 below it; at (400,350)
    // it was 4 to the right and 10 above.
    move({639, 20});
    const QImage corner = shown();
    EXPECT_EQ(at(corner, 633, 30), fill) << "moved left and down at the top-right corner";
    release({639, 20});
}

TEST_F(OverlayTest, StyleChangesColourAndSizeOfLaterShapesOnly) {
    open();
    drag({50, 50}, {350, 300});
    click(CScreenDlg::kRectangle);
    drag({60, 60}, {100, 100});
    auto* blue = qobject_cast<QWidget*>(platform::DlgItem(&overlay->m_dlgStyle, 8013)); // 0xFF0000
    ASSERT_TRUE(blue && blue->isVisible());
    QTest::mouseClick(blue, Qt::LeftButton, {}, QPoint(7, 7));
    // The swatch's change arrives as a queued message, so the colour may not be set yet when the
    // click returns. A shape drawn too early would still be red.
    ASSERT_TRUE(testsupport::waitUntil([&] { return overlay->m_curShape.crColor == 0xFF0000u; }));
    drag({120, 120}, {200, 200});
    const QImage image = shown();
    EXPECT_EQ(at(image, 80, 60), kRed) << "the earlier shape keeps its colour";
    EXPECT_EQ(at(image, 160, 120), QColor(0, 0, 255));
    // A size chosen from the list resizes the text box's font at once.
    overlay->m_dlgStyle.m_nSize = 20;
    // Sent and not posted, so it has been handled when the call returns and the font can be
    // checked without a wait. Setting m_nSize by hand replaces the choice from the list.
    platform::sendMessage(overlay.get(), WM_SCREEN_STYLE_CHANGED);
    auto* box = qobject_cast<QPlainTextEdit*>(platform::DlgItem(overlay.get(), CScreenDlg::kTextBox));
    EXPECT_EQ(box->font().pixelSize(), 20);
}

TEST(ScreenText, NumbersGoOnlyIntoTheirPlaces) {
    struct Row {
        QString format;
        std::initializer_list<int> numbers;
        QString expected;
    };
    // Only %d and %i take a number, in order, and %% becomes a single %. Other specifiers stay as
    // text and use up nothing, so the 7 goes past %s, %n and %x to %d. Places without a number
    // stay as written, and surplus numbers are dropped.
    const Row rows[] = {
        {"(%d, %d)", {3, 4}, "(3, 4)"},     {"RGB(%d,%d,%d)", {255, 0, 10}, "RGB(255,0,10)"},
        {"%s %n %x %d", {7}, "%s %n %x 7"}, {"%d %d %d", {1}, "1 %d %d"},
        {"100%% %i", {9, 9}, "100% 9"},     {"ends in %", {1}, "ends in %"},
        {"Not found", {1, 2}, "Not found"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(CScreenDlg::FormatNumbers(row.format, row.numbers), row.expected) << row.format.toStdString();
}

TEST(ScreenOverlay, WithoutAPictureOfTheScreenTheUserIsToldAndNothingOpens) {
    {
        CScreenDlg overlay(nullptr, [] { return std::make_unique<FakeScreenSnapshot>(QImage()); });
        // An overlay counts as open from its construction on, before exec() and without a visible
        // window.
        EXPECT_TRUE(CScreenDlg::IsAnyOpen());
        QStringList told;
        overlay.m_tellUser = [&](const QString& text) { told << text; };
        // exec() has to return by itself, since nothing in this test would close an overlay that
        // was shown.
        EXPECT_EQ(overlay.exec(), QDialog::Rejected);
        EXPECT_EQ(told.size(), 1);
        EXPECT_FALSE(overlay.isVisible());
        {
            // Destroyed at the closing brace while the first one lives. A plain flag cleared by
            // the destructor would fail the check that follows.
            CScreenDlg second(nullptr, [] { return std::make_unique<FakeScreenSnapshot>(QImage()); });
        }
        EXPECT_TRUE(CScreenDlg::IsAnyOpen()) << "the first is still there when a second one goes";
    }
    EXPECT_FALSE(CScreenDlg::IsAnyOpen());
}

} // namespace
