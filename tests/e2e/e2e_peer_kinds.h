#pragma once

// What a peer can make a signed-in client do without being asked, each kind sent as that peer's
// client sends it: a session of the test's own (or a benchmark's) signed in as a demo account at
// the demo messaging server, and for the kinds that go through the OA web server, the requests a
// client makes there in that account's name. Built with the program's own packet classes.

#include "protocol/pack_file.h"
#include "protocol/pack_login.h"
#include "protocol/pack_message.h"
#include "protocol/pack_presence.h"
#include "protocol/pack_types.h"
#include "protocol/pack_video.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QObject>
#include <QString>
#include <QTcpSocket>
#include <QUdpSocket>
#include <QUrl>
#include <QUrlQuery>
#include <cstdint>
#include <functional>
#include <map>
#include <set>

namespace e2e {

// The demo user every kind is sent to.
inline constexpr uint32_t kFloodReceiver = 1000;

// The kinds, in the order of the benchmark's table.
enum class PeerKind {
    Text,
    PictureText,
    Shake,
    AutoReply,
    GroupText,
    DiscussText,
    GroupsChanged,
    Signature,
    FileOffer,
    FolderOffer,
    OfferAndCancel,
    Picture,
    OfflineFile,
    CloudFile,
    PageMessage,
    RemoteAssist,
    Call,
    Presence,
};

struct PeerKindInfo {
    PeerKind kind;
    // Short, for benchmark names: letters and dashes.
    const char* name;
    // What one message of the kind is on the wire (or over HTTP).
    const char* sent;
};

inline const PeerKindInfo kPeerKinds[] = {
    {PeerKind::Text, "text", "21 (text)"},
    {PeerKind::PictureText, "picture-text", "21 (text) naming 300 pictures the server lacks"},
    {PeerKind::Shake, "shake", "20 (shake)"},
    {PeerKind::AutoReply, "auto-reply", "79 (automatic reply)"},
    {PeerKind::GroupText, "group-text", "59 to group 501"},
    {PeerKind::DiscussText, "discuss-text", "701 to a discussion"},
    {PeerKind::GroupsChanged, "groups-changed", "700 (arrives as 701 of style 700)"},
    {PeerKind::Signature, "signature", "61 (the card's signature)"},
    {PeerKind::FileOffer, "file-offer", "25, never cancelled"},
    {PeerKind::FolderOffer, "folder-offer", "25 of kind folder, never cancelled"},
    {PeerKind::OfferAndCancel, "offer-cancel", "25 then 29 at once"},
    {PeerKind::Picture, "picture", "25 of a one-byte picture, no data"},
    {PeerKind::OfflineFile, "offline-file", "64, 67, 68 (left at the server's store)"},
    {PeerKind::CloudFile, "cloud-file", "HTTP upload, then 82"},
    {PeerKind::PageMessage, "page-message", "HTTP POST /vantrel/api/pagemsg"},
    {PeerKind::RemoteAssist, "remote-assist", "77 then 81 at once"},
    {PeerKind::Call, "call", "601 then 602 at once"},
    {PeerKind::Presence, "presence", "1 then 15 (sign-in, sign-out)"},
};

inline const PeerKindInfo& peerKindInfo(PeerKind kind) {
    for (const PeerKindInfo& info : kPeerKinds)
        if (info.kind == kind)
            return info;
    return kPeerKinds[0];
}

// One blocking HTTP/1.0 request to the OA web server at `base` (http://host:port) in the name of
// the account (the demo site's sign-in cookie); the status code, 0 when no answer came.
inline int httpRequest(const QString& base, const QByteArray& method, const QString& path, uint32_t asUid,
                       const QByteArray& contentType = {}, const QByteArray& body = {}) {
    const QUrl url(base);
    QTcpSocket socket;
    socket.connectToHost(QHostAddress(url.host()), quint16(url.port(80)));
    if (!socket.waitForConnected(5000))
        return 0;
    QByteArray request = method + ' ' + path.toUtf8() + " HTTP/1.0\r\nHost: " + url.host().toUtf8() +
                         "\r\nConnection: close\r\nCookie: demo_uid=" + QByteArray::number(asUid) + "\r\n";
    if (!contentType.isEmpty())
        request += "Content-Type: " + contentType + "\r\n";
    request += "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    socket.write(request);
    // The server closes the connection after its answer; a busy one is not waited for long.
    QByteArray answer;
    while (socket.waitForReadyRead(2000))
        answer += socket.readAll();
    answer += socket.readAll();
    // "HTTP/1.1 200 OK"
    return answer.startsWith("HTTP/") ? answer.mid(answer.indexOf(' ') + 1, 3).toInt() : 0;
}

// A session at the demo messaging server signed in as a demo account: it sends what that
// account's client would and notes what the server passes on to it. Files left at the server's
// offline store are uploaded as they are asked for.
class PeerSession {
public:
    PeerSession(const QString& user, const QString& password, uint32_t uid, uint16_t serverPort)
        : m_user(user), m_password(password), m_uid(uid), m_serverPort(serverPort) {
        m_socket.bind(QHostAddress::LocalHost, 0);
        QObject::connect(&m_socket, &QUdpSocket::readyRead, [this] { take(); });
        signIn();
    }

    uint32_t uid() const { return m_uid; }
    void send(const QByteArray& datagram) { m_socket.writeDatagram(datagram, QHostAddress::LocalHost, m_serverPort); }
    void signIn() {
        CPackLogin login;
        login.SetUserName(m_user);
        login.SetPassword(m_password);
        login.SetVersion(2015.1209);
        send(login.Serialize());
    }
    void signOut() {
        CPackState logout;
        logout.SetType(PT_LOGOUT);
        logout.SetUid(m_uid);
        send(logout.Serialize());
    }
    // Keeps the session from timing out at the server (once a second is plenty).
    void keepAlive() {
        if (m_alive.isValid() && m_alive.elapsed() < 1000)
            return;
        m_alive.start();
        CPackBase alive;
        alive.SetType(PT_HEARTBEAT);
        alive.SetValue(m_uid);
        send(alive.Serialize());
    }
    // The datagrams of that type the server passed on so far.
    int count(int16_t type) {
        take();
        return m_counts[type];
    }
    // The transfers (by our send id) that answers of that type named so far.
    std::set<uint32_t> sendIds(int16_t type) {
        take();
        return m_sendIds[type];
    }
    // The offers of ours (by send id) the receiver answered, taking or refusing them.
    size_t offersAnswered() {
        std::set<uint32_t> ids = sendIds(PT_FILE_OFFER_ACK_IN);
        for (const uint32_t id : sendIds(PT_FILE_REJECT_IN))
            ids.insert(id);
        return ids.size();
    }
    // Leaves a file with the server's offline store for the receiver: the offer now, its bytes as
    // the store asks for them.
    void leaveFile(uint32_t sendId, const QString& name, const QByteArray& content) {
        m_left[sendId] = content;
        CPackFile offer;
        offer.SetType(PT_OFFLINE_OFFER);
        offer.SetFromUid(m_uid);
        offer.SetToUid(kFloodReceiver);
        offer.SetSendId(sendId);
        offer.SetFileSize(uint64_t(content.size()));
        offer.SetFileName(name);
        send(offer.Serialize());
    }
    // The files left with the store that it holds whole.
    int filesStored() {
        take();
        return int(m_stored.size());
    }

private:
    void take() {
        while (m_socket.hasPendingDatagrams()) {
            const QByteArray d = m_socket.receiveDatagram().data();
            const auto* bytes = reinterpret_cast<const uint8_t*>(d.constData());
            const auto length = uint32_t(d.size());
            int16_t t = 0;
            if (!PeekPacketType(bytes, length, t))
                continue;
            ++m_counts[t];
            CPackFileMessage message;
            if ((t == PT_FILE_OFFER_ACK_IN || t == PT_FILE_REJECT_IN || t == PT_FILE_ACCEPT_IN) &&
                message.Read(bytes, length) == 1)
                m_sendIds[t].insert(message.GetSendId());
            CPackFileData data;
            if (t == PT_OFFLINE_CHUNK_REQUEST && data.Read(bytes, length) == 1)
                answerStore(data);
            if (t == PT_OFFLINE_END_ACK && data.Read(bytes, length) == 1)
                m_stored.insert(data.GetSendId());
        }
    }
    // The store asks from an offset: the rest of the file in one chunk, or its end.
    void answerStore(const CPackFileData& request) {
        const auto it = m_left.find(request.GetSendId());
        if (it == m_left.end())
            return;
        CPackFileData answer;
        answer.SetFromUid(m_uid);
        answer.SetToUid(kFloodReceiver);
        answer.SetSendId(request.GetSendId());
        answer.SetRecvId(request.GetRecvId());
        answer.SetOffset(request.GetOffset());
        const QByteArray rest = it->second.mid(qsizetype(request.GetOffset()));
        answer.SetType(rest.isEmpty() ? PT_OFFLINE_END : PT_OFFLINE_CHUNK);
        answer.SetData(reinterpret_cast<const uint8_t*>(rest.constData()), uint32_t(rest.size()));
        send(answer.Serialize());
    }

    QString m_user;
    QString m_password;
    uint32_t m_uid;
    QUdpSocket m_socket;
    uint16_t m_serverPort;
    std::map<int16_t, int> m_counts;
    std::map<int16_t, std::set<uint32_t>> m_sendIds;
    std::map<uint32_t, QByteArray> m_left;
    std::set<uint32_t> m_stored;
    QElapsedTimer m_alive;
};

// --- one message of each kind, as the peer's client sends it -------------------------------------

inline QByteArray textPacket(int16_t type, uint32_t from, uint32_t to, uint32_t serial, const QString& text) {
    CPackText packet;
    packet.SetType(uint16_t(type));
    packet.SetValue(serial);
    packet.SetFromUid(from);
    packet.SetToUid(to);
    packet.SetText(text);
    packet.SetStyle(0x000A0000);
    packet.SetFontName(QStringLiteral("Sans"));
    packet.SetColor(0x000000);
    return packet.Serialize();
}

inline QByteArray fileOffer(uint32_t from, uint32_t sendId, const QString& name, uint64_t size, bool picture,
                            bool folder) {
    CPackFile offer;
    offer.SetType(PT_FILE_OFFER);
    offer.SetFromUid(from);
    offer.SetToUid(kFloodReceiver);
    offer.SetSendId(sendId);
    offer.SetFileSize(size);
    // Pictures of a message are taken without asking; files and folders wait for the user.
    offer.SetFlags(picture ? 1 : 0);
    offer.SetKind(folder ? 1 : 0);
    offer.SetFileName(name);
    return offer.Serialize();
}

// A sender that cancels before the receiver's answer reached it knows no receive id: the class's -1.
inline QByteArray fileCancel(uint32_t from, uint32_t sendId) {
    CPackFileMessage cancel;
    cancel.SetType(PT_FILE_CANCEL);
    cancel.SetFromUid(from);
    cancel.SetToUid(kFloodReceiver);
    cancel.SetSendId(sendId);
    return cancel.Serialize();
}

inline QByteArray callSignal(int16_t type, uint32_t from, uint32_t callId) {
    CPackVideo signal;
    signal.SetType(uint16_t(type));
    signal.SetFromUid(from);
    signal.SetToUid(kFloodReceiver);
    signal.SetCallId(callId);
    return signal.Serialize();
}

// A text naming 300 pictures, each of its own id, none of which the demo server holds.
inline QString pictureText(const QString& text, uint32_t id) {
    QString body = text;
    for (uint32_t i = 0; i < 300; ++i)
        body += QStringLiteral("[im]%1|p%2.png|1024[/im]").arg(quint64(id) * 1000 + i).arg(i);
    return body;
}

// What sends the n-th message of a kind from a peer. The kinds that go through the OA web server
// need its address (`web`, http://host:port).
class PeerKindSender {
public:
    PeerKindSender(PeerKind kind, QString web) : m_kind(kind), m_web(std::move(web)) {}

    // Whether the kind needs the receiver's file-receive thread known to the server first (the
    // server's offline store offers its files only to a thread it heard from).
    bool needsReceiveThread() const { return m_kind == PeerKind::OfflineFile; }

    // Sends message n (from 1) from the peer; false when a request to the web server failed.
    bool send(PeerSession& peer, uint32_t n) const {
        const uint32_t from = peer.uid();
        // Serials and send ids that no other message reuses, the peers' apart: the server matches
        // a text's acknowledgement by its serial alone.
        const uint32_t id = from * 100000 + n;
        const QString text = QStringLiteral("消息 %1 来自 %2").arg(n).arg(from);
        switch (m_kind) {
        case PeerKind::Text:
            peer.send(textPacket(PT_TEXT, from, kFloodReceiver, id, text));
            return true;
        case PeerKind::PictureText:
            peer.send(textPacket(PT_TEXT, from, kFloodReceiver, id, pictureText(text, id)));
            return true;
        case PeerKind::Shake: {
            CPackMessage shake;
            shake.SetType(PT_SHAKE);
            shake.SetFromUid(from);
            shake.SetToUid(kFloodReceiver);
            peer.send(shake.Serialize());
            return true;
        }
        case PeerKind::AutoReply:
            peer.send(textPacket(PT_AUTO_REPLY, from, kFloodReceiver, 1,
                                 QStringLiteral("[自动回复]您好，我现在有事不在，一会再和您联系。")));
            return true;
        case PeerKind::GroupText:
            peer.send(textPacket(PT_GROUP_TEXT, from, 501, 1, QString()));
            return true;
        case PeerKind::DiscussText:
            peer.send(textPacket(PT_DISCUSS_TEXT, from, 9001, 1, text));
            return true;
        case PeerKind::GroupsChanged:
            peer.send(textPacket(PT_GROUP_NOTICE, from, 9001, 1, QString()));
            return true;
        case PeerKind::Signature: {
            CPackSign sign;
            sign.SetType(PT_SIGN);
            sign.SetUid(from);
            sign.SetSign(QStringLiteral("签名 %1").arg(n));
            peer.send(sign.Serialize());
            return true;
        }
        case PeerKind::FileOffer:
        case PeerKind::FolderOffer:
        case PeerKind::OfferAndCancel:
        case PeerKind::Picture: {
            const bool picture = m_kind == PeerKind::Picture, folder = m_kind == PeerKind::FolderOffer;
            const QString name = picture  ? QStringLiteral("p%1.png").arg(id)
                                 : folder ? QStringLiteral("资料%1").arg(id)
                                          : QStringLiteral("报告%1.docx").arg(id);
            peer.send(fileOffer(from, id, name, picture ? 1 : 40960, picture, folder));
            if (m_kind == PeerKind::OfferAndCancel)
                peer.send(fileCancel(from, id));
            return true;
        }
        case PeerKind::OfflineFile:
            peer.leaveFile(id, QStringLiteral("离线%1.txt").arg(id),
                           QByteArray("offline file ") + QByteArray::number(n));
            return true;
        case PeerKind::CloudFile: {
            // The chat window's cloud button: the file to the OA server, then the notice.
            const QByteArray boundary = "----vantrel-peer-flood";
            const auto field = [&](const QByteArray& name, const QByteArray& value, const QByteArray& file = {}) {
                QByteArray part = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"";
                if (!file.isEmpty())
                    part += "; filename=\"" + file + "\"\r\nContent-Type: application/octet-stream";
                return part + "\r\n\r\n" + value + "\r\n";
            };
            const QByteArray body = field("DEST_UID", QByteArray::number(kFloodReceiver)) +
                                    field("Vantrel[attachment]", "cloud file " + QByteArray::number(n),
                                          "cloud" + QByteArray::number(id) + ".txt") +
                                    "--" + boundary + "--\r\n";
            if (httpRequest(m_web, "POST", QStringLiteral("/vantrel/api/upload"), from,
                            "multipart/form-data; boundary=" + boundary, body) != 200)
                return false;
            CPackMessage notice;
            notice.SetType(PT_WEB_FILE_NOTICE);
            notice.SetFromUid(from);
            notice.SetToUid(kFloodReceiver);
            peer.send(notice.Serialize());
            return true;
        }
        case PeerKind::PageMessage: {
            QUrlQuery form;
            form.addQueryItem(QStringLiteral("to"), QString::number(kFloodReceiver));
            form.addQueryItem(QStringLiteral("text"), text);
            return httpRequest(m_web, "POST", QStringLiteral("/vantrel/api/pagemsg"), from,
                               "application/x-www-form-urlencoded", form.toString(QUrl::FullyEncoded).toUtf8()) == 200;
        }
        case PeerKind::RemoteAssist: {
            // The sharer's offer of where to connect, withdrawn at once.
            CPackFileMessageIpAndPort offer;
            offer.SetType(PT_REMOTE_ADDRESS);
            offer.SetFromUid(from);
            offer.SetToUid(kFloodReceiver);
            offer.SetPort(5900 + n % 100);
            offer.SetIpList(QStringLiteral("127.0.0.1"));
            peer.send(offer.Serialize());
            CPackMessage cancel;
            cancel.SetType(PT_REMOTE_CANCEL);
            cancel.SetFromUid(from);
            cancel.SetToUid(kFloodReceiver);
            peer.send(cancel.Serialize());
            return true;
        }
        case PeerKind::Call:
            peer.send(callSignal(PT_CALL_REQUEST, from, id));
            peer.send(callSignal(PT_CALL_CANCEL, from, id));
            return true;
        case PeerKind::Presence:
            peer.signIn();
            peer.signOut();
            return true;
        }
        return false;
    }

private:
    PeerKind m_kind;
    QString m_web;
};

} // namespace e2e
