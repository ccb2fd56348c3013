#pragma once

// A thread with an event loop of its own for the sockets of a test fake, so that the fake keeps
// answering while the test's thread waits or blocks.

#include <QHostAddress>
#include <QThread>
#include <cstdint>
#include <functional>

class QUdpSocket;

namespace testsupport {

// Where a datagram came from or goes to.
struct UdpEndpoint {
    QHostAddress host;
    uint16_t port = 0;
    bool operator==(const UdpEndpoint& other) const { return port == other.port && host == other.host; }
};

class UdpService {
public:
    explicit UdpService(const QString& name);
    // Runs the queued work, then deletes the sockets made by bind() on their own thread.
    ~UdpService();
    UdpService(const UdpService&) = delete;
    UdpService& operator=(const UdpService&) = delete;

    // A socket bound on 127.0.0.1 at port (0: an ephemeral one), living on the service thread and
    // handing every datagram to onDatagram there. Null when the port is taken.
    QUdpSocket* bind(uint16_t port, std::function<void(QUdpSocket&, const QByteArray&, const UdpEndpoint&)> onDatagram);
    // Runs f on the service thread and returns when it has run.
    void run(const std::function<void()>& f);
    // Queues f for the service thread.
    void post(std::function<void()> f);

private:
    QThread m_thread;
    QObject* m_context = nullptr; // lives in m_thread; parent of every socket
};

} // namespace testsupport
