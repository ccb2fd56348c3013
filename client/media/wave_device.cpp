#include "media/wave_device.h"

#include "media/mixer.h"
#include "platform/messages.h"

#include <QAudioFormat>
#include <QAudioSink>
#include <QAudioSource>
#include <QDeadlineTimer>
#include <QMediaDevices>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstring>
#include <deque>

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

bool Takes(const QAudioDevice& device, const CWave& wave) {
    const WaveFormat& format = wave.GetFormat();
    return !device.isNull() && format.formatTag == 1 && device.isFormatSupported(AudioFormatOf(format));
}

QAudioDevice Pick(const QList<QAudioDevice>& devices, const QAudioDevice& fallback, int id) {
    if (id < 0)
        return fallback;
    return id < devices.size() ? devices.at(id) : QAudioDevice();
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

// Closes the port of a recorder or player that was stopped (stopped: with success).
template <class Port> bool CloseAfterStop(bool stopped, Port& port, bool& open, QString& error) {
    const bool closed = port.Close();
    if (!closed)
        error = port.ErrorText();
    open = !closed;
    return stopped && closed;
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
        m_id = MixerLevels::Instance().Subscribe([weak] {
            if (auto state = weak.lock()) {
                std::lock_guard lock(state->lock);
                if (state->thread)
                    state->thread->Post(state->apply);
            }
        });
    }
    ~LevelLink() {
        MixerLevels::Instance().Unsubscribe(m_id);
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

    // Stops the device and ends its thread: nothing comes back afterwards. False when none was open.
    bool CloseDevice() {
        if (!m_thread)
            return false;
        m_levels.reset();
        m_thread->Run([this] {
            m_device->stop();
            m_device = nullptr;
            m_io = nullptr;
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
        const QAudioDevice output = device.OutputDevice();
        if (output.isNull()) {
            SetError(kNoDevice);
            return false;
        }
        m_done = std::move(done);
        m_bytesPerSecond = std::max<int64_t>(format.avgBytesPerSec, 1);
        OpenDevice(
            "wave out", [&](QObject* parent) { return new QAudioSink(output, AudioFormatOf(format), parent); },
            [] { return MixerLevels::Instance().OutputGain(); });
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
        const QAudioDevice input = device.InputDevice();
        if (input.isNull()) {
            SetError(kNoDevice);
            return false;
        }
        m_filled = std::move(filled);
        OpenDevice(
            "wave in", [&](QObject* parent) { return new QAudioSource(input, AudioFormatOf(format), parent); },
            [] { return MixerLevels::Instance().InputGain(); });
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

} // namespace

// --- devices ------------------------------------------------------------------------------------

QAudioDevice CWaveDevice::OutputDevice() const {
    return Pick(QMediaDevices::audioOutputs(), QMediaDevices::defaultAudioOutput(), m_id);
}

QAudioDevice CWaveDevice::InputDevice() const {
    return Pick(QMediaDevices::audioInputs(), QMediaDevices::defaultAudioInput(), m_id);
}

bool CWaveDevice::IsOutputFormat(const CWave& wave) const {
    return Takes(OutputDevice(), wave);
}

bool CWaveDevice::IsInputFormat(const CWave& wave) const {
    return Takes(InputDevice(), wave);
}

std::unique_ptr<WaveOutPort> MakeAudioSinkPort() {
    return std::make_unique<SinkPort>();
}

std::unique_ptr<WaveInPort> MakeAudioSourcePort() {
    return std::make_unique<SourcePort>();
}

// --- recording ----------------------------------------------------------------------------------

CWaveIn::CWaveIn() = default;

CWaveIn::~CWaveIn() {
    Close();
}

void CWaveIn::SetPort(std::unique_ptr<WaveInPort> port) {
    Close();
    m_port = std::move(port);
}

void CWaveIn::SetWaveFormat(const WaveFormat& format) {
    m_wave.BuildFormat(format.channels, int(format.samplesPerSec), format.bitsPerSample);
}

bool CWaveIn::Open() {
    if (m_open)
        return true;
    if (!m_port)
        m_port = MakeAudioSourcePort();
    m_open =
        m_port->Open(m_device, m_wave.GetFormat(), [this](const uint8_t* data, int bytes) { OnFilled(data, bytes); });
    m_error = m_open ? QString() : m_port->ErrorText();
    return m_open;
}

bool CWaveIn::Record(int bytes) {
    if (!m_open) {
        m_error = QStringLiteral("The recorder is not open.");
        return false;
    }
    if (!Stop())
        return false;
    {
        std::lock_guard lock(m_lock);
        m_stopping = false;
        m_recorded.clear();
    }
    const WaveFormat format = m_wave.GetFormat();
    m_wave.BuildFormat(format.channels, int(format.samplesPerSec), format.bitsPerSample);
    m_bufferBytes = bytes;
    if (!QueueBuffer() || !QueueBuffer() || !m_port->Start()) {
        m_error = m_port->ErrorText();
        std::lock_guard lock(m_lock);
        m_stopping = true;
        return false;
    }
    return true;
}

bool CWaveIn::QueueBuffer() {
    return m_port->AddBuffer(m_bufferBytes);
}

void CWaveIn::OnFilled(const uint8_t* data, int bytes) {
    bool again = false;
    {
        std::lock_guard lock(m_lock);
        const int align = m_wave.GetFormat().blockAlign;
        if (align > 0 && bytes >= align) {
            auto buffer = std::make_unique<CWaveBuffer>();
            buffer->New(bytes / align, align);
            buffer->CopyBuffer(data, bytes / align, align);
            m_recorded.push_back(std::move(buffer));
        }
        again = !m_stopping;
    }
    if (again)
        QueueBuffer();
}

bool CWaveIn::Stop() {
    if (!m_open)
        return true;
    {
        std::lock_guard lock(m_lock);
        m_stopping = true;
    }
    if (!m_port->Reset()) {
        m_error = m_port->ErrorText();
        return false;
    }
    return true;
}

bool CWaveIn::Close() {
    return !m_open || CloseAfterStop(Stop(), *m_port, m_open, m_error);
}

int CWaveIn::GetNumSamples() const {
    std::lock_guard lock(m_lock);
    int64_t samples = 0;
    for (const auto& b : m_recorded)
        samples += b->GetNumSamples();
    return int(samples);
}

CWave CWaveIn::GetWave() {
    std::lock_guard lock(m_lock);
    const int align = m_wave.GetFormat().blockAlign;
    int64_t samples = 0;
    for (const auto& b : m_recorded)
        samples += b->GetNumSamples();
    std::unique_ptr<uint8_t[]> block;
    if (samples > 0 && align > 0) {
        block = std::make_unique<uint8_t[]>(size_t(samples * align));
        uint8_t* at = block.get();
        for (const auto& b : m_recorded) {
            std::memcpy(at, b->GetBuffer(), size_t(b->GetByteLength()));
            at += b->GetByteLength();
        }
    }
    m_wave.SetBuffer(std::move(block), int(samples));
    return m_wave;
}

// --- playing ------------------------------------------------------------------------------------

CWaveOut::CWaveOut() = default;

CWaveOut::~CWaveOut() {
    Close();
}

void CWaveOut::SetPort(std::unique_ptr<WaveOutPort> port) {
    Close();
    m_port = std::move(port);
}

void CWaveOut::SetWave(const CWave& wave) {
    // The device reads the samples in place: none may still be queued when they go.
    if (IsPlaying())
        Stop();
    m_wave = wave;
}

void CWaveOut::SetOwner(QObject* owner) {
    std::lock_guard lock(m_lock);
    m_owner = owner;
}

bool CWaveOut::Open() {
    if (m_open)
        return true;
    if (!m_port)
        m_port = MakeAudioSinkPort();
    m_open = m_port->Open(m_device, m_wave.GetFormat(), [this] { OnBufferDone(); });
    m_error = m_open ? QString() : m_port->ErrorText();
    return m_open;
}

bool CWaveOut::Play(int first, int last) {
    if (!Stop())
        return false;
    std::lock_guard lock(m_lock);
    m_playing = true;
    const int64_t align = m_wave.GetFormat().blockAlign;
    const int64_t length = m_wave.GetBufferLength();
    m_position = uint32_t(first < 0 ? 0 : std::min<int64_t>(first * align, length));
    m_end = uint32_t(last < 0 ? length : std::min<int64_t>(last, m_wave.GetNumSamples()) * align);
    bool ok = m_open;
    if (!ok)
        m_error = QStringLiteral("The player is not open.");
    for (int i = 0; ok && i < kBuffers && m_position < m_end; ++i)
        ok = QueueNextLocked();
    if (!ok)
        m_end = m_position;
    FinishIfOverLocked();
    return ok;
}

bool CWaveOut::QueueNextLocked() {
    const uint32_t chunk = std::min<uint32_t>(kBufferBytes, m_end > m_position ? m_end - m_position : 0);
    if (chunk == 0)
        return true;
    if (!m_port->Write(m_wave.GetBuffer() + m_position, int(chunk))) {
        m_error = m_port->ErrorText();
        return false;
    }
    m_position += chunk;
    ++m_queued;
    return true;
}

void CWaveOut::OnBufferDone() {
    std::lock_guard lock(m_lock);
    m_queued = std::max(0, m_queued - 1);
    if (m_position < m_end && !QueueNextLocked())
        m_end = m_position;
    FinishIfOverLocked();
}

void CWaveOut::FinishIfOverLocked() {
    if (!m_playing || m_queued > 0 || m_position < m_end)
        return;
    m_playing = false;
    platform::postMessage(m_owner, WM_VOICE_PLAY_DONE, 0, 0);
}

bool CWaveOut::Stop() {
    if (!m_open)
        return true;
    {
        std::lock_guard lock(m_lock);
        m_end = m_position;
    }
    const bool ok = m_port->Reset();
    if (!ok)
        m_error = m_port->ErrorText();
    std::lock_guard lock(m_lock);
    FinishIfOverLocked();
    return ok;
}

bool CWaveOut::Close() {
    return !m_open || CloseAfterStop(Stop(), *m_port, m_open, m_error);
}

bool CWaveOut::IsPlaying() const {
    std::lock_guard lock(m_lock);
    return m_queued > 0;
}
