#pragma once

// The session window: the hidden window that owns the client's session with the messaging
// server. It signs in, keeps the session alive, signs in again when the server stops answering,
// follows a redirect, and dispatches every datagram that reaches the session socket by its type.
// Everything here runs on the UI thread.

#include "chat/conversation_window_factory.h"
#include "core/program_ending.h"
#include "core/qn_sqlite.h"
#include "core/struct_msg.h"
#include "core/session_services.h"
#include "platform/messages.h"
#include "platform/timers.h"
#include "session/notice_centre.h"
#include "session/location_lookup.h"
#include "session/notice_pacer.h"
#include "session/picture_fetcher.h"
#include "session/session_host.h"
#include "session/session_notice_host.h"
#include "session/session_statistics.h"
#include "session/stranger_log.h"
#include "tools/tool_window_factory.h"
#include "transport/messaging_server.h"
#include "transport/qn_socket.h"
#include "webview/page_message_record.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class CChat;
class CCustRecord;
class CFileItem;
struct CFileOffer;
struct ReceiveLeftover;
class CFloatWnd2;
class CGroupChat;
class CGroupRecord;
class CUserRecord;
class DirectoryModel;
class ConversationWindowFactory;
class HostResolver;
class SettingsStore;
struct STRUCT_MSG;
struct Datagram;
struct PageMessageRecord;
class CDlgNote;
class CNoteRecord;
class QRect;
class QTimer;

class CMessage : public platform::MessageReceiver<QWidget> {
public:
    // Fixed timer ids.
    static constexpr int kTimerLastRequest = 8888;
    static constexpr int kTimerKeepAlive = 9999;
    static constexpr int kTimerResendQueue = 7777;
    static constexpr int kTimerHeartbeat = 6666;
    static constexpr int kTimerGroupBlink = 8001;
    static constexpr int kTimerDiscussBlink = 8002;
    static constexpr int kTimerPopupCleanup = 5556;

    // The two hosts are the application in the program; they, the directory, the notice centre
    // and the settings outlive the window. The tool windows (notes, the capture overlay) come from `tools`,
    // the conversation windows from `windows`.
    CMessage(SessionHost& host, SessionServices services, DirectoryModel& directory, SessionNoticeHost& noticeHost,
             NoticeCentre& notices, SettingsStore& settings, const ProgramEnding& ending,
             std::unique_ptr<ToolWindowFactory> tools, std::unique_ptr<ConversationWindowFactory> windows,
             QWidget* parent = nullptr);
    ~CMessage() override;

    int OnInitDialog();
    void StartLogin();
    void SendLogin();
    // True while a sign-in request waits for the server's answer.
    bool IsLoginPending() const { return m_loginPending != 0; }
    // True from an accepted login until the next login request.
    bool IsLoginAccepted() const { return m_loginAccepted; }
    // The person is leaving (the exit question may be open for long): a one-to-one text that comes
    // from now on is neither acknowledged nor stored, so the server keeps it and hands it over at
    // the next sign-in, which marks it unread. Taken now it would be stored and marked nowhere:
    // the queued events end with this run.
    void LeaveTextsToTheNextSignIn() { m_textsLeftToServer = true; }

    // Takes the current server host and port of the settings. A literal address is used at
    // once; a name is looked up without blocking (a login waits for the answer, and its resend
    // tick asks again when none came). The address known for the same host stays in use
    // meanwhile. The session socket and the paging thread are handed every change.
    void UseCurrentServer();
    const ServerEndpoint& GetServer() const { return m_server; }
    // How the server's name is looked up; the system's resolver unless a test gives its own.
    void SetHostResolver(std::unique_ptr<HostResolver> resolver);

    intptr_t onMessage(platform::Message& message) override;
    virtual void OnTimer(int id);

    // Reads one datagram from the session socket and dispatches it; while a handler is still
    // running (a modal box it opened), the datagram waits and is dispatched after it in order.
    void OnSocketReceive();
    // Dispatch by packet type of a datagram already read; public for the dispatcher's tests.
    void DispatchDatagram(const uint8_t* data, uint32_t length);

    // Intervals in milliseconds; tests shorten them.
    int m_lastRequestInterval = 8000;
    int m_loginKeepAliveInterval = 8000;
    int m_keepAliveInterval = 30000;
    int m_resendQueueInterval = 20000;
    int m_heartbeatInterval = 30000;
    int m_popupCleanupInterval = 600000;
    // Seconds since the epoch; tests set the clock.
    std::function<int64_t()> m_now;
    // Milliseconds of a steady clock, for the alerts of file offers; tests set it.
    std::function<int64_t()> m_steadyMs;

    // The pictures peers' texts name, fetched off the UI thread within their bounds.
    PictureFetcher& Pictures() { return *m_pictures; }

    const QByteArray& GetLastRequest() const { return m_lastRequest; }
    int GetMissedKeepAlives() const { return m_missedKeepAlives; }
    const SessionStatistics& Statistics() const { return m_statistics; }
    bool IsTimerRunning(int id) const { return m_timers.IsActive(id); }
    int TimerInterval(int id) const { return m_timers.Interval(id); }

protected:
    // Packet handlers of the session's own life.
    virtual void OnLoginReply(const uint8_t* data, uint32_t length);
    virtual void OnRedirect(const uint8_t* data, uint32_t length);
    virtual void OnAliveAck(const uint8_t* data, uint32_t length);
    virtual void OnKicked(const uint8_t* data, uint32_t length);
    virtual void OnUserFlag(const uint8_t* data, uint32_t length);
    void OnRelogin();
    void OnLanguageChanged();
    // Datagrams nothing handles: the version notice on a leading 'G', once per run.
    virtual void OnUnknownDatagram(const uint8_t* data, uint32_t length);

    // Directory, presence, conversations and signalling.
    virtual void OnUserState(const uint8_t* data, uint32_t length);
    virtual void OnUnitInfo(const uint8_t* data, uint32_t length);
    virtual void OnDepartmentList(const uint8_t* data, uint32_t length);
    virtual void OnDepartmentsDone();
    virtual void OnUsersDone();
    virtual void OnUserList(const uint8_t* data, uint32_t length);
    virtual void OnOnlineUsers(const uint8_t* data, uint32_t length);
    virtual void OnOnlineUsersDone();
    virtual void OnShake(const uint8_t* data, uint32_t length);
    virtual void OnTextIn(const uint8_t* data, uint32_t length);
    virtual void OnGroupList(const uint8_t* data, uint32_t length);
    virtual void OnGroupsDone();
    virtual void OnGroupTextIn(const uint8_t* data, uint32_t length);
    virtual void OnSign(const uint8_t* data, uint32_t length);
    virtual void OnAvatarChanged(const uint8_t* data, uint32_t length);
    virtual void OnOfflineFile(const uint8_t* data, uint32_t length);
    virtual void OnAck(const uint8_t* data, uint32_t length);
    virtual void OnRemoteAssistOffer(const uint8_t* data, uint32_t length);
    virtual void OnAutoReplyIn(const uint8_t* data, uint32_t length);
    virtual void OnRemoteAssistStopped(const uint8_t* data, uint32_t length);
    virtual void OnRemoteAssistCancelled(const uint8_t* data, uint32_t length);
    virtual void OnRemoteAssistAccepted(const uint8_t* data, uint32_t length);
    virtual void OnTextRefused(const uint8_t* data, uint32_t length);
    virtual void OnFileRefused(const uint8_t* data, uint32_t length);
    virtual void OnCallRequest(const uint8_t* data, uint32_t length);
    virtual void OnCallCancelled(const uint8_t* data, uint32_t length);
    virtual void OnCallRejected(const uint8_t* data, uint32_t length);
    virtual void OnCallAccepted(const uint8_t* data, uint32_t length);
    virtual void OnCallStopped(const uint8_t* data, uint32_t length);
    virtual void OnCallLeft(const uint8_t* data, uint32_t length);
    virtual void OnCallBusy(const uint8_t* data, uint32_t length);
    virtual void OnDiscussTextIn(const uint8_t* data, uint32_t length);
    virtual void OnGroupDeleted(const uint8_t* data, uint32_t length);
    virtual void OnDiscussDeleted(const uint8_t* data, uint32_t length);
    // A forced logout's notice for the sender: shown in an open chat or queued.
    virtual void TouchRecentContact(int32_t uid);
    virtual void ShowOrQueueSystemNotice(int32_t uid, const QString& text);
    // Timers of the resend queue and of the notifications.
    virtual void OnResendQueueTimer();
    virtual void OnBlinkTimer(int id);
    virtual void OnPopupCleanupTimer();
    virtual void ClearGroups();
    virtual void OnChatWindowsLanguageChanged();
    // Directory messages of the session window.
    void OnUserStateChanged(uint32_t uid, int32_t state);
    void OnOrgReady();
    void OnSaveGroups();
    // The paging thread's finished download.
    void OnPagingDone(platform::Message& message);

    // Sends a datagram to the server through the session socket.
    void SendToServer(const QByteArray& bytes);
    // Sends a request and keeps it as the last request, resent by timer 8888.
    void SendAndStoreLastRequest(const QByteArray& bytes);
    void PostToMainWindow(uintptr_t code, intptr_t value);
    // A datagram from a host other than the server: the transfer thread of a transfer under way
    // with that host takes it, for the types peers send; false when none did.
    bool PassToPeerTransfer(const Datagram& d) const;

    SessionHost& m_host;
    SessionServices m_services;
    DirectoryModel& m_directory;
    SessionNoticeHost& m_noticeHost;
    NoticeCentre& m_notices;
    SettingsStore& m_settings;
    const ProgramEnding& m_ending;

private:
    void KeepAliveTick();
    void SendHeartbeat();
    void ResendLastRequest();
    void LookUpServer();
    void OnServerLookedUp(const QHostAddress& address);
    void HandServerOver();
    // Dispatches an admitted datagram, or holds it while another handler runs.
    void TakeDatagram(QByteArray data);
    // Sends a directory page request with this header value and start, kept as the last request
    // and resent by timer 8888. One that is already waiting for its answer is not sent again.
    void SendListRequest(int16_t type, uint32_t value, uint32_t start);
    // Saves the live departments and users, and then the unit row with their update time.
    void SaveDirectory();
    // Department, user and group replies and their end markers, read by the directory's page
    // reader against the last request; the end of the users and of the groups.
    void TakeDirectoryReply(int16_t type, const uint8_t* data, uint32_t length);
    void FinishUserPages();
    void FinishGroupPages();

    platform::TimerTable m_timers;
    QByteArray m_lastRequest;
    int m_missedKeepAlives = 0;
    SessionStatistics m_statistics;
    int m_loginPending = 0;
    // The server accepted the latest login request: its own user is signed in.
    bool m_loginAccepted = false;
    bool m_textsLeftToServer = false;
    bool m_textLeftLogged = false;
    // The window lives as long as the run: the notice is shown once per run.
    int m_versionNoticeShown = 0;
    bool m_inDispatch = false;
    // Admitted datagrams that arrived while a handler ran, and their size; bounded.
    std::deque<QByteArray> m_held;
    qsizetype m_heldBytes = 0;
    bool m_heldOverflowLogged = false;
    StrangerLog m_strangers;

    // The server: the host text the address belongs to, the address (null until resolved) and
    // the current port.
    std::unique_ptr<HostResolver> m_resolver;
    QString m_serverHost;
    ServerEndpoint m_server;
    int m_lookupId = 0;
    // Lookups are counted so that the answer to a superseded one is ignored.
    uint32_t m_lookupGeneration = 0;
    bool m_lookupPending = false;
    bool m_lookupFailureLogged = false;
    // A login request is stored but not sent: the server's name has no address yet.
    bool m_loginWaitsForServer = false;
    // The directory is being downloaded on the session socket: online-user pages are not taken
    // meanwhile (the user pages carry the online states).
    bool m_orgDownloading = false;
    // Number of the latest download handed to the paging thread.
    uint32_t m_pagingGeneration = 0;

    // Conversations, notifications and signalling.
public:
    // Queues one event for a window that is not open and draws the user's attention to it.
    void QueueEvent(int kind, int peer, const QString& text, int value2, const QString& content,
                    const QString& extra = QString(), intptr_t value = 0, const QString& block = QString());
    CChat* OpenChatWindow(CUserRecord* record);
    // For a uid that may have no user record.
    CChat* CreateChatWindow(int uid, const QString& name);
    CChat* OpenChatByUid(int uid);
    CGroupChat* OpenGroupWindow(CGroupRecord* record);
    CGroupChat* CreateGroupChatWindow(int groupId, const QString& name);
    void OpenConversation(CCustRecord* record);
    // Clicks on the notifications: 1 when something was opened or the click handled, else 0.
    int OpenNextGroupTip();
    int OpenFromSummaryPopup();
    int OpenNextReminder();
    int OpenFromSenderPopup(CFloatWnd2* popup);
    int OpenNextUnread();
    // Tells the OA pane again of each conversation whose events still wait, as QueueEvent told it
    // when they came: a pane whose page was loaded anew has lost those marks.
    void RemindStillUnread();
    void OnChatClosed(CChat* chat);
    void OnGroupChatClosed(CGroupChat* chat);
    void DestroyHiddenChats();
    void HangUpAllCalls();
    // Tells the user that a message from the resend queue may not have arrived.
    void ShowUnsentNotice(const QByteArray& bytes);
    int OnShakeNotify(int uid);
    // The receive thread reports an incoming offer with a copy of it.
    int OnFileOfferReady(const CFileOffer& offer);
    // What the last run left of a transfer from the peer: told in its conversation.
    void OnFileLeftover(const ReceiveLeftover& left);
    // A send whose window was gone was confirmed after all: History and the peer's chat say so.
    void OnSendConfirmedLate(const CFileItem& item);
    // Whether the peer's history holds the finished line of a receive into path written since then
    // (milliseconds since 1970).
    bool HistoryShowsReceived(int32_t peer, const QString& links, int64_t sinceMs);
    // Plays "msg.wav" of the program folder unless sounds are off.
    void PlayAlertSound();
    // Whether an event of the peer (a text, a shake, a file offer...) gets its own alert (sound and
    // flash): a peer whose events come in a burst (a message's pictures, a sender that sends on and
    // on) gets one for the burst.
    bool TakeAlert(int32_t peer);
    // What the session tells the OA page and the recent contacts' store of new events goes out at
    // once for the first event of a quiet spell, and once at the end of each interval after it for
    // whatever came meanwhile (0: at once every time): a peer that sends on and on costs the page a
    // few calls a second. Milliseconds.
    int m_noticeIntervalMs = 500;
    // Tells now what waits for the end of the interval (what is due, or with `all` everything).
    void TellUntold(bool all = false);

    // Messages handed over by the OA page: one received (shown or queued like a chat text) and
    // one the user sent from the page (only stored). A null record does nothing.
    void OnPageMessage(int uid, PageMessageRecord* record);
    void StorePageSentMessage(int uid, const PageMessageRecord* record);
    // The reverse-geocoding service for location messages: its lookup address, the address of
    // its map page and its access key, from [Setting] of the program's "setting.ini". Without a
    // lookup address no location is looked up.
    struct MapService {
        QString lookupUrl;
        QString pageUrl;
        QString key;
    };
    static MapService LoadMapService();
    // The request that looks up the place a location message names; empty when the message names
    // none or no map service is set.
    static QString PageLocationRequest(const QString& text, const MapService& map);
    // Blocking, fit for a worker thread: the address the map service gives for the request, or an
    // empty text.
    static QString LookUpPageAddress(const QString& request);
    // The display HTML of a page message's processed text: the voice, location or emoticon
    // forms, else the plain frame. A location shows the address the map service gave for it; one
    // without an address shows as it came.
    static QString PageMessageHtml(const QString& text, const MapService& map, const QString& address = {});
    LocationLookup& Locations() { return *m_locations; }
    static QString PageFrame(const QString& inner);

    // Desktop notes. A new note, or one fetched from the server, opens on the desktop without
    // taking the focus; null when it cannot be placed.
    CDlgNote* CreateNoteWindow();
    CDlgNote* CreateNoteWindowFromRecord(const CNoteRecord* record);
    // The server's answer to saving a note: mode 0 "flag:id", mode 1 "flag:new id:key".
    void ShowDesktopNote(int mode, const QString& text);
    void OnNoteClosed(CDlgNote* note);
    const QList<CDlgNote*>& GetOpenNotes() const { return m_openNotes; }
    // Where the next new note goes: the default place, or a cascade from the last opened note
    // (its place, or null for none) within the work area.
    static QRect NextNotePlace(const QRect* last, const QRect& workArea);
    void SetToolWindowFactory(std::unique_ptr<ToolWindowFactory> factory);
    // The OA page reports new short messages.
    void ShowReminder();
    // Inserts a capture into the chat in front, else runs the capture overlay.
    void StartScreenCapture();

    // The notices kept on disk and not yet seen (group and discussion notices, offline files) are
    // queued and offered again: what a run that ended before the person saw them left. Once per
    // database opened; called when the directory and the groups are known.
    void RestoreKeptNotices();
    // How many texts of a peer whose chat is not open stay in memory as queued events; the older
    // ones are read back from the history (where every kept text is) when the chat opens.
    int m_pendingTextsInMemory = 50;
    // A group's or a discussion's texts are counted one by one among the unread, as the floating
    // window shows them, up to this many a conversation, and no more of its unseen notices are read
    // at a start: a flood from one of them holds no more than that.
    static constexpr qsizetype kUnreadNoticesPerConversation = 999;

    CChat* FindChat(int uid) const;
    CGroupChat* FindGroupChat(int groupId) const;
    CGroupChat* FindDiscussChat(int groupId) const;
    void SetWindowFactory(std::unique_ptr<ConversationWindowFactory> factory);
    const QList<CChat*>& GetOpenChats() const { return m_openChats; }
    QList<CChat*> GetHiddenChats() const;
    // The chats that hold a peer's offers unseen (see m_maxChatsOpenedByOffers), oldest first.
    const QList<CChat*>& GetWaitingChats() const { return m_waitingChats; }
    const QList<int>& GetUnreadIds() const { return m_unreadIds; }
    const QList<QPair<int, int>>& GetGroupTips() const { return m_groupTips; }
    int GetBlinkCount(int uid) const { return m_blinkCounts.value(uid, 0); }

    int m_blinkInterval = 1000;
    int m_maxHiddenChats = 10;
    // How many chat windows peers' file offers (direct or left at the server) may bring up by
    // themselves and keep open: each holds its browser pages, a few hundred megabytes with their
    // processes. Past these, a further peer's offers wait in a chat that is neither shown nor
    // given a page, and the person is told as of a text; opening that chat shows every offer (and,
    // with automatic receiving, receives them: transfers run where they are shown).
    int m_maxChatsOpenedByOffers = 3;

protected:
    bool IsOwnUid(uint32_t uid) const;
    void SendAck(uint32_t serial);
    // The OA page is told of a new event of the conversation with that id (NewMessageRemind), and
    // of changed recent contacts (which are saved too): at once, or with the next round (see
    // m_noticeIntervalMs).
    void TellRemind(int id);
    void TellRecentChanged();
    // Shows and flashes an open chat of the peer, or opens one when the peer has a user record.
    CChat* ShowOrOpenChat(int uid);
    void StopSenderBlink(int uid);
    void CloseSenderPopup(int uid);
    void UpdateFloatCount();
    void ShowSummaryEvent(const STRUCT_MSG& event, const std::function<bool(const STRUCT_MSG&)>& replaces);
    int OpenFromEvent(const STRUCT_MSG& event);
    // Where a text stands that came before with the same sender, serial and words (a resend
    // crossing our acknowledgement): New registers it as being written.
    enum class TextState { New, Writing, Kept };
    TextState TakeText(uint32_t from, uint32_t serial, const QString& html, int kind = STRUCT_MSG::KindText);
    TextState TakeKey(uint32_t from, uint32_t serial, size_t hash, int kind);
    // A group, discussion or offline-file notice: kept on disk first, acknowledged and shown once
    // there (OnNoticeKept). A copy the server sends while it is written waits; one of a notice kept
    // is acknowledged and not shown again.
    void KeepNotice(const QNPendingNotice& notice);
    struct NoticeKept;
    void OnNoticeKept(platform::Message& message);
    void AcknowledgeNotice(const QNPendingNotice& notice);
    // Shows a notice kept (or one that could not be kept): a group's or a discussion's queued, an
    // offline file offered in its sender's chat.
    void ShowNotice(const QNPendingNotice& notice);
    void AnnounceOfflineFile(int32_t from, uint32_t fileId, const QString& name, uint64_t size,
                             const QString& timeText);
    void AcknowledgeOfflineFile(uint32_t fileId);
    // The person answered an offline file's offer in the sender's chat: its notice is seen, or,
    // left to the next sign-in, forgotten.
    void OnOfflineFileAnswered(int32_t from, uint32_t fileId, bool later);
    // The person saw a conversation's notices (kept on disk until then).
    void NoticesSeen(int kind, int peer);
    // Keeps at most m_pendingTextsInMemory queued texts of the peer in memory: the oldest ones,
    // whose rows are known, become ranges of history rows read back when the chat opens.
    void BoundPendingTexts(int peer);
    // The texts of a range of history rows, as queued events, oldest first.
    QList<STRUCT_MSG> ReadStoredTexts(const STRUCT_MSG& range);
    // A received text's row is on disk (or was kept before, or failed): acknowledged when kept,
    // and shown unless it was kept before.
    struct TextKept;
    void OnTextKept(platform::Message& message);
    struct PageKept : platform::MessagePayload {
        int uid = 0;
        QString html, time, name;
        qint64 rowId = 0;
    };
    void OnPageKept(platform::Message& message);
    // Appends an event for a window that was just opened or found; a window that has already
    // taken its queue is told to take it again.
    void AppendForWindow(CChat* chat, const STRUCT_MSG& event);
    void ClosePopup(CFloatWnd2* popup);
    CChat* OpenChatFor(int uid, const QString& name, CUserRecord* record);
    // The chat a peer's offer goes to when none is open with the peer: opened as OpenChatByUid
    // does while fewer than m_maxChatsOpenedByOffers windows that offers opened are still open,
    // else the peer's waiting chat (`waiting` set). A peer without a user record goes under
    // `nameWithoutRecord`; null when that is empty too.
    CChat* ChatForOffer(int uid, bool& waiting, const QString& nameWithoutRecord = {});
    // Queues an event of a waiting chat and tells the person, as for a closed chat's text.
    void QueueEvent(STRUCT_MSG event);
    void AfterGroupOpened(int groupId, int key);

private:
    std::unique_ptr<ConversationWindowFactory> m_windowFactory;
    QList<CChat*> m_openChats;
    QList<CChat*> m_hiddenChats;
    mutable std::mutex m_hiddenLock;
    // Open windows that peers' offers brought up, until they close or the person opens them.
    QList<CChat*> m_offerOpenedChats;
    QList<CChat*> m_waitingChats;
    QList<CGroupChat*> m_openGroups;
    QList<CGroupChat*> m_openDiscussions;
    QList<int> m_unreadIds;
    QList<QPair<int, int>> m_groupTips;
    QHash<int, int> m_blinkCounts;
    // When each peer's events last alerted.
    QHash<int32_t, int64_t> m_alerts;
    // Numbers the transfer lines the session appends itself.
    int64_t m_transferLines = 0;
    // When each peer's shake last shook its open window.
    QHash<int32_t, int64_t> m_shakesShown;
    // A peer's invitations (calls, remote assistance): when each last reached its window, and
    // when it withdrew one moments after making it. Such a peer (one that invites and withdraws on
    // and on) is heard again only after a few seconds: its latest invitation sooner than that is
    // held (one per peer) and reaches the window once the few seconds have passed, unless it was
    // withdrawn meanwhile; so a person who withdraws by mistake and invites again loses nothing.
    struct Invitations {
        QHash<int32_t, int64_t> shown;
        QHash<int32_t, int64_t> withdrawn;
        QHash<int32_t, QByteArray> held;
        int32_t releasing = 0;
    };
    static constexpr int64_t kInvitationGapMs = 3000;
    Invitations m_calls;
    Invitations m_assists;
    // False when the peer's invitation is held (`again` takes it up later); else it is noted as shown.
    bool TakeInvitation(Invitations& invitations, int32_t peer, const uint8_t* data, uint32_t length,
                        void (CMessage::*again)(const uint8_t*, uint32_t));
    void NoteWithdrawn(Invitations& invitations, int32_t peer);
    // True, noted as now, when the peer's last entry is at least `gapMs` old; entries older than
    // `keepMs` (gapMs when 0) may be forgotten meanwhile.
    bool TakeTurn(QHash<int32_t, int64_t>& shown, int32_t peer, int64_t gapMs, int64_t keepMs = 0);
    // The OA page's marks of conversations (by id) and the recent contacts (kRecentKey) told at
    // most once per interval each.
    static constexpr int64_t kRecentKey = INT64_MIN;
    // The OA page's discussion groups (a discussion changed).
    static constexpr int64_t kGroupsKey = INT64_MIN + 1;
    // A user's row in the database following its record (the uid in the low 32 bits).
    static constexpr int64_t kProfileKeys = int64_t(1) << 40;
    // An open chat's card following its peer's presence (the uid in the low 32 bits).
    static constexpr int64_t kPresenceKeys = int64_t(2) << 40;
    // A peer's sender pop-up showing its count anew (the uid in the low 32 bits).
    static constexpr int64_t kPopupKeys = int64_t(3) << 40;
    void SaveProfile(int32_t uid);
    void WriteProfile(int32_t uid);
    NoticePacer m_pacer;
    // The discussion groups: the page fetches them from the OA server anew each time, so they go at
    // a quarter of the pace of the rest (kReloadPaceFactor times the interval).
    static constexpr int kReloadPaceFactor = 4;
    NoticePacer m_reloadPacer;
    QTimer* m_tellTimer = nullptr;
    // Paced, and told.
    void TellKey(int64_t key);
    void Told(int64_t key);
    void ArmTellTimer();
    int m_groupBlinkCount = 0;
    int m_discussBlinkCount = 0;
    struct ReceivedKey {
        uint32_t from;
        uint32_t serial;
        size_t htmlHash;
        int kind = STRUCT_MSG::KindText;
        bool operator==(const ReceivedKey&) const = default;
        friend size_t qHash(const ReceivedKey& k, size_t seed = 0) {
            return qHashMulti(seed, k.from, k.serial, k.htmlHash, k.kind);
        }
    };
    // The database file whose kept notices were restored.
    QString m_noticesRestoredFor;
    // The texts taken lately, by when they were taken (steady ms), oldest first in the queue,
    // with whether their row is on disk (else since when it is being written).
    struct TakenText {
        bool kept = false;
        int64_t since = 0;
    };
    QHash<ReceivedKey, TakenText> m_recentTexts;
    std::deque<std::pair<int64_t, ReceivedKey>> m_recentTextOrder;
    // A picture of a text arrived (or failed): an open chat with its sender shows it.
    void OnPictureArrived(int peer, const QString& target, bool stored);
    // The folder a peer's pictures are kept in (made when missing).
    QString PictureFolder(int peer, bool underSaveFolder);
    std::unique_ptr<PictureFetcher> m_pictures;
    // Page messages of a peer waiting behind one whose place is being looked up, in their order.
    std::unique_ptr<LocationLookup> m_locations;
    QHash<int, std::deque<PageMessageRecord>> m_pageWaiting;
    void DeliverPageMessage(int uid, const PageMessageRecord& record, const QString& address);
    // Delivers the peer's waiting page messages up to the next whose place is not known yet.
    void OnPageLocationFound(int uid);
    // Deletes the conversation windows still held when the session window goes (declared last,
    // so it runs while the lists above still exist).
    struct WindowReaper {
        CMessage* self;
        ~WindowReaper();
    } m_reaper{this};

    std::unique_ptr<ToolWindowFactory> m_toolFactory;
    QList<CDlgNote*> m_openNotes;
    struct NoteReaper {
        CMessage* self;
        ~NoteReaper();
    } m_noteReaper{this};
    ToolWindowFactory& Tools();
};
