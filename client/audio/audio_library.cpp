// The audio devices on Qt Multimedia, in the library the client loads at its first sound
// (media/audio_backend.h): the ports of the wave recorder and player, the device queries and the
// alert sounds.

#include "media/audio_backend.h"
#include "platform/kept_audio_sinks.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QAudioSource>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QMediaDevices>
#include <QSoundEffect>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QtDebug>
#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

QAudioFormat AudioFormatOf(const WaveFormat& format) {
    QAudioFormat qt;
    qt.setSampleRate(int(format.samplesPerSec));
    qt.setChannelCount(format.channels);
    qt.setSampleFormat(format.bitsPerSample == 8    ? QAudioFormat::UInt8
                       : format.bitsPerSample == 16 ? QAudioFormat::Int16
                       : format.bitsPerSample == 32 ? QAudioFormat::Int32
                                                    : QAudioFormat::Unknown);
    return qt;
}

bool Takes(const QAudioDevice& device, const WaveFormat& format) {
    return !device.isNull() && format.formatTag == 1 && device.isFormatSupported(AudioFormatOf(format));
}

QAudioDevice Pick(const QList<QAudioDevice>& devices, const QAudioDevice& fallback, int id) {
    if (id < 0)
        return fallback;
    return id < devices.size() ? devices.at(id) : QAudioDevice();
}

QAudioDevice OutputDevice(int id) {
    return Pick(QMediaDevices::audioOutputs(), QMediaDevices::defaultAudioOutput(), id);
}

QAudioDevice InputDevice(int id) {
    return Pick(QMediaDevices::audioInputs(), QMediaDevices::defaultAudioInput(), id);
}

// The client's mixer, as the entry was given it.
AudioServices& Services() {
    static AudioServices services;
    return services;
}

QString ErrorTextOf(QAudio::Error error) {
    switch (error) {
    case QAudio::NoError:
        return QString();
    case QAudio::OpenError:
        return QStringLiteral("The audio device could not be opened.");
    case QAudio::IOError:
        return QStringLiteral("The audio device failed while reading or writing.");
    case QAudio::UnderrunError:
        return QStringLiteral("The audio device ran out of data.");
    case QAudio::FatalError:
        return QStringLiteral("The audio device is not usable.");
    }
    return QString();
}

const QString kNoDevice = QStringLiteral("No audio device was found.");

// A thread with an event loop for one source or sink: the audio objects live and report there,
// so sound keeps flowing while the user-interface thread is busy. The callers may wait on it; it
// never waits on them.
class AudioThread {
public:
    explicit AudioThread(const char* name) {
        m_thread.setObjectName(QString::fromLatin1(name));
        m_context = new QObject;
        m_context->moveToThread(&m_thread);
        m_thread.start();
    }
    ~AudioThread() {
        Run([this] { delete m_context; });
        m_thread.quit();
        if (!m_thread.wait(5000))
            qWarning("audio thread did not end within 5 s");
    }
    QObject* Context() const { return m_context; }
    void Run(const std::function<void()>& work) {
        if (QThread::currentThread() == &m_thread)
            work();
        else
            QMetaObject::invokeMethod(m_context, work, Qt::BlockingQueuedConnection);
    }
    void Post(std::function<void()> work) {
        QMetaObject::invokeMethod(m_context, std::move(work), Qt::QueuedConnection);
    }

private:
    QThread m_thread;
    QObject* m_context = nullptr;
};

// Carries the mixer's level changes to an audio thread for as long as it is there: the mixer
// may call a listener it copied just before the port went.
class LevelLink {
public:
    explicit LevelLink(AudioThread& thread, std::function<void()> apply) : m_state(std::make_shared<State>()) {
        m_state->thread = &thread;
        m_state->apply = std::move(apply);
        std::weak_ptr<State> weak = m_state;
        m_id = Services().subscribe([weak] {
            if (auto state = weak.lock()) {
                std::lock_guard lock(state->lock);
                if (state->thread)
                    state->thread->Post(state->apply);
            }
        });
    }
    ~LevelLink() {
        Services().unsubscribe(m_id);
        std::lock_guard lock(m_state->lock);
        m_state->thread = nullptr;
    }

private:
    struct State {
        std::mutex lock;
        AudioThread* thread = nullptr;
        std::function<void()> apply;
    };
    std::shared_ptr<State> m_state;
    int m_id = 0;
};

// A port whose device (a sink or a source) lives on an audio thread of its own, at the mixer's
// level and following it.
template <class Interface, class Device> class AudioPort : public Interface {
public:
    QString ErrorText() const override {
        std::lock_guard lock(m_lock);
        return m_error;
    }

protected:
    void OpenDevice(const char* name, const std::function<Device*(QObject* parent)>& make,
                    std::function<float()> gain) {
        m_thread = std::make_unique<AudioThread>(name);
        m_thread->Run([&] {
            m_device = make(m_thread->Context());
            m_device->setVolume(gain());
        });
        m_levels = std::make_unique<LevelLink>(*m_thread, [this, gain] {
            if (m_device)
                m_device->setVolume(gain());
        });
    }

    // Stops the device and ends its thread: nothing comes back afterwards (a sink is kept a while,
    // see platform::KeptAudioSinks). False when none was open.
    bool CloseDevice() {
        if (!m_thread)
            return false;
        m_levels.reset();
        m_thread->Run([this] {
            m_device->stop();
            [[maybe_unused]] Device* device = std::exchange(m_device, nullptr);
            m_io = nullptr;
            // A source has no such late answer and goes with its thread.
            if constexpr (std::is_same_v<Device, QAudioSink>)
                platform::KeptAudioSinks::Keep(device);
        });
        m_thread.reset();
        return true;
    }

    void SetError(const QString& text) {
        std::lock_guard lock(m_lock);
        m_error = text;
    }

    std::unique_ptr<AudioThread> m_thread;
    std::unique_ptr<LevelLink> m_levels;
    // The audio thread's.
    Device* m_device = nullptr;
    QIODevice* m_io = nullptr;

    mutable std::mutex m_lock;
    QString m_error;
};

class SinkPort : public AudioPort<WaveOutPort, QAudioSink> {
public:
    ~SinkPort() override { Close(); }

    bool Open(const CWaveDevice& device, const WaveFormat& format, std::function<void()> done) override {
        Close();
        const QAudioDevice output = OutputDevice(device.GetId());
        if (output.isNull()) {
            SetError(kNoDevice);
            return false;
        }
        m_done = std::move(done);
        m_bytesPerSecond = std::max<int64_t>(format.avgBytesPerSec, 1);
        // Without a parent: Qt gives the sink's own implementation the same parent, and both
        // outlive the thread's objects (platform::KeptAudioSinks).
        OpenDevice(
            "wave out", [&](QObject*) { return new QAudioSink(output, AudioFormatOf(format)); },
            [] { return Services().outputGain(); });
        bool ok = false;
        m_thread->Run([&] {
            m_io = m_device->start();
            ok = m_io && m_device->error() == QAudio::NoError;
            SetError(ok ? QString() : ErrorTextOf(m_device->error()));
            auto* timer = new QTimer(m_thread->Context());
            QObject::connect(timer, &QTimer::timeout, timer, [this] { Pump(); });
            timer->start(10);
        });
        if (!ok)
            Close();
        return ok;
    }

    bool Write(const uint8_t* data, int bytes) override {
        if (!m_thread)
            return false;
        {
            std::lock_guard lock(m_lock);
            m_queue.push_back(Pending{data, bytes, 0});
        }
        m_thread->Post([this] { Pump(); });
        return true;
    }

    bool Reset() override {
        if (!m_thread)
            return true;
        m_thread->Run([this] {
            size_t dropped = 0;
            {
                std::lock_guard lock(m_lock);
                dropped = m_queue.size();
                m_queue.clear();
            }
            // What the sink still holds goes too: a stopped sound stops at once.
            m_device->stop();
            m_io = m_device->start();
            for (size_t i = 0; i < dropped; ++i)
                m_done();
        });
        return true;
    }

    bool Close() override {
        if (CloseDevice()) {
            std::lock_guard lock(m_lock);
            m_queue.clear();
        }
        return true;
    }

private:
    struct Pending {
        const uint8_t* data;
        int bytes;
        int written;
    };

    // On the audio thread: writes what the sink takes and hands back what it is done with.
    void Pump() {
        int finished = 0;
        {
            std::lock_guard lock(m_lock);
            // A sink that could not start again takes nothing: what is queued comes back at once.
            if (!m_io) {
                finished = int(m_queue.size());
                m_queue.clear();
            }
            while (!m_queue.empty()) {
                Pending& front = m_queue.front();
                if (front.written < front.bytes) {
                    const qint64 n = m_io->write(reinterpret_cast<const char*>(front.data) + front.written,
                                                 front.bytes - front.written);
                    if (n <= 0)
                        break;
                    front.written += int(n);
                    if (front.written < front.bytes)
                        break;
                    // The sink's buffer plays out within its length; a margin covers the
                    // server's own latency.
                    const int64_t held = std::max<int64_t>(0, m_device->bufferSize() - m_device->bytesFree());
                    m_heardBy = QDeadlineTimer(held * 1000 / m_bytesPerSecond + 300);
                }
                if (m_queue.size() > 1 || Heard()) {
                    m_queue.pop_front();
                    ++finished;
                    continue;
                }
                break;
            }
        }
        for (int i = 0; i < finished; ++i)
            m_done();
    }

    // Whether the sink has played all it was given.
    bool Heard() const {
        return m_device->bytesFree() >= m_device->bufferSize() || m_device->state() == QAudio::IdleState ||
               m_heardBy.hasExpired();
    }

    std::function<void()> m_done;
    int64_t m_bytesPerSecond = 1;
    // The audio thread's.
    QDeadlineTimer m_heardBy;

    std::deque<Pending> m_queue;
};

class SourcePort : public AudioPort<WaveInPort, QAudioSource> {
public:
    ~SourcePort() override { Close(); }

    bool Open(const CWaveDevice& device, const WaveFormat& format,
              std::function<void(const uint8_t*, int)> filled) override {
        Close();
        const QAudioDevice input = InputDevice(device.GetId());
        if (input.isNull()) {
            SetError(kNoDevice);
            return false;
        }
        m_filled = std::move(filled);
        OpenDevice(
            "wave in", [&](QObject* parent) { return new QAudioSource(input, AudioFormatOf(format), parent); },
            [] { return Services().inputGain(); });
        SetError(QString());
        return true;
    }

    bool AddBuffer(int bytes) override {
        if (!m_thread || bytes <= 0)
            return false;
        std::lock_guard lock(m_lock);
        m_headers.push_back(Header{QByteArray(bytes, '\0'), 0});
        return true;
    }

    bool Start() override {
        if (!m_thread)
            return false;
        bool ok = false;
        m_thread->Run([&] {
            m_io = m_device->start();
            ok = m_io && m_device->error() == QAudio::NoError;
            SetError(ok ? QString() : ErrorTextOf(m_device->error()));
            if (ok)
                QObject::connect(m_io, &QIODevice::readyRead, m_thread->Context(), [this] { Drain(false); });
        });
        return ok;
    }

    bool Reset() override {
        if (!m_thread)
            return true;
        m_thread->Run([this] {
            Drain(true);
            m_device->stop();
            m_io = nullptr;
        });
        return true;
    }

    bool Close() override {
        if (CloseDevice()) {
            std::lock_guard lock(m_lock);
            m_headers.clear();
        }
        return true;
    }

private:
    struct Header {
        QByteArray data;
        int filled;
    };

    // On the audio thread: fills the buffers in order; with all, hands every buffer back. Sound
    // waits for the buffer a finished one makes room for; at a stop, what none took is dropped.
    void Drain(bool all) {
        if (m_io)
            m_unread += m_io->readAll();
        for (;;) {
            std::vector<Header> done;
            {
                std::lock_guard lock(m_lock);
                qsizetype at = 0;
                while (at < m_unread.size() && !m_headers.empty()) {
                    Header& front = m_headers.front();
                    const qsizetype n = std::min<qsizetype>(m_unread.size() - at, front.data.size() - front.filled);
                    std::memcpy(front.data.data() + front.filled, m_unread.constData() + at, size_t(n));
                    front.filled += int(n);
                    at += n;
                    if (front.filled == front.data.size()) {
                        done.push_back(std::move(front));
                        m_headers.pop_front();
                    }
                }
                m_unread.remove(0, at);
                if (all) {
                    for (Header& h : m_headers)
                        done.push_back(std::move(h));
                    m_headers.clear();
                }
            }
            if (done.empty())
                break;
            for (const Header& h : done)
                m_filled(reinterpret_cast<const uint8_t*>(h.data.constData()), h.filled);
        }
        if (all)
            m_unread.clear();
    }

    std::function<void(const uint8_t*, int)> m_filled;
    // The audio thread's.
    QByteArray m_unread;

    std::deque<Header> m_headers;
};

class EffectPlayer final : public platform::SoundPlayer {
public:
    bool PlayAsync(const QString& path) override {
        if (!QFileInfo(path).isFile())
            return false;
        if (QMediaDevices::audioOutputs().isEmpty()) {
            if (!m_toldNoDevice) {
                m_toldNoDevice = true;
                qInfo("No audio output device: alert sounds are not played");
            }
            return false;
        }
        // One effect per file, kept so that a sound is not cut off when its caller returns.
        if (!m_effect || m_source != path) {
            m_effect = std::make_unique<QSoundEffect>();
            m_effect->setSource(QUrl::fromLocalFile(path));
            m_source = path;
        }
        m_effect->play();
        return true;
    }

private:
    std::unique_ptr<QSoundEffect> m_effect;
    QString m_source;
    bool m_toldNoDevice = false;
};

class MultimediaBackend final : public AudioBackend {
public:
    bool HasDevice(bool input) override {
        return input ? !QMediaDevices::audioInputs().isEmpty() : !QMediaDevices::audioOutputs().isEmpty();
    }
    bool DeviceTakes(bool input, int id, const WaveFormat& format) override {
        return Takes(input ? InputDevice(id) : OutputDevice(id), format);
    }
    std::unique_ptr<WaveOutPort> MakeSinkPort() override { return std::make_unique<SinkPort>(); }
    std::unique_ptr<WaveInPort> MakeSourcePort() override { return std::make_unique<SourcePort>(); }
    std::unique_ptr<platform::SoundPlayer> MakeSoundPlayer() override { return std::make_unique<EffectPlayer>(); }
};

} // namespace

extern "C" Q_DECL_EXPORT AudioBackend* vantrelAudioBackend(const AudioServices& services) {
    Services() = services;
    static MultimediaBackend backend;
    return &backend;
}
