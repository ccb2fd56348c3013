#pragma once

// The remote-assistance panel of a one-to-one chat window (side panel 2). The inviter's panel
// runs the screen sharer and offers its address and port to the peer (77); the invitee's panel
// answers: accept (83) or refuse (80). The inviter may withdraw (81). The panel tells its chat
// window by WM_APP_EVENT: 20029 accepted here, 13810 ended here.

#include "media/assist_ports.h"
#include "media/media_parts.h"
#include "skin/cust_child_dialog.h"

#include <QByteArray>
#include <functional>
#include <memory>

class CClientInfo;
class CClientSocket;
class QLabel;
class QPushButton;

// The sharer reports that it listens; wParam the port.
inline constexpr uint32_t WM_FAR_LISTENING = 1124;

// The screen sharer as the panel drives it.
class ScreenSharer {
public:
    virtual ~ScreenSharer() = default;
    // Starts listening on a port of its choice on its own thread and posts WM_FAR_LISTENING
    // (wParam the port) to notify once it listens. False when that thread could not start.
    virtual bool Start(QObject* notify) = 0;
    // The peer accepted: from now on one viewer may connect. Until then nobody is admitted.
    virtual void AdmitViewer() = 0;
    // Closes the listening socket; sessions under way end by their viewer's "DISCONNECT".
    virtual void Close() = 0;
    // What the offer adds for viewers that know more than the whole-screen JPEG: the sharer's
    // level and a one-time token its viewer proves itself with. No level and no token: the offer
    // carries only address and port.
    virtual int Level() const { return 0; }
    virtual QString Token() const { return {}; }
    // After a failed Start: the screen cannot be grabbed or input not replayed here (no X11
    // session), as opposed to a socket or thread that could not be made.
    virtual bool Unavailable() const { return false; }
};

class CFarCtrlServer : public CCustChildDialog, public AssistPanel {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 546;
    static constexpr int kInvite = 1073, kCancel = 1074, kAccept = 1075, kRefuse = 1076, kStopControl = 1077,
                         kStatus = 1078;
    using SharerFactory = std::function<std::unique_ptr<ScreenSharer>()>;

    // The session socket carries the panel's signals, from the signed-in user; the panel shares
    // its screen with a sharer `makeSharer` makes for that socket.
    CFarCtrlServer(CClientSocket& socket, const CClientInfo& user, MediaParts::SharerFactory makeSharer,
                   QWidget* parent = nullptr);
    ~CFarCtrlServer() override;

    // 1 inviter: the status "ASSISTANCE_STATIC1" and "取消"; 0 invitee: "ASSISTANCE_STATIC2",
    // "接受" and "拒绝".
    void SetRole(int role) override;
    int Role() const { return m_role; }
    bool IsPanelVisible() const override { return !isHidden(); }
    // Starts the sharer unless one runs; it offers itself to the peer once it listens.
    void OnStartServer() override;
    // Closes the sharer's listening socket. The window learns of the end from whoever ended it,
    // so the panel posts nothing here: the window's end step calls this again.
    void StopServer() override;
    bool IsListening() const override { return m_sharer != nullptr; }
    void ShowAcceptedStatus() override { ShowPacket83Status(); }
    void PressRefuse() override { OnRefuse(); }
    void TellPeer(int type) override;
    void ShowPacket83Status();

    // The buttons.
    void OnCancel();
    void OnAccept();
    void OnRefuse();

    QString StatusText() const;
    QString OwnAddress() const { return m_ownAddress; }
    int ListeningPort() const { return m_port; }

    SharerFactory m_makeSharer;
    // Packets to the server; the session socket unless replaced.
    std::function<void(const QByteArray&)> m_send;
    // The signed-in user and the chat window's peer.
    std::function<int32_t()> m_ownUid;
    std::function<int32_t()> m_peerUid;
    // The address offered to the peer; the first adapter address unless replaced.
    std::function<QString()> m_localAddress;
    std::function<void(const QString&)> m_tell;

    intptr_t onMessage(platform::Message& message) override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void OnDrawForeground(QPainter* painter) override;

private:
    void postToWindow(int code);
    void setStatus(const QString& text);
    void layoutControls();

    QLabel* m_status = nullptr;
    QPushButton* m_buttons[5] = {};
    QImage m_picture;
    std::unique_ptr<ScreenSharer> m_sharer;
    QString m_ownAddress;
    int m_port = 0;
    int m_role = 0;
};
