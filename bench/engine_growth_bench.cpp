// The browser engine's growth per text shown in an open chat, on real time. The client
// (application object, main window with the portal page of the demo OA site live, session window,
// Alice's open chat window) signs in; then the server pushes Alice's texts into her open window,
// one every few milliseconds on the wall clock, each shown through the real display page and
// stored in the history, while the portal page is told of each one as it is in use. The engine
// keeps its own time (its collector, its caches, its idle work), so nothing here runs on a manual
// clock: a soak of a text every few seconds is compressed only by sending faster.
//
// Reported: the memory of the engine's processes (every process below this one) after a warm-up of
// 200 texts and after each of four thousands more, each read once the page shows every text sent
// and the engine has had a few idle seconds; the differences are the growth per 1,000 texts (goal:
// under 5 MiB), the later ones without what bounded caches the first filled. The figure is the
// memory they took for themselves (anonymous and shared), each page divided among the processes
// that map it: the renderers draw into memory they share with each other and with this process,
// and their summed resident memory, printed beside it, counts each such page once per process
// that maps it and each page of a library they touch. Its shared part is printed on its own: the
// engine keeps its cache of decoded pictures in discardable shared memory, so that cache shows
// there, while the pages' heaps (where their scripts' and documents' garbage waits for the
// collectors) are private memory. Beside it, through the engine's debugging
// port, each page's live DOM nodes and script heap at both points: what the display and the
// portal hold per text; the same sum once every page's collectors ran; each process's private
// memory (which page it shows), and again once the display's texts were taken off its page at the
// end: what of the display's growth its texts hold. Also what opening the chat window adds to this
// process and to the engine's. Checked: every text is on the display page once, in order, and in
// the history database.
//
// A second row sends the same texts into a client of its own and, before each reading, tells the
// engine's pages that the system runs short of memory: the engine then empties its caches and
// hands back what its allocators kept free, so the growth left per thousand is what the texts
// themselves hold.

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
#include "portal/vantrel.h"
#include "protocol/pack_login.h"
#include "protocol/pack_types.h"
#include "support/conversation_fixture.h"
#include "support/devtools_wire.h"
#include "support/fake_messaging_server.h"
#include "support/fake_web_server.h"
#include "support/temp_program_folder.h"
#include "tools/fake_oa_server/demo_messaging.h"
#include "tools/fake_oa_server/demo_site.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <atomic>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

using namespace testsupport;

namespace {

constexpr int kWarmUp = 200;
constexpr int kTexts = 1000;
// Thousands read after the first two.
constexpr int kLaterRounds = 2;
// Thousands of the row that asks the engine to purge before each reading.
constexpr int kPurgedRounds = 3;
// One text every this many milliseconds of wall time (the soak sent one every 6 s).
constexpr int kEveryMs = 25;
// Idle wall time before each reading: the engine's own idle work runs in it, as between texts.
constexpr int kIdleMs = 3000;
constexpr uint32_t kOwnUid = 1000; // the demo site's "demo"
constexpr uint32_t kAlice = 1001;  // its 张三

quint16 g_devToolsPort = 0;

class QuietTray final : public platform::TrayIconBackend {
public:
    bool IsAvailable() const override { return true; }
    bool Add(const QIcon&, const QString&) override { return true; }
    bool SetIcon(const QIcon&) override { return true; }
    bool SetTip(const QString&) override { return true; }
    bool Remove() override { return true; }
};

class QuietSound final : public platform::SoundPlayer {
public:
    bool PlayAsync(const QString&) override { return true; }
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

// The engine's processes: everything below this one.
uint64_t engineKB() {
    const uint64_t all = CPeriodicJobs::ReadProcessTreeMemory(QCoreApplication::applicationPid()).resident;
    const uint64_t self = residentKB();
    return all > self ? all - self : 0;
}

// One process of the engine: its kind ("renderer", "gpu-process", ...) and its resident and
// private memory. Resident memory counts the libraries every process maps; private memory is what
// the process holds alone, and so what its growth is made of.
struct EngineProcess {
    QString kind;
    uint64_t residentKB = 0;
    uint64_t privateKB = 0;
    // Proportional: each shared page divided among the processes that map it.
    uint64_t proportionalKB = 0;
    // The same of the memory the process took for itself (anonymous and shared memory), without
    // the pages of files, which every program on the machine that maps the same library shares.
    uint64_t ownProportionalKB = 0;
    // Its shared part alone: the engine's discardable caches (decoded pictures, glyphs) and what
    // its processes draw into for each other.
    uint64_t sharedProportionalKB = 0;
};

uint64_t smapsField(const QByteArray& text, const QByteArray& name) {
    const int at = text.indexOf("\n" + name + ":");
    return at < 0 ? 0 : text.mid(at + name.size() + 2, 40).trimmed().split(' ').value(0).toULongLong();
}

// Every process below this one, by process id.
QMap<qint64, EngineProcess> engineProcesses() {
    QMap<qint64, EngineProcess> out;
    QHash<qint64, qint64> parentOf;
    for (const QString& name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool ok = false;
        const qint64 pid = name.toLongLong(&ok);
        QFile stat(QStringLiteral("/proc/%1/stat").arg(name));
        if (!ok || !stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const int close = text.lastIndexOf(')');
        if (close > 0)
            parentOf.insert(pid, text.mid(close + 2).split(' ').value(1).toLongLong());
    }
    const qint64 self = QCoreApplication::applicationPid();
    for (auto it = parentOf.cbegin(); it != parentOf.cend(); ++it) {
        qint64 p = it.value();
        for (int depth = 0; depth < 8 && p > 1 && p != self; ++depth)
            p = parentOf.value(p, 0);
        if (p != self)
            continue;
        EngineProcess e;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(it.key()));
        if (cmdline.open(QIODevice::ReadOnly)) {
            for (const QByteArray& arg : cmdline.readAll().split('\0'))
                if (arg.startsWith("--type="))
                    e.kind = QString::fromLatin1(arg.mid(7));
        }
        QFile smaps(QStringLiteral("/proc/%1/smaps_rollup").arg(it.key()));
        if (smaps.open(QIODevice::ReadOnly)) {
            const QByteArray text = "\n" + smaps.readAll();
            e.residentKB = smapsField(text, "Rss");
            e.privateKB = smapsField(text, "Private_Clean") + smapsField(text, "Private_Dirty");
            e.proportionalKB = smapsField(text, "Pss");
            e.sharedProportionalKB = smapsField(text, "Pss_Shmem");
            e.ownProportionalKB = smapsField(text, "Pss_Anon") + e.sharedProportionalKB;
        }
        out.insert(it.key(), e);
    }
    return out;
}

uint64_t selfSmapsField(const QByteArray& name) {
    QFile smaps(QStringLiteral("/proc/self/smaps_rollup"));
    if (!smaps.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = "\n" + smaps.readAll();
    return smapsField(text, name);
}

uint64_t privateKB() {
    return selfSmapsField("Private_Clean") + selfSmapsField("Private_Dirty");
}

// One figure of every process of the engine, summed. Proportional figures count a page that several
// of them (or they and this process, whose engine part draws into memory it shares with them) map
// once in all; resident ones count it once per process that maps it.
uint64_t summedKB(const QMap<qint64, EngineProcess>& processes, uint64_t EngineProcess::*field) {
    uint64_t sum = 0;
    for (const EngineProcess& e : processes)
        sum += e.*field;
    return sum;
}

QByteArray header(int16_t type, uint32_t value = 0) {
    CPackBase p;
    p.SetType(static_cast<uint16_t>(type));
    p.SetValue(value);
    return p.Serialize();
}

template <typename Condition> bool runUntil(Condition condition, int ms = 20000) {
    QElapsedTimer t;
    t.start();
    while (!condition()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

void idle(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// --- the engine's debugging port ---------------------------------------------------------------

using devtoolswire::httpGet;
using devtoolswire::takeFrame;
using devtoolswire::textFrame;

// The results of the calls, in order, on one page's debugger connection (empty objects for calls
// that failed). Runs on a thread of its own: the engine answers on the UI thread.
QList<QJsonObject> devtoolsCalls(const QString& socketPath, const QList<QPair<QString, QJsonObject>>& calls) {
    QList<QJsonObject> results;
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, g_devToolsPort);
    if (!socket.waitForConnected(5000))
        return results;
    socket.write(QStringLiteral("GET %1 HTTP/1.1\r\nHost: 127.0.0.1:%2\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n")
                     .arg(socketPath)
                     .arg(g_devToolsPort)
                     .toLatin1());
    QByteArray buffer;
    while (!buffer.contains("\r\n\r\n")) {
        if (!socket.waitForReadyRead(5000))
            return results;
        buffer += socket.readAll();
    }
    if (!buffer.startsWith("HTTP/1.1 101"))
        return results;
    buffer.remove(0, buffer.indexOf("\r\n\r\n") + 4);
    for (int id = 1; id <= calls.size(); ++id) {
        const QJsonObject call{{QStringLiteral("id"), id},
                               {QStringLiteral("method"), calls[id - 1].first},
                               {QStringLiteral("params"), calls[id - 1].second}};
        socket.write(textFrame(QJsonDocument(call).toJson(QJsonDocument::Compact)));
        bool answered = false;
        while (!answered) {
            while (const std::optional<QByteArray> payload = takeFrame(buffer)) {
                const QJsonObject reply = QJsonDocument::fromJson(*payload).object();
                if (reply.value(QStringLiteral("id")).toInt() != id)
                    continue;
                results << reply.value(QStringLiteral("result")).toObject();
                answered = true;
                break;
            }
            if (!answered && !socket.waitForReadyRead(30000))
                return results;
            if (!answered)
                buffer += socket.readAll();
        }
    }
    return results;
}

struct PageFigures {
    QString url;
    int nodes = 0;
    int listeners = 0;
    double heapMiB = 0;     // script heap in use as the engine left it
    double liveHeapMiB = 0; // after a full collection (asked for after every other figure)
};

// Every page of the engine, by address.
struct DebuggedPage {
    QString url;
    QString socketPath; // the path of its debugger connection
};

// Every page of the engine, as its debugger lists them.
QList<DebuggedPage> debuggedPages() {
    QList<DebuggedPage> out;
    const QJsonArray pages = QJsonDocument::fromJson(httpGet(g_devToolsPort, QStringLiteral("/json"))).array();
    for (const QJsonValue& p : pages) {
        const QJsonObject o = p.toObject();
        if (o.value(QStringLiteral("type")).toString() != QLatin1String("page"))
            continue;
        const QString address = o.value(QStringLiteral("webSocketDebuggerUrl")).toString();
        out << DebuggedPage{o.value(QStringLiteral("url")).toString(),
                            address.mid(address.indexOf(QLatin1Char('/'), QStringLiteral("ws://").size()))};
    }
    return out;
}

QList<PageFigures> pageFigures() {
    QList<PageFigures> out;
    for (const DebuggedPage& page : debuggedPages()) {
        const QList<QJsonObject> r =
            devtoolsCalls(page.socketPath, {{QStringLiteral("Runtime.getHeapUsage"), {}},
                                            {QStringLiteral("HeapProfiler.collectGarbage"), {}},
                                            {QStringLiteral("Memory.getDOMCounters"), {}},
                                            {QStringLiteral("Runtime.getHeapUsage"), {}}});
        PageFigures f;
        f.url = page.url;
        // The nodes after the collection: those still in the page or held by its script, not the
        // ones a page dropped and the collector had not come to yet.
        if (r.size() == 4) {
            f.heapMiB = r[0].value(QStringLiteral("usedSize")).toDouble() / 1048576.0;
            f.nodes = r[2].value(QStringLiteral("nodes")).toInt();
            f.listeners = r[2].value(QStringLiteral("jsEventListeners")).toInt();
            f.liveHeapMiB = r[3].value(QStringLiteral("usedSize")).toDouble() / 1048576.0;
        }
        out << f;
    }
    return out;
}

// --- the client --------------------------------------------------------------------------------

// The signed-in program in this process, its OA server the demo site (the portal page live) and
// its messaging server a scripted one that pushes Alice's texts.
struct Client {
    Client() : demo(demoMessagingServer, [](const QString&) {}) {
        fakeoa::Serve(web, demo, [](const QString&) {});
        platform::setKeyring(std::make_unique<platform::MemoryKeyring>());
        platform::setSoundPlayer(std::make_unique<QuietSound>());
        MainWindowParts parts = MainWindowParts::Program();
        parts.tray = [] { return std::make_unique<QuietTray>(); };

        app = std::make_unique<CvantrelProApp>();
        app->m_setup.m_userName = QStringLiteral("demo");
        app->m_setup.m_password = QStringLiteral("demo123");
        app->m_setup.m_imServer = QStringLiteral("127.0.0.1");
        app->m_setup.m_serverPort = server.port();
        app->m_setup.RestoreServerAddress();
        app->m_setup.m_oaServer = web.baseUrl();
        app->GetSocket().CreateSessionSocketAt(41500);
        window = std::make_unique<CVantrelProDlg>(*app, parts);
        window->OnInitDialog();
        window->m_initialised = 1;
        window->resize(294, 600);
        window->show();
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
    FakeMessagingServer demoMessagingServer; // the demo site's own; nobody signs in to it
    FakeWebServer web;
    fakeoa::DemoMessaging demo;
    std::unique_ptr<CvantrelProApp> app;
    std::unique_ptr<CVantrelProDlg> window;
    CMessage* session = nullptr;
};

void addUser(CvantrelProApp& app, uint32_t uid, const QString& name) {
    auto* u = new CUserRecord();
    u->SetUid(int(uid));
    u->SetName(name);
    app.GetUsers().Add(u);
}

QVariant evaluate(CChat* chat, const QString& script) {
    auto value = std::make_shared<std::optional<QVariant>>();
    chat->Display()->View()->WebView()->page()->runJavaScript(script, [value](const QVariant& v) { *value = v; });
    runUntil([&] { return value->has_value(); });
    return value->value_or(QVariant());
}

// Texts 0..count-1 of Alice on the display page, once each and in order: in the parts built on the
// page, and as markup in those the page keeps parked away from the view.
bool allShown(CChat* chat, int count) {
    return evaluate(chat, QStringLiteral("(function () { var t = '';"
                                         " var box = document.getElementById('DISPLAY_ITEMS');"
                                         " for (var p = box.firstElementChild; p; p = p.nextElementSibling)"
                                         " t += (p.parked != null ? p.parked : p.innerText) + '\\n';"
                                         " var re = /Alice text (\\d+)\\./g, m, n = 0;"
                                         " while ((m = re.exec(t))) { if (Number(m[1]) !== n) return false; ++n; }"
                                         " return n === %1; })()")
                              .arg(count))
        .toBool();
}

// Runs `ask` (questions to the engine's debugger) on a thread of its own while this one handles
// events: the engine answers its debugger on this process's UI thread.
void askAside(const std::function<void()>& ask) {
    std::atomic<bool> done{false};
    std::thread asking([&] {
        ask();
        done = true;
    });
    runUntil([&] { return done.load(); }, 120000);
    asking.join();
}

struct Reading {
    uint64_t engineKB = 0;
    uint64_t clientKB = 0;
    uint64_t clientPrivateKB = 0;
    uint64_t clientProportionalKB = 0;
    uint64_t engineProportionalKB = 0;
    uint64_t clientOwnKB = 0;
    uint64_t engineOwnKB = 0;
    uint64_t engineSharedKB = 0; // of engineOwnKB, the shared memory
    QMap<qint64, EngineProcess> processes;
    QList<PageFigures> pages;
    // The same after the debugger had every page collect its garbage (0 without the debugger).
    uint64_t collectedEngineKB = 0;
    QMap<qint64, EngineProcess> collectedProcesses;
};

Reading g_before, g_after, g_next;
// After each later thousand.
QList<Reading> g_later;
// After the display page's texts were removed at the end.
Reading g_cleared;
// Which engine process shows which page.
QMap<qint64, QStringList> g_pagesOfProcess;

void notePageProcesses() {
    for (QWidget* w : QApplication::allWidgets())
        if (auto* view = qobject_cast<QWebEngineView*>(w); view && view->page())
            g_pagesOfProcess[view->page()->renderProcessPid()] << view->page()->url().toString().right(40);
}
// The same before the chat window is opened and once its pages have loaded.
Reading g_beforeChat, g_withChat;
double g_sendSeconds = 0;
// The second row's readings of the engine's own memory once asked to purge: after the warm-up, then
// after each thousand.
QList<uint64_t> g_purged;
bool g_done = false;

Reading read(bool withPages = true) {
    idle(kIdleMs);
    Reading r;
    r.engineKB = engineKB();
    r.clientKB = residentKB();
    r.clientPrivateKB = privateKB();
    r.processes = engineProcesses();
    r.engineProportionalKB = summedKB(r.processes, &EngineProcess::proportionalKB);
    r.clientProportionalKB = selfSmapsField("Pss");
    r.engineOwnKB = summedKB(r.processes, &EngineProcess::ownProportionalKB);
    r.engineSharedKB = summedKB(r.processes, &EngineProcess::sharedProportionalKB);
    r.clientOwnKB = selfSmapsField("Pss_Anon") + selfSmapsField("Pss_Shmem");
    // Last: the debugger's collection must not shape the resident figures.
    if (withPages && g_devToolsPort) {
        askAside([&] { r.pages = pageFigures(); });
        // Once every page's collectors ran: what of the growth was garbage they had not come to.
        idle(kIdleMs);
        r.collectedEngineKB = engineKB();
        r.collectedProcesses = engineProcesses();
    }
    return r;
}

// The engine's own memory (as Reading::engineOwnKB) once every page was told that the system runs
// short of memory, as an operating system's notice would: the engine then drops what its caches
// hold and hands back the memory its allocators kept free. What stays is what the pages hold. 0
// without the debugging port.
uint64_t ownKBOnceAskedToPurge() {
    if (!g_devToolsPort)
        return 0;
    askAside([] {
        for (const DebuggedPage& page : debuggedPages())
            // The notice alone leaves what the collector has not come to yet.
            devtoolsCalls(page.socketPath, {{QStringLiteral("HeapProfiler.collectGarbage"), {}},
                                            {QStringLiteral("Memory.simulatePressureNotification"),
                                             QJsonObject{{QStringLiteral("level"), QStringLiteral("critical")}}}});
    });
    idle(kIdleMs);
    return summedKB(engineProcesses(), &EngineProcess::ownProportionalKB);
}

// Alice's open chat window in a signed-in client, the portal page live, and her texts pushed into it
// on the wall clock.
struct OpenChat {
    std::unique_ptr<Client> f = std::make_unique<Client>();
    CChat* alice = nullptr;
    uint32_t serial = 1;
    int sent = 0;

    // Signs in and opens the window; false (the run marked) when it did not get there. beforeChat
    // runs once signed in, the portal page live and no chat open; withChat once the window's pages
    // have loaded.
    bool start(
        benchmark::State& state, const std::function<void()>& beforeChat = [] {},
        const std::function<void()>& withChat = [] {}) {
        if (!f->session) {
            state.SkipWithError("the main window made no session window");
            return false;
        }
        FakeMessagingServer& server = f->server;
        CMessage& session = *f->session;
        server.onType(PT_LOGIN, [](const ReceivedDatagram&) {
            CPackLoginReply r;
            r.SetResult(1);
            r.SetUid(kOwnUid);
            r.SetUserName(QStringLiteral("演示用户"));
            return QList<QByteArray>{r.Serialize()};
        });
        server.onType(PT_GET_ONLINE_USERS,
                      [](const ReceivedDatagram&) { return QList<QByteArray>{header(PT_ONLINE_USERS_DONE)}; });
        server.onType(PT_GROUP_LIST, [](const ReceivedDatagram&) { return QList<QByteArray>{header(PT_GROUPS_DONE)}; });
        server.onType(PT_KEEPALIVE, [](const ReceivedDatagram&) { return QList<QByteArray>{header(PT_ALIVE_ACK)}; });

        // As the main window does when a sign-in starts: the portal panel loads the OA login page.
        if (CVantrel* host = f->window->Host(); host && host->Panel())
            host->Panel()->LoadLoginPage();
        session.StartLogin();
        if (!runUntil([&] { return server.countOfType(PT_GET_ONLINE_USERS) > 0; })) {
            state.SkipWithError("the client did not sign in");
            return false;
        }
        addUser(*f->app, kAlice, QStringLiteral("Alice"));
        // The portal page: the panel signs in to the demo site, which answers with the portal.
        if (!runUntil([&] { return f->web.countFor("/vantrel/default/portal") > 0; }, 120000)) {
            state.SkipWithError("the portal page was never asked for");
            return false;
        }
        beforeChat();
        alice = session.OpenChatByUid(int(kAlice));
        if (!alice || !runUntil([&] { return alice->Display() && alice->Display()->IsPageLoaded(); }, 120000)) {
            state.SkipWithError("no chat window for Alice");
            return false;
        }
        withChat();
        return true;
    }

    // Texts pushed on the wall clock, each acknowledged by the client; the seconds it took.
    double send(int count) {
        QElapsedTimer t;
        t.start();
        const int until = sent + count;
        while (sent < until) {
            f->fromServer(ConversationFixture::text(PT_TEXT_IN, kAlice, kOwnUid, serial++,
                                                    QStringLiteral("Alice text %1.").arg(sent)));
            ++sent;
            const qint64 due = qint64(sent - (until - count)) * kEveryMs;
            while (t.elapsed() < due)
                QCoreApplication::processEvents(QEventLoop::AllEvents, int(due - t.elapsed()));
        }
        return double(t.nsecsElapsed()) / 1e9;
    }
    // Every text sent is on the display page.
    bool shown() {
        return runUntil([&] { return allShown(alice, sent); }, 60000);
    }
};

void BM_EngineGrowthPerThousandTexts(benchmark::State& state) {
    for (auto _ : state) {
        OpenChat c;
        // Signed in, the portal page live, no chat open: what opening one adds is read against this.
        if (!c.start(
                state, [] { g_beforeChat = read(false); }, [] { g_withChat = read(false); }))
            break;
        auto& f = c.f;
        CChat* alice = c.alice;
        auto send = [&](int count) { return c.send(count); };
        auto shown = [&] { return c.shown(); };
        send(kWarmUp);
        if (!shown()) {
            state.SkipWithError("the warm-up texts are not all shown");
            break;
        }
        g_before = read();
        g_sendSeconds = send(kTexts);
        if (!shown()) {
            state.SkipWithError("texts missing from the open chat window");
            break;
        }
        g_after = read();
        // The next thousand: bounded caches that the first one filled no longer count.
        send(kTexts);
        if (!shown()) {
            state.SkipWithError("texts missing from the open chat window after the second thousand");
            break;
        }
        g_next = read();
        // Two more thousands: whether what grew keeps growing with every text or was filled once.
        bool later = true;
        for (int round = 0; round < kLaterRounds && later; ++round) {
            send(kTexts);
            later = shown();
            g_later << read();
        }
        if (!later) {
            state.SkipWithError("texts missing from the open chat window in a later thousand");
            break;
        }
        notePageProcesses();
        if (CQNSQLite::CountHistory(int(kAlice), &f->app->GetDatabase()) != c.sent) {
            state.SkipWithError("texts missing from the history");
            break;
        }
        // Last, the texts taken off the display page again: what its process then keeps shows what of
        // its growth the shown texts held.
        evaluate(alice, QStringLiteral("document.getElementById('DISPLAY_ITEMS').textContent = ''; 1"));
        g_cleared = read();
        const double growthMiB = (double(g_after.engineKB) - double(g_before.engineKB)) / 1024.0;
        state.counters["engine_before_MiB"] = g_before.engineKB / 1024.0;
        state.counters["engine_after_MiB"] = g_after.engineKB / 1024.0;
        state.counters["engine_growth_per_1000_texts_MiB"] = growthMiB;
        if (g_before.collectedEngineKB && g_after.collectedEngineKB)
            state.counters["engine_growth_collected_MiB"] =
                (double(g_after.collectedEngineKB) - double(g_before.collectedEngineKB)) / 1024.0;
        state.counters["engine_growth_next_1000_texts_MiB"] =
            (double(g_next.engineKB) - double(g_after.engineKB)) / 1024.0;
        if (g_after.collectedEngineKB && g_next.collectedEngineKB)
            state.counters["engine_growth_next_collected_MiB"] =
                (double(g_next.collectedEngineKB) - double(g_after.collectedEngineKB)) / 1024.0;
        state.counters["engine_own_growth_per_1000_texts_MiB"] =
            (double(g_after.engineOwnKB) - double(g_before.engineOwnKB)) / 1024.0;
        state.counters["engine_own_growth_next_1000_texts_MiB"] =
            (double(g_next.engineOwnKB) - double(g_after.engineOwnKB)) / 1024.0;
        state.counters["engine_shared_growth_next_1000_texts_MiB"] =
            (double(g_next.engineSharedKB) - double(g_after.engineSharedKB)) / 1024.0;
        state.counters["engine_pss_growth_per_1000_texts_MiB"] =
            (double(g_after.engineProportionalKB) - double(g_before.engineProportionalKB)) / 1024.0;
        state.counters["engine_pss_growth_next_1000_texts_MiB"] =
            (double(g_next.engineProportionalKB) - double(g_after.engineProportionalKB)) / 1024.0;
        for (int i = 0; i < g_later.size(); ++i) {
            const Reading& from = i == 0 ? g_next : g_later[i - 1];
            state.counters["engine_own_growth_1000_texts_" + std::to_string(i + 3) + "_MiB"] =
                (double(g_later[i].engineOwnKB) - double(from.engineOwnKB)) / 1024.0;
        }
        state.counters["client_growth_per_1000_texts_MiB"] =
            (double(g_after.clientKB) - double(g_before.clientKB)) / 1024.0;
        state.counters["send_s"] = g_sendSeconds;
        state.counters["chat_open_client_MiB"] = (double(g_withChat.clientKB) - double(g_beforeChat.clientKB)) / 1024.0;
        state.counters["chat_open_engine_MiB"] = (double(g_withChat.engineKB) - double(g_beforeChat.engineKB)) / 1024.0;
        g_done = true;
        f.reset();
    }
}

// The same texts into a client of its own, the engine asked to give back what it can after the
// warm-up and after each thousand: the growth that is left is what the texts hold, without the
// caches the first thousand fills once (which the first row shows).
void BM_EngineKeepsPerThousandTextsOnceAskedToPurge(benchmark::State& state) {
    for (auto _ : state) {
        if (!g_devToolsPort) {
            state.SkipWithError("no port for the engine's debugger");
            break;
        }
        OpenChat c;
        if (!c.start(state))
            break;
        c.send(kWarmUp);
        if (!c.shown()) {
            state.SkipWithError("the warm-up texts are not all shown");
            break;
        }
        g_purged << ownKBOnceAskedToPurge();
        for (int round = 0; round < kPurgedRounds; ++round) {
            c.send(kTexts);
            if (!c.shown()) {
                state.SkipWithError("texts missing from the open chat window");
                return;
            }
            g_purged << ownKBOnceAskedToPurge();
            state.counters["engine_own_kept_1000_texts_" + std::to_string(round + 1) + "_MiB"] =
                (double(g_purged.last()) - double(g_purged[g_purged.size() - 2])) / 1024.0;
        }
    }
}

BENCHMARK(BM_EngineGrowthPerThousandTexts)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_EngineKeepsPerThousandTextsOnceAskedToPurge)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv) {
    // As the program's own start does.
    platform::limitHeapArenas();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    {
        // A free port for the engine's debugger.
        QTcpServer probe;
        if (probe.listen(QHostAddress::LocalHost, 0)) {
            g_devToolsPort = probe.serverPort();
            probe.close();
            qputenv("QTWEBENGINE_REMOTE_DEBUGGING", QByteArray("127.0.0.1:") + QByteArray::number(g_devToolsPort));
        }
    }
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_purged.size() > 1) {
        std::printf("once the engine was asked to purge before each reading (a client of its own): its own memory");
        for (int i = 0; i < g_purged.size(); ++i)
            std::printf(i ? " -> %.1f" : " %.1f", g_purged[i] / 1024.0);
        std::printf(" MiB, per 1,000 texts");
        for (int i = 1; i < g_purged.size(); ++i)
            std::printf(" %.2f", (double(g_purged[i]) - double(g_purged[i - 1])) / 1024.0);
        std::printf(" MiB\n");
    }
    if (!g_done)
        return 1;
    // The goal's figure: what the engine's processes took for themselves (anonymous and shared
    // memory), each page counted once, for the first thousand and the next; beside it the whole
    // program's (this process with them), then their proportional set size with the pages of
    // files, which moves with whatever else on the machine maps the same libraries, and their
    // summed resident memory, which counts a shared page once per process that maps it.
    auto mib = [](uint64_t kb) { return kb / 1024.0; };
    auto grown = [](uint64_t from, uint64_t to) { return (double(to) - double(from)) / 1024.0; };
    std::printf("engine growth, its own memory with each page counted once: %.1f -> %.1f MiB: %.2f MiB per 1,000 "
                "texts, the next 1,000 %.1f -> %.1f MiB: %.2f MiB (goal < 5 per 1,000); with the client, the whole "
                "program %.2f and %.2f MiB\n",
                mib(g_before.engineOwnKB), mib(g_after.engineOwnKB), grown(g_before.engineOwnKB, g_after.engineOwnKB),
                mib(g_after.engineOwnKB), mib(g_next.engineOwnKB), grown(g_after.engineOwnKB, g_next.engineOwnKB),
                grown(g_before.engineOwnKB + g_before.clientOwnKB, g_after.engineOwnKB + g_after.clientOwnKB),
                grown(g_after.engineOwnKB + g_after.clientOwnKB, g_next.engineOwnKB + g_next.clientOwnKB));
    std::printf("  of which shared memory (the engine's discardable caches and what its processes draw into): "
                "%.2f MiB, the next 1,000 %.2f MiB\n",
                grown(g_before.engineSharedKB, g_after.engineSharedKB),
                grown(g_after.engineSharedKB, g_next.engineSharedKB));
    // Each later thousand the same way: a cache filled once stops growing, what every text holds
    // does not.
    for (int i = 0; i < g_later.size(); ++i) {
        const Reading& from = i == 0 ? g_next : g_later[i - 1];
        std::printf(
            "  thousand %d: engine's own memory %.1f -> %.1f MiB: %.2f MiB; after the pages' collections "
            "summed resident %.2f MiB; the client %.1f -> %.1f MiB\n",
            i + 3, mib(from.engineOwnKB), mib(g_later[i].engineOwnKB), grown(from.engineOwnKB, g_later[i].engineOwnKB),
            grown(from.collectedEngineKB, g_later[i].collectedEngineKB), mib(from.clientKB), mib(g_later[i].clientKB));
    }
    std::printf("  with the pages of files (proportional set size): %.2f and %.2f MiB\n",
                grown(g_before.engineProportionalKB, g_after.engineProportionalKB),
                grown(g_after.engineProportionalKB, g_next.engineProportionalKB));
    std::printf("%d texts, one every %d ms (%.1f s of wall time); engine processes' summed resident memory, which "
                "counts a shared page once per process that maps it, %.1f -> %.1f MiB: "
                "%.2f MiB per 1,000 texts; the client %.1f -> %.1f MiB\n",
                kTexts, kEveryMs, g_sendSeconds, g_before.engineKB / 1024.0, g_after.engineKB / 1024.0,
                (double(g_after.engineKB) - double(g_before.engineKB)) / 1024.0, g_before.clientKB / 1024.0,
                g_after.clientKB / 1024.0);
    if (g_before.collectedEngineKB && g_after.collectedEngineKB)
        std::printf("  after the pages' collections: engine processes %.1f -> %.1f MiB: %.2f MiB per 1,000 texts\n",
                    g_before.collectedEngineKB / 1024.0, g_after.collectedEngineKB / 1024.0,
                    (double(g_after.collectedEngineKB) - double(g_before.collectedEngineKB)) / 1024.0);
    std::printf("the next 1,000 texts: engine processes %.1f -> %.1f MiB: %.2f MiB; after the pages' collections "
                "%.1f -> %.1f MiB: %.2f MiB; the client %.1f -> %.1f MiB\n",
                g_after.engineKB / 1024.0, g_next.engineKB / 1024.0,
                (double(g_next.engineKB) - double(g_after.engineKB)) / 1024.0, g_after.collectedEngineKB / 1024.0,
                g_next.collectedEngineKB / 1024.0,
                (double(g_next.collectedEngineKB) - double(g_after.collectedEngineKB)) / 1024.0,
                g_after.clientKB / 1024.0, g_next.clientKB / 1024.0);
    std::printf("opening the chat window: the client %.1f -> %.1f MiB (private %.1f -> %.1f), the engine's processes "
                "%.1f -> %.1f MiB\n",
                g_beforeChat.clientKB / 1024.0, g_withChat.clientKB / 1024.0, g_beforeChat.clientPrivateKB / 1024.0,
                g_withChat.clientPrivateKB / 1024.0, g_beforeChat.engineKB / 1024.0, g_withChat.engineKB / 1024.0);
    std::printf("  the client's private memory over the 1,000 texts: %.1f -> %.1f MiB\n",
                g_before.clientPrivateKB / 1024.0, g_after.clientPrivateKB / 1024.0);
    // Each process of the engine over the texts (and whether it came or went meanwhile).
    QList<qint64> pids = g_before.processes.keys();
    for (qint64 pid : g_after.processes.keys())
        if (!pids.contains(pid))
            pids << pid;
    for (qint64 pid : pids) {
        const EngineProcess b = g_before.processes.value(pid);
        const EngineProcess a = g_after.processes.value(pid);
        const EngineProcess bc = g_before.collectedProcesses.value(pid);
        const EngineProcess ac = g_after.collectedProcesses.value(pid);
        std::printf(
            "  process %lld (%s%s%s): own %.1f -> %.1f -> %.1f MiB (shared %.1f -> %.1f -> %.1f), resident %.1f -> "
            "%.1f MiB, private %.1f "
            "-> %.1f MiB; after the pages' "
            "collections private %.1f -> %.1f MiB, and %.1f MiB once the display's texts were removed; the next "
            "1,000: resident %.1f MiB, private %.1f MiB, %.1f MiB after the collections%s\n",
            static_cast<long long>(pid), qPrintable(a.kind.isEmpty() ? b.kind : a.kind),
            g_pagesOfProcess.contains(pid) ? ", showing " : "",
            qPrintable(g_pagesOfProcess.value(pid).join(QStringLiteral(", "))), b.ownProportionalKB / 1024.0,
            a.ownProportionalKB / 1024.0, g_next.processes.value(pid).ownProportionalKB / 1024.0,
            b.sharedProportionalKB / 1024.0, a.sharedProportionalKB / 1024.0,
            g_next.processes.value(pid).sharedProportionalKB / 1024.0, b.residentKB / 1024.0, a.residentKB / 1024.0,
            b.privateKB / 1024.0, a.privateKB / 1024.0, bc.privateKB / 1024.0, ac.privateKB / 1024.0,
            g_cleared.collectedProcesses.value(pid).privateKB / 1024.0, g_next.processes.value(pid).residentKB / 1024.0,
            g_next.processes.value(pid).privateKB / 1024.0, g_next.collectedProcesses.value(pid).privateKB / 1024.0,
            !g_before.processes.contains(pid)  ? " (started meanwhile)"
            : !g_after.processes.contains(pid) ? " (ended meanwhile)"
                                               : "");
    }
    if (g_before.pages.isEmpty() || g_after.pages.isEmpty())
        std::printf("  the engine's debugging port gave no page figures\n");
    for (const PageFigures& b : g_before.pages) {
        for (const PageFigures& a : g_after.pages) {
            if (a.url != b.url)
                continue;
            std::printf("  %s: DOM nodes %d -> %d (%.1f per text), listeners %d -> %d, script heap %.2f -> %.2f MiB, "
                        "live after a collection %.2f -> %.2f MiB\n",
                        qPrintable(b.url.left(60)), b.nodes, a.nodes, double(a.nodes - b.nodes) / kTexts, b.listeners,
                        a.listeners, b.heapMiB, a.heapMiB, b.liveHeapMiB, a.liveHeapMiB);
        }
    }
    return 0;
}
