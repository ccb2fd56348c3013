// A peer that floods the signed-in program with what it may send unasked, while another peer
// sends it what a person sends: fake_oa_server and one vantrelPro (xcb) from a copy of the program
// folder, signed in as the demo user by typing into its login form; the flooding peer a session
// of the test's own, the other peer a session with the program's own file-sending thread behind
// it. What the flood costs the machine is bench_peer_flood's to measure; a row prints what it saw.

#include "core/app_messages.h"
#include "core/setup_data.h"
#include "e2e_peer_kinds.h"
#include "e2e_process_cpu.h"
#include "e2e_program.h"
#include "protocol/pack_types.h"
#include "session/picture_fetcher.h"
#include "support/file_bytes.h"
#include "support/transfer_pair.h"
#include "transfer/file_send_thread.h"
#include "transfer/file_transfer_threads.h"
#include "transport/thread_control_data.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <mutex>
#include <sqlite3.h>

using e2e::clickAt;
using e2e::readAll;
using e2e::ShownWindow;
using e2e::xdotool;
using testsupport::waitUntil;

namespace {

const QString kReceiverMainTitle = QString::fromUtf8("聿川OA沃澜");

// The contents of the history rows with a peer, read without disturbing the program.
QStringList storedTextsWith(const QString& file, int peer) {
    QStringList texts;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt* statement = nullptr;
        const QByteArray sql = QStringLiteral("select CONTENT from Hist%1 order by ID;").arg(peer).toUtf8();
        if (sqlite3_prepare_v2(db, sql.constData(), -1, &statement, nullptr) == SQLITE_OK)
            while (sqlite3_step(statement) == SQLITE_ROW)
                texts << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return texts;
}

// 王五 as his client sends: texts from his session, files from the program's own sending thread
// behind it.
class HonestPeer {
public:
    static constexpr uint32_t kUid = 1003;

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
        context.ownUid = [] { return int32_t(kUid); };
        context.server = [serverPort] {
            return TransferServerAddress{QHostAddress(QHostAddress::LocalHost), serverPort};
        };
        context.localIp = [] { return QStringLiteral("127.0.0.1"); };
        context.localIpList = [] { return QStringLiteral("127.0.0.1"); };
        m_thread = std::make_unique<CClientFileSendThread>(context);
        return m_thread->Start() && waitUntil([&] { return m_registry.GetFileSendReady() == 1; }, 10000);
    }
    void sendText(uint32_t serial, const QString& text) {
        m_session->sendToServer(e2e::textPacket(PT_TEXT, kUid, e2e::kFloodReceiver, serial, text));
    }
    // Offered as the chat window's file button offers it: the receiver is asked.
    uint32_t offerFile(const QString& path) {
        const uint32_t sendId = m_thread->AddItem(path, QFileInfo(path).fileName(), uint64_t(QFileInfo(path).size()),
                                                  int32_t(e2e::kFloodReceiver), 1, 2, &chat, 0, 0);
        m_sendIds.push_back(sendId);
        m_thread->PostThreadMessage(WM_FILESEND_OFFER, sendId);
        return sendId;
    }
    void keepAlive() {
        if (m_alive.isValid() && m_alive.elapsed() < 1000)
            return;
        m_alive.start();
        CPackBase alive;
        alive.SetType(PT_HEARTBEAT);
        alive.SetValue(kUid);
        m_session->sendToServer(alive.Serialize());
    }
    ~HonestPeer() {
        if (m_thread) {
            for (const uint32_t sendId : m_sendIds)
                m_thread->PostThreadMessage(WM_FILESEND_CLOSE, sendId);
            m_thread->Stop();
        }
    }

    testsupport::RecordingWindow chat;

private:
    CThreadControlData m_registry;
    std::unique_ptr<testsupport::SessionRelay> m_session;
    std::unique_ptr<CClientFileSendThread> m_thread;
    std::vector<uint32_t> m_sendIds;
    QElapsedTimer m_alive;
};

// A peer's flood from a thread of its own, so that what the test does in the windows meanwhile
// never holds it up: `perSecond` messages of the kind a second for `ms`, and on until `stop()` (at
// most `moreMs` more), the receiver's processor time looked at twice a second. `messages`,
// `answered` and the CPU-s when it ended.
class Flood {
public:
    Flood(e2e::PeerKind kind, int perSecond, int ms, int moreMs, uint16_t serverPort, qint64 receiver)
        : m_thread(QThread::create([=, this] { run(kind, perSecond, ms, moreMs, serverPort, receiver); })) {
        m_thread->start();
    }
    ~Flood() {
        stop();
        join();
    }
    void join() { m_thread->wait(); }
    bool signedIn() const { return m_signedIn; }
    // Whether it was still sending when asked to stop.
    bool stop() {
        m_stop = true;
        return m_sending;
    }
    bool finished() const { return m_thread->isFinished(); }
    int messages = 0;
    size_t answered = 0;
    double clientSeconds = 0, pagesSeconds = 0, spanSeconds = 0;

private:
    void run(e2e::PeerKind kind, int perSecond, int ms, int moreMs, uint16_t serverPort, qint64 receiver) {
        e2e::PeerSession zhang(QStringLiteral("zhang"), QStringLiteral("zhang123"), 1001, serverPort);
        QElapsedTimer clock;
        clock.start();
        while (zhang.count(PT_LOGIN_REPLY) == 0 && clock.elapsed() < 20000)
            usleep(10000);
        if (zhang.count(PT_LOGIN_REPLY) == 0)
            return;
        const e2e::PeerKindSender sender(kind, QString());
        e2e::TreeCpu cpu(receiver);
        cpu.Start();
        clock.start();
        m_sending = true;
        m_signedIn = true;
        qint64 lastLook = 0;
        while (clock.elapsed() < ms || (!m_stop && clock.elapsed() < qint64(ms) + moreMs)) {
            zhang.keepAlive();
            while (messages < int(clock.elapsed() * perSecond / 1000) + 1)
                sender.send(zhang, uint32_t(++messages));
            if (clock.elapsed() - lastLook >= 500) {
                lastLook = clock.elapsed();
                cpu.Look();
            }
            zhang.count(PT_FILE_OFFER_ACK_IN);
            usleep(2000);
        }
        m_sending = false;
        cpu.Look();
        spanSeconds = double(clock.elapsed()) / 1000.0;
        clientSeconds = cpu.ClientSeconds();
        pagesSeconds = cpu.PagesSeconds();
        // The answers to the last offers.
        clock.start();
        while (zhang.offersAnswered() < size_t(messages) && clock.elapsed() < 30000) {
            zhang.keepAlive();
            usleep(10000);
        }
        answered = zhang.offersAnswered();
    }

    std::atomic<bool> m_signedIn{false};
    std::atomic<bool> m_sending{false};
    std::atomic<bool> m_stop{false};
    std::unique_ptr<QThread> m_thread;
};

class E2ePeerFlood : public e2e::DemoTest {
protected:
    void SetUp() override {
        if (const QString why = e2e::missingDisplay(); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        ASSERT_TRUE(demo.StartServers(serverArguments()));
    }
    virtual QStringList serverArguments() const { return {}; }
    qint64 pid() { return demo.Client().processId(); }

    // Signed in as the demo user, what it receives saved into `received`; the main window, or an
    // empty one.
    ShownWindow signIn() {
        // Written with this process's home out of the way, as the servers wrote the settings.
        const QByteArray home = qgetenv("HOME");
        qputenv("HOME", (demo.WorkFolder() + QStringLiteral("/test-home")).toUtf8());
        CSetupData setup;
        const QString file = demo.Prog() + QStringLiteral("VantrelSetupFile.QN");
        bool saved = setup.Load(file) == 1;
        if (saved) {
            setup.m_fileFolder = received();
            saved = setup.Save(file) == 1;
        }
        qputenv("HOME", home);
        if (!saved)
            return {};
        m_serverPort = uint16_t(setup.m_serverPort);
        const QString w = demo.StartClient();
        if (w.isEmpty())
            return {};
        xdotool({"windowmove", w, "20", "20"});
        waitUntil([&] { return e2e::windowRect(w).topLeft() == QPoint(20, 20); }, 10000);
        xdotool({"windowfocus", "--sync", w});
        e2e::DemoProgram::SignIn(w, QStringLiteral("demo"), QStringLiteral("demo123"));
        return e2e::waitForWindow(
            pid(), [](const ShownWindow& s) { return s.name == kReceiverMainTitle && s.rect.width() != 281; }, 60000);
    }
    QString received() const { return demo.Prog() + QStringLiteral("received"); }

    // The value the expression has in the one chat display where it is not empty.
    QString inTheDisplayWhere(const QString& expression) {
        for (const QString& v : demo.PageValues(0, QStringLiteral("display"), expression))
            if (!v.isEmpty())
                return v;
        return {};
    }

    // Clicks the middle of the element the expression gives in the chat display of the window
    // (several chat windows are open: the one the pointer moves over tells where its page lies),
    // scrolled into view first as a person would; whether there was one.
    bool clickInDisplay(const QString& window, const QString& element) {
        const QString page = QStringLiteral("display");
        demo.PageValues(0, page,
                        QStringLiteral("if (!window.e2ePointers) document.addEventListener('mousemove', e => "
                                       "window.e2ePointers = [window.e2ePointers[1], [e.clientX, e.clientY]]); "
                                       "window.e2ePointers = [null, null]; 1"));
        xdotool({"windowraise", window});
        const QPoint probe(100, 150);
        std::optional<QPoint> origin;
        waitUntil(
            [&] {
                for (const QPoint& at : {probe, probe + QPoint(1, 1)})
                    xdotool({"mousemove", "--window", window, QString::number(at.x()), QString::number(at.y())});
                for (const QString& seen :
                     demo.PageValues(0, page, QStringLiteral("JSON.stringify(window.e2ePointers)"))) {
                    const QJsonArray two = QJsonDocument::fromJson(seen.toUtf8()).array();
                    const QJsonArray from = two.at(0).toArray(), to = two.at(1).toArray();
                    if (from.size() == 2 && to.size() == 2 && to[0].toInt() - from[0].toInt() == 1 &&
                        to[1].toInt() - from[1].toInt() == 1)
                        origin = probe + QPoint(1, 1) - QPoint(to[0].toInt(), to[1].toInt());
                }
                return origin.has_value();
            },
            10000);
        const QJsonObject box =
            QJsonDocument::fromJson(
                inTheDisplayWhere(QStringLiteral("(() => { const e = %1; if (!e) return ''; "
                                                 "e.scrollIntoView({block: 'nearest'}); "
                                                 "return JSON.stringify(e.getBoundingClientRect()); "
                                                 "})()")
                                      .arg(element))
                    .toUtf8())
                .object();
        if (!origin || box.isEmpty())
            return false;
        const auto middle = [&](const char* start, const char* size) {
            return qRound(box.value(QLatin1String(start)).toDouble() + box.value(QLatin1String(size)).toDouble() / 2);
        };
        clickAt(window, *origin + QPoint(middle("x", "width"), middle("y", "height")));
        return true;
    }

    // The script expression of the newest save link in a chat display beside the file's name.
    static QString saveLinkOf(const QString& name) {
        return QStringLiteral("[...document.querySelectorAll('a')].filter(a => /^IDSAVE[0-9]+$/.test(a.id) "
                              "&& a.parentElement.innerText.includes('%1')).pop()")
            .arg(name);
    }

    // Whether a chat display shows the element within 30 s; keep runs while it waits.
    bool displayShows(const QString& element, const std::function<void()>& keep) {
        return waitUntil(
            [&] {
                keep();
                return inTheDisplayWhere(QStringLiteral("String(!!(%1) || '')").arg(element)) == QLatin1String("true");
            },
            30000);
    }

    // Whether the file is there whole within a minute, its sender told that it was sent.
    static bool arrivedWhole(const QString& path, const QByteArray& content, HonestPeer& sender,
                             const std::function<void()>& keep) {
        return waitUntil(
            [&] {
                keep();
                return testsupport::readFile(path) == content &&
                       sender.chat.count(WM_APP_EVENT, FILE_EVENT_SEND_DONE) >= 1;
            },
            60000);
    }

    uint16_t m_serverPort = 0;
};

// A peer offers a file and cancels it at once, 25 times a second for a minute, none of it shown:
// every offer is answered and the program is still there. Meanwhile another peer offers a file and
// sends a text as a person would: his chat window comes up by itself with the offer, its save link
// fetches the file whole into the save folder, and the text is shown in his chat and stored, all
// while the flood still runs (it goes on past its minute until then, a few minutes at most).
TEST_F(E2ePeerFlood, OffersCancelledAtOnceForAMinuteLeaveAnotherPeersTextAndFileArriving) {
    ASSERT_FALSE(signIn().isEmpty()) << demo.ClientLog().right(3000).toStdString();
    QTemporaryDir source;
    ASSERT_TRUE(source.isValid());
    const QString name = QStringLiteral("王五的报告.bin");
    const QString path = source.filePath(name);
    QByteArray content;
    for (int i = 0; i < 300 * 1024; ++i)
        content += char((i * 7 + i / 251) & 0xff);
    testsupport::writeFile(path, content);
    ASSERT_EQ(testsupport::readFile(path), content);
    HonestPeer wang;
    ASSERT_TRUE(wang.start(demo, m_serverPort));

    Flood flood(e2e::PeerKind::OfferAndCancel, 25, 60000, 240000, m_serverPort, pid());
    ASSERT_TRUE(waitUntil([&] { return flood.signedIn(); }, 30000)) << "the flooding peer did not sign in";
    const auto keep = [&] { wang.keepAlive(); };
    // The flood is well under way: ten seconds of it passed on.
    ASSERT_TRUE(waitUntil(
        [&] {
            keep();
            return demo.LogCount(QStringLiteral("udp type 25 1001 -> 1000 as 26")) >= 250;
        },
        60000));

    // 王五's offer brings his chat window up with its save link.
    wang.offerFile(path);
    const ShownWindow chat = e2e::waitForWindow(
        pid(),
        [](const ShownWindow& s) { return s.name != kReceiverMainTitle && s.name.contains(QString::fromUtf8("王五")); },
        30000);
    ASSERT_FALSE(chat.isEmpty()) << "王五's chat window did not come up with the offer";
    xdotool({"windowmove", chat.id, "640", "300"});
    waitUntil([&] { return e2e::windowRect(chat.id).topLeft() == QPoint(640, 300); }, 10000);
    const QString text = QStringLiteral("下午三点开会，别忘了");
    wang.sendText(1003001, text);
    const QString saveLink = saveLinkOf(name);
    ASSERT_TRUE(displayShows(saveLink, keep)) << "王五's display shows no offer of the file";
    ASSERT_TRUE(clickInDisplay(chat.id, saveLink));

    const QString arrived = received() + QLatin1Char('/') + name;
    EXPECT_TRUE(arrivedWhole(arrived, content, wang, keep)) << "the file did not arrive whole at " << arrived.toStdString();
    EXPECT_TRUE(waitUntil(
        [&] {
            keep();
            return inTheDisplayWhere(QStringLiteral("document.body.innerText.includes('%1') ? 'yes' : ''").arg(text)) ==
                   QLatin1String("yes");
        },
        30000))
        << "王五's chat does not show his text";
    EXPECT_TRUE(waitUntil(
        [&] {
            keep();
            const QStringList rows = storedTextsWith(demo.Prog() + QStringLiteral("vantrelPro1000.db"), 1003);
            return std::count_if(rows.begin(), rows.end(), [&](const QString& r) { return r.contains(text); }) == 1;
        },
        30000))
        << "the text is not stored once";
    EXPECT_TRUE(flood.stop()) << "王五's text and file were not there before the flood ended";

    EXPECT_TRUE(waitUntil(
        [&] {
            keep();
            return flood.finished();
        },
        120000));
    flood.join();
    EXPECT_GE(flood.messages, 59 * 25);
    EXPECT_EQ(flood.answered, size_t(flood.messages)) << "offers answered";
    EXPECT_EQ(demo.Client().state(), QProcess::Running);
    std::printf("the receiver over the flood's %.0f s: client %.3f cores, its page processes %.3f, together %.3f\n",
                flood.spanSeconds, flood.clientSeconds / flood.spanSeconds, flood.pagesSeconds / flood.spanSeconds,
                (flood.clientSeconds + flood.pagesSeconds) / flood.spanSeconds);
}

// 王五 offers 25 files at once: his chat window comes up with ten rows and the count of the rest,
// "save all" beside "refuse all". One click on it saves every one into the save folder, and each
// arrives whole; nothing is left waiting.
TEST_F(E2ePeerFlood, SaveAllTakesEveryWaitingOfferOfABurstInOneClick) {
    ASSERT_FALSE(signIn().isEmpty()) << demo.ClientLog().right(3000).toStdString();
    QTemporaryDir source;
    ASSERT_TRUE(source.isValid());
    constexpr int kFiles = 25;
    std::vector<std::pair<QString, QByteArray>> files;
    for (int i = 0; i < kFiles; ++i) {
        const QString name = QStringLiteral("王五的附件%1.bin").arg(i);
        QByteArray content;
        for (int b = 0; b < 20 * 1024 + i; ++b)
            content += char((b * 13 + i) & 0xff);
        testsupport::writeFile(source.filePath(name), content);
        files.emplace_back(name, content);
    }
    HonestPeer wang;
    ASSERT_TRUE(wang.start(demo, m_serverPort));
    for (const auto& [name, content] : files)
        wang.offerFile(source.filePath(name));
    const auto keep = [&] { wang.keepAlive(); };
    const ShownWindow chat = e2e::waitForWindow(
        pid(),
        [](const ShownWindow& s) { return s.name != kReceiverMainTitle && s.name.contains(QString::fromUtf8("王五")); },
        30000);
    ASSERT_FALSE(chat.isEmpty()) << "王五's chat window did not come up with the offers";
    xdotool({"windowmove", chat.id, "640", "300"});
    waitUntil([&] { return e2e::windowRect(chat.id).topLeft() == QPoint(640, 300); }, 10000);
    const QString saveAll = QStringLiteral("document.getElementById('IDSAVEWAITING')");
    ASSERT_TRUE(waitUntil(
        [&] {
            keep();
            return inTheDisplayWhere(QStringLiteral("String(document.querySelectorAll('[id^=ACCEPTSPAN]').length == "
                                                    "10 && !!%1 && %1.parentElement.innerText.includes('15') || '')")
                                         .arg(saveAll)) == QLatin1String("true");
        },
        30000))
        << "王五's display shows no ten rows with the other 15 counted and \"save all\"";
    // Each row's accepted state, as the page showed it: it soon gives way to the finished one.
    demo.PageValues(0, QStringLiteral("display"),
                    QStringLiteral("if (!window.e2eAccepted) { window.e2eAccepted = new Set(); new MutationObserver(() "
                                   "=> document.querySelectorAll('[id^=ACCEPTSPAN]').forEach(e => { for (const l of "
                                   "e.innerText.split('\\n')) if (l.includes('您同意了接收')) "
                                   "window.e2eAccepted.add(l.trim()); })).observe(document.body, {subtree: true, "
                                   "childList: true, characterData: true}); } 1"));
    ASSERT_TRUE(clickInDisplay(chat.id, saveAll));

    EXPECT_TRUE(waitUntil(
        [&] {
            keep();
            return std::all_of(files.begin(), files.end(),
                               [&](const auto& file) {
                                   return testsupport::readFile(received() + QLatin1Char('/') + file.first) ==
                                          file.second;
                               }) &&
                   wang.chat.count(WM_APP_EVENT, FILE_EVENT_SEND_DONE) >= kFiles;
        },
        90000))
        << "not every file arrived whole in " << received().toStdString();
    for (const auto& [name, content] : files)
        EXPECT_EQ(testsupport::readFile(received() + QLatin1Char('/') + name), content) << name.toStdString();
    // Every row said what it took as the single offer's block says it, the name in its brackets.
    const QJsonArray accepted =
        QJsonDocument::fromJson(
            inTheDisplayWhere(QStringLiteral("window.e2eAccepted ? JSON.stringify([...window.e2eAccepted]) : ''"))
                .toUtf8())
            .array();
    for (const auto& [name, content] : files)
        EXPECT_TRUE(std::any_of(accepted.begin(), accepted.end(), [&](const QJsonValue& line) {
            return line.toString().startsWith(QString::fromUtf8("您同意了接收文件[") + name + QStringLiteral("] "));
        })) << name.toStdString();
    for (const QJsonValue& line : accepted)
        EXPECT_TRUE(line.toString().startsWith(QString::fromUtf8("您同意了接收文件[")))
            << line.toString().toStdString();
    EXPECT_EQ(inTheDisplayWhere(QStringLiteral("String(!!%1 || '')").arg(saveAll)), QString()) << "nothing waits";
    EXPECT_EQ(inTheDisplayWhere(QStringLiteral("String(document.querySelectorAll('[id^=IDSAVE]').length || '')")),
              QString())
        << "no row still offers saving";
}

// The demo organisation with one more colleague (同事1, peer1): four peers to offer files.
class E2eOffersFromManyPeers : public E2ePeerFlood {
protected:
    QStringList serverArguments() const override { return {QStringLiteral("--extra-users"), QStringLiteral("1")}; }
};

// Three colleagues offer a file each with no chat open: each one's chat window comes up by itself.
// Then 王五 offers one too: his chat stays closed (the windows peers' offers bring up by themselves
// are bounded), and his reminder comes up instead. The person finds him with the search box: his
// chat opens with the offer and its save link, which fetches the file whole into the save folder.
TEST_F(E2eOffersFromManyPeers, PastTheBoundAnOfferWaitsUnseenAndIsSavedOnceItsChatIsOpened) {
    const ShownWindow main = signIn();
    ASSERT_FALSE(main.isEmpty()) << demo.ClientLog().right(3000).toStdString();
    struct Offerer {
        QString user, password, name;
        uint32_t uid;
    };
    const Offerer offerers[] = {{QStringLiteral("zhang"), QStringLiteral("zhang123"), QString::fromUtf8("张三"), 1001},
                                {QStringLiteral("li"), QStringLiteral("li123"), QString::fromUtf8("李四"), 1002},
                                {QStringLiteral("peer1"), QStringLiteral("peer1pw"), QString::fromUtf8("同事1"), 2001}};
    std::vector<std::unique_ptr<e2e::PeerSession>> sessions;
    for (const Offerer& o : offerers)
        sessions.push_back(std::make_unique<e2e::PeerSession>(o.user, o.password, o.uid, m_serverPort));
    HonestPeer wang;
    ASSERT_TRUE(wang.start(demo, m_serverPort));
    const auto keep = [&] {
        wang.keepAlive();
        for (auto& s : sessions)
            s->keepAlive();
    };
    ASSERT_TRUE(waitUntil(
        [&] {
            keep();
            return std::all_of(sessions.begin(), sessions.end(),
                               [](auto& s) { return s->count(PT_LOGIN_REPLY) > 0; });
        },
        20000));
    for (size_t i = 0; i < sessions.size(); ++i) {
        sessions[i]->send(e2e::fileOffer(offerers[i].uid, 1, QStringLiteral("提纲%1.doc").arg(i), 4096, false, false));
        const ShownWindow chat = e2e::waitForWindow(
            pid(), [&](const ShownWindow& s) { return s.name.contains(offerers[i].name); }, 30000);
        ASSERT_FALSE(chat.isEmpty()) << offerers[i].name.toStdString() << "'s chat did not come up with the offer";
    }

    QTemporaryDir source;
    ASSERT_TRUE(source.isValid());
    const QString name = QStringLiteral("王五的预算.bin");
    QByteArray content;
    for (int i = 0; i < 200 * 1024; ++i)
        content += char((i * 11 + i / 509) & 0xff);
    testsupport::writeFile(source.filePath(name), content);
    const auto shownBefore = e2e::shownWindows(pid());
    wang.offerFile(source.filePath(name));
    // His reminder at the top right instead of his chat.
    const ShownWindow reminder = e2e::waitForWindow(
        pid(),
        [&](const ShownWindow& s) {
            keep();
            return std::none_of(shownBefore.begin(), shownBefore.end(), [&](const ShownWindow& b) { return b.id == s.id; });
        },
        30000);
    ASSERT_FALSE(reminder.isEmpty()) << "nothing came up for 王五's offer";
    EXPECT_FALSE(reminder.name.contains(QString::fromUtf8("王五")) && reminder.rect.width() >= 500)
        << "王五's chat came up by itself";
    for (const ShownWindow& s : e2e::shownWindows(pid()))
        EXPECT_FALSE(s.name.contains(QString::fromUtf8("王五")) && s.rect.width() >= 500) << "王五's chat is shown";

    // The person looks for him: the search box's first line opens his chat.
    // What is shown before the first key: the list may come up while the second is typed.
    const int listWidth = e2e::windowRect(main.id).width() - 6;
    const auto beforeList = e2e::shownWindows(pid());
    xdotool({"windowraise", main.id});
    xdotool({"windowfocus", "--sync", main.id});
    clickAt(main.id, QPoint(60, 130));
    xdotool({"type", "--delay", "60", "ww"});
    const ShownWindow list = e2e::waitForWindow(pid(), [&](const ShownWindow& w) {
        keep();
        return w.rect.width() == listWidth &&
               std::none_of(beforeList.begin(), beforeList.end(), [&](const ShownWindow& b) { return b.id == w.id; });
    });
    ASSERT_FALSE(list.isEmpty()) << "no search results";
    ShownWindow chat;
    for (int attempt = 0; attempt < 8 && chat.isEmpty(); ++attempt) {
        clickAt(list.id, QPoint(60, 48));
        chat = e2e::waitForWindow(
            pid(),
            [&](const ShownWindow& s) {
                keep();
                return s.name.contains(QString::fromUtf8("王五")) && s.rect.width() >= 500;
            },
            3000);
    }
    ASSERT_FALSE(chat.isEmpty()) << "王五's chat did not open from the search";
    xdotool({"windowmove", chat.id, "640", "300"});
    waitUntil([&] { return e2e::windowRect(chat.id).topLeft() == QPoint(640, 300); }, 10000);
    const QString saveLink = saveLinkOf(name);
    ASSERT_TRUE(displayShows(saveLink, keep)) << "王五's chat shows no offer of the file";
    ASSERT_TRUE(clickInDisplay(chat.id, saveLink));
    const QString arrived = received() + QLatin1Char('/') + name;
    EXPECT_TRUE(arrivedWhole(arrived, content, wang, keep)) << "the file did not arrive whole at " << arrived.toStdString();
    // The other colleagues' offers still wait for an answer: none was refused.
    for (auto& s : sessions)
        EXPECT_TRUE(s->sendIds(PT_FILE_REJECT_IN).empty());
}

} // namespace

// 51 texts from one colleague, each naming 300 pictures the demo server lacks, 25 a second: every
// text is shown, stored once and acknowledged, and the pictures asked of the server stay within
// what one colleague may make the program fetch. Meanwhile another colleague's text every 250 ms
// goes round through the program's UI thread (the session socket is read there): its round trip
// to the acknowledgement the server logs is printed (it includes the history's gathering time,
// 200 ms); the bound asserted is loose, for a loaded machine.
TEST_F(E2ePeerFlood, TextsNamingHundredsOfPicturesLeaveTheWindowAnswering) {
    ASSERT_FALSE(signIn().isEmpty()) << demo.ClientLog().right(3000).toStdString();
    e2e::PeerSession zhang(QStringLiteral("zhang"), QStringLiteral("zhang123"), 1001, m_serverPort);
    e2e::PeerSession wang(QStringLiteral("wang"), QStringLiteral("wang123"), 1003, m_serverPort);
    ASSERT_TRUE(waitUntil([&] { return zhang.count(PT_LOGIN_REPLY) > 0 && wang.count(PT_LOGIN_REPLY) > 0; }, 20000));
    const int fetchesBefore = demo.LogCount(QStringLiteral("http GET /vantrel/api/down/ID/"));

    struct Probe {
        uint32_t serial;
        qint64 sentMs;
        qint64 answeredMs = -1;
    };
    std::vector<Probe> probes;
    QElapsedTimer clock;
    clock.start();
    // Keeps both sessions alive and the probes going; notes the probes the server saw answered.
    const auto turn = [&] {
        zhang.keepAlive();
        wang.keepAlive();
        const qint64 now = clock.elapsed();
        if (probes.empty() || now - probes.back().sentMs >= 250) {
            const uint32_t serial = 1003 * 100000 + uint32_t(probes.size()) + 1;
            wang.send(
                e2e::textPacket(PT_TEXT, 1003, e2e::kFloodReceiver, serial, QStringLiteral("在吗 %1").arg(serial)));
            probes.push_back({serial, now});
        }
        const QString log = readAll(demo.Log());
        for (Probe& p : probes)
            if (p.answeredMs < 0 && log.contains(QStringLiteral("text acknowledged by 1000 (serial %1)").arg(p.serial)))
                p.answeredMs = clock.elapsed();
    };

    const e2e::PeerKindSender sender(e2e::PeerKind::PictureText, QString());
    constexpr int kTexts = 51;
    for (int n = 1; n <= kTexts; ++n) {
        while (clock.elapsed() < qint64(n - 1) * 40) {
            turn();
            usleep(2000);
        }
        sender.send(zhang, uint32_t(n));
    }
    const QString db = demo.Prog() + QStringLiteral("vantrelPro1000.db");
    const auto storedOnce = [&] {
        const QStringList rows = storedTextsWith(db, 1001);
        for (int n = 1; n <= kTexts; ++n) {
            const QString text = QStringLiteral("消息 %1 来自 1001").arg(n);
            if (std::count_if(rows.begin(), rows.end(), [&](const QString& r) { return r.contains(text); }) != 1)
                return false;
        }
        return true;
    };
    EXPECT_TRUE(waitUntil(
        [&] {
            turn();
            return storedOnce();
        },
        60000))
        << "not every text is stored once";
    EXPECT_TRUE(waitUntil(
        [&] {
            turn();
            return demo.LogCount(QStringLiteral("text acknowledged by 1000 \\(serial 1001")) >= kTexts;
        },
        30000))
        << "not every text is acknowledged";
    const qint64 textsMs = clock.elapsed();
    // Probes a few seconds more, and the last ones' answers.
    waitUntil(
        [&] {
            turn();
            return clock.elapsed() > textsMs + 3000;
        },
        10000);
    const size_t sent = probes.size();
    waitUntil(
        [&] {
            turn();
            probes.resize(std::min(probes.size(), sent));
            return std::all_of(probes.begin(), probes.end(), [](const Probe& p) { return p.answeredMs >= 0; });
        },
        10000);
    probes.resize(std::min(probes.size(), sent));

    const int fetches = demo.LogCount(QStringLiteral("http GET /vantrel/api/down/ID/")) - fetchesBefore;
    EXPECT_LE(fetches, PictureFetcher::Limits{}.requestsPerPeer) << "pictures fetched past the colleague's bound";
    std::vector<qint64> latencies;
    for (const Probe& p : probes)
        if (p.answeredMs >= 0)
            latencies.push_back(p.answeredMs - p.sentMs);
    ASSERT_FALSE(latencies.empty()) << "no probe was answered";
    std::sort(latencies.begin(), latencies.end());
    const qint64 median = latencies[latencies.size() / 2];
    const qint64 p95 = latencies[latencies.size() * 95 / 100];
    std::printf("51 texts of 300 pictures: stored and acknowledged in %lld ms; %d pictures asked of the server; "
                "another colleague's texts every 250 ms: %zu sent, %zu answered, round trip median %lld ms, "
                "95th %lld ms, worst %lld ms\n",
                textsMs, fetches, sent, latencies.size(), median, p95, latencies.back());
    EXPECT_EQ(latencies.size(), sent) << "another colleague's texts went unanswered";
    EXPECT_LT(median, 2000) << "the program answered late throughout";
    EXPECT_EQ(demo.Client().state(), QProcess::Running);
}
