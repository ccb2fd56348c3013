#include "directory/client_switch_socket.h"

#include "session/messaging_server.h"

bool IsMessagingServer(const QHostAddress& from, uint16_t fromPort) {
    const MessagingServer server = GetMessagingServer();
    const QHostAddress address = ResolveHost(server.host);
    return !address.isNull() && fromPort == server.port && from.isEqual(address, QHostAddress::ConvertV4MappedToIPv4);
}

bool CClientSwitchSocket::ReceiveFromServer(Datagram& out, int* dropped) {
    Datagram d;
    while (ReceiveFrom(d)) {
        if (IsMessagingServer(d.from, d.fromPort)) {
            out = std::move(d);
            return true;
        }
        if (dropped)
            ++*dropped;
    }
    return false;
}
