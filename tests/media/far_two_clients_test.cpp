// Remote assistance between two signed-in clients in two processes through the relaying messaging
// server, in real chat windows: this process is A, the requester whose fake screen is shared; the
// child process is B, the supporter, who answers on its panel and views A's screen in its remote
// screen window. A tells B what to do next through files in a folder both see. Every end of the
// exchange is checked on A's sockets themselves.

#include "chat/chat.h"
#include "chat/chat_actions.h"
#include "chat/chat_display.h"
#include "chat/chat_display_html_view.h"
#include "core/qn_utility_language.h"
#include "media/far_ctrl_server.h"
#include "media/far_screen_client.h"
#include "media/far_sharer.h"
#include "media/far_viewer.h"
#include "platform/input_inject.h"
#include "platform/screen_grab.h"
#include "platform/ui.h"
#include "protocol/pack_file.h"
#include "protocol/pack_message.h"
#include "protocol/pack_types.h"
#include "support/child_process.h"
#include "support/conversation_fixture.h"
#include "support/english_texts.h"
#include "support/far_screen.h"
#include "support/page_load_trace.h"
#include "support/peer_session.h"
#include "support/tcp_sockets.h"
#include "support/wait.h"

#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollArea>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <gtest/gtest.h>

#include <atomic>

using namespace testsupport;

namespace {

constexpr int kA = ConversationFixture::kOwnUid; // 100
constexpr int kB = ConversationFixture::kAlice;  // 200
constexpr QSize kFarScreen(320, 240);
constexpr char kRole[] = "far-peer-b";

uint16_t freeUdpPort() {
    QUdpSocket probe;
    EXPECT_TRUE(probe.bind(QHostAddress::AnyIPv4, 0));
    return probe.localPort();
}

void click(QWidget* control) {
    ASSERT_NE(control, nullptr);
    ASSERT_TRUE(control->isVisible());
    QTest::mouseClick(control, Qt::LeftButton, {}, control->rect().center());
}

CFarCtrlServer* panelOf(CChat* chat) {
    return chat ? qobject_cast<CFarCtrlServer*>(chat->SidePanelWidget(CChat::PanelRemote)) : nullptr;
}

CFarScreenClient* screenOf(CChat* chat) {
    return chat ? chat->findChild<CFarScreenClient*>() : nullptr;
}

// Commands from A to B: A writes "cmd-<n>", B answers in "done-<n>".
class Mailbox {
public:
    explicit Mailbox(QString folder) : m_folder(std::move(folder)) {}
    static void write(const QString& path, const QByteArray& text) {
        QSaveFile file(path);
        if (file.open(QIODevice::WriteOnly)) {
            file.write(text);
            file.commit();
        }
    }
    static QByteArray read(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QString path(const char* kind, int n) const {
        return m_folder + QStringLiteral("/%1-%2").arg(QLatin1String(kind)).arg(n);
    }

    // A: asks B and waits for its answer, events flowing meanwhile.
    QByteArray ask(const QByteArray& command, int timeoutMs = 60000) {
        const int n = ++m_next;
        write(path("cmd", n), command);
        const QString done = path("done", n);
        if (!waitUntil([&] { return QFile::exists(done); }, timeoutMs))
            return "no answer to " + command;
        return read(done);
    }

    // B: the next command, or empty when none came in time.
    QByteArray next(int timeoutMs = 180000) {
        const QString cmd = path("cmd", m_next + 1);
        if (!waitUntil([&] { return QFile::exists(cmd); }, timeoutMs))
            return {};
        ++m_next;
        return read(cmd);
    }
    void answer(const QByteArray& text) { write(path("done", m_next), text); }

private:
    QString m_folder;
    int m_next = 0;
};

// --- B: the supporter -----------------------------------------------------------------------------

QWidget* canvasOf(CFarScreenClient* screen) {
    auto* scroll = screen ? screen->findChild<QScrollArea*>() : nullptr;
    return scroll ? scroll->widget() : nullptr;
}

void sendMouse(QWidget* canvas, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
    // Sent straight to the canvas, as while the button holds the mouse grab: a drag may leave it.
    QMouseEvent event(type, QPointF(at), canvas->mapToGlobal(QPointF(at)), button, held, Qt::NoModifier);
    QApplication::sendEvent(canvas, &event);
}

void closeBoxes() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w))
            box->deleteLater();
}

// How many times B told A it stopped (80). Its viewer does so also when it loses A's screen before
// A's own end reaches it, so A learns the count rather than guessing it.
int g_stopsSent = 0;

void countStops(CFarCtrlServer* panel) {
    if (panel->property("countsStops").toBool())
        return;
    panel->setProperty("countsStops", true);
    panel->m_send = [send = panel->m_send](const QByteArray& bytes) {
        if (bytes.size() >= 2 && uint8_t(bytes[0]) == PT_REMOTE_STOP && bytes[1] == 0)
            ++g_stopsSent;
        send(bytes);
    };
}

// One command of A's script, on B's side; "ok..." when it went as it should.
QByteArray runPeerCommand(ConversationFixture& b, const QByteArray& command) {
    CChat* chat = b.session->FindChat(kA);
    CFarCtrlServer* panel = panelOf(chat);
    CFarScreenClient* screen = screenOf(chat);
    if (command == "offer") {
        // The invitation shows the answer buttons in the window the session opened for it.
        const bool shown = waitUntil(
            [&] {
                chat = b.session->FindChat(kA);
                panel = panelOf(chat);
                QWidget* accept = panel ? platform::DlgItem(panel, CFarCtrlServer::kAccept) : nullptr;
                return chat && panel && chat->isVisible() && chat->OpenSidePanel() == CChat::PanelRemote &&
                       panel->Role() == 0 && accept && accept->isVisible();
            },
            60000);
        if (!shown)
            return "no invitation shown";
        chat->m_tell = [](const QString&) {};
        countStops(panel);
        return chat->Assist().m_remoteToken.isEmpty() ? "ok without token" : "ok with token";
    }
    if (!chat || !panel || !screen)
        return "no chat window";
    if (command == "accept" || command == "refuse" || command == "cancel") {
        const int id = command == "accept"   ? CFarCtrlServer::kAccept
                       : command == "refuse" ? CFarCtrlServer::kRefuse
                                             : CFarCtrlServer::kCancel;
        QWidget* button = platform::DlgItem(panel, id);
        if (!button || !button->isVisible())
            return "button not shown: " + command;
        click(button);
        return "ok";
    }
    if (command == "picture") {
        const bool seen = waitUntil(
            [&] {
                QWidget* canvas = canvasOf(screen);
                return screen->isVisible() && screen->IsConnected() && canvas &&
                       looksLikeQuadrantScreen(canvas->grab().toImage(), kFarScreen);
            },
            30000);
        return seen ? "ok" : "A's screen not shown: " + screen->FailureText().toUtf8();
    }
    if (command == "input") {
        QWidget* canvas = canvasOf(screen);
        if (!canvas)
            return "no canvas";
        // A move, a drag that leaves the screen up and to the right, a letter, Enter, and a right
        // button still held when the session ends.
        sendMouse(canvas, QEvent::MouseMove, {10, 20}, Qt::NoButton, Qt::NoButton);
        sendMouse(canvas, QEvent::MouseButtonPress, {10, 20}, Qt::LeftButton, Qt::LeftButton);
        sendMouse(canvas, QEvent::MouseMove, {500, -40}, Qt::NoButton, Qt::LeftButton);
        sendMouse(canvas, QEvent::MouseButtonRelease, {500, -40}, Qt::LeftButton, Qt::NoButton);
        QTest::keyClick(canvas, Qt::Key_A);
        QTest::keyClick(canvas, Qt::Key_Return);
        sendMouse(canvas, QEvent::MouseButtonPress, {5, 6}, Qt::RightButton, Qt::RightButton);
        return "ok";
    }
    if (command == "closeviewer") {
        if (!screen->isVisible())
            return "viewer not shown";
        screen->close();
        return "ok";
    }
    if (command == "ended") {
        const bool ended = waitUntil(
            [&] {
                return !screen->IsConnected() && !screen->isVisible() && chat->OpenSidePanel() != CChat::PanelRemote;
            },
            30000);
        // A viewer whose sharer went away says so in a box of its own.
        closeBoxes();
        return ended ? "ok " + QByteArray::number(g_stopsSent) : QByteArray("B's side did not end");
    }
    return "unknown command " + command;
}

// --- A: the requester -----------------------------------------------------------------------------

class FarTwoClients : public ::testing::Test {
protected:
    void SetUp() override {
        // As B the test itself signs in.
        if (!qEnvironmentVariableIsEmpty(kChildRoleVariable))
            return;
        const uint16_t aPort = freeUdpPort(), bPort = freeUdpPort();
        signInAsPeer(a, kA, kB, QStringLiteral("Alice"), a.server.port(), aPort);
        relay({{kA, aPort}, {kB, bPort}});
        m_input = std::make_shared<platform::FakeInputInjector::Log>();
        a.app->m_chatShared.Media().sharer = [this](const CClientSocket& socket) {
            FarSharer::Config config;
            config.address = FarSharer::OfferedAddress(socket);
            config.portBase = 20000;
            config.makeGrab = [] { return std::make_unique<platform::FakeScreenGrab>(quadrantScreen(kFarScreen)); };
            config.makeInput = [log = m_input] {
                return std::make_unique<platform::FakeInputInjector>(QRect(QPoint(0, 0), kFarScreen), log);
            };
            config.admitWindowMs = m_admitWindowMs;
            return std::make_unique<FarSharer>(std::move(config));
        };

        QProcessEnvironment env;
        env.insert(QStringLiteral("VANTREL_FAR_SERVER_PORT"), QString::number(a.server.port()));
        env.insert(QStringLiteral("VANTREL_FAR_B_PORT"), QString::number(bPort));
        env.insert(QStringLiteral("VANTREL_FAR_SHARED"), m_shared.path());
        m_peer = startChild(QStringLiteral("FarTwoClients.DISABLED_PeerB"), kRole, env);

        m_chat = a.session->OpenChatWindow(a.app->GetUsers().FindByUid(kB));
        ASSERT_NE(m_chat, nullptr);
        m_chat->m_tell = [this](const QString& text) { m_told << text; };
        // What the chat page's load went through, for a wait on it that runs out.
        auto* trace = new PageLoadTrace(m_chat->Display()->View()->WebPage());
        trace->watchSchemeHandler("res");
        m_chat->show();
        // A load that ended badly completes a document without loading the page: the message tells
        // it from one still under way.
        ASSERT_TRUE(waitUntil([&] { return m_chat->m_takenOnce == 1 && m_chat->Display()->IsPageLoaded(); }, 60000))
            << "taken " << m_chat->m_takenOnce << ", page loaded " << m_chat->Display()->IsPageLoaded()
            << ", a load ended " << (m_chat->Display()->View() && m_chat->Display()->View()->HasCompletedDocument())
            << ", B ready " << QFile::exists(m_shared.path() + QStringLiteral("/b-ready")) << "\n"
            << qPrintable(trace->describe());
        ASSERT_TRUE(waitUntil([&] { return QFile::exists(m_shared.path() + QStringLiteral("/b-ready")); }, 60000));
    }

    void TearDown() override {
        if (m_peer) {
            if (m_peer->state() != QProcess::NotRunning)
                m_mail.ask("quit", 1000);
            EXPECT_TRUE(waitUntil([&] { return m_peer->state() == QProcess::NotRunning; }, 60000));
            EXPECT_EQ(m_peer->exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(m_peer->exitCode(), 0);
        }
    }

    // Relays the four remote-assistance packets between the two sessions as the server does;
    // with m_stripPair the offer goes on without its optional pair, as a server that does not
    // know it would relay it.
    void relay(std::map<uint32_t, uint16_t> ports) {
        const auto handler = [this, ports](const ReceivedDatagram& d) -> QList<QByteArray> {
            const auto* bytes = reinterpret_cast<const uint8_t*>(d.data.constData());
            const auto length = uint32_t(d.data.size());
            QByteArray relayed = d.data;
            uint32_t to = 0;
            if (d.type() == PT_REMOTE_ADDRESS) {
                CPackFileMessageIpAndPort offer;
                if (!offer.Read(bytes, length))
                    return {};
                to = offer.GetToUid();
                if (m_stripPair) {
                    offer.SetPort2(0);
                    offer.SetText2(QString());
                    relayed = offer.Serialize();
                }
            } else {
                CPackMessage signal;
                if (!signal.Read(bytes, length))
                    return {};
                to = signal.GetToUid();
            }
            if (const auto it = ports.find(to); it != ports.end())
                a.server.sendTo(it->second, relayed);
            return {};
        };
        for (int type : {PT_REMOTE_ADDRESS, PT_REMOTE_STOP, PT_REMOTE_CANCEL, PT_REMOTE_REFUSE})
            a.server.onType(int16_t(type), handler);
    }

    CFarCtrlServer* panel() { return panelOf(m_chat); }

    // A invites from the tool bar; the port its sharer listens on, once the offer went out.
    uint16_t invite() {
        SCOPED_TRACE(m_round);
        const int offers = a.server.countOfType(PT_REMOTE_ADDRESS);
        click(platform::DlgItem(m_chat, 13810));
        EXPECT_TRUE(a.server.waitForType(PT_REMOTE_ADDRESS, offers + 1, 10000)) << qPrintable(m_told.join('|'));
        EXPECT_EQ(panel()->Role(), 1);
        const auto port = uint16_t(panel()->ListeningPort());
        EXPECT_GT(port, 0);
        EXPECT_EQ(openSocketsOnPort(port), 1) << "the listener";
        return port;
    }

    // Invites, B accepts, and B sees A's screen.
    uint16_t inviteAndShare(const char* offered = "ok with token") {
        const uint16_t port = invite();
        EXPECT_EQ(m_mail.ask("offer"), offered);
        EXPECT_EQ(m_mail.ask("accept"), "ok");
        EXPECT_TRUE(waitUntil([&] { return panel()->StatusText() == lang("ASSISTANCE_STATIC4"); }, 10000));
        if (QByteArrayView(offered) == "ok with token") {
            EXPECT_EQ(m_mail.ask("picture"), "ok");
        }
        return port;
    }

    // An end may wait on the program's own timers: B's viewer gives a closed connection 5 s before
    // its window closes and ends the assistance (a refused client), the admit window its 1.5 s.
    // With three pairs on one core the refusal's end took over 10 s.
    static constexpr int kEndMs = 30000;

    // Whatever ended the exchange, no socket of A is left on the sharer's port and both windows
    // are back to their plain state; whatever B sent meanwhile A has taken before the next round.
    void expectEnded(uint16_t port) {
        SCOPED_TRACE(m_round);
        // A's own sockets, the listener among them: a connection tried from outside would say
        // nothing of A once it closed the port, as the clients of the other entries pick their
        // ports from the same range and one may be listening there by then.
        EXPECT_TRUE(waitUntil([&] { return openSocketsOnPort(port) == 0; }, kEndMs))
            << openSocketsOnPort(port) << " sockets still open on " << port;
        EXPECT_TRUE(peerEnded());
        EXPECT_FALSE(panel()->IsListening());
    }

    // B's side ended, and A took every stop (80) B sent on the way.
    bool peerEnded() {
        const QByteArray answer = m_mail.ask("ended");
        EXPECT_TRUE(answer.startsWith("ok ")) << answer.constData();
        const int stops = answer.mid(3).toInt();
        if (!a.server.waitForType(PT_REMOTE_STOP, stops, kEndMs))
            return false;
        // Relayed before the barrier, so taken before it.
        a.settle();
        return answer.startsWith("ok ");
    }

    static QString lang(const char* key) {
        const QString text = CQNUtility::GetLangString(QLatin1String(key), QStringLiteral("Not found"));
        EXPECT_NE(text, QStringLiteral("Not found")) << key;
        return text;
    }

    // The requester's box about a connection without the invitation's key.
    static QMessageBox* consentBox() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
                return box;
        return nullptr;
    }

    // After a local end the window shows again for the next round.
    void reopenChat() {
        m_chat = a.session->OpenChatWindow(a.app->GetUsers().FindByUid(kB));
        ASSERT_NE(m_chat, nullptr);
        m_chat->m_tell = [this](const QString& text) { m_told << text; };
        auto* trace = new PageLoadTrace(m_chat->Display()->View()->WebPage());
        m_chat->show();
        ASSERT_TRUE(waitUntil([&] { return m_chat->isVisible() && m_chat->Display()->IsPageLoaded(); }, 60000))
            << qPrintable(trace->describe());
    }

    EnglishTexts m_english{QStringLiteral(VANTREL_TEST_LANGUAGE_DIR)};
    ConversationFixture a;
    QTemporaryDir m_shared;
    Mailbox m_mail{m_shared.path()};
    std::unique_ptr<QProcess> m_peer;
    CChat* m_chat = nullptr;
    QStringList m_told;
    // What reaches A's X server, kept beyond each sharer.
    std::shared_ptr<platform::FakeInputInjector::Log> m_input;
    int m_admitWindowMs = 30000;
    // Which end is under test, for the failure messages.
    const char* m_round = "the first";
    std::atomic<bool> m_stripPair{false};
};

TEST_F(FarTwoClients, DISABLED_PeerB) {
    if (!isChildRole(kRole))
        GTEST_SKIP() << "runs as the supporter of the two-client remote-assistance tests";
    ConversationFixture& b = a;
    signInAsPeer(b, kB, kA, QStringLiteral("Anna"), uint16_t(qEnvironmentVariableIntValue("VANTREL_FAR_SERVER_PORT")),
                 uint16_t(qEnvironmentVariableIntValue("VANTREL_FAR_B_PORT")));
    // B views with the program's own viewer.
    Mailbox mail(qEnvironmentVariable("VANTREL_FAR_SHARED"));
    Mailbox::write(qEnvironmentVariable("VANTREL_FAR_SHARED") + QStringLiteral("/b-ready"), "ok");
    for (;;) {
        const QByteArray command = mail.next();
        ASSERT_FALSE(command.isEmpty()) << "A gave no command";
        if (command == "quit")
            break;
        mail.answer(runPeerCommand(b, command));
    }
}

using Event = platform::FakeInputInjector::Event;

TEST_F(FarTwoClients, SupporterSeesAndControlsTheScreenAndEveryEndClosesTheSharersSockets) {
    if (!m_peer)
        GTEST_SKIP();
    // Before B accepts nobody is served: neither a client that asks for the screen without a key
    // nor one with a wrong key.
    uint16_t port = invite();
    QTcpSocket early, wrongKey;
    early.connectToHost(QHostAddress::LocalHost, port);
    wrongKey.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(waitUntil([&] {
        return early.state() == QAbstractSocket::ConnectedState && wrongKey.state() == QAbstractSocket::ConnectedState;
    }));
    early.write("RESOLUTION");
    wrongKey.write("WM_AUTH;0123456789abcdef0123456789abcdef;0;0;0;");
    EXPECT_FALSE(waitUntil([&] { return early.bytesAvailable() > 0; }, 500)) << "served before the peer accepted";

    // B accepts: its viewer proves itself with the offer's key; the wrong key is shut out.
    EXPECT_EQ(m_mail.ask("offer"), "ok with token");
    EXPECT_EQ(m_mail.ask("accept"), "ok");
    EXPECT_TRUE(waitUntil([&] { return panel()->StatusText() == lang("ASSISTANCE_STATIC4"); }, 10000));
    EXPECT_TRUE(waitUntil([&] { return wrongKey.state() == QAbstractSocket::UnconnectedState; }, 10000));
    EXPECT_TRUE(wrongKey.readAll().isEmpty());
    EXPECT_EQ(m_mail.ask("picture"), "ok");
    // The client that asked without a key was put to A, and the question goes with it once B's
    // viewer is in.
    EXPECT_TRUE(waitUntil([&] { return early.state() == QAbstractSocket::UnconnectedState; }, 10000));
    EXPECT_TRUE(early.readAll().isEmpty());
    EXPECT_TRUE(waitUntil([&] { return consentBox() == nullptr; }, 10000));

    // One session: the listener is gone. Counted on A's own sockets (see expectEnded).
    QStringList open;
    EXPECT_EQ(openSocketsOnPort(port, &open), 1) << "the session alone: " << qPrintable(open.join(", "));
    EXPECT_TRUE(open.size() == 1 && open[0].endsWith(QLatin1String("state 01"))) << qPrintable(open.join(", "));

    // B's mouse and keys reach A's screen, clamped onto it.
    m_input->Clear();
    EXPECT_EQ(m_mail.ask("input"), "ok");
    const std::vector<Event> input = {
        {Event::Move, 10, 20},   {Event::Move, 10, 20},   {Event::Button, 1, 1}, {Event::Move, 319, 0},
        {Event::Move, 319, 0},   {Event::Button, 1, 0},   {Event::Key, 'a', 1},  {Event::Key, 'a', 0},
        {Event::Key, 0xFF0D, 1}, {Event::Key, 0xFF0D, 0}, {Event::Move, 5, 6},   {Event::Button, 3, 1},
    };
    EXPECT_TRUE(waitUntil([&] { return m_input->Events().size() >= input.size(); }, 10000));
    EXPECT_EQ(m_input->Events(), input);

    m_round = "1074";
    // 1074 on A's panel: the held button is let go, the session and the listener close.
    click(platform::DlgItem(panel(), CFarCtrlServer::kCancel));
    expectEnded(port);
    EXPECT_EQ(m_input->Events().back(), (Event{Event::Button, 3, 0}));

    m_round = "80 refused";
    // 80: B refuses the invitation.
    port = invite();
    EXPECT_EQ(m_mail.ask("offer"), "ok with token");
    EXPECT_EQ(m_mail.ask("refuse"), "ok");
    expectEnded(port);

    m_round = "80 viewer closed";
    // 80 again: B closes its remote screen window while it views.
    port = inviteAndShare();
    EXPECT_EQ(m_mail.ask("closeviewer"), "ok");
    expectEnded(port);

    m_round = "81";
    // 81: B cancels after accepting.
    port = inviteAndShare();
    EXPECT_EQ(m_mail.ask("cancel"), "ok");
    expectEnded(port);

    m_round = "panels switched";
    // The tool button hides the panel, the side area's toggle brings it back, the history takes
    // its place and gives it back: the session goes on through them all, until A's cancel.
    port = inviteAndShare();
    click(platform::DlgItem(m_chat, 13810));
    EXPECT_EQ(m_chat->OpenSidePanel(), -1);
    click(platform::DlgItem(m_chat, 32817));
    EXPECT_EQ(m_chat->OpenSidePanel(), CChat::PanelRemote);
    m_chat->ToggleHistory();
    EXPECT_EQ(m_chat->OpenSidePanel(), CChat::PanelHistory);
    EXPECT_TRUE(panel()->IsListening());
    QStringList sockets;
    EXPECT_EQ(testsupport::openSocketsOnPort(port, &sockets), 1)
        << "the session; open: " << sockets.join(QStringLiteral(", ")).toStdString();
    EXPECT_EQ(m_mail.ask("picture"), "ok");
    m_chat->ToggleHistory();
    EXPECT_EQ(m_chat->OpenSidePanel(), CChat::PanelRemote);
    click(platform::DlgItem(panel(), CFarCtrlServer::kCancel));
    expectEnded(port);

    m_round = "chat closed";
    // A closes the chat window: B hears of it as of A's cancel.
    port = inviteAndShare();
    int cancels = a.server.countOfType(PT_REMOTE_CANCEL);
    m_chat->close();
    EXPECT_TRUE(a.server.waitForType(PT_REMOTE_CANCEL, cancels + 1, 10000));
    expectEnded(port);
    reopenChat();

    m_round = "sign-out";
    // Sign-out: the session and its windows go.
    port = inviteAndShare();
    cancels = a.server.countOfType(PT_REMOTE_CANCEL);
    a.session.reset();
    m_chat = nullptr;
    EXPECT_TRUE(a.server.waitForType(PT_REMOTE_CANCEL, cancels + 1, 10000));
    EXPECT_TRUE(waitUntil([&] { return openSocketsOnPort(port) == 0; }, kEndMs));
    EXPECT_TRUE(peerEnded());
}

TEST_F(FarTwoClients, AClientWithoutTheKeyIsAdmittedOnlyByTheRequestersYesWithinTheWindow) {
    if (!m_peer)
        GTEST_SKIP();
    // The server relays the offer without its pair: B's viewer connects as an existing client does.
    m_stripPair = true;

    m_round = "default refuses";
    // The box's default answer refuses.
    uint16_t port = inviteAndShare("ok without token");
    ASSERT_TRUE(waitUntil([&] { return consentBox() != nullptr; }, 10000));
    QMessageBox* box = consentBox();
    EXPECT_TRUE(box->text().contains(QStringLiteral("Alice"))) << qPrintable(box->text());
    EXPECT_TRUE(box->text().contains(QStringLiteral("127.0.0.1"))) << qPrintable(box->text());
    QTest::keyClick(box, Qt::Key_Return);
    expectEnded(port);

    m_round = "yes admits";
    // Yes admits it.
    port = inviteAndShare("ok without token");
    ASSERT_TRUE(waitUntil([&] { return consentBox() != nullptr; }, 10000));
    click(consentBox()->button(QMessageBox::Yes));
    EXPECT_EQ(m_mail.ask("picture"), "ok");
    EXPECT_EQ(openSocketsOnPort(port), 1) << "the session alone";
    click(platform::DlgItem(panel(), CFarCtrlServer::kCancel));
    expectEnded(port);

    // Unanswered past the window after the acceptance: nothing is served, nothing stays open, and
    // the question is withdrawn.
    m_round = "window passed";
    m_admitWindowMs = 1500;
    port = inviteAndShare("ok without token");
    ASSERT_TRUE(waitUntil([&] { return consentBox() != nullptr; }, 10000));
    EXPECT_TRUE(waitUntil([&] { return openSocketsOnPort(port) == 0; }, kEndMs));
    EXPECT_TRUE(waitUntil([&] { return consentBox() == nullptr; }, 10000));
    expectEnded(port);
}

} // namespace
