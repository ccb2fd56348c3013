#pragma once

// The UDP sockets the whole client is built on. A CQNSocket belongs to the thread that
// created it; when a datagram waits it posts WM_SOCKET_DATA to its owner (a worker object living
// in that thread), which then reads it. A socket made with the run's traffic counters adds what it
// sends with SendToCounted to BytesSent and every datagram it reads to BytesReceived.
//
// Port rule: a socket binds the first free port counting up from its start port, without sharing
// the port with other sockets, on all local IPv4 addresses.

#include "transport/messaging_server.h"
#include "transport/traffic_counters.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>

class QUdpSocket;
class CLogFile;
class CThreadControlData;

inline constexpr int kDefaultClientPortBase = 1166;
// The session socket's start port lies in [base, 25000).
inline constexpr int kSessionPortCeiling = 25000;
inline constexpr int kSocketBufferSize = 65536;
// A receiver reads at most this much of one datagram.
inline constexpr int kMaxDatagramRead = 69999;

// The client port base setting as used: a base outside 1..24999 leaves no start port for the
// session socket, so it is logged and the default 1166 is used instead.
int EffectiveClientPortBase(int base, CLogFile* log);
// A uniformly random start port in [base, 25000) of the effective base.
int SessionStartPort(int base, CLogFile* log);
// Start ports of the worker sockets: paging base, file-send base + 3, file-receive and media
// base + 4 (the registry keeps the two apart: whichever binds second takes the next port).
inline int SwitchStartPort(int effectiveBase) {
    return effectiveBase;
}
inline int FileSendStartPort(int effectiveBase) {
    return effectiveBase + 3;
}
inline int FileRecvStartPort(int effectiveBase) {
    return effectiveBase + 4;
}
inline int MediaStartPort(int effectiveBase) {
    return effectiveBase + 4;
}

// Where a datagram came from, as a worker socket judges it: only loopback relays from the
// session socket (127.0.0.1 at the registry's session port) are the session's; other local
// senders are refused; datagrams from other hosts are peers, left to the worker's own rules.
enum class DatagramOrigin { SessionRelay, OtherLocal, RemoteHost };
DatagramOrigin ClassifyDatagramOrigin(const QHostAddress& from, uint16_t fromPort, const CThreadControlData& registry);

struct Datagram {
    QByteArray data;
    QHostAddress from;
    uint16_t fromPort = 0;
    DatagramOrigin origin = DatagramOrigin::RemoteHost;
};

class CQNSocket : public QObject {
    Q_OBJECT
public:
    // A rule for datagrams from other hosts (peers of an active transfer or call).
    using PeerRule = std::function<bool(const Datagram&)>;

    // traffic: the counters this socket adds to, or null for a socket whose traffic is not counted
    // (the paging thread's, tests').
    explicit CQNSocket(TrafficCounters* traffic, QObject* parent = nullptr);
    ~CQNSocket() override;

    // The object told about waiting datagrams; it must live in this socket's thread. When
    // datagrams already wait, it is told at once.
    virtual void SetOwnerThread(QObject* owner);

    // Binds the first free port from startPort up to 65535. 1 on success, 0 when none is free.
    int Create(int startPort);
    // Create, then both buffer sizes 65536: how every worker socket starts.
    int CreateWorkerSocket(int startPort);
    void Close();
    bool IsBound() const;
    uint16_t GetPort() const;

    // SO_RCVBUF first, then SO_SNDBUF; results not checked.
    void SetBufferSizes(int receiveBytes, int sendBytes);

    // Adds the length to the counters' BytesSent, then sends one datagram to host:port. Failures
    // are silent.
    // The host is a literal address: nothing is looked up per datagram, so a name is lost like
    // a send to an unknown host.
    void SendToCounted(const char* buffer, int length, uint16_t port, const QString& host);
    void SendToCounted(const QByteArray& bytes, uint16_t port, const QString& host) {
        SendToCounted(bytes.constData(), static_cast<int>(bytes.size()), port, host);
    }
    void SendToCounted(const char* buffer, int length, uint16_t port, const QHostAddress& address);

    // Where the messaging server is, as this socket's thread was last told; unresolved at first.
    void SetServer(const ServerEndpoint& server) { m_server = server; }
    const ServerEndpoint& GetServer() const { return m_server; }
    // One datagram from this socket to the messaging server, not counted. Lost while the
    // server's address is unknown.
    void SendToServer(const char* buffer, int length);

    // Reads one waiting datagram (at most maxLength bytes of it, which are added to the counters'
    // BytesReceived); false when none waits. The owner calls this (or ReceiveAdmitted) on every
    // WM_SOCKET_DATA: the socket announces the next datagram only after a read.
    bool ReceiveFrom(Datagram& out, int maxLength = kMaxDatagramRead);
    // Reads waiting datagrams until one is admitted: a relay from this client's session socket,
    // or a datagram from another host that the peer rule accepts. Refused ones are dropped.
    // False when nothing admissible waits.
    bool ReceiveAdmitted(Datagram& out, const CThreadControlData& registry, const PeerRule& peerRule = {});

    bool HasPendingDatagrams() const;

protected:
    // A datagram waits: tells the owner.
    virtual void OnReceive();
    void NotifyOwner(QObject* owner);

private:
    // The socket's readyRead: takes one datagram into m_early and tells the owner.
    void OnReadyRead();
    bool ReadSocket(Datagram& out, int maxLength);

    TrafficCounters* m_traffic;
    QUdpSocket* m_socket = nullptr;
    // A datagram already read off the socket but not yet taken by the owner.
    std::optional<Datagram> m_early;
    QPointer<QObject> m_ownerThread;
    ServerEndpoint m_server;
};
