#pragma once

// What the outside audio engine calls with each recorded frame. The engine calls it on its own
// threads: it only hands the frame to the media thread's locked queue and posts that thread a
// message, never touching the UI thread's objects.

#include "outside/sonvera/sonvera.h"

#include <QByteArray>
#include <QObject>
#include <atomic>
#include <cstdint>

// The media thread asks itself to send the queued audio.
inline constexpr uint32_t WM_MEDIA_SEND_AUDIO = 1833;

// What the sink needs of the media thread: its lock-guarded audio queue and where its messages go.
class AudioPacketQueue {
public:
    virtual ~AudioPacketQueue() = default;
    virtual void QueueAudioPacket(const QByteArray& frame) = 0; // any thread
    virtual QObject* MessageTarget() = 0;
};

class CAudioSink : public IAudioSink {
public:
    // Set on the UI thread when the engine is made and the media thread started; read by the
    // engine's threads.
    void SetEngine(void* engine) { m_engine.store(engine); }
    void SetMediaThread(AudioPacketQueue* thread) { m_mediaThread.store(thread); }

    // With an engine and a media thread: queues the frame and posts WM_MEDIA_SEND_AUDIO. Always 1.
    int OnAudioData(const char* data, int length) override;
    int OnAudioNotify(int, intptr_t) override { return 1; }

private:
    std::atomic<void*> m_engine{nullptr};
    std::atomic<AudioPacketQueue*> m_mediaThread{nullptr};
};
