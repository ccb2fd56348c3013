#include "transport/qn_socket.h"

#include "core/app_messages.h"
#include "core/log_file.h"
#include "platform/messages.h"
#include "transport/thread_control_data.h"

#include <QNetworkProxy>
#include <QRandomGenerator>
#include <QUdpSocket>
#include <vector>

int EffectiveClientPortBase(int base, CLogFile* log) {
    if (base >= 1 && base < kSessionPortCeiling)
        return base;
    if (log)
        log->Write(QStringLiteral("Client port base %1 is outside 1..%2; using %3")
                       .arg(base)
                       .arg(kSessionPortCeiling - 1)
                       .arg(kDefaultClientPortBase),
                   3);
    return kDefaultClientPortBase;
}

int SessionStartPort(int base, CLogFile* log) {
    const int b = EffectiveClientPortBase(base, log);
    return b + static_cast<int>(QRandomGenerator::global()->bounded(static_cast<quint32>(kSessionPortCeiling - b)));
}

DatagramOrigin ClassifyDatagramOrigin(const QHostAddress& from, uint16_t fromPort, const CThreadControlData& registry) {
    if (!from.isLoopback())
        return DatagramOrigin::RemoteHost;
    bool isV4 = false;
    const quint32 v4 = from.toIPv4Address(&isV4);
    const int sessionPort = registry.GetSessionPort();
    if (isV4 && v4 == 0x7F000001u && sessionPort > 0 && fromPort == sessionPort)
        return DatagramOrigin::SessionRelay;
    return DatagramOrigin::OtherLocal;
}

CQNSocket::CQNSocket(TrafficCounters* traffic, QObject* parent) : QObject(parent), m_traffic(traffic) {}

CQNSocket::~CQNSocket() {
    Close();
}

void CQNSocket::SetOwnerThread(QObject* owner) {
    m_ownerThread = owner;
    // The socket signals only when a read re-arms it: datagrams that came before the owner
    // would otherwise never be announced.
    if (HasPendingDatagrams())
        NotifyOwner(owner);
}

void CQNSocket::NotifyOwner(QObject* owner) {
    if (owner)
        platform::postMessage(owner, WM_SOCKET_DATA, 0, 0);
}

void CQNSocket::OnReceive() {
    NotifyOwner(m_ownerThread.data());
}

void CQNSocket::OnReadyRead() {
    // The owner reads in a later turn of the loop. When it has, the socket's notifier may still
    // report the poll that announced the datagram, and Qt then signals again for nothing and
    // holds the next announcement until a read: the owner would spend a turn reading nothing.
    // Reading here, as the signal comes, leaves no such report behind and always re-arms the
    // socket; what it reads waits in m_early, in order before anything still on the socket.
    if (!m_early) {
        Datagram d;
        if (!ReadSocket(d, kMaxDatagramRead))
            return;
        m_early = std::move(d);
    }
    OnReceive();
}

int CQNSocket::Create(int startPort) {
    Close();
    auto* socket = new QUdpSocket(this);
    // Datagrams go straight to their peer: without this, every bind attempt asks the system's
    // proxy configuration first, which costs more than the bind itself.
    socket->setProxy(QNetworkProxy::NoProxy);
    for (int port = std::max(startPort, 1); port <= 65535; ++port) {
        if (socket->bind(QHostAddress::AnyIPv4, static_cast<quint16>(port), QAbstractSocket::DontShareAddress)) {
            m_socket = socket;
            connect(m_socket, &QUdpSocket::readyRead, this, [this] { OnReadyRead(); });
            return 1;
        }
        // A port in use leaves the socket unbound and ready for the next attempt.
        socket->abort();
    }
    delete socket;
    return 0;
}

int CQNSocket::CreateWorkerSocket(int startPort) {
    if (!Create(startPort))
        return 0;
    SetBufferSizes(kSocketBufferSize, kSocketBufferSize);
    return 1;
}

void CQNSocket::Close() {
    m_early.reset();
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->close();
        delete m_socket;
        m_socket = nullptr;
    }
}

bool CQNSocket::IsBound() const {
    return m_socket && m_socket->state() == QAbstractSocket::BoundState;
}

uint16_t CQNSocket::GetPort() const {
    return m_socket ? m_socket->localPort() : 0;
}

void CQNSocket::SetBufferSizes(int receiveBytes, int sendBytes) {
    if (!m_socket)
        return;
    m_socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, receiveBytes);
    m_socket->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, sendBytes);
}

void CQNSocket::SendToCounted(const char* buffer, int length, uint16_t port, const QString& host) {
    SendToCounted(buffer, length, port, LiteralAddress(host));
}

void CQNSocket::SendToCounted(const char* buffer, int length, uint16_t port, const QHostAddress& address) {
    if (m_traffic)
        m_traffic->BytesSent.fetch_add(static_cast<uint64_t>(static_cast<int64_t>(length)), std::memory_order_relaxed);
    if (!m_socket || !buffer || length <= 0)
        return;
    if (address.isNull() || port == 0)
        return; // nothing listens at port 0: the datagram is lost, as a send there would be
    m_socket->writeDatagram(buffer, length, address, port);
}

void CQNSocket::SendToServer(const char* buffer, int length) {
    if (!m_socket || !buffer || length <= 0 || m_server.address.isNull() || m_server.port == 0)
        return;
    m_socket->writeDatagram(buffer, length, m_server.address, m_server.port);
}

bool CQNSocket::HasPendingDatagrams() const {
    return m_socket && (m_early || m_socket->hasPendingDatagrams());
}

bool CQNSocket::ReceiveFrom(Datagram& out, int maxLength) {
    if (!m_socket || maxLength < 0)
        return false;
    if (m_early) {
        out = std::move(*m_early);
        m_early.reset();
        // As a read of that length would have left it.
        out.data.truncate(maxLength);
        out.origin = DatagramOrigin::RemoteHost;
    } else if (!ReadSocket(out, maxLength)) {
        return false;
    }
    if (m_traffic)
        m_traffic->BytesReceived.fetch_add(static_cast<uint64_t>(out.data.size()), std::memory_order_relaxed);
    return true;
}

bool CQNSocket::ReadSocket(Datagram& out, int maxLength) {
    // One read buffer per thread, kept, rather than a fresh 70000-byte block per datagram: the
    // sockets of a thread read one after another, and the datagram leaves it as a copy of its own
    // length.
    thread_local std::vector<char> buffer;
    if (buffer.size() < static_cast<size_t>(maxLength))
        buffer.resize(static_cast<size_t>(maxLength));
    // Always a real read, even when nothing seems to wait: the socket announces the next
    // datagram only after a read, and a notice may come for a datagram an earlier handler
    // already took.
    QHostAddress from;
    quint16 fromPort = 0;
    const qint64 n = m_socket->readDatagram(buffer.data(), maxLength, &from, &fromPort);
    if (n < 0)
        return false;
    out.data = QByteArray(buffer.data(), n);
    out.from = from;
    out.fromPort = fromPort;
    out.origin = DatagramOrigin::RemoteHost;
    return true;
}

bool CQNSocket::ReceiveAdmitted(Datagram& out, const CThreadControlData& registry, const PeerRule& peerRule) {
    Datagram d;
    while (ReceiveFrom(d)) {
        d.origin = ClassifyDatagramOrigin(d.from, d.fromPort, registry);
        if (d.origin == DatagramOrigin::SessionRelay ||
            (d.origin == DatagramOrigin::RemoteHost && peerRule && peerRule(d))) {
            out = std::move(d);
            return true;
        }
    }
    return false;
}
