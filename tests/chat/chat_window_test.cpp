/*
 * Drives real chat windows and their web pages against a fixture that holds the application, the
 * session and a fake messaging server. Input comes from the notice queue, direct calls, key
 * presses or the server's datagrams; results are read from the page's HTML, the settings, the
 * history database and what the server received. Pages load and draw asynchronously, so a test
 * waits for the load and polls for a text before it checks what must be absent. The windows share
 * the fixture's application state, which is how a second window meets what an earlier one left
 * behind.
 */
#include "chat/chat.h"
#include "chat/chat_display.h"
#include "chat/chat_display_html_view.h"
#include "chat/chat_write.h"
#include "chat/chat_write_html_view.h"
#include "chat/history.h"
#include "core/qn_sqlite.h"
#include "core/struct_msg.h"
#include "protocol/pack_message.h"
#include "protocol/pack_presence.h"
#include "protocol/pack_types.h"
#include "support/chat_display_html.h"
#include "support/conversation_fixture.h"
#include "support/eval_js.h"
#include "support/wait.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QSettings>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <gtest/gtest.h>
#include <memory>

using namespace testsupport;

namespace {

// In these events content carries the time that the page shows beside the text.
STRUCT_MSG event(int kind, int peer, const QString& text, const QString& content = {}) {
    STRUCT_MSG e;
    e.kind = kind;
    e.peer = peer;
    e.text = text;
    e.content = content;
    return e;
}

class ChatWindowTest : public ::testing::Test {
protected:
    // Without the side bar the window has just the chat's own width. Tests that measure panels set
    // this to 1 before open().
    void SetUp() override { f.app->m_setup.m_showSidebar = 0; }

    // Builds a window on the fixture's shared settings and queues and hands it to the test, so it
    // is destroyed with the test's local pointer. The two hooks are in place before show(). m_ask
    // reads answer at the moment of the question, so a test can refuse one DoClose() and agree to
    // the next on the same window.
    std::unique_ptr<CChat> open(int peer = ConversationFixture::kAlice, const QString& name = QStringLiteral("Alice")) {
        auto chat = std::make_unique<CChat>(*f.app, *f.app, f.app->Services(), f.app->Directory(),
                                            f.app->m_notices.WindowQueues(), f.app->Settings(), f.app->m_chatShared);
        chat->m_peerUid = peer;
        chat->m_peerName = name;
        chat->m_ask = [this](const QString& text) {
            asked << text;
            return answer;
        };
        chat->m_tell = [this](const QString& text) { told << text; };
        chat->show();
        return chat;
    }

    // Waits for m_takenOnce as well as for the page, since the first test counts the queue right
    // after this returns.
    bool waitLoaded(CChat* chat) {
        return waitUntil([&] { return chat->m_takenOnce == 1 && chat->Display()->IsPageLoaded(); }, 20000);
    }

    ConversationFixture f;
    QStringList asked, told;
    bool answer = false;
};

TEST_F(ChatWindowTest, QueuedEventsShowOnceWhenThePageHasLoadedAndOthersStayInOrder) {
    QList<STRUCT_MSG>& queue = f.app->m_notices.PendingEvents();
    // The group and discussion events carry Alice's number as their peer. Matching on the number
    // alone would take them too, so the kind has to decide as well.
    queue << event(STRUCT_MSG::KindText, ConversationFixture::kAlice, QStringLiteral("<b>first</b>"),
                   QStringLiteral("2026-01-01  08:00:00"))
          << event(STRUCT_MSG::KindText, ConversationFixture::kBob, QStringLiteral("for bob"))
          << event(STRUCT_MSG::KindGroupText, ConversationFixture::kAlice, QStringLiteral("group"))
          << event(STRUCT_MSG::KindShake, ConversationFixture::kAlice, QString(),
                   QStringLiteral("2026-01-01  08:00:05"))
          << event(9, ConversationFixture::kAlice, QStringLiteral("kind nine"))
          << event(STRUCT_MSG::KindDiscussText, ConversationFixture::kAlice, QStringLiteral("discussion"));
    auto chat = open();
    // Nothing is taken before the display page is there to show it.
    EXPECT_EQ(queue.size(), 6);
    ASSERT_TRUE(waitLoaded(chat.get()));

    // Of six events three are gone: Alice's text, her shake and the one of kind 9, which leaves
    // the queue although nothing is drawn for it.
    ASSERT_EQ(queue.size(), 3);
    EXPECT_EQ(queue[0].text, QStringLiteral("for bob"));
    EXPECT_EQ(queue[1].kind, int(STRUCT_MSG::KindGroupText));
    EXPECT_EQ(queue[2].kind, int(STRUCT_MSG::KindDiscussText));

    QString html;
    // The shake is the last event that draws anything, so once its text is there the earlier one
    // must be there as well.
    ASSERT_TRUE(waitUntil(
        [&] {
            html = chatDisplayHtml(chat.get());
            return html.contains(QStringLiteral("对方给您发送了一个闪屏！"));
        },
        10000));
    EXPECT_EQ(html.count(QStringLiteral("<b>first</b>")), 1);
    EXPECT_LT(html.indexOf(QStringLiteral("first")), html.indexOf(QStringLiteral("闪屏")));
    // A shake that waited shows when it came and does not shake now.
    EXPECT_TRUE(html.contains(QStringLiteral("2026-01-01  08:00:05")));
    EXPECT_FALSE(chat->IsShaking());
    EXPECT_FALSE(html.contains(QStringLiteral("kind nine")));

    chat->ShowReceivedMessage(QStringLiteral("second"), QStringLiteral("2026-01-01  08:01:00"));
    ASSERT_TRUE(waitUntil([&] { return chatDisplayHtml(chat.get()).contains(QStringLiteral("second")); }));
    html = chatDisplayHtml(chat.get());
    // A new message is added to the page without showing the queued ones again.
    EXPECT_EQ(html.count(QStringLiteral("<b>first</b>")), 1);
    EXPECT_EQ(html.count(QStringLiteral("second")), 1);

    // Hidden for reuse, the window starts again on an empty page.
    chat->HideForReuse();
    EXPECT_FALSE(chat->isVisible());
    ASSERT_TRUE(waitUntil([&] { return chat->Display()->IsPageLoaded(); }, 20000));
    html = chatDisplayHtml(chat.get());
    EXPECT_FALSE(html.contains(QStringLiteral("first")));
    EXPECT_FALSE(html.contains(QStringLiteral("second")));
}

TEST_F(ChatWindowTest, PeerMarkupRunsNoScriptAndCallsNoBridgeMethod) {
    // The name carries markup like the message does, because both end up in the page; the last
    // check looks for an img tag that was escaped.
    auto chat = open(ConversationFixture::kAlice, QStringLiteral("<img src=x onerror=\"document.title='pwned'\">"));
    ASSERT_TRUE(waitLoaded(chat.get()));
    QWebEngineView* view = chat->Display()->View()->WebView();
    // Sets the traps before the message arrives: a script that runs would either raise bridgeCalls
    // or change the title from 'clean'.
    evalJs(view,
           QStringLiteral("window.bridgeCalls = 0; window.external.NotRemind = function () { ++window.bridgeCalls; };"
                          "document.title = 'clean'; 1"));
    // The surplus closing divs would end the block that the page wraps around a message. The
    // colour in the style has to survive, as it is checked below: formatting stays while scripts
    // and handlers have no effect.
    chat->ShowReceivedMessage(
        QStringLiteral("<div style='color: #123456' time='x'>styled</div></div></div>"
                       "<script>document.title='script'</script><img src=x onerror=\"external.NotRemind(1)\">"
                       "<a id=\"lnk\" href=\"javascript:external.NotRemind(2)\">link</a>"
                       "<svg onload=\"external.NotRemind(3)\"></svg>"),
        QStringLiteral("2026-01-01  09:00:00"));
    ASSERT_TRUE(waitUntil([&] { return chatDisplayHtml(chat.get()).contains(QStringLiteral("styled")); }));
    // The link may have been dropped or kept without its id or target; the check for null lets the
    // test hold in either case.
    evalJs(view, QStringLiteral("var l = document.getElementById('lnk'); if (l) l.click(); 1"));
    // Give the page the time a picture error or a load handler would take.
    chat->ShowReceivedMessage(QStringLiteral("<img src=\"239\">after"), QString());
    ASSERT_TRUE(waitUntil([&] { return chatDisplayHtml(chat.get()).contains(QStringLiteral("after")); }));
    EXPECT_EQ(evalJs(view, QStringLiteral("window.bridgeCalls")).toInt(), 0);
    EXPECT_EQ(evalJs(view, QStringLiteral("document.title")).toString(), QStringLiteral("clean"));
    const QString html = chatDisplayHtml(chat.get());
    EXPECT_TRUE(html.contains(QStringLiteral("#123456")));
    EXPECT_TRUE(html.contains(QStringLiteral("2026-01-01  09:00:00")));
    EXPECT_FALSE(html.contains(QStringLiteral("<script")));
    EXPECT_TRUE(html.contains(QStringLiteral("&lt;img")));
}

TEST_F(ChatWindowTest, CloseIsRefusedInACallAndAsksWhileTransfersRun) {
    auto chat = open();
    // A call is tested before transfers and cannot be overruled: the window tells the user and
    // puts no question, so asked is still empty afterwards.
    chat->m_inCall = 1;
    chat->DoClose();
    EXPECT_TRUE(chat->isVisible());
    EXPECT_EQ(told, QStringList{QStringLiteral("当前正在语音通话,请先关闭语音通话！")});
    chat->m_inCall = 0;

    chat->m_transferCount = 1;
    answer = false;
    chat->DoClose();
    EXPECT_TRUE(chat->isVisible());
    EXPECT_EQ(asked.size(), 1);
    answer = true;
    chat->DoClose();
    EXPECT_FALSE(chat->isVisible());
    // Agreeing to close also clears the count, so the window starts from zero when it is shown
    // again.
    EXPECT_EQ(chat->m_transferCount, 0);

    chat->show();
    // A null goes in before the real thread object, so closing has to cope with both.
    chat->m_httpSlots.Add(nullptr);
    chat->m_httpSlots.Add(CHttpFlieThread::CreateObject());
    answer = false;
    chat->DoClose();
    EXPECT_TRUE(chat->isVisible());
    answer = true;
    chat->DoClose();
    EXPECT_FALSE(chat->isVisible());
    EXPECT_FALSE(chat->m_httpSlots.AnyRunning());
    // Two questions came from the transfer count and two from the HTTP slots; the refusal during
    // the call added none.
    EXPECT_EQ(asked.size(), 4);
}

TEST_F(ChatWindowTest, SidePanelsWidenTheWindowByTheirWidth) {
    f.app->m_setup.m_showSidebar = 1;
    f.app->m_setup.m_chatWidth = 520;
    auto chat = open();
    const int member = chat->SidePanelWidget(CChat::PanelMember)->width();
    const int history = chat->SidePanelWidget(CChat::PanelHistory)->width();
    EXPECT_EQ(chat->OpenSidePanel(), CChat::PanelMember);
    // The stored width belongs to the chat alone; an open panel adds its own width and 8 more.
    EXPECT_EQ(chat->width(), 520 + member + 8);
    // Showing the panel that is already open must not widen the window a second time.
    chat->ShowSidePanel(CChat::PanelMember);
    EXPECT_EQ(chat->width(), 520 + member + 8);
    chat->ToggleHistory();
    EXPECT_EQ(chat->OpenSidePanel(), CChat::PanelHistory);
    EXPECT_EQ(chat->IsHistoryShown(), 0) << "the history is a side panel: the editor's button never stays pressed";
    // Switching panels exchanges one width for the other. Adding the new one without taking off
    // the old would give 520 + member + history.
    EXPECT_EQ(chat->width(), 520 + history + 8);
    chat->OnToggleSidePanel();
    EXPECT_EQ(chat->OpenSidePanel(), -1);
    EXPECT_EQ(chat->width(), 520);
    // Closing when nothing is open must not take a width off again.
    chat->ShowSidePanel(-1);
    EXPECT_EQ(chat->width(), 520);
    // The toggle brings back the member panel, although the history was the last one shown.
    chat->OnToggleSidePanel();
    EXPECT_EQ(chat->OpenSidePanel(), CChat::PanelMember);
    EXPECT_EQ(chat->width(), 520 + member + 8);
}

// The history button shows the conversation's last rows, also after the person scrolled up
// before closing the panel.
TEST_F(ChatWindowTest, HistoryPanelOpensScrolledToItsEnd) {
    // The rows are in the database before the window exists. The seconds are padded to two digits,
    // so row 3 gets 08:00:03, and the second argument alternates between received and own rows.
    for (int i = 0; i < 20; ++i)
        CQNSQLite::AddHistory(ConversationFixture::kAlice, i % 2,
                              QStringLiteral("2026-01-01  08:00:%1").arg(i, 2, 10, QLatin1Char('0')),
                              QStringLiteral("<div>row %1</div>").arg(i), &f.app->GetDatabase());
    auto chat = open();
    ASSERT_TRUE(waitLoaded(chat.get()));
    auto* history = qobject_cast<CHistory*>(chat->SidePanelWidget(CChat::PanelHistory));
    ASSERT_TRUE(history);
    // The panel's page is made when the panel first shows.
    const auto run = [&](const QString& script) {
        CHistoryHtmlView* view = history->Child()->View();
        // Until the view exists this gives an empty QVariant, whose toBool() is false, so the
        // polling simply goes on.
        return view ? evalJs(view->WebView(), script) : QVariant();
    };
    // Three things must hold: the last row has arrived, the content is over 50 pixels taller than
    // its box, and the scroll position is at most one pixel short of the end. Without the second,
    // a list too short to scroll would count as being at its end. With a content height of 600 and
    // a box of 200, a scrollTop of 399 passes and 398 does not.
    const auto atEnd = [&] {
        return run(QStringLiteral("(function (e) { return !!e && e.innerText.indexOf('row 19') >= 0 && "
                                  "e.scrollHeight > e.clientHeight + 50 && "
                                  "e.scrollTop + e.clientHeight >= e.scrollHeight - 1; })"
                                  "(document.getElementById('HISTORY'))"))
            .toBool();
    };
    for (const char* opening : {"first", "after scrolling up"}) {
        SCOPED_TRACE(opening);
        chat->ToggleHistory();
        ASSERT_EQ(chat->OpenSidePanel(), CChat::PanelHistory);
        EXPECT_TRUE(waitUntil(atEnd, 20000));
        // Leaves the list at its top before the panel closes, so the second round passes only if
        // opening scrolls to the end anew.
        run(QStringLiteral("document.getElementById('HISTORY').scrollTop = 0; 1"));
        chat->ToggleHistory();
        ASSERT_NE(chat->OpenSidePanel(), CChat::PanelHistory);
    }
}

// Rows stored without this window showing them (the portal's send box stores through the
// history writer): one stored while the panel was closed is there when it opens again, one stored
// while it is open shows once the window hears of it.
TEST_F(ChatWindowTest, HistoryPanelShowsRowsStoredWithoutTheWindow) {
    auto chat = open();
    ASSERT_TRUE(waitLoaded(chat.get()));
    auto* history = qobject_cast<CHistory*>(chat->SidePanelWidget(CChat::PanelHistory));
    ASSERT_TRUE(history);
    // Fetches the view on every poll, because it may not have been made yet when the waiting
    // starts.
    const auto shows = [&](const QString& text) {
        return waitUntil(
            [&] {
                CHistoryHtmlView* view = history->Child()->View();
                return view && evalJs(view->WebView(), QStringLiteral("document.getElementById('HISTORY').innerText"))
                                   .toString()
                                   .contains(text);
            },
            20000);
    };
    // Writes through the user database and not through the window, so the window gets no word of
    // the row.
    const auto store = [&](const QString& text) {
        f.app->UserDb().AddHistory(ConversationFixture::kAlice, 1, QStringLiteral("2026-01-01  08:00:00"),
                                   QStringLiteral("<div>%1</div>").arg(text));
    };
    store(QStringLiteral("before the panel"));
    chat->ToggleHistory();
    ASSERT_TRUE(shows(QStringLiteral("before the panel")));
    // Closes the panel; the toggle after the next store has to read the rows again to show the new
    // one.
    chat->ToggleHistory();
    store(QStringLiteral("while it was closed"));
    chat->ToggleHistory();
    EXPECT_TRUE(shows(QStringLiteral("while it was closed")));
    store(QStringLiteral("while it is open"));
    chat->OnHistoryRowStored();
    EXPECT_TRUE(shows(QStringLiteral("while it is open")));
}

// The server's notice of a peer's new signature reaches the signature line of an open chat with
// that peer at once, not at its next opening; another user's leaves it as it was.
TEST_F(ChatWindowTest, APeersNewSignatureShowsInTheOpenChatAtOnce) {
    // The notice travels as a datagram through the session, so this window is opened by the
    // session and not by open(). The factory has to be set before OpenChatWindow(), and the test
    // must not delete the window it gets.
    f.session->SetWindowFactory(std::make_unique<ConversationWindowFactory>(
        *f.app, *f.app, f.app->Services(), f.app->Directory(), f.app->m_notices.WindowQueues(), f.app->Settings(),
        f.app->m_chatShared));
    CChat* chat = f.session->OpenChatWindow(f.app->GetUsers().FindByUid(ConversationFixture::kAlice));
    ASSERT_NE(chat, nullptr);
    ASSERT_TRUE(waitLoaded(chat));
    const auto sign = [&](int uid, const QString& text) {
        CPackSign notice;
        notice.SetType(PT_SIGN);
        notice.SetUid(uint32_t(uid));
        notice.SetSign(text);
        f.fromServer(notice.Serialize());
    };
    sign(ConversationFixture::kAlice, QStringLiteral("新的签名"));
    EXPECT_TRUE(waitUntil([&] { return chat->SignatureText() == QStringLiteral("新的签名"); }));
    sign(ConversationFixture::kBob, QStringLiteral("别人的"));
    // There is no change to poll for here, so the notice about Bob is given time to arrive before
    // the text is compared.
    f.settle();
    EXPECT_EQ(chat->SignatureText(), QStringLiteral("新的签名"));
}

TEST_F(ChatWindowTest, AWindowOpenedTenTimesKeepsItsSizeAndMaximisingStoresNone) {
    f.app->m_setup.m_showSidebar = 1;
    f.app->m_setup.m_chatWidth = 600;
    f.app->m_setup.m_chatHeight = 640;
    QSize first;
    for (int i = 0; i < 10; ++i) {
        auto chat = open();
        // Lets pending resize and layout events run, since they are what could write a different
        // size into the settings. If the panel's width were stored with the chat's, every opening
        // would be wider than the one before.
        QCoreApplication::processEvents();
        if (i == 0)
            first = chat->size();
        EXPECT_EQ(chat->size(), first) << "opening " << i;
    }
    auto chat = open();
    // Marks the window as maximised before the resize, which then must not be stored. One value is
    // checked in each settings copy, so neither may have taken 1000 or 700.
    chat->m_maximised = 1;
    chat->resize(1000, 700);
    EXPECT_EQ(f.app->m_setup.m_chatWidth, 600);
    EXPECT_EQ(f.app->m_setupPages.m_chatHeight, 640);
}

TEST_F(ChatWindowTest, TheShakeLimitSurvivesReopeningAndAFirstShakeIsAllowedAtOnce) {
    {
        auto chat = open();
        // The clock stands at 0, so the record made here has the time 0 and must still count as a
        // shake. The window dies at the end of this block, which means the record has to live
        // outside it.
        chat->m_ticks = [] { return 0u; };
        // Where the window stood before: once shaking, a busy machine may already have moved it.
        const QRect home = chat->geometry();
        chat->OnSendShake();
        EXPECT_TRUE(chat->IsShaking());
        ASSERT_TRUE(f.waitForServer(PT_SHAKE));
        ASSERT_TRUE(waitUntil([&] { return !chat->IsShaking(); }));
        EXPECT_EQ(chat->geometry().topLeft(), home.topLeft());
    }
    auto chat = open();
    // 29000 - 0 is less than 30000, so the new window refuses.
    chat->m_ticks = [] { return 29000u; };
    // The page has not loaded yet at this point, so the refusal has to be held back and drawn once
    // it has.
    chat->OnSendShake();
    EXPECT_FALSE(chat->IsShaking());
    ASSERT_TRUE(waitLoaded(chat.get()));
    ASSERT_TRUE(
        waitUntil([&] { return chatDisplayHtml(chat.get()).contains(QStringLiteral("您发送窗口抖动过于频繁")); }));
    f.settle();
    // The one shake the server counts is the first window's.
    EXPECT_EQ(f.server.countOfType(PT_SHAKE), 1);
}

TEST_F(ChatWindowTest, AvatarSettingsNameOnlyFilesInsideThePeersCacheFolder) {
    const QString cache = f.app->m_dataFolder + QStringLiteral("Cache/%1/").arg(ConversationFixture::kAlice);
    QDir().mkpath(cache);
    QImage avatar(20, 20, QImage::Format_RGB32);
    avatar.fill(Qt::green);
    avatar.save(cache + QStringLiteral("face.png"));
    QFile victim(f.app->m_dataFolder + QStringLiteral("Cache/victim.txt"));
    ASSERT_TRUE(victim.open(QIODevice::WriteOnly));
    victim.close();
    QFile old(cache + QStringLiteral("old.png"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.close();
    {
        // The block ends the QSettings object, which writes the file on destruction; the window
        // opened next reads it from disk.
        QSettings ini(cache + QStringLiteral("setting.ini"), QSettings::IniFormat);
        // Both values point outside the peer's folder. Cut to plain names they become face.png,
        // which exists there, and victim.txt, which does not, so the avatar loads and the file one
        // folder up stays.
        ini.setValue(QStringLiteral("Setting/Avatar"), QStringLiteral("../../Cache/200/face.png"));
        ini.setValue(QStringLiteral("Setting/AvatarDelete"), QStringLiteral("../victim.txt"));
    }
    auto chat = open();
    EXPECT_FALSE(chat->Avatar().isNull());
    // Drawn into (8, 8)-(50, 50), left of the title.
    const QImage shot = chat->grab().toImage();
    // (29, 29) is the middle of the avatar's square. The 20 by 20 picture is stretched to fill it,
    // so the corner is green too, while x = 51 lies just outside.
    EXPECT_EQ(shot.pixelColor(29, 29), QColor(Qt::green));
    EXPECT_EQ(shot.pixelColor(8, 8), QColor(Qt::green));
    EXPECT_NE(shot.pixelColor(51, 29), QColor(Qt::green));
    EXPECT_TRUE(QFile::exists(victim.fileName()));
    {
        QSettings ini(cache + QStringLiteral("setting.ini"), QSettings::IniFormat);
        // The entry is emptied once handled, even though no file was deleted for it.
        EXPECT_EQ(ini.value(QStringLiteral("Setting/AvatarDelete")).toString(), QString());
        ini.setValue(QStringLiteral("Setting/AvatarDelete"), QStringLiteral("old.png"));
    }
    // Reads the settings again, and this time the name does stand for a file in the peer's folder,
    // so it is deleted.
    chat->OnAvatarReady();
    EXPECT_FALSE(QFile::exists(old.fileName()));
}

TEST_F(ChatWindowTest, AFormatChangeLandsInBothSettingsCopiesAndThePage) {
    auto chat = open();
    ASSERT_TRUE(waitLoaded(chat.get()));
    QWebEngineView* editor = chat->Write()->View()->WebView();
    // The editor is a page of its own, and waitLoaded() covers the display page alone.
    ASSERT_TRUE(waitUntil([&] { return chat->Write()->View()->HasCompletedDocument(); }, 20000));
    chat->Write()->OnFontSize(14);
    chat->Write()->OnBold();
    EXPECT_EQ(f.app->m_setup.m_fontSize, 14);
    EXPECT_EQ(f.app->m_setupPages.m_fontSize, 14);
    EXPECT_EQ(f.app->m_setup.m_fontBold, 1);
    EXPECT_EQ(f.app->m_setupPages.m_fontBold, 1);
    // The settings change within the call, but the style reaches the page later and has to be
    // polled for.
    ASSERT_TRUE(waitUntil([&] {
        return evalJs(editor, QStringLiteral("document.getElementById('TEXT').style.fontSize")).toString() ==
               QLatin1String("14pt");
    }));
}

TEST_F(ChatWindowTest, TheSendKeySendsTypedTextAndBrowserKeysNeverReachThePage) {
    f.app->m_setupPages.m_sendKey = CSetupData::kSendEnter;
    f.app->m_setup.m_fontBold = 1;
    auto chat = open();
    chat->m_now = [] { return QDateTime(QDate(2026, 1, 2), QTime(14, 5, 9)); };
    ASSERT_TRUE(waitLoaded(chat.get()));
    CChatWriteHtmlView* view = chat->Write()->View();
    ASSERT_TRUE(waitUntil([&] { return view->HasCompletedDocument(); }, 20000));
    QWebEngineView* editor = view->WebView();
    // Counts the keydown events that reach the page. Modifier keys are left out, because Ctrl or
    // Alt may send an event of their own when a combination is pressed. The text has two spaces in
    // a row for the check of what is sent.
    evalJs(editor, QStringLiteral("window.keys = 0; document.addEventListener('keydown', function (e) {"
                                  " if (['Control', 'Alt', 'Shift'].indexOf(e.key) < 0) ++window.keys; });"
                                  "document.getElementById('TEXT').innerHTML = 'hello  world'; 1"));
    // A web view takes its keys through an inner widget that it names as focus proxy; events sent
    // to the view itself would not reach the page.
    QWidget* proxy = editor->focusProxy() ? editor->focusProxy() : editor;

    // Kept from the page.
    for (auto [key, mods] : {std::pair{Qt::Key_F5, Qt::KeyboardModifiers(Qt::NoModifier)},
                             std::pair{Qt::Key_F, Qt::KeyboardModifiers(Qt::ControlModifier)},
                             std::pair{Qt::Key_S, Qt::KeyboardModifiers(Qt::ControlModifier)},
                             std::pair{Qt::Key_Left, Qt::KeyboardModifiers(Qt::AltModifier)}})
        QTest::keyClick(proxy, key, mods);
    // A key the page may have, to show the counter counts.
    QTest::keyClick(proxy, Qt::Key_End);
    ASSERT_TRUE(waitUntil([&] { return evalJs(editor, QStringLiteral("window.keys")).toInt() >= 1; }));
    // Keys arrive in order, so with End counted the four before it would have been counted too;
    // exactly 1 means none got through.
    EXPECT_EQ(evalJs(editor, QStringLiteral("window.keys")).toInt(), 1);

    QTest::keyClick(proxy, Qt::Key_Return);
    ASSERT_TRUE(f.waitForServer(PT_TEXT));
    CPackText sent;
    const QByteArray bytes = f.server.receivedOfType(PT_TEXT).first().data;
    ASSERT_TRUE(sent.Read(reinterpret_cast<const uint8_t*>(bytes.constData()), uint32_t(bytes.size())));
    // HTML would draw two spaces as one, so the second goes out as a non-breaking space.
    EXPECT_EQ(sent.GetText(), QStringLiteral("hello &nbsp;world"));
    EXPECT_EQ(sent.GetStyle(), 0x24DD0010u);
    EXPECT_EQ(sent.GetToUid(), uint32_t(ConversationFixture::kAlice));

    ASSERT_TRUE(waitUntil([&] { return chatDisplayHtml(chat.get()).contains(QStringLiteral("world")); }));
    // The own message is drawn once in the window and stored as one row, with submit at 1 for a
    // message sent.
    EXPECT_EQ(chatDisplayHtml(chat.get()).count(QStringLiteral("hello &nbsp;world")), 1);
    const QList<QNHistoryRow> rows = CQNSQLite::LoadHistory(ConversationFixture::kAlice, &f.app->GetDatabase());
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].submit, 1);
    EXPECT_TRUE(rows[0].content.contains(QStringLiteral("hello &nbsp;world")));
    // The editor is empty again; sending now only shows the hint.
    EXPECT_EQ(evalJs(editor, QStringLiteral("document.getElementById('TEXT').innerHTML")).toString(), QString());
    // Sending from the empty editor must add no datagram: the count at the end is still 1.
    chat->Write()->Send(nullptr);
    ASSERT_TRUE(waitUntil([&] {
        // The hint bar fades in (its text comes from the language file, which tests do not load).
        return evalJs(editor, QStringLiteral("document.getElementById('msg').style.display")).toString() ==
               QLatin1String("block");
    }));
    f.settle();
    EXPECT_EQ(f.server.countOfType(PT_TEXT), 1);
}

TEST_F(ChatWindowTest, APictureThatCannotGoUpLeavesTheTextToBeSentAndTellsTheUser) {
    // Nothing listens where the OA server should be.
    f.app->m_setup.m_oaServer = QStringLiteral("http://127.0.0.1:9");
    auto chat = open();
    ASSERT_TRUE(waitLoaded(chat.get()));
    const QString temp = f.app->m_dataFolder + QStringLiteral("temp/");
    QDir().mkpath(temp);
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    ASSERT_TRUE(picture.save(temp + QStringLiteral("1234.png")));
    // Both places of %1 are filled by the one arg(), so src and temp name the same file in the
    // temp folder.
    const QString img =
        QStringLiteral("<img src=\"%1\" id=\"1234\" temp=\"%1\">").arg(temp + QStringLiteral("1234.png"));
    // Takes the message twice, as a styled block and bare. What the server gets matches the bare
    // one without its picture: the failed upload costs the picture, not the text.
    chat->SendText(QStringLiteral("<div style='margin-left:10px;'>look ") + img + QStringLiteral("</div>"),
                   QStringLiteral("look ") + img);
    ASSERT_TRUE(f.waitForServer(PT_TEXT));
    CPackText sent;
    const QByteArray bytes = f.server.receivedOfType(PT_TEXT).first().data;
    ASSERT_TRUE(sent.Read(reinterpret_cast<const uint8_t*>(bytes.constData()), uint32_t(bytes.size())));
    EXPECT_EQ(sent.GetText(), QStringLiteral("look "));
    const QString kept =
        f.app->m_dataFolder + QStringLiteral("users/%1/images/1234.png").arg(ConversationFixture::kAlice);
    // The picture was copied to the conversation's folder although the upload failed, so the own
    // message does not depend on the temp folder.
    EXPECT_TRUE(QFile::exists(kept));
    QString html;
    // The failure is told in red, and the page may return the colour as it was written or as
    // rgb(), so either form ends the wait.
    ASSERT_TRUE(waitUntil([&] {
        html = chatDisplayHtml(chat.get());
        return html.contains(QStringLiteral("#FF0000"), Qt::CaseInsensitive) ||
               html.contains(QStringLiteral("rgb(255, 0, 0)"));
    })) << qPrintable(html);
    // The own copy still shows the picture from the conversation's folder.
    EXPECT_TRUE(html.contains(QStringLiteral("users/%1/images/1234.png").arg(ConversationFixture::kAlice)));
}

} // namespace
