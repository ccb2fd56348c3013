/*
 * Keeps account of the pictures under way from each peer and decides which newcomers fit, which
 * pictures give way to them and which are too slow to go on. PeerRefusal tests a picture against
 * its own peer's limits and GiveWayFor against the room all peers share; neither counts it, which
 * Admit does and Release undoes. The counts per peer, the totals and the ordered lists of due
 * times, waiting peers and lapses describe the same state and must change together. No clock is
 * read here: time comes in as nowMs, which must not run backwards between calls.
 */
#include "transfer/picture_ledger.h"

#include <algorithm>

uint32_t PictureLedger::CountOf(int32_t peer) const {
    // A lookup that does not insert, so asking about an unknown peer adds no entry for it.
    const auto found = m_peers.find(peer);
    return found == m_peers.end() ? 0 : found->second.count;
}

uint64_t PictureLedger::BytesOf(int32_t peer) const {
    const auto found = m_peers.find(peer);
    return found == m_peers.end() ? 0 : found->second.bytes;
}

int64_t PictureLedger::AgeLimitMs(uint64_t size) const {
    // One window plus the time the size takes at the slowest accepted rate: at 1000 bytes per
    // second, 500000 bytes add 500000 ms. A rate of 0 counts as 1 and avoids a division by zero.
    return m_pace.windowMs + int64_t(size * 1000 / std::max<uint64_t>(m_pace.slowBytesPerSecond, 1));
}

int64_t PictureLedger::DueOf(const Picture& picture) const {
    // The age limit is passed only once the age is beyond it.
    return std::min(picture.windowStartMs + m_pace.windowMs, picture.acceptedMs + AgeLimitMs(picture.size) + 1);
}

void PictureLedger::PruneWindow(Peer& peer, int64_t nowMs) {
    // Entries lie in the order they were admitted, so the loop can stop at the first one still
    // inside. One exactly windowMs old is already out.
    while (!peer.taken.empty() && nowMs - peer.taken.front().first >= m_limits.windowMs) {
        peer.takenBytes -= peer.taken.front().second;
        peer.taken.pop_front();
    }
}

// Drops a peer's entry once it holds no picture, no window entry, no wait and no running mark for
// a short end; otherwise a later look is queued. It may erase the entry, so a caller must not use
// a reference to it afterwards.
void PictureLedger::Forget(int32_t peer, int64_t nowMs) {
    const auto found = m_peers.find(peer);
    if (found == m_peers.end())
        return;
    Peer& known = found->second;
    PruneWindow(known, nowMs);
    if (known.count == 0 && known.taken.empty() && known.waitingUntilMs == 0 && known.endedShortUntilMs <= nowMs)
        m_peers.erase(found);
    else
        QueueLapse(peer, known);
}

void PictureLedger::QueueLapse(int32_t peer, Peer& known) {
    // While pictures are under way the entry stays; their release queues it.
    if (known.count != 0)
        return;
    // A waiting peer is looked at when its wait runs out. Otherwise the time is the later of the
    // mark's end and the moment the newest window entry lapses, for nothing before that could free
    // the entry. A time already past does no harm: the next LetGo takes it.
    int64_t due = known.waitingUntilMs;
    if (due == 0) {
        due = known.endedShortUntilMs;
        if (!known.taken.empty())
            due = std::max(due, known.taken.back().first + m_limits.windowMs);
    }
    // One queued look at a time: the earlier one queues the next when it finds something left.
    if (known.lapseQueuedMs != 0 && known.lapseQueuedMs <= due)
        return;
    known.lapseQueuedMs = due;
    m_lapses.emplace(due, peer);
}

void PictureLedger::LetGo(int64_t nowMs) {
    while (!m_lapses.empty() && m_lapses.top().first <= nowMs) {
        const auto [due, peer] = m_lapses.top();
        m_lapses.pop();
        const auto found = m_peers.find(peer);
        // Let go already, or looked at through a later entry.
        if (found == m_peers.end() || found->second.lapseQueuedMs != due)
            continue;
        Peer& known = found->second;
        // Cleared before Forget, or QueueLapse would take this finished look for one still queued
        // and add no other.
        known.lapseQueuedMs = 0;
        // The wait ends before Forget, which keeps an entry as long as it waits. What Forget
        // queues again lies after nowMs, so the loop comes to an end.
        if (known.waitingUntilMs != 0 && known.waitingUntilMs <= nowMs)
            StopWaiting(peer, known);
        Forget(peer, nowMs);
    }
}

void PictureLedger::Wait(int32_t peer, int64_t nowMs) {
    // Creates the entry for a peer not seen before, since its wait must be remembered. A peer with
    // pictures under way does not wait.
    Peer& known = m_peers[peer];
    if (known.count != 0)
        return;
    if (known.waitingUntilMs == 0) {
        // Set only when the wait begins; later calls move the end alone, so the peer keeps its
        // place in the order. With a window of 600000 ms and a first minute of 60000, a wait begun
        // at 0 lasts to 660000, and asking again at 600000 extends it to 1260000.
        known.waitingSinceMs = nowMs;
        m_waiting.emplace(nowMs, peer);
    }
    // A minute beyond the window: one offering again every ten minutes keeps its place.
    known.waitingUntilMs = nowMs + m_limits.windowMs + m_limits.firstMinuteMs;
    QueueLapse(peer, known);
}

void PictureLedger::StopWaiting(int32_t peer, Peer& known) {
    if (known.waitingUntilMs == 0)
        return;
    // The start time is part of the key, so the erase comes before it is reset.
    m_waiting.erase({known.waitingSinceMs, peer});
    known.waitingSinceMs = 0;
    known.waitingUntilMs = 0;
}

uint64_t PictureLedger::Parties(int32_t peer) const {
    const auto found = m_peers.find(peer);
    const bool counted = found != m_peers.end() && (found->second.count != 0 || found->second.waitingUntilMs != 0);
    // Holders and waiting peers do not overlap, as Wait turns away holders and Admit ends a wait,
    // so each is counted once. With 3 holders and 2 waiting, a new peer makes 6, while one of the
    // waiting leaves it at 5. The result is never 0.
    return uint64_t(m_holders) + m_waiting.size() + (counted ? 0 : 1);
}

// An empty text means no objection. Each limit is inclusive: with a peerCount of 4, a peer holding
// 3 may add one and a peer holding 4 may not.
QString PictureLedger::PeerRefusal(int32_t peer, uint64_t size, int64_t nowMs) {
    if (size > m_limits.pictureBytes)
        return QStringLiteral("a picture of %1 bytes is larger than accepted").arg(size);
    const auto found = m_peers.find(peer);
    // An unknown peer is tested as an empty local entry, so a refused offer leaves nothing behind
    // in the table.
    Peer none;
    Peer& known = found == m_peers.end() ? none : found->second;
    PruneWindow(known, nowMs);
    QString refusal;
    if (known.count + 1 > m_limits.peerCount)
        refusal = QStringLiteral("it has %1 pictures under way already").arg(known.count);
    else if (known.bytes + size > m_limits.peerBytes)
        refusal = QStringLiteral("its pictures under way already hold %1 bytes").arg(known.bytes);
    else if (known.taken.size() + 1 > m_limits.peerWindowCount)
        refusal = QStringLiteral("it sent %1 pictures in the last minutes already").arg(known.taken.size());
    else if (known.takenBytes + size > m_limits.peerWindowBytes)
        refusal = QStringLiteral("its pictures of the last minutes already hold %1 bytes").arg(known.takenBytes);
    // Last, because it may erase the entry that known refers to.
    if (found != m_peers.end())
        Forget(peer, nowMs);
    return refusal;
}

// An empty list means there is room already; a filled one names the pictures that must end first,
// and they stay counted until Release or Ended is called for them. Without a value the newcomer is
// refused and refusal says why.
std::optional<std::vector<uint32_t>> PictureLedger::GiveWayFor(int32_t peer, uint64_t size, int64_t nowMs,
                                                               QString& refusal) {
    // Before any lookup: it can erase entries, and waits that have run out must not count among
    // the parties.
    LetGo(nowMs);
    const auto me = m_peers.find(peer);
    const uint64_t myCount = me == m_peers.end() ? 0 : me->second.count;
    const uint64_t myBytes = me == m_peers.end() ? 0 : me->second.bytes;
    const bool iWait = me != m_peers.end() && me->second.waitingUntilMs != 0;
    // Each party's fair share of the room is the room over their number: x is below it when
    // x * parties < room.
    const uint64_t parties = Parties(peer);
    // Working copies: the loop below reckons with victims as if they were gone, while the ledger's
    // own totals stay untouched.
    uint64_t bytes = m_bytes;
    uint64_t count = m_pictures.size();
    const auto fits = [&] { return bytes + size <= m_limits.allBytes && count + 1 <= m_limits.allCount; };

    if (fits()) {
        // The peer's own wait does not count against it; only others waiting bring in the stricter
        // rules below.
        if (m_waiting.size() <= (iWait ? 1u : 0u))
            return std::vector<uint32_t>{};
        // Others wait: the room a peer's own pictures leave is not simply taken again by its new
        // ones, or accounts ending theirs and offering others would keep it full of pictures in
        // their first minute, which nothing may cut.
        if (me != m_peers.end() && me->second.endedShortUntilMs > nowMs) {
            refusal = QStringLiteral("other peers wait for room, and one of its pictures ended short lately");
            return std::nullopt;
        }
        if (myCount == 0)
            return std::vector<uint32_t>{};
        // Starts with the newcomer itself. With room for 12 pictures and 4 parties, a peer with 2
        // young ones may add a third, as 3 * 4 is within 12, but not a fourth.
        uint64_t youngCount = 1, youngBytes = size;
        for (const auto& [id, picture] : m_pictures)
            if (picture.peer == peer && nowMs - picture.acceptedMs < m_limits.firstMinuteMs) {
                youngCount += 1;
                youngBytes += picture.size;
            }
        if (youngCount * parties <= m_limits.allCount && youngBytes * parties <= m_limits.allBytes)
            return std::vector<uint32_t>{};
        refusal = QStringLiteral("other peers wait for room, and its pictures of the last minute hold its share");
        return std::nullopt;
    }

    // What each other peer holds, its pictures oldest first.
    struct Candidate {
        uint32_t id = 0;
        uint64_t size = 0;
        int64_t acceptedMs = 0;
        bool chosen = false;
    };
    struct Holder {
        int32_t peer = 0;
        uint64_t count = 0;
        uint64_t bytes = 0;
        std::vector<Candidate> pictures;
    };
    // Maps to an index and not a pointer, since holders moves its elements as it grows. Pointers
    // into it are taken only after it is complete.
    std::unordered_map<int32_t, size_t> holderOf;
    std::vector<Holder> holders;
    for (const auto& [id, picture] : m_pictures) {
        if (picture.peer == peer)
            continue;
        auto [at, added] = holderOf.emplace(picture.peer, holders.size());
        if (added)
            holders.push_back({picture.peer, 0, 0, {}});
        Holder& h = holders[at->second];
        h.count += 1;
        h.bytes += picture.size;
        h.pictures.push_back({id, picture.size, picture.acceptedMs});
    }
    for (Holder& h : holders)
        std::sort(h.pictures.begin(), h.pictures.end(), [](const Candidate& a, const Candidate& b) {
            return a.acceptedMs != b.acceptedMs ? a.acceptedMs < b.acceptedMs : a.id < b.id;
        });
    // The list is sorted by age, so when the oldest one not yet chosen is too young, the others
    // are too and the search ends there.
    const auto oldest = [&](Holder& h, int64_t minAge) -> Candidate* {
        for (Candidate& c : h.pictures)
            if (!c.chosen)
                return nowMs - c.acceptedMs >= minAge ? &c : nullptr;
        return nullptr;
    };

    std::vector<uint32_t> out;
    // Each round picks one victim or gives up, so the loop ends. Bytes are settled first and the
    // count once they fit, and the holders are ranked anew each time because the last victim
    // changed what they hold.
    while (!fits()) {
        const bool shortOfBytes = bytes + size > m_limits.allBytes;
        const uint64_t room = shortOfBytes ? m_limits.allBytes : m_limits.allCount;
        const auto held = [&](const Holder& h) { return shortOfBytes ? h.bytes : h.count; };
        const uint64_t after = shortOfBytes ? myBytes + size : myCount + 1;
        const uint64_t mine = shortOfBytes ? myBytes : myCount;
        // The largest holder first; of equal ones, the one holding the oldest picture.
        std::vector<Holder*> order;
        for (Holder& h : holders)
            if (h.count != 0)
                order.push_back(&h);
        std::sort(order.begin(), order.end(), [&](Holder* a, Holder* b) {
            if (held(*a) != held(*b))
                return held(*a) > held(*b);
            const Candidate* x = oldest(*a, 0);
            const Candidate* y = oldest(*b, 0);
            return x->acceptedMs != y->acceptedMs ? x->acceptedMs < y->acceptedMs : a->peer < b->peer;
        });
        const uint64_t most = order.empty() ? 0 : held(*order.front());
        // A peer's only picture is kept while another peer holds more.
        const auto spared = [&](const Holder& h) { return h.count == 1 && held(h) < most; };
        Candidate* victim = nullptr;
        Holder* from = nullptr;
        for (Holder* h : order) {
            // The order is descending, so no later holder can be larger either. With room for 10
            // pictures, A holding 6 and B 4, a first picture from C compares with 1: A gives its
            // oldest, if that is past its first minute, and the room becomes 5, 4 and 1.
            if (held(*h) <= after)
                break;
            Candidate* c = oldest(*h, m_limits.firstMinuteMs);
            if (c && !spared(*h)) {
                victim = c;
                from = h;
                break;
            }
        }
        // Holders no larger than the newcomer's peer will be: equal shares take turns. A peer
        // below its share, whose picture is its first or within its share, takes the place of the
        // oldest picture of a peer at or above its share that held it for a turn; so a room shared
        // by more peers than it has places is no one's to keep. Peers take turns in the order they
        // began to wait, or spare accounts would take each turn the moment it falls due.
        const bool myTurn = m_waiting.empty() || (iWait && m_waiting.begin()->second == peer);
        // Example: room for 3 pictures, held one each by A, B and C, and D asks with nobody
        // waiting. There are 4 parties, D holds nothing, and each holder's 1 * 4 reaches 3, so the
        // oldest of the three gives way if it has had its turn.
        if (!victim && myTurn && mine * parties < room && (myCount == 0 || after * parties <= room)) {
            for (Holder* h : order) {
                if (held(*h) * parties < room || spared(*h))
                    continue;
                Candidate* c = oldest(*h, std::max(m_limits.turnMs, m_limits.firstMinuteMs));
                // No early stop here, because the oldest picture may belong to any holder in the
                // order.
                if (c && (!victim || c->acceptedMs < victim->acceptedMs)) {
                    victim = c;
                    from = h;
                }
            }
        }
        if (!victim) {
            refusal = shortOfBytes
                          ? QStringLiteral("all pictures under way already hold %1 bytes, and none may give way to it")
                                .arg(m_bytes)
                          : QStringLiteral("all pictures under way already number %1, and none may give way to it")
                                .arg(m_pictures.size());
            // Victims picked in earlier rounds are simply dropped with the local list; none was
            // marked yet, so their pictures go on undisturbed.
            Wait(peer, nowMs);
            return std::nullopt;
        }
        // Keeps oldest from offering it again, and the tallies below let the next round see the
        // room without it.
        victim->chosen = true;
        from->count -= 1;
        from->bytes -= victim->size;
        bytes -= victim->size;
        count -= 1;
        out.push_back(victim->id);
    }
    // Remembered so that Ended does not hold the cut against their senders.
    m_givingWay.insert(out.begin(), out.end());
    return out;
}

QString PictureLedger::GaveWayReason(uint32_t recvId, int32_t newcomer, int64_t nowMs, const DoneOf& done) const {
    const auto found = m_pictures.find(recvId);
    // The text needs the picture still in the ledger, so it must be asked for before the release;
    // afterwards it is empty.
    if (found == m_pictures.end())
        return QString();
    const Picture& picture = found->second;
    return QStringLiteral("the picture gave way to one of %1: it was taken %2 s ago and gained %3 bytes, and its "
                          "sender holds %4 pictures of %5 bytes")
        .arg(newcomer)
        .arg((nowMs - picture.acceptedMs) / 1000)
        .arg(done ? done(recvId) : 0)
        .arg(CountOf(picture.peer))
        .arg(BytesOf(picture.peer));
}

void PictureLedger::Admit(uint32_t recvId, int32_t peer, uint64_t size, int64_t nowMs) {
    // An id admitted again replaces its former picture and is not counted twice. No limit is
    // tested here; that must be done before.
    Release(recvId);
    Picture picture;
    picture.peer = peer;
    picture.size = size;
    picture.acceptedMs = nowMs;
    picture.windowStartMs = nowMs;
    // Kept in the picture as well, because Release finds the entry in the due list by exactly this
    // time and id.
    picture.dueMs = DueOf(picture);
    m_due.emplace(picture.dueMs, recvId);
    m_pictures.emplace(recvId, picture);
    Peer& known = m_peers[peer];
    PruneWindow(known, nowMs);
    StopWaiting(peer, known);
    // Counts peers and not pictures: only the step from 0 to 1 adds one, and Release takes it back
    // on the step to 0.
    if (known.count == 0)
        m_holders += 1;
    known.count += 1;
    known.bytes += size;
    // This entry outlives the picture, so a peer that ends its pictures quickly still meets the
    // limits of the window.
    known.taken.emplace_back(nowMs, size);
    known.takenBytes += size;
    m_bytes += size;
}

void PictureLedger::Release(uint32_t recvId) {
    const auto found = m_pictures.find(recvId);
    if (found == m_pictures.end())
        return;
    // Copied out first, as erasing the picture ends the life of what found points to.
    const int32_t owner = found->second.peer;
    const uint64_t size = found->second.size;
    m_due.erase({found->second.dueMs, recvId});
    m_givingWay.erase(recvId);
    m_bytes -= size;
    m_pictures.erase(found);
    const auto peer = m_peers.find(owner);
    if (peer == m_peers.end())
        return;
    Peer& known = peer->second;
    known.count -= 1;
    known.bytes -= size;
    if (known.count == 0) {
        m_holders -= 1;
        // With its last picture gone nothing else would look at the entry again, so its removal is
        // queued here.
        QueueLapse(owner, known);
    }
}

void PictureLedger::Ended(uint32_t recvId, int64_t nowMs, bool arrived) {
    const auto found = m_pictures.find(recvId);
    if (found == m_pictures.end())
        return;
    // Asked before the release, which forgets both the owner and the note that the picture gave
    // way. The mark must also be in place when the release works out when to look at the peer
    // again.
    if (!arrived && m_givingWay.count(recvId) == 0)
        EndedShort(found->second.peer, nowMs);
    Release(recvId);
}

void PictureLedger::EndedShort(int32_t peer, int64_t nowMs) {
    const auto found = m_peers.find(peer);
    // Each short end moves the mark to a full window from now, and until then GiveWayFor refuses
    // the peer free room that others wait for.
    if (found != m_peers.end())
        found->second.endedShortUntilMs = nowMs + m_limits.windowMs;
}

// Returns the pictures that fell behind with their reasons, and has already released them, so the
// caller has only to end the transfers themselves.
std::vector<std::pair<uint32_t, QString>> PictureLedger::TakeBehindPace(int64_t nowMs, const DoneOf& done) {
    LetGo(nowMs);
    std::vector<std::pair<uint32_t, QString>> behind;
    while (!m_due.empty() && m_due.begin()->first <= nowMs) {
        const uint32_t id = m_due.begin()->second;
        // Taken out before the check; a picture that may go on is put back below under its new
        // time.
        m_due.erase(m_due.begin());
        const auto found = m_pictures.find(id);
        if (found == m_pictures.end())
            continue;
        Picture& picture = found->second;
        const uint64_t gained = done ? done(id) : 0;
        QString reason;
        if (nowMs - picture.acceptedMs > AgeLimitMs(picture.size)) {
            reason = QStringLiteral("the picture is not whole after %1 s, %2 of %3 bytes")
                         .arg((nowMs - picture.acceptedMs) / 1000)
                         .arg(gained)
                         .arg(picture.size);
        } else if (nowMs - picture.windowStartMs >= m_pace.windowMs) {
            // Counts only the gain since the window began, and 0 if the count went back. With
            // windowBytes at 10000, going from 50000 to 57000 is 7000 and too few.
            const uint64_t inWindow = gained > picture.doneAtWindowStart ? gained - picture.doneAtWindowStart : 0;
            if (inWindow < m_pace.windowBytes)
                reason = QStringLiteral("the picture gained %1 bytes in %2 s, too few to arrive")
                             .arg(inWindow)
                             .arg((nowMs - picture.windowStartMs) / 1000);
            // The next window starts at the time of this check and not at the planned end, so a
            // late check does not shorten it.
            picture.windowStartMs = nowMs;
            picture.doneAtWindowStart = gained;
        }
        if (!reason.isEmpty()) {
            // Its entry in the due list is gone already: the release finds nothing there to erase.
            picture.dueMs = nowMs + 1;
            behind.emplace_back(id, reason);
            // Before the release, which loses the picture and with it the peer's number.
            EndedShort(picture.peer, nowMs);
            Release(id);
            continue;
        }
        // At least one millisecond ahead, so the loop cannot meet the same picture again in this
        // call.
        picture.dueMs = std::max(DueOf(picture), nowMs + 1);
        m_due.emplace(picture.dueMs, id);
    }
    return behind;
}
