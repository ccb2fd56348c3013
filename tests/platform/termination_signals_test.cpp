#include "platform/termination_signals.h"

#include "support/wait.h"

#include <csignal>
#include <gtest/gtest.h>
#include <unistd.h>
#include <vector>

using testsupport::waitUntil;

namespace {

// Each of the signals a session ends a program with reaches the watch's call on this thread, in
// the order sent; a second watch catches nothing while the first lives; when the watch goes, the
// dispositions the process had come back.
TEST(TerminationSignals, EachSignalReachesTheCallOnceAndTheOldDispositionsReturn) {
    for (const int signal : {SIGTERM, SIGHUP, SIGINT})
        ASSERT_NE(std::signal(signal, SIG_IGN), SIG_ERR);
    std::vector<int> seen;
    {
        platform::TerminationSignals watch([&](int signal) { seen.push_back(signal); });
        ASSERT_TRUE(watch.IsWatching());
        const platform::TerminationSignals second([](int) {});
        EXPECT_FALSE(second.IsWatching());
        for (const int signal : {SIGTERM, SIGHUP, SIGINT, SIGTERM})
            ASSERT_EQ(std::raise(signal), 0);
        EXPECT_TRUE(waitUntil([&] { return seen.size() == 4; }, 10000));
        EXPECT_EQ(seen, (std::vector<int>{SIGTERM, SIGHUP, SIGINT, SIGTERM}));
    }
    for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
        struct sigaction now {};
        ASSERT_EQ(::sigaction(signal, nullptr, &now), 0);
        EXPECT_EQ(now.sa_handler, SIG_IGN) << signal;
        std::signal(signal, SIG_DFL);
    }
    // Ignored now: a signal sent after the watch went reaches nothing of it.
    std::signal(SIGHUP, SIG_IGN);
    std::raise(SIGHUP);
    std::signal(SIGHUP, SIG_DFL);
    EXPECT_EQ(seen.size(), 4u);
    // A new watch works again once the first is gone.
    platform::TerminationSignals again([&](int signal) { seen.push_back(signal); });
    EXPECT_TRUE(again.IsWatching());
}

} // namespace
