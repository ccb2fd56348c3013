#include "transfer/picture_ledger.h"

#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr uint64_t kMiB = 1024 * 1024;

// A ledger with what each picture gained, as the receiving core would tell it.
struct Ledger {
    PictureLedger ledger;
    std::map<uint32_t, uint64_t> done;
    int64_t now = 5000000;
    uint32_t nextId = 1;

    PictureLedger::DoneOf doneOf() const {
        return [this](uint32_t id) {
            const auto found = done.find(id);
            return found == done.end() ? uint64_t(0) : found->second;
        };
    }
    // Taken when nothing refuses it; what gave way is released as the core fails it. 0 when refused.
    uint32_t offer(int32_t peer, uint64_t size, std::vector<uint32_t>* gaveWay = nullptr) {
        if (!ledger.PeerRefusal(peer, size, now).isEmpty())
            return 0;
        QString refusal;
        const std::optional<std::vector<uint32_t>> way = ledger.GiveWayFor(peer, size, now, refusal);
        if (!way) {
            EXPECT_FALSE(refusal.isEmpty());
            return 0;
        }
        for (uint32_t id : *way)
            ledger.Ended(id, now, false);
        if (gaveWay)
            *gaveWay = *way;
        const uint32_t id = nextId++;
        ledger.Admit(id, peer, size, now);
        return id;
    }
};

// Each limit refuses the one past it and takes the one up to it, per peer and for all peers; the
// window's counts forget what is older than the window.
TEST(PictureLedger, EachLimitTakesUpToItAndRefusesPastIt) {
    const struct {
        const char* what;
        int32_t peers;     // offering in turn
        uint64_t size;     // each picture's
        uint32_t taken;    // before the first refusal
        const char* words; // in the refusal
    } rows[] = {
        {"larger than a picture may be", 1, kMaxPictureBytes + 1, 0, "larger than accepted"},
        {"one peer's number under way", 1, 10, kMaxPeerPictures, "pictures under way already"},
        {"one peer's bytes under way", 1, kMaxPictureBytes, 3, "under way already hold"},
        {"all peers' number under way", 8, 10, kMaxAllPictures, "already number"},
        {"all peers' bytes under way", 8, kMaxPictureBytes, 4, "already hold"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Ledger l;
        uint32_t taken = 0;
        QString refusal;
        for (int i = 0; i < 1000 && refusal.isEmpty(); ++i) {
            const int32_t peer = 100 + i % row.peers;
            refusal = l.ledger.PeerRefusal(peer, row.size, l.now);
            if (refusal.isEmpty()) {
                // Equal holders: nobody holds more than the newcomer would, so nothing gives way.
                const auto way = l.ledger.GiveWayFor(peer, row.size, l.now, refusal);
                if (!way)
                    break;
                EXPECT_TRUE(way->empty());
                l.ledger.Admit(l.nextId++, peer, row.size, l.now);
                ++taken;
            }
        }
        EXPECT_EQ(taken, row.taken);
        EXPECT_TRUE(refusal.contains(QLatin1String(row.words))) << refusal.toStdString();
    }

    // Over time: one peer's pictures arrive one after another; the window bounds their number and
    // bytes all the same, and a window later it may send again.
    for (const uint64_t size : {uint64_t(10), kMaxPictureBytes}) {
        SCOPED_TRACE(size);
        Ledger l;
        uint32_t taken = 0;
        while (const uint32_t id = l.offer(7, size)) {
            l.ledger.Release(id);
            ++taken;
            l.now += 1000;
        }
        EXPECT_EQ(taken,
                  size == 10 ? kMaxPeerPicturesPerWindow : uint32_t(kMaxPeerPictureBytesPerWindow / kMaxPictureBytes));
        EXPECT_EQ(l.ledger.Count(), 0u);
        l.now += kPictureWindowMs;
        EXPECT_NE(l.offer(7, size), 0u) << "a window later";
    }
}

// When the shared caps are full, pictures give way by their age and their peer's share, never by
// their pace: none in its first minute; the largest holder's oldest first, as long as it holds more
// than the newcomer's peer will; a peer's only picture is kept while another holds more; and among
// holders no larger than the newcomer's peer will be, equal shares take turns: the oldest picture
// of a peer at or above its fair share that held its place for a turn goes to a peer below it.
// Otherwise the newcomer is refused and nothing is cut.
TEST(PictureLedger, PicturesGiveWayByTheirAgeAndTheirPeersShare) {
    constexpr uint64_t kMax = kMaxPictureBytes;
    struct Held {
        int32_t peer;
        uint64_t size;
        int ageS; // since it was taken
    };
    const struct {
        const char* what;
        std::vector<Held> held;
        int32_t newcomer;
        uint64_t size;
        std::vector<int> gaveWay; // indexes into held, in order; {-1}: refused
    } rows[] = {
        {"room left: nothing gives way", {{1, kMax, 600}}, 3, kMiB, {}},
        {"the largest holder's oldest, whatever its pace",
         {{1, kMax, 300}, {1, kMax, 900}, {1, kMax, 100}, {2, kMax, 1200}},
         3,
         kMiB,
         {1}},
        {"every picture in its first minute: refused",
         {{1, kMax, 59}, {1, kMax, 30}, {2, kMax, 1}, {2, kMax, 0}},
         3,
         1,
         {-1}},
        {"the largest holder's all in their first minute: the next holder with more than one",
         {{1, kMax / 2, 10},
          {1, kMax / 2, 20},
          {1, kMax / 2, 30},
          {1, kMax / 2, 40},
          {2, kMax / 2, 400},
          {2, kMax / 2, 500},
          {4, kMax, 900}},
         3,
         kMiB,
         {5}},
        {"a peer's only picture is kept while another holds more, even one in its first minute",
         {{1, kMax, 10}, {1, kMax, 20}, {1, kMax, 30}, {2, kMax, 3600}},
         3,
         kMiB,
         {-1}},
        {"equal holders, none holding more than the newcomer's peer will: refused before their turn",
         {{1, kMax, 200}, {2, kMax, 250}, {4, kMax, 280}, {5, kMax, 299}},
         3,
         kMax,
         {-1}},
        {"equal holders: the oldest that held its place for a turn goes to a peer below its share",
         {{1, kMax, 400}, {2, kMax, 900}, {4, kMax, 200}, {5, kMax, 700}},
         3,
         kMax,
         {1}},
        {"two places for one picture: the oldest two that held theirs for a turn",
         {{1, kMax / 2, 400},
          {2, kMax / 2, 900},
          {4, kMax / 2, 30},
          {5, kMax / 2, 700},
          {6, kMax / 2, 10},
          {7, kMax / 2, 10},
          {8, kMax / 2, 10},
          {9, kMax / 2, 10}},
         3,
         kMax,
         {1, 3}},
        {"the number shared by more peers than it has places: the oldest goes to one more", {}, 200, 1, {0}},
        {"a newcomer at its share takes no turn",
         {{1, kMax, 900}, {2, kMax, 900}, {3, kMax, 900}, {4, kMax, 900}},
         3,
         kMax / 4,
         {-1}},
        {"the newcomer's own pictures never give way",
         {{3, kMax, 900}, {2, kMax, 600}, {2, kMax, 600}, {2, kMax, 600}},
         3,
         1,
         {1}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Ledger l;
        std::vector<Held> held = row.held;
        // Sixty-four peers with one picture each, the first the oldest.
        if (held.empty())
            for (int32_t peer = 100; peer < 100 + int32_t(kMaxAllPictures); ++peer)
                held.push_back({peer, 1000, 700 - peer});
        std::vector<uint32_t> ids;
        for (const Held& h : held) {
            const uint32_t id = l.nextId++;
            l.ledger.Admit(id, h.peer, h.size, l.now - h.ageS * 1000);
            ids.push_back(id);
        }
        std::vector<uint32_t> gaveWay;
        const uint32_t taken = l.offer(row.newcomer, row.size, &gaveWay);
        if (row.gaveWay == std::vector<int>{-1}) {
            EXPECT_EQ(taken, 0u);
            EXPECT_EQ(l.ledger.Count(), held.size()) << "nothing was cut for a refused one";
            continue;
        }
        EXPECT_NE(taken, 0u);
        std::vector<int> indexes;
        for (uint32_t id : gaveWay)
            indexes.push_back(int(std::find(ids.begin(), ids.end(), id) - ids.begin()));
        EXPECT_EQ(indexes, row.gaveWay);
        EXPECT_LE(l.ledger.Bytes(), kMaxAllPictureBytes);
    }

    // The number under way full: three accounts hold sixteen, one fifteen, all past their first
    // minute, and an honest peer's picture was taken half a second ago. A fifth account's one-byte
    // picture is taken in place of the oldest of a sixteen-holder's; the honest one stays.
    Ledger l;
    for (int32_t peer = 1; peer <= 4; ++peer)
        for (uint32_t i = 0; i < kMaxPeerPictures - uint32_t(peer == 4); ++i)
            l.ledger.Admit(l.nextId++, peer, 1, l.now - 600000 + peer * 1000 + i);
    const uint32_t honest = l.nextId++;
    l.ledger.Admit(honest, 6, 512 * 1024, l.now - 500);
    ASSERT_EQ(l.ledger.Count(), kMaxAllPictures);
    std::vector<uint32_t> gaveWay;
    ASSERT_NE(l.offer(5, 1, &gaveWay), 0u);
    EXPECT_EQ(gaveWay, std::vector<uint32_t>{1}) << "the oldest of the first sixteen-holder";
    EXPECT_TRUE(l.ledger.UnderWay(honest));
}

// While a peer kept out waits, the room others' pictures leave is not simply taken again: a peer
// takes free room only while its pictures in their first minute stay within its fair share, and
// one whose picture ended without arriving (but for giving way) takes none until a window passed.
// A peer that holds nothing may take its first picture; the wait ends a window after the last
// refusal, or when the waiting peer's picture is taken.
TEST(PictureLedger, WhileAPeerWaitsFreeRoomIsTakenOnlyWithinEachPeersShare) {
    Ledger l;
    // Four accounts hold the number under way, all in their first minute.
    std::vector<uint32_t> ids;
    for (int32_t peer = 1; peer <= 4; ++peer)
        for (uint32_t i = 0; i < kMaxPeerPictures; ++i) {
            ids.push_back(l.nextId++);
            l.ledger.Admit(ids.back(), peer, 1000, l.now);
        }
    EXPECT_EQ(l.offer(9, 1000), 0u) << "nothing in its first minute gives way";
    EXPECT_EQ(l.ledger.PeerEntries(), 5u) << "the newcomer waits";

    // One of account 1's ends without arriving, one of account 2's arrives.
    l.now += 30000;
    l.ledger.Ended(ids[0], l.now, false);
    l.ledger.Ended(ids[16], l.now, true);
    // Five parties share 64 places: twelve each. Account 2's sixteen are in their first minute.
    EXPECT_EQ(l.offer(2, 1000), 0u) << "beyond its share of pictures in their first minute";
    EXPECT_EQ(l.offer(1, 1000), 0u);
    // The waiting peer takes the room left.
    const uint32_t waited = l.offer(9, 1000);
    EXPECT_NE(waited, 0u);
    const uint32_t second = l.offer(9, 1000);
    EXPECT_NE(second, 0u) << "nobody else waits: room is room";

    // A peer whose picture ended short takes nothing while another waits.
    Ledger m;
    const uint32_t early = m.nextId++;
    m.ledger.Admit(early, 1, kMaxPictureBytes, m.now);
    std::vector<uint32_t> full;
    for (int32_t peer = 2; peer <= 4; ++peer) {
        full.push_back(m.nextId++);
        m.ledger.Admit(full.back(), peer, kMaxPictureBytes, m.now);
    }
    m.now += 10000;
    EXPECT_EQ(m.offer(9, kMiB), 0u) << "the waiting peer";
    m.ledger.Ended(early, m.now, false);
    EXPECT_EQ(m.offer(1, kMiB), 0u) << "its own ended short";
    EXPECT_NE(m.offer(10, kMiB), 0u) << "a peer that holds nothing takes its first";
    // A window after the last refusal the wait is over, and so is the short end's hold.
    m.now += kPictureWindowMs;
    EXPECT_TRUE(m.ledger.TakeBehindPace(m.now, {}).size() <= 4);
    EXPECT_NE(m.offer(1, kMiB), 0u);
}

// The pace: a picture must gain enough in every window from its acceptance and be whole within
// its age limit; one that keeps up is looked at once a window, not at every input.
TEST(PictureLedger, APictureBehindItsPaceIsTakenOnceItsCheckFallsDue) {
    Ledger l;
    const int64_t start = l.now;
    const uint32_t trickle = l.nextId++, honest = l.nextId++, floor = l.nextId++;
    l.ledger.Admit(trickle, 1, kMaxPictureBytes, l.now);
    l.ledger.Admit(honest, 2, 48 * 1024, l.now);
    l.ledger.Admit(floor, 3, 64 * 1024, l.now);
    std::map<uint32_t, int64_t> endedAt;
    int64_t arrivedAt = 0;
    for (int second = 1; second <= 3000 && endedAt.size() < 2; ++second) {
        l.now += 1000;
        l.done[trickle] += second % 10 == 0 ? 4 : 0; // 48 bytes in two minutes
        l.done[floor] += second % 6 == 0 ? 64 : 0;   // just above the floor
        if (!arrivedAt) {
            l.done[honest] += 64; // a slow relay's pace
            if (l.done[honest] >= 48 * 1024) {
                l.ledger.Release(honest);
                arrivedAt = (l.now - start) / 1000;
            }
        }
        for (const auto& [id, reason] : l.ledger.TakeBehindPace(l.now, l.doneOf())) {
            endedAt[id] = (l.now - start) / 1000;
            EXPECT_FALSE(reason.isEmpty());
        }
    }
    EXPECT_EQ(endedAt[trickle], 120) << "too few in its first window";
    EXPECT_EQ(endedAt[floor], 120 + 64 * 1024 / 64 + 1) << "not whole within its age limit";
    EXPECT_EQ(endedAt.count(honest), 0u);
    EXPECT_EQ(arrivedAt, 48 * 1024 / 64);
    EXPECT_EQ(l.ledger.Count(), 0u);
    EXPECT_EQ(l.ledger.Bytes(), 0u);
    // Released twice, or a picture never taken: nothing changes.
    l.ledger.Release(trickle);
    l.ledger.Release(999);
    EXPECT_EQ(l.ledger.Count(), 0u);
}

// A peer's entry goes once nothing of it is under way and its window, its wait and its last short
// end have passed: 2,000 peers that each sent a picture that arrived, and 2,000 that waited for
// room, leave no entry behind a day later; one that keeps offering keeps its own.
TEST(PictureLedger, APeersEntryGoesOnceItsWindowAndItsWaitPassed) {
    Ledger l;
    for (int32_t peer = 1; peer <= 2000; ++peer) {
        const uint32_t id = l.offer(peer, 1000);
        ASSERT_NE(id, 0u);
        l.ledger.TakeBehindPace(l.now, l.doneOf());
        l.ledger.Ended(id, l.now + 500, true);
        l.now += 1000;
    }
    for (int32_t peer = 10001; peer <= 10004; ++peer)
        for (int i = 0; i < 16; ++i)
            l.ledger.Admit(l.nextId++, peer, 1000, l.now);
    for (int32_t peer = 3000; peer < 5000; ++peer)
        EXPECT_EQ(l.offer(peer, 1000), 0u);
    EXPECT_GE(l.ledger.PeerEntries(), 2000u);
    for (int hour = 1; hour <= 24; ++hour) {
        l.now += 3600 * 1000;
        l.ledger.TakeBehindPace(l.now, l.doneOf());
    }
    EXPECT_EQ(l.ledger.PeerEntries(), 0u) << "every picture ended: the four holders' fell behind their pace";
    EXPECT_EQ(l.ledger.Count(), 0u);
}

} // namespace
