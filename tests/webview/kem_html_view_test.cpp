// The browser view base against real pages: the OA server's (a fake on 127.0.0.1), a stranger's
// on another port, and our own res pages.

#include "browser/doc_host_site.h"
#include "core/qn_utility_folders.h"
#include "media/voice_msg_recorder.h"
#include "platform/codepage.h"
#include "platform/http.h"
#include "platform/ui.h"
#include "skin/message_box.h"
#include "support/fake_web_server.h"
#include "support/temp_program_folder.h"
#include "support/view_server.h"
#include "tests/webview/browser_test_util.h"
#include "webview/drop_html_view.h"
#include "webview/page_script.h"
#include "webview/res_scheme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <gtest/gtest.h>
#include <memory>

using testsupport::evalJs;
using testsupport::waitUntil;

namespace {

// Texts that break naive quoting in HTML, in script strings and in JSON.
const QStringList kHostile = {
    QStringLiteral("say \"hi\""),
    QStringLiteral("back\\slash\\"),
    QStringLiteral("</script><script>window.injected=1</script>"),
    QStringLiteral("line") + QChar(0x2028) + QStringLiteral("sep") + QChar(0x2029),
    QStringLiteral("'); window.injected=1; ('"),
    QStringLiteral("中文 温馨提示"),
    QString::fromUtf8("emoji \xF0\x9F\x98\x80"),
};

// Collects the warnings written while it lives.
struct LogCapture {
    // A Qt message handler is a plain function pointer, so the lambda below can capture nothing
    // and has to reach its list through a static. Captures therefore share one list and must not
    // overlap: a second one would clear the lines of the first.
    static QStringList& lines() {
        static QStringList l;
        return l;
    }
    QtMessageHandler previous;
    LogCapture() {
        lines().clear();
        // While a capture lives, messages go to this handler alone and are not passed on to the
        // previous one. Only warnings are kept, so a text logged at another level is not found by
        // count().
        previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
            if (type == QtWarningMsg)
                lines() << text;
        });
    }
    ~LogCapture() { qInstallMessageHandler(previous); }
    int count(const QString& part) const {
        int n = 0;
        for (const QString& l : lines())
            n += l.contains(part) ? 1 : 0;
        return n;
    }
};

// Stands in for the voice player and turns what the view asks of it into one ordered list. File
// names are kept without their folder, so the expected lists do not depend on where the temporary
// program folder lies.
struct ViewRecorder : CVoiceMsgRecorder {
    QStringList calls;
    QString playPath;
    QObject* owner = nullptr;
    void SetPlayPath(const QString& path) override { playPath = path; }
    void SetOwner(QObject* o) override { owner = o; }
    void PlayWave() override { calls << QStringLiteral("play ") + QFileInfo(playPath).fileName(); }
    void StopPlaying() override { calls << QStringLiteral("stop"); }
    void ConvertAmrToWav(const QString& amr, const QString& wav) override {
        calls << QStringLiteral("convert %1 %2").arg(QFileInfo(amr).fileName(), QFileInfo(wav).fileName());
        // The copy makes the WAV file really exist, as a conversion would. The folder listing in
        // the voice message test counts on finding it.
        QFile::copy(amr, wav);
    }
};

// A view with calls of its own, as the client's views add them.
class TestView : public CKemHtmlView {
public:
    // Plays a page's voice messages with a recorder that only writes down what it was asked.
    explicit TestView(ViewContext context, EngineStart start = EngineStart::Now)
        : CKemHtmlView(std::move(context), nullptr, start, std::make_unique<ViewRecorder>()) {
        // Keeps the arguments as they arrived and answers with their texts joined by bars.
        // QJsonValue::toString() gives an empty text for anything that is not a string, so a
        // number shows up in the answer only if the page's side had already turned it into text.
        AddExternal(QStringLiteral("Echo"), [this](const QJsonArray& args) {
            received = args;
            QStringList texts;
            for (const QJsonValue& a : args)
                texts << a.toString();
            return QJsonValue(texts.join(QLatin1Char('|')));
        });
        // Calls into its own page and reloads it before answering.
        AddExternal(QStringLiteral("Reenter"), [this](const QJsonArray&) {
            // The page's script is still waiting for the answer of this very call when the view
            // calls back into the page and then sends it elsewhere. reloadTo must be set before a
            // page calls Reenter.
            CallJScript1(QStringLiteral("mark"), QStringLiteral("from-reenter"));
            Navigate(QUrl(reloadTo));
            return QJsonValue(QStringLiteral("back"));
        });
    }
    void ShowOwnContextMenu(const QPoint&) override { ++ownMenus; }
    QJsonArray received;
    QString reloadTo;
    int ownMenus = 0;
};

// An editor view that takes files and text, and refuses what is marked so.
class TestDropView : public CDropHtmlView {
public:
    using CDropHtmlView::CDropHtmlView;
    struct Drop {
        QString text;
        QStringList files;
    };
    QList<Drop> drops;
    int ownMenus = 0;

protected:
    void OnDragEnter(QDragEnterEvent* e) override {
        // The refusal is looked at first, because refused data can carry text or files as well.
        // For plain text the handler neither accepts nor ignores, which leaves the browser's own
        // answer in the event.
        if (e->mimeData()->hasFormat(QStringLiteral("application/x-refused")))
            e->ignore();
        else if (e->mimeData()->hasUrls())
            e->acceptProposedAction();
    }
    void OnDragOver(QDragMoveEvent* e) override {
        if (e->mimeData()->hasUrls())
            e->acceptProposedAction();
    }
    // Records the drop whatever it holds, but accepts only files. A text drop leaves the event as
    // it came, so the page's field can have the text too; the test checks both sides.
    void OnDrop(QDropEvent* e) override {
        Drop d{e->mimeData()->text(), {}};
        for (const QUrl& u : e->mimeData()->urls())
            d.files << u.toLocalFile();
        drops.append(d);
        if (!d.files.isEmpty()) {
            // The drag offers copy and move. Naming copy tells the source that its files stay
            // where they are.
            e->setDropAction(Qt::CopyAction);
            e->accept();
        }
    }
    void ShowOwnContextMenu(const QPoint&) override { ++ownMenus; }
};

struct BoxSeen {
    QString caption, text;
    bool confirm;
};

// Two servers, two views and the list of boxes that the tests of the suite share, because starting
// a browser page for each test would be slow. What a test changes here, such as the menu mode,
// confirmAnswer or a page's handlers, is still there for the next one, so tests clear or restore
// what they depend on.
struct ViewShared {
    testsupport::FakeWebServer oa;
    testsupport::FakeWebServer foreign;
    std::unique_ptr<TestView> view;
    std::unique_ptr<TestDropView> drop;
    QList<BoxSeen> boxes;
    bool confirmAnswer = true;
    ViewShared() {
        // Both servers give out the same page, so a difference in how the two are treated can come
        // only from the origin.
        const std::string plain = "<html><head><title>Plain</title></head><body><p id=\"p\">text</p></body></html>";
        oa.serve("/page.html", 200, plain, "text/html");
        foreign.serve("/page.html", 200, plain, "text/html");
        // The stranger's page tries three ways to the bridge: two methods and a hand-made prompt
        // with the bridge's own text. It cannot touch the variables of a parent from another
        // origin, so it reports by postMessage().
        foreign.serve("/report.html", 200,
                      "<html><body><script>var r = [typeof window.external.Echo, typeof window.external.PlayVoiceMsg,"
                      " String(window.prompt('" +
                          ScriptBridge::PromptText().toStdString() +
                          "', JSON.stringify({call: 'Echo', args: ['x']})))];"
                          " parent.postMessage(JSON.stringify(r), '*');</script></body></html>",
                      "text/html");
        // The listener stands before the frame in the page, so it is in place when the frame's
        // message comes.
        oa.serve("/framed.html", 200,
                 "<html><body><script>window.addEventListener('message', function (e) { window.report = e.data; });"
                 "</script><iframe src=\"" +
                     foreign.url(QStringLiteral("/report.html")).toStdString() + "\"></iframe></body></html>",
                 "text/html");
        // The page for fields, clicks and calls. Types are written in mixed case ("Text", "RADIO")
        // to show that case does not matter; "b1" is an id and "b2" only a name; both forms start
        // with the target "_blank"; and the log is 20 pixels high so that a few lines overflow it.
        oa.serve("/form.html", 200,
                 "<html><body><form id=\"f1\" target=\"_blank\" action=\"/got\"><input id=\"t\" type=\"Text\" "
                 "value=\"a\"><input id=\"h\" type=\"hidden\"><input id=\"c\" type=\"checkbox\"><input id=\"r\" "
                 "type=\"RADIO\"><input id=\"pw\" type=\"password\" value=\"s\"><select id=\"s\"><option>0</option>"
                 "<option>1</option><option>2</option></select><textarea id=\"ta\"></textarea>"
                 "<input name=\"byname\" type=\"text\"><div id=\"d\">old</div>"
                 "<button id=\"b1\" type=\"button\" onclick=\"window.clicked='b1'\">x</button></form>"
                 "<form id=\"f2\" target=\"_blank\"><button name=\"b2\" type=\"button\" "
                 "onclick=\"window.clicked='b2'\">y</button></form>"
                 "<div id=\"log\" style=\"height:20px;overflow:auto\"><span id=\"first\">first</span></div>"
                 "<script>function mark(t) { window.marks = (window.marks || []).concat([t]); return 'marked'; }"
                 "function echo3(a, b, c) { window.got = [a, b, c]; return [a, b, c].join('~'); }</script>"
                 "</body></html>",
                 "text/html");
        // The upper 200 pixels hold plain text and the input covers heights 250 to 310. The points
        // (100, 100) and (100, 280) in the menu tests fall into the one and the other.
        oa.serve("/menu.html", 200,
                 "<html><body style=\"margin:0\"><div style=\"height:200px;font-size:40px\">plain text here</div>"
                 "<input id=\"in\" style=\"position:absolute;left:0;top:250px;width:300px;height:60px\">"
                 "</body></html>",
                 "text/html");
        // Must be set before views() is called below, since the context is built from it.
        server = oa.baseUrl();
        view = std::make_unique<TestView>(views());
        // With this callback an alert or a confirm is answered at once. The standard box would
        // wait for a user and stop the run.
        view->SetPageMessageBox(collectBoxes());
        view->resize(640, 480);
        view->show();
        drop = std::make_unique<TestDropView>(views());
        drop->SetPageMessageBox(collectBoxes());
        drop->resize(640, 480);
        drop->show();
    }
    // The views go first. Their box callback holds this object and writes to boxes, which is
    // declared after them and would otherwise be destroyed before them.
    ~ViewShared() {
        view.reset();
        drop.reset();
    }
    // The shared views' context: the fake is their OA server.
    ViewContext views() const { return testsupport::ViewServer(server); }
    // The boxes of the shared views are written down and answered with confirmAnswer.
    PageMessageBox collectBoxes() {
        // confirmAnswer is read when a box comes, not when the callback is made, so a test can
        // change the answer between two questions of the same page.
        return [this](QWidget*, const QString& caption, const QString& text, bool confirm) {
            boxes.append({caption, text, confirm});
            return confirmAnswer;
        };
    }
    QString server;
};

// Set while the KemView suite runs and null outside it. Tests of the other suites in this file
// build their own views and must not use it.
ViewShared* g_viewShared = nullptr;

// True in the page once the document of that address is in place and complete. The address is
// compared too: a navigation a test started and left (a form post) may commit after the next
// test's navigation began, and its document is new and complete as well.
QString arrivedAt(const QString& url) {
    // __leaving is put on the old window by goTo(). A new document has a new window without it, so
    // the mark tells a reloaded page from the one that was there before at the same address. The
    // address is compared in its fully encoded form because location.href gives it that way.
    return QStringLiteral("!window.__leaving && location.href === %1 && document.readyState === 'complete'")
        .arg(pagescript::Literal(QUrl(url).toString(QUrl::FullyEncoded)));
}

// Loads the address and waits until its document is the one in place and complete.
bool goTo(CKemHtmlView* view, const QString& url) {
    // Without the mark, going from /form.html to /form.html would be taken as done at once by the
    // old document, and a test would read the fields its predecessor left behind.
    evalJs(view, QStringLiteral("window.__leaving = 1; true"));
    view->Navigate(QUrl(url));
    // Each look has a limit of 5 seconds of its own within the 30. A script whose answer is lost
    // while the documents change costs one look and not the whole wait.
    return waitUntil([&] { return evalJs(view, arrivedAt(url), 5000).toBool(); }, 30000);
}

// Receives one answer of a CallJScript method. ok starts at -1 so that "not answered" differs from
// the answers 0 and 1. The callback points to this object, which must therefore live until the
// answer has come.
struct Called {
    bool done = false;
    int ok = -1;
    QVariant result;
    CKemHtmlView::JsDone callback() {
        return [this](int o, const QVariant& r) {
            ok = o;
            result = r;
            done = true;
        };
    }
    bool wait() {
        return waitUntil([this] { return done; }, 20000);
    }
};

class KemView : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!g_viewShared)
            g_viewShared = new ViewShared;
    }
    static void TearDownTestSuite() {
        delete g_viewShared;
        g_viewShared = nullptr;
    }
    ViewShared& s() { return *g_viewShared; }
    TestView* view() { return g_viewShared->view.get(); }
};

TEST_F(KemView, OaPageCallsTheBridgeSynchronouslyWithTexts) {
    ASSERT_TRUE(goTo(view(), s().oa.url(QStringLiteral("/page.html"))));
    // The expected text shows the conversion: numbers become their texts, while undefined and null
    // become empty ones, which leaves the two bars at the end. The count of five then shows that
    // the empty ones were not dropped.
    EXPECT_EQ(evalJs(view(), QStringLiteral("window.external.Echo('a', 42, 1.5, undefined, null)")).toString(),
              QStringLiteral("a|42|1.5||"));
    EXPECT_EQ(view()->received.size(), 5);
    EXPECT_EQ(evalJs(view(), QStringLiteral("window.external.Echo()")).toString(), QString());
    EXPECT_EQ(evalJs(view(), QStringLiteral("[typeof window.external.PlayVoiceMsg, typeof "
                                            "window.external.StopVoiceMsg, typeof window.external.Nothing]"))
                  .toStringList(),
              (QStringList{QStringLiteral("function"), QStringLiteral("function"), QStringLiteral("undefined")}));
    // A payload that is not a call gets an empty answer and a log line.
    LogCapture log;
    // The bridge travels through window.prompt(): the first argument is a fixed text that marks a
    // bridge call, the second the call as JSON. The token is that text already in quotes, ready to
    // be put into a script.
    const QString token = QStringLiteral("\"%1\"").arg(ScriptBridge::PromptText());
    // Four ways to be malformed: no JSON, a method name that is a number, an argument that is not
    // text, and no argument list. Because the script wraps the answer in String(), an empty text
    // here differs from the "null" that a refused origin gets.
    for (const char* payload :
         {"not json", "{\"call\": 5, \"args\": []}", "{\"call\": \"Echo\", \"args\": [1]}", "{\"call\": \"Echo\"}"}) {
        SCOPED_TRACE(payload);
        EXPECT_EQ(evalJs(view(), QStringLiteral("String(window.prompt(%1, %2))")
                                     .arg(token, pagescript::Literal(QString::fromLatin1(payload))))
                      .toString(),
                  QString());
    }
    EXPECT_EQ(log.count(QStringLiteral("script bridge: malformed call")), 4);
    // Hostile texts travel out and back unchanged.
    for (const QString& text : kHostile) {
        // Builds the script literal without the client's own quoting, so an error there cannot
        // hide itself. An array of one text is written as JSON and loses its brackets: ["x"]
        // becomes "x". The two line separators are escaped because older JavaScript ends a line at
        // them, even inside a string.
        QString literal = QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact));
        literal = literal.mid(1, literal.size() - 2).replace(QChar(0x2028), QStringLiteral("\\u2028"));
        literal.replace(QChar(0x2029), QStringLiteral("\\u2029"));
        EXPECT_EQ(evalJs(view(), QStringLiteral("window.external.Echo(%1)").arg(literal)).toString(), text);
        EXPECT_EQ(view()->received.at(0).toString(), text);
    }
}

TEST_F(KemView, OtherOriginsGetNoMethodsAndTheirPromptsAreRefused) {
    // The shared stranger differs from the OA server by its port alone; this one has another
    // address as well.
    testsupport::FakeWebServer otherHost(false, "127.0.0.2");
    otherHost.serve("/page.html", 200, "<html><body>other host</body></html>", "text/html");
    const QString forged = QStringLiteral("String(window.prompt(\"%1\", JSON.stringify({call: 'Echo', args: "
                                          "['forged']})))")
                               .arg(ScriptBridge::PromptText());
    // Another port of the same host, and another host.
    for (const QString& url :
         {s().foreign.url(QStringLiteral("/page.html")), otherHost.url(QStringLiteral("/page.html"))}) {
        SCOPED_TRACE(url.toStdString());
        ASSERT_TRUE(goTo(view(), url));
        EXPECT_EQ(evalJs(view(), QStringLiteral("typeof window.external.Echo")).toString(),
                  QStringLiteral("undefined"));
        LogCapture log;
        // Emptied first, so that the check below cannot be misled by arguments from an earlier
        // call.
        view()->received = {};
        // "null" is what prompt() gives when it is cancelled. A malformed call from the right
        // origin gets an empty text instead, so the two kinds of refusal can be told apart.
        EXPECT_EQ(evalJs(view(), forged).toString(), QStringLiteral("null"));
        EXPECT_TRUE(view()->received.isEmpty());
        EXPECT_EQ(log.count(QStringLiteral("script bridge: call refused")), 1);
    }

    // A stranger's frame inside an OA page.
    ASSERT_TRUE(goTo(view(), s().oa.url(QStringLiteral("/framed.html"))));
    // The frame loads and posts its message on its own time, after the outer page may already be
    // complete, so the report is waited for separately.
    ASSERT_TRUE(waitUntil([&] { return evalJs(view(), QStringLiteral("!!window.report")).toBool(); }, 30000));
    EXPECT_EQ(evalJs(view(), QStringLiteral("window.report")).toString(),
              QStringLiteral("[\"undefined\",\"undefined\",\"null\"]"));
    EXPECT_TRUE(view()->received.isEmpty());
    // The OA page around it keeps its bridge.
    EXPECT_EQ(evalJs(view(), QStringLiteral("window.external.Echo('still')")).toString(), QStringLiteral("still"));
}

TEST_F(KemView, ResPagesGetTheBridgeFromAProgramPathWithSpaceAndChinese) {
    testsupport::TempProgramFolder folder;
    // The path of the program becomes part of the resource address. A space and Chinese letters in
    // it must survive encoding on the way into the address and decoding on the way back.
    const QString program = folder.root() + QStringLiteral("/程序 目录/vantrelPro");
    QDir().mkpath(QFileInfo(program).absolutePath());
    CQNUtility::SetModulePathOverride(program);
    const QUrl url = ResourceUrl(737);
    EXPECT_EQ(url.path(), program + QStringLiteral("/737"));
    ASSERT_TRUE(view()->NavigateResource(737));
    // Its jQuery (235) is found beside it by a relative reference.
    EXPECT_TRUE(
        waitUntil([&] { return evalJs(view(), QStringLiteral("typeof jQuery")).toString() == "function"; }, 30000));
    EXPECT_EQ(QUrl(view()->GetLocationURL()).path(), program + QStringLiteral("/737"));
    EXPECT_EQ(evalJs(view(), QStringLiteral("window.external.Echo('res')")).toString(), QStringLiteral("res"));
    // The override holds for the whole process. It is taken back so that later tests get resource
    // addresses of the real path again.
    CQNUtility::SetModulePathOverride(QString());
}

TEST_F(KemView, AViewWaitingForItsFirstUseMakesItsPageOnlyThenWithWhatWasSetBefore) {
    TestView lazy(s().views(), CKemHtmlView::EngineStart::OnFirstUse);
    // Set while no page exists, like the size and the calls added in the constructor. The view has
    // to keep such settings and hand them to the page it makes later.
    lazy.SetContextMenuMode(0);
    lazy.resize(320, 240);
    lazy.show();
    // Asking about a page it does not have makes none.
    Called early;
    lazy.CallJScript0(QStringLiteral("mark"), early.callback());
    // Checked without waiting: with no page to ask, the answer 0 comes before CallJScript0()
    // returns.
    EXPECT_TRUE(early.done);
    EXPECT_EQ(early.ok, 0);
    EXPECT_EQ(lazy.GetLocationURL(), QString());
    // Gives a browser that was merely queued for creation the chance to appear, so that the check
    // for none means something.
    QCoreApplication::processEvents();
    EXPECT_TRUE(lazy.findChildren<QWebEngineView*>().isEmpty()) << "no browser before the first load";

    lazy.Navigate(QUrl(s().oa.url(QStringLiteral("/form.html"))));
    // Found directly after Navigate(), with no events handled in between: the first load creates
    // the browser widget at once.
    ASSERT_EQ(lazy.findChildren<QWebEngineView*>().size(), 1);
    ASSERT_TRUE(waitUntil([&] { return lazy.HasCompletedDocument(); }, 30000));
    EXPECT_TRUE(waitUntil([&] { return lazy.WebView()->isVisible(); }, 5000)) << "shown inside the view";
    // The calls added before the page existed reach the page made later.
    EXPECT_EQ(evalJs(&lazy, QStringLiteral("window.external.Echo('late')")).toString(), QStringLiteral("late"));
    Called marked;
    lazy.CallJScript1(QStringLiteral("mark"), QStringLiteral("x"), marked.callback());
    ASSERT_TRUE(marked.wait());
    EXPECT_EQ(marked.result.toString(), QStringLiteral("marked"));
}

// A view that let its page go holds no browser until its next use, which makes a page with what
// the view was given before; an answer the old page still owed reaches nobody.
TEST_F(KemView, AReleasedPageIsMadeAgainAtTheNextUseAndItsOwedAnswersReachNobody) {
    TestView lazy(s().views(), CKemHtmlView::EngineStart::OnFirstUse);
    lazy.resize(320, 240);
    lazy.show();
    ASSERT_TRUE(goTo(&lazy, s().oa.url(QStringLiteral("/form.html"))));
    // A QPointer turns null when its object is deleted, which later proves that the page was
    // destroyed and not just hidden.
    const QPointer<QWebEnginePage> first = lazy.WebPage();
    // Asked of the page, then the page goes before the answer can come.
    bool owedAnswered = false;
    // The answers come from the page's process and need events to arrive. None are handled before
    // the release below, so both are still owed when the page goes.
    lazy.RunScript(QStringLiteral("mark('owed')"), [&](const QVariant&) { owedAnswered = true; });
    lazy.GetElementStyle(QStringLiteral("d"), [&](bool) { owedAnswered = true; });
    lazy.ReleaseBrowserPage();
    EXPECT_FALSE(lazy.HasBrowserPage());
    EXPECT_FALSE(lazy.HasCompletedDocument());
    EXPECT_EQ(lazy.GetLocationURL(), QString());
    EXPECT_EQ(lazy.GetDocumentTitle(), QString());
    EXPECT_TRUE(lazy.findChildren<QWebEngineView*>().isEmpty()) << "the browser widget went with the page";
    EXPECT_TRUE(first.isNull());
    // Releasing twice is allowed; the second call finds no page and changes nothing.
    lazy.ReleaseBrowserPage(); // nothing left to let go of

    ASSERT_TRUE(goTo(&lazy, s().oa.url(QStringLiteral("/form.html"))));
    EXPECT_EQ(lazy.findChildren<QWebEngineView*>().size(), 1);
    EXPECT_EQ(evalJs(&lazy, QStringLiteral("window.external.Echo('again')")).toString(), QStringLiteral("again"));
    Called marked;
    lazy.CallJScript1(QStringLiteral("mark"), QStringLiteral("new"), marked.callback());
    ASSERT_TRUE(marked.wait());
    EXPECT_EQ(marked.result.toString(), QStringLiteral("marked"));
    // "new" alone, without "owed" before it, shows that the script ran in a fresh document and
    // that the earlier one was not repeated there.
    EXPECT_EQ(evalJs(&lazy, QStringLiteral("String(window.marks)")).toString(), QStringLiteral("new"));
    // Looked at last on purpose. The load and the script calls since the release have handled many
    // events, so an answer that was only late would have come by now.
    EXPECT_FALSE(owedAnswered);
}

// The id is the last part of the path and must be plain digits that name a known resource: 737
// gives the page and 235 the script, while 99999 is unknown and gives an empty text. Dot segments
// and slashes are refused in encoded form as well, and so are "+737" and "737abc", which a lenient
// number parser would read as 737.
TEST(ResSchemeRequests, OnlyPlainIdsAreFound) {
    struct Row {
        const char* url;
        const char* file;
    };
    for (const Row& row :
         {Row{"res:///p/prog/737", ":/html/737.html"}, Row{"res:///p/235", ":/js/235.js"}, Row{"res:///p/99999", ""},
          Row{"res:///p/../737", ""}, Row{"res:///p/..%2F737", ""}, Row{"res:///p/%2E%2E/737", ""},
          Row{"res:///p/x%2F737", ""}, Row{"res:///p/+737", ""}, Row{"res:///p/737abc", ""}, Row{"res:///", ""}}) {
        SCOPED_TRACE(row.url);
        EXPECT_EQ(ResourceFileFor(QUrl(QString::fromLatin1(row.url))), QString::fromLatin1(row.file));
    }
    // The jQuery served is the system's copy, as installed.
    QFile system(QStringLiteral("/usr/share/javascript/jquery/jquery.min.js"));
    QFile ours(QStringLiteral(":/js/235.js"));
    ASSERT_TRUE(system.open(QIODevice::ReadOnly) && ours.open(QIODevice::ReadOnly));
    EXPECT_EQ(ours.readAll(), system.readAll());
}

TEST_F(KemView, HttpPagesCannotLoadOrFrameResPages) {
    // The script tag reports through onload or onerror, so one entry in results comes either way
    // and the test need not guess how long a refusal takes.
    s().oa.serve("/steal.html", 200,
                 "<html><body><script>window.results = [];</script>"
                 "<script src=\"" +
                     ResourceUrl(235).toString().toStdString() +
                     "\" onload=\"results.push('script loaded')\" onerror=\"results.push('script refused')\"></script>"
                     "<iframe id=\"fr\" src=\"" +
                     ResourceUrl(737).toString().toStdString() + "\"></iframe></body></html>",
                 "text/html");
    ASSERT_TRUE(goTo(view(), s().oa.url(QStringLiteral("/steal.html"))));
    // Waiting for one entry of either kind keeps "loaded" from showing up as a mere timeout; the
    // next line says which of the two it was.
    ASSERT_TRUE(waitUntil([&] { return evalJs(view(), QStringLiteral("results.length")).toInt() == 1; }, 30000));
    EXPECT_EQ(evalJs(view(), QStringLiteral("results[0]")).toString(), QStringLiteral("script refused"));
    EXPECT_EQ(evalJs(view(), QStringLiteral("typeof jQuery")).toString(), QStringLiteral("undefined"));
    // The frame shows no page of ours.
    EXPECT_EQ(evalJs(view(), QStringLiteral("(function () { try { var d = document.getElementById('fr')"
                                            ".contentDocument; return d ? String(!!d.getElementById('DISPLAY')) : "
                                            "'no access'; } catch (e) { return 'no access'; } })()"))
                  .toString()
                  .contains(QStringLiteral("true")),
              false);
}

TEST_F(KemView, CallsIntoThePageArriveByteExactAndRunNothingElse) {
    ASSERT_TRUE(goTo(view(), s().oa.url(QStringLiteral("/form.html"))));
    for (const QString& text : kHostile) {
        SCOPED_TRACE(text.toStdString());
        Called call;
        // The text goes in first and third with "2" between them. If it broke out of its quotes,
        // the joined answer or the number of arguments received would differ.
        view()->CallJScript3(QStringLiteral("echo3"), text, QStringLiteral("2"), text, call.callback());
        ASSERT_TRUE(call.wait());
        EXPECT_EQ(call.ok, 1);
        EXPECT_EQ(call.result.toString(), text + QStringLiteral("~2~") + text);
        EXPECT_EQ(evalJs(view(), QStringLiteral("window.got.length")).toInt(), 3);

        // Here the difficult text stands where an element id is expected. No element has it and no
        // answer is asked for, so the call can be seen only if it runs something, which the check
        // of window.injected at the end of the round would show.
        view()->SetElementInnerHTML(text, QStringLiteral("x")); // an id nobody has
        bool set = false;
        int setOk = -1;
        // The same text now goes into a field. The textarea gives it back unchanged only if it was
        // passed as a value and not as markup or script.
        view()->SetFieldValue(QStringLiteral("ta"), text, [&](int ok) {
            setOk = ok;
            set = true;
        });
        ASSERT_TRUE(waitUntil([&] { return set; }, 20000));
        EXPECT_EQ(setOk, 1);
        EXPECT_EQ(evalJs(view(), QStringLiteral("document.getElementById('ta').value")).toString(), text);
        EXPECT_FALSE(evalJs(view(), QStringLiteral("!!window.injected")).toBool());
    }
    // Each arity passes its texts in order.
    Called zero, one, two;
    // The three calls are sent before the first answer is waited for, so each answer must find its
    // own callback. Missing arguments are undefined and join as empty texts: none gives "~~", one
    // gives "a~~", two give "a~b~".
    view()->CallJScript0(QStringLiteral("echo3"), zero.callback());
    view()->CallJScript1(QStringLiteral("echo3"), QStringLiteral("a"), one.callback());
    view()->CallJScript2(QStringLiteral("echo3"), QStringLiteral("a"), QStringLiteral("b"), two.callback());
    ASSERT_TRUE(zero.wait() && one.wait() && two.wait());
    EXPECT_EQ(zero.result.toString(), QStringLiteral("~~"));
    EXPECT_EQ(one.result.toString(), QStringLiteral("a~~"));
    EXPECT_EQ(two.result.toString(), QStringLiteral("a~b~"));

    // A name the page lacks, or one that is not a function: 0.
    for (const QString& name : {QStringLiteral("noSuchFunction"), QStringLiteral("document.title"),
                                QStringLiteral("echo3'); window.injected=1; ('")}) {
        // The third name in the list is script text made to close a quoted name. It must be looked
        // up as a name, fail like the others and run nothing, as the check after the loop
        // confirms.
        Called missing;
        view()->CallJScript1(name, QStringLiteral("x"), missing.callback());
        ASSERT_TRUE(missing.wait());
        EXPECT_EQ(missing.ok, 0) << name.toStdString();
    }
    EXPECT_FALSE(evalJs(view(), QStringLiteral("!!window.injected")).toBool());
}

TEST(KemViewFresh, CallBeforeAnyPageCompletedAnswersZero) {
    CKemHtmlView fresh(testsupport::ViewServer());
    Called call;
    // Every browser window has alert(), so the answer 0 comes from the lack of a loaded document
    // and not from an unknown function.
    fresh.CallJScript0(QStringLiteral("alert"), call.callback());
    ASSERT_TRUE(call.wait());
    EXPECT_EQ(call.ok, 0);
    EXPECT_EQ(fresh.GetDocumentTitle(), QString());
}

TEST_F(KemView, ABridgeCallThatCallsIntoAndReloadsItsOwnPageCompletes) {
    ASSERT_TRUE(goTo(view(), s().oa.url(QStringLiteral("/form.html"))));
    // Tells Reenter where to send the page. The target has the title "Plain" while the present
    // page has none, so the title shows that the load happened.
    view()->reloadTo = s().oa.url(QStringLiteral("/page.html"));
    // The answer must still arrive although the call itself has already started to replace the
    // page that waits for it.
    EXPECT_EQ(evalJs(view(), QStringLiteral("window.external.Reenter()")).toString(), QStringLiteral("back"));
    EXPECT_TRUE(waitUntil([&] { return view()->GetDocumentTitle() == QStringLiteral("Plain"); }, 30000));
}

// One write and the read after it. setOk is the answer expected from the write; read is the text
// that must come back, which need not be the one written.
struct FieldRow {
    const char* id;
    const char* value;
    int setOk;
    const char* read; // nullptr: GetFieldValue answers 0
};
// The rows run in this order on one page. Each checkbox row that ends at "0" follows one that
// ended at "1", so a write that did nothing would be noticed. Only "1" checks the box; "true"
// leaves it off. A value that the list lacks, "x", reads back as "0". Password fields, other
// elements and unknown ids answer 0 both ways, while "byname" is found by its name.
const FieldRow kFieldRows[] = {
    {"t", "typed", 1, "typed"}, {"h", "hid", 1, "hid"},   {"c", "1", 1, "1"},          {"c", "0", 1, "0"},
    {"c", "1", 1, "1"},         {"c", "", 1, "0"},        {"c", "1", 1, "1"},          {"c", "true", 1, "0"},
    {"r", "1", 1, "1"},         {"s", "2", 1, "2"},       {"s", "x", 1, "0"},          {"ta", "area", 1, "area"},
    {"pw", "new", 0, nullptr},  {"d", "div", 0, nullptr}, {"nobody", "v", 0, nullptr}, {"byname", "named", 1, "named"},
};

// A template so that both kinds of view run the very same rows and cannot drift apart in how they
// treat fields.
template <class ViewT> void checkFieldTable(ViewT* v) {
    for (const FieldRow& row : kFieldRows) {
        SCOPED_TRACE(std::string(row.id) + " <- " + row.value);
        bool done = false;
        int ok = -1;
        v->SetFieldValue(QString::fromLatin1(row.id), QString::fromLatin1(row.value), [&](int o) {
            ok = o;
            done = true;
        });
        ASSERT_TRUE(waitUntil([&] { return done; }, 20000));
        EXPECT_EQ(ok, row.setOk);
        done = false;
        // Starts with a text that no row expects. A refused read must therefore really deliver an
        // empty text and not just leave the variable alone.
        QString text = QStringLiteral("unset");
        v->GetFieldValue(QString::fromLatin1(row.id), [&](int o, const QString& t) {
            ok = o;
            text = t;
            done = true;
        });
        ASSERT_TRUE(waitUntil([&] { return done; }, 20000));
        EXPECT_EQ(ok, row.read ? 1 : 0);
        EXPECT_EQ(text, row.read ? QString::fromLatin1(row.read) : QString());
    }
}

// Loads the address in an editor view and waits until its document is complete.
bool goToDrop(CDropHtmlView* v, const QString& url) {
    // The script goes to the browser widget inside the editor view. The mark and the check are
    // those of goTo(), so a reload of the same address is recognised here too.
    auto eval = [v](const QString& script) { return evalJs(v->WebView(), script, 5000); };
    eval(QStringLiteral("window.__leaving = 1; true"));
    v->Navigate(QUrl(url));
    return waitUntil([&] { return eval(arrivedAt(url)).toBool(); }, 30000);
}

QVariant evalDrop(CDropHtmlView* v, const QString& script) {
    return evalJs(v->WebView(), script);
}

TEST_F(KemView, FieldValuesFollowTagAndTypeAsOneTable) {
    ASSERT_TRUE(goTo(view(), s().oa.url(QStringLiteral("/form.html"))));
    checkFieldTable(view());
    // The password field still holds the "s" from the page: the refused write changed nothing,
    // besides answering 0.
    EXPECT_EQ(evalJs(view(), QStringLiteral("document.getElementById('pw').value")).toString(), QStringLiteral("s"));
    ASSERT_TRUE(goToDrop(s().drop.get(), s().oa.url(QStringLiteral("/form.html"))));
    checkFieldTable(s().drop.get());
}

TEST_F(KemView, ClickByIdTargetsItsOwnFormByNameLeavesIt) {
    ASSERT_TRUE(goTo(view(), s().oa.url(QStringLiteral("/form.html"))));
    // "b1" is an id, so the click first turns the target of its form from "_blank" to "_self" and
    // a result would stay in the view. ClickElement() gives no answer, hence the wait for the
    // page's own note of the click.
    view()->ClickElement(QStringLiteral("b1"));
    EXPECT_TRUE(waitUntil([&] { return evalJs(view(), QStringLiteral("window.clicked")).toString() == "b1"; }));
    EXPECT_EQ(evalJs(view(), QStringLiteral("document.getElementById('f1').getAttribute('target')")).toString(),
              QStringLiteral("_self"));
    // "b2" exists only as a name. The button is still clicked, but the form around it keeps
    // "_blank".
    view()->ClickElement(QStringLiteral("b2"));
    EXPECT_TRUE(waitUntil([&] { return evalJs(view(), QStringLiteral("window.clicked")).toString() == "b2"; }));
    EXPECT_EQ(evalJs(view(), QStringLiteral("document.getElementById('f2').getAttribute('target')")).toString(),
              QStringLiteral("_blank"));
}

TEST_F(KemView, AppendKeepsWhatIsShownAndScrollReachesTheBottom) {
    ASSERT_TRUE(goTo(view(), s().oa.url(QStringLiteral("/form.html"))));
    // Keeps a reference to the node itself. Rewriting the whole content would create an equal but
    // different element, which only a comparison by identity can show. The script ends in "true"
    // so that it answers with a simple value instead of a node.
    evalJs(view(), QStringLiteral("window.firstNode = document.getElementById('first'); true"));
    // Five lines in a box of 20 pixels give the scroll check something to scroll. Their answers
    // are not awaited; the answer to the last append comes after them.
    for (int i = 0; i < 5; ++i)
        view()->AppendElementInnerHTML(QStringLiteral("log"), QStringLiteral("<div>line %1</div>").arg(i));
    bool done = false;
    view()->AppendElementInnerHTML(QStringLiteral("log"), QStringLiteral("<b>last</b>"),
                                   [&](int ok) { done = ok == 1; });
    ASSERT_TRUE(waitUntil([&] { return done; }, 20000));
    // The element shown before is the same node: nothing was rewritten.
    EXPECT_TRUE(evalJs(view(), QStringLiteral("document.getElementById('first') === window.firstNode")).toBool());
    EXPECT_EQ(evalJs(view(), QStringLiteral("document.getElementById('log').lastElementChild.outerHTML")).toString(),
              QStringLiteral("<b>last</b>"));
    view()->ScrollElementToBottom(QStringLiteral("log"));
    // The bottom is reached when the scroll offset plus the visible height equals the full height.
    // One pixel of slack allows for rounding, and scrollTop > 0 rules out a box that had nothing
    // to scroll.
    EXPECT_TRUE(waitUntil([&] {
        return evalJs(view(), QStringLiteral("(function (e) { return e.scrollTop > 0 && e.scrollTop + e.clientHeight "
                                             ">= e.scrollHeight - 1; })(document.getElementById('log'))"))
            .toBool();
    }));
    done = false;
    int ok = -1;
    view()->SetElementInnerHTML(QStringLiteral("log"), QStringLiteral("<i>new</i>"), [&](int o) {
        ok = o;
        done = true;
    });
    ASSERT_TRUE(waitUntil([&] { return done; }, 20000));
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(evalJs(view(), QStringLiteral("document.getElementById('log').innerHTML")).toString(),
              QStringLiteral("<i>new</i>"));
    // The page has no title element, and the view answers with an empty text and not with the
    // address in its place.
    EXPECT_EQ(view()->GetDocumentTitle(), QString());
}

TEST_F(KemView, Navigate2SendsHeadersAndPostBytesExactly) {
    s().oa.onPost("/got", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<html><head><title>Posted</title></head><body>ok</body></html>", "text/html");
    });
    // The body holds a control byte, a byte that is not valid UTF-8 and quotes, so a detour
    // through a text type would change it. The length comes from the array less its closing zero.
    const char raw[] = "a=1&b=%E4%B8%AD\x01\xff&c=\"q\"";
    const QByteArray body(raw, sizeof raw - 1);
    // The extra headers come as one block, each line ended by CR LF. Both must arrive: the content
    // type, which belongs to the body, and one the browser does not know.
    view()->Navigate2(s().oa.url(QStringLiteral("/got")), 0, QString(),
                      "Content-Type: application/x-www-form-urlencoded\r\nX-Vantrel: one two\r\n", body);
    ASSERT_TRUE(waitUntil([&] { return s().oa.countFor("/got") == 1; }, 30000));
    const testsupport::RecordedRequest got = s().oa.requests().last();
    EXPECT_EQ(got.method, "POST");
    EXPECT_EQ(QByteArray::fromStdString(got.body), body);
    EXPECT_EQ(got.header("X-Vantrel"), "one two");
    EXPECT_EQ(got.header("Content-Type"), "application/x-www-form-urlencoded");
    // The answer's page in place: the next test's navigation must not be overtaken by this one.
    EXPECT_TRUE(waitUntil([&] { return view()->WebView()->title() == QLatin1String("Posted"); }, 30000));
}

TEST_F(KemView, ScriptErrorsShowNothingAndLaterScriptsAndTheBridgeRun) {
    s().oa.serve("/errors.html", 200,
                 "<html><body><script>undefinedFunction();</script><script>window.after = 1;</script>"
                 "<script>setTimeout(function () { var f = document.createElement('iframe'); f.src = '/late.html';"
                 " document.body.appendChild(f); }, 50);</script></body></html>",
                 "text/html");
    s().oa.serve("/late.html", 200,
                 "<html><body><script>null.boom;</script><script>parent.lateDone = 1;</script></body></html>",
                 "text/html");
    // Other tests write to the same two counters, so the differences count here and not the
    // values.
    const int boxesBefore = s().boxes.size();
    const int errorsBefore = view()->ScriptErrorsSeen();
    ASSERT_TRUE(goTo(view(), s().oa.url(QStringLiteral("/errors.html"))));
    // The page adds a frame 50 milliseconds after its start. The frame fails in its first script
    // and sets lateDone in its second, so this wait ends only after both errors have happened.
    ASSERT_TRUE(waitUntil([&] { return evalJs(view(), QStringLiteral("window.lateDone === 1")).toBool(); }, 30000));
    EXPECT_TRUE(evalJs(view(), QStringLiteral("window.after === 1")).toBool());
    EXPECT_EQ(view()->ScriptErrorsSeen(), errorsBefore);
    EXPECT_EQ(s().boxes.size(), boxesBefore);
    EXPECT_EQ(evalJs(view(), QStringLiteral("window.external.Echo('ok')")).toString(), QStringLiteral("ok"));
}

TEST_F(KemView, AlertAndConfirmShowUnderTheViewsCaptionAsPlainText) {
    ASSERT_TRUE(goTo(view(), s().oa.url(QStringLiteral("/page.html"))));
    s().boxes.clear();
    const QString text = QStringLiteral("<b>不是粗体</b>");
    // The text is markup on purpose; it must reach the box as typed. The page's script stands
    // still until the box is answered, so the entry is in the list when this line is done.
    evalJs(view(), QStringLiteral("alert(%1); true").arg(pagescript::Literal(text)));
    s().confirmAnswer = false;
    EXPECT_FALSE(evalJs(view(), QStringLiteral("confirm('sure?')")).toBool());
    s().confirmAnswer = true;
    EXPECT_TRUE(evalJs(view(), QStringLiteral("confirm('sure?')")).toBool());
    // One alert and two confirms. The first entry is the alert and so has no question flag.
    ASSERT_EQ(s().boxes.size(), 3);
    EXPECT_EQ(s().boxes[0].caption, QStringLiteral("温馨提示"));
    EXPECT_EQ(s().boxes[0].text, text);
    EXPECT_FALSE(s().boxes[0].confirm);
    EXPECT_TRUE(s().boxes[1].confirm);

    // The standard box shows the text as plain text.
    QString shownText;
    int format = -1;
    // ShowPageMessageBox() returns only when its box is closed, so the click has to be arranged
    // beforehand. The timer fires inside the box's own event loop, waits until the box is the
    // active modal window, reads it and presses OK, which makes the call below answer true.
    QTimer::singleShot(0, [&] {
        waitUntil([&] { return QApplication::activeModalWidget() != nullptr; }, 10000);
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            shownText = box->text();
            format = box->textFormat();
            box->button(QMessageBox::Ok)->click();
        }
    });
    EXPECT_TRUE(ShowPageMessageBox(view(), QStringLiteral("温馨提示"), text, true));
    EXPECT_EQ(shownText, text);
    EXPECT_EQ(format, Qt::PlainText);
}

// Every page draws Chinese in the forms the windows draw it in, and Latin letters beside it in the
// same face, whatever it names: a face this computer lacks ("宋体"), none, the generic
// sans-serif, the Chinese face itself, or a Latin face without Chinese (whose Latin letters are its
// own, and whose Chinese the engine's own fallback finds). The first row says outright that it is
// simplified Chinese in that face, the last one that it is Japanese: the font's forms follow the
// language, and the last row shows that the comparison tells the two apart.
TEST_F(KemView, ChineseIsDrawnInTheWindowsFormsWhateverThePageNames) {
    // One line of the page. An empty lang or family leaves that attribute out; latinToo says
    // whether the Latin letters are compared as well as the Chinese ones.
    struct Row {
        const char* lang;
        const char* family;
        bool latinToo;
    };
    const Row rows[] = {{"zh-CN", "'Noto Sans CJK SC'", false},
                        {"", "宋体", true},
                        {"", "", true},
                        {"", "sans-serif", true},
                        {"", "'Noto Sans CJK SC'", false},
                        {"", "'DejaVu Sans'", false},
                        {"ja", "'Noto Sans CJK JP'", false}};
    const int count = int(std::size(rows));
    QString html = QStringLiteral("<html><body style='margin:0;background:#fff'>");
    // Every line is 40 pixels high with no margin above, so line i begins at height 40 * i and can
    // be cut out of the picture by its number.
    for (const Row& r : rows)
        html += QStringLiteral("<div%1 style='height:40px;font-size:32px;line-height:40px;%2'>直骨角Ag</div>")
                    .arg(*r.lang ? QStringLiteral(" lang='%1'").arg(QLatin1String(r.lang)) : QString(),
                         *r.family ? QStringLiteral("font-family:%1").arg(QString::fromUtf8(r.family)) : QString());
    s().oa.serve("/faces.html", 200, (html + QStringLiteral("</body></html>")).toUtf8().toStdString(),
                 "text/html; charset=utf-8");
    ASSERT_TRUE(goTo(view(), s().oa.url(QStringLiteral("/faces.html"))));
    ASSERT_TRUE(
        waitUntil([&] { return evalJs(view(), QStringLiteral("document.fonts.status")).toString() == "loaded"; }));
    // The three Chinese characters (32 pixels each), and the whole line.
    const auto chinese = [](const QImage& shot, int i) { return shot.copy(0, 40 * i, 96, 40); };
    // The Chinese characters end at 96 pixels, so a cut 200 wide also takes in the letters "Ag".
    const auto line = [](const QImage& shot, int i) { return shot.copy(0, 40 * i, 200, 40); };
    // The page's background is set to white, so a single pixel of another colour proves that
    // something was drawn.
    const auto inked = [](const QImage& part) {
        for (int y = 0; y < part.height(); ++y)
            for (int x = 0; x < part.width(); ++x)
                if (part.pixelColor(x, y) != Qt::white)
                    return true;
        return false;
    };
    // On the first look last is still an empty picture and cannot equal shot, so at least two
    // pictures are taken. Dropping the alpha channel by the conversion leaves just the colours to
    // compare.
    QImage shot, last;
    // Drawn and steady: two looks in a row agree and every row shows ink.
    ASSERT_TRUE(waitUntil(
        [&] {
            last = shot;
            shot = view()->grab().toImage().convertToFormat(QImage::Format_RGB32);
            for (int i = 0; i < count; ++i)
                if (!inked(line(shot, i)))
                    return false;
            return shot == last;
        },
        20000))
        << "the page did not settle";
    // The whole line against the face named outright with no language said, as the pages say none.
    const int plain = 4;
    for (int i = 1; i + 1 < count; ++i) {
        SCOPED_TRACE(QStringLiteral("font-family: %1").arg(QString::fromUtf8(rows[i].family)).toStdString());
        EXPECT_EQ(chinese(shot, i), chinese(shot, 0)) << "other Chinese forms";
        if (rows[i].latinToo) {
            EXPECT_EQ(line(shot, i), line(shot, plain)) << "the Latin letters in another face";
        }
    }
    EXPECT_NE(chinese(shot, count - 1), chinese(shot, 0))
        << "the Japanese forms look the same: the comparison proves nothing";
}

TEST(ChineseFaces, SimplifiedChineseComesBeforeAnyOtherCjkLanguage) {
    // Simplified Chinese is added only if it does not already come before the other languages with
    // Chinese characters. With none of them it goes to the end, as in "en-US,zh-CN". Before
    // Japanese, Korean or "zh-TW" it is put directly in front: "en,zh-TW;q=0.5" becomes
    // "en,zh-CN,zh-TW;q=0.5". "zh" and "zh-Hans-CN" count as simplified already, and the last row
    // also loses the space after its comma.
    const struct {
        const char* accepted;
        const char* result;
    } rows[] = {
        {"", "zh-CN"},
        {"en-US", "en-US,zh-CN"},
        {"en-US,en;q=0.9", "en-US,en;q=0.9,zh-CN"},
        {"zh-CN,zh;q=0.9,en;q=0.8", "zh-CN,zh;q=0.9,en;q=0.8"},
        {"en,zh", "en,zh"},
        {"en,zh-Hans-CN", "en,zh-Hans-CN"},
        {"ja-JP,en", "zh-CN,ja-JP,en"},
        {"en,zh-TW;q=0.5", "en,zh-CN,zh-TW;q=0.5"},
        {"de, ko;q=0.5", "de,zh-CN,ko;q=0.5"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(WithSimplifiedChineseForHan(QString::fromLatin1(r.accepted)), QString::fromLatin1(r.result))
            << r.accepted;
}

TEST(ContextMenuModes, OneTableOverWhereAndMode) {
    using M = MenuAnswer;
    using W = MenuContext;
    // The order of the places is the order of the four answers in each row below; the two must be
    // changed together.
    const W places[] = {W::Selection, W::Editable, W::Plain, W::Image};
    struct Row {
        int mode;
        M answers[4];
    };
    // Mode 0 shows no menu and mode 1 the browser's everywhere. Mode 2 keeps the browser's menu
    // for selected text and fields only, and mode 3 gives selected text to the browser and the
    // rest to the view. Numbers outside the table, here 4 and -1, act like mode 1.
    const Row rows[] = {
        {0, {M::None, M::None, M::None, M::None}},
        {1, {M::Browser, M::Browser, M::Browser, M::Browser}},
        {2, {M::Browser, M::Browser, M::None, M::None}},
        {3, {M::Browser, M::Own, M::Own, M::Own}},
        {4, {M::Browser, M::Browser, M::Browser, M::Browser}},
        {-1, {M::Browser, M::Browser, M::Browser, M::Browser}},
    };
    for (const Row& row : rows)
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(ContextMenuAnswer(row.mode, places[i]), row.answers[i]) << "mode " << row.mode << " place " << i;
}

// An open context menu is a window of its own, so it is found among the top-level widgets. A
// closed one may still exist for a while, hence the test for being visible.
int visibleMenus() {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<QMenu*>(w) && w->isVisible())
            ++n;
    return n;
}

// Called between rows so that a menu still open from one click is not counted for the next.
void closeMenus() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<QMenu*>(w) && w->isVisible())
            w->close();
}

TEST_F(KemView, RightClickFollowsTheMode) {
    ASSERT_TRUE(goTo(view(), s().oa.url(QStringLiteral("/menu.html"))));
    // The view itself does not take the mouse; the widget inside it that draws the page does, and
    // the view names it as its focus proxy. Events sent to the outer view would not reach the
    // page.
    QWidget* target = view()->WebView()->focusProxy();
    ASSERT_NE(target, nullptr);
    ASSERT_TRUE(testsupport::pageTakesInput(view()));
    struct Row {
        int mode;
        QPoint at;
        int browserMenus;
        int own;
    };
    // The view reads its mode when the page's request comes back, not at the click: a row may
    // change the mode only once the page has seen the click and its answer has come through. The
    // page's count is read over the same channel the menu request took, and after it.
    ASSERT_TRUE(evalJs(view(), QStringLiteral("window.__menus = 0; document.addEventListener('contextmenu', "
                                              "() => ++window.__menus); true"))
                    .toBool());
    // Counts the clicks of the whole test, control clicks included, because the page's own counter
    // is not reset between rows either.
    int clicks = 0;
    auto clickSeen = [&](QPoint at) {
        QTest::mouseClick(target, Qt::RightButton, {}, at);
        ++clicks;
        return waitUntil([&] { return evalJs(view(), QStringLiteral("window.__menus")).toInt() == clicks; }, 10000);
    };
    // (100, 100) lies on plain text and (100, 280) in the input, so mode 2 appears twice: no menu
    // on the text and the browser's in the field.
    const Row rows[] = {{1, {100, 100}, 1, 0},
                        {0, {100, 100}, 0, 0},
                        {2, {100, 100}, 0, 0},
                        {2, {100, 280}, 1, 0},
                        {3, {100, 100}, 0, 1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mode);
        closeMenus();
        view()->ownMenus = 0;
        view()->SetContextMenuMode(row.mode);
        ASSERT_TRUE(clickSeen(row.at));
        // An expected menu can be waited for. The absence of one cannot, so the other branch
        // relies on clickSeen() having returned and then proves by a control click that a menu
        // would have come.
        if (row.browserMenus || row.own) {
            EXPECT_TRUE(
                waitUntil([&] { return visibleMenus() == row.browserMenus && view()->ownMenus == row.own; }, 10000));
        } else {
            // The page has counted the click by now and its request has come back, so a menu that
            // was going to open would be visible or counted already.
            EXPECT_EQ(visibleMenus(), 0);
            EXPECT_EQ(view()->ownMenus, 0);
            // A menu of mode 1 at the same place shows the request reaches the view at all.
            view()->SetContextMenuMode(1);
            ASSERT_TRUE(clickSeen(row.at));
            EXPECT_TRUE(waitUntil([&] { return visibleMenus() == 1; }, 10000));
        }
    }
    closeMenus();
    // The view is shared; it goes back to the mode in which the browser shows its own menu.
    view()->SetContextMenuMode(1);
}

TEST_F(KemView, AltKeyReachesTheOwnerWindowFirst) {
    // Notes the keys that reach the window around the view. It passes nothing on, so a key in the
    // list came here.
    struct Owner : QWidget {
        QList<int> keys;
        void keyPressEvent(QKeyEvent* e) override { keys << e->key(); }
    };
    Owner owner;
    // The owner is its parent and deletes it, so the plain pointer needs no delete.
    auto* inner = new CKemHtmlView(s().views(), &owner);
    owner.resize(300, 200);
    owner.show();
    ASSERT_TRUE(goTo(inner, s().oa.url(QStringLiteral("/page.html"))));
    QWidget* target = inner->WebView()->focusProxy();
    ASSERT_NE(target, nullptr);
    QTest::keyClick(target, Qt::Key_S, Qt::AltModifier);
    QTest::keyClick(target, Qt::Key_T);
    EXPECT_TRUE(owner.keys.contains(Qt::Key_S));
    EXPECT_FALSE(owner.keys.contains(Qt::Key_T)) << "without Alt the browser alone has the key";
}

TEST_F(KemView, CookiesOfThePagesGoWithTheClientsRequests) {
    // Cookies are kept by host and not by port, so the shared stranger on another port of the same
    // address would not do here. This one has an address of its own.
    testsupport::FakeWebServer otherHost(false, "127.0.0.2");
    otherHost.serve("/probe", 200, "x");
    s().oa.onGet("/cookie.html", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Set-Cookie", "PHPSESSID=abc123; Path=/");
        res.set_content("<html><body>c</body></html>", "text/html");
    });
    s().oa.serve("/probe", 200, "x");
    ASSERT_TRUE(goTo(view(), s().oa.url(QStringLiteral("/cookie.html"))));
    // Makes a fresh request with the client's own HTTP code and returns the Cookie header as the
    // server saw it. What is checked is therefore what was really sent, not what some cookie store
    // holds.
    auto cookieSent = [](testsupport::FakeWebServer& server) {
        EXPECT_TRUE(platform::http::get(server.url(QStringLiteral("/probe"))).ok());
        return server.requests().last().header("Cookie");
    };
    // The browser passes its cookies on after the page has loaded, so the request is repeated
    // until one of them carries the cookie.
    EXPECT_TRUE(waitUntil([&] { return cookieSent(s().oa).find("PHPSESSID=abc123") != std::string::npos; }, 10000));
    EXPECT_EQ(cookieSent(otherHost), "");
    // A date in the past makes the browser delete the cookie. The deletion must reach the client's
    // requests in the same way as the cookie did.
    evalJs(view(), QStringLiteral("document.cookie = 'PHPSESSID=; expires=Thu, 01 Jan 1970 00:00:00 GMT; path=/'; "
                                  "true"));
    EXPECT_TRUE(waitUntil([&] { return cookieSent(s().oa).find("PHPSESSID") == std::string::npos; }, 10000));
}

// The client's own box for a server's explanation, answered as it opens.
struct SkinBoxWatcher {
    QStringList texts;
    QTimer timer;
    SkinBoxWatcher() {
        // The box blocks its caller in a modal loop, but timers still run there. Every 5
        // milliseconds the watcher looks for such a box, notes its text and closes it, so the test
        // goes on without a user.
        QObject::connect(&timer, &QTimer::timeout, [this] {
            if (auto* w = qobject_cast<CMessageBox*>(QApplication::activeModalWidget())) {
                texts << w->m_text;
                w->reject();
            }
        });
        timer.start(5);
    }
};

TEST_F(KemView, VoiceMessagesPlayFromTheRecordFolderOrAfterTheirDownload) {
    // Gives the test a data folder of its own. The exact listing of the record folder further down
    // works only because that folder starts empty.
    testsupport::TempProgramFolder folder;
    const QString record = CQNUtility::GetDataFolder() + QStringLiteral("Record/");
    QDir().mkpath(record);
    // The test before this one deleted the cookie, so it is set again here for the download to
    // carry.
    s().oa.onGet("/cookie.html", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Set-Cookie", "PHPSESSID=abc123; Path=/");
        res.set_content("<html><body>c</body></html>", "text/html");
    });
    ASSERT_TRUE(goTo(view(), s().oa.url(QStringLiteral("/cookie.html"))));
    // The browser hands its cookies over as they change; the download below must carry this one.
    ASSERT_TRUE(waitUntil([] {
        for (const QNetworkCookie& c : platform::http::cookies())
            if (c.name() == "PHPSESSID" && c.value() == "abc123")
                return true;
        return false;
    }));
    evalJs(view(), QStringLiteral("window.stops = 0; window.StopVoiceMsg = function () { ++window.stops; }; true"));
    // The length is given because the bytes include a zero, at which a plain C string would end:
    // six bytes of heading and three more make 9.
    const QByteArray amr = QByteArray("#!AMR\n\x3c\x00\x01", 9);
    // The server answers in the Windows side's code page.
    const QByteArray notFound = platform::toAnsi(QStringLiteral("<b>附件不存在</b>"));
    // The attachment id chooses the answer: 14 is cut short, 13 gets an HTML explanation, and
    // other ids get the sound. The tests below pick their ids accordingly.
    s().oa.onGet("/vantrel/im/down.php", [amr, notFound](const httplib::Request& req, httplib::Response& res) {
        if (req.get_param_value("ATTACHMENT_ID") == "14") {
            // Promises more than it sends, then drops the connection.
            res.set_content_provider(4096, "application/octet-stream",
                                     [](size_t offset, size_t, httplib::DataSink& sink) {
                                         // After the first 6 of the 4096 promised bytes the
                                         // provider answers false, which makes the server give up
                                         // the response and close the connection.
                                         if (offset > 0)
                                             return false;
                                         sink.write("#!AMR\n", 6);
                                         return true;
                                     });
            return;
        }
        if (req.get_param_value("ATTACHMENT_ID") == "13")
            res.set_content(notFound.toStdString(), "text/html");
        else
            res.set_content(std::string(amr.constData(), size_t(amr.size())), "application/octet-stream");
    });
    // The cast is right because TestView hands a ViewRecorder to its base when it is constructed.
    auto& player = static_cast<ViewRecorder&>(view()->VoicePlayer());

    // Already there: played with no request.
    testsupport::TempProgramFolder::writeFile(record + QStringLiteral("R_1_1.wav"), "RIFF");
    // Counts are compared with a value taken just before, so requests of earlier steps do not
    // matter.
    const int before = s().oa.countFor("/vantrel/im/down.php");
    player.calls.clear();
    // The text holds three parts between bars: the attachment id, the file name and a number. The
    // name ends in .amr, but the file looked for and played is the .wav of the same name.
    evalJs(view(), QStringLiteral("window.external.PlayVoiceMsg('11|R_1_1.amr|2000'); true"));
    ASSERT_TRUE(waitUntil([&] { return !player.calls.isEmpty(); }));
    EXPECT_EQ(player.calls, QStringList{QStringLiteral("play R_1_1.wav")});
    // The view must be the player's owner, because the message at the end of a sound is handled by
    // the view.
    EXPECT_EQ(player.owner, view());
    EXPECT_EQ(s().oa.countFor("/vantrel/im/down.php"), before);

    // Downloaded with the page's cookies, stored, converted, played.
    player.calls.clear();
    evalJs(view(), QStringLiteral("window.external.PlayVoiceMsg('12|R_2_5.amr|3000'); true"));
    // A conversion and a play call make two entries; their order is checked next.
    ASSERT_TRUE(waitUntil([&] { return player.calls.size() == 2; }));
    EXPECT_EQ(player.calls,
              (QStringList{QStringLiteral("convert R_2_5.amr R_2_5.wav"), QStringLiteral("play R_2_5.wav")}));
    const testsupport::RecordedRequest got = s().oa.requests().last();
    EXPECT_EQ(got.target, "/vantrel/im/down.php?ATTACHMENT_ID=12&ATTACHMENT_NAME=R_2_5.amr");
    EXPECT_NE(got.header("Cookie").find("PHPSESSID=abc123"), std::string::npos);
    EXPECT_EQ(testsupport::TempProgramFolder::readFile(record + QStringLiteral("R_2_5.amr")), amr);
    EXPECT_EQ(QDir(record).entryList(QDir::Files | QDir::Hidden),
              (QStringList{QStringLiteral("R_1_1.wav"), QStringLiteral("R_2_5.amr"), QStringLiteral("R_2_5.wav")}))
        << "no temporary file stays";

    // Stopping, by the page or by the end of the sound, tells the page.
    evalJs(view(), QStringLiteral("window.external.StopVoiceMsg('x'); true"));
    // One call from the page has two effects: the player is told to stop, and the page's own
    // StopVoiceMsg function runs, which raises stops to 1. The end of a sound, posted below, runs
    // that function again and makes it 2.
    ASSERT_TRUE(waitUntil([&] { return evalJs(view(), QStringLiteral("window.stops")).toInt() == 1; }));
    EXPECT_EQ(player.calls.last(), QStringLiteral("stop"));
    platform::postMessage(view(), WM_VOICE_PLAY_DONE);
    ASSERT_TRUE(waitUntil([&] { return evalJs(view(), QStringLiteral("window.stops")).toInt() == 2; }));

    // Names that would leave the folder or play the file downloaded are refused before any request.
    const int requests = s().oa.countFor("/vantrel/im/down.php");
    player.calls.clear();
    // Refused are a step to the parent folder, an extension in capitals, a subfolder, a .wav, an
    // empty name, a text without bars and a path with backslashes. A refusal gives no sign that
    // could be waited for, so the calls simply follow one another.
    for (const char* text :
         {"20|../x.amr|1", "21|R_3.AMR|1", "22|sub/R.amr|1", "23|R.wav|1", "24||1", "no bars", "25|..\\\\x.amr|1"}) {
        evalJs(view(), QStringLiteral("window.external.PlayVoiceMsg(%1); true")
                           .arg(pagescript::Literal(QString::fromLatin1(text))));
    }
    // A good one after them shows they were all handled.
    testsupport::TempProgramFolder::writeFile(record + QStringLiteral("R_9.wav"), "RIFF");
    evalJs(view(), QStringLiteral("window.external.PlayVoiceMsg('9|R_9.amr|1'); true"));
    ASSERT_TRUE(waitUntil([&] { return !player.calls.isEmpty(); }));
    EXPECT_EQ(player.calls, QStringList{QStringLiteral("play R_9.wav")});
    EXPECT_EQ(s().oa.countFor("/vantrel/im/down.php"), requests);

    // Id and name travel percent-encoded.
    evalJs(view(), QStringLiteral("window.external.PlayVoiceMsg('1&x=2|a b&c.amr|1'); true"));
    // An unencoded "&" would start a new parameter and "=" would give it a value. The target below
    // must show %26, %3D and %20 in their places.
    ASSERT_TRUE(waitUntil([&] { return s().oa.countFor("/vantrel/im/down.php") == requests + 1; }));
    EXPECT_EQ(s().oa.requests().last().target,
              "/vantrel/im/down.php?ATTACHMENT_ID=1%26x%3D2&ATTACHMENT_NAME=a%20b%26c.amr");

    // Any other reply is shown as text; nothing is stored, converted or played.
    SkinBoxWatcher boxes;
    // Lets the download before this one finish: the play of R_9, a conversion and a play make
    // three entries. Otherwise its last two could arrive after the list is cleared and look like
    // the work of the refused reply.
    waitUntil([&] { return player.calls.size() >= 3; }, 5000);
    player.calls.clear();
    evalJs(view(), QStringLiteral("window.external.PlayVoiceMsg('13|R_4.amr|1'); true"));
    ASSERT_TRUE(waitUntil([&] { return !boxes.texts.isEmpty(); }, 20000));
    // The reply came in the Windows code page and with tags. The box must have it decoded and with
    // the tags as plain characters.
    EXPECT_EQ(boxes.texts.first(), QStringLiteral("<b>附件不存在</b>"));
    EXPECT_TRUE(player.calls.isEmpty());
    EXPECT_FALSE(QFile::exists(record + QStringLiteral("R_4.amr")));

    // A download cut short leaves nothing in the folder and plays nothing.
    const int cutBefore = s().oa.countFor("/vantrel/im/down.php");
    evalJs(view(), QStringLiteral("window.external.PlayVoiceMsg('14|R_5.amr|1'); true"));
    // This shows only that the request arrived. The message played next, whose file is already
    // there, marks the time at which the folder is looked at.
    ASSERT_TRUE(waitUntil([&] { return s().oa.countFor("/vantrel/im/down.php") == cutBefore + 1; }, 20000));
    testsupport::TempProgramFolder::writeFile(record + QStringLiteral("R_10.wav"), "RIFF");
    evalJs(view(), QStringLiteral("window.external.PlayVoiceMsg('10|R_10.amr|1'); true"));
    ASSERT_TRUE(waitUntil([&] { return !player.calls.isEmpty(); }));
    EXPECT_EQ(player.calls, QStringList{QStringLiteral("play R_10.wav")});
    // Hidden files are listed too, here and in the next check, because a temporary file may carry
    // a name that begins with a dot.
    EXPECT_EQ(QDir(record).entryList({QStringLiteral("R_5*")}, QDir::Files | QDir::Hidden), QStringList());
    EXPECT_EQ(QDir(record).entryList({QStringLiteral(".*")}, QDir::Files | QDir::Hidden), QStringList());
}

} // namespace

namespace {

TEST(DropViewFresh, CallBeforeAnyPageCompletedAnswersZeroWithoutABox) {
    QList<QString> boxes;
    CDropHtmlView fresh(testsupport::ViewServer());
    // Collects the texts instead of showing a box. The editor view reports a missing function in a
    // box, as the next test shows, but with no page loaded it must stay silent and just answer 0.
    fresh.SetPageMessageBox([&](QWidget*, const QString&, const QString& text, bool) {
        boxes << text;
        return true;
    });
    Called call;
    fresh.CallJScript0(QStringLiteral("alert"), call.callback());
    ASSERT_TRUE(call.wait());
    EXPECT_EQ(call.ok, 0);
    EXPECT_TRUE(boxes.isEmpty());
}

TEST_F(KemView, EditorViewReportsAMissingFunctionInItsBox) {
    TestDropView* drop = s().drop.get();
    ASSERT_TRUE(goToDrop(drop, s().oa.url(QStringLiteral("/form.html"))));
    // The list is shared by both views and by earlier tests; it is emptied so that the count of 1
    // means this call.
    s().boxes.clear();
    Called missing;
    drop->CallJScript1(QStringLiteral("noSuchFunction"), QStringLiteral("x"), missing.callback());
    ASSERT_TRUE(missing.wait());
    EXPECT_EQ(missing.ok, 0);
    ASSERT_EQ(s().boxes.size(), 1);
    // The report carries the program's name as its caption, unlike the boxes a page opens, and it
    // asks nothing.
    EXPECT_EQ(s().boxes[0].caption, QStringLiteral("vantrelPro"));
    EXPECT_EQ(s().boxes[0].text, QStringLiteral("Unknown name."));
    EXPECT_FALSE(s().boxes[0].confirm);
    EXPECT_EQ(CDropHtmlView::GetErrorText(0x80004005u), QStringLiteral("FormatMessage Netive Error"));

    Called two;
    // Two of the difficult texts, one that closes a script tag and one that closes a quoted
    // string. The third argument is missing and joins as an empty text, which gives the "~" at the
    // end.
    drop->CallJScript2(QStringLiteral("echo3"), kHostile[2], kHostile[4], two.callback());
    ASSERT_TRUE(two.wait());
    EXPECT_EQ(two.ok, 1);
    EXPECT_EQ(two.result.toString(), kHostile[2] + QStringLiteral("~") + kHostile[4] + QStringLiteral("~"));
    // Still the one box from before: a call that succeeds opens none.
    EXPECT_EQ(s().boxes.size(), 1);

    bool done = false;
    QString html;
    drop->GetElementInnerHTML(QStringLiteral("d"), [&](int ok, const QString& t) {
        html = ok ? t : QStringLiteral("none");
        done = true;
    });
    ASSERT_TRUE(waitUntil([&] { return done; }, 20000));
    EXPECT_EQ(html, QStringLiteral("old"));
    // The call gives no answer, so the page is asked for its active element until it names the
    // field.
    drop->FocusElement(QStringLiteral("ta"));
    EXPECT_TRUE(
        waitUntil([&] { return evalDrop(drop, QStringLiteral("document.activeElement.id")).toString() == "ta"; }));
}

// Drives one drag over the view's browser widget at the point; answers whether the drop was taken.
bool dragAndDrop(QWidget* target, QMimeData* data, QPoint at, bool* enterAccepted = nullptr) {
    // The events are made by hand and sent straight to the widget, so each has been handled when
    // sendEvent() returns and no real mouse or window system is needed.
    QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, {});
    QApplication::sendEvent(target, &enter);
    // Written before the early return, so that the caller also learns of a refusal.
    if (enterAccepted)
        *enterAccepted = enter.isAccepted();
    // As in a real drag, a target that refuses the enter event gets neither the move nor the drop.
    if (!enter.isAccepted())
        return false;
    QDragMoveEvent move(at, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, {});
    QApplication::sendEvent(target, &move);
    QDropEvent drop(QPointF(at), Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, {});
    QApplication::sendEvent(target, &drop);
    return drop.isAccepted();
}

TEST_F(KemView, DropsReachThePageFieldAndThenTheView) {
    s().oa.serve("/editor.html", 200,
                 "<html><body style=\"margin:0\"><textarea id=\"edit\" style=\"position:absolute;left:0;top:0;"
                 "width:400px;height:200px\"></textarea></body></html>",
                 "text/html");
    TestDropView* drop = s().drop.get();
    ASSERT_TRUE(goToDrop(drop, s().oa.url(QStringLiteral("/editor.html"))));
    drop->drops.clear();

    QMimeData text;
    text.setText(QStringLiteral("拖进来的 text"));
    // The answer is not looked at, because whether a text drop counts as taken is up to the
    // browser. What matters is that the view heard of it and that the page has the text.
    dragAndDrop(drop->WebView(), &text, {50, 50});
    // Can be checked at once, since the view's handler ran during the call. The field below is
    // changed by the browser in its own time and has to be waited for.
    ASSERT_EQ(drop->drops.size(), 1);
    EXPECT_EQ(drop->drops[0].text, QStringLiteral("拖进来的 text"));
    EXPECT_TRUE(waitUntil([&] {
        return evalDrop(drop, QStringLiteral("document.getElementById('edit').value")).toString() ==
               QStringLiteral("拖进来的 text");
    }));

    QMimeData files;
    // The paths contain a space and Chinese letters, so they come back right only if the addresses
    // are decoded when they are turned into local paths.
    files.setUrls(
        {QUrl::fromLocalFile(QStringLiteral("/tmp/a b/报告.txt")), QUrl::fromLocalFile(QStringLiteral("/tmp/c"))});
    EXPECT_TRUE(dragAndDrop(drop->WebView(), &files, {50, 50}));
    ASSERT_EQ(drop->drops.size(), 2);
    EXPECT_EQ(drop->drops[1].files, (QStringList{QStringLiteral("/tmp/a b/报告.txt"), QStringLiteral("/tmp/c")}));
    // The files went to the view alone: no window of them, and the page being edited stays.
    evalDrop(drop, QStringLiteral("document.readyState")); // a round trip after the drop
    // The shared first view is itself a visible top-level window of this class and is left out;
    // any other one would have been opened by the drop.
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_FALSE(w != view() && dynamic_cast<CKemHtmlView*>(w) && w->isVisible()) << "a window was opened";
    EXPECT_EQ(drop->WebView()->url(), QUrl(s().oa.url(QStringLiteral("/editor.html"))));

    // The view's refusal stands although the browser would take it.
    QMimeData refused;
    // Text that the browser would accept, together with the format that the view refuses. The
    // refusal has to win.
    refused.setText(QStringLiteral("no"));
    refused.setData(QStringLiteral("application/x-refused"), "1");
    // Starts as true, so the check passes only if the enter event was really sent and refused.
    bool entered = true;
    dragAndDrop(drop->WebView(), &refused, {50, 50}, &entered);
    EXPECT_FALSE(entered);
    EXPECT_EQ(drop->drops.size(), 2);
}

TEST_F(KemView, EditorViewRightClickFollowsTheMode) {
    TestDropView* drop = s().drop.get();
    ASSERT_TRUE(goToDrop(drop, s().oa.url(QStringLiteral("/menu.html"))));
    QWidget* target = drop->WebView()->focusProxy();
    ASSERT_NE(target, nullptr);
    ASSERT_TRUE(testsupport::pageTakesInput(drop->WebView()));
    drop->ownMenus = 0;
    drop->SetContextMenuMode(3);
    QTest::mouseClick(target, Qt::RightButton, {}, {100, 100});
    EXPECT_TRUE(waitUntil([&] { return drop->ownMenus == 1; }, 10000));
    EXPECT_EQ(visibleMenus(), 0);
    // Changed only after the first menu has been counted, because the view looks at its mode when
    // the page's request comes back.
    drop->SetContextMenuMode(2);
    QTest::mouseClick(target, Qt::RightButton, {}, {100, 280});
    EXPECT_TRUE(waitUntil([&] { return visibleMenus() == 1; }, 10000));
    closeMenus();
    drop->SetContextMenuMode(1);
}

} // namespace

namespace {

TEST_F(KemView, ANewWindowOfAPageIsAPlainBrowserWindowOfTheClient) {
    ASSERT_TRUE(goTo(view(), s().oa.url(QStringLiteral("/page.html"))));
    // The windows that exist beforehand, so that the search below finds just the one the page
    // opens.
    QList<QWidget*> before = QApplication::topLevelWidgets();
    auto opened = [&]() -> CKemHtmlView* {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* v = dynamic_cast<CKemHtmlView*>(w); v && !before.contains(w) && v->isVisible())
                return v;
        return nullptr;
    };
    const QString url = s().oa.url(QStringLiteral("/form.html"));
    evalJs(view(), QStringLiteral("window.open(%1); true").arg(pagescript::Literal(url)));
    // The window may appear before it has an address, so both are waited for together.
    ASSERT_TRUE(waitUntil([&] { return opened() && opened()->GetLocationURL() == url; }, 30000));
    CKemHtmlView* window = opened();
    // The same profile means the same cookies, so the new window continues the session of the page
    // that opened it.
    EXPECT_EQ(window->WebView()->page()->profile(), view()->WebView()->page()->profile());
    // It is one of ours: the OA page in it has the bridge.
    EXPECT_TRUE(waitUntil([&] {
        return evalJs(window, QStringLiteral("typeof window.external.PlayVoiceMsg")).toString() == "function";
    }));
    // Closed, it goes (with its page, before the profile does).
    QPointer<CKemHtmlView> alive(window);
    window->close();
    EXPECT_TRUE(waitUntil([&] {
        // A deletion asked for by deleteLater() is not carried out by simply processing events, so
        // these events are sent by name until the pointer turns null.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return alive.isNull();
    }));
}

} // namespace

namespace {

TEST(BrowserViewsFromStatic, TakeThePlaceholdersIdAndGeometry) {
    // The dialog is never shown; taking the place of a label needs only its id and its geometry.
    QDialog dialog;
    auto* placeholder = new QLabel(&dialog);
    platform::SetDlgItemId(placeholder, 1042);
    placeholder->setGeometry(12, 34, 300, 200);
    CKemHtmlView kem(testsupport::ViewServer());
    CDropHtmlView drop(testsupport::ViewServer());
    // No control has the number 9999. The views answer false and can still be placed afterwards.
    EXPECT_FALSE(kem.CreateFromStatic(9999, &dialog));
    EXPECT_FALSE(drop.CreateFromStatic(9999, &dialog));
    ASSERT_TRUE(kem.CreateFromStatic(1042, &dialog));
    EXPECT_EQ(kem.parentWidget(), &dialog);
    EXPECT_EQ(kem.geometry(), QRect(12, 34, 300, 200));
    EXPECT_EQ(platform::DlgItemId(&kem), 1042);
    // isVisibleTo() asks whether the label would show if the dialog did. isVisible() would be
    // false in any case, as the dialog is not open.
    EXPECT_FALSE(placeholder->isVisibleTo(&dialog));

    auto* second = new QLabel(&dialog);
    platform::SetDlgItemId(second, 1043);
    second->setGeometry(5, 6, 70, 80);
    ASSERT_TRUE(drop.CreateFromStatic(1043, &dialog));
    EXPECT_EQ(drop.geometry(), QRect(5, 6, 70, 80));
    EXPECT_EQ(platform::DlgItemId(&drop), 1043);
    // A dialog deletes its children, but these two views are local variables. They leave it first,
    // so the order in which the locals are destroyed does not matter.
    kem.setParent(nullptr);
    drop.setParent(nullptr);
}

TEST_F(KemView, QueryUnloadAsksOnlyWhenThePageObjects) {
    ASSERT_TRUE(goTo(view(), s().oa.url(QStringLiteral("/page.html"))));
    // Turns the answer by callback into a return value. The callback writes to local variables, so
    // the helper waits for it before it returns.
    auto query = [&] {
        bool done = false, answer = false;
        view()->QueryUnload([&](bool may) {
            answer = may;
            done = true;
        });
        EXPECT_TRUE(waitUntil([&] { return done; }, 20000));
        return answer;
    };
    s().boxes.clear();
    // A page without an objection may be left at once, and no box is opened.
    EXPECT_TRUE(query());
    EXPECT_TRUE(s().boxes.isEmpty());
    // A text returned from onbeforeunload is the page's objection. From here on each query opens
    // one confirm box, and the answer to it becomes the answer of QueryUnload(): first false, then
    // true.
    evalJs(view(), QStringLiteral("window.onbeforeunload = function () { return 'unsaved'; }; true"));
    s().confirmAnswer = false;
    EXPECT_FALSE(query());
    s().confirmAnswer = true;
    EXPECT_TRUE(query());
    ASSERT_EQ(s().boxes.size(), 2);
    EXPECT_EQ(s().boxes[0].caption, QStringLiteral("温馨提示"));
    EXPECT_TRUE(s().boxes[0].confirm);
    // The page stays loaded in the shared view. With its handler still set it would object again
    // when something else is loaded there.
    evalJs(view(), QStringLiteral("window.onbeforeunload = null; true"));
}

} // namespace
