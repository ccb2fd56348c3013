#pragma once

// What remote assistance asks of the media side: the panel that shares the screen and the window
// that views it, driven by the chat window's remote-assistance logic; and what a media panel may
// ask of the conversation it sits in.

#include <QString>
#include <cstdint>

// The remote-assistance panel (side panel 2): the screen-sharing server of the inviter and the
// answer buttons of the invitee.
class AssistPanel {
public:
    // Events (WM_APP_EVENT) the panel posts to its chat window: the peer accepted; the
    // assistance ended.
    static constexpr int kAcceptedEvent = 20029;
    static constexpr int kEndedEvent = 13810;

    virtual ~AssistPanel() = default;
    // 1 inviter ("取消"), 0 invitee ("接受", "拒绝").
    virtual void SetRole(int role) = 0;
    virtual bool IsPanelVisible() const = 0;
    // Starts listening; once it listens the panel sends the invitation (77) to the peer.
    virtual void OnStartServer() = 0;
    // Stops listening (nothing happens when it does not listen).
    virtual void StopServer() = 0;
    virtual bool IsListening() const = 0;
    // The inviter's status once the peer accepted.
    virtual void ShowAcceptedStatus() = 0;
    // As if "拒绝" had been pressed: the panel tells the window (13810) and the inviter (80).
    virtual void PressRefuse() = 0;
    // Sends the peer one of the panel's signals (80, 81, 83); the window is told nothing.
    virtual void TellPeer(int type) = 0;
};

// The invitee's remote screen window.
class RemoteScreen {
public:
    // The event (WM_APP_EVENT) the window posts to the chat window when it closed.
    static constexpr int kClosedEvent = 20030;

    virtual ~RemoteScreen() = default;
    // level and token: the offer's optional pair (0 and empty without it).
    virtual void ShowAndConnect(const QString& addresses, uint32_t port, int level, const QString& token) = 0;
    // Disconnects and hides.
    virtual void Disconnect() = 0;
};

// The conversation window a media panel sits in: who the peer is. The one-to-one chat window is one.
class ConversationPeer {
public:
    virtual ~ConversationPeer() = default;
    virtual int32_t PeerUid() const = 0;
    virtual QString PeerName() const = 0;
};
