/*
 * Recognises the server as a sender and parses literal host addresses.
 */
#include "session/messaging_server.h"

bool ServerEndpoint::IsSender(const QHostAddress& from, uint16_t fromPort) const {
    // Dual-stack sockets may report IPv4 senders as IPv4-mapped IPv6 addresses.
    return !address.isNull() && fromPort == port && from.isEqual(address, QHostAddress::ConvertV4MappedToIPv4);
}

QHostAddress LiteralAddress(const QString& host) {
    QHostAddress literal;
    if (!host.isEmpty() && literal.setAddress(host))
        return literal;
    return {};
}
