// The offers a conversation window holds: which it draws, when a row is free, and that an offer
// ending before it was drawn leaves nothing to draw.

#include "chat/incoming_offers.h"

#include <QSet>
#include <gtest/gtest.h>

namespace {

CFileOffer offer(uint32_t recvId) {
    CFileOffer o;
    o.m_peerUid = 42;
    o.m_recvId = recvId;
    o.m_fileName = QStringLiteral("f%1.txt").arg(recvId);
    return o;
}

QList<uint32_t> idsOf(const QList<CFileOffer>& offers) {
    QList<uint32_t> ids;
    for (const CFileOffer& o : offers)
        ids << o.m_recvId;
    return ids;
}

const auto kAllAlive = [](uint32_t) { return true; };

} // namespace

TEST(IncomingOffers, OnlyAFewWaitShownAtATimeOldestFirstAndAnAnswerFreesARow) {
    IncomingOffers offers;
    for (uint32_t id = 1; id <= 25; ++id)
        ASSERT_TRUE(offers.Add(offer(id)));
    EXPECT_FALSE(offers.Add(offer(3))) << "listed already";

    QList<uint32_t> first;
    for (uint32_t id = 1; id <= IncomingOffers::kShownWaiting; ++id)
        first << id;
    EXPECT_EQ(idsOf(offers.TakeToShow(kAllAlive)), first);
    EXPECT_EQ(offers.UnshownCount(), 25 - IncomingOffers::kShownWaiting);
    EXPECT_TRUE(offers.TakeToShow(kAllAlive).isEmpty()) << "no row free";

    // Saved, refused or ended: each frees its row for the next.
    offers.Answer(2);
    EXPECT_EQ(offers.StateOf(2), IncomingOffers::State::Answered);
    EXPECT_EQ(offers.End(5), IncomingOffers::State::Shown);
    EXPECT_EQ(idsOf(offers.TakeToShow(kAllAlive)), (QList<uint32_t>{11, 12}));
    // An answered offer's end frees nothing more.
    EXPECT_EQ(offers.End(2), IncomingOffers::State::Answered);
    EXPECT_TRUE(offers.TakeToShow(kAllAlive).isEmpty());
    EXPECT_EQ(offers.End(2), std::nullopt);

    // "Refuse all" reaches every offer not answered yet, drawn or not, in order.
    const QList<uint32_t> waiting = idsOf(offers.Waiting());
    EXPECT_EQ(waiting.size(), offers.Count());
    EXPECT_EQ(waiting.first(), 1u);
    EXPECT_EQ(waiting.last(), 25u);
    offers.Clear();
    EXPECT_EQ(offers.Count(), 0);
    EXPECT_EQ(offers.ShownWaitingCount(), 0);
}

// An offer that ended before its turn (the sender cancelled it at once) is forgotten on the way and
// takes no row; one the window heard end is gone before anyone asks.
TEST(IncomingOffers, WhatEndedBeforeItWasDrawnIsNeverDrawn) {
    IncomingOffers offers;
    for (uint32_t id = 1; id <= 1000; ++id)
        offers.Add(offer(id));
    for (uint32_t id = 1; id <= 1000; id += 2)
        EXPECT_EQ(offers.End(id), IncomingOffers::State::Unshown);
    QSet<uint32_t> asked;
    const QList<CFileOffer> drawn = offers.TakeToShow([&](uint32_t id) {
        asked.insert(id);
        return id % 4 == 0;
    });
    EXPECT_EQ(idsOf(drawn), (QList<uint32_t>{4, 8, 12, 16, 20, 24, 28, 32, 36, 40}));
    EXPECT_EQ(asked.size(), 20) << "only those on the way to the free rows are asked about";
    EXPECT_EQ(offers.StateOf(2), std::nullopt) << "forgotten";
    EXPECT_EQ(offers.UnshownCount(), 500 - 20);
}
