#pragma once

// The requester's side of remote assistance: a TCP server on its own thread that shows the
// primary screen to one supporter and replays the supporter's mouse and keys. It listens on the
// one address offered to the peer and serves nobody before the peer accepted; a connection is
// admitted by the one-time token of the offer or, from a client that knows no token, only when
// the requester confirms it. One session per sharing, one sharing per process; every end closes
// the listener and the session.

#include "media/far_ctrl_server.h"

#include <QHostAddress>
#include <QString>
#include <functional>
#include <memory>

namespace platform {
class ScreenGrab;
class InputInjector;
} // namespace platform

class CClientSocket;
class QThread;
class FarSharerWorker;
struct FarSharerLink;

class FarSharer final : public ScreenSharer {
public:
    // The level our viewers announce and ask for; peers without one know only the whole-screen JPEG.
    static constexpr int kLevel = 1;

    struct Config {
        // The one address we listen on, the one the offer names.
        QHostAddress address;
        int portBase = 1166;
        // Made on the UI thread, used on the sharer's thread.
        std::function<std::unique_ptr<platform::ScreenGrab>()> makeGrab;
        std::function<std::unique_ptr<platform::InputInjector>()> makeInput;
        // On the UI thread: asks the requester whether the client at peerAddress, which knows no
        // token, may see and control the screen. answer(true) admits it; no answer refuses.
        std::function<void(const QString& peerAddress, std::function<void(bool)> answer)> confirm;
        // On the UI thread: the connection asked about is gone, or the sharing ended; the question
        // is withdrawn (its answer would admit nobody).
        std::function<void()> withdraw;
        // How long after the peer accepted a connection may still be admitted.
        int admitWindowMs = 30000;
        // How long a connection may wait from its arrival, also before the peer accepted, before it
        // has named the token or been put to the requester.
        int tokenDeadlineMs = 5000;
    };

    explicit FarSharer(Config config);
    ~FarSharer() override;

    bool Start(QObject* notify) override;
    void AdmitViewer() override;
    void Close() override;

    int Level() const override { return kLevel; }
    bool Unavailable() const override { return m_unavailable; }
    // The one-time token the offer carries: 32 hex digits (128 bits).
    QString Token() const override { return m_token; }
    uint16_t Port() const;

    // The local address of the route to host; null when there is none.
    static QHostAddress RouteAddressTo(const QHostAddress& host);
    // The address offered to the peer: the route to the messaging server the socket sends to.
    static QHostAddress OfferedAddress(const CClientSocket& socket);
    // The sharer the program uses: the real screen and input, the offered address and the client
    // port base of the settings.
    static std::unique_ptr<ScreenSharer> Create(const CClientSocket& socket, int portBase);

private:
    Config m_config;
    QString m_token;
    std::unique_ptr<QThread> m_thread;
    std::shared_ptr<FarSharerLink> m_link;
    uint16_t m_port = 0;
    bool m_holdsSharing = false;
    bool m_unavailable = false;
};
