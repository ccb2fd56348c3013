#include "media/video_data_core.h"

#include "media/audio_sink.h"
#include "media/call_ports.h"
#include "protocol/pack_presence.h"
#include "protocol/pack_types.h"
#include "protocol/pack_video.h"
#include "transport/messaging_server.h"

namespace {

const uint8_t* bytesOf(const QByteArray& data) {
    return reinterpret_cast<const uint8_t*>(data.constData());
}

template <class Pack> bool readPack(const QByteArray& data, Pack& pack) {
    return pack.Read(bytesOf(data), static_cast<uint32_t>(data.size())) != 0;
}

} // namespace

void VideoDataCore::SetRendezvous(const QHostAddress& host, uint16_t port) {
    m_rendezvous = host;
    m_rendezvousPort = port;
}

void VideoDataCore::SetCallFields(uint32_t ownUid, uint32_t peerUid, uint32_t callId) {
    const bool same =
        m_record.active && m_record.fromUid == ownUid && m_record.toUid == peerUid && m_record.callId == callId;
    if (same)
        return;
    m_record = CallRecord{};
    m_record.fromUid = ownUid;
    m_record.toUid = peerUid;
    m_record.callId = callId;
    m_record.active = true;
    m_announced.clear();
    m_sent507 = false;
    m_sent607 = false;
}

void VideoDataCore::EndCall() {
    // A tick of the probe timer still running finds no stored id and stops it.
    m_probeTimer = 0;
    m_record = CallRecord{};
    m_announced.clear();
    m_sent507 = false;
    m_sent607 = false;
    m_audio.clear();
}

void VideoDataCore::TakeCall(uint32_t packetFrom, uint32_t packetTo, uint32_t callId) {
    // The record keeps the own side first.
    SetCallFields(packetTo, packetFrom, callId);
}

void VideoDataCore::TakeAnnouncedPeer(const QString& address, uint32_t port) {
    m_record.peer = LiteralAddress(address);
    m_record.peerPort = port <= 65535 ? static_cast<uint16_t>(port) : 0;
    if (const quint32 v4 = Ipv4Of(m_record.peer))
        m_announced.insert(v4);
}

bool VideoDataCore::IsAnnounced(const QHostAddress& from) const {
    const quint32 v4 = Ipv4Of(from);
    return v4 != 0 && m_announced.contains(v4);
}

void VideoDataCore::ArmProbe(MediaStep& step) {
    // Without a rendezvous host there is nobody to ask for the public address.
    if (m_rendezvous.isNull())
        return;
    // A new arming replaces the last: only the newest timer can send the probe.
    if (m_probeTimer)
        step.killTimers.push_back(m_probeTimer);
    m_probeTimer = ++m_lastTimerId;
    step.armTimer = m_probeTimer;
}

void VideoDataCore::SendSignal(uint16_t type, MediaStep& step) {
    CPackVideo signal;
    signal.SetType(type);
    signal.SetFromUid(m_record.fromUid);
    signal.SetToUid(m_record.toUid);
    signal.SetCallId(m_record.callId);
    MediaDatagram d;
    d.bytes = signal.Serialize();
    d.toServer = true;
    step.sends.push_back(std::move(d));
    if (type == PT_VIDEO_MEDIA)
        m_sent507 = true;
    if (type == PT_CALL_MEDIA)
        m_sent607 = true;
}

MediaStep VideoDataCore::OnDatagram(const QByteArray& data, const QHostAddress& from, uint16_t fromPort, bool relay) {
    MediaStep step;
    int16_t type = 0;
    if (!PeekPacketType(bytesOf(data), static_cast<uint32_t>(data.size()), type))
        return step;
    switch (type) {
    case PT_PROBE:
        return OnProbeReply(data, from, fromPort);
    case PT_AUDIO_DATA:
        return OnAudio(data, from, fromPort);
    case PT_VIDEO_DATA: {
        // No renderer takes the frame; a sender the server named for this call becomes the peer.
        CPackVideoData frame;
        if (m_record.active && IsAnnounced(from) && readPack(data, frame)) {
            m_record.peer = from;
            m_record.peerPort = fromPort;
        }
        return step;
    }
    default:
        break;
    }

    // The rest are the server's, relayed by the session socket.
    if (!relay)
        return step;
    CPackVideo call;
    if (!readPack(data, call))
        return step;
    switch (type) {
    case PT_VIDEO_ACCEPT:
    case PT_CALL_ACCEPT:
        TakeCall(call.GetFromUid(), call.GetToUid(), call.GetCallId());
        TakeAnnouncedPeer(call.GetAddress(), call.GetPort2());
        if (type == PT_VIDEO_ACCEPT ? !m_sent507 : !m_sent607)
            SendSignal(type == PT_VIDEO_ACCEPT ? PT_VIDEO_MEDIA : PT_CALL_MEDIA, step);
        break;
    case PT_VIDEO_MEDIA:
    case PT_CALL_MEDIA:
    case PT_MEDIA_ADDRESS:
        // Outside a call there is nothing to set up.
        if (!m_record.active)
            break;
        TakeAnnouncedPeer(call.GetAddress(), call.GetPort2());
        if (type != PT_VIDEO_MEDIA)
            ArmProbe(step);
        if (type == PT_VIDEO_MEDIA && !m_sent507)
            SendSignal(PT_VIDEO_MEDIA, step);
        if (type == PT_CALL_MEDIA && !m_sent607)
            SendSignal(PT_CALL_MEDIA, step);
        break;
    default:
        break;
    }
    return step;
}

MediaStep VideoDataCore::OnProbeReply(const QByteArray& data, const QHostAddress& from, uint16_t fromPort) {
    MediaStep step;
    CPackIpAndPort reply;
    if (!m_record.active || m_rendezvous.isNull() || Ipv4Of(from) != Ipv4Of(m_rendezvous) ||
        fromPort != m_rendezvousPort || !readPack(data, reply))
        return step;
    CPackVideo address;
    address.SetType(PT_MEDIA_ADDRESS);
    address.SetFromUid(m_record.fromUid);
    address.SetToUid(m_record.toUid);
    address.SetCallId(m_record.callId);
    address.SetPort1(reply.GetPort());
    address.SetPort2(reply.GetPort());
    address.SetAddress(reply.GetIp());
    MediaDatagram d;
    d.bytes = address.Serialize();
    d.toServer = true;
    step.sends.push_back(std::move(d));
    return step;
}

MediaStep VideoDataCore::OnAudio(const QByteArray& data, const QHostAddress& from, uint16_t fromPort) {
    MediaStep step;
    CPackAudioData audio;
    // Only the peer of this call may speak in it: its ids, from an address the server named
    // (its port may differ behind address translation).
    if (!m_record.active || !readPack(data, audio) || audio.GetFromUid() != m_record.toUid ||
        audio.GetToUid() != m_record.fromUid || audio.GetCallId() != m_record.callId || !IsAnnounced(from))
        return step;
    m_record.peer = from;
    m_record.peerPort = fromPort;
    // The peer reaches us: no need to learn the public address.
    if (m_probeTimer) {
        step.killTimers.push_back(m_probeTimer);
        m_probeTimer = 0;
    }
    step.play = audio.GetFrame();
    return step;
}

MediaStep VideoDataCore::OnTimer(int id) {
    MediaStep step;
    step.killTimers.push_back(id);
    if (id != m_probeTimer)
        return step;
    m_probeTimer = 0;
    if (!m_record.active || m_rendezvous.isNull())
        return step;
    CPackBase probe;
    probe.SetType(PT_PROBE);
    MediaDatagram d;
    d.bytes = probe.Serialize();
    d.host = m_rendezvous;
    d.port = m_rendezvousPort;
    step.sends.push_back(std::move(d));
    return step;
}

MediaStep VideoDataCore::OnMessage(uint32_t msg) {
    MediaStep step;
    switch (msg) {
    case WM_MEDIA_SEND_504:
    case WM_MEDIA_SEND_507:
    case WM_MEDIA_SEND_604:
    case WM_MEDIA_SEND_607: {
        if (!m_record.active)
            break;
        const uint16_t type = msg == WM_MEDIA_SEND_504   ? PT_VIDEO_ACCEPT
                              : msg == WM_MEDIA_SEND_507 ? PT_VIDEO_MEDIA
                              : msg == WM_MEDIA_SEND_604 ? PT_CALL_ACCEPT
                                                         : PT_CALL_MEDIA;
        SendSignal(type, step);
        break;
    }
    case WM_MEDIA_SEND_AUDIO: {
        // Latency before completeness: only the newest frame goes, the older ones are dropped.
        if (m_audio.empty())
            break;
        QByteArray newest = std::move(m_audio.back());
        m_audio.clear();
        if (!m_record.active || m_record.peer.isNull() || m_record.peerPort == 0)
            break;
        MediaDatagram d;
        d.bytes = std::move(newest);
        d.host = m_record.peer;
        d.port = m_record.peerPort;
        step.sends.push_back(std::move(d));
        break;
    }
    default:
        // WM_MEDIA_SEND_VIDEO: nothing in the client queues video.
        break;
    }
    return step;
}

void VideoDataCore::QueueAudioPacket(const QByteArray& frame) {
    CPackAudioData packet;
    packet.SetFromUid(m_record.fromUid);
    packet.SetToUid(m_record.toUid);
    packet.SetCallId(m_record.callId);
    packet.SetFrame(frame);
    m_audio.push_back(packet.Serialize());
}
