#pragma once

// Makes the conversation windows the session opens, each with the hosts the factory was made
// with; tests install one that makes recording windows.

class CChat;
class CGroupChat;
class ChatHost;
class MediaHost;
class QWidget;

class ConversationWindowFactory {
public:
    ConversationWindowFactory(ChatHost& host, MediaHost& media) : m_host(host), m_media(media) {}
    virtual ~ConversationWindowFactory() = default;
    virtual CChat* NewChat();
    virtual CGroupChat* NewGroupChat(QWidget* sessionWindow);

protected:
    ChatHost& m_host;
    MediaHost& m_media;
};
