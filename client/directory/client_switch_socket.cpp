#include "directory/client_switch_socket.h"

#include "session/messaging_server.h"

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
