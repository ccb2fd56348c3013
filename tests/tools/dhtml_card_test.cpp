// The HTML card on its real page (the built-in page 138 in the browser): each of the page's
// buttons ends the dialog with its own result, clicked by the mouse or by the page's script; and
// the progress box as the skinned window it is. With VANTREL_SCREENSHOTS=<folder> (best under
// xvfb-run, QT_QPA_PLATFORM=xcb) both are saved there.

#include "platform/messages.h"
#include "skin/cust_dialog.h"
#include "support/eval_js.h"
#include "support/screenshot.h"
#include "support/view_server.h"
#include "support/wait.h"
#include "tools/dg_progress_box.h"
#include "tools/dhtml_card.h"
#include "webview/kem_html_view.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWebEngineView>
#include <gtest/gtest.h>

using testsupport::evalJs;
using testsupport::waitUntil;

namespace {

// The card shown and its page loaded with both buttons in place.
bool showLoaded(CDhtmlCard& card) {
    card.show();
    if (!card.View())
        return false;
    return waitUntil(
        [&] {
            return card.View()->HasCompletedDocument() &&
                   evalJs(card.View(),
                          QStringLiteral("document.body.id + '|' + !!document.getElementById('ButtonOK') "
                                         "+ '|' + !!document.getElementById('ButtonCancel')"),
                          2000)
                           .toString() == QStringLiteral("CDhtmlCard|true|true");
        },
        30000);
}

// The centre of a page element in the view's pixels.
QPoint centreOf(CDhtmlCard& card, const QString& id) {
    const QVariant v = evalJs(card.View(), QStringLiteral("(function(){var r=document.getElementById('%1')"
                                                          ".getBoundingClientRect();return [r.left+r.width/2,"
                                                          "r.top+r.height/2];})()")
                                               .arg(id));
    const QVariantList xy = v.toList();
    return xy.size() == 2 ? QPoint(qRound(xy[0].toDouble()), qRound(xy[1].toDouble())) : QPoint(-1, -1);
}

} // namespace

TEST(DhtmlCard, EachButtonOfThePageEndsTheCardWithItsResult) {
    struct Case {
        const char* button;
        int result;
    };
    for (const Case c : {Case{"ButtonOK", IDOK}, Case{"ButtonCancel", IDCANCEL}}) {
        SCOPED_TRACE(c.button);
        CDhtmlCard card(testsupport::ViewServer());
        EXPECT_EQ(card.windowTitle(), QStringLiteral("对话框"));
        EXPECT_EQ(card.parentWidget(), nullptr);
        QSignalSpy finished(&card, &QDialog::finished);
        ASSERT_TRUE(showLoaded(card));
        EXPECT_EQ(evalJs(card.View(), QStringLiteral("typeof window.external.%1").arg(c.button)).toString(),
                  QStringLiteral("function"));
        // The page's own click handler calls the bridge; the page hears 0 back.
        EXPECT_EQ(evalJs(card.View(), QStringLiteral("window.external.%1()").arg(c.button)).toInt(), 0);
        ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }, 20000));
        EXPECT_EQ(finished.at(0).at(0).toInt(), c.result);
        EXPECT_EQ(card.result(), c.result);
        EXPECT_FALSE(card.isVisible());
    }
}

TEST(DhtmlCard, AClickOnAPageButtonEndsTheRunningCard) {
    struct Case {
        const char* button;
        int result;
    };
    for (const Case c : {Case{"ButtonOK", IDOK}, Case{"ButtonCancel", IDCANCEL}}) {
        SCOPED_TRACE(c.button);
        CDhtmlCard card(testsupport::ViewServer());
        ASSERT_TRUE(showLoaded(card));
        // The button's own click event, as the mouse makes it in the page.
        card.View()->RunScript(QStringLiteral("document.getElementById('%1').click();").arg(c.button));
        // A ceiling, should the page never answer: it would end the run with a result of its own.
        QTimer::singleShot(25000, &card, [&] { card.done(99); });
        EXPECT_EQ(card.exec(), c.result);
    }
    // And a real mouse press on the first button's place in the view.
    CDhtmlCard card(testsupport::ViewServer());
    QSignalSpy finished(&card, &QDialog::finished);
    ASSERT_TRUE(showLoaded(card));
    const QPoint at = centreOf(card, QStringLiteral("ButtonOK"));
    ASSERT_GE(at.x(), 0);
    QWebEngineView* web = card.View()->WebView();
    QWidget* target = web->focusProxy() ? web->focusProxy() : web;
    ASSERT_TRUE(waitUntil(
        [&] {
            QTest::mouseClick(target, Qt::LeftButton, {}, at);
            return waitUntil([&] { return finished.count() > 0; }, 1000);
        },
        20000));
    EXPECT_EQ(finished.at(0).at(0).toInt(), IDOK);
}

TEST(DhtmlCard, PicturesOfTheCardAndTheProgressBox) {
    const QString folder = qEnvironmentVariable("VANTREL_SCREENSHOTS");
    if (folder.isEmpty())
        GTEST_SKIP() << "set VANTREL_SCREENSHOTS=<folder> to take the pictures";
    CDhtmlCard card(testsupport::ViewServer());
    ASSERT_TRUE(showLoaded(card));
    EXPECT_TRUE(testsupport::ScreenShotOf(&card, 800).save(folder + QStringLiteral("/dhtml-card.png")));
    CDgProgressBox box;
    box.resize(360, 140);
    box.show();
    EXPECT_TRUE(testsupport::ScreenShotOf(&box).save(folder + QStringLiteral("/progress-box.png")));
}
