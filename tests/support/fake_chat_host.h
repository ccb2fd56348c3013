#pragma once

// A chat host that holds what the application would and records what the windows ask of it:
// the folders they work in and the settings dialog they open. Tests that run without the
// application object make their chat windows with one, with the session's services it holds
// (Services(): the user's record, a log, a socket and a user database on databasePath, none unless
// a test sets one), its directory, the queues it holds in the session's place (Queues()), its
// settings (written to settingsPath, none unless a test sets one) and what the windows share
// (shared).

#include "chat/chat_host.h"
#include "chat/chat_queues.h"
#include "chat/chat_shared.h"
#include "core/client_info.h"
#include "core/log_file.h"
#include "core/record_arrays.h"
#include "core/session_services.h"
#include "core/settings_store.h"
#include "core/user_database.h"
#include "directory/directory_model.h"
#include "directory/member_info.h"
#include "media/far_ctrl_server.h"
#include "media/far_screen_client.h"
#include "media/media_parts.h"
#include "support/view_server.h"
#include "transport/client_socket.h"
#include "transport/socket_communication_array.h"
#include "transport/thread_control_data.h"

#include <QImage>
#include <QList>
#include <QString>
#include <memory>

namespace testsupport {

struct FakeChatHost : ChatHost {
    FakeChatHost() : socket(threadControl, traffic) {}

    MainWindowLink* GetMainWindow() const override { return nullptr; }
    CUserRecord* FindUserRecord(int uid) const override { return users.FindByUid(uid); }
    CGroupRecord* FindGroupRecord(int groupId) const override { return groups.FindById(groupId); }
    QString DataFolder() const override { return dataFolder; }
    QString DocumentsFolder() const override { return documentsFolder; }
    int64_t MaxUploadSize() const override { return 0; }
    QImage DefaultAvatar(int kind) const override { return images[kind]; }
    FileSendThreadLink* PSendThread() const override { return nullptr; }
    FileRecvThreadLink* PRecvThread() const override { return nullptr; }
    void ShowSetupDialog(QWidget* parent, int initialPage) override {
        setupParent = parent;
        setupPage = initialPage;
    }
    ChatQueues Queues() { return {pendingEvents, resendQueue, storedTexts}; }
    SessionServices Services() { return {clientInfo, log, socket, database}; }

    CThreadControlData threadControl{};
    TrafficCounters traffic;
    CClientInfo clientInfo;
    CLogFile log;
    CClientSocket socket;
    CSocketCommunicationArray resendQueue;
    // The user's database file; the user's record says whose it is.
    QString databasePath;
    UserDatabase database{{[this] { return clientInfo.GetUid(); }, [this](int) { return databasePath; }, {}, &log}};
    CUserRecordArray users;
    CGroupRecordArray groups;
    DirectoryModel directory;
    QString settingsPath;
    SettingsStore settings{[this] { return settingsPath; }};
    CSetupData& setup = settings.Live();
    CSetupData& setupPages = settings.Stored();
    QString dataFolder;
    QString documentsFolder;
    QList<STRUCT_MSG> pendingEvents;
    ChatQueues::StoredTexts storedTexts;
    // No sharer and no viewer (a remote-assistance start fails and says so), the engine library
    // beside the test program, blank user cards.
    ChatShared shared{MediaParts{MediaParts::Program({}).engine, [](const CClientSocket&) { return nullptr; },
                                 [] { return nullptr; }},
                      [] { return CMemberInfo::BlankCard(); }, testsupport::ViewServer()};
    QImage images[8];

    QWidget* setupParent = nullptr;
    int setupPage = 0;
};

} // namespace testsupport
