// The main window's periodic jobs with a recording window, a clock the tests move, fake memory
// figures and a fake /proc tree.

#include "core/qn_utility_language.h"
#include "mainwnd/periodic_jobs.h"
#include "skin/tray_icon.h"
#include "support/fake_tray.h"
#include "support/temp_program_folder.h"

#include <QDateTime>
#include <QDir>
#include <QStringList>
#include <QTemporaryDir>
#include <QWidget>
#include <ctime>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// Drives CPeriodicJobs without waiting for real timers: a host object records what the jobs ask of
// the window, and the fixture hands them a settable clock, memory figures and a trim counter
// before Start. A test sets the host's reply or flags, moves `now` or `memory`, calls OnTimer or
// one job directly, then checks the recorded strings, often including their order. State carries
// over between calls within one test, so many expected counts are running totals. The static
// functions for parsing, icon codes, the boot clock and process memory are tested without the
// fixture.
const OaServerSource kServer = OaServerSource::Fixed(QStringLiteral("http://oa.test:8080"));

// Requests to the window go into the single list `calls`, so the order across different kinds can
// be compared. The getters and SetCounterCaptions leave no entry there; tests of the captions look
// at counterA and counterB instead.
class JobsHost : public PeriodicJobsHost {
public:
    QStringList calls;
    QString reply;
    // 0 makes HttpGetText fail and leave the caller's text untouched, so a reply set beside it
    // must not show up anywhere.
    int replyOk = 1;
    bool weather = true;
    bool memoryAlert = true;
    int answer = 0;
    // Empty until the first SetCounterCaptions call, which lets a test tell "nothing shown yet"
    // from a shown "0".
    QString counterA, counterB;
    QString city;
    WeatherRecords records;
    CTrayIcon* tray = nullptr;

    void CheckIdle() override { calls << "idle"; }
    int HttpGetText(const QString& url, QString& text, bool) override {
        calls << "get " + url;
        if (replyOk)
            text = reply;
        return replyOk;
    }
    void SetCounterCaptions(const QString& a, const QString& b) override {
        counterA = a;
        counterB = b;
    }
    void RunCommand(int id) override { calls << QStringLiteral("command %1").arg(id); }
    void SignInAgain() override { calls << "sign in again"; }
    bool WeatherEnabled() const override { return weather; }
    void ShowWeather(const QString& c, const WeatherRecords& r) override {
        calls << "weather";
        city = c;
        records = r;
    }
    bool MemoryAlertEnabled() const override { return memoryAlert; }
    // The limits are in MB while the memory figures are in KB: 500 here is compared with a private
    // figure of 500 * 1024, and the 300 below with a resident figure of 300 * 1024.
    int MaxVirtualMB() const override { return 500; }
    int MaxPhysicalMB() const override { return 300; }
    void CloseWebPageWindows() override { calls << "close web windows"; }
    void DestroyHiddenChats() override { calls << "destroy hidden chats"; }
    int AskMemoryAlert(const QString& text) override {
        calls << "ask " + text;
        return answer;
    }
    void SetTimer(int id, int ms) override { calls << QStringLiteral("set %1 %2").arg(id).arg(ms); }
    void KillTimer(int id) override { calls << QStringLiteral("kill %1").arg(id); }
    void ShowTrayIcon() override {
        calls << "tray";
        if (tray)
            tray->ShowIcon();
    }
};

struct Jobs : ::testing::Test {
    JobsHost host;
    CPeriodicJobs jobs{host, kServer};
    // In milliseconds. The lambdas in SetUp capture `this`, so a later change to now or memory is
    // seen the next time a job reads it.
    int64_t now = 1000000;
    ProcessMemoryKB memory;
    int trims = 0;
    void SetUp() override {
        // The substitutes go in before Start, so Start already runs on the test's clock. Clearing
        // the calls afterwards drops the timer settings that Start recorded.
        jobs.SetClock([this] { return now; });
        jobs.SetMemoryReader([this] { return memory; });
        jobs.SetTrimmer([this] { ++trims; });
        jobs.Start();
        host.calls.clear();
    }
};

} // namespace

TEST_F(Jobs, EveryTickChecksIdleBeforeItsJob) {
    host.reply = QStringLiteral("1|2|3");
    // The bare 350 must get the idle check first just like the named ids. With kIdleTimer the
    // count of 1 also shows that the check is not run a second time as that timer's own job.
    for (int id : {CPeriodicJobs::kTrimTimer, CPeriodicJobs::kCounterTimer, CPeriodicJobs::kWeatherTimer,
                   CPeriodicJobs::kMemoryTimer, CPeriodicJobs::kIdleTimer, CPeriodicJobs::kTrayTimer, 350}) {
        host.calls.clear();
        jobs.OnTimer(id);
        ASSERT_FALSE(host.calls.isEmpty()) << id;
        EXPECT_EQ(host.calls.first(), "idle") << id;
        EXPECT_EQ(host.calls.count("idle"), 1) << id;
    }
}

TEST_F(Jobs, StartSetsTheTimersOfTheInitialisation) {
    JobsHost fresh;
    // The fixture's jobs have already started and their calls are cleared, so a second host and
    // jobs object are needed to see what Start sets.
    CPeriodicJobs j(fresh, kServer);
    j.Start();
    EXPECT_EQ(fresh.calls, QStringList({"set -2000 60000", "set -6000 7200000", "set -8000 300000", "set -10000 1000",
                                        "set -20000 180000"}));
    // The counter timer is not among those Start sets; it waits for this separate call.
    j.StartCounters();
    EXPECT_EQ(fresh.calls.last(), "set -4000 300000");
}

TEST(CounterReply, FieldsAndReconnectRule) {
    // `reconnect` follows the second field alone, while `counts` needs numbers in both. In "x|1|0"
    // the second field is a number, so there is no reconnect, yet "x" keeps the reply from being
    // counts; in "2|x 1|0" the second field is no number, which gives a reconnect and no counts.
    // An empty field reads as "0", so even the empty reply parses as counts of 0 and 0.
    const struct {
        QString reply, a, b;
        bool reconnect, counts;
    } cases[] = {
        {"3|5|7", "3", "5", false, true},
        {"12|0|", "12", "0", false, true},
        {"", "0", "0", false, true},
        {"4|", "4", "0", false, true},
        {"|9|1", "0", "9", false, true},
        // A "|" right at the start of the rest: the whole rest is the second field.
        {"1||2", "1", "|2", true, false},
        // A page instead of counts: no "|" at all.
        {"<html><body>login</body></html>", "0", "<html><body>login</body></html>", true, false},
        {"2|x 1|0", "2", "x 1", true, false},
        {"x|1|0", "x", "1", false, false},
    };
    for (const auto& c : cases) {
        const CPeriodicJobs::Counters got = CPeriodicJobs::ParseCounterReply(c.reply);
        EXPECT_EQ(got.a, c.a) << c.reply.toStdString();
        EXPECT_EQ(got.b, c.b) << c.reply.toStdString();
        EXPECT_EQ(got.reconnect, c.reconnect) << c.reply.toStdString();
        EXPECT_EQ(got.counts, c.counts) << c.reply.toStdString();
    }
}

// Counts from the server are shown; a reply that is no counts (a page, an empty or failed reply)
// leaves the counters as the last counts left them, not at 0.
TEST_F(Jobs, CountersShowTheServersCountsAndKeepThemWhenAReplyHasNone) {
    // The rows run in order on one fixture, and the middle three expect the 3 and 5 that the first
    // row left. RefreshCounters has to tell an empty reply apart itself, since ParseCounterReply
    // would make it 0 and 0.
    const struct {
        const char* name;
        int ok;
        QString reply;
        QString a, b;
    } rows[] = {
        {"counts", 1, "3|5|7", "3", "5"},
        {"a page", 1, "<html><body>please sign in</body></html>", "3", "5"},
        {"an empty reply", 1, "", "3", "5"},
        {"a failed request", 0, "9|9|9", "3", "5"},
        {"new counts", 1, "0|1|0", "0", "1"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        host.replyOk = row.ok;
        host.reply = row.reply;
        jobs.RefreshCounters();
        EXPECT_EQ(host.counterA, row.a);
        EXPECT_EQ(host.counterB, row.b);
    }
}

TEST_F(Jobs, CounterPageReconnectsTheOaSessionAtMostOnceIn180Seconds) {
    host.reply = QStringLiteral("<html><body>please sign in</body></html>");
    jobs.RefreshCounters();
    EXPECT_EQ(host.calls.first(), "get http://oa.test:8080/vantrel/api/count/TYPE/email,sms,taskcenter");
    EXPECT_TRUE(host.counterA.isEmpty() && host.counterB.isEmpty()) << "a page is no counts";
    EXPECT_EQ(host.calls.count("command 11800"), 0) << "the last OA sign-in was just now";
    // Steps add up, and expected holds running totals. 100000 ms after the start is too early;
    // 181000 reconnects and restarts the wait. From there 20000 is too early, and so is exactly
    // 180000, because the wait must be exceeded; 182000 reconnects again.
    const int64_t steps[] = {100000, 81000, 20000, 160000, 2000};
    const int expected[] = {0, 1, 1, 1, 2};
    for (size_t i = 0; i < std::size(steps); ++i) {
        now += steps[i];
        jobs.RefreshCounters();
        EXPECT_EQ(host.calls.count("command 11800"), expected[i]) << i;
    }
}

TEST_F(Jobs, FailedCounterReplyNeverReconnects) {
    host.replyOk = 0;
    host.reply = QStringLiteral("<html>ignored</html>");
    // Far beyond the 180 seconds, so the wait cannot be what holds the reconnect back; only the
    // failed request can.
    now += 1000000;
    jobs.RefreshCounters();
    EXPECT_EQ(host.calls.count("command 11800"), 0);
}

TEST(WeatherIcon, CodesMapToPictures) {
    // A known code maps to 911 plus the code, as in 31 to 942 and 53 to 964. The cases sit on the
    // edges of the gap from 32 to 52 and just outside both ends, where the result is -1.
    const int cases[][2] = {{0, 911}, {31, 942}, {32, -1}, {52, -1}, {53, 964}, {54, -1}, {-1, -1}};
    for (const auto& c : cases)
        EXPECT_EQ(CPeriodicJobs::WeatherIconId(c[0]), c[1]) << c[0];
}

TEST_F(Jobs, WeatherReplyFillsFourRecordsWhateverTheBlanksBetweenElements) {
    QString days;
    // Six days are sent although four records exist, so the surplus must be dropped. img1 carries
    // the day number, which makes record d expect picture 911 + d and exposes a shifted record.
    for (int d = 0; d < 6; ++d)
        days += QStringLiteral("\n  <weather date=\"D%1\" weather=\"晴\" temperature=\"%1℃\" wind=\"北风\" img1=\"%1\" "
                               "img2=\"53\"/>")
                    .arg(d);
    const QString indented = QStringLiteral("<?xml version=\"1.0\"?>\n<city name=\"杭州\">") + days + "\n</city>\n";
    QString compact = indented;
    // Only line breaks and the two-space indents go; the single spaces between attributes must
    // stay or the XML would no longer parse. Both forms must give the same records, so blank text
    // between elements may not use up a place.
    compact.remove(QLatin1Char('\n')).replace(QStringLiteral("  <"), QStringLiteral("<"));
    for (const QString& reply : {indented, compact}) {
        host.reply = reply;
        host.calls.clear();
        jobs.OnTimer(CPeriodicJobs::kWeatherTimer);
        EXPECT_EQ(host.calls, QStringList({"idle", "get http://oa.test:8080/vantrel/api/weather", "weather"}));
        EXPECT_EQ(host.city, "杭州");
        for (int d = 0; d < 4; ++d) {
            const CWeatherRecord& r = host.records[size_t(d)];
            EXPECT_EQ(r.strDate, QStringLiteral("D%1").arg(d)) << d;
            EXPECT_EQ(r.strWeather, "晴");
            EXPECT_EQ(r.strTemperature, QStringLiteral("%1℃").arg(d));
            EXPECT_EQ(r.strWind, "北风");
            EXPECT_EQ(r.nImage1, 911 + d);
            EXPECT_EQ(r.nImage2, 964);
        }
    }
}

TEST_F(Jobs, WeatherChildOfAnotherNameKeepsItsPlaceEmptyAndWeatherOffAsksNothing) {
    // The note element is the second child and takes record 1, which pushes "b" to record 2. A
    // skipped child keeps picture -1, while a weather element without img1 gets the picture of
    // code 0.
    host.reply = QStringLiteral("<c name=\"x\"><weather date=\"a\" img1=\"1\"/> <note/> <weather date=\"b\"/></c>");
    jobs.RefreshWeather();
    EXPECT_EQ(host.records[0].strDate, "a");
    EXPECT_TRUE(host.records[1].strDate.isEmpty());
    EXPECT_EQ(host.records[1].nImage1, -1);
    EXPECT_EQ(host.records[2].strDate, "b");
    EXPECT_EQ(host.records[2].nImage1, 911) << "a missing code reads as 0";

    host.weather = false;
    host.calls.clear();
    jobs.RefreshWeather();
    EXPECT_TRUE(host.calls.isEmpty());
}

TEST_F(Jobs, SleepOfTenMinutesSignsInAgainOnTheNextTickOnly) {
    // The gap between two ticks decides, and signIns is a running total. A gap of exactly 300000
    // ms does not count as sleep, 300001 does. The 60000 after the long gap stays at 1, since each
    // tick becomes the start of the next gap.
    const struct {
        int64_t step;
        int signIns;
    } ticks[] = {{60000, 0}, {60000, 0}, {600000, 1}, {60000, 1}, {300000, 1}, {300001, 2}};
    for (const auto& t : ticks) {
        now += t.step;
        jobs.OnTimer(CPeriodicJobs::kTrimTimer);
        EXPECT_EQ(host.calls.count("sign in again"), t.signIns) << t.step;
    }
    EXPECT_EQ(trims, int(std::size(ticks))) << "every tick gives memory back";
}

TEST(SleepClock, CountsSuspendedTimeNotTheWallClock) {
    timespec boot{};
    ::clock_gettime(CLOCK_BOOTTIME, &boot);
    const int64_t bootMs = int64_t(boot.tv_sec) * 1000 + boot.tv_nsec / 1000000;
    // Read after the test's own sample, so it cannot be smaller; the minute of slack below allows
    // for a slow machine.
    const int64_t got = CPeriodicJobs::BootClockMs();
    EXPECT_GE(got, bootMs);
    EXPECT_LT(got - bootMs, 60000);
    // The wall clock counts from 1970; a jump of it (a time-zone or NTP change) moves nothing here.
    EXPECT_LT(got, QDateTime::currentMSecsSinceEpoch() / 2);
}

TEST_F(Jobs, MemoryOverTheLimitTrimsFirstThenAsks) {
    // The first figure is resident, the second private; one KB over either limit is enough. The
    // first finding only frees memory and sets the pending flag, without asking the user.
    memory = {300 * 1024 + 1, 10};
    jobs.OnTimer(CPeriodicJobs::kMemoryTimer);
    EXPECT_EQ(host.calls, QStringList({"idle", "close web windows", "destroy hidden chats"}));
    EXPECT_EQ(trims, 1);
    EXPECT_TRUE(jobs.MemoryAlertPending());

    // Under the limit in between: nothing, and the pending flag stays.
    host.calls.clear();
    // Both figures sit exactly on their limits, which does not count as over.
    memory = {300 * 1024, 500 * 1024};
    jobs.CheckMemory();
    EXPECT_TRUE(host.calls.isEmpty());
    EXPECT_TRUE(jobs.MemoryAlertPending());

    // Over again (the private figure this time): the user is asked; no trims again and watches on.
    memory = {10, 500 * 1024 + 1};
    host.answer = 0;
    jobs.CheckMemory();
    ASSERT_EQ(host.calls.size(), 3);
    // The memory timer is stopped before the question and set again after it, so no memory tick
    // falls due while the question is open.
    EXPECT_EQ(host.calls[0], "kill -8000");
    EXPECT_TRUE(host.calls[1].startsWith("ask "));
    EXPECT_EQ(host.calls[1], "ask " + CQNUtility::GetLangString("SETUP_PAGE3_MEMORYALERT", "Not found"));
    EXPECT_EQ(host.calls[2], "set -8000 300000");
    EXPECT_FALSE(jobs.MemoryAlertPending());
    EXPECT_EQ(trims, 2);

    // Over twice more, answered yes: the program signs in again (restarts).
    host.calls.clear();
    host.answer = 1;
    // The flag was cleared by the last question, so the first check trims and sets it anew, and
    // the second asks. A yes sends the command without another trim, hence 3 in total; the timer
    // is set again all the same.
    jobs.CheckMemory();
    jobs.CheckMemory();
    EXPECT_EQ(host.calls.count("command 32800"), 1);
    EXPECT_EQ(host.calls.last(), "set -8000 300000");
    EXPECT_EQ(trims, 3);
}

TEST_F(Jobs, MemoryAlertOffReadsNothing) {
    host.memoryAlert = false;
    memory = {UINT64_MAX, UINT64_MAX};
    // Checked twice because the question would come only on the second finding; neither stage may
    // run.
    jobs.CheckMemory();
    jobs.CheckMemory();
    EXPECT_TRUE(host.calls.isEmpty());
    EXPECT_EQ(trims, 0);
}

TEST(ProcessMemory, SumsResidentAndPrivateOfTheEngineHelpersNeverTheVirtualSize) {
    QTemporaryDir proc;
    // Writes one process into the fake tree, with the parent's id in the stat file. Each status
    // also carries a VmSize of 9000000 kB, so adding in a virtual size would swamp the expected
    // sums.
    auto process = [&](int pid, int ppid, const QString& name, int rss, int privClean, int privDirty) {
        const QString dir = proc.path() + QStringLiteral("/%1").arg(pid);
        testsupport::TempProgramFolder::writeFile(
            dir + "/stat", QStringLiteral("%1 (%2) S %3 1 1 0").arg(pid).arg(name).arg(ppid).toUtf8());
        testsupport::TempProgramFolder::writeFile(dir + "/comm", (name + "\n").toUtf8());
        testsupport::TempProgramFolder::writeFile(
            dir + "/status", QStringLiteral("Name:\t%1\nVmSize:\t 9000000 kB\nVmRSS:\t   %2 kB\nRssAnon:\t 1 kB\n")
                                 .arg(name)
                                 .arg(rss)
                                 .toUtf8());
        testsupport::TempProgramFolder::writeFile(
            dir + "/smaps_rollup", QStringLiteral("Rss: %1 kB\nPrivate_Clean:    %2 kB\nPrivate_Dirty:  %3 kB\n")
                                       .arg(rss)
                                       .arg(privClean)
                                       .arg(privDirty)
                                       .toUtf8());
    };
    process(100, 1, "vantrelPro", 1000, 100, 200);
    // The kernel cuts a process name to 15 characters, so QtWebEngineProcess appears in this form.
    process(101, 100, "QtWebEngineProc", 2000, 10, 20);    // the zygote
    process(102, 101, "QtWebEngineProc", 4000, 1, 2);      // a renderer below it
    process(103, 100, "7zz", 8000, 800, 800);              // not the browser's
    process(200, 1, "QtWebEngineProc", 16000, 1600, 1600); // another program's browser
    process(201, 200, "QtWebEngineProc", 32000, 3200, 3200);
    const ProcessMemoryKB m = CPeriodicJobs::ReadProcessTreeMemory(100, proc.path());
    // 1000 + 2000 + 4000, and for the private part 300 + 30 + 3. The renderer is a grandchild, so
    // the search must go below direct children. Resident sizes double from process to process, so
    // a wrong sum shows which one was miscounted.
    EXPECT_EQ(m.resident, 7000u);
    EXPECT_EQ(m.privateKB, 333u);

    // The real process: resident figures of a few MB, far below the reserved address space.
    const ProcessMemoryKB self = CPeriodicJobs::ReadProcessTreeMemory(::getpid());
    EXPECT_GT(self.resident, 1000u);
    EXPECT_GT(self.privateKB, 0u);
}

TEST_F(Jobs, TrayReAddNeverDoublesTheIcon) {
    // Declared before the tray because the fake icon keeps a pointer to it.
    testsupport::FakeTrayIcon::State state;
    CTrayIcon tray(std::make_unique<testsupport::FakeTrayIcon>(&state));
    QWidget owner;
    ASSERT_TRUE(tray.Create(&owner, 1234, QStringLiteral("tip"), QIcon(), 5));
    host.tray = &tray;
    // Create has already added the icon once. Each tick still asks the host to show it, so the
    // three "tray" calls must not lead to another add.
    for (int i = 0; i < 3; ++i)
        jobs.OnTimer(CPeriodicJobs::kTrayTimer);
    EXPECT_EQ(state.calls.count("add"), 1);
    EXPECT_EQ(host.calls.count("tray"), 3);

    // Gone from the desktop: one tick brings it back, once.
    tray.HideIcon();
    jobs.OnTimer(CPeriodicJobs::kTrayTimer);
    jobs.OnTimer(CPeriodicJobs::kTrayTimer);
    EXPECT_EQ(state.calls.count("add"), 2);
    EXPECT_TRUE(state.shown);
}
