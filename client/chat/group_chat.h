#pragma once

// The organisation-group and discussion window. The conversation lives on the OA web server: the
// window shows the server's message, history and member pages, hands each message to the message
// page, and sends one short notification per message, on which every member's open window reloads
// its message page.

#include "chat/chat_queues.h"
#include "chat/chat_window_rules.h"
#include "core/session_services.h"
#include "platform/messages.h"
#include "platform/timers.h"
#include "skin/cust_dialog.h"

#include <QList>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>

class CChatWrite;
class ChatHost;
class ChatShared;
class COwnerDrawButton;
class CGroupChatDisplay;
class CGroupMemInfo;
class CPngButton;
class CHttpFlieThread;
class SettingsStore;

class CGroupChat : public CCustDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 430;
    static constexpr int kTimerRefresh = 1000;
    static constexpr int kSidePanelWidth = 200;
    enum { KindGroup = 0, KindDiscuss = 1 };

    // The host is what the window asks of the application, `services` the signed-in user's
    // record, socket and database, the queues what it shares with the session, the settings those
    // of the run, `shared` what it shares with the other windows (the shake limit); they outlive
    // the window.
    CGroupChat(ChatHost& host, SessionServices services, ChatQueues queues, SettingsStore& settings, ChatShared& shared,
               QWidget* sessionWindow = nullptr);
    ~CGroupChat() override;

    int32_t m_groupId = -1;
    QString m_name;
    QString m_memberText;
    QList<uint32_t> m_members;
    int m_kind = KindGroup;
    int32_t m_lastSender = 0;
    // The wait after the last arrival before the message page reloads: a burst gives one reload.
    int m_refreshDelay = 2000;
    // Milliseconds on a steady clock; the refresh is due by it, so a test can step time.
    std::function<qint64()> m_clock;
    // Never set by this window: the editor's history button is never shown selected here.
    int m_historyShown = 0;
    // Time since an arbitrary start, for the shake limit.
    chatrules::TickClock m_ticks;
    // Tells the user something (a failed upload); a skinned box unless a test puts another in.
    std::function<void(const QString& text)> m_tell;

    // The server URLs of the window's kind.
    QString MessageListUrl() const;
    QString HistoryUrl() const;
    QString MemberListUrl() const;
    QString UploadUrl(int mixFlag) const;

    virtual void ShowAndFlash();
    // Arms the refresh: the window reloads its message page 2000 ms after the last arrival (the
    // texts are ignored).
    virtual void StartRefreshTimer(const QString& a = QString(), const QString& b = QString());
    // Tells the user the group is gone, then closes.
    virtual void OnGroupDeleted();
    virtual void OnLanguageChanged();
    bool IsRefreshPending() const { return m_refreshDue >= 0; }

    // Hands the message to the server's page (pictures uploaded first) and notifies the members.
    int SendGroupText(const QString& messageHtml, const QString& messageBody);
    // Starts an upload thread for a file; the members are notified when it ends.
    void SendAttachment(const QString& path, int mixFlag);
    // A picture upload on this thread; the server's reply.
    QString UploadImage(const QString& path);
    void ShowSidePanel(int index);
    void ToggleHistory();
    void OnShakeCommand();
    void OnPromptMessages(int silent);
    // Hides the window and asks the main window to destroy it.
    void CloseWindow();

    bool OnInitDialog() override;
    void OnCommand(int id) override;
    // Timer 1000: reloads the message page once the refresh is due.
    void OnTimer(int id) override;
    void LayoutContent() override;
    void CenterOnScreen() override;
    void DoClose() override;
    bool PreTranslateMessage(QObject* receiver, QEvent* event) override;
    intptr_t onMessage(platform::Message& message) override;

    CGroupChatDisplay* Display() const { return m_display; }
    CGroupChatDisplay* HistoryPanel() const { return m_history; }
    CGroupMemInfo* MemberInfo() const { return m_memberInfo; }
    CChatWrite* Editor() const { return m_write; }
    int CurrentSidePanel() const { return m_currentPanel; }
    qsizetype UploadSlots() const { return m_uploads.size(); }
    // The message box of a failed attachment upload, shown in the message page.
    QString LastUploadError() const { return m_lastUploadError; }

protected:
    virtual void ReloadMessagePage();
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    ChatHost& m_host;
    SessionServices m_services;
    ChatQueues m_queues;
    SettingsStore& m_settings;
    ChatShared& m_shared;
    CPngButton* makeButton(int id, int normal, int hover, int pressed, int disabled);
    void sendNotification();
    intptr_t onUploadDone(uintptr_t slot, intptr_t complete);
    intptr_t onPendingEvents();
    void onAppEvent(uintptr_t code, intptr_t lParam);
    void applyTexts();
    // Puts the caret into the editor, so the user can type as soon as the window comes up.
    void focusEditor();
    QString server() const;
    QString dataFolder() const;
    // Opens path for reading, else a time-stamped copy of it; empty when neither can be read.
    QString readablePath(const QString& path);

    platform::TimerTable m_timers;
    CGroupChatDisplay* m_display = nullptr;
    CGroupChatDisplay* m_history = nullptr;
    CGroupMemInfo* m_memberInfo = nullptr;
    CChatWrite* m_write = nullptr;
    CPngButton* m_sendButton = nullptr;
    CPngButton* m_sendKeyButton = nullptr;
    CPngButton* m_exitButton = nullptr;
    COwnerDrawButton* m_toggle = nullptr;
    std::array<QWidget*, 2> m_sidePanels{};
    int m_currentPanel = 0;
    int m_widthDelta = 0;
    qint64 m_refreshDue = -1;
    uint32_t m_lastShake = 0;
    QList<CHttpFlieThread*> m_uploads;
    QString m_lastUploadError;
};
