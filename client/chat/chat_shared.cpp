/*
 * Builds the shared state, whose voice part makes a new recorder at each call.
 */
#include "chat/chat_shared.h"

#include "chat/chat_voice.h"
#include "media/voice_msg_recorder.h"

ChatShared::ChatShared(MediaParts media, CMemberInfo::CardFactory cards, ViewContext views)
    : m_voice(std::make_unique<ChatVoiceShared>()), m_media(std::move(media)), m_cards(std::move(cards)),
      m_views(std::move(views)) {
    m_voice->m_makeRecorder = [](QWidget* owner) {
        return std::make_unique<CVoiceMsgRecorder>(CVoiceMsgRecorder::PlainBoxOver(owner));
    };
}

// Defined where ChatVoiceShared is complete, as the unique_ptr must delete it.
ChatShared::~ChatShared() = default;
