/*
 * Runs timer tables on the real event loop and checks that ids reach the handler, that setting an
 * id again replaces its period, and that a killed timer stays silent.
 */
#include "platform/timers.h"
#include "support/wait.h"

#include <gtest/gtest.h>
#include <vector>

using platform::TimerTable;
using testsupport::waitUntil;

TEST(TimerTable, DeliversTheIdOfEachTimer) {
    std::vector<int> fired;
    TimerTable t([&](int id) { fired.push_back(id); });
    t.SetTimer(8888, 5);
    t.SetTimer(-42, 5); // per-sender blink timers use negative ids
    ASSERT_TRUE(waitUntil([&] {
        // Two ticks of each show that timers repeat; one may run ahead while the other catches up,
        // so the counts are minimums.
        return std::count(fired.begin(), fired.end(), 8888) >= 2 && std::count(fired.begin(), fired.end(), -42) >= 2;
    }));
}

TEST(TimerTable, SettingAnIdAgainRestartsItWithTheNewPeriod) {
    TimerTable t([](int) {});
    t.SetTimer(9999, 100000);
    t.SetTimer(9999, 250);
    EXPECT_EQ(t.Interval(9999), 250);
    EXPECT_TRUE(t.IsActive(9999));
}

TEST(TimerTable, KilledTimerNeverFiresAgainEvenFromItsOwnHandler) {
    int count = 0;
    // The handler is built before the table exists, so it reaches the table through this pointer,
    // which must be set before a timer can fire.
    TimerTable* table = nullptr;
    TimerTable t([&](int id) {
        ++count;
        table->KillTimer(id);
    });
    table = &t;
    t.SetTimer(7777, 1);
    ASSERT_TRUE(waitUntil([&] { return count == 1; }));
    EXPECT_FALSE(t.IsActive(7777));
    EXPECT_EQ(t.Interval(7777), -1);
    EXPECT_FALSE(t.KillTimer(7777));
    // Give a stray tick the chance to arrive.
    QTest::qWait(20);
    EXPECT_EQ(count, 1);
}
