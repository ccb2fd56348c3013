/*
 * Relays datagrams between senders and one target, settling for each whether it passes. A sender's
 * datagram arrives at m_front, goes through keep and leaves by the socket outwardFor holds for
 * that sender; an answer reaches that same socket, goes through keep again and leaves from
 * m_front. The mutex guards the share, the watch and the counts, which callers may touch while the
 * service thread relays.
 */
#include "support/loss_proxy.h"

#include <QUdpSocket>

namespace testsupport {

LossProxy::LossProxy(const UdpEndpoint& target, int dropPercent, uint32_t seed)
    : m_target(target), m_dropPercent(dropPercent), m_out(seed), m_back(seed ^ 0x9E3779B9u) {
    // Each direction draws from its own generator, so the number of answers never shifts which
    // outward datagrams are dropped.
    m_front = m_service.bind(0, [this](QUdpSocket&, const QByteArray& data, const UdpEndpoint& from) {
        const bool pass = keep(m_out, data, true);
        {
            std::lock_guard lock(m_mutex);
            ++(pass ? m_counts.forwardedOut : m_counts.droppedOut);
        }
        // A dropped datagram opens no socket, so the target side of a sender exists only from its
        // first datagram that passes.
        if (QUdpSocket* outward = pass ? outwardFor(from) : nullptr)
            outward->writeDatagram(data, m_target.host, m_target.port);
    });
    m_port = m_front ? m_front->localPort() : 0;
}

void LossProxy::setDropPercent(int percent) {
    std::lock_guard lock(m_mutex);
    m_dropPercent = percent;
}

LossProxy::Counts LossProxy::counts() const {
    std::lock_guard lock(m_mutex);
    return m_counts;
}

void LossProxy::setWatch(Watch watch) {
    std::lock_guard lock(m_mutex);
    m_watch = std::move(watch);
}

bool LossProxy::keep(std::mt19937& generator, const QByteArray& datagram, bool outward) {
    Watch watch;
    {
        std::lock_guard lock(m_mutex);
        // One draw per datagram whatever the share, so changing the share keeps the sequence.
        const int draw = int(generator() % 100u);
        // Draws run from 0 to 99: at 30 percent, 29 is dropped and 30 passes.
        if (draw < m_dropPercent)
            return false;
        // Copied so that it runs without the lock: a watch may then call setDropPercent or counts
        // without deadlock.
        watch = m_watch;
    }
    return !watch || watch(datagram, outward);
}

QUdpSocket* LossProxy::outwardFor(const UdpEndpoint& sender) {
    const std::pair<quint32, uint16_t> key{sender.host.toIPv4Address(), sender.port};
    auto it = m_outward.find(key);
    if (it != m_outward.end())
        return it->second;
    // Called on the service thread, where bind runs its work at once.
    QUdpSocket* outward =
        m_service.bind(0, [this, sender](QUdpSocket&, const QByteArray& data, const UdpEndpoint& from) {
            if (!(from == m_target))
                return; // only the target answers through this socket
            const bool pass = keep(m_back, data, false);
            {
                std::lock_guard lock(m_mutex);
                ++(pass ? m_counts.forwardedBack : m_counts.droppedBack);
            }
            if (pass)
                m_front->writeDatagram(data, sender.host, sender.port);
        });
    m_outward.emplace(key, outward);
    return outward;
}

} // namespace testsupport
