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
    client.writeDatagram(QByteArray("\x01", 1), QHostAddress::LocalHost, server.port());

    ASSERT_TRUE(waitUntil([&] { return client.hasPendingDatagrams(); }));
    const QNetworkDatagram reply = client.receiveDatagram();
    EXPECT_EQ(reply.data().left(2), QByteArray("\x11\x00", 2));
    EXPECT_EQ(reply.senderPort(), server.port());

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
    server.sendTo(client.localPort(), QByteArray("\x12\x00\x01\x00\x00\x00", 6));
    ASSERT_TRUE(waitUntil([&] { return client.hasPendingDatagrams(); }));
    const QNetworkDatagram d = client.receiveDatagram();
    EXPECT_EQ(d.senderPort(), server.port());
    EXPECT_EQ(d.data().size(), 6);
}
