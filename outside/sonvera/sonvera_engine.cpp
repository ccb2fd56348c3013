// The audio engine behind voice calls, on Qt Multimedia and opencore-amrnb. One thread of its
// own owns the devices: it records 20 ms blocks, encodes each as one 12.2 kbit/s frame and
// hands it to the sink; received frames are decoded on the caller's thread into a small jitter
// buffer that the playback device drains.

#include "outside/sonvera/sonvera.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QAudioSource>
#include <QByteArray>
#include <QDeadlineTimer>
#include <QIODevice>
#include <QMediaDevices>
#include <QMetaObject>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <opencore-amrnb/interf_dec.h>
#include <opencore-amrnb/interf_enc.h>
#include <string>
#include <utility>
#include <vector>

namespace {

using Frame = std::array<int16_t, sonvera::kFrameSamples>;

// Playback starts once two frames wait, so that one late frame does not cut the sound; more
// than ten (200 ms) means the peer's clock runs ahead, and the oldest go.
class JitterBuffer {
public:
    static constexpr size_t kPrefill = 2;
    static constexpr size_t kLimit = 10;

    void Push(const Frame& frame) {
        std::lock_guard lock(m_lock);
        m_frames.push_back(frame);
        while (m_frames.size() > kLimit)
            m_frames.pop_front();
        if (m_frames.size() >= kPrefill)
            m_flowing = true;
    }

    // The next frame to play; false while the buffer fills up again after running dry.
    bool Take(Frame& frame) {
        std::lock_guard lock(m_lock);
        if (!m_flowing || m_frames.empty()) {
            m_flowing = false;
            return false;
        }
        frame = m_frames.front();
        m_frames.pop_front();
        return true;
    }

    void Clear() {
        std::lock_guard lock(m_lock);
        m_frames.clear();
        m_flowing = false;
    }

private:
    std::mutex m_lock;
    std::deque<Frame> m_frames;
    bool m_flowing = false;
};

// Applies a level in percent to samples in place.
void ApplyLevel(int16_t* samples, size_t count, int percent) {
    if (percent >= 100)
        return;
    for (size_t i = 0; i < count; ++i)
        samples[i] = static_cast<int16_t>(samples[i] * percent / 100);
}

QAudioFormat SpeechFormat() {
    QAudioFormat format;
    format.setSampleRate(sonvera::kSampleRate);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Int16);
    return format;
}

// The devices of a direction, the system's default first.
QList<QAudioDevice> DevicesOf(int direction) {
    const bool capture = direction == sonvera::kCapture;
    QList<QAudioDevice> all = capture ? QMediaDevices::audioInputs() : QMediaDevices::audioOutputs();
    const QAudioDevice preferred = capture ? QMediaDevices::defaultAudioInput() : QMediaDevices::defaultAudioOutput();
    QList<QAudioDevice> out;
    if (!preferred.isNull())
        out << preferred;
    for (const QAudioDevice& d : all)
        if (d.id() != preferred.id())
            out << d;
    return out;
}

class SonveraEngine final : public IAudioEngine {
public:
    explicit SonveraEngine(IAudioSink* sink) : m_sink(sink) {
        m_encoder = Encoder_Interface_init(0);
        m_decoder = Decoder_Interface_init();
        m_thread.setObjectName(QStringLiteral("sonvera"));
        m_context.moveToThread(&m_thread);
        m_thread.start();
    }

    bool IsValid() const { return m_encoder && m_decoder; }

    unsigned GetDeviceCount(int direction) override { return static_cast<unsigned>(DevicesOf(direction).size()); }

    const char16_t* GetDeviceName(int index, int direction) override {
        const QList<QAudioDevice> devices = DevicesOf(direction);
        const QString name = index >= 0 && index < devices.size() ? devices.at(index).description() : QString();
        std::u16string& kept = direction == sonvera::kCapture ? m_captureName : m_playbackName;
        kept.assign(reinterpret_cast<const char16_t*>(name.utf16()), static_cast<size_t>(name.size()));
        return kept.c_str();
    }

    int Open(int captureIndex, int playbackIndex) override {
        const QList<QAudioDevice> inputs = DevicesOf(sonvera::kCapture);
        const QList<QAudioDevice> outputs = DevicesOf(sonvera::kPlayback);
        std::lock_guard lock(m_deviceLock);
        m_captureDevice = captureIndex >= 0 && captureIndex < inputs.size() ? inputs.at(captureIndex) : QAudioDevice();
        m_playbackDevice =
            playbackIndex >= 0 && playbackIndex < outputs.size() ? outputs.at(playbackIndex) : QAudioDevice();
        m_opened = true;
        return !m_captureDevice.isNull() && !m_playbackDevice.isNull();
    }

    void Release() override {
        Stop();
        // The devices go with the thread they live on (an engine's end: the client keeps its
        // engine and never gets here).
        QMetaObject::invokeMethod(
            &m_context,
            [this] {
                deleteDevices();
                QThread::currentThread()->quit();
            },
            Qt::QueuedConnection);
        if (!m_thread.wait(5000))
            qWarning("audio engine: its thread did not end within 5 s");
        delete this;
    }

    void Start() override {
        QAudioDevice capture, playback;
        {
            std::lock_guard lock(m_deviceLock);
            capture = m_opened ? m_captureDevice : QMediaDevices::defaultAudioInput();
            playback = m_opened ? m_playbackDevice : QMediaDevices::defaultAudioOutput();
        }
        m_running = true;
        QMetaObject::invokeMethod(
            &m_context, [this, capture, playback] { startDevices(capture, playback); }, Qt::QueuedConnection);
    }

    void Stop() override {
        m_running = false;
        m_jitter.Clear();
        QMetaObject::invokeMethod(
            &m_context, [this] { stopDevices(); }, Qt::QueuedConnection);
    }

    void SetOutputLevel(int percent, int mute) override { m_outputLevel = mute ? 0 : std::clamp(percent, 0, 100); }
    void SetInputLevel(int percent) override { m_inputLevel = std::clamp(percent, 0, 100); }

    void Play(const char* data, int length) override {
        if (!m_running || !data || length <= 0)
            return;
        const auto* bytes = reinterpret_cast<const unsigned char*>(data);
        // The decoder is told no length: it reads as many bytes as the header's mode says.
        for (int pos = 0; pos < length;) {
            const int size = sonvera::SpeechFrameSize(bytes[pos]);
            if (size == 0 || length - pos < size)
                return;
            Frame frame;
            {
                std::lock_guard lock(m_decodeLock);
                Decoder_Interface_Decode(m_decoder, bytes + pos, frame.data(), 0);
            }
            m_jitter.Push(frame);
            pos += size;
        }
    }

private:
    ~SonveraEngine() {
        Encoder_Interface_exit(m_encoder);
        Decoder_Interface_exit(m_decoder);
    }

    // On the engine's thread from here on.
    //
    // A device, once made, stays and is only stopped and started again. Qt's PulseAudio sink
    // asks the server to drain its stream whenever it runs dry and does not take the request
    // back when it stops: the answer can reach the sink after its stop. A sink deleted by then,
    // as at a hang-up (the peer's sound ends, the speaker runs dry, the call stops), crashed the
    // program now and then in the sound library's thread.
    void startDevices(const QAudioDevice& capture, const QAudioDevice& playback) {
        if (!m_running)
            return;
        if (!m_input && !capture.isNull()) {
            if (!m_source || m_sourceMadeFor != capture) {
                retire(std::exchange(m_source, nullptr));
                m_source = new QAudioSource(capture, SpeechFormat());
                m_sourceMadeFor = capture;
            }
            // Asked for at every start: a device keeps the size the server granted last time and
            // would ask for that, a quarter less each time.
            m_source->setBufferSize(2 * kBlockBytes);
            m_input = m_source->start();
            if (m_input) {
                QObject::connect(m_input, &QIODevice::readyRead, &m_context, [this] { captured(); });
                m_largestChunk = 0;
                m_pace = startClock(20, [this] { sendFrame(); });
            } else {
                qWarning("audio engine: the microphone \"%s\" cannot be opened", qPrintable(capture.description()));
                m_source->stop();
            }
        }
        if (!m_output && !playback.isNull()) {
            if (!m_sinkDevice || m_sinkMadeFor != playback) {
                retire(std::exchange(m_sinkDevice, nullptr));
                m_sinkDevice = new QAudioSink(playback, SpeechFormat());
                m_sinkMadeFor = playback;
            }
            m_sinkDevice->setBufferSize(5 * kBlockBytes);
            m_output = m_sinkDevice->start();
            if (m_output) {
                m_feed = startClock(10, [this] { feedSpeaker(); });
            } else {
                qWarning("audio engine: the speaker \"%s\" cannot be opened", qPrintable(playback.description()));
                stopPlayback();
            }
        }
    }

    template <class Tick> QTimer* startClock(int ms, Tick tick) {
        auto* clock = new QTimer();
        clock->setTimerType(Qt::PreciseTimer);
        QObject::connect(clock, &QTimer::timeout, &m_context, tick);
        clock->start(ms);
        return clock;
    }

    // The pointers are cleared before the devices stop, so that an order that comes meanwhile
    // finds nothing to stop twice; a device's stop ends the stream it handed out.
    void stopDevices() {
        delete std::exchange(m_pace, nullptr);
        if (std::exchange(m_input, nullptr))
            m_source->stop();
        m_pending.clear();
        stopPlayback();
    }

    void stopPlayback() {
        delete std::exchange(m_feed, nullptr);
        m_output = nullptr;
        if (m_sinkDevice)
            m_sinkDevice->stop();
    }

    // A device of another choice than the one now wanted (a new default, say) stays a while
    // after it stopped; one that stopped long ago is past every late answer and goes.
    template <class Device> void retire(Device* device) {
        std::erase_if(m_retired, [](const Retired& r) { return r.kept.hasExpired(); });
        if (device)
            m_retired.push_back(Retired{std::unique_ptr<QObject>(device), QDeadlineTimer(kRetiredMs)});
    }

    void deleteDevices() {
        stopDevices();
        delete std::exchange(m_source, nullptr);
        delete std::exchange(m_sinkDevice, nullptr);
        m_retired.clear();
    }

    // The speaker takes what the jitter buffer holds, as far as its own buffer has room; when
    // nothing waits, the device plays silence by itself.
    void feedSpeaker() {
        Frame frame;
        while (m_output && m_sinkDevice->bytesFree() >= kBlockBytes && m_jitter.Take(frame)) {
            ApplyLevel(frame.data(), frame.size(), m_outputLevel.load());
            m_output->write(reinterpret_cast<const char*>(frame.data()), kBlockBytes);
        }
    }

    // A microphone delivers in chunks of its own size (some of seconds); the frames leave one
    // per tick of the 20 ms clock instead, so that the peer's jitter buffer sees speech pace.
    void captured() {
        if (!m_input)
            return;
        const QByteArray chunk = m_input->readAll();
        m_pending += chunk;
        m_largestChunk = std::max(m_largestChunk, (chunk.size() + kBlockBytes - 1) / kBlockBytes);
    }

    void sendFrame() {
        // More waiting than one chunk brings means the clock runs behind the microphone's:
        // the oldest go rather than the delay growing.
        const qsizetype excess = m_pending.size() / kBlockBytes - (m_largestChunk + 2);
        if (excess > 0)
            m_pending.remove(0, excess * kBlockBytes);
        if (m_pending.size() < kBlockBytes)
            return;
        // The encoder may write into its input: it gets a copy, which also carries the level.
        Frame speech;
        std::memcpy(speech.data(), m_pending.constData(), kBlockBytes);
        m_pending.remove(0, kBlockBytes);
        ApplyLevel(speech.data(), speech.size(), m_inputLevel.load());
        unsigned char out[64];
        const int n = Encoder_Interface_Encode(m_encoder, MR122, speech.data(), out, 0);
        if (n > 0 && m_sink && m_running)
            m_sink->OnAudioData(reinterpret_cast<const char*>(out), n);
    }

    static constexpr qsizetype kBlockBytes = sonvera::kFrameSamples * 2;
    static constexpr int kRetiredMs = 60000;

    IAudioSink* m_sink;
    void* m_encoder = nullptr;
    void* m_decoder = nullptr;
    std::mutex m_decodeLock;
    JitterBuffer m_jitter;
    std::atomic<bool> m_running{false};
    std::atomic<int> m_outputLevel{100};
    std::atomic<int> m_inputLevel{100};

    std::mutex m_deviceLock;
    bool m_opened = false;
    QAudioDevice m_captureDevice, m_playbackDevice;
    std::u16string m_captureName, m_playbackName;

    QThread m_thread;
    QObject m_context;
    // Owned by the engine's thread; the devices each was made for.
    struct Retired {
        std::unique_ptr<QObject> device;
        QDeadlineTimer kept;
    };
    std::vector<Retired> m_retired;
    QAudioDevice m_sourceMadeFor, m_sinkMadeFor;
    QAudioSource* m_source = nullptr;
    QIODevice* m_input = nullptr;
    QByteArray m_pending;
    qsizetype m_largestChunk = 0;
    QTimer* m_pace = nullptr;
    QAudioSink* m_sinkDevice = nullptr;
    QIODevice* m_output = nullptr;
    QTimer* m_feed = nullptr;
};

} // namespace

extern "C" __attribute__((visibility("default"))) IAudioEngine* SonveraCreateEngine(IAudioSink* sink) {
    auto* engine = new SonveraEngine(sink);
    if (!engine->IsValid()) {
        engine->Release();
        return nullptr;
    }
    return engine;
}
