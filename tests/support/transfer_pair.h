#pragma once

// Two signed-in clients for direct-transfer tests, without their windows: for each user the port
// registry and the settings record the transfer threads read (TransferContext), a stand-in for
// the session socket that passes the server's transfer packets on to the threads' ports as the
// client's session does, a session window that hears of new offers and a chat window that gets
// the reports. One messaging server with its transfer side and a rendezvous host serve both.
//
// The threads themselves are the test's to create from each user's context (see the two-client
// tests in tests/transfer/fake_transfer_server_test.cpp):
//
//   TransferPair pair;
//   CClientFileSendThread send(pair.sender.context);
//   CClientFileRecvThread recv(pair.receiver.context);
//   send.Start(); recv.Start();
//   send.AddItem(..., &pair.sender.chatWindow, ...); send.PostThreadMessage(WM_FILESEND_OFFER, id);
//   pair.receiver.sessionWindow gets the offer; pair.receiver.chatWindow the reports.

#include "platform/messages.h"
#include "support/fake_messaging_server.h"
#include "support/fake_rendezvous_host.h"
#include "support/fake_transfer_server.h"
#include "support/loss_proxy.h"
#include "support/udp_service.h"
#include "transfer/transfer_context.h"
#include "transport/thread_control_data.h"

class FileRecvThreadLink;

#include <QByteArray>
#include <QList>
#include <QTemporaryDir>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace testsupport {

// A window that keeps every numbered message it gets, payload included.
class RecordingWindow : public platform::MessageObject {
public:
    intptr_t onMessage(platform::Message& message) override;

    // Runs for each message before it is kept (for example to answer an offer).
    std::function<void(platform::Message&)> onEach;
    std::vector<platform::Message> messages;

    // Messages of that number (and, when given, that wParam).
    int count(uint32_t msg, std::optional<uintptr_t> wParam = std::nullopt) const;
    bool waitFor(uint32_t msg, std::optional<uintptr_t> wParam = std::nullopt, int count = 1,
                 int timeoutMs = 10000) const;
};

// The session socket of a client as far as transfers go: on 127.0.0.1 at a port of its own
// (registered as the session port, the only loopback source the threads take relays from), it
// takes datagrams only from the server and passes each on by its type: to the file-send or the
// file-receive thread at the port the registry names, or back to the server. Whatever else the
// server sends it is kept.
class SessionRelay {
public:
    SessionRelay(CThreadControlData& registry, const UdpEndpoint& server);

    uint16_t port() const { return m_port; }
    // Sends from the session's port to the server, as the client's session does (a login, say).
    void sendToServer(const QByteArray& datagram);
    // Both threads registered their ports.
    bool waitForThreads(int timeoutMs = 5000) const;
    // Datagrams passed on to the send thread, to the receive thread, and kept.
    int toSendThread() const;
    int toRecvThread() const;
    QList<QByteArray> kept() const;

private:
    CThreadControlData& m_registry;
    UdpEndpoint m_server;
    uint16_t m_port = 0;
    QUdpSocket* m_socket = nullptr; // lives on the service's thread
    mutable std::mutex m_mutex;
    int m_toSend = 0;
    int m_toRecv = 0;
    QList<QByteArray> m_kept;
    // Last: its thread stops before the members its handlers use are gone.
    UdpService m_service{QStringLiteral("session-relay")};
};

struct TransferUser {
    // The session talks to the server itself; the threads reach it at threadServer (the server,
    // or a lossy path to it).
    TransferUser(uint32_t uid, int clientPortBase, const UdpEndpoint& server,
                 std::function<UdpEndpoint()> threadServer);

    // From now on every offer the user is asked about is accepted into target through recv.
    void acceptOffersInto(FileRecvThreadLink& recv, const QString& target);

    uint32_t uid;
    CThreadControlData registry;
    // Gets WM_SESSION_FILE_OFFER and makes the chat window the owner of each offered transfer.
    RecordingWindow sessionWindow;
    // Owner of the transfers: pass it when adding items to the send thread.
    RecordingWindow chatWindow;
    std::unique_ptr<SessionRelay> relay;
    // The user's data folder: received pictures go below it.
    QTemporaryDir folder;
    // The relay limit of the login reply in kilobytes.
    int relayLimitKb = 1024;
    TransferContext context;
};

class TransferPair {
public:
    struct Options {
        // When set: a LossProxy between each user's threads and the server dropping this share
        // of the datagrams each way (the server reaches the sessions directly).
        std::optional<int> serverLossPercent;
        uint32_t seed = 1;
    };

    TransferPair();
    explicit TransferPair(Options options, uint32_t senderUid = 1001, uint32_t receiverUid = 1002);

    FakeMessagingServer server;
    FakeTransferServer& transfers;
    FakeRendezvousHost rendezvous;
    std::unique_ptr<LossProxy> senderPath;
    std::unique_ptr<LossProxy> receiverPath;
    TransferUser sender;
    TransferUser receiver;

    UdpEndpoint serverEndpoint() const;

private:
    std::function<UdpEndpoint()> pathOf(std::unique_ptr<LossProxy>& path);
};

// A client port base whose thread ports are free now (the threads bind from there upward anyway).
int FreeClientPortBase();

} // namespace testsupport
