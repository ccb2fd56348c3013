/*
 * Matches datagram senders against the server's endpoint and converts addresses without any name
 * lookup.
 */
#include "transport/messaging_server.h"

bool ServerEndpoint::IsSender(const QHostAddress& from, uint16_t fromPort) const {
    return !address.isNull() && fromPort == port && from.isEqual(address, QHostAddress::ConvertV4MappedToIPv4);
}

QHostAddress LiteralAddress(const QString& host) {
    QHostAddress literal;
    if (!host.isEmpty() && literal.setAddress(host))
        return literal;
    return {};
}

quint32 Ipv4Of(const QHostAddress& address) {
    bool ok = false;
    const quint32 v4 = address.toIPv4Address(&ok);
    return ok ? v4 : 0;
}
