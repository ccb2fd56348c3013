// Pictures of a chat window in the middle of a conversation and of the emoticon picker, for a
// person to look at. Runs only with VANTREL_SCREENSHOTS=<folder>, best under a real X server
// (xvfb-run, QT_QPA_PLATFORM=xcb).

#include "chat/chat.h"
#include "chat/chat_display.h"
#include "chat/chat_write.h"
#include "chat/chat_write_html_view.h"
#include "core/qn_utility_language.h"
#include "skin/picture_grids.h"
#include "support/conversation_fixture.h"
#include "support/screenshot.h"
#include "support/wait.h"

#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

using namespace testsupport;

namespace {

// The pictures are for the eye only: the test checks that the window and the picker appear and
// that the files are saved, not what they look like.
TEST(ChatScreenshots, ConversationAndEmoticonPicker) {
    const QString out = qEnvironmentVariable("VANTREL_SCREENSHOTS");
    if (out.isEmpty())
        GTEST_SKIP() << "set VANTREL_SCREENSHOTS=<folder> to take the pictures";
    QDir().mkpath(out);
    ConversationFixture f;
    const QString oldLanguage = g_strLangFile;
    // The language file is a global, so the old value is kept for putting back at the end.
    // g_arrIniLines is emptied whenever the file changes, so that no lines from the previous one
    // remain in it.
    g_strLangFile = QStringLiteral(VANTREL_TEST_LANGUAGE_DIR "/Multi_chs.ini");
    g_arrIniLines.clear();
    f.app->GetClientData().SetUserName(QStringLiteral("王小明"));
    f.app->m_images[0].load(QStringLiteral(":/png/591.png"));
    f.app->m_images[1].load(QStringLiteral(":/png/592.png"));
    f.app->m_setup.m_showSidebar = 1;
    f.app->m_setup.m_chatWidth = 560;
    f.app->m_setup.m_chatHeight = 600;
    // The window is built on parts of f.app, so it must go first. It does, because it is declared
    // after f and locals are destroyed in reverse order.
    auto chat = std::make_unique<CChat>(*f.app, *f.app, f.app->Services(), f.app->Directory(),
                                        f.app->m_notices.WindowQueues(), f.app->Settings(), f.app->m_chatShared);
    chat->m_peerUid = ConversationFixture::kAlice;
    chat->m_peerName = QStringLiteral("Alice");
    chat->show();
    // The window gets its messages only once m_takenOnce is 1. Showing it is not enough, as its
    // web pages load in the background.
    ASSERT_TRUE(waitUntil([&] { return chat->m_takenOnce == 1; }, 30000));
    chat->ShowReceivedMessage(
        QStringLiteral("<div style='font-family: 宋体;font-size: 10pt;color: #000000;margin-left:10px;'>"
                       "Hi! Did the report go out?</div>"),
        QStringLiteral("2026-01-02  14:03:51"));
    chat->ShowReceivedMessage(
        QStringLiteral("<div style='font-family: 宋体;font-size: 10pt;color: #1f5fa8;margin-left:10px;'>"
                       "今天下午三点开会 <img src=\"21100\" style=\"width: 22px; height: 22px;\"></div>"),
        QStringLiteral("2026-01-02  14:04:02"));
    chat->SendText(QStringLiteral("<div style='font-family: 宋体;font-size: 10pt;color: #000000;font-weight: bold;"
                                  "font-style: normal;text-decoration: none ;margin-left:10px;'>Yes, sent at noon "
                                  "<img src=\"21113\" style=\"width: 22px; height: 22px;\"></div>"),
                   QStringLiteral("Yes, sent at noon"));
    chat->OnShake(0, QStringLiteral("2026-01-02  14:05:09"));
    chat->ShowRedNotice(QStringLiteral("对方已离线，消息将在其上线后送达"));
    // The web pages are painted asynchronously, so a picture taken at once could miss the last
    // messages. There is no condition to poll here, hence a fixed pause.
    QTest::qWait(1500);
    EXPECT_TRUE(testsupport::ScreenShotOf(chat.get()).save(out + QStringLiteral("/chat-window.png")));

    chat->Write()->OnFaces();
    CFace* picker = chat->Write()->Picker();
    ASSERT_NE(picker, nullptr);
    // The picker can exist before it is on screen, so its visibility is waited for separately.
    ASSERT_TRUE(waitUntil([&] { return picker->isVisible(); }));
    EXPECT_TRUE(testsupport::ScreenShotOf(picker).save(out + QStringLiteral("/emoticon-picker.png")));
    g_strLangFile = oldLanguage;
    g_arrIniLines.clear();
}

} // namespace
