// What a flood of each kind of message a peer can send costs the receiving machine: the real
// program (Release, from this build's program folder or the one VANTREL_E2E_BIN names) signed in as
// the demo user on the demo servers (with eight more colleagues, fake_oa_server --extra-users), on
// an X server (run it under xvfb-run), and sessions of the benchmark's own signed in as peers that
// send one kind at a steady rate, each account at that rate, for a minute. Counted from the
// flood's start to 30 s after its end: the processor time of the client's process (`client_cores`,
// CPU-s over the span's seconds) and of every process below it, the browser engine's pages
// (`pages_cores`), read from /proc twice a second so that a page process that ends meanwhile is
// not lost (what it used up to the last look), and their sum (`total_cores`; the goal at 25 a
// second from one account is under a fifth of a core). BM_PeerFlood/idle is the same span without
// a flood.
//
// Also counted: the messages sent, those the server delivered (its log), those the receiver
// answered where the kind has an answer (texts acknowledged, offers taken or refused, group and
// discussion notices acknowledged, files left at the store listed), the texts the receiver stored (its history table,
// read after the span), whether the program is still running, and how long it took to acknowledge a text that 张三
// sends every 5 s meanwhile (`probe_ms_median`, `probe_ms_max`, `probes_unanswered`): a program whose window does not
// answer does not answer these either. And the client's resident memory (VmRSS, MiB) at the flood's
// start, at its end and at the end of the span (`rss_start_mb`, `rss_flood_end_mb`, `rss_end_mb`):
// the texts of a chat that is not open must not pile up in memory (the row text/100/8).
//
//     xvfb-run -a -s "-screen 0 1280x900x24" build-bench/bin/bench_peer_flood --benchmark_filter=text/25/1
//
// VANTREL_FLOOD_SECONDS and VANTREL_FLOOD_TAIL_SECONDS shorten the flood and the span after it for
// quick runs (60 and 30 by default); with VANTREL_FLOOD_LOGS=<folder> each row's server and program
// logs are kept there. Each row prints a ROW line with its figures and the load.
//
// The kinds (a peer's client sends the first column; the receiver acts on what arrives unasked):
//
// | kind           | the peer sends                  | arrives as                  | the receiver |
// |----------------|---------------------------------|-----------------------------|--------------------------------------------------------------------|
// | text           | 21                              | 23, again every 2 s until   | acknowledges (75), stores it in
// the history, shows it in an open  | |                |                                 | acknowledged | chat or
// queues a notice (tray, reminder, the portal tree's mark)   | | shake          | 20                              | 22
// | shakes an open chat, or queues a shake notice                      | | auto-reply     | 79 | 79 | a line in an open
// chat, or a queued notice                         | | group-text     | 59 to the group                 | 59 to each
// other member     | acknowledges; an open group window reloads its page, or a notice   | | discuss-text   | 701 | 701
// to everyone else        | acknowledges; an open discussion reloads, or a queued notice       | | groups-changed | 700
// | 701 of style 700            | acknowledges; the main window reloads its group list               | | signature | 61
// (what the user card shows)   | 61 to everyone else         | the user's record and its database row; an open chat
// shows it      | | file-offer     | 25                              | 26 to the receive thread    | acknowledges (27),
// opens the chat with the offer's save and refuse | |                |                                 | | links, alert
// sound; past 64 waiting from the peer, refuses (31)    | | folder-offer   | 25 of kind folder               | 26 | as
// a file offer                                                    | | offer-cancel   | 25, then 29 at once | 26, 30 |
// as a file offer, then marks it cancelled                           | | picture        | 25 of a one-byte picture | 26
// | takes it without asking within the picture limits (asks for its    | |                | | | data, ends it when none
// comes), else refuses                       | | offline-file   | 64, 67, 68 to the server's store| 71 to the receive
// thread    | lists it (72) and opens the chat with the offline offer            | | cloud-file     | HTTP upload, then
// 82            | 71 to the session           | acknowledges (72), opens the chat with the offer, alert sound      | |
// page-message   | HTTP POST of a portal message   | the portal's poll (1 s)     | the portal page hands it to the
// client, which stores and shows it  | | remote-assist  | 77, then 81 at once             | 77, 81 | opens or shows the
// chat, its assistance panel, then the cancel     | | call           | 601, then 602 at once           | 601, 602 |
// opens the chat with the incoming call (busy 611 when in a call),   | |                | | | then the cancel | |
// presence       | 1, then 15 (sign in and out)    | 3 to everyone else          | the main window marks the user in
// its tree; an open chat's card    |
//
// Left out, with why: a mass message (24) reaches the receiver as a text (23); 78 (a send turned
// offline) takes the cancel's path (30); 63 (picture changed), 84-86 (kicked, refused) and 702/703
// (group deleted) come from the server alone; the video signals 501-507 are ignored, and the call's
// media (604, 607, 610) and a transfer's addresses and data (36, 40, 41, 48, 51) are acted on only
// within a call or transfer the receiver agreed to.

#include "demo_sign_in.h"
#include "core/setup_data.h"
#include "e2e/e2e_peer_kinds.h"
#include "e2e/e2e_process_cpu.h"
#include "e2e/e2e_program.h"
#include "support/wait.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sqlite3.h>
#include <unistd.h>
#include <vector>

namespace {

using e2e::PeerKind;
using e2e::PeerSession;

constexpr int kPeers = 8;
constexpr uint32_t kProbeUid = 1001;

int secondsFromEnvironment(const char* name, int fallback) {
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : fallback;
}

// --- the server's log ---------------------------------------------------------------------------

// What the server's log gained since the last read.
class LogTail {
public:
    explicit LogTail(QString path) : m_path(std::move(path)) {}
    QString Next() {
        QFile f(m_path);
        if (!f.open(QIODevice::ReadOnly) || !f.seek(m_offset))
            return {};
        const QByteArray more = f.readAll();
        // Whole lines only.
        const qsizetype end = more.lastIndexOf('\n') + 1;
        m_offset += end;
        return QString::fromUtf8(more.left(end));
    }

private:
    QString m_path;
    qint64 m_offset = 0;
};

// The serials the receiver acknowledged, as the server logged them.
std::set<uint32_t> acknowledgedSerials(const QString& log, const QString& what) {
    std::set<uint32_t> serials;
    const QRegularExpression re(QStringLiteral("udp type 75 %1 by 1000 \\(serial (\\d+)\\)").arg(what));
    for (auto it = re.globalMatch(log); it.hasNext();)
        serials.insert(it.next().captured(1).toUInt());
    return serials;
}

// The server's line for each message of the kind it passed on to the receiver.
QString deliveredPattern(PeerKind kind) {
    switch (kind) {
    case PeerKind::Text:
    case PeerKind::PictureText:
        return QStringLiteral("udp type 21 text 20\\d\\d -> 1000 \\(serial \\d+\\) delivered");
    case PeerKind::Shake:
        return QStringLiteral("udp type 20 shake 20\\d\\d -> 1000");
    case PeerKind::AutoReply:
        return QStringLiteral("udp type 79 automatic reply 20\\d\\d -> 1000");
    case PeerKind::GroupText:
        return QStringLiteral("udp type 59 group notice of 20\\d\\d in 501 to");
    case PeerKind::DiscussText:
        return QStringLiteral("udp type 701 discussion notice of 20\\d\\d");
    case PeerKind::GroupsChanged:
        return QStringLiteral("udp type 700 discussion notice of 20\\d\\d");
    case PeerKind::Signature:
        return QStringLiteral("udp type 61 signature of 20\\d\\d");
    case PeerKind::FileOffer:
    case PeerKind::FolderOffer:
    case PeerKind::OfferAndCancel:
    case PeerKind::Picture:
        return QStringLiteral("udp type 25 20\\d\\d -> 1000 as 26");
    case PeerKind::OfflineFile:
        return QStringLiteral("offline file \\d+ stored");
    case PeerKind::CloudFile:
        return QStringLiteral("offline file notice 20\\d\\d -> 1000: \\d+ file");
    case PeerKind::PageMessage:
        return QStringLiteral("oa page message 20\\d\\d -> 1000");
    case PeerKind::RemoteAssist:
        return QStringLiteral("remote assistance offered 20\\d\\d -> 1000");
    case PeerKind::Call:
        return QStringLiteral("udp type 601 \\(");
    case PeerKind::Presence:
        return QStringLiteral("logout of 20\\d\\d, signed out");
    }
    return {};
}

// The rows of the receiver's history with a peer, read without disturbing the program.
int historyRows(const QString& file, uint32_t peer) {
    int rows = 0;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt* statement = nullptr;
        const QByteArray sql = QStringLiteral("select count(*) from Hist%1;").arg(peer).toUtf8();
        if (sqlite3_prepare_v2(db, sql.constData(), -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            rows = sqlite3_column_int(statement, 0);
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return rows;
}

// The resident memory of a process in MiB (VmRSS), -1 when it cannot be read.
double residentMb(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return -1;
}

double load1() {
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? f.readAll().split(' ').value(0).toDouble() : -1;
}

// Lets the servers' and sessions' sockets and the server's output be read while waiting.
void pause(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        usleep(2000);
    }
}

// kind < 0: no flood.
void BM_PeerFlood(benchmark::State& state, int kindIndex, int perSecond, int accounts) {
    if (const QString why = e2e::missingDisplay(); !why.isEmpty()) {
        state.SkipWithError(why.toStdString().c_str());
        return;
    }
    const int floodMs = secondsFromEnvironment("VANTREL_FLOOD_SECONDS", 60) * 1000;
    const int tailMs = secondsFromEnvironment("VANTREL_FLOOD_TAIL_SECONDS", 30) * 1000;
    const bool flood = kindIndex >= 0;
    const PeerKind kind = flood ? e2e::kPeerKinds[kindIndex].kind : PeerKind::Text;
    for (auto _ : state) {
        e2e::DemoProgram demo;
        const bench::SignedIn signedIn = bench::SignInDemo(demo, {QStringLiteral("--extra-users"), QString::number(kPeers)});
        if (!signedIn.failure.isEmpty()) {
            state.SkipWithError(signedIn.failure.toStdString().c_str());
            return;
        }
        const qint64 pid = signedIn.pid;
        const uint16_t port = signedIn.port;
        PeerSession probe(QStringLiteral("zhang"), QStringLiteral("zhang123"), kProbeUid, port);
        std::vector<std::unique_ptr<PeerSession>> peers;
        for (int i = 1; i <= (flood ? accounts : 0); ++i)
            peers.push_back(std::make_unique<PeerSession>(QStringLiteral("peer%1").arg(i),
                                                          QStringLiteral("peer%1pw").arg(i), 2000 + i, port));
        if (!demo.LogShows(QStringLiteral("login accepted: zhang "), 20000) ||
            !testsupport::waitUntil(
                [&] { return demo.LogCount(QStringLiteral("login accepted: peer")) >= int(peers.size()); }, 20000)) {
            state.SkipWithError("the peers' sessions did not sign in");
            return;
        }
        const e2e::PeerKindSender sender(kind, signedIn.oaServer);
        if (flood && sender.needsReceiveThread()) {
            // One offer and its cancel: the receive thread answers from its own port.
            peers[0]->send(e2e::fileOffer(peers[0]->uid(), 1, QStringLiteral("a.txt"), 1, false, false));
            peers[0]->send(e2e::fileCancel(peers[0]->uid(), 1));
            if (!testsupport::waitUntil([&] { return peers[0]->offersAnswered() >= 1; }, 20000)) {
                state.SkipWithError("the receive thread did not answer");
                return;
            }
        }

        // The sign-in's own work settles first: three seconds in a row under a tenth of a core, or
        // 40 s.
        e2e::TreeCpu cpu(pid);
        QElapsedTimer settling;
        settling.start();
        while (settling.elapsed() < 40000) {
            cpu.Start();
            const auto keep = [&] {
                probe.keepAlive();
                for (auto& p : peers)
                    p->keepAlive();
            };
            keep();
            pause(3000);
            cpu.Look();
            if (cpu.ClientSeconds() + cpu.PagesSeconds() < 0.3)
                break;
        }

        LogTail tail(demo.Log());
        const double rssStart = residentMb(pid);
        double rssFloodEnd = -1;
        cpu.Start();
        QElapsedTimer clock;
        clock.start();
        std::vector<int> sent(peers.size(), 0);
        int failed = 0;
        qint64 lastLook = 0;
        // The probe's texts: serial, when sent, when acknowledged.
        struct Probe {
            uint32_t serial;
            qint64 sentMs;
            qint64 answeredMs = -1;
        };
        std::vector<Probe> probes;
        qint64 lastTailRead = 0;
        while (clock.elapsed() < floodMs + tailMs) {
            const qint64 now = clock.elapsed();
            if (rssFloodEnd < 0 && now >= floodMs)
                rssFloodEnd = residentMb(pid);
            probe.keepAlive();
            for (auto& p : peers)
                if (kind != PeerKind::Presence)
                    p->keepAlive();
            for (size_t a = 0; flood && a < peers.size() && now < floodMs; ++a) {
                // Each account `perSecond` a second, at its moments; a send that waited on the web
                // server does not make the flood outlast its minute.
                while (sent[a] < int(now * perSecond / 1000) + 1 && clock.elapsed() < floodMs) {
                    ++sent[a];
                    if (!sender.send(*peers[a], uint32_t(sent[a])))
                        ++failed;
                }
            }
            if (probes.empty() || now - probes.back().sentMs >= 5000) {
                const uint32_t serial = 900000 + uint32_t(probes.size()) + 1;
                probe.send(e2e::textPacket(PT_TEXT, kProbeUid, e2e::kFloodReceiver, serial,
                                           QStringLiteral("在吗 %1").arg(serial)));
                probes.push_back({serial, now});
            }
            if (now - lastTailRead >= 25) {
                lastTailRead = now;
                const std::set<uint32_t> acked = acknowledgedSerials(tail.Next(), QStringLiteral("text acknowledged"));
                for (Probe& p : probes)
                    if (p.answeredMs < 0 && acked.count(p.serial))
                        p.answeredMs = clock.elapsed();
            }
            if (now - lastLook >= 500) {
                lastLook = now;
                cpu.Look();
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
            usleep(1000);
        }
        cpu.Look();
        const double rssEnd = residentMb(pid);
        const double spanS = double(clock.elapsed()) / 1000.0;
        const bool running = demo.Client().state() == QProcess::Running;

        // What was sent, delivered and answered.
        const QString log = e2e::readAll(demo.Log());
        int total = 0;
        for (const int n : sent)
            total += n;
        int delivered = flood ? int(log.count(QRegularExpression(deliveredPattern(kind)))) : 0;
        if (kind == PeerKind::CloudFile) {
            // A notice offers every file its sender left by then: one, two, or none.
            delivered = 0;
            const QRegularExpression offered(QStringLiteral("offline file notice 20\\d\\d -> 1000: (\\d+) file"));
            for (auto it = offered.globalMatch(log); it.hasNext();)
                delivered += it.next().captured(1).toInt();
        }
        int answered = -1;
        int stored = -1;
        switch (kind) {
        case PeerKind::Text:
        case PeerKind::PictureText: {
            const std::set<uint32_t> acked = acknowledgedSerials(log, QStringLiteral("text acknowledged"));
            answered = 0;
            for (size_t a = 0; a < peers.size(); ++a)
                for (int n = 1; n <= sent[a]; ++n)
                    answered += int(acked.count(peers[a]->uid() * 100000 + uint32_t(n)));
            stored = 0;
            for (const auto& p : peers)
                stored += historyRows(demo.Prog() + QStringLiteral("vantrelPro1000.db"), p->uid());
            break;
        }
        case PeerKind::PageMessage:
            stored = 0;
            for (const auto& p : peers)
                stored += historyRows(demo.Prog() + QStringLiteral("vantrelPro1000.db"), p->uid());
            break;
        case PeerKind::GroupText:
        case PeerKind::DiscussText:
        case PeerKind::GroupsChanged: {
            // The notices' serials start at 0x70000001.
            answered = 0;
            for (const uint32_t s : acknowledgedSerials(log, QStringLiteral("acknowledgement of nothing pending")))
                answered += s > 0x70000000u ? 1 : 0;
            break;
        }
        case PeerKind::OfflineFile:
            answered = int(log.count(QRegularExpression(QStringLiteral("offline file \\d+ listed by 1000"))));
            break;
        case PeerKind::FileOffer:
        case PeerKind::FolderOffer:
        case PeerKind::OfferAndCancel:
        case PeerKind::Picture:
            answered = 0;
            for (const auto& p : peers)
                answered += int(p->offersAnswered());
            break;
        default:
            break;
        }
        if (!flood)
            answered = stored = -1;

        std::vector<qint64> latencies;
        int unanswered = 0;
        for (const Probe& p : probes) {
            if (p.answeredMs >= 0)
                latencies.push_back(p.answeredMs - p.sentMs);
            else if (p.sentMs < floodMs + tailMs - 5000)
                ++unanswered;
        }
        std::sort(latencies.begin(), latencies.end());
        const double median = latencies.empty() ? -1 : double(latencies[latencies.size() / 2]);
        const double worst = latencies.empty() ? -1 : double(latencies.back());

        // With VANTREL_FLOOD_LOGS=<folder>, the server's and the program's logs of the row go there.
        if (const QString keep = qEnvironmentVariable("VANTREL_FLOOD_LOGS"); !keep.isEmpty()) {
            const QString row = flood ? QStringLiteral("%1-%2-%3")
                                            .arg(QLatin1String(e2e::kPeerKinds[kindIndex].name))
                                            .arg(perSecond)
                                            .arg(accounts)
                                      : QStringLiteral("idle");
            QDir().mkpath(keep);
            QFile::copy(demo.Log(), QStringLiteral("%1/%2-server.log").arg(keep, row));
            QString program;
            for (const QString& f : QDir(demo.Prog() + QStringLiteral("logs")).entryList(QDir::Files))
                program += e2e::readAll(demo.Prog() + QStringLiteral("logs/") + f);
            QFile out(QStringLiteral("%1/%2-program.log").arg(keep, row));
            if (out.open(QIODevice::WriteOnly))
                out.write(program.toUtf8());
        }

        const double client = cpu.ClientSeconds(), pages = cpu.PagesSeconds();
        state.SetIterationTime(spanS);
        state.counters["client_cores"] = client / spanS;
        state.counters["pages_cores"] = pages / spanS;
        state.counters["total_cores"] = (client + pages) / spanS;
        state.counters["client_cpu_s"] = client;
        state.counters["pages_cpu_s"] = pages;
        state.counters["sent"] = total;
        state.counters["delivered"] = delivered;
        if (answered >= 0)
            state.counters["answered"] = answered;
        if (stored >= 0)
            state.counters["stored"] = stored;
        if (failed)
            state.counters["send_failed"] = failed;
        state.counters["probe_ms_median"] = median;
        state.counters["probe_ms_max"] = worst;
        state.counters["probes_unanswered"] = unanswered;
        state.counters["processes"] = cpu.ProcessesSeen();
        state.counters["still_running"] = running ? 1 : 0;
        state.counters["rss_start_mb"] = rssStart;
        state.counters["rss_flood_end_mb"] = rssFloodEnd;
        state.counters["rss_end_mb"] = rssEnd;
        const double load = load1();
        state.counters["load1"] = load;
        std::printf("ROW %s %d/s x%d: client %.3f pages %.3f total %.3f cores (%.1f + %.1f CPU-s in %.0f s); sent %d "
                    "delivered %d answered %d stored %d; probe median %.0f ms max %.0f ms unanswered %d; running %d; "
                    "resident %.1f -> %.1f (flood end) -> %.1f MiB; load %.2f\n",
                    flood ? e2e::kPeerKinds[kindIndex].name : "idle", flood ? perSecond : 0, flood ? accounts : 0,
                    client / spanS, pages / spanS, (client + pages) / spanS, client, pages, spanS, total, delivered,
                    answered, stored, median, worst, unanswered, running ? 1 : 0, rssStart, rssFloodEnd, rssEnd, load);
        std::fflush(stdout);
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::RegisterBenchmark("BM_PeerFlood/idle", [](benchmark::State& s) { BM_PeerFlood(s, -1, 0, 0); })
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kSecond);
    for (int k = 0; k < int(std::size(e2e::kPeerKinds)); ++k)
        for (const int accounts : {1, kPeers})
            for (const int rate : {25, 100}) {
                const std::string name = QStringLiteral("BM_PeerFlood/%1/%2/%3")
                                             .arg(e2e::kPeerKinds[k].name)
                                             .arg(rate)
                                             .arg(accounts)
                                             .toStdString();
                benchmark::RegisterBenchmark(
                    name.c_str(), [k, rate, accounts](benchmark::State& s) { BM_PeerFlood(s, k, rate, accounts); })
                    ->Iterations(1)
                    ->UseManualTime()
                    ->Unit(benchmark::kSecond);
            }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
