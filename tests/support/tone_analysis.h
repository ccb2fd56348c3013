#pragma once

// What a recording of the audio tests holds: 16-bit mono samples at 8 kHz, their strongest
// frequency and their mean level.

#include <QByteArray>
#include <QtEndian>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace testsupport {

inline std::vector<int16_t> samplesOf(const QByteArray& pcm) {
    std::vector<int16_t> out(static_cast<size_t>(pcm.size() / 2));
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = qFromLittleEndian<qint16>(pcm.constData() + 2 * i);
    return out;
}

// Signal power of one frequency (Goertzel) in 8 kHz samples.
inline double powerAt(const std::vector<int16_t>& samples, int hz) {
    const double c = 2 * std::cos(2 * M_PI * hz / 8000.0);
    double s1 = 0, s2 = 0;
    for (int16_t x : samples) {
        const double s0 = x + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - c * s1 * s2;
}

// The frequency (in 10 Hz steps from 100 Hz to 3.5 kHz) with the most energy at 8 kHz.
inline int dominantHz(const std::vector<int16_t>& samples) {
    int best = 0;
    double bestPower = -1;
    for (int hz = 100; hz <= 3500; hz += 10) {
        const double power = powerAt(samples, hz);
        if (power > bestPower) {
            bestPower = power;
            best = hz;
        }
    }
    return best;
}

inline double meanLevel(const std::vector<int16_t>& samples) {
    double sum = 0;
    for (int16_t x : samples)
        sum += std::abs(int(x));
    return samples.empty() ? 0 : sum / double(samples.size());
}

} // namespace testsupport
