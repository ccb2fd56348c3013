#pragma once

// The HTML of a voice message sent from a one-to-one conversation: the transfer block while it
// is uploaded and, once the server has answered with a voice token, the playable voice panel
// that the voice-message script (resource 687) brings to life. The sender's name and the token
// are HTML-escaped.

#include <QDateTime>
#include <QString>
#include <cstdint>

namespace ChatBlocks {

// Appended when recording ends: block OFFLINE_SENDSPAN + id.
QString ShowVoiceSendBlock(int32_t id, const QDateTime& now = QDateTime::currentDateTime());
// The block's inner HTML while uploading, with its progress bar.
QString SetVoiceUploadingState(int32_t id, uint64_t size, const QDateTime& now = QDateTime::currentDateTime());
// The block's inner HTML once the upload has ended: the voice panel when the reply holds a token
// "[vm]...[/vm]" (whatever the success flag says), else the success or failure text. userName is
// the signed-in user's name (empty when there is none).
QString SetVoiceSentState(int32_t id, int success, const QString& reply, const QString& userName,
                          const QDateTime& now = QDateTime::currentDateTime());

// The panel of one voice token, whose text after its last "|" is the length in milliseconds.
QString VoicePanel(const QString& token);
// Whole seconds, rounded up, and the panel width in pixels for a length in milliseconds.
int VoiceSeconds(int32_t milliseconds);
int VoicePanelWidth(int seconds);

// The style rules of the panels, for pages that show them; pictures by resource id relative to
// the page's own built-in address.
QString VoicePanelStyles();

} // namespace ChatBlocks
