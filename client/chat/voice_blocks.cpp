/*
 * Builds HTML strings for a voice message and keeps no state between calls. The send block is the
 * only piece here with the outer element and its id; the uploading and sent states return inner
 * HTML to put inside it, so it has to be in the page first. The sent state searches the server's
 * reply for a token and passes it to the panel builder, which works out duration and width from
 * it.
 */
#include "chat/voice_blocks.h"

#include "chat/transfer_blocks.h"
#include "core/html_sanitiser.h"
#include "core/qn_utility_text.h"
#include "core/text_conversions.h"

namespace ChatBlocks {

// The id prefix is the one for offline file sends, so a voice id must not equal that of an offline
// send in the same page. The two closing tags end the body, then the block.
QString ShowVoiceSendBlock(int32_t id, const QDateTime& now) {
    return BlockOpening(QLatin1String(kOfflineSendSpan) + QString::number(id), QStringLiteral("color: ForestGreen;")) +
           CQNUtility::GetCurrentTimeText(now) + QStringLiteral("<BR>") + BodyOpening() +
           QStringLiteral("开始发送语音zu") + QStringLiteral("</div>") + QStringLiteral("</div>");
}

QString SetVoiceUploadingState(int32_t id, uint64_t size, const QDateTime& now) {
    // The integer division is zero below 1048576 bytes and so picks the unit: 1572864 bytes show
    // as 1.50MB, 512 bytes as 0.50KB.
    return CQNUtility::GetCurrentTimeText(now) + BodyOpening() +
           (size / 1048576 ? QStringLiteral("正在发送语音zu：%1MB").arg(size / 1048576.0, 0, 'f', 2)
                           : QStringLiteral("正在发送语音zu： %1KB").arg(size / 1024.0, 0, 'f', 2)) +
           QStringLiteral("</div>") + ProgressBar(QStringLiteral("PROGRESS_OFFLINE_SEND_") + QString::number(id), size);
}

// A started second counts as whole: 1500 ms gives 2, 2000 ms gives 2.
int VoiceSeconds(int32_t milliseconds) {
    return milliseconds / 1000 + (milliseconds % 1000 ? 1 : 0);
}

// Grows 4 pixels a second up to six seconds, then 1 pixel a second. The two formulas meet without
// a jump: 6 gives 89, 7 gives 90.
int VoicePanelWidth(int seconds) {
    return seconds <= 6 ? 65 + 4 * seconds : 83 + seconds;
}

QString VoicePanel(const QString& token) {
    // Without a "|" lastIndexOf gives -1, so the whole token is parsed as the length.
    const int seconds = VoiceSeconds(StringToInt(token.mid(token.lastIndexOf(QLatin1Char('|')) + 1)));
    // The width is filled in before the token is appended, so a "%1" inside the token stays as it
    // is.
    return QStringLiteral("<div class='vmPanel vmYou' style='width:%1px' action-data='").arg(VoicePanelWidth(seconds)) +
           EscapeHtml(token) + QStringLiteral("'") + QStringLiteral("\t\t\t\t\t\t") +
           QStringLiteral("action-type='play'  title='点击播放'><div class='vmContent'><span class='icoVoice' "
                          "un='voiceStatus'></span>") +
           QString::number(seconds) + QStringLiteral("\"") + QStringLiteral("</div></div></div>");
}

QString SetVoiceSentState(int32_t, int success, const QString& reply, const QString& userName, const QDateTime& now) {
    const QString time = CQNUtility::GetCurrentTimeText(now);
    QString token;
    // The token decides, and success only chooses the text when there is none.
    if (!CQNUtility::ExtractBetween(reply, QStringLiteral("[vm]"), QStringLiteral("[/vm]"), token))
        return time + BodyOpening() +
               (success ? QStringLiteral(" 语音zu发送完毕！") : QStringLiteral("语音zu发送未成功！")) +
               QStringLiteral("</div>");
    return EscapeHtml(userName) + QStringLiteral(" ") + time +
           QStringLiteral(" <div style='font-size:14dpt;color:#000000;margin-left:10px;'>") + VoicePanel(token) +
           QStringLiteral("</div>");
}

// Picture 692 holds four strips 38 pixels apart, matching the panel's height: left and right parts
// for vmYou, then for vmMe.
QString VoicePanelStyles() {
    return QStringLiteral(".vmPanel{padding-left:9px;margin:10px 0;height:38px;line-height:38px;cursor:pointer;}"
                          ".vmYou{background:url(692) no-repeat left top;}"
                          ".vmMe{background:url(692) no-repeat left -76px;}"
                          ".vmContent{font-size:12px;font-weight:bold;text-align:right;padding-right:10px;}"
                          ".vmYou .vmContent{background:url(692) no-repeat right -38px;color:#668A0D;}"
                          ".vmMe .vmContent{background:url(692) no-repeat right -114px;color:#9e9e9e;}"
                          ".icoVoice,.icoVoiceDown,.icoVoicePlaying{float:left;width:32px;height:32px;margin-top:4px;}"
                          ".icoVoice{background:url(690) no-repeat;}"
                          ".icoVoiceDown{background:url(689) no-repeat;}"
                          ".icoVoicePlaying{background:url(693) no-repeat;}"
                          ".vmMe .icoVoicePlaying{background:url(691) no-repeat;}");
}

} // namespace ChatBlocks
