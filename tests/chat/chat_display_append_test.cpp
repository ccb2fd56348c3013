#include "chat/chat_display.h"
#include "chat/chat_display_html_view.h"
#include "support/view_server.h"
#include "support/wait.h"

#include <QBuffer>
#include <QImage>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <gtest/gtest.h>
#include <memory>
#include <string>

using namespace testsupport;

namespace {

class DisplayAppendTest : public ::testing::Test {
protected:
    void SetUp() override {
        display = std::make_unique<CChatDisplay>([] { return false; }, testsupport::ViewServer());
        display->resize(300, 200);
        display->show();
        ASSERT_TRUE(waitUntil([&] { return display->IsPageLoaded(); }, 20000));
        webView = display->View()->WebView();
    }

    // Runs the script on the page directly (not through View(), which would send held-back
    // fragments first) and waits for its answer.
    QVariant js(const QString& script) {
        QVariant result;
        bool done = false;
        page()->runJavaScript(script, [&](const QVariant& v) {
            result = v;
            done = true;
        });
        if (!waitUntil([&] { return done; }, 10000))
            ADD_FAILURE() << "the page did not answer " << script.left(200).toStdString();
        return result;
    }
    QWebEnginePage* page() { return webView->page(); }
    bool present(const QString& id) {
        return js(QStringLiteral("document.getElementById('%1') !== null").arg(id)).toBool();
    }
    // The ids of the test's messages (ids "q<n>"), in page order.
    std::string messageIds() {
        return js(QStringLiteral("Array.prototype.map.call(document.querySelectorAll('[id^=q]'), function (e) "
                                 "{ return e.id; }).join(',')"))
            .toString()
            .toStdString();
    }
    // The same, with those of the parts the page keeps parked as markup away from the view.
    std::string shownIds() {
        return js(QStringLiteral(
                      "(function () { var out = [], box = document.querySelector('#DISPLAY_ITEMS');"
                      " for (var p = box.firstElementChild; p; p = p.nextElementSibling) {"
                      "  if (p.parked != null) { var re = /id=\"(q\\d+)\"/g, m;"
                      "   while ((m = re.exec(p.parked))) out.push(m[1]); }"
                      "  else Array.prototype.forEach.call(p.querySelectorAll('[id^=q]'), function (e) {"
                      " out.push(e.id); }); }"
                      " return out.join(','); })()"))
            .toString()
            .toStdString();
    }
    // Built on the page now; unlike getElementById, a look that builds no parked part again.
    bool built(const QString& id) { return js(QStringLiteral("document.querySelector('#%1') !== null").arg(id)).toBool(); }
    int parkedParts() {
        return js(QStringLiteral("Array.prototype.filter.call(document.querySelector('#DISPLAY_ITEMS').children,"
                                 " function (p) { return p.parked != null; }).length"))
            .toInt();
    }
    // True when the element's last line is inside the visible part of the page.
    bool inView(const QString& id) {
        return js(QStringLiteral("(function () { var r = document.getElementById('%1').getBoundingClientRect();"
                                 " return r.bottom > 0 && r.bottom <= window.innerHeight + 1; })()")
                      .arg(id))
            .toBool();
    }
    void appendMessages(int from, int to) {
        for (int i = from; i < to; ++i)
            display->AppendToDisplay(QStringLiteral("<div id='q%1'>message %1<br>second line</div>").arg(i));
    }
    static std::string ids(int from, int to) {
        QStringList out;
        for (int i = from; i < to; ++i)
            out << QStringLiteral("q%1").arg(i);
        return out.join(QLatin1Char(',')).toStdString();
    }

    std::unique_ptr<CChatDisplay> display;
    QWebEngineView* webView = nullptr;
};

} // namespace

TEST_F(DisplayAppendTest, AppendsOfOneTurnReachThePageTogetherInOrder) {
    js(QStringLiteral(
        "window.appendCalls = 0; var f = window.appendToDisplay;"
        " window.appendToDisplay = function () { ++window.appendCalls; return f.apply(this, arguments); };"
        " 1"));
    appendMessages(0, 120);
    ASSERT_TRUE(waitUntil([&] { return present(QStringLiteral("q119")); }, 10000));
    EXPECT_EQ(shownIds(), ids(0, 120));
    EXPECT_EQ(js(QStringLiteral("window.appendCalls")).toInt(), 1);

    // A later turn adds after them.
    appendMessages(120, 125);
    ASSERT_TRUE(waitUntil([&] { return present(QStringLiteral("q124")); }, 10000));
    EXPECT_EQ(shownIds(), ids(0, 125));
    EXPECT_EQ(js(QStringLiteral("window.appendCalls")).toInt(), 2);
}

// A long conversation costs each append the same: the messages near the view stay the very
// elements they were (nothing is parsed again), they sit in parts of at most 50 so that an append
// lays out one part, and the page holds the built messages and their parts, nothing more per
// message.
TEST_F(DisplayAppendTest, LaterAppendsLeaveEarlierMessagesInPlaceInBoundedParts) {
    appendMessages(0, 210);
    ASSERT_TRUE(waitUntil([&] { return built(QStringLiteral("q209")); }, 10000));
    js(QStringLiteral("document.getElementById('q200').kept = 1; document.getElementById('q209').kept = 1; 1"));
    for (int from = 210; from < 230; from += 5) {
        appendMessages(from, from + 5);
        ASSERT_TRUE(waitUntil([&] { return built(QStringLiteral("q%1").arg(from + 4)); }, 10000));
    }
    EXPECT_EQ(shownIds(), ids(0, 230));
    EXPECT_EQ(
        js(QStringLiteral("document.getElementById('q200').kept + document.getElementById('q209').kept")).toInt(), 2);
    const QStringList parts =
        js(QStringLiteral("Array.prototype.map.call(document.getElementById('DISPLAY_ITEMS').children, function (p) "
                          "{ return p.querySelectorAll('[id^=q]').length; }).join(',')"))
            .toString()
            .split(QLatin1Char(','));
    ASSERT_EQ(parts.size(), 5);
    for (const QString& n : parts)
        EXPECT_LE(n.toInt(), 50);
    // Each built message is its div and a line break; the far ones are not built at all.
    const int builtMessages = js(QStringLiteral("document.querySelectorAll('[id^=q]').length")).toInt();
    EXPECT_LT(builtMessages, 230);
    EXPECT_EQ(js(QStringLiteral("document.getElementById('DISPLAY_ITEMS').getElementsByTagName('*').length")).toInt(),
              builtMessages * 2 + 5);
}

// An open conversation must not hold every message it ever showed as elements: the parts far from
// the view keep their markup only, with their height, and are built again before they come into
// view; a selection keeps its part built, so that it can still be copied.
TEST_F(DisplayAppendTest, FarPartsKeepTheirMarkupAndAreBuiltAgainNearTheView) {
    appendMessages(0, 400);
    ASSERT_TRUE(waitUntil([&] { return built(QStringLiteral("q399")) && parkedParts() >= 5; }, 10000));
    EXPECT_FALSE(built(QStringLiteral("q0")));
    EXPECT_TRUE(built(QStringLiteral("q350"))); // the newest parts stay built
    EXPECT_EQ(shownIds(), ids(0, 400));
    const int height = js(QStringLiteral("document.querySelector('#DISPLAY_ITEMS').scrollHeight")).toInt();

    // Scrolled to the top, the first messages are there to see, where they were.
    js(QStringLiteral("document.querySelector('#DISPLAY_ITEMS').scrollTop = 0; 1"));
    ASSERT_TRUE(waitUntil([&] { return built(QStringLiteral("q0")); }, 10000));
    EXPECT_TRUE(inView(QStringLiteral("q0")));
    EXPECT_EQ(js(QStringLiteral("document.querySelector('#DISPLAY_ITEMS').scrollTop")).toInt(), 0);
    EXPECT_EQ(js(QStringLiteral("document.querySelector('#DISPLAY_ITEMS').scrollHeight")).toInt(), height);

    // Text selected there keeps its part built while newer messages scroll the view away.
    js(QStringLiteral("getSelection().selectAllChildren(document.querySelector('#q1')); 1"));
    appendMessages(400, 401);
    ASSERT_TRUE(waitUntil([&] { return built(QStringLiteral("q400")) && inView(QStringLiteral("q400")); }, 10000));
    EXPECT_TRUE(built(QStringLiteral("q1")));
    EXPECT_EQ(js(QStringLiteral("getSelection().toString()")).toString().toStdString(), "message 1\nsecond line");

    // Without it, the part is parked again by the next append.
    js(QStringLiteral("getSelection().removeAllRanges(); 1"));
    appendMessages(401, 402);
    ASSERT_TRUE(waitUntil([&] { return built(QStringLiteral("q401")); }, 10000));
    ASSERT_TRUE(waitUntil([&] { return !built(QStringLiteral("q1")); }, 10000));
    EXPECT_EQ(shownIds(), ids(0, 402));
}

// A transfer's block far up the conversation still takes its next state and its progress: a
// script looking for one of its elements builds its part again.
TEST_F(DisplayAppendTest, ABlockInAParkedPartStillTakesItsStateAndProgress) {
    display->ShowFileOfferBlock(7, QStringLiteral("Alice"), QStringLiteral("a.bin"), 4096);
    appendMessages(0, 300);
    ASSERT_TRUE(waitUntil([&] { return built(QStringLiteral("q299")) && !built(QStringLiteral("ACCEPTSPAN7")); },
                          10000));
    display->SetReceiveAcceptedState(7, QStringLiteral("a.bin"), 4096);
    display->SetAcceptProgress(7, 50);
    ASSERT_TRUE(waitUntil(
        [&] { return js(QStringLiteral("document.getElementById('PROGRESS_ACCEPT_7').style.width")) == "50%"; },
        10000));
    // Parked again with what it became.
    appendMessages(300, 301);
    ASSERT_TRUE(waitUntil([&] { return built(QStringLiteral("q300")) && !built(QStringLiteral("PROGRESS_ACCEPT_7")); },
                          10000));
    EXPECT_EQ(js(QStringLiteral("document.getElementById('PROGRESS_ACCEPT_7').style.width")).toString(),
              QStringLiteral("50%"));
}

TEST_F(DisplayAppendTest, EachFragmentIsParsedOnItsOwnAlsoWhenItWaitedForThePage) {
    // An unclosed element must not take in the messages that follow it, whether they arrive in
    // one turn with it or wait together for the page.
    for (const bool reload : {false, true}) {
        if (reload)
            display->ReloadPage();
        display->AppendToDisplay(QStringLiteral("<div id='q0'>open <b>bold"));
        display->AppendToDisplay(QStringLiteral("<p id='q1'>next</p>"));
        ASSERT_TRUE(waitUntil([&] { return display->IsPageLoaded() && present(QStringLiteral("q1")); }, 20000));
        EXPECT_EQ(messageIds(), ids(0, 2)) << reload;
        EXPECT_FALSE(
            js(QStringLiteral("document.getElementById('q0').contains(document.getElementById('q1'))")).toBool())
            << reload;
        display->ReloadPage();
        ASSERT_TRUE(waitUntil([&] { return display->IsPageLoaded(); }, 20000));
        ASSERT_TRUE(waitUntil([&] { return !present(QStringLiteral("q0")); }, 10000));
    }
}

TEST_F(DisplayAppendTest, ScriptsAfterAnAppendInTheSameTurnFindItsFragment) {
    // A transfer block's next state given right after the block.
    display->ShowFileRequestBlock(21, QStringLiteral("Alice"), QStringLiteral("a 大小：1.00KB"));
    display->SetSendCancelledState(21, QStringLiteral("a"));
    // A script of the chat window run through the view right after an append.
    display->AppendToDisplay(QStringLiteral("<p id='q5'>x</p>"));
    QVariant found;
    bool done = false;
    display->View()->WebView()->page()->runJavaScript(QStringLiteral("document.getElementById('q5') !== null"),
                                                      [&](const QVariant& v) {
                                                          found = v;
                                                          done = true;
                                                      });
    ASSERT_TRUE(waitUntil([&] { return done; }, 10000));
    EXPECT_TRUE(found.toBool());
    ASSERT_TRUE(waitUntil(
        [&] {
            return js(QStringLiteral("document.getElementById('SENDSPAN21').innerHTML"))
                .toString()
                .contains(QStringLiteral("您取消了"));
        },
        10000));
}

TEST_F(DisplayAppendTest, EveryAppendScrollsTheMessagesToTheNewestNotThePage) {
    appendMessages(0, 60);
    ASSERT_TRUE(waitUntil([&] { return present(QStringLiteral("q59")); }, 10000));
    EXPECT_TRUE(inView(QStringLiteral("q59")));
    EXPECT_FALSE(inView(QStringLiteral("q0")));
    // The page itself stays put, so the notice bar at its top stays over the messages.
    EXPECT_EQ(js(QStringLiteral("document.scrollingElement.scrollTop + document.body.scrollTop")).toInt(), 0);

    // Scrolled back to the first message, the next append still brings the newest into view.
    js(QStringLiteral("document.getElementById('q0').scrollIntoView(true); 1"));
    ASSERT_TRUE(inView(QStringLiteral("q0")));
    appendMessages(60, 61);
    ASSERT_TRUE(waitUntil([&] { return present(QStringLiteral("q60")); }, 10000));
    EXPECT_TRUE(inView(QStringLiteral("q60")));
    EXPECT_FALSE(inView(QStringLiteral("q0")));
    EXPECT_EQ(js(QStringLiteral("document.scrollingElement.scrollTop + document.body.scrollTop")).toInt(), 0);
}

// A picture loads after its message went in and makes the messages taller: the box still ends at
// the newest, unless the person scrolled up meanwhile, whose place then stays as it was. The page
// hears of a scroll only with its next frame; a picture that loads before that, or the window's
// size changing (whose event comes in the frame before the scroll's), must not pull the person
// back to the end either.
TEST_F(DisplayAppendTest, APictureThatLoadsAfterItsMessageEndsInViewUnlessThePersonScrolledUp) {
    QImage picture(40, 400, QImage::Format_RGB32);
    picture.fill(Qt::darkGreen);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(picture.save(&buffer, "PNG"));
    const QString source = QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64());
    // A picture counts as loaded once the page has handled its load event: this listener comes
    // after the page's own.
    ASSERT_EQ(js(QStringLiteral("document.getElementById('DISPLAY_ITEMS').addEventListener('load',"
                                " function (e) { e.target.loadHandled = true; }, true); 1"))
                  .toInt(),
              1);
    const auto loaded = [&](const QString& id) {
        return waitUntil(
            [&] { return js(QStringLiteral("document.getElementById('%1').loadHandled === true").arg(id)).toBool(); },
            10000);
    };
    // Two frames of the page: a scroll's event waiting for the next one has come by then.
    const auto frames = [&] {
        js(QStringLiteral("window.framesDone = false; requestAnimationFrame(function () {"
                          " requestAnimationFrame(function () { window.framesDone = true; }); }); 1"));
        return waitUntil([&] { return js(QStringLiteral("window.framesDone")).toBool(); }, 10000);
    };
    const auto atEnd = [&] {
        return js(QStringLiteral("(function (b) { return b.scrollHeight > b.clientHeight + 300 && "
                                 "b.scrollTop + b.clientHeight >= b.scrollHeight - 2; })"
                                 "(document.getElementById('DISPLAY_ITEMS'))"))
            .toBool();
    };
    const QString where = QStringLiteral("(function (b) { return [b.scrollTop, b.clientHeight, b.scrollHeight]; })"
                                         "(document.getElementById('DISPLAY_ITEMS')).join(' ')");

    appendMessages(0, 20);
    display->AppendToDisplay(QStringLiteral("<div id='q20'><img id='pic20' src='%1'></div>").arg(source));
    ASSERT_TRUE(loaded(QStringLiteral("pic20")));
    EXPECT_TRUE(waitUntil(atEnd, 5000)) << "the loaded picture ends below the box (top, shown, total): "
                                        << js(where).toString().toStdString();

    const QString scrollUp = QStringLiteral("document.getElementById('q0').scrollIntoView(true);");
    const QString loadPicture = QStringLiteral("LoadImageSrc('pic%1', '%2');");
    const struct {
        const char* name;
        // Whether the page has seen the scroll before what follows it comes.
        bool afterScrollSeen;
        // What comes in the scroll's turn, or after the page saw it: a picture, else the window's
        // resize event, which the engine sends before the scroll's in the same frame.
        bool picture;
    } cases[] = {
        {"a picture that loads once the page saw the scroll", true, true},
        {"a picture that loads before the page hears of the scroll", false, true},
        {"the window's size changing before the page hears of the scroll", false, false},
    };
    int n = 21;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        display->AppendToDisplay(QStringLiteral("<div id='q%1'><img id='pic%1'></div>").arg(n));
        ASSERT_TRUE(waitUntil([&] { return present(QStringLiteral("q%1").arg(n)); }, 10000));
        ASSERT_TRUE(waitUntil(atEnd, 5000))
            << "the append left the box above its end: " << js(where).toString().toStdString();
        const QString follows =
            c.picture ? loadPicture.arg(n).arg(source) : QStringLiteral("window.dispatchEvent(new Event('resize'));");
        if (c.afterScrollSeen) {
            ASSERT_EQ(js(scrollUp + QStringLiteral(" 1")).toInt(), 1);
            ASSERT_TRUE(waitUntil([&] { return js(QStringLiteral("window.followingEnd === false")).toBool(); }, 10000))
                << "the page did not hear of the scroll";
            ASSERT_EQ(js(follows + QStringLiteral(" 1")).toInt(), 1);
        } else {
            ASSERT_EQ(js(scrollUp + follows + QStringLiteral(" 1")).toInt(), 1);
        }
        if (c.picture) {
            ASSERT_TRUE(loaded(QStringLiteral("pic%1").arg(n)));
        }
        ASSERT_TRUE(frames());
        EXPECT_TRUE(inView(QStringLiteral("q0")))
            << "the view was pulled away from where the person was (top, shown, total): "
            << js(where).toString().toStdString();
        EXPECT_FALSE(atEnd());
        EXPECT_TRUE(js(QStringLiteral("window.followingEnd === false")).toBool());
        ++n;
    }
}

TEST_F(DisplayAppendTest, ARunningTransfersBarFillsItsFrameAsFarAsItsPercent) {
    display->ShowFileOfferBlock(7, QStringLiteral("Alice"), QStringLiteral("a.bin"), 4096);
    display->SetReceiveAcceptedState(7, QStringLiteral("a.bin"), 4096);
    display->SetAcceptProgress(7, 50);
    ASSERT_TRUE(waitUntil(
        [&] { return js(QStringLiteral("document.getElementById('PROGRESS_ACCEPT_7').style.width")) == "50%"; },
        10000));
    // The fill is an empty element: without a height of its own it would show nothing at all.
    const auto box = [&](const QString& id, const char* side) {
        return js(QStringLiteral("document.getElementById('%1').getBoundingClientRect().%2")
                      .arg(id, QLatin1String(side)))
            .toDouble();
    };
    const QString fill = QStringLiteral("PROGRESS_ACCEPT_7"), frame = QStringLiteral("PROGRESS_ACCEPT_7_DIV");
    EXPECT_GT(box(fill, "height"), 0);
    EXPECT_LE(box(fill, "height"), box(frame, "height"));
    EXPECT_NEAR(box(fill, "width"), 150, 2); // half of the frame's 300 pixels
}
