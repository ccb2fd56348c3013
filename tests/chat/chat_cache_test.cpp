// A chat window asks its own cache for the peer's picture and card when it opens and on the card
// menu's refresh; the answers reach the window's avatar and signature line.

#include "chat/chat.h"
#include "directory/cache_thread.h"
#include "support/conversation_fixture.h"
#include "support/fake_web_server.h"
#include "support/file_bytes.h"
#include "support/wait.h"

#include <QImage>
#include <gtest/gtest.h>
#include <memory>

using namespace testsupport;

namespace {

TEST(ChatCache, OpeningAndRefreshingFetchThePeersPictureAndCard) {
    ConversationFixture f;
    FakeWebServer oa;
    const std::string photo = "/vantrel/api/photo/UID/200/KEY/Avatar/MD5/";
    const std::string card = "/vantrel/api/usercard/UID/200,100";
    oa.serve(photo, 200, encodedPicture(QSize(5, 5), Qt::blue).toStdString(), "image/png");
    oa.serve(card, 200, "<r><u a=\"200\" b=\"Alice\">in a meeting</u></r>", "text/xml");
    f.app->m_setup.m_oaServer = oa.baseUrl();
    f.app->m_setup.m_showSidebar = 0;
    f.app->GetClientData().SetUid(ConversationFixture::kOwnUid);

    auto chat = std::make_unique<CChat>(*f.app, *f.app, f.app->Services(), f.app->Directory(),
                                        f.app->m_notices.WindowQueues(), f.app->Settings(), f.app->m_chatShared);
    chat->m_peerUid = ConversationFixture::kAlice;
    chat->m_peerName = QStringLiteral("Alice");
    chat->show();
    ASSERT_NE(chat->CacheThread(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return !chat->Avatar().isNull(); }, 20000)) << oa.countFor(photo);
    EXPECT_EQ(chat->Avatar().size(), QSize(5, 5));
    ASSERT_TRUE(waitUntil([&] { return chat->SignatureText() == QStringLiteral("in a meeting"); }, 20000))
        << oa.countFor(card);

    // The card menu's refresh asks again for both (the picture now with the digest of the cached
    // one).
    chat->RefreshCard();
    const auto photoRequests = [&] {
        int n = 0;
        for (const RecordedRequest& r : oa.requests())
            n += r.path.rfind(photo, 0) == 0 ? 1 : 0;
        return n;
    };
    EXPECT_TRUE(waitUntil([&] { return photoRequests() == 2 && oa.countFor(card) == 2; }, 20000));
}

} // namespace
