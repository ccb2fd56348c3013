#pragma once

// The demo's messaging server: who is signed in where, and what it relays between them. A text
// is acknowledged to its sender at once and delivered to its receiver as an incoming text,
// again and again until the receiver acknowledges it; a receiver who is not signed in gets it at
// the next sign-in. Sign-ins and sign-outs are told to everyone else signed in, and so are
// signatures; group notices go to the group's other members, discussion notices to everyone else.
//
// The handlers run on the messaging fake's thread, Tick() on the caller's; one lock guards the
// state. Only datagrams from a signed-in user's session port are relayed, and always as coming
// from that user, whatever the packet claims.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class CPackText;

namespace testsupport {
class FakeMessagingServer;
class FakeTransferServer;
struct ReceivedDatagram;
} // namespace testsupport

namespace fakeoa {

class DemoMessaging {
public:
    using Log = std::function<void(const QString&)>;

    DemoMessaging(testsupport::FakeMessagingServer& server, Log log);
    // Takes its handlers off the server first: they use this object.
    ~DemoMessaging();
    DemoMessaging(const DemoMessaging&) = delete;
    DemoMessaging& operator=(const DemoMessaging&) = delete;

    // Puts the handlers on the server, with those of direct file transfers between signed-in
    // users (offers, addresses, data through the server, relaying and the offline store).
    void Serve();
    // Sends the unacknowledged texts again and signs out users silent for longer than the
    // session timeout, whose keep-alives are then answered with a request to sign in again.
    // Called about once a second.
    void Tick();

    // Milliseconds; a signed-in client sends a keep-alive every 30 s.
    qint64 m_sessionTimeoutMs = 100000;
    qint64 m_resendIntervalMs = 2000;
    std::function<qint64()> m_clock;

    // Signed-in users, in id order.
    QList<uint32_t> Online() const;
    // The signature a user last sent, or the demo account's own.
    QString Signature(uint32_t uid) const;
    // The status a signed-in user chose in its client (0 online, 1 busy, 2 away), as its portal
    // tells it; a session starts online. False when the user is not signed in.
    bool SetStatus(uint32_t uid, int status);
    // A file `from` left on the web server for `to` (an offline file: its id there, its name and
    // size). Once `from` says the upload ended (82), `to` is offered it (71) at once, or at its
    // next sign-in, and downloads it from the web server by that id.
    void LeaveFile(uint32_t from, uint32_t to, uint32_t id, const QString& name, uint64_t size);
    // The chosen status of each signed-in user.
    QHash<uint32_t, int> Statuses() const;

private:
    struct Session {
        uint16_t port = 0;
        qint64 lastSeen = 0;
        int status = 0;
    };
    // A text on its way to a receiver: the bytes as delivered and the serial its ack carries.
    struct Delivery {
        uint32_t serial = 0;
        QByteArray bytes;
        qint64 lastSent = 0;
    };

    QList<QByteArray> OnLogin(const testsupport::ReceivedDatagram& d);
    QList<QByteArray> OnLogout(const testsupport::ReceivedDatagram& d);
    // Alive for a signed-in session; a new sign-in asked of one whose user is signed in nowhere.
    QList<QByteArray> OnKeepAlive(const testsupport::ReceivedDatagram& d);
    QList<QByteArray> OnAck(const testsupport::ReceivedDatagram& d);
    QList<QByteArray> OnOnlineUsers(const testsupport::ReceivedDatagram& d);
    QList<QByteArray> OnGroupList(const testsupport::ReceivedDatagram& d);

    // What a relay did, for the log, and its replies to the sender.
    struct Relayed {
        QString what;
        QList<QByteArray> replies;
    };
    // Reads the type's datagrams with the packet class; one from a signed-in session gets that
    // session's user as its sender and goes to relay, which runs with m_mutex held.
    template <class Pack> void Relay(int16_t type, std::function<Relayed(Pack&, uint32_t from)> relay);
    Relayed RelayText(CPackText& text, uint32_t from);
    // With m_mutex held: offers the files `from` left for `to` (the sender's notice).
    Relayed OfferLeftFilesLocked(uint32_t from, uint32_t to);
    Relayed RelayGroupNotice(CPackText& notice, uint32_t from);

    // With m_mutex held. The user signed in at the datagram's port, or 0; notes it was heard.
    uint32_t SenderLocked(const testsupport::ReceivedDatagram& d);
    // With m_mutex held: delivers now when the receiver is signed in, else keeps it for later.
    void DeliverLocked(uint32_t to, uint32_t serial, const QByteArray& bytes);
    void SignOutLocked(uint32_t uid);
    // With m_mutex held: sends the bytes to every signed-in user but one.
    void SendToOthersLocked(uint32_t except, const QByteArray& bytes);
    void SendLocked(uint32_t uid, const QByteArray& bytes);
    qint64 Now() const;

    testsupport::FakeMessagingServer& m_server;
    Log m_log;
    std::unique_ptr<testsupport::FakeTransferServer> m_transfers;
    mutable std::mutex m_mutex;
    QHash<uint32_t, Session> m_sessions;
    QHash<uint32_t, std::deque<Delivery>> m_pending;
    QHash<uint32_t, std::deque<Delivery>> m_offline;
    QHash<uint32_t, QString> m_signatures;
    // Files left on the web server, until their sender's notice; then their offers (71) until the
    // receiver signs in.
    struct LeftFile {
        uint32_t from = 0;
        uint32_t to = 0;
        uint32_t id = 0;
        QString name;
        uint64_t size = 0;
    };
    QList<LeftFile> m_leftFiles;
    QHash<uint32_t, QList<QByteArray>> m_fileOffers;
    // Header values of group and discussion notices: far above any chat serial, so their acks
    // never take a text out of the pending list.
    uint32_t m_noticeSerial = 0x70000000u;
};

} // namespace fakeoa
