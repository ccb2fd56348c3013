/*
 * Binds the session's UDP port, publishes it in the shared registry and sends datagrams on to the
 * server or, over loopback, to the worker threads. Workers recognise a relay by that published
 * port, so the socket must be bound before they can accept one.
 */
#include "transport/client_socket.h"

#include "transport/thread_control_data.h"

CClientSocket::CClientSocket(CThreadControlData& registry, TrafficCounters& traffic, QObject* parent)
    : CQNSocket(&traffic, parent), m_registry(registry) {}

void CClientSocket::SetOwnerWindow(QObject* sessionWindow) {
    m_ownerWindow = sessionWindow;
    if (HasPendingDatagrams())
        NotifyOwner(sessionWindow);
}

// The base class calls this once it holds a datagram, so the notice goes to the session window
// instead of the base's owner object.
void CClientSocket::OnReceive() {
    NotifyOwner(m_ownerWindow.data());
}

int CClientSocket::CreateSessionSocket(int clientPortBase, CLogFile* log) {
    return CreateSessionSocketAt(SessionStartPort(clientPortBase, log));
}

int CClientSocket::CreateSessionSocketAt(int startPort) {
    // When no port is free, the registry keeps its earlier values.
    if (!Create(startPort))
        return 0;
    SetBufferSizes(kSocketBufferSize, kSocketBufferSize);
    const int port = GetPort();
    m_registry.SetSessionPort(port);
    m_registry.SetSwitchPort(port);
    m_registry.SetSwitchReady(1);
    return 1;
}

void CClientSocket::SendToServer(const char* buffer, int length) {
    SendToCounted(buffer, length, GetServer().port, GetServer().address);
}

// While the registry's port is 0 the datagram is dropped, yet its length still counts as sent.
void CClientSocket::ForwardToFileSendThread(const char* buffer, int length) {
    SendToCounted(buffer, length, static_cast<uint16_t>(m_registry.GetFileSendPort()),
                  QHostAddress(QHostAddress::LocalHost));
}

void CClientSocket::ForwardToFileRecvThread(const char* buffer, int length) {
    SendToCounted(buffer, length, static_cast<uint16_t>(m_registry.GetFileRecvPort()),
                  QHostAddress(QHostAddress::LocalHost));
}

void CClientSocket::ForwardToVideoThread(const char* buffer, int length) {
    SendToCounted(buffer, length, static_cast<uint16_t>(m_registry.GetMediaPort()),
                  QHostAddress(QHostAddress::LocalHost));
}
