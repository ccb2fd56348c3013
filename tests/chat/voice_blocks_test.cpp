// The voice-message block and panel, written out by hand.

#include "chat/voice_blocks.h"

#include "support/chat_block_texts.h"
#include "support/eval_js.h"
#include "support/fake_web_server.h"
#include "support/view_server.h"
#include "support/wait.h"
#include "webview/kem_html_view.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <gtest/gtest.h>

using namespace ChatBlocks;

namespace {

using testsupport::evalJs;

using testsupport::blocks::BODY;
using testsupport::blocks::kNow;
using testsupport::blocks::T;

// The token goes in by concatenation after arg(), so a percent sign in it would not be taken for a
// placeholder. It is not escaped here, so only tokens free of quotes and angle brackets give the
// right expected text. The seconds are followed by a double quote as their unit mark.
QString panel(int width, const QString& token, int seconds) {
    return QStringLiteral("<div class='vmPanel vmYou' style='width:%1px' action-data='").arg(width) + token +
           QStringLiteral("'\t\t\t\t\t\taction-type='play'  title='点击播放'><div class='vmContent'>"
                          "<span class='icoVoice' un='voiceStatus'></span>") +
           QString::number(seconds) + QStringLiteral("\"</div></div></div>");
}

} // namespace

TEST(VoiceBlocks, SendAndUploadingBlocks) {
    EXPECT_EQ(
        ShowVoiceSendBlock(9, kNow),
        QStringLiteral("<div ID = OFFLINE_SENDSPAN9 style='font-family: 宋体;font-size:12;color: ForestGreen;'>") + T +
            QStringLiteral("<BR>") + BODY + QStringLiteral("开始发送语音zu</div></div>"));
    // The bar's %1 is the total size, filled in per call below; the other percent signs stay,
    // since arg() replaces only a percent sign followed by a digit.
    const QString bar =
        QStringLiteral("<div id = 'PROGRESS_OFFLINE_SEND_9_TITLE'>速度：0KB/S     0KB/%1 </div>"
                       "<div id = 'PROGRESS_OFFLINE_SEND_9_DIV'style='width: 300px; height: 4px; border:1px teal "
                       "solid;padding:1px;'><div id = 'PROGRESS_OFFLINE_SEND_9'style='width: 1%; "
                       "background-color: limegreen;margin:0px;border:1px'></div></div>");
    // The headline and the bar format the same size differently: 512 bytes read 0.50KB (512 /
    // 1024) with a leading space above, but 512.00B in the bar.
    EXPECT_EQ(SetVoiceUploadingState(9, 512, kNow),
              T + BODY + QStringLiteral("正在发送语音zu： 0.50KB</div>") + bar.arg(QStringLiteral("512.00B")));
    // At 1024 * 1024 bytes both places agree on 1.00MB, and the headline has no leading space.
    EXPECT_EQ(SetVoiceUploadingState(9, 1048576, kNow),
              T + BODY + QStringLiteral("正在发送语音zu：1.00MB</div>") + bar.arg(QStringLiteral("1.00MB")));
}

// The token decides: with one the block becomes the panel, whatever the success flag says.
TEST(VoiceBlocks, SentStateShowsThePanelOfTheToken) {
    // A complete [vm]...[/vm] pair wins over the flag: the first row has success 0 and still shows
    // a panel, with 1500 ms rounded up to 2 seconds. With one of the two tags missing there is no
    // token, and the flag picks the sent or the failed text.
    struct Case {
        const char* reply;
        int success;
        QString expected;
    } cases[] = {
        {"+OK [vm]88|abc|1500[/vm]", 0,
         QStringLiteral("我 ") + T + QStringLiteral(" <div style='font-size:14dpt;color:#000000;margin-left:10px;'>") +
             panel(73, QStringLiteral("88|abc|1500"), 2) + QStringLiteral("</div>")},
        {"[vm]6000[/vm]", 1,
         QStringLiteral("我 ") + T + QStringLiteral(" <div style='font-size:14dpt;color:#000000;margin-left:10px;'>") +
             panel(89, QStringLiteral("6000"), 6) + QStringLiteral("</div>")},
        {"+OK 5", 1, T + BODY + QStringLiteral(" 语音zu发送完毕！</div>")},
        {"[vm]1500", 0, T + BODY + QStringLiteral("语音zu发送未成功！</div>")},
        {"1500[/vm]", 1, T + BODY + QStringLiteral(" 语音zu发送完毕！</div>")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SetVoiceSentState(4, c.success, QString::fromUtf8(c.reply), QStringLiteral("我"), kNow).toStdString(),
                  c.expected.toStdString())
            << c.reply;
}

// Seconds round up, so 1 ms already counts as 1 and 6001 ms as 7. In these rows the width starts
// at 65 and grows by 4 per second up to 6 (65 + 24 = 89), then by 1 per second: 7 gives 90 and 60
// gives 89 + 54 = 143.
TEST(VoiceBlocks, SecondsAndWidths) {
    struct Case {
        int ms, seconds, width;
    } cases[] = {{0, 0, 65}, {1, 1, 69}, {1000, 1, 69}, {1500, 2, 73}, {6000, 6, 89}, {6001, 7, 90}, {60000, 60, 143}};
    for (const auto& c : cases) {
        EXPECT_EQ(VoiceSeconds(c.ms), c.seconds) << c.ms;
        EXPECT_EQ(VoicePanelWidth(c.seconds), c.width) << c.ms;
    }
    // No "|": the whole token is the length.
    EXPECT_TRUE(VoicePanel(QStringLiteral("7000")).contains(QStringLiteral("width:90px")));
}

// No name, and a name or token that would break out of the attribute or open tags.
TEST(VoiceBlocks, NameAndTokenAreEscaped) {
    // An empty name still leaves the space that separates it from the next part.
    EXPECT_TRUE(
        SetVoiceSentState(1, 1, QStringLiteral("[vm]1000[/vm]"), QString(), kNow).startsWith(QStringLiteral(" ") + T));
    // The quote in the token would end the single-quoted action-data attribute and add a handler
    // of its own. The length still comes from the part after the bar.
    const QString html =
        SetVoiceSentState(1, 1, QStringLiteral("[vm]x' onclick='alert(1)<b>|1000[/vm]"), QStringLiteral("<i>me"), kNow);
    EXPECT_TRUE(html.startsWith(QStringLiteral("&lt;i&gt;me ")));
    EXPECT_TRUE(html.contains(QStringLiteral("action-data='x&#39; onclick=&#39;alert(1)&lt;b&gt;|1000'")));
    EXPECT_FALSE(html.contains(QStringLiteral("<b>")));
}

namespace {

// An open failure gives an empty string, which the caller asserts on before it builds pages that
// would have no script.
QString voiceScript() {
    QFile f(QStringLiteral(":/js/687.js"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Navigation is asynchronous and the previous page may still report itself complete, so the
// address must match as well as the ready state. The url goes unescaped into a single-quoted
// script string and must not contain a quote.
bool load(CKemHtmlView& view, const QString& url) {
    view.Navigate(QUrl(url));
    return testsupport::waitUntil(
        [&] {
            return evalJs(&view, "document.readyState === 'complete' && location.href === '" + url + "'", 5000)
                .toBool();
        },
        30000);
}

} // namespace

// In the chat display's page (a host without OA_SMS) a click plays the token, a second stops;
// on an OA page an old client gets the warning, a current one gets playable panels.
TEST(VoiceBlocks, PanelsPlayAndStopThroughTheHost) {
    const QString script = voiceScript();
    ASSERT_FALSE(script.isEmpty());
    // The apostrophe is escaped in the markup, yet the click must hand the host the raw token
    // again.
    const QString sent =
        SetVoiceSentState(1, 1, QStringLiteral("+OK [vm]12|a'b|1500[/vm]"), QStringLiteral("me"), kNow);
    // The script follows the panel in the body, so the panel already exists when the script runs.
    const QString page = QStringLiteral("<html><body>") + sent + QStringLiteral("<script>") + script +
                         QStringLiteral("</script></body></html>");
    QString downloadPanel = sent;
    // The OA page starts with download panels, so finding play at the end shows that the script
    // changed them.
    downloadPanel.replace(QStringLiteral("action-type='play'"), QStringLiteral("action-type='download'"));
    const QString oaPage = QStringLiteral("<html><body>") + downloadPanel + QStringLiteral("<script>") + script +
                           QStringLiteral("</script></body></html>");
    testsupport::FakeWebServer oa;
    oa.serve("/chat.html", 200, page.toStdString(), "text/html; charset=utf-8");
    oa.serve("/oa.html", 200, oaPage.toStdString(), "text/html; charset=utf-8");
    QStringList calls;
    CKemHtmlView view(testsupport::ViewServer(oa.baseUrl()));
    view.AddExternal(QStringLiteral("PlayVoiceMsg"), [&](const QJsonArray& args) {
        calls << QStringLiteral("play:") + args[0].toString();
        return QJsonValue();
    });
    view.AddExternal(QStringLiteral("StopVoiceMsg"), [&](const QJsonArray& args) {
        calls << QStringLiteral("stop:") + args[0].toString();
        return QJsonValue();
    });
    view.resize(400, 300);
    view.show();
    ASSERT_TRUE(load(view, oa.url(QStringLiteral("/chat.html"))));
    const QString status = QStringLiteral("document.querySelector(\"[un='voiceStatus']\").className");
    EXPECT_EQ(evalJs(&view, status).toString(), QStringLiteral("icoVoice"));
    evalJs(&view, "document.querySelector('.vmPanel').click(); true");
    // The calls reach the host asynchronously, so the test waits for the expected count before it
    // compares.
    ASSERT_TRUE(testsupport::waitUntil([&] { return calls.size() == 2; }));
    // Playing stops any playback first.
    EXPECT_EQ(calls, (QStringList{"stop:", "play:12|a'b|1500"}));
    EXPECT_EQ(evalJs(&view, status).toString(), QStringLiteral("icoVoicePlaying"));
    evalJs(&view, "document.querySelector('.vmPanel').click(); true");
    ASSERT_TRUE(testsupport::waitUntil([&] { return calls.size() == 3; }));
    EXPECT_EQ(calls.last(), QStringLiteral("stop:"));
    EXPECT_EQ(evalJs(&view, status).toString(), QStringLiteral("icoVoice"));

    // An OA page asks the client's version.
    QString version = QStringLiteral("20120101");
    // OA_SMS is added only now because the chat page above had to see a host without it. The
    // lambda holds version by reference, so the later assignment changes the answer for the next
    // load.
    view.AddExternal(QStringLiteral("OA_SMS"), [&](const QJsonArray& args) {
        return QJsonValue(args[0].toString() == QStringLiteral("GET_VERSION") ? version : QString());
    });
    ASSERT_TRUE(load(view, oa.url(QStringLiteral("/oa.html"))));
    EXPECT_EQ(evalJs(&view, "document.querySelectorAll('.vmPanel').length").toInt(), 0);
    version = QStringLiteral("20151209");
    // The query makes the address differ from the page already shown; with the same address load()
    // could succeed at once on the old document.
    ASSERT_TRUE(load(view, oa.url(QStringLiteral("/oa.html")) + QStringLiteral("?again")));
    EXPECT_EQ(evalJs(&view, "document.querySelector('.vmPanel').getAttribute('action-type')").toString(),
              QStringLiteral("play"));
}
