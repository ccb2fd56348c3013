// The pace at which the session tells the OA page and the recent contacts' store of new events.

#include "session/notice_pacer.h"

#include <gtest/gtest.h>

TEST(NoticePacer, TheFirstOfAQuietSpellGoesAtOnceTheRestOnceAtTheEndOfTheInterval) {
    NoticePacer pacer;
    constexpr int64_t kInterval = 300;
    int64_t now = 1000;
    EXPECT_TRUE(pacer.Take(7, now, kInterval));
    EXPECT_EQ(pacer.NextDueMs(kInterval), -1);
    // Fifty more within the interval: kept once.
    for (int i = 0; i < 50; ++i)
        EXPECT_FALSE(pacer.Take(7, now += 2, kInterval));
    EXPECT_EQ(pacer.NextDueMs(kInterval), 1300);
    // Another key is told on its own.
    EXPECT_TRUE(pacer.Take(8, now, kInterval));
    EXPECT_FALSE(pacer.Take(8, now + 1, kInterval));
    EXPECT_TRUE(pacer.TakeDue(1299, kInterval).isEmpty());
    EXPECT_EQ(pacer.TakeDue(1300, kInterval), QList<int64_t>{7});
    EXPECT_EQ(pacer.TakeDue(now + 300, kInterval), QList<int64_t>{8});
    EXPECT_FALSE(pacer.HasKept());
    // Told at 1300 by the round: the next within its interval waits for the next round.
    EXPECT_FALSE(pacer.Take(7, 1400, kInterval));
    EXPECT_EQ(pacer.NextDueMs(kInterval), 1600);
    // A notice no longer wanted goes without a round; after a quiet interval the next is at once.
    pacer.Drop(7);
    EXPECT_EQ(pacer.NextDueMs(kInterval), -1);
    EXPECT_TRUE(pacer.Take(7, 2000, kInterval));
}

TEST(NoticePacer, ManyKeysEachGoAtOnceAndWhatIsKeptIsToldWhenTheOwnerGoes) {
    NoticePacer pacer;
    for (int64_t key = 0; key < 1000; ++key)
        EXPECT_TRUE(pacer.Take(key, key * 1000, 300)) << key;
    EXPECT_FALSE(pacer.Take(999, 999000 + 1, 300));
    EXPECT_EQ(pacer.TakeAll(999000 + 2), QList<int64_t>{999});
    EXPECT_FALSE(pacer.HasKept());
}
