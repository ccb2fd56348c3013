/*
 * Tests the style bar as the child of a widget that records the messages reaching it. A click on a
 * swatch or a choice from the size list changes m_crColor or m_nSize on the bar and posts one
 * WM_SCREEN_STYLE_CHANGED to the owner. The posts are queued, so the tests wait for the first and
 * then empty the queue before they compare.
 */
#include "media/screen_style_dlg.h"

#include "platform/messages.h"
#include "platform/ui.h"
#include "support/wait.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

namespace {

class RecordingOwner : public platform::MessageReceiver<QWidget> {
public:
    QList<uint32_t> posted;
    // Takes every message and passes none on, so a single unexpected one is enough to fail the
    // comparisons with posted.
    intptr_t onMessage(platform::Message& m) override {
        posted << m.msg;
        return 1;
    }
};

struct StyleBarTest : ::testing::Test {
    RecordingOwner owner;
    CScreenStyleDlg* bar = nullptr;
    StyleBarTest() {
        owner.resize(400, 100);
        // Created without a parent and then embedded as a plain child widget. From then on the
        // owner deletes it, so the fixture does not.
        bar = new CScreenStyleDlg();
        bar->setParent(&owner, Qt::Widget);
        bar->move(10, 10);
        owner.show();
        bar->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&owner));
    }
    // Lets every queued post arrive.
    void settle() { QCoreApplication::processEvents(); }
};

TEST_F(StyleBarTest, EachSwatchPostsOneChangeWithItsColour) {
    const uint32_t colours[] = {0x000000, 0x808080, 0x000080, 0x008080, 0x008000, 0x800000, 0x800080, 0x808000,
                                0xFFFFFF, 0xC0C0C0, 0x0000FF, 0x00FFFF, 0x00FF00, 0xFF0000, 0xFF00FF, 0xFFFF00};
    EXPECT_EQ(bar->size(), QSize(246, 37));
    EXPECT_EQ(bar->m_crColor, 255u);
    for (int i = 0; i < 16; ++i) {
        auto* swatch = qobject_cast<QWidget*>(platform::DlgItem(bar, 8000 + i));
        ASSERT_TRUE(swatch) << i;
        // Two rows of eight at a step of 15, which leaves a gap of 1: swatch 13 is column 5 of the
        // second row, at x 119 + 75 = 194 and y 19.
        EXPECT_EQ(swatch->geometry(), QRect(119 + 15 * (i % 8), i < 8 ? 3 : 19, 14, 14));
        owner.posted.clear();
        QTest::mouseClick(swatch, Qt::LeftButton, {}, QPoint(7, 7));
        ASSERT_TRUE(testsupport::waitUntil([&] { return !owner.posted.isEmpty(); })) << i;
        // The wait ends at the first post. Letting the rest arrive would reveal a second one, so
        // the comparison proves there was exactly one.
        settle();
        EXPECT_EQ(owner.posted, QList<uint32_t>{WM_SCREEN_STYLE_CHANGED}) << i;
        EXPECT_EQ(bar->m_crColor, colours[i]) << i;
        // The preview shows the colour; 0x00BBGGRR, so 0x0000FF is red.
        const QColor expected(int(colours[i] & 0xFF), int((colours[i] >> 8) & 0xFF), int(colours[i] >> 16));
        EXPECT_EQ(bar->grab().toImage().pixelColor(100, 18), expected) << i;
    }
}

TEST_F(StyleBarTest, ChoosingASizePostsOnceAndTypingChangesNothing) {
    auto* box = qobject_cast<QComboBox*>(platform::DlgItem(bar, CScreenStyleDlg::kSizeBox));
    ASSERT_TRUE(box);
    EXPECT_EQ(box->currentText(), QStringLiteral("14"));
    QStringList items;
    for (int i = 0; i < box->count(); ++i)
        items << box->itemText(i);
    EXPECT_EQ(items, (QStringList{"9", "10", "11", "12", "14", "16", "18", "20"}));

    // Typed sizes, with Enter too, are not list choices.
    box->lineEdit()->selectAll();
    QTest::keyClicks(box->lineEdit(), "13");
    QTest::keyClick(box->lineEdit(), Qt::Key_Return);
    settle();
    EXPECT_TRUE(owner.posted.isEmpty());
    EXPECT_EQ(bar->m_nSize, 14);
    EXPECT_EQ(box->count(), 8) << "typed text is not added to the list";

    box->showPopup();
    QAbstractItemView* list = box->view();
    ASSERT_TRUE(testsupport::waitUntil([&] { return list->isVisible(); }));
    // Row 6, counted from zero, is 18. visualRect gives viewport coordinates, so the click goes to
    // the viewport and not to the view.
    const QRect item = list->visualRect(list->model()->index(6, 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, item.center());
    ASSERT_TRUE(testsupport::waitUntil([&] { return !owner.posted.isEmpty(); }));
    settle();
    EXPECT_EQ(owner.posted, QList<uint32_t>{WM_SCREEN_STYLE_CHANGED});
    EXPECT_EQ(bar->m_nSize, 18);
}

} // namespace
