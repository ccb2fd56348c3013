#pragma once

// A stand-in for the messaging server: a UDP socket on 127.0.0.1 at an ephemeral port, served
// from its own thread (so a client that blocks its own thread still gets answers). It records
// every datagram it receives and answers by script: a handler per packet type returns the
// datagrams to send back to the sender.

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QThread>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

class QUdpSocket;

namespace testsupport {

class FakeTransferServer;

struct ReceivedDatagram {
    QByteArray data;
    QHostAddress from;
    uint16_t fromPort = 0;
    int16_t type() const;
};

class FakeMessagingServer {
public:
    using Handler = std::function<QList<QByteArray>(const ReceivedDatagram&)>;

    FakeMessagingServer();
    ~FakeMessagingServer();
    FakeMessagingServer(const FakeMessagingServer&) = delete;
    FakeMessagingServer& operator=(const FakeMessagingServer&) = delete;

    uint16_t port() const { return m_port; }

    // Scripted answers by packet type (the first two bytes, signed); a handler returning nothing
    // leaves the datagram unanswered. Datagrams shorter than 2 bytes go to the fallback.
    void onType(int16_t type, Handler handler);
    void onAny(Handler fallback);
    void clearHandlers();

    // Sends a datagram from the server's socket (as the real server would push it).
    void sendTo(uint16_t port, const QByteArray& data, const QHostAddress& host = QHostAddress::LocalHost);

    QList<ReceivedDatagram> received() const;
    QList<ReceivedDatagram> receivedOfType(int16_t type) const;
    int countOfType(int16_t type) const;
    void clearReceived();
    // Waits, processing the caller's events, until count datagrams of that type arrived.
    bool waitForType(int16_t type, int count = 1, int timeoutMs = 5000) const;

    // Who acknowledges a relayed text to its sender.
    enum class TextAck {
        // The server, as soon as it has the text (as the real server does).
        OnReceipt,
        // The receiver: its acknowledgement is passed on unchanged to the sender, so that the
        // sender's acknowledgement has been through both clients.
        FromReceiver,
    };
    // Relays texts between users as the real server does: a text (21) is acknowledged to its
    // sender (75 with the text's serial) and delivered to its receiver as a text in (23), which
    // the receiver acknowledges; until then it is sent again every 100 ms. A user's port is the
    // one its datagrams come from, or the one given here before it sent anything. Other types keep
    // their handlers.
    void relayTexts(TextAck ack = TextAck::OnReceipt);
    void addRelayUser(uint32_t uid, uint16_t port);
    // Texts delivered to that user and acknowledged by it.
    int relayedTo(uint32_t uid) const;
    // Relays group (59) and discussion (701) notifications as the real server does: the same
    // bytes go to every other known user (addRelayUser, or whoever sent one). Not resent.
    void relayGroupNotices();
    // Group or discussion notifications sent on to that user.
    int groupNoticesTo(uint32_t uid) const;
    // Announces offline files as the real server does once an upload is done: on a sender's
    // notice (82, from, to) the receiver, at its relay port, gets what offerFor returns for the
    // pair (an offer, 71), when that is not empty.
    void announceOfflineFiles(std::function<QByteArray(uint32_t from, uint32_t to)> offerFor);
    // Relays call packets (601 to 611) to their receiver's session at its relay port, as the real
    // server does. The acceptance (604) and the media answer (607) come from the sender's media
    // thread and go on naming the address and port the server saw them come from (port1 = port2 =
    // that port), which is where the receiver's media thread finds its peer; the media address
    // (610) goes on as its sender wrote it (the public address its probe learnt). The signals the
    // chat windows send (601 to 603, 605, 606, 611) come from a session, whose port they record.
    // observe sees every call packet before it is relayed (the demo server logs them).
    void relayCalls(std::function<void(const ReceivedDatagram&)> observe = {});
    // Call packets of that type relayed to that user.
    int callsRelayedTo(uint32_t uid, int16_t type) const;
    // Introduces the two sides of direct file transfers and carries their data when asked, with
    // the users' sessions at their relay ports (addRelayUser). The same object on every call;
    // its switches shape what it does (see fake_transfer_server.h).
    FakeTransferServer& relayFileTransfers();

private:
    void handle(const ReceivedDatagram& d);
    // Sends at once; only on the server's thread (from a handler).
    void sendNow(uint16_t port, const QByteArray& data);

    QThread m_thread;
    QObject* m_context = nullptr;   // lives in m_thread
    QUdpSocket* m_socket = nullptr; // lives in m_thread
    uint16_t m_port = 0;
    mutable std::mutex m_mutex;
    // Held while a handler runs, so that clearHandlers() returns only when none is running.
    std::recursive_mutex m_callMutex;
    mutable std::condition_variable m_cv;
    QList<ReceivedDatagram> m_received;
    std::map<int16_t, Handler> m_handlers;
    Handler m_fallback;
    // Relay: users' ports, texts awaiting the receiver's acknowledgement (port, serial -> uid),
    // and the acknowledged count per user.
    std::map<uint32_t, uint16_t> m_relayPorts;
    struct Delivery {
        uint32_t uid = 0;
        QByteArray bytes;
        uint16_t senderPort = 0;
    };
    std::map<std::pair<uint16_t, uint32_t>, Delivery> m_relayPending;
    std::map<uint32_t, int> m_relayed;
    std::map<uint32_t, int> m_groupNotices;
    std::map<std::pair<uint32_t, int16_t>, int> m_callsRelayed;
    // Declared last: its handlers run on m_thread, which the destructor stops before members go.
    std::unique_ptr<FakeTransferServer> m_transfers;
};

} // namespace testsupport
