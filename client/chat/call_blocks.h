#pragma once

// The HTML of the call-state notices of a one-to-one conversation. Appended notices are whole
// blocks (a ForestGreen time line and a black, indented text); the others are the new inner HTML
// of the request block they concern (CallBlockElement says which). Some texts carry fewer
// closing tags than they open, as the peers' clients write them; the display appends each block
// as its own fragment.

#include <QDateTime>
#include <QString>
#include <cstdint>

namespace ChatBlocks {

// Appended blocks.
QString ShowVoiceCallRequestBlock(int32_t id, const QDateTime& now = QDateTime::currentDateTime());
QString ShowIncomingVoiceCallBlock(int32_t id, const QDateTime& now = QDateTime::currentDateTime());
QString SetPeerCancelledCallState(int32_t id, const QDateTime& now = QDateTime::currentDateTime());
QString SetPeerRefusedCallState(int32_t id, const QDateTime& now = QDateTime::currentDateTime());
QString SetPeerAcceptedCallState(int32_t id, const QDateTime& now = QDateTime::currentDateTime());
QString SetPeerHungUpState(int32_t id, const QDateTime& now = QDateTime::currentDateTime());
QString SetPeerLeftCallState(int32_t id, const QDateTime& now = QDateTime::currentDateTime());
QString SetPeerBusyState(int32_t id, const QDateTime& now = QDateTime::currentDateTime());
QString SetCallCancelledState(int32_t id, const QDateTime& now = QDateTime::currentDateTime());
// Both the new content of RECV_AUDIO + id and the block appended after it.
QString SetCallRefusedState(int32_t id, const QDateTime& now = QDateTime::currentDateTime());
QString SetCallAcceptedState(int32_t id, const QDateTime& now = QDateTime::currentDateTime());
QString SetCallLeftState(int32_t id, const QDateTime& now = QDateTime::currentDateTime());
QString SetVideoCancelledState(int32_t id, const QDateTime& now = QDateTime::currentDateTime());

// Rewrites of a request block's content.
QString SetAcceptedCallLeftState(int32_t id, const QDateTime& now = QDateTime::currentDateTime());
QString SetAcceptedVideoEndedState(int32_t id, const QDateTime& now = QDateTime::currentDateTime());
QString SetVideoEndedState(int32_t id, const QDateTime& now = QDateTime::currentDateTime());
QString SetVideoRefusedState(int32_t id, const QDateTime& now = QDateTime::currentDateTime());
QString SetVideoAcceptedState(int32_t id, const QDateTime& now = QDateTime::currentDateTime());

// The element a rewrite goes to: "RECV_AUDIO<id>", "RECV_VIDEO<id>" or "VIDEO<id>".
QString RecvAudioElement(int32_t id);
QString RecvVideoElement(int32_t id);
QString VideoElement(int32_t id);

} // namespace ChatBlocks
