#pragma once

// The session window: the hidden window that owns the client's session with the messaging
// server. It signs in, keeps the session alive, signs in again when the server stops answering,
// follows a redirect, and dispatches every datagram that reaches the session socket by its type.
// Everything here runs on the UI thread.

#include "platform/messages.h"
#include "platform/timers.h"

#include <QByteArray>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>

class CvantrelProApp;
struct Datagram;

// Program-wide session statistics, read by the connection-status window.
extern int KeepAlivesSent;
extern int KeepAlivesLost;
extern QString LoginTimeText;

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

    explicit CMessage(CvantrelProApp& app, QWidget* parent = nullptr);
    ~CMessage() override;

    int OnInitDialog();
    void StartLogin();
    void SendLogin();

    intptr_t onMessage(platform::Message& message) override;
    virtual void OnTimer(int id);

    // Reads one datagram from the session socket and dispatches it.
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

    const QByteArray& GetLastRequest() const { return m_lastRequest; }
    int GetMissedKeepAlives() const { return m_missedKeepAlives; }
    bool IsTimerRunning(int id) const { return m_timers.IsActive(id); }
    int TimerInterval(int id) const { return m_timers.Interval(id); }

protected:
    // Packet handlers of the session's own life.
    void OnLoginReply(const uint8_t* data, uint32_t length);
    void OnRedirect(const uint8_t* data, uint32_t length);
    void OnAliveAck(const uint8_t* data, uint32_t length);
    void OnKicked(const uint8_t* data, uint32_t length);
    void OnUserFlag(const uint8_t* data, uint32_t length);
    void OnRelogin();
    void OnLanguageChanged();
    // Datagrams nothing handles: the version notice on a leading 'G', once per run.
    void OnUnknownDatagram(const uint8_t* data, uint32_t length);

    // Directory, presence, conversations and signalling.
    virtual void OnUserState(const uint8_t*, uint32_t) {}
    virtual void OnUnitInfo(const uint8_t*, uint32_t) {}
    virtual void OnDepartmentList(const uint8_t*, uint32_t) {}
    virtual void OnDepartmentsDone() {}
    virtual void OnUsersDone() {}
    virtual void OnUserList(const uint8_t*, uint32_t) {}
    virtual void OnOnlineUsers(const uint8_t*, uint32_t) {}
    virtual void OnOnlineUsersDone() {}
    virtual void OnShake(const uint8_t*, uint32_t) {}
    virtual void OnTextIn(const uint8_t*, uint32_t) {}
    virtual void OnGroupList(const uint8_t*, uint32_t) {}
    virtual void OnGroupsDone() {}
    virtual void OnGroupTextIn(const uint8_t*, uint32_t) {}
    virtual void OnSign(const uint8_t*, uint32_t) {}
    virtual void OnAvatarChanged(const uint8_t*, uint32_t) {}
    virtual void OnOfflineFile(const uint8_t*, uint32_t) {}
    virtual void OnAck(const uint8_t*, uint32_t) {}
    virtual void OnRemoteAssistOffer(const uint8_t*, uint32_t) {}
    virtual void OnAutoReplyIn(const uint8_t*, uint32_t) {}
    virtual void OnRemoteAssistStopped(const uint8_t*, uint32_t) {}
    virtual void OnRemoteAssistCancelled(const uint8_t*, uint32_t) {}
    virtual void OnRemoteAssistRefused(const uint8_t*, uint32_t) {}
    virtual void OnTextRefused(const uint8_t*, uint32_t) {}
    virtual void OnFileRefused(const uint8_t*, uint32_t) {}
    virtual void OnCallRequest(const uint8_t*, uint32_t) {}
    virtual void OnCallCancelled(const uint8_t*, uint32_t) {}
    virtual void OnCallRejected(const uint8_t*, uint32_t) {}
    virtual void OnCallAccepted(const uint8_t*, uint32_t) {}
    virtual void OnCallStopped(const uint8_t*, uint32_t) {}
    virtual void OnCallLeft(const uint8_t*, uint32_t) {}
    virtual void OnCallBusy(const uint8_t*, uint32_t) {}
    virtual void OnDiscussTextIn(const uint8_t*, uint32_t) {}
    virtual void OnGroupDeleted(const uint8_t*, uint32_t) {}
    virtual void OnDiscussDeleted(const uint8_t*, uint32_t) {}
    // A forced logout's notice for the sender: shown in an open chat or queued.
    virtual void TouchRecentContact(int32_t) {}
    virtual void ShowOrQueueSystemNotice(int32_t, const QString&) {}
    // Timers of the resend queue and of the notifications.
    virtual void OnResendQueueTimer() {}
    virtual void OnBlinkTimer(int) {}
    virtual void OnPopupCleanupTimer() {}
    virtual void ClearGroups() {}
    virtual void OnChatWindowsLanguageChanged() {}

    // Sends a datagram to the server through the session socket.
    void SendToServer(const QByteArray& bytes);
    // Sends a request and keeps it as the last request, resent by timer 8888.
    void SendAndStoreLastRequest(const QByteArray& bytes);
    void PostToMainWindow(uintptr_t code, intptr_t value);
    // The session socket takes datagrams only from the messaging server, and from peers of a
    // transfer or call under way for the types peers send.
    bool IsAdmitted(const Datagram& d) const;

    CvantrelProApp& m_app;

private:
    void KeepAliveTick();
    void SendHeartbeat();
    void ResendLastRequest();
    void UseCurrentServer();

    platform::TimerTable m_timers;
    QByteArray m_lastRequest;
    int m_missedKeepAlives = 0;
    int m_loginPending = 0;
    bool m_inDispatch = false;
    bool m_receivePending = false;
};
