/*
 * A UDP server on a loopback port with a thread of its own, which stores each datagram it reads
 * and answers it through the handler set for its type, or the fallback. The relay functions are
 * built on the same handlers: they pass texts, group notices, offline-file offers and calls
 * between clients, using a shared table from uid to port that is filled by addRelayUser() and by
 * the senders' own packets. One mutex guards the tables and the record, and another is held while
 * a handler runs. The socket is used on the server's thread only, so other threads send through
 * sendTo().
 */
#include "support/fake_messaging_server.h"

#include "support/fake_transfer_server.h"

#include "protocol/pack_video.h"

#include <QMetaObject>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>
#include <QVariant>
#include <chrono>
#include <future>
#include <vector>

namespace testsupport {

// The type is the first two bytes, low byte first: 23 followed by 0 is type 23. A datagram too
// short to hold one gives -1.
int16_t ReceivedDatagram::type() const {
    if (data.size() < 2)
        return -1;
    return static_cast<int16_t>(
        static_cast<uint16_t>(static_cast<uint8_t>(data[0]) | (static_cast<uint8_t>(data[1]) << 8)));
}

FakeMessagingServer::FakeMessagingServer() {
    m_thread.setObjectName(QStringLiteral("fake-messaging-server"));
    m_context = new QObject;
    m_context->moveToThread(&m_thread);
    m_thread.start();
    std::promise<uint16_t> bound;
    // The socket has to be made on the thread whose event loop serves it, so the work is posted
    // there. Capturing bound by reference works because the constructor does not return before the
    // value is set.
    QMetaObject::invokeMethod(
        m_context,
        [this, &bound] {
            m_socket = new QUdpSocket;
            m_socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, QVariant(1 << 20));
            // Port 0 lets the system choose a free port, so several servers can run side by side;
            // localPort() below tells which one it was.
            m_socket->bind(QHostAddress::LocalHost, 0);
            QObject::connect(m_socket, &QUdpSocket::readyRead, m_socket, [this] {
                // One buffer for every read rather than a fresh 70000-byte block per datagram.
                static thread_local std::vector<char> buffer(70000);
                while (m_socket->hasPendingDatagrams()) {
                    ReceivedDatagram d;
                    quint16 fromPort = 0;
                    const qint64 n = m_socket->readDatagram(buffer.data(), qint64(buffer.size()), &d.from, &fromPort);
                    if (n < 0)
                        break;
                    d.data = QByteArray(buffer.data(), n);
                    d.fromPort = fromPort;
                    handle(d);
                }
            });
            bound.set_value(m_socket->localPort());
        },
        Qt::QueuedConnection);
    // Blocks until the socket is bound, so the port is known once the constructor returns.
    m_port = bound.get_future().get();
}

FakeMessagingServer::~FakeMessagingServer() {
    // The socket and the context are deleted on the thread they live on, and the caller waits for
    // it. The resend timer of relayTexts() is a child of the context and goes with it. The
    // destructor must not run on the server's own thread, where this wait would never end.
    QMetaObject::invokeMethod(
        m_context,
        [this] {
            delete m_socket;
            delete m_context;
        },
        Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

void FakeMessagingServer::onType(int16_t type, Handler handler) {
    // A later handler for the same type replaces the earlier one, so two features that use one
    // type cannot be combined. A handler already picked for a datagram runs on as a copy.
    std::lock_guard lock(m_mutex);
    m_handlers[type] = std::move(handler);
}

void FakeMessagingServer::onAny(Handler fallback) {
    std::lock_guard lock(m_mutex);
    m_fallback = std::move(fallback);
}

void FakeMessagingServer::clearHandlers() {
    {
        std::lock_guard lock(m_mutex);
        m_handlers.clear();
        m_fallback = nullptr;
    }
    // A handler already picked may still be running on the server's thread with the caller's
    // captures; wait for it.
    std::lock_guard wait(m_callMutex);
}

void FakeMessagingServer::handle(const ReceivedDatagram& d) {
    // Held until the replies are out, which is what clearHandlers() waits for. The table mutex is
    // released before the handler runs, so a handler may call the functions that take it.
    std::lock_guard calling(m_callMutex);
    Handler handler;
    {
        std::lock_guard lock(m_mutex);
        m_received.append(d);
        auto it = d.data.size() >= 2 ? m_handlers.find(d.type()) : m_handlers.end();
        handler = it != m_handlers.end() ? it->second : m_fallback;
    }
    // The datagram counts as received before its handler has run: a test that waits for a request
    // cannot take the reply or the relaying as done.
    m_cv.notify_all();
    if (!handler)
        return;
    for (const QByteArray& reply : handler(d))
        m_socket->writeDatagram(reply, d.from, d.fromPort);
}

void FakeMessagingServer::sendTo(uint16_t port, const QByteArray& data, const QHostAddress& host) {
    // Posted even when called on the server's thread, so the datagram leaves on a later turn of
    // the loop; sendNow() is the direct way.
    QMetaObject::invokeMethod(
        m_socket, [this, port, data, host] { m_socket->writeDatagram(data, host, port); }, Qt::QueuedConnection);
}

QList<ReceivedDatagram> FakeMessagingServer::received() const {
    std::lock_guard lock(m_mutex);
    return m_received;
}

QList<ReceivedDatagram> FakeMessagingServer::receivedOfType(int16_t type) const {
    std::lock_guard lock(m_mutex);
    QList<ReceivedDatagram> out;
    for (const auto& d : m_received)
        if (d.type() == type)
            out.append(d);
    return out;
}

int FakeMessagingServer::countOfType(int16_t type) const {
    return static_cast<int>(receivedOfType(type).size());
}

void FakeMessagingServer::clearReceived() {
    std::lock_guard lock(m_mutex);
    m_received.clear();
}

bool FakeMessagingServer::waitForType(int16_t type, int count, int timeoutMs) const {
    // The client under test usually lives in the waiting thread: keep its events flowing.
    return QTest::qWaitFor([&] { return countOfType(type) >= count; }, timeoutMs);
}

namespace {

uint32_t readU32(const QByteArray& data, int at) {
    uint32_t v = 0;
    // Goes from the highest byte down, as the number is stored low byte first: the bytes 42, 1, 0,
    // 0 give 298. The caller checks beforehand that four bytes follow at.
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<uint8_t>(data[at + i]);
    return v;
}

QByteArray ackFor(uint32_t serial) {
    // Type 75 in two bytes, then the serial low byte first: serial 298 gives 75, 0, 42, 1, 0, 0.
    QByteArray ack(6, '\0');
    ack[0] = char(75);
    for (int i = 0; i < 4; ++i)
        ack[2 + i] = char((serial >> (8 * i)) & 0xFF);
    return ack;
}

} // namespace

void FakeMessagingServer::addRelayUser(uint32_t uid, uint16_t port) {
    std::lock_guard lock(m_mutex);
    // Overwritten when a relayed packet from this uid comes from another port.
    m_relayPorts[uid] = port;
}

int FakeMessagingServer::relayedTo(uint32_t uid) const {
    std::lock_guard lock(m_mutex);
    auto it = m_relayed.find(uid);
    return it == m_relayed.end() ? 0 : it->second;
}

void FakeMessagingServer::sendNow(uint16_t port, const QByteArray& data) {
    // Writes to the socket directly, so it may be called on the server's thread only, as the
    // handlers do.
    m_socket->writeDatagram(data, QHostAddress::LocalHost, port);
}

// A text of type 21 goes on to its receiver as type 23 and stays pending under the receiver's port
// and the serial until a type 75 packet with that serial comes from that port. With
// TextAck::FromReceiver the sender hears nothing until then; otherwise it is answered at once.
// Call this once per server, as each call adds another resend timer.
void FakeMessagingServer::relayTexts(TextAck ack) {
    // A receiver that is not listening yet gets the text again, as from the real server.
    QMetaObject::invokeMethod(
        m_context,
        [this] {
            auto* timer = new QTimer(m_context);
            QObject::connect(timer, &QTimer::timeout, m_context, [this] {
                std::lock_guard lock(m_mutex);
                for (const auto& [key, delivery] : m_relayPending)
                    m_socket->writeDatagram(delivery.bytes, QHostAddress::LocalHost, key.first);
            });
            timer->start(100);
        },
        Qt::QueuedConnection);
    // A text: type (2), serial (4), from (4), to (4), then the rest as the sender wrote it.
    onType(21, [this, ack](const ReceivedDatagram& d) -> QList<QByteArray> {
        if (d.data.size() < 14)
            return {};
        const uint32_t serial = readU32(d.data, 2);
        const uint32_t from = readU32(d.data, 6);
        const uint32_t to = readU32(d.data, 10);
        // Only the type changes, from 21 to 23; serial, uids and content stay as sent.
        QByteArray delivered = d.data;
        delivered[0] = char(23);
        delivered[1] = 0;
        uint16_t port = 0;
        {
            std::lock_guard lock(m_mutex);
            // The sender becomes reachable at the port it wrote from, so an answer finds it
            // without addRelayUser().
            m_relayPorts[from] = d.fromPort;
            auto it = m_relayPorts.find(to);
            if (it != m_relayPorts.end()) {
                port = it->second;
                // A text the sender repeats while it is pending replaces its own entry, so it is
                // not resent twice per round. For an unknown receiver nothing is kept and port
                // stays 0.
                m_relayPending[{port, serial}] = Delivery{to, delivered, d.fromPort};
            }
        }
        // Handlers run on the server's thread: the text leaves now, not after another turn of
        // the loop.
        if (port)
            sendNow(port, delivered);
        if (ack == TextAck::FromReceiver)
            return {};
        return {ackFor(serial)};
    });
    onType(75, [this, ack](const ReceivedDatagram& d) -> QList<QByteArray> {
        if (d.data.size() < 6)
            return {};
        uint16_t senderPort = 0;
        {
            std::lock_guard lock(m_mutex);
            auto it = m_relayPending.find({d.fromPort, readU32(d.data, 2)});
            // A repeated acknowledgement finds its entry gone, so it is neither counted nor passed
            // on again.
            if (it == m_relayPending.end())
                return {};
            ++m_relayed[it->second.uid];
            // The port the text came from is used rather than the table, which may have changed
            // since.
            senderPort = it->second.senderPort;
            m_relayPending.erase(it);
        }
        if (ack == TextAck::FromReceiver)
            sendNow(senderPort, d.data);
        return {};
    });
}

void FakeMessagingServer::relayGroupNotices() {
    // A notification: type (2), value (4), sender (4), receiver = the group (4), then the rest.
    const Handler relay = [this](const ReceivedDatagram& d) -> QList<QByteArray> {
        if (d.data.size() < 14)
            return {};
        const uint32_t from = readU32(d.data, 6);
        std::vector<std::pair<uint32_t, uint16_t>> targets;
        {
            std::lock_guard lock(m_mutex);
            m_relayPorts[from] = d.fromPort;
            // Everyone known except the sender gets the notice; the group's number is not looked
            // at. With uids 1, 2 and 3 known, a notice from 2 goes to 1 and 3.
            for (const auto& [uid, port] : m_relayPorts)
                if (uid != from) {
                    targets.emplace_back(uid, port);
                    ++m_groupNotices[uid];
                }
        }
        for (const auto& target : targets)
            sendTo(target.second, d.data);
        return {};
    };
    onType(59, relay);
    onType(701, relay);
}

FakeTransferServer& FakeMessagingServer::relayFileTransfers() {
    if (!m_transfers) {
        // The transfer server is made once and later calls return the same one. It asks for a
        // user's port at the moment of need, so users who become known later are found too.
        m_transfers = std::make_unique<FakeTransferServer>(*this, [this](uint32_t uid) -> std::optional<UdpEndpoint> {
            std::lock_guard lock(m_mutex);
            const auto it = m_relayPorts.find(uid);
            if (it == m_relayPorts.end())
                return std::nullopt;
            return UdpEndpoint{QHostAddress(QHostAddress::LocalHost), it->second};
        });
        m_transfers->serve();
    }
    return *m_transfers;
}

int FakeMessagingServer::groupNoticesTo(uint32_t uid) const {
    std::lock_guard lock(m_mutex);
    auto it = m_groupNotices.find(uid);
    return it == m_groupNotices.end() ? 0 : it->second;
}

void FakeMessagingServer::announceOfflineFiles(std::function<QByteArray(uint32_t from, uint32_t to)> offerFor) {
    // The notice: type (2), value (4), from (4), to (4).
    onType(82, [this, offerFor](const ReceivedDatagram& d) -> QList<QByteArray> {
        if (d.data.size() < 14)
            return {};
        const uint32_t from = readU32(d.data, 6);
        const uint32_t to = readU32(d.data, 10);
        uint16_t port = 0;
        {
            std::lock_guard lock(m_mutex);
            m_relayPorts[from] = d.fromPort;
            auto it = m_relayPorts.find(to);
            if (it != m_relayPorts.end())
                port = it->second;
        }
        // Asked even when the receiver's port is unknown, on the server's thread and without the
        // table mutex. An empty offer means nothing is sent; otherwise it goes to the receiver,
        // not to the one who gave the notice.
        const QByteArray offer = offerFor(from, to);
        if (port && !offer.isEmpty())
            sendTo(port, offer);
        return {};
    });
}

} // namespace testsupport

namespace testsupport {

void FakeMessagingServer::relayCalls(std::function<void(const ReceivedDatagram&)> observe) {
    // Every call packet: type (2), value (4), from (4), to (4), then the rest of its kind.
    const Handler relay = [this, observe](const ReceivedDatagram& d) -> QList<QByteArray> {
        // The observer sees each call packet before any check, so also those that are too short or
        // have no known receiver.
        if (observe)
            observe(d);
        if (d.data.size() < 14)
            return {};
        const int16_t type = d.type();
        const uint32_t from = readU32(d.data, 6);
        const uint32_t to = readU32(d.data, 10);
        QByteArray relayed = d.data;
        if (type == 604 || type == 607) {
            CPackVideo call;
            if (!call.Read(reinterpret_cast<const uint8_t*>(d.data.constData()), uint32_t(d.data.size())))
                return {};
            call.SetAddress(QHostAddress(d.from.toIPv4Address()).toString());
            call.SetPort1(d.fromPort);
            call.SetPort2(d.fromPort);
            relayed = call.Serialize();
        }
        // Types 604 and 607 to 610 are taken as coming from another socket than the session's.
        // Learning their port would send the user's later texts and notices there.
        const bool fromSession = type <= 603 || type == 605 || type == 606 || type == 611;
        uint16_t port = 0;
        {
            std::lock_guard lock(m_mutex);
            if (fromSession)
                m_relayPorts[from] = d.fromPort;
            const auto it = m_relayPorts.find(to);
            if (it != m_relayPorts.end()) {
                port = it->second;
                // Counts packets that had somewhere to go; one for an unknown uid leaves no trace
                // here.
                ++m_callsRelayed[{to, type}];
            }
        }
        if (port)
            sendNow(port, relayed);
        return {};
    };
    for (int16_t type = 601; type <= 611; ++type)
        onType(type, relay);
}

int FakeMessagingServer::callsRelayedTo(uint32_t uid, int16_t type) const {
    std::lock_guard lock(m_mutex);
    const auto it = m_callsRelayed.find({uid, type});
    return it == m_callsRelayed.end() ? 0 : it->second;
}

} // namespace testsupport
