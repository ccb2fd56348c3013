#pragma once

// A rendezvous host on 127.0.0.1: it answers every probe (a bare header of type 100) with the
// address and port it saw the probe come from, as the real host tells a client its public address.

#include "support/udp_service.h"

#include <QString>
#include <atomic>
#include <cstdint>
#include <mutex>

namespace testsupport {

class FakeRendezvousHost {
public:
    // port 0: an ephemeral one (the real host's 1199 may be taken by a parallel test).
    explicit FakeRendezvousHost(uint16_t port = 0);

    uint16_t port() const { return m_port; }
    // Probes answered (or swallowed while silent).
    int probes() const { return m_probes.load(); }
    bool waitForProbes(int count, int timeoutMs = 5000) const;

    // Answers name this address instead of the one seen (empty ip: the seen one), as a host
    // behind address translation would report the client's outside address.
    void answerAs(const QString& ip, uint16_t port);
    // A silent host takes probes and answers none.
    void setSilent(bool silent) { m_silent = silent; }

private:
    uint16_t m_port = 0;
    std::atomic<int> m_probes{0};
    std::atomic<bool> m_silent{false};
    mutable std::mutex m_mutex;
    QString m_answerIp;
    uint16_t m_answerPort = 0;
    // Last: its thread stops before the members its handlers use are gone.
    UdpService m_service{QStringLiteral("fake-rendezvous")};
};

// The reply to a probe: type 100, the port and the dotted address as seen.
QByteArray ProbeReply(const QString& ip, uint16_t port);

} // namespace testsupport
