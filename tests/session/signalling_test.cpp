// Calls, remote assistance and file offers from peers: what reaches the chat window, what opens
// it, and what the session relays unchanged to the worker threads' ports.

#include "chat/transfer_blocks.h"
#include "core/app_messages.h"
#include "core/cust_record.h"
#include "core/qn_sqlite.h"
#include "core/qn_utility_language.h"
#include "core/qn_utility_text.h"
#include "core/struct_msg.h"
#include "protocol/pack_file.h"
#include "protocol/pack_types.h"
#include "protocol/pack_video.h"
#include "support/bytes.h"
#include "support/conversation_fixture.h"
#include "support/wait.h"
#include "transfer/file_item.h"
#include "transfer/receive_journal.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUdpSocket>
#include <algorithm>
#include <gtest/gtest.h>

using namespace testsupport;

namespace {

using F = ConversationFixture;

QByteArray call(int16_t type, uint32_t from, uint32_t to, uint32_t id) {
    CPackVideo v;
    v.SetType(static_cast<uint16_t>(type));
    v.SetFromUid(from);
    v.SetToUid(to);
    v.SetCallId(id);
    v.SetPort1(5001);
    v.SetPort2(5002);
    v.SetAddress(QStringLiteral("10.0.0.7"));
    return v.Serialize();
}

QByteArray twoParty(int16_t type, uint32_t from, uint32_t to) {
    CPackMessage m;
    m.SetType(static_cast<uint16_t>(type));
    m.SetFromUid(from);
    m.SetToUid(to);
    return m.Serialize();
}

// A worker thread's socket stand-in on loopback.
struct PortListener {
    QUdpSocket socket;
    PortListener() { socket.bind(QHostAddress::LocalHost, 0); }
    int port() const { return socket.localPort(); }
    QByteArray next() {
        if (!waitUntil([&] { return socket.hasPendingDatagrams(); }))
            return {};
        QByteArray b(int(socket.pendingDatagramSize()), '\0');
        socket.readDatagram(b.data(), b.size());
        return b;
    }
};

} // namespace

TEST(Signalling, CallRequestForClosedChatOpensItAndTheWindowTakesTheCall) {
    F f;
    f.fromServer(call(PT_CALL_REQUEST, F::kAlice, F::kOwnUid, 77));
    ASSERT_TRUE(waitUntil([&] { return f.chatOf(F::kAlice) != nullptr; }));
    RecordingChat* chat = f.chatOf(F::kAlice);
    ASSERT_TRUE(waitUntil([&] { return !chat->callsStarting("callRequest:").isEmpty(); }));
    EXPECT_EQ(chat->callsStarting("callRequest:"), QStringList{"callRequest:77"});
    EXPECT_TRUE(f.app->m_notices.PendingEvents().isEmpty());
    // Not announced through the notifications.
    EXPECT_FALSE(f.mainWindow.calls.contains("remind:200"));

    // A peer without a record gets no window.
    f.fromServer(call(PT_CALL_REQUEST, 4242, F::kOwnUid, 78));
    f.settle();
    EXPECT_EQ(f.session->FindChat(4242), nullptr);
}

TEST(Signalling, CallSignalsGoToTheOpenChatOnly) {
    struct Case {
        int16_t type;
        const char* expected;
    } const cases[] = {
        {PT_CALL_REQUEST, "callRequest:9"},
        {PT_CALL_CANCEL, "callCancelled:9"},
        {PT_CALL_REJECT, "callRejected:9"},
        {PT_CALL_STOP, "callStopped:9"},
        {PT_CALL_LEAVE, "callLeft:9"},
        {PT_CALL_BUSY, "callBusy:9"},
        {PT_CALL_ACCEPT, "callAccepted:9:5001:5002:10.0.0.7"},
    };
    F f;
    // Closed chat: nothing but the request opens anything.
    for (const Case& c : cases)
        if (c.type != PT_CALL_REQUEST)
            f.fromServer(call(c.type, F::kAlice, F::kOwnUid, 9));
    f.settle();
    EXPECT_EQ(f.session->FindChat(F::kAlice), nullptr);

    f.session->OpenChatByUid(F::kAlice);
    RecordingChat* chat = f.chatOf(F::kAlice);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        chat->calls.clear();
        f.fromServer(call(c.type, F::kAlice, F::kOwnUid, 9));
        f.fromServer(call(c.type, F::kAlice, F::kOwnUid + 1, 9)); // for someone else: ignored
        f.settle();
        const QString prefix = QString(c.expected).section(':', 0, 0) + ":";
        EXPECT_EQ(chat->callsStarting(prefix), QStringList{c.expected});
    }
}

TEST(Signalling, CallAcceptIsRelayedToTheMediaThreadWindowOrNot) {
    F f;
    PortListener media;
    f.app->GetThreadControlData().SetMediaPort(media.port());
    const QByteArray accept = call(PT_CALL_ACCEPT, F::kAlice, F::kOwnUid, 3);
    f.fromServer(accept);
    EXPECT_EQ(media.next(), accept);
    f.session->OpenChatByUid(F::kAlice);
    f.fromServer(accept);
    EXPECT_EQ(media.next(), accept);
    EXPECT_EQ(f.chatOf(F::kAlice)->callsStarting("callAccepted:").size(), 1);
}

TEST(Signalling, FilePacketsAreRelayedToTheReceiveThreadUnchanged) {
    F f;
    PortListener recv;
    f.app->GetThreadControlData().SetFileRecvPort(recv.port());
    CPackFile offer;
    offer.SetType(PT_FILE_OFFER_IN);
    offer.SetFromUid(F::kAlice);
    offer.SetToUid(F::kOwnUid);
    offer.SetFileName(QStringLiteral("report.pdf"));
    const QByteArray bytes = offer.Serialize();
    f.fromServer(bytes);
    EXPECT_EQ(recv.next(), bytes);
}

TEST(Signalling, RemoteAssistanceOpensTheChatAndReachesIt) {
    F f;
    CPackFileMessageIpAndPort offer;
    offer.SetType(PT_REMOTE_ADDRESS);
    offer.SetFromUid(F::kBob);
    offer.SetToUid(F::kOwnUid);
    offer.SetIpList(QStringLiteral("192.168.1.5,10.1.1.1"));
    offer.SetPort(5900);
    f.fromServer(offer.Serialize());
    ASSERT_TRUE(waitUntil([&] { return f.chatOf(F::kBob) != nullptr; }));
    RecordingChat* chat = f.chatOf(F::kBob);
    EXPECT_EQ(chat->callsStarting("remoteStart:"), QStringList{"remoteStart:192.168.1.5,10.1.1.1:5900:0:"});
    // An offer with the optional pair passes on the level and the token.
    offer.SetPort(5901);
    offer.SetPort2(1);
    offer.SetText2(QStringLiteral("0123456789abcdef0123456789abcdef"));
    f.fromServer(offer.Serialize());
    ASSERT_TRUE(waitUntil([&] { return chat->callsStarting("remoteStart:").size() == 2; }));
    EXPECT_EQ(chat->callsStarting("remoteStart:").last(),
              QStringLiteral("remoteStart:192.168.1.5,10.1.1.1:5901:1:0123456789abcdef0123456789abcdef"));

    const std::pair<int16_t, const char*> remoteSignals[] = {
        {PT_REMOTE_STOP, "remoteStopped"}, {PT_REMOTE_CANCEL, "remoteCancelled"}, {PT_REMOTE_REFUSE, "remoteAccepted"}};
    for (const auto& [type, expected] : remoteSignals) {
        f.fromServer(twoParty(type, F::kBob, F::kOwnUid));
        f.fromServer(twoParty(type, F::kBob, 4242)); // not for us
        f.settle();
        EXPECT_EQ(chat->calls.count(expected), 1) << expected;
    }
}

TEST(Signalling, OfflineFileIsAcknowledgedAndOfferedOnce) {
    F f;
    CPackFile offer;
    offer.SetType(PT_OFFLINE_FILE);
    offer.SetFromUid(F::kAlice);
    offer.SetToUid(12345); // not compared with our uid
    offer.SetSendId(0x01020304);
    offer.SetFileName(QStringLiteral("plan.doc"));
    offer.SetFileSize(2048);
    // 2021-01-01 00:00:00 UTC in the high half, a non-zero low half.
    offer.SetValue64B((uint64_t(1609459200) << 32) | 1);
    const QByteArray bytes = offer.Serialize();
    f.fromServer(bytes);
    ASSERT_TRUE(f.waitForServer(PT_OFFLINE_FILE_ACK));
    // Type 72, value 1, from-uid 1, then the server's file id as to-uid, send id and receive id.
    EXPECT_EQ(f.server.receivedOfType(PT_OFFLINE_FILE_ACK).first().data,
              hexBytes("4800 01000000 01000000 04030201 04030201 04030201"));

    ASSERT_TRUE(waitUntil([&] { return f.chatOf(F::kAlice) != nullptr; }));
    RecordingChat* chat = f.chatOf(F::kAlice);
    ASSERT_TRUE(waitUntil([&] { return !chat->callsStarting("offlineOffer:").isEmpty(); }));
    const QString expectedTime = QDateTime::fromSecsSinceEpoch(1609459200).toString("yyyy-MM-dd HH:mm:ss");
    EXPECT_EQ(chat->callsStarting("offlineOffer:"), QStringList{"offlineOffer:0:" + expectedTime});
    EXPECT_EQ(f.played.size(), 1);

    // The same file again: acknowledged again, not offered again.
    f.fromServer(bytes);
    ASSERT_TRUE(f.waitForServer(PT_OFFLINE_FILE_ACK, 2));
    f.settle();
    EXPECT_EQ(chat->callsStarting("offlineOffer:").size(), 1);

    // Another file with the window open and already drained: shown directly, with the current
    // time when the low half is 0.
    offer.SetSendId(7);
    offer.SetValue64B(uint64_t(1609459200) << 32);
    const QString before = CQNUtility::GetCurrentTimeText();
    f.fromServer(offer.Serialize());
    ASSERT_TRUE(waitUntil([&] { return chat->callsStarting("offlineOffer:").size() == 2; }));
    const QString after = CQNUtility::GetCurrentTimeText();
    // The second may turn between the two readings; the time shown is one of them.
    const QString shown = chat->callsStarting("offlineOffer:")[1];
    EXPECT_TRUE(shown == "offlineOffer:1:" + before || shown == "offlineOffer:1:" + after)
        << qPrintable(shown) << " between " << qPrintable(before) << " and " << qPrintable(after);
}

TEST(Signalling, FileOfferFromTheReceiveThreadReachesTheChat) {
    F f;
    // The thread frees its item right after posting: the session and the queued event hold
    // copies (the window is not open, so the offer waits in the queue until the window takes it).
    auto item = std::make_unique<CFileItem>();
    item->m_peerUid = F::kBob;
    item->m_fileName = QStringLiteral("photo.jpg");
    item->m_sendId = 77;
    const std::shared_ptr<TransferOwner> owner = item->m_ownerWindow;
    EXPECT_TRUE(
        platform::postMessage(f.session.get(), WM_SESSION_FILE_OFFER, 0, 0, platform::makePayload(item->MakeOffer())));
    item.reset();
    ASSERT_TRUE(waitUntil([&] { return f.chatOf(F::kBob) != nullptr; }));
    RecordingChat* chat = f.chatOf(F::kBob);
    ASSERT_TRUE(waitUntil([&] { return !chat->callsStarting("fileOffer:").isEmpty(); }));
    EXPECT_EQ(chat->callsStarting("fileOffer:"), QStringList{"fileOffer:photo.jpg"});
    EXPECT_EQ(owner->Get().data(), chat) << "the thread learns which window shows the transfer";
    EXPECT_EQ(f.played.size(), 1);

    // Accepted by the thread itself: the open window counts it, nothing is offered.
    CFileItem automatic;
    automatic.m_peerUid = F::kBob;
    automatic.m_autoAccept = 1;
    EXPECT_EQ(f.session->OnFileOfferReady(automatic.MakeOffer()), 0);
    EXPECT_EQ(chat->m_incomingTransfers, 1);
    EXPECT_EQ(automatic.m_ownerWindow->Get().data(), chat);
    EXPECT_EQ(chat->callsStarting("fileOffer:").size(), 1);

    // A message without an offer is ignored.
    platform::postMessage(f.session.get(), WM_SESSION_FILE_OFFER, 0x1234);
    f.settle();
    EXPECT_EQ(chat->callsStarting("fileOffer:").size(), 1);
}

// Each offer a peer sends is shown and owned, but a burst of them (a message's pictures, or a
// sender that offers on and on) alerts once: one sound and one flash per conversation within a
// few seconds, while another conversation's offer alerts on its own.
TEST(Signalling, OffersFromOnePeerInABurstAlertOnce) {
    F f;
    int64_t nowMs = 100000;
    f.session->m_steadyMs = [&nowMs] { return nowMs; };
    f.session->CreateChatWindow(F::kBob, QStringLiteral("Bob"));
    RecordingChat* chat = f.chatOf(F::kBob);
    ASSERT_NE(chat, nullptr);
    chat->m_takenOnce = 1;
    const int flashesBefore = int(chat->callsStarting("showAndFlash").size());
    const int playedBefore = int(f.played.size());
    std::vector<std::unique_ptr<CFileItem>> items;
    const auto offer = [&](int32_t peer, bool picture, const QString& name) {
        auto item = std::make_unique<CFileItem>();
        item->m_peerUid = peer;
        item->m_autoAccept = picture ? 1 : 0;
        item->m_fileName = name;
        item->m_sendId = uint32_t(items.size() + 1);
        EXPECT_EQ(f.session->OnFileOfferReady(item->MakeOffer()), 0);
        items.push_back(std::move(item));
    };
    for (int i = 0; i < 25; ++i) {
        offer(F::kBob, true, QStringLiteral("p%1.png").arg(i));
        nowMs += 40;
    }
    offer(F::kBob, false, QStringLiteral("plan.doc"));
    EXPECT_EQ(chat->m_incomingTransfers, 25);
    for (const auto& item : items)
        EXPECT_EQ(item->m_ownerWindow->Get().data(), chat);
    EXPECT_EQ(chat->callsStarting("fileOffer:"), QStringList{"fileOffer:plan.doc"}) << "shown all the same";
    EXPECT_EQ(int(f.played.size()) - playedBefore, 1);
    EXPECT_EQ(int(chat->callsStarting("showAndFlash").size()) - flashesBefore, 1);

    offer(F::kAlice, true, QStringLiteral("a.png"));
    EXPECT_EQ(int(f.played.size()) - playedBefore, 2) << "another conversation";
    nowMs += 3000;
    offer(F::kBob, true, QStringLiteral("later.png"));
    EXPECT_EQ(int(f.played.size()) - playedBefore, 3) << "a burst later";
    EXPECT_EQ(int(chat->callsStarting("showAndFlash").size()) - flashesBefore, 2);
}

TEST(Signalling, QueuedFileOfferOutlivesTheItemAndTheOwnerOutlivesTheWindow) {
    F f;
    // Parked in the pending queue by a window that has not taken its events yet.
    f.session->CreateChatWindow(F::kAlice, QStringLiteral("Alice"));
    RecordingChat* chat = f.chatOf(F::kAlice);
    ASSERT_NE(chat, nullptr);
    chat->m_takenOnce = 0;
    auto item = std::make_unique<CFileItem>();
    item->m_peerUid = F::kAlice;
    item->m_fileName = QStringLiteral("plan.doc");
    const std::shared_ptr<TransferOwner> owner = item->m_ownerWindow;
    f.session->OnFileOfferReady(item->MakeOffer());
    item.reset();
    const auto queued = std::count_if(f.app->m_notices.PendingEvents().begin(), f.app->m_notices.PendingEvents().end(),
                                      [](const STRUCT_MSG& e) { return e.kind == STRUCT_MSG::KindFileOffer; });
    ASSERT_EQ(queued, 1);
    chat->FlushPendingMessages(1);
    EXPECT_EQ(chat->callsStarting("fileOffer:"), QStringList{"fileOffer:plan.doc"});

    // The window closes while the transfer runs: the thread's reports go nowhere.
    ASSERT_EQ(owner->Get().data(), chat);
    f.app->m_setup.m_chatCacheMode = 0;
    chat->close();
    ASSERT_TRUE(waitUntil([&] { return owner->Get().isNull(); }));
    EXPECT_FALSE(platform::postMessage(owner->Get(), WM_CHAT_FLUSH_PENDING));
}

TEST(Signalling, RefusedFileWithTheWindowOpenIsShownThere) {
    F f;
    f.session->CreateChatWindow(F::kAlice, QStringLiteral("Alice"));
    RecordingChat* chat = f.chatOf(F::kAlice);
    ASSERT_NE(chat, nullptr);
    chat->calls.clear();
    CPackFile refused;
    refused.SetType(PT_FILE_REFUSED);
    refused.SetFromUid(F::kAlice);
    refused.SetToUid(F::kOwnUid);
    refused.SetFileName(QStringLiteral("big.iso"));
    f.fromServer(refused.Serialize());
    ASSERT_TRUE(waitUntil([&] { return !chat->callsStarting("red:").isEmpty(); }));
    EXPECT_EQ(chat->callsStarting("red:"), QStringList{"red:[big.iso]没有发送成功，您还不是授权用户，请联系管理员。"});
    EXPECT_TRUE(chat->calls.contains("showAndFlash"));
    f.settle();
    EXPECT_TRUE(f.app->m_notices.PendingEvents().isEmpty()) << "shown, not queued as well";
}

TEST(Signalling, RefusedFileIsQueuedAsNotice) {
    F f;
    CPackFile refused;
    refused.SetType(PT_FILE_REFUSED);
    refused.SetFromUid(F::kAlice);
    refused.SetToUid(F::kOwnUid);
    refused.SetFileName(QStringLiteral("big.iso"));
    f.fromServer(refused.Serialize());
    ASSERT_TRUE(waitUntil([&] { return !f.app->m_notices.PendingEvents().isEmpty(); }));
    EXPECT_EQ(f.app->m_notices.PendingEvents()[0].kind, STRUCT_MSG::KindNotice);
    EXPECT_EQ(f.app->m_notices.PendingEvents()[0].text, "[big.iso]没有发送成功，您还不是授权用户，请联系管理员。");
}

// An offer whose transfer ended before the session took it (the sender cancelled it at once) opens
// no window and alerts nothing; the thread's item may be gone already or only stopped.
TEST(Signalling, AnOfferThatEndedBeforeTheSessionTookItOpensNothing) {
    F f;
    auto stopped = std::make_shared<CFileItem>();
    stopped->m_peerUid = F::kBob;
    stopped->m_fileName = QStringLiteral("gone.txt");
    const CFileOffer stoppedOffer = stopped->MakeOffer();
    stopped->m_stop = 1;
    auto forgotten = std::make_shared<CFileItem>();
    forgotten->m_peerUid = F::kBob;
    const CFileOffer forgottenOffer = forgotten->MakeOffer();
    forgotten.reset();
    const qsizetype played = f.played.size();
    EXPECT_EQ(f.session->OnFileOfferReady(stoppedOffer), 0);
    EXPECT_EQ(f.session->OnFileOfferReady(forgottenOffer), 0);
    EXPECT_EQ(f.chatOf(F::kBob), nullptr);
    EXPECT_TRUE(f.app->m_notices.PendingEvents().isEmpty());
    EXPECT_EQ(f.played.size(), played);
    EXPECT_EQ(stoppedOffer.m_owner->Get().data(), nullptr);

    // One still under way opens the window as before.
    auto live = std::make_shared<CFileItem>();
    live->m_peerUid = F::kBob;
    live->m_fileName = QStringLiteral("live.txt");
    EXPECT_EQ(f.session->OnFileOfferReady(live->MakeOffer()), 0);
    ASSERT_NE(f.chatOf(F::kBob), nullptr);
    EXPECT_EQ(live->m_ownerWindow->Get().data(), f.chatOf(F::kBob));
}

// A caller that calls and cancels on and on rings the open window once in a few seconds; the
// requests in between are left unanswered (the window's own rule shows nothing for their cancels).
TEST(Signalling, ACallerThatCallsAndCancelsOnAndOnRingsOnceInAFewSeconds) {
    F f;
    int64_t nowMs = 9000000;
    f.session->m_steadyMs = [&nowMs] { return nowMs; };
    f.session->OpenChatByUid(F::kAlice);
    RecordingChat* chat = f.chatOf(F::kAlice);
    for (uint32_t id = 1; id <= 25; ++id) {
        f.fromServer(call(PT_CALL_REQUEST, F::kAlice, F::kOwnUid, id));
        f.fromServer(call(PT_CALL_CANCEL, F::kAlice, F::kOwnUid, id));
    }
    f.settle();
    EXPECT_EQ(chat->callsStarting("callRequest:"), QStringList{"callRequest:1"});
    nowMs += 3000;
    f.fromServer(call(PT_CALL_REQUEST, F::kAlice, F::kOwnUid, 99));
    ASSERT_TRUE(waitUntil([&] { return chat->callsStarting("callRequest:").size() == 2; }));
    EXPECT_EQ(chat->callsStarting("callRequest:").last(), "callRequest:99");
}

// The same for remote assistance: a peer that offers its screen and withdraws on and on reaches the
// open window once in a few seconds.
TEST(Signalling, APeerThatOffersAssistanceAndWithdrawsOnAndOnReachesTheWindowOnceInAFewSeconds) {
    F f;
    int64_t nowMs = 11000000;
    f.session->m_steadyMs = [&nowMs] { return nowMs; };
    f.session->OpenChatByUid(F::kBob);
    RecordingChat* chat = f.chatOf(F::kBob);
    CPackFileMessageIpAndPort offer;
    offer.SetType(PT_REMOTE_ADDRESS);
    offer.SetFromUid(F::kBob);
    offer.SetToUid(F::kOwnUid);
    offer.SetIpList(QStringLiteral("10.1.1.1"));
    offer.SetPort(5900);
    for (int i = 0; i < 25; ++i) {
        f.fromServer(offer.Serialize());
        f.fromServer(twoParty(PT_REMOTE_CANCEL, F::kBob, F::kOwnUid));
    }
    f.settle();
    EXPECT_EQ(chat->callsStarting("remoteStart:").size(), 1);
    nowMs += 3000;
    f.fromServer(offer.Serialize());
    ASSERT_TRUE(waitUntil([&] { return chat->callsStarting("remoteStart:").size() == 2; }));
}

// A withdrawal of assistance with nothing under way changes nothing: no window opens for it, and
// an open one is neither shown nor flashed (its own rule shows nothing either).
TEST(Signalling, AWithdrawalOfAssistanceWithNothingUnderWayOpensAndFlashesNothing) {
    F f;
    f.fromServer(twoParty(PT_REMOTE_CANCEL, F::kBob, F::kOwnUid));
    f.settle();
    EXPECT_EQ(f.chatOf(F::kBob), nullptr);

    f.session->OpenChatByUid(F::kBob);
    RecordingChat* chat = f.chatOf(F::kBob);
    ASSERT_NE(chat, nullptr);
    const qsizetype flashes = chat->callsStarting("showAndFlash").size();
    f.fromServer(twoParty(PT_REMOTE_CANCEL, F::kBob, F::kOwnUid));
    f.settle();
    EXPECT_EQ(chat->calls.count("remoteCancelled"), 1) << "passed on to the window's own rule";
    EXPECT_EQ(chat->callsStarting("showAndFlash").size(), flashes);
}

// A person who withdraws an invitation by mistake and invites again at once loses nothing: the
// second invitation waits out the few seconds and then reaches the window; one withdrawn while it
// waits never does.
TEST(Signalling, AnInvitationMadeAgainRightAfterItsWithdrawalReachesTheWindowAMomentLater) {
    F f;
    int64_t nowMs = 13000000;
    f.session->m_steadyMs = [&nowMs] { return nowMs; };
    f.session->OpenChatByUid(F::kAlice);
    RecordingChat* chat = f.chatOf(F::kAlice);
    f.fromServer(call(PT_CALL_REQUEST, F::kAlice, F::kOwnUid, 1));
    f.fromServer(call(PT_CALL_CANCEL, F::kAlice, F::kOwnUid, 1));
    nowMs += 2500;
    f.fromServer(call(PT_CALL_REQUEST, F::kAlice, F::kOwnUid, 2));
    f.settle();
    EXPECT_EQ(chat->callsStarting("callRequest:"), QStringList{"callRequest:1"});
    ASSERT_TRUE(waitUntil([&] { return chat->callsStarting("callRequest:").size() == 2; }));
    EXPECT_EQ(chat->callsStarting("callRequest:").last(), "callRequest:2");

    // Withdrawn while it waits: it never comes.
    f.fromServer(call(PT_CALL_CANCEL, F::kAlice, F::kOwnUid, 2));
    f.fromServer(call(PT_CALL_REQUEST, F::kAlice, F::kOwnUid, 3));
    f.fromServer(call(PT_CALL_CANCEL, F::kAlice, F::kOwnUid, 3));
    f.fromServer(call(PT_CALL_REQUEST, F::kAlice, F::kOwnUid, 4));
    ASSERT_TRUE(waitUntil([&] { return chat->callsStarting("callRequest:").size() == 3; }));
    EXPECT_EQ(chat->callsStarting("callRequest:").last(), "callRequest:4");
}

// Peers' offers bring up a few chat windows by themselves; past those, each further peer's offers,
// direct or left at the server, wait in a chat that is neither shown nor initialised (no page), and
// the person is told as of a text: the peer is unread, the main window marks it, a sound plays.
// Nothing is lost: the waiting chat owns its offers, a later offer of the same peer joins it, and
// opening it shows every offer of the peer in the order they came. A window that offers opened
// and the person closed makes room for the next peer's window; one the person opened never counts.
TEST(Signalling, OffersFromMorePeersThanTheBoundWaitUnseenAndAreAllShownWhenTheirChatIsOpened) {
    F f;
    f.app->m_setup.m_autoReceiveFiles = 0;
    const int bound = f.session->m_maxChatsOpenedByOffers;
    ASSERT_GE(bound, 1);
    constexpr int kFirstPeer = 3000;
    const int peers = bound + 3;
    for (int i = 0; i < peers; ++i) {
        auto* u = new CUserRecord();
        u->SetUid(kFirstPeer + i);
        u->SetName(QStringLiteral("Peer%1").arg(i));
        f.app->GetUsers().Add(u);
    }
    // The person's own window with Alice does not count against the bound.
    f.session->OpenChatByUid(F::kAlice);
    ASSERT_NE(f.chatOf(F::kAlice), nullptr);

    std::vector<std::shared_ptr<CFileItem>> items;
    const auto offer = [&](int peer, const QString& name) {
        auto item = std::make_shared<CFileItem>();
        item->m_peerUid = peer;
        item->m_fileName = name;
        item->m_sendId = uint32_t(items.size() + 1);
        item->m_recvId = uint32_t(items.size() + 1);
        EXPECT_EQ(f.session->OnFileOfferReady(item->MakeOffer()), 0);
        items.push_back(item);
        return item;
    };
    const auto leaveFile = [&](int peer, uint32_t fileId, const QString& name) {
        CPackFile left;
        left.SetType(PT_OFFLINE_FILE);
        left.SetFromUid(uint32_t(peer));
        left.SetToUid(F::kOwnUid);
        left.SetSendId(fileId);
        left.SetFileName(name);
        left.SetFileSize(4096);
        f.fromServer(left.Serialize());
    };
    const auto waitingChatOf = [&](int peer) -> RecordingChat* {
        for (CChat* c : f.session->GetWaitingChats())
            if (c->m_peerUid == peer)
                return dynamic_cast<RecordingChat*>(c);
        return nullptr;
    };

    for (int i = 0; i < peers; ++i)
        offer(kFirstPeer + i, QStringLiteral("first%1.doc").arg(i));
    for (int i = 0; i < bound; ++i) {
        RecordingChat* chat = f.chatOf(kFirstPeer + i);
        ASSERT_NE(chat, nullptr) << i;
        EXPECT_TRUE(chat->isVisible()) << i;
        EXPECT_EQ(items[size_t(i)]->m_ownerWindow->Get().data(), chat);
    }
    ASSERT_EQ(f.session->GetWaitingChats().size(), peers - bound);
    for (int i = bound; i < peers; ++i) {
        const int peer = kFirstPeer + i;
        EXPECT_EQ(f.chatOf(peer), nullptr) << "not open: " << i;
        RecordingChat* waiting = waitingChatOf(peer);
        ASSERT_NE(waiting, nullptr) << i;
        EXPECT_FALSE(waiting->isVisible());
        EXPECT_EQ(waiting->Display(), nullptr) << "no page made for it";
        EXPECT_EQ(items[size_t(i)]->m_ownerWindow->Get().data(), waiting) << "its reports reach the chat";
        EXPECT_TRUE(f.session->GetUnreadIds().contains(peer));
        EXPECT_TRUE(f.mainWindow.calls.contains(QStringLiteral("remind:%1").arg(peer)));
    }
    EXPECT_EQ(f.windows->chats.size(), peers + 1) << "one chat a peer";

    // The last peer offers again and leaves a file at the server: both join its waiting chat.
    const int last = kFirstPeer + peers - 1;
    RecordingChat* lastChat = waitingChatOf(last);
    ASSERT_NE(lastChat, nullptr);
    offer(last, QStringLiteral("second.doc"));
    leaveFile(last, 0x0A0B0C0D, QStringLiteral("left.xls"));
    ASSERT_TRUE(f.waitForServer(PT_OFFLINE_FILE_ACK));
    ASSERT_TRUE(waitUntil([&] { return !lastChat->callsStarting("offlineDownload:").isEmpty(); }));
    f.settle();
    EXPECT_EQ(waitingChatOf(last), lastChat);
    EXPECT_EQ(f.windows->chats.size(), peers + 1);
    EXPECT_TRUE(lastChat->callsStarting("fileOffer:").isEmpty()) << "nothing shown before the person looks";
    const auto queuedOf = [&](int peer) {
        return std::count_if(f.app->m_notices.PendingEvents().begin(), f.app->m_notices.PendingEvents().end(),
                             [&](const STRUCT_MSG& e) { return e.peer == peer; });
    };
    EXPECT_EQ(queuedOf(last), 3);
    EXPECT_GE(f.played.size(), 1);

    // Opened by the person: shown, and every offer of the peer in the order it came.
    EXPECT_EQ(f.session->OpenChatByUid(last), lastChat);
    EXPECT_TRUE(lastChat->isVisible());
    EXPECT_EQ(f.chatOf(last), lastChat);
    EXPECT_EQ(waitingChatOf(last), nullptr);
    ASSERT_TRUE(waitUntil([&] { return lastChat->callsStarting("offlineOffer:").size() == 1; }));
    EXPECT_EQ(lastChat->callsStarting("fileOffer:"),
              (QStringList{QStringLiteral("fileOffer:first%1.doc").arg(peers - 1), "fileOffer:second.doc"}));
    EXPECT_EQ(queuedOf(last), 0);
    EXPECT_FALSE(f.session->GetUnreadIds().contains(last));

    // A window offers opened, closed by the person: the next peer's offer brings its window up.
    RecordingChat* firstChat = f.chatOf(kFirstPeer);
    ASSERT_NE(firstChat, nullptr);
    firstChat->close();
    ASSERT_EQ(f.chatOf(kFirstPeer), nullptr);
    const int next = kFirstPeer + bound;
    ASSERT_NE(waitingChatOf(next), nullptr);
    offer(next, QStringLiteral("again.doc"));
    EXPECT_EQ(waitingChatOf(next), nullptr);
    RecordingChat* nextChat = f.chatOf(next);
    ASSERT_NE(nextChat, nullptr);
    EXPECT_TRUE(nextChat->isVisible());
    ASSERT_TRUE(waitUntil([&] { return nextChat->callsStarting("fileOffer:").size() == 2; }));
    EXPECT_EQ(nextChat->callsStarting("fileOffer:"),
              (QStringList{QStringLiteral("fileOffer:first%1.doc").arg(bound), "fileOffer:again.doc"}));
    // Now the bound is reached again: the one after still waits.
    offer(next + 1, QStringLiteral("later.doc"));
    EXPECT_EQ(f.chatOf(next + 1), nullptr);
    EXPECT_NE(waitingChatOf(next + 1), nullptr);
}

// --- what a transfer leaves for the session to say ---------------------------------------------

namespace {

// The blocks' size texts come from the shipped Chinese language file.
struct ShippedChinese {
    QString before = g_strLangFile;
    ShippedChinese() {
        g_strLangFile = QStringLiteral(VANTREL_TEST_LANGUAGE_DIR "/Multi_chs.ini");
        g_arrIniLines.clear();
    }
    ~ShippedChinese() {
        g_strLangFile = before;
        g_arrIniLines.clear();
    }
};

// What the receive thread tells the session at sign-in.
void tellLeftover(F& f, const ReceiveLeftover& left) {
    platform::postMessage(f.session.get(), WM_SESSION_FILE_LEFTOVER, 0, 0, platform::makePayload(left));
    QCoreApplication::sendPostedEvents(f.session.get());
}

QList<QNHistoryRow> historyOf(F& f, int peer) {
    return CQNSQLite::LoadHistory(peer, &f.app->GetDatabase());
}

ReceiveLeftover finishedLeftover(const QString& path, bool namedBefore = false, int64_t namedAtMs = 0) {
    ReceiveLeftover left;
    left.peerUid = F::kAlice;
    left.name = QFileInfo(path).fileName();
    left.size = 3 * 1048576;
    left.received = left.size;
    left.path = path;
    left.finished = true;
    left.namedBefore = namedBefore;
    left.namedAtMs = namedAtMs;
    return left;
}

} // namespace

// A receive the last run left whole and this one named is a finished receive's line: time, name in
// brackets with its size, "接收完毕", the links that open the file and its folder, the receive
// block's colour, no red; History keeps it as a received row, once, whether the chat is open or
// opens later. One left in part stays a red notice and keeps no row.
TEST(Signalling, AReceiveTheLastRunLeftWholeIsAFinishedLineWithItsLinksAndAHistoryRow) {
    const ShippedChinese language;
    const QString path = QStringLiteral("/home/u/接收/季度 报告's.pdf");
    for (const bool open : {true, false}) {
        SCOPED_TRACE(open ? "chat open" : "chat closed");
        F f;
        if (open)
            f.session->CreateChatWindow(F::kAlice, QStringLiteral("Alice"));
        tellLeftover(f, finishedLeftover(path));
        RecordingChat* chat = f.chatOf(F::kAlice);
        if (!open) {
            ASSERT_EQ(f.app->m_notices.PendingEvents().size(), 1);
            const STRUCT_MSG& queued = f.app->m_notices.PendingEvents()[0];
            EXPECT_EQ(queued.kind, STRUCT_MSG::KindTransferLine);
            EXPECT_TRUE(queued.text.contains(QStringLiteral("文件[季度 报告's.pdf]上次已全部收到")))
                << "the pop-up's words";
            EXPECT_FALSE(queued.text.contains(QLatin1Char('<')));
            EXPECT_EQ(chat, nullptr);
            f.session->OpenChatByUid(F::kAlice);
            chat = f.chatOf(F::kAlice);
        }
        ASSERT_NE(chat, nullptr);
        ASSERT_TRUE(waitUntil([&] { return !chat->callsStarting("transferLine:").isEmpty(); }));
        EXPECT_TRUE(chat->callsStarting("red:").isEmpty());
        const QStringList lines = chat->callsStarting("transferLine:");
        ASSERT_EQ(lines.size(), 1);
        const QString& line = lines[0];
        EXPECT_TRUE(line.contains(QStringLiteral("color: blue;"))) << "a receive block's colour";
        EXPECT_TRUE(line.contains(QStringLiteral("文件[季度 报告&#39;s.pdf] 大小：3.00MB 接收完毕！")))
            << line.toStdString();
        EXPECT_TRUE(line.contains(ChatBlocks::ReceivedOpenLinks(QString(), path, 0)));
        EXPECT_TRUE(line.contains(QStringLiteral("打开所在文件夹")));
        EXPECT_TRUE(
            QRegularExpression(QStringLiteral("\\d{4}-\\d\\d-\\d\\d  \\d\\d:\\d\\d:\\d\\d")).match(line).hasMatch())
            << "its time";
        const QList<QNHistoryRow> rows = historyOf(f, F::kAlice);
        ASSERT_EQ(rows.size(), 1);
        EXPECT_EQ(rows[0].submit, 0);
        EXPECT_TRUE(rows[0].content.contains(QStringLiteral(" 接收完毕！")));
        EXPECT_TRUE(rows[0].content.contains(ChatBlocks::ReceivedOpenLinks(QString(), path, 0)));
        EXPECT_TRUE(line.contains(rows[0].content)) << "the line shows what History keeps";
    }

    F f;
    f.session->CreateChatWindow(F::kAlice, QStringLiteral("Alice"));
    ReceiveLeftover part = finishedLeftover(path);
    part.finished = false;
    part.received = 1048576;
    tellLeftover(f, part);
    RecordingChat* chat = f.chatOf(F::kAlice);
    ASSERT_EQ(chat->callsStarting("red:").size(), 1);
    EXPECT_TRUE(chat->callsStarting("red:")[0].contains(QStringLiteral("上次没有接收完")));
    EXPECT_TRUE(chat->callsStarting("transferLine:").isEmpty());
    EXPECT_TRUE(historyOf(f, F::kAlice).isEmpty());
}

// A file the last run named before it was killed is told at this start unless the person saw its
// finished line then: its History holds a finished receive of that very path written since it was
// named. An older finished row of the same path (an earlier transfer of the file), a failed one, or
// one of another path does not count.
TEST(Signalling, AFileTheLastRunNamedIsToldOnceUnlessItsHistoryShowsItFinished) {
    const ShippedChinese language;
    const QString path = QStringLiteral("/home/u/接收/plan.doc");
    const QDateTime namedAt = QDateTime::currentDateTime().addSecs(-600);
    const QString label = QStringLiteral("文件[plan.doc]");
    struct Case {
        const char* name;
        // The row the last run wrote, if any: success, its path, seconds after the naming.
        bool row;
        int success;
        const char* rowPath;
        int secondsAfter;
        bool told;
    } const cases[] = {
        {"no row: the run ended before it showed the line", false, 1, "", 0, true},
        {"its finished row, written as it was named", true, 1, "/home/u/接收/plan.doc", 0, false},
        {"its finished row, a little later", true, 1, "/home/u/接收/plan.doc", 2, false},
        {"a finished row of the same path from before", true, 1, "/home/u/接收/plan.doc", -3600, true},
        {"a failed row of the path", true, 0, "/home/u/接收/plan.doc", 1, true},
        {"a finished row of another path", true, 1, "/home/u/接收/plan (2).doc", 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        F f;
        if (c.row)
            CQNSQLite::AddHistory(F::kAlice, 0, QString(),
                                  ChatBlocks::SetReceiveFinishedState(7, label, 2048, QString::fromUtf8(c.rowPath),
                                                                      c.success, 0, QStringLiteral("reason"),
                                                                      namedAt.addSecs(c.secondsAfter)),
                                  &f.app->GetDatabase());
        const int rowsBefore = int(historyOf(f, F::kAlice).size());
        f.session->CreateChatWindow(F::kAlice, QStringLiteral("Alice"));
        tellLeftover(f, finishedLeftover(path, true, namedAt.toMSecsSinceEpoch()));
        RecordingChat* chat = f.chatOf(F::kAlice);
        EXPECT_EQ(chat->callsStarting("transferLine:").size(), c.told ? 1 : 0);
        EXPECT_TRUE(chat->callsStarting("red:").isEmpty());
        const QList<QNHistoryRow> rows = historyOf(f, F::kAlice);
        ASSERT_EQ(rows.size(), rowsBefore + (c.told ? 1 : 0));
        if (c.told) {
            EXPECT_TRUE(rows.last().content.contains(ChatBlocks::ReceivedOpenLinks(label, path, 0)));
        }
    }
}

// A send whose window was gone when the confirmation came after all: its history row, written as
// unconfirmed when the window gave it up, turns to done in its place (the send has one outcome);
// without such a row the done is added. The chat says it was confirmed late either way.
TEST(Signalling, ASendConfirmedLateTurnsTheRowItsWindowWroteWhenItGaveUp) {
    const ShippedChinese language;
    for (const bool rowWritten : {true, false}) {
        SCOPED_TRACE(rowWritten ? "the window wrote its row" : "no row");
        F f;
        auto item = std::make_shared<CFileItem>();
        item->m_peerUid = F::kAlice;
        item->m_sendId = 42;
        item->m_fileName = QStringLiteral("slow.zip");
        item->m_fileSize = 4096;
        const QString unconfirmed = ChatBlocks::SetSendUnconfirmedState(42, QStringLiteral("文件[slow.zip]"), 4096,
                                                                        QStringLiteral("对方没有确认"));
        if (rowWritten) {
            f.app->UserDb().AddHistory(F::kAlice, 1, QString(), unconfirmed);
            item->m_unconfirmedRow = unconfirmed;
        }
        f.app->UserDb().AddHistory(F::kAlice, 0, QString(), QStringLiteral("a text since"));
        platform::postMessage(f.session.get(), WM_SESSION_SEND_CONFIRMED, 0, 0,
                              platform::makePayload(FileItemRef(item)));
        QCoreApplication::sendPostedEvents(f.session.get());
        const QList<QNHistoryRow> rows = historyOf(f, F::kAlice);
        ASSERT_EQ(rows.size(), 2);
        const QNHistoryRow& done = rowWritten ? rows[0] : rows[1];
        EXPECT_EQ(done.submit, 1);
        EXPECT_TRUE(done.content.contains(QStringLiteral("文件[slow.zip] 大小：4.00KB 传送完毕！")))
            << done.content.toStdString();
        EXPECT_FALSE(rows[0].content.contains(QStringLiteral("传送未成功")) ||
                     rows[1].content.contains(QStringLiteral("传送未成功")));
        EXPECT_EQ(f.app->m_notices.PendingEvents().size(), 1) << "the chat says it when it opens";
    }
}
