// Timer tables on a manual clock: hours of timed work run in one call, each timer firing exactly
// as often as its period fits, in time order, whatever its handlers do to the tables.

#include "platform/timers.h"
#include "support/wait.h"

#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>

using platform::ManualClock;
using platform::TimerTable;

namespace {

struct Fired {
    QStringList log;
    ManualClock* clock = nullptr;
    TimerTable::Callback recorder(const QString& name) {
        return [this, name](int id) { log << QStringLiteral("%1:%2@%3").arg(name).arg(id).arg(clock->NowMs()); };
    }
};

// Waits until a real timer of that period fired: a 1 ms timer on the event loop would have
// fired before it.
void letEventLoopTimersRun(int ms) {
    bool witnessed = false;
    QTimer::singleShot(ms, Qt::PreciseTimer, [&] { witnessed = true; });
    ASSERT_TRUE(testsupport::waitUntil([&] { return witnessed; }));
}

} // namespace

TEST(ManualClock, FiresEachTimerAsOftenAsItsPeriodFitsInTimeOrder) {
    ManualClock clock;
    Fired fired{{}, &clock};
    TimerTable a(fired.recorder("a"));
    TimerTable b(fired.recorder("b"));
    a.SetTimer(9999, 30);
    b.SetTimer(6666, 20);
    a.SetTimer(-7, 0); // a zero period counts as one millisecond, never as a busy loop
    clock.Advance(60);
    EXPECT_EQ(fired.log.filter("a:-7@").size(), 60);
    fired.log = fired.log.filter(QRegularExpression("^(a:9999|b:6666)"));
    EXPECT_EQ(fired.log, (QStringList{"b:6666@20", "a:9999@30", "b:6666@40", "a:9999@60", "b:6666@60"}));
    EXPECT_EQ(clock.NowMs(), 60);
    EXPECT_TRUE(a.IsActive(9999));
    EXPECT_EQ(a.Interval(9999), 30);
}

// Timers due at the same instant fire in the order they were armed, whichever table or id holds
// them: each pair is armed both ways round, so an order taken from the tables' addresses or from
// the ids fails one of the two.
TEST(ManualClock, TimersDueTogetherFireInTheOrderTheyWereArmed) {
    struct Case {
        const char* name;
        bool sameTable;
        bool firstArmedIsX;
    } cases[] = {
        {"two tables, x armed first", false, true},
        {"two tables, y armed first", false, false},
        {"one table, lower id armed first", true, true},
        {"one table, higher id armed first", true, false},
    };
    for (const auto& c : cases) {
        ManualClock clock;
        Fired fired{{}, &clock};
        auto x = std::make_unique<TimerTable>(fired.recorder("x"));
        auto y = std::make_unique<TimerTable>(fired.recorder("y"));
        TimerTable& tableOfY = c.sameTable ? *x : *y;
        const int idOfY = c.sameTable ? 2 : 1;
        const QString nameOfY = c.sameTable ? QStringLiteral("x:2") : QStringLiteral("y:1");
        if (c.firstArmedIsX) {
            x->SetTimer(1, 10);
            tableOfY.SetTimer(idOfY, 10);
        } else {
            tableOfY.SetTimer(idOfY, 10);
            x->SetTimer(1, 10);
        }
        clock.Advance(20);
        const QStringList firstX{QStringLiteral("x:1@10"), nameOfY + QStringLiteral("@10"), QStringLiteral("x:1@20"),
                                 nameOfY + QStringLiteral("@20")};
        const QStringList firstY{firstX[1], firstX[0], firstX[3], firstX[2]};
        EXPECT_EQ(fired.log, c.firstArmedIsX ? firstX : firstY) << c.name;
    }
}

TEST(ManualClock, EightHoursOfAThirtySecondTimerFireNineHundredAndSixtyTimes) {
    ManualClock clock;
    int count = 0;
    TimerTable t([&](int) { ++count; });
    t.SetTimer(9999, 30000);
    // In steps, as a harness that lets the event loop run between them does.
    for (int s = 0; s < 8 * 3600; ++s)
        clock.Advance(1000);
    EXPECT_EQ(count, 960);
}

TEST(ManualClock, HandlersMaySetKillOrDestroyTimersWhileTheClockRuns) {
    ManualClock clock;
    QStringList log;
    auto doomed = std::make_unique<TimerTable>([&](int id) { log << QStringLiteral("doomed:%1").arg(id); });
    TimerTable* self = nullptr;
    TimerTable t([&](int id) {
        log << QStringLiteral("t:%1@%2").arg(id).arg(clock.NowMs());
        if (id == 1) {
            self->KillTimer(1);   // its own timer
            self->SetTimer(2, 5); // a new one, due from now
            doomed.reset();       // another table, due at the same time
        }
        if (id == 2)
            self->SetTimer(2, 100); // restarted from its own handler with a new period
    });
    self = &t;
    t.SetTimer(1, 10);
    doomed->SetTimer(3, 10);
    doomed->SetTimer(4, 12);
    clock.Advance(1000);
    EXPECT_FALSE(t.IsActive(1));
    // Its timer due at the same time may have run first; the later one never does.
    EXPECT_FALSE(log.contains(QStringLiteral("doomed:4")));
    EXPECT_EQ(log.filter("t:"), (QStringList{"t:1@10", "t:2@15", "t:2@115", "t:2@215", "t:2@315", "t:2@415", "t:2@515",
                                             "t:2@615", "t:2@715", "t:2@815", "t:2@915"}));
}

TEST(ManualClock, SettingAnIdAgainRestartsItsPeriodFromNow) {
    ManualClock clock;
    int count = 0;
    TimerTable t([&](int) { ++count; });
    t.SetTimer(8888, 100);
    clock.Advance(90);
    t.SetTimer(8888, 100); // as a reply that restarts a resend timer
    clock.Advance(90);
    EXPECT_EQ(count, 0);
    clock.Advance(10);
    EXPECT_EQ(count, 1);
}

TEST(ManualClock, TimersRunOnTheEventLoopAgainOnceTheClockIsGone) {
    int count = 0;
    TimerTable t([&](int) { ++count; });
    {
        ManualClock clock;
        t.SetTimer(5556, 1);
        letEventLoopTimersRun(20); // real time moves nothing while the manual clock runs
        EXPECT_EQ(count, 0);
    }
    EXPECT_EQ(ManualClock::Installed(), nullptr);
    t.SetTimer(5556, 1);
    EXPECT_TRUE(testsupport::waitUntil([&] { return count >= 2; }));
}

TEST(ManualClock, ATimerStartedBeforeTheClockMovesOntoIt) {
    int count = 0;
    TimerTable t([&](int) { ++count; });
    t.SetTimer(7777, 1);
    ManualClock clock;
    t.SetTimer(7777, 50);
    letEventLoopTimersRun(20);
    EXPECT_EQ(count, 0);
    clock.Advance(100);
    EXPECT_EQ(count, 2);
}
