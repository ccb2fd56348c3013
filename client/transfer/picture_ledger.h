#pragma once

// What the pictures a peer's client sends with its messages hold while they are under way. They
// are taken without asking, so everything a sender can make us hold with them is bounded: their
// number and bytes per peer and for all peers, what one peer had taken within a window, and how
// long each may take (its pace). The receiving core asks it before it takes one, tells it when one
// is no longer under way, and asks it at every input which ones fell behind their pace; a datagram
// or a tick costs the same however many pictures are under way.
//
// When a picture would not fit what all peers' pictures may hold, others give way to it by their
// age and their peer's share, never by their pace: a picture in its first minute (still finding
// its path) never does; else the largest holder, as long as it holds more than the newcomer's peer
// will, loses its oldest picture, and a peer's only picture is kept while another peer holds
// more; failing that, equal shares take turns: the oldest picture of a peer at or above its fair
// share that held its place for a turn goes to a peer below its share, those waiting first in the
// order they began to. A peer kept out with nothing under way waits; while it does, it counts in
// everybody's fair share of the room, and the room one peer's pictures leave is not simply taken
// again by its new ones: a peer's pictures in their first minute stay within its share, and a peer
// whose picture ended without arriving (but for giving way) takes none into free room for a
// window. So accounts that hold pictures, however many and at any pace, keep another peer's out a
// few minutes at most (docs/DESIGN.md says why, and what remains open).
//
// A peer's entry is let go once nothing of it is under way and its window, its wait and its last
// short end have passed.

#include <QString>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <queue>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

// Chat pictures larger than this are refused instead of being accepted without asking.
inline constexpr uint64_t kMaxPictureBytes = 20u * 1024u * 1024u;
// What one peer's pictures under way at once may add up to: a few of the largest, or a message's
// worth of small ones. Further ones are refused until these have arrived, so nobody fills the disk
// with what we never asked for.
inline constexpr uint64_t kMaxPeerPictureBytes = 3 * kMaxPictureBytes;
inline constexpr uint32_t kMaxPeerPictures = 16;
// What all peers' pictures under way at once may add up to: many peers are no more room.
inline constexpr uint64_t kMaxAllPictureBytes = 4 * kMaxPictureBytes;
inline constexpr uint32_t kMaxAllPictures = 64;
// What one peer's pictures accepted within a window may add up to, arrived ones too: one after
// another is no way around the cap either, and each arrived one is a file in its folder.
inline constexpr uint64_t kMaxPeerPictureBytesPerWindow = 5 * kMaxPictureBytes;
inline constexpr uint32_t kMaxPeerPicturesPerWindow = 300;
inline constexpr int64_t kPictureWindowMs = 10 * 60 * 1000;

class PictureLedger {
public:
    struct Limits {
        uint64_t pictureBytes = kMaxPictureBytes;
        uint64_t peerBytes = kMaxPeerPictureBytes;
        uint32_t peerCount = kMaxPeerPictures;
        uint64_t allBytes = kMaxAllPictureBytes;
        uint32_t allCount = kMaxAllPictures;
        uint64_t peerWindowBytes = kMaxPeerPictureBytesPerWindow;
        uint32_t peerWindowCount = kMaxPeerPicturesPerWindow;
        int64_t windowMs = kPictureWindowMs;
        // A picture this young is never cut for another: it may still be looking for its path.
        int64_t firstMinuteMs = 60 * 1000;
        // Among equal holders a picture keeps its place this long.
        int64_t turnMs = 5 * 60 * 1000;
    };
    struct Pace {
        // Each picture must gain windowBytes in every windowMs from its acceptance, and be whole
        // within one window plus its size at slowBytesPerSecond (a slow relay's pace).
        int64_t windowMs = 120000;
        uint64_t windowBytes = 1024;
        uint64_t slowBytesPerSecond = 64;
    };
    // The bytes a picture under way has gained so far.
    using DoneOf = std::function<uint64_t(uint32_t recvId)>;

    void SetLimits(const Limits& limits) { m_limits = limits; }
    const Limits& GetLimits() const { return m_limits; }
    void SetPace(const Pace& pace) { m_pace = pace; }

    // Why a picture of `size` bytes from the peer may not be taken beside what the peer holds and
    // had taken lately; empty when it may.
    QString PeerRefusal(int32_t peer, uint64_t size, int64_t nowMs);
    // The pictures of other peers that must give way for it to fit what all peers' pictures may
    // hold (none when it fits as things are); nothing when it may not be taken now, `refusal` then
    // saying why. A peer with nothing under way that is refused for want of room waits from then.
    std::optional<std::vector<uint32_t>> GiveWayFor(int32_t peer, uint64_t size, int64_t nowMs, QString& refusal);
    void Admit(uint32_t recvId, int32_t peer, uint64_t size, int64_t nowMs);
    // The picture is no longer under way (arrived, failed, cancelled or forgotten); nothing
    // happens when it was not.
    void Release(uint32_t recvId);
    // The same, with when and how it ended: one that ended without arriving, other than by giving
    // way, keeps its peer from taking free room while others wait, for a window.
    void Ended(uint32_t recvId, int64_t nowMs, bool arrived);
    bool UnderWay(uint32_t recvId) const { return m_pictures.count(recvId) != 0; }
    // The pictures whose pace fell behind by now, each with why; they are released. Only those
    // whose check fell due are looked at. The entries of peers whose windows passed are let go.
    std::vector<std::pair<uint32_t, QString>> TakeBehindPace(int64_t nowMs, const DoneOf& done);
    // Why one picture gives way to another, for the log.
    QString GaveWayReason(uint32_t recvId, int32_t newcomer, int64_t nowMs, const DoneOf& done) const;

    uint32_t Count() const { return uint32_t(m_pictures.size()); }
    uint64_t Bytes() const { return m_bytes; }
    uint32_t CountOf(int32_t peer) const;
    uint64_t BytesOf(int32_t peer) const;
    // The peers it keeps an entry for: those with pictures under way, or a window, a wait or a
    // short end that has not passed yet.
    size_t PeerEntries() const { return m_peers.size(); }

private:
    struct Picture {
        int32_t peer = 0;
        uint64_t size = 0;
        int64_t acceptedMs = 0;
        int64_t windowStartMs = 0;
        uint64_t doneAtWindowStart = 0;
        int64_t dueMs = 0;
    };
    struct Peer {
        uint32_t count = 0;
        uint64_t bytes = 0;
        // Taken within the window: (when, bytes), oldest first, and their sums.
        std::deque<std::pair<int64_t, uint64_t>> taken;
        uint64_t takenBytes = 0;
        // Kept out for want of room with nothing under way: it waits since then, until then (0: it
        // does not).
        int64_t waitingSinceMs = 0;
        int64_t waitingUntilMs = 0;
        // One of its pictures ended without arriving, other than by giving way: until then it
        // takes no free room while others wait.
        int64_t endedShortUntilMs = 0;
        // When its entry is looked at next to be let go (0: not queued).
        int64_t lapseQueuedMs = 0;
    };

    // When the picture's pace is next looked at: its window's end, or the end of its age.
    int64_t DueOf(const Picture& picture) const;
    int64_t AgeLimitMs(uint64_t size) const;
    void PruneWindow(Peer& peer, int64_t nowMs);
    // Lets go of the peer's entry when nothing of it is left.
    void Forget(int32_t peer, int64_t nowMs);
    // Queues the peer's entry to be looked at once its wait or its window has passed.
    void QueueLapse(int32_t peer, Peer& known);
    // Ends the waits and lets go of the entries whose time came.
    void LetGo(int64_t nowMs);
    void Wait(int32_t peer, int64_t nowMs);
    void StopWaiting(int32_t peer, Peer& known);
    void EndedShort(int32_t peer, int64_t nowMs);
    // Peers that share the room: those holding pictures and those waiting, and the newcomer.
    uint64_t Parties(int32_t peer) const;

    Limits m_limits;
    Pace m_pace;
    std::unordered_map<uint32_t, Picture> m_pictures;
    std::unordered_map<int32_t, Peer> m_peers;
    uint64_t m_bytes = 0;
    // Peers with pictures under way, and peers waiting as (since, peer), longest first (never
    // both at once).
    uint32_t m_holders = 0;
    std::set<std::pair<int64_t, int32_t>> m_waiting;
    // (due, receive id) of every picture under way, soonest first.
    std::set<std::pair<int64_t, uint32_t>> m_due;
    // Pictures told to give way and not ended yet.
    std::set<uint32_t> m_givingWay;
    // (when, peer): entries to look at once their wait or window passed, soonest first.
    std::priority_queue<std::pair<int64_t, int32_t>, std::vector<std::pair<int64_t, int32_t>>,
                        std::greater<std::pair<int64_t, int32_t>>>
        m_lapses;
};
