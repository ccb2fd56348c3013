// The main window's links: the file-manager extension's endpoint on real sockets with the real
// upload thread against the fake OA server, the exit's sign-out page, the main panel's voice
// recording, the messages the page sent, the skin pop-up, the message manager and the about box.

#include "tests/mainwnd/main_window_fixture.h"

#include "app/copy_data.h"
#include "app/upload_thread.h"
#include "chat/chat_voice.h"
#include "chat/sms_tool_dlg.h"
#include "core/qn_sqlite.h"
#include "core/qn_utility_folders.h"
#include "mainwnd/main_commands.h"
#include "platform/local_endpoint.h"
#include "portal/oa_sms.h"
#include "portal/panel_voice_record.h"
#include "portal/vantrel_view.h"
#include "settings/dlg_select_skin.h"
#include "skin/tree_ctrl_bt.h"
#include "support/fake_web_server.h"
#include "support/org_xml_fixture.h"
#include "support/request_gate.h"
#include "support/wait.h"
#include "tests/webview/browser_test_util.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QPointer>
#include <QTemporaryDir>
#include <atomic>
#include <future>
#include <mutex>
#include <unistd.h>

using mwtest::MainWindowTest;

using testsupport::Gate;
using testsupport::GateOpener;

namespace {

// The endpoint is looked up by window title, so this must be the very text the main window
// carries; a different title would make FindLocalEndpoint come back empty.
const QString kLinkClientTitle = QString::fromUtf8(CVantrelProDlg::kWindowText);
const QString kLinkAskerTitle = QStringLiteral("VantrelExt 询问");

// One frame as the asking side's endpoint received it, kept so that a test can check the number
// and the text after the callback has returned.
struct LinkFrame {
    uint32_t dwData;
    QString text;
};

// A recorder that records nothing but leaves the files a real one leaves.
struct FakeRecorderLog {
    // These records live outside the recorder because the code under test destroys the recorder
    // when a recording ends, and the tests read the counts and paths after that.
    QString recordPath;
    int started = 0;
    int stopped = 0;
    QStringList converted;
};

// Holds a plain pointer to its log and does not own it, so the log has to outlive each recorder
// made on it. Several recorders may share one log, and their counts then add up.
class FakeRecorder final : public VoiceRecording {
public:
    explicit FakeRecorder(FakeRecorderLog* log) : m_log(log) {}
    void SetRecordPath(const QString& path) override { m_log->recordPath = path; }
    int StartRecording() override {
        ++m_log->started;
        return 1;
    }
    // Writes the WAV at the path given earlier, so SetRecordPath has to come first: with an empty
    // path the open fails and no file appears. The sound is 1600 zero bytes wrapped by MonoPcmWav.
    void StopRecording() override {
        ++m_log->stopped;
        QFile wav(m_log->recordPath);
        if (wav.open(QIODevice::WriteOnly))
            wav.write(MonoPcmWav(QByteArray(1600, '\0')));
    }
    // Never reads the WAV. It notes the pair as "wav -> amr" and writes fixed bytes, which the
    // upload test later expects to find unchanged in the posted file.
    void ConvertWavToAmr(const QString& wavPath, const QString& amrPath) override {
        m_log->converted << wavPath + QStringLiteral(" -> ") + amrPath;
        QFile amr(amrPath);
        if (amr.open(QIODevice::WriteOnly))
            amr.write("#!AMR\n<frames>");
    }

private:
    FakeRecorderLog* m_log;
};

class MainWindowLinks : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        ASSERT_TRUE(m_dir.isValid());
        // LocalLinkOptions hands out a reference to settings shared by all windows, so the old
        // values are copied before the first change and put back in TearDown. Without that, one
        // test's folder, peer check or command line would leak into the next.
        savedOptions = CVantrelProDlg::LocalLinkOptions();
        // The endpoints go into this test's temporary folder, so neither a client running on the
        // same machine nor another test can be found by title.
        CVantrelProDlg::LocalLinkOptions().endpointFolder = m_dir.path() + QStringLiteral("/run");
        // The lambda reads peerUid when it is called, not when it is installed, so a test can
        // pretend to be another user by just changing the field.
        CVantrelProDlg::LocalLinkOptions().peerUid = [this](qintptr) { return std::optional<uid_t>(peerUid); };
        app->m_setup.m_oaServer = server.baseUrl();
        // Exit asks about autostart: the count of questions tells how often the exit step ran.
        app->m_setup.m_autoStart = 0;
        app->m_yesNoBox = [this](const QString&, const QString&) {
            ++exitQuestions;
            return true;
        };
    }
    void TearDown() override {
        // The base class tears down first, while the test's own link options are still in force;
        // the shared options are restored last.
        MainWindowTest::TearDown();
        CVantrelProDlg::LocalLinkOptions() = savedOptions;
    }

    // The main window with boxes collected instead of shown.
    CVantrelProDlg& makeWindow() {
        CVantrelProDlg& d = make();
        // Set once make() has returned, so boxes holds what the window reports from here on. Tests
        // compare its size and order, which means an unexpected extra box fails them too.
        d.m_messageBox = [this](const QString& text) { boxes << text; };
        return d;
    }

    // One frame as the extension sends it; the client's result, or none when it was refused.
    std::optional<uint32_t> send(const QString& text) {
        const QString endpoint =
            platform::FindLocalEndpoint(kLinkClientTitle, CVantrelProDlg::LocalLinkOptions().endpointFolder);
        EXPECT_FALSE(endpoint.isEmpty());
        bool done = false;
        std::optional<uint32_t> result;
        platform::PostLocalFrame(endpoint, 0, text, [&](std::optional<uint32_t> r) {
            result = r;
            done = true;
        });
        EXPECT_TRUE(testsupport::waitUntil([&] { return done; }, 10000));
        return result;
    }

    // Raw bytes on a fresh connection to the client's endpoint; true when the client closed it.
    bool sendRaw(const QByteArray& bytes, bool hangUp) {
        QLocalSocket socket;
        socket.connectToServer(
            platform::FindLocalEndpoint(kLinkClientTitle, CVantrelProDlg::LocalLinkOptions().endpointFolder));
        if (!socket.waitForConnected(5000))
            return false;
        socket.write(bytes);
        socket.flush();
        if (hangUp) {
            socket.disconnectFromServer();
            return true;
        }
        return testsupport::waitUntil([&] { return socket.state() == QLocalSocket::UnconnectedState; });
    }

    // The file object goes out of scope on return, which flushes and closes it, so the bytes are
    // on disk before the caller passes the path on.
    QString writeFile(const QString& name, const QByteArray& bytes) {
        const QString path = m_dir.path() + QLatin1Char('/') + name;
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }

    // The ASSERT macros leave just this function when they fail; the calling test carries on with
    // the failure recorded.
    void loadViewer(int uid) {
        const QString path = m_dir.path() + QStringLiteral("/org.xml");
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(testsupport::kOrgXmlGbk);
        // Closed before Load reads the same path, since bytes still in the write buffer would be
        // missing from the file.
        f.close();
        ASSERT_EQ(app->GetOrgData().Load(path), 1);
        ASSERT_EQ(app->GetOrgData().FindUser(uid), 0);
    }

    QTemporaryDir m_dir;
    testsupport::FakeWebServer server;
    CopyDataOptions savedOptions;
    // Starts as the test's own user, so connections pass the peer check unless a test changes it.
    uid_t peerUid = ::geteuid();
    QStringList boxes;
    int exitQuestions = 0;
};

// The real main panel's browser view, for what needs a page.
class MainWindowLinksWithPage : public MainWindowLinks {
protected:
    void SetUp() override {
        MainWindowLinks::SetUp();
        // Chosen before a test calls makeWindow, because the window is built from these parts;
        // view() depends on the panel being the browser one.
        parts.panel = CVantrel::BrowserPanel();
    }
    void TearDown() override { MainWindowLinks::TearDown(); }
    // Goes through dlg, so it can be used only between making the window and dlg.reset().
    CVantrelView* view() { return dlg->Host()->Panel()->View(); }
    // The page's boxes collected too.
    CVantrelProDlg& makeWindowWithPage() {
        CVantrelProDlg& d = makeWindow();
        view()->Commands().Hooks().messageBox = [this](const QString& text) { boxes << text; };
        return d;
    }
};

} // namespace

// The query is "0_" followed by the title of the asker's own endpoint. The answer does not come
// back on the asking connection: the client looks up that title and sends a separate frame there,
// which is why the test runs an endpoint of its own.
TEST_F(MainWindowLinks, QueryIsAnsweredToTheAskersEndpoint) {
    loadViewer(101);
    makeWindow();
    std::vector<LinkFrame> replies;
    platform::LocalEndpointServer asker([&](uint32_t dwData, const QString& text) {
        replies.push_back({dwData, text});
        return 1u;
    });
    ASSERT_TRUE(asker.Listen(kLinkAskerTitle, CVantrelProDlg::LocalLinkOptions().endpointFolder));

    // The signed-in user's entry: id, whether the client is signed in to the messaging server
    // (the chooser shows it as online; the user's sex flag, set here, plays no part), name, no
    // cached avatar.
    const struct {
        int imOnline;
        const char* reply;
    } cases[] = {{0, "101_0_张三_"}, {1, "101_1_张三_"}, {0, "101_0_张三_"}};
    // The third row goes back to 0 to show that the state is read for each query and not
    // remembered from the previous one.
    for (const auto& c : cases) {
        app->m_imOnline = c.imOnline;
        replies.clear();
        // The 0 merely says that the query was taken. The entry itself arrives as another frame,
        // so it has to be waited for.
        EXPECT_EQ(send(QStringLiteral("0_") + kLinkAskerTitle), std::optional<uint32_t>(0));
        ASSERT_TRUE(testsupport::waitUntil([&] { return !replies.empty(); }));
        EXPECT_EQ(replies[0].dwData, 2u);
        EXPECT_EQ(replies[0].text, QString::fromUtf8(c.reply));
    }
}

TEST_F(MainWindowLinks, PathListsFeedOneUploadThreadAndASecondListJoinsIt) {
    // The first file waits at the server until the second list has been handed over.
    GateOpener opener;
    std::shared_ptr<Gate> gate = opener.gate;
    // The handler runs on the web server's threads, hence the atomic counter and the lock. Only
    // the first request finds the counter at 0 and blocks; later ones pass straight through. The
    // gate is captured as a shared pointer so that the handler keeps it alive.
    server.onPost(
        "/general/file_folder/upload.php", [gate](const httplib::Request& request, httplib::Response& response) {
            if (gate->arrived.fetch_add(1) == 0)
                gate->opened.wait();
            const httplib::MultipartFormData file = request.get_file_value("ATTACHMENT");
            {
                std::lock_guard lock(gate->lock);
                gate->parts << QString::fromStdString(file.filename + "|" + file.content + "|" +
                                                      request.get_file_value("upload").content);
            }
            // The length test comes first because the size is unsigned: for a name shorter than
            // four characters, size minus 4 would wrap round and substr would throw.
            const bool php = file.filename.size() > 4 && file.filename.substr(file.filename.size() - 4) == ".php";
            response.set_content(php ? "-ERR php" : "+OK 1", "text/plain");
        });
    const QString a = writeFile(QStringLiteral("a.txt"), "alpha");
    const QString b = writeFile(QStringLiteral("b 2.txt"), "beta");
    const QString c = writeFile(QStringLiteral("c.txt"), "gamma");
    const QString bad = writeFile(QStringLiteral("bad.php"), "<?php");
    CVantrelProDlg& d = makeWindow();

    // A list is "1_" and then the paths, each ended by a bar, including the last one.
    send(QStringLiteral("1_") + a + QLatin1Char('|') + b + QLatin1Char('|'));
    // One arrival proves that the first upload is held inside the server, so the second list is
    // certain to meet a running thread and not a finished one.
    ASSERT_TRUE(testsupport::waitUntil([&] { return gate->arrived.load() == 1; }));
    send(QStringLiteral("1_") + c + QLatin1Char('|') + bad + QLatin1Char('|'));
    EXPECT_TRUE(d.CopyData()->IsUploading());
    gate->open();

    // Four files from two lists must give two boxes. If the second list had its own thread, the
    // successes would be split, for example a and b in one box and c in another.
    ASSERT_TRUE(testsupport::waitUntil([&] { return boxes.size() == 2; }, 15000)) << boxes.join('|').toStdString();
    // One batch: one box for what went, one for what did not.
    EXPECT_EQ(boxes[0], QString::fromUtf8("文件[a.txt，b 2.txt，c.txt]上传成功"));
    EXPECT_EQ(boxes[1],
              QString::fromUtf8("文件[bad.php]上传未成功！ 禁止上传后缀名为[php]的文件\nbad.php：服务器回复：php"));
    EXPECT_FALSE(d.CopyData()->IsUploading());

    {
        std::lock_guard lock(gate->lock);
        // The order a, b, c, bad shows that files go one after another in the order given, across
        // both lists. The posted file name is the full path, while the boxes show the bare name.
        EXPECT_EQ(gate->parts, QStringList({a + "|alpha|OK", b + "|beta|OK", c + "|gamma|OK", bad + "|<?php|OK"}));
    }
    EXPECT_NE(server.requests()
                  .first()
                  .header("Content-Type")
                  .find("multipart/form-data; boundary=" + CHttpFlieThread::kBoundary.toStdString()),
              std::string::npos);

    // The thread is gone: the next list starts a new one.
    boxes.clear();
    send(QStringLiteral("1_") + c + QLatin1Char('|'));
    ASSERT_TRUE(testsupport::waitUntil([&] { return boxes.size() == 1; }, 15000));
    EXPECT_EQ(boxes[0], QString::fromUtf8("文件[c.txt]上传成功"));
}

TEST_F(MainWindowLinks, BrokenFramesAreDroppedAndTheEndpointKeepsServing) {
    CVantrelProDlg& d = makeWindow();
    // Builds the eight bytes in front of a frame: dwData, then the length in bytes, both with the
    // lowest byte first. A length of 3 gives 03 00 00 00 in the last four bytes.
    const auto header = [](uint32_t dwData, uint32_t cbData) {
        QByteArray h(8, '\0');
        for (int i = 0; i < 4; ++i) {
            h[i] = char((dwData >> (8 * i)) & 0xff);
            h[4 + i] = char((cbData >> (8 * i)) & 0xff);
        }
        return h;
    };
    const QString list = QStringLiteral("1_/nowhere/x.txt|");
    // UTF-16 takes two bytes a character, so the 17 characters give 34 bytes, without the closing
    // NUL that a proper frame carries.
    const QByteArray text(reinterpret_cast<const char*>(list.utf16()), list.size() * 2);
    // Each row breaks one rule. The oversized one sends a header alone, so it must be refused by
    // its announced length without waiting for the data; adding 2 keeps that length even, so the
    // odd-length rule is not what stops it. The cut one announces 36 bytes, sends 6 and hangs up.
    struct Case {
        const char* name;
        QByteArray bytes;
        bool hangUp;
    } cases[] = {
        {"odd length", header(0, 3) + "abc", false},
        {"over 1 MiB", header(0, platform::LocalEndpointServer::kMaxFrameBytes + 2), false},
        {"no NUL", header(0, uint32_t(text.size())) + text, false},
        {"cut short", header(0, uint32_t(text.size() + 2)) + text.left(6), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(sendRaw(c.bytes, c.hangUp));
    }
    // Still serving, and none of them reached the upload queue.
    EXPECT_EQ(send(QStringLiteral("7_")), std::optional<uint32_t>(0));
    EXPECT_FALSE(d.CopyData()->IsUploading());
}

TEST_F(MainWindowLinks, PeerOfAnotherUserIsRefused) {
    // Any uid other than our own will do; the list is well formed, so the peer check is the one
    // reason left for refusing it.
    peerUid = ::geteuid() + 1;
    CVantrelProDlg& d = makeWindow();
    EXPECT_EQ(send(QStringLiteral("1_/home/other/secret.txt|")), std::nullopt);
    EXPECT_FALSE(d.CopyData()->IsUploading());
}

TEST_F(MainWindowLinks, EndpointGoesWithTheWindow) {
    makeWindow();
    // Copied while the window exists, so that both lookups search the same folder and differ only
    // in whether the window is there.
    const QString folder = CVantrelProDlg::LocalLinkOptions().endpointFolder;
    EXPECT_FALSE(platform::FindLocalEndpoint(kLinkClientTitle, folder).isEmpty());
    dlg.reset();
    EXPECT_TRUE(platform::FindLocalEndpoint(kLinkClientTitle, folder).isEmpty());
}

TEST_F(MainWindowLinksWithPage, ExitSignsOutOnTheOaServerBeforeQuittingAndRunsOnce) {
    server.serve("/general/relogin.php", 200, "<html><body>bye</body></html>", "text/html");
    CVantrelProDlg& d = makeWindow();
    // Bounded, but with room for a first page load under the sanitizers.
    d.Commands()->m_reloginWaitMs = 30000;
    d.OnCommand(MainCommands::ID_SKIN);
    ASSERT_NE(d.SkinPopup(), nullptr);
    int signOutsWhenQuit = -1;
    // The count is taken inside the finished signal, which makes it a check of order: 1 means the
    // sign-out had reached the server before the window finished, 0 that the window quit first.
    // The initial -1 means not finished yet.
    QObject::connect(&d, &QDialog::finished, [&] { signOutsWhenQuit = server.countFor("/general/relogin.php"); });

    d.OnCommand(MainCommands::ID_EXIT);
    // Another hook asking while the page loads changes nothing.
    d.OnCommand(MainCommands::ID_EXIT);
    ASSERT_TRUE(testsupport::waitUntil([&] { return signOutsWhenQuit >= 0; }, 20000));
    EXPECT_EQ(signOutsWhenQuit, 1);
    EXPECT_EQ(d.SkinPopup(), nullptr);
    // Closing and asking again after the quit must neither put the question a second time nor send
    // another sign-out.
    d.DoClose();
    d.OnCommand(MainCommands::ID_EXIT);
    EXPECT_EQ(exitQuestions, 1);
    EXPECT_EQ(server.countFor("/general/relogin.php"), 1);
}

TEST_F(MainWindowLinksWithPage, ExitGoesOnWhenTheServerNeverAnswers) {
    server.hang("/general/relogin.php");
    CVantrelProDlg& d = makeWindow();
    // The server never replies here, so this short bound is what lets the exit continue. The 20
    // seconds below are just the limit for the test.
    d.Commands()->m_reloginWaitMs = 200;
    bool quit = false;
    QObject::connect(&d, &QDialog::finished, [&] { quit = true; });
    d.OnCommand(MainCommands::ID_EXIT);
    ASSERT_TRUE(testsupport::waitUntil([&] { return quit; }, 20000));
    EXPECT_EQ(exitQuestions, 1);
}

TEST_F(MainWindowLinksWithPage, PanelRecordingIsUploadedWithItsDuration) {
    server.serve("/portal.html", 200, "<html><body>portal</body></html>", "text/html");
    std::mutex uploadLock;
    QString upload;
    server.onPost("/vantrel/api/upload", [&](const httplib::Request& request, httplib::Response& response) {
        const httplib::MultipartFormData file = request.get_file_value("Vantrel[attachment]");
        std::lock_guard lock(uploadLock);
        // The posted name is cut to what follows its last slash. Without a slash, rfind gives
        // npos, and adding 1 wraps to 0, so the whole name is kept.
        upload = QString::fromStdString("mode " + request.get_file_value("UPLOAD_MODE").content + " duration " +
                                        request.get_file_value("DURATION").content + " file " +
                                        file.filename.substr(file.filename.rfind('/') + 1) + " " + file.content);
        response.set_content("+OK 12[vm]tok", "text/plain");
    });
    CVantrelProDlg& d = makeWindowWithPage();
    FakeRecorderLog recorder;
    ChatVoiceShared& shared = app->m_chatShared.Voice();
    shared.m_makeRecorder = [&](QWidget*) { return std::make_unique<FakeRecorder>(&recorder); };

    // The OA page, and a recording clock that does not tick during the test.
    view()->Navigate(QUrl(server.url("/portal.html")));
    ASSERT_TRUE(testsupport::waitUntil([&] { return view()->HasCompletedDocument(); }, 30000));
    CVantrelView::Intervals intervals = view()->GetIntervals();
    // A day is 86,400,000 ms, which still fits an int. The intervals are read, changed in one
    // field and put back so that the view's other clocks keep their pace.
    intervals.recordMs = 24 * 3600 * 1000;
    view()->SetIntervals(intervals);

    // An empty answer means the recording has started; "err" is the refusal checked below.
    EXPECT_EQ(view()->Commands().Call(QString(), QString(), QStringLiteral("RECORD")), QString());
    ASSERT_EQ(recorder.started, 1);
    EXPECT_TRUE(view()->IsPanelTimerRunning(CVantrelView::kRecordTimer));
    // A second recording anywhere is refused while this one runs.
    EXPECT_EQ(view()->Commands().Call(QString(), QString(), QStringLiteral("RECORD")), QStringLiteral("err"));

    // Sent by the OA page before the clock ticked once.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    // SendRecord has done its local work by the time evalJs returns, so the stop can be asserted
    // without waiting. The two clock readings around it bracket the time stamp in the file name.
    testsupport::evalJs(view(), QStringLiteral("window.external.SendRecord('1'); 1"));
    ASSERT_EQ(recorder.stopped, 1);
    const qint64 after = QDateTime::currentSecsSinceEpoch();
    EXPECT_EQ(recorder.stopped, 1);
    EXPECT_EQ(shared.m_pVoiceRecorder, nullptr);
    const QString data = CQNUtility::GetDataFolder();
    EXPECT_EQ(recorder.recordPath, data + QStringLiteral("Record.wav"));
    ASSERT_EQ(recorder.converted.size(), 1);
    EXPECT_TRUE(recorder.converted[0].startsWith(data + QStringLiteral("Record.wav -> ") + data +
                                                 QStringLiteral("Record/R_2_")))
        << recorder.converted[0].toStdString();

    // Takes the seconds out of the name: from ".../R_2_1700000000.amr" the first cut leaves
    // "1700000000.amr" and the second "1700000000".
    const QString stamp = recorder.converted[0].section(QStringLiteral("R_2_"), 1).section(QLatin1Char('.'), 0, 0);
    const qint64 sentAt = stamp.toLongLong();
    EXPECT_TRUE(sentAt >= before && sentAt <= after) << stamp.toStdString();
    ASSERT_TRUE(testsupport::waitUntil([&] { return server.countFor("/vantrel/api/upload") == 1; }, 15000));
    std::lock_guard lock(uploadLock);
    // No tick was counted, yet the duration sent is 1000: a recording shorter than a second goes
    // out as one second, not zero.
    EXPECT_EQ(upload, QStringLiteral("mode 2 duration 1000 file R_2_") + QString::number(sentAt) +
                          QStringLiteral(".amr #!AMR\n<frames>"));
    // The reporting thread is stopped once the panel has the reply.
    EXPECT_TRUE(testsupport::waitUntil([&] { return d.PanelVoice()->UploadsRunning() == 0; }, 15000));
}

// A message the user sent from the OA page goes to the session window to be kept in the history,
// once the messaging session has signed in.
TEST_F(MainWindowLinksWithPage, MessageSentFromThePageReachesTheSessionOnceSignedIn) {
    server.serve("/portal.html", 200, "<html><body>portal</body></html>", "text/html");
    makeWindowWithPage();
    view()->Navigate(QUrl(server.url("/portal.html")));
    ASSERT_TRUE(testsupport::waitUntil([&] { return view()->HasCompletedDocument(); }, 30000));
    const struct {
        int signedIn;
        QStringList stored;
    } rows[] = {
        {0, {}},
        {1, {QStringLiteral("StorePageSentMessage 1001 hi <b>there</b> 2026-01-02  09:10:11")}},
    };
    // Both rows send the same message. The second must store exactly one entry, which also shows
    // that the message sent while signed out was not held back and delivered later. The stored
    // text puts the date before the time, although the page passes the time first.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.signedIn);
        app->m_imOnline = row.signedIn;
        sessionCalls.clear();
        testsupport::evalJs(view(), QStringLiteral("window.external.OA_MSG('SEND_MSG', '1001', '09:10:11', "
                                                   "'2026-01-02', 'hi <b>there</b>', 'Zhang'); 1"));
        EXPECT_EQ(sessionCalls, row.stored);
    }
}

TEST_F(MainWindowLinksWithPage, PanelEndsOnlyItsOwnRecording) {
    CVantrelProDlg& d = makeWindowWithPage();
    FakeRecorderLog recorder;
    ChatVoiceShared& shared = app->m_chatShared.Voice();
    shared.m_makeRecorder = [&](QWidget*) { return std::make_unique<FakeRecorder>(&recorder); };

    // A chat window's recording: the page's SendRecord must not end or upload it.
    int chatWindow = 0;
    shared.m_pVoiceRecorder = std::make_unique<FakeRecorder>(&recorder);
    // Only the address matters as the owner's identity, so a local int can stand for a chat
    // window.
    shared.m_recorderOwner = &chatWindow;
    view()->SendRecord(QStringLiteral("1"));
    EXPECT_NE(shared.m_pVoiceRecorder, nullptr);
    EXPECT_EQ(recorder.stopped, 0);
    EXPECT_EQ(view()->Commands().Call(QString(), QString(), QStringLiteral("RECORD")), QStringLiteral("err"));
    EXPECT_EQ(boxes.size(), 1);
    // Recorder and owner are cleared by hand, as the chat window would leave them; otherwise the
    // panel's RECORD below would be refused like the one above.
    shared.m_pVoiceRecorder.reset();
    shared.m_recorderOwner = nullptr;

    // Its own, dropped: no AMR file, no upload, the recorder free again.
    view()->Commands().Call(QString(), QString(), QStringLiteral("RECORD"));
    ASSERT_TRUE(d.PanelVoice()->IsRecording());
    // "0" drops the recording where "1" sends it: the recorder is still stopped and released, but
    // nothing is converted or uploaded.
    view()->SendRecord(QStringLiteral("0"));
    EXPECT_EQ(recorder.stopped, 1);
    EXPECT_TRUE(recorder.converted.isEmpty());
    EXPECT_TRUE(QDir(CQNUtility::GetDataFolder() + QStringLiteral("Record"))
                    .entryList({QStringLiteral("*.amr")}, QDir::Files)
                    .isEmpty());
    EXPECT_EQ(shared.m_pVoiceRecorder, nullptr);
    EXPECT_EQ(d.PanelVoice()->UploadsRunning(), 0);

    // A window that goes takes its running recording along.
    view()->Commands().Call(QString(), QString(), QStringLiteral("RECORD"));
    EXPECT_NE(shared.m_pVoiceRecorder, nullptr);
    // The shared voice state belongs to the app and outlives the window, so a recorder left there
    // would block every later recording.
    dlg.reset();
    EXPECT_EQ(shared.m_pVoiceRecorder, nullptr);
}

TEST_F(MainWindowLinks, SkinPopupKeepsTheChoiceAndTellsTheWindowOnlyOfARealOne) {
    CVantrelProDlg& d = makeWindow();
    app->m_setup.m_theme = 5;
    // The theme is kept in two places, and a real choice has to change both, so both start from
    // the same value.
    app->m_setupPages.m_theme = 5;
    d.OnCommand(MainCommands::ID_SKIN);
    CDlgSelectSkin* popup = d.SkinPopup();
    ASSERT_NE(popup, nullptr);
    EXPECT_TRUE(popup->isVisible());

    for (const char* text : {"0", "x"}) {
        SCOPED_TRACE(text);
        popup->View()->OnSelectSkin(QString::fromLatin1(text));
        // The window hears of a choice through the event loop. Without this turn of the loop, an
        // unchanged theme would prove nothing, because a wrong notice might still be waiting.
        QCoreApplication::processEvents();
        EXPECT_EQ(popup->GetSelectedSkin(), 0);
        EXPECT_EQ(app->m_setup.m_theme, 5);
    }
    popup->View()->OnSelectSkin(QStringLiteral("12"));
    EXPECT_EQ(popup->GetSelectedSkin(), 12);
    ASSERT_TRUE(testsupport::waitUntil([&] { return app->m_setup.m_theme == 12; }));
    EXPECT_EQ(app->m_setupPages.m_theme, 12);
    EXPECT_EQ(app->m_setup.m_themePicture, 0);

    // Shown again, the same pop-up.
    popup->hide();
    d.OnCommand(MainCommands::ID_SKIN);
    EXPECT_EQ(d.SkinPopup(), popup);
    EXPECT_TRUE(popup->isVisible());
}

TEST_F(MainWindowLinks, MessageManagerIsMadeOnceAndRefreshedEachTimeItOpens) {
    // A signed-in user's database with one department of one user.
    app->GetClientData().SetUid(1);
    app->m_setup.m_historyFolder = m_dir.path();
    // The department below has parent 100, the same number as this unit, and so appears as the
    // tree's one top-level item.
    app->Directory().SetUnitId(100);
    app->OpenUserDatabase();
    CDepartmentRecordArray depts;
    auto* dept = new CDepartmentRecord;
    dept->SetId(7);
    dept->SetName(QStringLiteral("研发部"));
    dept->SetParentId(100);
    depts.Add(dept);
    CUserRecordArray users;
    auto* user = new CUserRecord;
    // Writes through the pointer that the array also holds. Calling it again after Add therefore
    // changes the record in the array, and the second SaveOrganisation saves user 11 with no new
    // Add.
    const auto setUser = [user](int uid, const QString& name) {
        user->SetUid(uid);
        user->SetName(name);
        user->SetDeptId(7);
    };
    setUser(10, QStringLiteral("张三"));
    users.Add(user);
    ASSERT_TRUE(CQNSQLite::SaveOrganisation(depts, users, &app->GetDatabase()));

    CVantrelProDlg& d = makeWindow();
    d.OnCommand(MainCommands::ID_MESSAGE_MANAGER);
    // A QPointer turns null when the window is deleted, so the last check can see the deletion
    // without touching a dead object.
    QPointer<CSmsToolDlg> manager = d.MessageManager();
    ASSERT_NE(manager, nullptr);
    EXPECT_TRUE(manager->isVisible());
    EXPECT_EQ(manager->parentWidget(), nullptr) << "a window of the desktop";
    const int refreshes = manager->RefreshCount();
    ASSERT_EQ(manager->Tree()->topLevelItemCount(), 1);
    EXPECT_EQ(manager->Tree()->topLevelItem(0)->childCount(), 1);

    // A user who joined meanwhile is there when it opens again, in the same window.
    setUser(11, QStringLiteral("李四"));
    ASSERT_TRUE(CQNSQLite::SaveOrganisation(depts, users, &app->GetDatabase()));
    // Frees the records the arrays hold, user among them, so setUser must not be called after this
    // point.
    depts.DeleteAll();
    users.DeleteAll();
    manager->hide();
    d.OnCommand(MainCommands::ID_MESSAGE_MANAGER);
    EXPECT_EQ(d.MessageManager(), manager.data());
    EXPECT_TRUE(manager->isVisible());
    EXPECT_EQ(manager->RefreshCount(), refreshes + 1);
    EXPECT_EQ(manager->Tree()->topLevelItem(0)->child(0)->text(0), QStringLiteral("李四   "));

    // The exit step takes it down.
    d.Commands()->m_reloginWaitMs = 200;
    d.OnCommand(MainCommands::ID_EXIT);
    // Checked with no wait in between: the manager is already gone when the exit command returns,
    // whatever the sign-out page is still doing.
    EXPECT_TRUE(manager.isNull());
}

TEST_F(MainWindowLinks, AboutBoxOpens) {
    CVantrelProDlg& d = makeWindow();
    QStringList shown;
    // Stands in for the modal loop, which would block the test until somebody closed the box.
    d.m_runModal = [&](QDialog& dialog) {
        shown << dialog.objectName();
        return int(QDialog::Accepted);
    };
    d.OnCommand(MainCommands::ID_ABOUT);
    EXPECT_EQ(shown, QStringList{QStringLiteral("CDlgAboutBox")});
}

TEST_F(MainWindowLinks, ClickInTheSkinPageChoosesThatSkin) {
    CVantrelProDlg& d = makeWindow();
    d.OnCommand(MainCommands::ID_SKIN);
    CDlgSelectSkin* popup = d.SkinPopup();
    ASSERT_NE(popup, nullptr);
    // The page has to be loaded first, or the selector would find no elements to count or click.
    ASSERT_TRUE(testsupport::waitUntil([&] { return popup->View()->HasCompletedDocument(); }, 30000));
    EXPECT_EQ(
        testsupport::evalJs(popup->View(), QStringLiteral("document.querySelectorAll('[data-skin]').length")).toInt(),
        32);
    testsupport::evalJs(popup->View(), QStringLiteral("document.querySelector('[data-skin=\"12\"]').click(); 1"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return popup->GetSelectedSkin() == 12; }, 20000));
    // A second wait, because the window takes over the theme only after the pop-up has recorded
    // the choice.
    EXPECT_TRUE(testsupport::waitUntil([&] { return app->m_setup.m_theme == 12; }));
}

TEST_F(MainWindowLinksWithPage, CommandLineListIsUploadedOnceThePageReportsTheUser) {
    std::atomic<int> uploads{0};
    server.onPost("/general/file_folder/upload.php", [&](const httplib::Request&, httplib::Response& response) {
        ++uploads;
        response.set_content("+OK", "text/plain");
    });
    const QString a = writeFile(QStringLiteral("from the extension.txt"), "x");
    // Set before the window is made, in the same form as a list from the extension but without the
    // "1_" in front. TearDown puts the shared options back.
    CVantrelProDlg::LocalLinkOptions().commandLine = a + QLatin1Char('|');
    makeWindowWithPage();
    // The page reports the user again after an OA re-login: the files still go once.
    view()->Commands().Call(QStringLiteral("张三"), QStringLiteral("101"), QStringLiteral("NAME"));
    view()->Commands().Call(QStringLiteral("张三"), QStringLiteral("101"), QStringLiteral("NAME"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return boxes.size() == 1; }, 15000));
    EXPECT_EQ(boxes[0], QString::fromUtf8("文件[from the extension.txt]上传成功"));
    EXPECT_EQ(uploads.load(), 1);
}

TEST_F(MainWindowLinksWithPage, SixtiethTickOfThePanelsClockSendsTheRecording) {
    std::mutex lock;
    QString duration;
    server.onPost("/vantrel/api/upload", [&](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard guard(lock);
        duration = QString::fromStdString(request.get_file_value("DURATION").content);
        response.set_content("+OK 3[vm]t", "text/plain");
    });
    CVantrelProDlg& d = makeWindowWithPage();
    FakeRecorderLog recorder;
    app->m_chatShared.Voice().m_makeRecorder = [&](QWidget*) { return std::make_unique<FakeRecorder>(&recorder); };
    CVantrelView::Intervals intervals = view()->GetIntervals();
    // The length is counted in ticks, not measured by a clock, so one tick a millisecond brings
    // the sixtieth quickly and still gives 60 seconds, sent as 60000.
    intervals.recordMs = 1;
    view()->SetIntervals(intervals);

    view()->Commands().Call(QString(), QString(), QStringLiteral("RECORD"));
    // Nobody calls SendRecord here; the tick itself ends the recording. The timer must be off
    // afterwards, or a 61st tick would follow.
    ASSERT_TRUE(testsupport::waitUntil([&] { return recorder.stopped == 1; }));
    EXPECT_EQ(view()->GetRecordSeconds(), 60);
    EXPECT_FALSE(view()->IsPanelTimerRunning(CVantrelView::kRecordTimer));
    ASSERT_TRUE(testsupport::waitUntil([&] { return server.countFor("/vantrel/api/upload") == 1; }, 15000));
    {
        std::lock_guard guard(lock);
        EXPECT_EQ(duration, QStringLiteral("60000"));
    }
    EXPECT_TRUE(testsupport::waitUntil([&] { return d.PanelVoice()->UploadsRunning() == 0; }, 15000));
}
