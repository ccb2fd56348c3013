#pragma once

// Recording and playing PCM sound on the audio devices. A recorder fills a chain of buffers from
// the input device; a player writes a sound through three rotating buffers and tells its owner
// once when the sound is over. The devices are reached through ports (Qt Multimedia's source and
// sink on an audio thread of their own, from the audio library, or a test's fake); a port hands finished buffers back on
// its own thread, which never waits on the user-interface thread.

#include "media/wave.h"

#include <QPointer>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QObject;

// Posted to the player's owner (wParam 0, lParam 0) when a play is over.
inline constexpr unsigned WM_VOICE_PLAY_DONE = 1844;

class CWaveDevice {
public:
    // -1: the system's default device.
    explicit CWaveDevice(int id = -1) : m_id(id) {}
    int GetId() const { return m_id; }

    // Whether the device exists and takes the wave's format.
    bool IsOutputFormat(const CWave& wave) const;
    bool IsInputFormat(const CWave& wave) const;

private:
    int m_id = -1;
};

// The device side of a player: buffers are written in order and each is handed back through
// `done`, on the port's thread, once the device is finished with it (played or dropped by Reset).
// The last buffer written comes back only when it has been heard.
class WaveOutPort {
public:
    virtual ~WaveOutPort() = default;
    virtual bool Open(const CWaveDevice& device, const WaveFormat& format, std::function<void()> done) = 0;
    // The bytes stay the caller's until they come back.
    virtual bool Write(const uint8_t* data, int bytes) = 0;
    // Drops what is queued; every buffer comes back before Reset returns.
    virtual bool Reset() = 0;
    virtual bool Close() = 0;
    virtual QString ErrorText() const = 0;
};

// The device side of a recorder: empty buffers are added, filled in order and handed back through
// `filled` (its bytes, possibly fewer than its size when Reset returns it) on the port's thread.
class WaveInPort {
public:
    virtual ~WaveInPort() = default;
    virtual bool Open(const CWaveDevice& device, const WaveFormat& format,
                      std::function<void(const uint8_t* data, int bytes)> filled) = 0;
    virtual bool AddBuffer(int bytes) = 0;
    virtual bool Start() = 0;
    // Returns every buffer with what it holds before it returns.
    virtual bool Reset() = 0;
    virtual bool Close() = 0;
    virtual QString ErrorText() const = 0;
};

// The ports on Qt Multimedia's source and sink (media/audio_backend.h).
std::unique_ptr<WaveOutPort> MakeAudioSinkPort();
std::unique_ptr<WaveInPort> MakeAudioSourcePort();

class CWaveIn {
public:
    CWaveIn();
    virtual ~CWaveIn();
    CWaveIn(const CWaveIn&) = delete;
    CWaveIn& operator=(const CWaveIn&) = delete;

    // Another port than the audio source (before Open).
    void SetPort(std::unique_ptr<WaveInPort> port);

    void SetWaveFormat(const WaveFormat& format);
    void SetDevice(const CWaveDevice& device) { m_device = device; }
    bool Open();
    // Records into buffers of `bytes`; a previous recording is dropped.
    bool Record(int bytes = 4096);
    bool Stop();
    bool Close();
    bool IsOpen() const { return m_open; }

    int GetNumSamples() const;
    // The recording as one sound.
    CWave GetWave();
    QString GetError() const { return m_error; }

private:
    bool QueueBuffer();
    void OnFilled(const uint8_t* data, int bytes);

    std::unique_ptr<WaveInPort> m_port;
    CWave m_wave;
    CWaveDevice m_device;
    bool m_open = false;
    int m_bufferBytes = 4096;
    QString m_error;

    mutable std::mutex m_lock;
    bool m_stopping = true;
    std::vector<std::unique_ptr<CWaveBuffer>> m_recorded;
};

class CWaveOut {
public:
    static constexpr int kBufferBytes = 4096;
    static constexpr int kBuffers = 3;

    CWaveOut();
    virtual ~CWaveOut();
    CWaveOut(const CWaveOut&) = delete;
    CWaveOut& operator=(const CWaveOut&) = delete;

    // Another port than the audio sink (before Open).
    void SetPort(std::unique_ptr<WaveOutPort> port);

    void SetWave(const CWave& wave);
    void SetDevice(const CWaveDevice& device) { m_device = device; }
    void SetOwner(QObject* owner);
    bool Open();
    // Plays samples first to last (-1: the start, the end). The owner gets WM_VOICE_PLAY_DONE
    // once for every Play: when the sound is over, when it is stopped, and also when there is
    // nothing to play or the device refused the first buffer.
    bool Play(int first = -1, int last = -1);
    bool Stop();
    bool Close();
    bool IsOpen() const { return m_open; }
    bool IsPlaying() const;
    QString GetError() const { return m_error; }

private:
    // Called with m_lock held; false when the device refused the buffer.
    bool QueueNextLocked();
    void OnBufferDone();
    // Called with m_lock held: the play is over once nothing is queued and nothing remains.
    void FinishIfOverLocked();

    std::unique_ptr<WaveOutPort> m_port;
    CWave m_wave;
    CWaveDevice m_device;
    bool m_open = false;
    QString m_error;

    mutable std::mutex m_lock;
    QPointer<QObject> m_owner;
    uint32_t m_end = 0;
    uint32_t m_position = 0;
    int m_queued = 0;
    // Whether the current play still owes its owner the notice.
    bool m_playing = false;
};
