// The main panel against a fake OA server: the automatic sign-in and its retries, the
// watchdog, the page calls through vantrel_js and the reminder records.

#include "tests/webview/browser_test_util.h"
#include "tests/portal/portal_fixture.h"
#include "portal/oa_sms.h"
#include "portal/vantrel_view.h"
#include "skin/cust_child_dialog.h"
#include "support/fake_web_server.h"
#include "tools/float_wnd.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QVariantList>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <functional>
#include <gtest/gtest.h>

using testsupport::evalJs;
using testsupport::waitUntil;

namespace {

// A login page whose AutoLogin comes only after a while, as a page still loading its scripts.
const char* kSlowLoginPage = "<html><body><script>window.autoCalls = [];"
                             "setTimeout(function () { window.AutoLogin = function (u, p) {"
                             " window.autoCalls.push([u, p]); return true; }; }, 1200);"
                             "</script></body></html>";
// The same recorder with AutoLogin there from the start. It serves the test in which the panel
// could make the call and must not.
const char* kLoginPage = "<html><body><script>window.autoCalls = [];"
                         "function AutoLogin(u, p) { window.autoCalls.push([u, p]); return true; }"
                         "</script></body></html>";
// The portal's page object: records every vantrel_js call.
const char* kPortalPage = "<html><body><script>window.jsCalls = [];"
                          "function vantrel_js() { window.jsCalls.push(Array.prototype.slice.call(arguments));"
                          " return 'r'; }</script></body></html>";

// Collects the warnings written while it lives.
struct WarningLog {
    // The message handler is a plain function pointer and can hold no object, so the lines live in
    // a static list that the handler and count() both reach.
    static QStringList& lines() {
        static QStringList l;
        return l;
    }
    QtMessageHandler previous;
    // Starts from an empty list, so warnings of an earlier test are not counted. While the object
    // lives, messages of every kind stop here and do not reach the previous handler; just the
    // warnings are kept.
    WarningLog() {
        lines().clear();
        previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
            if (type == QtWarningMsg)
                lines() << text;
        });
    }
    // Puts back the handler that was installed before, so later tests in the process log as usual.
    ~WarningLog() { qInstallMessageHandler(previous); }
    // Counts the lines that contain the text rather than equal it, so a test need not know the
    // whole warning.
    static int count(const QString& part) {
        int n = 0;
        for (const QString& l : lines())
            n += l.contains(part) ? 1 : 0;
        return n;
    }
};

// Gives an empty list when the page has no autoCalls, so it can be asked before a page has loaded.
// Each entry is one call's pair of user name and password.
QVariantList autoCalls(CVantrelView* view) {
    return evalJs(view, QStringLiteral("window.autoCalls || []")).toList();
}

// Each call becomes one compact JSON string, for example ["show_sms","1"]. One comparison then
// covers the function name, the number and order of the arguments and their type, because a number
// would appear without quotes.
QStringList jsCalls(CVantrelView* view) {
    QStringList out;
    const QVariantList calls = evalJs(view, QStringLiteral("window.jsCalls || []")).toList();
    for (const QVariant& c : calls)
        out << QString::fromUtf8(QJsonDocument(QJsonArray::fromVariantList(c.toList())).toJson(QJsonDocument::Compact));
    return out;
}

// The fixture puts a shown panel in front of a fake OA server. A test serves a page, triggers an
// operation, waits for its effect and then compares the calls the page recorded, the panel's
// timers and the requests the server counted.
class VantrelPanel : public ::testing::Test {
protected:
    // Takes the address from oa, which works because oa is declared first and so is already built.
    VantrelPanel() : portal(oa.baseUrl()) {
        oa.serve("/portal", 200, kPortalPage, "text/html");
        CVantrelView::Intervals fast;
        // Just this one interval is set here. The watchdog tests start from GetIntervals() and
        // change their own fields, so this value stays in force there.
        fast.retryMs = 100;
        view.SetIntervals(fast);
        view.resize(400, 300);
        view.show();
    }
    // Loads the portal page and waits until it is complete: the view calls no page function
    // before it saw the document complete, which can come after the page's script ran.
    void openPortal() {
        // A failed ASSERT inside this helper ends the helper, not the test that called it, so the
        // test would go on and fail at its own checks.
        view.Navigate(QUrl(oa.url(QStringLiteral("/portal"))));
        ASSERT_TRUE(waitUntil(
            [&] {
                // Three conditions, because each can hold without the others: the address is the
                // new one, the view has seen the document complete, and the page's function
                // exists.
                return view.GetLocationURL().endsWith(QLatin1String("/portal")) && view.HasCompletedDocument() &&
                       evalJs(&view, QStringLiteral("typeof vantrel_js")).toString() == QLatin1String("function");
            },
            30000));
    }

    // The order of the members is needed: the application takes the server's address and the view
    // takes the application. They are destroyed the other way round, so the server goes last.
    testsupport::FakeWebServer oa;
    portaltest::PortalApp portal;
    CVantrelView view{*portal.app};
};

// The page defines AutoLogin 1200 ms after it loads, so the first attempt finds nothing to call.
// The test follows the retry timer from its start to the one successful call.
TEST_F(VantrelPanel, AutoLoginIsRetriedUntilThePageDefinesItThenOnce) {
    oa.serve("/vantrel/default/login", 200, kSlowLoginPage, "text/html");
    view.LoadLoginPage();
    EXPECT_TRUE(view.IsAutoLoginPending());
    // The timer running means that the page was tried and had no AutoLogin yet.
    ASSERT_TRUE(waitUntil([&] { return view.IsPanelTimerRunning(CVantrelView::kAutoLoginTimer); }, 30000));
    // At 400 ms a tick, about three ticks pass before the page's function appears.
    EXPECT_EQ(view.PanelTimerInterval(CVantrelView::kAutoLoginTimer), 400);
    ASSERT_TRUE(waitUntil([&] { return !view.IsAutoLoginPending(); }, 30000));
    // No retry runs any more, and none waits for an answer.
    EXPECT_FALSE(view.IsPanelTimerRunning(CVantrelView::kAutoLoginTimer));
    const QVariantList calls = autoCalls(&view);
    // Attempts made before the function existed leave no entry, so one entry means that the call
    // was not repeated after it succeeded.
    ASSERT_EQ(calls.size(), 1);
    // The name and password come from the settings that PortalApp fills in.
    EXPECT_EQ(calls[0].toStringList(), (QStringList{"demo", "pw"}));
}

// Checks that a one-time password, once typed, is kept for later attempts instead of being asked
// for at each of them.
TEST_F(VantrelPanel, AfterASecurePassEveryAttemptCarriesTheDynamicPassword) {
    // The page asks for the one-time password at once; its AutoLogin comes later, so the
    // password reaches it through a retry.
    oa.serve("/vantrel/default/login", 200,
             std::string("<html><body><script>window.external.OA_SMS('', '', 'SECURE_PASS');</script>") +
                 kSlowLoginPage + "</body></html>",
             "text/html");
    int asked = 0;
    // Stands in for the password dialog. Returning true means that a password was typed, false
    // that the user cancelled.
    view.Commands().Hooks().askSecurePass = [&](QString& password) {
        ++asked;
        password = QStringLiteral("777123");
        return true;
    };
    view.LoadLoginPage();
    ASSERT_TRUE(waitUntil([&] { return !view.IsAutoLoginPending(); }, 30000));
    // The retries went on with the stored password, so the user was asked one time.
    EXPECT_EQ(asked, 1);
    const QVariantList calls = autoCalls(&view);
    ASSERT_EQ(calls.size(), 1);
    // The one-time password is appended to the stored one: "pw" and "777123" arrive as the single
    // argument "pw777123".
    EXPECT_EQ(calls[0].toStringList(), (QStringList{"demo", "pw777123"}));
    // The page has taken the login but has not reported a signed-in user, so the watchdog goes on
    // waiting for it.
    EXPECT_TRUE(view.IsPanelTimerRunning(CVantrelView::kWatchdogTimer));
}

// The OA server itself answers the login address with a redirect. The address the panel asked for
// is therefore right, and just the address the page finally came from can tell the two servers
// apart.
TEST_F(VantrelPanel, ALoginPageOfAnotherOriginNeverGetsThePassword) {
    // Installed before anything loads, so a warning written during the redirect is not missed.
    WarningLog warnings;
    // A second server on the same machine listens on another port, and a different port makes a
    // different origin.
    testsupport::FakeWebServer stranger;
    stranger.serve("/vantrel/default/login", 200, kLoginPage, "text/html");
    // Captured by value below, so the handler has its own copy whenever the server calls it.
    const std::string target = stranger.url(QStringLiteral("/vantrel/default/login")).toStdString();
    oa.onGet("/vantrel/default/login",
             [target](const httplib::Request&, httplib::Response& res) { res.set_redirect(target); });
    view.LoadLoginPage();
    // Proves that the redirect was followed and the foreign page really was requested.
    ASSERT_TRUE(waitUntil([&] { return stranger.countFor("/vantrel/default/login") > 0; }, 30000));
    // The panel refused it and said so.
    ASSERT_TRUE(waitUntil([&] { return WarningLog::count(QStringLiteral("not from the OA server")) > 0; }, 30000));
    // The page does have AutoLogin, so the empty list of calls comes from a refusal and not from a
    // missing function.
    EXPECT_EQ(evalJs(&view, QStringLiteral("typeof AutoLogin")).toString(), QStringLiteral("function"));
    EXPECT_TRUE(autoCalls(&view).isEmpty());
    EXPECT_TRUE(view.IsAutoLoginPending());
    // A refused page is not tried again, although the sign-in is still marked as pending.
    EXPECT_FALSE(view.IsPanelTimerRunning(CVantrelView::kAutoLoginTimer));
}

// The served page makes no call to the panel, so each watchdog tick finds no answer and loads it
// again. After the fourth reload the panel changes to the long interval.
TEST_F(VantrelPanel, TheWatchdogReloadsThenSlowsDownUntilThePageAnswers) {
    // Copying the current intervals keeps the short retry time that the fixture has set.
    CVantrelView::Intervals fast = view.GetIntervals();
    fast.watchdogMs = 400;
    fast.watchdogLongMs = 1500;
    view.SetIntervals(fast);
    oa.serve("/vantrel/default/login", 200, "<html><body>no answer</body></html>", "text/html");
    // Signed in to begin with, so that the 0 checked below is the watchdog's doing.
    portal.app->m_oaSignedIn = 1;
    view.LoadLoginPage();
    EXPECT_EQ(view.PanelTimerInterval(CVantrelView::kWatchdogTimer), 400);
    // The first load and four reloads: then the slow period, the OA session shown signed out.
    ASSERT_TRUE(waitUntil([&] { return view.GetLoginRetryCount() == 4; }, 30000));
    // The interval has gone from 400 to 1500 by the time the count reaches 4.
    EXPECT_EQ(view.PanelTimerInterval(CVantrelView::kWatchdogTimer), 1500);
    EXPECT_EQ(portal.app->m_oaSignedIn, 0);
    EXPECT_FALSE(portal.link.trayState.tip.isEmpty());

    // The page answers: the next tick stops the watchdog and forgets the reloads.
    view.SetPageReady(true);
    // SetPageReady does not stop the timer itself, so the test waits for the next tick, which by
    // now comes at the long interval.
    ASSERT_TRUE(waitUntil([&] { return !view.IsPanelTimerRunning(CVantrelView::kWatchdogTimer); }, 30000));
    // Back to 0, so a later loss of the page would again start with quick reloads.
    EXPECT_EQ(view.GetLoginRetryCount(), 0);
}

// A page that reports LOGIN_FAILED has answered, so reloading it would just repeat the failure.
// The watchdog has to stop at once and not at its next tick.
TEST_F(VantrelPanel, ALoginFailureStopsTheWatchdogWithoutAReload) {
    CVantrelView::Intervals fast = view.GetIntervals();
    // Long enough for the page to load and report before the first tick.
    fast.watchdogMs = 8000;
    view.SetIntervals(fast);
    oa.serve("/vantrel/default/login", 200,
             "<html><body><script>window.external.OA_SMS('wrong password', '', 'LOGIN_FAILED');</script>"
             "</body></html>",
             "text/html");
    QStringList boxes;
    // Replaces the failure box and keeps its text, so nothing waits for a user to close it.
    view.Commands().Hooks().loginFailedBox = [&](const QString& t) { boxes << t; };
    portal.app->m_oaSignedIn = 1;
    view.LoadLoginPage();
    // Loading the login page starts the watchdog, so finding it stopped means that the page's
    // report has arrived.
    ASSERT_TRUE(waitUntil([&] { return !view.IsPanelTimerRunning(CVantrelView::kWatchdogTimer); }, 30000));
    // One request is the first load; a reload by the watchdog would make it two.
    EXPECT_EQ(oa.countFor("/vantrel/default/login"), 1);
    EXPECT_EQ(view.GetLoginRetryCount(), 0);
    EXPECT_EQ(portal.app->m_oaSignedIn, 0);
    // The text in the box is the first argument of the page's LOGIN_FAILED call.
    EXPECT_EQ(boxes, QStringList{"wrong password"});
    // last() must not be used on an empty list, so the test ends here if nothing was received.
    ASSERT_FALSE(portal.link.log.received.isEmpty());
    EXPECT_EQ(portal.link.log.received.last().msg, WM_APP_EVENT);
    // The last message counts, since loading the page may have sent others before it.
    EXPECT_EQ(portal.link.log.received.last().wParam, 20031u);
}

// Runs every operation in the table against one loaded page, and each must arrive as one
// vantrel_js call with exactly these arguments.
TEST_F(VantrelPanel, EachOperationMakesExactlyItsVantrelJsCall) {
    openPortal();
    // The portal page served here does not report itself with NAME, so the test marks it ready.
    // Without that the panel would hold back most of the calls.
    view.SetPageReady(true);
    // A quote, an apostrophe, a closing script tag and a backslash, each of which would break the
    // call if the text were pasted into a script unescaped.
    const QString hostile = QStringLiteral("a\"b'</script>\\");
    struct Case {
        std::function<void()> call;
        QString expected;
    };
    // The page receives strings throughout: the number 12 arrives as "12", and true and false as
    // "1" and "0". The expected texts are raw literals in JSON form, so a quote inside an argument
    // appears as \" and a backslash as \\.
    const Case cases[] = {
        {[&] { view.SendMsg(12, hostile); }, R"(["send_msg","12","a\"b'</script>\\"])"},
        {[&] { view.RefreshImGroup(); }, R"(["refresh","im_group"])"},
        {[&] { view.OpenDiscuss(7); }, R"(["open_discuss","7"])"},
        {[&] { view.NotifyRecentChanged(); }, R"(["recent_changed"])"},
        {[&] { view.ShowModule(QStringLiteral("email")); }, R"(["show_module","email"])"},
        {[&] { view.OnStatus(2); }, R"(["on_status","2"])"},
        {[&] { view.ShowImPanel(); }, R"(["show_im_panel"])"},
        {[&] { view.FwItask(); }, R"(["fw_itask"])"},
        {[&] { view.FwDiary(); }, R"(["fw_diary"])"},
        {[&] { view.FwEmail(); }, R"(["fw_email"])"},
        {[&] { view.FwMessage(); }, R"(["fw_message"])"},
        {[&] { view.SendEmail(QStringLiteral("Li"), QStringLiteral("5,6,")); }, R"(["send_email","Li","5,6,"])"},
        {[&] { view.ViruraShare(QStringLiteral("hi"), true); }, R"(["virura_share","hi","1"])"},
        {[&] { view.ViruraShare(QStringLiteral("hi"), false); }, R"(["virura_share","hi","0"])"},
        {[&] { view.CancelMessageRemind(9); }, R"(["vantrel_cancel_msg_remind","9"])"},
        {[&] { view.NewMessageRemind(9); }, R"(["new_msg_remind","9"])"},
        {[&] { view.UpdateOrg(); }, R"(["update_org"])"},
        {[&] { view.SetNoSms(); }, R"(["set_no_sms"])"},
        {[&] { view.SmsMon(); }, R"(["sms_mon"])"},
        {[&] { view.SetSmsRef(); }, R"(["set_sms_ref"])"},
        {[&] { view.ShowSms(true); }, R"(["show_sms","1"])"},
        {[&] { view.ShowSms(false); }, R"(["show_sms","0"])"},
        {[&] { view.OnUploadDone(QStringLiteral("{\"id\":3}")); }, R"(["wb_set_hidden_value","{\"id\":3}"])"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected.toStdString());
        // Empties the page's list, so a case sees its own call and no earlier one. The closing
        // "true" gives the script a simple result to return.
        evalJs(&view, QStringLiteral("window.jsCalls = []; true"));
        c.call();
        // The call runs in the page's own process, so its entry can appear later than the return
        // of c.call().
        ASSERT_TRUE(waitUntil([&] { return !jsCalls(&view).isEmpty(); }, 20000));
        // Later calls of the same kind would show up by now: the ones above were answered.
        evalJs(&view, QStringLiteral("true"));
        // Compares the whole list, so a call made twice fails as well as a wrong one.
        EXPECT_EQ(jsCalls(&view), QStringList{c.expected});
    }
    // SmsMon and SetSmsRef are the two operations with retry timers. Both went through at the
    // first attempt, so neither timer may be left running.
    EXPECT_FALSE(view.IsPanelTimerRunning(CVantrelView::kSmsMonTimer));
    EXPECT_FALSE(view.IsPanelTimerRunning(CVantrelView::kSmsRefTimer));
}

// With the page not ready the operations fall into three groups: SetNoSms goes out anyway, SmsMon
// and SetSmsRef wait on a timer, and SendMsg, UpdateOrg and ShowSms are dropped for good.
TEST_F(VantrelPanel, BeforeThePageIsReadyOnlyTheDirectCallsGoAndTheTwoRetriedOnesWait) {
    openPortal();
    // Set explicitly, because the page is loaded and could take calls; just the flag holds them
    // back.
    view.SetPageReady(false);
    view.SendMsg(1, QStringLiteral("x"));
    view.UpdateOrg();
    view.ShowSms(true);
    view.SmsMon();
    view.SetSmsRef();
    view.SetNoSms();
    // SetNoSms was made last, so once its entry is there the calls made before it have had their
    // chance to show up.
    ASSERT_TRUE(waitUntil([&] { return !jsCalls(&view).isEmpty(); }, 20000));
    ASSERT_TRUE(waitUntil([&] { return view.IsPanelTimerRunning(CVantrelView::kSmsRefTimer); }, 20000));
    EXPECT_TRUE(view.IsPanelTimerRunning(CVantrelView::kSmsMonTimer));
    // One entry: none of the other five operations has reached the page.
    EXPECT_EQ(jsCalls(&view), QStringList{R"(["set_no_sms"])"});

    // Ready now: the retries make their calls once and stop.
    view.SetPageReady(true);
    // A timer stops when its call has been made, so with both stopped the page's list can be read.
    ASSERT_TRUE(waitUntil(
        [&] {
            return !view.IsPanelTimerRunning(CVantrelView::kSmsMonTimer) &&
                   !view.IsPanelTimerRunning(CVantrelView::kSmsRefTimer);
        },
        20000));
    QStringList calls = jsCalls(&view);
    // The two retries may come in either order, so the list is sorted before it is compared.
    calls.sort();
    // The three dropped operations are missing here too, which shows that they were not queued for
    // later.
    EXPECT_EQ(calls, (QStringList{R"(["set_no_sms"])", R"(["set_sms_ref"])", R"(["sms_mon"])"}));
}

// The same operation as SmsMon(), but started by a message to the panel's window instead of a
// direct call.
TEST_F(VantrelPanel, TheHostsSmsMonitorMessageMakesOneSmsMonCall) {
    openPortal();
    view.SetPageReady(true);
    // The message is posted, not sent, so it is handled while waitUntil lets events run.
    platform::postMessage(&view, 1329);
    ASSERT_TRUE(waitUntil([&] { return !jsCalls(&view).isEmpty(); }, 20000));
    EXPECT_EQ(jsCalls(&view), QStringList{R"(["sms_mon"])"});
    // Made at once: no retry follows.
    EXPECT_FALSE(view.IsPanelTimerRunning(CVantrelView::kSmsMonTimer));
}

// NAME is how the portal page tells the panel that the user is signed in. One call must make the
// page ready, mark the session signed in, fill in the client data and tell the main window.
TEST_F(VantrelPanel, NameFromThePortalPageMakesItReadyAndSignsTheOaSessionIn) {
    // The script that calls NAME stands before the one that defines vantrel_js. The panel
    // therefore becomes ready while the page function may still be missing, and set_sms_ref has to
    // wait for it.
    oa.serve("/named", 200,
             std::string("<html><body><script>window.external.OA_SMS('Demo User', '42', 'NAME');</script>") +
                 kPortalPage + "</body></html>",
             "text/html");
    // Set before the page loads, because whether messaging is online is looked at when NAME
    // arrives.
    portal.app->m_imOnline = 1;
    view.Navigate(QUrl(oa.url(QStringLiteral("/named"))));
    ASSERT_TRUE(waitUntil([&] { return view.IsPageReady(); }, 30000));
    EXPECT_EQ(portal.app->m_oaSignedIn, 1);
    // The first argument of NAME becomes the user name and the second the server text.
    EXPECT_EQ(portal.app->GetClientData().GetUserName(), QStringLiteral("Demo User"));
    EXPECT_EQ(portal.app->GetClientData().GetServerText(), QStringLiteral("42"));
    // The messaging session is online: the page hears set_sms_ref.
    ASSERT_TRUE(waitUntil([&] { return jsCalls(&view).contains(R"(["set_sms_ref"])"); }, 30000));
    // Other messages may stand before or after the expected one, so the whole log is searched and
    // not just its last entry.
    bool opened = false;
    for (const portaltest::Received& r : portal.link.log.received)
        opened = opened || (r.msg == WM_APP_EVENT && r.wParam == 20011u);
    EXPECT_TRUE(opened);
}

// What shows before a page has drawn is the browser's background: the skinned panels' light
// colour, not a blank white sheet, while signing in and while the signed-in portal is committed
// but not yet drawn.
TEST_F(VantrelPanel, BeforeAPageDrawsThePanelIsTheSkinnedBackground) {
    // Taken from the dialog's own constant, so the test follows if the skin's colour changes.
    // QColor::fromRgb ignores an alpha part and gives an opaque colour.
    const QColor loading = QColor::fromRgb(CCustChildDialog::kBackground);
    EXPECT_EQ(view.WebView()->page()->backgroundColor(), loading) << "before any page";
    oa.serve("/vantrel/default/login", 200, kSlowLoginPage, "text/html");
    oa.serve("/named", 200,
             std::string("<html><body><script>window.external.OA_SMS('Demo User', '42', 'NAME');</script>") +
                 kPortalPage + "</body></html>",
             "text/html");
    view.LoadLoginPage();
    // Read directly after the call, before the login page has had time to arrive.
    EXPECT_EQ(view.WebView()->page()->backgroundColor(), loading) << "the login page";
    view.Navigate(QUrl(oa.url(QStringLiteral("/named"))));
    // Ready means that the portal's script has run, so its document has replaced the login page
    // when the colour is read again.
    ASSERT_TRUE(waitUntil([&] { return view.IsPageReady(); }, 30000));
    EXPECT_EQ(view.WebView()->page()->backgroundColor(), loading) << "the signed-in portal";
    // Goes back from the signed-in portal to the login page, to catch a colour that is set just
    // for the first load.
    view.LoadLoginPage();
    EXPECT_EQ(view.WebView()->page()->backgroundColor(), loading) << "signing in again";
}

// OA_MSG is the page's second way into the program. Each case runs it as script in the page and
// turns what the main window received into text that can be compared.
TEST_F(VantrelPanel, OaMsgFromTheOaPageHandsTheMainWindowItsRecord) {
    openPortal();
    struct Case {
        QString call;
        // An empty list means that the main window must receive nothing.
        QStringList expected; // "msg lParam: id text1|text2|text3|text4"
    };
    // The page's arguments do not land in their own order: after the id, 'B' becomes the second
    // text and 'C' the first, while 'D' and 'E' stay third and fourth. The id goes into both
    // lParam and the record. Markup such as "c <i>" arrives unchanged. Kinds are compared exactly,
    // so 'receive_msg' does nothing, just like the unknown 'OTHER'.
    const Case cases[] = {
        {QStringLiteral("OA_MSG('RECEIVE_MSG', '12', 'B', 'C', 'D', 'E')"), {"20034 12: 12 C|B|D|E"}},
        {QStringLiteral("OA_MSG('SEND_MSG', '7', 'b', 'c <i>', 'd', 'e')"), {"20039 7: 7 c <i>|b|d|e"}},
        {QStringLiteral("OA_MSG('receive_msg', '12', 'B', 'C', 'D', 'E')"), {}},
        {QStringLiteral("OA_MSG('OTHER', '12', 'B', 'C', 'D', 'E')"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call.toStdString());
        portal.link.log.received.clear();
        EXPECT_EQ(evalJs(&view, QStringLiteral("window.external.") + c.call).toString(), QString());
        // Writes each message as one line, so that a missing, extra or wrongly filled one shows in
        // a single comparison.
        QStringList got;
        for (const portaltest::Received& r : portal.link.log.received)
            got << QStringLiteral("%1 %2: %3 %4|%5|%6|%7")
                       .arg(r.msg)
                       .arg(r.lParam)
                       .arg(r.record.m_id)
                       .arg(r.record.m_text1, r.record.m_text2, r.record.m_text3, r.record.m_text4);
        EXPECT_EQ(got, c.expected);
    }
    // SendRecord without a running recording only hides the page's recording display.
    QStringList ended;
    view.m_sendRecord = [&](const QString& send) { ended << send; };
    // Gives the page a hideRecording function that counts its calls, since the portal page does
    // not have one.
    evalJs(&view, QStringLiteral("window.hidden = 0; window.hideRecording = function () { window.hidden++; }; true"));
    evalJs(&view, QStringLiteral("window.external.SendRecord('1'); true"));
    // The panel calls back into the page some time after SendRecord returns, so the counter has to
    // be waited for.
    ASSERT_TRUE(waitUntil([&] { return evalJs(&view, QStringLiteral("window.hidden")).toInt() == 1; }, 20000));
    // The page's argument reaches m_sendRecord unchanged.
    EXPECT_EQ(ended, QStringList{"1"});
}

// --- reminders ---

class Reminders : public ::testing::Test {
protected:
    // Users 5 and 6 are the known senders; the records that name 77 depend on its absence. The
    // server time of 1000 sets the age limit: records stamped 2000 are shown and one stamped 999
    // is not.
    Reminders() : portal(QStringLiteral("http://127.0.0.1:9")) {
        for (int uid : {5, 6}) {
            auto* user = new CUserRecord;
            user->SetUid(uid);
            user->SetName(QStringLiteral("user%1").arg(uid));
            portal.app->GetUsers().Add(user);
        }
        view.Commands().State().serverTime = 1000;
    }
    // The pop-ups are emptied while the view and the application still exist, since members are
    // destroyed after this body has run. The users go last.
    ~Reminders() override {
        for (const QPointer<CFloatWnd2>& p : portal.app->m_notices.Reminders().Popups())
            if (p)
                p->SetItemCount(0);
        portal.app->GetUsers().DeleteAll();
    }
    // The open pop-ups: type, sender and their items' ids.
    QStringList popups() const {
        // Gives one string for each pop-up: "2/5:1,2" is type 2 from sender 5 with items 1 and 2.
        // Types that are not split by sender have sender 0.
        QStringList out;
        for (const QPointer<CFloatWnd2>& p : portal.app->m_notices.Reminders().Popups()) {
            // A QPointer turns null when its window is deleted, and a pop-up whose count is 0 or
            // less counts as closed.
            if (!p || p->m_nCount <= 0)
                continue;
            QStringList ids;
            for (const CVantrelView::ReminderItem& item : view.ReminderItems(p))
                ids << QString::number(item.id);
            out << QStringLiteral("%1/%2:%3").arg(p->m_nType).arg(p->m_nPeerUid).arg(ids.join(QLatin1Char(',')));
        }
        return out;
    }

    portaltest::PortalApp portal;
    CVantrelView view{*portal.app};
};

// Each case feeds its records to the parser and compares the open pop-ups. A record is
// id^type^sender^time^content, and the later fields may be missing.
TEST_F(Reminders, RecordsBecomePopUpsByTypeAndSender) {
    struct Case {
        const char* name;
        QStringList records;
        QStringList expected;
    };
    // WIKI becomes type 1020, and types 21 and 500 share 1188, as does "1^", which has an id and
    // nothing more. Without a caret there is no id, so "17" is ignored. Type 3 collects the items
    // of all senders in one pop-up, while type 2 opens one for each sender and needs a known one,
    // so sender 77 and the record "1^2" show nothing.
    const Case cases[] = {
        {"shared type", {"1^3^5^2000^hello"}, {"3/0:1"}},
        {"wiki", {"1^WIKI^5^2000^page"}, {"1020/0:1"}},
        {"type 21 and 500 fall to the other kind", {"1^21^5^2000^a", "2^500^5^2000^b"}, {"1188/0:1,2"}},
        {"a record that ends after its id", {"1^"}, {"1188/0:1"}},
        {"no caret carries no id", {"17"}, {}},
        {"repeated id shows once", {"1^3^5^2000^a", "1^3^5^2000^a"}, {"3/0:1"}},
        {"sender below 1", {"1^3^0^2000^a"}, {}},
        {"older than the server time", {"1^3^5^999^a"}, {}},
        {"per-sender type, same sender groups", {"1^2^5^2000^a", "2^2^5^2000^b"}, {"2/5:1,2"}},
        {"per-sender type, two senders", {"1^2^5^2000^a", "2^2^6^2000^b"}, {"2/5:1", "2/6:2"}},
        {"per-sender type, unknown sender", {"1^2^77^2000^a"}, {}},
        {"per-sender type without a sender", {"1^2"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Loops over a copy of the list, because closing a pop-up may change the list itself.
        for (const QPointer<CFloatWnd2>& p : QList<QPointer<CFloatWnd2>>(portal.app->m_notices.Reminders().Popups()))
            view.CloseReminderPopup(p);
        // Most cases use id 1 again. Without clearing the shown ids, the first case to show it
        // would keep it from appearing in the later ones.
        view.Commands().State().shownReminders.clear();
        for (const QString& r : c.records)
            view.ParseReminderRecord(r, QStringLiteral("/link"));
        EXPECT_EQ(popups(), c.expected);
    }
}

// The content is everything after the fourth caret, so "a^b" stays whole. The line break becomes a
// space and the other markup is kept as text.
TEST_F(Reminders, ContentKeepsItsCaretsLosesLineBreaksAndIsShownAsText) {
    view.ParseReminderRecord(QStringLiteral("4^3^5^2000^a^b<br />c <b>bold</b>"), QStringLiteral("/x"));
    // Also makes sure that there is a pop-up, which first() below relies on.
    ASSERT_EQ(popups(), QStringList{"3/0:4"});
    CFloatWnd2* p = portal.app->m_notices.Reminders().Popups().first();
    const QList<CVantrelView::ReminderItem> items = view.ReminderItems(p);
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0].content, QStringLiteral("a^b c <b>bold</b>"));
    EXPECT_EQ(items[0].link, QStringLiteral("/x"));
    // Inside <qt> the tool tip is rich text, so the content has to be escaped there for the reader
    // to see the tags instead of bold letters.
    EXPECT_EQ(p->toolTip(), QStringLiteral("<qt>a^b c &lt;b&gt;bold&lt;/b&gt;</qt>"));
}

// Four items with four kinds of link share one pop-up: a server path, a script, a local file and a
// full web address. Opening them one after another must use the first and the last link and still
// remove all four items.
TEST_F(Reminders, OpeningAnItemOpensOnlyWebLinksAndLetsItsIdShowAgain) {
    // Catches the windows that the links open and keeps their addresses for the checks.
    portaltest::WindowFactory factory;
    portal.app->GetClientData().SetUiFlag(1);
    view.ParseReminderRecord(QStringLiteral("1^3^5^2000^a"), QStringLiteral("/general/x.php?id=1"));
    view.ParseReminderRecord(QStringLiteral("2^3^5^2000^b"), QStringLiteral("javascript:alert(1)"));
    view.ParseReminderRecord(QStringLiteral("3^3^5^2000^c"), QStringLiteral("file:///etc/passwd"));
    view.ParseReminderRecord(QStringLiteral("4^3^5^2000^d"), QStringLiteral("https://example.test/p"));
    ASSERT_EQ(popups(), QStringList{"3/0:1,2,3,4"});
    CFloatWnd2* p = portal.app->m_notices.Reminders().Popups().first();
    // Each call opens the next item, starting with the oldest, so four calls empty the pop-up. The
    // pointer p is not used after the loop, as the pop-up has closed by then.
    for (int i = 0; i < 4; ++i)
        view.OpenReminderItem(p);
    ASSERT_EQ(factory.windows.size(), 2u);
    // The server address is put in front of a path, while the full address below stays as it is.
    EXPECT_EQ(factory.windows[0]->url, QStringLiteral("http://127.0.0.1:9/general/x.php?id=1"));
    EXPECT_EQ(factory.windows[0]->m_notifyOnClose, 1);
    EXPECT_EQ(factory.windows[1]->url, QStringLiteral("https://example.test/p"));
    // Items whose links were refused are gone as well, so they cannot stay behind in a pop-up that
    // does not close.
    EXPECT_TRUE(popups().isEmpty());
    // Opened: the same id may show again.
    view.ParseReminderRecord(QStringLiteral("1^3^5^2000^a"), QString());
    EXPECT_EQ(popups(), QStringList{"3/0:1"});
}

// Opens two reminder pop-ups and one that belongs to the messaging session, and checks that
// closing the others leaves just the last.
TEST_F(Reminders, ClosingOthersKeepsTheSessionWindowsKinds) {
    view.ParseReminderRecord(QStringLiteral("1^3^5^2000^a"), QString());
    view.ParseReminderRecord(QStringLiteral("2^2^5^2000^a"), QString());
    CFloatWnd2* kept = portal.app->NewPopup(CFloatWnd2::TypeSender, nullptr);
    portal.app->m_notices.Reminders().Show(kept);
    // Without a count above 0, popups() would pass over this window and the test could not tell
    // that it was kept.
    kept->SetItemCount(1);
    view.CloseOtherReminderPopups();
    // Nothing follows the colon because this pop-up was not made from a reminder record, so the
    // view has no items for it.
    EXPECT_EQ(popups(), QStringList{"107/0:"});
}

} // namespace
