#pragma once

// A lossy path on 127.0.0.1: datagrams sent to the proxy's port go on to the target, and the
// target's answers come back to whoever sent, as through an address translator (each sender gets
// a socket of its own towards the target, so the target sees a port per sender). A fixed share of
// the datagrams is dropped each way, chosen by a seeded generator so that a run repeats exactly.

#include "support/udp_service.h"

#include <QByteArray>
#include <QHash>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <random>

namespace testsupport {

class LossProxy {
public:
    LossProxy(const UdpEndpoint& target, int dropPercent, uint32_t seed = 1);

    uint16_t port() const { return m_port; }
    UdpEndpoint endpoint() const { return {QHostAddress(QHostAddress::LocalHost), m_port}; }
    // 0 lets everything through, 100 nothing; takes effect for the next datagram.
    void setDropPercent(int percent);

    struct Counts {
        int forwardedOut = 0; // sender -> target
        int droppedOut = 0;
        int forwardedBack = 0; // target -> sender
        int droppedBack = 0;
    };
    Counts counts() const;

    // Sees every datagram the share lets through (outward: from a sender to the target) on the
    // proxy's thread; false drops it after all, so a test can read a transfer as it passes or
    // freeze it where it stands.
    using Watch = std::function<bool(const QByteArray& datagram, bool outward)>;
    void setWatch(Watch watch);

private:
    // On the service thread: the socket that speaks for this sender towards the target.
    QUdpSocket* outwardFor(const UdpEndpoint& sender);
    bool keep(std::mt19937& generator, const QByteArray& datagram, bool outward);

    UdpEndpoint m_target;
    QUdpSocket* m_front = nullptr;
    uint16_t m_port = 0;
    mutable std::mutex m_mutex;
    int m_dropPercent = 0;
    Watch m_watch;
    std::mt19937 m_out;
    std::mt19937 m_back;
    Counts m_counts;
    std::map<std::pair<quint32, uint16_t>, QUdpSocket*> m_outward; // service thread only
    // Last: its thread stops before the members its handlers use are gone.
    UdpService m_service{QStringLiteral("loss-proxy")};
};

} // namespace testsupport
