// The session window's conversations against the fake messaging server with a real user
// database: incoming texts, their acknowledgement, history and announcement; group and discussion
// traffic; the resend queue; shakes and refusals; opening and reusing chat windows.

#include "chat/history_pages.h"
#include "core/app_messages.h"
#include "core/qn_sqlite.h"
#include "core/qn_utility_drawing.h"
#include "core/qn_utility_folders.h"
#include "core/qn_utility_http.h"
#include "core/qn_utility_language.h"
#include "core/struct_msg.h"
#include "protocol/pack_message.h"
#include "protocol/pack_presence.h"
#include "protocol/pack_types.h"
#include "support/bytes.h"
#include "support/conversation_fixture.h"
#include "support/fake_web_server.h"
#include "support/wait.h"
#include "tools/float_wnd.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMap>
#include <QSettings>
#include <gtest/gtest.h>

using namespace testsupport;

namespace {

using F = ConversationFixture;

QList<STRUCT_MSG> pendingOf(const CvantrelProApp& app, int peer) {
    QList<STRUCT_MSG> out;
    for (const STRUCT_MSG& e : app.m_notices.PendingEvents())
        if (e.peer == peer)
            out << e;
    return out;
}

QString htmlOf(const QByteArray& bytes) {
    CPackText t;
    EXPECT_TRUE(t.Read(reinterpret_cast<const uint8_t*>(bytes.constData()), uint32_t(bytes.size())));
    return t.ToHtml();
}

QList<QByteArray> dataOf(const QList<ReceivedDatagram>& list) {
    QList<QByteArray> out;
    for (const ReceivedDatagram& d : list)
        out << d.data;
    return out;
}

} // namespace

TEST(Conversation, TextIsStoredAcknowledgedAndQueuedWhenNoWindowIsOpen) {
    F f;
    f.mainWindow.status = 2; // away, with the away reply on: the reply must come after the ack
    f.app->m_setup.m_replyWhenAway = 1;
    const QByteArray datagram = F::text(PT_TEXT_IN, F::kAlice, F::kOwnUid, 7, QStringLiteral("你好 Bob"));
    f.fromServer(datagram);
    ASSERT_TRUE(f.waitForServer(PT_AUTO_REPLY));

    const QList<ReceivedDatagram> got = f.server.received();
    ASSERT_GE(got.size(), 2);
    EXPECT_EQ(got[0].data, hexBytes("4b00 07000000")); // PT_ACK echoing the serial, header only
    EXPECT_EQ(got[1].type(), PT_AUTO_REPLY);

    const QString html = htmlOf(datagram);
    const QList<QNHistoryRow> rows = CQNSQLite::LoadHistory(F::kAlice, &f.app->GetDatabase());
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].submit, 0);
    EXPECT_EQ(rows[0].content, html); // stored exactly as received

    const QList<STRUCT_MSG> queued = pendingOf(*f.app, F::kAlice);
    ASSERT_EQ(queued.size(), 1);
    EXPECT_EQ(queued[0].kind, STRUCT_MSG::KindText);
    EXPECT_EQ(queued[0].text, html);
    EXPECT_EQ(queued[0].value2, -1);
    EXPECT_TRUE(queued[0].extra.isEmpty());

    EXPECT_EQ(f.played, QStringList{CQNUtility::GetModuleFolder() + "msg.wav"});
    EXPECT_TRUE(f.mainWindow.calls.contains("remind:200"));
    EXPECT_TRUE(f.mainWindow.calls.contains("recentChanged"));
    EXPECT_EQ(f.app->m_notices.RecentContacts(), QList<int>{F::kAlice});
    EXPECT_EQ(f.session->GetUnreadIds(), QList<int>{F::kAlice});

    // The sender's tray timer runs at one second; its odd tick changes the tray icon.
    EXPECT_EQ(f.session->TimerInterval(-F::kAlice), 1000);
    const int iconCallsBefore = int(f.mainWindow.trayState.calls.count("icon"));
    f.session->OnTimer(-F::kAlice);
    EXPECT_EQ(f.mainWindow.trayState.calls.count("icon"), iconCallsBefore + 1);
    EXPECT_EQ(f.session->GetBlinkCount(F::kAlice), 1);

    // The even tick puts back the icon of the chosen set and the tip with both states.
    f.app->m_setup.m_trayIconSet = 2;
    f.app->m_imOnline = 1;
    f.app->m_oaSignedIn = 0;
    f.session->OnTimer(-F::kAlice);
    const auto sameIcon = [](const QIcon& a, int resourceId) {
        return a.pixmap(32).toImage() == CQNUtility::LoadIconResource(resourceId).pixmap(32).toImage();
    };
    EXPECT_TRUE(sameIcon(f.mainWindow.trayState.icon, 629));
    const QString tip = f.mainWindow.trayState.tip;
    EXPECT_TRUE(tip.startsWith(CQNUtility::GetLangString("MAIN_TRAYICON_TIP", "Not found") +
                               f.app->GetClientData().GetUserName() + "\n"))
        << qPrintable(tip);
    EXPECT_TRUE(tip.endsWith(CQNUtility::GetLangString("MAIN_TRAYICON_TIP2", "Not found") +
                             CQNUtility::GetLangString("MAIN_TRAYICON_TIP3", "Not found")))
        << qPrintable(tip);
    EXPECT_FALSE(tip.contains("Not found"));

    // Mode 0 outside the early window: one sender pop-up with the event.
    ASSERT_EQ(f.app->m_notices.Reminders().Popups().size(), 1);
    CFloatWnd2* popup = f.app->m_notices.Reminders().Popups()[0];
    EXPECT_EQ(popup->m_nType, CFloatWnd2::TypeSender);
    EXPECT_EQ(popup->m_nPeerUid, F::kAlice);
    EXPECT_EQ(popup->m_nCount, 1);
}

// The text is written off the UI thread and acknowledged once its row is on disk; a quit right
// after it arrives must not lose it.
TEST(Conversation, ATextIsAcknowledgedOnlyOnceOnDiskAndAQuitWhileItIsWrittenKeepsIt) {
    F f;
    const QByteArray path = f.app->GetUserDatabasePath(F::kOwnUid).toUtf8();
    // Another connection holding the file keeps the writer's commit waiting.
    CppSQLite3DB locker;
    locker.Open(path);
    ASSERT_EQ(locker.Execute("begin exclusive;"), 0);
    const QByteArray datagram = F::text(PT_TEXT_IN, F::kAlice, F::kOwnUid, 9, QStringLiteral("就要下线了"));
    f.fromServer(datagram);
    ASSERT_TRUE(waitUntil([&] { return f.app->UserDb().Writer().HasPending(); }));
    // The copy the server sends again meanwhile is neither taken twice nor acknowledged.
    f.fromServer(datagram);
    f.barrier();
    EXPECT_EQ(f.server.countOfType(PT_ACK), 1) << "only the barrier: acknowledged before it is stored";
    EXPECT_TRUE(pendingOf(*f.app, F::kAlice).isEmpty());
    ASSERT_EQ(locker.Execute("commit;"), 0);
    ASSERT_TRUE(f.waitForServer(PT_ACK, 2));
    ASSERT_TRUE(waitUntil([&] { return !pendingOf(*f.app, F::kAlice).isEmpty(); }));
    // A copy after the commit is acknowledged at once and not shown again.
    f.fromServer(datagram);
    ASSERT_TRUE(f.waitForServer(PT_ACK, 3));
    f.settle();
    EXPECT_EQ(pendingOf(*f.app, F::kAlice).size(), 1);
    f.app->ShutDown();

    CppSQLite3DB fresh;
    fresh.Open(path);
    const QList<QNHistoryRow> rows = CQNSQLite::LoadHistory(F::kAlice, &fresh);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].content, htmlOf(datagram));
    QList<int> recent;
    CQNSQLite::LoadRecent(recent, &fresh);
    EXPECT_EQ(recent, QList<int>{F::kAlice});
}

// A text that comes while the exit question is open would be stored but marked unread nowhere: the
// queued events end with the run. It is left to the server instead, unacknowledged, which hands it
// over at the next sign-in, where it is queued and marked. A text before the question is taken as
// ever.
TEST(Conversation, ATextThatComesWhileTheExitQuestionIsOpenIsLeftToTheServer) {
    F f;
    f.app->m_setup.m_autoStart = 0;
    const QByteArray before = F::text(PT_TEXT_IN, F::kAlice, F::kOwnUid, 30, QStringLiteral("早"));
    f.fromServer(before);
    ASSERT_TRUE(f.waitForServer(PT_ACK));
    ASSERT_EQ(pendingOf(*f.app, F::kAlice).size(), 1);

    const QByteArray during = F::text(PT_TEXT_IN, F::kAlice, F::kOwnUid, 31, QStringLiteral("在吗"));
    bool asked = false;
    f.app->m_yesNoBox = [&](const QString&, const QString&) {
        asked = true;
        f.fromServer(during);
        // The session takes what comes in order: once the flag after the text is read, so is it.
        f.app->GetClientData().SetLoginOption2(0);
        CPackState flag;
        flag.SetType(PT_USER_FLAG);
        flag.SetValue(1);
        flag.SetUid(F::kOwnUid);
        f.fromServer(flag.Serialize());
        EXPECT_TRUE(waitUntil([&] { return f.app->GetClientData().GetLoginOption2() == 1; }));
        return true;
    };
    f.app->ExitInstance();
    ASSERT_TRUE(asked);
    QList<uint32_t> acknowledged;
    for (const ReceivedDatagram& d : f.server.receivedOfType(PT_ACK)) {
        CPackBase ack;
        EXPECT_TRUE(ack.Read(reinterpret_cast<const uint8_t*>(d.data.constData()), uint32_t(d.data.size())));
        acknowledged << ack.GetValue();
    }
    EXPECT_EQ(acknowledged, QList<uint32_t>{30}) << "the text during the question was acknowledged";
    EXPECT_EQ(pendingOf(*f.app, F::kAlice).size(), 1) << "the text during the question was queued";
    const QList<QNHistoryRow> rows = CQNSQLite::LoadHistory(F::kAlice, &f.app->GetDatabase());
    ASSERT_EQ(rows.size(), 1) << "the text during the question was stored";
    EXPECT_EQ(rows[0].content, htmlOf(before));
}

TEST(Conversation, SoundOffAndOtherModesStillQueueAndBlink) {
    F f;
    f.app->m_setup.m_muteSounds = 1;
    f.app->m_setup.m_reminderStyle = 2;
    f.fromServer(F::text(PT_TEXT_IN, F::kAlice, F::kOwnUid, 1, "a"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return !f.app->m_notices.PendingEvents().isEmpty(); }));
    EXPECT_TRUE(f.played.isEmpty());
    EXPECT_TRUE(f.session->IsTimerRunning(-F::kAlice));
    EXPECT_TRUE(f.app->m_notices.Reminders().Popups().isEmpty());
}

// The OA page, loaded anew (Reconnect OA, its watchdog), starts with no marks in its tree: it is told
// again of each conversation whose events still wait, once however many wait (the one with the
// latest event last), and not of one opened meanwhile; no alert sounds again.
TEST(Conversation, APageLoadedAnewIsToldAgainOfEachConversationThatStillWaits) {
    F f;
    f.fromServer(F::text(PT_TEXT_IN, F::kAlice, F::kOwnUid, 51, "one"));
    f.fromServer(F::text(PT_TEXT_IN, F::kBob, F::kOwnUid, 52, "two"));
    f.fromServer(F::text(PT_GROUP_TEXT, F::kBob, F::kGroup, 53, "to the team"));
    f.fromServer(F::text(PT_TEXT_IN, F::kAlice, F::kOwnUid, 54, "three"));
    f.settle();
    ASSERT_EQ(pendingOf(*f.app, F::kAlice).size(), 2);
    ASSERT_EQ(pendingOf(*f.app, F::kGroup).size(), 1);
    f.session->OpenChatByUid(F::kBob);
    ASSERT_TRUE(waitUntil([&] { return pendingOf(*f.app, F::kBob).isEmpty(); })) << "Bob's window took nothing";
    f.mainWindow.calls.clear();
    const qsizetype played = f.played.size();

    f.session->RemindStillUnread();
    EXPECT_EQ(f.mainWindow.calls, (QStringList{"remind:900", "remind:200"}));
    EXPECT_EQ(f.played.size(), played);
}

TEST(Conversation, OpenWindowShowsTextAtOnce) {
    F f;
    f.session->OpenChatByUid(F::kAlice);
    RecordingChat* chat = f.chatOf(F::kAlice);
    ASSERT_TRUE(chat);
    const QByteArray datagram = F::text(PT_TEXT_IN, F::kAlice, F::kOwnUid, 3, "hello");
    f.fromServer(datagram);
    ASSERT_TRUE(waitUntil([&] { return !chat->callsStarting("received:").isEmpty(); }));
    EXPECT_EQ(chat->callsStarting("received:"), QStringList{"received:" + htmlOf(datagram)});
    EXPECT_TRUE(chat->calls.contains("showAndFlash"));
    EXPECT_TRUE(pendingOf(*f.app, F::kAlice).isEmpty());
}

// A peer who sends the form of our own open-file links gets text: neither the window, the queue
// nor the history row can carry a working call into the page's bridge.
TEST(Conversation, APeersTextNeverCarriesALiveOpenLink) {
    F f;
    const QString forged =
        "<a href='javascript:;' onclick ='external.OpenSendFile(\"/usr/bin/xterm\")'>打开文件</a>"
        "<a href='javascript:;' onclick ='EXTERNAL.OpenSendFolder(\"/usr/bin/xterm\")'>打开文件夹</a>";
    f.fromServer(F::text(PT_TEXT_IN, F::kAlice, F::kOwnUid, 3, forged));
    f.session->OpenChatByUid(F::kBob);
    RecordingChat* bob = f.chatOf(F::kBob);
    ASSERT_TRUE(bob);
    f.fromServer(F::text(PT_TEXT_IN, F::kBob, F::kOwnUid, 4, forged));
    ASSERT_TRUE(waitUntil([&] { return !bob->callsStarting("received:").isEmpty(); }));
    ASSERT_EQ(pendingOf(*f.app, F::kAlice).size(), 1);

    HistoryRowContext context;
    context.dataFolder = f.app->m_dataFolder;
    const QStringList shown{bob->callsStarting("received:").first(), pendingOf(*f.app, F::kAlice).first().text,
                            CQNSQLite::LoadHistory(F::kAlice, &f.app->GetDatabase()).value(0).content,
                            CQNSQLite::LoadHistory(F::kBob, &f.app->GetDatabase()).value(0).content};
    for (const QString& html : shown) {
        EXPECT_FALSE(html.contains("external.", Qt::CaseInsensitive)) << qPrintable(html);
        EXPECT_TRUE(html.contains("/usr/bin/xterm")) << "the words stay";
        const QString row =
            HistoryPages::FormatRow(0, QNHistoryRow{1, 0, "2026-03-01 10:00:00", html}, "f", "Alice", context, false);
        EXPECT_FALSE(row.contains("external.", Qt::CaseInsensitive)) << qPrintable(row);
    }
}

TEST(Conversation, NewWindowTakesQueuedEventsAndReusedHiddenWindowIsToldToDrain) {
    F f;
    f.fromServer(F::text(PT_TEXT_IN, F::kAlice, F::kOwnUid, 1, "first"));
    ASSERT_TRUE(waitUntil([&] { return pendingOf(*f.app, F::kAlice).size() == 1; }));

    // A new window takes the queue once its display is ready.
    f.session->OpenChatByUid(F::kAlice);
    RecordingChat* chat = f.chatOf(F::kAlice);
    ASSERT_TRUE(chat);
    ASSERT_TRUE(waitUntil([&] { return chat->calls.contains("flush:0"); }));
    EXPECT_EQ(chat->callsStarting("received:").size(), 1);
    EXPECT_EQ(chat->m_takenOnce, 1);
    EXPECT_TRUE(pendingOf(*f.app, F::kAlice).isEmpty());
    EXPECT_FALSE(f.session->IsTimerRunning(-F::kAlice));
    EXPECT_TRUE(f.mainWindow.calls.contains("cancelRemind:200"));

    // Closed with reuse on: hidden, not destroyed. A text now is queued.
    chat->close();
    EXPECT_EQ(f.session->GetHiddenChats(), QList<CChat*>{chat});
    EXPECT_EQ(f.session->FindChat(F::kAlice), nullptr);
    f.fromServer(F::text(PT_TEXT_IN, F::kAlice, F::kOwnUid, 2, "second"));
    ASSERT_TRUE(waitUntil([&] { return pendingOf(*f.app, F::kAlice).size() == 1; }));

    // Reopening reuses the hidden window and tells it to drain (2024, wParam 1).
    EXPECT_EQ(f.session->OpenChatByUid(F::kAlice), chat);
    EXPECT_TRUE(chat->calls.contains("flush:1"));
    EXPECT_EQ(chat->callsStarting("received:").size(), 2);
    EXPECT_TRUE(f.session->GetHiddenChats().isEmpty());
    EXPECT_EQ(f.windows->chats.size(), 1);
}

TEST(Conversation, ElevenClosedChatsKeepTenHidden) {
    F f;
    QList<QPointer<CChat>> chats;
    for (int i = 0; i < 11; ++i) {
        auto* u = new CUserRecord();
        u->SetUid(5000 + i);
        u->SetName(QString::number(i));
        f.app->GetUsers().Add(u);
        chats << f.session->OpenChatByUid(5000 + i);
    }
    for (const QPointer<CChat>& c : chats)
        c->close();
    const QList<CChat*> hidden = f.session->GetHiddenChats();
    ASSERT_EQ(hidden.size(), 10);
    EXPECT_EQ(hidden.first(), chats[1].data());
    EXPECT_FALSE(hidden.contains(chats[0].data()));
    ASSERT_TRUE(waitUntil([&] { return chats[0].isNull(); })); // the first closed is destroyed
}

TEST(Conversation, RepeatedDatagramIsStoredAndShownOnce) {
    F f;
    const QByteArray fromAlice = F::text(PT_TEXT_IN, F::kAlice, F::kOwnUid, 5, "same");
    f.fromServer(fromAlice);
    f.fromServer(fromAlice); // immediate repeat
    f.fromServer(F::text(PT_TEXT_IN, F::kBob, F::kOwnUid, 9, "between"));
    f.fromServer(fromAlice); // a resend that crossed our ack, after another sender's text
    // The same words sent again in another second are a new message, and so are they sent again
    // within the same second: a new serial makes a new message.
    f.fromServer(F::text(PT_TEXT_IN, F::kAlice, F::kOwnUid, 6, "same", 0x000B0000));
    f.fromServer(F::text(PT_TEXT_IN, F::kAlice, F::kOwnUid, 7, "same", 0x000B0000));
    // A receiver that fell behind a burst meets the server's copy after hundreds of other texts.
    for (uint32_t serial = 100; serial < 400; ++serial) {
        f.fromServer(F::text(PT_TEXT_IN, F::kBob, F::kOwnUid, serial, "burst"));
        if (serial % 25 == 0)
            f.settle(); // no more at once than a socket's buffer holds
    }
    f.fromServer(fromAlice);
    f.settle();

    // Every text is acknowledged once kept; a copy that came while its text was being written is
    // answered by that text's acknowledgement, a later one again.
    QMap<uint32_t, int> acks;
    for (const ReceivedDatagram& d : f.server.receivedOfType(PT_ACK)) {
        CPackBase ack;
        ASSERT_TRUE(ack.Read(reinterpret_cast<const uint8_t*>(d.data.constData()), uint32_t(d.data.size())));
        ++acks[ack.GetValue()];
    }
    for (const uint32_t serial : {5u, 6u, 7u, 9u})
        EXPECT_GE(acks.value(serial), 1) << serial;
    for (uint32_t serial = 100; serial < 400; ++serial)
        EXPECT_EQ(acks.value(serial), 1) << serial;
    EXPECT_GE(acks.value(5), 2) << "the late copy of a kept text is acknowledged again";
    EXPECT_LE(acks.value(5), 4);
    EXPECT_EQ(CQNSQLite::LoadHistory(F::kAlice, &f.app->GetDatabase()).size(), 3);
    EXPECT_EQ(pendingOf(*f.app, F::kAlice).size(), 3);
    EXPECT_EQ(CQNSQLite::LoadHistory(F::kBob, &f.app->GetDatabase()).size(), 301);
}

TEST(Conversation, TextForAnotherUserOrUnreadableIsNotTaken) {
    F f;
    f.fromServer(F::text(PT_TEXT_IN, F::kAlice, F::kOwnUid + 5, 1, "not mine"));
    QByteArray cut = F::text(PT_TEXT_IN, F::kAlice, F::kOwnUid, 2, "cut");
    cut.chop(1); // colour field incomplete: dropped without acknowledgement
    f.fromServer(cut);
    f.settle();
    const QList<QByteArray> acks = dataOf(f.server.receivedOfType(PT_ACK));
    EXPECT_EQ(acks.size(), 3); // the foreign one and the two barriers
    EXPECT_EQ(acks[0], hexBytes("4b00 01000000"));
    EXPECT_TRUE(f.app->m_notices.PendingEvents().isEmpty());
    EXPECT_EQ(CQNSQLite::CountHistory(F::kAlice, &f.app->GetDatabase()), 0);
}

TEST(Conversation, SenderWithoutRecordIsStoredAndAnnouncedUnderTheId) {
    F f;
    const int stranger = 4242;
    f.fromServer(F::text(PT_TEXT_IN, stranger, F::kOwnUid, 1, "who am I"));
    ASSERT_TRUE(waitUntil([&] { return !pendingOf(*f.app, stranger).isEmpty(); }));
    EXPECT_EQ(CQNSQLite::LoadHistory(stranger, &f.app->GetDatabase()).size(), 1);
    const STRUCT_MSG e = pendingOf(*f.app, stranger).first();
    EXPECT_EQ(e.extra, "4242");
    EXPECT_TRUE(f.mainWindow.calls.contains("remind:4242"));
    EXPECT_EQ(f.played.size(), 1);
    EXPECT_TRUE(f.session->IsTimerRunning(-stranger));

    // Clicking the floating window / tray opens a chat named by the id, which takes the text.
    EXPECT_EQ(f.session->OpenNextUnread(), 1);
    RecordingChat* chat = f.chatOf(stranger);
    ASSERT_TRUE(chat);
    EXPECT_EQ(chat->m_peerName, "4242");
    ASSERT_TRUE(waitUntil([&] { return !chat->callsStarting("received:").isEmpty(); }));
}

TEST(Conversation, ChatPicturesAreFetchedIntoTheSendersFolderUnderPlainNames) {
    F f;
    FakeWebServer web;
    web.serve("/vantrel/api/down/ID/11", 200, "PNGDATA", "image/png");
    web.serve("/vantrel/api/down/ID/12", 404, "gone");
    f.app->m_setup.m_oaServer = web.baseUrl();
    f.app->m_setup.m_fileFolder.clear(); // no save folder: pictures go below the data folder
    const QString body = "a[im]11|..%2F..%2Fevil.png[/im]b[im]12|lost.png[/im]c";
    const QByteArray datagram = F::text(PT_TEXT_IN, F::kAlice, F::kOwnUid, 1, body);
    f.fromServer(datagram);
    ASSERT_TRUE(waitUntil([&] { return !pendingOf(*f.app, F::kAlice).isEmpty(); }));
    ASSERT_TRUE(waitUntil([&] { return f.session->Pictures().Ended() == 2; }));

    const QString folder = f.app->m_dataFolder + "users/200/images/";
    EXPECT_TRUE(QFileInfo(folder + "11_evil.png").isFile());
    EXPECT_FALSE(QFileInfo(f.app->m_dataFolder + "users/evil.png").exists());
    EXPECT_FALSE(QFileInfo(folder + "12_lost.png").exists());
    const QString stored = CQNSQLite::LoadHistory(F::kAlice, &f.app->GetDatabase()).first().content;
    QString expected = htmlOf(datagram);
    // Stored before the pictures came, each with its place; the one the server lacks stays empty.
    expected.replace("[im]11|..%2F..%2Fevil.png[/im]",
                     R"(<img src="INFO_MODULEFILEDIR\users\200\images\11_evil.png"/>)");
    expected.replace("[im]12|lost.png[/im]", R"(<img src="INFO_MODULEFILEDIR\users\200\images\12_lost.png"/>)");
    EXPECT_EQ(stored.toStdString(), expected.toStdString());
    EXPECT_EQ(pendingOf(*f.app, F::kAlice).first().text, expected);
}

TEST(Conversation, GroupAndDiscussionTextsAreAcknowledgedAndQueuedOrRefreshed) {
    F f;
    f.fromServer(F::text(PT_GROUP_TEXT, F::kBob, F::kGroup, 31, "to the team"));
    f.fromServer(F::text(PT_GROUP_TEXT, F::kBob, F::kSilentGroup, 32, "quietly"));
    f.fromServer(F::text(PT_DISCUSS_TEXT, F::kAlice, 777, 33, "Lunch plans"));
    f.fromServer(F::text(PT_DISCUSS_TEXT, F::kAlice, 778, 34, "", 700));
    f.settle();
    const QList<QByteArray> acks = dataOf(f.server.receivedOfType(PT_ACK));
    ASSERT_EQ(acks.size(), 6); // four texts and the two barriers
    // The silent group's text and the change of the discussion groups leave nothing to keep: they
    // are acknowledged as they come; the group's and the discussion's notices once kept on disk.
    EXPECT_EQ(acks[0], hexBytes("4b00 20000000"));
    EXPECT_EQ(acks[1], hexBytes("4b00 22000000"));
    EXPECT_EQ(acks[3], hexBytes("4b00 1f000000"));
    EXPECT_EQ(acks[4], hexBytes("4b00 21000000"));

    const QList<STRUCT_MSG> group = pendingOf(*f.app, F::kGroup);
    ASSERT_EQ(group.size(), 1);
    EXPECT_EQ(group[0].kind, STRUCT_MSG::KindGroupText);
    EXPECT_EQ(group[0].value2, F::kBob);
    EXPECT_TRUE(pendingOf(*f.app, F::kSilentGroup).isEmpty()); // alert mode 1
    const QList<STRUCT_MSG> discuss = pendingOf(*f.app, 777);
    ASSERT_EQ(discuss.size(), 1);
    EXPECT_EQ(discuss[0].kind, STRUCT_MSG::KindDiscussText);
    EXPECT_EQ(discuss[0].text, "Lunch plans");
    EXPECT_TRUE(pendingOf(*f.app, 778).isEmpty());
    EXPECT_EQ(f.mainWindow.calls.count("refreshImGroup"), 1);
    EXPECT_TRUE(f.session->IsTimerRunning(CMessage::kTimerGroupBlink));
    EXPECT_TRUE(f.session->IsTimerRunning(CMessage::kTimerDiscussBlink));
    EXPECT_EQ(f.session->GetGroupTips().size(), 2);
    ASSERT_TRUE(f.app->m_notices.GroupPopup());
    EXPECT_EQ(f.app->m_notices.GroupPopup()->m_nCount, 2);

    // Opening the group takes its events out and stops its blink; the discussion still blinks.
    CGroupChat* g = f.session->OpenGroupWindow(f.app->GetGroups().FindById(F::kGroup));
    ASSERT_TRUE(g);
    EXPECT_TRUE(pendingOf(*f.app, F::kGroup).isEmpty());
    EXPECT_FALSE(f.session->IsTimerRunning(CMessage::kTimerGroupBlink));
    EXPECT_TRUE(f.session->IsTimerRunning(CMessage::kTimerDiscussBlink));
    EXPECT_EQ(f.app->m_notices.GroupPopup()->m_nCount, 1);

    // With the window open a group text refreshes it instead of queueing.
    f.app->GetGroups().FindById(F::kGroup)->SetName("Renamed team");
    f.fromServer(F::text(PT_GROUP_TEXT, F::kAlice, F::kGroup, 35, "again"));
    auto* rg = static_cast<RecordingGroupChat*>(g);
    ASSERT_TRUE(waitUntil([&] { return rg->calls.contains("refresh"); }));
    EXPECT_EQ(g->m_lastSender, F::kAlice);
    EXPECT_EQ(g->m_name, "Renamed team");
    EXPECT_TRUE(pendingOf(*f.app, F::kGroup).isEmpty());

    // A discussion opened from the group pop-up takes the queued text as its name.
    EXPECT_EQ(f.session->OpenNextGroupTip(), 1);
    CGroupChat* d = f.session->FindDiscussChat(777);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->m_name, "Lunch plans");
    EXPECT_EQ(d->m_kind, CGroupChat::KindDiscuss);
    EXPECT_FALSE(f.session->IsTimerRunning(CMessage::kTimerDiscussBlink));

    // Deleting the group tells its open window, which closes.
    CPackMessage deleted;
    deleted.SetType(PT_GROUP_DELETED);
    deleted.SetToUid(F::kGroup);
    f.fromServer(deleted.Serialize());
    ASSERT_TRUE(waitUntil([&] { return f.windows->groupLog.contains("deleted:900"); }));
    // The closed window is handed back through the main window's event.
    EXPECT_TRUE(waitUntil([&] { return f.session->FindGroupChat(F::kGroup) == nullptr; }));
}

TEST(Conversation, EarlyEventsGoToOneSummaryPopup) {
    F f;
    f.app->EarlyEventWindow = 1;
    f.app->EarlyEventStart = QDateTime::currentSecsSinceEpoch() + 3600; // stays early for the test
    for (int uid : {F::kAlice, F::kBob, 4242})
        f.fromServer(F::text(PT_TEXT_IN, uid, F::kOwnUid, 1, "hi"));
    f.fromServer(F::text(PT_TEXT_IN, F::kAlice, F::kOwnUid, 2, "again"));
    f.settle();
    ASSERT_TRUE(f.app->m_notices.SummaryPopup());
    EXPECT_EQ(f.app->m_notices.SummaryPopup()->m_nCount, 3);
    EXPECT_EQ(f.app->m_notices.SummaryQueue().size(), 3);
    // Clicking opens the newest sender's chat and takes it out of the summary.
    EXPECT_EQ(f.session->OpenFromSummaryPopup(), 1);
    EXPECT_TRUE(f.session->FindChat(F::kAlice));
    EXPECT_EQ(f.app->m_notices.SummaryPopup()->m_nCount, 2);
}

TEST(Conversation, ShakeRefusalAndAutoReplyReachTheWindowOrWait) {
    F f;
    CPackMessage shake;
    shake.SetType(PT_SHAKE_NOTIFY);
    shake.SetFromUid(F::kAlice);
    shake.SetToUid(F::kOwnUid);
    CPackMessage refused;
    refused.SetType(PT_TEXT_REFUSED);
    refused.SetFromUid(F::kAlice);
    refused.SetToUid(F::kOwnUid);
    f.fromServer(shake.Serialize());
    f.fromServer(refused.Serialize());
    f.fromServer(F::text(PT_AUTO_REPLY, F::kAlice, F::kOwnUid, 1, "[自动回复]busy"));
    ASSERT_TRUE(waitUntil([&] { return pendingOf(*f.app, F::kAlice).size() == 3; }));
    const QList<STRUCT_MSG> q = pendingOf(*f.app, F::kAlice);
    EXPECT_EQ(q[0].kind, STRUCT_MSG::KindShake);
    EXPECT_EQ(q[1].kind, STRUCT_MSG::KindNotice);
    EXPECT_EQ(q[1].text, "信息没有发送成功，您还不是授权用户，请联系管理员。");
    EXPECT_EQ(q[2].kind, STRUCT_MSG::KindSystemLine);
    EXPECT_EQ(f.server.countOfType(PT_ACK), 0); // none of these is acknowledged

    f.session->OpenChatByUid(F::kAlice);
    RecordingChat* chat = f.chatOf(F::kAlice);
    ASSERT_TRUE(waitUntil([&] { return chat->m_takenOnce == 1; }));
    // A shake that waited is shown, not played again.
    EXPECT_EQ(chat->callsStarting("shake:"), QStringList{"shake:0"});
    EXPECT_EQ(chat->callsStarting("red:").size(), 1);
    EXPECT_EQ(chat->callsStarting("system:").size(), 1);

    // With the window open the shake goes straight to it.
    f.fromServer(shake.Serialize());
    ASSERT_TRUE(waitUntil([&] { return chat->callsStarting("shake:").size() == 2; }));
}

// --- resend queue ----------------------------------------------------------------------------

namespace {

enum class AckAt { BeforeFirstPass, BetweenPasses, AfterGiveUp, Never };

struct ResendCase {
    const char* name;
    AckAt ackAt;
    int sends;   // copies of the text the server sees
    bool notice; // the unsent notice shown
};

} // namespace

TEST(ResendQueue, TextIsResentOnceThenReportedUnlessAcknowledged) {
    const ResendCase cases[] = {
        {"ack before the first pass", AckAt::BeforeFirstPass, 1, false},
        {"ack between the passes", AckAt::BetweenPasses, 2, false},
        {"late ack after giving up", AckAt::AfterGiveUp, 2, true},
        {"no ack", AckAt::Never, 2, true},
    };
    for (const ResendCase& c : cases) {
        SCOPED_TRACE(c.name);
        F f;
        // The fake server plays Alice's side: it acknowledges when told to.
        // Read on the server's thread, and possibly after this scope while f winds down.
        auto acking = std::make_shared<std::atomic<bool>>(c.ackAt == AckAt::BeforeFirstPass);
        f.server.onType(PT_TEXT, [acking](const ReceivedDatagram& d) -> QList<QByteArray> {
            if (!*acking)
                return {};
            QByteArray ack = d.data.left(6);
            ack[0] = char(PT_ACK);
            ack[1] = 0;
            return {ack};
        });
        RecordingChat* chat = static_cast<RecordingChat*>(f.session->OpenChatByUid(F::kAlice));
        f.app->m_setup.m_fontColor = 0x000000;
        const uint32_t serial = chat->SendChatText("are you there?");
        EXPECT_EQ(serial, 0u);
        ASSERT_TRUE(f.waitForServer(PT_TEXT));
        const QByteArray sent = f.server.receivedOfType(PT_TEXT).first().data;
        EXPECT_EQ(sent.mid(0, 6), hexBytes("1500 00000000"));
        if (*acking) {
            ASSERT_TRUE(waitUntil([&] { return f.app->m_notices.ResendQueue().GetSize() == 0; }));
        }

        f.session->OnTimer(CMessage::kTimerResendQueue); // first pass
        if (c.ackAt == AckAt::BetweenPasses) {
            ASSERT_TRUE(f.waitForServer(PT_TEXT, 2));
            f.fromServer(hexBytes("4b00 00000000"));
            ASSERT_TRUE(waitUntil([&] { return f.app->m_notices.ResendQueue().GetSize() == 0; }));
        }
        f.session->OnTimer(CMessage::kTimerResendQueue); // second pass
        if (c.ackAt == AckAt::AfterGiveUp)
            f.fromServer(hexBytes("4b00 00000000"));
        f.settle();

        const QList<QByteArray> texts = dataOf(f.server.receivedOfType(PT_TEXT));
        EXPECT_EQ(texts.size(), c.sends);
        for (const QByteArray& t : texts)
            EXPECT_EQ(t, sent); // resent unchanged, same serial
        EXPECT_EQ(f.app->m_notices.ResendQueue().GetSize(), 0);
        const QStringList unsent = chat->callsStarting("unsent:");
        EXPECT_EQ(unsent.size(), c.notice ? 1 : 0);
        if (c.notice) {
            EXPECT_TRUE(unsent[0].contains("color:#c0c0c0")) << unsent[0].toStdString();
        }
        // Nothing more happens on later passes.
        f.session->OnTimer(CMessage::kTimerResendQueue);
        f.settle();
        EXPECT_EQ(f.server.countOfType(PT_TEXT), c.sends);
    }
}

TEST(ResendQueue, SerialsGoUpAndEqualSerialsLeaveFrontFirst) {
    CSocketCommunicationArray q;
    QList<QByteArray> sent;
    auto send = [&](const QByteArray& b) { sent << b; };
    CPackText a, b;
    a.SetType(PT_TEXT);
    b.SetType(PT_TEXT);
    EXPECT_EQ(q.AddAndSend(a, send), 0u);
    EXPECT_EQ(q.AddAndSend(b, send), 1u);
    EXPECT_EQ(q.GetNextSerial(), 2u);
    q.Append({QByteArray("x"), 1, 1, 0});
    EXPECT_TRUE(q.Acknowledge(1));
    ASSERT_EQ(q.GetSize(), 2);
    EXPECT_EQ(q.GetAt(1).buffer, QByteArray("x")); // the front one of the two went
    EXPECT_FALSE(q.Acknowledge(9));
    EXPECT_EQ(q.GetSize(), 2);
}

TEST(ResendQueue, UnsentNoticeForClosedChatOpensTheWindow) {
    F f;
    CPackText t;
    t.SetType(PT_TEXT);
    t.SetFromUid(F::kOwnUid);
    t.SetToUid(F::kBob);
    t.SetText("lost");
    f.app->m_notices.ResendQueue().AddAndSend(t, [&](const QByteArray& b) { f.app->GetSocket().SendToServer(b); });
    // And one to a peer without a record: dropped silently.
    CPackText u = t;
    u.SetToUid(9999);
    f.app->m_notices.ResendQueue().AddAndSend(u, [&](const QByteArray& b) { f.app->GetSocket().SendToServer(b); });
    f.session->OnTimer(CMessage::kTimerResendQueue);
    f.session->OnTimer(CMessage::kTimerResendQueue);
    RecordingChat* chat = f.chatOf(F::kBob);
    ASSERT_TRUE(chat);
    ASSERT_TRUE(waitUntil([&] { return !chat->callsStarting("unsent:").isEmpty(); }));
    EXPECT_TRUE(chat->callsStarting("unsent:")[0].contains("lost"));
    EXPECT_EQ(f.session->FindChat(9999), nullptr);
    EXPECT_EQ(f.app->m_notices.ResendQueue().GetSize(), 0);
}

TEST(Conversation, SenderPopupFindsItsSenderByIdAfterTheDirectoryIsReplaced) {
    F f;
    f.fromServer(F::text(PT_TEXT_IN, F::kAlice, F::kOwnUid, 1, "hi"));
    ASSERT_TRUE(waitUntil([&] { return f.app->m_notices.Reminders().Popups().size() == 1; }));
    CFloatWnd2* popup = f.app->m_notices.Reminders().Popups()[0];
    ASSERT_EQ(popup->GetOwner(), f.app->GetUsers().FindByUid(F::kAlice));

    // A changed organisation frees every record and downloads new ones.
    f.app->GetUsers().DeleteAll();
    EXPECT_EQ(popup->GetOwner(), nullptr);
    auto* again = new CUserRecord();
    again->SetUid(F::kAlice);
    again->SetName(QStringLiteral("Alice Li"));
    f.app->GetUsers().Add(again);
    ASSERT_EQ(popup->GetOwner(), again);
    EXPECT_EQ(popup->GetOwner()->GetName(), QStringLiteral("Alice Li"));

    // Only a sender pop-up has an owner.
    CFloatWnd2 summary(CFloatWnd2::TypeSummary, again, f.app->PopupContext());
    EXPECT_EQ(summary.GetOwner(), nullptr);
}

TEST(Conversation, SummaryEntryThatOpensNothingLeavesTheSummary) {
    F f;
    f.app->EarlyEventWindow = 1;
    f.app->EarlyEventStart = QDateTime::currentSecsSinceEpoch() + 3600; // stays early for the test
    f.fromServer(F::text(PT_GROUP_TEXT, F::kBob, F::kGroup, 41, "to the team"));
    f.settle();
    ASSERT_TRUE(f.app->m_notices.SummaryPopup());
    ASSERT_EQ(f.app->m_notices.SummaryQueue().size(), 1);
    EXPECT_EQ(f.app->m_notices.SummaryPopup()->m_nCount, 1);

    // The group went (a new sign-in pages the groups afresh): its entry can open nothing.
    f.app->GetGroups().DeleteAll();
    EXPECT_EQ(f.session->OpenFromSummaryPopup(), 1);
    EXPECT_TRUE(f.app->m_notices.SummaryQueue().isEmpty());
    EXPECT_EQ(f.app->m_notices.SummaryPopup()->m_nCount, 0);
    EXPECT_FALSE(f.app->m_notices.SummaryPopup()->m_bShown);
    EXPECT_EQ(f.session->OpenFromSummaryPopup(), 0) << "nothing is left to open";
}

TEST(Conversation, TrayAvatarIsReadOnlyFromTheSendersCacheFolder) {
    // The avatar name in the sender's cache settings is reduced to a plain file name: a path
    // cannot make the tray show (or read) a file elsewhere.
    F f;
    f.app->m_setup.m_reminderAvatar = 1;
    const QString data = f.app->m_dataFolder;
    const QString cache = data + QStringLiteral("Cache/%1/").arg(F::kAlice);
    ASSERT_TRUE(QDir().mkpath(cache));
    ASSERT_TRUE(QDir().mkpath(data + "elsewhere"));
    const auto picture = [](const QString& path, QRgb colour) {
        QImage image(16, 16, QImage::Format_ARGB32);
        image.fill(colour);
        return image.save(path, "PNG");
    };
    ASSERT_TRUE(picture(cache + "face.png", qRgb(255, 0, 0)));
    ASSERT_TRUE(picture(data + "elsewhere/face.png", qRgb(0, 0, 255)));
    ASSERT_TRUE(picture(data + "elsewhere/other.png", qRgb(0, 0, 255)));

    struct Row {
        QString avatar;
        bool fromCache; // red from the cache folder; otherwise the default picture, never blue
    };
    const Row rows[] = {
        {"face.png", true},
        {"../../elsewhere/face.png", true},
        {data + "elsewhere/face.png", true},
        {"../../elsewhere/other.png", false},
    };
    f.fromServer(F::text(PT_TEXT_IN, F::kAlice, F::kOwnUid, 1, "hi"));
    ASSERT_TRUE(waitUntil([&] { return f.session->IsTimerRunning(-F::kAlice); }));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.avatar.toStdString());
        {
            QSettings ini(cache + "setting.ini", QSettings::IniFormat);
            ini.setValue("Setting/Avatar", row.avatar);
        }
        // Odd ticks draw the avatar: tick until the next one is odd.
        if (f.session->GetBlinkCount(F::kAlice) % 2 == 1)
            f.session->OnTimer(-F::kAlice);
        f.session->OnTimer(-F::kAlice);
        const QRgb centre = f.mainWindow.trayState.icon.pixmap(16).toImage().pixel(8, 8);
        EXPECT_NE(centre, qRgb(0, 0, 255));
        if (row.fromCache) {
            EXPECT_EQ(centre, qRgb(255, 0, 0));
        }
    }
}

TEST(Conversation, LanguageChangeIsPostedToChatsAndGroupsButNotDiscussions) {
    F f;
    f.session->CreateChatWindow(F::kAlice, QStringLiteral("Alice"));
    auto* group = static_cast<RecordingGroupChat*>(f.session->OpenGroupWindow(f.app->GetGroups().FindById(F::kGroup)));
    auto* discussion = static_cast<RecordingGroupChat*>(f.session->CreateGroupChatWindow(777, QStringLiteral("Lunch")));
    RecordingChat* chat = f.chatOf(F::kAlice);
    ASSERT_TRUE(chat && group && discussion);

    platform::sendMessage(f.session.get(), WM_LANGUAGE_CHANGED);
    EXPECT_FALSE(chat->calls.contains("language")) << "told by a posted message, not during the handler";
    EXPECT_FALSE(group->calls.contains("language"));
    ASSERT_TRUE(waitUntil([&] { return chat->calls.contains("language") && group->calls.contains("language"); }));
    f.settle();
    EXPECT_EQ(chat->calls.count("language"), 1);
    EXPECT_EQ(group->calls.count("language"), 1);
    EXPECT_FALSE(discussion->calls.contains("language"));
}

// --- floods -----------------------------------------------------------------------------------

// A peer that sends texts on and on: every text is acknowledged, stored and queued, while the OA
// page, the recent contacts' store and the alert sound hear of the burst a few times, not once per
// text; another conversation is told on its own, and what was kept goes out after the interval.
TEST(Conversation, ABurstOfTextsIsKeptWholeButToldToThePageAFewTimes) {
    F f;
    int64_t nowMs = 5000000;
    f.session->m_steadyMs = [&nowMs] { return nowMs; };
    f.session->m_noticeIntervalMs = 300;
    for (uint32_t serial = 1; serial <= 40; ++serial)
        f.fromServer(F::text(PT_TEXT_IN, F::kAlice, F::kOwnUid, serial, QStringLiteral("t%1").arg(serial)));
    for (uint32_t serial = 41; serial <= 50; ++serial)
        f.fromServer(F::text(PT_TEXT_IN, F::kBob, F::kOwnUid, serial, QStringLiteral("t%1").arg(serial)));
    f.settle();
    EXPECT_EQ(f.server.countOfType(PT_ACK), 52) << "each text and the two barriers";
    EXPECT_EQ(pendingOf(*f.app, F::kAlice).size(), 40);
    EXPECT_EQ(pendingOf(*f.app, F::kBob).size(), 10);
    EXPECT_EQ(CQNSQLite::LoadHistory(F::kAlice, &f.app->GetDatabase()).size(), 40);
    EXPECT_EQ(CQNSQLite::LoadHistory(F::kBob, &f.app->GetDatabase()).size(), 10);
    EXPECT_EQ(f.mainWindow.calls.count("remind:200"), 1);
    EXPECT_EQ(f.mainWindow.calls.count("remind:201"), 1);
    EXPECT_EQ(f.mainWindow.calls.count("recentChanged"), 1);
    EXPECT_EQ(f.played.size(), 2) << "one sound for each conversation's burst";
    EXPECT_EQ(f.app->m_notices.RecentContacts(), (QList<int>{F::kAlice, F::kBob}));

    nowMs += 300;
    f.session->TellUntold();
    EXPECT_EQ(f.mainWindow.calls.count("remind:200"), 2);
    EXPECT_EQ(f.mainWindow.calls.count("remind:201"), 2);
    EXPECT_EQ(f.mainWindow.calls.count("recentChanged"), 2);
    f.session->TellUntold();
    EXPECT_EQ(f.mainWindow.calls.size(), 6) << "nothing more was kept";

    // A mark still kept for a conversation the user opens meanwhile is not sent after it.
    f.fromServer(F::text(PT_TEXT_IN, F::kBob, F::kOwnUid, 60, "more"));
    f.settle();
    f.session->OpenChatByUid(F::kBob);
    nowMs += 300;
    f.session->TellUntold();
    EXPECT_EQ(f.mainWindow.calls.count("remind:201"), 2);

    // Discussions changing on and on: the page fetches the groups anew each time it is told, so it
    // is told at a quarter of that pace.
    for (uint32_t serial = 70; serial < 100; ++serial)
        f.fromServer(F::text(PT_DISCUSS_TEXT, F::kAlice, 778, serial, "", 700));
    f.settle();
    EXPECT_EQ(f.mainWindow.calls.count("refreshImGroup"), 1);
    nowMs += 300;
    f.session->TellUntold();
    EXPECT_EQ(f.mainWindow.calls.count("refreshImGroup"), 1);
    nowMs += 900;
    f.session->TellUntold();
    EXPECT_EQ(f.mainWindow.calls.count("refreshImGroup"), 2);
}

// Shakes: one waiting shake stands for all that come before the window opens, and the open window
// shakes (and comes to the front) once in the interval a peer's own client allows.
TEST(Conversation, AFloodOfShakesQueuesOneAndShakesTheWindowOnceInTheInterval) {
    F f;
    int64_t nowMs = 7000000;
    f.session->m_steadyMs = [&nowMs] { return nowMs; };
    CPackMessage shake;
    shake.SetType(PT_SHAKE_NOTIFY);
    shake.SetFromUid(F::kAlice);
    shake.SetToUid(F::kOwnUid);
    for (int i = 0; i < 20; ++i)
        f.fromServer(shake.Serialize());
    f.settle();
    ASSERT_EQ(pendingOf(*f.app, F::kAlice).size(), 1);
    EXPECT_EQ(pendingOf(*f.app, F::kAlice)[0].kind, STRUCT_MSG::KindShake);

    f.session->OpenChatByUid(F::kAlice);
    RecordingChat* chat = f.chatOf(F::kAlice);
    ASSERT_TRUE(waitUntil([&] { return chat->m_takenOnce == 1; }));
    for (int i = 0; i < 20; ++i)
        f.fromServer(shake.Serialize());
    f.settle();
    // The waiting shake (0) and one live one (1); the window plays the waiting one from its own
    // queue, which may come after the live one.
    QStringList shakes = chat->callsStarting("shake:");
    shakes.sort();
    EXPECT_EQ(shakes, (QStringList{"shake:0", "shake:1"}));
    nowMs += 30000;
    f.fromServer(shake.Serialize());
    ASSERT_TRUE(waitUntil([&] { return chat->callsStarting("shake:").size() == 3; }));
}
