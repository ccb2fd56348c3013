// The fake messaging server itself: later suites rely on its recording and scripting.

#include "protocol/pack_presence.h"
#include "protocol/pack_types.h"
#include "support/fake_messaging_server.h"
#include "support/wait.h"

#include <QNetworkDatagram>
#include <QUdpSocket>
#include <gtest/gtest.h>

using testsupport::FakeMessagingServer;
using testsupport::ReceivedDatagram;
using testsupport::waitUntil;

// Runs the fake server against plain UDP sockets to pin down what other tests build on. It must
// record what arrives, even without a complete type, answer a type by its script, push datagrams
// unasked and relay texts between users. Replies and pushes have to come from the server's own
// port, because the session listens to no other. Recording and replying are watched from different
// ends, so the tests wait for each separately.
TEST(FakeMessagingServer, RecordsEveryDatagramAndAnswersByScript) {
    FakeMessagingServer server;
    ASSERT_NE(server.port(), 0);
    server.onType(PT_KEEPALIVE, [](const ReceivedDatagram&) {
        CPackBase ack;
        ack.SetType(PT_ALIVE_ACK);
        return QList<QByteArray>{ack.Serialize()};
    });

    QUdpSocket client;
    ASSERT_TRUE(client.bind(QHostAddress::LocalHost, 0));
    CPackState keepAlive;
    keepAlive.SetType(PT_KEEPALIVE);
    keepAlive.SetUid(1000);
    client.writeDatagram(keepAlive.Serialize(), QHostAddress::LocalHost, server.port());
    // One byte holds no complete type, so no script can match it, but it must still be recorded.
    client.writeDatagram(QByteArray("\x01", 1), QHostAddress::LocalHost, server.port());

    ASSERT_TRUE(waitUntil([&] { return client.hasPendingDatagrams(); }));
    const QNetworkDatagram reply = client.receiveDatagram();
    // Type 17 with its low byte first. The length is given because the text contains a zero byte,
    // where a plain string would end.
    EXPECT_EQ(reply.data().left(2), QByteArray("\x11\x00", 2));
    EXPECT_EQ(reply.senderPort(), server.port());

    // The reply to the first datagram can arrive before the second one is recorded, so this needs
    // a wait of its own.
    ASSERT_TRUE(waitUntil([&] { return server.received().size() == 2; }));
    const auto got = server.received();
    EXPECT_EQ(got[0].type(), PT_KEEPALIVE);
    EXPECT_EQ(got[0].fromPort, client.localPort());
    EXPECT_EQ(got[1].data.size(), 1);
    EXPECT_EQ(server.countOfType(PT_KEEPALIVE), 1);
}

TEST(FakeMessagingServer, PushesDatagramsFromItsOwnPort) {
    FakeMessagingServer server;
    QUdpSocket client;
    ASSERT_TRUE(client.bind(QHostAddress::LocalHost, 0));
    // The client has sent nothing before, so the server must be able to send to a bare port
    // number.
    server.sendTo(client.localPort(), QByteArray("\x12\x00\x01\x00\x00\x00", 6));
    ASSERT_TRUE(waitUntil([&] { return client.hasPendingDatagrams(); }));
    const QNetworkDatagram d = client.receiveDatagram();
    EXPECT_EQ(d.senderPort(), server.port());
    EXPECT_EQ(d.data().size(), 6);
}

// A text from A relayed to B, and B acknowledging it twice (the second time as if its
// acknowledgement crossed a resend): what A receives depends on who acknowledges for the relay.
TEST(FakeMessagingServer, RelaysTextsAndAcknowledgesThemOnReceiptOrThroughTheReceiver) {
    // type 21, serial 7, from 1, to 2, then a body the relay does not read.
    const QByteArray text = QByteArray::fromHex("1500070000000100000002000000abcd");
    // B's acknowledgement carries a byte more than the relay's own, so A can tell them apart.
    const QByteArray fromB = QByteArray::fromHex("4b0007000000ee");
    // Sent to A last, so whatever the relay had for A must already stand before it.
    const QByteArray end("end");
    struct Case {
        const char* name;
        FakeMessagingServer::TextAck mode;
        QList<QByteArray> atA;
    };
    const Case cases[] = {
        {"on receipt", FakeMessagingServer::TextAck::OnReceipt, {QByteArray::fromHex("4b0007000000"), end}},
        {"from the receiver", FakeMessagingServer::TextAck::FromReceiver, {fromB, end}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each case starts its records and relay counts from zero.
        FakeMessagingServer server;
        server.relayTexts(c.mode);
        QUdpSocket a, b;
        ASSERT_TRUE(a.bind(QHostAddress::LocalHost, 0));
        ASSERT_TRUE(b.bind(QHostAddress::LocalHost, 0));
        // User 2 is the receiver named in the text; this tells the relay which port belongs to
        // that number.
        server.addRelayUser(2, b.localPort());
        a.writeDatagram(text, QHostAddress::LocalHost, server.port());

        ASSERT_TRUE(waitUntil([&] { return b.hasPendingDatagrams(); }));
        // The relay changes the type from 21 (15 00) to 23 (17 00) and passes the other bytes on
        // unchanged.
        EXPECT_EQ(b.receiveDatagram().data(), QByteArray::fromHex("1700") + text.mid(2));
        b.writeDatagram(fromB, QHostAddress::LocalHost, server.port());
        b.writeDatagram(fromB, QHostAddress::LocalHost, server.port());
        // Type 75 is 4b 00. Both acknowledgements must have been recorded before the end marker
        // goes out, or a forwarded duplicate could come after it and be missed.
        ASSERT_TRUE(waitUntil([&] { return server.countOfType(75) == 2; }));
        EXPECT_EQ(server.relayedTo(2), 1);
        server.sendTo(a.localPort(), end);

        QList<QByteArray> atA;
        ASSERT_TRUE(waitUntil([&] {
            while (a.hasPendingDatagrams()) {
                const QNetworkDatagram d = a.receiveDatagram();
                EXPECT_EQ(d.senderPort(), server.port());
                atA << d.data();
            }
            return atA.contains(end);
        }));
        // The whole list is compared, so A must get one acknowledgement and then the marker. A
        // second copy, or B's longer one in the "on receipt" case, would fail.
        EXPECT_EQ(atA, c.atA);
    }
}
