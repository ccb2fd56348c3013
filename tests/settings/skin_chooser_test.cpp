// The skin chooser pop-up as a person sees it: its framed picture centred on the screen with the
// skin page inside, a close button in the title band that hides it, and a window dragged by any
// other point.

#include "core/qn_utility_drawing.h"
#include "core/qn_utility_language.h"
#include "settings/dlg_select_skin.h"
#include "skin/theme_images.h"
#include "support/view_server.h"
#include "support/wait.h"

#include <QFile>
#include <QGuiApplication>
#include <QMap>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

using testsupport::waitUntil;

namespace {

TEST(SkinChooser, FramedCentredAndItsPageInside) {
    QImage frame;
    ASSERT_EQ(CQNUtility::LoadImageResource(CDlgSelectSkin::kBackgroundId, QStringLiteral("PNG"), frame), 1);
    CDlgSelectSkin popup(nullptr, testsupport::ViewServer());
    popup.show();
    EXPECT_EQ(popup.size(), frame.size());
    const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(popup.pos(),
              QPoint(work.x() + (work.width() - frame.width()) / 2, work.y() + (work.height() - frame.height()) / 2));
    ASSERT_NE(popup.View(), nullptr);
    EXPECT_EQ(popup.View()->geometry(), popup.rect().adjusted(38, 63, -30, -40));
    EXPECT_TRUE(waitUntil([&] { return popup.View()->HasCompletedDocument(); }, 30000));

    // The title band is the frame picture's; the window's shape leaves out its soft margin.
    const QImage shot = popup.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage expected = frame.convertToFormat(QImage::Format_ARGB32);
    for (const QPoint p : {QPoint(100, 30), QPoint(20, 200), QPoint(frame.width() - 20, frame.height() - 20)})
        EXPECT_EQ(shot.pixel(p), expected.pixel(p)) << p.x() << "," << p.y();
    const QRegion shape = popup.mask();
    EXPECT_FALSE(shape.contains(QPoint(5, 5)));
    EXPECT_FALSE(shape.contains(QPoint(11, 11))) << "the corner is cut";
    EXPECT_TRUE(shape.contains(QPoint(20, 20)));
    EXPECT_FALSE(shape.contains(QPoint(frame.width() - 6, frame.height() / 2)));
}

TEST(SkinChooser, CloseButtonHidesItAnyOtherPointDragsIt) {
    CDlgSelectSkin popup(nullptr, testsupport::ViewServer());
    popup.show();
    const QRect close = popup.CloseRect();
    EXPECT_EQ(close, QRect(popup.width() - 42, 18, 22, 22));

    // Dragged by the title band.
    const QPoint start = popup.pos();
    QTest::mousePress(&popup, Qt::LeftButton, {}, QPoint(100, 30));
    QMouseEvent move(QEvent::MouseMove, QPointF(130, 50), popup.mapToGlobal(QPointF(130, 50)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&popup, &move);
    QTest::mouseRelease(&popup, Qt::LeftButton, {}, QPoint(130, 50));
    EXPECT_EQ(popup.pos(), start + QPoint(30, 20));
    EXPECT_TRUE(popup.isVisible());

    // The close button: hovered it lights up, a press and release on it hides the pop-up.
    QMouseEvent hover(QEvent::MouseMove, QPointF(close.center()), popup.mapToGlobal(QPointF(close.center())),
                      Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&popup, &hover);
    EXPECT_TRUE(popup.IsCloseHover());
    const QPoint before = popup.pos();
    QTest::mouseClick(&popup, Qt::LeftButton, {}, close.center());
    EXPECT_FALSE(popup.isVisible());
    EXPECT_EQ(popup.pos(), before) << "the close button drags nothing";
}

} // namespace

namespace {

TEST(SkinChooser, OverTheCloseButtonTheHandAndTheTipShowAndGoAgain) {
    CDlgSelectSkin popup(nullptr, testsupport::ViewServer());
    popup.show();
    const QPoint close = popup.CloseRect().center();
    const auto moveTo = [&](const QPoint& at) {
        QMouseEvent move(QEvent::MouseMove, QPointF(at), popup.mapToGlobal(QPointF(at)), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(&popup, &move);
    };
    const QImage hand = CQNUtility::LoadCursorResource(151).pixmap().toImage();
    moveTo(close);
    EXPECT_EQ(popup.cursor().pixmap().toImage(), hand);
    const CToolTipCtrlEx::Tool* tool = popup.m_tooltip.FindTool(&popup, 1);
    ASSERT_NE(tool, nullptr);
    EXPECT_EQ(tool->text, CQNUtility::GetLangString(QStringLiteral("关闭窗口"), QStringLiteral("关闭窗口")));
    EXPECT_TRUE(popup.IsCloseHover());
    moveTo(QPoint(100, 30));
    EXPECT_FALSE(popup.IsCloseHover());
    EXPECT_TRUE(tool->text.isEmpty());
    EXPECT_NE(popup.cursor().pixmap().toImage(), hand);
}

} // namespace

namespace {

// A person picks a skin by its look: each swatch of the page must show the colour its number
// paints the windows with, and the eight pictures must be the eight picture skins.
TEST(SkinChooser, EachSwatchShowsTheColourItsSkinPaints) {
    QFile page(CQNUtility::ResourcePath(CHtmlSelectSkin::kPageId, QStringLiteral("HTML")));
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    const QString html = QString::fromUtf8(page.readAll());

    QMap<int, QColor> swatches;
    static const QRegularExpression swatch(
        QStringLiteral(R"re(<a class="swatch"[^>]*data-skin="(\d+)"[^>]*background:(#[0-9A-Fa-f]{6}))re"));
    for (auto it = swatch.globalMatch(html); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        EXPECT_FALSE(swatches.contains(m.captured(1).toInt())) << "skin " << m.captured(1).toStdString() << " twice";
        swatches.insert(m.captured(1).toInt(), QColor(m.captured(2)));
    }
    EXPECT_EQ(swatches.size(), 24);
    for (int skin = 9; skin <= 32; ++skin) {
        SCOPED_TRACE(skin);
        ASSERT_TRUE(swatches.contains(skin));
        EXPECT_EQ(swatches[skin].name(), ThemeColor(skin).name());
    }

    QMap<int, int> pictures;
    static const QRegularExpression picture(QStringLiteral(R"re(data-skin="(\d+)"[^>]*><img src="(\d+)")re"));
    for (auto it = picture.globalMatch(html); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        pictures.insert(m.captured(1).toInt(), m.captured(2).toInt());
    }
    EXPECT_EQ(pictures.size(), 8);
    for (int skin = 1; skin <= 8; ++skin)
        EXPECT_EQ(pictures.value(skin), 666 + skin) << skin;
}

} // namespace
