/*
 * Tests file transfers on loopback: first the 16-byte header and the percent and result rules,
 * then whole transfers, broken or silent peers, refused targets, cancels, and the deletion of
 * transfers still running. A test sets the fields of a CSendFile, starts it, and waits for the
 * events it sends to its Owner, which keeps them in order. The reports, the fields of the transfer
 * and the files on disk are then compared with what the stream should have given. A Raw socket
 * takes the place of one end where the stream must be cut short, held back or wrong.
 */
#include "transfer/send_file.h"

#include "chat/chat.h"
#include "core/app_messages.h"
#include "platform/messages.h"

#include "support/bytes.h"
#include "support/fake_chat_host.h"
#include "support/fake_media_host.h"
#include "support/file_bytes.h"
#include "support/tcp_sockets.h"
#include "support/wait.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using testsupport::hexBytes;
using testsupport::readFile;
using testsupport::waitUntil;
using testsupport::writeFile;

namespace {

// Limit in milliseconds for the waits, so that a transfer which never reports fails its test and
// does not hang it.
constexpr int kDeadlineMs = 20000;

// One event as it arrived. The code comes from wParam; object comes from lParam and is the address
// of the CSendFile that reported, which tells two ends with the same owner apart.
struct Received {
    uintptr_t code = 0;
    intptr_t object = 0;
    SendFileReport report;
};

// The owner window: keeps every report in order.
class Owner : public platform::MessageReceiver<QObject> {
public:
    intptr_t onMessage(platform::Message& message) override {
        if (message.msg != WM_APP_EVENT)
            return 0;
        const SendFileReport* report = message.valueAs<SendFileReport>();
        EXPECT_NE(report, nullptr);
        // The report is copied, so it can be read long after the message. A missing one fails the
        // check above but is still recorded with default values, so a test waiting for the code
        // goes on.
        reports.push_back({message.wParam, message.lParam, report ? *report : SendFileReport{}});
        return 0;
    }
    // Returns copies in order of arrival, so front() is the earliest event of that code since the
    // reports were last cleared.
    std::vector<Received> Of(uintptr_t code) const {
        std::vector<Received> found;
        for (const Received& r : reports)
            if (r.code == code)
                found.push_back(r);
        return found;
    }
    bool Got(uintptr_t code) const { return !Of(code).empty(); }
    // An event that is already recorded ends the wait at once. A test that runs several transfers
    // must therefore clear the reports first, or it goes on with an event of the one before.
    bool WaitFor(uintptr_t code) {
        return waitUntil([&] { return Got(code); }, kDeadlineMs);
    }
    std::vector<Received> reports;
};

// Each byte depends only on its position, so a lost or shifted block shows, and a shorter content
// equals the start of a longer one. Byte 0 is 0; byte 1 is 2654435761 >> 11 = 1296111, whose low
// eight bits are 239.
QByteArray Content(qint64 size) {
    QByteArray bytes(size, Qt::Uninitialized);
    char* data = bytes.data();
    for (qint64 i = 0; i < size; ++i)
        data[i] = char((uint64_t(i) * 2654435761u) >> 11);
    return bytes;
}

// Comparing digests keeps a failed check of a large file from printing its whole content.
QByteArray Md5(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5);
}

// A plain socket standing in for the other client.
struct Raw {
    // -1 stands for no socket; the destructor closes whatever else is held here, so a descriptor
    // must have one owner.
    int fd = -1;
    Raw() = default;
    explicit Raw(int f) : fd(f) {}
    Raw(Raw&& other) noexcept : fd(other.fd) { other.fd = -1; }
    ~Raw() {
        if (fd >= 0)
            ::close(fd);
    }
    // The old descriptor goes to the moved-from object and is closed when that one dies. With a
    // temporary, as in peer = Raw(), this is at the end of the statement, which is how the tests
    // hang up.
    Raw& operator=(Raw&& other) noexcept {
        std::swap(fd, other.fd);
        return *this;
    }

    // Port 0 leaves the choice of a free port to the system when the address is used for bind.
    static sockaddr_in At(const char* host, int port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        ::inet_pton(AF_INET, host, &a.sin_addr);
        return a;
    }
    // Connected to host:port, from the address given (or the usual one).
    static Raw Connect(const char* host, int port, const char* from = nullptr) {
        Raw r(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        // Without this the system may hold back a small write to join it with the next, and a
        // header sent in pieces could arrive as one.
        const int on = 1;
        ::setsockopt(r.fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        if (from) {
            // Fixes only the source address, which is what a receiver sees as the peer's host; the
            // source port stays the system's choice.
            sockaddr_in local = At(from, 0);
            EXPECT_EQ(::bind(r.fd, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
        }
        sockaddr_in to = At(host, port);
        EXPECT_EQ(::connect(r.fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0) << host << ":" << port;
        return r;
    }
    // Listens on a port the system picks, to be read with Port(). Connections are completed by the
    // system before Accept is called, so a sender can connect and start writing while the test
    // does nothing.
    static Raw Listen(const char* host) {
        Raw r(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in at = At(host, 0);
        EXPECT_EQ(::bind(r.fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
        EXPECT_EQ(::listen(r.fd, 5), 0);
        return r;
    }
    // Gives the local port, both for a listener and for a connected socket.
    int Port() const {
        sockaddr_in a{};
        socklen_t n = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
        return ntohs(a.sin_port);
    }
    // Also true when the other side has closed or reset the connection, as poll reports that too;
    // the recv that follows tells data from an end.
    bool Readable(int ms) const {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, ms) > 0;
    }
    Raw Accept() const {
        // Waiting here first keeps a sender that never connects from blocking accept4 without
        // limit.
        EXPECT_TRUE(Readable(kDeadlineMs));
        return Raw(::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC));
    }
    // A send may take only part of the bytes, so it is repeated from where the last one stopped.
    // MSG_NOSIGNAL turns a write to a closed connection into an error, where SIGPIPE would end the
    // whole test program. The ASSERT leaves only this method; the caller goes on.
    void Send(const QByteArray& bytes) const {
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
            ASSERT_GT(n, 0);
            done += n;
        }
    }
    // Everything until the other side closes (or the deadline).
    QByteArray ReadToEnd() const {
        QByteArray all;
        char buffer[65536];
        // The deadline starts afresh with each read, so it limits a silence and not the whole
        // stream.
        while (Readable(kDeadlineMs)) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            // 0 is an orderly end and a negative value a reset; both keep what was read until
            // then.
            if (n <= 0)
                break;
            all.append(buffer, n);
        }
        return all;
    }
    // True when the other side closed or reset the connection.
    bool ClosedByPeer() const {
        if (!Readable(kDeadlineMs))
            return false;
        char c;
        // Takes one byte if data is waiting and then answers false, so it fits only a connection
        // on which the other side sends nothing.
        return ::recv(fd, &c, 1, 0) <= 0;
    }
};

// Bytes that arrived on the local port from the remote port but the reading program has not
// taken yet; -1 when there is no such connection.
long Unread(int localPort, int remotePort) {
    const auto sockets = testsupport::tcpSocketsOnPort(uint16_t(localPort));
    if (!sockets)
        return -1;
    // The listener and other connections can share the local port; the remote port picks out the
    // one meant.
    for (const testsupport::TcpSocket& socket : *sockets)
        if (socket.remotePort == remotePort)
            return long(socket.unread);
    return -1;
}

int LocalPort(const Raw& r) {
    return r.Port();
}

// The transfers hold a bare pointer to owner. The tests keep them in the test body, whose locals
// are destroyed before the members here, so the owner outlives them.
struct Fixture : ::testing::Test {
    QTemporaryDir dir;
    Owner owner;

    QString Path(const QString& name) const { return dir.filePath(name); }

    // Returned without being started, so a test can still change the port, the peer's address or
    // the silence allowed, which are set before StartReceiving.
    std::unique_ptr<CSendFile> Receiver(const QString& name, int32_t id = 5) {
        auto file = std::make_unique<CSendFile>();
        file->m_id = id;
        file->m_localPath = Path(name);
        file->m_peerAddress = QStringLiteral("127.0.0.1");
        file->m_owner = &owner;
        return file;
    }
    // A receiver already listening; its port is the returned object's port field.
    std::unique_ptr<CSendFile> Listening(const QString& name, int32_t id = 5) {
        auto file = Receiver(name, id);
        EXPECT_TRUE(file->StartReceiving());
        // A listening event left over from an earlier receiver would end this wait too soon, so
        // the reports must be cleared before a second one is made in the same test.
        EXPECT_TRUE(owner.WaitFor(SENDFILE_EVENT_LISTENING));
        return file;
    }
    // The port must already be open when the sender is started, so the receiving end is always set
    // up first, except where a refused connection is the point.
    std::unique_ptr<CSendFile> Sender(const QString& path, int port, int32_t id = 6) {
        auto file = std::make_unique<CSendFile>();
        file->m_id = id;
        file->m_localPath = path;
        file->m_peerAddress = QStringLiteral("127.0.0.1");
        file->m_port = port;
        file->m_owner = &owner;
        return file;
    }
    std::vector<int32_t> Percents(intptr_t object) const {
        std::vector<int32_t> percents;
        // Both ends report to the same owner, so the list has to be narrowed to one object before
        // its order means anything.
        for (const Received& r : owner.Of(SENDFILE_EVENT_PROGRESS))
            if (r.object == object)
                percents.push_back(r.report.percent);
        return percents;
    }
};

// --- the stream's rules ---

TEST(SendFileRules, HeaderIsLengthLittleEndianThenEightEmptyBytes) {
    // 7185 is 0x1C11, so its low byte 11 comes first, then 1c. The last row is 5 GiB and 3 bytes:
    // it needs the fifth byte, which a 32-bit length would lose.
    struct Row {
        uint64_t length;
        const char* bytes;
    } rows[] = {
        {0, "00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00"},
        {1, "01 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00"},
        {7185, "11 1c 00 00 00 00 00 00  00 00 00 00 00 00 00 00"},
        {1048579, "03 00 10 00 00 00 00 00  00 00 00 00 00 00 00 00"},
        {0x140000003ull, "03 00 00 40 01 00 00 00  00 00 00 00 00 00 00 00"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(sendfile::EncodeHeader(row.length), hexBytes(row.bytes)) << row.length;
        EXPECT_EQ(sendfile::DecodeHeader(hexBytes(row.bytes)), row.length) << row.length;
    }
    // The last eight bytes carry nothing: whatever a peer puts there is ignored.
    EXPECT_EQ(sendfile::DecodeHeader(hexBytes("11 1c 00 00 00 00 00 00  de ad be ef 01 02 03 04")), 7185u);
}

TEST(SendFileRules, PercentAndResultCountBeyondFourGiB) {
    constexpr uint64_t GiB = 1ull << 30;
    // The result is 1 only when the count equals the length exactly, while the percent is rounded
    // down and stops at 100. So 7184 of 7185 gives 99, and 7186 of 7185 gives 100 with result 0: a
    // percent of 100 does not prove a whole file. In the wrapped row, 5 GiB + 3 cut to 32 bits is
    // 1 GiB + 3, which is 20 percent.
    struct Row {
        uint64_t done, length;
        int32_t percent, result;
    } rows[] = {
        {0, 0, 100, 1}, // an empty file: no division by zero
        {5, 0, 100, 0}, // more than announced
        {0, 7185, 0, 0},
        {7184, 7185, 99, 0},
        {7185, 7185, 100, 1},
        {7186, 7185, 100, 0},
        {5 * GiB / 2, 5 * GiB, 50, 0},
        {5 * GiB + 3, 5 * GiB + 3, 100, 1},
        // A 32-bit count of the same file has wrapped: it must not pass as the whole file.
        {uint64_t(uint32_t(5 * GiB + 3)), 5 * GiB + 3, 20, 0},
        {1ull << 62, 1ull << 63, 50, 0}, // done * 100 would overflow 64 bits
    };
    for (const Row& row : rows) {
        EXPECT_EQ(sendfile::Percent(row.done, row.length), row.percent) << row.done << " of " << row.length;
        EXPECT_EQ(sendfile::ResultOf(row.done, row.length), row.result) << row.done << " of " << row.length;
    }
}

// --- two real ends on loopback ---

using SendFileLoopback = Fixture;

TEST_F(SendFileLoopback, FilesOfEverySizeArriveWhole) {
    // Covers the empty file, a single byte, two lengths one byte apart, and 1 MiB and 3 bytes.
    for (const qint64 size : {qint64(0), qint64(1), qint64(7184), qint64(7185), qint64(1048579)}) {
        SCOPED_TRACE(size);
        owner.reports.clear();
        const QByteArray content = Content(size);
        const QString source = Path(QStringLiteral("source-%1").arg(size));
        writeFile(source, content);
        // A new name for each size, because a receiver refuses a path that already holds a file.
        auto receiver = Listening(QStringLiteral("received-%1").arg(size), 31);
        const int port = receiver->m_port;
        ASSERT_GT(port, 0);
        EXPECT_EQ(owner.Of(SENDFILE_EVENT_LISTENING).front().report.port, port);
        EXPECT_EQ(owner.Of(SENDFILE_EVENT_LISTENING).front().object, reinterpret_cast<intptr_t>(receiver.get()));

        auto sender = Sender(source, port, 32);
        ASSERT_TRUE(sender->StartSending());
        // The two ends finish in no fixed order, so both events are awaited.
        ASSERT_TRUE(owner.WaitFor(SENDFILE_EVENT_SENT));
        ASSERT_TRUE(owner.WaitFor(SENDFILE_EVENT_RECEIVED));
        // The procedures must have ended before the busy flags and ProcedureResult are read, or
        // the values might not be final.
        ASSERT_TRUE(receiver->WaitForProcedure(kDeadlineMs));
        ASSERT_TRUE(sender->WaitForProcedure(kDeadlineMs));

        EXPECT_EQ(Md5(readFile(receiver->m_localPath)), Md5(content));
        const Received received = owner.Of(SENDFILE_EVENT_RECEIVED).front();
        const Received sent = owner.Of(SENDFILE_EVENT_SENT).front();
        EXPECT_EQ(received.report.result, 1);
        EXPECT_EQ(received.report.id, 31);
        EXPECT_EQ(sent.report.result, 1);
        EXPECT_EQ(sent.report.id, 32);
        EXPECT_EQ(receiver->m_result, 1);
        EXPECT_EQ(sender->m_result, 1);
        EXPECT_EQ(receiver->m_recvBusy, 0);
        EXPECT_EQ(sender->m_sendBusy, 0);
        // Not the same as m_result: 0 also goes with a cancelled transfer or a stream of the wrong
        // length, while -1 marks a transfer that could not connect, listen, or open its file.
        EXPECT_EQ(receiver->ProcedureResult(), 0);
        EXPECT_EQ(sender->ProcedureResult(), 0);
        EXPECT_EQ(owner.reports.front().code, SENDFILE_EVENT_LISTENING);

        // Progress only rises, never past 100, and ends at 100 once there was anything to send.
        for (CSendFile* side : {receiver.get(), sender.get()}) {
            const std::vector<int32_t> percents = Percents(reinterpret_cast<intptr_t>(side));
            for (size_t i = 1; i < percents.size(); ++i)
                EXPECT_GT(percents[i], percents[i - 1]);
            EXPECT_LE(percents.size(), 100u);
            // An empty file need not give a progress event at all, so a last value of 100 is asked
            // for only when there are bytes to send.
            if (size > 0) {
                ASSERT_FALSE(percents.empty());
                EXPECT_EQ(percents.back(), 100);
            }
        }
        for (const Received& r : owner.Of(SENDFILE_EVENT_PROGRESS)) {
            const bool fromReceiver = r.object == reinterpret_cast<intptr_t>(receiver.get());
            // Direction 0 is the receiving end, 1 the sending end.
            EXPECT_EQ(r.report.direction, fromReceiver ? 0 : 1);
            EXPECT_EQ(r.report.id, fromReceiver ? 31 : 32);
        }
    }
}

TEST_F(SendFileLoopback, SenderWritesHeaderThenTheFile) {
    const QByteArray content = Content(7185);
    writeFile(Path("source"), content);
    Raw listener = Raw::Listen("127.0.0.1");
    auto sender = Sender(Path("source"), listener.Port());
    ASSERT_TRUE(sender->StartSending());
    Raw peer = listener.Accept();
    // Reading ends because the sender closes after its last byte, so the size check also shows
    // that nothing follows the file.
    const QByteArray stream = peer.ReadToEnd();
    ASSERT_EQ(stream.size(), 16 + 7185);
    EXPECT_EQ(stream.left(16), hexBytes("11 1c 00 00 00 00 00 00  00 00 00 00 00 00 00 00"));
    EXPECT_EQ(stream.mid(16), content);
    ASSERT_TRUE(owner.WaitFor(SENDFILE_EVENT_SENT));
    EXPECT_EQ(owner.Of(SENDFILE_EVENT_SENT).front().report.result, 1);
}

TEST_F(SendFileLoopback, ReceiverReadsAHeaderThatArrivesInPieces) {
    auto receiver = Listening("split");
    Raw peer = Raw::Connect("127.0.0.1", receiver->m_port);
    // Announces 10 bytes. The second half is filled with ff, which must not change the length.
    const QByteArray header = hexBytes("0a 00 00 00 00 00 00 00  ff ff ff ff ff ff ff ff");
    // Each piece is taken by the receiver before the next is sent, so it really sees them apart.
    for (const QByteArray& piece : {header.left(3), header.mid(3, 6), header.mid(9)}) {
        // The pieces are 3, 6 and 7 bytes; the second runs across the border between the length
        // and the unused half.
        peer.Send(piece);
        // Unread gives -1 while the connection is not found, so only a true 0 ends the wait.
        EXPECT_TRUE(waitUntil([&] { return Unread(receiver->m_port, LocalPort(peer)) == 0; }, kDeadlineMs));
    }
    peer.Send("0123456789");
    peer = Raw();
    ASSERT_TRUE(owner.WaitFor(SENDFILE_EVENT_RECEIVED));
    EXPECT_EQ(owner.Of(SENDFILE_EVENT_RECEIVED).front().report.result, 1);
    EXPECT_EQ(readFile(receiver->m_localPath), QByteArray("0123456789"));
}

TEST_F(SendFileLoopback, ConnectionsEndingEarlyGiveResultZero) {
    // 10 27 is 0x2710, so 10000 bytes are announced and 4000 come; they stay on disk although the
    // result is 0. A header cut after 5 bytes creates no file, so the file is made only once the
    // header is complete. The last two rows announce 2 and 0 bytes and send 3: the surplus is not
    // written but still spoils the result.
    struct Row {
        const char* name;
        QByteArray stream;
        QByteArray file; // what stays on disk; "<missing>" when none was created
    } rows[] = {
        {"sender stops in the data", hexBytes("10 27 00 00 00 00 00 00  00 00 00 00 00 00 00 00") + Content(4000),
         Content(4000)},
        {"sender stops in the header", hexBytes("10 27 00 00 00"), "<missing>"},
        // Nothing past the announced length is written.
        {"sender sends more than announced", hexBytes("02 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00") + "abc",
         "ab"},
        {"data after an empty file's header", hexBytes("00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00") + "abc", ""},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        owner.reports.clear();
        auto receiver = Listening(QStringLiteral("early-%1").arg(n++));
        {
            // The peer is closed at the end of this block; in the rows that stop early, that close
            // is what tells the receiver no more will come.
            Raw peer = Raw::Connect("127.0.0.1", receiver->m_port);
            peer.Send(row.stream);
        }
        ASSERT_TRUE(owner.WaitFor(SENDFILE_EVENT_RECEIVED));
        EXPECT_EQ(owner.Of(SENDFILE_EVENT_RECEIVED).front().report.result, 0);
        EXPECT_EQ(readFile(receiver->m_localPath), row.file);
        for (const Received& r : owner.Of(SENDFILE_EVENT_PROGRESS))
            EXPECT_LE(r.report.percent, 100);
    }
}

// A sender that connects and then falls silent, keeping the connection open, does not hold the
// receiver for ever: after the silence a direct transfer allows, it ends with result 0.
TEST_F(SendFileLoopback, ASilentConnectedSenderEndsTheTransferAfterTheDeadline) {
    struct Row {
        const char* name;
        QByteArray stream;
        QByteArray file; // "<missing>" when none was created
    } rows[] = {
        {"no header at all", {}, "<missing>"},
        {"half a header", hexBytes("10 27 00 00 00"), "<missing>"},
        {"silent in the data", hexBytes("10 27 00 00 00 00 00 00  00 00 00 00 00 00 00 00") + Content(100),
         Content(100)},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        owner.reports.clear();
        auto receiver = Receiver(QStringLiteral("silent-%1").arg(n++));
        // Set before the start, and short, so that each row ends after about a third of a second
        // of silence.
        receiver->m_silentMs = 300;
        ASSERT_TRUE(receiver->StartReceiving());
        ASSERT_TRUE(owner.WaitFor(SENDFILE_EVENT_LISTENING));
        // Lives until the end of the row, so the transfer cannot end because of a hang-up.
        Raw peer = Raw::Connect("127.0.0.1", receiver->m_port);
        if (!row.stream.isEmpty())
            peer.Send(row.stream);
        // The peer stays connected and says nothing more.
        ASSERT_TRUE(owner.WaitFor(SENDFILE_EVENT_RECEIVED));
        EXPECT_EQ(owner.Of(SENDFILE_EVENT_RECEIVED).front().report.result, 0);
        // The 100 bytes that came stay on disk; only a cancel deletes a part already received.
        EXPECT_EQ(readFile(receiver->m_localPath), row.file);
        EXPECT_TRUE(receiver->WaitForProcedure(kDeadlineMs));
        // The receiver object still exists here, so it was the procedure that closed the
        // connection and not the destructor.
        EXPECT_TRUE(peer.ClosedByPeer());
    }
}

TEST_F(SendFileLoopback, SenderWhoseReceiverGoesAwayGivesResultZero) {
    // 32 MiB is far more than socket buffers usually hold, so the sender is still writing when its
    // peer goes away.
    writeFile(Path("big"), Content(32ll << 20));
    Raw listener = Raw::Listen("127.0.0.1");
    auto sender = Sender(Path("big"), listener.Port());
    ASSERT_TRUE(sender->StartSending());
    {
        Raw peer = listener.Accept();
        char header[16];
        // MSG_WAITALL gathers the header even if it comes in pieces; once it is read, the sender
        // is surely in the middle of its stream.
        ASSERT_EQ(::recv(peer.fd, header, sizeof header, MSG_WAITALL), 16);
        // Closed with data unread: the sender's next sends fail.
    }
    ASSERT_TRUE(owner.WaitFor(SENDFILE_EVENT_SENT));
    EXPECT_EQ(owner.Of(SENDFILE_EVENT_SENT).front().report.result, 0);
    EXPECT_EQ(sender->m_sendBusy, 0);
}

TEST_F(SendFileLoopback, FailuresAreReportedAsFailures) {
    // The row with the absent file gets a port that does accept connections, so a refused
    // connection cannot be the cause of its failure.
    Raw listener = Raw::Listen("127.0.0.1");
    // Nothing listens on a port a closed listener had.
    int freePort = 0;
    {
        Raw gone = Raw::Listen("127.0.0.1");
        freePort = gone.Port();
    }
    writeFile(Path("present"), "data");
    struct Row {
        const char* name;
        QString path;
        int port;
    } rows[] = {
        {"no one listens", Path("present"), freePort},
        {"no such file", Path("absent"), listener.Port()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        owner.reports.clear();
        auto sender = Sender(row.path, row.port);
        // Starting succeeds even for a transfer that must fail; the failure comes later, through
        // the event and ProcedureResult.
        ASSERT_TRUE(sender->StartSending());
        ASSERT_TRUE(owner.WaitFor(SENDFILE_EVENT_SENT));
        ASSERT_TRUE(sender->WaitForProcedure(kDeadlineMs));
        EXPECT_EQ(owner.Of(SENDFILE_EVENT_SENT).front().report.result, 0);
        EXPECT_EQ(sender->ProcedureResult(), -1);
        EXPECT_EQ(sender->m_sendBusy, 0);
    }

    // A file the receiver cannot create is no received file.
    owner.reports.clear();
    auto receiver = Receiver(QStringLiteral("no-such-folder/file"));
    ASSERT_TRUE(receiver->StartReceiving());
    ASSERT_TRUE(owner.WaitFor(SENDFILE_EVENT_LISTENING));
    {
        Raw peer = Raw::Connect("127.0.0.1", receiver->m_port);
        // A complete header for an empty file: 0 of 0 bytes would count as a whole file, so the
        // result must be 0 because the file could not be created.
        peer.Send(hexBytes("00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00"));
    }
    ASSERT_TRUE(owner.WaitFor(SENDFILE_EVENT_RECEIVED));
    ASSERT_TRUE(receiver->WaitForProcedure(kDeadlineMs));
    EXPECT_EQ(owner.Of(SENDFILE_EVENT_RECEIVED).front().report.result, 0);
    EXPECT_EQ(receiver->ProcedureResult(), -1);
}

TEST_F(SendFileLoopback, ListensOnTheFirstFreePortOfTheAddressOfferedToThePeer) {
    Raw taken = Raw::Listen("127.0.0.1");
    auto receiver = Receiver("after-taken");
    // The search for a port starts at this number and goes upwards. It is held by the listener
    // above, so a higher one must be chosen.
    receiver->m_port = taken.Port();
    ASSERT_TRUE(receiver->StartReceiving());
    ASSERT_TRUE(owner.WaitFor(SENDFILE_EVENT_LISTENING));
    const int port = owner.Of(SENDFILE_EVENT_LISTENING).front().report.port;
    EXPECT_GT(port, taken.Port());
    EXPECT_EQ(receiver->m_port, port);
    // The peer is reached from 127.0.0.1: the port is open there and on no other address.
    {
        Raw elsewhere(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const sockaddr_in to = Raw::At("127.0.0.2", port);
        EXPECT_NE(::connect(elsewhere.fd, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
    }
    Raw peer = Raw::Connect("127.0.0.1", port);
    peer.Send(hexBytes("01 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00") + "x");
    peer = Raw();
    ASSERT_TRUE(owner.WaitFor(SENDFILE_EVENT_RECEIVED));
    EXPECT_EQ(owner.Of(SENDFILE_EVENT_RECEIVED).front().report.result, 1);
}

TEST_F(SendFileLoopback, WithoutAnArrangedPeerNothingListens) {
    // The last of these is a valid address, but an IPv6 one, and is refused like the others.
    // StartReceiving still returns true, so the refusal is visible only once the procedure has
    // ended.
    for (const char* peer : {"", "not an address", "::1"}) {
        SCOPED_TRACE(peer);
        owner.reports.clear();
        auto receiver = Receiver("unarranged");
        receiver->m_peerAddress = QString::fromLatin1(peer);
        ASSERT_TRUE(receiver->StartReceiving());
        ASSERT_TRUE(receiver->WaitForProcedure(kDeadlineMs));
        EXPECT_EQ(receiver->ProcedureResult(), -1);
        EXPECT_EQ(receiver->m_recvBusy, 0);
        EXPECT_FALSE(owner.Got(SENDFILE_EVENT_LISTENING));
    }
}

TEST_F(SendFileLoopback, TheReceivedFileIsNewAndHoldsNoMoreThanTheHeaderSays) {
    // A header of 10 bytes followed by 200,000.
    const QByteArray stream = hexBytes("0a 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00") + Content(200000);
    writeFile(Path("elsewhere"), "the user's own file");
    // The result is 0 in each row, as more bytes come than the header announces. ProcedureResult
    // tells the rows apart: 0 where the file was created and given its 10 bytes, -1 where
    // something already lay at the path.
    struct Row {
        const char* name;
        const char* link;    // a link put at the path to this file, or none
        const char* present; // a file already at the path, or none
        QByteArray file;     // what the path holds afterwards (a link stays a link)
        int procedure;
    } rows[] = {
        {"nothing at the path", nullptr, nullptr, Content(10), 0},
        {"a link at the path", "elsewhere", nullptr, {}, -1},
        {"a file at the path", nullptr, "the earlier file", "the earlier file", -1},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        owner.reports.clear();
        const QString name = QStringLiteral("target-%1").arg(n++);
        if (row.link) {
            ASSERT_TRUE(QFile::link(Path(row.link), Path(name)));
        }
        if (row.present)
            writeFile(Path(name), row.present);
        // Listening works even when the path is taken; the refusal comes only after a sender has
        // connected.
        auto receiver = Listening(name);
        {
            Raw peer = Raw::Connect("127.0.0.1", receiver->m_port);
            // The receiver may close at once: a refused stream is not sent whole.
            ::send(peer.fd, stream.constData(), size_t(stream.size()), MSG_NOSIGNAL);
        }
        ASSERT_TRUE(owner.WaitFor(SENDFILE_EVENT_RECEIVED));
        ASSERT_TRUE(receiver->WaitForProcedure(kDeadlineMs));
        EXPECT_EQ(owner.Of(SENDFILE_EVENT_RECEIVED).front().report.result, 0);
        EXPECT_EQ(receiver->ProcedureResult(), row.procedure);
        if (row.link) {
            EXPECT_TRUE(QFileInfo(Path(name)).isSymLink());
        } else {
            EXPECT_EQ(readFile(Path(name)), row.file);
        }
        EXPECT_EQ(readFile(Path("elsewhere")), QByteArray("the user's own file"));
    }
}

TEST_F(SendFileLoopback, OtherHostsAreClosedAndListeningGoesOn) {
    auto receiver = Receiver("from-peer");
    receiver->m_peerAddress = QStringLiteral("127.0.0.2");
    ASSERT_TRUE(receiver->StartReceiving());
    ASSERT_TRUE(owner.WaitFor(SENDFILE_EVENT_LISTENING));
    const QByteArray stream = hexBytes("05 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00") + "hello";

    Raw stranger = Raw::Connect("127.0.0.1", receiver->m_port, "127.0.0.1");
    // A complete and correct stream of five bytes: if it were accepted, the transfer would end
    // with result 1 and the wrong content.
    stranger.Send(hexBytes("05 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00") + "evil!");
    // Waits for the receiver's decision; the two checks after it would mean nothing before that.
    EXPECT_TRUE(stranger.ClosedByPeer());
    EXPECT_FALSE(owner.Got(SENDFILE_EVENT_RECEIVED));
    EXPECT_TRUE(receiver->IsRunning());

    {
        Raw peer = Raw::Connect("127.0.0.1", receiver->m_port, "127.0.0.2");
        peer.Send(stream);
    }
    ASSERT_TRUE(owner.WaitFor(SENDFILE_EVENT_RECEIVED));
    EXPECT_EQ(owner.Of(SENDFILE_EVENT_RECEIVED).front().report.result, 1);
    EXPECT_EQ(readFile(receiver->m_localPath), QByteArray("hello"));
}

// --- cancels ---

TEST_F(SendFileLoopback, ReceiverCancelledWhileWaitingForTheSender) {
    // A file already at the path was not made by this transfer: a cancel before any data leaves it.
    writeFile(Path("kept"), "the user's own file");
    auto receiver = Listening("kept");
    // Only a flag, which the running procedure notices and sets back to 0 itself; the cancel event
    // shows that it was seen.
    receiver->m_recvCancel = 1;
    ASSERT_TRUE(owner.WaitFor(SENDFILE_EVENT_RECV_CANCEL));
    ASSERT_TRUE(receiver->WaitForProcedure(kDeadlineMs));
    EXPECT_EQ(readFile(Path("kept")), QByteArray("the user's own file"));
    EXPECT_EQ(receiver->m_recvBusy, 0);
    EXPECT_EQ(receiver->m_recvCancel, 0);
    EXPECT_EQ(receiver->ProcedureResult(), 0);
    EXPECT_FALSE(owner.Got(SENDFILE_EVENT_RECEIVED));
}

TEST_F(SendFileLoopback, ReceiverCancelledWhileReceivingDeletesItsPart) {
    auto receiver = Listening("partial");
    Raw peer = Raw::Connect("127.0.0.1", receiver->m_port);
    // Announces 1 MiB and sends 20000 bytes, which is 1 percent. The progress event then shows
    // that data was taken, so there is a part on disk for the cancel to delete.
    peer.Send(hexBytes("00 00 10 00 00 00 00 00  00 00 00 00 00 00 00 00") + Content(20000));
    ASSERT_TRUE(owner.WaitFor(SENDFILE_EVENT_PROGRESS));
    ASSERT_TRUE(QFile::exists(receiver->m_localPath));
    // The sender keeps the connection open and sends nothing more: the receiver waits.
    receiver->m_recvCancel = 1;
    ASSERT_TRUE(owner.WaitFor(SENDFILE_EVENT_RECV_CANCEL));
    ASSERT_TRUE(receiver->WaitForProcedure(kDeadlineMs));
    EXPECT_FALSE(QFile::exists(receiver->m_localPath));
    EXPECT_EQ(receiver->m_recvBusy, 0);
    EXPECT_EQ(receiver->m_recvCancel, 0);
    EXPECT_FALSE(owner.Got(SENDFILE_EVENT_RECEIVED));
    EXPECT_TRUE(peer.ClosedByPeer());
}

TEST_F(SendFileLoopback, SenderCancelledWhileTheReceiverTakesNothing) {
    writeFile(Path("big"), Content(32ll << 20));
    Raw listener = Raw::Listen("127.0.0.1");
    auto sender = Sender(Path("big"), listener.Port());
    ASSERT_TRUE(sender->StartSending());
    Raw peer = listener.Accept();
    // The stream must have begun before the cancel. As the peer reads nothing, the buffers fill up
    // and the sender has to notice the flag while it cannot write.
    ASSERT_TRUE(owner.WaitFor(SENDFILE_EVENT_PROGRESS));
    sender->m_sendCancel = 1;
    ASSERT_TRUE(owner.WaitFor(SENDFILE_EVENT_SEND_CANCEL));
    ASSERT_TRUE(sender->WaitForProcedure(kDeadlineMs));
    EXPECT_EQ(sender->m_sendBusy, 0);
    EXPECT_EQ(sender->m_sendCancel, 0);
    EXPECT_EQ(sender->ProcedureResult(), 0);
    EXPECT_FALSE(owner.Got(SENDFILE_EVENT_SENT));
    // The peer still gets what was in the buffers and then the end, which must come before the
    // full 33554448 bytes of header and file.
    EXPECT_LT(peer.ReadToEnd().size(), 16 + (32ll << 20));
}

// --- the arrays ---

// Tells whether its procedure still ran when it was deleted.
struct Watched : CSendFile {
    explicit Watched(std::vector<bool>* log) : log(log) {}
    // Runs before the destructor of CSendFile, so it sees whether the transfer had been stopped by
    // then; a stop made in that destructor would come too late to count.
    ~Watched() override { log->push_back(IsRunning()); }
    std::vector<bool>* log;
};

// Has to stay alive while the transfers run: the peer, open and never read, is what keeps the
// sender blocked.
struct Busy {
    Raw listener = Raw::Listen("127.0.0.1");
    Raw peer;
};

// One receiver waiting for its sender, one sender blocked on a receiver that takes nothing, one idle.
void FillWithBusyTransfers(Fixture& f, CSendFileArray& array, std::vector<bool>* log, Busy& busy) {
    auto* receiver = new Watched(log);
    receiver->m_localPath = f.Path("array-received");
    receiver->m_peerAddress = QStringLiteral("127.0.0.1");
    receiver->m_owner = &f.owner;
    // From here on the array owns the object and deletes it. It is appended before the start, so
    // an ASSERT that leaves early does not lose a running transfer.
    array.append(receiver);
    ASSERT_TRUE(receiver->StartReceiving());
    ASSERT_TRUE(f.owner.WaitFor(SENDFILE_EVENT_LISTENING));

    writeFile(f.Path("array-source"), Content(32ll << 20));
    auto* sender = new Watched(log);
    sender->m_localPath = f.Path("array-source");
    sender->m_peerAddress = QStringLiteral("127.0.0.1");
    sender->m_port = busy.listener.Port();
    sender->m_owner = &f.owner;
    array.append(sender);
    ASSERT_TRUE(sender->StartSending());
    busy.peer = busy.listener.Accept();
    // Once this has come, the sender is in its stream; before that, the test could stop a transfer
    // that had not begun.
    ASSERT_TRUE(f.owner.WaitFor(SENDFILE_EVENT_PROGRESS));

    // Never started, so emptying the array must also cope with an object that has no procedure to
    // wait for.
    array.append(new Watched(log));
}

using SendFileArrays = Fixture;

TEST_F(SendFileArrays, RemoveAllStopsEachTransferBeforeDeletingIt) {
    // Declared before the array, and so destroyed after it, because the objects write to it when
    // they are deleted.
    std::vector<bool> deletedWhileRunning;
    CSendFileArray array;
    Busy busy;
    FillWithBusyTransfers(*this, array, &deletedWhileRunning, busy);
    array.RemoveAll();
    EXPECT_TRUE(array.isEmpty());
    // The three values also show that each object was deleted, and once only.
    EXPECT_EQ(deletedWhileRunning, std::vector<bool>({false, false, false}));
    // The objects are gone by now, so the addresses in these reports must not be followed.
    ASSERT_TRUE(owner.WaitFor(SENDFILE_EVENT_RECV_CANCEL));
    ASSERT_TRUE(owner.WaitFor(SENDFILE_EVENT_SEND_CANCEL));
    EXPECT_FALSE(owner.Got(SENDFILE_EVENT_RECEIVED));
    EXPECT_FALSE(owner.Got(SENDFILE_EVENT_SENT));
}

TEST_F(SendFileArrays, DestroyedChatEmptiesBothArrays) {
    std::vector<bool> deletedWhileRunning;
    // The two hosts are declared before the chat, which is built on them, and so outlive it even
    // if the test ends early.
    testsupport::FakeChatHost host;
    testsupport::FakeMediaHost media;
    auto chat = std::make_unique<CChat>(host, media, host.Services(), host.directory, host.Queues(), host.settings,
                                        host.shared);
    EXPECT_TRUE(chat->m_senderList.isEmpty());
    EXPECT_TRUE(chat->m_receiverList.isEmpty());
    Busy busy;
    // Puts a receiving, a sending and an idle transfer in one list; with the idle one in the other
    // list, four deletions are expected.
    FillWithBusyTransfers(*this, chat->m_receiverList, &deletedWhileRunning, busy);
    chat->m_senderList.append(new Watched(&deletedWhileRunning));
    chat.reset();
    EXPECT_EQ(deletedWhileRunning, std::vector<bool>({false, false, false, false}));
}

} // namespace
