#pragma once

// Where the messaging server is, as a plain value: its address and current UDP port. The session
// window owns the server's host text and looks a name up without blocking; the session socket
// and the worker threads that talk to the server get copies of the result (a worker by message),
// so nobody reads shared mutable state and no datagram waits on a lookup.

#include <QHostAddress>
#include <QString>
#include <cstdint>

inline constexpr uint16_t kDefaultServerUdpPort = 1189;

// Tells a worker thread where the server now is; the payload is a ServerEndpoint value
// (platform::makePayload). Sent by the session window whenever the address or port changes.
inline constexpr uint32_t WM_SERVER_ADDRESS = 2041;

struct ServerEndpoint {
    // Null while the host is not (yet) resolved: nothing is sent to it and nothing is taken as
    // the server's.
    QHostAddress address;
    uint16_t port = 0;

    // Whether a datagram from this sender is the server's: the same address (an IPv4-mapped
    // sender counts as its IPv4 address) and the same port.
    bool IsSender(const QHostAddress& from, uint16_t fromPort) const;
};

// The address a host text spells literally ("10.1.2.3", "::1"); null for a name or an empty
// text. It never looks anything up.
QHostAddress LiteralAddress(const QString& host);

// An IPv4 address as a number (an IPv4-mapped IPv6 address counts as its IPv4 address); 0 when
// the address is none.
quint32 Ipv4Of(const QHostAddress& address);
