#pragma once

// Remote assistance of a one-to-one chat window: the inviter's panel shares the screen, the
// invitee's remote screen window views it. The window's part is a plain class driving the panel
// and the remote screen window through small interfaces, hosted by the window.

#include "media/assist_ports.h"

#include <QString>
#include <cstdint>

// What the remote-assistance logic needs of its chat window.
class RemoteAssistHost {
public:
    virtual ~RemoteAssistHost() = default;
    virtual int32_t OwnUid() const = 0;
    virtual int32_t PeerUid() const = 0;
    virtual void SkinnedMessageBox(const QString& text) = 0;
    virtual QString GetLangString(const QString& key, const QString& fallback) const = 0;
    virtual void SetDefaultSidePanel(int n) = 0;
    // -1 closes the open side panel.
    virtual void ShowSidePanel(int n) = 0;
    virtual void SetToggleFlag(int flag) = 0;
    virtual void SetMinWidth(int width) = 0;
    // Posts an event (13810) to the window itself.
    virtual void PostEvent(int code) = 0;
    virtual AssistPanel* Panel() = 0;
    virtual RemoteScreen* Screen() = 0;
};

class RemoteAssist {
public:
    // Events of the window.
    static constexpr int kAcceptedEvent = AssistPanel::kAcceptedEvent;
    static constexpr int kScreenClosedEvent = RemoteScreen::kClosedEvent;
    static constexpr int kEndedEvent = AssistPanel::kEndedEvent;

    explicit RemoteAssist(RemoteAssistHost& host) : m_host(host) {}

    // The tool button (13810): invite the peer, or hide the visible panel.
    void OnRemoteAssist();
    // The peer's invitation (77), with its optional pair when it has one.
    void OnRemoteAssistStart(const QString& addresses, uint32_t port, int level, const QString& token);
    // The peer accepted (83).
    void OnRemoteAssistAccepted();
    // The peer refused or stopped viewing (80).
    void OnRemoteAssistStopped();
    // The peer withdrew the invitation (81).
    void OnRemoteAssistCancelled();
    // 20029, 20030 or 13810; false for any other code.
    bool OnAppEvent(int code);
    // The window closes, or goes with the sign-out: an exchange under way ends here, and the peer
    // hears of it as from the panel's own buttons (81 from the inviter, 80 from the invitee).
    void OnWindowClosing();

    QString m_remoteAddress;
    uint32_t m_remotePort = 0;
    int m_remoteLevel = 0;
    QString m_remoteToken;

private:
    void End();

    // From the peer's invitation until the exchange ends: the inviter must hear if we go.
    bool m_invited = false;

    RemoteAssistHost& m_host;
};

class CChat;

// The chat window as the remote-assistance logic sees it.
class ChatActionsHost : public RemoteAssistHost {
public:
    explicit ChatActionsHost(CChat& chat) : m_chat(chat), m_assist(*this) {}
    RemoteAssist& Assist() { return m_assist; }

    int32_t OwnUid() const override;
    int32_t PeerUid() const override;
    void SkinnedMessageBox(const QString& text) override;
    QString GetLangString(const QString& key, const QString& fallback) const override;
    void SetDefaultSidePanel(int n) override;
    void ShowSidePanel(int n) override;
    // The window's toggle follows its open side panel.
    void SetToggleFlag(int) override {}
    void SetMinWidth(int width) override;
    void PostEvent(int code) override;
    AssistPanel* Panel() override;
    RemoteScreen* Screen() override;

private:
    CChat& m_chat;
    RemoteAssist m_assist;
};
