// A chat window opened from the directory shows, until the peer's own picture arrives, the default
// picture of the peer's sex: the first shared picture (591) for a SEX value of 1, the second (592)
// for a SEX value of 0.

#include "chat/chat.h"
#include "core/record_arrays.h"
#include "session/message.h"
#include "support/conversation_fixture.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

using namespace testsupport;

namespace {

TEST(ChatDefaultAvatar, FollowsThePeersSexValue) {
    ConversationFixture f;
    f.app->m_images[0].load(QStringLiteral(":/png/591.png"));
    f.app->m_images[1].load(QStringLiteral(":/png/592.png"));
    ASSERT_FALSE(f.app->m_images[0].isNull());
    ASSERT_FALSE(f.app->m_images[1].isNull());
    const struct {
        int uid;
        int sexValue;
        int picture;
    } cases[] = {
        {ConversationFixture::kAlice, 1, 0},
        {ConversationFixture::kBob, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uid);
        CUserRecord* record = f.app->GetUsers().FindByUid(c.uid);
        ASSERT_NE(record, nullptr);
        ASSERT_EQ(record->IsSexZero(), c.sexValue == 0);
        CChat* chat = f.session->OpenChatWindow(record);
        ASSERT_NE(chat, nullptr);
        ASSERT_TRUE(chat->Avatar().isNull()) << "no picture of the peer yet";
        QImage drawn(60, 60, QImage::Format_ARGB32_Premultiplied);
        drawn.fill(Qt::transparent);
        QImage expected = drawn;
        {
            QPainter painter(&drawn);
            chat->OnDrawForeground(&painter);
            QPainter reference(&expected);
            reference.drawImage(QRect(8, 8, 42, 42), f.app->m_images[c.picture]);
        }
        EXPECT_EQ(drawn, expected);
    }
}

} // namespace
