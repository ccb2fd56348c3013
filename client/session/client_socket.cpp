#include "session/client_socket.h"

#include "session/messaging_server.h"
#include "session/thread_control_data.h"

namespace {
const QString kLoopback = QStringLiteral("127.0.0.1");
}

CClientSocket::CClientSocket(CThreadControlData& registry, QObject* parent) : CQNSocket(parent), m_registry(registry) {}

void CClientSocket::SetOwnerWindow(QObject* sessionWindow) {
    m_ownerWindow = sessionWindow;
    if (HasPendingDatagrams())
        NotifyOwner(sessionWindow);
}

void CClientSocket::OnReceive() {
    NotifyOwner(m_ownerWindow.data());
}

int CClientSocket::CreateSessionSocket(int clientPortBase, CLogFile* log) {
    return CreateSessionSocketAt(SessionStartPort(clientPortBase, log));
}

int CClientSocket::CreateSessionSocketAt(int startPort) {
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
    const MessagingServer server = GetMessagingServer();
    SendToCounted(buffer, length, server.port, server.host);
}

void CClientSocket::ForwardToFileSendThread(const char* buffer, int length) {
    SendToCounted(buffer, length, static_cast<uint16_t>(m_registry.GetFileSendPort()), kLoopback);
}

void CClientSocket::ForwardToFileRecvThread(const char* buffer, int length) {
    SendToCounted(buffer, length, static_cast<uint16_t>(m_registry.GetFileRecvPort()), kLoopback);
}

void CClientSocket::ForwardToVideoThread(const char* buffer, int length) {
    SendToCounted(buffer, length, static_cast<uint16_t>(m_registry.GetMediaPort()), kLoopback);
}
