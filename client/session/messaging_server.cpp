#include "session/messaging_server.h"

#include <QHostInfo>
#include <map>
#include <mutex>

namespace {
std::mutex g_serverMutex;
MessagingServer g_server;
std::map<QString, QHostAddress> g_resolved;
} // namespace

void SetMessagingServer(const QString& host, uint16_t port) {
    std::lock_guard lock(g_serverMutex);
    if (g_server.host != host)
        g_resolved.clear(); // a new server: look names up again
    g_server.host = host;
    g_server.port = port;
}

MessagingServer GetMessagingServer() {
    std::lock_guard lock(g_serverMutex);
    return g_server;
}

QHostAddress ResolveHost(const QString& host) {
    QHostAddress literal;
    if (literal.setAddress(host))
        return literal;
    if (host.isEmpty())
        return {};
    {
        std::lock_guard lock(g_serverMutex);
        const auto it = g_resolved.find(host);
        if (it != g_resolved.end())
            return it->second;
    }
    QHostAddress found;
    for (const QHostAddress& a : QHostInfo::fromName(host).addresses()) {
        if (a.protocol() == QAbstractSocket::IPv4Protocol) {
            found = a;
            break;
        }
    }
    if (!found.isNull()) {
        std::lock_guard lock(g_serverMutex);
        g_resolved[host] = found;
    }
    return found;
}

bool IsMessagingServer(const QHostAddress& from, uint16_t fromPort) {
    const MessagingServer server = GetMessagingServer();
    const QHostAddress address = ResolveHost(server.host);
    return !address.isNull() && fromPort == server.port && from.isEqual(address, QHostAddress::ConvertV4MappedToIPv4);
}
