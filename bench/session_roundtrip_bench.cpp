// Round trip of a chat text between two signed-in clients, each its own process: A sends through
// its chat window, the fake messaging server relays the text to B, and B's acknowledgement goes
// back through the relay to A. Beside it, text by text in the same run, the same hops with bare
// QUdpSockets: A sends the same datagram through a plain relay thread to a plain socket in a
// second process, which answers with the same acknowledgement. Reports the median and the 99th
// percentile of each (microseconds) as counters, the session's median and 99th percentile over the
// bare one's (the tail the machine itself adds at that moment is in both), and the median time
// until B has handled the text (stored and shown it).
//
// B reports each text it has handled on a second channel, and the next text goes only then, so
// that what B does after its acknowledgement does not delay the next round trip. Each side checks
// what it timed: every text reaches B whole and in order, and every acknowledgement A takes
// carries the serial of the text it answers.
//
// This program runs itself again as the second process: --peer=session|raw, --server=<port>,
// --port=<port to bind>, --count=<texts to expect>, --signal=<A's port for B's reports>.

#include "chat/chat.h"
#include "core/cust_record.h"
#include "platform/heap_arenas.h"
#include "protocol/pack_message.h"
#include "protocol/pack_types.h"
#include "support/conversation_fixture.h"
#include "support/fake_messaging_server.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QNetworkDatagram>
#include <QProcess>
#include <QThread>
#include <QUdpSocket>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

using namespace testsupport;

namespace {

constexpr int kA = ConversationFixture::kOwnUid;
constexpr int kB = ConversationFixture::kAlice;
// Untimed texts first: B's process starts, opens its window and settles.
constexpr int kWarmUp = 50;
constexpr int kIterations = 2000;
constexpr int kAckDeadlineMs = 5000;
constexpr int kPeerDeadlineMs = 120000;

// The text of the n-th message; the marks keep "#1#" from matching inside "#10#".
QString body(int n) {
    return QStringLiteral("往返测试 #%1#").arg(n);
}

// What A's chat window puts on the wire for a text, so that the bare side moves the same bytes.
QByteArray textDatagram(uint32_t serial, const QString& text) {
    CPackText t;
    t.SetType(PT_TEXT);
    t.SetValue(serial);
    t.SetFromUid(kA);
    t.SetToUid(kB);
    t.SetText(text);
    t.SetStyle(0x000A0000);
    t.SetFontSize(9);
    t.SetFontName(QStringLiteral("微软雅黑"));
    t.SetColor(0);
    return t.Serialize();
}

QByteArray ackDatagram(uint32_t serial) {
    CPackBase ack;
    ack.SetType(PT_ACK);
    ack.SetValue(serial);
    return ack.Serialize();
}

uint16_t freePort() {
    QUdpSocket probe;
    probe.bind(QHostAddress::LocalHost, 0);
    return probe.localPort();
}

// Processes events, blocking while none come, until the condition holds or the deadline passes.
// Not QTest::qWaitFor: it sleeps 10 ms between rounds, which would be the figure measured.
template <class Condition> bool waitFor(const Condition& done, int deadlineMs) {
    QElapsedTimer deadline;
    deadline.start();
    while (!done()) {
        if (deadline.elapsed() > deadlineMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// A's end of the second channel: B sends the number of texts it has handled so far, first 0 once
// it listens.
class HandledReports {
public:
    HandledReports() {
        m_socket.bind(QHostAddress::LocalHost, 0);
        QObject::connect(&m_socket, &QUdpSocket::readyRead, &m_socket, [this] {
            while (m_socket.hasPendingDatagrams())
                m_handled = m_socket.receiveDatagram(64).data().toInt();
        });
    }
    uint16_t port() const { return m_socket.localPort(); }
    int handled() const { return m_handled; }

private:
    QUdpSocket m_socket;
    int m_handled = -1;
};

std::unique_ptr<QProcess> startPeer(const char* role, uint16_t server, uint16_t port, const HandledReports& reports) {
    auto peer = std::make_unique<QProcess>();
    peer->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    peer->start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--peer=") + QLatin1String(role), QStringLiteral("--server=%1").arg(server),
                 QStringLiteral("--port=%1").arg(port), QStringLiteral("--count=%1").arg(kWarmUp + kIterations),
                 QStringLiteral("--signal=%1").arg(reports.port())});
    return peer;
}

// The peer's verdict: it exits 0 after every text arrived whole, else says what went wrong.
std::optional<std::string> peerFailure(QProcess& peer) {
    if (!peer.waitForFinished(30000)) {
        peer.kill();
        peer.waitForFinished();
        return "the peer did not finish";
    }
    if (peer.exitStatus() != QProcess::NormalExit || peer.exitCode() != 0)
        return "peer: " + peer.readAllStandardOutput().trimmed().toStdString();
    return std::nullopt;
}

double percentile(std::vector<double>& us, int percent) {
    if (us.empty())
        return 0;
    std::sort(us.begin(), us.end());
    return us[std::min(us.size() - 1, us.size() * static_cast<size_t>(percent) / 100)];
}

// Sends text n (serial n + 1 on the bare side).
using SendText = std::function<void(int n)>;
// Whether the acknowledgement of the text last sent has come, and whether it was the right one.
enum class AckState { Waiting, Matched, Wrong };
using AckOf = std::function<AckState()>;

// One of the two stacks timed: its B process, how it sends and how it knows its answer came, and
// what it measured.
struct Side {
    QProcess* peer = nullptr;
    const HandledReports* reports = nullptr;
    SendText send;
    AckOf ack;
    // Waits until what the last text set off on A's side after its acknowledgement is done.
    std::function<void()> settle = [] {};
    int sent = 0;
    std::vector<double> roundTrip, untilHandled;

    // One text: false when its acknowledgement did not come or did not match. Timed once the
    // warm-up is over.
    bool once() {
        settle();
        QElapsedTimer t;
        t.start();
        send(sent);
        if (!waitFor([&] { return ack() != AckState::Waiting; }, kAckDeadlineMs) || ack() != AckState::Matched)
            return false;
        const double acked = t.nsecsElapsed() / 1000.0;
        ++sent;
        if (!waitFor([&] { return reports->handled() >= sent; }, kAckDeadlineMs))
            return false;
        if (sent > kWarmUp) {
            roundTrip.push_back(acked);
            untilHandled.push_back(t.nsecsElapsed() / 1000.0);
        }
        return true;
    }
};

// --- the bare relay ----------------------------------------------------------------------------

// A QUdpSocket on its own thread passing A's datagrams to B and everything else to A.
class RawRelay {
public:
    RawRelay(uint16_t aPort, uint16_t bPort) {
        m_context.moveToThread(&m_thread);
        m_thread.start();
        QMetaObject::invokeMethod(
            &m_context,
            [this, aPort, bPort] {
                m_socket = new QUdpSocket;
                m_socket->bind(QHostAddress::LocalHost, 0);
                m_port = m_socket->localPort();
                QObject::connect(m_socket, &QUdpSocket::readyRead, m_socket, [this, aPort, bPort] {
                    char buffer[2048];
                    while (m_socket->hasPendingDatagrams()) {
                        quint16 from = 0;
                        const qint64 n = m_socket->readDatagram(buffer, sizeof buffer, nullptr, &from);
                        if (n >= 0)
                            m_socket->writeDatagram(buffer, n, QHostAddress::LocalHost, from == aPort ? bPort : aPort);
                    }
                });
            },
            Qt::BlockingQueuedConnection);
    }
    ~RawRelay() {
        QMetaObject::invokeMethod(
            &m_context, [this] { delete m_socket; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    uint16_t port() const { return m_port; }

private:
    QThread m_thread;
    QObject m_context;
    QUdpSocket* m_socket = nullptr;
    uint16_t m_port = 0;
};

// The bare stack: A's plain socket, the relay thread and B's plain socket in its process.
struct RawStack {
    QUdpSocket a;
    uint16_t bPort = 0;
    std::unique_ptr<RawRelay> relay;
    HandledReports reports;
    QList<QByteArray> acks;
    uint32_t serial = 0;
    std::unique_ptr<QProcess> peer;
    Side side;

    RawStack() {
        a.bind(QHostAddress::LocalHost, 0);
        bPort = freePort();
        relay = std::make_unique<RawRelay>(a.localPort(), bPort);
        QObject::connect(&a, &QUdpSocket::readyRead, &a, [this] {
            while (a.hasPendingDatagrams())
                acks.append(a.receiveDatagram().data());
        });
        peer = startPeer("raw", relay->port(), bPort, reports);
        side.peer = peer.get();
        side.reports = &reports;
        side.send = [this](int n) {
            acks.clear();
            serial = static_cast<uint32_t>(n + 1);
            a.writeDatagram(textDatagram(serial, body(n)), QHostAddress::LocalHost, relay->port());
        };
        side.ack = [this] {
            if (acks.isEmpty())
                return AckState::Waiting;
            return acks.size() == 1 && acks.first() == ackDatagram(serial) ? AckState::Matched : AckState::Wrong;
        };
    }
};

// --- the two stacks, text by text ----------------------------------------------------------------

// Each iteration sends one text through each stack, the order alternating, so that both see the
// machine as it is at that moment: a burst of other work lands in both tails, not in one. Before
// each text, A's history writer has committed the text before: at a person's pace every text
// finds it idle, and its disk work must not fall into the next trip of either stack.
void BM_SessionRoundTrip(benchmark::State& state) {
    ConversationFixture f;
    f.server.relayTexts(FakeMessagingServer::TextAck::FromReceiver);
    const uint16_t bPort = freePort();
    f.server.addRelayUser(kB, bPort);
    CChat* chat = f.session->OpenChatByUid(kB);
    if (!chat) {
        state.SkipWithError("no chat window");
        return;
    }
    HandledReports reports;
    auto peer = startPeer("session", f.server.port(), bPort, reports);
    Side session;
    session.peer = peer.get();
    session.reports = &reports;
    session.send = [&](int n) { chat->SendChatText(body(n)); };
    // The queue lets an entry go only on an acknowledgement with its serial.
    session.ack = [&] {
        return f.app->m_notices.ResendQueue().GetSize() == 0 ? AckState::Matched : AckState::Waiting;
    };
    RawStack raw;
    const auto settle = [&] { f.app->UserDb().Writer().Flush(); };
    session.settle = settle;
    raw.side.settle = settle;

    for (Side* s : {&raw.side, &session})
        if (!s->peer->waitForStarted() || !waitFor([&] { return s->reports->handled() == 0; }, 30000)) {
            state.SkipWithError("a peer did not start listening");
            return;
        }
    for (int n = 0; n < kWarmUp; ++n)
        if (!raw.side.once() || !session.once()) {
            state.SkipWithError("warm-up text not acknowledged");
            return;
        }
    bool rawFirst = true;
    for (auto _ : state) {
        Side& first = rawFirst ? raw.side : session;
        Side& second = rawFirst ? session : raw.side;
        rawFirst = !rawFirst;
        if (!first.once() || !second.once()) {
            state.SkipWithError("no matching acknowledgement");
            return;
        }
    }
    for (Side* s : {&raw.side, &session})
        if (auto failure = peerFailure(*s->peer)) {
            state.SkipWithError(failure->c_str());
            return;
        }
    if (f.server.relayedTo(kB) != kWarmUp + kIterations) {
        state.SkipWithError("the relay did not see every text acknowledged by B");
        return;
    }
    const double rawMedian = percentile(raw.side.roundTrip, 50);
    const double rawP99 = percentile(raw.side.roundTrip, 99);
    const double median = percentile(session.roundTrip, 50);
    const double p99 = percentile(session.roundTrip, 99);
    state.counters["raw_median_us"] = rawMedian;
    state.counters["raw_p99_us"] = rawP99;
    state.counters["median_us"] = median;
    state.counters["p99_us"] = p99;
    state.counters["handled_median_us"] = percentile(session.untilHandled, 50);
    if (rawMedian > 0)
        state.counters["x_raw"] = median / rawMedian;
    if (rawP99 > 0)
        state.counters["p99_x_raw"] = p99 / rawP99;
}

BENCHMARK(BM_SessionRoundTrip)->Iterations(kIterations)->Unit(benchmark::kMicrosecond);

// --- the second process ------------------------------------------------------------------------

int fail(const QString& why) {
    std::printf("%s\n", qPrintable(why));
    std::fflush(stdout);
    return 1;
}

// Reports to A how many texts this side has handled whenever that changes, until count.
bool reportUntil(uint16_t signalPort, int count, const std::function<int()>& handled) {
    QUdpSocket out;
    int reported = -1;
    return waitFor(
        [&] {
            int n = handled();
            if (n != reported) {
                // What the text set off (painting, flashing, deferred deletes) finishes first, so
                // that the next text finds this side idle.
                QCoreApplication::processEvents();
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                n = handled();
            }
            if (n != reported)
                out.writeDatagram(QByteArray::number(n), QHostAddress::LocalHost, signalPort);
            reported = n;
            return n >= count;
        },
        kPeerDeadlineMs);
}

// B as a signed-in client with A's chat window open; checks every text it was shown.
int runSessionPeer(uint16_t server, uint16_t port, int count, uint16_t signalPort) {
    ConversationFixture f;
    f.app->m_setup.m_curServerPort = server;
    f.session->UseCurrentServer();
    if (!f.app->GetSocket().CreateSessionSocketAt(port) || f.app->GetSocket().GetPort() != port)
        return fail(QStringLiteral("port %1 taken").arg(port));
    f.app->GetClientData().SetUid(kB);
    f.app->OpenUserDatabase();
    auto* a = new CUserRecord();
    a->SetUid(kA);
    a->SetName(QStringLiteral("Anna"));
    f.app->GetUsers().Add(a);
    auto* chat = dynamic_cast<RecordingChat*>(f.session->OpenChatWindow(a));
    if (!chat)
        return fail(QStringLiteral("no chat window"));
    auto shown = [&] { return chat->callsStarting(QStringLiteral("received:")); };
    // Counted as the calls come, not by reading every call again on each turn of the loop: that
    // would grow with the texts and sit between a text's arrival and its acknowledgement.
    qsizetype seen = 0;
    int shownCount = 0;
    auto countShown = [&] {
        for (; seen < chat->calls.size(); ++seen)
            shownCount += chat->calls[seen].startsWith(QStringLiteral("received:")) ? 1 : 0;
        return shownCount;
    };
    if (!reportUntil(signalPort, count, countShown))
        return fail(QStringLiteral("%1 of %2 texts shown").arg(shown().size()).arg(count));
    const QStringList texts = shown();
    if (texts.size() != count)
        return fail(QStringLiteral("%1 texts shown, %2 sent").arg(texts.size()).arg(count));
    for (int n = 0; n < count; ++n)
        if (!texts[n].contains(QStringLiteral(">") + body(n) + QStringLiteral("</div>")))
            return fail(QStringLiteral("text %1 arrived as %2").arg(n).arg(texts[n]));
    return 0;
}

// B as a bare socket: acknowledges each text to its sender, then checks them all.
int runRawPeer(uint16_t port, int count, uint16_t signalPort) {
    QUdpSocket b;
    if (!b.bind(QHostAddress::LocalHost, port))
        return fail(QStringLiteral("port %1 taken").arg(port));
    QList<QByteArray> texts;
    QObject::connect(&b, &QUdpSocket::readyRead, &b, [&] {
        char buffer[2048];
        while (b.hasPendingDatagrams()) {
            QHostAddress from;
            quint16 fromPort = 0;
            const qint64 n = b.readDatagram(buffer, sizeof buffer, &from, &fromPort);
            if (n < 6)
                continue;
            // The serial sits in bytes 2..5, as in every packet's header.
            QByteArray ack(buffer, 6);
            ack[0] = char(PT_ACK);
            ack[1] = 0;
            b.writeDatagram(ack, from, fromPort);
            texts.append(QByteArray(buffer, n));
        }
    });
    if (!reportUntil(signalPort, count, [&] { return static_cast<int>(texts.size()); }))
        return fail(QStringLiteral("%1 of %2 texts came").arg(texts.size()).arg(count));
    for (int n = 0; n < count; ++n)
        if (texts.size() != count || texts[n] != textDatagram(static_cast<uint32_t>(n + 1), body(n)))
            return fail(QStringLiteral("text %1 did not arrive whole").arg(n));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // As the program's own start does.
    platform::limitHeapArenas();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    auto value = [&](const QString& name) {
        for (const QString& a : args)
            if (a.startsWith(name + QLatin1Char('=')))
                return a.mid(name.size() + 1);
        return QString();
    };
    const QString role = value(QStringLiteral("--peer"));
    if (!role.isEmpty()) {
        const auto server = static_cast<uint16_t>(value(QStringLiteral("--server")).toUInt());
        const auto port = static_cast<uint16_t>(value(QStringLiteral("--port")).toUInt());
        const int count = value(QStringLiteral("--count")).toInt();
        const auto signalPort = static_cast<uint16_t>(value(QStringLiteral("--signal")).toUInt());
        if (role == QLatin1String("session"))
            return runSessionPeer(server, port, count, signalPort);
        return runRawPeer(port, count, signalPort);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
