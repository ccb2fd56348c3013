#pragma once

// Makes the conversation windows the session opens, each with the host the factory was made
// with; tests install one that makes recording windows.

class CChat;
class CGroupChat;
class ChatHost;
class QWidget;

class ConversationWindowFactory {
public:
    explicit ConversationWindowFactory(ChatHost& host) : m_host(host) {}
    virtual ~ConversationWindowFactory() = default;
    virtual CChat* NewChat();
    virtual CGroupChat* NewGroupChat(QWidget* sessionWindow);

protected:
    ChatHost& m_host;
};
