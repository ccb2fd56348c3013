#pragma once

// A signed-in session against the fake messaging server, for tests of the conversations: an
// application object with its session socket bound on loopback, a session window, a user
// database in a temporary program folder, a few directory records, a recording main window
// (with a fake tray) and recording conversation windows, and a recording sound player.

#include "chat/chat.h"
#include "chat/conversation_window_factory.h"
#include "chat/group_chat.h"
#include "fake_messaging_server.h"
#include "fake_tray.h"
#include "session/message.h"
#include "app/app.h"
#include "core/main_window_link.h"
#include "skin/tray_icon.h"
#include "temp_program_folder.h"

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <memory>

namespace testsupport {

// A chat window that writes down every operation the session calls, as "name:arguments".
class RecordingChat : public CChat {
public:
    using CChat::CChat;
    QStringList calls;
    int nextSlot = 0;

    intptr_t onMessage(platform::Message& message) override;
    // Without panels: the window takes its queue once shown, as if its display page had loaded.
    bool OnInitDialog() override;
    void ShowAndFlash() override;
    void ShowReceivedMessage(const QString& html, const QString& timeText) override;
    void ShowSystemMessage(const QString& html) override;
    void ShowUnsentNotice(const QString& html) override;
    void ShowRedNotice(const QString& text) override;
    void ShowTransferLine(const QString& block) override;
    void OnShake(int shake, const QString& text) override;
    void ShowFileOffer(const CFileOffer& offer) override;
    void ShowOfflineFileOffer(int slot, const QString& timeText) override;
    int StartOfflineFileDownload(uint32_t sendId, const QString& name, uint64_t size) override;
    int StartAttachmentDownload(const QString& id, const QString& name, uint64_t size) override;
    void InsertScreenCapture() override;
    void OnVoiceCallRequest(uint32_t id) override;
    void OnVoiceCallCancelled(uint32_t id) override;
    void OnVoiceCallRejected(uint32_t id) override;
    void OnPeerStoppedVoiceCall(uint32_t id) override;
    void OnPeerLeftVoiceCall(uint32_t id) override;
    void OnPeerBusy(uint32_t id) override;
    void OnVoiceCallAccepted(uint32_t id, uint32_t port1, uint32_t port2, const QString& address) override;
    void OnRemoteAssistStart(const QString& addresses, uint32_t port, int level, const QString& token) override;
    void OnRemoteAssistStopped() override;
    void OnRemoteAssistCancelled() override;
    void OnRemoteAssistAccepted() override;
    void HangUpIfInCall() override;
    void OnLanguageChanged() override;

    // The calls that start with prefix.
    QStringList callsStarting(const QString& prefix) const;
};

class RecordingGroupChat : public CGroupChat {
public:
    using CGroupChat::CGroupChat;
    QStringList calls;
    // Outlives the window: what happened as it went.
    QStringList* log = nullptr;
    void ShowAndFlash() override;
    void StartRefreshTimer(const QString& a, const QString& b) override;
    // No modal box in tests: recorded, then the window closes.
    void OnGroupDeleted() override;
    void OnLanguageChanged() override;
};

class RecordingWindowFactory : public ConversationWindowFactory {
public:
    using ConversationWindowFactory::ConversationWindowFactory;
    CChat* NewChat() override;
    CGroupChat* NewGroupChat(QWidget* sessionWindow) override;
    QList<QPointer<RecordingChat>> chats;
    QList<QPointer<RecordingGroupChat>> groups;
    QStringList groupLog;
};

class RecordingMainWindow : public MainWindowLink {
public:
    RecordingMainWindow();
    ~RecordingMainWindow() override;

    QObject* EventTarget() override { return &target; }
    // Takes the events the real main window hands on; the rest are only received.
    class Target : public platform::MessageObject {
    public:
        std::function<void(platform::Message&)> onEvent;
        intptr_t onMessage(platform::Message& m) override {
            if (onEvent)
                onEvent(m);
            return 0;
        }
    };
    void ShowLoginPending() override {}
    void SetLoggingIn(int) override {}
    void OnSwitchUser() override { calls << QStringLiteral("switchUser"); }
    void ShowVersionNotice() override {}
    CTrayIcon* TrayIcon() override { return &tray; }
    void NotifyRecentChanged() override { calls << QStringLiteral("recentChanged"); }
    void RefreshImGroup() override { calls << QStringLiteral("refreshImGroup"); }
    void NewMessageRemind(int id) override { calls << QStringLiteral("remind:%1").arg(id); }
    void CancelMessageRemind(int id) override { calls << QStringLiteral("cancelRemind:%1").arg(id); }
    void ShowSms(int flag) override { calls << QStringLiteral("showSms:%1").arg(flag); }
    int GetOwnStatus() const override { return status; }

    Target target;
    QWidget trayOwner;
    FakeTrayIcon::State trayState;
    CTrayIcon tray;
    QStringList calls;
    int status = 0;
};

class ConversationFixture {
public:
    static constexpr int kOwnUid = 100;
    static constexpr int kAlice = 200;
    static constexpr int kBob = 201;
    static constexpr int kGroup = 900;
    static constexpr int kSilentGroup = 901;

    ConversationFixture();
    ~ConversationFixture();

    // Sends a datagram from the fake server to the client's session socket.
    void fromServer(const QByteArray& bytes);
    // A text of type PT_TEXT_IN (or another text type) from a user to the signed-in user.
    static QByteArray text(int16_t type, uint32_t from, uint32_t to, uint32_t serial, const QString& body,
                           uint32_t style = 0x000A0000);
    // Waits until the server received n datagrams of a type.
    bool waitForServer(int16_t type, int n = 1);
    // Waits until the client has handled everything queued for it (its own texts stored and
    // acknowledged); two barrier texts of its own are acknowledged meanwhile.
    void settle();
    // Waits until the history writer committed what was queued and takes its reports (what is
    // shown or queued once it is on disk).
    void takeKept();
    // Waits until the client has read every datagram sent to it (one barrier text acknowledged);
    // what waits for the disk may still wait.
    void barrier();

    // The user database file as a kill would leave it: read under a read lock, so that no commit
    // falls in between; whileLocked runs under the lock too (to take what was acknowledged by then).
    QByteArray databaseAsKilled(const std::function<void()>& whileLocked);
    // The user database replaced by that file, as a run that starts on what the last one left.
    void startOnDatabase(const QByteArray& database);

    RecordingChat* chatOf(int uid) const;

    TempProgramFolder folder;
    FakeMessagingServer server;
    std::unique_ptr<CvantrelProApp> app;
    std::unique_ptr<CMessage> session;
    RecordingMainWindow mainWindow;
    RecordingWindowFactory* windows = nullptr; // owned by the session
    QStringList played;
};

} // namespace testsupport
