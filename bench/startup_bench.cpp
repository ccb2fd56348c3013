// A cold start of the real vantrelPro process to its login window on the screen, beside a plain Qt
// widget program built with the project (and, as further baselines, the same with one line of
// text, and a plain login form with the client's widgets, texts and pictures: the baseline the
// client is held to), launched in turns in one run on an X server (run it under xvfb-run). Each
// launch is counted to two end points: the X server mapping the window (the map notification on
// the root window, matched by process id and title), and the window's first paint reaching the X
// server (the damage extension's reports on the window, once they cover it; the figure a person
// waits for, and the headline). The plain login form decodes its pictures before the map, the
// client when it first paints, so only the first paint compares the same work. Each program is
// also launched once more under valgrind's callgrind, which counts the instructions it executed
// (all its threads) until each end point, so that the ratio does not hang on the machine's
// load. Resident memory comes from /proc: of both programs when their window is mapped and again
// once the processes went quiet, of the client's child processes (the browser engine's), and of
// the client signed in to the demo servers through its login form.
//
// Each process is new (no state of an earlier one in memory); the system's file cache is warm,
// since one untimed launch of each program comes first. The client runs from a copy of the program
// folder on the demo servers of fake_oa_server, as the tests of the real program do. With
// VANTREL_PROGRAM_FOLDER set, the client is taken from that folder (another build), so that two
// builds can be measured in turns on the same machine; with VANTREL_COMPARE_FOLDER set, each
// iteration also launches the client of that folder (counters "other_..."), so that two builds
// are compared within one iteration. Each counter is the median over the iterations; the headline
// ratios are also printed with their lowest and highest value.
//
//     xvfb-run -a -s "-screen 0 1280x900x24" build/bin/bench_startup

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <csignal>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <poll.h>
#include <string>
#include <tuple>
#include <unistd.h>
#include <vector>
#include <xcb/damage.h>
#include <xcb/xcb.h>

namespace {

const QString kClientTitle = QString::fromUtf8("聿川OA沃澜");
const QString kPlainTitle = QStringLiteral("plain widget");

QString binFolder() {
    return QCoreApplication::applicationDirPath() + QLatin1Char('/');
}

// Where the client and what lies beside it are copied from: this build's program folder, or the
// one VANTREL_PROGRAM_FOLDER names (another build of the client, for a comparison in one run).
QString programFolder() {
    const QString other = qEnvironmentVariable("VANTREL_PROGRAM_FOLDER");
    return other.isEmpty() ? binFolder() : QDir(other).absolutePath() + QLatin1Char('/');
}

double median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The values of each counter over the iterations; each counter reports its median.
using Series = std::map<std::string, std::vector<double>>;

void report(benchmark::State& state, const Series& series) {
    for (const auto& [name, values] : series)
        state.counters[name] = median(values);
}

// The spread of the counters a reader compares: median, lowest and highest over the iterations,
// and the machine's load as the series ends (the benchmark library prints it as the run starts).
void printSpread(const char* benchmark, const Series& series, const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        const auto found = series.find(name);
        if (found == series.end() || found->second.empty())
            continue;
        const auto [low, high] = std::minmax_element(found->second.begin(), found->second.end());
        std::fprintf(stderr, "%s %s: median %.3f, lowest %.3f, highest %.3f over %zu\n", benchmark, name.c_str(),
                     median(found->second), *low, *high, found->second.size());
    }
    QFile load(QStringLiteral("/proc/loadavg"));
    if (load.open(QIODevice::ReadOnly))
        std::fprintf(stderr, "%s load average at its end: %s\n", benchmark,
                     load.readAll().split(' ').mid(0, 3).join(' ').constData());
}

double toMiB(qint64 kb) {
    return double(kb) / 1024.0;
}

// --- /proc ----------------------------------------------------------------------------------------

// "VmRSS" of the process in KiB; 0 when it is gone.
qint64 residentKb(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

// The fields of /proc/<pid>/stat after the command name (which may hold spaces): [0] is the state.
QList<QByteArray> statFields(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = f.readAll();
    const int close = text.lastIndexOf(')');
    return close < 0 ? QList<QByteArray>() : text.mid(close + 2).split(' ');
}

bool isRunning(qint64 pid) {
    const QList<QByteArray> f = statFields(pid);
    return !f.isEmpty() && f[0] != "Z" && f[0] != "X";
}

// Every process below `pid` (children, their children...).
std::vector<qint64> descendants(qint64 pid) {
    QHash<qint64, QList<qint64>> children;
    for (const QString& name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool ok = false;
        const qint64 p = name.toLongLong(&ok);
        if (!ok)
            continue;
        const QList<QByteArray> f = statFields(p);
        if (f.size() > 1)
            children[f[1].toLongLong()].append(p);
    }
    std::vector<qint64> out;
    std::vector<qint64> todo{pid};
    while (!todo.empty()) {
        const qint64 p = todo.back();
        todo.pop_back();
        for (qint64 c : children.value(p)) {
            out.push_back(c);
            todo.push_back(c);
        }
    }
    return out;
}

struct Memory {
    qint64 ownKb = 0;
    qint64 childrenKb = 0;
    int children = 0;
};

Memory memoryOf(qint64 pid) {
    Memory m;
    m.ownKb = residentKb(pid);
    for (qint64 c : descendants(pid)) {
        m.childrenKb += residentKb(c);
        ++m.children;
    }
    return m;
}

// Clock ticks the process and its descendants have used so far.
qint64 cpuTicks(qint64 pid) {
    qint64 ticks = 0;
    std::vector<qint64> all = descendants(pid);
    all.push_back(pid);
    for (qint64 p : all) {
        const QList<QByteArray> f = statFields(p);
        if (f.size() > 12)
            ticks += f[11].toLongLong() + f[12].toLongLong();
    }
    return ticks;
}

// Waits until the process and its children used no processor time for `quietMs` (what it started
// after its window was shown is then done), at most `maxMs`. False when it never went quiet.
bool waitQuiet(qint64 pid, int quietMs = 1000, int maxMs = 20000) {
    QElapsedTimer t;
    t.start();
    qint64 last = cpuTicks(pid);
    QElapsedTimer still;
    still.start();
    while (t.elapsed() < maxMs) {
        QThread::msleep(100);
        const qint64 now = cpuTicks(pid);
        if (now != last) {
            last = now;
            still.restart();
        } else if (still.elapsed() >= quietMs) {
            return true;
        }
    }
    return false;
}

// --- the X server ---------------------------------------------------------------------------------

// Watches the root window for top-level windows being mapped, and each such window for what is
// drawn into it: a damage object is made for every top-level window as it is created, before its
// program can map or paint it.
class MapWatcher {
public:
    MapWatcher() {
        m_clock.start();
        m_conn = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_conn))
            return;
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_conn)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_conn, m_root, XCB_CW_EVENT_MASK, &mask);
        m_pidAtom = atom("_NET_WM_PID");
        m_nameAtom = atom("_NET_WM_NAME");
        m_utf8Atom = atom("UTF8_STRING");
        const xcb_query_extension_reply_t* damage = xcb_get_extension_data(m_conn, &xcb_damage_id);
        if (!damage || !damage->present)
            return;
        m_damageEvent = damage->first_event + XCB_DAMAGE_NOTIFY;
        free(xcb_damage_query_version_reply(
            m_conn, xcb_damage_query_version(m_conn, XCB_DAMAGE_MAJOR_VERSION, XCB_DAMAGE_MINOR_VERSION), nullptr));
        xcb_flush(m_conn);
        m_ok = true;
    }
    ~MapWatcher() { xcb_disconnect(m_conn); }
    bool ok() const { return m_ok; }
    // Nanoseconds on the clock the watcher stamps the X server's reports with.
    qint64 now() const { return m_clock.nsecsElapsed(); }

    // Handles the notifications of earlier windows.
    void drain() {
        while (xcb_generic_event_t* e = xcb_poll_for_event(m_conn))
            handle(e);
        m_painted.clear();
    }

    // The window of process `pid` titled `title` once the server mapped it, else 0 after the
    // deadline. `alive` is asked between waits; a process that ended stops the wait.
    xcb_window_t waitForMap(qint64 pid, const QString& title, int timeoutMs, const std::function<bool()>& alive) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < timeoutMs) {
            while (xcb_generic_event_t* e = xcb_poll_for_event(m_conn)) {
                const xcb_window_t mapped = handle(e);
                if (mapped && pidOf(mapped) == pid && titleOf(mapped) == title)
                    return mapped;
            }
            if (!alive())
                return 0;
            pollfd p{xcb_get_file_descriptor(m_conn), POLLIN, 0};
            ::poll(&p, 1, 50);
        }
        return 0;
    }

    // When (on now()'s clock) the first drawing into `window` came, and when what was drawn into
    // it covered it, that is when its first paint was on the screen; -1 for what did not come
    // before the deadline. A window's corners cut by its shape are never drawn: it counts as
    // covered at 98 % of its area.
    struct Paint {
        qint64 firstNs = -1;
        qint64 coveredNs = -1;
    };
    Paint waitForPaint(xcb_window_t window, int timeoutMs, const std::function<bool()>& alive) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < timeoutMs) {
            while (xcb_generic_event_t* e = xcb_poll_for_event(m_conn))
                handle(e);
            const auto found = m_painted.find(window);
            if (found != m_painted.end() && found->second.coveredNs >= 0)
                return {found->second.firstNs, found->second.coveredNs};
            if (!alive())
                break;
            pollfd p{xcb_get_file_descriptor(m_conn), POLLIN, 0};
            ::poll(&p, 1, 20);
        }
        const auto found = m_painted.find(window);
        return found == m_painted.end() ? Paint{} : Paint{found->second.firstNs, -1};
    }

    // Whether the window is still mapped and viewable, and its size.
    bool viewable(xcb_window_t w, int* width, int* height) {
        xcb_get_window_attributes_reply_t* a =
            xcb_get_window_attributes_reply(m_conn, xcb_get_window_attributes(m_conn, w), nullptr);
        xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(m_conn, xcb_get_geometry(m_conn, w), nullptr);
        const bool shown = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
        if (g) {
            *width = g->width;
            *height = g->height;
        }
        free(a);
        free(g);
        return shown && g;
    }

private:
    // What has been drawn into one window: a flag per pixel.
    struct Drawn {
        int width = 0, height = 0;
        std::vector<bool> pixels;
        qint64 count = 0;
        qint64 firstNs = -1;
        qint64 coveredNs = -1;
    };

    // Takes one event (and frees it): a new top-level window gets its damage object, a report of
    // drawing is added to its window's picture; the window a map notification names is returned.
    xcb_window_t handle(xcb_generic_event_t* e) {
        const uint8_t type = e->response_type & 0x7f;
        xcb_window_t mapped = 0;
        if (type == XCB_CREATE_NOTIFY) {
            auto* create = reinterpret_cast<xcb_create_notify_event_t*>(e);
            if (create->parent == m_root) {
                // Every drawing is reported as its rectangle, so that the covered area is known.
                xcb_damage_create(m_conn, xcb_generate_id(m_conn), create->window,
                                  XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
                xcb_flush(m_conn);
            }
        } else if (type == XCB_MAP_NOTIFY) {
            auto* map = reinterpret_cast<xcb_map_notify_event_t*>(e);
            if (!map->override_redirect)
                mapped = map->window;
        } else if (type == m_damageEvent) {
            auto* damage = reinterpret_cast<xcb_damage_notify_event_t*>(e);
            add(damage->drawable, damage->area, damage->geometry);
        }
        free(e);
        return mapped;
    }

    void add(xcb_window_t window, const xcb_rectangle_t& area, const xcb_rectangle_t& geometry) {
        Drawn& d = m_painted[window];
        if (d.firstNs < 0)
            d.firstNs = now();
        if (d.width != geometry.width || d.height != geometry.height) {
            d.width = geometry.width;
            d.height = geometry.height;
            d.pixels.assign(size_t(d.width) * size_t(d.height), false);
            d.count = 0;
        }
        const int right = std::min<int>(d.width, area.x + area.width);
        const int bottom = std::min<int>(d.height, area.y + area.height);
        for (int y = std::max<int>(0, area.y); y < bottom; ++y)
            for (int x = std::max<int>(0, area.x); x < right; ++x) {
                const size_t at = size_t(y) * size_t(d.width) + size_t(x);
                if (!d.pixels[at]) {
                    d.pixels[at] = true;
                    ++d.count;
                }
            }
        if (d.coveredNs < 0 && d.count * 100 >= qint64(d.width) * d.height * 98)
            d.coveredNs = now();
    }

    xcb_atom_t atom(const char* name) {
        xcb_intern_atom_reply_t* r =
            xcb_intern_atom_reply(m_conn, xcb_intern_atom(m_conn, 0, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : 0;
        free(r);
        return a;
    }
    QByteArray property(xcb_window_t w, xcb_atom_t name, xcb_atom_t type) {
        xcb_get_property_reply_t* r =
            xcb_get_property_reply(m_conn, xcb_get_property(m_conn, 0, w, name, type, 0, 1024), nullptr);
        QByteArray out;
        if (r)
            out = QByteArray(static_cast<const char*>(xcb_get_property_value(r)), xcb_get_property_value_length(r));
        free(r);
        return out;
    }
    qint64 pidOf(xcb_window_t w) {
        const QByteArray v = property(w, m_pidAtom, XCB_ATOM_CARDINAL);
        uint32_t pid = 0;
        if (v.size() >= 4)
            memcpy(&pid, v.constData(), 4);
        return pid;
    }
    QString titleOf(xcb_window_t w) { return QString::fromUtf8(property(w, m_nameAtom, m_utf8Atom)); }

    QElapsedTimer m_clock;
    xcb_connection_t* m_conn = nullptr;
    xcb_window_t m_root = 0;
    xcb_atom_t m_pidAtom = 0, m_nameAtom = 0, m_utf8Atom = 0;
    uint8_t m_damageEvent = 0;
    std::map<xcb_window_t, Drawn> m_painted;
    bool m_ok = false;
};

// --- the programs ---------------------------------------------------------------------------------

// A copy of the program folder as installed, on the demo servers, with a home of its own.
class DemoFolder {
public:
    explicit DemoFolder(QString source = programFolder()) : m_source(std::move(source)) {}
    // Without the updater, the client has none it could replace and makes no update check at its
    // start, as when installed in a folder the user cannot write.
    bool Start(QString* why, bool withUpdater = true) {
        if (!m_work.isValid())
            return fail(why, "no temporary folder");
        QDir().mkpath(m_prog);
        QStringList items;
        for (const char* name : {"vantrelPro", "libvantrel_browser.so", "libvantrel_audio.so", "libvantrel_platform.so",
                                 "QnUpdate", "Language", "theme", "setting.ini", "msg.wav", "login_process.swf"})
            if (QFile::exists(m_source + QLatin1String(name)) && (withUpdater || qstrcmp(name, "QnUpdate") != 0))
                items << m_source + QLatin1String(name);
        QProcess copy;
        copy.start(QStringLiteral("cp"), QStringList{QStringLiteral("-r")} + items + QStringList{m_prog});
        if (!copy.waitForFinished(60000) || !QFile::exists(m_prog + QStringLiteral("vantrelPro")))
            return fail(why, "the program folder could not be copied (is vantrelPro built?)");
        m_server.start(binFolder() + QStringLiteral("fake_oa_server"),
                       {QStringLiteral("--program-folder"), m_prog, QStringLiteral("--log"), m_log});
        if (!m_server.waitForStarted(20000))
            return fail(why, "fake_oa_server did not start");
        QByteArray out;
        QElapsedTimer t;
        t.start();
        while (!out.contains("ready") && t.elapsed() < 30000) {
            m_server.waitForReadyRead(500);
            out += m_server.readAllStandardOutput();
        }
        return out.contains("ready") || fail(why, "fake_oa_server never said ready");
    }
    ~DemoFolder() {
        m_server.terminate();
        m_server.waitForFinished(5000);
    }

    QProcessEnvironment Environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("HOME"), m_work.path() + QStringLiteral("/home"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_work.path() + QStringLiteral("/home/data"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_work.path() + QStringLiteral("/home/config"));
        return env;
    }
    QString Client() const { return m_prog + QStringLiteral("vantrelPro"); }
    QString Log() const {
        QFile f(m_log);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

private:
    static bool fail(QString* why, const char* text) {
        *why = QString::fromUtf8(text);
        return false;
    }
    QString m_source;
    QTemporaryDir m_work;
    QString m_prog = m_work.path() + QStringLiteral("/prog/");
    QString m_log = m_work.path() + QStringLiteral("/fake.log");
    QProcess m_server;
};

// One running program: started, its window waited for, and ended with its children.
struct Launch {
    QProcess process;
    qint64 pid = 0;
    xcb_window_t window = 0;
    // From starting the process to the map, to the first drawing into the window, and to its first
    // paint covering it (0 when no paint came).
    double ms = 0;
    double firstDrawMs = 0;
    double paintMs = 0;
    // Processor time the program and its children used until the map: what the machine's load
    // does not stretch.
    double cpuMs = 0;
    Memory atMap;

    ~Launch() { End(); }
    void End() {
        if (!pid)
            return;
        const std::vector<qint64> children = descendants(pid);
        process.kill();
        process.waitForFinished(10000);
        // The engine's helpers normally follow their parent; none is left behind either way.
        for (qint64 c : children)
            if (isRunning(c))
                ::kill(pid_t(c), SIGKILL);
        pid = 0;
    }
};

// Starts `program` and waits for its window `title` to be mapped and, with `toPaint`, painted;
// false (with the reason) when none was mapped or painted.
bool launch(MapWatcher& x, Launch& l, const QString& program, const QStringList& args, const QString& title,
            const QProcessEnvironment& env, QString* why, bool toPaint = true) {
    l.process.setProcessEnvironment(env);
    // The engine's start-up report and Qt's warnings would bury the table.
    l.process.setStandardOutputFile(QProcess::nullDevice());
    l.process.setStandardErrorFile(QProcess::nullDevice());
    x.drain();
    const qint64 start = x.now();
    l.process.start(program, args);
    if (!l.process.waitForStarted(20000)) {
        *why = program + QStringLiteral(" did not start");
        return false;
    }
    l.pid = l.process.processId();
    l.window = x.waitForMap(l.pid, title, 60000, [&] { return isRunning(l.pid); });
    l.ms = double(x.now() - start) / 1e6;
    l.cpuMs = double(cpuTicks(l.pid)) * 1000.0 / double(sysconf(_SC_CLK_TCK));
    l.atMap = memoryOf(l.pid);
    if (!l.window) {
        *why = program + QStringLiteral(" mapped no window titled ") + title;
        return false;
    }
    if (!toPaint)
        return true;
    const MapWatcher::Paint paint = x.waitForPaint(l.window, 60000, [&] { return isRunning(l.pid); });
    if (paint.coveredNs < 0) {
        *why = program + QStringLiteral(" never painted its window ") + title;
        return false;
    }
    l.firstDrawMs = double(paint.firstNs - start) / 1e6;
    l.paintMs = double(paint.coveredNs - start) / 1e6;
    return true;
}

// Instructions the program executes (all its threads) until the X server has mapped its window,
// and until its first paint was handed to the X server, counted by valgrind's callgrind: figures
// that a loaded machine does not change. Callgrind writes its counts when the program's X
// connection starts handling the map notification of its own window, which follows the map
// itself, and again when the first flush of its window's backing store returned; the counts
// start again after each. Zeros (with the reason) when valgrind is missing or the counts never
// came.
struct Instructions {
    double toMap = 0;
    double toFirstPaint = 0;
};

Instructions instructionsTo(MapWatcher& x, const QString& program, const QStringList& args, const QString& title,
                            const QProcessEnvironment& env, QString* why) {
    const QString valgrind = QStandardPaths::findExecutable(QStringLiteral("valgrind"));
    if (valgrind.isEmpty()) {
        *why = QStringLiteral("valgrind is not installed: no instruction counts");
        return {};
    }
    QTemporaryDir out;
    Launch l;
    const QStringList tool = {QStringLiteral("--tool=callgrind"),
                              QStringLiteral("--dump-before=QXcbWindow::handleMapNotifyEvent*"),
                              QStringLiteral("--dump-after=QBackingStore::flush*"),
                              QStringLiteral("--callgrind-out-file=") + out.path() + QStringLiteral("/cg.%p")};
    if (!launch(x, l, valgrind, tool + QStringList{program} + args, title, env, why, false))
        return {};
    // Each dump's trigger and count, in order, until both end points were passed.
    Instructions counted;
    double sum = 0;
    QElapsedTimer t;
    t.start();
    for (int part = 1; counted.toMap == 0 || counted.toFirstPaint == 0; ++part) {
        QFile f(out.path() + QStringLiteral("/cg.%1.%2").arg(l.pid).arg(part));
        // The counts are complete once the totals line, the file's last, is there.
        QByteArray text;
        while (t.elapsed() < 60000 && !text.contains("\ntotals:") && isRunning(l.pid)) {
            QThread::msleep(20);
            if (f.isOpen() || f.open(QIODevice::ReadOnly))
                text += f.readAll();
        }
        const int at = text.indexOf("\ntotals:");
        if (at < 0) {
            *why = program + QStringLiteral(": callgrind wrote no counts at the map and the first paint");
            return {};
        }
        sum += text.mid(at + 9, text.indexOf('\n', at + 1) - at - 9).trimmed().toDouble();
        if (counted.toMap == 0 && text.contains("Trigger: --dump-before=QXcbWindow::handleMapNotifyEvent"))
            counted.toMap = sum;
        if (counted.toFirstPaint == 0 && text.contains("Trigger: --dump-after=QBackingStore::flush")) {
            if (counted.toMap == 0) {
                *why = program + QStringLiteral(": callgrind saw a paint before the map");
                return {};
            }
            counted.toFirstPaint = sum;
        }
    }
    return counted;
}

// The window is still up, of the expected size, and its process alive.
bool stillShown(MapWatcher& x, Launch& l, int width, int height, QString* why) {
    int w = 0, h = 0;
    if (!isRunning(l.pid) || !x.viewable(l.window, &w, &h)) {
        *why = QStringLiteral("the window went away or its process ended");
        return false;
    }
    if (w != width || h != height) {
        *why = QStringLiteral("the window is %1x%2, not %3x%4").arg(w).arg(h).arg(width).arg(height);
        return false;
    }
    return true;
}

// One connection for the whole run: the X server resets itself when its last client leaves, and a
// connection made while it does fails.
MapWatcher& watcher() {
    static MapWatcher x;
    return x;
}

std::optional<QString> missingSetup(MapWatcher& x) {
    if (qEnvironmentVariableIsEmpty("DISPLAY") || !x.ok())
        return QStringLiteral("needs an X server: run under xvfb-run -a -s \"-screen 0 1280x900x24\"");
    return std::nullopt;
}

QByteArray xdotoolOutput(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    p.waitForFinished(20000);
    return p.readAllStandardOutput();
}

void xdotool(const QStringList& args) {
    xdotoolOutput(args);
}

QSet<QByteArray> visibleWindows(qint64 pid) {
    const QList<QByteArray> ids = xdotoolOutput({"search", "--onlyvisible", "--pid", QString::number(pid)}).split('\n');
    QSet<QByteArray> out;
    for (const QByteArray& id : ids)
        if (!id.trimmed().isEmpty())
            out.insert(id.trimmed());
    return out;
}

// Opens the chat with `name` from the signed-in main window as a person does: types `search` into
// the window's search box and clicks the first line of the results until a window of that name
// shows (the lines come a moment after the list). False when none came.
bool openChatWith(qint64 pid, const QString& main, const QString& search, const QString& name) {
    const auto chatShown = [&] {
        return !xdotoolOutput({"search", "--onlyvisible", "--name", name}).trimmed().isEmpty();
    };
    const QSet<QByteArray> before = visibleWindows(pid);
    xdotool({"mousemove", "--window", main, "150", "134", "click", "1"});
    xdotool({"windowfocus", main});
    xdotool({"type", "--window", main, "--delay", "60", search});
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 30000) {
        if (chatShown())
            return true;
        for (const QByteArray& id : visibleWindows(pid) - before)
            xdotool({"mousemove", "--window", QString::fromLatin1(id), "80", "47", "click", "1"});
        QThread::msleep(300);
    }
    return chatShown();
}

// --- the benchmarks -------------------------------------------------------------------------------

// The X server and the demo servers with their program folder; false (the run marked) without.
bool prepare(benchmark::State& state, MapWatcher& x, DemoFolder& folder, bool withUpdater = true) {
    QString why;
    if (const auto missing = missingSetup(x))
        why = *missing;
    else if (folder.Start(&why, withUpdater))
        return true;
    state.SkipWithError(why.toUtf8().constData());
    return false;
}

// Each iteration launches the plain programs, then the client, and ends each: they see the same
// machine within seconds of each other, and only the ratios are compared across machines. The
// headline is the client's first paint against the plain login form's (time and instructions);
// the same at the map beside it. With the argument 1 the folder holds the updater, and the
// client's start includes its update check (an HTTP request to the demo server); with 0 it does
// not.
void BM_LaunchToFirstPaint(benchmark::State& state) {
    MapWatcher& x = watcher();
    DemoFolder folder;
    QString why;
    if (!prepare(state, x, folder, state.range(0) != 0))
        return;
    const QString plain = binFolder() + QStringLiteral("startup_plain_widget");
    const QString plainEngine = binFolder() + QStringLiteral("startup_plain_engine_widget");
    const QString plainText = binFolder() + QStringLiteral("startup_plain_text_widget");
    const QString plainLogin = binFolder() + QStringLiteral("startup_plain_login_widget");
    const QProcessEnvironment env = folder.Environment();
    // Another build's client, launched beside this one in every iteration.
    const QString otherSource = qEnvironmentVariable("VANTREL_COMPARE_FOLDER");
    std::unique_ptr<DemoFolder> other;
    if (!otherSource.isEmpty()) {
        other = std::make_unique<DemoFolder>(QDir(otherSource).absolutePath() + QLatin1Char('/'));
        if (!other->Start(&why, state.range(0) != 0)) {
            state.SkipWithError(why.toUtf8().constData());
            return;
        }
    }

    // Untimed: fills the file cache and lets the client make its data folder once, as after the
    // first run on a computer.
    {
        Launch p, l, c;
        if (!launch(x, p, plain, {kPlainTitle}, kPlainTitle, env, &why) ||
            !launch(x, l, plainLogin, {kClientTitle}, kClientTitle, env, &why) ||
            !launch(x, c, folder.Client(), {}, kClientTitle, env, &why)) {
            state.SkipWithError(why.toUtf8().constData());
            return;
        }
        waitQuiet(c.pid);
        if (other) {
            Launch o;
            if (!launch(x, o, other->Client(), {}, kClientTitle, other->Environment(), &why)) {
                state.SkipWithError(why.toUtf8().constData());
                return;
            }
            waitQuiet(o.pid);
        }
    }

    Series series;
    bool countsMissingSaid = false;
    // Both end points of one launch, as counters "<name>_ms" (the map) and "<name>_paint_ms".
    const auto times = [&](const std::string& name, const Launch& l) {
        series[name + "_ms"].push_back(l.ms);
        series[name + "_paint_ms"].push_back(l.paintMs);
    };
    for (auto _ : state) {
        Launch p, c;
        if (!launch(x, p, plain, {kPlainTitle}, kPlainTitle, env, &why) || !stillShown(x, p, 281, 650, &why)) {
            state.SkipWithError(why.toUtf8().constData());
            return;
        }
        waitQuiet(p.pid);
        const Memory plainQuiet = memoryOf(p.pid);
        p.End();
        // The plain program with the engine's libraries loaded.
        Launch e;
        if (!launch(x, e, plainEngine, {kPlainTitle}, kPlainTitle, env, &why)) {
            state.SkipWithError(why.toUtf8().constData());
            return;
        }
        e.End();
        // The plain program with one line of text: fonts are what any window with text pays.
        Launch t;
        if (!launch(x, t, plainText, {kPlainTitle}, kPlainTitle, env, &why)) {
            state.SkipWithError(why.toUtf8().constData());
            return;
        }
        t.End();
        // The plain login form: the baseline of the goal, titled as the client is.
        Launch l;
        if (!launch(x, l, plainLogin, {kClientTitle}, kClientTitle, env, &why) || !stillShown(x, l, 281, 650, &why)) {
            state.SkipWithError(why.toUtf8().constData());
            return;
        }
        l.End();
        // The other build's client first, so that neither always follows the same program.
        Launch o;
        if (other) {
            if (!launch(x, o, other->Client(), {}, kClientTitle, other->Environment(), &why)) {
                state.SkipWithError(why.toUtf8().constData());
                return;
            }
            waitQuiet(o.pid);
            o.End();
        }
        if (!launch(x, c, folder.Client(), {}, kClientTitle, env, &why)) {
            state.SkipWithError(why.toUtf8().constData());
            return;
        }
        state.SetIterationTime(c.paintMs / 1000.0);
        // What the client starts after its window is shown counts too: the memory once it is quiet.
        waitQuiet(c.pid);
        if (!stillShown(x, c, 281, 650, &why)) {
            state.SkipWithError(why.toUtf8().constData());
            return;
        }
        const Memory quiet = memoryOf(c.pid);
        c.End();
        // The instructions of each, launched once more under callgrind.
        std::map<std::string, Instructions> counts;
        const std::vector<std::tuple<std::string, QString, QStringList, QString, QProcessEnvironment>> counted = {
            {"plain", plain, {kPlainTitle}, kPlainTitle, env},
            {"client", folder.Client(), {}, kClientTitle, env},
            {"plain_text", plainText, {kPlainTitle}, kPlainTitle, env},
            {"plain_login", plainLogin, {kClientTitle}, kClientTitle, env},
        };
        bool allCounted = true;
        for (const auto& [name, program, args, title, environment] : counted) {
            counts[name] = instructionsTo(x, program, args, title, environment, &why);
            if (counts[name].toFirstPaint <= 0) {
                allCounted = false;
                break;
            }
        }
        if (allCounted && other) {
            counts["other_client"] = instructionsTo(x, other->Client(), {}, kClientTitle, other->Environment(), &why);
            allCounted = counts["other_client"].toFirstPaint > 0;
        }
        if (allCounted) {
            for (const auto& [name, n] : counts) {
                series[name + "_Minstr"].push_back(n.toMap / 1e6);
                series[name + "_paint_Minstr"].push_back(n.toFirstPaint / 1e6);
            }
            const Instructions& client = counts["client"];
            const Instructions& login = counts["plain_login"];
            series["instr_ratio"].push_back(client.toMap / counts["plain"].toMap);
            series["instr_paint_ratio"].push_back(client.toFirstPaint / counts["plain"].toFirstPaint);
            series["instr_ratio_to_text"].push_back(client.toMap / counts["plain_text"].toMap);
            series["instr_paint_ratio_to_text"].push_back(client.toFirstPaint / counts["plain_text"].toFirstPaint);
            series["instr_ratio_to_login"].push_back(client.toMap / login.toMap);
            series["instr_paint_ratio_to_login"].push_back(client.toFirstPaint / login.toFirstPaint);
            if (other) {
                series["other_instr_ratio_to_login"].push_back(counts["other_client"].toMap / login.toMap);
                series["other_instr_paint_ratio_to_login"].push_back(counts["other_client"].toFirstPaint /
                                                                     login.toFirstPaint);
            }
        } else if (!countsMissingSaid) {
            countsMissingSaid = true;
            std::fprintf(stderr, "%s\n", qPrintable(why));
        }
        times("plain", p);
        times("client", c);
        series["client_first_draw_ms"].push_back(c.firstDrawMs);
        series["ratio"].push_back(c.ms / p.ms);
        series["paint_ratio"].push_back(c.paintMs / p.paintMs);
        times("plain_engine", e);
        series["plain_engine_ratio"].push_back(e.ms / p.ms);
        times("plain_text", t);
        series["ratio_to_text"].push_back(c.ms / t.ms);
        series["paint_ratio_to_text"].push_back(c.paintMs / t.paintMs);
        times("plain_login", l);
        series["ratio_to_login"].push_back(c.ms / l.ms);
        series["paint_ratio_to_login"].push_back(c.paintMs / l.paintMs);
        if (other) {
            times("other_client", o);
            series["other_ratio_to_login"].push_back(o.ms / l.ms);
            series["other_paint_ratio_to_login"].push_back(o.paintMs / l.paintMs);
        }
        series["plain_cpu_ms"].push_back(p.cpuMs);
        series["client_cpu_ms"].push_back(c.cpuMs);
        series["plain_rss_MiB"].push_back(toMiB(std::max(p.atMap.ownKb, plainQuiet.ownKb)));
        series["client_rss_at_map_MiB"].push_back(toMiB(c.atMap.ownKb));
        series["client_rss_MiB"].push_back(toMiB(quiet.ownKb));
        series["children_rss_MiB"].push_back(toMiB(quiet.childrenKb));
        series["children"].push_back(quiet.children);
    }
    report(state, series);
    const std::string name = "BM_LaunchToFirstPaint/updater:" + std::to_string(state.range(0));
    printSpread(name.c_str(), series,
                {"instr_paint_ratio_to_login", "paint_ratio_to_login", "instr_ratio_to_login", "ratio_to_login",
                 "client_paint_Minstr", "plain_login_paint_Minstr", "client_Minstr", "plain_login_Minstr",
                 "client_paint_ms", "plain_login_paint_ms", "client_ms", "plain_login_ms",
                 "other_instr_paint_ratio_to_login", "other_paint_ratio_to_login", "other_instr_ratio_to_login",
                 "other_ratio_to_login"});
}

// The client signed in through its login form (the four demo accounts in turn, so no session of
// the iteration before is in the way): its resident memory once the portal page is in and the
// process went quiet, and its children's; then the same once a chat window is open (goal: the
// client under 150 MiB).
void BM_SignedInResidentMemory(benchmark::State& state) {
    MapWatcher& x = watcher();
    DemoFolder folder;
    QString why;
    if (!prepare(state, x, folder))
        return;
    const QList<QPair<QString, QString>> accounts = {{QStringLiteral("demo"), QStringLiteral("demo123")},
                                                     {QStringLiteral("zhang"), QStringLiteral("zhang123")},
                                                     {QStringLiteral("li"), QStringLiteral("li123")},
                                                     {QStringLiteral("wang"), QStringLiteral("wang123")}};
    // Whom each account then opens a chat with: someone else.
    const QList<QPair<QString, QString>> partners = {{QStringLiteral("zhang"), QStringLiteral("张三")},
                                                     {QStringLiteral("li"), QStringLiteral("李四")},
                                                     {QStringLiteral("wang"), QStringLiteral("王五")},
                                                     {QStringLiteral("zhang"), QStringLiteral("张三")}};
    Series series;
    int n = 0;
    for (auto _ : state) {
        const auto& [partnerSearch, partnerName] = partners[n % partners.size()];
        const auto& [user, password] = accounts[n++ % accounts.size()];
        Launch c;
        if (!launch(x, c, folder.Client(), {}, kClientTitle, folder.Environment(), &why)) {
            state.SkipWithError(why.toUtf8().constData());
            return;
        }
        waitQuiet(c.pid);
        const QString w = QString::number(c.window);
        // Only this sign-in's lines count: an account signs in again after the fourth iteration.
        const qsizetype logSeen = folder.Log().size();
        const auto logSince = [&] { return folder.Log().mid(logSeen); };
        QElapsedTimer t;
        t.start();
        // The user and password fields of the login form (emptied: the form remembers the last
        // user), then the sign-in button.
        xdotool({"mousemove", "--window", w, "140", "267", "click", "1"});
        xdotool({"key", "--window", w, "ctrl+a", "BackSpace"});
        xdotool({"type", "--window", w, "--delay", "30", user});
        xdotool({"mousemove", "--window", w, "140", "315", "click", "1"});
        xdotool({"key", "--window", w, "ctrl+a", "BackSpace"});
        xdotool({"type", "--window", w, "--delay", "30", password});
        xdotool({"mousemove", "--window", w, "140", "477", "click", "1"});
        const QRegularExpression oa(QStringLiteral("oa login accepted: %1 ").arg(user));
        const QRegularExpression im(QStringLiteral("udp type \\d+ login accepted: %1 ").arg(user));
        while (t.elapsed() < 60000 && !(oa.match(logSince()).hasMatch() && im.match(logSince()).hasMatch()))
            QThread::msleep(50);
        if (!oa.match(logSince()).hasMatch() || !im.match(logSince()).hasMatch()) {
            state.SkipWithError("the demo servers saw no sign-in from the client");
            return;
        }
        state.SetIterationTime(double(t.nsecsElapsed()) / 1e9);
        series["sign_in_ms"].push_back(double(t.nsecsElapsed()) / 1e6);
        waitQuiet(c.pid, 2000, 30000);
        if (!isRunning(c.pid)) {
            state.SkipWithError("the client ended after signing in");
            return;
        }
        const Memory m = memoryOf(c.pid);
        series["client_rss_MiB"].push_back(toMiB(m.ownKb));
        series["children_rss_MiB"].push_back(toMiB(m.childrenKb));
        series["children"].push_back(m.children);
        // Then one chat window open, as the person uses the client next.
        if (!openChatWith(c.pid, w, partnerSearch, partnerName)) {
            state.SkipWithError("no chat window opened from the search box");
            return;
        }
        waitQuiet(c.pid, 2000, 30000);
        const Memory chat = memoryOf(c.pid);
        series["chat_open_client_rss_MiB"].push_back(toMiB(chat.ownKb));
        series["chat_open_children_rss_MiB"].push_back(toMiB(chat.childrenKb));
    }
    report(state, series);
    printSpread("BM_SignedInResidentMemory", series, {"chat_open_client_rss_MiB", "client_rss_MiB", "sign_in_ms"});
}

BENCHMARK(BM_LaunchToFirstPaint)
    ->ArgName("updater")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SignedInResidentMemory)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // No window of its own: the bench only starts programs and reads the X server and /proc.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
