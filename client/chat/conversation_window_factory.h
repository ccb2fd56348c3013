#pragma once

// Makes the conversation windows the session opens, each with the hosts, queues and shared state
// the factory was made with; tests install one that makes recording windows.

#include "chat/chat_queues.h"

class CChat;
class ChatShared;
class CGroupChat;
class ChatHost;
class MediaHost;
class QWidget;

class ConversationWindowFactory {
public:
    ConversationWindowFactory(ChatHost& host, MediaHost& media, ChatQueues queues, ChatShared& shared)
        : m_host(host), m_media(media), m_queues(queues), m_shared(shared) {}
    virtual ~ConversationWindowFactory() = default;
    virtual CChat* NewChat();
    virtual CGroupChat* NewGroupChat(QWidget* sessionWindow);

protected:
    ChatHost& m_host;
    MediaHost& m_media;
    ChatQueues m_queues;
    ChatShared& m_shared;
};
