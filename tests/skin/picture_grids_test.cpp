/*
 * Exercises the two grid pop-ups, CIconMenu and CFace, against a window that records what they
 * post to it. A test sets the picture ids, and the anchor where the place matters, then shows the
 * pop-up or calls OnInitDialog() to have the cells built. A click on a cell stores m_pickedIndex,
 * hides the pop-up and posts WM_APP_EVENT to the owner with the pop-up's address as lParam. Posted
 * messages need the event loop, so the pick test waits or processes events before it looks. Going
 * away without a pick must post nothing.
 */
#include "core/app_messages.h"
#include "core/qn_utility_drawing.h"
#include "platform/messages.h"
#include "skin/picture_grids.h"
#include "support/wait.h"

#include <QApplication>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

using testsupport::waitUntil;

namespace {

struct Posted {
    uint32_t msg;
    uintptr_t wParam;
    intptr_t lParam;
};

// The host window: records what the pop-ups post to it.
class RecordingOwner : public platform::MessageReceiver<QWidget> {
public:
    std::vector<Posted> posted;
    // Records each message that gets here, whatever its number, so an empty list also rules out
    // messages of other kinds.
    intptr_t onMessage(platform::Message& m) override {
        posted.push_back({m.msg, m.wParam, m.lParam});
        return 0;
    }
};

// ids(616, 3) gives 616, 617, 618; a count of 0 gives an empty list.
QList<int> ids(int first, int count) {
    QList<int> list;
    for (int i = 0; i < count; ++i)
        list << first + i;
    return list;
}

} // namespace

TEST(PictureGrids, SizeAndPlaceFromTheAnchor) {
    RecordingOwner owner;
    CIconMenu menu(&owner);
    menu.m_anchor = QPoint(600, 100);
    menu.m_pictureIds = ids(616, 5);
    menu.show();
    EXPECT_EQ(menu.Columns(), 4);
    EXPECT_EQ(menu.Rows(), 2);
    // Four 64-pixel cells with 10-pixel gaps and margins of 20 make 20 + 286 + 20 = 326; two rows
    // below a 60-pixel top make 60 + 138 + 20 = 218. The fifth picture opens the second row, 64 +
    // 10 = 74 pixels further down.
    EXPECT_EQ(menu.geometry(), QRect(600 - 326, 100, 326, 218)) << "top-right corner at the anchor";
    ASSERT_EQ(menu.Cells().size(), 5u);
    EXPECT_EQ(menu.Cells()[4].rect, QRect(20, 60 + 74, 64, 64));
    EXPECT_FALSE(menu.Cells()[0].picture.isNull()) << "the theme previews are pictures";

    CFace face(&owner);
    face.m_anchor = QPoint(700, 500);
    face.m_pictureIds = ids(21100, 90);
    face.show();
    EXPECT_EQ(face.Columns(), 10);
    EXPECT_EQ(face.Rows(), 9);
    // 90 pictures in 10 columns take 9 rows of 30-pixel cells without gaps, so 300 x 270; back
    // from the anchor (700, 500) that starts at (400, 230). Index 89 is column 9 of row 8, at
    // (270, 240).
    EXPECT_EQ(face.geometry(), QRect(400, 230, 300, 270)) << "bottom-right corner at the anchor";
    EXPECT_EQ(face.Cells()[89].rect, QRect(270, 240, 30, 30));
    EXPECT_FALSE(face.Cells()[89].picture.isNull()) << "every emoticon has its picture";
    EXPECT_TRUE(menu.IsLayered()) << "the theme chooser is slightly translucent";
    // The tolerance leaves room for rounding: one step of 1/255 is about 0.004.
    EXPECT_NEAR(menu.windowOpacity(), 240.0 / 255.0, 0.01);
    EXPECT_FALSE(face.IsLayered());

    // Columns: the integer part of the square root plus one; the theme chooser has at least 4.
    struct Case {
        int n, menuColumns, faceColumns;
    };
    // 15 and 16, like 24 and 25, lie on either side of a perfect square: 15 gives 3 + 1 = 4
    // columns, 16 gives 4 + 1 = 5. A single picture gives 2, which the theme chooser raises to 4.
    for (const Case c : {Case{1, 4, 2}, Case{15, 4, 4}, Case{16, 5, 5}, Case{24, 5, 5}, Case{25, 6, 6}}) {
        CIconMenu m(&owner);
        m.m_pictureIds = ids(616, c.n);
        // Called directly, this lays out the grid without a window on the screen, so no anchor is
        // set.
        m.OnInitDialog();
        EXPECT_EQ(m.Columns(), c.menuColumns) << c.n;
        CFace f(&owner);
        f.m_pictureIds = ids(21100, c.n);
        f.OnInitDialog();
        EXPECT_EQ(f.Columns(), c.faceColumns) << c.n;
    }
    CFace empty(&owner);
    EXPECT_FALSE(empty.OnInitDialog()) << "no pictures: nothing is built";
    EXPECT_TRUE(empty.Cells().empty());

    // Shown again at a new anchor.
    menu.m_anchor = QPoint(800, 50);
    // Only the place changes: with the same pictures the size stays 326 x 218.
    menu.AdjustWindowSize();
    EXPECT_EQ(menu.geometry(), QRect(800 - 326, 50, 326, 218));
}

TEST(PictureGrids, PickPostsToTheOwnerAndClosesGapPicksNothing) {
    RecordingOwner owner;
    CIconMenu menu(&owner);
    menu.m_anchor = QPoint(600, 100);
    menu.m_pictureIds = ids(616, 5);
    menu.show();
    // The first cell covers x 20 to 83 and the second begins at 94, so x 89 is in the gap. In the
    // next click y 129 falls between the first row, which ends at 123, and the second, which
    // begins at 134.
    QTest::mouseClick(&menu, Qt::LeftButton, {}, QPoint(20 + 64 + 5, 60 + 30)); // between two columns
    QTest::mouseClick(&menu, Qt::LeftButton, {}, QPoint(50, 60 + 64 + 5));      // between two rows
    // Lets any message the clicks posted arrive, so that the empty list below proves there was
    // none.
    QCoreApplication::processEvents();
    EXPECT_EQ(menu.m_pickedIndex, -1);
    EXPECT_TRUE(menu.isVisible()) << "a gap keeps it open";
    EXPECT_TRUE(owner.posted.empty());

    // x 104 is 10 pixels into the second cell, which has index 1.
    QTest::mouseClick(&menu, Qt::LeftButton, {}, QPoint(20 + 74 + 10, 60 + 10));
    EXPECT_EQ(menu.m_pickedIndex, 1);
    EXPECT_FALSE(menu.isVisible());
    ASSERT_TRUE(waitUntil([&] { return !owner.posted.empty(); }));
    EXPECT_EQ(owner.posted[0].msg, WM_APP_EVENT);
    EXPECT_EQ(owner.posted[0].wParam, 20015u);
    // The message carries a bare pointer, so the pop-up has to stay alive until the owner has
    // handled it.
    EXPECT_EQ(owner.posted[0].lParam, reinterpret_cast<intptr_t>(&menu));

    CFace face(&owner);
    face.m_anchor = QPoint(700, 500);
    face.m_pictureIds = ids(21100, 90);
    face.show();
    // (105, 75) is in column 3 of row 2, so the index is 2 * 10 + 3 = 23.
    QTest::mouseClick(&face, Qt::LeftButton, {}, QPoint(30 * 3 + 15, 30 * 2 + 15));
    EXPECT_EQ(face.m_pickedIndex, 23);
    EXPECT_FALSE(face.isVisible());
    ASSERT_TRUE(waitUntil([&] { return owner.posted.size() == 2; }));
    EXPECT_EQ(owner.posted[1].wParam, 20009u);
    EXPECT_EQ(owner.posted[1].lParam, reinterpret_cast<intptr_t>(&face));
}

TEST(PictureGrids, FocusLossClosesOrHidesOnlyWhenClosable) {
    RecordingOwner owner;
    owner.resize(100, 100);
    owner.show();
    struct Case {
        bool closable;
        bool visibleAfter;
        const char* name;
    };
    for (const Case c : {Case{true, false, "closable"}, Case{false, true, "not closable"}}) {
        CIconMenu menu(&owner);
        menu.m_anchor = QPoint(600, 100);
        menu.m_pictureIds = ids(616, 5);
        menu.show();
        EXPECT_EQ(menu.m_closable, 1) << "the theme chooser arms itself";
        // Set after show(), because showing the theme chooser sets the flag to 1 and would undo an
        // earlier value.
        menu.m_closable = c.closable;
        // The pop-up is made active first, so that it has the focus to lose when the owner takes
        // it.
        QApplication::setActiveWindow(&menu);
        QApplication::setActiveWindow(&owner);
        QCoreApplication::processEvents();
        EXPECT_EQ(menu.isVisible(), c.visibleAfter) << "menu " << c.name;
        EXPECT_TRUE(menu.result() == QDialog::Rejected);

        CFace face(&owner);
        face.m_anchor = QPoint(700, 500);
        face.m_pictureIds = ids(21100, 90);
        face.show();
        face.m_closable = c.closable;
        QApplication::setActiveWindow(&face);
        QApplication::setActiveWindow(&owner);
        QCoreApplication::processEvents();
        EXPECT_EQ(face.isVisible(), c.visibleAfter) << "face " << c.name;
    }
    EXPECT_TRUE(owner.posted.empty()) << "losing the focus picks nothing";
}

// Where no window manager moves the focus, the pop-up still goes as pop-ups do: a press anywhere
// else in the program or Escape (which then is not the window's below) takes it away.
TEST(PictureGrids, PressElsewhereOrEscapeTakesTheClosablePopUpAway) {
    RecordingOwner owner;
    // The pop-up will cover x 400 to 699 and y 230 to 499, well clear of the owner. (150, 150) is
    // bare owner, off the edit.
    owner.setGeometry(0, 0, 200, 200);
    auto* edit = new QLineEdit(&owner);
    edit->setGeometry(10, 10, 100, 20);
    QSignalSpy returned(edit, &QLineEdit::returnPressed);
    owner.show();
    struct Case {
        const char* name;
        bool closable;
        std::function<void(CFace&)> act;
        bool visibleAfter;
    };
    const Case cases[] = {
        {"press on the owner", true, [&](CFace&) { QTest::mousePress(&owner, Qt::LeftButton, {}, QPoint(150, 150)); },
         false},
        {"press on a control of the owner", true,
         [&](CFace&) { QTest::mouseClick(edit, Qt::LeftButton, {}, QPoint(5, 5)); }, false},
        {"Escape in the owner", true, [&](CFace&) { QTest::keyClick(edit, Qt::Key_Escape); }, false},
        {"Escape in the pop-up", true, [&](CFace& face) { QTest::keyClick(&face, Qt::Key_Escape); }, false},
        {"press inside, past the last cell", true,
         [&](CFace& face) {
             // 85 pictures fill 8 rows of 10 and 5 cells of the ninth. (295, 265) is in the free
             // part of that row, still inside the pop-up, so it must not count as a press
             // elsewhere.
             QTest::mousePress(&face, Qt::LeftButton, {}, QPoint(face.width() - 5, face.height() - 5));
         },
         true},
        {"other keys", true, [&](CFace&) { QTest::keyClick(edit, Qt::Key_A); }, true},
        {"press elsewhere, not closable", false,
         [&](CFace&) { QTest::mousePress(&owner, Qt::LeftButton, {}, QPoint(150, 150)); }, true},
        {"Escape, not closable", false, [&](CFace&) { QTest::keyClick(edit, Qt::Key_Escape); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CFace face(&owner);
        face.m_anchor = QPoint(700, 500);
        // 85 pictures leave the last row's end free.
        face.m_pictureIds = ids(21100, 85);
        face.show();
        face.m_closable = c.closable;
        c.act(face);
        EXPECT_EQ(face.isVisible(), c.visibleAfter);
        // Some cases press without a release; this lets the button go, so that the next case does
        // not start with it held.
        QTest::mouseRelease(&owner, Qt::LeftButton, {}, QPoint(150, 150));
    }
    EXPECT_TRUE(owner.posted.empty()) << "going away picks nothing";
    // Hidden, the pop-up no longer watches: the owner's keys are its own again.
    QTest::keyClick(edit, Qt::Key_Return);
    // No case above sends Return, so the one signal counted comes from this key.
    EXPECT_EQ(returned.count(), 1);
}

TEST(PictureGrids, CellsFramedInWhiteAndEmoticonGridLinesInAFrame) {
    RecordingOwner owner;
    CIconMenu menu(&owner);
    menu.m_anchor = QPoint(600, 100);
    menu.m_pictureIds = ids(616, 5);
    menu.show();
    const QImage shot = menu.grab().toImage();
    QImage preview;
    CQNUtility::LoadImageResource(616, "PNG", preview);
    preview = preview.convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(shot.pixel(19, 60 + 32), qRgb(255, 255, 255)) << "the frame left of the first cell";
    // Cell pixel (32, 32) matches picture pixel (32, 32) when the preview is drawn unscaled from
    // the cell's corner. The window's opacity is not part of a grab, so the colours compare
    // exactly.
    EXPECT_EQ(shot.pixel(20 + 32, 60 + 32), preview.pixel(32, 32)) << "the picture fills its cell";

    CFace face(&owner);
    face.m_anchor = QPoint(700, 500);
    face.m_pictureIds = ids(21100, 90);
    face.show();
    const QImage grid = face.grab().toImage();
    // Lines run at multiples of 30; the other coordinate, 15, is the middle of a cell, away from
    // crossing lines.
    EXPECT_EQ(grid.pixel(30, 15), qRgb(222, 222, 222)) << "a column line";
    EXPECT_EQ(grid.pixel(15, 30), qRgb(222, 222, 222)) << "a row line";
    // At y 0 the frame runs across both pixels, so the column line does not show there.
    EXPECT_EQ(grid.pixel(30, 0), grid.pixel(31, 0)) << "column lines start at y 1";
    // A frame on all four edges sets the panel off from the chat text it lies over.
    for (const QPoint& edge : {QPoint(150, 0), QPoint(150, 269), QPoint(0, 135), QPoint(299, 135), QPoint(0, 0)})
        EXPECT_EQ(grid.pixel(edge), CFace::kFaceFrame) << edge.x() << "," << edge.y();
    EXPECT_NE(grid.pixel(15, 1), CFace::kFaceFrame) << "one pixel wide";
}
