#pragma once

// Makes the conversation windows the session opens; tests install one that makes recording
// windows.

class CChat;
class CGroupChat;
class QWidget;

class ConversationWindowFactory {
public:
    virtual ~ConversationWindowFactory() = default;
    virtual CChat* NewChat();
    virtual CGroupChat* NewGroupChat(QWidget* sessionWindow);
};
