// The quick-reply editor (its 100-unit limit and keys), the share editor (its counter against 200
// and the OK button that follows it, Enter as a line break) and the suspend tip (wrapping, the
// lines that fit, its shape and the close message to its owner).

#include "core/app_messages.h"
#include "platform/messages.h"
#include "platform/ui.h"
#include "skin/png_button.h"
#include "skin/skin_btn.h"
#include "support/screenshot.h"
#include "support/wait.h"
#include "tools/chinese_texts.h"
#include "tools/dg_suspend_tip.h"
#include "tools/dg_virura_share.h"
#include "tools/quick.h"
#include "support/modal_run.h"

#include <QApplication>
#include <QDir>
#include <QFontMetrics>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <tuple>

using testsupport::runModal;

namespace {

// Drives two modal editors and one tip window and checks what they keep, show and send. The
// editors run through runModal, whose callback acts on the open dialog and has to end it with a
// button, a key or reject(); the result code and the dialog's public text are checked afterwards.
// The tip is shown without a modal loop and asked directly, with a Recorder playing its owner.
// Wrapping is tested against widths measured in the font in use, so the expected line counts do
// not depend on one font.
void pressKey(QWidget* target, Qt::Key key) {
    QTest::keyClick(target, key);
}

// n counts copies of the unit, not characters: "a😀" is three UTF-16 units, so 30 copies make 90.
QString repeat(const QString& unit, int n) {
    QString s;
    for (int i = 0; i < n; ++i)
        s += unit;
    return s;
}

// Keeps the last message a window received, and how many came.
class Recorder : public platform::MessageReceiver<QWidget> {
public:
    // Copies the three fields out, so they can still be compared when the message itself is gone,
    // and counts so that a message sent twice is noticed.
    intptr_t onMessage(platform::Message& m) override {
        last = {m.msg, m.wParam, m.lParam};
        ++count;
        return 0;
    }
    // Message number, wParam and lParam in that order, all zero until the first message comes.
    std::tuple<uint32_t, uintptr_t, intptr_t> last;
    int count = 0;
};

} // namespace

// --- quick reply ---

TEST(QuickReply, OkKeepsAtMostAHundredUnitsAndNeverHalfAPair) {
    // Two UTF-16 units. With 98 letters before it the pair fills units 99 and 100 and only the "d"
    // is cut; with 99 letters it would straddle the limit.
    const QString pair = QString::fromUtf8("😀");
    const struct {
        QString typed, kept;
    } cases[] = {
        {QString(120, QLatin1Char('a')), QString(100, QLatin1Char('a'))},
        {QString(100, QLatin1Char('b')), QString(100, QLatin1Char('b'))},
        {QString(), QString()},
        // The 100th unit would be the high half of a pair: the pair goes whole.
        {QString(99, QLatin1Char('c')) + pair + "d", QString(99, QLatin1Char('c'))},
        {QString(98, QLatin1Char('c')) + pair + "d", QString(98, QLatin1Char('c')) + pair},
    };
    for (const auto& c : cases) {
        // A new dialog for each case, so no kept text can come from the case before.
        CQuick dlg;
        const int result = runModal(dlg, [&] {
            dlg.Edit()->setPlainText(c.typed);
            dlg.OkButton()->click();
        });
        EXPECT_EQ(result, IDOK);
        EXPECT_EQ(dlg.m_strText, c.kept) << c.typed.size();
    }
}

TEST(QuickReply, StartsWithTheCallersTextAndCancelKeepsIt) {
    CQuick dlg;
    dlg.m_strText = QStringLiteral("稍后回复");
    QString shown;
    const int result = runModal(dlg, [&] {
        // Read before the edit is changed: this shows that opening copied m_strText into the edit.
        // The text set next has to be lost on Cancel.
        shown = dlg.Edit()->toPlainText();
        dlg.Edit()->setPlainText(QStringLiteral("改过的"));
        dlg.CancelButton()->click();
    });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(shown, QStringLiteral("稍后回复"));
    EXPECT_EQ(dlg.m_strText, QStringLiteral("稍后回复"));
}

TEST(QuickReply, EnterIsOkAndEscapeIsCancelEvenInTheEdit) {
    const struct {
        Qt::Key key;
        int result;
    } cases[] = {{Qt::Key_Return, IDOK}, {Qt::Key_Enter, IDOK}, {Qt::Key_Escape, IDCANCEL}};
    for (const auto& c : cases) {
        CQuick dlg;
        const int result = runModal(dlg, [&] {
            dlg.Edit()->setPlainText(QStringLiteral("好的"));
            // Sent to the edit's viewport, where typed keys arrive, so the dialog has to catch
            // Enter before the edit makes a line break of it. Return and the keypad's Enter are
            // two different keys in Qt.
            pressKey(dlg.Edit()->viewport(), c.key);
        });
        EXPECT_EQ(result, c.result) << c.key;
        // After Escape the text stays empty, as the dialog was opened with none; "好的" was only in
        // the edit.
        EXPECT_EQ(dlg.m_strText, c.result == IDOK ? QStringLiteral("好的") : QString());
    }
}

TEST(QuickReply, ShowsItsLanguageTexts) {
    // Stands before the dialog, so that the Chinese texts are in force when it is built and
    // opened.
    const ChineseTexts texts;
    CQuick dlg;
    QString label, ok, cancel;
    runModal(dlg, [&] {
        label = qobject_cast<QLabel*>(platform::DlgItem(&dlg, CQuick::kStaticId))->text();
        ok = dlg.OkButton()->text();
        cancel = dlg.CancelButton()->text();
        dlg.reject();
    });
    // The real limit is 100, whatever the old template said.
    EXPECT_TRUE(label.contains(QStringLiteral("100"))) << label.toStdString();
    EXPECT_EQ(ok, QStringLiteral("确定"));
    EXPECT_EQ(cancel, QStringLiteral("取消"));
    EXPECT_EQ(dlg.m_title, QStringLiteral("快捷回复"));
}

// --- share ---

TEST(Share, CounterAndOkFollowTheLengthAsTyped) {
    // Up to 200 the counter tells what is left, 200 - 199 = 1; above, it tells the excess, 260 -
    // 200 = 60. Exactly 200 leaves 0 and still allows OK.
    const struct {
        int length;
        const char* counter;
        bool ok;
    } cases[] = {
        {0, "您还可以输入200个字", true}, {199, "您还可以输入1个字", true}, {200, "您还可以输入0个字", true},
        {201, "您已超过1个字", false},    {260, "您已超过60个字", false},
    };
    // One dialog takes all the cases in turn, so the step from 200 to 201 has to hide OK while the
    // dialog stays open.
    CDgViruraShare dlg;
    runModal(dlg, [&] {
        for (const auto& c : cases) {
            dlg.Edit()->setPlainText(QString(c.length, QLatin1Char('x')));
            EXPECT_EQ(dlg.Counter()->text(), QString::fromUtf8(c.counter)) << c.length;
            EXPECT_EQ(dlg.OkButton()->isVisible(), c.ok) << c.length;
        }
        dlg.reject();
    });
}

TEST(Share, PrefilledTextIsCountedOnOpening) {
    const struct {
        int length;
        const char* counter;
        bool ok;
    } cases[] = {{300, "您已超过100个字", false}, {20, "您还可以输入180个字", true}};
    for (const auto& c : cases) {
        CDgViruraShare dlg;
        dlg.m_text = QString(c.length, QLatin1Char('y'));
        // Starts as the opposite of what is expected, so a callback that never ran fails the test.
        bool okVisible = !c.ok;
        QString counter;
        runModal(dlg, [&] {
            // Has to be read while the dialog is open: the child of a hidden window reports
            // isVisible() as false, whatever the length of the text.
            okVisible = dlg.OkButton()->isVisible();
            counter = dlg.Counter()->text();
            dlg.reject();
        });
        EXPECT_EQ(okVisible, c.ok) << c.length;
        EXPECT_EQ(counter, QString::fromUtf8(c.counter));
    }
}

TEST(Share, EnterBreaksTheLineOkPublishesAndEscapeCancels) {
    CDgViruraShare dlg;
    dlg.m_text = QStringLiteral("第一行");
    const int result = runModal(dlg, [&] {
        // Puts the break after the prefilled text, wherever the cursor stood on opening.
        dlg.Edit()->moveCursor(QTextCursor::End);
        pressKey(dlg.Edit()->viewport(), Qt::Key_Return);
        QTest::keyClicks(dlg.Edit()->viewport(), QStringLiteral("b"));
        // Unlike in the quick reply, Return must not have ended the dialog.
        EXPECT_TRUE(dlg.isVisible());
        dlg.OkButton()->click();
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(dlg.m_text, QStringLiteral("第一行\nb"));

    CDgViruraShare escaped;
    escaped.m_text = QStringLiteral("分享");
    EXPECT_EQ(runModal(escaped, [&] { pressKey(escaped.Edit()->viewport(), Qt::Key_Escape); }), IDCANCEL);
}

TEST(Share, OkWithTextOverTheLimitPublishesNothing) {
    CDgViruraShare dlg;
    dlg.m_text = QString(201, QLatin1Char('z'));
    int result = -1;
    // Over the limit the OK button is hidden, so the command goes straight to the dialog. The
    // first step runs once exec() has its loop going; the second waits for another turn, by which
    // time a close caused by OK would have taken effect. result stays -1 if the second step never
    // ran, and 0 means the dialog was still open.
    QTimer::singleShot(0, &dlg, [&] {
        dlg.OnCommand(IDOK);
        QTimer::singleShot(0, &dlg, [&] {
            result = dlg.isVisible() ? 0 : 1;
            dlg.OnCommand(IDCANCEL);
        });
    });
    // IDCANCEL shows that the second command ended the dialog, not the first.
    EXPECT_EQ(dlg.exec(), IDCANCEL);
    EXPECT_EQ(result, 0);
}

TEST(Share, PaintsTheContentColourBetweenTheSeparators) {
    CDgViruraShare dlg;
    dlg.show();
    const QImage shot = dlg.grab().toImage();
    const int h = dlg.height();
    // Between the title bar's separator and the bottom one, beside the edit.
    EXPECT_EQ(QColor(shot.pixel(5, 120)), QColor(232, 235, 242));
    EXPECT_NE(QColor(shot.pixel(5, h - 20)), QColor(232, 235, 242));
}

// --- tip ---

TEST(SuspendTip, WrapCutsFixedPiecesUntilTheRestFits) {
    const QFont font = QApplication::font();
    const QFontMetrics m(font);
    const QString text(40, QLatin1Char('m'));
    // Ten letters and one pixel more: ten fit and eleven do not, whether or not a line may fill
    // the width exactly. 40 letters then give 4 lines of 10.
    const int width = m.horizontalAdvance(QString(10, QLatin1Char('m'))) + 1;
    const QStringList lines = CDgSuspendTip::WrapText(text, m, width);
    ASSERT_EQ(lines.size(), 4);
    for (const QString& line : lines)
        EXPECT_EQ(line.size(), 10);
    EXPECT_EQ(CDgSuspendTip::WrapText(QStringLiteral("短"), m, 200), QStringList{QStringLiteral("短")});
}

TEST(SuspendTip, NothingToWrapOrNoRoomEndsAtOnce) {
    const QFontMetrics m(QApplication::font());
    // No text, one pixel for a whole character, and no or negative width. A wrap that went on
    // cutting empty pieces here would never reach the end of the text.
    const struct {
        QString text;
        int width;
    } cases[] = {{QString(), 100},
                 {QString(), 0},
                 {QStringLiteral("提示信息"), 1},
                 {QStringLiteral("提示"), 0},
                 {QStringLiteral("提示"), -5}};
    for (const auto& c : cases)
        EXPECT_TRUE(CDgSuspendTip::WrapText(c.text, m, c.width).isEmpty()) << c.width;
}

TEST(SuspendTip, NoLineEndsInsideASurrogatePair) {
    const QFontMetrics m(QApplication::font());
    const QString text = repeat(QString::fromUtf8("a😀"), 30);
    // Different widths move the cuts to different places in the repeated group of three units,
    // where one cut in three would split the pair. The last width has room for hardly more than
    // one "a".
    for (int width : {m.horizontalAdvance(text) / 7, m.horizontalAdvance(text) / 11, m.horizontalAdvance("a") + 1}) {
        const QStringList lines = CDgSuspendTip::WrapText(text, m, width);
        ASSERT_FALSE(lines.isEmpty());
        // Moving a cut off a pair must neither lose nor repeat a unit.
        EXPECT_EQ(lines.join(QString()), text);
        for (const QString& line : lines) {
            // back() and front() may not be called on an empty string, so this has to stop the
            // test first.
            ASSERT_FALSE(line.isEmpty());
            EXPECT_FALSE(line.back().isHighSurrogate()) << width;
            EXPECT_FALSE(line.front().isLowSurrogate()) << width;
        }
    }
}

TEST(SuspendTip, ShowsOnlyTheLinesThatFit) {
    CDgSuspendTip tip;
    tip.m_text = QString(400, QLatin1Char('w'));
    tip.show();
    const QRect area = tip.TextArea();
    const QFontMetrics m(tip.m_font);
    const int all = int(CDgSuspendTip::WrapText(tip.m_text, m, area.width()).size());
    const auto visible = tip.VisibleLines();
    ASSERT_FALSE(visible.isEmpty());
    EXPECT_LT(visible.size(), all);
    const int lineHeight = m.height() + 5;
    // Rounded up, so a line counts as soon as its top is inside the area: with a height of 50 and
    // lines of 20, (50 + 19) / 20 = 3, starting at 0, 20 and 40.
    EXPECT_EQ(visible.size(), (area.height() + lineHeight - 1) / lineHeight);
    // Even the last line's rectangle stays within the area, though its full height may not fit
    // there.
    for (const auto& [line, place] : visible)
        EXPECT_TRUE(area.contains(place)) << line.toStdString();

    // VisibleLines() has to go by the text as it is now, without another show().
    tip.m_text = QStringLiteral("提示信息");
    ASSERT_EQ(tip.VisibleLines().size(), 1);
    // Lines start right of the left cap, 10 below the top.
    EXPECT_EQ(tip.VisibleLines().front().second.topLeft(), QPoint(8, 10));
}

TEST(SuspendTip, ShapeDropsMagentaOnlyInTheCorners) {
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::white);
    const QRgb magenta = qRgb(255, 0, 255);
    picture.setPixel(0, 0, magenta);
    picture.setPixel(39, 29, magenta);
    // The innermost pixel of the top right square, which spans x 34 to 39 (40 - 6 = 34) and y 0 to
    // 5.
    picture.setPixel(34, 5, magenta);
    picture.setPixel(20, 15, magenta); // not in a corner: kept
    picture.setPixel(6, 0, magenta);   // just outside the 6 x 6 square: kept
    const QRegion region = CDgSuspendTip::ShapeRegion(picture);
    EXPECT_FALSE(region.contains(QPoint(0, 0)));
    EXPECT_FALSE(region.contains(QPoint(39, 29)));
    EXPECT_FALSE(region.contains(QPoint(34, 5)));
    EXPECT_TRUE(region.contains(QPoint(20, 15)));
    EXPECT_TRUE(region.contains(QPoint(6, 0)));
    // Inside a corner square but white: place and colour both have to match before a pixel is
    // dropped.
    EXPECT_TRUE(region.contains(QPoint(1, 1)));

    // The window's own skin has rounded corners cut in magenta.
    CDgSuspendTip tip;
    tip.show();
    EXPECT_FALSE(tip.mask().contains(QPoint(0, 0)));
    EXPECT_FALSE(tip.mask().contains(QPoint(tip.width() - 1, tip.height() - 1)));
    // Needed beside the two corner checks, which an empty mask would pass as well.
    EXPECT_TRUE(tip.mask().contains(QPoint(tip.width() / 2, tip.height() / 2)));
}

TEST(SuspendTip, CloseButtonAsksTheOwnerAndShowsWithoutTakingFocus) {
    Recorder owner;
    auto* tip = new CDgSuspendTip(&owner);
    // Has an owner and is still a window of its own, not a child drawn inside it.
    EXPECT_TRUE(tip->isWindow());
    EXPECT_TRUE(tip->testAttribute(Qt::WA_ShowWithoutActivating));
    // The attribute keeps show() from activating the tip; this flag also refuses the focus later,
    // so typing elsewhere is not interrupted.
    EXPECT_TRUE(tip->windowFlags() & Qt::WindowDoesNotAcceptFocus);
    tip->show();
    CSkinBtn* close = tip->CloseButton();
    ASSERT_NE(close, nullptr);
    // Nine pixels wide and starting 14 from the right edge, the button leaves 14 - 9 = 5 on the
    // right, the same as above it.
    EXPECT_EQ(close->geometry(), QRect(tip->width() - 14, 5, 9, 9));
    EXPECT_EQ(platform::DlgItemId(close), 10200);
    QTest::mouseClick(close, Qt::LeftButton, {}, QPoint(4, 4));
    // Waits, as the message need not have arrived when the click returns.
    ASSERT_TRUE(testsupport::waitUntil([&] { return owner.count > 0; }));
    EXPECT_EQ(owner.count, 1);
    // The last value is the tip's own address, by which an owner can tell which tip asks to be
    // closed.
    EXPECT_EQ(owner.last, std::make_tuple(WM_APP_EVENT, NOTIFY_SUSPEND_TIP_CLOSE, reinterpret_cast<intptr_t>(tip)));
    // The tip does not hide itself: that is the owner's choice.
    EXPECT_TRUE(tip->isVisible());
}

TEST(QuickShareTip, Screenshots) {
    const QByteArray folder = qgetenv("VANTREL_SCREENSHOTS");
    if (folder.isEmpty())
        GTEST_SKIP() << "VANTREL_SCREENSHOTS names no folder";
    const QString dir = QString::fromLocal8Bit(folder);
    ASSERT_TRUE(QDir().mkpath(dir));
    const ChineseTexts texts;
    {
        CQuick dlg;
        dlg.m_strText = QStringLiteral("好的，我马上处理。");
        runModal(dlg, [&] {
            EXPECT_TRUE(testsupport::ScreenShotOf(&dlg).save(dir + "/quick-reply.png"));
            dlg.reject();
        });
    }
    // The sentence has 8 units: 40 gives 5 copies, within the limit, and 230 gives 28 copies or
    // 224 units, so the second picture shows the counter 24 over and no OK button.
    for (int n : {40, 230}) {
        CDgViruraShare dlg;
        dlg.m_text = repeat(QStringLiteral("今天的分享内容。"), n / 8);
        runModal(dlg, [&] {
            EXPECT_TRUE(testsupport::ScreenShotOf(&dlg).save(dir + QStringLiteral("/share-%1.png").arg(n)));
            dlg.reject();
        });
    }
    CDgSuspendTip tip;
    tip.m_text = QStringLiteral("您有3条新的待办事项，请及时处理。另有2个文件等待接收。");
    tip.move(100, 100);
    tip.show();
    EXPECT_TRUE(testsupport::ScreenShotOf(&tip).save(dir + "/suspend-tip.png"));
}
