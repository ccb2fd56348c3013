// Dispatch of datagrams that reach the session socket: which handler runs for every packet type,
// what is relayed to which worker thread or sent back to the server, who may talk to us, and
// that a handler's modal box holds further datagrams back until it closes.

#include "core/log_file.h"
#include "protocol/pack_catalogue.h"
#include "protocol/pack_presence.h"
#include "session/session_fixture.h"
#include "session/stranger_log.h"
#include "support/wait.h"

#include <QDateTime>
#include <QUdpSocket>
#include <algorithm>
#include <map>

using namespace sessiontest;

namespace {

// Feeds datagrams to a CMessage session, directly or over loopback UDP, and checks which handler
// ran, what reached a worker socket and what reached the server. A recording subclass notes
// handler names in calls; most overrides stop there, while three go on into the base code so that
// its boxes and counters are real. The fixture builds that subclass and registers the ports of
// three local sockets as the worker ports, so a relay shows up as a pending datagram. Where a test
// must show that nothing happened, it sends a sign last and waits for its handler, because the
// earlier datagrams have been dealt with by then.
class RecordingSession : public CMessage {
public:
    using CMessage::CMessage;
    // Handler names in the order they ran. Nothing clears the list between steps unless a test
    // does so itself.
    QStringList calls;

// The handler's own name becomes the recorded text, so the strings in the tests must match the
// method names exactly. The base is not called, so a recorded handler has no effect beyond its
// entry. With override, a changed signature in CMessage stops the build instead of leaving a
// handler unrecorded.
#define RECORD(name)                                                                                                   \
    void name(const uint8_t*, uint32_t) override {                                                                     \
        calls << #name;                                                                                                \
    }
    RECORD(OnUserState)
    RECORD(OnUnitInfo)
    RECORD(OnDepartmentList)
    RECORD(OnUserList)
    RECORD(OnOnlineUsers)
    RECORD(OnShake)
    RECORD(OnTextIn)
    RECORD(OnGroupList)
    RECORD(OnGroupTextIn)
    RECORD(OnSign)
    RECORD(OnAvatarChanged)
    RECORD(OnOfflineFile)
    RECORD(OnAck)
    RECORD(OnRemoteAssistOffer)
    RECORD(OnAutoReplyIn)
    RECORD(OnRemoteAssistStopped)
    RECORD(OnRemoteAssistCancelled)
    RECORD(OnRemoteAssistAccepted)
    RECORD(OnTextRefused)
    RECORD(OnFileRefused)
    RECORD(OnCallRequest)
    RECORD(OnCallCancelled)
    RECORD(OnCallRejected)
    RECORD(OnCallAccepted)
    RECORD(OnCallStopped)
    RECORD(OnCallLeft)
    RECORD(OnCallBusy)
    RECORD(OnDiscussTextIn)
    RECORD(OnGroupDeleted)
    RECORD(OnDiscussDeleted)
    RECORD(OnRedirect)
    RECORD(OnKicked)
    RECORD(OnUserFlag)
#undef RECORD
    // These run on, so the boxes they open are real.
    void OnLoginReply(const uint8_t* d, uint32_t n) override {
        // Noted before the base runs, because the base may sit in a modal box; a test that looks
        // at calls while the box is open must already find this entry.
        calls << "OnLoginReply";
        CMessage::OnLoginReply(d, n);
    }
    void OnUnknownDatagram(const uint8_t* d, uint32_t n) override {
        // The same order matters here: the version notice opens inside the base call, and the
        // tests read calls from within it.
        calls << "OnUnknownDatagram";
        CMessage::OnUnknownDatagram(d, n);
    }
    void OnAliveAck(const uint8_t* d, uint32_t n) override {
        // The base has to run because a test reads the count of missed keep-alives that it resets.
        calls << "OnAliveAck";
        CMessage::OnAliveAck(d, n);
    }
    void OnDepartmentsDone() override {
        // The four Done handlers take no data, so RECORD, which declares a pointer and a length,
        // cannot produce them.
        calls << "OnDepartmentsDone";
    }
    void OnUsersDone() override {
        calls << "OnUsersDone";
    }
    void OnOnlineUsersDone() override {
        calls << "OnOnlineUsersDone";
    }
    void OnGroupsDone() override {
        calls << "OnGroupsDone";
    }
};

class Dispatch : public Session {
protected:
    // Whatever this builds must stay a RecordingSession, since rec() casts to that type without a
    // check.
    std::unique_ptr<CMessage> makeSession() override {
        return std::make_unique<RecordingSession>(
            *app, app->Services(), app->Directory(), *app, app->m_notices, app->Settings(), app->Ending(),
            std::make_unique<ToolWindowFactory>(app->NoteContext()),
            std::make_unique<ConversationWindowFactory>(*app, *app, app->Services(), app->Directory(),
                                                        app->m_notices.WindowQueues(), app->Settings(),
                                                        app->m_chatShared));
    }
    RecordingSession& rec() { return static_cast<RecordingSession&>(*session); }

    void SetUp() override {
        Session::SetUp();
        // Port 0 lets the system pick a free port, so runs side by side do not collide. The number
        // is known only after the bind, which is why the ports are registered afterwards.
        for (QUdpSocket* s : {&fileSend, &fileRecv, &media})
            ASSERT_TRUE(s->bind(QHostAddress::LocalHost, 0));
        CThreadControlData& reg = app->GetThreadControlData();
        // These three entries decide the words in the routing table: fileSend stands for "send",
        // fileRecv for "recv" and media for "video".
        reg.SetFileSendPort(fileSend.localPort());
        reg.SetFileRecvPort(fileRecv.localPort());
        reg.SetMediaPort(media.localPort());
    }
    // Empties the socket and returns the last datagram read, or a null array if none was waiting.
    // Emptying it keeps one type's relay from being taken for the next one's.
    static QByteArray drain(QUdpSocket& s) {
        QByteArray last;
        while (s.hasPendingDatagrams()) {
            // The buffer must have the full size before the read, because readDatagram discards
            // whatever does not fit.
            last.resize(static_cast<qsizetype>(s.pendingDatagramSize()));
            s.readDatagram(last.data(), last.size());
        }
        return last;
    }

    // Nothing reads these sockets in the background, so a relayed datagram stays pending until a
    // test drains it or asks for it.
    QUdpSocket fileSend, fileRecv, media;
};

QByteArray datagramOfType(int16_t type) {
    // The type, a header value, and zeros: enough for every reader to fail or succeed quietly.
    QByteArray d(70, '\0');
    // The type goes out low byte first: 24135 is 0x5E47 and becomes 47 5E, and -5 is 0xFFFB and
    // becomes FB FF. The masks keep negative types correct.
    d[0] = static_cast<char>(type & 0xFF);
    d[1] = static_cast<char>((type >> 8) & 0xFF);
    d[2] = 1;
    return d;
}

} // namespace

TEST_F(Dispatch, EveryPacketTypeGoesWhereTheTableSays) {
    // What each type does at the session socket. "recv", "send", "video" and "server" are the
    // unchanged relays; "-" is recognised and ignored; handlers by name.
    const std::map<int, QString> expected = {
        {PT_LOGIN_REPLY, "OnLoginReply"},
        {PT_USER_STATE, "OnUserState"},
        {PT_UNIT_INFO, "OnUnitInfo"},
        {PT_DEPARTMENT_LIST, "OnDepartmentList"},
        {PT_DEPARTMENTS_DONE, "OnDepartmentsDone"},
        {PT_USERS_DONE, "OnUsersDone"},
        {PT_USER_LIST, "OnUserList"},
        {PT_ONLINE_USERS, "OnOnlineUsers"},
        {PT_ONLINE_USERS_DONE, "OnOnlineUsersDone"},
        {PT_ALIVE_ACK, "OnAliveAck"},
        {PT_RELOGIN, "relogin"},
        {PT_BROWSER_NOTICE, "-"},
        {PT_SHAKE_NOTIFY, "OnShake"},
        {PT_TEXT_IN, "OnTextIn"},
        {25, "server"},
        {27, "server"},
        {29, "server"},
        {31, "server"},
        {33, "server"},
        {35, "server"},
        {43, "server"},
        {45, "server"},
        {46, "server"},
        {49, "server"},
        {50, "server"},
        {53, "server"},
        {26, "recv"},
        {30, "recv"},
        {36, "recv"},
        {40, "recv"},
        {41, "recv"},
        {48, "recv"},
        {51, "recv"},
        {78, "recv"},
        {28, "send"},
        {32, "send"},
        {34, "send"},
        {39, "send"},
        {42, "send"},
        {44, "send"},
        {47, "send"},
        {52, "send"},
        {54, "send"},
        {55, "-"},
        {PT_GROUP_LIST, "OnGroupList"},
        {PT_GROUPS_DONE, "OnGroupsDone"},
        {PT_GROUP_TEXT, "OnGroupTextIn"},
        {PT_SIGN, "OnSign"},
        {PT_STATE, "-"},
        {PT_AVATAR_CHANGED, "OnAvatarChanged"},
        {PT_OFFLINE_FILE, "OnOfflineFile"},
        {PT_ACK, "OnAck"},
        {PT_REMOTE_ADDRESS, "OnRemoteAssistOffer"},
        {PT_AUTO_REPLY, "OnAutoReplyIn"},
        {PT_REMOTE_STOP, "OnRemoteAssistStopped"},
        {PT_REMOTE_CANCEL, "OnRemoteAssistCancelled"},
        {PT_REMOTE_REFUSE, "OnRemoteAssistAccepted"},
        {PT_KICKED, "OnKicked"},
        {PT_TEXT_REFUSED, "OnTextRefused"},
        {PT_FILE_REFUSED, "OnFileRefused"},
        {PT_USER_FLAG, "OnUserFlag"},
        {PT_REDIRECT, "OnRedirect"},
        {501, "-"},
        {502, "-"},
        {503, "-"},
        {505, "-"},
        {506, "-"},
        {504, "video"},
        {507, "video"},
        {607, "video"},
        {610, "video"},
        {PT_CALL_REQUEST, "OnCallRequest"},
        {PT_CALL_CANCEL, "OnCallCancelled"},
        {PT_CALL_REJECT, "OnCallRejected"},
        {PT_CALL_ACCEPT, "OnCallAccepted+video"},
        {PT_CALL_STOP, "OnCallStopped"},
        {PT_CALL_LEAVE, "OnCallLeft"},
        {PT_CALL_BUSY, "OnCallBusy"},
        {PT_DISCUSS_TEXT, "OnDiscussTextIn"},
        {PT_GROUP_DELETED, "OnGroupDeleted"},
        {PT_DISCUSS_DELETED, "OnDiscussDeleted"},
    };
    // Every type of the catalogue, some that nobody names, and negative ones.
    QList<int> types;
    // Taking the types from the catalogue means that a type added there is tested without a change
    // here. If it has no row in the table, it is expected to end up in the fallback.
    for (const PacketTypeInfo& info : PacketTypes())
        types << info.type;
    // These have no row either, so they must reach OnUnknownDatagram. -32768 is the lowest value a
    // 16-bit type can hold, and 24135 is the type of the probe that the version notice tests send.
    types << 1 << 37 << 38 << 82 << 99 << -5 << -32768 << 24135;

    for (int type : types) {
        SCOPED_TRACE(type);
        const QString want = expected.count(type) ? expected.at(type) : QString("fallback");
        rec().calls.clear();
        // The count is compared with its value before this round, so a login left pending by the
        // relogin row does not mark the types after it.
        const int pendingBefore = mainWindow.loginPending;
        const QByteArray d = datagramOfType(static_cast<int16_t>(type));
        // Called directly, so the sender check of the socket path plays no part; this test is
        // about routing alone.
        session->DispatchDatagram(reinterpret_cast<const uint8_t*>(d.constData()), static_cast<uint32_t>(d.size()));
        // Delivers whatever the dispatch posted to the session, so that its effects are in place
        // before the results are gathered.
        QCoreApplication::sendPostedEvents(session.get());

        QStringList got = rec().calls;
        // Only a lone OnUnknownDatagram is renamed. If another handler ran beside it, the list
        // stays as it is and the comparison fails.
        if (got == QStringList{"OnUnknownDatagram"})
            got = {"fallback"};
        if (mainWindow.loginPending > pendingBefore)
            got << "relogin";
        // The three sockets are drained for every type, not just where a relay is expected, so a
        // stray relay adds a word and fails the row.
        if (drain(fileRecv) == d)
            got << "recv";
        if (drain(fileSend) == d)
            got << "send";
        if (drain(media) == d)
            got << "video";
        // Waiting for a relay that should not come would cost the full timeout for each type.
        // Stray relays to the server are caught by the check after the loop instead.
        if (want == "server") {
            auto copies = [&] {
                int n = 0;
                // Datagrams of different types differ in their first two bytes, so comparing the
                // whole content counts this type's copies although the server's list covers the
                // whole run.
                for (const auto& r : server.received())
                    n += r.data == d;
                return n;
            };
            if (waitUntil([&] { return copies() == 1; }, 2000))
                got << "server";
        }
        // The words are joined in the order gathered above: handler, relogin, recv, send, video,
        // server. An accepted call thus gives "OnCallAccepted+video", and a table entry written
        // the other way round would fail. "-" stands for an empty list, which joins to an empty
        // string.
        EXPECT_EQ(got.join('+'), want.isEmpty() ? QString("-") : (want == "-" ? QString() : want));
    }
    // Nothing else reached the server but the session's own requests (the relogin row started one).
    QList<int> sentTypes;
    // Relayed datagrams keep the 70 bytes that datagramOfType gives them, and that length
    // separates them from the session's own requests.
    for (const auto& r : server.received())
        if (r.data.size() == 70)
            sentTypes << r.type();
    // The list is in order of arrival, so it also depends on the catalogue's order. A second copy
    // of a relay would show up here as an extra entry.
    EXPECT_EQ(sentTypes, (QList<int>{25, 27, 29, 31, 33, 35, 43, 45, 46, 49, 50, 53}));
}

TEST_F(Dispatch, OnlyTheServerIsHeardAndPeersOnlyDuringATransfer) {
    // Another port of the server's host, and another host at the server's port.
    QUdpSocket stranger, otherHost;
    ASSERT_TRUE(stranger.bind(QHostAddress::LocalHost, 0));
    // The same port number can be bound again because the address differs. Each of the two senders
    // matches the server in one half of its address, so checking only the host or only the port
    // would let one of them through.
    ASSERT_TRUE(otherHost.bind(QHostAddress(QStringLiteral("127.0.0.2")), server.port()));
    for (QUdpSocket* from : {&stranger, &otherHost}) {
        SCOPED_TRACE(from->localAddress().toString().toStdString());
        rec().calls.clear();
        // One type that would run a handler, one that would start a login and one that would be
        // relayed to the server: each route needs its own proof that it stays shut.
        from->writeDatagram(datagramOfType(PT_USER_STATE), QHostAddress::LocalHost, clientPort());
        from->writeDatagram(datagramOfType(PT_RELOGIN), QHostAddress::LocalHost, clientPort());
        from->writeDatagram(datagramOfType(25), QHostAddress::LocalHost, clientPort());
        // The server's datagram after them proves they were read and dropped.
        server.sendTo(clientPort(), datagramOfType(PT_SIGN));
        ASSERT_TRUE(waitUntil([&] { return rec().calls.contains("OnSign"); }));
        EXPECT_EQ(rec().calls, QStringList{"OnSign"});
        EXPECT_EQ(mainWindow.loginPending, 0);
        EXPECT_TRUE(server.received().isEmpty()) << "nothing from another host is relayed to the server";
    }

    // A chunk from a peer: dropped until a transfer with that peer takes it, and then handed over
    // with its true sender, never relayed to the workers as the server's.
    rec().calls.clear();
    const QByteArray chunk = datagramOfType(PT_FILE_CHUNK);
    stranger.writeDatagram(chunk, QHostAddress::LocalHost, clientPort());
    server.sendTo(clientPort(), datagramOfType(PT_SIGN));
    // From here on the signs are counted, because calls is not cleared again: the first, second
    // and third sign each close one step.
    ASSERT_TRUE(waitUntil([&] { return rec().calls.count("OnSign") == 1; }));
    EXPECT_FALSE(fileRecv.hasPendingDatagrams());

    const uint16_t peerPort = stranger.localPort();
    QList<Datagram> taken;
    // Returning true takes the datagram, and false leaves it to be dropped. The port is copied
    // into the rule, while taken is shared with the checks below.
    app->m_sessionPeerRule = [peerPort, &taken](const Datagram& d) {
        if (d.fromPort != peerPort)
            return false;
        taken << d;
        return true;
    };
    stranger.writeDatagram(chunk, QHostAddress::LocalHost, clientPort());
    ASSERT_TRUE(waitUntil([&] { return taken.size() == 1; }));
    EXPECT_EQ(taken[0].data, chunk);
    EXPECT_EQ(taken[0].fromPort, peerPort);
    // The chunk has been taken by now, but a relay might still follow, so one more sign goes
    // through before the worker socket is checked.
    server.sendTo(clientPort(), datagramOfType(PT_SIGN));
    ASSERT_TRUE(waitUntil([&] { return rec().calls.count("OnSign") == 2; }));
    EXPECT_FALSE(fileRecv.hasPendingDatagrams()) << "a peer's chunk went out as a relay of the server's";
    // Only the peer types pass: a relogin from the peer is still ignored.
    stranger.writeDatagram(datagramOfType(PT_RELOGIN), QHostAddress::LocalHost, clientPort());
    server.sendTo(clientPort(), datagramOfType(PT_SIGN));
    ASSERT_TRUE(waitUntil([&] { return rec().calls.count("OnSign") == 3; }));
    EXPECT_EQ(mainWindow.loginPending, 0);
}

TEST_F(Dispatch, StrangersCostOneLogLineEachAndThenACount) {
    int64_t now = 1000000;
    // The session's clock moves only when the test changes now, so the summary interval cannot run
    // out in the middle of a flood.
    session->m_now = [&] { return now; };
    QUdpSocket otherHost, otherPort;
    ASSERT_TRUE(otherHost.bind(QHostAddress(QStringLiteral("127.0.0.2")), server.port()));
    ASSERT_TRUE(otherPort.bind(QHostAddress::LocalHost, 0));
    const QByteArray d = datagramOfType(PT_SIGN);
    // In rounds, so that no datagram is lost to a full socket buffer before it is counted.
    auto flood = [&](QUdpSocket& from, int count) {
        // For 30 datagrams this makes a round of 20 and then one of 10. The next round starts only
        // when the last one has been read completely.
        for (int sent = 0; sent < count; sent += 20) {
            const uint64_t before = app->Traffic().BytesReceived;
            const int round = std::min(20, count - sent);
            for (int i = 0; i < round; ++i)
                from.writeDatagram(d, QHostAddress::LocalHost, clientPort());
            // Dropped datagrams count as received bytes too, which makes this total a usable sign
            // of progress: a full round is 20 times 70, or 1400 bytes.
            if (!waitUntil([&] { return app->Traffic().BytesReceived - before == uint64_t(round) * d.size(); }))
                return false;
        }
        return true;
    };
    const QString logPath = app->GetLog().GetFilePath(QDateTime::currentDateTime());
    // Reads the log afresh on each call and returns the lines that name the sender, cut after the
    // first "] " so that the expected texts need no time stamp.
    auto linesAbout = [&](const QString& sender) {
        QStringList found;
        for (const QString& line : QString::fromLatin1(TempProgramFolder::readFile(logPath)).split("\r\n"))
            if (line.contains(" " + sender))
                found << line.mid(line.indexOf("] ") + 2);
        return found;
    };

    ASSERT_TRUE(flood(otherHost, 200));
    ASSERT_TRUE(flood(otherPort, 30));
    const QString portText = QString::number(otherPort.localPort());
    // The comparison is with the whole list, so 200 datagrams must have left exactly one line.
    EXPECT_EQ(linesAbout("127.0.0.2"),
              QStringList{QString("Dropped a datagram from 127.0.0.2:%1 that is not the server's").arg(server.port())});
    EXPECT_EQ(linesAbout("127.0.0.1"),
              QStringList{QString("Dropped a datagram from 127.0.0.1:%1 that is not the server's").arg(portText)});

    // A minute later the next datagram of a sender brings its count; a quiet one's count comes
    // with the heartbeat.
    now += StrangerLog::kSummaryInterval;
    // The first of the 200 was logged by itself and 199 were only counted. This one makes the
    // count 200 and brings the summary out.
    ASSERT_TRUE(flood(otherHost, 1));
    EXPECT_EQ(linesAbout("127.0.0.2").value(1), "200 more datagrams from 127.0.0.2 dropped");
    // A summary for one address must not bring out another's, so the quiet sender still has just
    // its first line.
    EXPECT_EQ(linesAbout("127.0.0.1").size(), 1);
    EXPECT_TRUE(rec().calls.isEmpty());
    EXPECT_TRUE(server.received().isEmpty()) << "nothing was relayed";
    session->OnTimer(CMessage::kTimerHeartbeat);
    // Of the 30 datagrams, one had its own line and 29 were counted. value(1) gives an empty
    // string if the line is missing, so the check fails without reading past the end.
    EXPECT_EQ(linesAbout("127.0.0.1").value(1), "29 more datagrams from 127.0.0.1 dropped");
}

TEST_F(Dispatch, ShortAndOverlongDatagrams) {
    // One byte is too short to hold a type. It is sent first, so the exact list below also shows
    // that it ran no handler.
    server.sendTo(clientPort(), QByteArray("\x11", 1));
    // 2 bytes of type 17 reset the keep-alive count although there is no header value.
    server.sendTo(clientPort(), QByteArray("\x11\x00", 2));
    ASSERT_TRUE(waitUntil([&] { return rec().calls.contains("OnAliveAck"); }));
    EXPECT_EQ(rec().calls, QStringList{"OnAliveAck"});
}

TEST_F(Dispatch, VersionNoticeOnceAndItsModalLoopHoldsLaterDatagramsBack) {
    // The first two bytes are type 24135, which has no handler of its own, so the probe lands in
    // OnUnknownDatagram, whose base code shows the version notice.
    const QByteArray probe = QByteArray::fromHex("475e730000");
    // The second probe is there to show that the handler runs again while the notice does not.
    const QList<QByteArray> later = {datagramOfType(PT_USER_STATE), datagramOfType(PT_SIGN), probe};
    bool allArrived = false;
    QStringList seenDuringNotice;
    // Runs inside the first OnUnknownDatagram call, while that handler has not yet returned.
    mainWindow.duringVersionNotice = [&] {
        // A modal box runs its own loop: datagrams that arrive now are read (the socket does not
        // stall) but wait for the handler to return.
        const uint64_t before = app->Traffic().BytesReceived;
        for (const QByteArray& d : later)
            server.sendTo(clientPort(), d);
        // All 145 bytes have been read at this point, so a missing entry in calls means that the
        // datagrams are held back, not that they are still on their way.
        allArrived = waitUntil([&] { return app->Traffic().BytesReceived - before == 70u + 70u + 5u; });
        seenDuringNotice = rec().calls;
    };
    server.sendTo(clientPort(), probe);
    // One entry for the first probe and three for the datagrams held back; the hook above runs
    // during this wait.
    ASSERT_TRUE(waitUntil([&] { return rec().calls.size() >= 4; }));
    EXPECT_TRUE(allArrived);
    EXPECT_EQ(seenDuringNotice, QStringList{"OnUnknownDatagram"});
    EXPECT_EQ(rec().calls, (QStringList{"OnUnknownDatagram", "OnUserState", "OnSign", "OnUnknownDatagram"}));
    EXPECT_EQ(mainWindow.versionNotices, 1) << "the notice shows once per run";
}

TEST_F(Dispatch, ResultFiveBoxHoldsLaterDatagramsBackUntilItCloses) {
    session->m_lastRequestInterval = 600000; // one login request, one answer
    const QByteArray refusal = loginReply(5, 0, "locked");
    const QByteArray sign = datagramOfType(PT_SIGN), userState = datagramOfType(PT_USER_STATE);
    const uint64_t before = app->Traffic().BytesReceived;
    // The box closes only once every datagram of the answer has reached the client.
    BoxCloser boxes([&] {
        // The total covers all three datagrams, and before was read ahead of the login, so the box
        // cannot close while one of them is still under way.
        return app->Traffic().BytesReceived - before == uint64_t(refusal.size() + sign.size() + userState.size());
    });
    QStringList seenWhileOpen;
    // The snapshot is taken as the box closes, the last moment at which the later handlers must
    // not have run.
    boxes.onClose = [&] { seenWhileOpen = rec().calls; };
    // The script runs later, when the login request arrives, so it holds its own copies of the
    // datagrams. One request brings all three, in this order.
    server.onType(PT_LOGIN, [=](const ReceivedDatagram&) { return QList<QByteArray>{refusal, sign, userState}; });
    session->StartLogin();
    ASSERT_TRUE(waitUntil([&] { return rec().calls.size() >= 3; }));
    EXPECT_FALSE(boxes.timedOut) << "the datagrams did not reach the client while the box was open";
    EXPECT_EQ(seenWhileOpen, QStringList{"OnLoginReply"});
    EXPECT_EQ(rec().calls, (QStringList{"OnLoginReply", "OnSign", "OnUserState"}));
    EXPECT_EQ(boxes.texts.size(), 1);
}

TEST_F(Dispatch, AliveAckIsNotedWhileABoxHoldsTheRest) {
    QStringList seenWhileOpen;
    // -1 cannot be mistaken for a reset count, so the test also fails if the hook never runs.
    int missedWhileOpen = -1;
    mainWindow.duringVersionNotice = [&] {
        // Two keep-alive ticks without an answer give the acknowledgement a count to reset; with a
        // count of 0 the wait below would end at once and prove nothing.
        session->OnTimer(CMessage::kTimerKeepAlive);
        session->OnTimer(CMessage::kTimerKeepAlive);
        // The sign goes out before the acknowledgement, yet its handler must run after it: only
        // the acknowledgement may overtake the box.
        server.sendTo(clientPort(), datagramOfType(PT_SIGN));
        server.sendTo(clientPort(), header(PT_ALIVE_ACK));
        // The result of the wait is not needed here, because the count read next shows a timeout
        // as a value other than 0.
        waitUntil([&] { return session->GetMissedKeepAlives() == 0; });
        missedWhileOpen = session->GetMissedKeepAlives();
        seenWhileOpen = rec().calls;
    };
    server.sendTo(clientPort(), QByteArray::fromHex("475e730000"));
    ASSERT_TRUE(waitUntil([&] { return rec().calls.contains("OnSign"); }));
    EXPECT_EQ(missedWhileOpen, 0);
    EXPECT_EQ(seenWhileOpen, (QStringList{"OnUnknownDatagram", "OnAliveAck"})) << "the sign still waits";
    EXPECT_EQ(rec().calls, (QStringList{"OnUnknownDatagram", "OnAliveAck", "OnSign"}));
}

TEST_F(Session, EarlyEventWindowClosesElevenSecondsAfterThePageSignedIn) {
    int64_t now = 1000000;
    session->m_now = [&] { return now; };
    // The start lies exactly ten behind the clock, at the edge of the limit.
    app->EarlyEventStart = now - 10;
    const uint64_t before = app->Traffic().BytesReceived;
    server.sendTo(clientPort(), header(PT_BROWSER_NOTICE));
    server.sendTo(clientPort(), header(PT_ALIVE_ACK));
    // Two bare headers of six bytes each. Waiting for both means that the notice has been read
    // before the window is checked.
    ASSERT_TRUE(waitUntil([&] { return app->Traffic().BytesReceived - before == 12u; }));
    EXPECT_EQ(app->EarlyEventWindow, 1) << "ten seconds are not more than ten";
    // The age is now 1000001 - 999990 = 11, the first value over ten. The window closes on the
    // next notice, so another one has to be sent.
    now += 1;
    server.sendTo(clientPort(), header(PT_BROWSER_NOTICE));
    ASSERT_TRUE(waitUntil([&] { return app->EarlyEventWindow == 0; }));
}
