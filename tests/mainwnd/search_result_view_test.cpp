/*
 * Checks the search popup and the script bridge against real web pages: script run through evalJs
 * reads or changes the page, and the answers are compared with what the C++ side expects. The
 * popup cases share one dialog built from the four users in Org, so searches and entries made in
 * one case are still there in the next. The bridge cases load pages from two local HTTP servers,
 * the first acting as the views' own server and the second as a foreign one. Pages and messages
 * work asynchronously, so a case waits for a condition before it compares.
 */
#include "core/view_messages.h"
#include "core/xml_document.h"
#include "directory/element.h"
#include "directory/search_result_dlg.h"
#include "directory/search_result_view.h"
#include "support/fake_web_server.h"
#include "support/view_server.h"
#include "tests/webview/browser_test_util.h"
#include "webview/res_scheme.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QTest>
#include <QWebEnginePage>
#include <gtest/gtest.h>
#include <memory>

using testsupport::evalJs;
using testsupport::RecordingBrowserWindow;
using testsupport::waitUntil;

namespace {

// A name that breaks naive quoting in HTML, in script strings and in JSON.
const QString kAwkwardName =
    QStringLiteral("O'Neil \"Q\" back\\slash </script> line") + QChar(0x2028) + QStringLiteral("sep");

// The small organisation behind the popup. The document is declared before the unit parsed from
// it, so it is destroyed after the unit.
struct Org {
    CXmlDocument doc;
    CElementUnit unit;
    Org() {
        // Three names begin with "Ann" and one does not, so a search for "ann" gives three lines
        // and "bob" gives one. The ids 1 to 4 in the user elements are the ones Shared passes to
        // AddEntry.
        doc.LoadXml(QStringLiteral("<org a=\"1\" b=\"Unit\"><d a=\"10\" b=\"Sales\">"
                                   "<u a=\"1\" b=\"Anna\" d=\"0\" k=\"13900002222\"/>"
                                   "<u a=\"2\" b=\"Annabel\" d=\"1\"/>"
                                   "<u a=\"3\" b=\"Annette\" d=\"1\"/>"
                                   "<u a=\"4\" b=\"Bob\" d=\"1\"/></d></org>"));
        unit.ParseXml(*doc.GetRootElement(), nullptr);
    }
};

// One popup for the suite: its page takes long to start, and a fault in one case does not
// depend on the page being fresh. It searches at once, before its page can have loaded.
struct Shared {
    // Declared before dlg because the dialog's lookup function reads org through the captured this
    // pointer. Members are destroyed in reverse order, so the dialog goes first and cannot look up
    // a user in a destroyed unit. The object must also stay at its address while the dialog lives.
    Org org;
    std::unique_ptr<CSearchResultDlg> dlg;
    // Starts as true so that the check in the first case passes only if the constructor really
    // found the page not ready.
    bool loadedWhenSearched = true;
    Shared() {
        dlg = std::make_unique<CSearchResultDlg>(
            nullptr, [this](int32_t uid) -> const CElementUser* { return org.unit.FindUserById(uid); },
            testsupport::ViewServer());
        // The last argument is the user's id. It comes back in the WM_OPEN_USER message when the
        // line is opened, so it has to match the id in Org.
        dlg->AddEntry(QStringLiteral("Anna"), {}, {}, QStringLiteral("13900002222"), {}, {}, 1);
        dlg->AddEntry(QStringLiteral("Annabel"), {}, {}, {}, {}, {}, 2);
        dlg->AddEntry(QStringLiteral("Annette"), {}, {}, {}, {}, {}, 3);
        dlg->AddEntry(QStringLiteral("Bob"), {}, {}, {}, {}, {}, 4);
        // Read before Search, since it records the state of the page at the moment of the search.
        loadedWhenSearched = dlg->View()->IsDisplayReady();
        dlg->Search(QStringLiteral("ann"));
    }
};

// A plain pointer, so TearDownTestSuite decides when the popup goes and it does not linger until
// static objects are destroyed.
Shared* g_shared = nullptr;

// Builds the popup on the first call and returns the same one afterwards. Cases must therefore not
// count on an untouched list: they run their own search, apart from the first one, which checks
// the constructor's search.
Shared& shared() {
    if (!g_shared)
        g_shared = new Shared;
    return *g_shared;
}

class SearchResultPopup : public ::testing::Test {
protected:
    // The page goes before the browser profile does.
    static void TearDownTestSuite() {
        // Deleting null does nothing, so this also holds when no case has called shared(). The
        // pointer is reset so that a later call would build a new popup instead of returning a
        // deleted one.
        delete g_shared;
        g_shared = nullptr;
    }
};

// Reads the visible names from the page in document order. querySelectorAll returns a NodeList,
// which has no map of its own, so the array method is borrowed through call.
QStringList shownNames(CSearchResultView* view) {
    return evalJs(view, QStringLiteral("Array.prototype.map.call(document.querySelectorAll('#DISPLAY a.item "
                                       ".subject'), function (e) { return e.textContent; })"))
        .toStringList();
}

// Gives the zero-based position of the highlighted line. With no highlighted line querySelector
// yields null, which indexOf does not find, so the result is -1.
int activeLine(CSearchResultView* view) {
    return evalJs(view, QStringLiteral("Array.prototype.indexOf.call(document.querySelectorAll('a.item'), "
                                       "document.querySelector('a.item.item-active'))"))
        .toInt();
}

// Polls the page until the whole list matches, order included. One surplus or missing name keeps
// it waiting, and after 30 seconds it returns false.
bool waitForNames(CSearchResultView* view, const QStringList& names) {
    return waitUntil([&] { return shownNames(view) == names; }, 30000);
}

// The last part of the path chooses the resource, and a PNG folder before it chooses the picture
// kind. Without that folder 737 maps to a page and 235 to a script, while whatever comes earlier
// in the path has no influence. An id with no matching resource gives an empty string.
TEST(ResScheme, ServesResourcesByIdWhateverThePath) {
    EXPECT_EQ(ResourceFileFor(ResourceUrl(737)), QStringLiteral(":/html/737.html"));
    EXPECT_EQ(ResourceFileFor(QUrl(QStringLiteral("res:///elsewhere/prog.exe/235"))), QStringLiteral(":/js/235.js"));
    EXPECT_EQ(ResourceFileFor(QUrl(QStringLiteral("res:///x/PNG/862"))), QStringLiteral(":/png/862.png"));
    EXPECT_EQ(ResourceFileFor(QUrl(QStringLiteral("res:///x/PNG/737"))), QString()) << "no picture 737";
    EXPECT_EQ(ResourceFileFor(QUrl(QStringLiteral("res:///x/99999"))), QString());
    // Here the last part is "737.html" and not a bare number, so nothing is served although page
    // 737 exists.
    EXPECT_EQ(ResourceFileFor(QUrl(QStringLiteral("res:///x/../737.html"))), QString());
    // Every picture the result page names is there.
    QFile page(QStringLiteral(":/html/737.html"));
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(page.readAll());
    // Both ends count, so 19 pictures must be present. The files are checked by number; the page
    // text is searched for two of them only.
    for (int id = 861; id <= 879; ++id)
        EXPECT_TRUE(QFile::exists(QStringLiteral(":/png/%1.png").arg(id))) << id;
    EXPECT_TRUE(text.contains(QStringLiteral("url(862)")) && text.contains(QStringLiteral("url(861)")));
}

// Shows that a search made before the page is ready is kept and applied later. It calls no Search
// itself, so it needs the constructor's "ann" to be the latest search and must run before a case
// that searches for something else.
TEST_F(SearchResultPopup, SearchTypedBeforeThePageLoadedShowsOnceItLoads) {
    Shared& s = shared();
    EXPECT_FALSE(s.loadedWhenSearched);
    ASSERT_TRUE(
        waitForNames(s.dlg->View(), {QStringLiteral("Anna"), QStringLiteral("Annabel"), QStringLiteral("Annette")}));
    EXPECT_EQ(
        evalJs(s.dlg->View(), QStringLiteral("document.querySelector('#nav_user .count').textContent")).toString(),
        QStringLiteral("3"));
    // Nothing in this case calls show(), so the popup must have become visible through the search.
    EXPECT_TRUE(s.dlg->isVisible());
    // jQuery from the resources is there: the page's own handlers depend on it.
    EXPECT_EQ(evalJs(s.dlg->View(), QStringLiteral("typeof jQuery")).toString(), QStringLiteral("function"));
}

TEST_F(SearchResultPopup, UpAndDownWrapAtBothEnds) {
    Shared& s = shared();
    // Three names match, yet the expected result is 1, so the return value must not be read as the
    // number of matches. The new search also gives the key steps below a list with no active line.
    ASSERT_EQ(s.dlg->Search(QStringLiteral("ann")), 1);
    ASSERT_TRUE(
        waitForNames(s.dlg->View(), {QStringLiteral("Anna"), QStringLiteral("Annabel"), QStringLiteral("Annette")}));
    // One key press and the zero-based line expected to be active after it. Key codes are 38 for
    // Up, 40 for Down and 13 for Enter. The steps build on one another: from no active line, 38
    // gives 2, 40 gives 0, 40 gives 1, 38 gives 0, 38 gives 2, 13 leaves 2 and 40 gives 0.
    struct Step {
        int key;
        int line;
    };
    // No line active: Up goes to the last; Down from the last wraps to the first; Up from the
    // first wraps to the last. Other keys change nothing.
    const Step steps[] = {{38, 2}, {40, 0}, {40, 1}, {38, 0}, {38, 2}, {13, 2}, {40, 0}};
    for (const Step& step : steps) {
        // The page answers through a callback, so the active line is read only after this flag is
        // set. Reading it earlier could still see the previous step's line.
        bool done = false;
        s.dlg->View()->CallJScript1(QStringLiteral("set_item_active"), QString::number(step.key),
                                    [&](const QVariant&) { done = true; });
        ASSERT_TRUE(waitUntil([&] { return done; }, 20000));
        EXPECT_EQ(activeLine(s.dlg->View()), step.line) << "after key " << step.key;
    }
    // activeLine finds just the first highlighted line, so this count is what shows that moving on
    // takes the highlight off the old line.
    EXPECT_EQ(evalJs(s.dlg->View(), QStringLiteral("document.querySelectorAll('a.item-active').length")).toInt(), 1);

    // Optional: a picture of the popup with its results for a person to look at.
    const QByteArray folder = qgetenv("VANTREL_SCREENSHOTS");
    // Without the environment variable the case ends here, and the picture has no bearing on the
    // result otherwise.
    if (!folder.isEmpty()) {
        s.dlg->show();
        QTest::qWait(0);
        QImage shot;
        // The result is ignored on purpose of the optional picture: after 10 seconds without the
        // highlight, the last grab is saved as it is.
        waitUntil(
            [&] {
                shot = s.dlg->grab().toImage();
                // The page has painted once its first line shows the highlight colour.
                return shot.pixelColor(shot.width() / 2, 70) != QColor(142, 142, 142) &&
                       shot.pixelColor(shot.width() / 2, 70) != QColor(Qt::white);
            },
            10000);
        QDir().mkpath(QString::fromLocal8Bit(folder));
        shot.save(QString::fromLocal8Bit(folder) + QStringLiteral("/search_result_popup.png"));
    }
}

TEST_F(SearchResultPopup, ClickOpensTheUserThenHidesThePopup) {
    Shared& s = shared();
    // A new recorder for this case, so the messages counted below are not mixed with those of an
    // earlier case.
    RecordingBrowserWindow main;
    ASSERT_EQ(s.dlg->Search(QStringLiteral("bob")), 1);
    ASSERT_TRUE(waitForNames(s.dlg->View(), {QStringLiteral("Bob")}));
    // click() itself returns undefined; the closing true gives the script a definite value to hand
    // back.
    evalJs(s.dlg->View(), QStringLiteral("document.querySelector('a.item').click(); true"));
    ASSERT_TRUE(waitUntil([&] { return main.sent.size() >= 3; }, 20000));
    // The 4 is Bob's id from Org. Comparing whole lists fixes the order of the three entries as
    // well as their content.
    const QList<RecordingBrowserWindow::Sent> expected = {{WM_OPEN_USER, 1024, 4}, {0, 0, 0}, {WM_HIDE_SEARCH, 0, 0}};
    EXPECT_EQ(main.sent, expected) << "open first, then the popup hidden and the main window told";
    EXPECT_EQ(main.hides, 1);
}

TEST_F(SearchResultPopup, HeaderCollapsesItsListAndEnterInThePageOpensTheActiveLine) {
    Shared& s = shared();
    RecordingBrowserWindow main;
    CSearchResultView* view = s.dlg->View();
    ASSERT_EQ(s.dlg->Search(QStringLiteral("ann")), 1);
    ASSERT_TRUE(waitForNames(view, {QStringLiteral("Anna"), QStringLiteral("Annabel"), QStringLiteral("Annette")}));
    // Evaluates to a pair: whether the header carries the collapse class, and the computed display
    // of its list. Checking both shows that the class really hides the list and is not just a
    // mark.
    const QString state = QStringLiteral("[document.querySelector('#nav_user a').classList.contains('collapse'), "
                                         "getComputedStyle(document.getElementById('container_user')).display]");
    evalJs(view, QStringLiteral("document.getElementById('nav_user').click(); true"));
    EXPECT_EQ(evalJs(view, state).toList(), (QVariantList{true, QStringLiteral("none")}));
    evalJs(view, QStringLiteral("document.getElementById('nav_user').click(); true"));
    EXPECT_EQ(evalJs(view, state).toList(), (QVariantList{false, QStringLiteral("block")}));

    // Keys in the page: Down picks the first line, other keys are swallowed, Enter opens it.
    const QString key = QStringLiteral("(function (code) { var e = new KeyboardEvent('keydown', {bubbles: true, "
                                       "cancelable: true}); Object.defineProperty(e, 'keyCode', {get: function () "
                                       "{ return code; }}); return document.body.dispatchEvent(e); })(%1)");
    // dispatchEvent returns false when a handler cancelled the event, so false means the key was
    // swallowed. The script defines keyCode by hand because the KeyboardEvent constructor does not
    // fill it from its options.
    EXPECT_FALSE(evalJs(view, key.arg(40)).toBool()) << "Down is swallowed";
    EXPECT_FALSE(evalJs(view, key.arg(65)).toBool()) << "other keys are swallowed";
    // Still the first line, so key 65 was swallowed without moving the highlight.
    EXPECT_EQ(activeLine(view), 0);
    evalJs(view, key.arg(13));
    ASSERT_TRUE(waitUntil([&] { return main.sent.size() >= 3; }, 20000));
    // The first line is Anna, whose id is 1.
    EXPECT_EQ(main.sent.first(), (RecordingBrowserWindow::Sent{WM_OPEN_USER, 1024, 1}));
}

TEST_F(SearchResultPopup, AwkwardTextArrivesIntactInAllDirections) {
    Shared& s = shared();
    CSearchResultView* view = s.dlg->View();
    // No search comes first in this case, so it has to wait for the page before defining a
    // function in it.
    ASSERT_TRUE(waitUntil([&] { return view->IsDisplayReady(); }, 30000));

    // Into the page as a script argument.
    evalJs(view, QStringLiteral("window.echo_arg = function (t) { return t; }; true"));
    QVariant echoed;
    bool done = false;
    // The name must become a script literal on its way in, where an unescaped quote, backslash or
    // line separator would end or change it. The page function returns its argument untouched, so
    // the answer shows what the page received.
    view->CallJScript1(QStringLiteral("echo_arg"), kAwkwardName, [&](const QVariant& v) {
        echoed = v;
        done = true;
    });
    ASSERT_TRUE(waitUntil([&] { return done; }, 20000));
    EXPECT_EQ(echoed.toString(), kAwkwardName);

    // Out of the page through window.external and back as its answer.
    QJsonArray received;
    // The script names the command in the third argument of OA_SMS, and its first argument arrives
    // as args.at(0). Whatever the handler returns becomes the result of the call in the page.
    view->AddSmsCommand(QStringLiteral("echo_test"), [&](const QJsonArray& args) {
        received = args;
        return args.at(0);
    });
    // This literal is escaped by hand, so the leg out of the page does not lean on the program's
    // own escaping. For example, the page's source holds back\\slash, which it reads as
    // back\slash. It needs echo_arg from the step above.
    const QVariant back =
        evalJs(view, QStringLiteral("window.external.OA_SMS(window.echo_arg(%1), '', 'echo_test')")
                         .arg(QStringLiteral("\"O'Neil \\\"Q\\\" back\\\\slash </script> line\\u2028sep\"")));
    EXPECT_EQ(received.at(0).toString(), kAwkwardName);
    EXPECT_EQ(back.toString(), kAwkwardName);

    // Through the result list as a user's name.
    s.dlg->AddEntry(kAwkwardName, {}, {}, {}, {}, {}, 1);
    // The lower-case query finds "O'Neil", so case is ignored and the apostrophe is matched like
    // other text. The entry stays in the shared popup afterwards.
    ASSERT_EQ(s.dlg->Search(QStringLiteral("o'neil")), 1);
    EXPECT_TRUE(waitForNames(view, {kAwkwardName}));
}

// Pages served over HTTP: the OA server's own and a stranger's.
class BridgeOrigins : public ::testing::Test {
protected:
    // Both servers offer the same plain page, so a difference in what it may call comes from where
    // it was loaded. The other three pages nest a frame in a frame, with the failing script in the
    // innermost.
    static void SetUpTestSuite() {
        oa = new testsupport::FakeWebServer;
        other = new testsupport::FakeWebServer;
        const std::string plain = "<html><head><title>t</title></head><body>page</body></html>";
        oa->serve("/page.html", 200, plain, "text/html");
        other->serve("/page.html", 200, plain, "text/html");
        oa->serve("/outer.html", 200, "<html><body><iframe src=\"/middle.html\"></iframe></body></html>", "text/html");
        oa->serve("/middle.html", 200, "<html><body><iframe src=\"/inner.html\"></iframe></body></html>", "text/html");
        // The exception ends only its own script element. The second one still runs and sets
        // innerDone on the top window, which tells a waiting case that the error has already been
        // thrown.
        oa->serve("/inner.html", 200,
                  "<html><body><script>top.innerRan = 1; throw new Error('boom');</script>"
                  "<script>top.innerDone = 1;</script></body></html>",
                  "text/html");
    }
    static void TearDownTestSuite() {
        delete oa;
        delete other;
    }
    // Connects before navigating so that the signal cannot be missed, and drops the connection
    // after one load. The signal's success flag is ignored: true means that loading ended, not
    // that it succeeded.
    static bool load(CKemHtmlView& view, const QString& url) {
        bool finished = false;
        QObject::connect(
            view.WebView()->page(), &QWebEnginePage::loadFinished, &view, [&](bool) { finished = true; },
            Qt::SingleShotConnection);
        view.Navigate(QUrl(url));
        return waitUntil([&] { return finished; }, 30000);
    }
    static testsupport::FakeWebServer* oa;
    static testsupport::FakeWebServer* other;
    // The views' context: the first fake is their OA server.
    static ViewContext views() { return testsupport::ViewServer(oa->baseUrl()); }
};
testsupport::FakeWebServer* BridgeOrigins::oa = nullptr;
testsupport::FakeWebServer* BridgeOrigins::other = nullptr;

// Uses one view for both servers, so the bridge must be withdrawn when the view moves to a foreign
// page. The counter shows whether a call reached the C++ handler, whatever the page was told.
TEST_F(BridgeOrigins, OnlyTheServersOwnPagesGetWindowExternal) {
    RecordingBrowserWindow main;
    CWebHtmlView view(views());
    int calls = 0;
    view.AddSmsCommand(QStringLiteral("count"), [&](const QJsonArray&) {
        ++calls;
        return QJsonValue(QStringLiteral("yes"));
    });

    ASSERT_TRUE(load(view, oa->url(QStringLiteral("/page.html"))));
    EXPECT_EQ(evalJs(&view, QStringLiteral("typeof window.external.OA_SMS")).toString(), QStringLiteral("function"));
    EXPECT_EQ(evalJs(&view, QStringLiteral("window.external.OA_SMS('', '', 'count')")).toString(),
              QStringLiteral("yes"));
    EXPECT_EQ(calls, 1);

    ASSERT_TRUE(load(view, other->url(QStringLiteral("/page.html"))));
    EXPECT_EQ(evalJs(&view, QStringLiteral("typeof window.external.OA_SMS")).toString(), QStringLiteral("undefined"));
    EXPECT_EQ(evalJs(&view, QStringLiteral("typeof window.external.OA_MSG")).toString(), QStringLiteral("undefined"));
    // A page that forges the bridge's prompt by hand is refused too.
    const QString forged = QStringLiteral("String(window.prompt(%1, JSON.stringify({call: 'OA_SMS', args: ['', '', "
                                          "'count']})))")
                               .arg(QStringLiteral("\"%1\"").arg(ScriptBridge::PromptText()));
    // String() turns the null of a refused prompt into the text "null", which can be told apart
    // from an empty answer.
    EXPECT_EQ(evalJs(&view, forged).toString(), QStringLiteral("null"));
    EXPECT_EQ(calls, 1);
}

TEST_F(BridgeOrigins, ErrorInAFrameInsideAFrameStaysSilent) {
    // The first pass is the control: it proves that an error two frames deep is counted when
    // silencing is off. Without it, the zero in the second pass could simply mean that such errors
    // are not noticed.
    for (const bool silence : {false, true}) {
        CWebHtmlView view(views());
        // Set before loading, because the failing script runs while the page loads.
        view.SetSilenceScriptErrors(silence);
        ASSERT_TRUE(load(view, oa->url(QStringLiteral("/outer.html"))));
        ASSERT_TRUE(waitUntil([&] { return evalJs(&view, QStringLiteral("window.innerDone === 1")).toBool(); }, 30000));
        if (!silence) {
            // Without the handlers the error does reach the view: the check below can see one.
            EXPECT_TRUE(waitUntil([&] { return view.ScriptErrorsSeen() > 0; }, 20000));
            continue;
        }
        // One more round trip to the page before the counter is read, since an error report would
        // arrive asynchronously.
        evalJs(&view, QStringLiteral("true"));
        EXPECT_EQ(view.ScriptErrorsSeen(), 0);
        // The frames' own handlers are in place too.
        EXPECT_EQ(evalJs(&view, QStringLiteral("typeof window.frames[0].frames[0].onerror")).toString(),
                  QStringLiteral("function"));
    }
}

TEST_F(BridgeOrigins, DocumentCompleteTellsTheParentAndPostsTheTitle) {
    // Notes message numbers in order of arrival and keeps the latest string carried by one.
    // valueAs gives null for a message without a string, and then the title stays as it was.
    struct Recorder : platform::MessageReceiver<QWidget> {
        using MessageReceiver::MessageReceiver;
        QList<uint32_t> got;
        QString title;
        intptr_t onMessage(platform::Message& m) override {
            got.append(m.msg);
            if (auto* t = m.valueAs<QString>())
                title = *t;
            return 0;
        }
    };
    Recorder grand;
    Recorder parent(&grand);
    // The parent widget owns the view and deletes it. As parent is declared after grand, it is
    // destroyed first and has left grand's children by then.
    auto* view = new CWebHtmlView(views(), &parent);
    ASSERT_TRUE(load(*view, oa->url(QStringLiteral("/page.html"))));
    // The title is posted and can arrive after load() has returned, so it needs its own wait. It
    // goes to the grandparent, while the completion message goes to the direct parent.
    ASSERT_TRUE(waitUntil([&] { return grand.got.contains(WM_VIEW_TITLE); }));
    EXPECT_TRUE(parent.got.contains(WM_VIEW_DOCUMENT_COMPLETE));
    EXPECT_EQ(grand.title, QStringLiteral("t"));
    EXPECT_EQ(view->GetLastCompletedUrl(), oa->url(QStringLiteral("/page.html")));
}

} // namespace
