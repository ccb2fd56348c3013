/*
 * Adapts the next chunk's size to the time between data requests, with m_chunkPhase choosing the
 * regime: below 8 the size can double, from 8 up it mostly moves in smaller steps. Each call
 * leaves its tick and interval in the item for the next call to compare with, and both regimes end
 * in the same size limits.
 */
#include "transfer/transfer_speed.h"

#include "transfer/file_item.h"

#include <algorithm>

void UpdateTransferSpeed(CFileItem& item, uint64_t offset, uint32_t tick) {
    // The unsigned difference survives the clock's wrap: tick 5 after 0xFFFFFFFB gives 10 ms.
    const int32_t dt = item.m_lastRequestTick == 0 ? 0 : int32_t(tick - item.m_lastRequestTick);
    item.m_lastRequestTick = tick;
    // The receiver asked again for the chunk last sent: it was lost.
    const bool repeated = offset == item.m_done;
    if (item.m_chunkPhase < 8) {
        if (repeated && offset != 0) {
            item.m_halvedFromChunk = item.m_chunkSize;
            item.m_chunkSize /= 2;
            item.m_chunkPhase = 8;
        } else {
            item.m_chunkPhase += 1;
            if (dt < 1000) {
                item.m_largestChunk = std::max(item.m_largestChunk, item.m_chunkSize);
                item.m_chunkSize *= 2;
                // Holding the phase at 7 keeps quick answers doubling until the largest chunk is
                // reached.
                if (item.m_chunkSize < kLargestChunk && item.m_chunkPhase == 8)
                    item.m_chunkPhase = 7;
            }
        }
    } else if (repeated) {
        item.m_halvedFromChunk = item.m_chunkSize;
        item.m_chunkSize /= 2;
        item.m_chunkPhase += 1;
    } else {
        const int32_t previous = item.m_lastRequestInterval;
        if (item.m_chunkSize < kLargestChunk) {
            item.m_largestChunk = std::max(item.m_largestChunk, item.m_chunkSize);
            // With a previous interval of 200 ms, 250 ms takes off 32 bytes, 450 ms a fifth and
            // 1100 ms half.
            if (dt > previous && dt > 1000) {
                item.m_chunkSize = int32_t(item.m_chunkSize * 0.5);
                item.m_chunkPhase = 8;
            } else if (dt > 2 * previous && dt > 100) {
                item.m_chunkSize = int32_t(item.m_chunkSize * 0.8);
                item.m_chunkPhase += 3;
            } else if (dt > 1.2 * previous && dt > 100) {
                item.m_chunkSize -= 32;
                item.m_chunkPhase += 1;
            } else if (dt < previous) {
                item.m_chunkSize += 32;
            }
        }
        // The count-down: from 19 down to 9, then back to doubling.
        if (item.m_chunkPhase == 9)
            item.m_chunkPhase = 7;
        // An 8 leaves here as 19; a 9 has become 7 and leaves as 6, so the next request can
        // double.
        if (item.m_chunkPhase == 8)
            item.m_chunkPhase = 20;
        item.m_chunkPhase -= 1;
    }
    item.m_lastRequestInterval = dt;
    if (item.m_chunkSize > kLargestChunk) {
        item.m_chunkSize = kLargestChunk;
        item.m_chunkPhase = 8;
    }
    if (item.m_chunkSize < kSmallestChunk)
        item.m_chunkSize = kSmallestChunk;
}
