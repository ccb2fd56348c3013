// Real chat windows behind the session's bound on the windows peers' offers bring up: a peer past
// the bound gets a chat that makes no page and no browser view until the person opens it, keeps
// its offers answerable meanwhile (a cancel still reaches it), and once opened draws every offer
// still alive with its links, which act on the transfer as in any window.

#include "chat/chat.h"
#include "chat/chat_display.h"
#include "chat/chat_display_html_view.h"
#include "core/cust_record.h"
#include "core/struct_msg.h"
#include "support/conversation_fixture.h"
#include "support/eval_js.h"
#include "support/scripted_file_threads.h"
#include "support/wait.h"

#include <QCoreApplication>
#include <QWebEngineView>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

using namespace testsupport;

namespace {

constexpr int kFirstPeer = 3100;

class WaitingOffersTest : public ::testing::Test {
protected:
    void SetUp() override {
        f.app->m_setup.m_showSidebar = 0;
        f.app->m_setup.m_autoReceiveFiles = 0;
        f.app->m_documentsFolder = docs.path() + QLatin1Char('/');
        f.app->m_pRecvThread = &recv;
        // The program's own windows, not the recording ones.
        f.session->SetWindowFactory(std::make_unique<ConversationWindowFactory>(
            *f.app, *f.app, f.app->Services(), f.app->Directory(), f.app->m_notices.WindowQueues(), f.app->Settings(),
            f.app->m_chatShared));
        f.session->m_maxChatsOpenedByOffers = 1;
        for (int i = 0; i < 3; ++i) {
            auto* u = new CUserRecord();
            u->SetUid(kFirstPeer + i);
            u->SetName(QStringLiteral("Peer%1").arg(i));
            f.app->GetUsers().Add(u);
        }
    }
    void TearDown() override {
        f.session.reset();
        f.app->m_pRecvThread = nullptr;
    }

    // An offer of the peer as the receive thread hands it to the session.
    uint32_t offer(int peer, const QString& name) {
        const uint32_t id = recv.AddOffer(peer, nullptr, name, 2048);
        f.session->OnFileOfferReady(recv.OfferOf(id));
        return id;
    }
    CChat* waitingChatOf(int peer) const {
        for (CChat* c : f.session->GetWaitingChats())
            if (c->m_peerUid == peer)
                return c;
        return nullptr;
    }
    QVariant js(CChat* chat, const QString& script) { return evalJs(chat->Display()->View(), script, 10000); }
    int count(CChat* chat, const QString& selector) {
        return js(chat, QStringLiteral("document.querySelectorAll('%1').length").arg(selector)).toInt();
    }

    ConversationFixture f;
    QTemporaryDir docs;
    ScriptedRecvThread recv;
};

} // namespace

TEST_F(WaitingOffersTest, AChatPastTheBoundMakesNoPageUntilOpenedThenShowsEveryOfferStillAlive) {
    offer(kFirstPeer, QStringLiteral("shown.doc"));
    CChat* shown = f.session->FindChat(kFirstPeer);
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->isVisible());

    std::vector<uint32_t> ids;
    for (int i = 0; i < 12; ++i)
        ids.push_back(offer(kFirstPeer + 1, QStringLiteral("w%1.doc").arg(i)));
    CChat* waiting = waitingChatOf(kFirstPeer + 1);
    ASSERT_NE(waiting, nullptr);
    EXPECT_EQ(f.session->FindChat(kFirstPeer + 1), nullptr);
    EXPECT_FALSE(waiting->isVisible());
    EXPECT_EQ(waiting->Display(), nullptr);
    EXPECT_TRUE(waiting->findChildren<QWebEngineView*>().isEmpty()) << "no browser view for a chat nobody sees";
    EXPECT_GT(shown->findChildren<QWebEngineView*>().size(), 0);
    for (const uint32_t id : ids)
        EXPECT_EQ(recv.FindItem(id)->m_ownerWindow->Get().data(), waiting) << id;

    // The sender cancels one while it waits: its report reaches the waiting chat, nothing breaks.
    recv.FindItem(ids[2])->m_stop = 1;
    EXPECT_TRUE(recv.Report(ids[2], WM_FILERECV_CANCELLED));
    QCoreApplication::sendPostedEvents();

    // Opened: its page loads and shows the offers still alive, ten rows and the count of the rest.
    EXPECT_EQ(f.session->OpenChatByUid(kFirstPeer + 1), waiting);
    EXPECT_TRUE(waiting->isVisible());
    ASSERT_NE(waiting->Display(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return waiting->Display()->IsPageLoaded(); }, 20000));
    ASSERT_TRUE(waitUntil([&] { return count(waiting, QStringLiteral("[id^=ACCEPTSPAN]")) == 10; }, 10000));
    EXPECT_EQ(count(waiting, QStringLiteral("#ACCEPTSPAN%1").arg(ids[2])), 0) << "the cancelled offer";
    for (const uint32_t id : {ids[0], ids[1], ids[3], ids[10]})
        EXPECT_EQ(count(waiting, QStringLiteral("#IDSAVE%1").arg(id)), 1) << id;
    EXPECT_EQ(count(waiting, QStringLiteral("#IDSAVEWAITING")), 1) << "the one left is counted under the rows";
    EXPECT_EQ(waiting->Offers().Count(), 11);

    // Its links act on the transfer.
    recv.posted.clear();
    js(waiting, QStringLiteral("document.getElementById('IDSAVE%1').click();1").arg(ids[0]));
    ASSERT_TRUE(waitUntil([&] { return recv.posted.contains(QStringLiteral("1730:%1").arg(ids[0])); }, 10000))
        << recv.posted.join(' ').toStdString();
    js(waiting, QStringLiteral("document.getElementById('IDREJECT%1').click();1").arg(ids[1]));
    ASSERT_TRUE(waitUntil([&] { return recv.posted.contains(QStringLiteral("1728:%1").arg(ids[1])); }, 10000))
        << recv.posted.join(' ').toStdString();
    ASSERT_TRUE(waitUntil([&] { return count(waiting, QStringLiteral("#IDSAVE%1").arg(ids[11])) == 1; }, 10000))
        << "the last offer takes a freed row";
}

TEST_F(WaitingOffersTest, AutomaticReceivingKeepsTheBoundAndReceivesAWaitingChatsOffersOnceItIsOpened) {
    f.app->m_setup.m_autoReceiveFiles = 1;
    const uint32_t first = offer(kFirstPeer, QStringLiteral("first.doc"));
    CChat* shown = f.session->FindChat(kFirstPeer);
    ASSERT_NE(shown, nullptr);
    ASSERT_TRUE(waitUntil([&] { return recv.posted.contains(QStringLiteral("1730:%1").arg(first)); }, 20000))
        << recv.posted.join(' ').toStdString();

    // Two further peers, past the bound of one: neither brings up a window or a page, nothing is
    // received unseen.
    const uint32_t second = offer(kFirstPeer + 1, QStringLiteral("second.doc"));
    const uint32_t third = offer(kFirstPeer + 2, QStringLiteral("third.doc"));
    for (const int peer : {kFirstPeer + 1, kFirstPeer + 2}) {
        CChat* waiting = waitingChatOf(peer);
        ASSERT_NE(waiting, nullptr) << peer;
        EXPECT_FALSE(waiting->isVisible()) << peer;
        EXPECT_EQ(waiting->Display(), nullptr) << peer;
        EXPECT_EQ(f.session->FindChat(peer), nullptr) << peer;
    }
    EXPECT_EQ(f.session->GetOpenChats().size(), 1);
    EXPECT_FALSE(recv.posted.contains(QStringLiteral("1730:%1").arg(second)));
    EXPECT_TRUE(f.session->GetUnreadIds().contains(kFirstPeer + 1)) << "the person is told as of a text";

    // Opened, its offer is received as a shown chat's is.
    CChat* opened = f.session->OpenChatByUid(kFirstPeer + 1);
    ASSERT_NE(opened, nullptr);
    ASSERT_TRUE(waitUntil([&] { return recv.posted.contains(QStringLiteral("1730:%1").arg(second)); }, 20000))
        << recv.posted.join(' ').toStdString();
    const QStringList saved = recv.savePaths.filter(QStringLiteral("%1:").arg(second));
    ASSERT_EQ(saved.size(), 1) << recv.savePaths.join(' ').toStdString();
    EXPECT_TRUE(saved.first().endsWith(QStringLiteral("/second.doc"))) << saved.first().toStdString();
    EXPECT_FALSE(recv.posted.contains(QStringLiteral("1730:%1").arg(third))) << "the other peer still waits";
}
