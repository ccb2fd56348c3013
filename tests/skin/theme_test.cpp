/*
 * Checks how a theme number becomes a colour or a tiled picture, and how that reaches windows and
 * the buttons on them. Everything goes through the single ThemeState instance: the program folder
 * is set first, since picture paths are built from it, then a theme is applied, and the result is
 * read from grabbed pixels. As that instance outlives each test, the fixture puts the folder and
 * theme back afterwards. Several tests need the real theme pictures from the build, while the one
 * about a missing picture works in a temporary folder.
 */
#include "core/qn_utility_folders.h"
#include "skin/cust_dialog.h"
#include "skin/png_button.h"
#include "skin/theme_images.h"
#include "support/temp_program_folder.h"
#include "support/wait.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <gtest/gtest.h>

using testsupport::TempProgramFolder;
using testsupport::waitUntil;

namespace {

// Counts calls of the pre-paint hook, which lets a test see that a window was repainted without
// looking at its pixels.
class CountingDialog : public CCustDialog {
public:
    // The size is chosen so that the probe at (50, 100) used by the tests lies well inside the
    // window.
    CountingDialog() : CCustDialog(100) { resize(320, 200); }
    int paints = 0;
    void OnPrePaint() override { ++paints; }
};

// The build lays the theme pictures beside the program; tests run from a sibling folder.
QString builtThemePicture(int n) {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/theme/%1/dlg_CenterMid.jpg").arg(n);
}

class ThemeTest : public ::testing::Test {
protected:
    // The theme object is shared by all tests in the process, so an empty folder and colour theme
    // 17 are restored even after a failed ASSERT.
    void TearDown() override {
        ThemeState::Instance().SetProgramFolder(QString());
        ThemeState::Instance().ApplyTheme(17);
    }
};

} // namespace

// The numbers hold blue in the high byte and red in the low one: 0x2085FF is blue 0x20, green
// 0x85, red 0xFF, which is QColor(255, 133, 32). Numbers outside the colour range, such as 8 and
// 33, get the same 0x8F5637 as theme 29.
TEST_F(ThemeTest, ColourTableAndOutOfRangeNumbers) {
    const struct {
        int theme;
        uint32_t colour;
    } cases[] = {{9, 0x30A9D5}, {17, 0x2085FF}, {20, 0xDB9D77}, {29, 0x8F5637}, {32, 0x849786},
                 {0, 0x8F5637}, {8, 0x8F5637},  {33, 0x8F5637}, {-4, 0x8F5637}};
    for (const auto& c : cases)
        EXPECT_EQ(ThemeColorRef(c.theme), c.colour) << c.theme;
    EXPECT_EQ(ThemeColor(17), QColor(255, 133, 32));
    // Here 0 and 33 count as image themes, although SetTheme turns both into theme 1.
    EXPECT_TRUE(IsImageThemeNumber(0));
    EXPECT_TRUE(IsImageThemeNumber(33));
    EXPECT_FALSE(IsImageThemeNumber(9));
}

TEST_F(ThemeTest, SetThemeBuildsThePathAndFixedColours) {
    // Only the text of the path is checked, so no such folder has to exist.
    ThemeState::Instance().SetProgramFolder(QStringLiteral("/p/"));
    CThemeImages images;
    EXPECT_EQ(images.ButtonColour(), 0xF0E0C8u);
    EXPECT_TRUE(images.BuiltInImage());
    images.SetTheme(5);
    EXPECT_EQ(images.BackgroundPath(), QStringLiteral("/p/theme/5/dlg_CenterMid.jpg"));
    EXPECT_FALSE(images.BuiltInImage());
    // Coming straight after theme 5, the 0 shows that a number without a picture set leads to
    // theme 1 and does not keep the previous theme.
    for (int n : {0, 33, 9, -1}) {
        images.SetTheme(n);
        EXPECT_EQ(images.ThemeNumber(), 1) << n;
        EXPECT_EQ(images.BackgroundPath(), QStringLiteral("/p/theme/1/dlg_CenterMid.jpg"));
    }
    // The button colour differs from the 0xF0E0C8 seen before any SetTheme, so these fixed values
    // come from the call and not from construction.
    EXPECT_EQ(images.ButtonColour(), 0x44B175u);
    EXPECT_EQ(images.FirstFrameColour(), 0x369D64u);
    EXPECT_EQ(images.SecondFrameColour(), 0x53C795u);
    EXPECT_EQ(images.LineColour(), 0x7EC196u);
    EXPECT_EQ(images.PanelColour(), 0xD1E8D8u);
}

TEST_F(ThemeTest, SwitchingThemeRepaintsEveryOpenWindowKeepingButtonColours) {
    ThemeState& theme = ThemeState::Instance();
    theme.SetProgramFolder(QCoreApplication::applicationDirPath() + "/../bin/");
    theme.ApplyTheme(3);
    // Taken while an image theme is active, to be compared after switching to a plain colour
    // theme.
    const uint32_t buttons = theme.GetThemeImages().ButtonColour();
    CountingDialog a, b;
    a.show();
    b.show();
    ASSERT_TRUE(waitUntil([&] { return a.paints > 0 && b.paints > 0; }));
    // The counts are taken only after both windows have painted once; otherwise the first exposure
    // could pass for the repaint caused by the theme switch.
    const int aBefore = a.paints, bBefore = b.paints;
    theme.ApplyTheme(17);
    ASSERT_TRUE(waitUntil([&] { return a.paints > aBefore && b.paints > bBefore; }));
    EXPECT_EQ(a.grab().toImage().pixel(50, 100), qRgb(255, 133, 32));
    EXPECT_EQ(b.grab().toImage().pixel(50, 100), qRgb(255, 133, 32));
    EXPECT_EQ(theme.GetThemeImages().ButtonColour(), buttons);
}

TEST_F(ThemeTest, ImageThemeTilesItsPictureAndFallsBackWhenMissing) {
    TempProgramFolder folder;
    ThemeState& theme = ThemeState::Instance();
    // The rest relies on the temporary folder already being the theme's program folder; without
    // that the missing picture would be looked for in the wrong place.
    ASSERT_EQ(theme.ProgramFolder(), folder.programFolder());

    // No picture: the default colour and a log line.
    theme.InitTheme(2);
    EXPECT_EQ(theme.ThemeImage(), nullptr);
    CountingDialog dlg;
    dlg.show();
    // This is the default 0x8F5637 read as blue, green, red: 0x37 = 55, 0x56 = 86, 0x8F = 143.
    EXPECT_EQ(dlg.grab().toImage().pixel(50, 100), qRgb(55, 86, 143));
    QStringList logs = QDir(folder.programFolder() + "logs").entryList({"*.log"}, QDir::Files);
    ASSERT_EQ(logs.size(), 1);
    QFile log(folder.programFolder() + "logs/" + logs.first());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains("theme/2/dlg_CenterMid.jpg"));

    // With the picture in place it is tiled from the window's top-left corner.
    ASSERT_TRUE(QDir().mkpath(folder.programFolder() + "theme/2"));
    ASSERT_TRUE(QFile::copy(builtThemePicture(2), folder.programFolder() + "theme/2/dlg_CenterMid.jpg"));
    // The same number is loaded a second time, so the earlier miss must not be remembered: the
    // disk has to be looked at again.
    theme.InitTheme(2);
    ASSERT_NE(theme.ThemeImage(), nullptr);
    // A QImage copy shares its pixels safely, so this one stays valid whatever the theme does with
    // its own.
    const QImage picture = *theme.ThemeImage();
    const QImage shot = dlg.grab().toImage();
    EXPECT_EQ(shot.pixel(50, 100), picture.pixel(50, 100));
    // The window is 320 by 200, so this probe needs a picture narrower than 313 px and taller than
    // 150 px to stay inside both images.
    EXPECT_EQ(shot.pixel(picture.width() + 7, 150), picture.pixel(7, 150)) << "tiled at natural size";
}

TEST_F(ThemeTest, ChildBeyondTheFirstTileSeesTheTileUnderIt) {
    ThemeState& theme = ThemeState::Instance();
    theme.SetProgramFolder(QCoreApplication::applicationDirPath() + "/../bin/");
    theme.InitTheme(3);
    // The same 32-bit format on both sides makes every pixel carry full alpha, so the values can
    // be compared directly.
    ASSERT_NE(theme.ThemeImage(), nullptr);
    const QImage picture = theme.ThemeImage()->convertToFormat(QImage::Format_RGB32);
    const int pw = picture.width(), ph = picture.height();
    // Child places in the window: inside the first tile, beyond it to the right and below, and
    // across the corner where four tiles meet.
    const QRect children[] = {
        QRect(20, 30, 40, 20),
        QRect(pw + 44, 10, 50, 24),
        QRect(15, 2 * ph + 3, 30, 30),
        QRect(pw - 12, ph - 9, 30, 25),
    };
    for (const QRect& child : children) {
        SCOPED_TRACE(QStringLiteral("%1,%2").arg(child.x()).arg(child.y()).toStdString());
        QImage part(child.size(), QImage::Format_RGB32);
        // Magenta makes any pixel the painting leaves out fail the comparison.
        part.fill(Qt::magenta);
        {
            // The inner scope ends the painter before the image is read.
            QPainter painter(&part);
            theme.PaintBackgroundPart(painter, child);
        }
        for (int y = 0; y < child.height(); y += 3) {
            for (int x = 0; x < child.width(); x += 3) {
                // The expected pixel is the window position wrapped by the picture size. For the
                // corner child, x = 12 lands on column pw and so wraps to 0, and y = 9 lands on
                // row ph and wraps to 0.
                const QRgb expected = picture.pixel((child.x() + x) % pw, (child.y() + y) % ph);
                ASSERT_EQ(part.pixel(x, y), expected) << "at " << x << "," << y;
            }
        }
    }

    // The real path: an image button beyond the first tile paints the theme behind itself.
    CCustDialog dlg(100);
    dlg.m_paintThemeBehind = 1;
    dlg.resize(pw + 200, 160);
    auto* button = new CPngButton(&dlg);
    button->m_parentPaintsBackground = 1;
    button->setGeometry(pw + 60, 70, 60, 30);
    dlg.show();
    const QImage shot = button->grab().toImage();
    // Button pixel (3, 3) is window pixel (pw + 63, 73), since the button starts at (pw + 60, 70);
    // likewise (50, 25) is (pw + 110, 95).
    EXPECT_EQ(shot.pixel(3, 3), picture.pixel((pw + 63) % pw, 73 % ph));
    EXPECT_EQ(shot.pixel(50, 25), picture.pixel((pw + 110) % pw, 95 % ph));
}

TEST_F(ThemeTest, ThemePicturesAreLaidBesideTheProgram) {
    for (int n = 1; n <= 8; ++n) {
        QImage image(builtThemePicture(n));
        ASSERT_FALSE(image.isNull()) << n;
        EXPECT_GE(image.width(), 64);
    }
}
