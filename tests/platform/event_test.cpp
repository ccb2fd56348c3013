#include "platform/event.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

using platform::Event;
using namespace std::chrono_literals;

TEST(Event, AutoResetReleasesOneWaitAndClears) {
    Event e(Event::Reset::Auto);
    EXPECT_FALSE(e.wait(0ms));
    e.set();
    EXPECT_TRUE(e.wait(0ms));
    EXPECT_FALSE(e.wait(0ms)) << "auto-reset event must clear after releasing a wait";
}

TEST(Event, ManualResetStaysSetUntilReset) {
    Event e(Event::Reset::Manual, true);
    EXPECT_TRUE(e.wait(0ms));
    EXPECT_TRUE(e.wait(0ms));
    e.reset();
    EXPECT_FALSE(e.wait(0ms));
}

TEST(Event, BoundedWaitReturnsFalseWhenNeverSet) {
    Event e;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(e.wait(30ms));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
}

TEST(Event, SetFromAnotherThreadWakesTheWaiter) {
    Event e;
    std::thread t([&] { e.set(); });
    EXPECT_TRUE(e.wait(5000ms));
    t.join();
}

TEST(Event, ManualSetWakesEveryWaiter) {
    Event e(Event::Reset::Manual);
    std::atomic<int> woken{0};
    std::thread a([&] { woken += e.wait(5000ms); });
    std::thread b([&] { woken += e.wait(5000ms); });
    e.set();
    a.join();
    b.join();
    EXPECT_EQ(woken, 2);
}
