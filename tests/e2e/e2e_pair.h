#pragma once

// Two real programs at one pair of demo servers, as the suites that use two people drive them: A
// signs in as 演示用户 and B as 张三, each from its own copy of the program folder with a home of
// its own, their main windows apart; A finds B with the search box to open a chat. Chat windows
// open without a side panel, so the places of their controls are known.

#include "core/setup_data.h"
#include "e2e_program.h"
#include "support/pulse_server.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <algorithm>
#include <functional>
#include <optional>

namespace e2e {

class ProgramPair {
public:
    static constexpr int kA = 0, kB = 1;

    ProgramPair() {
        // No audio server answers them unless the suite gives them one.
        const QProcessEnvironment none = testsupport::NoServerEnvironment();
        for (QProcessEnvironment& e : env)
            for (const char* name : {"PULSE_SERVER", "PULSE_NO_AUTOSPAWN"})
                e.insert(QLatin1String(name), none.value(QLatin1String(name)));
    }

    // Both signed in with their portals showing the tree; what failed, or empty. `beforeStart`
    // runs once the program folders are there, before either program starts.
    QString Start(const std::function<void()>& beforeStart = {}) {
        if (!demo.StartServers(serverArguments) || !demo.PrepareSecondFolder())
            return QStringLiteral("the program folders or the demo servers");
        // The settings are rewritten here with this process's home out of the way: a received-files
        // folder the servers wrote must reach the programs as the servers wrote it.
        const QByteArray home = qgetenv("HOME");
        qputenv("HOME", (demo.WorkFolder() + QStringLiteral("/test-home")).toUtf8());
        QString failure;
        for (int i : {kA, kB}) {
            CSetupData setup;
            const QString file = demo.Prog(i) + QStringLiteral("VantrelSetupFile.QN");
            if (setup.Load(file) != 1) {
                failure = QStringLiteral("no settings file in ") + demo.Prog(i);
                break;
            }
            setup.m_showSidebar = 0;
            // The weather needs a page the demo has not.
            setup.m_showWeather = 0;
            if (settings)
                settings(i, setup);
            setup.Save(file);
        }
        qputenv("HOME", home);
        if (!failure.isEmpty())
            return failure;
        if (beforeStart)
            beforeStart();
        QString login[2];
        for (int i : {kA, kB})
            if ((login[i] = demo.StartClient(i, env[i])).isEmpty())
                return QStringLiteral("no login window of program %1").arg(i);
        // Both open at one place: apart, so that each click reaches its own program.
        xdotool({"windowmove", login[kA], "20", "20"});
        xdotool({"windowmove", login[kB], "960", "20"});
        testsupport::waitUntil([&] { return windowRect(login[kB]).topLeft() == QPoint(960, 20); }, 10000);
        DemoProgram::SignIn(login[kA], QStringLiteral("demo"), QStringLiteral("demo123"));
        DemoProgram::SignIn(login[kB], QStringLiteral("zhang"), QStringLiteral("zhang123"));
        for (int i : {kA, kB}) {
            const ShownWindow main = SignedInMainWindow(i);
            if (main.isEmpty())
                return QStringLiteral("program %1 did not sign in").arg(i);
            mainWindow[i] = main.id;
        }
        xdotool({"windowmove", mainWindow[kA], "20", "20"});
        xdotool({"windowmove", mainWindow[kB], "960", "20"});
        testsupport::waitUntil([&] { return windowRect(mainWindow[kB]).topLeft() == QPoint(960, 20); }, 10000);
        for (int i : {kA, kB})
            if (!PortalShowsBothOnline(i))
                return QStringLiteral("the portal of program %1 shows nobody signed in").arg(i);
        return {};
    }

    // Program i ended by closing its main window (the suite's settings must make closing end
    // it), started again and signed in as before, its main window back at its place and its
    // portal showing the tree; what failed, or empty.
    QString Restart(int i) {
        keysToClosingWindow(mainWindow[i], QStringLiteral("alt+F4"));
        if (!demo.Client(i).waitForFinished(30000))
            return QStringLiteral("program %1 did not end").arg(i);
        if (!keysHeldDown().isEmpty())
            return QStringLiteral("closing program %1 left keys held down").arg(i);
        return StartAgain(i);
    }
    // Program i killed (SIGKILL: nothing of it runs on to tidy up), then started again as Restart does.
    QString KillAndStartAgain(int i) {
        demo.Client(i).kill();
        if (!demo.Client(i).waitForFinished(30000))
            return QStringLiteral("program %1 did not die").arg(i);
        return StartAgain(i);
    }
    // Program i, which ended, started again and signed in as before.
    QString StartAgain(int i) {
        const QString login = demo.StartClient(i, env[i]);
        if (login.isEmpty())
            return QStringLiteral("no login window of program %1 when started again").arg(i);
        const QString place = i == kA ? QStringLiteral("20") : QStringLiteral("960");
        xdotool({"windowmove", login, place, "20"});
        DemoProgram::SignIn(login, QString::fromLatin1(i == kA ? "demo" : "zhang"),
                            QString::fromLatin1(i == kA ? "demo123" : "zhang123"));
        const ShownWindow main = SignedInMainWindow(i);
        if (main.isEmpty())
            return QStringLiteral("program %1 did not sign in again").arg(i);
        mainWindow[i] = main.id;
        xdotool({"windowmove", main.id, place, "20"});
        testsupport::waitUntil([&] { return windowRect(main.id).topLeft() == QPoint(place.toInt(), 20); }, 10000);
        if (!PortalShowsBothOnline(i))
            return QStringLiteral("the portal of program %1 shows nobody signed in").arg(i);
        return {};
    }

    // Program i's main window once it signed in (the login form's is 281 wide), or an empty one.
    ShownWindow SignedInMainWindow(int i) {
        return waitForWindow(
            pid(i), [](const ShownWindow& w) { return w.name == MainTitle() && w.rect.width() != 281; }, 60000);
    }

    // Whether program i's portal comes to show both users online in its tree.
    bool PortalShowsBothOnline(int i) {
        return demo.PageShows(
            i, QStringLiteral("/vantrel/default/portal"),
            QStringLiteral("document.querySelectorAll('#tree li.user.on').length"),
            [](const QString& n) { return n.toInt() >= 2; }, 60000);
    }

    static QString MainTitle() { return QString::fromUtf8("聿川OA沃澜"); }
    qint64 pid(int i) { return demo.Client(i).processId(); }
    // The home program i runs with.
    QString Home(int i) const {
        return (i == kA ? demo.WorkFolder() : demo.WorkFolder() + QStringLiteral("/second")) + QStringLiteral("/home");
    }

    // The program's shown window whose title holds the text, other than its main window.
    ShownWindow WindowNamed(int i, const QString& part, int timeoutMs = 20000) {
        return waitForWindow(
            pid(i), [&](const ShownWindow& w) { return w.name != MainTitle() && w.name.contains(part); }, timeoutMs);
    }

    bool Shown(int i, const QString& id) {
        const QList<ShownWindow> windows = shownWindows(pid(i));
        return std::any_of(windows.begin(), windows.end(), [&](const ShownWindow& w) { return w.id == id; });
    }

    // A window program i opened after `before` that is wider than `minWidth` (a tooltip is a new
    // window too, but a small one); empty when none came.
    ShownWindow NewWindow(int i, const QList<ShownWindow>& before, int minWidth = 300, int timeoutMs = 20000) {
        return waitForWindow(
            pid(i),
            [&](const ShownWindow& w) {
                return w.rect.width() > minWidth &&
                       std::none_of(before.begin(), before.end(), [&](const ShownWindow& b) { return b.id == w.id; });
            },
            timeoutMs);
    }

    // Finds a user with the main window's search box and clicks the first result line; the chat
    // window with that user, moved to (x, 300) when x is given, or an empty one.
    ShownWindow OpenChatBySearch(int i, const QString& typed, const QString& name, std::optional<int> x = {}) {
        const QString main = mainWindow[i];
        const QList<ShownWindow> before = shownWindows(pid(i));
        xdotool({"windowraise", main});
        xdotool({"windowfocus", "--sync", main});
        clickAt(main, QPoint(60, 130));
        xdotool({"type", "--delay", "60", typed});
        // The result list lies over the directory area, as wide as it (a reminder that comes
        // meanwhile is narrower).
        const int listWidth = windowRect(main).width() - 6;
        const ShownWindow popup = waitForWindow(pid(i), [&](const ShownWindow& w) {
            return w.rect.width() == listWidth &&
                   std::none_of(before.begin(), before.end(), [&](const ShownWindow& b) { return b.id == w.id; });
        });
        if (popup.isEmpty())
            return {};
        // Below the list's header and the pop-up's frame, in the first line. The lines come a
        // moment after the list is shown, later on a busy machine: click until a chat opens.
        ShownWindow chat;
        for (int attempt = 0; attempt < 8 && chat.isEmpty() && Shown(i, popup.id); ++attempt) {
            clickAt(popup.id, QPoint(60, 48));
            chat = WindowNamed(i, name, 3000);
        }
        if (chat.isEmpty())
            chat = WindowNamed(i, name);
        waitGone(pid(i), popup.id);
        if (!chat.isEmpty() && x) {
            xdotool({"windowmove", chat.id, QString::number(*x), "300"});
            testsupport::waitUntil([&] { return windowRect(chat.id).topLeft() == QPoint(*x, 300); }, 10000);
            chat.rect = windowRect(chat.id);
        }
        return chat;
    }

    // Picks the path in the file or folder dialog the program opened since `before`: typed into
    // its name box, then Enter until the dialog goes (while the box's completion list is open,
    // Enter only closes the list). Whether it came and went; with screenshots on, shot as `shot`
    // first.
    bool ChooseInDialog(int i, const QList<ShownWindow>& before, const QString& path, const QString& shot) {
        const ShownWindow dialog = NewWindow(i, before);
        if (dialog.isEmpty())
            return false;
        saveScreenshot(shot, dialog.rect);
        xdotool({"windowfocus", "--sync", dialog.id});
        xdotool({"type", "--delay", "60", path});
        for (int attempt = 0; attempt < 3; ++attempt) {
            xdotool({"key", "Return"});
            if (waitGone(pid(i), dialog.id, 5000))
                return true;
        }
        // What a typed name the dialog did not find left open: the dialog and its box go.
        for (const ShownWindow& w : shownWindows(pid(i)))
            if (std::none_of(before.begin(), before.end(), [&](const ShownWindow& b) { return b.id == w.id; }))
                keysToClosingWindow(w.id, QStringLiteral("Escape"));
        xdotool({"windowfocus", "--sync", dialog.id});
        xdotool({"key", "Escape"});
        waitGone(pid(i), dialog.id, 5000);
        return false;
    }

    // Where a point of a page of the program's window lies in that window: the pointer is moved
    // over the page and the page tells where it saw it. The page keeps the pointer's last two
    // places; only a step of exactly (1, 1) comes from the pair of moves: an older event (a click
    // of a row before) left on a busy X server would otherwise give an origin off by the distance
    // to that click.
    std::optional<QPoint> PageOrigin(int i, const QString& window, const QString& page, const QPoint& probe) {
        demo.PageValues(i, page,
                        QStringLiteral("if (!window.e2ePointers) document.addEventListener('mousemove', e => "
                                       "window.e2ePointers = [window.e2ePointers[1], [e.clientX, e.clientY]]); "
                                       "window.e2ePointers = [null, null]; 1"));
        xdotool({"windowraise", window});
        std::optional<QPoint> origin;
        testsupport::waitUntil(
            [&] {
                for (const QPoint& at : {probe, probe + QPoint(1, 1)})
                    xdotool({"mousemove", "--window", window, QString::number(at.x()), QString::number(at.y())});
                const QStringList seen = demo.PageValues(i, page, QStringLiteral("JSON.stringify(window.e2ePointers)"));
                const QJsonArray two = QJsonDocument::fromJson(seen.value(0).toUtf8()).array();
                const QJsonArray from = two.at(0).toArray(), to = two.at(1).toArray();
                if (from.size() == 2 && to.size() == 2 && to[0].toInt() - from[0].toInt() == 1 &&
                    to[1].toInt() - from[1].toInt() == 1)
                    origin = probe + QPoint(1, 1) - QPoint(to[0].toInt(), to[1].toInt());
                return origin.has_value();
            },
            10000);
        return origin;
    }

    // Clicks the middle of the element the script expression gives in the page of the window,
    // scrolled into view first as a person would; whether there was one. The probe is a point of
    // the window that lies on the page.
    bool ClickInPage(int i, const QString& window, const QString& page, const QString& element,
                     const QPoint& probe = QPoint(100, 150)) {
        const std::optional<QPoint> origin = PageOrigin(i, window, page, probe);
        const QString script = QStringLiteral("(() => { const e = %1; if (!e) return ''; "
                                              "e.scrollIntoView({block: 'nearest'}); "
                                              "return JSON.stringify(e.getBoundingClientRect()); })()")
                                   .arg(element);
        const QJsonObject box = QJsonDocument::fromJson(demo.PageValues(i, page, script).value(0).toUtf8()).object();
        if (!origin || box.isEmpty())
            return false;
        // The box's numbers are fractions of a pixel more often than not (toInt() gives 0 for those).
        const auto middle = [&](const char* start, const char* size) {
            return qRound(box.value(QLatin1String(start)).toDouble() + box.value(QLatin1String(size)).toDouble() / 2);
        };
        clickAt(window, *origin + QPoint(middle("x", "width"), middle("y", "height")));
        return true;
    }

    // Whether the chat display of program i comes to hold the text.
    bool DisplayHas(int i, const QString& text, int timeoutMs = 20000) {
        return demo.PageShows(
            i, QStringLiteral("display"), QStringLiteral("document.body.innerText"),
            [&](const QString& v) { return v.contains(text); }, timeoutMs);
    }

    DemoProgram demo;
    // More of the demo servers' arguments (a shorter silence limit, say).
    QStringList serverArguments;
    QString mainWindow[2];
    // What each program is started with (by Start and Restart) besides its own environment.
    QProcessEnvironment env[2];
    // How each program's settings differ from the demo's, after the side panel and the weather
    // are turned off: by default the received files go where the loader puts them.
    std::function<void(int i, CSetupData& setup)> settings = [](int, CSetupData& setup) {
        setup.LeaveDefaultFileFolderToLoader();
    };
};

// Where the controls of a chat window w wide and h high lie, no side panel open: the tool
// buttons along the top, the editor below the display, the send row at the bottom.
struct ChatWindowPlaces {
    int w, h;
    // The tool buttons along the top: send files, offline files, folder, ...
    QPoint tool(int index) const { return QPoint(10 + 50 * index + 21, 79); }
    int editorTop() const { return 101 + ((h - 5 - 96) - 35) * 3 / 5 - 1; }
    // A button of the editor's toolbar at its x in the editor, 26 wide.
    QPoint editor(int x) const { return QPoint(8 + x + 13, editorTop() + 18); }
    QPoint text() const { return QPoint(100, editorTop() + 80); }
    // The history button of the editor's toolbar, 82 by 26.
    QRect historyButton() const { return QRect(8 + 350, editorTop() + 5, 82, 26); }
    QPoint history() const { return QPoint(8 + 350 + 41, editorTop() + 18); }
    // The side-panel strip at the window's current width: left of the open panel, or at the
    // right edge when none is open.
    QPoint toggle(int currentWidth) const {
        const int panel = currentWidth - w;
        return QPoint((panel > 0 ? currentWidth - panel : currentWidth) - 4, (96 + h - 10) / 2);
    }
    // The peer's card, the upper half of the member panel of that width (open at the right).
    QRect peerCard(int currentWidth) const { return QRect(currentWidth - 8 - 200, 101, 200, (h - 142) / 2 - 2); }
    QPoint send() const { return QPoint(w - 7 - 29 - 66 + 32, h - 36 + 13); }
    QPoint exit() const { return QPoint(w - 7 - 29 - 146 + 32, h - 36 + 13); }
};

} // namespace e2e
