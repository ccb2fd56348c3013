// The audio terminal on Qt Multimedia. One thread of its own owns the devices and makes every
// call to the agent: captured speech leaves in 20 ms blocks of 8000 Hz 16-bit mono, and every
// 200 ms the levels follow (the microphone's, and each speaker's who is being played). Blocks to
// play arrive on any thread and wait in a jitter-tolerant mix that the playback device drains.
//
// Choices of this terminal where the interface leaves them open:
// - The two values given at creation are the media id (low, high) that captured blocks carry.
// - Device ids (operation 32) are numbers the terminal hands out per direction the first time it
//   lists a device; they stay the device's for the terminal's life, whatever else is plugged in.
// - Open fails, with one log line, unless both ids name devices that are present and start; its
//   mode, rate and channel values are accepted but the format is always 8000 Hz mono.
// - Operation 9 gives the playback level (0..100) of the last 200 ms and a flags word: 0x1
//   capture running, 0x2 playback running, 0x4 file audio prepared and switched on.
// - Operations 13, 14 and 15 return the values kept by 10, 11 and 12.
// - File audio (23 prepare, 26 data, 24 stop, 25 switch) is mixed into what is played here;
//   data outside a prepared period is refused.

#include "outside/melvex/device_list.h"
#include "outside/melvex/melvex.h"
#include "outside/melvex/playback_mix.h"
#include "platform/kept_audio_sinks.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QAudioSource>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QIODevice>
#include <QMetaObject>
#include <QStringList>
#include <QThread>
#include <QTimer>
#include <QtEndian>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace melvex {
namespace {

constexpr int kBlockBytes = kBlockSamples * 2;
constexpr int kBlockMs = 1000 * kBlockSamples / kSampleRate;
constexpr int kReportMs = 200;
// After a stall (a slow agent, a busy machine) the synthetic clocks make up at most half a
// second; older blocks are skipped rather than delivered in one burst.
constexpr qint64 kMaxCatchUpBlocks = 25;
constexpr int kToneHz = 440;
constexpr double kToneAmplitude = 16384;

constexpr int kFlagCapture = 0x1;
constexpr int kFlagPlayback = 0x2;
constexpr int kFlagFileAudio = 0x4;

QAudioFormat SpeechFormat() {
    QAudioFormat format;
    format.setSampleRate(kSampleRate);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Int16);
    return format;
}

class Terminal final : public AudioTerminal {
public:
    Terminal(IAudioNetAgent* agent, int idLow, int idHigh)
        : m_agent(agent), m_mediaId{static_cast<uint32_t>(idLow), static_cast<uint32_t>(idHigh)} {
        m_thread.setObjectName(QStringLiteral("melvex"));
        m_context.moveToThread(&m_thread);
        m_thread.start();
    }

    void Release() override {
        if (QThread::currentThread() == &m_thread) {
            releaseFromCallback();
            return;
        }
        runOnThread([this] { releaseDevices(); });
        m_thread.quit();
        // Unbounded: once this returns, no call of the agent may still be running.
        m_thread.wait();
        delete this;
    }

    int Open(int mode, int captureId, int playbackId, int one, int rate, int channels) override {
        Q_UNUSED(mode)
        Q_UNUSED(one)
        Q_UNUSED(rate)
        Q_UNUSED(channels)
        const std::optional<DeviceEntry> capture = resolve(kCapture, captureId);
        const std::optional<DeviceEntry> playback = resolve(kPlayback, playbackId);
        QString error;
        if (!capture || !playback) {
            QStringList missing;
            if (!capture)
                missing << QStringLiteral("no capture device has id %1").arg(captureId);
            if (!playback)
                missing << QStringLiteral("no playback device has id %1").arg(playbackId);
            error = missing.join(QStringLiteral(", "));
            runOnThread([this] { stopDevices(); });
        } else {
            runOnThread([&] { startDevices(*capture, *playback, error); });
        }
        if (!error.isEmpty()) {
            qWarning("audio terminal: the devices cannot be opened: %s", qPrintable(error));
            return 0;
        }
        return 1;
    }

    int Close() override {
        runOnThread([this] { stopDevices(); });
        return 1;
    }

    int Command3() override { return 1; }
    int Command4() override { return 1; }
    int Command5(int, int) override { return 1; }
    int Command6(int, int) override { return 1; }

    int Send(intptr_t data, intptr_t length, intptr_t idLow, intptr_t idHigh, intptr_t, intptr_t, intptr_t) override {
        if (!data || length <= 0 || !m_playbackOpen)
            return 0;
        const uint64_t id = uint64_t(uint32_t(idLow)) | uint64_t(uint32_t(idHigh)) << 32;
        m_mix.Push(id, reinterpret_cast<const uint8_t*>(data), static_cast<size_t>(length));
        return 1;
    }

    int SetFrameValue(int value, int) override { return keep(m_frameValue, value); }

    int Query(int* first, int* second) override {
        if (first)
            *first = m_outputLevel;
        if (second)
            *second = (m_captureOpen ? kFlagCapture : 0) | (m_playbackOpen ? kFlagPlayback : 0) |
                      (m_mix.FileAudible() ? kFlagFileAudio : 0);
        return 1;
    }

    int SetValue10(int value) override { return keep(m_value10, value); }
    int SetValue11(int value) override { return keep(m_value11, value); }
    int SetValue12(int value) override { return keep(m_value12, value); }
    int GetValue13() override { return m_value10; }
    int GetValue14() override { return m_value11; }
    int GetValue15() override { return m_value12; }
    int Command16(int, int, int) override { return 1; }
    int Reserved17() override { return 0; }
    int Command18(int) override { return 1; }
    int SetValue19(int value) override { return keep(m_value19, value); }

    int SetVolume(int volume) override { return keep(m_volume, std::clamp(volume, 0, 99)); }

    int SetValue21(int value) override { return keep(m_value21, value); }
    int Reserved22() override { return 0; }

    int PrepareFileAudio() override {
        m_mix.PrepareFile();
        return 1;
    }
    int StopFileAudio() override {
        m_mix.StopFile();
        return 1;
    }
    int SetFileAudioSwitch(uint8_t on) override {
        m_mix.SetFileSwitch(on != 0);
        return 1;
    }
    int FileAudio(const void* data, int length) override {
        if (!data || length <= 0)
            return 0;
        return m_mix.PushFile(static_cast<const uint8_t*>(data), static_cast<size_t>(length)) ? 1 : 0;
    }

    // The devices are listed afresh by every call, so there is nothing to pick ahead of opening.
    int SelectBeforeOpen() override { return 1; }
    int Reserved28() override { return 0; }
    int Reserved29() override { return 0; }

    int DeviceCount(uint8_t direction) override {
        const QList<DeviceEntry> devices = ListDevices(direction);
        for (const DeviceEntry& device : devices)
            idOf(direction, device.key);
        return static_cast<int>(devices.size());
    }

    int FindDevice(const char16_t* name, uint8_t direction) override {
        if (!name)
            return -1;
        const QString wanted = QString::fromUtf16(name);
        const QList<DeviceEntry> devices = ListDevices(direction);
        for (qsizetype i = 0; i < devices.size(); ++i)
            if (devices.at(i).name == wanted)
                return static_cast<int>(i);
        return -1;
    }

    int DeviceId(int index, uint8_t direction) override {
        const QList<DeviceEntry> devices = ListDevices(direction);
        if (index < 0 || index >= devices.size())
            return -1;
        return idOf(direction, devices.at(index).key);
    }

    const char16_t* DeviceName(int index, uint8_t direction) override {
        static constexpr char16_t kNone[] = u"";
        if (!IsDirection(direction))
            return kNone;
        const QList<DeviceEntry> devices = ListDevices(direction);
        const QString name = index >= 0 && index < devices.size() ? devices.at(index).name : QString();
        std::lock_guard lock(m_idLock);
        std::u16string& kept = m_names[direction];
        kept.assign(reinterpret_cast<const char16_t*>(name.utf16()), static_cast<size_t>(name.size()));
        return kept.c_str();
    }

private:
    ~Terminal() = default;

    static int keep(std::atomic<int>& slot, int value) {
        slot = value;
        return 1;
    }

    template <class Work> void runOnThread(Work work) {
        if (QThread::currentThread() == &m_thread)
            work();
        else
            QMetaObject::invokeMethod(&m_context, work, Qt::BlockingQueuedConnection);
    }

    // The agent released the terminal from inside one of its calls: this thread cannot wait for
    // itself, so the application's thread waits for it to end and deletes the terminal then.
    void releaseFromCallback() {
        releaseDevices();
        m_thread.quit();
        if (QCoreApplication* app = QCoreApplication::instance()) {
            QMetaObject::invokeMethod(
                app,
                [this] {
                    m_thread.wait();
                    delete this;
                },
                Qt::QueuedConnection);
        } else {
            qWarning("audio terminal: released from its own thread without an application; it is not freed");
        }
    }

    int idOf(int direction, const QByteArray& key) {
        std::lock_guard lock(m_idLock);
        std::vector<QByteArray>& ids = m_ids[direction];
        const auto found = std::find(ids.begin(), ids.end(), key);
        if (found != ids.end())
            return static_cast<int>(found - ids.begin());
        ids.push_back(key);
        return static_cast<int>(ids.size() - 1);
    }

    std::optional<DeviceEntry> resolve(int direction, int id) {
        QByteArray key;
        {
            std::lock_guard lock(m_idLock);
            const std::vector<QByteArray>& ids = m_ids[direction];
            if (id < 0 || static_cast<size_t>(id) >= ids.size())
                return std::nullopt;
            key = ids[static_cast<size_t>(id)];
        }
        for (const DeviceEntry& device : ListDevices(direction))
            if (device.key == key)
                return device;
        return std::nullopt;
    }

    // On the terminal's thread from here on.

    void startDevices(const DeviceEntry& capture, const DeviceEntry& playback, QString& error) {
        stopDevices();
        // The speaker is made once per device and only stopped and started again; one made for
        // another device goes to the holder now, while nothing runs: a sink deleted there runs
        // this thread's events.
        if (m_sink && m_sinkMadeFor != playback.device)
            platform::KeptAudioSinks::Keep(std::exchange(m_sink, nullptr));
        if (capture.IsSynthetic()) {
            m_captureClock.start();
            m_captureTimer = startClock(kBlockMs, [this] { toneTick(); });
        } else if (!startSource(capture, error)) {
            stopDevices();
            return;
        }
        if (playback.IsSynthetic()) {
            m_playbackClock.start();
            m_playbackTimer = startClock(kBlockMs, [this] { discardTick(); });
        } else if (!startSink(playback, error)) {
            stopDevices();
            return;
        }
        m_reportTimer = startClock(kReportMs, [this] { reportTick(); });
        m_captureOpen = true;
        m_playbackOpen = true;
    }

    bool startSource(const DeviceEntry& capture, QString& error) {
        if (!capture.device.isFormatSupported(SpeechFormat())) {
            error = QStringLiteral("the capture device \"%1\" does not record 8000 Hz mono").arg(capture.name);
            return false;
        }
        m_source = new QAudioSource(capture.device, SpeechFormat());
        m_source->setBufferSize(4 * kBlockBytes);
        m_input = m_source->start();
        if (!m_input || m_source->error() != QAudio::NoError) {
            error = QStringLiteral("the capture device \"%1\" does not start").arg(capture.name);
            return false;
        }
        QObject::connect(m_input, &QIODevice::readyRead, &m_context, [this] { captured(); });
        return true;
    }

    bool startSink(const DeviceEntry& playback, QString& error) {
        if (!playback.device.isFormatSupported(SpeechFormat())) {
            error = QStringLiteral("the playback device \"%1\" does not play 8000 Hz mono").arg(playback.name);
            return false;
        }
        if (!m_sink) {
            m_sink = new QAudioSink(playback.device, SpeechFormat());
            m_sinkMadeFor = playback.device;
        }
        // Asked for at every start: a sink asks for what the server granted last time otherwise,
        // a quarter less each start.
        m_sink->setBufferSize(6 * kBlockBytes);
        m_output = m_sink->start();
        if (!m_output || m_sink->error() != QAudio::NoError) {
            error = QStringLiteral("the playback device \"%1\" does not start").arg(playback.name);
            return false;
        }
        m_playbackTimer = startClock(kBlockMs / 2, [this] { feedTick(); });
        return true;
    }

    template <class Tick> QTimer* startClock(int ms, Tick tick) {
        auto* clock = new QTimer();
        clock->setTimerType(Qt::PreciseTimer);
        QObject::connect(clock, &QTimer::timeout, &m_context, tick);
        clock->start(ms);
        return clock;
    }

    // May run inside a call of the agent made from one of these objects' signals: they are
    // stopped now and freed by the event loop (or at the thread's end), and the session count
    // tells the loops of the ticks to stop delivering. The speaker is only stopped: it stays for
    // the next opening.
    void stopDevices() {
        ++m_session;
        m_captureOpen = false;
        m_playbackOpen = false;
        for (QTimer** timer : {&m_captureTimer, &m_playbackTimer, &m_reportTimer})
            if (QTimer* t = std::exchange(*timer, nullptr)) {
                t->stop();
                t->deleteLater();
            }
        m_input = nullptr;
        if (QAudioSource* source = std::exchange(m_source, nullptr)) {
            source->stop();
            source->deleteLater();
        }
        m_output = nullptr;
        if (m_sink)
            m_sink->stop();
        m_pending.clear();
        m_mix.Clear();
        m_blocksCaptured = 0;
        m_blocksPlayed = 0;
        m_toneSample = 0;
        m_micPeak = 0;
        m_outputPeak = 0;
        m_outputLevel = 0;
        m_speakersListed = false;
    }

    // The terminal ends: its speaker outlives it and its thread (platform::KeptAudioSinks).
    void releaseDevices() {
        stopDevices();
        if (QAudioSink* sink = std::exchange(m_sink, nullptr))
            platform::KeptAudioSinks::Keep(sink);
    }

    // Blocks that the clock says are due since `clock` started, `done` of them delivered.
    static qint64 dueBlocks(const QElapsedTimer& clock, qint64& done) {
        qint64 due = clock.elapsed() / kBlockMs - done;
        if (due > kMaxCatchUpBlocks) {
            done += due - kMaxCatchUpBlocks;
            due = kMaxCatchUpBlocks;
        }
        return due;
    }

    void toneTick() {
        const unsigned session = m_session;
        for (qint64 due = dueBlocks(m_captureClock, m_blocksCaptured); due > 0 && session == m_session; --due) {
            char block[kBlockBytes];
            for (int i = 0; i < kBlockSamples; ++i) {
                const double phase = 2 * M_PI * kToneHz * m_toneSample / kSampleRate;
                qToLittleEndian<qint16>(static_cast<qint16>(std::lround(kToneAmplitude * std::sin(phase))),
                                        block + 2 * i);
                m_toneSample = (m_toneSample + 1) % kSampleRate;
            }
            deliver(block);
        }
    }

    void captured() {
        if (!m_input)
            return;
        m_pending += m_input->readAll();
        const unsigned session = m_session;
        qsizetype offset = 0;
        for (; m_pending.size() - offset >= kBlockBytes && session == m_session; offset += kBlockBytes)
            deliver(m_pending.constData() + offset);
        if (session == m_session)
            m_pending.remove(0, offset);
    }

    void deliver(const char* block) {
        for (int i = 0; i < kBlockSamples; ++i)
            m_micPeak = std::max(m_micPeak, std::abs(int(qFromLittleEndian<qint16>(block + 2 * i))));
        const int timeMs = static_cast<int>(m_blocksCaptured * kBlockMs);
        ++m_blocksCaptured;
        m_agent->OnAudioData(block, kBlockBytes, timeMs, timeMs + kBlockMs, m_mediaId, 0);
    }

    void mixOne(int16_t* block) {
        m_mix.MixBlock(block, m_volume);
        for (int i = 0; i < kBlockSamples; ++i)
            m_outputPeak = std::max(m_outputPeak, std::abs(int(block[i])));
    }

    // The synthetic device plays nothing but drains the mix at the pace a real one would.
    void discardTick() {
        for (qint64 due = dueBlocks(m_playbackClock, m_blocksPlayed); due > 0; --due) {
            int16_t block[kBlockSamples];
            mixOne(block);
            ++m_blocksPlayed;
        }
    }

    // Silence is written too when nobody speaks: the device then paces the mix (the file's
    // audio goes on at its speed) and never starves into a restart.
    void feedTick() {
        while (m_output && m_sink->bytesFree() >= kBlockBytes) {
            int16_t block[kBlockSamples];
            mixOne(block);
            char bytes[kBlockBytes];
            for (int i = 0; i < kBlockSamples; ++i)
                qToLittleEndian<qint16>(block[i], bytes + 2 * i);
            if (m_output->write(bytes, kBlockBytes) != kBlockBytes)
                break;
        }
    }

    void reportTick() {
        const unsigned session = m_session;
        m_outputLevel = LevelOf(m_outputPeak);
        m_outputPeak = 0;
        const int micLevel = LevelOf(m_micPeak);
        m_micPeak = 0;
        m_agent->OnVolumeReport(micLevel, 1);
        if (session != m_session)
            return;
        // The speakers' list goes out while anyone is heard, and once more empty when the last
        // has gone quiet, so that the receiver clears its display.
        const std::vector<std::pair<uint64_t, int>> levels = m_mix.TakeLevels();
        if (levels.empty() && !m_speakersListed)
            return;
        m_speakersListed = !levels.empty();
        // {int32 count, 4 bytes unread, count × {uint64 id, uint64 level}}
        std::vector<uint64_t> list(1 + 2 * levels.size());
        const int32_t count = static_cast<int32_t>(levels.size());
        std::memcpy(list.data(), &count, sizeof count);
        for (size_t i = 0; i < levels.size(); ++i) {
            list[1 + 2 * i] = levels[i].first;
            list[2 + 2 * i] = static_cast<uint64_t>(levels[i].second);
        }
        m_agent->OnVolumeReport(-1, reinterpret_cast<intptr_t>(list.data()));
    }

    IAudioNetAgent* const m_agent;
    const uint32_t m_mediaId[2];

    std::mutex m_idLock;
    std::vector<QByteArray> m_ids[2];
    std::u16string m_names[2];

    PlaybackMix m_mix;
    std::atomic<bool> m_captureOpen{false};
    std::atomic<bool> m_playbackOpen{false};
    std::atomic<int> m_outputLevel{0};
    std::atomic<int> m_volume{99};
    std::atomic<int> m_frameValue{0};
    std::atomic<int> m_value10{0};
    std::atomic<int> m_value11{0};
    std::atomic<int> m_value12{0};
    std::atomic<int> m_value19{0};
    std::atomic<int> m_value21{0};

    QThread m_thread;
    QObject m_context;
    // Owned by the terminal's thread.
    unsigned m_session = 0;
    QTimer* m_captureTimer = nullptr;
    QTimer* m_playbackTimer = nullptr;
    QTimer* m_reportTimer = nullptr;
    QAudioSource* m_source = nullptr;
    QIODevice* m_input = nullptr;
    QByteArray m_pending;
    QAudioSink* m_sink = nullptr;
    QAudioDevice m_sinkMadeFor;
    QIODevice* m_output = nullptr;
    QElapsedTimer m_captureClock;
    QElapsedTimer m_playbackClock;
    qint64 m_blocksCaptured = 0;
    qint64 m_blocksPlayed = 0;
    int m_toneSample = 0;
    int m_micPeak = 0;
    int m_outputPeak = 0;
    bool m_speakersListed = false;
};

} // namespace
} // namespace melvex

extern "C" __attribute__((visibility("default"))) AudioTerminal* CreateAudioTerminal(IAudioNetAgent* agent, int a,
                                                                                     int b, int one) {
    Q_UNUSED(one)
    if (!agent)
        return nullptr;
    return new melvex::Terminal(agent, a, b);
}
