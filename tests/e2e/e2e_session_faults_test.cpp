// Faults a person met in the running program, each driven through its windows: fake_oa_server and
// one vantrelPro (xcb) from a copy of the program folder, the account typed into the login form.
// With VANTREL_SCREENSHOTS=<folder> the windows concerned are saved there.

#include "core/app_messages.h"
#include "core/cpp_sqlite3.h"
#include "core/mhtml_writer.h"
#include "core/qn_sqlite.h"
#include "core/setup_data.h"
#include "e2e_program.h"
#include "e2e_raw_session.h"
#include "platform/registry.h"
#include "protocol/pack_file.h"
#include "protocol/pack_login.h"
#include "protocol/pack_message.h"
#include "protocol/pack_presence.h"
#include "protocol/pack_types.h"
#include "support/file_bytes.h"
#include "support/transfer_pair.h"
#include "transfer/file_recv_core.h"
#include "transfer/file_send_thread.h"
#include "transfer/file_transfer_threads.h"
#include "transport/thread_control_data.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QNetworkDatagram>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <set>

using e2e::clickAt;
using e2e::offerPicture;
using e2e::RawSession;
using e2e::readAll;
using e2e::runningFrom;
using e2e::ShownWindow;
using e2e::xdotool;
using testsupport::waitUntil;

namespace {

const QString kSignedInTitle = QString::fromUtf8("聿川OA沃澜");

// Signed in as the demo user: the messaging server's port and where each sender's pictures go.
struct PictureScene {
    uint16_t serverPort = 0;
    QString data;
    QString pictureFolder(int uid) const { return data + QStringLiteral("users/%1/images/").arg(uid); }
    // Nothing of that sender's pictures is left there (or the names that are).
    QString leftBy(int uid) const { return QDir(pictureFolder(uid)).entryList(QDir::Files | QDir::Hidden).join(' '); }
};

// Each row starts its own program on its own servers.
class E2eSessionFaults : public e2e::DemoTest {
protected:
    qint64 pid() { return demo.Client().processId(); }

    // The login form at a known place, keyboard focus in it; its window, or empty.
    QString startAtLoginForm(const QProcessEnvironment& extra = {}) {
        const QString w = demo.StartClient(0, extra);
        if (w.isEmpty())
            return {};
        xdotool({"windowmove", w, "20", "20"});
        waitUntil([&] { return e2e::windowRect(w).topLeft() == QPoint(20, 20); }, 10000);
        xdotool({"windowfocus", "--sync", w});
        return w;
    }

    // Signed in as the demo user; the main window, or an empty one.
    ShownWindow signIn(const QProcessEnvironment& extra = {}) {
        const QString w = startAtLoginForm(extra);
        if (w.isEmpty())
            return {};
        e2e::DemoProgram::SignIn(w, QStringLiteral("demo"), QStringLiteral("demo123"));
        const ShownWindow main = e2e::waitForWindow(
            pid(), [](const ShownWindow& s) { return s.name == kSignedInTitle && s.rect.width() != 281; }, 60000);
        if (!main.isEmpty()) {
            xdotool({"windowmove", main.id, "20", "20"});
            waitUntil([&] { return e2e::windowRect(main.id).topLeft() == QPoint(20, 20); }, 10000);
        }
        return main;
    }

    // Signed in as the demo user, with where its pictures go; false when it failed.
    bool signInForPictures(PictureScene& scene) {
        if (signIn().isEmpty())
            return false;
        CSetupData setup;
        if (setup.Load(demo.Prog() + QStringLiteral("VantrelSetupFile.QN")) != 1)
            return false;
        scene.serverPort = uint16_t(setup.m_serverPort);
        scene.data = setup.m_historyFolder.isEmpty() ? demo.Prog() : setup.m_historyFolder + QLatin1Char('/');
        return true;
    }

    // Picks the main menu's item (0-based, separators not counted) with the keyboard, as a person
    // would; false when the menu did not open. The main window is the test's program's unless the
    // process is given (a program started again is no child of the test).
    bool pickFromMainMenu(const ShownWindow& main, int item, qint64 process = 0) {
        if (!process)
            process = pid();
        const QList<ShownWindow> before = e2e::shownWindows(process);
        clickAt(main.id, QPoint(20, main.rect.height() - 20));
        const ShownWindow menu = e2e::waitForWindow(process, [&](const ShownWindow& s) {
            return s.rect.height() > 250 && s.rect.width() < 300 &&
                   std::none_of(before.begin(), before.end(), [&](const ShownWindow& b) { return b.id == s.id; });
        });
        if (menu.isEmpty())
            return false;
        for (int i = 0; i <= item; ++i)
            xdotool({"key", "Down"});
        xdotool({"key", "Return"});
        return e2e::waitGone(process, menu.id);
    }

    // The part of the window on the screen once two looks in a row agree (nothing is still being
    // drawn).
    static QImage steadyShot(const QString& window, const QRect& part) {
        QImage last, shot;
        waitUntil(
            [&] {
                last = shot;
                shot = e2e::grabScreen(part.translated(e2e::windowRect(window).topLeft()));
                return !shot.isNull() && shot == last;
            },
            10000);
        return shot;
    }
};

// A wrong password: the OA page's report brings the sign-in-failed box, and behind it the login
// form is idle again at once, as it was before the sign-in (not the busy panel with its cancel
// button), while the box still waits for an answer.
TEST_F(E2eSessionFaults, BehindTheSignInFailedBoxTheLoginFormIsIdle) {
    const QString w = startAtLoginForm();
    ASSERT_FALSE(w.isEmpty()) << demo.ClientLog().toStdString();
    // The account typed, the sign-in button not yet pressed: the idle form, the pointer off it.
    xdotool({"mousemove", "--window", w, "140", "267", "click", "1"});
    xdotool({"key", "--window", w, "ctrl+a", "BackSpace"});
    xdotool({"type", "--window", w, "--delay", "30", "demo"});
    xdotool({"mousemove", "--window", w, "140", "315", "click", "1"});
    xdotool({"key", "--window", w, "ctrl+a", "BackSpace"});
    xdotool({"type", "--window", w, "--delay", "30", "wrong"});
    xdotool({"mousemove", "0", "0"});
    // Below the edit boxes, whose caret blinks: the sign-in button and what lies around it.
    const QRect below(2, 440, 277, 70);
    const QImage idle = steadyShot(w, below);
    ASSERT_FALSE(idle.isNull());
    e2e::saveScreenshot(QStringLiteral("session-faults-login-idle"), e2e::windowRect(w));

    xdotool({"mousemove", "--window", w, "140", "477", "click", "1"});
    const ShownWindow box = e2e::waitForWindow(
        pid(), [](const ShownWindow& s) { return s.name == QLatin1String("Sign-in failed"); }, 60000);
    ASSERT_FALSE(box.isEmpty()) << readAll(demo.Log()).toStdString() << demo.ClientLog().right(3000).toStdString();
    xdotool({"mousemove", "0", "0"});
    // The box opens over the login window; moved aside, as a person would, it shows the form.
    ASSERT_TRUE(e2e::windowRect(w).intersects(box.rect)) << "the box is not over the login window";
    const QPoint aside(e2e::windowRect(w).right() + 20, e2e::windowRect(w).top());
    xdotool({"windowmove", box.id, QString::number(aside.x()), QString::number(aside.y())});
    ASSERT_TRUE(waitUntil([&] { return e2e::windowRect(box.id).topLeft() == aside; }, 10000))
        << "the box could not be moved aside";
    QImage behind;
    EXPECT_TRUE(waitUntil(
        [&] {
            behind = e2e::grabScreen(below.translated(e2e::windowRect(w).topLeft()));
            return behind == idle;
        },
        10000))
        << "behind the box the form is still busy";
    e2e::saveScreenshot(QStringLiteral("session-faults-login-behind-failed-box"),
                        e2e::windowRect(w).united(e2e::windowRect(box.id)).adjusted(-5, -5, 5, 5));
    if (const QString folder = qEnvironmentVariable("VANTREL_SCREENSHOTS"); !folder.isEmpty())
        behind.save(folder + QStringLiteral("/session-faults-login-behind-part.png"));
    // The box is still up: the failure waits for its answer.
    EXPECT_TRUE(e2e::waitForWindow(
                    pid(), [&](const ShownWindow& s) { return s.id == box.id; }, 1000)
                    .id == box.id);
}

// The message manager's export of all users: an archive per user of the directory as its
// export makes them, the empty ones included; none of them names a place on this computer: not the
// temporary page it was made from, not the folder of the pictures it embeds, and the page shows
// its picture by the archive's own name for it.
TEST_F(E2eSessionFaults, TheMessageManagersExportLeavesNoLocalPathInAnyArchive) {
    const QString prog = demo.Prog();
    const QString out = demo.WorkFolder() + QStringLiteral("/exported");
    ASSERT_TRUE(QDir().mkpath(out));
    {
        CSetupData setup;
        ASSERT_EQ(setup.Load(prog + QStringLiteral("VantrelSetupFile.QN")), 1);
        setup.m_fileFolder = out;
        ASSERT_EQ(setup.Save(prog + QStringLiteral("VantrelSetupFile.QN")), 1);
    }
    const ShownWindow main = signIn();
    ASSERT_FALSE(main.isEmpty()) << demo.ClientLog().right(3000).toStdString();

    // A conversation with 张三 with a picture of the chat-record folder (the data folder here);
    // none with 李四 and 王五.
    QImage picture(24, 24, QImage::Format_RGB32);
    picture.fill(QColor(200, 30, 140));
    ASSERT_TRUE(QDir().mkpath(prog + QStringLiteral("e2e")));
    ASSERT_TRUE(picture.save(prog + QStringLiteral("e2e/pic.png")));
    {
        CppSQLite3DB db;
        ASSERT_TRUE(waitUntil([&] { return QFile::exists(prog + QStringLiteral("vantrelPro1000.db")); }, 30000));
        CQNSQLite::Open(prog + QStringLiteral("vantrelPro1000.db"), &db);
        ASSERT_TRUE(db.IsOpen());
        EXPECT_NE(CQNSQLite::AddHistory(1001, 1, QStringLiteral("2026-12-15 04:00:00"),
                                        QStringLiteral("<div>看图<img src=\"INFO_MODULEFILEDIR\\e2e\\pic.png\"></div>"),
                                        &db),
                  -1);
    }

    // The message manager from the bottom bar, its export button, the folder typed into the chooser.
    QList<ShownWindow> before = e2e::shownWindows(pid());
    clickAt(main.id, QPoint(main.rect.width() - 51, main.rect.height() - 20));
    const ShownWindow tool = e2e::waitForWindow(pid(), [&](const ShownWindow& s) {
        return s.rect.size() == QSize(760, 540) &&
               std::none_of(before.begin(), before.end(), [&](const ShownWindow& b) { return b.id == s.id; });
    });
    ASSERT_FALSE(tool.isEmpty()) << "no message manager";
    before << tool;
    clickAt(tool.id, QPoint(55, 40));
    const ShownWindow chooser =
        e2e::waitForWindow(pid(), [](const ShownWindow& s) { return s.name == QString::fromUtf8("文件导出路径"); });
    ASSERT_FALSE(chooser.isEmpty()) << "no folder chooser";
    before << chooser;
    xdotool({"windowfocus", "--sync", chooser.id});
    xdotool({"key", "ctrl+a"});
    xdotool({"type", "--delay", "20", out});
    xdotool({"key", "Return"});
    const ShownWindow done = e2e::waitForWindow(
        pid(),
        [&](const ShownWindow& s) {
            return s.name == QLatin1String("Message") &&
                   std::none_of(before.begin(), before.end(), [&](const ShownWindow& b) { return b.id == s.id; });
        },
        60000);
    ASSERT_FALSE(done.isEmpty()) << "no word that the export is done";
    xdotool({"windowraise", done.id});
    waitUntil([&] { return !e2e::grabScreen(done.rect).isNull(); });
    e2e::saveScreenshot(QStringLiteral("session-faults-export-done"), done.rect.united(tool.rect));

    const QStringList archives = QDir(out).entryList({QStringLiteral("*.mht")}, QDir::Files, QDir::Name);
    EXPECT_TRUE(archives.contains(QString::fromUtf8("张三.mht"))) << archives.join(' ').toStdString();
    EXPECT_TRUE(archives.contains(QString::fromUtf8("李四.mht"))) << "the export writes one archive per user";
    for (const QString& name : archives) {
        SCOPED_TRACE(name.toStdString());
        QFile f(out + QLatin1Char('/') + name);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        QList<MhtmlPart> parts;
        ASSERT_TRUE(ParseMhtml(bytes, parts));
        for (const QString& local : {prog, demo.WorkFolder(), QDir::tempPath() + QLatin1Char('/')}) {
            EXPECT_FALSE(bytes.contains(local.toUtf8())) << local.toStdString();
            for (const MhtmlPart& part : parts) {
                EXPECT_FALSE(part.location.contains(local)) << part.location.toStdString();
                EXPECT_FALSE(part.bytes.contains(local.toUtf8())) << part.location.toStdString();
            }
        }
        if (name == QString::fromUtf8("张三.mht")) {
            ASSERT_EQ(parts.size(), 2) << "the picture is not embedded";
            EXPECT_TRUE(parts[0].bytes.contains(QStringLiteral("看图").toUtf8()));
            EXPECT_TRUE(parts[0].bytes.contains("src=\"" + parts[1].location.toUtf8() + "\""))
                << parts[0].bytes.constData();
            EXPECT_EQ(QImage::fromData(parts[1].bytes).pixelColor(5, 5), QColor(200, 30, 140));
        }
    }

    clickAt(done.id, QPoint(done.rect.width() - 122, done.rect.height() - 20));
    EXPECT_TRUE(e2e::waitGone(pid(), done.id));
    clickAt(tool.id, QPoint(tool.rect.width() - 21, 8));
    EXPECT_TRUE(e2e::waitGone(pid(), tool.id));
}

// Ended by the desktop (SIGTERM at a logout or shutdown, SIGHUP when its terminal goes), the
// program ends as its Exit does: it signs out at the server, ends normally and leaves no socket or
// title file in the per-user run folder. The files a killed program left are swept at the next
// start.
TEST_F(E2eSessionFaults, ASignalToEndSignsOutAndLeavesNoLocalFilesAndAStartSweepsTheDeadOnes) {
    const QString run = demo.WorkFolder() + QStringLiteral("/run");
    const QString endpoints = run + QStringLiteral("/vantrelPro");
    ASSERT_TRUE(QDir().mkpath(endpoints));
    QFile::setPermissions(run, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile::setPermissions(endpoints, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // What a killed program left: an id no process has any more.
    QProcess killed;
    killed.start(QStringLiteral("sleep"), {QStringLiteral("60")});
    ASSERT_TRUE(killed.waitForStarted(10000));
    const QString dead = QString::number(killed.processId());
    killed.kill();
    ASSERT_TRUE(killed.waitForFinished(10000));
    for (const QString& suffix : {QStringLiteral(".sock"), QStringLiteral(".title")}) {
        QFile f(endpoints + QLatin1Char('/') + dead + suffix);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), run);

    for (const int signal : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGHUP");
        const ShownWindow main = signIn(environment);
        ASSERT_FALSE(main.isEmpty()) << demo.ClientLog().right(3000).toStdString();
        const QString own = QString::number(pid());
        EXPECT_TRUE(waitUntil([&] { return QFile::exists(endpoints + QLatin1Char('/') + own + ".sock"); }))
            << "the program publishes no endpoint";
        const QStringList files = QDir(endpoints).entryList(QDir::Files | QDir::System);
        EXPECT_FALSE(files.contains(dead + QStringLiteral(".sock")) || files.contains(dead + QStringLiteral(".title")))
            << "the dead program's files were not swept: " << files.join(' ').toStdString();

        const int logouts = demo.LogCount(QStringLiteral("logout of 1000"));
        ASSERT_EQ(::kill(pid_t(pid()), signal), 0);
        ASSERT_TRUE(demo.Client().waitForFinished(30000)) << "the program did not end";
        EXPECT_EQ(demo.Client().exitStatus(), QProcess::NormalExit) << "the signal killed it where it stood";
        EXPECT_EQ(demo.Client().exitCode(), 0);
        EXPECT_TRUE(waitUntil([&] { return demo.LogCount(QStringLiteral("logout of 1000")) > logouts; }, 10000))
            << "no logout reached the server";
        const QStringList left = QDir(endpoints).entryList(QDir::Files | QDir::System);
        EXPECT_TRUE(left.filter(QRegularExpression(QStringLiteral("^%1[.-]").arg(own))).isEmpty())
            << "left behind: " << left.join(' ').toStdString();
    }
}

// A signal while the sign-in-failed box waits (a logout, a closed terminal): the program ends as
// its Exit does, and nothing starts it again: for 5 s after its end no process runs its file. (Its
// failure once asked for a new sign-in, which started the program anew about 3 s later.)
TEST_F(E2eSessionFaults, ASignalDuringTheSignInFailedBoxLeavesNoClientRunning) {
    const QString program = QFileInfo(demo.Prog() + QStringLiteral("vantrelPro")).canonicalFilePath();
    for (const int signal : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGHUP");
        const QString w = startAtLoginForm();
        ASSERT_FALSE(w.isEmpty()) << demo.ClientLog().right(3000).toStdString();
        e2e::DemoProgram::SignIn(w, QStringLiteral("demo"), QStringLiteral("wrong"));
        const ShownWindow box = e2e::waitForWindow(
            pid(), [](const ShownWindow& s) { return s.name == QLatin1String("Sign-in failed"); }, 60000);
        ASSERT_FALSE(box.isEmpty()) << demo.ClientLog().right(3000).toStdString();

        const qint64 ended = pid();
        ASSERT_EQ(::kill(pid_t(ended), signal), 0);
        ASSERT_TRUE(demo.Client().waitForFinished(30000)) << "the program did not end";
        EXPECT_EQ(demo.Client().exitStatus(), QProcess::NormalExit) << "the signal killed it where it stood";
        EXPECT_EQ(demo.Client().exitCode(), 0);
        // An absence: watched for the whole window, any new process of the file ends the watch.
        qint64 again = 0;
        EXPECT_FALSE(waitUntil([&] { return (again = runningFrom(program, ended)) != 0; }, 5000))
            << "the program was started again (process " << again << ")\n"
            << demo.ClientLog().right(3000).toStdString();
        for (qint64 left = again; left != 0; left = runningFrom(program, ended)) {
            ::kill(pid_t(left), SIGKILL);
            waitUntil([&] { return ::kill(pid_t(left), 0) != 0; }, 10000);
        }
    }
}

// A signal while the exit question ("start automatically next time?") waits closes the box: that
// is nobody's answer, and the autostart entry (the desktop's file and the stored value) stays as it
// was. The program ends as its Exit does.
TEST_F(E2eSessionFaults, ASignalDuringTheExitQuestionLeavesTheAutostartEntryAsItWas) {
    {
        CSetupData setup;
        ASSERT_EQ(setup.Load(demo.Prog() + QStringLiteral("VantrelSetupFile.QN")), 1);
        setup.m_autoStart = 0;
        ASSERT_EQ(setup.Save(demo.Prog() + QStringLiteral("VantrelSetupFile.QN")), 1);
    }
    // The entry the program's "start automatically" leaves, in the program's home.
    const QString config = demo.WorkFolder() + QStringLiteral("/home/config");
    const QString desktopEntry = config + QStringLiteral("/autostart/vantrelpro.desktop");
    const QString stored = config + QStringLiteral("/ZAV_PC/registry.json");
    const QString program = demo.Prog() + QStringLiteral("vantrelPro");
    ASSERT_TRUE(platform::Registry(stored).writeString(
        platform::RegistryRoot::LocalMachine, QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Run"),
        QStringLiteral("vantrelpro"), program));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(desktopEntry).absolutePath()));
    {
        QFile f(desktopEntry);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[Desktop Entry]\nType=Application\nName=vantrelPro\nExec=\"" + program.toUtf8() +
                "\"\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");
    }
    const ShownWindow main = signIn();
    ASSERT_FALSE(main.isEmpty()) << demo.ClientLog().right(3000).toStdString();
    // As the running program sees them (a start from elsewhere would have moved them).
    const QByteArray entryBefore = readAll(desktopEntry).toUtf8(), storedBefore = readAll(stored).toUtf8();
    ASSERT_FALSE(entryBefore.isEmpty());
    ASSERT_TRUE(storedBefore.contains("vantrelpro"));

    // Exit, the main menu's last item.
    ASSERT_TRUE(pickFromMainMenu(main, 13)) << "the main menu did not open or close";
    const ShownWindow question = e2e::waitForWindow(
        pid(), [](const ShownWindow& s) { return s.name == QString::fromUtf8("启动选项"); }, 30000);
    ASSERT_FALSE(question.isEmpty()) << "no exit question";
    e2e::saveScreenshot(QStringLiteral("session-faults-exit-question"), question.rect);
    ASSERT_EQ(::kill(pid_t(pid()), SIGTERM), 0);
    ASSERT_TRUE(demo.Client().waitForFinished(30000)) << "the program did not end";
    EXPECT_EQ(demo.Client().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(demo.Client().exitCode(), 0);
    EXPECT_EQ(readAll(desktopEntry).toUtf8(), entryBefore) << "the desktop's autostart file changed";
    EXPECT_EQ(readAll(stored).toUtf8(), storedBefore) << "the stored autostart value changed";
}

// A picture's sender that answers through the server's address at a pace of its own: `bytes` of
// the picture where the receiver asked, the first answer at once, the next no sooner than `gapMs`
// after the one before (the receiver asks again every second meanwhile); past its end, the end.
// `answers` counts what it sent.
struct PacedPicture {
    uint32_t uid = 0;
    QByteArray content;
    int bytes = 0;
    int gapMs = 0;
    std::shared_ptr<int> answers = std::make_shared<int>(0);

    RawSession::Answer answer() const {
        auto last = std::make_shared<std::map<uint32_t, QElapsedTimer>>();
        return [*this, last](RawSession& session, const CPackFileData& request) {
            QElapsedTimer& since = (*last)[request.GetSendId()];
            if (since.isValid() && since.elapsed() < gapMs)
                return;
            since.start();
            CPackFileData answer;
            answer.SetFromUid(uid);
            answer.SetToUid(1000);
            answer.SetSendId(request.GetSendId());
            answer.SetRecvId(request.GetRecvId());
            answer.SetOffset(request.GetOffset());
            const QByteArray chunk = content.mid(qsizetype(request.GetOffset()), bytes);
            answer.SetType(chunk.isEmpty() ? PT_FILE_END : PT_FILE_CHUNK);
            answer.SetData(reinterpret_cast<const uint8_t*>(chunk.constData()), uint32_t(chunk.size()));
            session.send(answer.Serialize());
            ++*answers;
        };
    }
};

// The third peer: a sending thread of the test's own behind a session signed in as 王五, and what
// it offers: a picture of about a megabyte (noise does not compress) and a page.
class ThirdPeer {
public:
    // Signed in and its thread ready; false when either failed.
    bool start(e2e::DemoProgram& demo, uint16_t serverPort) {
        m_session = std::make_unique<testsupport::SessionRelay>(
            m_registry, testsupport::UdpEndpoint{QHostAddress(QHostAddress::LocalHost), serverPort});
        CPackLogin login;
        login.SetUserName(QStringLiteral("wang"));
        login.SetPassword(QStringLiteral("wang123"));
        login.SetVersion(2015.1209);
        m_session->sendToServer(login.Serialize());
        if (!demo.LogShows(QStringLiteral("login accepted: wang "), 20000))
            return false;
        TransferContext context;
        context.registry = &m_registry;
        context.clientPortBase = testsupport::FreeClientPortBase();
        context.ownUid = [] { return int32_t(1003); };
        context.server = [serverPort] {
            return TransferServerAddress{QHostAddress(QHostAddress::LocalHost), serverPort};
        };
        context.localIp = [] { return QStringLiteral("127.0.0.1"); };
        context.localIpList = [] { return QStringLiteral("127.0.0.1"); };
        m_thread = std::make_unique<CClientFileSendThread>(context);
        if (!m_thread->Start() || !waitUntil([&] { return m_registry.GetFileSendReady() == 1; }, 10000))
            return false;
        QImage noise(600, 450, QImage::Format_RGB32);
        for (int y = 0; y < noise.height(); ++y)
            for (int x = 0; x < noise.width(); ++x)
                noise.setPixel(x, y, QRandomGenerator::global()->generate());
        picture = m_folder.filePath(QStringLiteral("wang.png"));
        page = m_folder.filePath(QStringLiteral("page.html"));
        QFile f(page);
        return noise.save(picture, "PNG") && f.open(QIODevice::WriteOnly) &&
               f.write("<html><script>alert(1)</script></html>") > 0;
    }
    uint32_t offer(const QString& path) {
        const uint32_t id = m_thread->AddItem(path, QFileInfo(path).fileName(), uint64_t(QFileInfo(path).size()), 1000,
                                              1, 2, &chat, 1, 0);
        m_thread->PostThreadMessage(WM_FILESEND_OFFER, id);
        return id;
    }
    void close(uint32_t id) {
        m_thread->PostThreadMessage(WM_FILESEND_CLOSE, id);
        m_thread->Stop();
    }
    // A refused send is let go, as its chat window does.
    void remove(uint32_t id) { m_thread->PostThreadMessage(WM_FILESEND_REMOVE, id); }
    // Keeps its session from timing out at the server while the test waits minutes.
    void keepAlive() {
        if (m_alive.isValid() && m_alive.elapsed() < 1000)
            return;
        m_alive.start();
        CPackBase alive;
        alive.SetType(PT_HEARTBEAT);
        alive.SetValue(1003);
        m_session->sendToServer(alive.Serialize());
    }

    testsupport::RecordingWindow chat;
    QString picture;
    QString page;

private:
    CThreadControlData m_registry;
    std::unique_ptr<testsupport::SessionRelay> m_session;
    std::unique_ptr<CClientFileSendThread> m_thread;
    QTemporaryDir m_folder;
    QElapsedTimer m_alive;
};

// The program's log files, all of them.
QString programLog(const e2e::DemoProgram& demo) {
    QString log;
    for (QDirIterator it(demo.Prog() + QStringLiteral("logs"), QDir::Files); it.hasNext();)
        log += readAll(it.next());
    return log;
}

// Two texts from 张三 wait, his chat closed: the portal's tree marks him. The main menu's "Reconnect
// OA" loads the portal anew, and the new page's tree marks him again while his texts still wait.
TEST_F(E2eSessionFaults, AfterReconnectOaThePortalsTreeStillMarksTheSenderWhoseTextsWait) {
    const ShownWindow main = signIn();
    ASSERT_FALSE(main.isEmpty()) << demo.ClientLog().right(3000).toStdString();
    CSetupData setup;
    ASSERT_EQ(setup.Load(demo.Prog() + QStringLiteral("VantrelSetupFile.QN")), 1);
    RawSession zhang(QStringLiteral("zhang"), QStringLiteral("zhang123"), uint16_t(setup.m_serverPort));
    ASSERT_TRUE(demo.LogShows(QStringLiteral("login accepted: zhang "), 20000));
    for (const uint32_t serial : {701u, 702u})
        e2e::sendText(zhang, 1001, serial, QStringLiteral("在吗 %1").arg(serial));
    ASSERT_TRUE(waitUntil(
        [&] { return demo.LogCount(QStringLiteral("text 1001 -> 1000 \\(serial 70[12]\\) delivered")) >= 2; }, 20000));
    // The page of the moment answers "old" once the test marked it, so a look that still reaches the
    // page before the reload tells nothing about the new one.
    const QString portal = QStringLiteral("/vantrel/default/portal");
    const QString badge =
        QStringLiteral("window.e2eOldPage ? 'old' : "
                       "((document.querySelector('li[data-uid=\"1001\"] .badge') || {}).textContent)");
    const auto marked = [](const QString& v) { return v == QString::fromUtf8("新消息"); };
    ASSERT_TRUE(demo.PageShows(0, portal, badge, marked)) << "the tree never marked 张三";
    ASSERT_TRUE(demo.PageShows(0, portal, QStringLiteral("window.e2eOldPage = 'old'"),
                               [](const QString& v) { return v == QLatin1String("old"); }));

    const int portals = demo.LogCount(QStringLiteral("http GET /vantrel/default/portal "));
    // Reconnect OA, the main menu's eleventh item.
    ASSERT_TRUE(pickFromMainMenu(main, 10)) << "the main menu did not open or close";
    ASSERT_TRUE(
        waitUntil([&] { return demo.LogCount(QStringLiteral("http GET /vantrel/default/portal ")) > portals; }, 30000))
        << "the portal was not loaded anew";
    EXPECT_TRUE(demo.PageShows(0, portal, badge, marked, 30000))
        << "the reloaded tree does not mark 张三: " << demo.PageValues(0, portal, badge).join('|').toStdString();
    e2e::saveScreenshot(QStringLiteral("session-faults-reconnect-oa-mark"), e2e::windowRect(main.id));
}

// Pictures a peer's client sends with its messages are taken without asking, so what they may hold
// while under way is capped. Two peers whose pictures never come (three of the largest from one,
// one from the other) fill what all of them may hold: a third peer's picture offered while they are
// in their first minute, still looking for their paths, is refused and none of them is cut, and so
// is a page named like no picture. The silent ones end once they ran through the path stages
// without data, leaving nothing in the picture folders, and the third peer's picture sent again
// arrives.
TEST_F(E2eSessionFaults, SilentPicturesFromTwoPeersAreNotCutInTheirFirstMinuteAndEndLeavingRoom) {
    PictureScene scene;
    ASSERT_TRUE(signInForPictures(scene));
    const uint16_t serverPort = scene.serverPort;

    // The two silent peers: sessions that offer and never answer.
    RawSession zhang(QStringLiteral("zhang"), QStringLiteral("zhang123"), serverPort);
    RawSession li(QStringLiteral("li"), QStringLiteral("li123"), serverPort);
    ASSERT_TRUE(demo.LogShows(QStringLiteral("login accepted: zhang "), 20000));
    ASSERT_TRUE(demo.LogShows(QStringLiteral("login accepted: li "), 20000));
    for (uint32_t i = 0; i < 3; ++i)
        offerPicture(zhang, 1001, 500 + i, QStringLiteral("zhang%1.png").arg(i), kMaxPictureBytes);
    offerPicture(li, 1002, 600, QStringLiteral("li.png"), kMaxPictureBytes);
    ASSERT_TRUE(
        waitUntil([&] { return zhang.count(PT_FILE_ACCEPT_IN) >= 3 && li.count(PT_FILE_ACCEPT_IN) >= 1; }, 30000))
        << "the program took the four pictures";

    ThirdPeer wang;
    ASSERT_TRUE(wang.start(demo, serverPort));
    const uint32_t refused = wang.offer(wang.picture);
    ASSERT_TRUE(wang.chat.waitFor(WM_FILESEND_REFUSED, std::nullopt, 1, 30000))
        << readAll(demo.Log()).right(4000).toStdString();
    EXPECT_EQ(zhang.count(PT_FILE_REJECT_IN) + li.count(PT_FILE_REJECT_IN), 0) << "none in its first minute was cut";
    wang.offer(wang.page);
    EXPECT_TRUE(wang.chat.waitFor(WM_FILESEND_REFUSED, std::nullopt, 2, 30000)) << "a page is no picture";
    EXPECT_FALSE(QFileInfo::exists(scene.pictureFolder(1003) + QStringLiteral("page.html")));
    wang.remove(refused);

    // The silent ones run out of path stages: each one's sender hears it refused.
    const bool ended = waitUntil(
        [&] {
            for (RawSession* s : {&zhang, &li})
                s->keepAlive(s == &zhang ? 1001 : 1002);
            wang.keepAlive();
            return zhang.count(PT_FILE_REJECT_IN) >= 3 && li.count(PT_FILE_REJECT_IN) >= 1;
        },
        180000);
    ASSERT_TRUE(ended) << readAll(demo.Log()).right(4000).toStdString();
    for (int uid : {1001, 1002})
        EXPECT_EQ(scene.leftBy(uid), QString());

    // Sent again, the third peer's picture arrives.
    const uint32_t id = wang.offer(wang.picture);
    ASSERT_TRUE(wang.chat.waitFor(WM_APP_EVENT, FILE_EVENT_SEND_DONE, 1, 120000))
        << readAll(demo.Log()).right(4000).toStdString();
    EXPECT_EQ(testsupport::readFile(scene.pictureFolder(1003) + QStringLiteral("wang.png")),
              testsupport::readFile(wang.picture));
    wang.close(id);

    // The program logged each end and refusal.
    const QString log = programLog(demo);
    EXPECT_TRUE(log.contains(QStringLiteral("refused an offer of 1003: all pictures under way already hold")))
        << log.right(3000).toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("refused an offer of 1003: \"page.html\" is no picture's name")));
    EXPECT_TRUE(log.contains(QStringLiteral("no path for the picture")));
    EXPECT_FALSE(log.contains(QStringLiteral("gave way")));
}

// A picture whose data only trickles never falls silent, so the path stages never end it. Three of
// the largest pictures from one peer come just above the pace floor (150 bytes every 10 s: about
// 1,500 in two minutes, a quarter of a slow relay's pace), one from another peer below it (four bytes
// every 10 s), all through the server's address; together they fill what all pictures may hold. A
// third peer's picture offered once they are past their first minute arrives all the same, the
// oldest of the larger holder's giving way; the one below the floor ends within minutes for gaining
// too little, its sender hears it refused and nothing of it stays in the picture folder; the two
// above the floor are still under way.
TEST_F(E2eSessionFaults, TricklingPicturesKeepNoOtherPeersPictureOutAndThoseBelowTheFloorEnd) {
    PictureScene scene;
    ASSERT_TRUE(signInForPictures(scene));
    RawSession zhang(QStringLiteral("zhang"), QStringLiteral("zhang123"), scene.serverPort);
    RawSession li(QStringLiteral("li"), QStringLiteral("li123"), scene.serverPort);
    ASSERT_TRUE(demo.LogShows(QStringLiteral("login accepted: zhang "), 20000));
    ASSERT_TRUE(demo.LogShows(QStringLiteral("login accepted: li "), 20000));
    QByteArray content = testsupport::encodedPicture(QSize(8, 8), Qt::red);
    content += QByteArray(64 * 1024, '\x5a');
    const PacedPicture zhangs{1001, content, 150, 10000};
    const PacedPicture lis{1002, content, 4, 10000};
    zhang.answerRequests(zhangs.answer());
    li.answerRequests(lis.answer());
    for (uint32_t i = 0; i < 3; ++i)
        offerPicture(zhang, 1001, 700 + i, QStringLiteral("zhang%1.png").arg(i), kMaxPictureBytes);
    offerPicture(li, 1002, 800, QStringLiteral("li.png"), kMaxPictureBytes);
    ASSERT_TRUE(
        waitUntil([&] { return zhang.count(PT_FILE_ACCEPT_IN) >= 3 && li.count(PT_FILE_ACCEPT_IN) >= 1; }, 30000))
        << "the program took the four pictures";
    QElapsedTimer taken;
    taken.start();

    ThirdPeer wang;
    ASSERT_TRUE(wang.start(demo, scene.serverPort));
    // A picture in its first minute may still be looking for its path: none gives way before.
    ASSERT_TRUE(waitUntil(
        [&] {
            zhang.keepAlive(1001);
            li.keepAlive(1002);
            wang.keepAlive();
            return taken.elapsed() > 61000;
        },
        90000));
    const uint32_t id = wang.offer(wang.picture);
    const bool arrived = waitUntil(
        [&] {
            zhang.keepAlive(1001);
            li.keepAlive(1002);
            return wang.chat.count(WM_APP_EVENT, FILE_EVENT_SEND_DONE) >= 1;
        },
        120000);
    ASSERT_TRUE(arrived) << readAll(demo.Log()).right(4000).toStdString();
    EXPECT_EQ(testsupport::readFile(scene.pictureFolder(1003) + QStringLiteral("wang.png")),
              testsupport::readFile(wang.picture));
    EXPECT_EQ(zhang.sendIds(PT_FILE_REJECT_IN).size(), 1u) << "one of the larger holder's gave way";
    wang.close(id);

    const bool ended = waitUntil(
        [&] {
            zhang.keepAlive(1001);
            li.keepAlive(1002);
            return li.count(PT_FILE_REJECT_IN) >= 1;
        },
        300000);
    ASSERT_TRUE(ended) << readAll(demo.Log()).right(4000).toStdString();
    // Each got several answers: the trickle reached the program all along.
    EXPECT_GE(*zhangs.answers, 2 * 4);
    EXPECT_GE(*lis.answers, 4);
    EXPECT_EQ(scene.leftBy(1002), QString());
    EXPECT_EQ(zhang.sendIds(PT_FILE_REJECT_IN).size(), 1u) << "the two above the floor are under way";
    const QString log = programLog(demo);
    EXPECT_EQ(log.count(QStringLiteral("too few to arrive")), 1) << log.right(3000).toStdString();
    EXPECT_EQ(log.count(QStringLiteral("the picture gave way to one of 1003")), 1);
    EXPECT_FALSE(log.contains(QStringLiteral("no path for the picture"))) << "the trickle kept every path alive";
}

// One signed-in account offers a one-byte picture 25 times a second for a minute and never sends
// data, while a third peer sends a picture of about a megabyte: every offer is answered, taken or
// refused (a peer's share is taken, the rest refused), the third peer's picture arrives whole, and
// the program is still there, signed in.
TEST_F(E2eSessionFaults, AFloodOfTinyPicturesIsAnsweredOfferByOfferAndAnotherPeersPictureArrives) {
    PictureScene scene;
    ASSERT_TRUE(signInForPictures(scene));
    RawSession zhang(QStringLiteral("zhang"), QStringLiteral("zhang123"), scene.serverPort);
    ASSERT_TRUE(demo.LogShows(QStringLiteral("login accepted: zhang "), 20000));
    ThirdPeer wang;
    ASSERT_TRUE(wang.start(demo, scene.serverPort));

    QElapsedTimer clock;
    clock.start();
    int offers = 0;
    uint32_t sendId = 40000, wangsId = 0;
    while (clock.elapsed() < 60000) {
        zhang.keepAlive(1001);
        wang.keepAlive();
        while (offers < int(clock.elapsed() * 25 / 1000) + 1) {
            ++sendId;
            offerPicture(zhang, 1001, sendId, QStringLiteral("f%1.png").arg(sendId), 1);
            ++offers;
        }
        // Half way through, the third peer's picture.
        if (!wangsId && clock.elapsed() >= 30000)
            wangsId = wang.offer(wang.picture);
        waitUntil([] { return false; }, 10);
    }
    const auto answered = [&] {
        std::set<uint32_t> ids = zhang.sendIds(PT_FILE_OFFER_ACK_IN);
        for (const uint32_t id : zhang.sendIds(PT_FILE_REJECT_IN))
            ids.insert(id);
        return ids.size();
    };
    const bool all = waitUntil(
        [&] {
            zhang.keepAlive(1001);
            wang.keepAlive();
            return answered() == size_t(offers) && wang.chat.count(WM_APP_EVENT, FILE_EVENT_SEND_DONE) >= 1;
        },
        60000);
    EXPECT_TRUE(all) << answered() << " of " << offers << " offers answered; "
                     << readAll(demo.Log()).right(3000).toStdString();
    EXPECT_GE(offers, 59 * 25);
    const size_t taken = zhang.sendIds(PT_FILE_OFFER_ACK_IN).size();
    EXPECT_GE(taken, size_t(kMaxPeerPictures)) << "its share was taken";
    EXPECT_LT(taken, size_t(offers) / 4) << "the rest was refused";
    EXPECT_EQ(testsupport::readFile(scene.pictureFolder(1003) + QStringLiteral("wang.png")),
              testsupport::readFile(wang.picture));
    wang.close(wangsId);
    EXPECT_EQ(demo.Client().state(), QProcess::Running);
    // The log holds a few lines of refusals per ten seconds, not one per offer.
    EXPECT_LT(programLog(demo).count(QStringLiteral("refused an offer of 1001")), 150);
}

// The same window spares an honest picture that comes slowly: the smallest chunk a sender sends
// (256 bytes) about every 3 s through the server's address, for longer than the window. It
// arrives whole and its sender hears it done.
TEST_F(E2eSessionFaults, ASlowHonestPictureIsNotCutAndArrivesWhole) {
    PictureScene scene;
    ASSERT_TRUE(signInForPictures(scene));
    RawSession zhang(QStringLiteral("zhang"), QStringLiteral("zhang123"), scene.serverPort);
    ASSERT_TRUE(demo.LogShows(QStringLiteral("login accepted: zhang "), 20000));
    // About 12 KiB of noise: 49 answers, two and a half minutes at that pace.
    QImage noise(64, 64, QImage::Format_RGB32);
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x)
            noise.setPixel(x, y, QRandomGenerator::global()->generate());
    QByteArray picture;
    QBuffer buffer(&picture);
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly) && noise.save(&buffer, "PNG"));
    const PacedPicture slow{1001, picture, 256, 3000};
    zhang.answerRequests(slow.answer());
    offerPicture(zhang, 1001, 900, QStringLiteral("slow.png"), uint64_t(picture.size()));

    const bool done = waitUntil(
        [&] {
            zhang.keepAlive(1001);
            return zhang.count(PT_FILE_END_ACK) >= 1 || zhang.count(PT_FILE_REJECT_IN) >= 1;
        },
        300000);
    ASSERT_TRUE(done) << readAll(demo.Log()).right(4000).toStdString();
    EXPECT_EQ(zhang.count(PT_FILE_REJECT_IN), 0) << programLog(demo).right(3000).toStdString();
    EXPECT_EQ(testsupport::readFile(scene.pictureFolder(1001) + QStringLiteral("slow.png")), picture);
    EXPECT_GE(*slow.answers, int(picture.size() / 256)) << "it came in the smallest chunks";
}

// Whether the process is gone. A program started again is a child of no process of the test's, and
// where nothing reaps it, it stays a zombie once it ended.
bool processEnded(qint64 process) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(process));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray fields = stat.readAll();
    const qsizetype name = fields.lastIndexOf(')');
    return name < 0 || fields.mid(name + 2, 1) == "Z";
}

// Ends the programs of the file that are still running when the row ends, however it ended: as a
// desktop's logout would, else killed.
struct EndProgramsOf {
    QString program;
    ~EndProgramsOf() {
        for (int signal : {SIGTERM, SIGKILL})
            for (qint64 p = runningFrom(program); p != 0; p = runningFrom(program)) {
                ::kill(pid_t(p), signal);
                if (!waitUntil([&] { return processEnded(p); }, 30000))
                    break;
            }
    }
};

// With "start at log-in, ask when exiting" set, a restart is no exit: the old program asks nothing.
// Sign in again, Switch user and the sign-in-failed box's Try again each end the old program, and
// the old session at the server within seconds of the click; the new program signs the same user
// in, and another client signed in all along sees that user go and come back online and reaches
// them with a text. The three run in a chain: each new program is where the next restart starts.
// (That the new program starts only once the old session ended is the application suite's row.)
TEST_F(E2eSessionFaults, ARestartEndsTheOldSessionAtOnceAndTheNewProgramSignsTheSameUserIn) {
    CSetupData setup;
    ASSERT_EQ(setup.Load(demo.Prog() + QStringLiteral("VantrelSetupFile.QN")), 1);
    setup.m_autoStart = 0;
    ASSERT_EQ(setup.Save(demo.Prog() + QStringLiteral("VantrelSetupFile.QN")), 1);
    const QString program = QFileInfo(demo.Prog() + QStringLiteral("vantrelPro")).canonicalFilePath();
    const EndProgramsOf endAll{program};

    ShownWindow main = signIn();
    ASSERT_FALSE(main.isEmpty()) << demo.ClientLog().right(3000).toStdString();
    RawSession zhang(QStringLiteral("zhang"), QStringLiteral("zhang123"), uint16_t(setup.m_serverPort));
    ASSERT_TRUE(demo.LogShows(QStringLiteral("login accepted: zhang "), 20000));
    QTimer keepZhang;
    QObject::connect(&keepZhang, &QTimer::timeout, [&] { zhang.keepAlive(1001); });
    keepZhang.start(1000);

    qint64 current = pid();
    uint32_t serial = 7100;
    const QString signedOut = QStringLiteral("logout of 1000, signed out");
    const QString question = QString::fromUtf8("启动选项");

    // After a restart's click: the old program ends without asking, a new one shows its login
    // form; its id, or 0.
    const auto restarted = [&](qint64 old) -> qint64 {
        bool asked = false;
        const bool ended = waitUntil(
            [&] {
                for (const ShownWindow& s : e2e::shownWindows(old))
                    asked = asked || s.name == question;
                return processEnded(old);
            },
            30000);
        EXPECT_FALSE(asked) << "the restart asked the exit question";
        EXPECT_TRUE(ended) << "the old program stayed";
        // Another program of the file could only be told from the old one by the time it started.
        if (!ended)
            return 0;
        qint64 again = 0;
        EXPECT_TRUE(waitUntil([&] { return (again = runningFrom(program, old)) != 0; }, 30000)) << "no new program";
        if (!again)
            return 0;
        const ShownWindow login = e2e::waitForWindow(
            again, [](const ShownWindow& s) { return s.name == kSignedInTitle && s.rect.width() == 281; }, 60000);
        EXPECT_FALSE(login.isEmpty()) << "the new program shows no login form";
        return login.isEmpty() ? 0 : again;
    };
    // The program signs the demo user in from its login form: its main window, moved to its place.
    const auto signInAgain = [&](qint64 process, const QString& password) -> ShownWindow {
        const ShownWindow login = e2e::waitForWindow(
            process, [](const ShownWindow& s) { return s.name == kSignedInTitle && s.rect.width() == 281; });
        if (login.isEmpty())
            return {};
        xdotool({"windowmove", login.id, "20", "20"});
        waitUntil([&] { return e2e::windowRect(login.id).topLeft() == QPoint(20, 20); }, 10000);
        xdotool({"windowfocus", "--sync", login.id});
        e2e::DemoProgram::SignIn(login.id, QStringLiteral("demo"), password);
        return login;
    };
    // The new program signed the user in: the other client sees the user online again (after the
    // sign-out) and its text reaches the new program, which acknowledges it.
    const auto backOnline = [&](qint64 process) {
        const ShownWindow signedIn = e2e::waitForWindow(
            process, [](const ShownWindow& s) { return s.name == kSignedInTitle && s.rect.width() != 281; }, 60000);
        EXPECT_FALSE(signedIn.isEmpty()) << "the new program did not sign in";
        QList<uint32_t> told;
        EXPECT_TRUE(waitUntil(
            [&] {
                told = zhang.states(1000);
                return told.size() >= 2 && told.mid(told.size() - 2) == QList<uint32_t>{0, 1};
            },
            30000))
            << "the other client was told of 1000: " << ::testing::PrintToString(std::vector(told.begin(), told.end()));
        ++serial;
        e2e::sendText(zhang, 1001, serial, QStringLiteral("又见面了 %1").arg(serial));
        EXPECT_TRUE(demo.LogShows(QStringLiteral("text acknowledged by 1000 \\(serial %1\\)").arg(serial), 30000))
            << "the new program did not take the other client's text";
        if (!signedIn.isEmpty()) {
            xdotool({"windowmove", signedIn.id, "20", "20"});
            waitUntil([&] { return e2e::windowRect(signedIn.id).topLeft() == QPoint(20, 20); }, 10000);
        }
        return signedIn;
    };

    // Sign in again (the main menu's twelfth item): the new program signs the user in. Switch user
    // (its ninth): the new program asks for the user, who types a wrong password and tries again
    // from the sign-in-failed box; the program after that signs the user in.
    for (const auto& [name, item] : {std::pair{"sign in again", 11}, std::pair{"switch user", 8}}) {
        SCOPED_TRACE(name);
        const int logouts = demo.LogCount(signedOut);
        ASSERT_TRUE(pickFromMainMenu(main, item, current)) << "the main menu did not open or close";
        EXPECT_TRUE(waitUntil([&] { return demo.LogCount(signedOut) > logouts; }, 15000))
            << "the old session's logout did not reach the server";
        current = restarted(current);
        ASSERT_NE(current, 0) << readAll(demo.Log()).right(3000).toStdString();
        if (item == 8) {
            SCOPED_TRACE("try again");
            ASSERT_FALSE(signInAgain(current, QStringLiteral("wrong")).isEmpty());
            const ShownWindow box = e2e::waitForWindow(
                current, [](const ShownWindow& s) { return s.name == QLatin1String("Sign-in failed"); }, 60000);
            ASSERT_FALSE(box.isEmpty()) << readAll(demo.Log()).right(3000).toStdString();
            clickAt(box.id, QPoint(box.rect.width() - 42, box.rect.height() - 20));
            current = restarted(current);
            ASSERT_NE(current, 0);
        }
        ASSERT_FALSE(signInAgain(current, QStringLiteral("demo123")).isEmpty());
        main = backOnline(current);
        ASSERT_FALSE(main.isEmpty());
    }
}

} // namespace
