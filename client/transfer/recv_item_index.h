#pragma once

// The receiving side's transfers, found by receive id, by peer and by the peer's send id at a
// cost that does not grow with their number: a peer's datagrams are looked up here one by one,
// also while many of its transfers are under way.

#include "transfer/file_item.h"

#include <cstdint>
#include <map>
#include <tuple>
#include <unordered_map>
#include <vector>

class RecvItemIndex {
public:
    // The item's receive id, peer and send id are set and stay as they are while it is listed.
    void Add(const FileItemRef& item);
    FileItemRef Find(uint32_t recvId) const;
    // Forgets the item (its open file is closed); false when none was listed under that id.
    bool Remove(uint32_t recvId);
    // The newest direct (not offline) transfer the peer offered under that send id, or null.
    FileItemRef Offered(int32_t peer, uint32_t sendId) const;
    // The peer's transfers, oldest first.
    std::vector<FileItemRef> OfPeer(int32_t peer) const;
    // Whether one of the peer's transfers satisfies `test`.
    template <class Test> bool AnyOfPeer(int32_t peer, Test test) const {
        const auto found = m_byPeer.find(peer);
        if (found == m_byPeer.end())
            return false;
        for (const auto& [seq, recvId] : found->second)
            if (test(*m_items.at(recvId).item))
                return true;
        return false;
    }
    // Whether any listed transfer satisfies `test`.
    template <class Test> bool Any(Test test) const {
        for (const auto& [recvId, entry] : m_items)
            if (test(*entry.item))
                return true;
        return false;
    }
    // The peer's newest transfer for which `test` holds, or null.
    template <class Test> FileItemRef NewestOfPeer(int32_t peer, Test test) const {
        const auto found = m_byPeer.find(peer);
        if (found == m_byPeer.end())
            return nullptr;
        for (auto it = found->second.rbegin(); it != found->second.rend(); ++it)
            if (const FileItemRef& item = m_items.at(it->second).item; test(*item))
                return item;
        return nullptr;
    }
    // Each peer with transfers listed, and how many.
    template <class Visit> void ForEachPeer(Visit visit) const {
        for (const auto& [peer, listed] : m_byPeer)
            visit(peer, int(listed.size()));
    }
    int Count() const { return int(m_items.size()); }
    // How many of the peer's transfers are listed.
    int CountOfPeer(int32_t peer) const {
        const auto found = m_byPeer.find(peer);
        return found == m_byPeer.end() ? 0 : int(found->second.size());
    }
    // All of them in the order they were listed.
    CFileItemArray Snapshot() const;

private:
    struct Entry {
        FileItemRef item;
        uint64_t seq = 0;
    };
    uint64_t m_nextSeq = 0;
    std::unordered_map<uint32_t, Entry> m_items;
    // Per peer, by the order they were listed.
    std::map<int32_t, std::map<uint64_t, uint32_t>> m_byPeer;
    // Direct transfers by (peer, send id, order listed).
    std::map<std::tuple<int32_t, uint32_t, uint64_t>, uint32_t> m_offered;
};
