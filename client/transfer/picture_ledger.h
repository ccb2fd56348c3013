#pragma once

// What the pictures a peer's client sends with its messages hold while they are under way. They
// are taken without asking, so everything a sender can make us hold with them is bounded: their
// number and bytes per peer and for all peers, what one peer had taken within a window, and how
// long each may take (its pace). The receiving core asks it before it takes one, tells it when one
// is no longer under way, and asks it at every input which ones fell behind their pace; every
// step costs the same however many pictures are under way.
//
// When a picture would not fit what all peers' pictures may hold, others give way to it: a peer
// that holds more than the newcomer's peer will hold with it loses its slowest picture that has
// not kept a slow relay's pace on average since it was taken, the largest holder first, until the
// newcomer fits. So senders far slower than an honest relay cannot keep other peers' pictures
// out, and a slow picture that is alone is never cut for it.

#include <QString>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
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
    // hold (none when it fits as things are); nothing when it cannot fit so. `refusal` then says why.
    std::optional<std::vector<uint32_t>> GiveWayFor(int32_t peer, uint64_t size, int64_t nowMs, const DoneOf& done,
                                                    QString& refusal) const;
    void Admit(uint32_t recvId, int32_t peer, uint64_t size, int64_t nowMs);
    // The picture is no longer under way (arrived, failed, cancelled or forgotten); nothing
    // happens when it was not.
    void Release(uint32_t recvId);
    bool UnderWay(uint32_t recvId) const { return m_pictures.count(recvId) != 0; }
    // The pictures whose pace fell behind by now, each with why; they are released. Only those
    // whose check fell due are looked at.
    std::vector<std::pair<uint32_t, QString>> TakeBehindPace(int64_t nowMs, const DoneOf& done);
    // Why one picture gives way to another, for the log.
    QString GaveWayReason(uint32_t recvId, int32_t newcomer, int64_t nowMs, const DoneOf& done) const;

    uint32_t Count() const { return uint32_t(m_pictures.size()); }
    uint64_t Bytes() const { return m_bytes; }
    uint32_t CountOf(int32_t peer) const;
    uint64_t BytesOf(int32_t peer) const;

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
    };

    // When the picture's pace is next looked at: its window's end, or the end of its age.
    int64_t DueOf(const Picture& picture) const;
    int64_t AgeLimitMs(uint64_t size) const;
    // Whether it kept a slow relay's pace on average since it was taken.
    bool KeptPace(const Picture& picture, uint64_t done, int64_t nowMs) const;
    void Forget(int32_t peer);
    void PruneWindow(Peer& peer, int64_t nowMs);

    Limits m_limits;
    Pace m_pace;
    std::unordered_map<uint32_t, Picture> m_pictures;
    std::unordered_map<int32_t, Peer> m_peers;
    uint64_t m_bytes = 0;
    // (due, receive id) of every picture under way, soonest first.
    std::set<std::pair<int64_t, uint32_t>> m_due;
};
