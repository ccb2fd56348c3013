/*
 * Records and plays sound through ports obtained from the audio backend, keeping a few buffers in
 * flight. While recording, each filled buffer is copied into a list and another is queued until
 * Stop; GetWave joins the list into one sound. While playing, each finished buffer queues the next
 * piece of the sound, and the end is posted to the owner. Open must precede Record or Play, and
 * m_lock guards the state shared with the ports' callbacks.
 */
#include "media/wave_device.h"

#include "media/audio_backend.h"
#include "platform/messages.h"

#include <algorithm>

namespace {

// Closes the port of a recorder or player that was stopped (stopped: with success).
template <class Port> bool CloseAfterStop(bool stopped, Port& port, bool& open, QString& error) {
    // The port is closed even when the stop failed, and the result is then still false. A failed
    // close leaves open true, so that Close can be tried again.
    const bool closed = port.Close();
    if (!closed)
        error = port.ErrorText();
    open = !closed;
    return stopped && closed;
}

} // namespace

// --- devices ------------------------------------------------------------------------------------

bool CWaveDevice::IsOutputFormat(const CWave& wave) const {
    return Audio().DeviceTakes(false, m_id, wave.GetFormat());
}

bool CWaveDevice::IsInputFormat(const CWave& wave) const {
    return Audio().DeviceTakes(true, m_id, wave.GetFormat());
}

std::unique_ptr<WaveOutPort> MakeAudioSinkPort() {
    return Audio().MakeSinkPort();
}

std::unique_ptr<WaveInPort> MakeAudioSourcePort() {
    return Audio().MakeSourcePort();
}

// --- recording ----------------------------------------------------------------------------------

CWaveIn::CWaveIn() = default;

// The port's callback holds this object's pointer, so the port is stopped and closed before the
// members go.
CWaveIn::~CWaveIn() {
    Close();
}

void CWaveIn::SetPort(std::unique_ptr<WaveInPort> port) {
    Close();
    m_port = std::move(port);
}

void CWaveIn::SetWaveFormat(const WaveFormat& format) {
    // Block align and byte rate are derived anew and earlier samples dropped. A port that is
    // already open keeps its format, since Open then returns early.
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
    // Ends an earlier recording while m_stopping is set, so that its returning buffers are not
    // queued again; only then are the flag and the list cleared.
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
    // Two buffers, so that one can fill while the other is being copied. At 4096 bytes of 8000 Hz
    // mono 16-bit sound, each holds 2048 samples, about a quarter of a second.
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
        // Keeps whole samples: 321 bytes at an align of 2 are stored as 160 samples. A buffer
        // shorter than one sample is dropped, yet another is still queued.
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
        // Set before Reset, so that a buffer handed back by it is stored but not queued again. The
        // lock is released first because OnFilled takes it.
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
        // Sized by the current align, so the format must still be the one the blocks were recorded
        // with. The list is kept: a second call gives the same sound, and a call during recording
        // gives what has arrived so far.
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
    // FinishIfOverLocked posts under this lock, so once this returns no new notice is posted to
    // the previous owner.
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
    // first and last count samples, last excluded; a negative value means the start or the end of
    // the sound. With an align of 2, Play(100, 500) covers bytes 200 to 1000.
    m_position = uint32_t(first < 0 ? 0 : std::min<int64_t>(first * align, length));
    m_end = uint32_t(last < 0 ? length : std::min<int64_t>(last, m_wave.GetNumSamples()) * align);
    bool ok = m_open;
    if (!ok)
        m_error = QStringLiteral("The player is not open.");
    for (int i = 0; ok && i < kBuffers && m_position < m_end; ++i)
        ok = QueueNextLocked();
    // After a failure nothing more is queued, but pieces already with the port still finish. If
    // there are none, the call below posts the notice at once, as it does for an empty range.
    if (!ok)
        m_end = m_position;
    FinishIfOverLocked();
    return ok;
}

bool CWaveOut::QueueNextLocked() {
    // The caller holds m_lock. The comparison keeps the unsigned difference from wrapping when the
    // position lies past the end.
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
    // The next piece is queued before the check for the end, so the count does not rest at 0 while
    // samples remain. If queuing fails, the end moves up to the position and playback runs out.
    if (m_position < m_end && !QueueNextLocked())
        m_end = m_position;
    FinishIfOverLocked();
}

void CWaveOut::FinishIfOverLocked() {
    // Over when nothing is queued and nothing is left to queue. Clearing m_playing before the post
    // keeps it to one notice for each Play, though both Stop and OnBufferDone come here.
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
        // With no samples left to queue, a buffer finishing during Reset does not bring in
        // another. The lock is released before Reset because OnBufferDone takes it.
        m_end = m_position;
    }
    const bool ok = m_port->Reset();
    if (!ok)
        m_error = m_port->ErrorText();
    std::lock_guard lock(m_lock);
    // Posts the notice if the callbacks have not done so; if a buffer is still counted as queued,
    // its OnBufferDone will post it.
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
