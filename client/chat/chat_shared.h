#pragma once

// What the conversation windows share among themselves for the whole run: the last shake to each
// peer, so that a window closed and opened again keeps the shake limit, the one recording and
// one call the program allows at a time (the main panel's voice recorder shares them too), and
// what they are made with: the media parts of the call and assistance panels, the user cards of
// the member panel and the context of their browser views. The application holds it; the
// session's window factory hands it to every window it makes.

#include "chat/chat_window_rules.h"
#include "core/struct_msg.h"
#include "directory/member_info.h"
#include "media/media_parts.h"
#include "webview/view_context.h"

#include <QList>
#include <memory>

struct ChatVoiceShared;

class ChatShared {
public:
    // The voice state makes the program's own recorder for a new recording.
    ChatShared(MediaParts media, CMemberInfo::CardFactory cards, ViewContext views);
    ~ChatShared();
    ChatShared(const ChatShared&) = delete;
    ChatShared& operator=(const ChatShared&) = delete;

    // The shake limit over the shakes of the whole run, read with the window's clock.
    chatrules::ShakeLimit Shakes(chatrules::TickClock clock) { return {m_shakeRecords, std::move(clock)}; }
    // At most one recording and one call at a time, whichever window or panel holds them.
    ChatVoiceShared& Voice() { return *m_voice; }
    // The engine, sharer and viewer a window's panels are made with; a window made afterwards
    // takes what is here then.
    MediaParts& Media() { return m_media; }
    CMemberInfo::CardFactory& Cards() { return m_cards; }
    // What the windows' browser views are made with.
    const ViewContext& Views() const { return m_views; }

private:
    QList<SHACK_RECORD> m_shakeRecords;
    std::unique_ptr<ChatVoiceShared> m_voice;
    MediaParts m_media;
    CMemberInfo::CardFactory m_cards;
    ViewContext m_views;
};
