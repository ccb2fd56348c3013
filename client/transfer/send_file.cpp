#include "transfer/send_file.h"

#include "core/app_messages.h"
#include "core/log_file.h"
#include "platform/messages.h"
#include "transfer/plain_files.h"

#include <QDeadlineTimer>
#include <QThread>
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace sendfile {

QByteArray EncodeHeader(uint64_t length) {
    QByteArray header(kHeaderBytes, '\0');
    for (int i = 0; i < 8; ++i)
        header[i] = char((length >> (8 * i)) & 0xff);
    return header;
}

uint64_t DecodeHeader(const QByteArray& header) {
    uint64_t length = 0;
    for (int i = 0; i < 8 && i < header.size(); ++i)
        length |= uint64_t(uint8_t(header[i])) << (8 * i);
    return length;
}

int32_t Percent(uint64_t done, uint64_t length) {
    if (length == 0 || done >= length)
        return 100;
    // done < length, so done * 100 fits in 128 bits and the quotient is below 100.
    return int32_t((static_cast<unsigned __int128>(done) * 100) / length);
}

int32_t ResultOf(uint64_t counted, uint64_t length) {
    return counted == length ? 1 : 0;
}

} // namespace sendfile

namespace {

using namespace sendfile;

void Log(const QString& text) {
    CLogFile().Write(QStringLiteral("Direct file: ") + text, 3);
}

void Report(CSendFile* file, uintptr_t code) {
    SendFileReport report;
    report.id = file->m_id;
    report.percent = file->m_lastPercent.load();
    report.direction = file->m_direction.load();
    report.result = file->m_result.load();
    report.port = file->m_port.load();
    platform::postMessage(QPointer<QObject>(file->m_owner), WM_APP_EVENT, code, reinterpret_cast<intptr_t>(file),
                          platform::makePayload(report));
}

void ReportProgress(CSendFile* file, uint64_t done, uint64_t length, int32_t direction) {
    const int32_t percent = Percent(done, length);
    if (percent <= file->m_lastPercent.load())
        return;
    file->m_direction = direction;
    file->m_reportedId = file->m_id;
    file->m_lastPercent = percent;
    Report(file, SENDFILE_EVENT_PROGRESS);
}

// A socket descriptor closed when it goes out of scope.
class Socket {
public:
    explicit Socket(int fd = -1) : m_fd(fd) {}
    ~Socket() { reset(); }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    int release() {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void reset(int fd = -1) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

bool ParseIpv4(const QString& text, in_addr* address) {
    const QByteArray latin = text.trimmed().toLatin1();
    return !latin.isEmpty() && ::inet_pton(AF_INET, latin.constData(), address) == 1;
}

// The local address this host reaches the peer from: the one its owner offers the peer.
bool LocalAddressToward(const in_addr& peer, in_addr* local) {
    Socket probe(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr = peer;
    // Any port: a datagram socket only picks its route here, nothing is sent.
    to.sin_port = htons(9);
    sockaddr_in from{};
    socklen_t length = sizeof from;
    if (!probe.valid() || ::connect(probe.fd(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 ||
        ::getsockname(probe.fd(), reinterpret_cast<sockaddr*>(&from), &length) != 0)
        return false;
    *local = from.sin_addr;
    return true;
}

// A listening socket on the address and port (0: one the system picks), or -1.
int ListenOn(const in_addr& host, int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    // A connection of an earlier transfer still in TIME_WAIT must not push the port on.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr = host;
    address.sin_port = htons(uint16_t(port));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, kListenBacklog) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int listeningPort(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return -1;
    return ntohs(address.sin_port);
}

enum class Wait { Ready, Cancelled, Failed, Silent };

// Waits until the socket is ready for the events, the cancel flag is set or the deadline passed,
// looking at the flag at least every kCancelPollMs.
Wait WaitFor(int fd, short events, const std::atomic<int32_t>& cancel,
             const QDeadlineTimer& until = QDeadlineTimer(QDeadlineTimer::Forever)) {
    for (;;) {
        if (cancel.load())
            return Wait::Cancelled;
        if (until.hasExpired())
            return Wait::Silent;
        pollfd entry{fd, events, 0};
        const int pollMs = until.isForever() ? kCancelPollMs
                                             : int(std::min<qint64>(kCancelPollMs, until.remainingTime()));
        const int n = ::poll(&entry, 1, pollMs);
        if (n > 0)
            return Wait::Ready;
        if (n < 0 && errno != EINTR)
            return Wait::Failed;
    }
}

enum class Io { Done, Closed, Cancelled, Failed, Silent };

// Reads up to size bytes, waiting for at least one, at most silentMs (below 0: without end); got
// is the count read. Waits only when nothing is there yet, so a busy stream costs one call per
// piece.
Io ReceiveSome(int fd, char* data, size_t size, const std::atomic<int32_t>& cancel, size_t& got, int silentMs) {
    got = 0;
    const QDeadlineTimer until = silentMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(silentMs);
    for (;;) {
        if (cancel.load())
            return Io::Cancelled;
        const ssize_t n = ::recv(fd, data, size, 0);
        if (n > 0) {
            got = size_t(n);
            return Io::Done;
        }
        if (n == 0)
            return Io::Closed;
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return Io::Failed;
        const Wait wait = WaitFor(fd, POLLIN, cancel, until);
        if (wait == Wait::Cancelled)
            return Io::Cancelled;
        if (wait == Wait::Silent)
            return Io::Silent;
        if (wait == Wait::Failed)
            return Io::Failed;
    }
}

// Reads exactly size bytes however the peer splits them.
Io ReceiveAll(int fd, char* data, size_t size, const std::atomic<int32_t>& cancel, int silentMs) {
    size_t done = 0;
    while (done < size) {
        size_t got = 0;
        const Io io = ReceiveSome(fd, data + done, size - done, cancel, got, silentMs);
        if (io != Io::Done)
            return io;
        done += got;
    }
    return Io::Done;
}

Io SendAll(int fd, const char* data, size_t size, const std::atomic<int32_t>& cancel) {
    size_t done = 0;
    while (done < size) {
        if (cancel.load())
            return Io::Cancelled;
        // MSG_NOSIGNAL: a receiver that went away fails the send instead of ending the process.
        const ssize_t n = ::send(fd, data + done, size - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += size_t(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return Io::Failed;
        const Wait wait = WaitFor(fd, POLLOUT, cancel);
        if (wait == Wait::Cancelled)
            return Io::Cancelled;
        if (wait == Wait::Failed)
            return Io::Failed;
    }
    return Io::Done;
}

// Connects to the address and port; -1 on failure, -2 when cancelled while waiting.
int ConnectTo(const QString& host, int port, const std::atomic<int32_t>& cancel) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    if (port <= 0 || port > 65535 || !ParseIpv4(host, &address.sin_addr))
        return -1;
    Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket.valid())
        return -1;
    if (::connect(socket.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EINPROGRESS)
            return -1;
        const Wait wait = WaitFor(socket.fd(), POLLOUT, cancel);
        if (wait == Wait::Cancelled)
            return -2;
        int error = 0;
        socklen_t length = sizeof error;
        if (wait == Wait::Failed || ::getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
            return -1;
    }
    return socket.release();
}

// The receiver was cancelled: the partial file goes (only one this procedure created).
int RecvCancelled(CSendFile* file, bool fileCreated) {
    if (file->m_file.isOpen())
        file->m_file.close();
    if (fileCreated)
        QFile::remove(file->m_localPath);
    file->m_recvBusy = 0;
    file->m_recvCancel = 0;
    Report(file, SENDFILE_EVENT_RECV_CANCEL);
    return 0;
}

int RecvEnded(CSendFile* file, int32_t result, int returnValue) {
    if (file->m_file.isOpen())
        file->m_file.close();
    file->m_recvBusy = 0;
    file->m_result = result;
    Report(file, SENDFILE_EVENT_RECEIVED);
    return returnValue;
}

int SendCancelled(CSendFile* file) {
    if (file->m_file.isOpen())
        file->m_file.close();
    file->m_sendBusy = 0;
    file->m_sendCancel = 0;
    Report(file, SENDFILE_EVENT_SEND_CANCEL);
    return 0;
}

int SendEnded(CSendFile* file, int32_t result, int returnValue) {
    if (file->m_file.isOpen())
        file->m_file.close();
    file->m_sendBusy = 0;
    file->m_result = result;
    Report(file, SENDFILE_EVENT_SENT);
    return returnValue;
}

// Reads the file's bytes into the open file, never more than the header's length; result is 1
// when exactly that many arrived before the sender closed. Io::Cancelled when cancelled,
// Io::Failed when a write failed, else Io::Done.
Io ReceiveBody(CSendFile* file, int fd, uint64_t length, int32_t& result) {
    result = 0;
    uint64_t received = 0;
    char piece[kPieceBytes];
    for (;;) {
        // Past the length one byte is enough to tell a close from a sender that goes on.
        const size_t wanted = size_t(std::min<uint64_t>(sizeof piece, std::max<uint64_t>(length - received, 1)));
        size_t got = 0;
        const Io io = ReceiveSome(fd, piece, wanted, file->m_recvCancel, got, file->m_silentMs.load());
        if (io == Io::Cancelled)
            return io;
        if (io == Io::Silent)
            Log(QStringLiteral("the sender of %1 fell silent after %2 of %3 bytes")
                    .arg(file->m_localPath)
                    .arg(received)
                    .arg(length));
        if (io != Io::Done) {
            result = ResultOf(received, length);
            return Io::Done;
        }
        if (received == length) {
            Log(QStringLiteral("the sender of %1 went on past its %2 bytes").arg(file->m_localPath).arg(length));
            return Io::Done;
        }
        if (file->m_file.write(piece, qint64(got)) != qint64(got)) {
            // A full disk must not end as a received file.
            Log(QStringLiteral("cannot write %1: %2").arg(file->m_localPath, file->m_file.errorString()));
            return Io::Failed;
        }
        received += got;
        ReportProgress(file, received, length, 0);
    }
}

} // namespace

int SendFileRecvProc(CSendFile* file) {
    if (!file)
        return -1;
    // Only the peer this transfer was arranged with may write the file, so there must be one,
    // and we listen only where it was offered: the address this host reaches that peer from.
    in_addr expected{};
    in_addr local{};
    if (!ParseIpv4(file->m_peerAddress, &expected) || !LocalAddressToward(expected, &local)) {
        Log(QStringLiteral("no arranged peer to receive from: \"%1\"").arg(file->m_peerAddress));
        file->m_recvBusy = 0;
        return -1;
    }
    // The first port from the port field where listening succeeds. Probing for a local listener
    // instead would miss ports taken on another address and then fail to listen.
    Socket listener;
    int port = std::max(0, file->m_port.load());
    for (; port <= 65535; ++port) {
        listener.reset(ListenOn(local, port));
        if (listener.valid() || port == 0)
            break;
    }
    if (!listener.valid()) {
        Log(QStringLiteral("no port to listen on from %1").arg(file->m_port.load()));
        file->m_recvBusy = 0;
        return -1;
    }
    file->m_port = listeningPort(listener.fd());
    Report(file, SENDFILE_EVENT_LISTENING);

    Socket connection;
    while (!connection.valid()) {
        const Wait wait = WaitFor(listener.fd(), POLLIN, file->m_recvCancel);
        if (wait == Wait::Cancelled)
            return RecvCancelled(file, false);
        if (wait == Wait::Failed) {
            file->m_recvBusy = 0;
            return -1;
        }
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const int fd = ::accept4(listener.fd(), reinterpret_cast<sockaddr*>(&from), &length, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED)
                continue;
            file->m_recvBusy = 0;
            return -1;
        }
        if (from.sin_addr.s_addr != expected.s_addr) {
            char text[INET_ADDRSTRLEN] = {};
            ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
            Log(QStringLiteral("refused a connection from %1").arg(QString::fromLatin1(text)));
            ::close(fd);
            continue;
        }
        // The accepted socket inherits nothing from the listener on Linux; waits use poll.
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        connection.reset(fd);
    }
    listener.reset();

    QByteArray header(kHeaderBytes, '\0');
    const Io headerRead =
        ReceiveAll(connection.fd(), header.data(), size_t(kHeaderBytes), file->m_recvCancel, file->m_silentMs.load());
    if (headerRead == Io::Cancelled)
        return RecvCancelled(file, false);
    if (headerRead == Io::Silent)
        Log(QStringLiteral("the sender of %1 connected and sent no header").arg(file->m_localPath));
    if (headerRead != Io::Done)
        return RecvEnded(file, 0, 0);
    const uint64_t length = DecodeHeader(header);

    // A new file only: what lies at the path, a link above all, is not the sender's to replace.
    const int target = PlainFiles::CreateNew(file->m_localPath);
    if (target < 0 || !file->m_file.open(target, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        Log(QStringLiteral("cannot create %1: %2").arg(file->m_localPath, PlainFiles::LastError()));
        if (target >= 0)
            ::close(target);
        return RecvEnded(file, 0, -1);
    }
    int32_t result = 0;
    const Io body = ReceiveBody(file, connection.fd(), length, result);
    if (body == Io::Cancelled)
        return RecvCancelled(file, true);
    connection.reset();
    if (body != Io::Done || !file->m_file.flush())
        return RecvEnded(file, 0, 0);
    return RecvEnded(file, result, 0);
}

int SendFileSendProc(CSendFile* file) {
    if (!file)
        return -1;
    Socket connection;
    const int fd = ConnectTo(file->m_peerAddress, file->m_port.load(), file->m_sendCancel);
    if (fd == -2)
        return SendCancelled(file);
    if (fd < 0) {
        Log(QStringLiteral("cannot connect to %1:%2").arg(file->m_peerAddress).arg(file->m_port.load()));
        return SendEnded(file, 0, -1);
    }
    connection.reset(fd);

    file->m_file.setFileName(file->m_localPath);
    if (!file->m_file.open(QIODevice::ReadOnly)) {
        Log(QStringLiteral("cannot open %1: %2").arg(file->m_localPath, file->m_file.errorString()));
        return SendEnded(file, 0, -1);
    }
    const uint64_t length = uint64_t(std::max<qint64>(0, file->m_file.size()));
    const QByteArray header = EncodeHeader(length);
    const Io headerSent = SendAll(connection.fd(), header.constData(), size_t(header.size()), file->m_sendCancel);
    if (headerSent == Io::Cancelled)
        return SendCancelled(file);

    uint64_t sent = 0;
    char piece[kPieceBytes];
    if (headerSent == Io::Done) {
        for (;;) {
            if (file->m_sendCancel.load())
                return SendCancelled(file);
            const qint64 n = file->m_file.read(piece, kPieceBytes);
            if (n <= 0)
                break;
            const Io io = SendAll(connection.fd(), piece, size_t(n), file->m_sendCancel);
            if (io == Io::Cancelled)
                return SendCancelled(file);
            if (io != Io::Done)
                break;
            sent += uint64_t(n);
            ReportProgress(file, sent, length, 1);
        }
    }
    connection.reset();
    return SendEnded(file, ResultOf(sent, length), 0);
}

CSendFile::CSendFile() = default;

CSendFile::~CSendFile() {
    if (!m_thread)
        return;
    m_recvCancel = 1;
    m_sendCancel = 1;
    // The thread uses this object: it is never deleted under it. A cancel ends a procedure within
    // a poll period unless the disk itself hangs.
    m_thread->wait();
}

bool CSendFile::Start(int (*procedure)(CSendFile*)) {
    if (IsRunning())
        return false;
    if (m_thread)
        m_thread->wait();
    m_procedureResult = -1;
    m_thread.reset(QThread::create([this, procedure] { m_procedureResult = procedure(this); }));
    m_thread->setObjectName(QStringLiteral("SendFile"));
    m_thread->start();
    return true;
}

bool CSendFile::StartReceiving() {
    if (IsRunning())
        return false;
    m_recvBusy = 1;
    return Start(&SendFileRecvProc);
}

bool CSendFile::StartSending() {
    if (IsRunning())
        return false;
    m_sendBusy = 1;
    return Start(&SendFileSendProc);
}

bool CSendFile::IsRunning() const {
    return m_thread && !m_thread->isFinished();
}

bool CSendFile::WaitForProcedure(int timeoutMs) {
    return !m_thread || m_thread->wait(QDeadlineTimer(timeoutMs));
}

CSendFileArray::CSendFileArray() = default;

CSendFileArray::~CSendFileArray() {
    RemoveAll();
}

void CSendFileArray::RemoveAll() {
    for (CSendFile* file : std::as_const(*this)) {
        if (!file)
            continue;
        file->m_recvCancel = 1;
        file->m_sendCancel = 1;
    }
    QDeadlineTimer deadline(kStopWaitMs);
    for (CSendFile* file : std::as_const(*this)) {
        if (!file)
            continue;
        if (file->IsRunning() && !file->WaitForProcedure(int(std::max<qint64>(0, deadline.remainingTime())))) {
            // Its thread still uses it: left alive rather than freed under it.
            Log(QStringLiteral("transfer %1 did not stop; left running").arg(file->m_id));
            continue;
        }
        delete file;
    }
    clear();
}
