/*
 * Holds the items in one map by receive id, while two ordered side maps keep only receive ids,
 * sorted by a sequence number drawn in Add. Lookups by peer or send id go through a side map and
 * then to the item. Add and Remove change all three together, since OfPeer throws on an id the
 * main map lacks.
 */
#include "transfer/recv_item_index.h"

#include <limits>

void RecvItemIndex::Add(const FileItemRef& item) {
    // An id listed already keeps its first item: ids are drawn so that this never happens.
    const uint64_t seq = m_nextSeq++;
    // Leaving here keeps a duplicate out of the side maps; its number is merely skipped.
    if (!m_items.emplace(item->m_recvId, Entry{item, seq}).second)
        return;
    m_byPeer[item->m_peerUid].emplace(seq, item->m_recvId);
    if (!item->m_offline)
        m_offered.emplace(std::make_tuple(item->m_peerUid, item->m_sendId, seq), item->m_recvId);
}

FileItemRef RecvItemIndex::Find(uint32_t recvId) const {
    const auto found = m_items.find(recvId);
    return found == m_items.end() ? nullptr : found->second.item;
}

bool RecvItemIndex::Remove(uint32_t recvId) {
    const auto found = m_items.find(recvId);
    if (found == m_items.end())
        return false;
    const FileItemRef item = found->second.item;
    const uint64_t seq = found->second.seq;
    item->CloseFile();
    const auto peer = m_byPeer.find(item->m_peerUid);
    if (peer != m_byPeer.end()) {
        peer->second.erase(seq);
        // An emptied peer goes too, so ForEachPeer visits no peer with a count of 0.
        if (peer->second.empty())
            m_byPeer.erase(peer);
    }
    // The key is rebuilt from the item, so m_offline, peer and send id must still be as they were
    // at Add, or a stale entry stays.
    if (!item->m_offline)
        m_offered.erase(std::make_tuple(item->m_peerUid, item->m_sendId, seq));
    m_items.erase(found);
    return true;
}

FileItemRef RecvItemIndex::Offered(int32_t peer, uint32_t sendId) const {
    // With (7,3,0), (7,3,4) and (7,5,2) listed, a search for peer 7, send id 3 lands on (7,5,2)
    // and steps back to (7,3,4), the newest.
    auto it = m_offered.upper_bound(std::make_tuple(peer, sendId, std::numeric_limits<uint64_t>::max()));
    if (it == m_offered.begin())
        return nullptr;
    --it;
    // With no match, the step back lands on another pair's entry.
    if (std::get<0>(it->first) != peer || std::get<1>(it->first) != sendId)
        return nullptr;
    return Find(it->second);
}

std::vector<FileItemRef> RecvItemIndex::OfPeer(int32_t peer) const {
    std::vector<FileItemRef> out;
    const auto found = m_byPeer.find(peer);
    if (found == m_byPeer.end())
        return out;
    out.reserve(found->second.size());
    for (const auto& [seq, recvId] : found->second)
        out.push_back(m_items.at(recvId).item);
    return out;
}

CFileItemArray RecvItemIndex::Snapshot() const {
    // The hash map has no useful order, so the sequence numbers restore it.
    std::map<uint64_t, FileItemRef> ordered;
    for (const auto& [recvId, entry] : m_items)
        ordered.emplace(entry.seq, entry.item);
    CFileItemArray out;
    for (const auto& [seq, item] : ordered)
        out.Add(item);
    return out;
}
