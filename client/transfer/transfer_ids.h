#pragma once

// Ids a peer must echo to reach a transfer are each drawn on their own, below 2^30 (they stay
// positive where pages take them as signed numbers) and never 0, so that a peer who saw one
// learns nothing of the next; an id a transfer still holds is never handed out again.

#include "transfer/file_item.h"

#include <cstdint>
#include <functional>

class TransferIds {
public:
    // Tests whose bytes name fixed ids count from start instead (never 0xFFFFFFFF, which stands
    // for "no transfer").
    void CountFrom(uint32_t start) {
        m_counting = true;
        m_next = start;
    }
    // taken(id): whether a transfer holds that id.
    uint32_t Next(const std::function<bool(uint32_t)>& taken) {
        for (;;) {
            const uint32_t id = m_counting ? NextTransferId(m_next) : FirstTransferId();
            if (!taken || !taken(id))
                return id;
        }
    }

private:
    bool m_counting = false;
    uint32_t m_next = 0;
};
