/*
 * Checks the skin's image buttons, windowless buttons, tooltips and tray icon from the outside, by
 * sending input and reading pixels, states and return values. The button tests draw into an image
 * and compare it with the same resource picture loaded directly. The tooltip tests relay mouse
 * moves in dialog coordinates and look at the tool or label that answers. The tray tests put a
 * fake backend under the icon and click it: the notification passes through the owning dialog back
 * into the icon and ends as a command ID in a list. The tray menu is registered by ID outside the
 * fixture, so the test that adds it also removes it.
 */
#include "core/qn_utility_drawing.h"
#include "platform/ui.h"
#include "skin/cust_dialog.h"
#include "skin/menu_resource.h"
#include "skin/png_button.h"
#include "skin/tool_tip_ctrl_ex.h"
#include "skin/tray_icon.h"
#include "skin/windowless_button.h"
#include "support/fake_tray.h"
#include "support/skin_helpers.h"
#include "support/wait.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>
#include <QToolTip>
#include <gtest/gtest.h>

using testsupport::FakeTrayIcon;
using testsupport::hoverAt;
using testsupport::waitUntil;

namespace {

// Loads the expected picture straight from the resources, without going through a button, so the
// tests have an independent source of pixels.
QImage argbPng(int id) {
    QImage image;
    CQNUtility::LoadImageResource(id, "PNG", image);
    return image.convertToFormat(QImage::Format_ARGB32);
}

// A white parent with one button at (10, 10).
struct ButtonOnWhite {
    QWidget parent;
    // Owned by the parent widget through Qt's parent link, so the struct has no destructor.
    CPngButton* button;
    explicit ButtonOnWhite(int w, int h) {
        parent.resize(200, 100);
        parent.setAutoFillBackground(true);
        QPalette pal = parent.palette();
        // White stands for "nothing drawn": the tests read qRgb(255, 255, 255) wherever the button
        // leaves its background uncovered.
        pal.setColor(QPalette::Window, Qt::white);
        parent.setPalette(pal);
        button = new CPngButton(&parent);
        button->setGeometry(10, 10, w, h);
        parent.show();
    }
    // Coordinates are relative to the button, not the parent. Every call renders the button again,
    // which the decoding test uses to force a paint.
    QRgb at(int x, int y) { return button->grab().toImage().pixel(x, y); }
};

} // namespace

// --- image buttons ------------------------------------------------------------------------------

TEST(PngButton, PictureFollowsStateAndFallsBackToHover) {
    const QImage face = argbPng(479), hover = argbPng(494);
    ButtonOnWhite only(80, 29);
    // An ID of -1 leaves that state without a picture. The first slot is the normal face and the
    // second is hover.
    only.button->SetPngImages(479, -1, -1, -1);
    EXPECT_EQ(only.at(20, 15), face.pixel(20, 15));
    hoverAt(only.button, QPoint(20, 15));
    // Must hold before the pixel is read, otherwise a white pixel could not be told from a hover
    // that failed to register.
    ASSERT_EQ(only.button->State(), 1);
    EXPECT_EQ(only.at(20, 15), qRgb(255, 255, 255)) << "no hover picture: nothing drawn";

    ButtonOnWhite noPressed(80, 29);
    noPressed.button->SetPngImages(479, 494, -1, -1);
    // The button is still held down while the pixel is read. The third slot is -1, so the picture
    // has to come from the second.
    QTest::mousePress(noPressed.button, Qt::LeftButton, {}, QPoint(20, 15));
    EXPECT_EQ(noPressed.at(20, 15), hover.pixel(20, 15)) << "pressed shows the hover picture";
    QTest::mouseRelease(noPressed.button, Qt::LeftButton, {}, QPoint(20, 15));
}

// The picture is 29 pixels high. A 20-pixel button is lower than that, so the picture fills the
// button and reaches x = 95, past its natural width of 75. A 35-pixel button is higher, so the
// picture keeps its size and starts at (35 - 29) / 2 = 3.
TEST(PngButton, TallPictureIsStretchedShortOneCentredAtTheLeft) {
    const QImage face = argbPng(479); // 75 x 29
    ButtonOnWhite low(100, 20);
    low.button->SetPngImages(479, -1, -1, -1);
    EXPECT_NE(low.at(95, 10), qRgb(255, 255, 255)) << "stretched over the whole button";

    ButtonOnWhite tall(100, 35);
    tall.button->SetPngImages(479, -1, -1, -1);
    // Row 1 lies above the picture, which covers rows 3 to 31.
    EXPECT_EQ(tall.at(20, 1), qRgb(255, 255, 255));
    EXPECT_EQ(tall.at(20, 3 + 10), face.pixel(20, 10)) << "3 pixels from the top";
    EXPECT_EQ(tall.at(90, 15), qRgb(255, 255, 255)) << "natural width";
}

// The load counter shows when decoding happens: 0 after the IDs are set, 1 after the first paint,
// still 1 after a repaint and after setting the same IDs, and 2 once the normal face gets a new ID
// and is painted.
TEST(PngButton, PicturesAreDecodedWhenFirstDrawnAndSameIdsReloadNothing) {
    const QImage face = argbPng(479);
    ButtonOnWhite b(80, 29);
    b.button->SetPngImages(479, 494, 494, -1);
    EXPECT_EQ(b.button->LoadCount(), 0) << "nothing decoded before a paint";
    EXPECT_EQ(b.at(20, 15), face.pixel(20, 15)) << "the first paint is never blank";
    EXPECT_EQ(b.button->LoadCount(), 1) << "only the state drawn";
    b.at(20, 15);
    EXPECT_EQ(b.button->LoadCount(), 1) << "decoded once";

    b.button->SetPngImages(479, 494, 494, -1);
    b.at(20, 15);
    EXPECT_EQ(b.button->LoadCount(), 1) << "the same ids keep their pictures";
    // Three slots now hold 494, yet the counter rises by one, because the normal state is the one
    // being painted.
    b.button->SetPngImages(494, 494, 494, -1);
    EXPECT_EQ(b.at(20, 15), argbPng(494).pixel(20, 15)) << "a new id is drawn with its own picture";
    EXPECT_EQ(b.button->LoadCount(), 2);
}

TEST(PngButton, PointerOverTheButtonShowsTheHand) {
    ButtonOnWhite b(80, 29);
    b.button->SetPngImages(479, -1, -1, -1);
    hoverAt(b.button, QPoint(20, 15));
    EXPECT_EQ(b.button->cursor().shape(), Qt::BitmapCursor) << "the hand cursor";
    // The shape says no more than that the cursor is a bitmap, so the images are compared to prove
    // which one it is.
    EXPECT_EQ(b.button->cursor().pixmap().toImage(), CQNUtility::LoadCursorResource(151).pixmap().toImage());
}

// A hit test takes the state to enter and returns 1 when the point lies on the picture. A leave
// check returns 1 when it takes the button back to state 0. The button's size comes from its
// picture, so without one there is nothing to hit.
TEST(WindowlessButton, HitsNeedPicturesAndRepaintOnlyOnChange) {
    QWidget owner;
    owner.resize(100, 40);
    CWindowlessButton button;
    button.SetOwnerWindow(&owner);
    EXPECT_EQ(button.HitTestRect(1, QPoint(5, 5)), 0) << "nothing loaded yet";
    EXPECT_EQ(button.HitTestAt(0, 0, &owner, 1, QPoint(5, 5)), 0);
    button.LoadImages(459, 525, 524);
    // The width explains the points used below: x = 5 is on the picture, x = 50 is past its 42
    // columns.
    EXPECT_EQ(button.GetWidth(), 42);
    EXPECT_EQ(button.CheckMouseLeaveAt(0, 0, &owner, QPoint(90, 30)), 0) << "state 0 never leaves";
    EXPECT_EQ(button.HitTestAt(0, 0, &owner, 1, QPoint(5, 5)), 1);
    EXPECT_EQ(button.State(), 1);
    EXPECT_EQ(button.HitTestAt(0, 0, &owner, 1, QPoint(6, 6)), 1);
    // The second hit asks for the state the button already has. Equal previous and current states
    // are the sign that nothing changed.
    EXPECT_EQ(button.PreviousState(), button.State()) << "same state: no repaint";
    EXPECT_EQ(button.HitTestAt(0, 0, &owner, 1, QPoint(50, 5)), 0) << "outside the picture";
    // Still returns 1 after the miss above, so a failed hit test does not reset the state; the
    // leave check does that.
    EXPECT_EQ(button.CheckMouseLeaveAt(0, 0, &owner, QPoint(50, 5)), 1);
    EXPECT_EQ(button.State(), 0);

    CWindowlessButton missing;
    missing.LoadImages(99990, 99991, 99992);
    // (0, 0) would lie inside a picture of any size drawn at the origin, so a 0 here means the
    // area is empty.
    EXPECT_EQ(missing.HitTestAt(0, 0, &owner, 1, QPoint(0, 0)), 0) << "no picture, no hit area";
}

// Each state draws its own picture, the hover and pressed ones decoded only once the button is in
// that state.
TEST(WindowlessButton, EachStateDrawsItsOwnPicture) {
    QWidget owner;
    owner.resize(100, 40);
    CWindowlessButton button;
    button.SetOwnerWindow(&owner);
    button.LoadImages(459, 525, 524);
    // Both lambdas use a canvas of the same size, format and white fill, so comparing two results
    // compares what was drawn and nothing else.
    const auto drawn = [&] {
        QImage canvas(button.GetWidth(), button.GetHeight(), QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::white);
        QPainter p(&canvas);
        button.DrawAt(p, 0, 0);
        return canvas;
    };
    const auto picture = [&](int id) {
        QImage canvas(button.GetWidth(), button.GetHeight(), QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::white);
        QImage image;
        EXPECT_TRUE(CQNUtility::LoadImageResource(id, QStringLiteral("PNG"), image)) << id;
        QPainter p(&canvas);
        CQNUtility::DrawImage(p, canvas.rect(), &image);
        return canvas;
    };
    // State 0 stands at both ends of the table, so the last row also proves that the normal
    // picture comes back after the pressed one.
    const struct {
        int state;
        int id;
    } rows[] = {{0, 459}, {1, 525}, {2, 524}, {0, 459}};
    for (const auto& row : rows) {
        // State 0 is reached by leaving, not by a hit, so this row uses a point outside the
        // 42-pixel picture. The other rows pass the wanted state to the hit test.
        if (row.state == 0)
            button.CheckMouseLeaveAt(0, 0, &owner, QPoint(90, 30));
        else
            button.HitTestAt(0, 0, &owner, row.state, QPoint(5, 5));
        ASSERT_EQ(button.State(), row.state);
        EXPECT_EQ(drawn(), picture(row.id)) << "state " << row.state;
    }
    // Without this check the rows above would also pass if the resources were identical.
    EXPECT_NE(picture(459), picture(525)) << "the pictures differ, so each row tells them apart";
}

TEST(WindowlessButton, NegativeCaptionOffsetDrawsThePictureOnly) {
    // The rectangle is 200 wide while the picture takes 75, so there is white room to its right
    // where a caption would show in black.
    auto render = [](int offset, const QString& text) {
        CWindowlessButton button;
        button.LoadImages(479, 494, 494);
        button.SetRect(0, 0, 200, 29);
        button.SetTextOffset(offset);
        button.SetText(text);
        QImage canvas(200, 29, QImage::Format_RGB32);
        canvas.fill(Qt::white);
        QPainter p(&canvas);
        p.setPen(Qt::black);
        button.DrawAt(p, 0, 0);
        return canvas;
    };
    const QImage none = render(-1, QString());
    // With offset -1 the text must leave no trace, so the image equals the one drawn with no text.
    EXPECT_EQ(render(-1, QStringLiteral("Caption")), none);
    EXPECT_NE(render(5, QStringLiteral("Caption")), none) << "caption after the picture";
}

// --- tooltips -----------------------------------------------------------------------------------

TEST(ToolTip, MoveOverRegisteredChildIsRelayedToIt) {
    CCustDialog dlg(100);
    dlg.resize(400, 300);
    auto* child = new QPushButton(QStringLiteral("c"), &dlg);
    child->setGeometry(20, 60, 80, 24);
    dlg.show();
    CToolTipCtrlEx& tip = dlg.ToolTip();
    // The last argument is the tool's ID, which the relay result is checked against.
    ASSERT_TRUE(tip.AddTool(child, QStringLiteral("child tip"), child->rect(), 7));
    const CToolTipCtrlEx::Tool* hit = tip.RelayEvent(&dlg, QEvent::MouseMove, QPoint(30, 70));
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit->id, 7);
    EXPECT_EQ(tip.LastRelayTarget(), child);
    // The point reaches the child in its own coordinates: (30, 70) less the child's corner (20,
    // 60) is (10, 10).
    EXPECT_EQ(tip.LastRelayPoint(), QPoint(10, 10));
    // Over the close button the dialog's own tool answers.
    hit = tip.RelayEvent(&dlg, QEvent::MouseMove, QPoint(390, 5));
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit->text, QStringLiteral("关闭"));
    // Inside the dialog but over neither the child nor a caption button, so no tool answers.
    EXPECT_EQ(tip.RelayEvent(&dlg, QEvent::MouseMove, QPoint(200, 200)), nullptr);
}

namespace {

// The text a person sees in a label: rich text rendered, plain text as it is.
QString seenText(const QLabel* label) {
    // AutoText makes QLabel decide by looking at the text, so the same Qt test is applied here.
    const bool rich = label->textFormat() == Qt::RichText ||
                      (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
    if (!rich)
        return label->text();
    // Rendering drops tags and decodes entities. If "<b>x</b>" were taken as markup, this would
    // give "x" and the comparison with the name would fail.
    QTextDocument document;
    document.setHtml(label->text());
    return document.toPlainText();
}

// Qt shows its tooltip in a top-level label that can be found by object name. Returns null while
// none is visible, which lets callers poll it.
QLabel* shownToolTip() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == QLatin1String("qtooltip_label") && w->isVisible())
            return qobject_cast<QLabel*>(w);
    }
    return nullptr;
}

} // namespace

// Names that look like markup must reach the reader's eye character for character. Each one is
// shown over the child and compared as rendered, not as stored in the label.
TEST(ToolTip, TextFromOutsideIsShownAsPlainText) {
    CCustDialog dlg(100);
    dlg.resize(400, 300);
    auto* child = new QPushButton(QStringLiteral("c"), &dlg);
    child->setGeometry(20, 60, 80, 24);
    auto* other = new QPushButton(QStringLiteral("d"), &dlg);
    other->setGeometry(200, 60, 80, 24);
    dlg.show();
    CToolTipCtrlEx& tip = dlg.ToolTip();
    ASSERT_TRUE(tip.AddTool(other, QStringLiteral("other"), other->rect(), 8));
    // Covers a tag, an image reference, entities without a tag, mixed scripts and, as a control,
    // ordinary text.
    const QString names[] = {
        QStringLiteral("<b>x</b>"),      QStringLiteral("<img src=\"file:///etc/hostname\">"),
        QStringLiteral("a &lt;b&gt; c"), QStringLiteral("张三 <i>在线</i>"),
        QStringLiteral("plain name"),
    };
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        // Registers the same child and ID again with a new text in each round.
        ASSERT_TRUE(tip.AddTool(child, name, child->rect(), 7));
        // Going to the other tool in between makes the next move arrive at the child anew.
        tip.RelayEvent(&dlg, QEvent::MouseMove, QPoint(210, 70)); // over the other tool first
        ASSERT_NE(tip.RelayEvent(&dlg, QEvent::MouseMove, QPoint(30, 70)), nullptr);
        ASSERT_TRUE(waitUntil([] { return shownToolTip() != nullptr; }));
        EXPECT_EQ(seenText(shownToolTip()), name);
    }
    QToolTip::hideText();
}

// --- tray ---------------------------------------------------------------------------------------

namespace {

constexpr uint32_t kTrayMessage = 1034;
// Serves both as the icon's ID in notifications and as the ID its menu is registered under.
constexpr int kTrayId = 155;

// Plays the window that owns the icon. It hands the icon's own message back to the icon, gives the
// rest to the base class, and records command IDs instead of carrying them out.
class TrayOwner : public CCustDialog {
public:
    TrayOwner() : CCustDialog(100) {}
    CTrayIcon* tray = nullptr;
    QList<int> commands;
    intptr_t onMessage(platform::Message& m) override {
        // The pointer is null until the fixture has set it, and messages that arrive before then
        // go to the base class.
        if (m.msg == kTrayMessage && tray)
            return tray->OnTrayNotification(m.wParam, m.lParam);
        return CCustDialog::onMessage(m);
    }
    void OnCommand(int id) override { commands << id; }
};

// Member order matters. The state comes first because the fake receives its address, and it must
// outlive the tray, which owns the fake. The raw pointer lets a test click the fake after
// ownership has passed to the tray.
struct TrayFixture {
    FakeTrayIcon::State state;
    FakeTrayIcon* fake;
    CTrayIcon tray;
    TrayOwner owner;
    TrayFixture() : fake(new FakeTrayIcon(&state)), tray(std::unique_ptr<platform::TrayIconBackend>(fake)) {
        owner.tray = &tray;
    }
};

// Registers a function that builds a new menu bar when called. The commands sit in the bar's first
// popup, where "Open" is at index 0 and "Exit" at index 1.
void registerTrayMenu() {
    RegisterMenuResource(kTrayId, [] {
        auto bar = std::make_unique<QMenu>();
        QMenu* popup = bar->addMenu(QStringLiteral("tray"));
        AddMenuCommand(popup, 32773, QStringLiteral("Open"));
        AddMenuCommand(popup, 32774, QStringLiteral("Exit"));
        return bar;
    });
}

} // namespace

// Hiding and removing differ: a hidden icon still accepts a tip and uses it when shown again,
// while a removed one answers 0 to further changes. The 200-character tip is cut to 127.
TEST(TrayIcon, CreateTipHideShowRemove) {
    TrayFixture f;
    const QString longTip(200, QLatin1Char('t'));
    ASSERT_EQ(f.tray.Create(&f.owner, kTrayMessage, longTip, CQNUtility::LoadIconResource(475), kTrayId), 1);
    EXPECT_TRUE(f.state.shown);
    EXPECT_EQ(f.state.tip.size(), 127) << "the tip is cut to what the tray holds";

    EXPECT_EQ(f.tray.SetTooltipText(QStringLiteral("online")), 1);
    EXPECT_EQ(f.state.tip, QStringLiteral("online"));
    f.tray.HideIcon();
    EXPECT_FALSE(f.state.shown);
    EXPECT_TRUE(f.tray.IsHidden());
    f.tray.SetTooltipText(QStringLiteral("away"));
    f.tray.ShowIcon();
    EXPECT_TRUE(f.state.shown);
    EXPECT_EQ(f.state.tip, QStringLiteral("away")) << "shown again with the tip last set";
    EXPECT_EQ(f.tray.SetIconById(5), 1);

    f.tray.RemoveIcon();
    EXPECT_FALSE(f.state.shown);
    EXPECT_FALSE(f.tray.IsPresent());
    EXPECT_EQ(f.tray.SetTooltipText(QStringLiteral("x")), 0);
    EXPECT_EQ(f.tray.SetIconById(5), 0);
    // An icon cannot be created without an owner window.
    EXPECT_EQ(f.tray.Create(nullptr, kTrayMessage, "x", QIcon(), kTrayId), 0);
}

TEST(TrayIcon, DesktopWithoutTrayIsReportedNotFatal) {
    TrayFixture f;
    // Set before Create, which must then return 0.
    f.state.available = false;
    EXPECT_EQ(f.tray.Create(&f.owner, kTrayMessage, "tip", QIcon(), kTrayId), 0);
    EXPECT_FALSE(f.tray.IsPresent());
    EXPECT_EQ(f.tray.SetTooltipText("x"), 0);
    f.tray.HideIcon();
    // Showing an icon that was not created must not make it appear; the final check reads this
    // from the fake.
    f.tray.ShowIcon();
    f.tray.RemoveIcon();
    EXPECT_FALSE(f.state.shown);
}

TEST(TrayIcon, LeftClickRunsFirstCommandRightClickShowsMenu) {
    registerTrayMenu();
    TrayFixture f;
    QMenu* shown = nullptr;
    QString defaultItem;
    // Takes the place of the menu on screen. It notes the popup and its default item, then answers
    // as if the user had picked index 1, "Exit".
    f.tray.SetPopupTracker([&](QMenu* popup, const QPoint&) {
        shown = popup;
        defaultItem = popup->defaultAction() ? popup->defaultAction()->text() : QString();
        return popup->actions().value(1);
    });
    ASSERT_EQ(f.tray.Create(&f.owner, kTrayMessage, "tip", QIcon(), kTrayId), 1);

    f.fake->Click(platform::WM_LBUTTONUP);
    ASSERT_TRUE(waitUntil([&] { return f.owner.commands == QList<int>{32773}; }));
    // Still null, so the left click ran "Open" without putting up the menu.
    EXPECT_EQ(shown, nullptr);

    f.fake->Click(platform::WM_RBUTTONUP);
    ASSERT_TRUE(waitUntil([&] { return f.owner.commands.size() == 2; }));
    EXPECT_NE(shown, nullptr);
    EXPECT_EQ(defaultItem, QStringLiteral("Open"));
    // The command comes from the tracker's choice, not from the default item.
    EXPECT_EQ(f.owner.commands.last(), 32774);

    EXPECT_EQ(f.tray.OnTrayNotification(99, platform::WM_LBUTTONUP), 0) << "another icon";
    // A mouse message the icon has no action for still counts as handled when the ID is its own.
    EXPECT_EQ(f.tray.OnTrayNotification(kTrayId, platform::WM_MOUSEMOVE), 1);
    // Takes the menu out of the registry, which sets up the two checks below and leaves nothing
    // behind.
    UnregisterMenuResource(kTrayId);
    EXPECT_EQ(f.tray.OnTrayNotification(kTrayId, platform::WM_RBUTTONUP), 0) << "no menu";
    EXPECT_EQ(f.tray.OnTrayNotification(kTrayId, platform::WM_LBUTTONUP), 0);
}
