#include "platform/messages.h"
#include "platform/tray.h"

#include <gtest/gtest.h>
#include <set>
#include <thread>
#include <vector>

using platform::registerMessageName;

TEST(MessageNames, TaskbarCreatedIsTheTraysMessage) {
    EXPECT_EQ(registerMessageName(QStringLiteral("TaskbarCreated")), platform::WM_TASKBAR_CREATED);
    EXPECT_EQ(registerMessageName(QStringLiteral("TaskbarCreated")), 0xC000u);
}

TEST(MessageNames, SameNameSameNumberAndOtherNamesAboveTheTraysMessage) {
    const QStringList names = {QStringLiteral("MessageNames.First"), QStringLiteral("MessageNames.Second"),
                               QStringLiteral("messagenames.first"), QStringLiteral("TaskbarCreated ")};
    std::set<uint32_t> numbers;
    for (const QString& name : names) {
        const uint32_t number = registerMessageName(name);
        EXPECT_GT(number, platform::WM_TASKBAR_CREATED) << name.toStdString();
        EXPECT_LE(number, 0xFFFFu) << name.toStdString();
        EXPECT_EQ(registerMessageName(name), number) << name.toStdString();
        numbers.insert(number);
    }
    // Names differing only in case or a blank are other names.
    EXPECT_EQ(numbers.size(), size_t(names.size()));
}

TEST(MessageNames, EmptyNameGetsNoNumber) {
    EXPECT_EQ(registerMessageName(QString()), 0u);
    EXPECT_EQ(registerMessageName(QStringLiteral("")), 0u);
}

// Threads racing for the same names all get one number per name, and no two names share one.
TEST(MessageNames, ConcurrentRegistrationAgreesOnEveryName) {
    constexpr int kThreads = 8;
    constexpr int kNames = 211; // a prime, so every stride below walks all names
    std::vector<std::vector<uint32_t>> seen(kThreads, std::vector<uint32_t>(kNames));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &seen] {
            // Each thread walks the names in its own order so that first requests interleave.
            for (int i = 0; i < kNames; ++i) {
                const int n = (i * (2 * t + 1)) % kNames;
                seen[t][n] = registerMessageName(QStringLiteral("MessageNames.Race.%1").arg(n));
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    std::set<uint32_t> distinct;
    for (int n = 0; n < kNames; ++n) {
        for (int t = 1; t < kThreads; ++t)
            EXPECT_EQ(seen[t][n], seen[0][n]) << n;
        EXPECT_GT(seen[0][n], platform::WM_TASKBAR_CREATED);
        distinct.insert(seen[0][n]);
    }
    EXPECT_EQ(distinct.size(), size_t(kNames));
}
