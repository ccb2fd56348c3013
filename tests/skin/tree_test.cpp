/*
 * Checks the look of the tree control by comparing single pixels of its grabbed viewport: row
 * height, expand glyphs, icons, bold top-level text, and the selected and hovered bands. Each test
 * builds its own stage with the same small tree, changes one setting or adds an item, and grabs
 * again. Positions are derived from the item's row rectangle and the control's own text position,
 * so they hold at any depth of the tree.
 */
#include "core/qn_utility_drawing.h"
#include "skin/tree_ctrl_bt.h"
#include "support/skin_helpers.h"

#include <QApplication>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

namespace {

using testsupport::hoverFromAway;

// Both colours carry full alpha because pixels of an opaque grab do, and the comparison covers all
// four bytes.
constexpr QRgb kTreeWhite = 0xFFFFFFFF;
constexpr QRgb kGlyphInk = 0xFF1F5FA8;

// A unit with a department holding two users (one with an image index past the strip), a second
// top-level item without children, all expanded, in a tree that shows icons.
struct TreeStage {
    QWidget window;
    CTreeCtrlBT* tree;
    // A second widget that can take the keyboard focus away from the tree.
    QLineEdit* elsewhere;
    QTreeWidgetItem *unit, *dept, *user, *noIcon, *lone;
    // Only the window is a direct member; it owns the tree and the line edit as children, and the
    // tree owns its items, so destroying the stage frees them all.
    TreeStage() {
        window.resize(320, 240);
        tree = new CTreeCtrlBT(&window);
        tree->setGeometry(0, 0, 300, 200);
        elsewhere = new QLineEdit(&window);
        elsewhere->setGeometry(0, 205, 100, 20);
        tree->SetImageListAttached(true);
        tree->LoadItemBitmaps(259, 331);
        unit = new QTreeWidgetItem(tree, {QStringLiteral("Unit")});
        dept = new QTreeWidgetItem(unit, {QStringLiteral("Dept")});
        user = new QTreeWidgetItem(dept, {QStringLiteral("User")});
        noIcon = new QTreeWidgetItem(dept, {QStringLiteral("User")});
        lone = new QTreeWidgetItem(tree, {QStringLiteral("Lone")});
        CTreeCtrlBT::SetItemImage(unit, 0);
        CTreeCtrlBT::SetItemImage(dept, 1);
        CTreeCtrlBT::SetItemImage(user, 2);
        CTreeCtrlBT::SetItemImage(noIcon, 101);
        CTreeCtrlBT::SetItemImage(lone, 4);
        tree->expandAll();
        // Having no children, this item is collapsed again so that its glyph shows the closed
        // form.
        lone->setExpanded(false);
        window.show();
        QApplication::setActiveWindow(&window);
    }
    // Grabs the viewport and not the whole tree, because visualItemRect gives viewport coordinates
    // and a frame would shift every probe.
    QImage shot() { return tree->viewport()->grab().toImage(); }
    int top(QTreeWidgetItem* item) { return tree->visualItemRect(item).top(); }
};

// Finds the first fully opaque pixel, row by row, of one 16 px cell and returns it relative to
// that cell, or (-1, -1) if there is none. Opaque matters because a half-transparent pixel is
// blended with the row and would no longer equal the strip's colour.
QPoint opaqueIn(const QImage& strip, int cell) {
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            if (qAlpha(strip.pixel(16 * cell + x, y)) == 255)
                return {x, y};
    return {-1, -1};
}

// Measures ink as the number of pixels with a grey value below 100. The bounds are inclusive, as
// QRect's bottom and right are the last row and column inside it.
int darkPixels(const QImage& img, const QRect& area) {
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            n += qGray(img.pixel(x, y)) < 100;
    return n;
}

} // namespace

TEST(TreeCtrlBT, RowsGlyphsIconsAndBoldTopLevel) {
    TreeStage s;
    for (auto* item : {s.unit, s.dept, s.user, s.noIcon, s.lone})
        EXPECT_EQ(s.tree->visualItemRect(item).height(), 25);
    const QImage shot = s.shot();

    // Glyphs sit glyph width + 4 left of the text's slot, vertically centred in the row.
    auto glyphOrigin = [&](QTreeWidgetItem* item) {
        // For a row with an icon, the text starts 18 px right of its slot, so the slot is found by
        // going back from the text. The vertical offset (25-16)/2 is 4 in whole numbers.
        const int slot = s.tree->TextLeft(item) - 18;
        return QPoint(slot - 16 - 4, s.top(item) + (25 - 16) / 2);
    };
    const QPoint unitGlyph = glyphOrigin(s.unit);
    // Pixel (6, 7) lies on the horizontal bar, which plus and minus share; (7, 5) lies above the
    // bar, where only a plus has its upright.
    EXPECT_EQ(shot.pixel(unitGlyph + QPoint(6, 7)), kGlyphInk) << "bar of the expanded glyph";
    EXPECT_NE(shot.pixel(unitGlyph + QPoint(7, 5)), kGlyphInk) << "expanded: minus, no upright";
    const QPoint loneGlyph = glyphOrigin(s.lone);
    EXPECT_EQ(shot.pixel(loneGlyph + QPoint(7, 5)), kGlyphInk) << "a childless top-level row is a branch";
    const QPoint leafGlyph = glyphOrigin(s.user);
    EXPECT_NE(shot.pixel(leafGlyph + QPoint(6, 7)), kGlyphInk) << "leaves have no glyph";

    // Icons: cell n of the strip at (text slot - 4, row top + 2).
    QImage strip;
    CQNUtility::LoadImageResource(493, "PNG", strip);
    // The alpha test in opaqueIn and the later colour comparison both need a format with an alpha
    // channel.
    strip = strip.convertToFormat(QImage::Format_ARGB32);
    const QPoint p = opaqueIn(strip, 2);
    const int userSlot = s.tree->TextLeft(s.user) - 18;
    // The 32 is the start of cell 2, two cells of 16 px along the strip, which is the image index
    // given to this item.
    EXPECT_EQ(shot.pixel(userSlot - 4 + p.x(), s.top(s.user) + 2 + p.y()), strip.pixel(32 + p.x(), p.y()));

    // Past the strip: no icon and the text 18 px further left than its sibling's.
    EXPECT_EQ(s.tree->TextLeft(s.noIcon), s.tree->TextLeft(s.user) - 18);
    EXPECT_EQ(shot.pixel(userSlot - 4 + p.x(), s.top(s.noIcon) + 2 + p.y()), kTreeWhite);
    const QRect userText(s.tree->TextLeft(s.user), s.top(s.user), 60, 24);
    const QRect noIconText(s.tree->TextLeft(s.noIcon), s.top(s.noIcon), 60, 24);
    // Both rows have the same text at the same depth, so the two cut-outs must match pixel for
    // pixel once the 18 px shift is allowed for.
    EXPECT_EQ(shot.copy(userText), shot.copy(noIconText)) << "same text, drawn 18 px further left";

    // Top-level text is bold: more ink for the same letters.
    QTreeWidget* tree = s.tree;
    auto* topW = new QTreeWidgetItem(tree, {QStringLiteral("WWWW")});
    auto* childW = new QTreeWidgetItem(s.lone, {QStringLiteral("WWWW")});
    CTreeCtrlBT::SetItemImage(topW, 2);
    CTreeCtrlBT::SetItemImage(childW, 2);
    // The new child has no visible row, and so no rectangle to measure, until its parent is
    // expanded.
    s.lone->setExpanded(true);
    const QImage again = s.shot();
    const int boldInk = darkPixels(again, QRect(s.tree->TextLeft(topW), s.top(topW), 60, 24));
    const int normalInk = darkPixels(again, QRect(s.tree->TextLeft(childW), s.top(childW), 60, 24));
    EXPECT_GT(boldInk, normalInk);
    // Without this check a row with no text drawn at all would let any bold ink win the comparison
    // above.
    EXPECT_GT(normalInk, 0);
}

TEST(TreeCtrlBT, NoGlyphsFromMismatchedBitmapsNoIconsWithoutImageList) {
    TreeStage s;
    // The stage already loaded a pair that draws glyphs, so a failed load has to drop that earlier
    // pair too.
    s.tree->LoadItemBitmaps(259, 131);
    EXPECT_FALSE(s.tree->HasGlyphs());
    s.tree->LoadItemBitmaps(259, 99999);
    EXPECT_FALSE(s.tree->HasGlyphs());
    s.tree->SetImageListAttached(false);
    s.tree->viewport()->update();
    const QImage shot = s.shot();
    const int row = s.top(s.unit);
    // Nothing but white left of the text: no glyph, no icon.
    const int textLeft = s.tree->TextLeft(s.unit);
    // At least one column wide, so the area is never empty however far left the text starts.
    EXPECT_EQ(darkPixels(shot, QRect(0, row, std::max(1, textLeft - 1), 24)), 0);
    for (int x = 0; x < textLeft - 1; ++x)
        for (int y = row; y < row + 24; ++y)
            ASSERT_EQ(shot.pixel(x, y), kTreeWhite) << x << "," << y;
    // With no image list attached, both top-level rows begin their text at the same place whatever
    // image index they were given.
    EXPECT_EQ(s.tree->TextLeft(s.unit), s.tree->TextLeft(s.lone));
}

TEST(TreeCtrlBT, SelectedBandNeedsFocusOrShowAlwaysHoverBandStays) {
    TreeStage s;
    // Far right in the 300 px wide tree, beyond the short texts, so only a band can colour this
    // column.
    const int probeX = 290;
    s.tree->setCurrentItem(s.dept);
    s.elsewhere->setFocus();
    QCoreApplication::processEvents();
    ASSERT_FALSE(s.tree->hasFocus());
    EXPECT_EQ(s.shot().pixel(probeX, s.top(s.dept) + 5), kTreeWhite) << "no band without the focus";
    s.tree->SetShowSelectionAlways(true);
    s.tree->viewport()->update();
    EXPECT_EQ(s.shot().pixel(probeX, s.top(s.dept) + 5), CTreeCtrlBT::kSelectedBand);
    // Rows are 25 px high, so offset 24 is the last pixel line, left white between neighbouring
    // bands.
    EXPECT_EQ(s.shot().pixel(probeX, s.top(s.dept) + 24), kTreeWhite) << "the band ends one pixel short";
    s.tree->SetShowSelectionAlways(false);
    s.tree->setFocus();
    QCoreApplication::processEvents();
    // Whether the tree really gets the focus depends on the platform activating the window, so the
    // check is made only when it did.
    if (s.tree->hasFocus()) {
        EXPECT_EQ(s.shot().pixel(probeX, s.top(s.dept) + 5), CTreeCtrlBT::kSelectedBand);
    }

    hoverFromAway(s.tree->viewport(), QPoint(100, s.top(s.user) + 10));
    EXPECT_EQ(s.tree->HoverItem(), s.user);
    EXPECT_EQ(s.shot().pixel(probeX, s.top(s.user) + 5), CTreeCtrlBT::kHoverBand);
    // Five rows of 25 px end at 125, so y = 190 is below the last item.
    hoverFromAway(s.tree->viewport(), QPoint(100, 190));
    EXPECT_EQ(s.tree->HoverItem(), s.user) << "empty space keeps the hovered row";
    EXPECT_EQ(s.shot().pixel(probeX, s.top(s.user) + 5), CTreeCtrlBT::kHoverBand);
    hoverFromAway(s.tree->viewport(), QPoint(100, s.top(s.noIcon) + 10));
    EXPECT_EQ(s.shot().pixel(probeX, s.top(s.user) + 5), kTreeWhite) << "the old row loses its band";
    EXPECT_EQ(s.shot().pixel(probeX, s.top(s.noIcon) + 5), CTreeCtrlBT::kHoverBand);
}

TEST(TreeCtrlBT, BandFollowsHorizontalScrolling) {
    TreeStage s;
    // Sixty wide letters need far more than the 300 px the tree has, which brings up the
    // horizontal scroll bar.
    auto* wide = new QTreeWidgetItem(s.dept, {QString(60, QLatin1Char('W'))});
    CTreeCtrlBT::SetItemImage(wide, 2);
    // The band must not depend on the focus here, since this test never gives the tree any.
    s.tree->SetShowSelectionAlways(true);
    s.tree->setCurrentItem(wide);
    QCoreApplication::processEvents();
    QScrollBar* bar = s.tree->horizontalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "the long row makes the tree scroll sideways";
    bar->setValue(bar->maximum());
    QCoreApplication::processEvents();
    const QImage shot = s.shot();
    const int row = s.top(wide) + 3;
    // The last visible column, counted in the viewport and not in the scrolled content; a band
    // drawn in content coordinates would miss one of the two ends.
    const int right = s.tree->viewport()->width() - 1;
    EXPECT_EQ(shot.pixel(right, row), CTreeCtrlBT::kSelectedBand) << "right end, scrolled";
    EXPECT_EQ(shot.pixel(0, row), CTreeCtrlBT::kSelectedBand) << "left end, scrolled";
}
