#pragma once

// The transfer item's socket-packet member: an owning list of elements, freed with it. No code
// adds an element, so it stays empty.

#include <memory>
#include <vector>

class CSocketNeaf {
public:
    virtual ~CSocketNeaf() = default;
};

class CSocketPacket {
public:
    CSocketPacket() = default;
    CSocketPacket(const CSocketPacket&) = delete;
    CSocketPacket& operator=(const CSocketPacket&) = delete;

    int GetCount() const { return static_cast<int>(m_items.size()); }
    void RemoveAll() { m_items.clear(); }

private:
    std::vector<std::unique_ptr<CSocketNeaf>> m_items;
};
