/*
 * Tracks each offer by its receive id through unshown, shown and answered. Two tallies mirror
 * those states: m_unshown, ordered by arrival, and the count of shown offers still waiting. Add
 * and TakeToShow move offers forward, while Answer and End take them out of the tallies through
 * Leave.
 */
#include "chat/incoming_offers.h"

bool IncomingOffers::Add(const CFileOffer& offer) {
    // A refused duplicate uses up a number too; the gap is harmless, since only the order counts.
    const uint64_t seq = m_nextSeq++;
    if (!m_entries.emplace(offer.m_recvId, Entry{offer, State::Unshown, seq}).second)
        return false;
    m_unshown.emplace(seq, offer.m_recvId);
    return true;
}

std::optional<IncomingOffers::State> IncomingOffers::StateOf(uint32_t recvId) const {
    const auto found = m_entries.find(recvId);
    if (found == m_entries.end())
        return std::nullopt;
    return found->second.state;
}

// Undoes the tally for the entry's present state, so call it before the state changes or the entry
// is erased.
void IncomingOffers::Leave(Entry& entry) {
    if (entry.state == State::Unshown)
        m_unshown.erase(entry.seq);
    else if (entry.state == State::Shown)
        --m_shownWaiting;
}

void IncomingOffers::Answer(uint32_t recvId) {
    const auto found = m_entries.find(recvId);
    if (found == m_entries.end() || found->second.state == State::Answered)
        return;
    Leave(found->second);
    found->second.state = State::Answered;
}

std::optional<IncomingOffers::State> IncomingOffers::End(uint32_t recvId) {
    const auto found = m_entries.find(recvId);
    if (found == m_entries.end())
        return std::nullopt;
    const State state = found->second.state;
    Leave(found->second);
    m_entries.erase(found);
    return state;
}

void IncomingOffers::Clear() {
    m_entries.clear();
    m_unshown.clear();
    m_shownWaiting = 0;
}

QList<CFileOffer> IncomingOffers::TakeToShow(const std::function<bool(uint32_t recvId)>& alive, int elsewhere,
                                             int rows) {
    QList<CFileOffer> taken;
    auto it = m_unshown.begin();
    // With 7 shown, 2 elsewhere and 10 rows, one offer is taken, then 8 + 2 ends the loop.
    while (it != m_unshown.end() && m_shownWaiting + elsewhere < rows) {
        const uint32_t id = it->second;
        it = m_unshown.erase(it);
        const auto entry = m_entries.find(id);
        if (entry == m_entries.end())
            continue;
        // The callback must not change this object, as iterators into both maps are held across
        // it.
        if (alive && !alive(id)) {
            m_entries.erase(entry);
            continue;
        }
        entry->second.state = State::Shown;
        ++m_shownWaiting;
        taken.append(entry->second.offer);
    }
    return taken;
}

QList<CFileOffer> IncomingOffers::Waiting() const {
    // The hash map has no useful order, so the sequence numbers restore that of arrival.
    std::map<uint64_t, const CFileOffer*> ordered;
    for (const auto& [id, entry] : m_entries)
        if (entry.state != State::Answered)
            ordered.emplace(entry.seq, &entry.offer);
    QList<CFileOffer> out;
    out.reserve(qsizetype(ordered.size()));
    for (const auto& [seq, offer] : ordered)
        out.append(*offer);
    return out;
}
