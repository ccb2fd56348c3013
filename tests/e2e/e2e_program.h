#pragma once

// What the tests of the real program share: a temporary copy of the program folder as installed,
// the demo servers of fake_oa_server on it, vantrelPro (xcb) started from it — or two of them,
// each with its own copy of the program folder and its own home, at the same servers — and
// xdotool to find their windows and to click and type into them. What the programs' browser pages
// show is read through the browser's remote debugging port, which each program is started with.

#include "e2e_support.h"
#include "support/devtools_wire.h"
#include "support/wait.h"

#include <QByteArray>
#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <optional>

namespace e2e {

// Why the tests of the real program cannot run here, or empty.
inline QString missingDisplay() {
    if (qgetenv("DISPLAY").isEmpty() || QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        return QStringLiteral("needs an X server (xvfb-run) and xdotool");
    return {};
}

// The screen's pixels in an area (e2e_screen.cpp, where the X headers cannot meet Qt's names).
QImage grabScreen(const QRect& area);

// The keycodes the X server holds down (e2e_screen.cpp).
QList<int> keysHeldDown();

// Keys for a window that may close on them (Alt+F4, Escape to a box), given the focus first and
// every event injected. Sent to the window by id, xdotool chooses for each event whether to inject
// it (the window has the focus) or send it to the window: the presses were injected, the window
// closed on them, and the releases went to a window that was gone. The keys stayed down in the
// X server, which repeated them to whichever window had the focus next: a program started later
// got Alt+F4 and ended at once.
inline void keysToClosingWindow(const QString& window, const QString& keys) {
    xdotool({"windowfocus", "--sync", window});
    xdotool({"key", keys});
}

// With VANTREL_SCREENSHOTS=<folder>, the area of the screen goes to <folder>/<name>.png.
inline void saveScreenshot(const QString& name, const QRect& area) {
    const QString folder = qEnvironmentVariable("VANTREL_SCREENSHOTS");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    grabScreen(area).save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// The log files a program of the folder `prog` wrote, each after its name: how a start that
// showed nothing ended.
inline QString programLogs(const QString& prog) {
    const QDir logs(prog + QStringLiteral("logs"));
    QString all;
    for (const QString& name : logs.entryList(QDir::Files, QDir::Name))
        all += name + QStringLiteral(":\n") + readAll(logs.filePath(name));
    return all.isEmpty() ? QStringLiteral("(none)") : all;
}

// A window of the test's own on the display (e2e_screen.cpp): four solid blocks, two by two, in
// colours no program draws, found again by their pixels in whatever shows the screen. `turn`
// moves each colour on to the next block, so a picture that follows the screen can be told from
// one that stood still.
inline QColor PatternColour(int turn, int block) {
    static const QColor colours[4] = {QColor(255, 0, 255), QColor(0, 255, 255), QColor(255, 255, 0),
                                      QColor(255, 128, 0)};
    return colours[(block + turn) % 4];
}

class PatternWindow {
public:
    // Shown at once, on top, at the place, in turn 0.
    explicit PatternWindow(const QRect& place);
    ~PatternWindow();
    PatternWindow(const PatternWindow&) = delete;
    PatternWindow& operator=(const PatternWindow&) = delete;

    bool IsShown() const { return m_window != 0; }
    const QRect& Place() const { return m_place; }
    void Paint(int turn);
    // Back on top: the programs' windows come up over it when they are raised.
    void Raise();

private:
    QRect m_place;
    void* m_display = nullptr;
    unsigned long m_window = 0;
};

// Where the picture shows the pattern window of that size in that turn, at its own scale: the
// top left of the pattern, or nothing. Each block is sampled well inside its edges, where a JPEG
// leaves solid colour alone.
inline std::optional<QPoint> findPattern(const QImage& picture, const QSize& size, int turn) {
    const int bw = size.width() / 2, bh = size.height() / 2, inset = 6;
    const QPoint samples[] = {
        {inset, inset}, {bw - inset, inset}, {inset, bh - inset}, {bw - inset, bh - inset}, {bw / 2, bh / 2}};
    const auto near = [](QRgb seen, const QColor& wanted) {
        return std::abs(qRed(seen) - wanted.red()) < 60 && std::abs(qGreen(seen) - wanted.green()) < 60 &&
               std::abs(qBlue(seen) - wanted.blue()) < 60;
    };
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y + size.height() <= image.height(); ++y)
        for (int x = 0; x + size.width() <= image.width(); ++x) {
            bool all = true;
            for (int block = 0; block < 4 && all; ++block) {
                const QPoint origin(x + (block % 2) * bw, y + (block / 2) * bh);
                const QColor wanted = PatternColour(turn, block);
                for (const QPoint& s : samples) {
                    const QPoint at = origin + s;
                    if (!near(image.pixel(at), wanted)) {
                        all = false;
                        break;
                    }
                }
            }
            if (all)
                return QPoint(x, y);
        }
    return std::nullopt;
}

// A shown top-level window: its id, title and place on the screen.
struct ShownWindow {
    QString id;
    QString name;
    QRect rect;
    bool isEmpty() const { return id.isEmpty(); }
};

inline QRect windowRect(const QString& id) {
    QRect r;
    for (const QByteArray& line : xdotool({"getwindowgeometry", "--shell", id}).split('\n')) {
        const QList<QByteArray> kv = line.split('=');
        if (kv.size() != 2)
            continue;
        const int v = kv[1].toInt();
        if (kv[0] == "X")
            r.moveLeft(v);
        else if (kv[0] == "Y")
            r.moveTop(v);
        else if (kv[0] == "WIDTH")
            r.setWidth(v);
        else if (kv[0] == "HEIGHT")
            r.setHeight(v);
    }
    return r;
}

// The shown windows of the process.
inline QList<ShownWindow> shownWindows(qint64 pid) {
    QList<ShownWindow> out;
    for (const QByteArray& id : xdotool({"search", "--onlyvisible", "--pid", QString::number(pid)}).split('\n')) {
        if (id.isEmpty())
            continue;
        const QString w = QString::fromLatin1(id);
        out << ShownWindow{w, QString::fromUtf8(xdotool({"getwindowname", w})), windowRect(w)};
    }
    return out;
}

// Waits for a shown window of the process that matches; it, or an empty one when none came.
inline ShownWindow waitForWindow(qint64 pid, const std::function<bool(const ShownWindow&)>& match,
                                 int timeoutMs = 20000) {
    ShownWindow found;
    testsupport::waitUntil(
        [&] {
            for (const ShownWindow& w : shownWindows(pid))
                if (match(w))
                    found = w;
            return !found.isEmpty();
        },
        timeoutMs);
    return found;
}

// Waits for a window of the process that is not among the ids it had before.
inline ShownWindow waitForNewWindow(qint64 pid, const QList<ShownWindow>& before, int timeoutMs = 20000) {
    return waitForWindow(
        pid,
        [&](const ShownWindow& w) {
            return std::none_of(before.begin(), before.end(), [&](const ShownWindow& b) { return b.id == w.id; });
        },
        timeoutMs);
}

inline bool waitGone(qint64 pid, const QString& id, int timeoutMs = 20000) {
    return testsupport::waitUntil(
        [&] {
            const QList<ShownWindow> shown = shownWindows(pid);
            return std::none_of(shown.begin(), shown.end(), [&](const ShownWindow& w) { return w.id == id; });
        },
        timeoutMs);
}

// A click at a point of the window, brought to the top first: the programs' windows overlap, and
// without a window manager the pointer reaches whichever lies on top.
inline void clickAt(const QString& window, const QPoint& at, int count = 1) {
    xdotool({"windowraise", window});
    xdotool({"mousemove", "--window", window, QString::number(at.x()), QString::number(at.y()), "click", "--repeat",
             QString::number(count), "--delay", "80", "1"});
}

// The browser's remote debugging protocol, as far as the tests use it: one script expression
// evaluated in one page over a WebSocket of its own.
namespace devtools {

using devtoolswire::httpGet;
using devtoolswire::takeFrame;
using devtoolswire::textFrame;

// One page's debugger over a WebSocket of its own: calls answered in turn, events passed over.
class PageSession {
public:
    PageSession(quint16 port, const QString& socketPath) {
        m_socket.connectToHost(QHostAddress::LocalHost, port);
        if (!m_socket.waitForConnected(5000))
            return;
        m_socket.write(QStringLiteral("GET %1 HTTP/1.1\r\nHost: 127.0.0.1:%2\r\nUpgrade: websocket\r\nConnection: "
                                      "Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                      "Sec-WebSocket-Version: 13\r\n\r\n")
                           .arg(socketPath)
                           .arg(port)
                           .toLatin1());
        while (!m_buffer.contains("\r\n\r\n")) {
            if (!m_socket.waitForReadyRead(5000))
                return;
            m_buffer += m_socket.readAll();
        }
        m_open = m_buffer.startsWith("HTTP/1.1 101");
        m_buffer.remove(0, m_buffer.indexOf("\r\n\r\n") + 4);
    }
    bool isOpen() const { return m_open; }

    // The call's result object, or nothing when it failed or no answer came.
    std::optional<QJsonObject> call(const QString& method, const QJsonObject& params = {}) {
        if (!m_open)
            return std::nullopt;
        const int id = ++m_lastId;
        const QJsonObject message{
            {QStringLiteral("id"), id}, {QStringLiteral("method"), method}, {QStringLiteral("params"), params}};
        m_socket.write(textFrame(QJsonDocument(message).toJson(QJsonDocument::Compact)));
        for (;;) {
            while (const std::optional<QByteArray> payload = takeFrame(m_buffer)) {
                const QJsonObject reply = QJsonDocument::fromJson(*payload).object();
                if (reply.value(QStringLiteral("id")).toInt() != id)
                    continue;
                if (!reply.contains(QStringLiteral("result")))
                    return std::nullopt;
                return reply.value(QStringLiteral("result")).toObject();
            }
            if (!m_socket.waitForReadyRead(5000))
                return std::nullopt;
            m_buffer += m_socket.readAll();
        }
    }

private:
    QTcpSocket m_socket;
    QByteArray m_buffer;
    bool m_open = false;
    int m_lastId = 0;
};

// The value of the expression (as text) in the page at the debugger address, or nothing.
inline std::optional<QString> evaluate(quint16 port, const QString& socketPath, const QString& expression) {
    PageSession session(port, socketPath);
    const std::optional<QJsonObject> result =
        session.call(QStringLiteral("Runtime.evaluate"),
                     {{QStringLiteral("expression"), expression}, {QStringLiteral("returnByValue"), true}});
    if (!result)
        return std::nullopt;
    const QJsonObject value = result->value(QStringLiteral("result")).toObject();
    if (!value.contains(QStringLiteral("value")))
        return std::nullopt;
    return value.value(QStringLiteral("value")).toVariant().toString();
}

// The faces the page drew the text of the element (the first one the selector finds) with, each
// with the number of glyphs it drew; empty when there is no such element.
inline QMap<QString, int> platformFonts(quint16 port, const QString& socketPath, const QString& selector) {
    QMap<QString, int> faces;
    PageSession session(port, socketPath);
    if (!session.call(QStringLiteral("DOM.enable")) || !session.call(QStringLiteral("CSS.enable")))
        return faces;
    const std::optional<QJsonObject> document =
        session.call(QStringLiteral("DOM.getDocument"), {{QStringLiteral("depth"), 0}});
    if (!document)
        return faces;
    const int root = document->value(QStringLiteral("root")).toObject().value(QStringLiteral("nodeId")).toInt();
    const std::optional<QJsonObject> found =
        session.call(QStringLiteral("DOM.querySelector"),
                     {{QStringLiteral("nodeId"), root}, {QStringLiteral("selector"), selector}});
    const int node = found ? found->value(QStringLiteral("nodeId")).toInt() : 0;
    if (node == 0)
        return faces;
    const std::optional<QJsonObject> fonts =
        session.call(QStringLiteral("CSS.getPlatformFontsForNode"), {{QStringLiteral("nodeId"), node}});
    if (!fonts)
        return faces;
    for (const QJsonValue& f : fonts->value(QStringLiteral("fonts")).toArray()) {
        const QJsonObject o = f.toObject();
        faces[o.value(QStringLiteral("familyName")).toString()] += o.value(QStringLiteral("glyphCount")).toInt();
    }
    return faces;
}

// The debugger paths of the pages whose address contains `page` or whose title is `page`.
inline QStringList pagePaths(quint16 port, const QString& page) {
    QStringList paths;
    const QJsonArray pages = QJsonDocument::fromJson(httpGet(port, QStringLiteral("/json"))).array();
    for (const QJsonValue& p : pages) {
        const QJsonObject o = p.toObject();
        if (o.value(QStringLiteral("type")).toString() != QLatin1String("page") ||
            (o.value(QStringLiteral("title")).toString() != page &&
             !o.value(QStringLiteral("url")).toString().contains(page)))
            continue;
        const QString address = o.value(QStringLiteral("webSocketDebuggerUrl")).toString();
        paths << address.mid(address.indexOf(QLatin1Char('/'), QStringLiteral("ws://").size()));
    }
    return paths;
}

// Each page the browser lists, as "title <url>" (a row's account of what it queried); a note
// instead when the list did not come.
inline QStringList pageList(quint16 port) {
    const QByteArray json = httpGet(port, QStringLiteral("/json"));
    if (json.isEmpty())
        return {QStringLiteral("(no answer to /json)")};
    QStringList listed;
    for (const QJsonValue& p : QJsonDocument::fromJson(json).array()) {
        const QJsonObject o = p.toObject();
        listed << QStringLiteral("%1 \"%2\" <%3>")
                      .arg(o.value(QStringLiteral("type")).toString(), o.value(QStringLiteral("title")).toString(),
                           o.value(QStringLiteral("url")).toString().left(120));
    }
    return listed;
}

// The expression's value in each of those pages.
inline QStringList evaluateInPages(quint16 port, const QString& page, const QString& expression) {
    QStringList values;
    for (const QString& path : pagePaths(port, page))
        if (const std::optional<QString> value = evaluate(port, path, expression))
            values << *value;
    return values;
}

// What platformFonts gives for the element in each of those pages.
inline QList<QMap<QString, int>> platformFontsInPages(quint16 port, const QString& page, const QString& selector) {
    QList<QMap<QString, int>> all;
    for (const QString& path : pagePaths(port, page))
        all << platformFonts(port, path, selector);
    return all;
}

} // namespace devtools

// The program folder copied into a temporary folder, the demo servers started on it (they write
// their addresses into its settings file) and logging into fake.log. Up to two clients: the
// second one gets a copy of the program folder of its own, pointed at the same servers as
// `./run.sh --second` does, so it has its own data folder and databases, and a home of its own.
class DemoProgram {
public:
    static constexpr int kClients = 2;

    DemoProgram() : m_log(m_work.path() + QStringLiteral("/fake.log")) {
        m_clients[0].folder = m_work.path();
        m_clients[1].folder = m_work.path() + QStringLiteral("/second");
        for (Slot& c : m_clients)
            c.prog = c.folder + QStringLiteral("/prog/");
    }
    ~DemoProgram() {
        for (Slot& c : m_clients) {
            c.process.kill();
            c.process.waitForFinished(5000);
        }
        m_server.terminate();
        m_server.waitForFinished(5000);
    }

    // The copy and the servers (with more of the servers' arguments); false when either failed.
    bool StartServers(const QStringList& serverArguments = {}) {
        if (!m_work.isValid() || !copyProgramFolder(Prog()))
            return false;
        m_server.start(binFolder() + QStringLiteral("fake_oa_server"),
                       QStringList{QStringLiteral("--program-folder"), Prog(), QStringLiteral("--log"), m_log} +
                           serverArguments);
        if (!m_server.waitForStarted(20000))
            return false;
        QByteArray out;
        return testsupport::waitUntil(
            [&] {
                out += m_server.readAllStandardOutput();
                return out.contains("ready");
            },
            30000);
    }

    // The second client's program folder, at the servers the first one uses; false when it failed.
    bool PrepareSecondFolder() {
        if (!copyProgramFolder(Prog(1)))
            return false;
        QProcess join;
        join.start(binFolder() + QStringLiteral("fake_oa_server"),
                   {QStringLiteral("--copy-servers"), Prog(), QStringLiteral("--program-folder"), Prog(1)});
        return join.waitForFinished(30000) && join.exitStatus() == QProcess::NormalExit && join.exitCode() == 0;
    }

    // Whether the clients started next open the browser's debugging port, which PageValues and
    // PageFonts read through. The benches turn it off: they measure the program as a person runs
    // it, and nobody's program serves that port.
    void SetDevTools(bool open) { m_devTools = open; }

    // The client (0 the first, 1 the second, whose folder PrepareSecondFolder made) on the xcb
    // platform with a home of its own and the browser's debugging port open on loopback; its
    // visible main window's id, or empty when none appeared or the program ended. `extra` adds to
    // the environment (an audio server, say).
    QString StartClient(int index = 0, const QProcessEnvironment& extra = {}) {
        Slot& c = m_clients[size_t(index)];
        QProcessEnvironment env = programEnvironment(c.folder);
        for (const QString& key : extra.keys())
            env.insert(key, extra.value(key));
        c.devToolsPort = 0;
        if (m_devTools) {
            QTcpServer probe;
            probe.listen(QHostAddress::LocalHost, 0);
            c.devToolsPort = probe.serverPort();
            env.insert(QStringLiteral("QTWEBENGINE_REMOTE_DEBUGGING"),
                       QStringLiteral("127.0.0.1:%1").arg(c.devToolsPort));
        }
        c.process.setProcessEnvironment(env);
        c.process.setProcessChannelMode(QProcess::MergedChannels);
        c.process.setStandardOutputFile(c.folder + QStringLiteral("/client.log"));
        c.process.start(c.prog + QStringLiteral("vantrelPro"), {});
        if (!c.process.waitForStarted(20000))
            return {};
        QByteArray window;
        testsupport::waitUntil(
            [&] {
                window = xdotool({"search", "--all", "--onlyvisible", "--pid", QString::number(c.process.processId()),
                                  "--name", QString::fromUtf8("聿川OA沃澜")})
                             .split('\n')
                             .value(0);
                // A program that ended shows no window.
                return !window.isEmpty() || c.process.state() == QProcess::NotRunning;
            },
            60000);
        return QString::fromLatin1(window);
    }

    // Types the account into the login form of window `w` and signs in.
    static void SignIn(const QString& w, const QString& user, const QString& password) {
        // The user and password fields of the login form, then the sign-in button. A program
        // started again shows the last user's name: each field is emptied first.
        xdotool({"mousemove", "--window", w, "140", "267", "click", "1"});
        xdotool({"key", "--window", w, "ctrl+a", "BackSpace"});
        xdotool({"type", "--window", w, "--delay", "30", user});
        xdotool({"mousemove", "--window", w, "140", "315", "click", "1"});
        xdotool({"key", "--window", w, "ctrl+a", "BackSpace"});
        xdotool({"type", "--window", w, "--delay", "30", password});
        xdotool({"mousemove", "--window", w, "140", "477", "click", "1"});
    }

    // Whether the servers' log came to hold the pattern within the time.
    bool LogShows(const QString& pattern, int timeoutMs = 60000) const {
        const QRegularExpression re(pattern);
        return testsupport::waitUntil([&] { return re.match(readAll(m_log)).hasMatch(); }, timeoutMs);
    }
    int LogCount(const QString& pattern) const { return int(readAll(m_log).count(QRegularExpression(pattern))); }

    // The expression's value in each page of the client whose address contains `page` or whose
    // title is `page`.
    QStringList PageValues(int index, const QString& page, const QString& expression) const {
        return devtools::evaluateInPages(m_clients[size_t(index)].devToolsPort, page, expression);
    }
    // The pages the client's browser lists, for a row's account of a failure.
    QStringList PageList(int index) const { return devtools::pageList(m_clients[size_t(index)].devToolsPort); }
    // Whether such a page's value came to satisfy the condition within the time.
    bool PageShows(int index, const QString& page, const QString& expression,
                   const std::function<bool(const QString&)>& condition, int timeoutMs = 20000) const {
        return testsupport::waitUntil(
            [&] {
                const QStringList values = PageValues(index, page, expression);
                return std::any_of(values.begin(), values.end(), condition);
            },
            timeoutMs);
    }

    // The faces each such page drew the element's text with.
    QList<QMap<QString, int>> PageFonts(int index, const QString& page, const QString& selector) const {
        return devtools::platformFontsInPages(m_clients[size_t(index)].devToolsPort, page, selector);
    }

    // The demo servers' process, which a bench may hold still for a while.
    qint64 ServerPid() const { return m_server.processId(); }
    const QString& Prog(int index = 0) const { return m_clients[size_t(index)].prog; }
    const QString& Log() const { return m_log; }
    QString WorkFolder() const { return m_work.path(); }
    QProcess& Client(int index = 0) { return m_clients[size_t(index)].process; }
    QString ClientLog(int index = 0) const {
        return readAll(m_clients[size_t(index)].folder + QStringLiteral("/client.log"));
    }

private:
    // One program: its folder below the temporary one, its copy of the program folder, its process.
    struct Slot {
        QString folder;
        QString prog;
        QProcess process;
        quint16 devToolsPort = 0;
    };
    QTemporaryDir m_work;
    QString m_log;
    QProcess m_server;
    std::array<Slot, kClients> m_clients;
    bool m_devTools = true;
};

// A test of the real program: skipped without an X server, else with the demo servers running.
class DemoTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const QString why = missingDisplay(); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        ASSERT_TRUE(demo.StartServers());
    }
    DemoProgram demo;
};

} // namespace e2e
