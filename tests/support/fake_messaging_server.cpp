#include "support/fake_messaging_server.h"

#include <QMetaObject>
#include <QNetworkDatagram>
#include <QTest>
#include <QUdpSocket>
#include <QVariant>
#include <chrono>
#include <future>

namespace testsupport {

int16_t ReceivedDatagram::type() const {
    if (data.size() < 2)
        return -1;
    return static_cast<int16_t>(
        static_cast<uint16_t>(static_cast<uint8_t>(data[0]) | (static_cast<uint8_t>(data[1]) << 8)));
}

FakeMessagingServer::FakeMessagingServer() {
    m_thread.setObjectName(QStringLiteral("fake-messaging-server"));
    m_context = new QObject;
    m_context->moveToThread(&m_thread);
    m_thread.start();
    std::promise<uint16_t> bound;
    QMetaObject::invokeMethod(
        m_context,
        [this, &bound] {
            m_socket = new QUdpSocket;
            m_socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, QVariant(1 << 20));
            m_socket->bind(QHostAddress::LocalHost, 0);
            QObject::connect(m_socket, &QUdpSocket::readyRead, m_socket, [this] {
                while (m_socket->hasPendingDatagrams()) {
                    QNetworkDatagram dg = m_socket->receiveDatagram(70000);
                    ReceivedDatagram d{dg.data(), dg.senderAddress(), static_cast<uint16_t>(dg.senderPort())};
                    handle(d);
                }
            });
            bound.set_value(m_socket->localPort());
        },
        Qt::QueuedConnection);
    m_port = bound.get_future().get();
}

FakeMessagingServer::~FakeMessagingServer() {
    QMetaObject::invokeMethod(
        m_context,
        [this] {
            delete m_socket;
            delete m_context;
        },
        Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

void FakeMessagingServer::onType(int16_t type, Handler handler) {
    std::lock_guard lock(m_mutex);
    m_handlers[type] = std::move(handler);
}

void FakeMessagingServer::onAny(Handler fallback) {
    std::lock_guard lock(m_mutex);
    m_fallback = std::move(fallback);
}

void FakeMessagingServer::clearHandlers() {
    {
        std::lock_guard lock(m_mutex);
        m_handlers.clear();
        m_fallback = nullptr;
    }
    // A handler already picked may still be running on the server's thread with the caller's
    // captures; wait for it.
    std::lock_guard wait(m_callMutex);
}

void FakeMessagingServer::handle(const ReceivedDatagram& d) {
    std::lock_guard calling(m_callMutex);
    Handler handler;
    {
        std::lock_guard lock(m_mutex);
        m_received.append(d);
        auto it = d.data.size() >= 2 ? m_handlers.find(d.type()) : m_handlers.end();
        handler = it != m_handlers.end() ? it->second : m_fallback;
    }
    m_cv.notify_all();
    if (!handler)
        return;
    for (const QByteArray& reply : handler(d))
        m_socket->writeDatagram(reply, d.from, d.fromPort);
}

void FakeMessagingServer::sendTo(uint16_t port, const QByteArray& data, const QHostAddress& host) {
    QMetaObject::invokeMethod(
        m_socket, [this, port, data, host] { m_socket->writeDatagram(data, host, port); }, Qt::QueuedConnection);
}

QList<ReceivedDatagram> FakeMessagingServer::received() const {
    std::lock_guard lock(m_mutex);
    return m_received;
}

QList<ReceivedDatagram> FakeMessagingServer::receivedOfType(int16_t type) const {
    std::lock_guard lock(m_mutex);
    QList<ReceivedDatagram> out;
    for (const auto& d : m_received)
        if (d.type() == type)
            out.append(d);
    return out;
}

int FakeMessagingServer::countOfType(int16_t type) const {
    return static_cast<int>(receivedOfType(type).size());
}

void FakeMessagingServer::clearReceived() {
    std::lock_guard lock(m_mutex);
    m_received.clear();
}

bool FakeMessagingServer::waitForType(int16_t type, int count, int timeoutMs) const {
    // The client under test usually lives in the waiting thread: keep its events flowing.
    return QTest::qWaitFor([&] { return countOfType(type) >= count; }, timeoutMs);
}

} // namespace testsupport
