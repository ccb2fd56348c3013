/*
 * Drives UpdateTransferSpeed with a made-up clock and checks how request timing and repeated
 * offsets change a transfer's chunk size and phase. Requests carries one CFileItem from call to
 * call, so each expected value depends on the calls before it; the table cases instead set the
 * item's state directly before a single request.
 */
#include "transfer/transfer_speed.h"

#include "transfer/file_item.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

// Requests as the receiver sends them: each asks for the chunk after the one answered, unless
// it repeats the last offset (a lost chunk). Returns the chunk size after each request.
struct Requests {
    CFileItem item;
    uint32_t tick = 1000;
    uint64_t offset = 0;

    int32_t Next(uint32_t afterMs, bool repeat = false) {
        tick += afterMs;
        if (!repeat) {
            // The chunk just answered becomes m_done before the offset moves on, so a repeat can
            // pass that same value again, and offset stays ready for the next ordinary request.
            item.m_done = offset;
            offset += uint64_t(item.m_chunkSize);
        }
        UpdateTransferSpeed(item, repeat ? item.m_done : offset, tick);
        return item.m_chunkSize;
    }
};

} // namespace

TEST(ChunkSize, QuickRequestsDoubleItUpToTheLargestChunk) {
    Requests r;
    std::vector<int32_t> sizes;
    for (int i = 0; i < 7; ++i)
        sizes.push_back(r.Next(50));
    // Doubling 16384 would give 32768, so the last step stops at the 32752 limit.
    EXPECT_EQ(sizes, (std::vector<int32_t>{1024, 2048, 4096, 8192, 16384, 32752, 32752}));
    EXPECT_GE(r.item.m_chunkPhase, 8) << "steady at the largest chunk";
}

TEST(ChunkSize, ARepeatedOffsetHalvesItButNeverBelow256) {
    Requests r;
    r.Next(50);
    r.Next(50); // 2048
    EXPECT_EQ(r.Next(1000, true), 1024);
    EXPECT_EQ(r.item.m_halvedFromChunk, 2048);
    EXPECT_EQ(r.item.m_chunkPhase, 8);
    std::vector<int32_t> sizes;
    for (int i = 0; i < 4; ++i)
        sizes.push_back(r.Next(1000, true));
    EXPECT_EQ(sizes, (std::vector<int32_t>{512, 256, 256, 256}));
}

TEST(ChunkSize, SteadyRules) {
    const struct {
        const char* what;
        uint32_t previousMs;
        uint32_t nowMs;
        int32_t chunk;
        int32_t phase; // after the count-down step
    } cases[] = {
        {"slower than before and over a second: half", 500, 1500, 1000, 19},
        {"twice as slow: four fifths", 100, 250, 1600, 15},
        {"a fifth slower: 32 less", 200, 250, 1968, 13},
        {"quicker: 32 more", 200, 150, 2032, 12},
        {"as before: unchanged", 200, 200, 2000, 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Requests r;
        r.item.m_chunkSize = 2000;
        r.item.m_chunkPhase = 13;
        // Without this, the interval would not be measured from r.tick, and nowMs would not be
        // what is compared with previousMs.
        r.item.m_lastRequestTick = r.tick;
        r.item.m_lastRequestInterval = int32_t(c.previousMs);
        EXPECT_EQ(r.Next(c.nowMs), c.chunk);
        EXPECT_EQ(r.item.m_chunkPhase, c.phase);
    }
}

TEST(ChunkSize, TheCountDownReturnsToDoubling) {
    Requests r;
    r.Next(50);
    r.Next(50);
    r.Next(1000, true); // 1024, phase 8
    std::vector<int32_t> phases;
    for (int i = 0; i < 12; ++i) {
        r.Next(100);
        phases.push_back(r.item.m_chunkPhase);
    }
    // The first 100 ms request follows one of 1000 ms, so it counts as quicker: 1024 + 32 = 1056,
    // phase 19. The other eleven keep the same pace and only count down, until 9 gives way to 6
    // and doubling resumes.
    EXPECT_EQ(phases, (std::vector<int32_t>{19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 6}));
    EXPECT_EQ(r.item.m_chunkSize, 1056) << "one quicker request crept by 32";
    EXPECT_EQ(r.Next(100), 2112) << "doubling again";
    EXPECT_EQ(r.item.m_chunkPhase, 7);
}
