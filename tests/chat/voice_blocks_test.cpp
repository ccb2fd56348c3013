// The voice-message block and panel, written out by hand.

#include "chat/voice_blocks.h"

#include <QDateTime>
#include <gtest/gtest.h>

using namespace ChatBlocks;

namespace {

const QDateTime kNow(QDate(2015, 12, 9), QTime(7, 57, 9));
const QString T = QStringLiteral("2015-12-09  07:57:09");
const QString BODY = QStringLiteral("<div  style='font-family: 宋体;font-size:12;color: Black;margin-left:10px;'>");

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
    const QString bar =
        QStringLiteral("<div id = 'PROGRESS_OFFLINE_SEND_9_TITLE'>速度：0KB/S     0KB/%1 </div>"
                       "<div id = 'PROGRESS_OFFLINE_SEND_9_DIV'style='width: 300px; height: 4px; border:1px teal "
                       "solid;padding:1px;'><div id = 'PROGRESS_OFFLINE_SEND_9'style='width: 1%; "
                       "background-color: limegreen;margin:0px;border:1px'></div></div>");
    EXPECT_EQ(SetVoiceUploadingState(9, 512, kNow),
              T + BODY + QStringLiteral("正在发送语音zu： 0.50KB</div>") + bar.arg(QStringLiteral("512.00B")));
    EXPECT_EQ(SetVoiceUploadingState(9, 1048576, kNow),
              T + BODY + QStringLiteral("正在发送语音zu：1.00MB</div>") + bar.arg(QStringLiteral("1.00MB")));
}

// The token decides: with one the block becomes the panel, whatever the success flag says.
TEST(VoiceBlocks, SentStateShowsThePanelOfTheToken) {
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
    EXPECT_TRUE(
        SetVoiceSentState(1, 1, QStringLiteral("[vm]1000[/vm]"), QString(), kNow).startsWith(QStringLiteral(" ") + T));
    const QString html =
        SetVoiceSentState(1, 1, QStringLiteral("[vm]x' onclick='alert(1)<b>|1000[/vm]"), QStringLiteral("<i>me"), kNow);
    EXPECT_TRUE(html.startsWith(QStringLiteral("&lt;i&gt;me ")));
    EXPECT_TRUE(html.contains(QStringLiteral("action-data='x&#39; onclick=&#39;alert(1)&lt;b&gt;|1000'")));
    EXPECT_FALSE(html.contains(QStringLiteral("<b>")));
}
