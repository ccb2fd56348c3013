// The group window's panels: the group's notice, topic and introduction from the server's remark
// text, the notice panel's tabs, the member information layout and the HTML handed to the
// server's message page.

#include "chat/group_panels.h"
#include "platform/ui.h"
#include "skin/png_button.h"
#include "support/eval_js.h"
#include "support/fake_web_server.h"
#include "support/view_server.h"
#include "support/wait.h"

#include <QTest>
#include <QTextEdit>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <gtest/gtest.h>

namespace {

using testsupport::evalJs;

// The eight leading spaces belong to the text. The tests compare the box's whole content, so
// changing the indentation in the panel breaks them.
const QString kNoNotice = QStringLiteral("        暂无公告");
const QString kNoInfo = QStringLiteral("        暂无信息");

// One server reply and what the panel makes of it. Kind 0 is a group and kind 1 a discussion; body
// is the raw reply, shown the expected text of the box, introduction the expected m_introduction.
struct RemarkCase {
    const char* name;
    int kind;
    QString body;
    QString shown;
    QString introduction;
};

// A discussion shows everything after the four characters of "+OK ", markup included, as literal
// text. A group's reply is cut at its markers: what stands before the topic marker is the notice,
// and topic and introduction become two lines of the second text.
TEST(GroupState, RemarkBodiesAreShownAsPlainText) {
    const QString topicAndIntro =
        QStringLiteral("+OK 群组公告：:明天九点开会<b>!</b>群组主题：项目交付群组简介：负责项目交付的小组");
    // The placeholders depend on length as well as on markers: a topic part of 6 characters gives
    // kNoInfo, while one of 17 is kept. A missing topic marker gives kNoNotice even when a notice
    // was sent, and leaves the introduction empty.
    for (const RemarkCase& c : {
             RemarkCase{"discussion, error", 1, "-ERR no such group", "", ""},
             RemarkCase{"discussion, shorter than 4", 1, "+OK", "", ""},
             RemarkCase{"discussion, topic", 1, QStringLiteral("+OK 本周讨论<script>x</script>"),
                        QStringLiteral("本周讨论<script>x</script>"), ""},
             RemarkCase{"group, error", 0, "-ERR", kNoNotice, ""},
             RemarkCase{"group, shorter than 4", 0, "ab", kNoNotice, ""},
             RemarkCase{"group, no topic marker", 0, QStringLiteral("+OK 群组公告：:只有公告"), kNoNotice, ""},
             RemarkCase{"group, every marker", 0, topicAndIntro, QStringLiteral("明天九点开会<b>!</b>"),
                        QStringLiteral("群组主题：项目交付\n群组简介：负责项目交付的小组")},
             RemarkCase{"group, short introduction", 0, QStringLiteral("+OK 群组公告：:公告群组主题：短"),
                        QStringLiteral("公告"), kNoInfo},
             RemarkCase{"group, empty notice", 0, QStringLiteral("+OK 群组公告：:群组主题：一个足够长的群组主题文字"),
                        kNoNotice, QStringLiteral("群组主题：一个足够长的群组主题文字")},
         }) {
        QWidget host;
        auto* state = new CGroupState(&host, c.kind, OaServerSource::Fixed(QStringLiteral("http://oa.test:8080")));
        QStringList urls;
        // Stands in for the HTTP request. It captures urls and c by reference, which works because
        // LoadRemark runs while both are still in scope.
        state->m_fetch = [&](const QString& url, QString& body) {
            urls << url;
            body = c.body;
            return true;
        };
        host.resize(300, 200);
        state->setGeometry(0, 0, 300, 200);
        host.show();
        state->show();
        state->LoadRemark(12);
        EXPECT_EQ(state->Box()->toPlainText(), c.shown) << c.name;
        EXPECT_EQ(state->m_introduction, c.introduction) << c.name;
        // One load makes exactly one request. This is an ASSERT because the next check indexes
        // urls[0].
        ASSERT_EQ(urls.size(), 1);
        // The kind also picks the address form: a group's id is the last path segment, a
        // discussion's is a query parameter. Both carry the 12 given to LoadRemark.
        EXPECT_EQ(urls[0], c.kind == 0 ? "http://oa.test:8080/vantrel/group/Remark/GROUP_ID/12"
                                       : "http://oa.test:8080/vantrel/im_discuss/group_remark.php?GROUP_ID=12")
            << c.name;
        EXPECT_EQ(platform::DlgItem(state, 13501) != nullptr, c.kind == 0) << "tabs only for a group";
    }
}

// The chosen tab is the disabled one and the other stays enabled, so the pair of enabled states
// tells which text the box holds.
TEST(GroupState, TabsSwitchBetweenNoticeAndIntroduction) {
    QWidget host;
    auto* state = new CGroupState(&host, 0, OaServerSource::Fixed(QString()));
    state->m_fetch = [](const QString&, QString& body) {
        body = QStringLiteral("+OK 群组公告：:周五发布群组主题：版本发布群组简介：发布小组的群");
        return true;
    };
    state->setGeometry(0, 0, 300, 200);
    host.show();
    state->show();
    state->LoadRemark(3);
    auto* notice = qobject_cast<CPngButton*>(platform::DlgItem(state, 13501));
    auto* intro = qobject_cast<CPngButton*>(platform::DlgItem(state, 13502));
    // qobject_cast gives null for a missing control as well as for one of another class, so this
    // must hold before either button is used.
    ASSERT_TRUE(notice && intro);
    // The tabs stand side by side: the second starts at x = 82, where the first one's width of 82
    // ends.
    EXPECT_EQ(notice->geometry(), QRect(0, 0, 82, 30));
    EXPECT_EQ(intro->geometry(), QRect(82, 0, 82, 30));
    EXPECT_EQ(state->Box()->toPlainText(), QStringLiteral("周五发布"));
    QTest::mouseClick(intro, Qt::LeftButton);
    EXPECT_EQ(state->Box()->toPlainText(), QStringLiteral("群组主题：版本发布\n群组简介：发布小组的群"));
    EXPECT_FALSE(intro->isEnabled()) << "the chosen tab";
    EXPECT_TRUE(notice->isEnabled());
    // The command with the button's id switches the tab just as a click does, so the switch hangs
    // on the message and not on the mouse.
    platform::sendMessage(state, platform::WM_COMMAND, 13501);
    EXPECT_EQ(state->Box()->toPlainText(), QStringLiteral("周五发布"));
    EXPECT_FALSE(notice->isEnabled());
    EXPECT_TRUE(state->Box()->isReadOnly());
}

TEST(GroupState, AFailedFetchKeepsWhatWasShownBefore) {
    QWidget host;
    auto* state = new CGroupState(&host, 0, OaServerSource::Fixed(QString()));
    // Captured by reference below, so setting it to false between the two loads changes what the
    // second LoadRemark gets back from the same stub.
    bool ok = true;
    state->m_fetch = [&](const QString&, QString& body) {
        body = QStringLiteral("+OK 群组公告：:旧公告群组主题：旧主题文字足够长的说明");
        return ok;
    };
    host.show();
    state->show();
    state->LoadRemark(3);
    ok = false;
    state->LoadRemark(3);
    EXPECT_EQ(state->Box()->toPlainText(), QStringLiteral("旧公告")) << "an empty body has no topic marker";
}

// The picture number is the id less 21100, so 21114 would give emo_14. 21189 is the last id
// replaced, 21190 passes through unchanged, and only the form with double quotes is recognised.
TEST(GroupPage, EmoticonsBecomeTheServersPicturesUpTo21189) {
    struct Case {
        QString in, out;
    };
    for (const Case& c :
         {Case{"<img src=\"21100\">", "<img src=\"/static/images/face/qq/emo_0.gif\" width=22 height=22>"},
          Case{"<img src=\"21109\">", "<img src=\"/static/images/face/qq/emo_9.gif\" width=22 height=22>"},
          Case{"<img src=\"21110\">", "<img src=\"/static/images/face/qq/emo_10.gif\" width=22 height=22>"},
          Case{"<img src=\"21189\">", "<img src=\"/static/images/face/qq/emo_89.gif\" width=22 height=22>"},
          Case{"<img src=\"21190\">", "<img src=\"21190\">"}, Case{"<img src='21100'>", "<img src='21100'>"}})
        EXPECT_EQ(GroupPageHtml(c.in), c.out) << c.in.toStdString();
}

// Two fifths of 501 is 200.4, cut to 200 for the notice. The list takes the remaining 301, so the
// two heights always add up to the whole and no gap opens from rounding.
TEST(GroupMemInfo, NoticeAboveMembersAtTwoFifths) {
    QWidget host;
    auto* info = new CGroupMemInfo(&host, 1, OaServerSource::Fixed(QString()), testsupport::ViewServer());
    // Must be installed before SetGroupId, which loads the remark at once: the box is read below
    // without waiting.
    info->State()->m_fetch = [](const QString&, QString& body) {
        body = QStringLiteral("+OK 讨论组的主题");
        return true;
    };
    info->setGeometry(0, 0, 200, 501);
    host.resize(200, 501);
    host.show();
    info->show();
    info->SetGroupId(8);
    EXPECT_EQ(info->m_groupId, 8);
    EXPECT_EQ(info->State()->geometry(), QRect(0, 0, 200, 200));
    EXPECT_EQ(info->UserList()->geometry(), QRect(0, 200, 200, 301));
    EXPECT_EQ(info->State()->Box()->toPlainText(), QStringLiteral("讨论组的主题"));
    ASSERT_TRUE(info->UserList()->View());
    // The list keeps its top 30 pixels free of the view: 301 - 30 = 271.
    EXPECT_EQ(info->UserList()->View()->geometry(), QRect(0, 30, 200, 271));
}

// The server's message page records what the window hands it.
TEST(GroupChatDisplay, HandsTheServersPageItsMessagesAndAsksForARefresh) {
    testsupport::FakeWebServer server;
    // The page keeps each call in a global array in the order of arrival, which lets the test read
    // back both the arguments and the sequence.
    server.serve("/vantrel/group/msg", 200,
                 "<html><body><script>var calls = [];"
                 "function sendGroupSMS(id, html) { calls.push('send|' + id + '|' + html); }"
                 "function refreshMsg() { calls.push('refresh'); }</script></body></html>",
                 "text/html");
    QWidget host;
    host.resize(400, 300);
    auto* display = new CGroupChatDisplay(testsupport::ViewServer(), &host);
    display->setGeometry(0, 0, 400, 300);
    host.show();
    display->show();
    display->m_groupId = 77;
    display->Navigate(server.url("/vantrel/group/msg"));
    // The messages are handed over by calling functions that the page defines, so nothing may be
    // sent before the page has loaded. Only the end of the address is compared, as the server's
    // base differs.
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return display->View()->GetLastCompletedUrl().endsWith("/vantrel/group/msg"); }, 30000));
    EXPECT_EQ(display->View()->geometry(), QRect(2, 2, 396, 296)) << "inset by 2 on every side";
    display->SendGroupSms(QStringLiteral("<p>你好<img src=\"21114\"><img src=\"21190\"></p>"));
    display->View()->RefreshMessages();
    // The calls reach the page asynchronously. Waiting for a length of 2 keeps the next check from
    // reading a half-filled array.
    ASSERT_TRUE(testsupport::waitUntil([&] { return evalJs(display->View(), "calls.length").toInt() == 2; }, 10000));
    // One string checks everything: the group id 77, the emoticon 21114 turned into picture 14,
    // 21190 left alone, and the refresh arriving after the message.
    EXPECT_EQ(evalJs(display->View(), "calls.join('#')").toString(),
              QStringLiteral("send|77|<p>你好<img src=\"/static/images/face/qq/emo_14.gif\" width=22 height=22>"
                             "<img src=\"21190\"></p>#refresh"));
}

} // namespace
