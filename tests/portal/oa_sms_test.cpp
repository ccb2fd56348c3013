// The main panel's OA_SMS commands, one table per kind of effect, and the sizes and addresses
// of the windows the pages open.

#include "core/oa_server_source.h"
#include "core/qn_utility_web_page.h"
#include "portal/oa_sms.h"
#include "portal/vantrel_view.h"
#include "support/fake_web_server.h"
#include "tests/portal/portal_fixture.h"
#include "tests/webview/browser_test_util.h"
#include "tools/float_wnd.h"

#include <QDateTime>
#include <QFile>
#include <functional>
#include <gtest/gtest.h>

using testsupport::waitUntil;

namespace {

// The fixture joins a PortalApp and a real CVantrelView, and the tests drive the panel's commands
// through call(), with no page in between. What a command did is read from three places: the
// string it answers, the application's and the panel's state, and the log of the recording main
// window.
class OaSms : public ::testing::Test {
protected:
    OaSms() : portal(QStringLiteral("http://127.0.0.1:9/oa")) {}
    // Commands that open web page windows leave them in the client's list; the next suite of the
    // same process must not find them there.
    void TearDown() override { CQNUtility::CloseWebPageWindows(); }
    // The arguments keep the order of a page's own OA_SMS(first, second, command) call, and the
    // returned string is what that page would get back.
    QString call(const QString& first, const QString& second, const QString& command) {
        return view.Commands().Call(first, second, command);
    }
    // Handed out by reference so that a test can clear the log between steps. Without that the
    // size checks would count messages of earlier steps too.
    QList<portaltest::Received>& received() { return portal.link.log.received; }
    // Waits for posted messages to arrive.
    void settle() { QCoreApplication::processEvents(); }

    // The order of these two members matters: the view is built from *portal.app, so portal has to
    // exist first, and it is destroyed after the view.
    portaltest::PortalApp portal;
    CVantrelView view{*portal.app};
};

// Wrong names are tried first and their effects looked for at the end, so a command that answers
// empty but still does something is caught as well. An empty and a null QString compare equal, so
// these checks do not tell the two apart.
TEST_F(OaSms, UnknownAndWrongCaseCommandsAnswerEmptyAndDoNothing) {
    // GET_VERSION answers the same with and without arguments, which shows that it ignores both.
    EXPECT_EQ(call({}, {}, QStringLiteral("GET_VERSION")), QStringLiteral("20151209"));
    EXPECT_EQ(call(QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("GET_VERSION")),
              QStringLiteral("20151209"));
    // Near misses of real names: other letter case, a leading space, lower-case forms of NAME and
    // OPEN_URL, and the empty name. Names must match exactly, without trimming.
    for (const char* command : {"get_version", "Get_Version", "NOPE", "", " GET_VERSION", "name", "open_url", "Org"}) {
        SCOPED_TRACE(command);
        EXPECT_EQ(call(QStringLiteral("1"), QStringLiteral("2"), QString::fromLatin1(command)), QString());
    }
    // These two are spelled in the usual upper case and are still expected to answer empty.
    for (const char* command : {"SEND", "LOG_CONTENT"})
        EXPECT_EQ(call(QStringLiteral("1"), QStringLiteral("2"), QString::fromLatin1(command)), QString());
    // Sub-commands compare exactly too.
    EXPECT_EQ(call(QStringLiteral("get_user"), QStringLiteral("1"), QStringLiteral("ORG")), QString());
    // Had this sub-command matched, the limit would become 1048576. The NOTES call after it would
    // post a note message if "ADD" were taken for "add".
    call(QStringLiteral("upload_max_filesize"), QStringLiteral("1"), QStringLiteral("INIT"));
    call(QStringLiteral("ADD"), QStringLiteral("note"), QStringLiteral("NOTES"));
    // Posted messages sit in the event queue until it is processed. Without this the log would be
    // empty whether or not something had been posted.
    settle();
    // 209715200 is 200 times 1048576, the limit that holds before any INIT call has changed it.
    EXPECT_EQ(portal.app->m_maxUploadSize, 209715200);
    EXPECT_TRUE(view.Commands().Hooks().messageBox == nullptr);
    EXPECT_TRUE(received().isEmpty());
    EXPECT_FALSE(view.IsPanelTimerRunning(CVantrelView::kWatchdogTimer));
}

// All rows run against one application and one panel, so a row starts from what the rows before it
// left. That is used on purpose: IS_UN "0" has to undo the "1" of the row above it, and the later
// PRIV_ID_STR rows have to clear a privilege that was set.
TEST_F(OaSms, InitSubCommandsSetTheStartUpValues) {
    struct Case {
        const char* sub;
        const char* value;
        // Sets up the state a row depends on. ON_STATUS needs it because its result depends on the
        // status stored before the call.
        std::function<void()> before;
        std::function<bool()> holds;
        uint32_t posted; // 0: nothing reaches the main window
        // The expected wParam, compared only when posted is not 0.
        uintptr_t code;
    };
    CvantrelProApp& app = *portal.app;
    PortalState& state = view.Commands().State();
    // The size is a count of 1048576 bytes: "10" gives 10485760, "5000" gives 5242880000, which
    // needs more than 32 bits, and "x" reads as 0. ON_STATUS "2" turns a stored -1 into 1 but
    // leaves a stored 0 alone. In PRIV_ID_STR the 1 must be a whole entry followed by a comma:
    // "1,3" and "3,1," grant it, while "3,1" lacks the comma and "11,21," merely contains the
    // digit. USE_CC and GBT_NEW post their code for "1", and nothing for the other value tried.
    const Case cases[] = {
        {"UPLOAD_MAX_FILESIZE", "10", {}, [&] { return app.m_maxUploadSize == 10485760; }, 0, 0},
        {"UPLOAD_MAX_FILESIZE", "5000", {}, [&] { return app.m_maxUploadSize == 5242880000LL; }, 0, 0},
        {"UPLOAD_MAX_FILESIZE", "x", {}, [&] { return app.m_maxUploadSize == 0; }, 0, 0},
        {"MY_STATUS", "at <work>", {}, [&] { return state.signature == "at <work>"; }, oamsg::kPageCaption, 0},
        {"ON_STATUS", "2", [&] { app.m_storedStatus = -1; }, [&] { return app.m_storedStatus == 1; },
         oamsg::kRestoreStatus, 0},
        {"ON_STATUS", "2", [&] { app.m_storedStatus = 0; }, [&] { return app.m_storedStatus == 0; },
         oamsg::kRestoreStatus, 0},
        {"IS_UN",
         "1",
         {},
         [&] { return app.m_setup.m_serverUtf8 == 1 && OaServerSource(app.Settings()).Utf8(); },
         0,
         0},
        {"IS_UN", "0", {}, [&] { return !OaServerSource(app.Settings()).Utf8(); }, 0, 0},
        {"PRIV_ID_STR", "1,3", {}, [&] { return state.privilege1 == 1; }, 0, 0},
        {"PRIV_ID_STR", "3,1,", {}, [&] { return state.privilege1 == 1; }, 0, 0},
        {"PRIV_ID_STR", "3,1", {}, [&] { return state.privilege1 == 0; }, 0, 0},
        {"PRIV_ID_STR", "11,21,", {}, [&] { return state.privilege1 == 0; }, 0, 0},
        {"WINDOW_CAPTION", "Our OA", {}, [&] { return app.GetClientData().GetTitle() == "Our OA"; }, 0, 0},
        {"USE_CC", "1", {}, [] { return true; }, WM_APP_EVENT, 20047},
        {"USE_CC", "0", {}, [] { return true; }, 0, 0},
        {"GBT_NEW", "1", {}, [] { return true; }, WM_APP_EVENT, 20048},
        {"GBT_NEW", "2", {}, [] { return true; }, 0, 0},
        {"CURRENT_TIME", "5000000000", {}, [&] { return state.serverTime == 5000000000LL; }, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.sub) + " " + c.value);
        received().clear();
        // An empty std::function tests false, and calling one throws, so rows without preparation
        // are skipped here.
        if (c.before)
            c.before();
        EXPECT_EQ(call(QString::fromLatin1(c.sub), QString::fromUtf8(c.value), QStringLiteral("INIT")), QString());
        // Lets a posted message reach the log before either the state or the log is looked at.
        settle();
        EXPECT_TRUE(c.holds());
        if (c.posted == 0) {
            EXPECT_TRUE(received().isEmpty());
        } else {
            // ASSERT rather than EXPECT, because the next lines index the first message and must
            // not run on an empty log.
            ASSERT_EQ(received().size(), 1);
            EXPECT_EQ(received()[0].msg, c.posted);
            EXPECT_EQ(received()[0].wParam, c.code);
        }
    }
}

// Checks what travels with each message: the number in lParam, a record or a text of its own, and
// that the payload still holds after the caller's string has changed.
TEST_F(OaSms, MessageCommandsHandTheMainWindowTheirRecordsAndTexts) {
    // Quotes, markup, Chinese text, a line break and the Unicode line separator U+2028. The NOTES
    // rows expect exactly this string back, so the command may neither escape nor trim it.
    const QString hostile = QStringLiteral("note \"1\" <b>&</b> 中文\r\n") + QChar(0x2028);
    struct Case {
        const char* first;
        QString second;
        const char* command;
        uint32_t msg;
        uintptr_t wParam;
        intptr_t lParam;
        // True when the message must carry a PageMessageRecord. When it is false, a text is looked
        // for just in the kNoteFetch rows.
        bool record;
        QString text; // the record's fourth text, or the owned text
    };
    // The first argument is read as a number for lParam, so "12" gives 12, and "x" gives 0 but is
    // still sent. For NOTES it is a word that picks wParam instead: update 0, add 1, new 2, edit
    // 3. SEND_IM_GROUP_MSG passes its number without a record, and OPEN_NOC has neither a number
    // nor a record.
    const Case cases[] = {
        {"12", QStringLiteral("Li Si"), "SEND_MSG", WM_APP_EVENT, 20032, 12, true, QStringLiteral("Li Si")},
        {"x", QStringLiteral("n"), "SEND_MSG", WM_APP_EVENT, 20032, 0, true, QStringLiteral("n")},
        {"33", QString(), "SEND_IM_GROUP_MSG", WM_APP_EVENT, 20033, 33, false, QString()},
        {"8", QStringLiteral("talk"), "SEND_IM_DISCUSS_MSG", WM_APP_EVENT, 20046, 8, true, QStringLiteral("talk")},
        {"", QString(), "OPEN_NOC", oamsg::kCommand, 13709, 0, false, QString()},
        {"add", hostile, "NOTES", oamsg::kNoteFetch, 1, 0, false, hostile},
        {"update", hostile, "NOTES", oamsg::kNoteFetch, 0, 0, false, hostile},
        {"new", hostile, "NOTES", oamsg::kNoteFetch, 2, 0, false, hostile},
        {"edit", hostile, "NOTES", oamsg::kNoteFetch, 3, 0, false, hostile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.first);
        received().clear();
        {
            // The page's texts go when the call returns; what the main window gets is its own.
            QString second = c.second;
            EXPECT_EQ(call(QString::fromLatin1(c.first), second, QString::fromLatin1(c.command)), QString());
            // QString copies on write, so filling this copy leaves the table's c.second unchanged
            // for the comparison below.
            second.fill(QLatin1Char('#'));
        }
        ASSERT_TRUE(waitUntil([&] { return !received().isEmpty(); }, 5000));
        // The wait ends as soon as something has arrived. This makes sure it is one message and
        // not two, and that index 0 exists.
        ASSERT_EQ(received().size(), 1);
        const portaltest::Received& r = received()[0];
        EXPECT_EQ(r.msg, c.msg);
        EXPECT_EQ(r.wParam, c.wParam);
        EXPECT_EQ(r.lParam, c.lParam);
        EXPECT_EQ(r.hasRecord, c.record);
        if (c.record) {
            // The same number must stand in the record and in lParam, also for "x", where both are
            // 0.
            EXPECT_EQ(r.record.m_id, c.lParam);
            EXPECT_EQ(r.record.m_text1, QString());
            EXPECT_EQ(r.record.m_text4, c.text);
        } else if (c.msg == oamsg::kNoteFetch) {
            // The text is checked for presence first, since a missing one would otherwise show up
            // just as an unexpected empty string.
            EXPECT_TRUE(r.hasText);
            EXPECT_EQ(r.text, c.text);
        }
    }
}

// A repeated id keeps its first place: {5, 7, 5} becomes "5,7,". Every id is followed by a comma,
// the last one too, and an empty list gives an empty string rather than a lone comma.
TEST_F(OaSms, RecentUsersAreListedOnceEachWithAComma) {
    portal.app->m_notices.RecentContacts() = {5, 7, 5};
    EXPECT_EQ(call({}, {}, QStringLiteral("RECENT_USER")), QStringLiteral("5,7,"));
    portal.app->m_notices.RecentContacts() = {12, 5, 7};
    EXPECT_EQ(call({}, {}, QStringLiteral("RECENT_USER")), QStringLiteral("12,5,7,"));
    portal.app->m_notices.RecentContacts().clear();
    EXPECT_EQ(call({}, {}, QStringLiteral("RECENT_USER")), QString());
}

// The names are escaped in the file and become plain characters when it is read, so each answer
// has to escape them again. An answer that joined the loaded names as they are would be broken
// XML.
TEST_F(OaSms, OrgAnswersEscapeEveryNameAndUnknownIdsAnswerEmpty) {
    const QString path = portal.folder.root() + QStringLiteral("/org.xml");
    // A small organisation: unit 7 holds department 10 with user 101, and user 1 stands directly
    // below the unit. The three names that are checked contain a less-than sign, an ampersand and
    // quotes. The bytes are plain ASCII, so the declared gbk encoding reads them unchanged.
    testsupport::TempProgramFolder::writeFile(path,
                                              "<?xml version=\"1.0\" encoding=\"gbk\" ?>\n"
                                              "<org a=\"7\" b=\"U&lt;nit &amp; &quot;Co&quot;\">\n"
                                              " <d a=\"10\" b=\"D&lt;ept &amp; &quot;R&quot;\" c=\"1\">\n"
                                              "  <u a=\"101\" b=\"A&lt;b &amp; &quot;c&quot;\" c=\"3\" i=\"10\"/>\n"
                                              " </d>\n"
                                              " <u a=\"1\" b=\"Me\" c=\"1\" i=\"0\"/>\n"
                                              "</org>\n");
    COrgXmlData& org = portal.app->GetOrgData();
    // The queries below mean nothing without a loaded tree, so a failed load ends the test here.
    ASSERT_EQ(org.Load(path), 1);
    org.FindUser(1);
    org.BuildTree(&portal.app->Directory());

    // Asks for the online tree with user 101 as the one id given. The answer must still name the
    // unit and the department above that user, which the checks further down look for.
    const QString online = call(QStringLiteral("GET_ONLINE_TREE"), QStringLiteral("101"), QStringLiteral("ORG"));
    const QString tree = call(QStringLiteral("GET_ORG_TREE"), QStringLiteral("10"), QStringLiteral("ORG"));
    const QString user = call(QStringLiteral("GET_USER"), QStringLiteral("101"), QStringLiteral("ORG"));
    // The answer's root carries a="0", not the 7 of the file, so it is written anew rather than
    // copied from the source.
    EXPECT_TRUE(online.startsWith(QStringLiteral("<?xml version=\"1.0\" encoding=\"gbk\" ?><org a=\"0\" b=\"")))
        << online.toStdString();
    for (const QString& answer : {online, tree, user}) {
        SCOPED_TRACE(answer.toStdString());
        EXPECT_TRUE(answer.contains(QStringLiteral("A&lt;b &amp; &quot;c&quot;")));
        // The escaped form being there does not rule out a raw copy elsewhere in the same answer,
        // so that is checked separately.
        EXPECT_FALSE(answer.contains(QStringLiteral("A<b")));
    }
    EXPECT_TRUE(online.contains(QStringLiteral("U&lt;nit &amp; &quot;Co&quot;")));
    EXPECT_TRUE(online.contains(QStringLiteral("D&lt;ept &amp; &quot;R&quot;")));
    // Id 99 is in neither the departments nor the users of the file.
    EXPECT_EQ(call(QStringLiteral("GET_ORG_TREE"), QStringLiteral("99"), QStringLiteral("ORG")), QString());
    EXPECT_EQ(call(QStringLiteral("GET_USER"), QStringLiteral("99"), QStringLiteral("ORG")), QString());
    // Id 10 does exist, so the empty answer here comes from the unknown sub-command.
    EXPECT_EQ(call(QStringLiteral("GET_NOTHING"), QStringLiteral("10"), QStringLiteral("ORG")), QString());
}

// The two size functions work on text alone, so this test needs no application or panel.
TEST(OaSmsSizes, PanelAndWebViewWindowsAreSizedByTheirText) {
    using oasms::WindowSize;
    struct Case {
        const char* text;
        // The third and fourth numbers are width and height, as the row "800,600" shows. The first
        // is 3 for MAX and 1 in the other rows, and the second is 1 where the size was taken from
        // the text.
        WindowSize panel;
        WindowSize web;
    };
    // Width and height are raised to at least 400 and 300: "300,200" becomes 400 by 300. Text
    // without a comma is a height, so "500" gives 400 by 500, and "700," has an empty height that
    // ends up at 300. "max" in lower case is no keyword; it reads as 0 and gets the minimum size.
    // The panel and the web view differ in two rows, MAX and the empty text, where each has its
    // own default.
    const Case cases[] = {
        {"MAX", {3, 0, 1000, 700}, {3, 0, 600, 600}},
        {"max", {1, 1, 400, 300}, {1, 1, 400, 300}},
        {"800,600", {1, 1, 800, 600}, {1, 1, 800, 600}},
        {"300,200", {1, 1, 400, 300}, {1, 1, 400, 300}},
        {"", {1, 0, 900, 640}, {1, 0, 1000, 700}},
        {"500", {1, 1, 400, 500}, {1, 1, 400, 500}},
        {"700,", {1, 1, 700, 300}, {1, 1, 700, 300}},
        // A leading "," is no split: the whole text is the height, which reads as 0.
        {",450", {1, 1, 400, 300}, {1, 1, 400, 300}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(oasms::PanelWindowSize(QString::fromLatin1(c.text)), c.panel);
        EXPECT_EQ(oasms::WebViewWindowSize(QString::fromLatin1(c.text)), c.web);
    }
}

// Follows OPEN_URL from the address a page gives to the window that opens, and then the case where
// a window is reused instead of opened.
TEST_F(OaSms, OpenUrlOpensWebAddressesAndRemembersTheNamedWindows) {
    // Replaces the process-wide opener while it lives and owns the windows it hands out, so it has
    // to stay in scope for the whole test.
    portaltest::WindowFactory factory;
    struct Case {
        const char* first;
        const char* expectedUrl; // empty: nothing opens
        // The m_notifyOnClose value expected of the opened window: 1 for the mail and portal
        // pages, 0 for the others.
        int notify;
    };
    // A path starting with "/" gets the server address in front. Full http and https addresses
    // stay as they are, even with a leading space, and other schemes open nothing. The order of
    // the last two rows matters, because the second one needs the portal window that the first one
    // opened.
    const Case cases[] = {
        {"/general/x.php", "http://127.0.0.1:9/oa/general/x.php", 0},
        {"https://other.test/a", "https://other.test/a", 0},
        {" http://other.test/b", " http://other.test/b", 0},
        {"/general/email/inbox.php", "http://127.0.0.1:9/oa/general/email/inbox.php", 1},
        {"file:///etc/passwd", "", 0},
        {"javascript:alert(1)", "", 0},
        {"/general/portal/index.php", "http://127.0.0.1:9/oa/general/portal/index.php", 1},
        {"/general/portal/other.php", "", 0}, // remembered: brought to the front, not navigated
    };
    // Counts the windows that should exist so far, so that a row which must open nothing can show
    // that the number has not moved.
    size_t opened = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        call(QString::fromLatin1(c.first), QString(), QStringLiteral("OPEN_URL"));
        if (*c.expectedUrl == 0) {
            EXPECT_EQ(factory.windows.size(), opened);
            continue;
        }
        // The count goes up before the comparison, so exactly one new window is required and
        // back() below is that window.
        ASSERT_EQ(factory.windows.size(), ++opened);
        EXPECT_EQ(factory.windows.back()->url, QString::fromLatin1(c.expectedUrl));
        EXPECT_EQ(factory.windows.back()->m_notifyOnClose, c.notify);
    }
    // The panel remembers the portal window by its plain pointer, the same one the factory owns.
    EXPECT_EQ(view.Commands().State().portal, factory.windows.back().get());
    // Two calls reached this window but it navigated once: the second call brought it forward and
    // left its page alone.
    EXPECT_EQ(factory.windows.back()->navigations, 1);
    EXPECT_EQ(factory.windows.back()->fronts, 2);
    // Once forgotten (it closed), the next call opens a new one.
    view.Commands().State().Forget(factory.windows.back().get());
    call(QStringLiteral("/general/portal/other.php"), QString(), QStringLiteral("OPEN_URL"));
    // The variable opened was not raised for this call, hence the one more.
    EXPECT_EQ(factory.windows.size(), opened + 1);
}

// Three commands share one outcome, the login page with a running watchdog. The second half takes
// SECURE_PASS through a cancelled and a typed password.
TEST_F(OaSms, SignInStateCommandsReturnThePanelToTheLoginPage) {
    for (const char* command : {"RELOGIN", "SWITCH_USER", "OFFLINE"}) {
        SCOPED_TRACE(command);
        // The opposite of the expected result is set up before each command, so a signed-out
        // session or a running watchdog cannot be left over from the command before.
        portal.app->m_oaSignedIn = 1;
        view.SetPageReady(true);
        view.KillPanelTimer(CVantrelView::kWatchdogTimer);
        EXPECT_EQ(call({}, {}, QString::fromLatin1(command)), QString());
        EXPECT_EQ(portal.app->m_oaSignedIn, 0);
        EXPECT_FALSE(view.IsPageReady());
        EXPECT_TRUE(view.IsAutoLoginPending());
        EXPECT_TRUE(view.IsPanelTimerRunning(CVantrelView::kWatchdogTimer));
    }
    // The one-time password: cancelled, the watchdog stays stopped; typed, it runs again.
    bool answer = false;
    // The hook fills in the password even when it reports a cancel, so the first call also proves
    // that a cancelled entry is dropped. It captures answer by reference, so changing the variable
    // is enough for the second call.
    view.Commands().Hooks().askSecurePass = [&](QString& password) {
        password = QStringLiteral("9876");
        return answer;
    };
    call({}, {}, QStringLiteral("SECURE_PASS"));
    // The loop above left the watchdog running, so it was this command that stopped it.
    EXPECT_FALSE(view.IsPanelTimerRunning(CVantrelView::kWatchdogTimer));
    EXPECT_EQ(view.GetDynamicPassword(), QString());
    answer = true;
    call({}, {}, QStringLiteral("SECURE_PASS"));
    EXPECT_TRUE(view.IsPanelTimerRunning(CVantrelView::kWatchdogTimer));
    EXPECT_EQ(view.GetDynamicPassword(), QStringLiteral("9876"));
    // A new login page forgets it.
    view.LoadLoginPage();
    EXPECT_EQ(view.GetDynamicPassword(), QString());
}

// Goes through OPEN in the order a session would: one message just after sign-in, one too late,
// then three with messaging offline and online. Each part builds on the state the previous one
// left.
TEST_F(OaSms, OpenBlinksForOneMessageAndRemindsForMore) {
    PortalState& state = view.Commands().State();
    portal.app->GetClientData().SetUserName(QStringLiteral("demo"));
    // The pop-up depends on the time since sign-in, so the clock is started now to be well within
    // its ten seconds.
    state.loginTime = QDateTime::currentSecsSinceEpoch();
    call({}, QStringLiteral("1"), QStringLiteral("OPEN"));
    EXPECT_TRUE(view.IsPanelTimerRunning(CVantrelView::kBlinkTimer));
    // The tip is made from the user name set above and the count passed as the second argument.
    EXPECT_EQ(portal.link.trayState.tip, QStringLiteral("demo，您有1条新短消息"));
    EXPECT_EQ(portal.app->GetClientData().GetUiFlag(), 1);
    ASSERT_TRUE(portal.app->m_notices.Popup100());
    EXPECT_EQ(portal.app->m_notices.Popup100()->m_nCount, 1);
    call({}, {}, QStringLiteral("CLOSE"));
    EXPECT_FALSE(view.IsPanelTimerRunning(CVantrelView::kBlinkTimer));
    // The pop-up object is still there after CLOSE, so it is emptied by hand before the next part.
    portal.app->m_notices.Popup100()->SetItemCount(0);

    // More than ten seconds after sign-in the pop-up never comes again.
    delete portal.app->m_notices.Popup100().data();
    // Eleven seconds is just past the limit. The old pop-up was deleted, so one found later could
    // come just from the calls below.
    state.loginTime = QDateTime::currentSecsSinceEpoch() - 11;
    call({}, QStringLiteral("1"), QStringLiteral("OPEN"));
    // The sign-in time is recent again and still no pop-up may come: the one late call has ruled
    // it out for good.
    state.loginTime = QDateTime::currentSecsSinceEpoch();
    call({}, QStringLiteral("1"), QStringLiteral("OPEN"));
    EXPECT_FALSE(portal.app->m_notices.Popup100());

    // Three while the messaging session is offline: the second picture blinks, the main window
    // shows its reminder.
    received().clear();
    portal.app->m_imOnline = 0;
    call({}, QStringLiteral("3"), QStringLiteral("OPEN"));
    EXPECT_TRUE(view.IsPanelTimerRunning(CVantrelView::kBlinkOfflineTimer));
    // There is no settle() before this check, so the reminder must have reached the main window by
    // the time the call returns.
    ASSERT_EQ(received().size(), 1);
    EXPECT_EQ(received()[0].msg, oamsg::kPageSmsReminder);
    // Online: the page opens its list instead, and the second blink stops.
    received().clear();
    portal.app->m_imOnline = 1;
    call({}, QStringLiteral("3"), QStringLiteral("OPEN"));
    EXPECT_FALSE(view.IsPanelTimerRunning(CVantrelView::kBlinkOfflineTimer));
    EXPECT_TRUE(received().isEmpty());
}

// The hooks replace the message box and the recorder, so the test decides whether a recording is
// running and whether a new one can start.
TEST_F(OaSms, RecordStartsOneRecordingAtATime) {
    QStringList boxes, ended;
    // Both flags are captured by reference, so changing them changes what the hooks report on the
    // next call.
    bool recording = false;
    bool starts = true;
    PortalHooks& hooks = view.Commands().Hooks();
    hooks.messageBox = [&](const QString& t) { boxes << t; };
    hooks.isRecording = [&] { return recording; };
    hooks.startRecording = [&] { return starts; };
    view.m_sendRecord = [&](const QString& send) { ended << send; };

    // Any number but 0 would do; it lets the check below show that a new recording resets the
    // seconds.
    view.SetRecordSeconds(9);
    EXPECT_EQ(call({}, {}, QStringLiteral("RECORD")), QString());
    EXPECT_TRUE(view.IsPanelTimerRunning(CVantrelView::kRecordTimer));
    EXPECT_EQ(view.GetRecordSeconds(), 0);
    recording = true;
    // The page is told "err" when a recording is already running, and the user gets one box.
    EXPECT_EQ(call({}, {}, QStringLiteral("RECORD")), QStringLiteral("err"));
    EXPECT_EQ(boxes.size(), 1);
    // A microphone that cannot be opened ends the recording without sending it.
    view.KillPanelTimer(CVantrelView::kRecordTimer);
    recording = false;
    starts = false;
    // The answer is empty here too, as for a successful start, so the failure shows in the stopped
    // timer and in the "0" handed to m_sendRecord.
    EXPECT_EQ(call({}, {}, QStringLiteral("RECORD")), QString());
    EXPECT_FALSE(view.IsPanelTimerRunning(CVantrelView::kRecordTimer));
    // A single entry also proves that the first start and the refused second one passed nothing to
    // m_sendRecord.
    EXPECT_EQ(ended, QStringList{"0"});
}

TEST_F(OaSms, DetailsBecomeRemindersOnlyInPopUpMode) {
    // The records below name sender 5, so a user with that uid is put in the list. The list is
    // emptied again at the end of the test.
    auto* user = new CUserRecord;
    user->SetUid(5);
    portal.app->GetUsers().Add(user);
    portal.app->m_setup.m_reminderStyle = 1;
    // The fields between the carets are id, type, sender, time and content, here id 1, type 3,
    // sender 5.
    call(QStringLiteral("1^3^5^2000^a"), QString(), QStringLiteral("OPEN_DETAIL"));
    EXPECT_TRUE(portal.app->m_notices.Reminders().Popups().isEmpty());
    portal.app->m_setup.m_reminderStyle = 0;
    // The same record is sent again and now has to show. A repeated id shows once, so the call in
    // the other mode must not have marked id 1 as shown.
    call(QStringLiteral("1^3^5^2000^a"), QString(), QStringLiteral("OPEN_DETAIL"));
    ASSERT_EQ(portal.app->m_notices.Reminders().Popups().size(), 1);
    EXPECT_EQ(portal.app->m_notices.Reminders().Popups()[0]->m_nType, 3);
    // OPEN_MSG closes the reminder pop-ups.
    call({}, {}, QStringLiteral("OPEN_MSG"));
    EXPECT_TRUE(portal.app->m_notices.Reminders().Popups().isEmpty());
    portal.app->GetUsers().DeleteAll();
}

// In floating-window mode the page's reminder counts go to the window's reminder button; its
// message count is the session's and stays as it was.
TEST_F(OaSms, PageRemindersSetTheFloatingWindowsReminderCount) {
    portal.app->m_setup.m_reminderStyle = 1;
    portal.app->m_floatWnd = std::make_unique<CFloatWnd>(portal.app->FloatContext());
    CFloatWnd& w = *portal.app->m_floatWnd;
    // Two is a value the reminder count does not take in this test, so mixing up the two counts
    // would be noticed.
    w.SetMessageCount(2);
    // The rows depend on their order: CLOSE and OPEN_MSG can show that they clear the count just
    // because an OPEN before each of them set it to 1.
    const struct {
        const char* name;
        std::function<void()> act;
        int reminders;
    } rows[] = {
        {"OPEN", [&] { call({}, QStringLiteral("1"), QStringLiteral("OPEN")); }, 1},
        {"CLOSE", [&] { call({}, {}, QStringLiteral("CLOSE")); }, 0},
        {"OPEN again", [&] { call({}, QStringLiteral("1"), QStringLiteral("OPEN")); }, 1},
        {"OPEN_MSG", [&] { call({}, {}, QStringLiteral("OPEN_MSG")); }, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        r.act();
        EXPECT_EQ(w.GetReminderCount(), r.reminders);
        EXPECT_EQ(w.GetMessageCount(), 2);
    }
    // The reference w is dead after this line.
    portal.app->m_floatWnd.reset();
}

// The second argument is empty, so the ids fall back to "1". They are handed over separately and
// not added to the address, which keeps its open "ids=" end.
TEST_F(OaSms, MyFavOpensTheMenuAtTheServerWithTheDefaultIds) {
    QStringList shown;
    // Both values go into one list, so the comparison also shows that the menu was asked for once:
    // a second call would leave four entries.
    view.Commands().Hooks().showFunctionMenu = [&](const QString& url, const QString& ids) { shown << url << ids; };
    call(QStringLiteral("/vantrel/menu?ids="), QString(), QStringLiteral("MY_FAV"));
    EXPECT_EQ(shown, (QStringList{"http://127.0.0.1:9/oa/vantrel/menu?ids=", "1"}));
}

TEST(OaSmsFresh, FreshReloadsThePageOnlyTheFirstTime) {
    // Declared before the application and the view, so the server is still there when they are
    // destroyed.
    testsupport::FakeWebServer oa;
    // The page asks for FRESH on every load. If each request were followed, it would reload
    // without end.
    oa.serve("/p", 200, "<html><body><script>window.external.OA_SMS('', '', 'FRESH');</script></body></html>",
             "text/html");
    portaltest::PortalApp portal(oa.baseUrl());
    CVantrelView view(*portal.app);
    view.Navigate(QUrl(oa.url(QStringLiteral("/p"))));
    oa.serve("/q", 200, "<html><body>next</body></html>", "text/html");
    // One request is the first load and the second is the reload it asked for.
    ASSERT_TRUE(waitUntil([&] { return oa.countFor("/p") >= 2; }, 30000));
    // The reloaded page asks again; a reload it made would come before the next page.
    ASSERT_TRUE(waitUntil(
        [&] {
            // The address alone would not do, as it is the same before and after the reload. A
            // complete document means that the page's script, and so its FRESH call, has run.
            return view.GetLocationURL().endsWith(QLatin1String("/p")) &&
                   testsupport::evalJs(&view, QStringLiteral("document.readyState")) == "complete";
        },
        30000));
    view.Navigate(QUrl(oa.url(QStringLiteral("/q"))));
    ASSERT_TRUE(waitUntil([&] { return oa.countFor("/q") == 1; }, 30000));
    // Exactly two: the FRESH of the reloaded page caused no third request.
    EXPECT_EQ(oa.countFor("/p"), 2);
}

} // namespace
