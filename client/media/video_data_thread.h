#pragma once

// The call media thread: one UDP socket of its own, bound from the client port base + 4 and
// published in the port registry as the media port, so that the session socket relays the
// server's call packets to it. It answers the call set-up, learns the public address from the
// rendezvous host when the peer stays silent, and carries the call's audio frames straight to and
// from the peer. The chat window writes the call record and the audio engine's capture thread
// queues frames; both take the lock the thread takes for its own work on them.

#include "core/worker_thread.h"
#include "media/video_data_core.h"
#include "media/audio_sink.h"
#include "media/call_ports.h"
#include "transfer/transfer_context.h"

#include <QByteArray>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

class QThread;

class CVideoDataThread : public MediaThread, public AudioPacketQueue {
public:
    struct Timing {
        // A probe goes out when no audio came this long after an arming.
        int probeMs = 1000;
    };
    // Plays one received frame; called on the media thread.
    using AudioPlayer = std::function<void(const QByteArray& frame)>;

    explicit CVideoDataThread(TransferContext context);
    ~CVideoDataThread() override;
    CVideoDataThread(const CVideoDataThread&) = delete;
    CVideoDataThread& operator=(const CVideoDataThread&) = delete;

    // Before Start.
    void SetTiming(const Timing& timing) { m_timing = timing; }
    // Starts the thread, which binds its socket there and then publishes its port; returns without
    // waiting for the bind. False when it already runs.
    bool Start();
    // WM_THREAD_STOP, waiting at most 5 s (then logged and abandoned). True when it ended.
    bool Stop();
    // The bound port, once bound (waited for here); 0 while not running or when none was free.
    uint16_t Port() const { return m_port.Get(); }

    // The audio engine's play; none while no engine exists (received audio is then dropped).
    // Once this returns with none, the old player is no longer called.
    void SetAudioPlayer(AudioPlayer player);

    // MediaThread (the chat window, UI thread).
    void SetCallFields(int32_t ownUid, int32_t peerUid, uint32_t callId) override;
    void PostThreadMessage(uint32_t msg) override;
    void EndCall() override;

    // AudioPacketQueue (the audio engine's capture thread, through the application's sink).
    void QueueAudioPacket(const QByteArray& frame) override;
    QObject* MessageTarget() override;

    // A copy of the call record, and the frames waiting to be sent.
    VideoDataCore::CallRecord CallRecord() const;
    int QueuedAudioCount() const;
    // Datagrams the thread has read and dealt with, whatever it made of them.
    int HandledDatagrams() const;

private:
    struct Shared;
    class Worker;

    TransferContext m_context;
    Timing m_timing;
    std::shared_ptr<Shared> m_shared;
    QThread* m_thread = nullptr;
    Worker* m_worker = nullptr;
    BoundPort m_port;
};
