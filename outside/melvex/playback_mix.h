#pragma once

// What the playback device plays: one queue per speaker (media id) and one for the audio of a
// played file, mixed into 20 ms blocks. Blocks arrive from the network with jitter, so a
// speaker's queue starts playing only once a few blocks wait and stops until it refills after
// running dry; a queue that grows too long (the sender's clock runs ahead) loses its oldest
// samples, so the delay stays bounded. Thread-safe: filled from callers' threads, drained by
// the terminal's thread.

#include <QElapsedTimer>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace melvex {

class PlaybackMix {
public:
    static constexpr size_t kBlockSamples = 160;
    static constexpr size_t kPrefillSamples = 3 * kBlockSamples;
    static constexpr size_t kStreamLimitSamples = 15 * kBlockSamples;
    // The file player hands audio over as it decodes: two seconds may wait.
    static constexpr size_t kFileLimitSamples = 2 * 8000;
    // A speaker silent this long leaves the level list.
    static constexpr qint64 kStreamIdleMs = 1000;

    PlaybackMix() { m_clock.start(); }

    // Little-endian 16-bit samples; an odd trailing byte is ignored.
    void Push(uint64_t mediaId, const uint8_t* bytes, size_t length);
    // Forgets every queued sample (speakers and file); the file's state stays.
    void Clear();

    void PrepareFile();
    void StopFile();
    void SetFileSwitch(bool on);
    // False (nothing kept) unless the file audio has been prepared and not stopped since.
    bool PushFile(const uint8_t* bytes, size_t length);
    // Prepared and switched on: its audio is heard.
    bool FileAudible() const;

    // The next block, scaled by volume (0..99, 99 = unchanged); false (block silent) when no
    // queue had anything to play.
    bool MixBlock(int16_t* out, int volume);

    // Each speaker's peak level (0..100) since the last call; speakers silent for a while
    // are dropped from then on.
    std::vector<std::pair<uint64_t, int>> TakeLevels();

private:
    struct Stream {
        std::deque<int16_t> samples;
        bool flowing = false;
        int peak = 0;
        qint64 lastHeardMs = 0;
    };

    mutable std::mutex m_lock;
    QElapsedTimer m_clock;
    std::map<uint64_t, Stream> m_streams;
    std::deque<int16_t> m_file;
    bool m_filePrepared = false;
    bool m_fileOn = true;
};

// 0..100 from a sample's magnitude.
int LevelOf(int peak);

} // namespace melvex
