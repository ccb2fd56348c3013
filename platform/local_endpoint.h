#pragma once

// Local endpoints between processes of the same user: each process listens on a socket of its own
// in a per-user folder (mode 0700) and publishes its window title beside it, so that another
// program finds it by that title. A message is one frame: u32 dwData, u32 cbData, then cbData
// bytes of NUL-terminated UTF-16LE text (all little-endian); the receiver writes back the
// handler's result as one u32. Frames that cannot be read as such text are dropped and the
// endpoint goes on serving.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>
#include <sys/types.h>

class QLocalServer;
class QLocalSocket;

namespace platform {

// The per-user endpoint folder ($XDG_RUNTIME_DIR/vantrelPro, else a per-uid folder in the temp
// folder), created with mode 0700 and tightened to it; empty when it is not ours (another owner,
// a symbolic link, not a folder) or cannot be made.
QString LocalEndpointFolder();
// The same checks for a given folder.
bool PrepareLocalEndpointFolder(const QString& folder);

// Removes the socket and title files of endpoints whose process no longer exists (a program that
// was killed, or the machine switched off under it); the files of live processes stay. Listen
// does it before it publishes its own.
void SweepStaleLocalEndpoints(const QString& folder);

// One frame as it travels: dwData, cbData, the text with its terminating NUL.
QByteArray EncodeLocalFrame(uint32_t dwData, const QString& text);

class LocalEndpointServer : public QObject {
public:
    // The largest cbData accepted; a longer frame is dropped.
    static constexpr uint32_t kMaxFrameBytes = 1024 * 1024;

    // Runs on the thread of the server with dwData and the text up to its NUL.
    using Handler = std::function<uint32_t(uint32_t dwData, const QString& text)>;
    // The uid of the process at the other end of a connected socket, or none when unknown.
    using PeerUid = std::function<std::optional<uid_t>(qintptr socketDescriptor)>;

    explicit LocalEndpointServer(Handler handler, QObject* parent = nullptr);
    ~LocalEndpointServer() override;

    // Listens in folder (LocalEndpointFolder() when empty) and publishes title; false when the
    // folder is not usable or the socket cannot be made.
    bool Listen(const QString& title, const QString& folder = QString());
    void Close();
    QString SocketPath() const { return m_socketPath; }

    // A connection that brings no complete frame for this long is closed, so a peer that starts
    // a frame and never finishes it does not keep its connection for ever.
    void SetStalledFrameTimeout(int ms) { m_stalledFrameMs = ms; }

    // Tests stand in for SO_PEERCRED here (they run as root, so no real peer differs).
    void SetPeerUid(PeerUid peerUid) { m_peerUid = std::move(peerUid); }
    // The uid SO_PEERCRED reports for a connected socket.
    static std::optional<uid_t> SocketPeerUid(qintptr socketDescriptor);

private:
    void onNewConnection();
    void onReadable(QLocalSocket* socket);

    Handler m_handler;
    PeerUid m_peerUid;
    int m_stalledFrameMs = 10000;
    QLocalServer* m_server = nullptr;
    QString m_socketPath;
    QString m_titlePath;
};

// The socket of the endpoint that published exactly this title in folder (LocalEndpointFolder()
// when empty); empty when none did.
QString FindLocalEndpoint(const QString& title, const QString& folder = QString());
// The sockets of all live endpoints that published exactly this title, in a stable order (by
// name), at most maxCount of them.
QStringList FindLocalEndpoints(const QString& title, const QString& folder = QString(), int maxCount = 100);

// Sends one frame to the socket at path without blocking the caller's thread; done (when given)
// receives the peer's u32 result, or none when the peer did not answer within timeoutMs.
void PostLocalFrame(const QString& socketPath, uint32_t dwData, const QString& text,
                    std::function<void(std::optional<uint32_t>)> done = nullptr, int timeoutMs = 5000);

} // namespace platform
