/*
 * Lets processes of one user find each other by a published title and exchange framed messages
 * over Unix sockets. Listen prepares the private folder, sweeps out leftovers of dead processes,
 * opens a socket and then writes a title file with the same base name; the finders go the other
 * way, from a matching title file to its socket path. PostLocalFrame encodes and sends a frame,
 * and the server checks the peer's uid, decodes the frame, runs the handler and writes the result
 * back. File names begin with the pid, by which sweeping and finding tell live endpoints from dead
 * ones.
 */
#include "platform/local_endpoint.h"

#include "platform/atomic_file.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr int kHeaderBytes = 8;
const char* const kSocketSuffix = ".sock";
const char* const kTitleSuffix = ".title";

// Goes through unsigned char, as a plain char from 0x80 up could be negative and would spread its
// sign over the higher bytes. The bytes 01 02 00 00 give 0x0201, which is 513.
uint32_t readU32(const char* p) {
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

void appendU32(QByteArray& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.append(char((v >> (8 * i)) & 0xff));
}

// The text up to its first NUL, or none when the bytes hold no NUL.
std::optional<QString> textUpToNul(const QByteArray& bytes) {
    // Steps by whole UTF-16 units, so a zero high byte followed by a zero low byte of the next
    // unit is not taken for the end. 41 00 00 00 stops at i = 2 and gives the one character "A";
    // empty input gives none.
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2) {
        const auto lo = uchar(bytes[i]);
        const auto hi = uchar(bytes[i + 1]);
        if (lo == 0 && hi == 0) {
            QString text(i / 2, Qt::Uninitialized);
            for (qsizetype k = 0; k < i / 2; ++k)
                text[k] = QChar(char16_t(uchar(bytes[2 * k]) | uchar(bytes[2 * k + 1]) << 8));
            return text;
        }
    }
    return std::nullopt;
}

// Numbers the endpoints of this process, so that several servers in it get different file names.
std::atomic<int> g_endpointSerial{0};

} // namespace

bool PrepareLocalEndpointFolder(const QString& folder) {
    const QByteArray path = QFile::encodeName(folder);
    // An existing folder is no failure here, but it still has to pass the checks below. Parent
    // folders are not created.
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    // lstat looks at the path itself; stat would follow a symbolic link and report its target.
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0)
        return false;
    // Someone else's folder, or a link to one, would let that someone listen in our place.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        qWarning("local endpoints: %s is not a folder of ours", path.constData());
        return false;
    }
    // The ownership check comes first, so the mode is only changed on a folder of ours. The mask
    // also covers the setuid, setgid and sticky bits.
    if ((st.st_mode & 07777) != 0700 && ::chmod(path.constData(), 0700) != 0)
        return false;
    return true;
}

QString LocalEndpointFolder() {
    QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
    QString folder;
    if (!base.isEmpty() && QDir(base).exists())
        folder = base + QStringLiteral("/vantrelPro");
    else
        folder = QDir::tempPath() + QStringLiteral("/vantrelPro-%1").arg(::geteuid());
    return PrepareLocalEndpointFolder(folder) ? folder : QString();
}

namespace {

// Whether a process with that id exists (one of another user's counts: it is not ours to judge).
bool processExists(qint64 pid) {
    // Signal 0 delivers nothing and only checks whether the process could be signalled.
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

// Whether something accepts connections on the socket file; a file left by a dead process refuses.
bool somebodyListens(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address{};
    // The name must leave room for its closing NUL, which the zeroed address supplies.
    if (size_t(name.size()) >= sizeof address.sun_path)
        return true; // cannot be asked: left alone
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return true;
    // The socket is non-blocking, so a busy listener cannot hold up the sweep. Only a refusal or a
    // missing file counts as nobody listening; with other errors the file is kept.
    const int result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    // Evaluated before close, which may change errno.
    const bool refused = result != 0 && (errno == ECONNREFUSED || errno == ENOENT);
    ::close(fd);
    return !refused;
}

} // namespace

void SweepStaleLocalEndpoints(const QString& folder) {
    const QDir dir(folder);
    // QDir lists sockets only with the System filter; Files alone would find just the title files.
    const QStringList names = dir.entryList(
        {QStringLiteral("*") + QLatin1String(kSocketSuffix), QStringLiteral("*") + QLatin1String(kTitleSuffix)},
        QDir::Files | QDir::System | QDir::Hidden);
    for (const QString& name : names) {
        // "<pid>" or "<pid>-<serial>", then the suffix.
        bool ok = false;
        // "4242-1.sock" is cut at the dot to "4242-1" and at the dash to 4242. Names that do not
        // begin with a number are left alone.
        const qint64 pid = name.section(QLatin1Char('.'), 0, 0).section(QLatin1Char('-'), 0, 0).toLongLong(&ok);
        if (!ok || pid <= 0 || pid == ::getpid() || processExists(pid))
            continue;
        const QString path = dir.filePath(name);
        if (name.endsWith(QLatin1String(kSocketSuffix)) && somebodyListens(path))
            continue;
        QFile::remove(path);
    }
}

QByteArray EncodeLocalFrame(uint32_t dwData, const QString& text) {
    QByteArray bytes;
    bytes.reserve(kHeaderBytes + (text.size() + 1) * 2);
    appendU32(bytes, dwData);
    // cbData counts bytes including the NUL: "Hi" gives (2 + 1) * 2 = 6, so the whole frame is 8 +
    // 6 = 14 bytes.
    appendU32(bytes, uint32_t((text.size() + 1) * 2));
    for (const QChar c : text) {
        bytes.append(char(c.unicode() & 0xff));
        bytes.append(char(c.unicode() >> 8));
    }
    bytes.append('\0');
    bytes.append('\0');
    return bytes;
}

LocalEndpointServer::LocalEndpointServer(Handler handler, QObject* parent)
    : QObject(parent), m_handler(std::move(handler)), m_peerUid(&LocalEndpointServer::SocketPeerUid) {}

LocalEndpointServer::~LocalEndpointServer() {
    Close();
}

std::optional<uid_t> LocalEndpointServer::SocketPeerUid(qintptr socketDescriptor) {
    struct ucred cred {};
    socklen_t length = sizeof cred;
    if (::getsockopt(int(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0)
        return std::nullopt;
    return cred.uid;
}

bool LocalEndpointServer::Listen(const QString& title, const QString& folder) {
    // A second Listen replaces the first endpoint; should it fail, the old one is gone all the
    // same.
    Close();
    const QString dir = folder.isEmpty() ? LocalEndpointFolder() : folder;
    if (dir.isEmpty() || !PrepareLocalEndpointFolder(dir))
        return false;
    SweepStaleLocalEndpoints(dir);
    // The first endpoint of process 4242 is named "4242", the next "4242-1".
    const int serial = g_endpointSerial.fetch_add(1);
    const QString name =
        serial == 0 ? QString::number(::getpid()) : QStringLiteral("%1-%2").arg(::getpid()).arg(serial);
    const QString socketPath = dir + QLatin1Char('/') + name + QLatin1String(kSocketSuffix);
    QLocalServer::removeServer(socketPath); // a leftover of an earlier process with our pid
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(socketPath)) {
        qWarning() << "local endpoints: cannot listen on" << socketPath << m_server->errorString();
        delete m_server;
        m_server = nullptr;
        return false;
    }
    m_socketPath = socketPath;
    m_titlePath = dir + QLatin1Char('/') + name + QLatin1String(kTitleSuffix);
    // The title is published after the socket listens, so whoever finds the title finds a socket
    // that exists. m_titlePath is already set here, so Close cleans up both.
    if (!writeFileAtomically(m_titlePath, title.toUtf8(), 0600)) {
        Close();
        return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, &LocalEndpointServer::onNewConnection);
    return true;
}

// May be called repeatedly. The title goes first, so that no new peer is led to a socket about to
// close.
void LocalEndpointServer::Close() {
    if (!m_titlePath.isEmpty())
        QFile::remove(m_titlePath);
    m_titlePath.clear();
    if (m_server) {
        m_server->close();
        // Accepted connections are children of the QLocalServer and end with it.
        delete m_server;
        m_server = nullptr;
    }
    m_socketPath.clear();
}

void LocalEndpointServer::onNewConnection() {
    // One signal may stand for several waiting connections. m_server is tested on each round
    // because a handler run by onReadable may have called Close.
    while (QLocalSocket* socket = m_server ? m_server->nextPendingConnection() : nullptr) {
        const std::optional<uid_t> uid = m_peerUid ? m_peerUid(socket->socketDescriptor()) : std::nullopt;
        // A peer whose uid cannot be determined is refused like one of another user.
        if (!uid || *uid != ::geteuid()) {
            qWarning("local endpoints: refused a peer of another user");
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // As a child of the socket the timer is deleted with it, and onReadable finds it there
        // without a separate table.
        auto* stalled = new QTimer(socket);
        stalled->setSingleShot(true);
        stalled->setInterval(m_stalledFrameMs);
        connect(stalled, &QTimer::timeout, socket, [socket] { socket->abort(); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { onReadable(socket); });
        stalled->start();
        // Data that arrived before readyRead was connected would otherwise wait for the next
        // signal.
        if (socket->bytesAvailable() > 0)
            onReadable(socket);
    }
}

void LocalEndpointServer::onReadable(QLocalSocket* socket) {
    // The handler may close the server and with it delete this socket; the guard turns null then,
    // and nothing below touches the socket.
    QPointer<QLocalSocket> guard(socket);
    auto* stalled = socket->findChild<QTimer*>();
    // One frame at a time: a header, then exactly cbData bytes.
    while (guard && socket->bytesAvailable() >= kHeaderBytes) {
        char header[kHeaderBytes];
        // Only peeked: while the payload is incomplete the header stays in the buffer, and the
        // next readyRead parses it again.
        socket->peek(header, kHeaderBytes);
        const uint32_t dwData = readU32(header);
        const uint32_t cbData = readU32(header + 4);
        // The payload is UTF-16, so an odd length cannot be right. The connection is ended because
        // the start of a next frame could not be found. A length of 0 passes here but fails below
        // for want of a NUL.
        if (cbData % 2 != 0 || cbData > kMaxFrameBytes) {
            qWarning("local endpoints: dropped a frame of %u bytes", cbData);
            socket->abort();
            return;
        }
        if (socket->bytesAvailable() < kHeaderBytes + qint64(cbData))
            break;
        socket->skip(kHeaderBytes);
        const QByteArray payload = socket->read(cbData);
        const std::optional<QString> text = textUpToNul(payload);
        if (!text) {
            qWarning("local endpoints: dropped a frame without its terminating NUL");
            socket->abort();
            return;
        }
        const uint32_t result = m_handler ? m_handler(dwData, *text) : 0;
        if (!guard)
            return;
        QByteArray reply;
        appendU32(reply, result);
        socket->write(reply);
        socket->flush();
    }
    if (guard && stalled)
        stalled->start();
}

QStringList FindLocalEndpoints(const QString& title, const QString& folder, int maxCount) {
    QStringList found;
    const QString dir = folder.isEmpty() ? LocalEndpointFolder() : folder;
    if (dir.isEmpty() || maxCount <= 0)
        return found;
    const QDir d(dir);
    const QStringList titles =
        d.entryList({QStringLiteral("*") + QLatin1String(kTitleSuffix)}, QDir::Files, QDir::Name);
    // The order is that of text, not of numbers: "4242-10.title" comes before "4242-2.title".
    for (const QString& entry : titles) {
        QFile file(d.filePath(entry));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        if (QString::fromUtf8(file.read(4096)) != title)
            continue;
        // A process that ended without closing leaves its files: its title no longer answers.
        const pid_t pid = pid_t(entry.section(QLatin1Char('-'), 0, 0).section(QLatin1Char('.'), 0, 0).toLong());
        // A name without a leading number converts to 0 and is skipped; kill would take 0 or a
        // negative value for a process group.
        if (pid <= 0 || (::kill(pid, 0) != 0 && errno == ESRCH))
            continue;
        // "4242-1.title" loses its 6-character suffix and becomes "4242-1.sock".
        const QString socketPath =
            d.filePath(entry.left(entry.size() - int(std::strlen(kTitleSuffix))) + QLatin1String(kSocketSuffix));
        if (!QFileInfo::exists(socketPath))
            continue;
        found << socketPath;
        if (found.size() >= maxCount)
            break;
    }
    return found;
}

QString FindLocalEndpoint(const QString& title, const QString& folder) {
    const QStringList found = FindLocalEndpoints(title, folder, 1);
    return found.isEmpty() ? QString() : found.first();
}

// The socket has no parent and deletes itself through finish, whichever comes first: reply, error
// or deadline. The calling thread needs a running event loop for the reply and the deadline.
void PostLocalFrame(const QString& socketPath, uint32_t dwData, const QString& text,
                    std::function<void(std::optional<uint32_t>)> done, int timeoutMs) {
    auto* socket = new QLocalSocket;
    auto* deadline = new QTimer(socket);
    // The flag lives on the socket, which outlives every callback that reads it.
    auto finish = [socket, done](std::optional<uint32_t> result) {
        if (socket->property("finished").toBool())
            return;
        // Set before abort, whose own signals could otherwise enter finish again and call done
        // twice.
        socket->setProperty("finished", true);
        socket->abort();
        socket->deleteLater();
        if (done)
            done(result);
    };
    deadline->setSingleShot(true);
    QObject::connect(deadline, &QTimer::timeout, socket, [finish] { finish(std::nullopt); });
    QObject::connect(socket, &QLocalSocket::connected, socket,
                     [socket, frame = EncodeLocalFrame(dwData, text)] { socket->write(frame); });
    QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, finish] {
        // The reply may arrive in pieces; fewer than 4 bytes stay buffered until the next signal.
        if (socket->bytesAvailable() < 4)
            return;
        const QByteArray reply = socket->read(4);
        finish(readU32(reply.constData()));
    });
    QObject::connect(socket, &QLocalSocket::errorOccurred, socket, [finish] { finish(std::nullopt); });
    deadline->start(timeoutMs);
    // Comes last, as connecting can succeed or fail within this call; the handlers must be in
    // place by then, and done may run before PostLocalFrame returns.
    socket->connectToServer(socketPath);
}

} // namespace platform
