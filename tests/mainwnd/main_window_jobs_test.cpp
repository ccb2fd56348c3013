// The main window's periodic jobs and desktop notes as the window runs them: its timers, the
// counters and weather from a fake OA server, signing in again after a sleep, the two-step memory
// check, the tray's re-add, the note service and WM_NOTE_FETCH; and the list of open web-page
// windows that the memory check closes.

#include "app/note_sync.h"
#include "core/app_messages.h"
#include "core/qn_sqlite.h"
#include "core/qn_utility_language.h"
#include "core/qn_utility_web_page.h"
#include "mainwnd/periodic_jobs.h"
#include "platform/codepage.h"
#include "portal/oa_sms.h"
#include "portal/vantrel.h"
#include "portal/vantrel_view.h"
#include "skin/tray_icon.h"
#include "support/fake_web_server.h"
#include "support/wait.h"
#include "tests/mainwnd/main_window_fixture.h"
#include "webwindow/web_page_dlg.h"

#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using mwtest::MainWindowTest;
using testsupport::FakeWebServer;

namespace {

// A navigation window that does nothing; tests override what they watch.
class StubWebPageWindow : public IWebPageWindow {
public:
    // Bodies are empty and the URL is an empty string, so a subclass spells out just the behaviour
    // its test looks at.
    void Create() override {}
    QString GetLocationURL() const override { return {}; }
    void Relayout(int, int) override {}
    void BringToForeground() override {}
    void ShowWindow(int) override {}
    void Restore() override {}
    void Navigate(const QString&) override {}
    void Maximise() override {}
};

// Counts the auto-away checks: each reads the idle time once.
class CountingIdleTime : public platform::IdleTime {
public:
    explicit CountingIdleTime(int* reads) : m_reads(reads) {}
    bool IsAvailable() const override { return true; }
    // Reports an unknown idle time, so the check is counted but has no idle time to act on.
    std::optional<uint64_t> IdleMilliseconds() override {
        ++*m_reads;
        return std::nullopt;
    }

private:
    int* m_reads;
};

// Adds the one call the memory check makes on the session beyond those RecordingSession writes
// down. The base's log pointer is private, hence a second pointer to the same list.
class JobsSession : public mwtest::RecordingSession {
public:
    explicit JobsSession(QStringList* log) : RecordingSession(log), m_calls(log) {}
    void DestroyHiddenChats() override { *m_calls << "DestroyHiddenChats"; }

private:
    QStringList* m_calls;
};

// The note windows as text: "open id:flag:scale", "new", "notice mode text".
class RecordingNoteWindows : public NoteWindowHost {
public:
    explicit RecordingNoteWindows(QStringList* log) : m_log(log) {}
    void CreateNoteWindow() override { *m_log << "new"; }
    // Logs the record as the window would get it, after flags and saved places were applied: "open
    // 9:0:4 c" is note 9 with flag 0, scale 4 and text "c".
    void CreateNoteWindowFromRecord(const CNoteRecord& r) override {
        *m_log << QStringLiteral("open %1:%2:%3 %4").arg(r.m_noteId).arg(r.m_showFlag).arg(r.m_scale).arg(r.m_content);
    }
    void ShowDesktopNote(int mode, const QString& text) override {
        *m_log << QStringLiteral("notice %1 %2").arg(mode).arg(text);
    }

private:
    QStringList* m_log;
};

// The OA pages' replies come in the server's code page unless the page switched to UTF-8.
std::string ansi(const QString& text) {
    // Gives the raw bytes as a std::string, the form in which the fake server takes a reply body.
    return platform::encodeText(text, platform::Codepage::GB18030).toStdString();
}

const std::string kCounters = "/vantrel/api/count/TYPE/email,sms,taskcenter";
const std::string kWeather = "/vantrel/api/weather";
const std::string kNotes = "/general/ipanel/note/action.php";

class MainWindowJobs : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        // Has to come after the base SetUp, which sets its own idle factory that this one
        // replaces.
        parts.idleTime = [this] { return std::make_unique<CountingIdleTime>(&idleReads); };
    }
    void TearDown() override {
        MainWindowTest::TearDown();
        // A test that failed half-way may have left its recording windows' factory.
        CQNUtility::SetWebPageWindowFactory(nullptr);
    }
    // Opens the window with the fake server as its OA server and puts clock, memory figures and
    // trimming under the test's control. The server address is set before the window is made, and
    // the replacements are in place before Start(), so the jobs begin on the fake clock. Timers
    // are then not waited for: tests move now forward and call OnTimer themselves.
    CVantrelProDlg& open() {
        app->m_setup.m_oaServer = server.baseUrl();
        CVantrelProDlg& d = make();
        auto s = std::make_unique<JobsSession>(&sessionCalls);
        session = s.get();
        // Replaces the session that make() installed, which is destroyed here; session is pointed
        // at the new one for that reason.
        d.SetSession(std::move(s));
        // Goes on from the real boot clock and not from 0, so that a time noted before the clock
        // was swapped does not lie in the future.
        now = CPeriodicJobs::BootClockMs();
        d.Jobs()->SetClock([this] { return now; });
        d.Jobs()->SetTrimmer([this] { ++trims; });
        d.Jobs()->SetMemoryReader([this] { return memory; });
        d.Jobs()->Start();
        return d;
    }

    FakeWebServer server;
    int idleReads = 0;
    int64_t now = 0;
    int trims = 0;
    // In kilobytes, resident memory first and private memory second; the reader hands out whatever
    // the test last put here.
    ProcessMemoryKB memory;
};

} // namespace

// Checks the periods set by Start() and then that a tick of whichever id reads the idle time
// exactly once, whether or not it has a job of its own.
TEST_F(MainWindowJobs, EveryTickChecksIdleOnceBeforeItsJob) {
    server.serve(kCounters, 200, "1|2|3");
    CVantrelProDlg& d = open();
    // Periods in milliseconds: one minute, two hours, five minutes, one second and three minutes.
    const struct {
        int id, period;
    } started[] = {{-2000, 60000}, {-6000, 7200000}, {-8000, 300000}, {-10000, 1000}, {-20000, 180000}};
    for (const auto& t : started)
        EXPECT_EQ(d.TimerInterval(t.id), t.period) << t.id;
    EXPECT_FALSE(d.IsTimerActive(-4000)) << "the counters wait for the main view";

    // Ticks are sent by hand, so -4000 can be tried although its timer is not running yet.
    for (int id : {-2000, -4000, -6000, -8000, -10000, -20000, 350}) {
        const int before = idleReads;
        d.OnTimer(id);
        EXPECT_EQ(idleReads - before, 1) << id;
    }
    // Seven ticks and one trim, so the other jobs left the memory alone.
    EXPECT_EQ(trims, 1) << "the minute's job ran";
    EXPECT_EQ(d.CounterA().Text(), "1") << "the counters' job ran";
}

// Signing in opens the main view, which asks for weather and counters at once instead of waiting
// for their first tick, and starts the counters' five-minute timer. The first two numbers of
// "4|7|1" go to the two counters, and the city is the name attribute of the reply's outer element.
TEST_F(MainWindowJobs, MainViewBringsWeatherAndCountersAndStartsTheirTimer) {
    server.serve(kCounters, 200, "4|7|1");
    server.serve(kWeather, 200, ansi("<r name=\"杭州\"><weather date=\"d\" weather=\"晴\" img1=\"3\"/></r>"));
    CVantrelProDlg& d = open();
    d.OnAppEvent(NOTIFY_OA_SIGNED_IN, 0);
    EXPECT_EQ(server.countFor(kWeather), 1);
    EXPECT_EQ(server.countFor(kCounters), 1);
    EXPECT_EQ(d.TimerInterval(-4000), 300000);
    EXPECT_EQ(d.CounterA().Text(), "4");
    EXPECT_EQ(d.CounterB().Text(), "7");
    EXPECT_EQ(d.m_cityName, "杭州");

    // A web window that closes refreshes the counters.
    d.OnAppEvent(NOTIFY_WEB_PAGE_CLOSED, 0);
    // One request came from the main view and the second from the closed window; the weather is
    // not part of this refresh.
    EXPECT_EQ(server.countFor(kCounters), 2);
}

// Plays a row of replies to the counters' job and checks two things after each: the texts shown,
// and how many OA login pages were loaded in total. A reply that is no counts means the OA session
// may be gone, which leads to a reconnect, but not within 180 seconds of the last one.
TEST_F(MainWindowJobs, CounterRepliesAndTheOaReconnectAtMostOnceIn180Seconds) {
    std::string reply;
    int status = 200;
    // Reply and status are captured by reference, so one handler serves all rows.
    server.onGet(kCounters, [&](const httplib::Request&, httplib::Response& res) {
        res.status = status;
        res.set_content(reply, "text/html; charset=gbk");
    });
    CVantrelProDlg& d = open();
    // The after column is added to the clock before the tick. The second row comes 2 s into the
    // run and the third at 182 s, when the first reconnect happens. The last row adds nothing but
    // is due all the same: 1 s, 200 s and 1 s have passed since then, 202 s in all. The failed
    // request in between had time enough too, yet a server error neither reconnects nor changes
    // the counts.
    const struct {
        const char* name;
        std::string reply;
        int status;
        int64_t after;
        QString a, b;
        int reconnects; // OA login pages loaded so far
    } cases[] = {
        {"three numbers", "3|5|7", 200, 1000, "3", "5", 0},
        // A page is no counts: the counters keep the last ones.
        {"a page, too soon after the sign-in", "<html>login</html>", 200, 1000, "3", "5", 0},
        {"a page after 180 s", "<html>login</html>", 200, 180000, "3", "5", 1},
        {"again at once", "<html>login</html>", 200, 1000, "3", "5", 1},
        {"a failed request", "9|9|9", 500, 200000, "3", "5", 1},
        {"new counts", "0|2|1", 200, 1000, "0", "2", 1},
        {"a page 180 s after the reconnect", "<html>login</html>", 200, 0, "0", "2", 2},
    };
    for (const auto& c : cases) {
        reply = c.reply;
        status = c.status;
        now += c.after;
        // Set again in each round because a reconnect clears it, as the check after the loop
        // shows.
        app->m_oaSignedIn = 1;
        d.OnTimer(-4000);
        EXPECT_EQ(d.CounterA().Text(), c.a) << c.name;
        EXPECT_EQ(d.CounterB().Text(), c.b) << c.name;
        EXPECT_EQ(panelCalls.count("LoadLoginPage"), c.reconnects) << c.name;
    }
    EXPECT_EQ(app->m_oaSignedIn, 0) << "the reconnect signs the OA panel out first";
}

// Serves six days where four are kept, and uses an outer element named differently from the one in
// the main view test.
TEST_F(MainWindowJobs, WeatherKeepsFourDaysAndItsCity) {
    QString days;
    // A single arg(i) fills all three %1 places, so day 2 has date D2, 2℃ and image number 2.
    for (int i = 0; i < 6; ++i)
        days +=
            QStringLiteral("\n <weather date=\"D%1\" weather=\"多云\" temperature=\"%1℃\" wind=\"东风\" img1=\"%1\" "
                           "img2=\"99\"/>")
                .arg(i);
    server.serve(kWeather, 200,
                 ansi(QStringLiteral("<?xml version=\"1.0\"?>\n<city name=\"上海\">") + days + "\n</city>"),
                 "text/xml; charset=gbk");
    CVantrelProDlg& d = open();
    d.OnTimer(-6000);
    EXPECT_EQ(d.m_cityName, "上海");
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(d.WeatherDay(i).strDate, QStringLiteral("D%1").arg(i)) << i;
        // The image number from the reply is shifted by 911: day 0 gives 911 and day 3 gives 914.
        // The second image is 99 throughout, a number with no picture, and becomes -1.
        EXPECT_EQ(d.WeatherDay(i).nImage1, 911 + i) << i;
        EXPECT_EQ(d.WeatherDay(i).nImage2, -1) << i;
    }
    EXPECT_TRUE(d.WeatherDay(4).strDate.isEmpty()) << "only four days are kept";

    // A failed request keeps what is shown; with the weather off nothing is asked.
    server.serve(kWeather, 500, "");
    // The server now answers 500, so city and days must still be those of the first reply.
    d.OnTimer(-6000);
    EXPECT_EQ(d.m_cityName, "上海");
    EXPECT_EQ(d.WeatherDay(0).strDate, "D0");
    app->m_setup.m_showWeather = 0;
    // Taken after the failed request, so an unchanged count proves that the last tick sent
    // nothing.
    const int asked = server.countFor(kWeather);
    d.OnTimer(-6000);
    EXPECT_EQ(server.countFor(kWeather), asked);
}

// The minute's job notices a sleep by the clock: ticks normally lie 60000 ms apart, and a gap of
// 600000 ms means the machine was away. Both logins are then started afresh and both online flags
// cleared. The following normal tick must not repeat this, while trimming happens on all three
// ticks.
TEST_F(MainWindowJobs, SleepOfTenMinutesSignsBothInAgainOnTheNextTick) {
    CVantrelProDlg& d = open();
    app->m_imOnline = 1;
    app->m_oaSignedIn = 1;
    now += 60000;
    d.OnTimer(-2000);
    EXPECT_EQ(panelCalls.count("LoadLoginPage"), 0);
    EXPECT_EQ(sessionCalls.count("StartLogin"), 0);

    now += 10 * 60000;
    d.OnTimer(-2000);
    EXPECT_EQ(panelCalls.count("LoadLoginPage"), 1);
    EXPECT_EQ(sessionCalls.count("StartLogin"), 1);
    EXPECT_EQ(app->m_imOnline, 0);
    EXPECT_EQ(app->m_oaSignedIn, 0);

    now += 60000;
    d.OnTimer(-2000);
    EXPECT_EQ(sessionCalls.count("StartLogin"), 1) << "once per sleep";
    EXPECT_EQ(trims, 3);
}

// The memory check has two steps. The first time over a limit it closes the web windows, drops
// hidden chats and trims; if it is still over at the next tick it asks the user. Answering no
// trims once more and starts over with the first step.
TEST_F(MainWindowJobs, MemoryOverTheLimitClosesWebWindowsThenAsks) {
    struct Window : StubWebPageWindow {
        QStringList* log;
        explicit Window(QStringList* l) : log(l) {}
        void DestroyWindow() override {
            *log << "destroy window";
            // The window owns itself once the factory has handed it out, and nothing may touch its
            // members after this.
            delete this;
        }
    };
    QStringList windowCalls;
    CQNUtility::SetWebPageWindowFactory([&] { return new Window(&windowCalls); });
    app->m_setup.m_memoryAlert = 1;
    CVantrelProDlg& d = open();
    for (int i = 0; i < 2; ++i)
        CQNUtility::OpenWebPageWindow(QStringLiteral("http://oa/x"), 1, 0, 0, 0, 0, 1);
    ASSERT_EQ(CQNUtility::OpenWebPageWindowCount(), 2u);
    QStringList asked;
    // Answers no. The question can stay open for long, so the timer must be stopped while it is
    // shown and running again afterwards.
    d.m_askYesNo = [&](const QString& text) {
        asked << text;
        EXPECT_FALSE(d.IsTimerActive(-8000)) << "no second question while the first waits";
        return 0;
    };

    memory = {100, 100};
    d.OnTimer(-8000);
    EXPECT_TRUE(windowCalls.isEmpty()) << "under the limit";

    // One kilobyte over: 300 * 1024 + 1 is 307201 KB resident, while the private figure stays low.
    // Either figure alone is enough to go over.
    memory = {300 * 1024 + 1, 100}; // resident over 300 MB
    d.OnTimer(-8000);
    EXPECT_EQ(windowCalls.count("destroy window"), 2);
    EXPECT_EQ(CQNUtility::OpenWebPageWindowCount(), 0u);
    EXPECT_EQ(sessionCalls.count("DestroyHiddenChats"), 1);
    EXPECT_EQ(trims, 1);
    EXPECT_TRUE(asked.isEmpty());

    // Now the other figure is over, 512001 KB private, and resident is low again. The second step
    // follows from being over at two ticks running, not from the same figure twice.
    memory = {100, 500 * 1024 + 1}; // private over 500 MB
    d.OnTimer(-8000);
    EXPECT_EQ(asked, QStringList({CQNUtility::GetLangString("SETUP_PAGE3_MEMORYALERT", "Not found")}));
    EXPECT_EQ(trims, 2) << "no: trimmed again";
    EXPECT_EQ(d.TimerInterval(-8000), 300000) << "and kept watching";
    // With the pending mark cleared, the next tick over the limit counts as a first one again.
    EXPECT_FALSE(d.Jobs()->MemoryAlertPending());

    // Over again: the first step once more, not the question.
    d.OnTimer(-8000);
    EXPECT_EQ(asked.size(), 1);
    EXPECT_EQ(sessionCalls.count("DestroyHiddenChats"), 2);
    CQNUtility::SetWebPageWindowFactory(nullptr);
}

// The re-add job acts when the icon is missing. Three ticks with the icon shown add nothing; after
// HideIcon the first tick adds it and the second finds it there.
TEST_F(MainWindowJobs, TrayReAddNeverDoublesTheIcon) {
    CVantrelProDlg& d = open();
    ASSERT_TRUE(tray.shown);
    // The additions made while the window was opened are the starting point, so the test does not
    // depend on their number.
    const int adds = int(tray.calls.count("add"));
    for (int i = 0; i < 3; ++i)
        d.OnTimer(-20000);
    EXPECT_EQ(tray.calls.count("add"), adds);

    d.TrayIcon()->HideIcon();
    d.OnTimer(-20000);
    d.OnTimer(-20000);
    EXPECT_EQ(tray.calls.count("add"), adds + 1);
    EXPECT_TRUE(tray.shown);
}

// --- desktop notes ------------------------------------------------------------------------------

namespace {

class MainWindowNotes : public MainWindowJobs {
protected:
    CVantrelProDlg& openWithNotes() {
        // The recording note windows go in after the window is open and before a note is
        // synchronised, so the test sees them all as text.
        CVantrelProDlg& d = open();
        d.SetNoteWindows(std::make_unique<RecordingNoteWindows>(&noteCalls));
        return d;
    }
    // Picks out the requests that reset show flags and keeps their query from the id list on, such
    // as "note_id_str=6,9&show_flag=0". Requests that fetch notes are skipped.
    std::vector<std::string> resets() const {
        std::vector<std::string> out;
        for (const auto& r : server.requests())
            if (r.target.find("set_flag_by_id_str") != std::string::npos)
                out.push_back(r.target.substr(r.target.find("note_id_str=")));
        return out;
    }
    QStringList noteCalls;
};

} // namespace

// Of three notes, the one with flag 0 stays closed and the two with flag 1 open. Note 9 takes the
// scale 4 saved in the user's database, and note 6, without a saved place, gets 2. Both reach
// their window with the flag already 0, and the server is told so in one request for both ids.
TEST_F(MainWindowNotes, SignedInListOpensWindowsWithTheirSavedPlaces) {
    QTemporaryDir dir;
    CQNSQLite::Open(dir.filePath("u.db"), &app->GetDatabase());
    ASSERT_TRUE(app->GetDatabase().IsOpen());
    CNoteRecord saved;
    saved.m_noteId = 9;
    saved.m_scale = 4;
    CQNSQLite::SaveNotePlace(saved, &app->GetDatabase());
    server.onGet(kNotes, [](const httplib::Request& req, httplib::Response& res) {
        // Listing the notes and resetting flags go to the same path and differ in the action
        // parameter; requests other than the listing get a bare success.
        if (req.get_param_value("action") == "get_multi")
            res.set_content(R"({"code":"1","data":[{"NOTE_ID":"5","SHOW_FLAG":"0","CONTENT":"a","COLOR":"1"},
                {"NOTE_ID":"6","SHOW_FLAG":"1","CONTENT":"便签","COLOR":"1"},
                {"NOTE_ID":"9","SHOW_FLAG":"1","CONTENT":"c","COLOR":"2"}]})",
                            "application/json");
        else
            res.set_content(R"({"code":"1"})", "application/json");
    });
    CVantrelProDlg& d = openWithNotes();
    d.Notes()->SyncDesktopNotes();
    EXPECT_EQ(noteCalls, QStringList({"open 6:0:2 便签", "open 9:0:4 c"}));
    EXPECT_EQ(resets(), std::vector<std::string>{"note_id_str=6,9&show_flag=0"});
}

// The message's kind decides what happens to its text: 3 takes it as a note id and fetches that
// note, 2 opens a new empty note and ignores the text, 0 and 1 show it as a notice with the kind
// as the mode. The server answers with id 77 although 42 was asked for, which shows that the
// requested id is the one kept.
TEST_F(MainWindowNotes, NoteFetchMessagesReachTheNoteWindows) {
    server.onGet("/vantrel/note/content/id/(\\d+)", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"code":"1","data":{"NOTE_ID":"77","SHOW_FLAG":"0","CONTENT":"内容","COLOR":"3"}})",
                        "application/json");
    });
    CVantrelProDlg& d = openWithNotes();
    const struct {
        int kind;
        const char* text;
        QString expected;
    } cases[] = {
        {3, "42", "open 42:0:2 内容"}, // the request's id; a flag-0 note still opens
        {2, "ignored", "new"},
        {0, "3:42", "notice 0 3:42"},
        {1, "3:42:k", "notice 1 3:42:k"},
    };
    for (const auto& c : cases) {
        noteCalls.clear();
        {
            // The sender's text is gone before the window handles the message.
            auto text = std::make_unique<QString>(QString::fromUtf8(c.text));
            PostNoteFetch(&d, c.kind, *text);
        }
        // The message is posted, not sent, so nothing is in the log until the event loop has run.
        ASSERT_TRUE(testsupport::waitUntil([&] { return !noteCalls.isEmpty(); })) << c.kind;
        EXPECT_EQ(noteCalls, QStringList{c.expected}) << c.kind;
    }
    // Opening a note this way does not reset its flag on the server.
    EXPECT_TRUE(resets().empty());
}

// The OA panel with its real page commands (no page loaded), the rest recorded.
class NotesPortalPanel : public mwtest::RecordingPanel {
public:
    NotesPortalPanel(CvantrelProApp& app, QWidget* parent, QStringList* log)
        : RecordingPanel(parent, log), m_view(new CVantrelView(app, parent)) {}
    // Gives the window a real view, so that its page commands carry the hooks and the portal state
    // the test works with.
    CVantrelView* View() override { return m_view; }

private:
    CVantrelView* m_view;
};

class RememberedWindow : public StubWebPageWindow {
public:
    void DestroyWindow() override { delete this; }
};

// Follows the portal's sign-in from the hook on the page commands to the note window, then checks
// that the portal's state does not keep pointers to windows that are gone. The reply holds a
// single note as an object instead of a list, and its flag 2 opens the note and is left at 2.
TEST_F(MainWindowNotes, PortalSignInSyncsTheNotesAndClosedWindowsAreForgotten) {
    parts.panel = [this](CvantrelProApp& app, QWidget* parent) {
        return std::make_unique<NotesPortalPanel>(app, parent, &panelCalls);
    };
    server.onGet(kNotes, [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"code":"1","data":{"NOTE_ID":"8","SHOW_FLAG":"2","CONTENT":"x","COLOR":"0"}})",
                        "application/json");
    });
    CVantrelProDlg& d = openWithNotes();
    CVantrelView* view = d.Host()->Panel()->View();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(view->Commands().Hooks().syncDesktopNotes);
    view->Commands().Hooks().syncDesktopNotes();
    // The portal signed in before the messaging login opened the user's database: the notes wait
    // for their places, and open when the login reports success.
    EXPECT_TRUE(noteCalls.isEmpty());
    QTemporaryDir dir;
    CQNSQLite::Open(dir.filePath("u.db"), &app->GetDatabase());
    // Sent and not posted, so the waiting notes have been opened by the time the call returns and
    // the next line needs no wait.
    platform::sendMessage(&d, WM_APP_EVENT, NOTIFY_LOGIN_RESULT, 1);
    EXPECT_EQ(noteCalls, QStringList{"open 8:2:2 x"});

    CQNUtility::SetWebPageWindowFactory([] { return new RememberedWindow; });
    PortalState& state = view->Commands().State();
    state.notificationCentre = CQNUtility::OpenWebPageWindow(QString(), 1, 0, 0, 0, 1, 1);
    state.portal = CQNUtility::OpenWebPageWindow(QString(), 1, 0, 0, 0, 1, 1);
    // Destroys both remembered windows through the window's own close-all, the path the memory
    // check needs; the state must not be left pointing at them.
    d.CloseWebPageWindows();
    EXPECT_EQ(state.notificationCentre, nullptr) << "a destroyed window is never shown again";
    EXPECT_EQ(state.portal, nullptr);

    // The user closes a remembered window: it is forgotten as it goes.
    state.taskCentre = CQNUtility::OpenWebPageWindow(QString(), 1, 0, 0, 0, 1, 1);
    // Deletes the window directly, without DestroyWindow or the close-all, so the pointer can be
    // cleared by nothing but the window's own going.
    delete state.taskCentre;
    EXPECT_EQ(state.taskCentre, nullptr);
    CQNUtility::SetWebPageWindowFactory(nullptr);
}

// --- the list of open web-page windows ------------------------------------------------------------

namespace {

// Writes its name when it is told to go. The two switches below play the awkward cases: a window
// that takes another with it, and one that stays alive after being closed.
class ListedWindow : public StubWebPageWindow {
public:
    ListedWindow(QStringList* log, QString name) : m_log(log), m_name(std::move(name)) {}
    void DestroyWindow() override {
        *m_log << m_name;
        // The other window is deleted without its DestroyWindow being called, so its name does not
        // appear in the log.
        if (takesWith)
            delete takesWith;
        // Comes last because the object's members are gone once it has deleted itself.
        if (deletesItself)
            delete this;
    }
    QString GetLocationURL() const override { return QStringLiteral("http://oa/") + m_name; }
    ListedWindow* takesWith = nullptr;
    bool deletesItself = true;

private:
    QStringList* m_log;
    QString m_name;
};

struct WebPageWindowList : ::testing::Test {
    QStringList destroyed;
    // One name per window in the order of opening; at() throws if a test opens a fifth.
    std::vector<QString> names{"a", "b", "c", "d"};
    size_t made = 0;
    void SetUp() override {
        CQNUtility::SetWebPageWindowFactory([this] { return new ListedWindow(&destroyed, names.at(made++)); });
    }
    // The factory holds a pointer to this fixture, so it has to be removed before the fixture
    // goes.
    void TearDown() override { CQNUtility::SetWebPageWindowFactory(nullptr); }
    // The cast holds because the factory set in SetUp makes nothing but ListedWindow objects.
    ListedWindow* openOne() {
        return static_cast<ListedWindow*>(CQNUtility::OpenWebPageWindow(QString(), 1, 0, 0, 0, 0, 1));
    }
};

} // namespace

// A window deleted from outside takes itself off the list, so closing the rest reaches b alone and
// does not follow a dead pointer to a.
TEST_F(WebPageWindowList, WindowsLeaveTheListWhenTheyGo) {
    ListedWindow* a = openOne();
    ListedWindow* b = openOne();
    EXPECT_EQ(CQNUtility::OpenWebPageWindowCount(), 2u);
    delete a; // closed by the user
    EXPECT_EQ(CQNUtility::OpenWebPageWindowCount(), 1u);
    CQNUtility::CloseWebPageWindows();
    EXPECT_EQ(destroyed, QStringList{"b"}) << "a window already gone is not touched";
    (void)b;
}

// The list is a, b, c, d and is closed from the end. d goes first, c follows and takes b along,
// and the walk must then go on to a without touching b.
TEST_F(WebPageWindowList, CloseAllGoesLastToFirstAndSurvivesWindowsTakingOthersWithThem) {
    ListedWindow* a = openOne();
    ListedWindow* b = openOne();
    ListedWindow* c = openOne();
    ListedWindow* d = openOne();
    c->takesWith = b; // closing c destroys b (as a parent its child) while the list is walked
    // A closed window waiting for reuse is in both lists and goes once.
    d->deletesItself = false;
    CQNUtility::AddReusableWebPageWindow(d);
    QStringList seen;
    // The callback reads the window's URL, so it has to run while the window is still alive,
    // before DestroyWindow.
    CQNUtility::CloseWebPageWindows([&](IWebPageWindow* w) { seen << w->GetLocationURL(); });
    EXPECT_EQ(destroyed, QStringList({"d", "c", "a"}));
    EXPECT_EQ(seen, QStringList({"http://oa/d", "http://oa/c", "http://oa/a"}));
    EXPECT_EQ(CQNUtility::OpenWebPageWindowCount(), 0u);
    EXPECT_EQ(CQNUtility::ReusableWebPageWindowCount(), 0u);
    // d was told to go but did not delete itself, and by now it is in neither list, so the test
    // frees it.
    delete d;
    (void)a;
}
