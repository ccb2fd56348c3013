/*
 * Checks the small controls (edit, link, picture and password field) by acting on them as a user
 * would and reading back colours, margins, pixels and messages. Controls that report clicks are
 * children of a recording parent, which stores each numbered message it receives, so a test
 * clicks, waits until the expected message is there and then inspects it. Opening a link and
 * beeping go through replaceable static handlers; the tests where a click could reach them install
 * recording versions first and get the old ones back at scope end.
 */
#include "core/app_messages.h"
#include "skin/small_controls.h"
#include "support/skin_helpers.h"
#include "support/wait.h"

#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <vector>

using testsupport::hoverAt;
using testsupport::waitUntil;

namespace {

// A parent that keeps every numbered message it is sent.
class RecordingParent : public platform::MessageReceiver<QWidget> {
public:
    struct Seen {
        uint32_t msg;
        uintptr_t wParam;
        intptr_t lParam;
    };
    std::vector<Seen> seen;
    intptr_t onMessage(platform::Message& m) override {
        seen.push_back({m.msg, m.wParam, m.lParam});
        return 0;
    }
    // Each comparison yields a bool that is added as 0 or 1, so a message counts only when both
    // the number and wParam match; lParam is ignored.
    int count(uint32_t msg, uintptr_t wParam) const {
        int n = 0;
        for (const Seen& s : seen)
            n += s.msg == msg && s.wParam == wParam;
        return n;
    }
};

// Swaps the link opener and the warning sound for recording ones while a test runs.
struct LinkSeams {
    // The recording opener returns this value at the moment of the click, so a test may change it
    // after constructing the seams.
    bool opens = true;
    QStringList opened;
    int beeps = 0;
    // Member initialisers run before the constructor body, so both old handlers are copied here
    // before the body overwrites them. Moving these two lines into the body after the assignments
    // would save the recording lambdas instead.
    std::function<bool(const QString&)> oldOpener = CHyperlink::Opener();
    std::function<void()> oldBeeper = CStaticLink::Beeper();
    LinkSeams() {
        // Both lambdas hold a pointer to this object, so it has to stay where it was built and
        // outlive every click made through it.
        CHyperlink::Opener() = [this](const QString& target) {
            opened << target;
            return opens;
        };
        CStaticLink::Beeper() = [this] { ++beeps; };
    }
    // Restoring in the destructor also covers a test that leaves early through a failed ASSERT.
    ~LinkSeams() {
        CHyperlink::Opener() = oldOpener;
        CStaticLink::Beeper() = oldBeeper;
    }
};

} // namespace

// With 25 px for 16 px of text the spare is 25-16-4 = 5, half rounded up is 3, less one gives 2.
// For 21 the spare of 1 gives 1-1 = 0, and for 20 and below the result would be negative, so the
// expected value stays at 0.
TEST(VerticalEdit, OffsetPushesTextIntoTheMiddleNeverAboveTheTop) {
    struct Row {
        int client, text, offset;
    };
    const Row rows[] = {
        {24, 16, 1}, // ceil((24-16-4)/2) - 1
        {25, 16, 2}, // an odd spare pixel goes to the top
        {29, 16, 4}, {21, 16, 0}, {20, 16, 0}, {10, 16, 0}, {0, 16, 0},
    };
    for (const Row& r : rows)
        EXPECT_EQ(CVerticalEdit::VerticalOffset(r.client, r.text), r.offset) << r.client << " " << r.text;
}

TEST(VerticalEdit, ResizingRecomputesTheOffset) {
    CVerticalEdit edit;
    edit.show();
    // Ten pixels cannot hold the text with room to spare, so the offset starts at 0 and the later
    // growth to 60 has to raise it.
    edit.resize(150, 10);
    EXPECT_EQ(edit.CurrentOffset(), 0);
    edit.resize(150, 60);
    EXPECT_GT(edit.CurrentOffset(), 0);
    EXPECT_EQ(edit.textMargins().top(), edit.CurrentOffset());
    EXPECT_EQ(edit.font().family(), QStringLiteral("微软雅黑"));
    EXPECT_DOUBLE_EQ(edit.font().pointSizeF(), 9.0);
}

TEST(VerticalEdit, AnEditSizedWhileHiddenCentresItsTextWhenShown) {
    QWidget parent;
    parent.resize(200, 200);
    auto* edit = new CVerticalEdit(&parent);
    edit->hide();
    parent.show();
    // Qt holds back the resize event of a hidden widget until it is shown, so the margin can only
    // be right if it is worked out again on that late event or on showing.
    edit->setGeometry(0, 0, 150, 60);
    edit->show();
    EXPECT_EQ(edit->font().family(), QStringLiteral("微软雅黑"));
    EXPECT_DOUBLE_EQ(edit->font().pointSizeF(), 9.0);
    const int tall = edit->textMargins().top();
    EXPECT_GT(tall, 0);
    EXPECT_EQ(tall, edit->CurrentOffset());
    edit->hide();
    // Shrinking after the tall pass makes a margin left over from the 60 px height visible as a
    // non-zero value.
    edit->resize(150, 10);
    edit->show();
    EXPECT_EQ(edit->textMargins().top(), 0);
    EXPECT_EQ(edit->CurrentOffset(), 0);
}

TEST(StaticLink, HoverTurnsRedAndBackOnceThePointerLeft) {
    RecordingParent parent;
    parent.resize(200, 100);
    auto* link = new CStaticLink(QStringLiteral("https://example.invalid/"), false, &parent);
    link->setText(QStringLiteral("link"));
    link->setGeometry(10, 10, 80, 20);
    parent.show();
    // The pointer's leave comes from the window it was over.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
    EXPECT_EQ(link->CurrentColour(), CStaticLink::kNormal);
    hoverAt(link, QPoint(5, 5));
    EXPECT_EQ(link->CurrentColour(), CStaticLink::kHover);
    // The point lies outside the link, which covers x 10 to 89 and y 10 to 29, so the pointer is
    // over the bare parent.
    hoverAt(&parent, QPoint(150, 80));
    ASSERT_TRUE(waitUntil([&] { return !link->IsHovering(); }));
    EXPECT_EQ(link->CurrentColour(), CStaticLink::kNormal);
}

TEST(StaticLink, ClickTellsTheParentAndOpensOrBeeps) {
    struct Row {
        bool opens;
        QRgb colourAfter;
        int beeps;
    };
    // A failed open keeps the hover colour, as the pointer is still over the link, and beeps once;
    // a successful one turns the link to the visited colour in silence.
    for (const Row& r : {Row{false, CStaticLink::kHover, 1}, Row{true, CStaticLink::kVisited, 0}}) {
        // Declared before the parent so that it is destroyed after it: the link, owned by the
        // parent, is gone before the handlers are switched back.
        LinkSeams seams;
        seams.opens = r.opens;
        RecordingParent parent;
        parent.resize(200, 100);
        // No target of its own: the text is the target.
        auto* link = new CStaticLink(QString(), false, &parent);
        link->setText(QStringLiteral("https://example.invalid/help"));
        link->setGeometry(10, 10, 150, 20);
        parent.show();
        hoverAt(link, QPoint(5, 5));
        QTest::mouseClick(link, Qt::LeftButton, {}, QPoint(5, 5));
        EXPECT_EQ(seams.opened, QStringList{QStringLiteral("https://example.invalid/help")});
        EXPECT_EQ(link->CurrentColour(), r.colourAfter) << r.opens;
        EXPECT_EQ(seams.beeps, r.beeps);
        // The message may arrive later than the click returns, hence the wait. Its wParam is 0 and
        // its lParam carries the link's own address, which tells the parent which link was
        // clicked.
        ASSERT_TRUE(waitUntil([&] { return parent.count(WM_LINK_CLICKED, 0) == 1; }));
        EXPECT_EQ(parent.seen.front().lParam, reinterpret_cast<intptr_t>(link));
    }
}

TEST(StaticLink, EmptyLinkAndTextOpensNothing) {
    LinkSeams seams;
    RecordingParent parent;
    auto* link = new CStaticLink(QString(), false, &parent);
    link->setGeometry(0, 0, 50, 20);
    parent.show();
    QTest::mouseClick(link, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(seams.opened.isEmpty());
    // Having nothing to open is not a failed open, so there is no warning sound, yet the parent is
    // still told of the click.
    EXPECT_EQ(seams.beeps, 0);
    ASSERT_TRUE(waitUntil([&] { return parent.count(WM_LINK_CLICKED, 0) == 1; }));
}

TEST(PictureCtrl, DrawsAtNaturalSizeClippedAndFillsTheRest) {
    QTemporaryDir dir;
    // The left 20 columns stay blue and the right 20 become green, so a pixel's colour tells which
    // part of the picture was drawn there.
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::blue);
    for (int y = 0; y < 30; ++y)
        for (int x = 20; x < 40; ++x)
            image.setPixel(x, y, qRgb(0, 200, 0));
    // BMP keeps the colours exactly, which the pixel comparisons below depend on.
    const QString path = dir.filePath(QStringLiteral("p.bmp"));
    ASSERT_TRUE(image.save(path));

    RecordingParent parent;
    parent.resize(200, 100);
    auto* small = new CPictureCtrl(false, &parent);
    small->setGeometry(0, 0, 15, 10);
    ASSERT_TRUE(small->Picture().LoadFile(path));
    auto* large = new CPictureCtrl(false, &parent);
    large->setGeometry(50, 0, 60, 50);
    QPalette pal = large->palette();
    pal.setColor(QPalette::Window, QColor(250, 250, 0));
    large->setPalette(pal);
    ASSERT_TRUE(large->Picture().LoadFile(path));
    parent.show();

    // Only the top-left part fits: no green column, no stretching.
    const QImage s = small->grab().toImage();
    EXPECT_EQ(s.size(), QSize(15, 10));
    // This is the control's last pixel. Squeezing 40 columns into 15 would bring column 14 from
    // about column 38 of the picture, which is green.
    EXPECT_EQ(s.pixel(14, 9), qRgb(0, 0, 255));
    const QImage l = large->grab().toImage();
    EXPECT_EQ(l.pixel(5, 5), qRgb(0, 0, 255));
    EXPECT_EQ(l.pixel(30, 5), qRgb(0, 200, 0));
    // Column 45 is past the picture's 40 columns and row 40 past its 30 rows, so both show the
    // palette's window colour; stretching to 60 by 50 would cover them with picture.
    EXPECT_EQ(l.pixel(45, 5), qRgb(250, 250, 0));
    EXPECT_EQ(l.pixel(5, 40), qRgb(250, 250, 0));
}

TEST(PictureCtrl, ClickPostsTheLinkMessageAndThePictureEvent) {
    LinkSeams seams;
    RecordingParent parent;
    auto* picture = new CPictureCtrl(false, &parent);
    picture->setGeometry(0, 0, 30, 30);
    parent.show();
    QTest::mouseClick(picture, Qt::LeftButton, {}, QPoint(5, 5));
    // One click yields two messages, so the wait is for both before either is counted.
    ASSERT_TRUE(waitUntil([&] { return parent.seen.size() == 2; }));
    EXPECT_EQ(parent.count(WM_LINK_CLICKED, 0), 1);
    EXPECT_EQ(parent.count(WM_APP_EVENT, NOTIFY_PICTURE_CLICKED), 1);
    EXPECT_EQ(parent.seen.back().lParam, reinterpret_cast<intptr_t>(picture));
    EXPECT_TRUE(seams.opened.isEmpty());
}

// A permission of 1 is used up by one read, after which the text is empty again and the permission
// is back at 0.
TEST(PasswordEdit, GivesItsTextOncePerPermission) {
    CPasswordEdit edit, other;
    edit.setText(QStringLiteral("s3cret"));
    other.setText(QStringLiteral("other"));
    EXPECT_EQ(edit.GetWindowText(), QString());
    edit.SetReadPermission(1);
    // Reading the other edit first shows two things: the permission is not shared between edits,
    // and a refused read elsewhere does not use it up.
    EXPECT_EQ(other.GetWindowText(), QString()) << "a permission is the edit's it was given to";
    EXPECT_EQ(edit.GetWindowText(), QStringLiteral("s3cret"));
    EXPECT_EQ(edit.GetWindowText(), QString());
    EXPECT_EQ(edit.ReadPermission(), 0);
    EXPECT_EQ(edit.echoMode(), QLineEdit::Password);
}
