// Eight hours of a signed-in client in a few minutes. The client (application object, main
// window, session window, conversation windows) signs in to the fake messaging server, then a
// manual clock drives every timer of the program second by simulated second: keep-alives,
// heartbeats, the resend queue, blinking, the main window's periodic jobs (idle check, heap
// trim every minute, tray, memory check). Meanwhile the server pushes a presence change every
// few seconds and texts arrive: Alice's into her open chat window, Bob's queued until the user
// looks at his window once an hour. The process's resident memory is reported at each simulated
// hour, with its growth from hour 1 to hour 8 (goal: under 10 %). Bob's window is opened and
// closed once before the first hour, and every hourly figure is taken once his page has loaded
// again: otherwise hour 1 would be read before the engine had started the processes of his pages,
// and their start would count as growth.
//
// What the manual clock covers: every timer of this program (they all run on it), the times the
// session and the windows read, and so everything the client does per second, minute and hour.
// What it does not cover: the browser engine, which runs in its own processes on the wall clock
// (its collector, caches and idle work), and the OS (sockets, page cache). The eight simulated
// hours take a few minutes of wall time, so the engine's processes, printed here for each hour,
// never live through the hours they stand for: their growth per text is measured on real time by
// bench_engine_growth, and that is the engine's figure.
//
// Checked: every text is in the history database, each simulated hour carries exactly the
// keep-alives and heartbeats of its periods, the session never signed in again, and the last
// presence pushed is the one the directory shows.

#include "app/app.h"
#include "chat/chat.h"
#include "chat/chat_display.h"
#include "chat/chat_display_html_view.h"
#include "core/qn_sqlite.h"
#include "mainwnd/periodic_jobs.h"
#include "mainwnd/vantrel_pro_dlg.h"
#include "platform/heap_arenas.h"
#include "platform/keyring.h"
#include "platform/sound.h"
#include "platform/timers.h"
#include "portal/vantrel.h"
#include "protocol/pack_login.h"
#include "protocol/pack_presence.h"
#include "protocol/pack_types.h"
#include "support/conversation_fixture.h"
#include "support/fake_messaging_server.h"
#include "support/temp_program_folder.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <malloc.h>
#include <memory>
#include <vector>

using namespace testsupport;

namespace {

constexpr int kHours = 8;
constexpr int kSecondsPerHour = 3600;
constexpr int kPresenceEvery = 3;   // seconds
constexpr int kAliceTextEvery = 60; // into her open window
constexpr int kBobTextEvery = 600;  // queued until the hourly look
constexpr int kDirectoryUsers = 300;
constexpr uint32_t kFirstDirectoryUid = 1000;
constexpr int64_t kStartEpoch = 1767250800; // a morning, 07:00 UTC

constexpr int kOwnUid = ConversationFixture::kOwnUid;
constexpr int kAlice = ConversationFixture::kAlice;
constexpr int kBob = ConversationFixture::kBob;

// A desktop tray that is always there and keeps nothing (the offscreen platform has none).
class QuietTray final : public platform::TrayIconBackend {
public:
    bool IsAvailable() const override { return true; }
    bool Add(const QIcon&, const QString&) override { return true; }
    bool SetIcon(const QIcon&) override { return true; }
    bool SetTip(const QString&) override { return true; }
    bool Remove() override { return true; }
};

uint64_t residentKB() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toULongLong();
    return 0;
}

uint64_t heapInUseKB() {
    return mallinfo2().uordblks / 1024;
}

QByteArray header(int16_t type, uint32_t value = 0) {
    CPackBase p;
    p.SetType(static_cast<uint16_t>(type));
    p.SetValue(value);
    return p.Serialize();
}

QByteArray presence(uint32_t uid, uint32_t online) {
    CPackState p;
    p.SetType(PT_USER_STATE);
    p.SetUid(uid);
    p.SetState(online);
    return p.Serialize();
}

class QuietSound final : public platform::SoundPlayer {
public:
    bool PlayAsync(const QString&) override { return true; }
};

// The signed-in program as it runs, in this process: the application object with its session
// socket, the real main window (its periodic jobs, status keeper and tray) and the session
// window that it makes, which opens real conversation windows. Left out: the OA portal's pages
// (no OA server takes part; its address refuses at once) and the desktop's tray and speakers.
struct Client {
    Client() {
        platform::setKeyring(std::make_unique<platform::MemoryKeyring>());
        platform::setSoundPlayer(std::make_unique<QuietSound>());
        MainWindowParts parts = MainWindowParts::Program();
        // The OA portal's panel without its pages: no OA server takes part here.
        parts.panel = [](CvantrelProApp&, QWidget* parent) { return CVantrel::MakeEmptyPanel(parent); };
        parts.tray = [] { return std::make_unique<QuietTray>(); };

        app = std::make_unique<CvantrelProApp>();
        app->m_setup.m_userName = QStringLiteral("longrun");
        app->m_setup.m_password = QStringLiteral("secret");
        // Every sign-in starts at the configured server.
        app->m_setup.m_imServer = QStringLiteral("127.0.0.1");
        app->m_setup.m_serverPort = server.port();
        app->m_setup.RestoreServerAddress();
        app->m_setup.m_oaServer = QStringLiteral("http://127.0.0.1:1");
        app->GetSocket().CreateSessionSocketAt(41000);
        window = std::make_unique<CVantrelProDlg>(*app, parts);
        window->OnInitDialog();
        window->m_initialised = 1;
        session = app->GetMainDlgMember2();
    }
    ~Client() {
        window.reset();
        app.reset();
        platform::setSoundPlayer(nullptr);
        platform::setKeyring(nullptr);
    }
    void fromServer(const QByteArray& bytes) { server.sendTo(app->GetSocket().GetPort(), bytes); }

    TempProgramFolder folder;
    FakeMessagingServer server;
    std::unique_ptr<CvantrelProApp> app;
    std::unique_ptr<CVantrelProDlg> window;
    CMessage* session = nullptr;
};

void addUser(CvantrelProApp& app, int uid, const QString& name) {
    auto* u = new CUserRecord();
    u->SetUid(uid);
    u->SetName(name);
    app.GetUsers().Add(u);
}

// Runs the client's events until the condition holds (false after 10 s of wall time).
template <typename Condition> bool runUntil(Condition condition) {
    QElapsedTimer t;
    t.start();
    while (!condition()) {
        if (t.elapsed() > 10000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    // What closed windows and killed timers left for the event loop to free.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return true;
}

// How many of Alice's texts her window's display page shows (-1 when it does not answer).
int textsShown(CChat* chat) {
    if (!chat || !chat->Display() || !chat->Display()->View() || !chat->Display()->View()->WebView())
        return -1;
    // Shared: an answer later than the wait still has somewhere to go.
    auto count = std::make_shared<int>(-1);
    chat->Display()->View()->WebView()->page()->runJavaScript(
        QStringLiteral("(function () { var re = /Alice says number/g;"
                       " var n = (document.getElementById('DISPLAY').innerText.match(re) || []).length;"
                       " var b = document.getElementById('DISPLAY_ITEMS');"
                       " for (var p = b ? b.firstElementChild : null; p; p = p.nextElementSibling)"
                       " if (p.parked != null) n += (p.parked.match(re) || []).length;"
                       " return n; })()"),
        [count](const QVariant& v) { *count = v.toInt(); });
    runUntil([&] { return *count >= 0; });
    return *count;
}

struct Hour {
    uint64_t residentKB = 0;
    uint64_t heapKB = 0;
    uint64_t withChildrenKB = 0; // with the browser engine's helper processes
    uint64_t engineKB() const { return withChildrenKB > residentKB ? withChildrenKB - residentKB : 0; }
    int keepAlives = 0;
    int heartbeats = 0;
};

void BM_EightSignedInHours(benchmark::State& state) {
    for (auto _ : state) {
        // Before the client exists: every timer it sets runs on this clock.
        platform::ManualClock clock;
        auto f = std::make_unique<Client>();
        if (!f->session) {
            state.SkipWithError("the main window made no session window");
            break;
        }
        FakeMessagingServer& server = f->server;
        CMessage& session = *f->session;
        session.m_now = [&clock] { return kStartEpoch + clock.NowMs() / 1000; };

        server.onType(PT_LOGIN, [](const ReceivedDatagram&) {
            CPackLoginReply r;
            r.SetResult(1);
            r.SetUid(kOwnUid);
            r.SetUserName(QStringLiteral("Long Run"));
            return QList<QByteArray>{r.Serialize()};
        });
        server.onType(PT_GET_ONLINE_USERS,
                      [](const ReceivedDatagram&) { return QList<QByteArray>{header(PT_ONLINE_USERS_DONE)}; });
        server.onType(PT_GROUP_LIST, [](const ReceivedDatagram&) { return QList<QByteArray>{header(PT_GROUPS_DONE)}; });
        server.onType(PT_KEEPALIVE, [](const ReceivedDatagram&) { return QList<QByteArray>{header(PT_ALIVE_ACK)}; });

        uint32_t barrier = 0xB0000000u;
        // A text for someone else is acknowledged and otherwise ignored: once its acknowledgement
        // is back (acks in all since the last clearing), everything pushed before it was handled.
        auto settle = [&](int acks) {
            f->fromServer(ConversationFixture::text(PT_TEXT_IN, 1, kOwnUid + 1, ++barrier, QStringLiteral("barrier")));
            return runUntil([&] { return server.countOfType(PT_ACK) >= acks; });
        };

        session.StartLogin();
        // The sign-in's requests and answers take a few simulated seconds at most.
        for (int s = 1; s <= 10; ++s) {
            clock.Advance(1000);
            settle(s);
        }
        if (session.IsTimerRunning(CMessage::kTimerLastRequest) ||
            session.TimerInterval(CMessage::kTimerKeepAlive) != session.m_keepAliveInterval) {
            QStringList types;
            for (const ReceivedDatagram& d : server.received())
                types << QString::number(d.type());
            std::fprintf(stderr, "sent during the sign-in: %s\n", qPrintable(types.join(QLatin1Char(' '))));
            state.SkipWithError("the client did not sign in");
            break;
        }
        // The directory the organisation file would have given.
        addUser(*f->app, kAlice, QStringLiteral("Alice"));
        addUser(*f->app, kBob, QStringLiteral("Bob"));
        for (int i = 0; i < kDirectoryUsers; ++i)
            addUser(*f->app, static_cast<int>(kFirstDirectoryUid) + i, QStringLiteral("User %1").arg(i));
        const int loginsAtStart = server.countOfType(PT_LOGIN);
        server.clearReceived();

        CChat* alice = session.OpenChatByUid(kAlice);
        if (!alice) {
            state.SkipWithError("no chat window for Alice");
            break;
        }

        // The user looks at Bob's window (which takes his queued texts) and closes it; its page
        // loads again, empty, for the next time.
        auto lookAtBob = [&] {
            CChat* bob = session.OpenChatByUid(kBob);
            if (!bob)
                return false;
            runUntil([&] { return session.FindChat(kBob) != nullptr; });
            bob->close();
            runUntil([] { return true; });
            return runUntil([&] { return bob->Display() && bob->Display()->IsPageLoaded(); }) &&
                   runUntil([&] { return alice->Display() && alice->Display()->IsPageLoaded(); });
        };
        if (!lookAtBob()) {
            state.SkipWithError("Bob's window did not open and load");
            break;
        }

        std::vector<Hour> hours;
        uint32_t serial = 1;
        int aliceTexts = 0, bobTexts = 0, logins = 0;
        uint32_t lastPresenceUid = 0, lastPresenceState = 0;
        bool lost = false;
        QElapsedTimer wall;
        wall.start();
        for (int h = 0; h < kHours && !lost; ++h) {
            Hour hour;
            for (int s = 1; s <= kSecondsPerHour && !lost; ++s) {
                const int second = h * kSecondsPerHour + s;
                clock.Advance(1000);
                int acks = 1;
                if (second % kPresenceEvery == 0) {
                    lastPresenceUid = kFirstDirectoryUid + (second / kPresenceEvery) % kDirectoryUsers;
                    lastPresenceState = (second / kPresenceEvery / kDirectoryUsers) % 2 == 0 ? 0 : 1;
                    f->fromServer(presence(lastPresenceUid, lastPresenceState));
                }
                if (second % kAliceTextEvery == 0) {
                    f->fromServer(ConversationFixture::text(PT_TEXT_IN, kAlice, kOwnUid, serial++,
                                                            QStringLiteral("Alice says number %1").arg(aliceTexts)));
                    ++aliceTexts;
                    ++acks;
                }
                if (second % kBobTextEvery == 0) {
                    f->fromServer(ConversationFixture::text(PT_TEXT_IN, kBob, kOwnUid, serial++,
                                                            QStringLiteral("Bob's text number %1").arg(bobTexts)));
                    ++bobTexts;
                    ++acks;
                }
                if (!settle(acks)) {
                    state.SkipWithError("the client stopped answering");
                    lost = true;
                }
                hour.keepAlives += server.countOfType(PT_KEEPALIVE);
                hour.heartbeats += server.countOfType(PT_HEARTBEAT);
                logins += server.countOfType(PT_LOGIN);
                server.clearReceived();
            }
            if (!lookAtBob()) {
                state.SkipWithError("Bob's window did not open and load");
                lost = true;
            }
            hour.residentKB = residentKB();
            hour.heapKB = heapInUseKB();
            hour.withChildrenKB = CPeriodicJobs::ReadProcessTreeMemory(QCoreApplication::applicationPid()).resident;
            hours.push_back(hour);
            std::fprintf(stderr,
                         "hour %d: RSS %.1f MiB, heap in use %.1f MiB, the engine's processes %.1f MiB, "
                         "keep-alives %d, heartbeats %d\n",
                         h + 1, hour.residentKB / 1024.0, hour.heapKB / 1024.0, hour.engineKB() / 1024.0,
                         hour.keepAlives, hour.heartbeats);
        }
        const double wallSeconds = wall.elapsed() / 1000.0;
        if (lost)
            break;

        // Every text is stored; each hour carries its periods' keep-alives and heartbeats.
        const int storedAlice = CQNSQLite::CountHistory(kAlice, &f->app->GetDatabase());
        const int storedBob = CQNSQLite::CountHistory(kBob, &f->app->GetDatabase());
        if (storedAlice != aliceTexts || storedBob != bobTexts) {
            state.SkipWithError("texts missing from the history");
            break;
        }
        for (const Hour& hour : hours)
            if (hour.keepAlives != kSecondsPerHour * 1000 / session.m_keepAliveInterval ||
                hour.heartbeats != kSecondsPerHour * 1000 / session.m_heartbeatInterval) {
                state.SkipWithError("an hour without its keep-alives or heartbeats");
                break;
            }
        if (logins != 0 || loginsAtStart != 1) {
            state.SkipWithError("the session signed in again");
            break;
        }
        // Appends are batched on the way to the page: let the last ones reach it.
        int shown = -1;
        for (int i = 0; i < 20 && shown != aliceTexts; ++i) {
            clock.Advance(1000);
            settle(1);
            server.clearReceived();
            shown = textsShown(alice);
        }
        if (shown != aliceTexts) {
            std::fprintf(stderr, "Alice's window shows %d of %d texts\n", shown, aliceTexts);
            state.SkipWithError("texts missing from the open chat window");
            break;
        }
        const CUserRecord* last = f->app->GetUsers().FindByUid(static_cast<int32_t>(lastPresenceUid));
        if (!last || last->GetOnlineState() != static_cast<int32_t>(lastPresenceState)) {
            state.SkipWithError("the last presence change is not shown");
            break;
        }

        for (size_t i = 0; i < hours.size(); ++i)
            state.counters["rss_h" + std::to_string(i + 1) + "_MiB"] = hours[i].residentKB / 1024.0;
        const double growth = 100.0 * (double(hours.back().residentKB) - double(hours.front().residentKB)) /
                              double(hours.front().residentKB);
        state.counters["rss_growth_h1_h8_pct"] = growth;
        state.counters["heap_h1_MiB"] = hours.front().heapKB / 1024.0;
        state.counters["heap_h8_MiB"] = hours.back().heapKB / 1024.0;
        state.counters["rss_with_engine_children_h1_MiB"] = hours.front().withChildrenKB / 1024.0;
        state.counters["rss_with_engine_children_h8_MiB"] = hours.back().withChildrenKB / 1024.0;
        state.counters["engine_h1_MiB"] = hours.front().engineKB() / 1024.0;
        state.counters["engine_h8_MiB"] = hours.back().engineKB() / 1024.0;
        const double engineGrowth = 100.0 * (double(hours.back().engineKB()) - double(hours.front().engineKB())) /
                                    double(std::max<uint64_t>(hours.front().engineKB(), 1));
        state.counters["engine_growth_h1_h8_wall_not_hours_pct"] = engineGrowth;
        state.counters["texts"] = aliceTexts + bobTexts;
        state.counters["wall_s"] = wallSeconds;
        std::fprintf(stderr,
                     "engine's processes h1->h8 %.1f -> %.1f MiB (%.2f %%) in %.0f s of wall time, not the hours "
                     "simulated: bench_engine_growth measures the engine on real time\n",
                     hours.front().engineKB() / 1024.0, hours.back().engineKB() / 1024.0, engineGrowth,
                     wall.elapsed() / 1000.0);
        std::fprintf(stderr, "growth h1->h8 %.2f %%, %d texts, %.1f s of wall time for %d simulated hours\n", growth,
                     aliceTexts + bobTexts, wallSeconds, kHours);
        f.reset();
    }
}

BENCHMARK(BM_EightSignedInHours)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv) {
    // As the program's own start does.
    platform::limitHeapArenas();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
