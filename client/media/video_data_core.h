#pragma once

// The logic of the call media thread without its socket and timers: the call record, what each
// received datagram and thread message does to it, the probe timer's arming, and the audio queue.
// It answers with a step (datagrams to send, a frame to play, timers to set or kill) that the
// thread carries out. Not locked itself: the thread guards it with one lock, which the chat
// window and the audio engine's capture thread take too.

#include <QByteArray>
#include <QHostAddress>
#include <QSet>
#include <cstdint>
#include <optional>
#include <vector>

// Thread messages of the media thread besides WM_MEDIA_SEND_604 (chat/chat_voice.h) and
// WM_MEDIA_SEND_AUDIO (media/audio_sink.h).
inline constexpr uint32_t WM_MEDIA_SEND_504 = 1825;
inline constexpr uint32_t WM_MEDIA_SEND_507 = 1826;
inline constexpr uint32_t WM_MEDIA_SEND_VIDEO = 1827;
inline constexpr uint32_t WM_MEDIA_SEND_607 = 1832;

// The rendezvous host answers probes on this UDP port.
inline constexpr uint16_t kRendezvousPort = 1199;

struct MediaDatagram {
    QByteArray bytes;
    // To the messaging server (host and port unused), else to host:port, counted as sent traffic.
    bool toServer = false;
    QHostAddress host;
    uint16_t port = 0;
};

struct MediaStep {
    std::vector<MediaDatagram> sends;
    // A received frame for the audio engine's play.
    std::optional<QByteArray> play;
    // The probe timer to start (0: none) and the timers to stop.
    int armTimer = 0;
    std::vector<int> killTimers;
};

class VideoDataCore {
public:
    struct CallRecord {
        uint32_t fromUid = 0; // the own side
        uint32_t toUid = 0;   // the peer
        uint32_t callId = 0;
        QHostAddress peer;
        uint16_t peerPort = 0;
        bool active = false;
    };

    // Where probes go; a null host sends none.
    void SetRendezvous(const QHostAddress& host, uint16_t port);

    // The chat window's accept: a call with these ids starts (or goes on, with the same ids).
    void SetCallFields(uint32_t ownUid, uint32_t peerUid, uint32_t callId);
    // The chat window ended the call: the record, the probe and the queued frames go.
    void EndCall();
    const CallRecord& Record() const { return m_record; }

    // relay: the datagram came from this client's session socket (the server's packets for
    // this thread); otherwise it came straight from another host or program.
    MediaStep OnDatagram(const QByteArray& data, const QHostAddress& from, uint16_t fromPort, bool relay);
    MediaStep OnTimer(int id);
    // WM_MEDIA_SEND_504/507/604/607/AUDIO/VIDEO.
    MediaStep OnMessage(uint32_t msg);

    // A captured frame, tagged with the record's ids, joins the audio queue.
    void QueueAudioPacket(const QByteArray& frame);
    int QueuedAudioCount() const { return static_cast<int>(m_audio.size()); }

private:
    // Starts the record for a call the server announced with ids seen from the other side.
    void TakeCall(uint32_t packetFrom, uint32_t packetTo, uint32_t callId);
    // The relayed packet's address and second port become the peer's endpoint.
    void TakeAnnouncedPeer(const QString& address, uint32_t port);
    bool IsAnnounced(const QHostAddress& from) const;
    void ArmProbe(MediaStep& step);
    void SendSignal(uint16_t type, MediaStep& step);

    MediaStep OnProbeReply(const QByteArray& data, const QHostAddress& from, uint16_t fromPort);
    MediaStep OnAudio(const QByteArray& data, const QHostAddress& from, uint16_t fromPort);

    CallRecord m_record;
    // The IPv4 addresses the server named for the peer during this call.
    QSet<quint32> m_announced;
    // Each side answers the other's 507 and 607 once per call, so the exchange ends.
    bool m_sent507 = false;
    bool m_sent607 = false;
    int m_probeTimer = 0;
    int m_lastTimerId = 0;
    QHostAddress m_rendezvous;
    uint16_t m_rendezvousPort = kRendezvousPort;
    std::vector<QByteArray> m_audio;
};
