// Round trip of a chat text from this client through the fake messaging server and its
// acknowledgement back, beside a raw UDP ping-pong on the same loopback, in one run. Reports
// the median and the 99th percentile of each (microseconds) as counters.

#include "chat/chat.h"
#include "protocol/pack_types.h"
#include "support/conversation_fixture.h"
#include "support/fake_messaging_server.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QUdpSocket>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <vector>

using namespace testsupport;

namespace {

void report(benchmark::State& state, std::vector<double>& us) {
    if (us.empty())
        return;
    std::sort(us.begin(), us.end());
    state.counters["median_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

void BM_ChatTextRoundTrip(benchmark::State& state) {
    ConversationFixture f;
    f.server.onType(PT_TEXT, [](const ReceivedDatagram& d) -> QList<QByteArray> {
        QByteArray ack = d.data.left(6);
        ack[0] = char(PT_ACK);
        ack[1] = 0;
        return {ack};
    });
    CChat* chat = f.session->OpenChatByUid(ConversationFixture::kAlice);
    std::vector<double> us;
    QElapsedTimer t;
    for (auto _ : state) {
        t.start();
        chat->SendChatText(QStringLiteral("ping"));
        // The acknowledgement comes back through the session socket and the dispatcher.
        while (f.app->m_resendQueue.GetSize() != 0)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        us.push_back(t.nsecsElapsed() / 1000.0);
    }
    report(state, us);
}

void BM_RawUdpPingPong(benchmark::State& state) {
    QUdpSocket a, b;
    a.bind(QHostAddress::LocalHost, 0);
    b.bind(QHostAddress::LocalHost, 0);
    const QByteArray ping(60, 'x');
    QByteArray buffer(2048, '\0');
    std::vector<double> us;
    QElapsedTimer t;
    for (auto _ : state) {
        t.start();
        a.writeDatagram(ping, QHostAddress::LocalHost, b.localPort());
        b.waitForReadyRead(1000);
        const qint64 n = b.readDatagram(buffer.data(), buffer.size());
        b.writeDatagram(buffer.constData(), n, QHostAddress::LocalHost, a.localPort());
        a.waitForReadyRead(1000);
        a.readDatagram(buffer.data(), buffer.size());
        us.push_back(t.nsecsElapsed() / 1000.0);
    }
    report(state, us);
}

BENCHMARK(BM_ChatTextRoundTrip)->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawUdpPingPong)->Iterations(2000)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
