#pragma once

// The invitee's window onto the inviter's screen ("远程协助"): a top-level window owned by the
// chat window, shown and connected once the invitee accepted. Closing it tells the chat window
// (20030), which refuses on the panel's behalf, and disconnects.

#include "media/assist_ports.h"
#include "platform/messages.h"

#include <QDialog>
#include <functional>
#include <memory>

class QLabel;
class QScrollArea;

// The viewer's connection to the sharer.
class ScreenViewer {
public:
    virtual ~ScreenViewer() = default;
    // Connects and starts drawing the remote screen into canvas; false when it cannot connect.
    virtual bool Connect(const QString& address, uint16_t port, QWidget* canvas) = 0;
    // Sends "DISCONNECT" and closes the connection.
    virtual void Disconnect() = 0;
    // The offer's level and token, before Connect; a viewer that knows neither ignores them.
    virtual void SetOffer(int level, const QString& token) {
        (void)level;
        (void)token;
    }
};

class CFarScreenClient : public platform::MessageReceiver<QDialog>, public RemoteScreen {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 547;
    static constexpr int kRemoteScreenClosed = RemoteScreen::kClosedEvent;
    using ViewerFactory = std::function<std::unique_ptr<ScreenViewer>()>;

    // Each address of an offer is tried with a viewer `makeViewer` makes.
    explicit CFarScreenClient(ViewerFactory makeViewer, QWidget* parent = nullptr);
    ~CFarScreenClient() override;

    // Connects to the sharer: the offer's address text may list several addresses, tried in turn.
    // A failure is shown in the window.
    bool Connect(const QString& addresses, uint32_t port, int level, const QString& token);
    void ShowAndConnect(const QString& addresses, uint32_t port, int level, const QString& token) override;
    // Disconnects when connected; hides the window in every case.
    void Disconnect() override;
    bool IsConnected() const { return m_viewer != nullptr; }
    // What the window shows while it has no picture (empty, or the failure).
    QString FailureText() const;

    ViewerFactory m_makeViewer;

    intptr_t onMessage(platform::Message&) override { return 0; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QScrollArea* m_scroll = nullptr;
    QWidget* m_canvas = nullptr;
    QLabel* m_failure = nullptr;
    std::unique_ptr<ScreenViewer> m_viewer;
};
