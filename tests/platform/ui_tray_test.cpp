/*
 * Checks that controls are found by number anywhere below a dialog, and that tray tips appear as
 * the literal text they are. Tray calls are tried without a tray, and the tip is also read back
 * from the Qt icon behind the tray object.
 */
#include "platform/tray.h"
#include "platform/ui.h"

#include <QCoreApplication>
#include <QLabel>
#include <QSystemTrayIcon>
#include <QTextDocument>
#include <QWidget>
#include <gtest/gtest.h>

TEST(DlgItem, FindsControlsByTheirIdAtAnyDepth) {
    QWidget dialog;
    auto* label = new QLabel(&dialog);
    auto* inner = new QWidget(&dialog);
    auto* deep = new QLabel(inner);
    platform::SetDlgItemId(label, 1124);
    platform::SetDlgItemId(deep, 7);
    EXPECT_EQ(platform::DlgItem(&dialog, 1124), label);
    EXPECT_EQ(platform::DlgItem(&dialog, 7), deep);
    EXPECT_EQ(platform::DlgItem(&dialog, 8), nullptr);
    // A widget that was never given a number reports -1, so that value cannot serve as a real one.
    EXPECT_EQ(platform::DlgItemId(inner), -1);
    EXPECT_EQ(platform::DlgItem(nullptr, 7), nullptr);
}

TEST(SystemTray, WithoutATrayEveryCallFailsHarmlessly) {
    auto tray = platform::createSystemTrayIcon();
    // The refusals below hold only without a tray, so a desktop that has one skips them.
    if (tray->IsAvailable())
        GTEST_SKIP() << "this desktop has a tray";
    EXPECT_FALSE(tray->Add(QIcon(), QStringLiteral("tip")));
    EXPECT_FALSE(tray->SetTip(QStringLiteral("tip")));
    EXPECT_FALSE(tray->Remove());
}

namespace {

// What a tip looks like where it is rendered the way a tooltip label renders it: as rich text
// when it looks like markup. The word joiner shows nothing.
QString asTooltipLabelShowsIt(const QString& tip) {
    // Qt guesses from the text itself whether it is markup, so the same guess decides here whether
    // tags and entities are interpreted. Word joiners are removed at the end, since they are
    // invisible and would only disturb the comparison.
    QString seen = tip;
    if (Qt::mightBeRichText(tip)) {
        QTextDocument document;
        document.setHtml(tip);
        seen = document.toPlainText();
    }
    return seen.remove(QChar(0x2060));
}

} // namespace

TEST(SystemTray, TipIsShownAsThePlainTextItIs) {
    const QString tips[] = {
        QStringLiteral("<b>x</b>"),
        QStringLiteral("OA沃澜\n<img src=\"http://evil.example/p.png\">"),
        QStringLiteral("<!DOCTYPE html><p>x</p>"),
        QStringLiteral("a &lt;b&gt; &amp; c"),
        QStringLiteral("<a href=\"javascript:x()\">me</a>"),
        QStringLiteral("张三 1 < 2 > 0"),
    };
    for (const QString& tip : tips) {
        SCOPED_TRACE(tip.toStdString());
        const QString shown = platform::PlainTrayTip(tip);
        // The converted tip has to look like the original: the first one must read as its
        // seven-character tag, x and closing tag, not as a bold x, and written entities must not
        // turn into the signs they name.
        EXPECT_EQ(asTooltipLabelShowsIt(shown), tip);
    }
    EXPECT_EQ(platform::PlainTrayTip(QStringLiteral("OA沃澜")), QStringLiteral("OA沃澜"))
        << "plain tips stay as they are";

    // The system icon is given that form, whether or not the desktop has a tray.
    auto tray = platform::createSystemTrayIcon();
    tray->SetTip(QStringLiteral("<b>x</b>"));
    // The icon is found as a child of the application, so exactly one match requires that no other
    // tray object is alive at this point.
    const auto icons = QCoreApplication::instance()->findChildren<QSystemTrayIcon*>();
    ASSERT_EQ(icons.size(), 1);
    EXPECT_EQ(icons.first()->toolTip(), platform::PlainTrayTip(QStringLiteral("<b>x</b>")));
    // Destroying the tray object must take its icon along, or the application would keep it until
    // exit.
    tray.reset();
    EXPECT_TRUE(QCoreApplication::instance()->findChildren<QSystemTrayIcon*>().isEmpty());
}
