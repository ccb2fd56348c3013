#include "platform/event.h"

#include <atomic>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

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

namespace {

// True while the thread sleeps in the kernel on a futex: inside a condition-variable wait when
// nothing else holds a lock it could be waiting for.
bool blockedOnFutex(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    return in >> number && number == SYS_futex;
}

bool waitFor(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

} // namespace

TEST(Event, ManualSetWakesEveryWaiter) {
    Event e(Event::Reset::Manual);
    std::atomic<int> woken{0};
    std::atomic<pid_t> tids[2] = {0, 0};
    const auto waiter = [&](int i) {
        tids[i] = static_cast<pid_t>(::syscall(SYS_gettid));
        woken += e.wait();
    };
    // Both are asleep in the wait before the set, one after the other, so neither can find the
    // event already set: only a set that wakes every waiter releases both.
    std::thread a(waiter, 0);
    ASSERT_TRUE(waitFor([&] { return tids[0] != 0 && blockedOnFutex(tids[0]); }));
    std::thread b(waiter, 1);
    ASSERT_TRUE(waitFor([&] { return tids[1] != 0 && blockedOnFutex(tids[1]); }));
    e.set();
    const bool both = waitFor([&] { return woken == 2; });
    // Release whoever is still waiting, so the threads can be joined either way.
    while (woken < 2) {
        e.set();
        std::this_thread::yield();
    }
    a.join();
    b.join();
    EXPECT_TRUE(both) << "one set must release both waiters";
}
