#pragma once

// Makes the conversation windows the session opens, each with the hosts, the session's services,
// the directory, queues, settings and shared state the factory was made with; tests install one
// that makes recording windows.

#include "chat/chat_queues.h"
#include "core/session_services.h"

class CChat;
class ChatShared;
class DirectoryModel;
class CGroupChat;
class ChatHost;
class MediaHost;
class SettingsStore;
class QWidget;

class ConversationWindowFactory {
public:
    ConversationWindowFactory(ChatHost& host, MediaHost& media, SessionServices services, DirectoryModel& directory,
                              ChatQueues queues, SettingsStore& settings, ChatShared& shared)
        : m_host(host), m_media(media), m_services(services), m_directory(directory), m_queues(queues),
          m_settings(settings), m_shared(shared) {}
    virtual ~ConversationWindowFactory() = default;
    virtual CChat* NewChat();
    virtual CGroupChat* NewGroupChat(QWidget* sessionWindow);

protected:
    ChatHost& m_host;
    MediaHost& m_media;
    SessionServices m_services;
    DirectoryModel& m_directory;
    ChatQueues m_queues;
    SettingsStore& m_settings;
    ChatShared& m_shared;
};
