// Remote assistance on loopback: our sharer against a scripted viewer that talks exactly as the
// Windows viewer does, our viewer against a scripted Windows sharer, and our two against each
// other. The screen and the input are the platform's fakes; every end is checked on the sockets.

#include "core/qn_utility_language.h"
#include "media/far_coding_frames.h"
#include "media/far_sharer.h"
#include "media/far_viewer.h"
#include "platform/input_inject.h"
#include "platform/messages.h"
#include "platform/screen_grab.h"
#include "support/english_texts.h"
#include "support/fake_media_host.h"
#include "support/far_screen.h"
#include "support/tcp_sockets.h"
#include "support/wait.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QWidget>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

using platform::FakeInputInjector;
using testsupport::waitUntil;
using Event = FakeInputInjector::Event;

namespace {

// The scripted peers spell this size out: the replies "64" and "48", the records that begin with
// 1;64;48 and the clamped corner (63, 47). Another size here has to be carried into those literals
// as well.
constexpr QSize kScreen(64, 48);

QImage fakeScreen() {
    return testsupport::quadrantScreen(kScreen);
}

// Meant for pictures that have been through JPEG, which does not keep exact pixels. The tile modes
// 0 and 13 are compared pixel by pixel instead.
bool looksLikeFakeScreen(const QImage& image) {
    return testsupport::looksLikeQuadrantScreen(image, kScreen);
}

int socketsOnPort(uint16_t port) {
    return testsupport::openSocketsOnPort(port);
}

// This process's TCP sockets with the port at either end.
std::vector<int> socketsWithPort(uint16_t port) {
    // Walks the open descriptors listed by the proc file system, so it works on Linux only. Each
    // entry's name is the descriptor's number. The entries are links whose targets are not
    // ordinary files, which is why the System filter is needed to have sockets listed.
    std::vector<int> fds;
    const QDir dir(QStringLiteral("/proc/self/fd"));
    for (const QString& name : dir.entryList(QDir::System | QDir::NoDotAndDotDot)) {
        const int fd = name.toInt();
        sockaddr_in local{}, peer{};
        socklen_t localLength = sizeof local, peerLength = sizeof peer;
        // getsockname fails for a descriptor that is no socket, the family test drops sockets that
        // are not IPv4, and getpeername fails for one without a peer. What passes is a connected
        // IPv4 socket, so a listener is not in the result.
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 || local.sin_family != AF_INET ||
            ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0)
            continue;
        // With both ends of a loopback connection in this process, the accepted socket matches by
        // its local port and the connecting one by its peer port, so one connection gives two
        // descriptors.
        if (ntohs(local.sin_port) == port || ntohs(peer.sin_port) == port)
            fds.push_back(fd);
    }
    return fds;
}

// The Windows viewer's side of the exchange, one step at a time.
class ScriptedViewer {
public:
    bool connectTo(uint16_t port) {
        m_socket.connectToHost(QHostAddress::LocalHost, port);
        return waitUntil([&] { return m_socket.state() == QAbstractSocket::ConnectedState; });
    }
    void send(const QByteArray& bytes) {
        // The flush hands the bytes to the system at once, but it sets no boundary: two sends in a
        // row may still reach the sharer in one read. A test that needs a command cut in two has
        // to wait for an effect of the first part before it sends the second.
        m_socket.write(bytes);
        m_socket.flush();
    }
    // What the sharer sent next, taken as one item as the Windows viewer does.
    QByteArray reply() {
        // Whatever has arrived is taken, so this suits only steps where the sharer sends one short
        // item and then waits for an "OK". After a timeout the result is empty and the caller's
        // comparison fails.
        waitUntil([&] { return m_socket.bytesAvailable() > 0; });
        return m_socket.readAll();
    }
    QByteArray readExactly(qint64 n) {
        QByteArray data;
        waitUntil([&] {
            // At most the missing bytes are read, so the start of the next item stays in the
            // socket for the next reply(). After a timeout the data comes back short.
            data += m_socket.read(n - data.size());
            return data.size() == n;
        });
        return data;
    }
    bool quietFor(int ms) {
        // The wait is turned round: true means that the time ran out with nothing to read. Bytes
        // that did come are left in the socket, so a following reply() still gets them.
        return !waitUntil([&] { return m_socket.bytesAvailable() > 0; }, ms);
    }
    bool closedBySharer() {
        return waitUntil([&] {
            // What still arrives is thrown away, so after this call nothing the sharer sent can be
            // examined any more.
            m_socket.readAll();
            return m_socket.state() == QAbstractSocket::UnconnectedState;
        });
    }
    // abort() drops the connection without any farewell, which is how a test plays a viewer that
    // vanishes without "DISCONNECT".
    void close() { m_socket.abort(); }
    QTcpSocket& socket() { return m_socket; }

private:
    QTcpSocket m_socket;
};

// The panel's side of the sharer's notice that it listens.
class Panel : public platform::MessageObject {
public:
    intptr_t onMessage(platform::Message& m) override {
        if (m.msg == WM_FAR_LISTENING)
            listeningOn.push_back(m.wParam);
        return 0;
    }
    std::vector<uintptr_t> listeningOn;
};

class FarSharerTest : public ::testing::Test {
protected:
    // Some tests call this again by hand after TearDown(), because the two time limits and the
    // callbacks are handed over only here. A failed ASSERT stops a test when the framework makes
    // the call; in a call by hand it merely returns to the test body.
    void SetUp() override {
        FarSharer::Config config;
        config.address = QHostAddress::LocalHost;
        config.portBase = 20000;
        // The sharer gets ownership of the grab, and the fixture keeps a bare pointer so that a
        // test can change the picture while a session runs. The injector below is shared out in
        // the same way, to read back what was replayed.
        config.makeGrab = [this] {
            auto grab = std::make_unique<platform::FakeScreenGrab>(fakeScreen());
            m_grab = grab.get();
            return grab;
        };
        config.makeInput = [this] {
            auto input = std::make_unique<FakeInputInjector>(QRect(QPoint(0, 0), kScreen));
            m_input = input.get();
            return input;
        };
        // With answerYes set, the answer is given inside the call itself. Without it the answer
        // function is parked in pendingAnswer, so a test can leave the question open or answer it
        // after the window has passed.
        config.confirm = [this](const QString& address, std::function<void(bool)> answer) {
            asked.push_back(address);
            if (answerYes.has_value())
                answer(*answerYes);
            else
                pendingAnswer = std::move(answer);
        };
        config.admitWindowMs = admitWindowMs;
        config.tokenDeadlineMs = tokenDeadlineMs;
        sharer = std::make_unique<FarSharer>(config);
        ASSERT_TRUE(sharer->Start(&notify));
        port = sharer->Port();
        // With a portBase of 20000 the port must lie from 20010 to 24999, so at least ten above
        // the base.
        ASSERT_GE(port, 20010);
        ASSERT_LT(port, 25000);
    }
    void TearDown() override {
        // Close() has to come before another Start(), since the process allows one sharing at a
        // time. It also has to bear a second call: several tests close the sharer themselves and
        // still come through here.
        if (sharer)
            sharer->Close();
    }

    // Each call returns a new copy, so iterators for a range must both come from one stored
    // result. Until the sharer has asked for an injector the list is empty.
    std::vector<Event> events() const { return m_input ? m_input->Events() : std::vector<Event>{}; }

    // Admits the scripted viewer as the Windows viewer gets in: without a token, by the requester's yes.
    void admitWindowsViewer(ScriptedViewer& viewer) {
        // The answer has to be in place before the viewer connects, because confirm looks at it at
        // the moment the question is asked.
        answerYes = true;
        sharer->AdmitViewer();
        ASSERT_TRUE(viewer.connectTo(port));
    }

    // Every answer is acknowledged before the next is awaited, because reply() takes all that is
    // there and two answers together would fail both comparisons. The grid and compression
    // commands at the end get no answer. A command is its name and four fields, each closed by a
    // semicolon.
    void handshake(ScriptedViewer& viewer) {
        viewer.send("RESOLUTION");
        EXPECT_EQ(viewer.reply(), "64");
        viewer.send("OK");
        EXPECT_EQ(viewer.reply(), "48");
        viewer.send("OK");
        viewer.send("WM_GRID;8;4;0;0;");
        viewer.send("WM_COMP;9;0;0;0;");
    }

    // One refresh as the Windows viewer runs it; the picture it got.
    QImage refresh(ScriptedViewer& viewer) {
        viewer.send("REFRESH");
        EXPECT_EQ(viewer.reply(), "1");
        viewer.send("OK");
        // A record such as "1;64;48;0;12332;900;" splits into seven parts: its six fields and the
        // empty text after the last semicolon. A record that is cut short, or one with picture
        // bytes already behind it, does not pass the checks below.
        const QList<QByteArray> record = viewer.reply().split(';');
        EXPECT_EQ(record.size(), 7);
        if (record.size() != 7)
            return {};
        // 44 + 64 × 4 × 48 is 12332, the value the scripted sharers further down write out as a
        // literal.
        EXPECT_EQ(record.mid(0, 5), (QList<QByteArray>{"1", "64", "48", "0", QByteArray::number(44 + 64 * 4 * 48)}));
        EXPECT_EQ(record[6], "");
        viewer.send("OK");
        // The sixth field is the length of the JPEG. The picture may come in several pieces, so it
        // is read by that length and not with reply(). A field that is no number counts as 0, and
        // the check of the JPEG's first two bytes then fails.
        const QByteArray jpeg = viewer.readExactly(record[5].toLongLong());
        EXPECT_TRUE(jpeg.startsWith("\xFF\xD8"));
        // This is the third "OK" of the refresh: one each for the count, the record and the
        // picture.
        viewer.send("OK");
        return QImage::fromData(jpeg, "JPEG");
    }

    bool endedOnTheSockets(ScriptedViewer& viewer) {
        // Both waits run before either check, so a failure shows whether the viewer's connection
        // stayed open, a socket stayed on the port, or both.
        const bool closed = viewer.closedBySharer();
        const bool none = waitUntil([&] { return socketsOnPort(port) == 0; });
        EXPECT_TRUE(closed);
        EXPECT_TRUE(none) << socketsOnPort(port);
        return closed && none;
    }

    Panel notify;
    // These are read in SetUp() only. A test that wants shorter limits closes the running sharer
    // with TearDown(), changes them and calls SetUp() again.
    int admitWindowMs = 30000;
    int tokenDeadlineMs = 5000;
    std::unique_ptr<FarSharer> sharer;
    uint16_t port = 0;
    // Not owned: the sharer holds both objects, and the pointers are null until it has called the
    // factories.
    FakeInputInjector* m_input = nullptr;
    platform::FakeScreenGrab* m_grab = nullptr;
    std::vector<QString> asked;
    std::optional<bool> answerYes;
    std::function<void(bool)> pendingAnswer;
};

} // namespace

TEST_F(FarSharerTest, WindowsViewerGetsExactRepliesAndAJpegOfTheScreen) {
    ASSERT_TRUE(waitUntil([&] { return !notify.listeningOn.empty(); }));
    // The braces make a list with the port as its one element, not a vector of that many zeros.
    // The comparison therefore also fails if the notice came twice.
    EXPECT_EQ(notify.listeningOn, std::vector<uintptr_t>{port});
    ScriptedViewer viewer;
    admitWindowsViewer(viewer);
    handshake(viewer);
    EXPECT_EQ(asked, std::vector<QString>{QStringLiteral("127.0.0.1")});
    EXPECT_TRUE(looksLikeFakeScreen(refresh(viewer)));
    // A grid right before a refresh changes nothing of the whole-screen picture.
    viewer.send("WM_GRID;3;1;0;0;");
    // The screen has not changed since the last refresh, yet refresh() expects one record again:
    // in this mode the whole picture travels each time, unlike in the tile modes.
    EXPECT_TRUE(looksLikeFakeScreen(refresh(viewer)));
    viewer.send("DISCONNECT");
    EXPECT_TRUE(endedOnTheSockets(viewer));
}

TEST_F(FarSharerTest, CommandsInOneReadReplayInOrderAndACutCommandOnce) {
    ScriptedViewer viewer;
    admitWindowsViewer(viewer);
    handshake(viewer);
    viewer.send("WM_MM;10;20;0;0;WM_LBD;10;20;1;0;WM_LBU;11.7;20.2;0;0;WM_RBK;-5;1e9;0;0;WM_MM;nan;63;0;0;");
    // A press or release first moves the pointer, so it gives two events. Fractions are cut off:
    // 11.7;20.2 becomes (11, 20). Positions are clamped to the screen: -5;1e9 becomes (0, 47). A
    // double click is two full clicks of button 3 after one move. For nan;63 the x is taken as 0
    // and the y is clamped to 47.
    const std::vector<Event> mouse = {
        {Event::Move, 10, 20}, {Event::Move, 10, 20}, {Event::Button, 1, 1}, {Event::Move, 11, 20},
        {Event::Button, 1, 0}, {Event::Move, 0, 47},  {Event::Button, 3, 1}, {Event::Button, 3, 0},
        {Event::Button, 3, 1}, {Event::Button, 3, 0}, {Event::Move, 0, 47},
    };
    // Waiting for at least this many lets a surplus event show up in the comparison below with its
    // values, where a wait for the exact count would only time out.
    ASSERT_TRUE(waitUntil([&] { return events().size() >= mouse.size(); }));
    EXPECT_EQ(events(), mouse);

    // The rest of a command comes in a later read: it is replayed once, whole.
    viewer.send("WM_MM;1;1;0;0;WM_MM;5;");
    // One more event means that the complete first command was replayed and that the cut one,
    // "WM_MM;5;", was not. Only then is the rest sent, so the two parts cannot fall into one read.
    ASSERT_TRUE(waitUntil([&] { return events().size() == mouse.size() + 1; }));
    viewer.send("6;0;0;");
    ASSERT_TRUE(waitUntil([&] { return events().size() == mouse.size() + 2; }));
    EXPECT_EQ(events().back(), (Event{Event::Move, 5, 6}));

    // Shift+1, Enter as its release only, an unknown code, a key still down at the end.
    viewer.send("WM_KD;16;1;1;0;WM_KD;49;1;1;0;WM_KU;49;0;1;0;WM_KU;16;0;1;0;WM_KU;13;0;1;0;WM_KD;7;1;1;0;"
                "WM_KD;65;1;1;0;");
    // The codes become X11 key symbols: 16 is the left Shift, 0xFFE1, and 49 is the plain '1',
    // sent while Shift is still held. A release of 13 with no press before it gives press and
    // release, since a Windows viewer sends nothing for the press of Enter. Code 7 gives no event,
    // and 65 stays down as 'a'.
    const std::vector<Event> keys = {{Event::Key, 0xFFE1, 1}, {Event::Key, '1', 1},    {Event::Key, '1', 0},
                                     {Event::Key, 0xFFE1, 0}, {Event::Key, 0xFF0D, 1}, {Event::Key, 0xFF0D, 0},
                                     {Event::Key, 'a', 1}};
    ASSERT_TRUE(waitUntil([&] { return events().size() == mouse.size() + 2 + keys.size(); }));
    const std::vector<Event> typed = events();
    EXPECT_EQ(std::vector<Event>(typed.end() - qsizetype(keys.size()), typed.end()), keys);

    // Gone without "DISCONNECT": the session ends and the held key is let go.
    viewer.send("WM_LBD;2;2;1;0;");
    viewer.close();
    ASSERT_TRUE(waitUntil([&] { return socketsOnPort(port) == 0; }));
    // Four more events are due: the move and the press of the last command, then a release for the
    // button and one for the key that were still held when the connection went.
    ASSERT_TRUE(waitUntil([&] { return events().size() >= mouse.size() + 2 + keys.size() + 4; }));
    const std::vector<Event> all = events();
    const std::vector<Event> tail(all.end() - 2, all.end());
    // The order is part of the check: the button is let go before the key.
    EXPECT_EQ(tail, (std::vector<Event>{{Event::Button, 1, 0}, {Event::Key, 'a', 0}}));
}

// One refresh of a tile mode as a Windows viewer runs it; each record is applied to the canvas.
std::vector<far::TileRecord> tileRefresh(ScriptedViewer& viewer, far::TileModeCanvas& canvas, int mode) {
    viewer.send("REFRESH");
    const int count = viewer.reply().toInt();
    // The count is acknowledged even when it is 0 and no record follows; the sharer then takes the
    // next "REFRESH".
    viewer.send("OK");
    std::vector<far::TileRecord> records;
    for (int i = 0; i < count; ++i) {
        const auto record = far::parseRecord(viewer.reply());
        EXPECT_TRUE(record.has_value());
        // Without a valid record the length of the data is unknown, so the exchange cannot go on
        // from here and the session is left in the middle of a refresh.
        if (!record)
            return records;
        viewer.send("OK");
        const QByteArray data = viewer.readExactly(record->dataSize);
        viewer.send("OK");
        // The canvas keeps its tiles from one call to the next, because a later record may be only
        // a difference from what is already there. The records must be applied in the order they
        // came, and to the same canvas for as long as the mode lasts.
        EXPECT_TRUE(canvas.apply(mode, *record, data));
        records.push_back(*record);
    }
    return records;
}

TEST_F(FarSharerTest, TileModesSendChangedTilesWholeThenDifferences) {
    ScriptedViewer viewer;
    admitWindowsViewer(viewer);
    handshake(viewer);
    viewer.send("WM_GRID;3;2;0;0;");
    // The grid's 3 × 21 pixels leave the last column to no tile.
    const QRect covered(0, 0, 63, 48);
    for (int mode : {0, 13}) {
        SCOPED_TRACE(mode);
        QImage screen = fakeScreen();
        m_grab->SetImage(screen);
        // Setting the mode makes the sharer forget what it has sent. In the second round the
        // screen differs by one pixel from the last one sent, and still all six tiles are expected
        // whole. That is why a new, empty canvas goes with each mode.
        viewer.send(far::compressionCommand(mode));
        far::TileModeCanvas canvas(64, 48, far::buildGrid(64, 48, 3, 2));
        // Black stays visible wherever no tile is painted. The last column is such a place, so the
        // comparisons are limited to the covered part.
        QImage picture(kScreen, QImage::Format_RGB32);
        picture.fill(Qt::black);

        const std::vector<far::TileRecord> whole = tileRefresh(viewer, canvas, mode);
        ASSERT_EQ(whole.size(), 6u);
        canvas.paint(picture);
        EXPECT_EQ(picture.copy(covered), screen.copy(covered));
        // With the same image on the screen the count is 0 and no record follows.
        EXPECT_TRUE(tileRefresh(viewer, canvas, mode).empty());

        // One pixel changes: only its tile travels, as a difference.
        screen.setPixel(30, 5, 0xFF123456);
        m_grab->SetImage(screen);
        const std::vector<far::TileRecord> changed = tileRefresh(viewer, canvas, mode);
        ASSERT_EQ(changed.size(), 1u);
        // The tiles are 21 × 24 pixels, so pixel (30, 5) lies in column 30 / 21 = 1 and row 5 / 24
        // = 0.
        EXPECT_EQ(changed[0].column, 1);
        EXPECT_EQ(changed[0].row, 0);
        // In mode 0 the difference for a single pixel is exactly four bytes. For the other mode
        // the size is left open and only the painted result counts.
        if (mode == 0) {
            EXPECT_EQ(changed[0].dataSize, 4);
        }
        canvas.paint(picture);
        EXPECT_EQ(picture.copy(covered), screen.copy(covered));
    }
    // Changed cells only for a viewer of our level.
    viewer.send(far::compressionCommand(far::kCompressCells));
    viewer.send("REFRESH");
    // This viewer was let in by the requester's yes and named no token, so it is offered no
    // records in this mode, although nothing has been sent in it yet.
    EXPECT_EQ(viewer.reply(), "0");
    viewer.send("OK");
    viewer.send("DISCONNECT");
    EXPECT_TRUE(endedOnTheSockets(viewer));
}

TEST_F(FarSharerTest, HostileCommandsAreRefused) {
    ScriptedViewer viewer;
    admitWindowsViewer(viewer);
    handshake(viewer);
    // A grid of billions of cells is ignored, text no viewer sends is ignored.
    viewer.send("WM_GRID;99999999;99999999;0;0;");
    // The "REFRESH" that follows may arrive in the same read as this text, so ignoring the text
    // must not swallow the command behind it.
    viewer.send("HELLO");
    EXPECT_TRUE(looksLikeFakeScreen(refresh(viewer)));
    // A field longer than any viewer sends ends the session.
    viewer.send("WM_MM;" + QByteArray(200, '1'));
    EXPECT_TRUE(endedOnTheSockets(viewer));
    // The long field has no closing semicolon, so the move was never complete and nothing may have
    // been replayed from it.
    EXPECT_TRUE(events().empty());
}

TEST_F(FarSharerTest, NothingIsServedBeforeThePeerAccepted) {
    ScriptedViewer viewer;
    ASSERT_TRUE(viewer.connectTo(port));
    // The token and the first request go out in one write, before anyone has accepted. The sharer
    // must keep the request: the reply "64" below answers these same bytes, for they are not sent
    // again.
    viewer.send("WM_AUTH;" + sharer->Token().toLatin1() + ";0;0;0;RESOLUTION");
    EXPECT_TRUE(viewer.quietFor(300));
    sharer->AdmitViewer();
    EXPECT_EQ(viewer.reply(), "64");
    // The right token takes the place of the question, so the requester is not asked as well.
    EXPECT_TRUE(asked.empty());
    // The listener closed with the admission: a second viewer finds no one.
    ScriptedViewer second;
    // connectTo() would wait for a connection that must not come about. Starting the attempt takes
    // the socket out of the unconnected state, so finding it there again means that the attempt
    // was refused.
    second.socket().connectToHost(QHostAddress::LocalHost, port);
    EXPECT_TRUE(waitUntil([&] { return second.socket().state() == QAbstractSocket::UnconnectedState; }));
    sharer->Close();
    EXPECT_TRUE(endedOnTheSockets(viewer));
}

TEST_F(FarSharerTest, AdmissionRules) {
    // The two rows with a bad token have a yes ready but expect no question: naming a token that
    // does not fit is refused outright and does not fall back to asking. The row with the right
    // token has no answer ready, so a question asked by mistake would stay open and the test would
    // fail.
    const struct {
        const char* name;
        QByteArray first; // %T: the right token
        std::optional<bool> answer;
        bool admitted;
        bool asks;
    } rows[] = {
        {"right token", "WM_AUTH;%T;0;0;0;", std::nullopt, true, false},
        {"wrong token", "WM_AUTH;00000000000000000000000000000000;0;0;0;", true, false, false},
        {"empty token", "WM_AUTH;;0;0;0;", true, false, false},
        {"Windows viewer, requester says yes", "", true, true, true},
        {"Windows viewer, requester says no", "", false, false, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The framework has already started a sharer for this test, and each row needs its own, so
        // the one before is closed first. The list of questions is emptied as well, since the
        // count at the end of the row is for that row alone.
        TearDown();
        asked.clear();
        answerYes = row.answer;
        SetUp();
        sharer->AdmitViewer();
        ScriptedViewer viewer;
        ASSERT_TRUE(viewer.connectTo(port));
        QByteArray first = row.first;
        // The token is known only once SetUp() has started the row's sharer, which is why the
        // table holds a placeholder. A row with an empty first text begins directly with
        // "RESOLUTION", as a Windows viewer does.
        first.replace("%T", sharer->Token().toLatin1());
        viewer.send(first + "RESOLUTION");
        if (row.admitted) {
            EXPECT_EQ(viewer.reply(), "64");
            viewer.send("DISCONNECT");
            EXPECT_TRUE(endedOnTheSockets(viewer));
        } else {
            // Refused alone: the listener waits on for the right peer until the sharing ends.
            EXPECT_TRUE(viewer.closedBySharer());
            sharer->Close();
            EXPECT_TRUE(waitUntil([&] { return socketsOnPort(port) == 0; }));
        }
        EXPECT_EQ(asked.size(), row.asks ? 1u : 0u);
    }
}

// Connections from other hosts of the network, each bound to its own loopback address; a host
// that holds the room connects again whenever one of its connections is closed, as long as asked.
class Crowd {
public:
    explicit Crowd(uint16_t port) : m_port(port) {}
    QTcpSocket& connectFrom(const QHostAddress& from) {
        // The socket belongs to the crowd. The caller checks its state, because it is returned
        // even when the wait ran out. While the room is being held, a closed socket is deleted and
        // replaced, so a reference from here must not be kept then.
        QTcpSocket* s = open(from);
        waitUntil([&] { return s->state() == QAbstractSocket::ConnectedState; });
        return *s;
    }
    static bool closedBySharer(QTcpSocket& s) {
        return waitUntil([&] {
            s.readAll();
            return s.state() == QAbstractSocket::UnconnectedState;
        });
    }
    // The flag is read when a connection closes, not when it is opened, so it also applies to
    // sockets that were there before it was set.
    void holdTheRoom(bool on) { m_reconnect = on; }

private:
    QTcpSocket* open(const QHostAddress& from) {
        auto* s = new QTcpSocket(&m_owner);
        s->bind(from);
        s->connectToHost(QHostAddress::LocalHost, m_port);
        QObject::connect(s, &QTcpSocket::stateChanged, &m_owner, [this, s, from](QAbstractSocket::SocketState st) {
            if (st != QAbstractSocket::UnconnectedState || !m_reconnect)
                return;
            // After the return: the socket is still inside its own signal.
            s->deleteLater();
            // The queued call is tied to the owner object and is dropped when that is destroyed,
            // so no connection is opened for a crowd that no longer exists.
            QMetaObject::invokeMethod(
                &m_owner, [this, from] { open(from); }, Qt::QueuedConnection);
        });
        return s;
    }

    uint16_t m_port;
    bool m_reconnect = false;
    // It is declared after the values its sockets' handlers read and is therefore destroyed before
    // them, taking the sockets and the pending calls with it.
    QObject m_owner;
};

// A host of the network cannot hold the waiting room: it gets three connections, and those that name
// no token in time, counted from their arrival also before the acceptance, are closed. The viewer
// with the token waits for the acceptance however long it takes.
TEST_F(FarSharerTest, ConnectionsThatNameNoTokenAreBoundedPerHostAndInTime) {
    TearDown();
    tokenDeadlineMs = 400;
    SetUp();
    ScriptedViewer viewer;
    ASSERT_TRUE(viewer.connectTo(port));
    // This viewer arrives before the silent connections, so by the time those have run into their
    // limit its own 400 ms are over too. It must stay only because it has named the token.
    viewer.send("WM_AUTH;" + sharer->Token().toLatin1() + ";0;0;0;RESOLUTION");
    const QHostAddress otherHost(QStringLiteral("127.0.0.2"));
    Crowd crowd(port);
    // These pointers stay good because the crowd does not reconnect here, so no closed socket is
    // deleted before the crowd itself.
    std::vector<QTcpSocket*> silent;
    for (int i = 0; i < 4; ++i)
        silent.push_back(&crowd.connectFrom(otherHost));
    // The fourth of one host makes way for itself over the first.
    EXPECT_TRUE(Crowd::closedBySharer(*silent[0])) << "a host held more than three connections";
    for (int i = 1; i < 4; ++i)
        EXPECT_TRUE(Crowd::closedBySharer(*silent[size_t(i)])) << i << ": silent before the acceptance, yet kept";
    // A further full limit passes without a byte and without a close: the token ends the
    // countdown, but only the acceptance starts the service.
    EXPECT_TRUE(viewer.quietFor(tokenDeadlineMs)) << "served before the acceptance";
    EXPECT_EQ(viewer.socket().state(), QAbstractSocket::ConnectedState) << "the viewer with the token was closed";
    sharer->AdmitViewer();
    EXPECT_EQ(viewer.reply(), "64");
    EXPECT_TRUE(asked.empty());
    viewer.send("DISCONNECT");
    EXPECT_TRUE(endedOnTheSockets(viewer));
}

// Three hosts fill the waiting room before the acceptance and connect again into every place that
// frees: the viewer with the token still gets in at its first try.
TEST_F(FarSharerTest, ThreeHostsHoldingTheRoomDoNotKeepTheViewerOut) {
    Crowd crowd(port);
    const QHostAddress hosts[] = {QHostAddress(QStringLiteral("127.0.0.2")), QHostAddress(QStringLiteral("127.0.0.3")),
                                  QHostAddress(QStringLiteral("127.0.0.4"))};
    // Spread over three hosts, eight connections come to 3, 3 and 2, so none goes beyond three for
    // its host and all of them can stay.
    for (int i = 0; i < 8; ++i)
        ASSERT_EQ(crowd.connectFrom(hosts[i % 3]).state(), QAbstractSocket::ConnectedState) << i;
    // Switched on only after all are connected, and before the viewer comes, so that every place
    // freed for it is fought over.
    crowd.holdTheRoom(true);
    sharer->AdmitViewer();
    ScriptedViewer viewer;
    ASSERT_TRUE(viewer.connectTo(port));
    viewer.send("WM_AUTH;" + sharer->Token().toLatin1() + ";0;0;0;RESOLUTION");
    EXPECT_EQ(viewer.reply(), "64") << "the viewer with the token was kept out";
    // This has to come before the end is checked. Once the listener is gone each new attempt is
    // refused, and each refusal would start another, so sockets would keep turning up on the port.
    crowd.holdTheRoom(false);
    EXPECT_TRUE(asked.empty());
    viewer.send("DISCONNECT");
    EXPECT_TRUE(endedOnTheSockets(viewer));
}

TEST_F(FarSharerTest, NoAnswerWithinTheWindowRefusesAndCloses) {
    TearDown();
    admitWindowMs = 300;
    SetUp();
    sharer->AdmitViewer();
    ScriptedViewer viewer;
    ASSERT_TRUE(viewer.connectTo(port));
    viewer.send("RESOLUTION");
    // answerYes is not set, so the question is asked and stays open. Waiting for it makes sure
    // that the window runs out on an asked question and not on an idle listener.
    ASSERT_TRUE(waitUntil([&] { return asked.size() == 1; }));
    // The viewer's connection and the listener both go when the 300 ms are over, although nobody
    // called Close().
    EXPECT_TRUE(endedOnTheSockets(viewer));
    // A late yes admits nobody.
    pendingAnswer(true);
    ScriptedViewer late;
    late.socket().connectToHost(QHostAddress::LocalHost, port);
    EXPECT_TRUE(waitUntil([&] { return late.socket().state() == QAbstractSocket::UnconnectedState; }));
}

TEST_F(FarSharerTest, CloseEndsARunningSessionAndOneSharingPerProcess) {
    FarSharer::Config config;
    config.address = QHostAddress::LocalHost;
    config.makeGrab = [] { return std::make_unique<platform::FakeScreenGrab>(fakeScreen()); };
    config.makeInput = [] { return std::make_unique<FakeInputInjector>(QRect(QPoint(0, 0), kScreen)); };
    FarSharer other(config);
    QObject otherNotify;
    // The fixture's sharer is merely listening, with no viewer admitted, and that is already
    // enough to refuse a second one.
    EXPECT_FALSE(other.Start(&otherNotify));

    ScriptedViewer viewer;
    admitWindowsViewer(viewer);
    handshake(viewer);
    viewer.send("WM_KD;17;1;1;0;");
    ASSERT_TRUE(waitUntil([&] { return events().size() == 1; }));
    const std::vector<Event> held = events();
    sharer->Close();
    EXPECT_TRUE(endedOnTheSockets(viewer));
    // Closing the first sharing frees the place, so the same object that was refused above can now
    // start.
    EXPECT_TRUE(other.Start(&otherNotify));
    // The receiver is declared after the sharer and so is destroyed before it. Closing here ends
    // the sharing while the receiver still exists.
    other.Close();
}

TEST(FarSharerStart, WithoutAScreenOrAnAddressNothingIsOffered) {
    // Offscreen the platform's own grab and injector are the unavailable ones.
    using Grab = std::function<std::unique_ptr<platform::ScreenGrab>()>;
    using Input = std::function<std::unique_ptr<platform::InputInjector>()>;
    const Grab realGrab = [] { return platform::createScreenGrab(); };
    const Grab fakeGrab = [] { return std::make_unique<platform::FakeScreenGrab>(fakeScreen()); };
    const Input realInput = [] { return platform::createInputInjector(); };
    const Input fakeInput = [] { return std::make_unique<FakeInputInjector>(QRect(QPoint(0, 0), kScreen)); };
    // Start() fails in all four rows, but only a missing grab or injector counts as unavailable. A
    // missing address is a different failure, and the panel test below relies on telling the two
    // apart.
    const struct {
        const char* name;
        Grab grab;
        Input input;
        QHostAddress address;
        bool unavailable;
    } rows[] = {
        {"no screen to grab", realGrab, fakeInput, QHostAddress(QHostAddress::LocalHost), true},
        {"no input to replay", fakeGrab, realInput, QHostAddress(QHostAddress::LocalHost), true},
        {"neither", realGrab, realInput, QHostAddress(QHostAddress::LocalHost), true},
        {"no address", fakeGrab, fakeInput, QHostAddress(), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FarSharer::Config config;
        config.address = row.address;
        config.makeGrab = row.grab;
        config.makeInput = row.input;
        FarSharer sharer(config);
        Panel notify;
        EXPECT_FALSE(sharer.Start(&notify));
        EXPECT_EQ(sharer.Unavailable(), row.unavailable);
        // A notice that was posted would be delivered only now. Without this call the list would
        // be empty whether or not one had been sent.
        QCoreApplication::processEvents();
        EXPECT_TRUE(notify.listeningOn.empty());
    }
    // The route to a server on this machine leaves from loopback.
    EXPECT_EQ(FarSharer::RouteAddressTo(QHostAddress::LocalHost), QHostAddress(QHostAddress::LocalHost));
    EXPECT_TRUE(FarSharer::RouteAddressTo(QHostAddress()).isNull());
}

// Where the screen cannot be shared the panel sends no invitation and says why, in its status and
// in a box; a sharer that fails otherwise says so as before.
TEST(FarSharerStart, ThePanelTellsTheUserWhenTheScreenCannotBeShared) {
    const testsupport::EnglishTexts english(QStringLiteral(VANTREL_TEST_LANGUAGE_DIR));
    const QString why =
        CQNUtility::GetLangString(QStringLiteral("REMOTE_ASSIST_UNAVAILABLE"), QStringLiteral("Not found"));
    // If the text were missing, the lookup would return the fallback. The rows would then compare
    // the fallback with itself and pass without the user being told anything.
    ASSERT_NE(why, QStringLiteral("Not found"));
    const struct {
        const char* name;
        bool available;
        QHostAddress address;
        QString told;
        bool offered;
    } rows[] = {
        {"unavailable", false, QHostAddress(QHostAddress::LocalHost), why, false},
        {"no address", true, QHostAddress(), QStringLiteral("Failed to Create Socket Thread"), false},
        {"available", true, QHostAddress(QHostAddress::LocalHost), QString(), true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QWidget window;
        testsupport::FakeMediaHost media;
        // The row is captured by reference, which holds because the table outlives every panel
        // made in the loop. For the unavailable row the platform's own grab is left in place,
        // which cannot grab without a real screen.
        const auto makeSharer = [&row](const CClientSocket&) -> std::unique_ptr<ScreenSharer> {
            FarSharer::Config config;
            config.address = row.address;
            config.makeGrab = [] { return platform::createScreenGrab(); };
            if (row.available)
                config.makeGrab = [] { return std::make_unique<platform::FakeScreenGrab>(fakeScreen()); };
            config.makeInput = [] { return std::make_unique<FakeInputInjector>(QRect(QPoint(0, 0), kScreen)); };
            return std::make_unique<FarSharer>(config);
        };
        auto* panel = new CFarCtrlServer(media.socket, media.client, makeSharer, &window);
        QList<QByteArray> sent;
        QStringList told;
        // These three stand in for the connection, the peer's number and the message box, so the
        // test can see what would be sent and shown without a server or a window in the way.
        panel->m_send = [&](const QByteArray& bytes) { sent << bytes; };
        panel->m_peerUid = [] { return 200; };
        panel->m_tell = [&](const QString& text) { told << text; };
        panel->SetRole(1);
        // Taken before the start, as the text to compare with: the status must stay as it was
        // unless the screen cannot be shared.
        const QString waiting = panel->StatusText();
        panel->OnStartServer();
        if (row.offered) {
            ASSERT_TRUE(waitUntil([&] { return !sent.isEmpty(); }));
            EXPECT_EQ(sent.front().at(0), char(77));
            EXPECT_TRUE(told.isEmpty());
            EXPECT_EQ(panel->StatusText(), waiting);
            // The sharing has to end here, since the process allows one at a time and the next row
            // or test may want to start its own.
            panel->StopServer();
            continue;
        }
        // Runs whatever is still pending, so that an invitation sent late would be caught by the
        // check that none went out.
        QCoreApplication::processEvents();
        EXPECT_TRUE(sent.isEmpty());
        EXPECT_EQ(told, QStringList{row.told});
        EXPECT_FALSE(panel->IsListening());
        // A missing address is told in the box alone and leaves the status as it was. Only the
        // unavailable screen puts its reason in both places.
        EXPECT_EQ(panel->StatusText(), row.available ? waiting : why);
    }
}

namespace {

// The Windows sharer's side, run by a script on a thread of its own with blocking calls.
class ScriptedSharer {
public:
    using Script = std::function<void(ScriptedSharer&)>;
    explicit ScriptedSharer(Script script) {
        std::promise<uint16_t> listening;
        auto ready = listening.get_future();
        // The server and its socket are created on the thread that uses them, as Qt requires. The
        // promise carries the port back, and the constructor does not return before it has it, so
        // a viewer can connect as soon as the object exists.
        m_thread = std::thread([this, script = std::move(script), &listening] {
            QTcpServer server;
            // Port 0 lets the system pick a free one, so tests do not collide over a fixed number.
            server.listen(QHostAddress::LocalHost, 0);
            listening.set_value(server.serverPort());
            if (!server.waitForNewConnection(10000))
                return;
            m_socket = server.nextPendingConnection();
            script(*this);
            // Everything the viewer sends until it closes.
            while (m_socket->state() == QAbstractSocket::ConnectedState && !m_stop)
                if (m_socket->waitForReadyRead(50))
                    log(m_socket->readAll());
            log(m_socket->readAll());
            // Set after the last bytes are in the log, so once closed() is true received() is
            // complete. If no viewer connects within ten seconds the thread ends earlier and
            // closed() stays false.
            m_closed = true;
            delete m_socket;
        });
        port = ready.get();
    }
    ~ScriptedSharer() {
        // The flag ends the final reading loop within about 50 ms. A script that is still running
        // is not interrupted: the join waits until its steps are done or have timed out.
        m_stop = true;
        m_thread.join();
    }

    // Script steps.
    QByteArray readExactly(qsizetype n) {
        QByteArray data;
        // The buffer is looked at first because waitForReadyRead() waits for new data and would
        // sit out its time with bytes already at hand. After five silent seconds the data comes
        // back short, and the script goes on with what there is.
        while (data.size() < n && (m_socket->bytesAvailable() > 0 || m_socket->waitForReadyRead(5000)))
            data += m_socket->read(n - data.size());
        // Logged here as well, so that received() holds the viewer's side without gaps, whether a
        // script step or the final loop read it.
        log(data);
        return data;
    }
    void send(const QByteArray& bytes) {
        m_socket->write(bytes);
        // This thread runs no event loop, so a write alone would stay in Qt's buffer. The blocking
        // wait is what sends it.
        m_socket->waitForBytesWritten(5000);
    }
    // True when the viewer sent nothing for that long.
    bool silentFor(int ms) { return m_socket->bytesAvailable() == 0 && !m_socket->waitForReadyRead(ms); }

    // Called from the test's thread while the script's thread appends, hence the lock and the
    // returned copy. The port, received() and closed() are for the test; the steps and the socket
    // belong to the script's thread.
    QByteArray received() const {
        std::lock_guard lock(m_mutex);
        return m_received;
    }
    bool closed() const { return m_closed; }
    uint16_t port = 0;

private:
    void log(const QByteArray& bytes) {
        std::lock_guard lock(m_mutex);
        m_received += bytes;
    }
    // Started in the constructor's body, not in an initializer, so the members declared below it
    // already exist when the thread begins to use them.
    std::thread m_thread;
    QTcpSocket* m_socket = nullptr;
    mutable std::mutex m_mutex;
    QByteArray m_received;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_closed{false};
};

QByteArray jpegOf(const QImage& image) {
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return jpeg;
}

// The Windows sharer's handshake up to the record count, and up to the first record.
void untilCount(ScriptedSharer& s) {
    // The counts are the lengths of what a viewer without an offer sends: 10 for "RESOLUTION" and
    // 2 for each "OK". The last read takes 41 bytes: the "OK", the grid and compression commands
    // of 16 each, and "REFRESH" with 7. A viewer that names a token sends more and needs a script
    // of its own.
    s.readExactly(10);
    s.send("64");
    s.readExactly(2);
    s.send("48");
    s.readExactly(2 + 32 + 7);
}

void untilRecord(ScriptedSharer& s) {
    untilCount(s);
    s.send("1");
    s.readExactly(2);
}

// The Windows sharer's answers to the handshake and a first refresh of one record.
void answerFirstRefresh(ScriptedSharer& s) {
    // Encoded before the exchange begins, since the record has to state the picture's length ahead
    // of the picture.
    const QByteArray jpeg = jpegOf(fakeScreen());
    untilRecord(s);
    // A record cut in two writes.
    s.send("1;64;48;");
    s.send("0;" + QByteArray::number(44 + 64 * 4 * 48) + ';' + QByteArray::number(jpeg.size()) + ';');
    s.readExactly(2);
    s.send(jpeg);
    s.readExactly(2);
}

struct ViewerFixture {
    ViewerFixture() {
        viewer.m_tell = [this](const QString& text) { told.push_back(text); };
        // With an hour between refreshes the first picture is the only one, so the log can be
        // compared as a whole. Tests about the pace set their own interval.
        viewer.m_refreshIntervalMs = 60 * 60 * 1000; // one picture is enough here
        // Deliberately not the sharer's 64 × 48, so that a canvas of that size later shows that
        // the viewer resized it.
        canvas.resize(200, 150);
    }
    // Declared before the viewer, so the viewer is destroyed while the canvas it was connected to
    // still exists.
    QWidget canvas;
    FarViewer viewer;
    std::vector<QString> told;
};

} // namespace

TEST(FarViewerSession, HandshakeAsAWindowsViewerAndThePicture) {
    ScriptedSharer sharer(answerFirstRefresh);
    ViewerFixture f;
    ASSERT_TRUE(f.viewer.Connect(QStringLiteral("127.0.0.1"), sharer.port, &f.canvas));
    ASSERT_TRUE(waitUntil([&] { return !f.viewer.Picture().isNull(); }));
    EXPECT_TRUE(looksLikeFakeScreen(f.viewer.Picture()));
    EXPECT_EQ(f.canvas.size(), kScreen);
    // Not asserted: if the last acknowledgement is missing, the comparison below fails and shows
    // what did arrive.
    waitUntil([&] { return sharer.received().endsWith("REFRESHOKOKOK"); });
    EXPECT_EQ(sharer.received().toStdString(), "RESOLUTIONOKOKWM_GRID;8;4;0;0;WM_COMP;9;0;0;0;REFRESHOKOKOK");
    f.viewer.Disconnect();
    ASSERT_TRUE(waitUntil([&] { return sharer.closed(); }));
    // "DISCONNECT" must follow the last acknowledgement directly, so nothing was sent between the
    // picture and the parting.
    EXPECT_TRUE(sharer.received().endsWith("OKDISCONNECT"));
    EXPECT_TRUE(f.told.empty());
}

TEST(FarViewerSession, AnOfferedTokenGoesFirstAndAsksForChangedCells) {
    ScriptedSharer sharer([](ScriptedSharer& s) {
        // The length is taken from the expected text itself. The token command and the request are
        // read as one item, because the viewer sends both before it waits for an answer.
        s.readExactly(QByteArray("WM_AUTH;0123456789abcdef0123456789abcdef;0;0;0;RESOLUTION").size());
        s.send("64");
        s.readExactly(2);
        s.send("48");
        s.readExactly(2);
        // One cell of about 64 pixels each way covers the whole 64 × 48 screen.
        s.readExactly(QByteArray("WM_GRID;1;1;0;0;WM_COMP;14;0;0;0;REFRESH").size());
        const QByteArray data = far::packCells({{0, 0, jpegOf(fakeScreen())}});
        s.send("1");
        s.readExactly(2);
        s.send(far::formatRecord(far::cellsRecord(64, 48, 1, int32_t(data.size()))));
        s.readExactly(2);
        s.send(data);
        s.readExactly(2);
    });
    ViewerFixture f;
    // The offer has to be made before connecting, as the token is the first thing that goes out.
    f.viewer.SetOffer(1, QStringLiteral("0123456789abcdef0123456789abcdef"));
    ASSERT_TRUE(f.viewer.Connect(QStringLiteral("127.0.0.1"), sharer.port, &f.canvas));
    ASSERT_TRUE(waitUntil([&] { return !f.viewer.Picture().isNull(); }));
    EXPECT_TRUE(looksLikeFakeScreen(f.viewer.Picture()));
    EXPECT_EQ(f.viewer.Compression(), far::kCompressCells);
    waitUntil([&] { return sharer.received().endsWith("REFRESHOKOKOK"); });
    EXPECT_EQ(sharer.received().toStdString(), "WM_AUTH;0123456789abcdef0123456789abcdef;0;0;0;RESOLUTIONOKOK"
                                               "WM_GRID;1;1;0;0;WM_COMP;14;0;0;0;REFRESHOKOKOK");
    f.viewer.Disconnect();
    EXPECT_TRUE(f.told.empty());
}

TEST(FarViewerSession, AnOfferWithoutALevelOrAProperTokenIsTakenAsNone) {
    struct Row {
        int level;
        const char* token;
    };
    // The token goes into a command: one that could end it early is no token.
    const Row rows[] = {{0, "0123456789abcdef0123456789abcdef"},
                        {1, ""},
                        {1, "0123456789abcdef;RESOLUTION;0;0;"},
                        {1, "0123456789abcdef0123456789abcdef0"}};
    // Each row breaks a different rule. A good token with level 0 is no offer, and neither is
    // level 1 with an empty token. The third token has the right length of 32 but holds
    // semicolons, and the last is one character too long at 33. In each case the session must
    // start like one without an offer, which is also the only start this script can follow.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.token);
        ScriptedSharer sharer(answerFirstRefresh);
        ViewerFixture f;
        f.viewer.SetOffer(row.level, QString::fromLatin1(row.token));
        ASSERT_TRUE(f.viewer.Connect(QStringLiteral("127.0.0.1"), sharer.port, &f.canvas));
        ASSERT_TRUE(waitUntil([&] { return !f.viewer.Picture().isNull(); }));
        EXPECT_TRUE(looksLikeFakeScreen(f.viewer.Picture()));
        EXPECT_TRUE(sharer.received().startsWith("RESOLUTIONOKOKWM_GRID;8;4;0;0;WM_COMP;9;0;0;0;"));
        EXPECT_EQ(f.viewer.Compression(), far::kCompressJpeg);
        f.viewer.Disconnect();
    }
}

TEST(FarViewerSession, InputAsWindowsViewersSendIt) {
    ScriptedSharer sharer(answerFirstRefresh);
    ViewerFixture f;
    ASSERT_TRUE(f.viewer.Connect(QStringLiteral("127.0.0.1"), sharer.port, &f.canvas));
    ASSERT_TRUE(waitUntil([&] { return !f.viewer.Picture().isNull(); }));
    // Input made during a refresh is held back until it ends, so the refresh is allowed to finish
    // first. From then on each event goes out directly and the log can serve as the base for the
    // comparison.
    ASSERT_TRUE(waitUntil([&] { return sharer.received().endsWith("REFRESHOKOKOK"); }));
    const QByteArray before = sharer.received();

    // The third field holds the buttons and modifiers as Windows' mouse flags after the event:
    // left 1, right 2, Shift 4, Control 8, middle 16. Right with Shift is therefore 2 + 4 = 6, and
    // a release no longer counts its own button. Positions lose their fraction, so 10.6 becomes
    // 10.
    const struct {
        QEvent::Type type;
        QPointF at;
        Qt::MouseButton button;
        Qt::MouseButtons buttons;
        Qt::KeyboardModifiers modifiers;
        QByteArray sent;
    } mouseRows[] = {
        {QEvent::MouseMove, {10.6, 20.2}, Qt::NoButton, {}, {}, "WM_MM;10;20;0;0;"},
        {QEvent::MouseButtonPress, {10, 20}, Qt::LeftButton, Qt::LeftButton, {}, "WM_LBD;10;20;1;0;"},
        {QEvent::MouseButtonRelease, {10, 20}, Qt::LeftButton, {}, {}, "WM_LBU;10;20;0;0;"},
        {QEvent::MouseButtonDblClick, {10, 20}, Qt::LeftButton, Qt::LeftButton, {}, "WM_LBK;10;20;1;0;"},
        {QEvent::MouseButtonPress, {3, 4}, Qt::RightButton, Qt::RightButton, Qt::ShiftModifier, "WM_RBD;3;4;6;0;"},
        {QEvent::MouseButtonRelease, {3, 4}, Qt::RightButton, {}, Qt::ControlModifier, "WM_RBU;3;4;8;0;"},
        {QEvent::MouseButtonPress, {5, 6}, Qt::MiddleButton, Qt::MiddleButton, {}, "WM_MBD;5;6;16;0;"},
        {QEvent::MouseButtonRelease, {5, 6}, Qt::MiddleButton, {}, {}, "WM_MBU;5;6;0;0;"},
    };
    // '!' is sent as 49, the code of the key that carries it, with Shift sent apart. Enter goes
    // out on its release only. A repeated press carries 16384 and a release 49152, which is 32768
    // + 16384. Qt reports a held key as pairs of release and press, so repeated releases are
    // dropped. An unknown key sends nothing, and 5 on the keypad is 101.
    const struct {
        QEvent::Type type;
        int key;
        Qt::KeyboardModifiers modifiers;
        bool repeat;
        QByteArray sent;
    } keyRows[] = {
        {QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier, false, "WM_KD;16;1;1;0;"},
        {QEvent::KeyPress, Qt::Key_Exclam, Qt::ShiftModifier, false, "WM_KD;49;1;1;0;"},
        {QEvent::KeyRelease, Qt::Key_Exclam, Qt::ShiftModifier, false, "WM_KU;49;0;1;49152;"},
        {QEvent::KeyRelease, Qt::Key_Shift, {}, false, "WM_KU;16;0;1;49152;"},
        {QEvent::KeyPress, Qt::Key_Return, {}, false, ""},
        {QEvent::KeyRelease, Qt::Key_Return, {}, false, "WM_KU;13;0;1;49152;"},
        {QEvent::KeyPress, Qt::Key_A, {}, true, "WM_KD;65;1;1;16384;"},
        {QEvent::KeyRelease, Qt::Key_A, {}, true, ""},
        {QEvent::KeyPress, Qt::Key_A, {}, true, "WM_KD;65;1;1;16384;"},
        {QEvent::KeyPress, Qt::Key_unknown, {}, false, ""},
        {QEvent::KeyPress, Qt::Key_5, Qt::KeypadModifier, false, "WM_KD;101;1;1;0;"},
    };
    QByteArray expected = before;
    for (const auto& row : mouseRows) {
        QMouseEvent e(row.type, row.at, f.canvas.mapToGlobal(row.at), row.button, row.buttons, row.modifiers);
        QCoreApplication::sendEvent(&f.canvas, &e);
        expected += row.sent;
    }
    for (const auto& row : keyRows) {
        QKeyEvent e(row.type, row.key, row.modifiers, QString(), row.repeat);
        QCoreApplication::sendEvent(&f.canvas, &e);
        expected += row.sent;
    }
    // A row that should send nothing but did would push everything after it out of place, so one
    // comparison of the whole log covers the empty rows too.
    waitUntil([&] { return sharer.received().size() >= expected.size(); });
    EXPECT_EQ(sharer.received().toStdString(), expected.toStdString());
}

TEST(FarViewerSession, HostileOrSilentSharersEndItWithABox) {
    const QByteArray jpeg = jpegOf(fakeScreen());
    enum Stage { Width, Height, Count, Record };
    // Several values sit just beyond a limit: 16385 is one more than 16384, and 67108865 is one
    // byte more than 64 MiB. "4x" must not pass as 4. The two silent rows break no format and can
    // end only by the stall limit.
    const struct {
        const char* name;
        Stage stage;      // where the sharer goes wrong
        QByteArray reply; // what it sends there (nothing: silence)
        QByteArray then;  // after the viewer's acknowledgement
    } rows[] = {
        {"width 0", Width, "0", {}},
        {"width too large", Width, "16385", {}},
        {"height not a number", Height, "4x", {}},
        {"too many records", Count, "99999", {}},
        {"record wider than any screen", Record, "1;16385;48;0;44;10;", {}},
        {"data beyond 64 MiB", Record, "1;64;48;0;12332;67108865;", {}},
        {"decoded size beyond the screen", Record, "1;64;48;0;999999999;10;", {}},
        {"garbage record", Record, QByteArray(100, 'x'), {}},
        {"silent", Width, {}, {}},
        {"silent mid-picture", Record, "1;64;48;0;12332;" + QByteArray::number(jpeg.size()) + ";",
         jpeg.left(jpeg.size() / 2)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedSharer::Script script = [&row](ScriptedSharer& s) {
            // The script behaves properly up to the row's stage and goes wrong there. For the
            // width and the height it takes the steps itself; the two later stages use the
            // helpers, which read the opening request on their own.
            if (row.stage == Width || row.stage == Height)
                s.readExactly(10);
            if (row.stage == Height)
                s.send("64"), s.readExactly(2);
            if (row.stage == Count)
                untilCount(s);
            if (row.stage == Record)
                untilRecord(s);
            if (!row.reply.isEmpty())
                s.send(row.reply);
            if (!row.then.isEmpty())
                s.readExactly(2), s.send(row.then);
        };
        ScriptedSharer sharer(script);
        ViewerFixture f;
        // Shortened so that the silent rows are given up after 300 ms.
        f.viewer.m_stallMs = 300;
        ASSERT_TRUE(f.viewer.Connect(QStringLiteral("127.0.0.1"), sharer.port, &f.canvas));
        ASSERT_TRUE(waitUntil([&] { return !f.told.empty(); }));
        EXPECT_FALSE(f.viewer.IsConnected());
        // The row that stops halfway through the JPEG also comes here: a part of a picture must
        // not be shown.
        EXPECT_TRUE(f.viewer.Picture().isNull());
        // The script's thread has not been told to stop yet, so this can come true only because
        // the viewer closed the connection.
        EXPECT_TRUE(waitUntil([&] { return sharer.closed(); }));
    }
}

TEST(FarViewerSession, NoSharerListeningEndsWithABox) {
    uint16_t port = 0;
    {
        // The system picks a free port, and the inner scope closes the probe again, so the viewer
        // finds a port on which nobody listens.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        port = probe.serverPort();
    }
    ViewerFixture f;
    EXPECT_FALSE(f.viewer.Connect(QStringLiteral("not an address"), port, &f.canvas));
    // A text that is no address fails at once with false, while a refused connection is known only
    // later. Connect() therefore returns true here, and the failure arrives through the box.
    ASSERT_TRUE(f.viewer.Connect(QStringLiteral("127.0.0.1"), port, &f.canvas));
    ASSERT_TRUE(waitUntil([&] { return !f.told.empty(); }));
    EXPECT_TRUE(f.told.front().startsWith(QStringLiteral("Connect() failed: ")));
}

TEST_F(FarSharerTest, OurViewerSeesTheScreenAndItsInputIsReplayedClamped) {
    sharer->AdmitViewer();
    ViewerFixture f;
    f.viewer.m_refreshIntervalMs = 20;
    f.viewer.SetOffer(FarSharer::kLevel, sharer->Token());
    ASSERT_TRUE(f.viewer.Connect(QStringLiteral("127.0.0.1"), port, &f.canvas));
    ASSERT_TRUE(waitUntil([&] { return !f.viewer.Picture().isNull(); }));
    EXPECT_TRUE(looksLikeFakeScreen(f.viewer.Picture()));
    EXPECT_EQ(f.viewer.Compression(), far::kCompressCells);
    EXPECT_TRUE(asked.empty());
    // Input goes between refreshes, which keep running.
    for (QPointF at : {QPointF(5, 7), QPointF(500, 700)}) {
        // The second press lies far outside the 64 × 48 screen and must be replayed at its corner,
        // (63, 47). Each press gives a move and a button event, which makes four in all.
        QMouseEvent e(QEvent::MouseButtonPress, at, at, Qt::LeftButton, Qt::LeftButton, {});
        QCoreApplication::sendEvent(&f.canvas, &e);
    }
    ASSERT_TRUE(waitUntil([&] { return events().size() == 4; }));
    EXPECT_EQ(events(), (std::vector<Event>{
                            {Event::Move, 5, 7}, {Event::Button, 1, 1}, {Event::Move, 63, 47}, {Event::Button, 1, 1}}));
    f.viewer.Disconnect();
    ASSERT_TRUE(waitUntil([&] { return socketsOnPort(port) == 0; }));
    // Neither press was followed by a release, so the sharer has to let the button go itself when
    // the session ends.
    EXPECT_EQ(events().back(), (Event{Event::Button, 1, 0}));
    EXPECT_TRUE(f.told.empty());
}

TEST_F(FarSharerTest, OurViewerWithoutTheOfferGetsTheWholeScreen) {
    answerYes = true;
    sharer->AdmitViewer();
    ViewerFixture f;
    ASSERT_TRUE(f.viewer.Connect(QStringLiteral("127.0.0.1"), port, &f.canvas));
    ASSERT_TRUE(waitUntil([&] { return !f.viewer.Picture().isNull(); }));
    EXPECT_TRUE(looksLikeFakeScreen(f.viewer.Picture()));
    EXPECT_EQ(f.viewer.Compression(), far::kCompressJpeg);
    // Without a token our own viewer is treated like a Windows one: the requester is asked, once,
    // and whole pictures are sent.
    EXPECT_EQ(asked.size(), 1u);
    f.viewer.Disconnect();
    ASSERT_TRUE(waitUntil([&] { return socketsOnPort(port) == 0; }));
}

TEST(FarViewerSession, InputDuringARefreshWaitsForItsEnd) {
    // Declared before the sharer, whose destructor joins the thread that reads it, so the flag
    // outlives its last reader.
    std::atomic<bool> release{false};
    ScriptedSharer sharer([&release](ScriptedSharer& s) {
        answerFirstRefresh(s);
        const QByteArray jpeg = jpegOf(fakeScreen());
        s.readExactly(7);
        s.send("1");
        s.readExactly(2);
        // The supporter moves and clicks while the picture is on its way.
        while (!release)
            QThread::yieldCurrentThread();
        s.send("1;64;48;0;12332;" + QByteArray::number(jpeg.size()) + ';');
        s.readExactly(2);
        s.send(jpeg);
        s.readExactly(2);
    });
    ViewerFixture f;
    f.viewer.m_refreshIntervalMs = 0;
    ASSERT_TRUE(f.viewer.Connect(QStringLiteral("127.0.0.1"), sharer.port, &f.canvas));
    // The trailing "REFRESHOK" shows that the second refresh is open: its count is acknowledged
    // and its record is still held back by the script. Input sent before this point could go out
    // between the two refreshes and would prove nothing.
    ASSERT_TRUE(waitUntil([&] { return sharer.received().endsWith("REFRESHOKOKOKREFRESHOK"); }));
    for (QPointF at : {QPointF(1, 2), QPointF(20, 21), QPointF(30, 31)}) {
        QMouseEvent e(QEvent::MouseMove, at, at, Qt::NoButton, {}, {});
        QCoreApplication::sendEvent(&f.canvas, &e);
    }
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(30, 31), QPointF(30, 31), Qt::LeftButton, Qt::LeftButton, {});
    QCoreApplication::sendEvent(&f.canvas, &press);
    // Set only after all four events have been given to the viewer, so each of them falls inside
    // the refresh.
    release = true;
    ASSERT_TRUE(waitUntil([&] { return sharer.received().contains("WM_LBD"); }));
    // Of the moves only the last goes, after the refresh's last acknowledgement.
    EXPECT_TRUE(sharer.received().contains("REFRESHOKOKOKREFRESHOKOKOKWM_MM;30;31;0;0;WM_LBD;30;31;1;0;"))
        << sharer.received().toStdString();
}

// Every item waits for the other side's answer, so neither end may hold a short one back until
// the other acknowledges what came before: the other delays that acknowledgement by 40 ms, a stall
// at every step of every refresh.
TEST_F(FarSharerTest, BothEndsSendEachItemWithoutWaitingForAnAcknowledgement) {
    sharer->AdmitViewer();
    ViewerFixture f;
    f.viewer.SetOffer(FarSharer::kLevel, sharer->Token());
    ASSERT_TRUE(f.viewer.Connect(QStringLiteral("127.0.0.1"), port, &f.canvas));
    ASSERT_TRUE(waitUntil([&] { return !f.viewer.Picture().isNull(); }));
    const std::vector<int> ends = socketsWithPort(port);
    // One connection with both ends in this process. Any other number would mean that an end was
    // missed or that a further connection is open.
    ASSERT_EQ(ends.size(), 2u);
    for (int fd : ends) {
        int noDelay = 0;
        socklen_t length = sizeof noDelay;
        ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, &length), 0);
        EXPECT_NE(noDelay, 0) << "socket " << fd;
    }
    f.viewer.Disconnect();
}

// Refreshes keep the pace of a periodic timer: one slower than the interval is followed at once
// instead of after a further interval (at 100 ms that would be well under ten pictures a second).
TEST(FarViewerSession, ARefreshSlowerThanTheIntervalIsFollowedAtOnce) {
    constexpr int kIntervalMs = 1000;
    QElapsedTimer clock;
    clock.start();
    // -1 stands for "not yet". Both are written on the script's thread and read on the test's,
    // hence the atomics.
    std::atomic<qint64> answeredAt{-1}, askedAgainAt{-1};
    ScriptedSharer sharer([&](ScriptedSharer& s) {
        const QByteArray jpeg = jpegOf(fakeScreen());
        untilRecord(s);
        s.send("1;64;48;0;12332;" + QByteArray::number(jpeg.size()) + ';');
        s.readExactly(2);
        // The picture comes later than the next tick; the viewer waits for it without a word.
        EXPECT_TRUE(s.silentFor(kIntervalMs + 200));
        s.send(jpeg);
        s.readExactly(2);
        // Taken after the viewer's last acknowledgement, so the time until the next request does
        // not include the transfer of the picture.
        answeredAt = clock.elapsed();
        if (s.readExactly(7) == "REFRESH")
            askedAgainAt = clock.elapsed();
    });
    ViewerFixture f;
    f.viewer.m_refreshIntervalMs = kIntervalMs;
    ASSERT_TRUE(f.viewer.Connect(QStringLiteral("127.0.0.1"), sharer.port, &f.canvas));
    // The longer limit leaves room for the script's own pause of 1200 ms.
    ASSERT_TRUE(waitUntil([&] { return askedAgainAt >= 0; }, 10000));
    EXPECT_TRUE(looksLikeFakeScreen(f.viewer.Picture()));
    // The picture comes about 1200 ms after the refresh began. A viewer that waited for its next
    // regular tick would ask at about 2000, some 800 ms later, and one that began a new interval
    // would take 1000. The bound of 500 ms rules out both.
    EXPECT_LT(askedAgainAt - answeredAt, kIntervalMs / 2);
    f.viewer.Disconnect();
    EXPECT_TRUE(f.told.empty());
}
