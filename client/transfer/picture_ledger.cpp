#include "transfer/picture_ledger.h"

#include <algorithm>

namespace {

// In its first second a picture is judged as if it had been under way for one.
constexpr int64_t kShortestAgeMs = 1000;

} // namespace

uint32_t PictureLedger::CountOf(int32_t peer) const {
    const auto found = m_peers.find(peer);
    return found == m_peers.end() ? 0 : found->second.count;
}

uint64_t PictureLedger::BytesOf(int32_t peer) const {
    const auto found = m_peers.find(peer);
    return found == m_peers.end() ? 0 : found->second.bytes;
}

int64_t PictureLedger::AgeLimitMs(uint64_t size) const {
    return m_pace.windowMs + int64_t(size * 1000 / std::max<uint64_t>(m_pace.slowBytesPerSecond, 1));
}

int64_t PictureLedger::DueOf(const Picture& picture) const {
    // The age limit is passed only once the age is beyond it.
    return std::min(picture.windowStartMs + m_pace.windowMs, picture.acceptedMs + AgeLimitMs(picture.size) + 1);
}

bool PictureLedger::KeptPace(const Picture& picture, uint64_t done, int64_t nowMs) const {
    const int64_t age = std::max(nowMs - picture.acceptedMs, kShortestAgeMs);
    return done * 1000 >= m_pace.slowBytesPerSecond * uint64_t(age);
}

void PictureLedger::PruneWindow(Peer& peer, int64_t nowMs) {
    while (!peer.taken.empty() && nowMs - peer.taken.front().first >= m_limits.windowMs) {
        peer.takenBytes -= peer.taken.front().second;
        peer.taken.pop_front();
    }
}

void PictureLedger::Forget(int32_t peer) {
    const auto found = m_peers.find(peer);
    if (found != m_peers.end() && found->second.count == 0 && found->second.taken.empty())
        m_peers.erase(found);
}

QString PictureLedger::PeerRefusal(int32_t peer, uint64_t size, int64_t nowMs) {
    if (size > m_limits.pictureBytes)
        return QStringLiteral("a picture of %1 bytes is larger than accepted").arg(size);
    const auto found = m_peers.find(peer);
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
    if (found != m_peers.end())
        Forget(peer);
    return refusal;
}

std::optional<std::vector<uint32_t>> PictureLedger::GiveWayFor(int32_t peer, uint64_t size, int64_t nowMs,
                                                               const DoneOf& done, QString& refusal) const {
    uint64_t bytes = m_bytes;
    uint64_t count = m_pictures.size();
    const auto fits = [&] { return bytes + size <= m_limits.allBytes && count + 1 <= m_limits.allCount; };
    std::vector<uint32_t> out;
    if (fits())
        return out;

    // Those that may give way: other peers' pictures that fell behind a slow relay.
    struct Candidate {
        uint32_t id = 0;
        int32_t peer = 0;
        uint64_t size = 0;
        uint64_t done = 0;
        int64_t age = 0;
        bool chosen = false;
    };
    std::vector<Candidate> candidates;
    for (const auto& [id, picture] : m_pictures) {
        if (picture.peer == peer)
            continue;
        const uint64_t gained = done ? done(id) : 0;
        if (!KeptPace(picture, gained, nowMs))
            candidates.push_back(
                {id, picture.peer, picture.size, gained, std::max(nowMs - picture.acceptedMs, kShortestAgeMs)});
    }
    // What each peer would still hold as pictures give way.
    std::unordered_map<int32_t, std::pair<uint64_t, uint64_t>> held;
    for (const Candidate& c : candidates) {
        const auto found = m_peers.find(c.peer);
        if (found != m_peers.end())
            held[c.peer] = {found->second.count, found->second.bytes};
    }
    const uint64_t newcomerCount = CountOf(peer) + 1;
    const uint64_t newcomerBytes = BytesOf(peer) + size;

    while (!fits()) {
        const bool shortOfBytes = bytes + size > m_limits.allBytes;
        const auto holding = [&](const Candidate& c) {
            const auto& h = held[c.peer];
            return shortOfBytes ? h.second : h.first;
        };
        const uint64_t newcomer = shortOfBytes ? newcomerBytes : newcomerCount;
        Candidate* best = nullptr;
        for (Candidate& c : candidates) {
            if (c.chosen || holding(c) <= newcomer)
                continue;
            if (!best) {
                best = &c;
                continue;
            }
            const uint64_t mine = holding(c), theirs = holding(*best);
            if (mine != theirs) {
                if (mine > theirs)
                    best = &c;
                continue;
            }
            // The slowest on average (done / age), then the largest, then the newest.
            const uint64_t paceMine = c.done * uint64_t(best->age);
            const uint64_t paceTheirs = best->done * uint64_t(c.age);
            if (paceMine != paceTheirs) {
                if (paceMine < paceTheirs)
                    best = &c;
                continue;
            }
            if (c.size != best->size) {
                if (c.size > best->size)
                    best = &c;
                continue;
            }
            if (c.age < best->age || (c.age == best->age && c.id > best->id))
                best = &c;
        }
        if (!best) {
            refusal = shortOfBytes ? QStringLiteral("all pictures under way already hold %1 bytes, and none of a "
                                                    "larger holder falls behind a slow relay")
                                         .arg(m_bytes)
                                   : QStringLiteral("all pictures under way already number %1, and none of a "
                                                    "larger holder falls behind a slow relay")
                                         .arg(m_pictures.size());
            return std::nullopt;
        }
        best->chosen = true;
        auto& h = held[best->peer];
        h.first -= 1;
        h.second -= best->size;
        bytes -= best->size;
        count -= 1;
        out.push_back(best->id);
    }
    return out;
}

QString PictureLedger::GaveWayReason(uint32_t recvId, int32_t newcomer, int64_t nowMs, const DoneOf& done) const {
    const auto found = m_pictures.find(recvId);
    if (found == m_pictures.end())
        return QString();
    return QStringLiteral("the picture gave way to one of %1: it gained %2 bytes in %3 s")
        .arg(newcomer)
        .arg(done ? done(recvId) : 0)
        .arg((nowMs - found->second.acceptedMs) / 1000);
}

void PictureLedger::Admit(uint32_t recvId, int32_t peer, uint64_t size, int64_t nowMs) {
    Release(recvId);
    Picture picture;
    picture.peer = peer;
    picture.size = size;
    picture.acceptedMs = nowMs;
    picture.windowStartMs = nowMs;
    picture.dueMs = DueOf(picture);
    m_due.emplace(picture.dueMs, recvId);
    m_pictures.emplace(recvId, picture);
    Peer& known = m_peers[peer];
    PruneWindow(known, nowMs);
    known.count += 1;
    known.bytes += size;
    known.taken.emplace_back(nowMs, size);
    known.takenBytes += size;
    m_bytes += size;
}

void PictureLedger::Release(uint32_t recvId) {
    const auto found = m_pictures.find(recvId);
    if (found == m_pictures.end())
        return;
    const Picture& picture = found->second;
    m_due.erase({picture.dueMs, recvId});
    const auto peer = m_peers.find(picture.peer);
    if (peer != m_peers.end()) {
        peer->second.count -= 1;
        peer->second.bytes -= picture.size;
    }
    m_bytes -= picture.size;
    const int32_t owner = picture.peer;
    m_pictures.erase(found);
    Forget(owner);
}

std::vector<std::pair<uint32_t, QString>> PictureLedger::TakeBehindPace(int64_t nowMs, const DoneOf& done) {
    std::vector<std::pair<uint32_t, QString>> behind;
    while (!m_due.empty() && m_due.begin()->first <= nowMs) {
        const uint32_t id = m_due.begin()->second;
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
            const uint64_t inWindow = gained > picture.doneAtWindowStart ? gained - picture.doneAtWindowStart : 0;
            if (inWindow < m_pace.windowBytes)
                reason = QStringLiteral("the picture gained %1 bytes in %2 s, too few to arrive")
                             .arg(inWindow)
                             .arg((nowMs - picture.windowStartMs) / 1000);
            picture.windowStartMs = nowMs;
            picture.doneAtWindowStart = gained;
        }
        if (!reason.isEmpty()) {
            // Its entry in the due list is gone already: the release finds nothing there to erase.
            picture.dueMs = nowMs + 1;
            behind.emplace_back(id, reason);
            Release(id);
            continue;
        }
        picture.dueMs = std::max(DueOf(picture), nowMs + 1);
        m_due.emplace(picture.dueMs, id);
    }
    return behind;
}
