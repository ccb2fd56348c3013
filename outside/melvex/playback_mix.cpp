/*
 * Queues incoming samples per speaker and for a played file, and turns them into fixed blocks on
 * demand. Push and PushFile fill the queues, MixBlock takes up to one block from each flowing
 * speaker and from the file, and TakeLevels reports the peaks MixBlock gathered. One mutex guards
 * all this state, so pushing, mixing and level reading may overlap.
 */
#include "outside/melvex/playback_mix.h"

#include <QtEndian>
#include <algorithm>
#include <cstdlib>

namespace melvex {

namespace {

void Append(std::deque<int16_t>& queue, const uint8_t* bytes, size_t length, size_t limit) {
    const size_t count = length / 2;
    // Only the newest `limit` samples could survive the trimming below.
    const size_t skip = count > limit ? count - limit : 0;
    // Starting at skip keeps one oversized push from growing the queue past twice the limit: with
    // a limit of 2400, a push of 3200 samples starts at 800, and the trim then drops whatever was
    // queued before.
    for (size_t i = skip; i < count; ++i)
        queue.push_back(qFromLittleEndian<qint16>(bytes + 2 * i));
    if (queue.size() > limit)
        queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(queue.size() - limit));
}

int16_t Saturate(int value) {
    return static_cast<int16_t>(std::clamp(value, -32768, 32767));
}

} // namespace

int LevelOf(int peak) {
    // Adding 16383 rounds to the nearest step: a peak of 163 gives 0, 164 gives 1. The clamp holds
    // -32768 at 100.
    return std::clamp((std::abs(peak) * 100 + 16383) / 32767, 0, 100);
}

void PlaybackMix::Push(uint64_t mediaId, const uint8_t* bytes, size_t length) {
    std::lock_guard lock(m_lock);
    Stream& stream = m_streams[mediaId];
    Append(stream.samples, bytes, length, kStreamLimitSamples);
    stream.lastHeardMs = m_clock.elapsed();
    if (stream.samples.size() >= kPrefillSamples)
        stream.flowing = true;
}

void PlaybackMix::Clear() {
    std::lock_guard lock(m_lock);
    m_streams.clear();
    m_file.clear();
}

void PlaybackMix::PrepareFile() {
    std::lock_guard lock(m_lock);
    m_file.clear();
    m_filePrepared = true;
}

void PlaybackMix::StopFile() {
    std::lock_guard lock(m_lock);
    m_file.clear();
    m_filePrepared = false;
}

void PlaybackMix::SetFileSwitch(bool on) {
    std::lock_guard lock(m_lock);
    m_fileOn = on;
}

bool PlaybackMix::PushFile(const uint8_t* bytes, size_t length) {
    std::lock_guard lock(m_lock);
    if (!m_filePrepared)
        return false;
    Append(m_file, bytes, length, kFileLimitSamples);
    return true;
}

bool PlaybackMix::FileAudible() const {
    std::lock_guard lock(m_lock);
    return m_filePrepared && m_fileOn;
}

bool PlaybackMix::MixBlock(int16_t* out, int volume) {
    int sum[kBlockSamples] = {};
    bool any = false;
    {
        std::lock_guard lock(m_lock);
        for (auto& [id, stream] : m_streams) {
            if (!stream.flowing)
                continue;
            // Flow stops on the call after the queue ran out, not with its last samples. A push
            // arriving in between therefore plays on without a new prefill.
            if (stream.samples.empty()) {
                stream.flowing = false;
                continue;
            }
            const size_t n = std::min(kBlockSamples, stream.samples.size());
            for (size_t i = 0; i < n; ++i) {
                const int16_t s = stream.samples[i];
                sum[i] += s;
                // Taken before the volume is applied, so reported levels do not depend on it.
                stream.peak = std::max(stream.peak, std::abs(int(s)));
            }
            stream.samples.erase(stream.samples.begin(), stream.samples.begin() + static_cast<std::ptrdiff_t>(n));
            any = true;
        }
        // A switched-off file goes on being consumed, so that switching it on again
        // resumes at the film's present position rather than where it was muted.
        const size_t n = std::min(kBlockSamples, m_file.size());
        if (m_fileOn && n > 0) {
            for (size_t i = 0; i < n; ++i)
                sum[i] += m_file[i];
            any = true;
        }
        m_file.erase(m_file.begin(), m_file.begin() + static_cast<std::ptrdiff_t>(n));
    }
    const int gain = std::clamp(volume, 0, 99);
    // Volume scales the whole sum before clipping: two samples of 20000 at volume 49 give 40000 *
    // 49 / 99 = 19797, unclipped.
    for (size_t i = 0; i < kBlockSamples; ++i)
        out[i] = Saturate(sum[i] * gain / 99);
    return any;
}

std::vector<std::pair<uint64_t, int>> PlaybackMix::TakeLevels() {
    std::lock_guard lock(m_lock);
    const qint64 now = m_clock.elapsed();
    std::vector<std::pair<uint64_t, int>> levels;
    for (auto it = m_streams.begin(); it != m_streams.end();) {
        Stream& stream = it->second;
        // Samples still waiting for the prefill keep a stream listed, however old they are.
        if (stream.samples.empty() && now - stream.lastHeardMs > kStreamIdleMs) {
            it = m_streams.erase(it);
            continue;
        }
        levels.emplace_back(it->first, LevelOf(stream.peak));
        stream.peak = 0;
        ++it;
    }
    return levels;
}

} // namespace melvex
