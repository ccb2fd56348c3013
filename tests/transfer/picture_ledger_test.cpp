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
        const std::optional<std::vector<uint32_t>> way = ledger.GiveWayFor(peer, size, now, doneOf(), refusal);
        if (!way) {
            EXPECT_FALSE(refusal.isEmpty());
            return 0;
        }
        for (uint32_t id : *way)
            ledger.Release(id);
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
                const auto way = l.ledger.GiveWayFor(peer, row.size, l.now, l.doneOf(), refusal);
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

// When the shared caps are full, the slowest picture of the largest holder gives way to another
// peer's, as long as that holder holds more than the newcomer will and the picture fell behind a
// slow relay; otherwise the newcomer is refused and nothing is cut.
TEST(PictureLedger, TheSlowestPictureOfTheLargestHolderGivesWayToAnotherPeersPicture) {
    struct Held {
        int32_t peer;
        uint64_t size;
        uint64_t done; // gained in the 300 s since it was taken
    };
    const struct {
        const char* what;
        std::vector<Held> held;
        int32_t newcomer;
        uint64_t size;
        std::vector<int> gaveWay; // indexes into held, in order; {-1}: refused
    } rows[] = {
        {"room left: nothing gives way", {{1, kMaxPictureBytes, 0}}, 3, kMiB, {}},
        {"two accounts just above the floor: the slowest of the largest holder",
         {{1, kMaxPictureBytes, 3000},
          {1, kMaxPictureBytes, 2500},
          {1, kMaxPictureBytes, 3100},
          {2, kMaxPictureBytes, 1000}},
         3,
         kMiB,
         {1}},
        {"as much as each holder holds: refused",
         {{1, kMaxPictureBytes, 0}, {2, kMaxPictureBytes, 0}, {4, kMaxPictureBytes, 0}, {5, kMaxPictureBytes, 0}},
         3,
         kMaxPictureBytes,
         {-1}},
        {"a picture that keeps a slow relay's pace stays; the next holder's gives way",
         {{1, kMaxPictureBytes, 64 * 300},
          {1, kMaxPictureBytes, 64 * 300},
          {2, kMaxPictureBytes / 2, 10},
          {2, kMaxPictureBytes, 20}},
         3,
         kMaxPictureBytes,
         {2}},
        {"every one keeps pace: refused",
         {{1, kMaxPictureBytes, 64 * 300},
          {1, kMaxPictureBytes, 64 * 300},
          {2, kMaxPictureBytes, 64 * 300},
          {2, kMaxPictureBytes, 64 * 300}},
         3,
         kMiB,
         {-1}},
        {"the newcomer's own pictures never give way",
         {{3, kMaxPictureBytes, 0}, {2, kMaxPictureBytes, 0}, {2, kMaxPictureBytes, 0}, {2, kMaxPictureBytes, 0}},
         3,
         1,
         {3}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Ledger l;
        std::vector<uint32_t> ids;
        for (const Held& h : row.held) {
            const uint32_t id = l.nextId++;
            l.ledger.Admit(id, h.peer, h.size, l.now);
            ids.push_back(id);
        }
        l.now += 300000;
        for (size_t i = 0; i < row.held.size(); ++i)
            l.done[ids[i]] = row.held[i].done;
        std::vector<uint32_t> gaveWay;
        const uint32_t taken = l.offer(row.newcomer, row.size, &gaveWay);
        if (row.gaveWay == std::vector<int>{-1}) {
            EXPECT_EQ(taken, 0u);
            EXPECT_EQ(l.ledger.Count(), row.held.size()) << "nothing was cut for a refused one";
            continue;
        }
        EXPECT_NE(taken, 0u);
        std::vector<int> indexes;
        for (uint32_t id : gaveWay)
            indexes.push_back(int(std::find(ids.begin(), ids.end(), id) - ids.begin()));
        EXPECT_EQ(indexes, row.gaveWay);
        EXPECT_LE(l.ledger.Bytes(), kMaxAllPictureBytes);
    }

    // The number under way, full of another peer's silent ones: the largest holder gives way first.
    Ledger l;
    for (int32_t peer = 1; peer <= 4; ++peer)
        for (uint32_t i = 0; i < kMaxPeerPictures - uint32_t(peer == 4); ++i)
            l.ledger.Admit(l.nextId++, peer, 1, l.now);
    l.ledger.Admit(l.nextId++, 5, 1, l.now);
    ASSERT_EQ(l.ledger.Count(), kMaxAllPictures);
    std::vector<uint32_t> gaveWay;
    ASSERT_NE(l.offer(6, 1, &gaveWay), 0u);
    ASSERT_EQ(gaveWay.size(), 1u);
    EXPECT_LE(gaveWay[0], 3 * kMaxPeerPictures) << "one of the three that hold sixteen";
    EXPECT_EQ(l.ledger.CountOf(5), 1u);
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

} // namespace
