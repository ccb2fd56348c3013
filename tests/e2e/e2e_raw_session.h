#pragma once

// A session of a test's own (or a benchmark's) at the demo messaging server, speaking as a peer's
// client does, with none of its windows: what the tests of the real program use to play the other
// side of a transfer.

#include "protocol/pack_file.h"
#include "protocol/pack_login.h"
#include "protocol/pack_message.h"
#include "protocol/pack_presence.h"
#include "protocol/pack_types.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QNetworkDatagram>
#include <QObject>
#include <QString>
#include <QUdpSocket>
#include <cstdint>
#include <functional>
#include <map>
#include <set>

namespace e2e {

// A session of the test's own at the messaging server, signed in as a demo user: it offers what a
// client offers and notes what the server passes on to it, and answers nothing but the data
// requests it is given an answer for, as they come (whatever the test waits for meanwhile).
class RawSession {
public:
    // Answers a data request the server passed on from the receiver (to the server's own address).
    using Answer = std::function<void(RawSession&, const CPackFileData& request)>;

    RawSession(const QString& user, const QString& password, uint16_t serverPort) : m_serverPort(serverPort) {
        m_socket.bind(QHostAddress::LocalHost, 0);
        QObject::connect(&m_socket, &QUdpSocket::readyRead, [this] { take(); });
        CPackLogin login;
        login.SetUserName(user);
        login.SetPassword(password);
        login.SetVersion(2015.1209);
        send(login.Serialize());
    }
    void send(const QByteArray& datagram) { m_socket.writeDatagram(datagram, QHostAddress::LocalHost, m_serverPort); }
    void answerRequests(Answer answer) { m_answer = std::move(answer); }
    // Keeps the session from timing out at the server (once a second is plenty).
    void keepAlive(uint32_t uid) {
        if (m_alive.isValid() && m_alive.elapsed() < 1000)
            return;
        m_alive.start();
        CPackBase alive;
        alive.SetType(PT_HEARTBEAT);
        alive.SetValue(uid);
        send(alive.Serialize());
    }
    // The datagrams of that type the server passed on so far.
    int count(int16_t type) {
        take();
        return m_counts[type];
    }
    // The states of the user the server passed on so far (1 signed in, 0 signed out), oldest first.
    QList<uint32_t> states(uint32_t uid) {
        take();
        return m_states.value(uid);
    }
    // The transfers (by our send id) that datagrams of that type named so far.
    std::set<uint32_t> sendIds(int16_t type) {
        take();
        return m_sendIds[type];
    }

private:
    void take() {
        while (m_socket.hasPendingDatagrams()) {
            const QByteArray d = m_socket.receiveDatagram().data();
            const auto* bytes = reinterpret_cast<const uint8_t*>(d.constData());
            int16_t t = 0;
            if (!PeekPacketType(bytes, uint32_t(d.size()), t))
                continue;
            ++m_counts[t];
            if (CPackState state; t == PT_USER_STATE && state.Read(bytes, uint32_t(d.size())) == 1)
                m_states[state.GetUid()] << state.GetState();
            CPackFileMessage message;
            if ((t == PT_FILE_OFFER_ACK_IN || t == PT_FILE_REJECT_IN || t == PT_FILE_ACCEPT_IN) &&
                message.Read(bytes, uint32_t(d.size())) == 1)
                m_sendIds[t].insert(message.GetSendId());
            CPackFileData request;
            if (t == PT_FILE_CHUNK_REQUEST && m_answer && request.Read(bytes, uint32_t(d.size())) == 1)
                m_answer(*this, request);
        }
    }

    QUdpSocket m_socket;
    uint16_t m_serverPort;
    std::map<int16_t, int> m_counts;
    std::map<int16_t, std::set<uint32_t>> m_sendIds;
    QHash<uint32_t, QList<uint32_t>> m_states;
    Answer m_answer;
    QElapsedTimer m_alive;
};

// A picture offered to the demo user (1000), as a client offers the pictures of its messages.
inline void offerPicture(RawSession& from, uint32_t fromUid, uint32_t sendId, const QString& name, uint64_t size) {
    CPackFile file;
    file.SetType(PT_FILE_OFFER);
    file.SetFromUid(fromUid);
    file.SetToUid(1000);
    file.SetSendId(sendId);
    file.SetFileSize(size);
    file.SetFlags(1);
    file.SetFileName(name);
    from.send(file.Serialize());
}

// A text to the demo user (1000), as a client sends one, under its serial.
inline void sendText(RawSession& from, uint32_t fromUid, uint32_t serial, const QString& text) {
    CPackText packet;
    packet.SetType(PT_TEXT);
    packet.SetValue(serial);
    packet.SetFromUid(fromUid);
    packet.SetToUid(1000);
    packet.SetText(text);
    packet.SetStyle(0x000A0000);
    packet.SetFontName(QStringLiteral("Sans"));
    packet.SetColor(0x000000);
    from.send(packet.Serialize());
}

} // namespace e2e
