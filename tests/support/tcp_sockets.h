#pragma once

// The TCP sockets on a local port, whichever process holds them, as the kernel's socket-diagnosis
// interface gives them in one pass. /proc/net/tcp is no good for this on a busy machine: it is
// read a page at a time and resumes at an offset, so a table that changed between two pages
// lists some sockets twice and leaves others out (a quarter of the reads while connections come
// and go), and one socket read as three failed a row.

#include <QHostAddress>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

namespace testsupport {

struct TcpSocket {
    QHostAddress local;
    uint16_t localPort = 0;
    QHostAddress remote;
    uint16_t remotePort = 0;
    // The kernel's TCP state: 1 established, 6 time-wait, 10 listening...
    int state = 0;
    // 0 once no descriptor holds it (time-wait).
    uint64_t inode = 0;
    // Bytes received that the holder has not read yet.
    uint32_t unread = 0;

    // "127.0.0.1:2001 > 127.0.0.1:40321 state 01", the state in hex as /proc/net/tcp gives it.
    QString describe() const;
    QString stateHex() const;
};

// Every TCP socket, IPv4 and IPv6, whose local port is port; nothing when the kernel cannot be
// asked, and then *error is why (an errno value).
std::optional<std::vector<TcpSocket>> tcpSocketsOnPort(uint16_t port, int* error = nullptr);

// The states of those sockets, in hex ("0A" listening, "01" established); a failure of the test
// and "unreadable" when the kernel cannot be asked.
QStringList tcpStatesOnPort(uint16_t port);

// This process's open TCP sockets on the port, listening or connected (a connection in time-wait
// has no descriptor left); -1, and a failure of the test, when the kernel cannot be asked.
// described gets each one's describe().
int openSocketsOnPort(uint16_t port, QStringList* described = nullptr);

} // namespace testsupport
