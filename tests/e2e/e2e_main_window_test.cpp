// The main window's controls in the real program: fake_oa_server and one vantrelPro (xcb) from a
// copy of the program folder, signed in by typing into the login form. Each row clicks a button
// of the header, the tool bar or the bottom bar at its place, or picks an item of the main menu
// with the keyboard, and waits for what it opens: a window of the program, a page call of the
// portal (the demo portal asks for "/vantrel/default/call/<operation>[/<module>]", which the log
// shows) or a request to the servers. Each row then closes what it opened. The last rows restart
// the program (switch user, sign in again) and end it from the menu.
// With VANTREL_SCREENSHOTS=<folder> the screen is saved after each row's effect.

#include "core/cpp_sqlite3.h"
#include "core/qn_sqlite.h"
#include "core/note_record.h"
#include "e2e_support.h"
#include "core/qn_utility_language.h"
#include "core/setup_data.h"
#include "skin/theme_images.h"
#include "support/wait.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <algorithm>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/prctl.h>

using e2e::binFolder;
using e2e::readAll;
using e2e::xdotool;
using testsupport::waitUntil;

namespace {

// What a window manager's close button does: asks the window to close (WM_DELETE_WINDOW).
bool closeLikeAWindowManager(qulonglong window);
// The screen as it is shown.
QImage grabScreen();

const QString kMainTitle = QString::fromUtf8("聿川OA沃澜");

struct Win {
    qulonglong id = 0;
    QString name;
    QRect rect;
    qint64 pid = 0;
};

Win describe(qulonglong id) {
    Win w;
    w.id = id;
    w.name = QString::fromUtf8(xdotool({"getwindowname", QString::number(id)}));
    w.pid = xdotool({"getwindowpid", QString::number(id)}).toLongLong();
    int x = 0, y = 0, width = 0, height = 0;
    for (const QByteArray& line : xdotool({"getwindowgeometry", "--shell", QString::number(id)}).split('\n')) {
        const QList<QByteArray> kv = line.split('=');
        if (kv.size() != 2)
            continue;
        const int v = kv[1].toInt();
        if (kv[0] == "X")
            x = v;
        else if (kv[0] == "Y")
            y = v;
        else if (kv[0] == "WIDTH")
            width = v;
        else if (kv[0] == "HEIGHT")
            height = v;
    }
    w.rect = QRect(x, y, width, height);
    return w;
}

// The visible top-level windows of the program's processes (one or, while it restarts, two).
QList<Win> visibleWindows() {
    QList<Win> out;
    for (const QByteArray& id : xdotool({"search", "--onlyvisible", "--classname", "vantrelPro"}).split('\n'))
        if (!id.isEmpty())
            out << describe(id.toULongLong());
    return out;
}

// The signed-in main window (300 wide at first; the login window is 281 wide), of `pid` when given.
std::optional<Win> mainWindow(qint64 pid = 0, bool signedIn = true) {
    for (const Win& w : visibleWindows())
        if (w.name == kMainTitle && (!pid || w.pid == pid) && (w.rect.width() == 281) != signedIn)
            return w;
    return std::nullopt;
}

// Waits for a shown window that matches; it, or nothing when none came.
std::optional<Win> waitForWindow(const std::function<bool(const Win&)>& match, int ms) {
    std::optional<Win> found;
    waitUntil(
        [&] {
            for (const Win& w : visibleWindows())
                if (match(w))
                    found = w;
            return found.has_value();
        },
        ms);
    return found;
}

// Waits until the window is no longer shown.
bool waitGone(qulonglong id, int ms = 10000) {
    return waitUntil(
        [&] {
            for (const Win& w : visibleWindows())
                if (w.id == id)
                    return false;
            return true;
        },
        ms);
}

// The processes below `pid` (children, theirs, ...) whose name starts with the browser engine's
// helper program; ended ones still waiting to be reaped count as gone.
QList<qint64> engineProcessesOf(qint64 pid) {
    QHash<qint64, qint64> parent;
    QHash<qint64, QString> name;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 p = entry.toLongLong(&number);
        if (!number)
            continue;
        const QString stat = readAll(QStringLiteral("/proc/%1/stat").arg(p));
        const qsizetype open = stat.indexOf(QLatin1Char('(')), close = stat.lastIndexOf(QLatin1Char(')'));
        if (open < 0 || close < open)
            continue;
        const QStringList fields = stat.mid(close + 2).split(QLatin1Char(' '));
        if (fields.value(0) == QLatin1String("Z"))
            continue;
        parent[p] = fields.value(1).toLongLong();
        name[p] = stat.mid(open + 1, close - open - 1);
    }
    QList<qint64> below;
    for (auto it = parent.cbegin(); it != parent.cend(); ++it) {
        if (!name[it.key()].startsWith(QLatin1String("QtWebEngine")))
            continue;
        for (qint64 up = it.value(), steps = 0; up > 1 && steps < 64; up = parent.value(up, 0), ++steps)
            if (up == pid) {
                below << it.key();
                break;
            }
    }
    return below;
}

// Whether the process exists and has not ended (a zombie has ended).
bool processRuns(qint64 pid) {
    const QString stat = readAll(QStringLiteral("/proc/%1/stat").arg(pid));
    return !stat.isEmpty() && stat.mid(stat.lastIndexOf(QLatin1Char(')')) + 2, 1) != QLatin1String("Z");
}

void clickAt(const Win& w, const QPoint& p) {
    xdotool(
        {"mousemove", "--window", QString::number(w.id), QString::number(p.x()), QString::number(p.y()), "click", "1"});
}

// Opens the settings from the bottom bar's button; the settings window, or nothing. `before` gets
// every window shown until then, the settings included.
std::optional<Win> openSettings(const Win& main, QSet<qulonglong>& before) {
    for (const Win& w : visibleWindows())
        before.insert(w.id);
    clickAt(main, QPoint(main.rect.width() - 85, main.rect.height() - 20));
    const std::optional<Win> settings =
        waitForWindow([&](const Win& w) { return !before.contains(w.id) && w.rect.size() == QSize(530, 470); }, 20000);
    if (settings)
        before.insert(settings->id);
    return settings;
}

void shoot(const QString& name) {
    const QString folder = qEnvironmentVariable("VANTREL_SCREENSHOTS");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    grabScreen().save(folder + QStringLiteral("/main-window-%1.png").arg(name));
}

// How a row closes what it opened: Escape in it, its caption's close button, or the window
// manager's close (for the stand-in windows that have no caption of their own).
enum class Reset { None, Escape, CaptionClose, WindowManagerClose, CloseButton };

struct Row {
    Row(QString n, std::function<QPoint(const QSize&)> a, int item = -1, QString log = {},
        std::function<bool(const Win&)> w = {}, Reset r = Reset::None, std::function<bool(const QImage&)> s = {},
        std::function<QPoint(const QSize&)> c = {}, std::function<void(const Win&)> d = {})
        : name(std::move(n)), at(std::move(a)), menuItem(item), logLine(std::move(log)), window(std::move(w)), reset(r),
          shows(std::move(s)), closeAt(std::move(c)), during(std::move(d)) {}
    QString name;
    // Where to click, from the main window's size; or the main menu's item (0-based, without
    // separators) when menuItem is 0 or more.
    std::function<QPoint(const QSize&)> at;
    int menuItem = -1;
    // A log line that appears once more than before.
    QString logLine;
    // A new window that appears, and how it is closed again.
    std::function<bool(const Win&)> window;
    Reset reset = Reset::None;
    // What the window shows once drawn (its picture on the screen), and where its own close
    // button lies (Reset::CloseButton), from its size.
    std::function<bool(const QImage&)> shows;
    std::function<QPoint(const QSize&)> closeAt;
    // What the row does in the window it opened before closing it.
    std::function<void(const Win&)> during;
};

// Whether every tenth pixel of the picture is the one colour: nothing drawn on it.
bool uniform(const QImage& image) {
    if (image.isNull())
        return true;
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); y += 10)
        for (int x = 0; x < image.width(); x += 10)
            if (image.pixel(x, y) != first)
                return false;
    return true;
}

// The number of different colours among every fourth pixel of the picture.
int colours(const QImage& image) {
    QSet<QRgb> seen;
    for (int y = 0; y < image.height(); y += 4)
        for (int x = 0; x < image.width(); x += 4)
            seen.insert(image.pixel(x, y));
    return int(seen.size());
}

class Program {
public:
    bool start() {
        if (!work.isValid())
            return false;
        prog = work.path() + QStringLiteral("/prog/");
        if (!e2e::copyProgramFolder(prog))
            return false;
        // The update check asks the server only when an updater lies beside the program.
        QFile updater(prog + QStringLiteral("QnUpdate"));
        if (!updater.open(QIODevice::WriteOnly))
            return false;
        updater.close();
        log = work.path() + QStringLiteral("/fake.log");
        server.setProgram(binFolder() + QStringLiteral("fake_oa_server"));
        server.setArguments({QStringLiteral("--program-folder"), prog, QStringLiteral("--log"), log});
        server.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
        server.start();
        if (!server.waitForStarted(20000))
            return false;
        QByteArray out;
        if (!waitUntil(
                [&] {
                    out += server.readAllStandardOutput();
                    return out.contains("ready");
                },
                30000))
            return false;
        CSetupData setup;
        if (setup.Load(prog + QStringLiteral("VantrelSetupFile.QN")) != 1)
            return false;
        oaServer = setup.GetOAServerUrl();
        // The organisation names a microblog; its site is the OA server's.
        if (!CQNUtility::WriteIniValue(prog + QStringLiteral("setting.ini"), QStringLiteral("Setting"),
                                       QStringLiteral("AboutBlogUrl"), kBlog))
            return false;
        // The demo serves the weather: its button opens the weather pop-up.
        setup.m_showWeather = 1;
        // The folder choosers of the settings open here, and new folders are made here.
        files = work.path() + QStringLiteral("/files");
        if (!QDir().mkpath(files))
            return false;
        setup.m_fileFolder = files;
        setup.Save(prog + QStringLiteral("VantrelSetupFile.QN"));

        // The desktop's opener finds no viewer, as on a desktop without one for text files; it
        // notes what it was asked to open.
        opened = work.path() + QStringLiteral("/opened.log");
        const QString path = e2e::recordingOpenerPath(work.path() + QStringLiteral("/bin/"), opened);
        if (path.isEmpty())
            return false;
        QProcessEnvironment environment = e2e::programEnvironment(work.path());
        environment.insert(QStringLiteral("PATH"), path);
        client.setProcessEnvironment(environment);
        // Into a file, not a pipe: the programs it starts again write there too, and a pipe whose
        // reader went with the first program would end them.
        client.setProcessChannelMode(QProcess::MergedChannels);
        client.setStandardOutputFile(work.path() + QStringLiteral("/client.log"));
        client.start(prog + QStringLiteral("vantrelPro"), {});
        return client.waitForStarted(20000);
    }

    ~Program() {
        // The restarted programs are not children of this process: they go by their windows' ids.
        for (const Win& w : visibleWindows())
            if (w.pid > 0 && w.pid != client.processId())
                ::kill(pid_t(w.pid), SIGKILL);
        client.kill();
        client.waitForFinished(5000);
        server.terminate();
        server.waitForFinished(5000);
    }

    int count(const QString& pattern) const { return int(readAll(log).count(QRegularExpression(pattern))); }
    bool waitForMore(const QString& pattern, int before, int ms = 30000) const {
        return waitUntil([&] { return count(pattern) > before; }, ms);
    }

    // Types the demo account into the login form of the program `pid` (any when 0) and waits for
    // the signed-in main window; the main window or nothing.
    std::optional<Win> signIn(qint64 pid = 0) {
        std::optional<Win> login;
        if (!waitUntil([&] { return (login = mainWindow(pid, false)).has_value(); }, 60000))
            return std::nullopt;
        const int accepted = count(QStringLiteral("udp type 1 login accepted: demo"));
        const QString w = QString::number(login->id);
        // A program started again shows the last user's name: each field is emptied first.
        xdotool({"windowfocus", "--sync", w});
        for (const auto& [y, text] : {std::pair{"267", "demo"}, std::pair{"315", "demo123"}}) {
            xdotool({"mousemove", "--window", w, "140", y, "click", "1"});
            xdotool({"key", "ctrl+a", "BackSpace"});
            xdotool({"type", "--delay", "30", text});
        }
        xdotool({"mousemove", "--window", w, "140", "477", "click", "1"});
        // The messaging login starts once the main view is open.
        if (!waitForMore(QStringLiteral("udp type 1 login accepted: demo"), accepted, 60000))
            return std::nullopt;
        std::optional<Win> main;
        if (!waitUntil([&] { return (main = mainWindow(login->pid)).has_value(); }, 30000))
            return std::nullopt;
        // The portal page has loaded and drawn its tree once it asks for the online users and its
        // blue bar shows: only then is the main view done changing (a menu opened before would
        // close again). Until then the panel is watched: it must never be a blank white sheet.
        const int online = count(QStringLiteral("http GET /vantrel/api/online "));
        bool whiteBefore = false;
        if (!waitUntil(
                [&] {
                    const QImage screen = grabScreen();
                    const QImage now = screen.copy(QRect(main->rect.x() + 10, main->rect.y() + 150,
                                                         main->rect.width() - 20, main->rect.height() - 200));
                    // One white look is the browser between a page's commit and its first frame
                    // (the demo portal's own background is white); a panel still white at the
                    // next look is what a person would see as blank.
                    const bool white = uniform(now) && now.pixel(0, 0) == qRgb(255, 255, 255);
                    if (white && whiteBefore && !blankPanelSeen) {
                        blankPanelSeen = true;
                        if (!qEnvironmentVariableIsEmpty("VANTREL_SCREENSHOTS"))
                            screen.save(qEnvironmentVariable("VANTREL_SCREENSHOTS") +
                                        QStringLiteral("/main-window-blank-panel.png"));
                    }
                    whiteBefore = white;
                    const QColor bar = now.pixelColor(0, 10);
                    return count(QStringLiteral("http GET /vantrel/api/online ")) > online && bar.blue() > 150 &&
                           bar.red() < 120;
                },
                60000))
            return std::nullopt;
        return main;
    }

    // The lines the desktop's opener was asked to open so far.
    QStringList openedLines() const { return readAll(opened).split(QLatin1Char('\n'), Qt::SkipEmptyParts); }

    static inline const QString kBlog = QStringLiteral("https://blog.example.test/org");
    bool blankPanelSeen = false;

    QTemporaryDir work;
    QString prog, log, files, opened, oaServer;
    QProcess server, client;
};

QString call(const QString& operation) {
    return QStringLiteral("http GET /vantrel/default/call/") + operation + QStringLiteral(" ");
}

// Runs one row against the main window `main`; failures are reported with the row's name.
void runRow(Program& p, const Win& main, const Row& row) {
    SCOPED_TRACE(row.name.toStdString());
    QSet<qulonglong> before;
    for (const Win& w : visibleWindows())
        before.insert(w.id);
    const int logBefore = row.logLine.isEmpty() ? 0 : p.count(row.logLine);

    if (row.menuItem < 0) {
        clickAt(main, row.at(main.rect.size()));
    } else {
        clickAt(main, QPoint(20, main.rect.height() - 20));
        const std::optional<Win> menu = waitForWindow(
            [&](const Win& w) { return !before.contains(w.id) && w.rect.height() > 250 && w.rect.width() < 300; },
            10000);
        ASSERT_TRUE(menu) << "the main menu did not open";
        for (int i = 0; i <= row.menuItem; ++i)
            xdotool({"key", "Down"});
        if (row.name.startsWith(QLatin1String("menu: language"))) {
            // Into the submenu: its first language, the Chinese file's.
            xdotool({"key", "Right"});
            xdotool({"key", "Home"});
        }
        xdotool({"key", "Return"});
        EXPECT_TRUE(waitGone(menu->id)) << "the menu stayed open";
    }

    if (!row.logLine.isEmpty()) {
        EXPECT_TRUE(p.waitForMore(row.logLine, logBefore)) << "no \"" << row.logLine.toStdString() << "\" in the log";
    }
    std::optional<Win> opened;
    if (row.window) {
        opened = waitForWindow([&](const Win& w) { return !before.contains(w.id) && row.window(w); }, 20000);
        EXPECT_TRUE(opened) << "no window opened";
    }
    if (opened && row.shows) {
        // Shot once drawn: what the window shows, not a blank sheet.
        if (!waitUntil([&] { return row.shows(grabScreen().copy(opened->rect)); }, 20000)) {
            // What may have covered it, or where it went: every shown window of the program.
            std::string shown;
            for (const Win& w : visibleWindows())
                shown += " \"" + w.name.toStdString() + "\" " + std::to_string(w.rect.x()) + "," +
                         std::to_string(w.rect.y()) + " " + std::to_string(w.rect.width()) + "x" +
                         std::to_string(w.rect.height()) + ";";
            ADD_FAILURE() << "the window does not show its content; shown:" << shown;
        }
    }
    shoot(row.name.section(QLatin1Char(':'), 1).trimmed().replace(QLatin1Char(' '), QLatin1Char('-')));
    if (opened && row.during)
        row.during(*opened);
    if (!opened || row.reset == Reset::None)
        return;

    const QString id = QString::number(opened->id);
    switch (row.reset) {
    case Reset::None:
        break;
    case Reset::Escape:
        xdotool({"windowfocus", "--sync", id});
        xdotool({"key", "Escape"});
        break;
    case Reset::CaptionClose:
        clickAt(*opened, QPoint(opened->rect.width() - 21, 8));
        break;
    case Reset::WindowManagerClose:
        closeLikeAWindowManager(opened->id);
        break;
    case Reset::CloseButton:
        clickAt(*opened, row.closeAt(opened->rect.size()));
        break;
    }
    EXPECT_TRUE(waitGone(opened->id)) << "what the row opened did not close";
}

TEST(E2eMainWindow, EachControlOfTheMainWindowReachesWhatItOpens) {
    if (qgetenv("DISPLAY").isEmpty() || QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        GTEST_SKIP() << "needs an X server (xvfb-run) and xdotool";
    Program p;
    ASSERT_TRUE(p.start());
    std::optional<Win> main = p.signIn(p.client.processId());
    ASSERT_TRUE(main) << readAll(p.log).toStdString()
                      << readAll(p.work.path() + QStringLiteral("/client.log")).toStdString();
    const QRect screen = [] {
        const QList<QByteArray> wh = xdotool({"getdisplaygeometry"}).split(' ');
        return QRect(0, 0, wh.value(0).toInt(), wh.value(1).toInt());
    }();
    EXPECT_FALSE(p.blankPanelSeen) << "the main panel was a blank white sheet while the portal loaded";
    // The window's own cache asked for the signed-in user's picture.
    EXPECT_TRUE(waitUntil([&] { return p.count(QStringLiteral("http GET /vantrel/api/photo/UID/1000/")) > 0; }));
    shoot(QStringLiteral("signed-in"));

    // A dialog of its own (tooltips and menus have no title of their own).
    const auto dialog = [](const Win& w) {
        return !w.name.isEmpty() && w.name != QLatin1String("vantrelPro") && w.name != kMainTitle;
    };
    const auto sized = [](int w, int h) { return [w, h](const Win& win) { return win.rect.size() == QSize(w, h); }; };
    const auto onScreen = [screen](int w, int h) {
        return [screen, w, h](const Win& win) { return win.rect.size() == QSize(w, h) && screen.contains(win.rect); };
    };
    const auto menuPopup = [](const Win& w) { return w.rect.height() >= 50 && w.rect.height() < 150; };
    // The message manager's tree (left of the history, below its band) lists the directory.
    const auto managerShowsTree = [](const QImage& shot) { return !uniform(shot.copy(1, 90, 200, 200)); };
    const auto module = [](const char* name) { return call(QStringLiteral("show_module/") + QLatin1String(name)); };

    const QList<Row> rows = {
        // The header.
        {"header: mail counter", [](QSize) { return QPoint(30, 99); }, -1, module("email")},
        {"header: message counter", [](QSize) { return QPoint(85, 99); }, -1,
         QStringLiteral("http GET /vantrel/default/notification "),
         [](const Win& w) { return w.name == QString::fromUtf8("通知中心"); }, Reset::CaptionClose},
        {"header: mass message", [](QSize) { return QPoint(126, 99); }, -1, module("group_msg")},
        {"header: OA main page", [](QSize s) { return QPoint(s.width() - 16, 99); }, -1, module("index")},
        {"header: avatar", [](QSize) { return QPoint(30, 50); }, -1, module("person_info")},
        {"header: status", [](QSize) { return QPoint(61, 76); }, -1, {}, menuPopup, Reset::Escape},
        // The weather pop-up beside the window, the demo's four days drawn in it, titled in the
        // program's language.
        {"header: weather",
         [](QSize s) { return QPoint(s.width() - 30, 54); },
         -1,
         {},
         [](const Win& w) { return w.rect.size() == QSize(300, 240) && w.name == QLatin1String("Weather"); },
         Reset::WindowManagerClose,
         [](const QImage& shot) { return !uniform(shot) && colours(shot) > 24; }},
        // The skin chooser: its framed window in the screen's middle, the blue title band drawn and
        // the page's skins (eight pictures, 24 colours) inside; its close button hides it.
        {"header: skin",
         [](QSize s) { return QPoint(s.width() - 104, 11); },
         -1,
         {},
         [screen](const Win& w) {
             return w.rect.size() == QSize(380, 339) && qAbs(w.rect.center().x() - screen.center().x()) <= 1;
         },
         Reset::CloseButton,
         [](const QImage& shot) {
             if (uniform(shot))
                 return false;
             const QColor band = shot.pixelColor(100, 30);
             return band.blue() > 150 && band.red() < 120 && colours(shot.copy(38, 63, 380 - 68, 339 - 103)) > 24;
         },
         [](QSize s) { return QPoint(s.width() - 31, 29); }},
        // The bottom bar.
        // The connection status box: its rows on their light fill; its one button closes it.
        {"bar: connection",
         [](QSize s) { return QPoint(s.width() - 17, s.height() - 20); },
         -1,
         {},
         [](const Win& w) { return w.name == QString::fromUtf8("即时通讯状态"); },
         Reset::CloseButton,
         [](const QImage& shot) { return shot.pixelColor(10, 70) == QColor(232, 234, 242) && !uniform(shot); },
         [](QSize s) { return QPoint(180, s.height() - 20); }},
        {"bar: message manager",
         [](QSize s) { return QPoint(s.width() - 51, s.height() - 20); },
         -1,
         {},
         sized(760, 540),
         Reset::CaptionClose,
         managerShowsTree},
        {"bar: settings",
         [](QSize s) { return QPoint(s.width() - 85, s.height() - 20); },
         -1,
         {},
         onScreen(530, 470),
         Reset::CaptionClose},
        {"bar: help", [](QSize s) { return QPoint(s.width() - 117, s.height() - 20); }, -1, module("help")},
        {"bar: new note",
         [](QSize s) { return QPoint(s.width() - 150, s.height() - 20); },
         -1,
         {},
         sized(262, 295),
         Reset::WindowManagerClose},
        {"bar: main menu",
         [](QSize s) { return QPoint(20, s.height() - 20); },
         -1,
         {},
         [](const Win& w) { return w.rect.height() > 250; },
         Reset::Escape},
        // The main menu, item by item.
        {"menu: online help", nullptr, 1, module("help")},
        // The backup notes go to the desktop's opener; where it finds no viewer, a box says where
        // the notes lie. Its OK closes it.
        {"menu: backing up your data",
         nullptr,
         2,
         {},
         [](const Win& w) { return w.name == QLatin1String("Message"); },
         Reset::CloseButton,
         [](const QImage& shot) { return !uniform(shot.copy(2, 52, shot.width() - 4, shot.height() - 94)); },
         [](QSize s) { return QPoint(s.width() - 122, s.height() - 20); }},
        {"menu: check for updates", nullptr, 3, QStringLiteral("http GET /vantrel/api/update/FILE_NAME/update.ini "),
         dialog, Reset::CaptionClose},
        {"menu: message manager", nullptr, 5, {}, sized(760, 540), Reset::CaptionClose, managerShowsTree},
        {"menu: mass message", nullptr, 6, module("group_msg")},
        {"menu: settings", nullptr, 7, {}, onScreen(530, 470), Reset::CaptionClose},
        {"menu: reconnect messaging", nullptr, 9, QStringLiteral("udp type 1 login accepted: demo")},
        {"menu: reconnect OA", nullptr, 10, QStringLiteral("http GET /vantrel/default/login ")},
        // The about box, in the program's language (English here): the logo drawn at (240, 55) and
        // the name line beside it. Its site link hands the desktop's opener the OA server's
        // address, its microblog link the address the settings name, each once; OK closes it.
        {"menu: about",
         nullptr,
         12,
         {},
         [](const Win& w) { return w.name == QLatin1String("About vantrelPro"); },
         Reset::CloseButton,
         [](const QImage& shot) {
             const QColor logo = shot.pixelColor(250, 100);
             return logo.blue() > 150 && logo.red() < 120 && !uniform(shot.copy(20, 72, 200, 20));
         },
         [](QSize s) { return QPoint(s.width() - 52, s.height() - 20); },
         [&p](const Win& box) {
             ASSERT_TRUE(QUrl(p.oaServer).scheme().startsWith(QLatin1String("http"))) << p.oaServer.toStdString();
             const struct {
                 const char* what;
                 QPoint at; // the link's middle, right of the website line's label
                 QString address;
             } links[] = {{"site", QPoint(160, 186), p.oaServer}, {"microblog", QPoint(290, 186), Program::kBlog}};
             for (const auto& link : links) {
                 SCOPED_TRACE(link.what);
                 const QStringList before = p.openedLines();
                 clickAt(box, link.at);
                 EXPECT_TRUE(waitUntil([&] { return p.openedLines().size() > before.size(); }, 20000))
                     << "the opener was asked for nothing";
                 const QStringList asked = p.openedLines().mid(before.size());
                 ASSERT_EQ(asked.size(), 1) << asked.join(QLatin1Char(' ')).toStdString();
                 EXPECT_EQ(QUrl(asked.front()).adjusted(QUrl::StripTrailingSlash),
                           QUrl(link.address).adjusted(QUrl::StripTrailingSlash))
                     << asked.front().toStdString();
             }
         }},
        // Once more after the about box: each command from the menu runs after the menu has let go
        // of its key press, so the boxes' own loops never free the menu under it.
        {"menu: message manager after the about box",
         nullptr,
         5,
         {},
         sized(760, 540),
         Reset::CaptionClose,
         managerShowsTree},
    };
    const QString accepted = QStringLiteral("udp type 1 login accepted: demo ");
    for (const Row& row : rows) {
        const int portals = p.count(QStringLiteral("http GET /vantrel/default/portal "));
        const int logins = p.count(accepted);
        const int online = p.count(QStringLiteral("http GET /vantrel/api/online "));
        runRow(p, *main, row);
        if (row.name == QLatin1String("menu: reconnect OA")) {
            // The page signs in again and reports the user: the window is the main view again, and
            // the messaging session signs in once: one reconnect, one login.
            EXPECT_TRUE(p.waitForMore(QStringLiteral("http GET /vantrel/default/portal "), portals));
            EXPECT_TRUE(waitUntil([&] { return mainWindow(p.client.processId()).has_value(); }, 30000));
            EXPECT_TRUE(p.waitForMore(accepted, logins)) << "the messaging session did not sign in again";
            // The portal asks for the online users once the messaging login is through; any second
            // login would have been sent with the first, well before that.
            EXPECT_TRUE(p.waitForMore(QStringLiteral("http GET /vantrel/api/online "), online));
            EXPECT_EQ(p.count(accepted), logins + 1) << "the reconnect signed in more than once";
        }
        if (row.name == QLatin1String("menu: backing up your data")) {
            EXPECT_TRUE(
                readAll(p.opened).split(QLatin1Char('\n')).contains(p.prog + QString::fromUtf8("手工备份恢复说明.txt")))
                << "the opener was not asked for the notes beside the program";
        }
        ASSERT_EQ(p.client.state(), QProcess::Running)
            << "the program ended at \"" << row.name.toStdString() << "\":\n"
            << readAll(p.work.path() + QStringLiteral("/client.log")).right(4000).toStdString();
    }

    // The counters keep the counts the OA server gave when a poll gets no answer: the notification
    // centre's window closing polls them, and the server is stopped meanwhile (its listening socket
    // takes the request, and answers it only once it runs again, after the poll gave up).
    {
        SCOPED_TRACE("header: counters without an answer");
        // The two counts right of their pictures (whose look follows the pointer and the click;
        // the window's left edge, which the notification centre covered, is painted again only
        // once the poll is over).
        const QRect countA = QRect(34, 85, 24, 28).translated(main->rect.topLeft());
        const QRect countB = QRect(90, 85, 22, 28).translated(main->rect.topLeft());
        const auto counts = [&] {
            const QImage screen = grabScreen();
            return std::pair{screen.copy(countA), screen.copy(countB)};
        };
        xdotool({"mousemove", "0", "0"});
        std::pair<QImage, QImage> shown;
        waitUntil(
            [&] {
                const auto now = counts();
                const bool settled = now == shown;
                shown = now;
                return settled;
            },
            5000);
        QSet<qulonglong> before;
        for (const Win& w : visibleWindows())
            before.insert(w.id);
        clickAt(*main, QPoint(85, 99));
        const std::optional<Win> centre =
            waitForWindow([&](const Win& w) { return !before.contains(w.id) && w.name == QString::fromUtf8("通知中心"); },
                          20000);
        ASSERT_TRUE(centre) << "the message counter opened no notification centre";
        const int polls = p.count(QStringLiteral("http GET /vantrel/api/count/"));
        ::kill(pid_t(p.server.processId()), SIGSTOP);
        clickAt(*centre, QPoint(centre->rect.width() - 21, 8));
        xdotool({"mousemove", "0", "0"});
        EXPECT_TRUE(waitGone(centre->id));
        const bool changed = waitUntil([&] { return counts() != shown; }, 6000);
        ::kill(pid_t(p.server.processId()), SIGCONT);
        shoot(QStringLiteral("counters-without-an-answer"));
        EXPECT_FALSE(changed) << "the counters dropped their counts";
        EXPECT_TRUE(p.waitForMore(QStringLiteral("http GET /vantrel/api/count/"), polls)) << "no poll was made";
    }

    // The skin chooser's colours: a click on the swatch of a colour paints the main window in that
    // very colour; a picture skin brings the picture back.
    {
        SCOPED_TRACE("header: skin colours");
        const auto chooser = [&] {
            QSet<qulonglong> before;
            for (const Win& w : visibleWindows())
                before.insert(w.id);
            clickAt(*main, QPoint(main->rect.width() - 104, 11));
            return waitForWindow(
                [&](const Win& w) { return !before.contains(w.id) && w.rect.size() == QSize(380, 339); }, 20000);
        };
        // Where the main window shows its skin: the band between the counters and the search box.
        const QPoint header(main->rect.x() + 200, main->rect.y() + 108);
        for (const int skin : {25, 20, 9, 31}) {
            SCOPED_TRACE(skin);
            const QColor colour = ThemeColor(skin);
            const std::optional<Win> popup = chooser();
            ASSERT_TRUE(popup) << "no skin chooser";
            // The swatch (20 x 20) that shows the colour, found once the page is drawn: its first
            // pixel of that colour, whose corner may be rounded off.
            QPoint swatch;
            EXPECT_TRUE(waitUntil(
                [&] {
                    const QImage page = grabScreen().copy(popup->rect.adjusted(38, 63, -30, -40));
                    for (int y = 0; y + 8 < page.height(); ++y)
                        for (int x = 0; x + 8 < page.width(); ++x)
                            if (page.pixelColor(x, y) == colour && page.pixelColor(x + 8, y + 8) == colour) {
                                swatch = QPoint(38 + x, 63 + y);
                                return true;
                            }
                    return false;
                },
                20000))
                << "no swatch shows " << colour.name().toStdString();
            if (swatch.isNull()) {
                shoot(QStringLiteral("skin-%1-no-swatch").arg(skin));
            } else {
                clickAt(*popup, swatch + QPoint(8, 8));
                EXPECT_TRUE(waitUntil([&] { return grabScreen().pixelColor(header) == colour; }, 20000))
                    << "the main window is " << grabScreen().pixelColor(header).name().toStdString() << ", not "
                    << colour.name().toStdString();
                shoot(QStringLiteral("skin-%1").arg(skin));
            }
            clickAt(*popup, QPoint(popup->rect.width() - 31, 29));
            EXPECT_TRUE(waitGone(popup->id)) << "the chooser stayed";
        }
        // The first picture skin (the page's first picture), the look the program had.
        const std::optional<Win> popup = chooser();
        ASSERT_TRUE(popup) << "no skin chooser";
        clickAt(*popup, QPoint(38 + 41, 63 + 33));
        EXPECT_TRUE(waitUntil([&] { return grabScreen().pixelColor(header) != ThemeColor(31); }, 20000))
            << "the picture skin did not come back";
        clickAt(*popup, QPoint(popup->rect.width() - 31, 29));
        EXPECT_TRUE(waitGone(popup->id)) << "the chooser stayed";
    }

    // The message manager's export: the folder chooser starts at the file folder and Enter takes
    // the typed folder; an archive per user of the directory lands there, and once all are
    // written a box says so.
    {
        SCOPED_TRACE("message manager: export");
        QSet<qulonglong> before;
        for (const Win& w : visibleWindows())
            before.insert(w.id);
        clickAt(*main, QPoint(main->rect.width() - 51, main->rect.height() - 20));
        const std::optional<Win> tool = waitForWindow(
            [&](const Win& w) { return !before.contains(w.id) && w.rect.size() == QSize(760, 540); }, 20000);
        ASSERT_TRUE(tool) << "no message manager";
        before.insert(tool->id);
        EXPECT_TRUE(waitUntil([&] { return managerShowsTree(grabScreen().copy(tool->rect)); }, 20000));
        // The export button, below the caption at the left.
        clickAt(*tool, QPoint(55, 40));
        const std::optional<Win> chooser = waitForWindow(
            [&](const Win& w) { return !before.contains(w.id) && w.name == QString::fromUtf8("文件导出路径"); }, 20000);
        ASSERT_TRUE(chooser) << "no folder chooser";
        before.insert(chooser->id);
        xdotool({"windowfocus", "--sync", QString::number(chooser->id)});
        xdotool({"key", "ctrl+a"});
        xdotool({"type", "--delay", "20", p.files});
        xdotool({"key", "Return"});
        const std::optional<Win> done = waitForWindow(
            [&](const Win& w) { return !before.contains(w.id) && w.name == QLatin1String("Message"); }, 60000);
        ASSERT_TRUE(done) << "no word that the export is done";
        waitUntil([&] { return !uniform(grabScreen().copy(done->rect).copy(2, 52, done->rect.width() - 4, 40)); });
        shoot(QStringLiteral("message-manager-export-done"));
        EXPECT_FALSE(QDir(p.files).entryList({QStringLiteral("*.mht")}, QDir::Files).isEmpty()) << "no archives";
        clickAt(*done, QPoint(done->rect.width() - 122, done->rect.height() - 20));
        EXPECT_TRUE(waitGone(done->id));
        clickAt(*tool, QPoint(tool->rect.width() - 21, 8));
        EXPECT_TRUE(waitGone(tool->id));
    }

    // The signature (13708): its editor takes two lines, Enter breaking the line; OK sends them
    // to the messaging server.
    {
        SCOPED_TRACE("header: signature editor");
        QSet<qulonglong> before;
        for (const Win& w : visibleWindows())
            before.insert(w.id);
        const QString sent = QRegularExpression::escape(QStringLiteral("signature of 1000: first line\\nsecond line"));
        const int signatures = p.count(sent);
        clickAt(*main, QPoint(110, 58));
        const std::optional<Win> editor = waitForWindow(
            [&](const Win& w) { return !before.contains(w.id) && w.rect.size() == QSize(360, 270); }, 20000);
        ASSERT_TRUE(editor) << "no signature editor";
        EXPECT_TRUE(waitUntil(
            [&] { return grabScreen().copy(editor->rect).pixelColor(5, 60) == QColor(232, 234, 242); }, 20000))
            << "the editor's content area is not drawn";
        xdotool({"windowfocus", "--sync", QString::number(editor->id)});
        xdotool({"key", "ctrl+a", "BackSpace"});
        xdotool({"type", "--delay", "30", "first line"});
        xdotool({"key", "Return"});
        xdotool({"type", "--delay", "30", "second line"});
        shoot(QStringLiteral("signature-editor"));
        clickAt(*editor, QPoint(editor->rect.width() - 52, editor->rect.height() - 20));
        EXPECT_TRUE(waitGone(editor->id)) << "OK left the editor open";
        EXPECT_TRUE(p.waitForMore(sent, signatures)) << "the server got no signature with both lines";
        shoot(QStringLiteral("signature-sent"));
    }

    // A web-page window's address editor (13812, from its right-click menu): the typed address
    // and Enter; the window goes there.
    {
        SCOPED_TRACE("web page: page-address editor");
        QSet<qulonglong> before;
        for (const Win& w : visibleWindows())
            before.insert(w.id);
        CSetupData setup;
        ASSERT_EQ(setup.Load(p.prog + QStringLiteral("VantrelSetupFile.QN")), 1);
        const QString target = setup.GetOAServerUrl() + QStringLiteral("/vantrel/default/call/e2e_jump");
        const int jumps = p.count(call(QStringLiteral("e2e_jump")));
        clickAt(*main, QPoint(85, 99));
        const std::optional<Win> page = waitForWindow(
            [&](const Win& w) { return !before.contains(w.id) && w.name == QString::fromUtf8("通知中心"); }, 20000);
        ASSERT_TRUE(page) << "no web-page window";
        before.insert(page->id);
        xdotool({"mousemove", "--window", QString::number(page->id), "40", "10", "click", "3"});
        const std::optional<Win> menu = waitForWindow([&](const Win& w) { return !before.contains(w.id); }, 10000);
        ASSERT_TRUE(menu) << "no menu on the window";
        before.insert(menu->id);
        xdotool({"key", "Down"});
        xdotool({"key", "Return"});
        const std::optional<Win> editor = waitForWindow(
            [&](const Win& w) { return !before.contains(w.id) && w.rect.size() == QSize(504, 206); }, 20000);
        ASSERT_TRUE(editor) << "no address editor";
        EXPECT_TRUE(waitUntil(
            [&] { return grabScreen().copy(editor->rect).pixelColor(5, 60) == QColor(232, 234, 242); }, 20000))
            << "the editor's content area is not drawn";
        xdotool({"windowfocus", "--sync", QString::number(editor->id)});
        xdotool({"key", "ctrl+a"});
        xdotool({"type", "--delay", "20", target});
        shoot(QStringLiteral("page-address-editor"));
        xdotool({"key", "Return"});
        EXPECT_TRUE(waitGone(editor->id)) << "Enter left the editor open";
        EXPECT_TRUE(p.waitForMore(call(QStringLiteral("e2e_jump")), jumps)) << "the window did not go to the address";
        clickAt(*page, QPoint(page->rect.width() - 21, 8));
        EXPECT_TRUE(waitGone(page->id));
    }

    // A dialog of a skinned window's own gets its Enter and Escape: the quick-reply box of the
    // settings' phrases page ends with either key.
    {
        SCOPED_TRACE("settings: the quick-reply box");
        QSet<qulonglong> before;
        const std::optional<Win> settings = openSettings(*main, before);
        ASSERT_TRUE(settings);
        // The phrases page (the fourth page button), then its add button.
        clickAt(*settings, QPoint(225, 51));
        for (const char* key : {"Return", "Escape"}) {
            SCOPED_TRACE(key);
            clickAt(*settings, QPoint(423, 114));
            const std::optional<Win> box = waitForWindow([&](const Win& w) { return !before.contains(w.id); }, 20000);
            ASSERT_TRUE(box) << "no quick-reply box";
            shoot(QStringLiteral("quick-reply-box"));
            xdotool({"windowfocus", "--sync", QString::number(box->id)});
            xdotool({"type", "--delay", "30", "on my way"});
            xdotool({"key", key});
            EXPECT_TRUE(waitGone(box->id)) << "the box kept the key";
        }
        clickAt(*settings, QPoint(settings->rect.width() - 21, 8));
        EXPECT_TRUE(waitGone(settings->id));
    }

    // The display page's tray icon button opens the icon grid below it, inside the screen, titled
    // as its title bar and taking clicks while the settings are modal; the picked set is saved.
    {
        SCOPED_TRACE("settings: the tray icon grid");
        QSet<qulonglong> before;
        const std::optional<Win> settings = openSettings(*main, before);
        ASSERT_TRUE(settings);
        // The display page (the third page button), then its tray icon button (64 x 64 at 151, 313).
        clickAt(*settings, QPoint(161, 51));
        clickAt(*settings, QPoint(183, 345));
        const std::optional<Win> grid = waitForWindow(
            [&](const Win& w) { return !before.contains(w.id) && w.rect.size() == QSize(326, 218); }, 20000);
        ASSERT_TRUE(grid) << "no icon grid";
        EXPECT_TRUE(screen.contains(grid->rect)) << "the grid reaches off the screen";
        EXPECT_EQ(grid->rect.top(), settings->rect.top() + 377) << "not right below the button";
        EXPECT_TRUE(grid->name == QLatin1String("Choose a tray icon") ||
                    grid->name == QString::fromUtf8("选择托盘图标"))
            << grid->name.toStdString();
        // Drawn: the five sets' pictures on the frame.
        EXPECT_TRUE(waitUntil([&] { return colours(grabScreen().copy(grid->rect)) > 24; }, 20000));
        shoot(QStringLiteral("tray-icon-grid"));
        // The fourth set (cells 64 x 64 from (20, 60), 10 apart).
        clickAt(*grid, QPoint(20 + 3 * 74 + 32, 60 + 32));
        EXPECT_TRUE(waitGone(grid->id)) << "a pick left the grid open";
        shoot(QStringLiteral("tray-icon-picked"));
        const QString file = p.prog + QStringLiteral("VantrelSetupFile.QN");
        const QString saved = readAll(file);
        // OK (75 x 29, right-aligned above the bottom margin).
        clickAt(*settings, QPoint(settings->rect.width() - 90 - 37, settings->rect.height() - 21));
        EXPECT_TRUE(waitGone(settings->id)) << "OK left the settings open";
        EXPECT_TRUE(waitUntil([&] { return readAll(file) != saved; }));
        CSetupData setup;
        ASSERT_EQ(setup.Load(file), 1);
        EXPECT_EQ(setup.m_trayIconSet, 3);
    }

    // The folder buttons of the settings' network page open the folder chooser at the file
    // folder; its new-folder button asks for a name and makes that folder there.
    {
        SCOPED_TRACE("settings: the folder choosers");
        QSet<qulonglong> before;
        const std::optional<Win> settings = openSettings(*main, before);
        ASSERT_TRUE(settings);
        // The network page (the second page button), then its two browse buttons.
        clickAt(*settings, QPoint(97, 51));
        struct Chooser {
            int y;
            const char* title;
            const char* shot;
        };
        for (const Chooser& c : {Chooser{215, "文件保存路径", "folder-chooser-files"},
                                 Chooser{251, "聊天信息保存路径", "folder-chooser-history"}}) {
            SCOPED_TRACE(c.shot);
            clickAt(*settings, QPoint(463, c.y));
            const std::optional<Win> chooser = waitForWindow(
                [&](const Win& w) { return !before.contains(w.id) && w.name == QString::fromUtf8(c.title); }, 20000);
            ASSERT_TRUE(chooser) << "no folder chooser";
            shoot(QLatin1String(c.shot));
            if (c.y == 215) {
                // The button row's last button: 新建文件夹.
                clickAt(*chooser, QPoint(chooser->rect.width() - 51, chooser->rect.height() - 24));
                const std::optional<Win> ask = waitForWindow(
                    [&](const Win& w) { return w.id != chooser->id && w.name == QString::fromUtf8("新建文件夹"); },
                    20000);
                ASSERT_TRUE(ask) << "no new-folder dialog";
                shoot(QStringLiteral("new-folder"));
                xdotool({"windowfocus", "--sync", QString::number(ask->id)});
                xdotool({"key", "ctrl+a"});
                xdotool({"type", "--delay", "30", "made by e2e"});
                xdotool({"key", "Return"});
                EXPECT_TRUE(waitGone(ask->id));
                EXPECT_TRUE(waitUntil([&] { return QFileInfo(p.files + QStringLiteral("/made by e2e")).isDir(); }))
                    << "no folder made";
            }
            xdotool({"windowfocus", "--sync", QString::number(chooser->id)});
            xdotool({"key", "Escape"});
            EXPECT_TRUE(waitGone(chooser->id)) << "the chooser stayed";
        }
        clickAt(*settings, QPoint(settings->rect.width() - 21, 8));
        EXPECT_TRUE(waitGone(settings->id));
    }

    // OK with nothing changed keeps the account the session signed in with: the page shows the
    // stored copy, whose password is empty when it was not remembered, and the reconnect after it
    // is accepted.
    {
        SCOPED_TRACE("settings: OK, then reconnect messaging");
        QSet<qulonglong> before;
        const std::optional<Win> settings = openSettings(*main, before);
        ASSERT_TRUE(settings);
        clickAt(*settings, QPoint(settings->rect.width() - 90 - 37, settings->rect.height() - 21));
        EXPECT_TRUE(waitGone(settings->id)) << "OK left the settings open";
        const int logins = p.count(accepted);
        const QString refused = QStringLiteral("udp type 1 login refused");
        const int refusals = p.count(refused);
        runRow(p, *main, {"menu: reconnect messaging after the settings' OK", nullptr, 9});
        EXPECT_TRUE(waitUntil([&] { return p.count(accepted) > logins || p.count(refused) > refusals; }, 30000));
        EXPECT_EQ(p.count(refused), refusals) << "the server refused the reconnect's login";
        EXPECT_GT(p.count(accepted), logins) << "the reconnect was not accepted";
    }

    // The language: the submenu's first language becomes the one "setting.ini" names.
    {
        const QString before = readAll(p.prog + QStringLiteral("setting.ini"));
        runRow(p, *main, {"menu: language", nullptr, 4});
        EXPECT_TRUE(waitUntil([&] { return readAll(p.prog + QStringLiteral("setting.ini")) != before; }));
    }

    // Caption: maximise and back.
    {
        clickAt(*main, QPoint(main->rect.width() - 56, 10));
        EXPECT_TRUE(waitUntil([&] {
            const auto now = mainWindow(p.client.processId());
            return now && now->rect.width() > 600;
        }));
        shoot(QStringLiteral("maximised"));
        const auto now = mainWindow(p.client.processId());
        ASSERT_TRUE(now);
        clickAt(*now, QPoint(now->rect.width() - 56, 10));
        EXPECT_TRUE(waitUntil([&] {
            const auto back = mainWindow(p.client.processId());
            return back && back->rect.width() == main->rect.width();
        }));
    }

    // Switch user, then sign in again: each starts the program anew.
    qint64 pid = p.client.processId();
    for (const int item : {8, 11}) {
        SCOPED_TRACE(item == 8 ? "menu: switch user" : "menu: sign in again");
        const std::optional<Win> current = mainWindow(pid);
        ASSERT_TRUE(current);
        const QList<qint64> oldEngine = engineProcessesOf(pid);
        EXPECT_FALSE(oldEngine.isEmpty()) << "the program runs no browser engine process";
        runRow(p, *current, {item == 8 ? "menu: switch user" : "menu: sign in again", nullptr, item});
        const std::optional<Win> fresh =
            waitForWindow([&](const Win& w) { return w.name == kMainTitle && w.pid != pid && w.pid > 0; }, 60000);
        ASSERT_TRUE(fresh) << "no new program; shown: " << [] {
            QStringList seen;
            for (const Win& w : visibleWindows())
                seen << QStringLiteral("%1 %2 %3x%4").arg(w.name).arg(w.pid).arg(w.rect.width()).arg(w.rect.height());
            return seen.join(QStringLiteral(", ")).toStdString();
        }() << "\n" << readAll(p.work.path() + QStringLiteral("/client.log")).right(4000).toStdString();
        EXPECT_TRUE(waitUntil([&] { return ::kill(pid_t(pid), 0) != 0; }, 30000)) << "the old program stayed";
        // Every browser-engine process alive belongs to the new program: the old one's went with
        // it, none kept alive by a descriptor the new one was handed.
        EXPECT_TRUE(waitUntil([&] { return std::none_of(oldEngine.begin(), oldEngine.end(), processRuns); }, 30000))
            << "the old program's browser-engine processes stayed";
        pid = fresh->pid;
        ASSERT_TRUE(p.signIn(pid)) << readAll(p.log).toStdString();
    }

    // Exit from the menu: the program signs out and ends.
    const std::optional<Win> last = mainWindow(pid);
    ASSERT_TRUE(last);
    const int logouts = p.count(QStringLiteral("logout of 1000"));
    runRow(p, *last, {"menu: exit", nullptr, 13, QStringLiteral("logout of 1000")});
    EXPECT_TRUE(p.waitForMore(QStringLiteral("logout of 1000"), logouts));
    EXPECT_TRUE(waitUntil([&] { return ::kill(pid_t(pid), 0) != 0; }, 30000)) << "the program did not end";
}

// The note row: a note made from the note button, typed into, moved by its caption band and
// saved through the portal is where it was and says what it said after the program starts again.
TEST(E2eMainWindow, NoteFromTheNoteButtonKeepsItsTextAndPlaceAcrossARestart) {
    if (qgetenv("DISPLAY").isEmpty() || QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("xclip")).isEmpty())
        GTEST_SKIP() << "needs an X server (xvfb-run), xdotool and xclip";
    Program p;
    ASSERT_TRUE(p.start());
    qint64 pid = p.client.processId();
    std::optional<Win> main = p.signIn(pid);
    ASSERT_TRUE(main) << readAll(p.log).toStdString();
    QSet<qulonglong> before;
    for (const Win& w : visibleWindows())
        before.insert(w.id);
    clickAt(*main, QPoint(main->rect.width() - 150, main->rect.height() - 20));
    std::optional<Win> note =
        waitForWindow([&](const Win& w) { return !before.contains(w.id) && w.rect.size() == QSize(262, 295); }, 20000);
    ASSERT_TRUE(note) << "no note opened";
    // The text area shows the page in the note's colour once the page is in.
    ASSERT_TRUE(waitUntil(
        [&] {
            const QColor area = grabScreen().pixelColor(note->rect.x() + 130, note->rect.y() + 150);
            for (const QColor& c : {QColor(120, 193, 252), QColor(255, 244, 152), QColor(175, 242, 137),
                                    QColor(252, 129, 140), QColor(235, 235, 235)})
                if (area == c)
                    return true;
            return false;
        },
        30000))
        << "the note's page did not show";
    const QString id = QString::number(note->id);
    const QString text = QStringLiteral("Meeting at 10 <room 3> & bring \"notes\"");
    clickAt(*note, QPoint(130, 150));
    xdotool({"windowfocus", "--sync", id});
    xdotool({"type", "--delay", "30", text});
    // Moved by a drag on the band above the text: the note follows the mouse.
    xdotool({"mousemove", "--window", id, "40", "20"});
    xdotool({"mousedown", "1"});
    for (int step = 0; step < 5; ++step)
        xdotool({"mousemove_relative", "--", "20", "12"});
    xdotool({"mouseup", "1"});
    const QPoint movedTo = note->rect.topLeft() + QPoint(100, 60);
    ASSERT_TRUE(waitUntil([&] { return describe(note->id).rect.topLeft() == movedTo; }))
        << describe(note->id).rect.x() << "," << describe(note->id).rect.y();
    note = describe(note->id);
    shoot(QStringLiteral("note-typed"));

    // Saved: the portal stores it and answers; the note knows its id and the place is kept.
    const int posts = p.count(QStringLiteral("http POST /general/ipanel/note/action.php"));
    clickAt(*note, QPoint(note->rect.width() - 101, 18));
    ASSERT_TRUE(p.waitForMore(QStringLiteral("http POST /general/ipanel/note/action.php"), posts));
    const QString database = p.prog + QStringLiteral("vantrelPro1000.db");
    CNoteRecord stored;
    stored.m_noteId = 101;
    ASSERT_TRUE(waitUntil([&] {
        CppSQLite3DB db;
        db.Open(QFile::encodeName(database));
        return db.IsOpen() && CQNSQLite::LoadNote(stored, &db) == 1;
    })) << "the note's place was not stored";
    clickAt(*note, QPoint(note->rect.width() - 15, 18));
    ASSERT_TRUE(waitGone(note->id)) << "the saved note did not close";
    EXPECT_EQ(QRect(stored.m_left, stored.m_top, stored.m_right - stored.m_left, stored.m_bottom - stored.m_top),
              note->rect);

    // Started again: the note opens by itself, at its place, with its text.
    runRow(p, *mainWindow(pid), {"menu: sign in again", nullptr, 11});
    const std::optional<Win> fresh =
        waitForWindow([&](const Win& w) { return w.name == kMainTitle && w.pid != pid && w.pid > 0; }, 60000);
    ASSERT_TRUE(fresh) << "no new program";
    pid = fresh->pid;
    ASSERT_TRUE(p.signIn(pid)) << readAll(p.log).toStdString();
    const std::optional<Win> again = waitForWindow(
        [&](const Win& w) { return w.pid == pid && w.rect.size() == QSize(262, 295) && w.name != kMainTitle; }, 30000);
    ASSERT_TRUE(again) << "the note did not open again\n"
                       <<
        [] {
            QStringList seen;
            for (const Win& w : visibleWindows())
                seen << QStringLiteral("%1 %2 %3,%4 %5x%6")
                            .arg(w.name)
                            .arg(w.pid)
                            .arg(w.rect.x())
                            .arg(w.rect.y())
                            .arg(w.rect.width())
                            .arg(w.rect.height());
            return seen.join(QStringLiteral("; ")).toStdString();
        }() << "\n" <<
        [&] {
            QStringList lines;
            for (const QString& l : readAll(p.log).split('\n'))
                if (l.contains("ipanel") || l.contains("portal") || l.contains("accepted"))
                    lines << l;
            return lines.join('\n').toStdString();
        }() << readAll(p.work.path() + QStringLiteral("/client.log")).right(3000).toStdString();
    EXPECT_EQ(again->rect.topLeft(), movedTo);
    // Its text, copied out of the note as the user would.
    QString shown;
    ASSERT_TRUE(waitUntil(
        [&] {
            clickAt(*again, QPoint(130, 150));
            xdotool({"windowfocus", "--sync", QString::number(again->id)});
            xdotool({"key", "ctrl+a", "ctrl+c"});
            QProcess clip;
            clip.start(QStringLiteral("xclip"),
                       {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
            clip.waitForFinished(5000);
            shown = QString::fromUtf8(clip.readAllStandardOutput());
            return shown == text;
        },
        30000))
        << shown.toStdString();
    shoot(QStringLiteral("note-after-restart"));
}
} // namespace

// Xlib last: its macros must not meet the code above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

bool closeLikeAWindowManager(qulonglong window) {
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = Window(window);
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    const Status sent = XSendEvent(display, Window(window), False, NoEventMask, &event);
    XFlush(display);
    XCloseDisplay(display);
    return sent != 0;
}

QImage grabScreen() {
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return {};
    const Window root = DefaultRootWindow(display);
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, root, &attributes);
    QImage shot;
    if (XImage* image = XGetImage(display, root, 0, 0, unsigned(attributes.width), unsigned(attributes.height),
                                  AllPlanes, ZPixmap)) {
        if (image->bits_per_pixel == 32)
            shot = QImage(reinterpret_cast<const uchar*>(image->data), attributes.width, attributes.height,
                          image->bytes_per_line, QImage::Format_RGB32)
                       .copy();
        XDestroyImage(image);
    }
    XCloseDisplay(display);
    return shot;
}

} // namespace
