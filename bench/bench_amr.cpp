// AMR-NB at 12.2 kbit/s, one 20 ms frame (160 samples at 8 kHz) per iteration: what the audio
// engine spends on each captured frame (encode) and each received one (decode). The floor is
// the frame's own length: realtime_x is how many times faster than the frame lasts the work runs
// (a plain number: 1 would use the whole 20 ms). No other work is set beside it: a copy of the
// samples is not comparable work, and no other coder of the same format is at hand.

#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <opencore-amrnb/interf_dec.h>
#include <opencore-amrnb/interf_enc.h>
#include <vector>

namespace {

constexpr int kSamples = 160;
constexpr int kFrames = 50; // one second of speech, cycled
constexpr double kFrameSeconds = 0.020;

// A 440 Hz tone with a slow second partial and a little noise, so the encoder does real work.
std::vector<int16_t> speechSignal() {
    std::vector<int16_t> out(kSamples * kFrames);
    uint32_t noise = 12345;
    for (size_t i = 0; i < out.size(); ++i) {
        noise = noise * 1664525u + 1013904223u;
        const double t = double(i) / 8000.0;
        const double v = 7000 * std::sin(2 * M_PI * 440 * t) + 2500 * std::sin(2 * M_PI * 1230 * t) +
                         double(int(noise >> 20) - 2048) * 0.5;
        out[i] = int16_t(v);
    }
    return out;
}

std::vector<std::vector<unsigned char>> encodedFrames(const std::vector<int16_t>& speech) {
    void* encoder = Encoder_Interface_init(0);
    std::vector<std::vector<unsigned char>> frames;
    for (int f = 0; f < kFrames; ++f) {
        int16_t copy[kSamples];
        std::memcpy(copy, speech.data() + f * kSamples, sizeof copy);
        unsigned char out[64];
        const int n = Encoder_Interface_Encode(encoder, MR122, copy, out, 0);
        frames.emplace_back(out, out + n);
    }
    Encoder_Interface_exit(encoder);
    return frames;
}

// Signal-to-noise ratio in dB of decoded speech against the input, at the codec's delay that
// fits best; a broken codec path shows as a low figure.
double decodedSnr(const std::vector<int16_t>& input, const std::vector<int16_t>& decoded) {
    double best = -100;
    for (int delay = 0; delay <= 80; ++delay) {
        double signal = 0, error = 0;
        for (size_t i = 800; i + delay < decoded.size(); ++i) {
            const double x = input[i], y = decoded[i + delay];
            signal += x * x;
            error += (x - y) * (x - y);
        }
        best = std::max(best, 10 * std::log10(signal / std::max(error, 1.0)));
    }
    return best;
}

// The frames' length over the wall time they took (a ratio, not a rate).
void setRealtime(benchmark::State& state, std::chrono::steady_clock::duration took) {
    state.SetItemsProcessed(state.iterations());
    const double seconds = std::chrono::duration<double>(took).count();
    state.counters["realtime_x"] = seconds > 0 ? double(state.iterations()) * kFrameSeconds / seconds : 0;
}

void BM_AmrEncodeFrame(benchmark::State& state) {
    const std::vector<int16_t> speech = speechSignal();
    void* encoder = Encoder_Interface_init(0);
    int frame = 0;
    int bad = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // The encoder may write into its input: it gets a copy, as in the engine.
        int16_t copy[kSamples];
        std::memcpy(copy, speech.data() + frame * kSamples, sizeof copy);
        unsigned char out[64];
        const int n = Encoder_Interface_Encode(encoder, MR122, copy, out, 0);
        bad += n != 32 || out[0] != 0x3C;
        benchmark::DoNotOptimize(out);
        frame = (frame + 1) % kFrames;
    }
    const auto took = std::chrono::steady_clock::now() - start;
    Encoder_Interface_exit(encoder);
    if (bad)
        state.SkipWithError("a frame was not 32 bytes with header 0x3C");
    setRealtime(state, took);
}
BENCHMARK(BM_AmrEncodeFrame);

void BM_AmrDecodeFrame(benchmark::State& state) {
    const std::vector<int16_t> speech = speechSignal();
    const std::vector<std::vector<unsigned char>> frames = encodedFrames(speech);
    // The decoder's output must be the input again, within what the codec loses.
    {
        void* decoder = Decoder_Interface_init();
        std::vector<int16_t> decoded(speech.size());
        for (int f = 0; f < kFrames; ++f)
            Decoder_Interface_Decode(decoder, frames[size_t(f)].data(), decoded.data() + f * kSamples, 0);
        Decoder_Interface_exit(decoder);
        const double snr = decodedSnr(speech, decoded);
        state.counters["snr_db"] = snr;
        if (snr < 5) {
            state.SkipWithError("decoded speech does not match its input");
            return;
        }
    }
    void* decoder = Decoder_Interface_init();
    int frame = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        int16_t out[kSamples];
        Decoder_Interface_Decode(decoder, frames[size_t(frame)].data(), out, 0);
        benchmark::DoNotOptimize(out);
        frame = (frame + 1) % kFrames;
    }
    const auto took = std::chrono::steady_clock::now() - start;
    Decoder_Interface_exit(decoder);
    setRealtime(state, took);
}
BENCHMARK(BM_AmrDecodeFrame);


} // namespace

BENCHMARK_MAIN();
