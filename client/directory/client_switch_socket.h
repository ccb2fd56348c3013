#pragma once

// The paging thread's UDP socket. It talks to the messaging server itself, so the only sender it
// listens to is that server: a datagram from any other host or port is dropped before its type
// is looked at.

#include "transport/qn_socket.h"

class CClientSwitchSocket : public CQNSocket {
    Q_OBJECT
public:
    using CQNSocket::CQNSocket;

    // Reads waiting datagrams until one comes from the messaging server's address and current
    // port (as the thread was last told, SetServer); the others are dropped and counted in
    // `dropped`. False when none waits.
    bool ReceiveFromServer(Datagram& out, int* dropped = nullptr);
};
