// The call-state notices, written out by hand.

#include "chat/call_blocks.h"
#include "support/chat_block_texts.h"

#include <QDateTime>
#include <functional>
#include <gtest/gtest.h>

using namespace ChatBlocks;

namespace {

using testsupport::blocks::BODY;
using testsupport::blocks::kNow;
using testsupport::blocks::T;

// The opening that the voice call notices share: a div with the given id, the time text, a line
// break and the body's opening. The div is left open, so each row adds its own sentence and
// closing tags.
QString appended(const QString& id) {
    return QStringLiteral("<div ID = ") + id +
           QStringLiteral(" style='font-family: 宋体;font-size:12;color: ForestGreen;'>") + T + QStringLiteral("<BR>") +
           BODY;
}

// The builder is kept as a function and called in the loop, so a mismatch is reported under its
// row's name.
struct Case {
    const char* name;
    std::function<QString()> build;
    QString expected;
};

} // namespace

TEST(CallBlocks, EveryBuilderWritesItsNotice) {
    // The state notices carry the bare id AUDIO even though their builders are given call 7. The
    // two request notices have the number in theirs, AUDIO7 and RECV_AUDIO7, which tells one
    // call's request from another's.
    const QString audio = appended(QStringLiteral("AUDIO"));
    // Closing tags are spelt out row by row because they differ: the requests close two divs, most
    // state notices one. The rows that begin with T + BODY have no div with an id of their own. In
    // the accepted video notice the number appears twice, in the RecvVideoStop call and in the
    // link's id.
    const Case cases[] = {
        {"ShowVoiceCallRequestBlock", [] { return ShowVoiceCallRequestBlock(7, kNow); },
         appended(QStringLiteral("AUDIO7")) + QStringLiteral("您向对方请求进行语音通话。</div></div>")},
        {"ShowIncomingVoiceCallBlock", [] { return ShowIncomingVoiceCallBlock(7, kNow); },
         appended(QStringLiteral("RECV_AUDIO7")) + QStringLiteral("对方请求与您进行语音通话。</div></div>")},
        {"SetPeerCancelledCallState", [] { return SetPeerCancelledCallState(7, kNow); },
         audio + QStringLiteral("对方取消了语音通话请求！</div>")},
        {"SetPeerRefusedCallState", [] { return SetPeerRefusedCallState(7, kNow); },
         audio + QStringLiteral("对方拒绝语音通话！</div>")},
        {"SetPeerAcceptedCallState", [] { return SetPeerAcceptedCallState(7, kNow); },
         audio + QStringLiteral("对方同意语音通话！</div>")},
        {"SetPeerHungUpState", [] { return SetPeerHungUpState(7, kNow); },
         audio + QStringLiteral("对方已退出语音通话！</div>")},
        {"SetPeerLeftCallState", [] { return SetPeerLeftCallState(7, kNow); },
         audio + QStringLiteral("对方已退出语音通话！</div>")},
        {"SetPeerBusyState", [] { return SetPeerBusyState(7, kNow); },
         audio + QStringLiteral("对方正在语音通话中请稍后再拨！</div>")},
        {"SetCallCancelledState", [] { return SetCallCancelledState(7, kNow); },
         audio + QStringLiteral("您取消了语音通话请求！</div>")},
        {"SetCallRefusedState", [] { return SetCallRefusedState(7, kNow); },
         audio + QStringLiteral("您拒绝了对方的语音通话请求！</div>")},
        {"SetCallAcceptedState", [] { return SetCallAcceptedState(7, kNow); },
         audio + QStringLiteral("您同意了对方的语音通话请求。")},
        {"SetCallLeftState", [] { return SetCallLeftState(7, kNow); },
         audio + QStringLiteral("您已退出语音通话！</div>")},
        {"SetAcceptedCallLeftState", [] { return SetAcceptedCallLeftState(7, kNow); },
         T + BODY + QStringLiteral("您已退出语音通话！</div>")},
        {"SetAcceptedVideoEndedState", [] { return SetAcceptedVideoEndedState(7, kNow); },
         T + BODY + QStringLiteral("您已断开视频连接！</div>")},
        {"SetVideoEndedState", [] { return SetVideoEndedState(7, kNow); },
         T + BODY + QStringLiteral("您已断开视频连接！</div>")},
        {"SetVideoRefusedState", [] { return SetVideoRefusedState(7, kNow); },
         T + BODY + QStringLiteral("您拒绝了视频请求！</div>")},
        {"SetVideoAcceptedState", [] { return SetVideoAcceptedState(7, kNow); },
         T + BODY +
             QStringLiteral("您同意了视频请求！<a href='javascript:;' onclick ='external.RecvVideoStop(7)' "
                            "id='IDSTOP7'>断开视频连接</a></div>")},
        {"SetVideoCancelledState", [] { return SetVideoCancelledState(7, kNow); },
         T + BODY + QStringLiteral("您取消了视频请求！</div>")},
    };
    // Compared as std::string, so that a failure prints the text itself.
    for (const auto& c : cases)
        EXPECT_EQ(c.build().toStdString(), c.expected.toStdString()) << c.name;
    // An element's id is its prefix followed directly by the number.
    EXPECT_EQ(RecvAudioElement(7), QStringLiteral("RECV_AUDIO7"));
    // A negative number keeps its sign, so -3 gives RECV_VIDEO-3 and cannot be mixed up with 3.
    EXPECT_EQ(RecvVideoElement(-3), QStringLiteral("RECV_VIDEO-3"));
    EXPECT_EQ(VideoElement(12), QStringLiteral("VIDEO12"));
}
