#pragma once

// The messaging server the sockets send to: host and current UDP port. The session sets it from
// the settings (and a server redirect changes the port for the session); worker threads read it
// when they send from their own sockets, hence the lock inside.

#include <QHostAddress>
#include <QString>
#include <cstdint>

inline constexpr uint16_t kDefaultServerUdpPort = 1189;

struct MessagingServer {
    QString host;
    uint16_t port = kDefaultServerUdpPort;
};

void SetMessagingServer(const QString& host, uint16_t port);
MessagingServer GetMessagingServer();
// The address of a host text: a literal address, or the name looked up (blocking, cached per
// name). Null when it cannot be resolved.
QHostAddress ResolveHost(const QString& host);
// Whether a sender is the messaging server the sockets currently send to.
bool IsMessagingServer(const QHostAddress& from, uint16_t fromPort);
