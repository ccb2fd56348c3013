// The web view's window.external against real pages: its OA_SMS and OA_MSG commands as one
// table, the window around it (closing, resizing, title), and what it refuses.

#include "tests/webview/browser_test_util.h"
#include "tests/portal/portal_fixture.h"
#include "portal/oa_sms.h"
#include "portal/vantrel_view.h"
#include "webview/web_html_view.h"
#include "support/fake_web_server.h"

#include <QDropEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <functional>
#include <gtest/gtest.h>

using testsupport::evalJs;
using testsupport::waitUntil;

namespace {

// The window around the view's parent: records what it is sent.
class Grandparent : public platform::MessageReceiver<QWidget> {
public:
    intptr_t onMessage(platform::Message& m) override { return log.onMessage(m); }
    portaltest::MessageLog log;
};

// Stands in for the application's main window. The constructor registers the object through
// SetBrowserMainWindow and the destructor takes it out again, so nothing can reach a destroyed
// window through that registration once a test has ended.
class MainWindow : public BrowserMainWindow {
public:
    MainWindow() { SetBrowserMainWindow(this); }
    ~MainWindow() override { SetBrowserMainWindow(nullptr); }
    QObject* MessageTarget() override { return &log; }
    void HideSearchResult() override { ++hides; }
    CVantrelView* MainPanel() override { return panel; }
    // Does nothing while panel is null, which is the case in each test but the last one, so a
    // command that ends here is dropped without an error.
    void CallMainPanel(const QStringList& call) override {
        if (panel)
            panel->CallVantrelJs(call);
    }
    portaltest::MessageLog log;
    // Not owned. A test that sets it must put it back to null before its panel goes out of scope.
    CVantrelView* panel = nullptr;
    int hides = 0;
};

// The using lines inherit the constructors and make OnInitialUpdate callable from a test, which
// calls it directly on the view.
struct TestWebView : CWebHtmlView {
    using CWebHtmlView::CWebHtmlView;
    using CWebHtmlView::OnInitialUpdate;
};

// The title is written with entities, so the expected text "Page <One>" also shows that the
// decoded title is passed on and not the markup.
const char* kPage = "<html><head><title>Page &lt;One&gt;</title></head><body>page</body></html>";

// Quotes a text as a script literal by way of a one-element JSON array whose brackets are cut off:
// a"b becomes ["a\"b"] and then "a\"b". Quotes, backslashes and line breaks in an argument
// therefore can't end the literal early.
QString js(const QString& text) {
    return QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
}

// Builds three nested widgets, gp around parent around view, because the view's messages are
// expected at the widget above its parent. The tests read what arrived there from gp.log and what
// reached the main window from main.log.
class WebView : public ::testing::Test {
protected:
    WebView() : portal(oa.baseUrl()) {
        oa.serve("/page", 200, kPage, "text/html");
        gp.resize(500, 400);
        auto* layout = new QVBoxLayout(&gp);
        layout->addWidget(parent);
        auto* inner = new QVBoxLayout(parent);
        inner->addWidget(view);
        gp.show();
    }
    // Waits for two things: the address has completed and the page's scripts can see OA_SMS.
    // Waiting for the address alone could let a test call window.external too soon. The ASSERT
    // leaves only this helper when the wait runs out; the calling test carries on.
    void open(const QString& path) {
        view->Navigate(QUrl(oa.url(path)));
        ASSERT_TRUE(waitUntil(
            [&] {
                return view->GetLastCompletedUrl().endsWith(path) &&
                       evalJs(view, QStringLiteral("typeof window.external.OA_SMS")) == "function";
            },
            30000));
    }
    // Turns the answer into a string, so a script result of undefined and an empty string both
    // come back as "". An expected "" in the tables covers either.
    QString sms(const QString& a, const QString& b, const QString& command) {
        return evalJs(view, QStringLiteral("window.external.OA_SMS(%1, %2, %3)").arg(js(a), js(b), js(command)))
            .toString();
    }
    // Takes a list of any length, each argument quoted on its own, and returns the raw answer for
    // the caller to convert.
    QVariant msg(const QStringList& args) {
        QStringList quoted;
        for (const QString& a : args)
            quoted << js(a);
        return evalJs(view, QStringLiteral("window.external.OA_MSG(%1)").arg(quoted.join(QLatin1Char(','))));
    }

    // The order of these members matters. portal is built from the address of oa, and view from
    // portal.app and parent. Destruction runs backwards, so gp deletes parent and view, its child
    // widgets, while main, portal and oa still exist.
    testsupport::FakeWebServer oa;
    portaltest::PortalApp portal;
    MainWindow main;
    Grandparent gp;
    QWidget* parent = new QWidget(&gp);
    TestWebView* view = new TestWebView(portal.app->Views(), parent);
};

TEST_F(WebView, OaSmsCommandsAsOneTable) {
    open(QStringLiteral("/page"));
    // The completed page's title arrives first.
    ASSERT_TRUE(waitUntil([&] { return !gp.log.received.isEmpty(); }, 20000));
    // Set ahead of the loop for the FW_CONTENT row, which expects the \r\n to come back as <br/>
    // and the <i> to come back unescaped.
    WebForwardText() = QStringLiteral("line 1\r\nline 2 <i>");
    struct Case {
        const char* a;
        const char* b;
        const char* command;
        QString result;
        QStringList toGrandparent; // "msg/w/l" of what it got
        QStringList toMain;
    };
    // Command names match by exact case: GET_VERSION answers, get_version and Get_Version don't,
    // and reset_hide_search is itself lower case. Numbers that can't be read count as 0, so "wide"
    // gives 2024/0/0. DISC_CREATE tells the main window nothing for 0 or "abc", yet its CLOSE is
    // handled separately: "0" with CLOSE still sends 16/0/0 to the grandparent, while "close"
    // sends nothing.
    const Case cases[] = {
        {"x", "y", "GET_VERSION", "20151209", {}, {}},
        {"", "", "get_version", "", {}, {}},
        {"", "", "Get_Version", "", {}, {}},
        {"", "", "UNKNOWN", "", {}, {}},
        {"640", "480", "SET_SIZE", "", {"2024/640/480"}, {}},
        {"wide", "", "SET_SIZE", "", {"2024/0/0"}, {}},
        {"", "", "SET_MAX", "", {"273/11200/0"}, {}},
        {"", "", "CLOSE_WINDOW", "", {"16/0/0"}, {}},
        {"", "", "close_window", "", {}, {}},
        {"12", "Li Si", "SEND_MSG", "", {}, {"20040/20032/12 Li Si"}},
        {"0", "", "DISC_CREATE", "", {}, {}},
        {"abc", "", "DISC_CREATE", "", {}, {}},
        {"5", "", "DISC_CREATE", "", {}, {"20040/20044/5"}},
        {"5", "CLOSE", "DISC_CREATE", "", {"16/0/0"}, {"20040/20044/5"}},
        {"0", "CLOSE", "DISC_CREATE", "", {"16/0/0"}, {}},
        {"5", "close", "DISC_CREATE", "", {}, {"20040/20044/5"}},
        {"", "", "NAV_TITLE", "", {"1338/0/0 Page <One>"}, {}},
        {"", "", "FW_CONTENT", "line 1<br/>line 2 <i>", {}, {}},
        {"", "", "reset_hide_search", "", {}, {"20065/0/0"}},
    };
    // Flattens each message to one line so that a whole log compares as a string list. The
    // payload, a record's m_text4 or a plain text, follows after a space: message 20040 with 20032
    // and 12 and the payload "Li Si" reads "20040/20032/12 Li Si".
    auto describe = [](const QList<portaltest::Received>& got) {
        QStringList out;
        for (const portaltest::Received& r : got) {
            QString line = QStringLiteral("%1/%2/%3").arg(r.msg).arg(r.wParam).arg(r.lParam);
            if (r.hasRecord)
                line += QLatin1Char(' ') + r.record.m_text4;
            if (r.hasText)
                line += QLatin1Char(' ') + r.text;
            out << line;
        }
        return out;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.a + " " + c.b);
        // Both logs start empty for each row, otherwise a row would be compared with the messages
        // of the rows before it.
        gp.log.received.clear();
        main.log.received.clear();
        EXPECT_EQ(sms(QString::fromUtf8(c.a), QString::fromUtf8(c.b), QString::fromLatin1(c.command)), c.result);
        // Posted messages have arrived once a later script answered.
        evalJs(view, QStringLiteral("true"));
        // Delivers what is still queued on this thread before the logs are compared; without it a
        // row could pass or fail by timing.
        QCoreApplication::processEvents();
        EXPECT_EQ(describe(gp.log.received), c.toGrandparent);
        EXPECT_EQ(describe(main.log.received), c.toMain);
    }
    // Counted over the whole table, so it also shows that the other rows don't hide the search
    // result a second time.
    EXPECT_EQ(main.hides, 1);
}

TEST_F(WebView, OaMsgHandsRecordsToTheMainWindowForEveryListedId) {
    open(QStringLiteral("/page"));
    struct Case {
        QStringList args;
        QStringList expected; // "msg id: text1|text2|text3|text4"
    };
    // The second and third texts change places: arguments B and C arrive as m_text1 = C and
    // m_text2 = B. For SEND_MSG an id counts only when a comma follows it, so "12,34," yields 12
    // and 34, "12,34" only 12, and "12" none. A list that starts with a comma yields nothing.
    // RECEIVE_MSG takes its single id without a comma.
    const Case cases[] = {
        {{"RECEIVE_MSG", "12", "B", "C", "D", "E"}, {"20034 12: C|B|D|E"}},
        {{"SEND_MSG", "12,34,", "B", "C", "D", "E"}, {"20039 12: C|B|D|E", "20039 34: C|B|D|E"}},
        {{"SEND_MSG", "12,34", "B", "C", "D", "E"}, {"20039 12: C|B|D|E"}},
        {{"SEND_MSG", "12", "B", "C", "D", "E"}, {}},
        {{"SEND_MSG", ",12,", "B", "C", "D", "E"}, {}},
        {{"receive_msg", "12", "B", "C", "D", "E"}, {}},
        {{"OTHER", "12", "B", "C", "D", "E"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        main.log.received.clear();
        EXPECT_EQ(msg(c.args).toString(), QString());
        QStringList got;
        for (const portaltest::Received& r : main.log.received) {
            // Must be an ASSERT, since the lines below read the record. The id travels twice, in
            // lParam and in the record, and both have to agree.
            ASSERT_TRUE(r.hasRecord);
            EXPECT_EQ(r.lParam, r.record.m_id);
            got << QStringLiteral("%1 %2: %3|%4|%5|%6")
                       .arg(r.msg)
                       .arg(r.record.m_id)
                       .arg(r.record.m_text1, r.record.m_text2, r.record.m_text3, r.record.m_text4);
        }
        EXPECT_EQ(got, c.expected);
    }
}

TEST_F(WebView, OpenUrlOpensOnlyWebAddressesSizedByItsText) {
    open(QStringLiteral("/page"));
    portaltest::WindowFactory factory;
    struct Case {
        const char* url;
        const char* size;
        const char* command;
        QString expectedUrl; // empty: nothing opens
        int notify;
        // A refused address is written to the log, so that a page's attempt can be traced.
        bool logged = false;
        // How the window shows: show command, custom size flag, width, height; a show command of
        // 0 is not looked at (the default size depends on the screen).
        int show = 0, custom = 0, width = 0, height = 0;
    };
    // A path is completed with the server's address, and a full address is kept as given, even
    // with its leading blank. The size is "width,height" or MAX: "300,200" with OPEN_URL is
    // expected as 400 by 300, "500,350" with SET_OFFSET stays as it is. Refusal covers file: and
    // javascript: in either spelling, for both commands.
    const Case cases[] = {
        {"/general/a.php", "", "OPEN_URL", oa.url(QStringLiteral("/general/a.php")), 0},
        {" http://127.0.0.2/b", "300,200", "OPEN_URL", QStringLiteral(" http://127.0.0.2/b"), 0, false, 1, 1, 400, 300},
        {"https://example.test/c", "MAX", "OPEN_URL", QStringLiteral("https://example.test/c"), 1, false, 3, 0, 0, 0},
        {"/general/d.php", "500,350", "SET_OFFSET", oa.url(QStringLiteral("/general/d.php")), 0, false, 1, 1, 500, 350},
        {"file:///etc/passwd", "", "OPEN_URL", QString(), 0, true},
        {"javascript:alert(1)", "MAX", "OPEN_URL", QString(), 0, true},
        {"JavaScript:alert(1)", "", "SET_OFFSET", QString(), 0, true},
        {"/x", "", "open_url", QString(), 0},
    };
    const QString logPath = portal.app->GetLog().GetFilePath(QDateTime::currentDateTime());
    // Number of windows expected so far. A refused row must leave it unchanged and an accepted one
    // must add exactly one, so a second window or one opened by a refused address is noticed.
    size_t opened = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.url);
        EXPECT_EQ(sms(QString::fromLatin1(c.url), QString::fromLatin1(c.size), QString::fromLatin1(c.command)),
                  QString());
        if (c.expectedUrl.isEmpty()) {
            EXPECT_EQ(factory.windows.size(), opened);
            if (c.logged) {
                // Read afresh for each refused row. The file still holds the earlier refusals, but
                // the addresses of the logged rows all differ, if only by case, so an older line
                // can't satisfy the check.
                const QString log = QString::fromUtf8(testsupport::TempProgramFolder::readFile(logPath));
                EXPECT_TRUE(log.contains(QStringLiteral("\"%1\", which is not a web address; nothing was opened.")
                                             .arg(QString::fromLatin1(c.url))))
                    << log.toStdString();
            }
            continue;
        }
        // An ASSERT because the checks below use back(), which would be the previous row's window,
        // or none at all, if nothing had opened.
        ASSERT_EQ(factory.windows.size(), ++opened);
        EXPECT_EQ(factory.windows.back()->url, c.expectedUrl);
        EXPECT_EQ(factory.windows.back()->m_notifyOnClose, c.notify);
        EXPECT_EQ(factory.windows.back()->m_newWindow, 1);
        if (c.show) {
            EXPECT_EQ(factory.windows.back()->shown, c.show);
            EXPECT_EQ(factory.windows.back()->m_customSize, c.custom);
            EXPECT_EQ(factory.windows.back()->m_width, c.width);
            EXPECT_EQ(factory.windows.back()->m_height, c.height);
        }
    }
}

// The second server serves the same page as the fixture's, so a difference in what the page gets
// comes from its origin alone.
TEST_F(WebView, APageOfAnotherOriginGetsNoExternal) {
    testsupport::FakeWebServer stranger;
    stranger.serve("/page", 200, kPage, "text/html");
    view->Navigate(QUrl(stranger.url(QStringLiteral("/page"))));
    // open() can't be used here: it waits for OA_SMS to appear, which this page must never see.
    ASSERT_TRUE(waitUntil([&] { return view->GetLastCompletedUrl().startsWith(stranger.baseUrl()); }, 30000));
    // The && form gives "undefined" both when window.external is undefined and when it is the
    // browser's own object without our calls.
    EXPECT_EQ(evalJs(view, QStringLiteral("typeof (window.external && window.external.OA_SMS)")).toString(),
              QStringLiteral("undefined"));
    EXPECT_EQ(evalJs(view, QStringLiteral("typeof (window.external && window.external.OA_MSG)")).toString(),
              QStringLiteral("undefined"));
}

TEST_F(WebView, CtrlWAndWindowCloseCloseTheGrandparent) {
    open(QStringLiteral("/page"));
    gp.log.received.clear();
    // Qt WebEngine takes keyboard and mouse input in a child widget that is the view's focus
    // proxy, so the events go there when it exists.
    QWidget* keys = view->WebView()->focusProxy() ? view->WebView()->focusProxy() : view->WebView();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_W, Qt::ControlModifier, QStringLiteral("w"));
    QCoreApplication::sendEvent(keys, &press);
    ASSERT_TRUE(waitUntil([&] { return !gp.log.received.isEmpty(); }, 5000));
    EXPECT_EQ(gp.log.received[0].msg, oamsg::kClose);
    // A plain W is the page's.
    gp.log.received.clear();
    // Nothing is checked right after this key. If it closed the window too, the log would hold two
    // messages below, and the size check of 1 would fail.
    QKeyEvent plain(QEvent::KeyPress, Qt::Key_W, Qt::NoModifier, QStringLiteral("w"));
    QCoreApplication::sendEvent(keys, &plain);
    // The trailing true gives the script a plain value to answer with.
    evalJs(view, QStringLiteral("window.close(); true"));
    ASSERT_TRUE(waitUntil([&] { return !gp.log.received.isEmpty(); }, 20000));
    ASSERT_EQ(gp.log.received.size(), 1);
    EXPECT_EQ(gp.log.received[0].msg, oamsg::kClose);
    // A click on the page tells the window (it hides its share toolbar).
    gp.log.received.clear();
    QMouseEvent click(QEvent::MouseButtonPress, QPointF(20, 20), QPointF(20, 20), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(keys, &click);
    ASSERT_TRUE(waitUntil([&] { return !gp.log.received.isEmpty(); }, 5000));
    EXPECT_EQ(gp.log.received[0].msg, 1349u);
}

TEST_F(WebView, ADroppedFileLeavesThePage) {
    open(QStringLiteral("/page"));
    const QString before = view->GetLocationURL();
    const QString file = portal.folder.root() + QStringLiteral("/dropped.html");
    // The file really exists, so a page that stays put does so because the drop was swallowed and
    // not because there was nothing to load.
    testsupport::TempProgramFolder::writeFile(file, "<html><body>dropped</body></html>");
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(file)});
    // A drop can land on the view or on its input widget, so both are tried; the proxy may be
    // null.
    for (QWidget* target : {static_cast<QWidget*>(view->WebView()), view->WebView()->focusProxy()}) {
        if (!target)
            continue;
        const QPoint at(50, 50);
        QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &enter);
        EXPECT_TRUE(enter.isAccepted());
        // The source offers copy and move, and the view is expected to accept with move.
        EXPECT_EQ(enter.dropAction(), Qt::MoveAction);
        QDropEvent drop(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &drop);
        EXPECT_TRUE(drop.isAccepted());
    }
    // A round trip to the page, which gives a navigation started by the drop a chance to show
    // before the address and the body are compared.
    evalJs(view, QStringLiteral("true"));
    EXPECT_EQ(view->GetLocationURL(), before);
    EXPECT_EQ(evalJs(view, QStringLiteral("document.body.textContent")).toString(), QStringLiteral("page"));
}

TEST_F(WebView, TheTitleReachesTheGrandparentAsItsOwnCopy) {
    // Cleared before opening, so that the count of 1 below covers the whole load and a title sent
    // twice would fail.
    gp.log.received.clear();
    open(QStringLiteral("/page"));
    ASSERT_TRUE(waitUntil([&] { return !gp.log.received.isEmpty(); }, 20000));
    ASSERT_EQ(gp.log.received.size(), 1);
    EXPECT_EQ(gp.log.received[0].msg, oamsg::kWebPageTitle);
    EXPECT_TRUE(gp.log.received[0].hasText);
    EXPECT_EQ(gp.log.received[0].text, QStringLiteral("Page <One>"));
    // A page without a title sends none (the browser's fallback to the address does not count).
    oa.serve("/untitled", 200, "<html><body>x</body></html>", "text/html");
    gp.log.received.clear();
    open(QStringLiteral("/untitled"));
    // Nothing can be waited for when no message is expected. The script's answer and the event
    // loop run give a late title the chance to arrive before the log is found empty.
    evalJs(view, QStringLiteral("true"));
    QCoreApplication::processEvents();
    EXPECT_TRUE(gp.log.received.isEmpty());
}

TEST_F(WebView, ThePlaceholderShowsTheWaitingPicture) {
    view->OnInitialUpdate();
    ASSERT_TRUE(waitUntil(
        [&] {
            // Yields the width only once the picture has loaded. A missing element, a picture
            // still loading or a broken one gives false or 0, which toInt turns into 0, so the
            // wait goes on.
            return evalJs(view, QStringLiteral("(function () { var i = document.getElementById("
                                               "'wait'); return !!i && i.complete && "
                                               "i.naturalWidth; })()"))
                       .toInt() == 39;
        },
        30000));
    EXPECT_EQ(evalJs(view, QStringLiteral("getComputedStyle(document.body).backgroundColor")).toString(),
              QStringLiteral("rgb(237, 248, 254)"));
    // Our own page: its calls are there too.
    EXPECT_EQ(evalJs(view, QStringLiteral("window.external.OA_SMS('', '', 'GET_VERSION')")).toString(),
              QStringLiteral("20151209"));
}

TEST_F(WebView, MenuAndSearchCommandsReachTheMainPanelsPage) {
    // This page stands in for the portal: vantrel_js notes the arguments of each call and would
    // answer a search with "more:q". The empty answer expected below therefore can't come from the
    // page having nothing to say.
    oa.serve("/portal", 200,
             "<html><body><script>window.jsCalls = [];"
             "function vantrel_js() { window.jsCalls.push(Array.prototype.slice.call(arguments));"
             " return arguments[0] === 'vantrel_search_more' ? 'more:' + arguments[1] : 7; }</script></body></html>",
             "text/html");
    CVantrelView panel(*portal.app);
    panel.Navigate(QUrl(oa.url(QStringLiteral("/portal"))));
    // The panel is handed to the main window only after its page has defined vantrel_js; a call
    // made earlier would find no function to run.
    ASSERT_TRUE(waitUntil(
        [&] {
            return panel.HasCompletedDocument() &&
                   evalJs(&panel, QStringLiteral("typeof vantrel_js")).toString() == "function";
        },
        30000));
    main.panel = &panel;
    open(QStringLiteral("/page"));
    // The second argument isn't always passed on unchanged: "2" is expected to reach the panel as
    // "0", while "5" in the next call stays "5".
    EXPECT_EQ(sms(QStringLiteral("m1"), QStringLiteral("2"), QStringLiteral("click_menu")), QString());
    EXPECT_EQ(sms(QStringLiteral("m2"), QStringLiteral("5"), QStringLiteral("click_menu")), QString());
    // The panel's page cannot answer while this page waits: the call is made, the answer empty.
    EXPECT_EQ(sms(QStringLiteral("q"), QStringLiteral("3"), QStringLiteral("vantrel_search_more")), QString());
    // The panel's page runs the calls in its own time, so the test waits for all three and then
    // compares them in the order they were made.
    ASSERT_TRUE(waitUntil([&] { return evalJs(&panel, QStringLiteral("window.jsCalls.length")).toInt() == 3; }, 20000));
    const QString calls = QString::fromUtf8(
        QJsonDocument(QJsonArray::fromVariantList(evalJs(&panel, QStringLiteral("window.jsCalls")).toList()))
            .toJson(QJsonDocument::Compact));
    EXPECT_EQ(calls, QStringLiteral(R"([["click_menu","m1","0"],["click_menu","m2","5"],)"
                                    R"(["vantrel_search_more","q","3"]])"));
    // panel is a local and dies when this test body ends, whereas main lives on until the fixture
    // is torn down.
    main.panel = nullptr;
}

} // namespace
