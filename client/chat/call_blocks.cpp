/*
 * Builds the Chinese HTML notices that report how a voice or video call with a peer is going. Each
 * public function picks a fixed sentence and passes it to one of two shapes: Appended makes a new
 * block with its own element id, and Rewritten makes content for a block that already exists.
 * Nothing is kept between calls; the result depends on the arguments alone, with the time line
 * formatted from the given moment.
 */
#include "chat/call_blocks.h"

#include "chat/transfer_blocks.h"
#include "core/qn_utility_text.h"

namespace ChatBlocks {
namespace {

// Opens the outer block, writes the time line and opens the body, but closes neither: the closing
// tags have to come with the text, which is why the sentences below carry them.
QString Appended(const QString& elementId, const QString& text, const QDateTime& now) {
    return BlockOpening(elementId, QStringLiteral("color: ForestGreen;")) + CQNUtility::GetCurrentTimeText(now) +
           QStringLiteral("<BR>") + BodyOpening() + text;
}

// For example, the prefix "VIDEO" and the id 7 give "VIDEO7"; a caller must use the same id again
// to find the element later.
QString Numbered(const char* prefix, int32_t id) {
    return QLatin1String(prefix) + QString::number(id);
}

// Every notice after a request shares the one id.
QString Notice(const QString& text, const QDateTime& now) {
    return Appended(QStringLiteral("AUDIO"), text, now);
}

// No block opening here, because the result is placed inside an element that has one already.
QString Rewritten(const QString& text, const QDateTime& now) {
    return CQNUtility::GetCurrentTimeText(now) + BodyOpening() + text;
}

} // namespace

QString RecvAudioElement(int32_t id) {
    return Numbered("RECV_AUDIO", id);
}

QString RecvVideoElement(int32_t id) {
    return Numbered("RECV_VIDEO", id);
}

QString VideoElement(int32_t id) {
    return Numbered("VIDEO", id);
}

QString ShowVoiceCallRequestBlock(int32_t id, const QDateTime& now) {
    return Appended(Numbered("AUDIO", id),
                    QStringLiteral("您向对方请求进行语音通话。") + QStringLiteral("</div>") + QStringLiteral("</div>"),
                    now);
}

QString ShowIncomingVoiceCallBlock(int32_t id, const QDateTime& now) {
    return Appended(RecvAudioElement(id),
                    QStringLiteral("对方请求与您进行语音通话。") + QStringLiteral("</div>") + QStringLiteral("</div>"),
                    now);
}

QString SetPeerCancelledCallState(int32_t, const QDateTime& now) {
    // The id stays unnamed in these functions because the text does not depend on it.
    return Notice(QStringLiteral("对方取消了语音通话请求！</div>"), now);
}

QString SetPeerRefusedCallState(int32_t, const QDateTime& now) {
    return Notice(QStringLiteral("对方拒绝语音通话！</div>"), now);
}

QString SetPeerAcceptedCallState(int32_t, const QDateTime& now) {
    return Notice(QStringLiteral("对方同意语音通话！") + QStringLiteral("</div>"), now);
}

QString SetPeerHungUpState(int32_t, const QDateTime& now) {
    return Notice(QStringLiteral("对方已退出语音通话！</div>"), now);
}

QString SetPeerLeftCallState(int32_t, const QDateTime& now) {
    return Notice(QStringLiteral("对方已退出语音通话！</div>"), now);
}

QString SetPeerBusyState(int32_t, const QDateTime& now) {
    return Notice(QStringLiteral("对方正在语音通话中请稍后再拨！</div>"), now);
}

QString SetCallCancelledState(int32_t, const QDateTime& now) {
    return Notice(QStringLiteral("您取消了语音通话请求！</div>"), now);
}

QString SetCallRefusedState(int32_t, const QDateTime& now) {
    return Notice(QStringLiteral("您拒绝了对方的语音通话请求！</div>"), now);
}

QString SetCallAcceptedState(int32_t, const QDateTime& now) {
    return Notice(QStringLiteral("您同意了对方的语音通话请求。"), now);
}

QString SetCallLeftState(int32_t, const QDateTime& now) {
    return Notice(QStringLiteral("您已退出语音通话！</div>"), now);
}

QString SetVideoCancelledState(int32_t, const QDateTime& now) {
    return Rewritten(QStringLiteral("您取消了视频请求！</div>"), now);
}

QString SetAcceptedCallLeftState(int32_t, const QDateTime& now) {
    return Rewritten(QStringLiteral("您已退出语音通话！</div>"), now);
}

QString SetAcceptedVideoEndedState(int32_t, const QDateTime& now) {
    return Rewritten(QStringLiteral("您已断开视频连接！</div>"), now);
}

QString SetVideoEndedState(int32_t, const QDateTime& now) {
    return Rewritten(QStringLiteral("您已断开视频连接！</div>"), now);
}

QString SetVideoRefusedState(int32_t, const QDateTime& now) {
    return Rewritten(QStringLiteral("您拒绝了视频请求！</div>"), now);
}

QString SetVideoAcceptedState(int32_t id, const QDateTime& now) {
    // The id is needed twice: for 5 the link calls external.RecvVideoStop(5) when clicked and is
    // itself the element IDSTOP5, so that several video blocks on one page keep their links apart.
    const QString n = QString::number(id);
    return Rewritten(QStringLiteral("您同意了视频请求！") +
                         QStringLiteral("<a href='javascript:;' onclick ='external.RecvVideoStop(") + n +
                         QStringLiteral(")' id='IDSTOP") + n + QStringLiteral("'>断开视频连接</a>") +
                         QStringLiteral("</div>"),
                     now);
}

} // namespace ChatBlocks
