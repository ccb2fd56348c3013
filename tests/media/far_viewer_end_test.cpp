// How the viewer takes a sharer that closes the connection: a requester who ends the assistance
// does so before its cancel reaches the supporter's chat window, which then ends the viewer
// quietly; only a sharer that went without a word is reported lost.

#include "media/far_viewer.h"
#include "support/wait.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

using testsupport::waitUntil;

namespace {

// A sharer that hangs up as soon as the viewer has asked for the resolution.
class HangingUpSharer {
public:
    HangingUpSharer() {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            QTcpSocket* socket = m_server.nextPendingConnection();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                if (socket->readAll().contains("RESOLUTION"))
                    socket->disconnectFromHost();
            });
        });
    }
    uint16_t Port() const { return m_server.serverPort(); }

private:
    QTcpServer m_server;
};

} // namespace

TEST(FarViewerEnd, ASharerThatHangsUpIsReportedLostOnlyWhenNothingEndsTheViewerMeanwhile) {
    const struct {
        const char* name;
        int graceMs;
        bool chatEndsIt; // the cancel reaches the chat window, which disconnects the viewer
    } rows[] = {
        {"the requester cancelled", 60000, true},
        {"the sharer went without a word", 50, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        HangingUpSharer sharer;
        QWidget canvas;
        FarViewer viewer;
        std::vector<QString> told;
        viewer.m_tell = [&](const QString& text) { told.push_back(text); };
        viewer.m_closedGraceMs = row.graceMs;
        ASSERT_TRUE(viewer.Connect(QStringLiteral("127.0.0.1"), sharer.Port(), &canvas));
        ASSERT_TRUE(waitUntil([&] { return !viewer.IsConnected(); }, 10000)) << "the hang-up went unnoticed";
        if (row.chatEndsIt) {
            EXPECT_TRUE(told.empty()) << "the supporter was told at once: " << told.front().toStdString();
            viewer.Disconnect();
            EXPECT_TRUE(told.empty());
        } else {
            EXPECT_TRUE(waitUntil([&] { return !told.empty(); }, 10000)) << "the lost sharer was never reported";
        }
    }
}
