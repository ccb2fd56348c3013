/*
 * Tests a local message channel in which one process listens under a title and others find it by
 * that title and send it a frame. Listen puts a socket file and a title file, named after the
 * process id, into a private folder; FindLocalEndpoint searches that folder and PostLocalFrame
 * sends a number and a text and hands back the handler's 32-bit result. The tests also write raw
 * bytes to the socket to check malformed frames, stalled senders and peers of another user. The
 * last ones check the folder's permissions and the sweeping of files that dead processes left.
 */
#include "platform/local_endpoint.h"

#include "support/file_mode.h"
#include "support/wait.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSet>
#include <QTemporaryDir>
#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Received {
    uint32_t dwData;
    QString text;
};

// Gives each test a listening server in a fresh temporary folder and records every message its
// handler gets. The handler's results count up from 41, so a test can tell which message a reply
// belongs to.
class LocalEndpointTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        // This subfolder does not exist yet, so Listen has to create it.
        m_folder = m_dir.path() + QStringLiteral("/endpoints");
        m_server = std::make_unique<platform::LocalEndpointServer>([this](uint32_t dwData, const QString& text) {
            m_received.push_back({dwData, text});
            // The message is stored before the size is read, so the first result is 41 and the
            // second 42.
            return uint32_t(m_received.size() + 40);
        });
        ASSERT_TRUE(m_server->Listen(QStringLiteral("聿川OA沃澜"), m_folder));
    }

    // Sends one frame through the real client side and waits for its result.
    std::optional<uint32_t> post(uint32_t dwData, const QString& text) {
        // A flag of its own is needed because an empty result is also an answer: it means that the
        // server gave no reply.
        bool done = false;
        std::optional<uint32_t> result;
        platform::PostLocalFrame(m_server->SocketPath(), dwData, text, [&](std::optional<uint32_t> r) {
            result = r;
            done = true;
        });
        EXPECT_TRUE(testsupport::waitUntil([&] { return done; }));
        return result;
    }

    // Writes raw bytes (closing the write side when cut is set) and reports what came back
    // before the server closed the connection or the wait ended.
    QByteArray sendRaw(const QByteArray& bytes, bool cut = false) {
        QLocalSocket socket;
        socket.connectToServer(m_server->SocketPath());
        EXPECT_TRUE(socket.waitForConnected(5000));
        socket.write(bytes);
        socket.flush();
        // After a cut there is nobody left to read a reply, so the caller gets an empty array.
        if (cut) {
            socket.disconnectFromServer();
            return {};
        }
        // A reply is four bytes long, so the wait ends with a whole reply or with the server
        // closing the connection, whichever comes first.
        testsupport::waitUntil(
            [&] { return socket.bytesAvailable() >= 4 || socket.state() == QLocalSocket::UnconnectedState; });
        return socket.readAll();
    }

    // Declared before the server and therefore destroyed after it, so the folder still exists
    // while the server shuts down.
    QTemporaryDir m_dir;
    QString m_folder;
    std::unique_ptr<platform::LocalEndpointServer> m_server;
    std::vector<Received> m_received;
};

// Builds the eight bytes before a frame's text: both numbers with the lowest byte first, so 3
// becomes 03 00 00 00. Tests can announce a length here that does not match what they send.
QByteArray header(uint32_t dwData, uint32_t cbData) {
    QByteArray h;
    for (uint32_t v : {dwData, cbData})
        for (int i = 0; i < 4; ++i)
            h.append(char((v >> (8 * i)) & 0xff));
    return h;
}

} // namespace

TEST(LocalFrame, IsDwDataCbDataAndNulTerminatedUtf16) {
    // Three characters and the NUL are four UTF-16 units, so cbData is 8, and U+8F5D is stored as
    // 5d 8f. The length 16 is given because the bytes contain zeros. The literal is split so that
    // the digit 1 is not read as part of the hex escape before it.
    const QByteArray expected("\x02\x00\x00\x00"
                              "\x08\x00\x00\x00"
                              "1\x00_\x00\x5d\x8f\x00\x00",
                              16);
    EXPECT_EQ(platform::EncodeLocalFrame(2, QStringLiteral("1_\u8f5d")), expected);
}

TEST_F(LocalEndpointTest, FrameReachesTheHandlerAndItsResultComesBack) {
    EXPECT_EQ(post(7, QStringLiteral("0_我的窗口_x")), 41u);
    ASSERT_EQ(m_received.size(), 1u);
    EXPECT_EQ(m_received[0].dwData, 7u);
    EXPECT_EQ(m_received[0].text, QStringLiteral("0_我的窗口_x"));

    // Text after the first NUL is not part of the message.
    QByteArray frame = header(3, 8);
    // The four units are a, NUL, b and c. The NUL need not come last; it only has to be somewhere
    // in the text.
    frame.append("a\0\0\0b\0c\0", 8);
    // 0x2a is 42, the handler's second result, sent with the lowest byte first.
    EXPECT_EQ(sendRaw(frame), QByteArray("\x2a\x00\x00\x00", 4));
    ASSERT_EQ(m_received.size(), 2u);
    EXPECT_EQ(m_received[1].text, QStringLiteral("a"));
}

TEST_F(LocalEndpointTest, EndpointIsFoundByItsExactTitleOnly) {
    EXPECT_EQ(platform::FindLocalEndpoint(QStringLiteral("聿川OA沃澜"), m_folder), m_server->SocketPath());
    // A title that is only the beginning of the real one does not match, and neither does one with
    // a space added at the end.
    EXPECT_TRUE(platform::FindLocalEndpoint(QStringLiteral("聿川OA沃"), m_folder).isEmpty());
    EXPECT_TRUE(platform::FindLocalEndpoint(QStringLiteral("聿川OA沃澜 "), m_folder).isEmpty());
    m_server->Close();
    EXPECT_TRUE(platform::FindLocalEndpoint(QStringLiteral("聿川OA沃澜"), m_folder).isEmpty());

    // Left behind by a process that ended: a title file and a socket file under its pid.
    const pid_t child = ::fork();
    // The child leaves through _exit so that it does not run the exit handlers or flush the
    // buffers it shares in copy with the test process.
    if (child == 0)
        ::_exit(0);
    ASSERT_GT(child, 0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    QFile title(m_folder + QStringLiteral("/%1.title").arg(child));
    ASSERT_TRUE(title.open(QIODevice::WriteOnly));
    title.write(QStringLiteral("聿川OA沃澜").toUtf8());
    title.close();
    // A plain file under the socket's name: it exists, but nobody can be reached through it, so a
    // matching title file alone must not count as an endpoint.
    QFile(m_folder + QStringLiteral("/%1.sock").arg(child)).open(QIODevice::WriteOnly);
    EXPECT_TRUE(platform::FindLocalEndpoint(QStringLiteral("聿川OA沃澜"), m_folder).isEmpty());
    // The leftovers must not hide a live endpoint with the same title.
    platform::LocalEndpointServer live([](uint32_t, const QString&) { return 0u; });
    ASSERT_TRUE(live.Listen(QStringLiteral("聿川OA沃澜"), m_folder));
    EXPECT_EQ(platform::FindLocalEndpoint(QStringLiteral("聿川OA沃澜"), m_folder), live.SocketPath());
}

TEST_F(LocalEndpointTest, ListingFormGivesEveryLiveEndpointOfTheTitleUpToItsLimit) {
    std::vector<std::unique_ptr<platform::LocalEndpointServer>> others;
    // Entries 0 and 2 carry the same title as the fixture's server. Entry 1 has another title, and
    // entry 3 has one letter more.
    for (const char* title : {"聿川OA沃澜", "Vantreldll", "聿川OA沃澜", "聿川OA沃澜x"}) {
        others.push_back(std::make_unique<platform::LocalEndpointServer>([](uint32_t, const QString&) { return 0u; }));
        ASSERT_TRUE(others.back()->Listen(QString::fromUtf8(title), m_folder));
    }
    const QStringList all = platform::FindLocalEndpoints(QStringLiteral("聿川OA沃澜"), m_folder);
    // Compared as sets because the order is not fixed. The size check after it catches a path
    // listed twice, which a set would hide.
    EXPECT_EQ(QSet<QString>(all.begin(), all.end()),
              (QSet<QString>{m_server->SocketPath(), others[0]->SocketPath(), others[2]->SocketPath()}));
    EXPECT_EQ(all.size(), 3);
    // The limit cuts the same order short, and the single search returns that order's first entry.
    EXPECT_EQ(platform::FindLocalEndpoints(QStringLiteral("聿川OA沃澜"), m_folder, 2), all.mid(0, 2));
    EXPECT_EQ(platform::FindLocalEndpoint(QStringLiteral("聿川OA沃澜"), m_folder), all.first());
    others[0]->Close();
    EXPECT_EQ(platform::FindLocalEndpoints(QStringLiteral("聿川OA沃澜"), m_folder).size(), 2);
}

TEST_F(LocalEndpointTest, UnreadableFramesAreDroppedAndTheServerKeepsServing) {
    // cbData counts only the text with its NUL, not the header. The text fills the limit exactly,
    // with its last two bytes as the NUL, and must still be accepted.
    QByteArray exactlyTheLimit = header(1, platform::LocalEndpointServer::kMaxFrameBytes);
    exactlyTheLimit.append(QByteArray(platform::LocalEndpointServer::kMaxFrameBytes - 2, 'x'));
    exactlyTheLimit.append(2, '\0');
    // The case over the limit adds 2 and not 1, so cbData stays even and only its size can be the
    // reason to drop the frame. The cut frame announces 10 bytes and sends 4; the cut header ends
    // after 3 of its 8 bytes.
    struct Case {
        const char* name;
        QByteArray bytes;
        bool cut;
        bool handled;
    } cases[] = {
        {"odd cbData", header(1, 5) + QByteArray("a\0b\0\0", 5), false, false},
        {"cbData over the limit", header(1, platform::LocalEndpointServer::kMaxFrameBytes + 2), false, false},
        {"cbData at its largest", header(1, 0xffffffffu), false, false},
        {"no NUL", header(1, 4) + QByteArray("a\0b\0", 4), false, false},
        {"cut frame", header(1, 10) + QByteArray("a\0b\0", 4), true, false},
        {"cut header", QByteArray("\x01\x00\x00", 3), true, false},
        {"exactly the limit", exactlyTheLimit, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken anew for each case, because the well-formed message at the end of each round is
        // recorded too.
        const size_t before = m_received.size();
        const QByteArray reply = sendRaw(c.bytes, c.cut);
        EXPECT_EQ(m_received.size(), before + (c.handled ? 1 : 0));
        EXPECT_EQ(reply.size(), c.handled ? 4 : 0);
        // The next well-formed message is still answered.
        EXPECT_TRUE(post(1, QStringLiteral("1_/tmp/a|")).has_value());
        ASSERT_FALSE(m_received.empty());
        EXPECT_EQ(m_received.back().text, QStringLiteral("1_/tmp/a|"));
    }
}

TEST_F(LocalEndpointTest, ConnectionWithAFrameThatNeverEndsIsClosed) {
    m_server->SetStalledFrameTimeout(50);
    QLocalSocket socket;
    socket.connectToServer(m_server->SocketPath());
    ASSERT_TRUE(socket.waitForConnected(5000));
    // The header announces 8 bytes but only 2 follow, and the socket stays open, so nothing but
    // the time-out can end the wait.
    socket.write(header(1, 8) + QByteArray("a\0", 2));
    socket.flush();
    EXPECT_TRUE(testsupport::waitUntil([&] { return socket.state() == QLocalSocket::UnconnectedState; }));
    EXPECT_TRUE(m_received.empty());
    // One stalled connection must not keep the server from answering others.
    EXPECT_TRUE(post(1, QStringLiteral("1_/tmp/a|")).has_value());
}

TEST_F(LocalEndpointTest, PeerOfAnotherUserIsRefused) {
    // The real check sees ourselves at the other end.
    QLocalSocket socket;
    socket.connectToServer(m_server->SocketPath());
    ASSERT_TRUE(socket.waitForConnected(5000));
    // Both ends of this connection belong to the test process, so the peer's user id has to be our
    // own.
    EXPECT_EQ(platform::LocalEndpointServer::SocketPeerUid(socket.socketDescriptor()), ::geteuid());

    // The check is replaced by one that reports another user, since a test cannot easily connect
    // as somebody else.
    m_server->SetPeerUid([](qintptr) { return std::optional<uid_t>(::geteuid() + 1); });
    EXPECT_FALSE(post(1, QStringLiteral("1_/tmp/a|")).has_value());
    // When the peer's user cannot be found out, the connection is refused as well.
    m_server->SetPeerUid([](qintptr) { return std::optional<uid_t>(); });
    EXPECT_FALSE(post(1, QStringLiteral("1_/tmp/a|")).has_value());
    EXPECT_TRUE(m_received.empty());

    m_server->SetPeerUid([](qintptr) { return std::optional<uid_t>(::geteuid()); });
    EXPECT_TRUE(post(1, QStringLiteral("1_/tmp/a|")).has_value());
}

TEST(LocalEndpointFolder, IsPrivateToItsUser) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // With this umask a folder made the ordinary way would get 0755, so 0700 below shows that the
    // mode is set on purpose.
    testsupport::ScopedUmask umask(022);

    const QString fresh = dir.path() + QStringLiteral("/fresh");
    ASSERT_TRUE(platform::PrepareLocalEndpointFolder(fresh));
    EXPECT_EQ(testsupport::modeOf(fresh), 0700);

    // A folder of our own that is open to everybody is not refused but tightened from 0777 to
    // 0700.
    const QString loose = dir.path() + QStringLiteral("/loose");
    ASSERT_TRUE(QDir().mkdir(loose));
    ::chmod(QFile::encodeName(loose).constData(), 0777);
    ASSERT_TRUE(platform::PrepareLocalEndpointFolder(loose));
    EXPECT_EQ(testsupport::modeOf(loose), 0700);

    const QString link = dir.path() + QStringLiteral("/link");
    // The link leads to a folder that was just accepted, so it is refused for being a link and not
    // for its target.
    ASSERT_TRUE(QFile::link(fresh, link));
    EXPECT_FALSE(platform::PrepareLocalEndpointFolder(link));

    const QString file = dir.path() + QStringLiteral("/file");
    QFile(file).open(QIODevice::WriteOnly);
    EXPECT_FALSE(platform::PrepareLocalEndpointFolder(file));

    const QString foreign = dir.path() + QStringLiteral("/foreign");
    ASSERT_TRUE(QDir().mkdir(foreign));
    // Giving a folder to another user needs privileges. Where chown fails, this case is left out
    // and the test goes on.
    if (::chown(QFile::encodeName(foreign).constData(), ::geteuid() + 1, ::getegid()) == 0) {
        EXPECT_FALSE(platform::PrepareLocalEndpointFolder(foreign));
    }

    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(dir.path()));
    // LocalEndpointFolder does more than build the path: the folder did not exist before, and the
    // next line finds it there with mode 0700.
    EXPECT_EQ(platform::LocalEndpointFolder(), dir.path() + QStringLiteral("/vantrelPro"));
    EXPECT_EQ(testsupport::modeOf(dir.path() + QStringLiteral("/vantrelPro")), 0700);
    qputenv("XDG_RUNTIME_DIR", saved);
}

namespace {

// A process id that no process has any more: a child that ended and was reaped.
pid_t deadPid() {
    const pid_t child = ::fork();
    // Until the parent has waited for it, an ended child still holds its process id and would look
    // alive, so waitpid is what makes the id a dead one.
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

// A socket file whose socket was closed without taking the file away, as a killed program leaves.
void leaveStaleSocket(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Strictly less leaves room for a closing NUL, which the zeroed structure already supplies.
    ASSERT_LT(size_t(name.size()), sizeof address.sun_path);
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    // bind creates the socket file and close does not remove it. listen is never called, so a
    // connection to the file is refused.
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
}

} // namespace

// Files of processes that were killed are swept when an endpoint starts; the files of live
// processes, a socket somebody still listens on and names that are no endpoint's stay.
TEST(LocalEndpointFolder, StartingAnEndpointSweepsTheFilesOfDeadProcesses) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.path() + QStringLiteral("/endpoints");
    ASSERT_TRUE(platform::PrepareLocalEndpointFolder(folder));
    const auto touch = [&](const QString& name) {
        QFile f(folder + QLatin1Char('/') + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("title");
    };
    // Two different dead ids are used so that a real but abandoned socket and a plain file named
    // like one are tested apart.
    const QString dead = QString::number(deadPid());
    const QString alsoDead = QString::number(deadPid());
    // The parent process is certainly running and is not this process, so its files have to stay
    // although nobody listens on them.
    const QString live = QString::number(::getppid());
    leaveStaleSocket(folder + QLatin1Char('/') + dead + QStringLiteral(".sock"));
    touch(dead + QStringLiteral(".title"));
    touch(dead + QStringLiteral("-2.title"));
    touch(alsoDead + QStringLiteral(".sock")); // not even a socket: nobody can listen on it
    touch(live + QStringLiteral(".title"));
    touch(live + QStringLiteral(".sock"));
    touch(QStringLiteral("notes.txt"));
    // Ends like an endpoint's socket but has no process id in front, so the sweep must leave it
    // alone.
    touch(QStringLiteral("abc.sock"));
    // A dead id whose socket is listened on all the same (an id from another namespace, say).
    QLocalServer listening;
    ASSERT_TRUE(listening.listen(folder + QLatin1Char('/') + dead + QStringLiteral("-9.sock")));

    platform::LocalEndpointServer server([](uint32_t, const QString&) { return 0u; });
    ASSERT_TRUE(server.Listen(QStringLiteral("title"), folder));
    // Qt lists sockets only when QDir::System is asked for; without it the socket that is still
    // listened on would be missing.
    QStringList left = QDir(folder).entryList(QDir::Files | QDir::System, QDir::Name);
    const QString own = QString::number(::getpid());
    QStringList expected = {live + QStringLiteral(".sock"), live + QStringLiteral(".title"),
                            dead + QStringLiteral("-9.sock"), QStringLiteral("abc.sock"), QStringLiteral("notes.txt")};
    // The new server's own files begin with our process id. They are taken over from the listing,
    // so the test does not depend on how they are named after that.
    for (const QString& name : left)
        if (name.startsWith(own))
            expected << name; // our own endpoint
    // Process ids differ from run to run and so does their order, so both lists are sorted the
    // same way before they are compared.
    std::sort(left.begin(), left.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected);
}
