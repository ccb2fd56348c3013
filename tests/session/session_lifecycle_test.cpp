// The session window against the fake messaging server: sign-in, resend, keep-alive, heartbeat,
// redirect, refusals, the saved account and the user's database. Intervals are shortened through
// the window's members; nothing sleeps the real times.

#include "app/app.h"
#include "core/app_messages.h"
#include "core/cpp_sqlite3.h"
#include "core/log_file.h"
#include "core/main_window_link.h"
#include "core/qn_sqlite.h"
#include "core/qn_utility_language.h"
#include "platform/keyring.h"
#include "protocol/pack_apply_list.h"
#include "protocol/pack_login.h"
#include "protocol/pack_presence.h"
#include "protocol/pack_types.h"
#include "session/login_user.h"
#include "session/message.h"
#include "session/session_fixture.h"
#include "settings/setup.h"
#include "skin/message_box.h"
#include "support/bytes.h"
#include "support/fake_messaging_server.h"
#include "support/temp_program_folder.h"
#include "support/wait.h"
#include "transfer/transfer_context.h"
#include "transport/messaging_server.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <csignal>
#include <gtest/gtest.h>
#include <vector>

using namespace testsupport;

using namespace sessiontest;

TEST_F(Session, LoginSendsTheRequestAndTheVersionProbe) {
    session->StartLogin();
    ASSERT_TRUE(waitUntil([&] { return server.received().size() >= 2; }));
    const auto got = server.received();
    // " ab " trimmed to "ab", scrambled with the default key; empty password; version; two zero bytes.
    EXPECT_EQ(got[0].data.toHex(' '),
              hexBytes("0100 0000 02000000 7600 1d00 00000000 00000090ba377341 0000").toHex(' '));
    EXPECT_EQ(got[1].data.toHex(), QByteArray("475e730000"));
    EXPECT_EQ(got[0].fromPort, clientPort());
    EXPECT_EQ(mainWindow.loginPending, 1);
    EXPECT_EQ(app->m_imOnline, 0);
    EXPECT_TRUE(lookups->asked.isEmpty()) << "a literal address needs no lookup";
}

TEST_F(Session, UnansweredLoginIsResentUnchanged) {
    session->StartLogin();
    ASSERT_TRUE(waitUntil([&] { return server.countOfType(PT_LOGIN) >= 3; }));
    const auto logins = server.receivedOfType(PT_LOGIN);
    for (const auto& d : logins)
        EXPECT_EQ(d.data, logins[0].data);
    EXPECT_EQ(server.receivedOfType(24135).size(), 1) << "the probe goes with the first request only";
}

TEST_F(Session, AcceptedLoginFillsClientDataOpensTheDatabaseAndRemembersTheAccount) {
    app->m_setup.m_password = "pw";
    app->m_setup.m_rememberPassword = 1;
    acceptLogins(1000);
    session->StartLogin();
    ASSERT_TRUE(waitUntil([&] { return mainWindow.loginResults().size() == 1; }));
    EXPECT_EQ(mainWindow.loginResults()[0], 1);

    CClientInfo& info = app->GetClientData();
    EXPECT_EQ(info.GetUid(), 1000);
    EXPECT_EQ(info.GetUserName(), kZhang);
    EXPECT_EQ(info.GetUserNameCopy(), kZhang);
    EXPECT_EQ(info.GetLoginOption(), 50);
    EXPECT_EQ(info.GetLoginOption2(), 1);
    EXPECT_EQ(info.IsSessionReady(), 1);
    EXPECT_FALSE(session->Statistics().LoginTimeText.isEmpty());
    const QString db = app->m_dataFolder + "vantrelPro1000.db";
    EXPECT_TRUE(QFileInfo::exists(db));
    EXPECT_EQ(session->TimerInterval(CMessage::kTimerKeepAlive), session->m_keepAliveInterval);

    // The online users are asked for with the new uid, and not kept as the last request.
    ASSERT_TRUE(server.waitForType(PT_GET_ONLINE_USERS));
    const auto online = server.receivedOfType(PT_GET_ONLINE_USERS)[0].data;
    EXPECT_EQ(online.toHex(), hexBytes("0700 e8030000 00000000 00000000").toHex());
    EXPECT_EQ(static_cast<uint8_t>(session->GetLastRequest().at(0)), PT_LOGIN);

    CLoginUserArray saved;
    ASSERT_EQ(saved.LoadFromFile(app->m_dataFolder + "login.qn"), 1);
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved[0].m_userName, "ab");
    EXPECT_EQ(saved[0].m_uid, 1000);
    EXPECT_TRUE(saved[0].m_password.isEmpty());

    // The login request stays the last request until an online-user page replaces it, so the
    // server answers again: every reply repeats the accepted steps, on the same connection.
    ASSERT_TRUE(waitUntil([&] { return mainWindow.loginResults().size() >= 3; }));
    EXPECT_EQ(openDescriptors(db), 1);
    EXPECT_EQ(info.IsSessionReady(), 1);
}

// The recent contacts stored at the last sign-in come back with the user's file, before anything
// new is met; what is met then is added to them, not written over them.
TEST_F(Session, AcceptedLoginBringsBackTheRecentContactsOfTheLastSignIn) {
    const QString db = app->m_dataFolder + "vantrelPro1000.db";
    {
        CppSQLite3DB last;
        CQNSQLite::Open(db, &last);
        ASSERT_TRUE(CQNSQLite::SaveRecent({5, 7}, &last));
    }
    acceptLogins(1000);
    session->StartLogin();
    ASSERT_TRUE(waitUntil([&] { return mainWindow.loginResults().size() == 1; }));
    EXPECT_EQ(app->m_notices.RecentContacts(), (QList<int>{5, 7}));
    EXPECT_EQ(mainWindow.recentChanged, 1) << "the OA page is told to read the list again";

    app->m_notices.RecentContacts().append(9);
    app->UpdateActiveUsers();
    // The server answers the login again until the online users replace it: the list is not
    // read a second time.
    ASSERT_TRUE(waitUntil([&] { return mainWindow.loginResults().size() >= 3; }));
    EXPECT_EQ(mainWindow.recentChanged, 1);
    EXPECT_EQ(app->m_notices.RecentContacts(), (QList<int>{5, 7, 9}));
    QList<int> stored;
    CQNSQLite::LoadRecent(stored, &app->GetDatabase());
    EXPECT_EQ(stored, (QList<int>{5, 7, 9}));
}

TEST_F(Session, RefusalsAreTellTheMainWindowAndResultFiveShowsOneBoxPerRequest) {
    for (uint32_t result : {2u, 3u, 4u}) {
        SCOPED_TRACE(result);
        mainWindow.events.posted.clear();
        server.onType(PT_LOGIN, [result](const ReceivedDatagram&) { return QList<QByteArray>{loginReply(result)}; });
        session->StartLogin();
        ASSERT_TRUE(waitUntil([&] { return !mainWindow.loginResults().empty(); }));
        EXPECT_EQ(mainWindow.loginResults()[0], static_cast<intptr_t>(result));
        EXPECT_EQ(app->GetClientData().IsSessionReady(), 0);
    }

    BoxCloser boxes;
    mainWindow.events.posted.clear();
    server.onType(PT_LOGIN, [](const ReceivedDatagram&) {
        return QList<QByteArray>{loginReply(5, 0, "locked"), loginReply(5, 0, "locked")};
    });
    session->StartLogin();
    ASSERT_TRUE(waitUntil([&] { return mainWindow.loginResults().size() == 2; }));
    EXPECT_EQ(boxes.texts.size(), 1) << "a second refusal before the next request shows nothing";
    EXPECT_FALSE(session->IsTimerRunning(CMessage::kTimerKeepAlive));
    EXPECT_FALSE(session->IsTimerRunning(CMessage::kTimerLastRequest)) << "nothing is resent after a refusal";
    session->SendLogin();
    ASSERT_TRUE(waitUntil([&] { return boxes.texts.size() == 2; }));
}

TEST(LoginResultStatus, MainWindowTextsForEachResult) {
    TempProgramFolder folder;
    const QString lang = folder.programFolder() + "Language/Multi_eng.ini";
    TempProgramFolder::writeFile(lang, "[String]\r\nMESSAGE_TEXT3=wrong password\r\nMESSAGE_TEXT4=no such user\r\n"
                                       "MESSAGE_TEXT5=already signed in\r\n");
    g_strLangFile = lang;
    g_arrIniLines.clear();
    EXPECT_EQ(LoginResultStatusText(2), "wrong password");
    EXPECT_EQ(LoginResultStatusText(3), "no such user");
    EXPECT_EQ(LoginResultStatusText(4), "already signed in");
    EXPECT_EQ(LoginResultStatusText(1), QString::fromUtf8("即时通讯已成功登录"));
    EXPECT_EQ(LoginResultStatusText(7), QString());
    g_arrIniLines.clear();
    g_strLangFile.clear();
}

TEST_F(Session, ReloginAfterTheFourthSilentTickNotBeforeAndNotAfter) {
    // The ticks are driven by hand, the timer itself is out of the way: the exact tick counts.
    session->m_keepAliveInterval = 600000;
    session->m_loginKeepAliveInterval = 600000;
    session->m_lastRequestInterval = 600000;
    for (bool signedIn : {false, true}) {
        SCOPED_TRACE(signedIn ? "signed in" : "during login");
        server.onType(PT_LOGIN, nullptr);
        if (signedIn)
            acceptLogins();
        mainWindow.events.posted.clear();
        const int probes = server.countOfType(24135);
        session->StartLogin();
        ASSERT_TRUE(server.waitForType(24135, probes + 1)) << "the login and its probe are out";
        if (signedIn) {
            ASSERT_TRUE(waitUntil([&] { return mainWindow.loginResults().size() == 1; }));
        }
        server.onType(PT_LOGIN, nullptr); // from now on the server is silent
        server.clearReceived();
        const int starts = mainWindow.loginPending;
        const int sentBefore = session->Statistics().KeepAlivesSent, lostBefore = session->Statistics().KeepAlivesLost;

        // Three silent ticks, an answer, three more: the answer starts the count again.
        for (int tick = 1; tick <= 3; ++tick) {
            session->OnTimer(CMessage::kTimerKeepAlive);
            EXPECT_EQ(session->GetMissedKeepAlives(), tick);
        }
        server.sendTo(clientPort(), header(PT_ALIVE_ACK));
        ASSERT_TRUE(waitUntil([&] { return session->GetMissedKeepAlives() == 0; }));
        for (int tick = 1; tick <= 3; ++tick) {
            session->OnTimer(CMessage::kTimerKeepAlive);
            EXPECT_EQ(mainWindow.loginPending, starts) << "no new login at silent tick " << tick;
        }
        // The fourth silent tick in a row starts the login again, and the count from zero.
        session->OnTimer(CMessage::kTimerKeepAlive);
        EXPECT_EQ(mainWindow.loginPending, starts + 1);
        EXPECT_EQ(session->GetMissedKeepAlives(), 0);
        for (int tick = 1; tick <= 3; ++tick)
            session->OnTimer(CMessage::kTimerKeepAlive);
        EXPECT_EQ(mainWindow.loginPending, starts + 1) << "three ticks after the restart are not yet four";

        EXPECT_EQ(session->Statistics().KeepAlivesSent - sentBefore, 10);
        // Lost: every tick that found the one before unanswered (the ticks after the answer and
        // after the restart find the count at 0 first).
        EXPECT_EQ(session->Statistics().KeepAlivesLost - lostBefore, 2 + 3 + 2);
        ASSERT_TRUE(server.waitForType(PT_STATUS, 10));
        ASSERT_TRUE(server.waitForType(PT_KEEPALIVE, 10));
        const auto ka = server.receivedOfType(PT_KEEPALIVE).first().data;
        const QByteArray uid = signedIn ? hexBytes("e8030000") : hexBytes("00000000");
        EXPECT_EQ(ka.toHex(), (hexBytes("5700 01000000") + uid + hexBytes("00000000")).toHex());
        EXPECT_EQ(server.countOfType(PT_LOGIN), 1) << "one login request, sent by the restart";
    }
}

// Once a signal ends the program the session signs in anew for nobody: neither the fourth silent
// keep-alive in a row nor the server's "sign in again" starts a login.
TEST_F(Session, AfterASignalNeitherSilenceNorTheServerStartsALogin) {
    session->m_keepAliveInterval = 600000;
    session->m_loginKeepAliveInterval = 600000;
    session->m_lastRequestInterval = 600000;
    acceptLogins();
    session->StartLogin();
    ASSERT_TRUE(waitUntil([&] { return mainWindow.loginResults().size() == 1; }));
    server.onType(PT_LOGIN, nullptr);
    server.clearReceived();
    const int starts = mainWindow.loginPending;

    app->OnTerminationSignal(SIGTERM);
    for (int tick = 1; tick <= 4; ++tick)
        session->OnTimer(CMessage::kTimerKeepAlive);
    EXPECT_EQ(mainWindow.loginPending, starts) << "the silent ticks started a login";
    const QByteArray relogin = header(PT_RELOGIN);
    session->DispatchDatagram(reinterpret_cast<const uint8_t*>(relogin.constData()), uint32_t(relogin.size()));
    QCoreApplication::sendPostedEvents(session.get());
    EXPECT_EQ(mainWindow.loginPending, starts) << "the server's \"sign in again\" started a login";
    // What the session sends goes out in order: after the heartbeat no login can still come.
    session->OnTimer(CMessage::kTimerHeartbeat);
    ASSERT_TRUE(server.waitForType(PT_HEARTBEAT, 1));
    EXPECT_EQ(server.countOfType(PT_LOGIN), 0);
}

// A server that counts the session signed out (it let it go while the process was stopped) and
// says so by reporting the own user offline gets a new login at once: keep-alives it still answers
// would keep the session out for good. Only the own user going offline after an accepted login
// counts; while a login is under way its answer will tell.
TEST_F(Session, TheOwnUserReportedOfflineAfterAnAcceptedLoginSignsInAgain) {
    session->m_keepAliveInterval = 600000;
    session->m_loginKeepAliveInterval = 600000;
    session->m_lastRequestInterval = 600000;
    const auto dispatch = [&](const QByteArray& bytes) {
        session->DispatchDatagram(reinterpret_cast<const uint8_t*>(bytes.constData()), uint32_t(bytes.size()));
        QCoreApplication::sendPostedEvents(session.get());
    };
    const auto state = [](uint32_t uid, uint32_t online) {
        CPackState p;
        p.SetType(PT_USER_STATE);
        p.SetUid(uid);
        p.SetState(online);
        return p.Serialize();
    };
    struct Row {
        const char* name;
        uint32_t uid;
        uint32_t online;
        bool loginUnderWay;
        bool signsInAgain;
    };
    const Row rows[] = {
        {"own user offline", 1000, 0, false, true},
        {"own user online", 1000, 1, false, false},
        {"another user offline", 1001, 0, false, false},
        {"own user offline while a login is under way", 1000, 0, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        acceptLogins(1000);
        session->StartLogin();
        ASSERT_TRUE(waitUntil([&] { return session->IsLoginAccepted(); }));
        server.onType(PT_LOGIN, nullptr);
        if (row.loginUnderWay) {
            server.clearReceived();
            dispatch(header(PT_RELOGIN));
            ASSERT_FALSE(session->IsLoginAccepted());
            // That login's request and probe are in before the count starts.
            ASSERT_TRUE(server.waitForType(24135, 1));
        }
        server.clearReceived();
        const int starts = mainWindow.loginPending;
        dispatch(state(row.uid, row.online));
        EXPECT_EQ(mainWindow.loginPending - starts, row.signsInAgain ? 1 : 0);
        // What the session sends goes out in order: after the heartbeat no login can still come.
        session->OnTimer(CMessage::kTimerHeartbeat);
        ASSERT_TRUE(server.waitForType(PT_HEARTBEAT, 1));
        EXPECT_EQ(server.countOfType(PT_LOGIN), row.signsInAgain ? 1 : 0);
        EXPECT_EQ(session->IsLoginAccepted(), !row.signsInAgain && !row.loginUnderWay);
    }
}

// The settings dialog shows the stored copy, whose password is empty unless remembered; OK left
// as shown must not reach the session's own: the re-login after lost keep-alives signs in with the
// password the person signed in with.
TEST_F(Session, ReloginAfterSettingsOkCarriesTheSessionsPassword) {
    session->m_keepAliveInterval = 600000;
    session->m_loginKeepAliveInterval = 600000;
    session->m_lastRequestInterval = 600000;
    // The stored copy is the live record but for the password, which was not remembered.
    app->m_setupPages = app->m_setup;
    app->m_setup.m_password = QStringLiteral("typed at sign-in");
    acceptLogins();
    session->StartLogin();
    ASSERT_TRUE(waitUntil([&] { return mainWindow.loginResults().size() == 1; }));
    const QList<ReceivedDatagram> first = server.receivedOfType(PT_LOGIN);
    ASSERT_EQ(first.size(), 1);

    {
        SetupPageServices pages;
        CSetup settings(app->Settings(), nullptr, pages, app->SetupContext());
        settings.show();
        settings.OkButton()->click();
    }
    EXPECT_EQ(app->m_setup.m_password, QStringLiteral("typed at sign-in"));

    server.onType(PT_LOGIN, nullptr);
    server.clearReceived();
    for (int tick = 1; tick <= 4; ++tick)
        session->OnTimer(CMessage::kTimerKeepAlive);
    ASSERT_TRUE(server.waitForType(PT_LOGIN, 1));
    EXPECT_EQ(server.receivedOfType(PT_LOGIN)[0].data, first[0].data) << "the re-login is not the first login";
}

TEST_F(Session, AnsweredKeepAlivesKeepTheSession) {
    acceptLogins();
    server.onType(PT_KEEPALIVE, [](const ReceivedDatagram&) { return QList<QByteArray>{header(PT_ALIVE_ACK)}; });
    session->StartLogin();
    ASSERT_TRUE(waitUntil([&] { return mainWindow.loginResults().size() == 1; }));
    // Let the server stop re-accepting so only keep-alives flow.
    server.onType(PT_LOGIN, nullptr);
    ASSERT_TRUE(waitUntil([&] { return server.countOfType(PT_KEEPALIVE) >= 8; }, 8000));
    EXPECT_EQ(mainWindow.loginPending, 1) << "no new login while keep-alives are answered";
    // A loaded machine may hold an answer past the next tick, so the count is read once an answer
    // has come rather than at whatever moment the loop above ended.
    EXPECT_TRUE(waitUntil([&] { return session->GetMissedKeepAlives() <= 1; }, 8000));
}

TEST_F(Session, KeepAlivesAnsweredWhileABoxIsOpenKeepTheSession) {
    acceptLogins();
    server.onType(PT_KEEPALIVE, [](const ReceivedDatagram&) { return QList<QByteArray>{header(PT_ALIVE_ACK)}; });
    session->m_keepAliveInterval = 100;
    session->StartLogin();
    ASSERT_TRUE(waitUntil([&] { return mainWindow.loginResults().size() == 1; }));
    server.onType(PT_LOGIN, nullptr);

    // The version notice is a modal box: its own loop runs for six keep-alive ticks while every
    // datagram, the acks among them, waits for the handler to return.
    bool sixTicks = false;
    int startsInside = -1;
    mainWindow.duringVersionNotice = [&] {
        const int before = server.countOfType(PT_KEEPALIVE);
        sixTicks = waitUntil([&] { return server.countOfType(PT_KEEPALIVE) >= before + 6; }, 10000);
        startsInside = mainWindow.loginPending;
    };
    server.sendTo(clientPort(), QByteArray::fromHex("475e730000"));
    ASSERT_TRUE(waitUntil([&] { return startsInside >= 0; }, 15000));
    EXPECT_TRUE(sixTicks);
    EXPECT_EQ(startsInside, 1) << "the acks that came while the box was open count";
    EXPECT_EQ(mainWindow.loginPending, 1);
}

TEST_F(Session, NamedServerIsLookedUpWhenTheLoginStartsNeverPerDatagram) {
    app->m_setup.m_imServer = QStringLiteral("im.example.test");
    app->m_setup.RestoreServerAddress();
    // No timer may look up again during the test: only datagrams and login starts do anything.
    session->m_lastRequestInterval = 600000;
    session->m_loginKeepAliveInterval = 600000;
    session->StartLogin();
    EXPECT_EQ(lookups->asked, QStringList{"im.example.test"});
    EXPECT_TRUE(session->GetServer().address.isNull());

    // Until the answer the server's datagrams are nobody's, and none of them looks anything up.
    auto sendAndWait = [&](const QByteArray& d, int count) {
        const uint64_t before = app->Traffic().BytesReceived;
        for (int i = 0; i < count; ++i)
            server.sendTo(clientPort(), d);
        return waitUntil([&] { return app->Traffic().BytesReceived - before == uint64_t(count) * d.size(); });
    };
    ASSERT_TRUE(sendAndWait(loginReply(1, 1000), 50));
    EXPECT_EQ(lookups->asked.size(), 1);
    EXPECT_EQ(app->GetClientData().GetUid(), 0);

    // The answer sends the waiting login with its probe, and admits the server.
    lookups->answer(QHostAddress::LocalHost);
    ASSERT_TRUE(waitUntil([&] { return server.received().size() >= 2; }));
    EXPECT_EQ(server.received()[0].type(), PT_LOGIN);
    EXPECT_EQ(server.received()[1].data.toHex(), QByteArray("475e730000"));
    server.sendTo(clientPort(), loginReply(1, 1000));
    ASSERT_TRUE(waitUntil([&] { return app->GetClientData().GetUid() == 1000; }));
    ASSERT_TRUE(sendAndWait(header(PT_ALIVE_ACK), 50));
    EXPECT_EQ(lookups->asked.size(), 1);

    // A new start looks up again, and meanwhile uses the address it has.
    const int logins = server.countOfType(PT_LOGIN);
    session->StartLogin();
    EXPECT_EQ(lookups->asked.size(), 2);
    ASSERT_TRUE(waitUntil([&] { return server.countOfType(PT_LOGIN) > logins; }));
}

TEST_F(Session, FailedLookupIsAskedAgainByTheResendTickOnly) {
    app->m_setup.m_imServer = QStringLiteral("im.example.test");
    app->m_setup.RestoreServerAddress();
    session->m_lastRequestInterval = 600000;
    session->m_loginKeepAliveInterval = 600000;
    session->StartLogin();
    lookups->answer(QHostAddress()); // the name cannot be resolved
    EXPECT_TRUE(session->GetServer().address.isNull());

    const uint64_t before = app->Traffic().BytesReceived;
    for (int i = 0; i < 50; ++i)
        server.sendTo(clientPort(), header(PT_ALIVE_ACK));
    ASSERT_TRUE(waitUntil([&] { return app->Traffic().BytesReceived - before == 50u * 6; }));
    EXPECT_EQ(lookups->asked.size(), 1) << "datagrams never look anything up";

    // Each resend tick asks once more while no answer is known; one at a time.
    session->OnTimer(CMessage::kTimerLastRequest);
    EXPECT_EQ(lookups->asked.size(), 2);
    session->OnTimer(CMessage::kTimerLastRequest);
    EXPECT_EQ(lookups->asked.size(), 2) << "the earlier lookup has not answered yet";
    lookups->answer(QHostAddress::LocalHost);
    ASSERT_TRUE(server.waitForType(PT_LOGIN));
    EXPECT_TRUE(server.waitForType(24135));
    EXPECT_EQ(server.countOfType(PT_LOGIN), 1);

    const QByteArray logged = TempProgramFolder::readFile(app->GetLog().GetFilePath(QDateTime::currentDateTime()));
    EXPECT_EQ(logged.count("im.example.test cannot be resolved"), 1);
}

TEST_F(Session, HeartbeatCarriesTheOwnUid) {
    acceptLogins(4660);
    session->StartLogin();
    ASSERT_TRUE(server.waitForType(PT_HEARTBEAT, 2));
    const auto beat = server.receivedOfType(PT_HEARTBEAT).last().data;
    EXPECT_EQ(beat.toHex(), hexBytes("4c00 34120000").toHex());
}

TEST_F(Session, RedirectMovesTheSessionUntilTheNextStart) {
    FakeMessagingServer other;
    CPackIpAndPort redirect;
    redirect.SetType(PT_REDIRECT);
    redirect.SetPort(other.port());
    redirect.SetIp("127.0.0.1");
    const QByteArray redirectBytes = redirect.Serialize();
    // The transfer threads' context follows the session wherever it goes.
    const TransferContext transfers = app->MakeTransferContext();
    server.onType(PT_LOGIN, [redirectBytes](const ReceivedDatagram&) { return QList<QByteArray>{redirectBytes}; });
    session->StartLogin();
    ASSERT_TRUE(other.waitForType(PT_LOGIN));
    EXPECT_TRUE(other.waitForType(24135)) << "the redirected login sends the probe too";
    EXPECT_EQ(session->GetServer().port, other.port());
    EXPECT_EQ(transfers.server().port, other.port());
    EXPECT_EQ(transfers.server().host, QHostAddress(QHostAddress::LocalHost));

    // The other server is now the one the session listens to.
    other.sendTo(clientPort(), loginReply(1, 77));
    ASSERT_TRUE(waitUntil([&] { return app->GetClientData().GetUid() == 77; }));

    // A new start returns to the configured server.
    server.onType(PT_LOGIN, nullptr);
    const int before = server.countOfType(PT_LOGIN);
    session->StartLogin();
    ASSERT_TRUE(waitUntil([&] { return server.countOfType(PT_LOGIN) > before; }));
    EXPECT_EQ(session->GetServer().port, server.port());
    EXPECT_EQ(transfers.server().port, server.port());
}

TEST_F(Session, RedirectWithoutAnAddressChangesOnlyThePort) {
    FakeMessagingServer other;
    CPackIpAndPort redirect;
    redirect.SetType(PT_REDIRECT);
    redirect.SetPort(other.port());
    const QByteArray bytes = redirect.Serialize();
    server.onType(PT_LOGIN, [bytes](const ReceivedDatagram&) { return QList<QByteArray>{bytes}; });
    session->StartLogin();
    ASSERT_TRUE(other.waitForType(PT_LOGIN));
    EXPECT_EQ(session->GetServer().address, QHostAddress(QHostAddress::LocalHost));
    EXPECT_EQ(app->m_setup.m_serverPort, server.port()) << "the saved port is not touched";
}

TEST_F(Session, LossyServerStillEndsSignedInOnOneConnection) {
    // Drops every second datagram and answers the others twice.
    // Shared with the handler: the session may still send while the test's locals are gone.
    auto seen = std::make_shared<std::atomic<int>>(0);
    server.onAny([seen](const ReceivedDatagram& d) -> QList<QByteArray> {
        if ((*seen)++ % 2)
            return {};
        if (d.type() == PT_LOGIN)
            return {loginReply(1, 1000), loginReply(1, 1000)};
        if (d.type() == PT_KEEPALIVE)
            return {header(PT_ALIVE_ACK), header(PT_ALIVE_ACK)};
        return {};
    });
    session->StartLogin();
    ASSERT_TRUE(waitUntil([&] { return app->GetClientData().IsSessionReady() == 1; }, 8000));
    ASSERT_TRUE(waitUntil([&] { return server.countOfType(PT_KEEPALIVE) >= 6; }, 8000));
    EXPECT_EQ(app->GetClientData().GetUid(), 1000);
    EXPECT_EQ(openDescriptors(app->m_dataFolder + "vantrelPro1000.db"), 1);
    CLoginUserArray saved;
    ASSERT_EQ(saved.LoadFromFile(app->m_dataFolder + "login.qn"), 1);
    EXPECT_EQ(saved.size(), 1) << "repeated accepts remember the account once";
}
