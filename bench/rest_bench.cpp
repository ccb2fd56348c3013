// What the signed-in client costs at rest, by where the pointer rests: the real program (Release,
// from this build's program folder or the one VANTREL_E2E_BIN names) signed in as the demo user on
// the demo servers by clicking, on an X server (run it under xvfb-run), then left alone with the
// pointer resting on one kind of control after another and, last, away from every window of the
// program. Each row first waits 3 s after the pointer came to rest, then counts over its span
// (VANTREL_REST_SECONDS, 20 by default): the processor time of the client's process
// (`client_cores`, CPU-s over the span's seconds) and of the browser engine's page processes below
// it (`pages_cores`), and the client's wake-ups a second, its threads' voluntary and involuntary
// context switches summed (`wakeups_per_s`) and those of its main thread alone, where the windows
// and their timers live (`main_wakeups_per_s`).
//
//     xvfb-run -a -s "-screen 0 1280x900x24" build-bench/bin/bench_rest
//
// The rows share one program and run in this order (a row's pointer stays until the next moves it):
//
// | row            | the pointer rests                                                            |
// |----------------|------------------------------------------------------------------------------|
// | sign-in-spot   | where the click on the sign-in button left it; the button's panel is hidden   |
// | caption-button | on the main window's close button (a button drawn by the window's frame)     |
// | header-counter | on the main window's first counter (a button drawn by the window)            |
// | top-button     | on the main window's skin button (a button with a window of its own)         |
// | bottom-button  | on the main window's settings button in the bottom bar                       |
// | reminder       | on the reminder pop-up of a text from 张三 (the pop-up stays for the rows below) |
// | away           | on the desktop, over no window of the program                                |
//
// The page the main window shows polls its server once a second: that, and what a reminder pop-up
// asks for, is what the client does at rest whatever the pointer rests on. With
// VANTREL_REST_STILL_PAGE=1 the demo portal polls nothing (fake_oa_server --still-portal): what is
// left is the client's own. With VANTREL_REST_SLOW_SIGN_IN=1 the demo servers are held still for
// 2.5 s after the click, so that the sign-in takes longer than a second, as on a busy machine, and
// its progress panel starts the sign-in animation. Each row prints a ROW
// line with its figures and the load.

#include "core/setup_data.h"
#include "e2e/e2e_peer_kinds.h"
#include "e2e/e2e_process_cpu.h"
#include "e2e/e2e_program.h"
#include "support/wait.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <csignal>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <unistd.h>

namespace {

using e2e::ShownWindow;

constexpr uint32_t kPeerUid = 1001;

double load1() {
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? f.readAll().split(' ').value(0).toDouble() : -1;
}

// Lets the benchmark's own sockets be read while waiting.
void pause(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        usleep(2000);
    }
}

// The context switches (voluntary + involuntary) of a thread's status file; -1 when unreadable.
qint64 switchesOf(const QString& statusPath) {
    QFile f(statusPath);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    qint64 total = 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("voluntary_ctxt_switches:") || line.startsWith("nonvoluntary_ctxt_switches:"))
            total += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
    return total;
}

// Per thread of the process, by thread id.
std::map<qint64, qint64> threadSwitches(qint64 pid) {
    std::map<qint64, qint64> out;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        if (const qint64 n = switchesOf(tasks + QLatin1Char('/') + tid + QStringLiteral("/status")); n >= 0)
            out[tid.toLongLong()] = n;
    return out;
}

// The signed-in program every row shares, started by the first row.
struct RestingClient {
    e2e::DemoProgram demo;
    qint64 pid = 0;
    ShownWindow main;
    std::unique_ptr<e2e::PeerSession> peer;
    QString failure;

    RestingClient() {
        // VANTREL_REST_STILL_PAGE=1: the portal page asks its server for nothing on its own, so the
        // rows show the client's own rest without the page's polling.
        const bool still = qEnvironmentVariableIntValue("VANTREL_REST_STILL_PAGE") != 0;
        if (!demo.StartServers(still ? QStringList{QStringLiteral("--still-portal")} : QStringList{})) {
            failure = QStringLiteral("the demo servers did not start");
            return;
        }
        // As a person runs it: without the browser's debugging port.
        demo.SetDevTools(false);
        const QString login = demo.StartClient();
        if (login.isEmpty()) {
            failure = QStringLiteral("no login window");
            return;
        }
        e2e::xdotool({"windowfocus", "--sync", login});
        // Clicks the sign-in button last: the pointer stays on the button's place.
        e2e::DemoProgram::SignIn(login, QStringLiteral("demo"), QStringLiteral("demo123"));
        pid = demo.Client().processId();
        if (qEnvironmentVariableIntValue("VANTREL_REST_SLOW_SIGN_IN") != 0) {
            // The servers held still for 2.5 s: the sign-in takes longer than the second after
            // which the progress panel starts its animation, as it does on a busy machine.
            ::kill(pid_t(demo.ServerPid()), SIGSTOP);
            pause(2500);
            ::kill(pid_t(demo.ServerPid()), SIGCONT);
        }
        if (!demo.LogShows(QStringLiteral("udp type 1 login accepted: demo "), 60000)) {
            failure = QStringLiteral("the client did not sign in");
            return;
        }
        // The signed-in main window is 300 wide, the login window 281.
        main = e2e::waitForWindow(
            pid,
            [](const ShownWindow& w) { return w.name == QString::fromUtf8("聿川OA沃澜") && w.rect.width() != 281; },
            30000);
        if (main.isEmpty()) {
            failure = QStringLiteral("no signed-in main window");
            return;
        }
        CSetupData setup;
        if (setup.Load(demo.Prog() + QStringLiteral("VantrelSetupFile.QN")) != 1) {
            failure = QStringLiteral("no settings file");
            return;
        }
        peer = std::make_unique<e2e::PeerSession>(QStringLiteral("zhang"), QStringLiteral("zhang123"), kPeerUid,
                                                  uint16_t(setup.m_serverPort));
        if (!demo.LogShows(QStringLiteral("login accepted: zhang "), 20000)) {
            failure = QStringLiteral("the peer did not sign in");
            return;
        }
        // The sign-in's own work settles first: three seconds in a row under a tenth of a core,
        // or 60 s.
        e2e::TreeCpu cpu(pid);
        QElapsedTimer settling;
        settling.start();
        while (settling.elapsed() < 60000) {
            cpu.Start();
            Idle(3000);
            cpu.Look();
            if (cpu.ClientSeconds() + cpu.PagesSeconds() < 0.3)
                break;
        }
    }

    void Idle(int ms) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            if (peer)
                peer->keepAlive();
            pause(std::min<qint64>(200, ms - t.elapsed()));
        }
    }

    // Ended before the application object, whose sockets and processes it uses.
    static std::unique_ptr<RestingClient>& Holder() {
        static std::unique_ptr<RestingClient> client;
        return client;
    }
    static RestingClient& Get() {
        if (!Holder())
            Holder() = std::make_unique<RestingClient>();
        return *Holder();
    }
};

// Where the pointer goes for a row (nothing: leave it where it is); an error stops the row.
using Place = std::function<bool(RestingClient&, QString& why)>;

bool restOn(const ShownWindow& w, const QPoint& at) {
    e2e::xdotool({"mousemove", "--window", w.id, QString::number(at.x()), QString::number(at.y())});
    return true;
}

void BM_Rest(benchmark::State& state, const char* name, const Place& place) {
    if (const QString why = e2e::missingDisplay(); !why.isEmpty()) {
        state.SkipWithError(why.toStdString().c_str());
        return;
    }
    const int spanMs = qEnvironmentVariableIntValue("VANTREL_REST_SECONDS") > 0
                           ? qEnvironmentVariableIntValue("VANTREL_REST_SECONDS") * 1000
                           : 20000;
    for (auto _ : state) {
        RestingClient& c = RestingClient::Get();
        if (!c.failure.isEmpty()) {
            state.SkipWithError(c.failure.toStdString().c_str());
            return;
        }
        QString why;
        if (place && !place(c, why)) {
            state.SkipWithError(why.toStdString().c_str());
            return;
        }
        c.Idle(3000);

        e2e::TreeCpu cpu(c.pid);
        cpu.Start();
        const std::map<qint64, qint64> before = threadSwitches(c.pid);
        QElapsedTimer clock;
        clock.start();
        c.Idle(spanMs);
        cpu.Look();
        const std::map<qint64, qint64> after = threadSwitches(c.pid);
        const double spanS = double(clock.elapsed()) / 1000.0;
        qint64 switches = 0;
        for (const auto& [tid, n] : after) {
            const auto was = before.find(tid);
            switches += n - (was == before.end() ? 0 : was->second);
        }
        const qint64 mainSwitches = after.count(c.pid) && before.count(c.pid) ? after.at(c.pid) - before.at(c.pid) : -1;
        const bool running = c.demo.Client().state() == QProcess::Running;

        const double client = cpu.ClientSeconds(), pages = cpu.PagesSeconds();
        state.SetIterationTime(spanS);
        state.counters["client_cores"] = client / spanS;
        state.counters["pages_cores"] = pages / spanS;
        state.counters["wakeups_per_s"] = double(switches) / spanS;
        state.counters["main_wakeups_per_s"] = double(mainSwitches) / spanS;
        state.counters["still_running"] = running ? 1 : 0;
        const double load = load1();
        state.counters["load1"] = load;
        std::printf("ROW %-14s client %.4f cores, pages %.4f cores; wake-ups %.1f/s (main thread %.1f/s) over %.0f s; "
                    "running %d; load %.2f\n",
                    name, client / spanS, pages / spanS, double(switches) / spanS, double(mainSwitches) / spanS, spanS,
                    running ? 1 : 0, load);
        std::fflush(stdout);
    }
}

struct Row {
    const char* name;
    Place place;
};

const Row kRows[] = {
    {"sign-in-spot", nullptr},
    {"caption-button", [](RestingClient& c, QString&) { return restOn(c.main, QPoint(c.main.rect.width() - 21, 8)); }},
    {"header-counter", [](RestingClient& c, QString&) { return restOn(c.main, QPoint(16, 93)); }},
    {"top-button", [](RestingClient& c, QString&) { return restOn(c.main, QPoint(c.main.rect.width() - 104, 11)); }},
    {"bottom-button",
     [](RestingClient& c, QString&) {
         return restOn(c.main, QPoint(c.main.rect.width() - 85, c.main.rect.height() - 20));
     }},
    {"reminder",
     [](RestingClient& c, QString& why) {
         // A text from 张三 while no chat with him is open brings his reminder pop-up (280 x 39).
         c.peer->send(e2e::textPacket(PT_TEXT, kPeerUid, e2e::kFloodReceiver, 700001, QStringLiteral("在吗")));
         const ShownWindow popup = e2e::waitForWindow(
             c.pid, [](const ShownWindow& w) { return w.rect.size() == QSize(280, 39); }, 20000);
         if (popup.isEmpty()) {
             why = QStringLiteral("no reminder pop-up");
             return false;
         }
         // Its slide in ends before the pointer comes.
         c.Idle(2000);
         return restOn(popup, QPoint(120, 20));
     }},
    {"away",
     [](RestingClient& c, QString& why) {
         // A corner of the screen that no window of the program covers.
         const QList<QByteArray> size = e2e::xdotool({"getdisplaygeometry"}).split(' ');
         const int w = size.value(0).toInt(), h = size.value(1).toInt();
         const QList<ShownWindow> shown = e2e::shownWindows(c.pid);
         for (const QPoint p : {QPoint(2, h - 3), QPoint(w - 3, h - 3), QPoint(2, 2), QPoint(w - 3, 2)}) {
             if (std::none_of(shown.begin(), shown.end(), [&](const ShownWindow& s) { return s.rect.contains(p); })) {
                 e2e::xdotool({"mousemove", QString::number(p.x()), QString::number(p.y())});
                 return true;
             }
         }
         why = QStringLiteral("every corner of the screen is covered");
         return false;
     }},
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    for (const Row& row : kRows) {
        const std::string name = std::string("BM_Rest/") + row.name;
        benchmark::RegisterBenchmark(name.c_str(), [&row](benchmark::State& s) { BM_Rest(s, row.name, row.place); })
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kSecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    RestingClient::Holder().reset();
    benchmark::Shutdown();
    return 0;
}
