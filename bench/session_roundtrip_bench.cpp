// Round trip of a chat text between two signed-in clients, each its own process: A sends through
// its chat window, the fake messaging server relays the text to B, and B's acknowledgement goes
// back through the relay to A. Beside it, in the same run, the same hops with bare QUdpSockets: A
// sends the same datagram through a plain relay thread to a plain socket in a second process,
// which answers with the same acknowledgement. Reports the median and the 99th percentile of
// each (microseconds) as counters, and the session's median over the bare one.
//
// Each side checks what it timed: every text reaches B whole and in order, and every
// acknowledgement A takes carries the serial of the text it answers.
//
// This program runs itself again as the second process: --peer=session|raw, --server=<port>,
// --port=<port to bind>, --count=<texts to expect>.

#include "chat/chat.h"
#include "directory/cust_record.h"
#include "protocol/pack_message.h"
#include "protocol/pack_types.h"
#include "support/conversation_fixture.h"
#include "support/fake_messaging_server.h"
#include "support/wait.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QProcess>
#include <QThread>
#include <QUdpSocket>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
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
// What the bare B sends once it listens.
const QByteArray kReady("ready");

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

std::unique_ptr<QProcess> startPeer(const char* role, uint16_t server, uint16_t port, int count) {
    auto peer = std::make_unique<QProcess>();
    peer->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    peer->start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--peer=") + QLatin1String(role), QStringLiteral("--server=%1").arg(server),
                 QStringLiteral("--port=%1").arg(port), QStringLiteral("--count=%1").arg(count)});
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

struct Percentiles {
    double median = 0;
    double p99 = 0;
};

Percentiles report(benchmark::State& state, std::vector<double>& us) {
    if (us.empty())
        return {};
    std::sort(us.begin(), us.end());
    const Percentiles p{us[us.size() / 2], us[std::min(us.size() - 1, us.size() * 99 / 100)]};
    state.counters["median_us"] = p.median;
    state.counters["p99_us"] = p.p99;
    return p;
}

// The bare side's median of this run, for the session's ratio.
double g_rawMedian = 0;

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

void BM_RawRelayRoundTrip(benchmark::State& state) {
    QUdpSocket a;
    a.bind(QHostAddress::LocalHost, 0);
    const uint16_t bPort = freePort();
    RawRelay relay(a.localPort(), bPort);
    QList<QByteArray> acks;
    QObject::connect(&a, &QUdpSocket::readyRead, &a, [&] {
        while (a.hasPendingDatagrams()) {
            QByteArray d(static_cast<int>(std::max<qint64>(a.pendingDatagramSize(), 0)), '\0');
            a.readDatagram(d.data(), d.size());
            acks.append(d);
        }
    });
    auto peer = startPeer("raw", relay.port(), bPort, kWarmUp + kIterations);
    if (!peer->waitForStarted()) {
        state.SkipWithError("the peer did not start");
        return;
    }
    uint32_t serial = 0;
    // Sends one text and waits for its acknowledgement; false when it did not come or did not match.
    auto roundTrip = [&] {
        ++serial;
        acks.clear();
        a.writeDatagram(textDatagram(serial, body(static_cast<int>(serial) - 1)), QHostAddress::LocalHost,
                        relay.port());
        return waitFor([&] { return !acks.isEmpty(); }, kAckDeadlineMs) && acks.size() == 1 &&
               acks.first() == ackDatagram(serial);
    };
    // B says it is listening before the first text goes.
    if (!waitFor([&] { return !acks.isEmpty(); }, 30000) || acks.first() != kReady) {
        state.SkipWithError("the peer did not start listening");
        return;
    }
    for (int i = 0; i < kWarmUp; ++i)
        if (!roundTrip()) {
            state.SkipWithError("warm-up text not acknowledged");
            return;
        }
    std::vector<double> us;
    QElapsedTimer t;
    for (auto _ : state) {
        t.start();
        const bool ok = roundTrip();
        us.push_back(t.nsecsElapsed() / 1000.0);
        if (!ok) {
            state.SkipWithError("no matching acknowledgement");
            break;
        }
    }
    if (auto failure = peerFailure(*peer)) {
        state.SkipWithError(failure->c_str());
        return;
    }
    g_rawMedian = report(state, us).median;
}

// --- two session stacks ------------------------------------------------------------------------

void BM_SessionRoundTrip(benchmark::State& state) {
    ConversationFixture f;
    f.server.relayTexts(FakeMessagingServer::TextAck::FromReceiver);
    const uint16_t bPort = freePort();
    f.server.addRelayUser(kB, bPort);
    CChat* chat = f.session->OpenChatByUid(kB);
    auto peer = startPeer("session", f.server.port(), bPort, kWarmUp + kIterations);
    if (!chat || !peer->waitForStarted()) {
        state.SkipWithError("no chat window or no peer");
        return;
    }
    // The relay delivers every 100 ms until B acknowledges, so the first text waits for B.
    int sent = 0;
    auto roundTrip = [&](int deadlineMs) {
        chat->SendChatText(body(sent++));
        // The queue lets an entry go only on an acknowledgement with its serial.
        return waitFor([&] { return f.app->m_resendQueue.GetSize() == 0; }, deadlineMs);
    };
    for (int i = 0; i < kWarmUp; ++i)
        if (!roundTrip(i == 0 ? 30000 : kAckDeadlineMs)) {
            state.SkipWithError("warm-up text not acknowledged");
            return;
        }
    std::vector<double> us;
    QElapsedTimer t;
    for (auto _ : state) {
        t.start();
        const bool ok = roundTrip(kAckDeadlineMs);
        us.push_back(t.nsecsElapsed() / 1000.0);
        if (!ok) {
            state.SkipWithError("no matching acknowledgement");
            break;
        }
    }
    if (auto failure = peerFailure(*peer)) {
        state.SkipWithError(failure->c_str());
        return;
    }
    if (f.server.relayedTo(kB) != sent) {
        state.SkipWithError("the relay did not see every text acknowledged by B");
        return;
    }
    const Percentiles p = report(state, us);
    if (g_rawMedian > 0)
        state.counters["x_raw"] = p.median / g_rawMedian;
}

BENCHMARK(BM_RawRelayRoundTrip)->Iterations(kIterations)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SessionRoundTrip)->Iterations(kIterations)->Unit(benchmark::kMicrosecond);

// --- the second process ------------------------------------------------------------------------

int fail(const QString& why) {
    std::printf("%s\n", qPrintable(why));
    std::fflush(stdout);
    return 1;
}

// B as a signed-in client with A's chat window open; checks every text it was shown.
int runSessionPeer(uint16_t server, uint16_t port, int count) {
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
    if (!waitUntil([&] { return shown().size() >= count; }, 120000))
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
int runRawPeer(uint16_t server, uint16_t port, int count) {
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
    b.writeDatagram(kReady, QHostAddress::LocalHost, server);
    if (!waitUntil([&] { return texts.size() >= count; }, 120000))
        return fail(QStringLiteral("%1 of %2 texts came").arg(texts.size()).arg(count));
    for (int n = 0; n < count; ++n)
        if (texts.size() != count || texts[n] != textDatagram(static_cast<uint32_t>(n + 1), body(n)))
            return fail(QStringLiteral("text %1 did not arrive whole").arg(n));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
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
        const auto port = static_cast<uint16_t>(value(QStringLiteral("--port")).toUInt());
        const int count = value(QStringLiteral("--count")).toInt();
        if (role == QLatin1String("session"))
            return runSessionPeer(static_cast<uint16_t>(value(QStringLiteral("--server")).toUInt()), port, count);
        return runRawPeer(static_cast<uint16_t>(value(QStringLiteral("--server")).toUInt()), port, count);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
