/*
 * Takes waiting datagrams in a loop; strays are added to the caller's count, which is never reset
 * here.
 */
#include "directory/client_switch_socket.h"

bool CClientSwitchSocket::ReceiveFromServer(Datagram& out, int* dropped) {
    Datagram d;
    while (ReceiveFrom(d)) {
        if (GetServer().IsSender(d.from, d.fromPort)) {
            out = std::move(d);
            return true;
        }
        if (dropped)
            ++*dropped;
    }
    return false;
}
