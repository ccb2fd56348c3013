/*
 * Shows skin, draw, top-bar and PNG buttons on a plain-coloured parent and compares single pixels
 * with fixed colours, theme colours or the source pictures. Most tests build a Stage, set up its
 * button, call enter to reach a numbered state and then read pixels from a grab of the parent, so
 * that see-through parts show the parent's colour. Table-driven tests take a new Stage for each
 * row, which keeps one row's state out of the next. Rows that press the mouse release it before
 * their Stage goes. Tests of behaviour common to the button classes run the same steps over a
 * table of factories.
 */
#include "core/qn_utility_drawing.h"
#include "skin/draw_button.h"
#include "skin/png_button.h"
#include "skin/skin_btn.h"
#include "skin/theme_images.h"
#include "skin/top_button.h"
#include "support/skin_helpers.h"
#include "support/wait.h"

#include <QApplication>
#include <QFontMetrics>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

using testsupport::hoverFromAway;
using testsupport::waitUntil;

namespace {

// The alpha byte is set because pixel() on an opaque grab returns 0xFF there; 0x00FFFFFF would not
// compare equal.
constexpr QRgb kWhite = 0xFFFFFFFF;

// The conversion to ARGB32 gives pixel values with straight alpha, which opaquePixel tests and
// which can be compared directly with an opaque pixel of a grab.
QImage png(int id) {
    QImage image;
    CQNUtility::LoadImageResource(id, "PNG", image);
    return image.convertToFormat(QImage::Format_ARGB32);
}

// The input has red in its low byte, so 0x0000FF is red. The result carries full alpha and can be
// compared with grabbed pixels.
QRgb rgb(uint32_t colorRef) {
    return CQNUtility::FromColorRef(colorRef).rgb();
}

// A parent of one plain colour with the button under test at (10, 10).
template <class Button> struct Stage {
    // Owns the button: it is created as a child and deleted with this widget, so the plain pointer
    // below needs no delete.
    QWidget parent;
    Button* button;
    // The colour sits in the palette's Window role, so a test can change what lies behind the
    // button later by giving the parent another palette.
    explicit Stage(int w, int h, QColor background = Qt::white) {
        parent.resize(240, 120);
        parent.setAutoFillBackground(true);
        QPalette pal = parent.palette();
        pal.setColor(QPalette::Window, background);
        parent.setPalette(pal);
        // Created before the parent is shown, because a child added to a visible parent would stay
        // hidden until it was shown itself.
        button = new Button(&parent);
        button->setGeometry(10, 10, w, h);
        parent.show();
    }
    // The button's pixels as they appear on the parent.
    QImage shot() { return parent.grab(QRect(10, 10, button->width(), button->height())).toImage(); }
    // Grabs anew on each call, so the value follows the button's present state. Tests that read
    // several pixels of one state keep one shot instead.
    QRgb at(int x, int y) { return shot().pixel(x, y); }
    void hover() { hoverFromAway(button, QPoint(button->width() / 2, button->height() / 2)); }
    // Leaves the left button down, so that the pressed face can be grabbed. A call to release has
    // to follow.
    void press() { QTest::mousePress(button, Qt::LeftButton, {}, QPoint(button->width() / 2, button->height() / 2)); }
    void release() {
        QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(button->width() / 2, button->height() / 2));
    }
    // Puts the button into state 0 normal, 1 hover, 2 pressed or 3 disabled.
    void enter(int state) {
        // State 0 takes no step, since a new button is already normal. This does not undo an
        // earlier state: enter(0) after enter(3) would leave the button disabled, so start from a
        // fresh Stage.
        if (state == 1)
            hover();
        else if (state == 2)
            press();
        else if (state == 3)
            button->setEnabled(false);
        // Delivers events still waiting in the queue, such as update requests, before the caller
        // looks at the button.
        QCoreApplication::processEvents();
    }
};

// Leftmost column of the area holding a pixel that differs from the background.
int leftmostInk(const QImage& img, QRgb background, int fromX = 0) {
    // Starting at fromX lets a caller skip a picture and find the caption behind it. The result
    // still counts from the left edge of the image, not from fromX.
    for (int x = fromX; x < img.width(); ++x)
        for (int y = 0; y < img.height(); ++y)
            if (img.pixel(x, y) != background)
                return x;
    // No column differs, which callers can also use as proof that nothing was drawn.
    return -1;
}

// The match is exact. For a smoothed caption this needs at least one pixel that a stroke covers
// completely, as edge pixels are mixed with the background.
bool hasPixel(const QImage& img, QRgb colour) {
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixel(x, y) == colour)
                return true;
    return false;
}

// Four 10 x 10 bitmap faces in files, each one colour with a magenta top-left pixel.
struct Faces {
    // Deletes the files when the Faces object ends, so tests declare it before the Stage whose
    // button is given the paths.
    QTemporaryDir dir;
    QString paths[4];
    // In the order SetImageFiles is given them: normal red, hover green, pressed blue, disabled
    // yellow. A probed colour therefore tells which picture was drawn.
    static constexpr QRgb colours[4] = {0xFFFF0000, 0xFF00C000, 0xFF0000FF, 0xFFFFFF00};
    Faces() {
        for (int i = 0; i < 4; ++i) {
            // This format has no alpha channel, so a see-through corner can only come from the
            // button treating magenta as transparent.
            QImage img(10, 10, QImage::Format_RGB32);
            img.fill(colours[i]);
            img.setPixel(0, 0, qRgb(255, 0, 255));
            paths[i] = dir.filePath(QStringLiteral("face%1.bmp").arg(i));
            img.save(paths[i], "BMP");
        }
    }
};

} // namespace

// --- skin buttons ---------------------------------------------------------------------------

TEST(SkinBtn, FaceByStateAndFlags) {
    // The frame colours are read from the current theme, so the expected values hold for whichever
    // theme is loaded.
    const CThemeImages& theme = ThemeState::Instance().GetThemeImages();
    const QRgb button = rgb(theme.ButtonColour()), first = rgb(theme.FirstFrameColour()),
               second = rgb(theme.SecondFrameColour());
    const QRgb R = Faces::colours[0], G = Faces::colours[1], B = Faces::colours[2], Y = Faces::colours[3];
    // Toggling with the toggle picture shows the fourth image in the normal, hover and pressed
    // states. Toggling alone leaves the normal picture as it is, but with the state background on
    // it brings up the frame.
    struct Case {
        const char* name;
        int state, stateBackground, toggle, togglePicture;
        // In the button's own coordinates; the face is 40 x 20, so (39, 19) is its bottom-right
        // pixel.
        QPoint probe;
        QRgb expected;
    };
    // With the state background the 10 x 10 picture moves to (2, 2) and covers 2 to 11, so (7, 7)
    // is its pixel (5, 5), and (2, 2) is its magenta corner. Disabled it sits at (3, 3) and covers
    // 3 to 12: (12, 12) must be yellow, which a picture at (2, 2) would miss, and (2, 11) must be
    // white, which a picture at (2, 2) would cover.
    const Case cases[] = {
        {"normal", 0, 0, 0, 0, {5, 5}, R},
        {"magenta is transparent", 0, 0, 0, 0, {0, 0}, kWhite},
        {"hover", 1, 0, 0, 0, {5, 5}, G},
        {"pressed", 2, 0, 0, 0, {5, 5}, B},
        {"disabled", 3, 0, 0, 0, {5, 5}, Y},
        {"toggled without toggle picture", 0, 0, 1, 0, {5, 5}, R},
        {"toggle picture normal", 0, 0, 1, 1, {5, 5}, Y},
        {"toggle picture hover", 1, 0, 1, 1, {5, 5}, Y},
        {"toggle picture pressed", 2, 0, 1, 1, {5, 5}, Y},
        {"frame: normal image at 2,2", 0, 1, 0, 0, {7, 7}, R},
        {"frame: no frame in normal", 0, 1, 0, 0, {1, 1}, kWhite},
        {"frame: toggled normal shows frame", 0, 1, 1, 0, {1, 1}, button},
        {"frame: toggled frame top-left", 0, 1, 1, 0, {0, 0}, first},
        {"frame: hover frame fill", 1, 1, 0, 0, {1, 1}, button},
        {"frame: hover frame bottom-right", 1, 1, 0, 0, {39, 19}, second},
        {"frame: hover image at 2,2", 1, 1, 0, 0, {7, 7}, G},
        {"frame: hover magenta shows frame", 1, 1, 0, 0, {2, 2}, button},
        {"frame: pressed has no frame", 2, 1, 0, 0, {1, 1}, kWhite},
        {"frame: pressed image at 2,2", 2, 1, 0, 0, {7, 7}, B},
        {"frame: disabled image at 3,3", 3, 1, 0, 0, {12, 12}, Y},
        {"frame: disabled not at 2,2", 3, 1, 0, 0, {2, 11}, kWhite},
    };
    Faces faces;
    for (const Case& c : cases) {
        Stage<CSkinBtn> s(40, 20);
        s.button->SetImageFiles(faces.paths[0], faces.paths[1], faces.paths[2], faces.paths[3]);
        s.button->SetStateBackground(c.stateBackground);
        s.button->m_toggle = c.toggle;
        s.button->m_togglePicture = c.togglePicture;
        s.enter(c.state);
        // Stops here if the state was not reached, as the pixel check would then compare the wrong
        // face.
        ASSERT_EQ(s.button->State(), c.state) << c.name;
        EXPECT_EQ(s.at(c.probe.x(), c.probe.y()), c.expected) << c.name;
        // Ends the press while the button still exists, so the next row does not begin with the
        // mouse held down.
        if (c.state == 2)
            s.release();
    }
}

TEST(SkinBtn, CaptionPlaceAndDisabledGrey) {
    Faces faces;
    // Left caption: starts 2 px right of the normal picture's width, whatever the state shows.
    for (int state : {0, 1}) {
        Stage<CSkinBtn> s(120, 20);
        // Only the normal picture is given. In the hover row the caption must keep its place
        // although no hover picture was set.
        s.button->SetImageFiles(faces.paths[0], QString(), QString(), QString());
        s.button->SetTextCentered(0);
        s.button->setText(QStringLiteral("IIII"));
        s.enter(state);
        // The search begins at column 10, the first one past the picture's columns 0 to 9;
        // otherwise the picture itself would be found.
        const int ink = leftmostInk(s.shot(), kWhite, 10);
        // The picture's 10 px and the gap of 2 px give 12. The range to 14 leaves room for blank
        // space before the first glyph.
        EXPECT_GE(ink, 12) << "state " << state;
        EXPECT_LE(ink, 14) << "state " << state;
    }
    // Without pictures the caption is still drawn; disabled it is grey whatever its colour.
    Stage<CSkinBtn> s(120, 20);
    s.button->setText(QStringLiteral("Disabled"));
    s.button->SetTextColors(0x0000FF, 0);
    EXPECT_TRUE(hasPixel(s.shot(), qRgb(255, 0, 0))) << "red caption while enabled";
    // The same caption must change from red to grey, so this runs on the Stage that has just shown
    // red.
    s.enter(3);
    const QImage shot = s.shot();
    EXPECT_TRUE(hasPixel(shot, qRgb(128, 128, 128)));
    EXPECT_FALSE(hasPixel(shot, qRgb(255, 0, 0)));
}

TEST(SkinColorBtn, RingInNormalInnerWhiteFrameWhenHovered) {
    struct Case {
        int state;
        QRgb outer, frame, inner;
    };
    // The swatch is 200, 30, 40, or C8, 1E, 28 in hex. With red in the low byte that is the
    // 0x281EC8 handed to SetColor.
    const QRgb frame = qRgb(51, 91, 145), swatch = qRgb(200, 30, 40);
    // In the normal state the dark ring lies one pixel inside the edge. Hovered or pressed it
    // moves out to the edge and a white frame takes its place. Disabled, the probes are all white,
    // the swatch included.
    const Case cases[] = {
        {0, kWhite, frame, swatch},
        {1, frame, kWhite, swatch},
        {2, frame, kWhite, swatch},
        {3, kWhite, kWhite, kWhite},
    };
    for (const Case& c : cases) {
        Stage<CSkinColorBtn> s(16, 16, QColor(255, 255, 255));
        s.button->SetColor(0x281EC8);
        s.enter(c.state);
        const QImage shot = s.shot();
        EXPECT_EQ(shot.pixel(0, 0), c.outer) << "state " << c.state;
        EXPECT_EQ(shot.pixel(15, 15), c.outer) << "state " << c.state;
        // Columns 1 and 14 are one pixel in from the left and right edges of the 16 px face, at
        // half height to stay clear of the corners.
        EXPECT_EQ(shot.pixel(1, 8), c.frame) << "state " << c.state;
        EXPECT_EQ(shot.pixel(14, 8), c.frame) << "state " << c.state;
        EXPECT_EQ(shot.pixel(8, 8), c.inner) << "state " << c.state;
        if (c.state == 2)
            s.release();
    }
}

TEST(SkinBtn, RectInParentIsMeasuredFromTheParentsWindowCorner) {
    QWidget top;
    top.resize(200, 200);
    auto* panel = new QWidget(&top);
    panel->setGeometry(20, 30, 150, 150);
    auto* button = new CSkinBtn(panel);
    button->setGeometry(7, 9, 40, 20);
    top.show();
    // The panel is a plain child without a window frame, so the button's rectangle equals its
    // geometry.
    EXPECT_EQ(GetRectInParent(button), QRect(7, 9, 40, 20));
    // The panel's parent is a window, and its corner includes the frame. With a border of 1 px and
    // a title bar of 25 px, (20, 30) becomes (21, 55); without a frame the added term is zero.
    EXPECT_EQ(GetRectInParent(panel).topLeft(),
              QPoint(20, 30) + (top.geometry().topLeft() - top.frameGeometry().topLeft()));
}

// --- draw buttons -----------------------------------------------------------------------------

namespace {
// First fully opaque pixel of a picture.
QPoint opaquePixel(const QImage& img) {
    // Only full alpha will do: a partly transparent pixel is blended with the parent when drawn
    // and would not equal the source. Without such a pixel the result is (-1, -1), which a caller
    // can test for.
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (qAlpha(img.pixel(x, y)) == 255)
                return {x, y};
    return {-1, -1};
}
} // namespace

TEST(DrawButton, IconPlaceBackgroundByModeAndCaptionColour) {
    const QImage icon = png(866); // 14 x 14
    const QImage background = png(479);
    const QPoint p = opaquePixel(icon);
    ASSERT_GE(p.x(), 0);
    struct Case {
        const char* name;
        int mode, toggle, togglePicture, state;
        QString caption;
        bool backgroundShown, iconShown;
        int iconLeft;
    };
    // An icon of 14 px centred in 60 px starts at (60 - 14) / 2 = 23; a caption moves it to 3.
    // Rows without an icon have 0 for iconLeft, which is not read.
    const Case cases[] = {
        {"mode 1 normal: icon centred, no background", 1, 0, 0, 0, "", false, true, (60 - 14) / 2},
        {"mode 1 caption: icon at 3", 1, 0, 0, 0, "Go", false, true, 3},
        {"mode 1 hover shows background", 1, 0, 0, 1, "", true, true, (60 - 14) / 2},
        {"mode 1 pressed shows background", 1, 0, 0, 2, "", true, true, (60 - 14) / 2},
        {"mode 1 disabled shows background", 1, 0, 0, 3, "", true, true, (60 - 14) / 2},
        {"mode 1 toggled normal shows background", 1, 1, 0, 0, "", true, true, (60 - 14) / 2},
        {"mode 0 hover: no background", 0, 0, 0, 1, "", false, true, (60 - 14) / 2},
        {"mode 0 toggled with picture: background, no icon", 0, 1, 1, 0, "", true, false, 0},
        {"mode 0 toggled with picture hovered", 0, 1, 1, 1, "", true, false, 0},
    };
    // A background probe the icon never covers: the lower right part of the face.
    const QPoint bgProbe(55, 26);
    for (const Case& c : cases) {
        Stage<CDrawButton> s(60, 30);
        // The three icon ids are the same, so one place and one pixel serve for each state. The
        // fourth id is the background.
        s.button->SetPngImages(866, 866, 866, 479);
        s.button->SetImageMode(c.mode);
        s.button->m_toggle = c.toggle;
        s.button->m_togglePicture = c.togglePicture;
        s.button->setText(c.caption);
        s.enter(c.state);
        const QImage shot = s.shot();
        // Checks only that something covers the parent's white here, so it tells whether the
        // background was drawn but not how it was placed.
        const bool bgVisible = shot.pixel(bgProbe) != kWhite;
        EXPECT_EQ(bgVisible, c.backgroundShown) << c.name;
        if (c.iconShown) {
            // Moves the icon's opaque pixel to where it should land on the button. The top edge is
            // (30 - 14) / 2 = 8, so an icon at 23 puts its pixel (2, 1) at (25, 9).
            const QPoint at(c.iconLeft + p.x(), (30 - 14) / 2 + p.y());
            EXPECT_EQ(shot.pixel(at), icon.pixel(p)) << c.name;
        }
        if (c.state == 2)
            s.release();
    }
    // The mode 0 toggled face is the background at its own size from (0, 0).
    Stage<CDrawButton> s(60, 30);
    s.button->SetPngImages(866, 866, 866, 479);
    s.button->SetImageMode(0);
    s.button->m_toggle = s.button->m_togglePicture = 1;
    s.button->update();
    const QPoint b = opaquePixel(background);
    // The same coordinates on both sides can be expected to match only when the picture is neither
    // stretched nor moved.
    EXPECT_EQ(s.at(b.x() + 5, b.y() + 5), background.pixel(b.x() + 5, b.y() + 5));
    (void)background;
}

TEST(DrawButton, DisabledCaptionIsBlackAndIdZeroLoadsNothing) {
    {
        Stage<CDrawButton> s(80, 30);
        s.button->setText(QStringLiteral("Page"));
        s.button->SetTextColors(0x0000FF, 0);
        EXPECT_TRUE(hasPixel(s.shot(), qRgb(255, 0, 0)));
        s.enter(3);
        // Unlike the skin and top-bar buttons, whose disabled captions are grey, this class draws
        // them black.
        EXPECT_TRUE(hasPixel(s.shot(), qRgb(0, 0, 0)));
        EXPECT_FALSE(hasPixel(s.shot(), qRgb(255, 0, 0)));
    }

    Stage<CDrawButton> bgOnly(60, 30);
    // Zero for the three icons leaves just the background, so any change on hover comes from that.
    bgOnly.button->SetPngImages(0, 0, 0, 479);
    EXPECT_FALSE(bgOnly.button->HasIcon());
    EXPECT_TRUE(bgOnly.button->HasBackground());
    const QImage nothing = bgOnly.shot();
    EXPECT_EQ(leftmostInk(nothing, kWhite), -1) << "nothing in the normal state";
    bgOnly.hover();
    ASSERT_EQ(bgOnly.button->State(), 1);
    EXPECT_NE(bgOnly.shot(), nothing) << "the background while hovered";
    EXPECT_EQ(bgOnly.at(59, 29), kWhite) << "the last column and row stay uncovered";
}

// --- top-bar buttons --------------------------------------------------------------------------

TEST(TopButton, CaptionIsCutToTheLongestNarrowerPrefix) {
    QWidget parent;
    auto* button = new CTopButton(&parent);
    button->setText(QStringLiteral("Departments and users"));
    const QFontMetrics metrics(parent.font());
    button->resize(50, 30);
    const QString shown = button->VisibleCaption(metrics);
    EXPECT_LT(metrics.horizontalAdvance(shown), 50);
    // Together with the line before, this brackets the cut: if 6 characters take 46 px and 7 take
    // 53, a width of 50 must give 6. It needs a caption wider than the button, or there would be
    // no further character to add.
    EXPECT_GE(metrics.horizontalAdvance(button->text().left(shown.size() + 1)), 50);
    EXPECT_FALSE(shown.isEmpty());
    // The comparison is strict, so even the empty prefix with its width of 0 does not fit into 0,
    // and the result has to be empty without running past the start.
    button->resize(0, 30);
    EXPECT_TRUE(button->VisibleCaption(metrics).isEmpty()) << "no prefix is narrower than nothing";
    button->resize(400, 30);
    EXPECT_EQ(button->VisibleCaption(metrics), button->text());
}

TEST(TopButton, FaceOnlyWhileHoveredCaptionAtTwoWithoutPicture) {
    const QColor blue(0, 0, 128);
    struct Case {
        int state;
        bool face;
        const char* name;
    };
    const Case cases[] = {{0, false, "normal"}, {1, true, "hover"}, {2, false, "pressed"}, {3, false, "disabled"}};
    for (const Case& c : cases) {
        Stage<CTopButton> s(90, 30, blue);
        s.enter(c.state);
        // No caption or picture is set, so any colour other than the parent's blue at this point
        // comes from the face.
        EXPECT_EQ(s.at(45, 4) != blue.rgb(), c.face) << c.name;
        if (c.state == 2)
            s.release();
    }
    Stage<CTopButton> s(120, 30, blue);
    s.button->setText(QStringLiteral("III"));
    s.button->SetTextColors(0xFFFFFF, 0);
    // The caption starts at 2, and the range to 4 allows for space before the first glyph.
    const int ink = leftmostInk(s.shot(), blue.rgb());
    EXPECT_GE(ink, 2);
    EXPECT_LE(ink, 4);
    Stage<CTopButton> disabled(120, 30);
    disabled.button->setText(QStringLiteral("Disabled"));
    disabled.button->SetTextColors(0x0000FF, 0);
    disabled.enter(3);
    EXPECT_TRUE(hasPixel(disabled.shot(), qRgb(128, 128, 128))) << "grey when disabled";
    EXPECT_FALSE(hasPixel(disabled.shot(), qRgb(255, 0, 0)));
    Stage<CTopButton> withPicture(120, 30, blue);
    withPicture.button->SetPngImage(866, 866, 866, 866);
    withPicture.button->setText(QStringLiteral("III"));
    withPicture.button->SetTextColors(0xFFFFFF, 0);
    const QImage shot = withPicture.shot();
    const QImage icon = png(866);
    const QPoint p = opaquePixel(icon);
    EXPECT_EQ(shot.pixel(3 + p.x(), (30 - icon.height()) / 2 + p.y()), icon.pixel(p)) << "picture at x 3";
    // The picture covers columns 3 to 16, so the search for the caption starts at 17.
    const int captionInk = leftmostInk(shot, blue.rgb(), 3 + 14);
    // The caption begins at 2 + 14 + 2 = 18, again with up to 2 px for the glyph's own margin.
    EXPECT_GE(captionInk, 2 + 14 + 2);
    EXPECT_LE(captionInk, 2 + 14 + 4);
}

// --- the shared hover and state mechanism -------------------------------------------------------

namespace {
struct Family {
    const char* name;
    // Creates the button as a child of the given widget, which then owns it, and returns it as the
    // common base class so one loop can drive the different classes.
    std::function<COwnerDrawButton*(QWidget*)> make;
};

// Each entry is set up so that its hover face differs from its normal one; the repaint test relies
// on that. CSkinBtn gets its state background for this, CPngButton a different second picture.
const Family kFamilies[] = {
    {"CPngButton",
     [](QWidget* p) {
         auto* b = new CPngButton(p);
         b->SetPngImages(479, 494, 494, 479);
         return b;
     }},
    {"CSkinBtn",
     [](QWidget* p) {
         auto* b = new CSkinBtn(p);
         b->setText("Skin");
         b->SetStateBackground(1);
         return b;
     }},
    {"CDrawButton",
     [](QWidget* p) {
         auto* b = new CDrawButton(p);
         b->SetPngImages(866, 866, 866, 479);
         return b;
     }},
    {"CTopButton",
     [](QWidget* p) {
         auto* b = new CTopButton(p);
         b->setText("Top");
         return b;
     }},
};
} // namespace

// Where the hover ends: hover_end_test.cpp.
TEST(OwnerDrawButtons, HoverSurvivesPlainRepaints) {
    for (const Family& f : kFamilies) {
        QWidget parent;
        parent.resize(200, 100);
        parent.setAutoFillBackground(true);
        auto* button = f.make(&parent);
        button->setGeometry(10, 10, 75, 29);
        parent.show();
        const QImage normal = button->grab().toImage();
        hoverFromAway(button, QPoint(30, 15));
        ASSERT_EQ(button->State(), 1) << f.name;
        // The reference for the repaint below, taken through the parent just like the later grab
        // so that the two can be compared.
        const QImage hovered = parent.grab(button->geometry()).toImage();

        // A repaint that is not a focus, press or enable change keeps the hover face.
        button->repaint();
        EXPECT_EQ(button->State(), 1) << f.name;
        EXPECT_EQ(parent.grab(button->geometry()).toImage(), hovered) << f.name;
        EXPECT_NE(hovered, normal) << f.name;
    }
}

TEST(OwnerDrawButtons, FocusPressAndEnableFollowTheDrawItemRules) {
    for (const Family& f : kFamilies) {
        QWidget parent;
        parent.resize(200, 100);
        auto* button = f.make(&parent);
        button->setGeometry(10, 10, 75, 29);
        // Gives the focus somewhere to go, so that the button can lose it.
        auto* other = new QPushButton(&parent);
        other->setGeometry(100, 10, 40, 20);
        parent.show();
        parent.activateWindow();
        // Focus events go to the active window, so the parent has to be active before setFocus can
        // take effect.
        QApplication::setActiveWindow(&parent);
        button->setFocus();
        hoverFromAway(button, QPoint(30, 15));
        QTest::mousePress(button, Qt::LeftButton, {}, QPoint(30, 15));
        EXPECT_EQ(button->State(), 2) << f.name << ": pressed";
        EXPECT_EQ(button->BackgroundKept(), 1) << f.name;
        QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(30, 15));
        EXPECT_EQ(button->State(), 1) << f.name << ": released while hovered with the focus";
        other->setFocus();
        QCoreApplication::processEvents();
        // Where the platform does not activate the window the focus does not move, and these
        // checks are skipped instead of failing.
        if (QApplication::focusWidget() == other) {
            EXPECT_EQ(button->State(), 0) << f.name << ": focus lost";
            EXPECT_EQ(button->BackgroundKept(), 0) << f.name;
        }
        button->setEnabled(false);
        EXPECT_EQ(button->State(), 3) << f.name;
        button->setEnabled(true);
        // Enabling leads to normal, not back to hover, although no mouse move has been sent since
        // the release.
        EXPECT_EQ(button->State(), 0) << f.name;
        // Keep a recapture callable for owners that reset it after a move.
        button->SetBackgroundCaptured(0);
        EXPECT_EQ(button->BackgroundKept(), 0);
    }
}

TEST(OwnerDrawButtons, SeeThroughPartsFollowTheParentAfterItChanges) {
    // No copy of the parent's pixels is kept: a new theme behind a button shows through at once.
    Faces faces;
    Stage<CSkinBtn> s(40, 20);
    s.button->SetImageFiles(faces.paths[0], faces.paths[1], faces.paths[2], faces.paths[3]);
    // Marks the background as captured first, so that a button relying on a stored copy would go
    // on showing white after the palette changes.
    s.button->SetBackgroundCaptured(1);
    EXPECT_EQ(s.at(0, 0), kWhite) << "magenta shows the parent";
    EXPECT_EQ(s.at(30, 15), kWhite) << "beside the picture";
    QPalette pal = s.parent.palette();
    pal.setColor(QPalette::Window, QColor(0x33, 0x5B, 0x91));
    s.parent.setPalette(pal);
    s.parent.update();
    EXPECT_EQ(s.at(0, 0), qRgb(0x33, 0x5B, 0x91));
    EXPECT_EQ(s.at(30, 15), qRgb(0x33, 0x5B, 0x91));
    // The picture's own pixels must stay as they were; only what shows through may change.
    EXPECT_EQ(s.at(5, 5), Faces::colours[0]);
}
