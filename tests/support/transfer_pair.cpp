/*
 * Sets up two transfer clients against one local server. TransferPair brings up the server first,
 * then a TransferUser for each side, whose context gives the transfer threads their ports, folders
 * and windows. Packets from the server arrive at the user's SessionRelay, which sorts them by type
 * and passes them to the port a thread has registered, while the threads are given the server or a
 * loss proxy as their own address. The relay's handler runs on the service thread, so its counters
 * and kept datagrams are shared under a mutex.
 */
#include "support/transfer_pair.h"

#include "core/app_messages.h"
#include "protocol/pack_catalogue.h"
#include "protocol/pack_types.h"
#include "support/wait.h"
#include "transfer/file_item.h"
#include "transfer/file_transfer_threads.h"

#include <QUdpSocket>
#include <algorithm>
#include <random>

namespace testsupport {

intptr_t RecordingWindow::onMessage(platform::Message& message) {
    // The handler goes first because the move below may take the payload out of the message.
    if (onEach)
        onEach(message);
    messages.push_back(std::move(message));
    return 0;
}

// An absent wParam matches every value, while a given 0 matches just 0, since the test is whether
// the optional is set.
int RecordingWindow::count(uint32_t msg, std::optional<uintptr_t> wParam) const {
    return int(std::count_if(messages.begin(), messages.end(), [&](const platform::Message& m) {
        return m.msg == msg && (!wParam || m.wParam == *wParam);
    }));
}

// Satisfied by n or more, and messages kept before the call count too, as nothing here clears the
// list.
bool RecordingWindow::waitFor(uint32_t msg, std::optional<uintptr_t> wParam, int n, int timeoutMs) const {
    return waitUntil([&] { return count(msg, wParam) >= n; }, timeoutMs);
}

SessionRelay::SessionRelay(CThreadControlData& registry, const UdpEndpoint& server)
    : m_registry(registry), m_server(server) {
    // The handler writes through the socket it is handed, not m_socket, which is still null if a
    // datagram arrives before bind() has returned.
    QUdpSocket* socket = m_service.bind(0, [this](QUdpSocket& s, const QByteArray& data, const UdpEndpoint& from) {
        const UdpEndpoint& server = m_server;
        // Compared as IPv4 numbers, so an address reported in its IPv6-mapped form still equals
        // 127.0.0.1.
        if (from.port != server.port || from.host.toIPv4Address() != server.host.toIPv4Address())
            return; // the session takes nothing from anyone else
        int16_t type = 0;
        if (!PeekPacketType(reinterpret_cast<const uint8_t*>(data.constData()), uint32_t(data.size()), type))
            return;
        // As the client's session: to the thread's registered port, nowhere while it has none.
        const auto toThread = [&](int port, int& counter) {
            if (port)
                s.writeDatagram(data, QHostAddress(QHostAddress::LocalHost), uint16_t(port));
            // Counted with port 0 as well, so the counters tell how many datagrams were meant for
            // a thread.
            std::lock_guard lock(m_mutex);
            ++counter;
        };
        switch (RelayTargetOf(type)) {
        case RelayTarget::SendThread:
            toThread(m_registry.GetFileSendPort(), m_toSend);
            return;
        case RelayTarget::ReceiveThread:
            toThread(m_registry.GetFileRecvPort(), m_toRecv);
            return;
        case RelayTarget::Server:
            s.writeDatagram(data, server.host, server.port);
            return;
        case RelayTarget::None:
            break;
        }
        std::lock_guard lock(m_mutex);
        m_kept.append(data);
    });
    m_socket = socket;
    // The ephemeral number is known only once bound, so registering comes last; a failed bind
    // registers 0.
    m_port = socket ? socket->localPort() : 0;
    m_registry.SetSessionPort(m_port);
}

void SessionRelay::sendToServer(const QByteArray& datagram) {
    if (!m_socket)
        return;
    // The datagram is captured by value because the write happens later, on the thread the socket
    // lives on.
    m_service.post([this, datagram] { m_socket->writeDatagram(datagram, m_server.host, m_server.port); });
}

bool SessionRelay::waitForThreads(int timeoutMs) const {
    return waitUntil([&] { return m_registry.GetFileSendReady() == 1 && m_registry.GetFileRecvReady() == 1; },
                     timeoutMs);
}

int SessionRelay::toSendThread() const {
    std::lock_guard lock(m_mutex);
    return m_toSend;
}

int SessionRelay::toRecvThread() const {
    std::lock_guard lock(m_mutex);
    return m_toRecv;
}

QList<QByteArray> SessionRelay::kept() const {
    std::lock_guard lock(m_mutex);
    return m_kept;
}

TransferUser::TransferUser(uint32_t id, int clientPortBase, const UdpEndpoint& server,
                           std::function<UdpEndpoint()> threadServer)
    : uid(id) {
    // The relay keeps a reference to registry, which is declared before it and so outlives it.
    relay = std::make_unique<SessionRelay>(registry, server);
    sessionWindow.onEach = [this](platform::Message& m) {
        if (m.msg != WM_SESSION_FILE_OFFER)
            return;
        if (const CFileOffer* offer = m.valueAs<CFileOffer>(); offer && offer->m_owner)
            offer->m_owner->Set(&chatWindow);
    };
    // The lambdas below keep this, so the user must outlive the threads that use its context. The
    // relay limit and the server address are looked up at each call, so a later change takes
    // effect; the uid is a fixed copy.
    context.registry = &registry;
    context.clientPortBase = clientPortBase;
    context.ownUid = [id] { return int32_t(id); };
    context.relayLimitKb = [this] { return int32_t(relayLimitKb); };
    context.server = [threadServer] {
        const UdpEndpoint e = threadServer();
        return TransferServerAddress{e.host, e.port};
    };
    context.localIp = [] { return QStringLiteral("127.0.0.1"); };
    context.localIpList = [] { return QStringLiteral("127.0.0.1"); };
    context.publicIpFromPage = [] { return QString(); };
    context.rendezvousHost = QStringLiteral("127.0.0.1");
    context.sessionWindow = [this]() -> QObject* { return &sessionWindow; };
    const QString base = folder.path();
    context.imageFolder = [base](int32_t sender) { return base + QStringLiteral("/users/%1/images/").arg(sender); };
    context.receiveJournal = [base](int32_t own) { return base + QStringLiteral("/vantrelPro%1.receiving").arg(own); };
}

void TransferUser::acceptOffersInto(FileRecvThreadLink& recv, const QString& target) {
    // The capture copies the old handler before the assignment replaces it. It runs first, so the
    // chat window owns the transfer before the accept is posted, and a second call adds to the
    // first. recv is held by reference and must outlive the window's use.
    sessionWindow.onEach = [&recv, target, own = sessionWindow.onEach](platform::Message& m) {
        if (own)
            own(m);
        const CFileOffer* offer = m.msg == WM_SESSION_FILE_OFFER ? m.valueAs<CFileOffer>() : nullptr;
        // Pictures the thread accepts itself.
        if (!offer || offer->m_autoAccept)
            return;
        // The path is set before the accept is posted, so that the thread finds it when it handles
        // the message.
        recv.SetItemSavePath(offer->m_recvId, target);
        recv.PostThreadMessage(WM_FILERECV_ACCEPT, offer->m_recvId);
    };
}

int FreeClientPortBase() {
    // Below 25000, or the client takes its default base instead; the thread ports (base + 3 and
    // base + 4) free now on every interface, as the threads bind them.
    static std::mt19937 pick(std::random_device{}());
    std::uniform_int_distribution<int> bases(5000, 24000);
    // A base of 5000 is taken if 5003 and 5004 can both be bound; the probing sockets close again
    // on return.
    for (int tries = 0; tries < 100; ++tries) {
        const int base = bases(pick);
        QUdpSocket send;
        QUdpSocket recv;
        if (send.bind(QHostAddress::AnyIPv4, uint16_t(base + 3)) &&
            recv.bind(QHostAddress::AnyIPv4, uint16_t(base + 4)))
            return base;
    }
    return 1166;
}

UdpEndpoint TransferPair::serverEndpoint() const {
    return {QHostAddress(QHostAddress::LocalHost), server.port()};
}

std::function<UdpEndpoint()> TransferPair::pathOf(std::unique_ptr<LossProxy>& path) {
    // path is read at each call, not now: the constructor below calls this while both proxies are
    // still null.
    return [&path, direct = serverEndpoint()] { return path ? path->endpoint() : direct; };
}

TransferPair::TransferPair() : TransferPair(Options{}) {}

// Members are built in the order the class declares them: the server before its endpoint is asked
// for, and the path pointers before the users that refer to them.
TransferPair::TransferPair(Options options, uint32_t senderUid, uint32_t receiverUid)
    : transfers(server.relayFileTransfers()),
      sender(senderUid, FreeClientPortBase(), serverEndpoint(), pathOf(senderPath)),
      receiver(receiverUid, FreeClientPortBase(), serverEndpoint(), pathOf(receiverPath)) {
    const UdpEndpoint direct = serverEndpoint();
    if (options.serverLossPercent) {
        senderPath = std::make_unique<LossProxy>(direct, *options.serverLossPercent, options.seed);
        receiverPath = std::make_unique<LossProxy>(direct, *options.serverLossPercent, options.seed + 1);
    }
    for (TransferUser* user : {&sender, &receiver}) {
        user->context.rendezvousPort = rendezvous.port();
        // The server gets the relay's own port, so its packets to a session bypass the loss
        // proxies.
        server.addRelayUser(user->uid, user->relay->port());
    }
}

} // namespace testsupport
