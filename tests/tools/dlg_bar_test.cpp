// The QR code window: the picture it makes of a text (one pixel a module inside a four-module
// white border), how it paints it (whole pixels a module, centred, readable by zbarimg at any
// size), what it says when the text does not fit, its title, and that it goes away when closed
// or when another window takes the activation.

#include "core/qn_utility_language.h"
#include "platform/ui.h"
#include "support/screenshot.h"
#include "support/wait.h"
#include "tools/chinese_texts.h"
#include "tools/dlg_bar.h"
#include "tools/qr_encoder.h"
#include "tools/qr_scan.h"

#include <QApplication>
#include <QDir>
#include <QPointer>
#include <QTest>
#include <gtest/gtest.h>

namespace {

QByteArray cardText() {
    return QString::fromUtf8("BEGIN:VCARD\nVERSION:3.0\nFN:王小明\nTEL;CELL;VOICE:13912345678\nTEL;WORK;VOICE:"
                             "0571-87654321\nEMAIL;PREF;INTERNET:wang.xm@example.com\nNOTE:QQ:87654321\n"
                             "TITLE:市场部经理\nEND:VCARD\n")
        .toUtf8();
}

// A window made as the card makes it: with new, deleted by itself or at the end of the test.
struct Bar {
    QPointer<CDlgBar> w{new CDlgBar(nullptr)};
    ~Bar() { delete w.data(); }
    CDlgBar* operator->() const { return w.data(); }
};

// The part of the window's rendering that control 1116 covers.
QImage controlPixels(CDlgBar* w) {
    QWidget* control = w->PictureControl();
    return w->grab().toImage().copy(control->geometry()).convertToFormat(QImage::Format_RGB32);
}

} // namespace

TEST(QrWindow, PictureIsOnePixelAModuleInsideAFourModuleBorder) {
    Bar bar;
    ASSERT_TRUE(bar->BuildCode("HELLO WORLD"));
    const QImage& p = bar->Picture();
    ASSERT_EQ(p.size(), QSize(29, 29));
    CQrEncoder e;
    e.m_kanjiAllowed = false;
    ASSERT_TRUE(e.EncodeData(CQrEncoder::LevelM, 0, true, -1, "HELLO WORLD", 0));
    for (int x = 0; x < 29; ++x) {
        for (int y = 0; y < 29; ++y) {
            const bool inside = x >= 4 && y >= 4 && x < 25 && y < 25;
            const bool dark = inside && e.m_modules[x - 4][y - 4];
            ASSERT_EQ(p.pixel(x, y), dark ? qRgb(0, 0, 0) : qRgb(255, 255, 255)) << x << "," << y;
        }
    }
}

TEST(QrWindow, ChineseTextReadsBackAsUtfEight) {
    // Read as Shift JIS kanji, the first two bytes of each character would scan as other text;
    // undeclared, short Chinese texts such as the post below are guessed to be Shift JIS.
    const struct {
        const char* name;
        QByteArray text;
    } rows[] = {
        {"vCard", cardText()},
        {"Chinese among digits and capitals", QString::fromUtf8("编号A12345李四BC678").toUtf8()},
        {"post alone", QString::fromUtf8("市场部经理").toUtf8()},
        {"ASCII only", "VERSION:3.0 plain"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        Bar bar;
        ASSERT_TRUE(bar->BuildCode(r.text));
        EXPECT_EQ(qrtest::ScanRaw(bar->Picture().scaled(bar->Picture().size() * 4)), std::optional<QByteArray>(r.text));
    }
}

TEST(QrWindow, PaintsWholePixelsAModuleCentredAtTwoSizes) {
    const QByteArray text = cardText();
    for (const QSize size : {QSize(300, 325), QSize(520, 400)}) {
        SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height());
        Bar bar;
        bar->resize(size);
        ASSERT_TRUE(bar->BuildCode(text));
        bar->show();
        QWidget* control = bar->PictureControl();
        EXPECT_EQ(control->geometry(), QRect(QPoint(8, 33), QPoint(size.width() - 8 - 1, size.height() - 8 - 1)));
        const QImage pixels = controlPixels(bar.w);
        const QImage& picture = bar->Picture();
        const int side = picture.width();
        // Inside the one-pixel frame of the card.
        const int scale = (std::min(control->width(), control->height()) - 2) / side;
        ASSERT_GE(scale, 2);
        const QPoint origin((control->width() - scale * side) / 2, (control->height() - scale * side) / 2);
        int wrong = 0;
        for (int y = 0; y < scale * side; ++y) {
            for (int x = 0; x < scale * side; ++x)
                wrong += pixels.pixel(origin + QPoint(x, y)) != picture.pixel(x / scale, y / scale);
        }
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(qrtest::ScanRaw(pixels), std::optional<QByteArray>(text));
    }
}

TEST(QrWindow, TextTooLongOrEmptyLeavesTheControlEmptyAndSaysSo) {
    const ChineseTexts texts;
    std::vector<qrtest::LongestText> rows = qrtest::LongestAtLevelM();
    rows.push_back({"empty", "HELLO WORLD", QByteArray()});
    for (const qrtest::LongestText& r : rows) {
        SCOPED_TRACE(r.mode);
        Bar bar;
        bar->show();
        ASSERT_TRUE(bar->BuildCode(r.text));
        EXPECT_TRUE(bar->FailureText().isEmpty());
        EXPECT_FALSE(bar->BuildCode(r.oneMore));
        EXPECT_TRUE(bar->Picture().isNull());
        EXPECT_EQ(bar->FailureText(), QString::fromUtf8("无法生成二维码：内容为空或太长。"));
        const QImage pixels = controlPixels(bar.w);
        int black = 0;
        for (int y = 0; y < pixels.height(); ++y) {
            for (int x = 0; x < pixels.width(); ++x)
                black += pixels.pixel(x, y) == qRgb(0, 0, 0);
        }
        EXPECT_LT(black, pixels.width() * pixels.height() / 50) << "a code is still drawn";
    }
}

TEST(QrWindow, TitleAndCaptionButtons) {
    const ChineseTexts texts;
    EXPECT_EQ(CDlgBar::CardTitle(QString::fromUtf8("王小明")), QString::fromUtf8("王小明的二维码名片"));
    // A name is data: neither "%s" nor "%1" in it is read as a place for anything.
    EXPECT_EQ(CDlgBar::CardTitle(QStringLiteral("%s %1")), QString::fromUtf8("%s %1的二维码名片"));
    Bar bar;
    bar->SetCaption(CDlgBar::CardTitle(QString::fromUtf8("王小明")));
    bar->show();
    EXPECT_EQ(bar->windowTitle(), QString::fromUtf8("王小明的二维码名片"));
    EXPECT_EQ(bar->m_title, bar->windowTitle());
    EXPECT_EQ(platform::DlgItem(bar.w, CDlgBar::kPictureId), bar->PictureControl());
    // Only the close button.
    EXPECT_GE(bar->CaptionButtonX(0), 0);
    EXPECT_EQ(bar->CaptionButtonX(1), -1);
    EXPECT_EQ(bar->CaptionButtonX(2), -1);
}

TEST(QrWindow, DoubleClickChangesNothingAndAPressOnTheCodeDrags) {
    Bar bar;
    ASSERT_TRUE(bar->BuildCode("HELLO WORLD"));
    bar->show();
    const QRect before = bar->geometry();
    QTest::mouseDClick(bar.w, Qt::LeftButton, {}, QPoint(40, 12));
    EXPECT_EQ(bar->geometry(), before);
    // The press on the code reaches the window, which is dragged by it.
    QWidget* control = bar->PictureControl();
    QTest::mousePress(control, Qt::LeftButton, {}, QPoint(50, 50));
    QMouseEvent move(QEvent::MouseMove, QPointF(80, 70), control->mapToGlobal(QPointF(80, 70)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(control, &move);
    QTest::mouseRelease(control, Qt::LeftButton, {}, QPoint(80, 70));
    EXPECT_TRUE(testsupport::waitUntil([&] { return bar->pos() == before.topLeft() + QPoint(30, 20); }, 2000))
        << bar->pos().x() << "," << bar->pos().y();
}

TEST(QrWindow, ClosesAndGoesAwayWhenAnotherWindowIsActivated) {
    QPointer<CDlgBar> w = new CDlgBar(nullptr);
    ASSERT_TRUE(w->BuildCode("HELLO WORLD"));
    w->show();
    w->activateWindow();
    ASSERT_TRUE(testsupport::waitUntil([&] { return w && w->isActiveWindow(); }));
    QWidget other;
    other.resize(100, 100);
    other.show();
    other.activateWindow();
    EXPECT_TRUE(testsupport::waitUntil([&] { return w.isNull(); }));
    delete w.data();
}

TEST(QrWindow, CloseButtonDeletesTheWindow) {
    QPointer<CDlgBar> w = new CDlgBar(nullptr);
    w->show();
    const QPoint close(w->CaptionButtonX(0) + 10, 8);
    QTest::mouseClick(w.data(), Qt::LeftButton, {}, close);
    EXPECT_TRUE(testsupport::waitUntil([&] { return w.isNull(); }));
    delete w.data();
}

TEST(QrWindow, Screenshot) {
    const QByteArray folder = qgetenv("VANTREL_SCREENSHOTS");
    if (folder.isEmpty())
        GTEST_SKIP() << "VANTREL_SCREENSHOTS names no folder";
    const ChineseTexts texts;
    Bar bar;
    bar->SetCaption(CDlgBar::CardTitle(QString::fromUtf8("王小明")));
    ASSERT_TRUE(bar->BuildCode(cardText()));
    bar->show();
    ASSERT_TRUE(QDir().mkpath(QString::fromLocal8Bit(folder)));
    const QPixmap shot = testsupport::ScreenShotOf(bar.w);
    ASSERT_TRUE(shot.save(QString::fromLocal8Bit(folder) + "/qr-window.png"));
    Bar failed;
    failed->SetCaption(CDlgBar::CardTitle(QString::fromUtf8("王小明")));
    failed->BuildCode(QByteArray(3000, 'a'));
    failed->show();
    ASSERT_TRUE(testsupport::ScreenShotOf(failed.w).save(QString::fromLocal8Bit(folder) + "/qr-window-too-long.png"));
}
