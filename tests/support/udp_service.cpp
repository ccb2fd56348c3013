/*
 * Keeps a fake's sockets on a thread of their own. Work from run() and post() is queued to a
 * context object living there, so bind() creates each socket on that thread and its handler runs
 * there too.
 */
#include "support/udp_service.h"

#include <QMetaObject>
#include <QUdpSocket>
#include <QVariant>
#include <vector>

namespace testsupport {

UdpService::UdpService(const QString& name) {
    m_thread.setObjectName(name);
    m_context = new QObject;
    m_context->moveToThread(&m_thread);
    m_thread.start();
}

UdpService::~UdpService() {
    // Needs the event loop, so it comes before quit(); work posted earlier runs first.
    run([this] { delete m_context; });
    m_thread.quit();
    m_thread.wait();
}

void UdpService::run(const std::function<void()>& f) {
    // A blocking call from the service thread to itself would never return.
    if (QThread::currentThread() == &m_thread) {
        f();
        return;
    }
    QMetaObject::invokeMethod(m_context, f, Qt::BlockingQueuedConnection);
}

void UdpService::post(std::function<void()> f) {
    QMetaObject::invokeMethod(m_context, std::move(f), Qt::QueuedConnection);
}

QUdpSocket* UdpService::bind(uint16_t port,
                             std::function<void(QUdpSocket&, const QByteArray&, const UdpEndpoint&)> onDatagram) {
    QUdpSocket* bound = nullptr;
    run([&] {
        auto* socket = new QUdpSocket(m_context);
        socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, QVariant(1 << 20));
        if (!socket->bind(QHostAddress::LocalHost, port)) {
            delete socket;
            return;
        }
        QObject::connect(socket, &QUdpSocket::readyRead, socket, [socket, onDatagram] {
            // Larger than any UDP payload over IPv4 (65507 bytes), so no datagram is cut short.
            std::vector<char> buffer(70000);
            while (socket->hasPendingDatagrams()) {
                UdpEndpoint from;
                const qint64 n = socket->readDatagram(buffer.data(), qint64(buffer.size()), &from.host, &from.port);
                if (n < 0)
                    break;
                onDatagram(*socket, QByteArray(buffer.data(), n), from);
            }
        });
        bound = socket;
    });
    return bound;
}

} // namespace testsupport
