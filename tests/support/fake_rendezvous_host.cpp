/*
 * Answers UDP probes with the endpoint they came from, or with one set by answerAs. The service's
 * handler counts a probe, then drops it or replies through ProbeReply, while the test changes its
 * settings from another thread.
 */
#include "support/fake_rendezvous_host.h"

#include "protocol/pack_presence.h"
#include "protocol/pack_types.h"
#include "support/wait.h"

#include <QUdpSocket>

namespace testsupport {

QByteArray ProbeReply(const QString& ip, uint16_t port) {
    CPackIpAndPort reply;
    reply.SetType(PT_PROBE);
    reply.SetPort(port);
    reply.SetIp(ip);
    return reply.Serialize();
}

FakeRendezvousHost::FakeRendezvousHost(uint16_t port) {
    QUdpSocket* socket = m_service.bind(port, [this](QUdpSocket& s, const QByteArray& data, const UdpEndpoint& from) {
        int16_t type = 0;
        if (!PeekPacketType(reinterpret_cast<const uint8_t*>(data.constData()), uint32_t(data.size()), type) ||
            type != PT_PROBE)
            return;
        // Counted before the silent check, so waitForProbes also sees probes that get no reply.
        ++m_probes;
        if (m_silent)
            return;
        QString ip;
        uint16_t answerPort = 0;
        {
            // Both are copied under one lock, so an answer cannot pair an old address with a new
            // port.
            std::lock_guard lock(m_mutex);
            ip = m_answerIp;
            answerPort = m_answerPort;
        }
        if (ip.isEmpty()) {
            ip = QHostAddress(from.host.toIPv4Address()).toString();
            answerPort = from.port;
        }
        s.writeDatagram(ProbeReply(ip, answerPort), from.host, from.port);
    });
    // Without a socket the port stays 0.
    m_port = socket ? socket->localPort() : 0;
}

bool FakeRendezvousHost::waitForProbes(int count, int timeoutMs) const {
    return waitUntil([&] { return probes() >= count; }, timeoutMs);
}

void FakeRendezvousHost::answerAs(const QString& ip, uint16_t port) {
    std::lock_guard lock(m_mutex);
    m_answerIp = ip;
    m_answerPort = port;
}

} // namespace testsupport
