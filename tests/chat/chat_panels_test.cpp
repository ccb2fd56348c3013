// The media panels of the one-to-one chat window on their own: the call panel's states, buttons
// and audio engine; the remote-assistance panel's roles, buttons, packets and sharer; the remote
// screen window's connection and closing. A small parent records what the panels tell it. Then the
// same panels in a real chat window, driven through the session by the fake messaging server.

#include "chat/chat.h"
#include "chat/chat_actions.h"
#include "chat/chat_display.h"
#include "chat/conversation_window_factory.h"
#include "core/app_messages.h"
#include "core/qn_utility_language.h"
#include "media/dlg_audio.h"
#include "media/far_ctrl_server.h"
#include "media/far_screen_client.h"
#include "platform/messages.h"
#include "platform/ui.h"
#include "protocol/pack_file.h"
#include "protocol/pack_message.h"
#include "protocol/pack_types.h"
#include "protocol/pack_video.h"
#include "support/conversation_fixture.h"
#include "support/english_texts.h"
#include "support/fake_audio_engine.h"
#include "support/fake_media_host.h"
#include "support/screenshot.h"
#include "support/wait.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>

namespace {

// The English language file for the time of a test, so that every status text is its own.
class EnglishTexts : public testsupport::EnglishTexts {
public:
    // The folder is a string literal defined by the build; the screenshot test at the end joins
    // the same macro to a file name.
    EnglishTexts() : testsupport::EnglishTexts(QStringLiteral(VANTREL_TEST_LANGUAGE_DIR)) {}
};

// The fallback text doubles as a marker for a missing key. Without the check, two keys that are
// both absent would compare equal and a status test would pass without having compared a real
// text.
QString lang(const char* key) {
    const QString text = CQNUtility::GetLangString(QLatin1String(key), QStringLiteral("Not found"));
    EXPECT_NE(text, QStringLiteral("Not found")) << key;
    return text;
}

// The chat window as the panels see it: it takes their commands and events.
class Parent : public platform::MessageReceiver<QWidget> {
public:
    // Only the message number and wParam are kept, so an expected event is written as a pair such
    // as {WM_APP_EVENT, 20029}. What a message carries in its other parameter is not checked.
    struct Got {
        uint32_t msg;
        uintptr_t wParam;
        bool operator==(const Got&) const = default;
    };
    QList<Got> got;
    // Every message that arrives here is recorded, whatever its number, so a test that expects an
    // empty list also rules out messages it does not know about.
    intptr_t onMessage(platform::Message& m) override {
        got.append({m.msg, m.wParam});
        return 0;
    }
    // Posted messages are delivered first, because a panel may post to its parent rather than call
    // it; without that, an event could turn up in a later check. The list is emptied, so each call
    // returns only what came since the one before.
    QList<Got> take() {
        QCoreApplication::sendPostedEvents();
        QList<Got> out = got;
        got.clear();
        return out;
    }
};

// isHidden() looks at the control's own flag, not at whether its ancestors are on screen, so the
// answer holds even for a panel in a window that was never shown. A control that does not exist
// counts as not shown.
bool shown(QWidget* panel, int id) {
    QWidget* w = platform::DlgItem(panel, id);
    return w && !w->isHidden();
}

// The fatal assertion leaves only this helper, so after a missing button the calling test runs on
// with a failure recorded. click() works on a hidden button but does nothing on a disabled one.
void click(QWidget* panel, int id) {
    auto* b = qobject_cast<QPushButton*>(platform::DlgItem(panel, id));
    ASSERT_NE(b, nullptr) << id;
    b->click();
}

// --- the remote-assistance panel -----------------------------------------------------------------

struct SharerLog {
    // The calls in the order they were made. The log lives outside the sharer, so it can still be
    // read after the panel has dropped its sharer, and a second sharer made later appends to the
    // same list.
    QStringList steps;
    bool startFails = false;
    // What the sharer offers beside address and port; none by default.
    int level = 0;
    // Read when the panel asks for it and not when the sharer is made, so a test can set it at any
    // time before the offer is built.
    QString token;
};

// Opens no socket and captures nothing. It writes each call to the log and answers from the log's
// settings, so a test steers it through SharerLog without holding the object itself.
class FakeSharer : public ScreenSharer {
public:
    explicit FakeSharer(SharerLog& log) : m_log(log) {}
    // The attempt is logged even when it fails, so "start" in the log does not mean that the
    // sharer runs.
    bool Start(QObject* notify) override {
        m_log.steps << QStringLiteral("start");
        if (m_log.startFails)
            return false;
        // The port is posted, not handed over directly, so the panel learns of it only when the
        // event loop runs. Tests use that gap to look at the state between a started sharer and a
        // listening one.
        platform::postMessage(notify, WM_FAR_LISTENING, 5901);
        return true;
    }
    void AdmitViewer() override { m_log.steps << QStringLiteral("admit"); }
    void Close() override { m_log.steps << QStringLiteral("close"); }
    int Level() const override { return m_log.level; }
    QString Token() const override { return m_log.token; }

private:
    SharerLog& m_log;
};

// A remote-assistance packet reduced to what the tests compare: its type, sender and receiver.
struct Signal {
    int type;
    uint32_t from;
    uint32_t to;
    bool operator==(const Signal&) const = default;
};

// Unreadable bytes give type -1, which no packet can match, as a type read from two bytes lies
// between 0 and 65535. The size test comes first so that the two type bytes exist before they are
// used.
Signal signalOf(const QByteArray& bytes) {
    CPackMessage m;
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.constData());
    if (bytes.size() < 2 || !m.Read(data, static_cast<uint32_t>(bytes.size())))
        return {-1, 0, 0};
    // The type is the first two bytes with the low byte first: bytes 0x34 0x12 give 0x34 | 0x1200
    // = 0x1234.
    return {data[0] | (data[1] << 8), m.GetFromUid(), m.GetToUid()};
}

// One panel with its surroundings replaced. Packets land in sent, messages for the user in told
// and events for the window in parent, so a test can check each way out of the panel separately.
struct AssistRig {
    testsupport::FakeMediaHost media;
    Parent parent;
    SharerLog sharer;
    // The factory runs each time the panel needs a sharer, and every sharer made writes to the one
    // log of this rig.
    CFarCtrlServer* panel = new CFarCtrlServer(
        media.socket, media.client, [this](const CClientSocket&) { return std::make_unique<FakeSharer>(sharer); },
        &parent);
    QList<QByteArray> sent;
    QStringList told;
    AssistRig() {
        panel->m_send = [this](const QByteArray& b) { sent << b; };
        // 100 is this side and 200 the peer, so a packet the panel builds should read as from 100
        // to 200; swapped ids would show at once.
        panel->m_ownUid = [] { return 100; };
        panel->m_peerUid = [] { return 200; };
        panel->m_localAddress = [] { return QStringLiteral("192.168.5.7"); };
        panel->m_tell = [this](const QString& t) { told << t; };
    }
    // Hands over the packets as signals and empties the list, so a second call reports only newer
    // ones. The trailing underscore keeps the name apart from Qt's "signals" macro.
    QList<Signal> signals_() {
        QList<Signal> out;
        for (const QByteArray& b : sent)
            out << signalOf(b);
        sent.clear();
        return out;
    }
};

TEST(AssistPanel, RolesShowTheirTextsAndButtons) {
    EnglishTexts english;
    AssistRig rig;
    rig.parent.show();
    rig.panel->show();
    // Only "取消" until a role is given.
    EXPECT_TRUE(shown(rig.panel, 1074));
    EXPECT_FALSE(shown(rig.panel, 1073));
    struct Row {
        int role;
        const char* status;
        QList<int> buttons;
    };
    // Role 1 is the side that invited and can only withdraw; role 0 is the invited side, which can
    // accept or refuse.
    const Row rows[] = {{1, "ASSISTANCE_STATIC1", {1074}}, {0, "ASSISTANCE_STATIC2", {1075, 1076}}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.role);
        rig.panel->SetRole(row.role);
        EXPECT_EQ(rig.panel->StatusText(), lang(row.status));
        // All five buttons are checked for each role, not just the expected ones. The same panel
        // goes from role 1 to role 0, so a 1074 left over from the first row would fail the
        // second.
        for (int id : {1073, 1074, 1075, 1076, 1077})
            EXPECT_EQ(shown(rig.panel, id), row.buttons.contains(id)) << id;
    }
}

TEST(AssistPanel, ButtonsTellTheWindowAndThePeer) {
    EnglishTexts english;
    struct Row {
        const char* name;
        int button;
        QList<Parent::Got> events;
        int packet;
        const char* status; // null: unchanged
    };
    // Going by their names the packets look swapped: accepting sends PT_REMOTE_REFUSE, while
    // refusing sends PT_REMOTE_STOP. The chat window tests below confirm it from the other end,
    // where an arriving PT_REMOTE_REFUSE admits the viewer. Refusing and withdrawing raise the
    // same event and differ only in the packet.
    const Row rows[] = {
        {"accept", 1075, {{WM_APP_EVENT, 20029}}, PT_REMOTE_REFUSE, "ASSISTANCE_STATIC3"},
        {"refuse", 1076, {{WM_APP_EVENT, 13810}}, PT_REMOTE_STOP, nullptr},
        {"withdraw", 1074, {{WM_APP_EVENT, 13810}}, PT_REMOTE_CANCEL, nullptr},
        {"stop being controlled", 1077, {}, 0, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new rig for each row, because a click changes the panel's buttons and status, and the
        // next row must not start from there.
        AssistRig rig;
        rig.parent.show();
        rig.panel->show();
        // The withdraw button belongs to the inviter, the other rows run as the invited side.
        // Button 1077 is hidden in that role, but click() reaches it all the same, and the row
        // expects it to do nothing.
        rig.panel->SetRole(row.button == 1074 ? 1 : 0);
        // Taken after the role is set, as that changes the text too; rows without a status must
        // leave this text alone.
        const QString before = rig.panel->StatusText();
        click(rig.panel, row.button);
        EXPECT_EQ(rig.parent.take(), row.events);
        // Packet 0 in a row stands for no packet at all, so the expected list is empty rather than
        // a signal of type 0.
        const QList<Signal> expected = row.packet ? QList<Signal>{{row.packet, 100, 200}} : QList<Signal>{};
        EXPECT_EQ(rig.signals_(), expected);
        EXPECT_EQ(rig.panel->StatusText(), row.status ? lang(row.status) : before);
        if (row.button == 1075) {
            EXPECT_FALSE(shown(rig.panel, 1075));
            EXPECT_FALSE(shown(rig.panel, 1076));
        }
        // Nothing was shared on this side, so nothing was closed.
        EXPECT_TRUE(rig.sharer.steps.isEmpty());
    }
}

TEST(AssistPanel, SharerOffersItselfOnceListeningAndOnlyAdmitsAfterAcceptance) {
    EnglishTexts english;
    AssistRig rig;
    rig.panel->SetRole(1);
    rig.panel->OnStartServer();
    rig.panel->OnStartServer(); // a running sharer is not started twice
    EXPECT_EQ(rig.sharer.steps, QStringList{QStringLiteral("start")});
    EXPECT_TRUE(rig.sent.isEmpty()); // nothing offered before it listens
    // Delivers the posted port to the panel, which answers it with the offer.
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(rig.sent.size(), 1);
    CPackFileMessageIpAndPort offer;
    ASSERT_TRUE(offer.Read(reinterpret_cast<const uint8_t*>(rig.sent.front().constData()),
                           static_cast<uint32_t>(rig.sent.front().size())));
    // The same bytes are read twice: as an address packet for its contents, and through the common
    // header for type, sender and receiver.
    EXPECT_EQ(signalOf(rig.sent.front()), (Signal{PT_REMOTE_ADDRESS, 100, 200}));
    EXPECT_EQ(offer.GetPort(), 5901u);
    EXPECT_EQ(offer.GetIpList(), QStringLiteral("192.168.5.7"));
    EXPECT_EQ(offer.GetSendId(), 0xFFFFFFFFu);
    // A sharer without a token offers no optional pair: the packet ends after the address.
    EXPECT_EQ(offer.GetPort2(), 0u);
    EXPECT_EQ(offer.GetText2Length(), 0u);
    // The length the packet states must equal the bytes sent, so stray bytes after the address
    // would fail here.
    EXPECT_EQ(uint32_t(rig.sent.front().size()), offer.GetLength());
    EXPECT_TRUE(rig.panel->IsListening());

    // This is the step for the peer's acceptance: it lets the viewer in and changes the status. Up
    // to here the log holds only "start".
    rig.panel->ShowPacket83Status();
    EXPECT_EQ(rig.panel->StatusText(), lang("ASSISTANCE_STATIC4"));
    rig.panel->StopServer();
    rig.panel->StopServer();
    // The list is exact, so the second StopServer() must not have closed again.
    EXPECT_EQ(rig.sharer.steps,
              (QStringList{QStringLiteral("start"), QStringLiteral("admit"), QStringLiteral("close")}));
    EXPECT_FALSE(rig.panel->IsListening());
    // Stopping tells nobody by itself: whoever ended the exchange tells the window.
    EXPECT_TRUE(rig.parent.take().isEmpty());
}

TEST(AssistPanel, SharerThatCannotStartIsReportedAndAStoppedOneOffersNothing) {
    EnglishTexts english;
    AssistRig rig;
    rig.sharer.startFails = true;
    rig.panel->OnStartServer();
    // The user is told and the panel is left not listening, so a later start is not mistaken for a
    // repeated one.
    EXPECT_EQ(rig.told, QStringList{QStringLiteral("Failed to Create Socket Thread")});
    EXPECT_FALSE(rig.panel->IsListening());

    AssistRig none;
    // An empty factory must end in the same message as a sharer that fails to start, and must not
    // be called.
    none.panel->m_makeSharer = nullptr;
    none.panel->OnStartServer();
    EXPECT_EQ(none.told, QStringList{QStringLiteral("Failed to Create Socket Thread")});

    // Stopped before its listening report came: no offer goes out.
    AssistRig late;
    late.panel->OnStartServer();
    // The listening report is still in the event queue at this point. When it is delivered
    // afterwards, the panel must notice that its sharer is gone and drop it; otherwise the peer
    // would be offered a port nobody listens on.
    late.panel->StopServer();
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(late.sent.isEmpty());

    // A panel without its window has nobody to tell.
    testsupport::FakeMediaHost media;
    // Made without a parent and with a factory that yields no sharer. Refusing and withdrawing
    // then stop before the packet is sent, although m_send is set.
    CFarCtrlServer orphan(media.socket, media.client, [](const CClientSocket&) { return nullptr; });
    QList<QByteArray> sent;
    orphan.m_send = [&](const QByteArray& b) { sent << b; };
    orphan.OnRefuse();
    orphan.OnCancel();
    EXPECT_TRUE(sent.isEmpty());
}

// --- the remote screen window --------------------------------------------------------------------

class FakeViewer : public ScreenViewer {
public:
    // Exactly one address answers; a connection to any other fails at once, so no test waits for a
    // network timeout.
    FakeViewer(QStringList& log, QString reachable) : m_log(log), m_reachable(std::move(reachable)) {}
    // Only stored here and written out by Connect(), so the offer shows in the log only if it was
    // set before connecting.
    void SetOffer(int level, const QString& token) override {
        m_level = level;
        m_token = token;
    }
    bool Connect(const QString& address, uint16_t port, QWidget* canvas) override {
        QString line = QStringLiteral("connect %1:%2").arg(address).arg(port);
        if (m_level || !m_token.isEmpty())
            line += QStringLiteral(" with %1/%2").arg(m_level).arg(m_token);
        m_log << line;
        return canvas && address == m_reachable;
    }
    void Disconnect() override { m_log << QStringLiteral("DISCONNECT"); }

private:
    QStringList& m_log;
    QString m_reachable;
    int m_level = 0;
    QString m_token;
};

TEST(RemoteScreen, TriesEachOfferedAddressAndShowsAFailureInItself) {
    EnglishTexts english;
    Parent parent;
    QStringList log;
    auto* screen =
        new CFarScreenClient([&] { return std::make_unique<FakeViewer>(log, QStringLiteral("127.0.0.1")); }, &parent);
    EXPECT_EQ(screen->windowTitle(), QStringLiteral("远程协助"));
    // The addresses come as one comma-separated text and are tried from left to right. The first
    // cannot be reached, so the log must show both attempts, in that order.
    screen->ShowAndConnect(QStringLiteral("10.9.9.9,127.0.0.1"), 6000, 0, QString());
    EXPECT_TRUE(screen->isVisible());
    EXPECT_TRUE(screen->IsConnected());
    EXPECT_EQ(log, (QStringList{QStringLiteral("connect 10.9.9.9:6000"), QStringLiteral("connect 127.0.0.1:6000")}));
    EXPECT_TRUE(screen->FailureText().isEmpty());
    log.clear();
    screen->Disconnect();
    screen->Disconnect(); // "DISCONNECT" goes once; the window hides both times
    EXPECT_EQ(log, QStringList{QStringLiteral("DISCONNECT")});
    EXPECT_FALSE(screen->isVisible());

    // No address it can reach, no port, or no viewer at all: the window says so; the chat is not told.
    struct Row {
        const char* addresses;
        uint32_t port;
        bool viewer;
    };
    // The port rows use the address that does answer, so only the port can make them fail. 70000
    // does not fit in 16 bits: cut down, it would become 70000 - 65536 = 4464 and the connection
    // would succeed, so the range has to be checked before the port is narrowed.
    const Row rows[] = {
        {"10.9.9.9", 6000, true}, {"127.0.0.1", 0, true}, {"127.0.0.1", 70000, true}, {"127.0.0.1", 6000, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.addresses);
        // The factory is not put back, so the row without a viewer has to stay last.
        if (!row.viewer)
            screen->m_makeViewer = nullptr;
        screen->ShowAndConnect(QString::fromLatin1(row.addresses), row.port, 0, QString());
        EXPECT_FALSE(screen->IsConnected());
        EXPECT_EQ(screen->FailureText(), lang("REMOTE_SCREEN_FAILED"));
        EXPECT_TRUE(screen->isVisible());
    }
    // Covers the whole test, the two calls to Disconnect() included: ending the connection from
    // the program's side raises no event, unlike closing the window by hand.
    EXPECT_TRUE(parent.take().isEmpty());
}

TEST(RemoteScreen, ClosingTellsTheWindowAndDisconnects) {
    Parent parent;
    QStringList log;
    auto* screen =
        new CFarScreenClient([&] { return std::make_unique<FakeViewer>(log, QStringLiteral("127.0.0.1")); }, &parent);
    screen->ShowAndConnect(QStringLiteral("127.0.0.1"), 6000, 0, QString());
    ASSERT_TRUE(screen->IsConnected());
    screen->close();
    // Exactly one event, by which the chat window learns that the user ended the viewing; it is
    // then the chat window that tells the peer.
    EXPECT_EQ(parent.take(), (QList<Parent::Got>{{WM_APP_EVENT, 20030}}));
    EXPECT_FALSE(screen->IsConnected());
    EXPECT_FALSE(screen->isVisible());
    EXPECT_EQ(log.last(), QStringLiteral("DISCONNECT"));
}

} // namespace

// --- the panels in a real chat window, through the session and the fake messaging server ----------

namespace {

using namespace testsupport;

constexpr int kOwnId = ConversationFixture::kOwnUid;
constexpr int kAlice = ConversationFixture::kAlice;

// A packet as the peer would send it, with nothing but type, sender and receiver. It serves for
// every signal that carries no address.
QByteArray remoteSignal(int type, uint32_t from) {
    CPackMessage m;
    m.SetType(static_cast<uint16_t>(type));
    m.SetFromUid(from);
    m.SetToUid(kOwnId);
    return m.Serialize();
}

// The second port field carries the sharer's level and the second text its token. The defaults, 0
// and empty, stand for a peer that offers no such pair.
QByteArray remoteOffer(uint32_t from, const QString& addresses, uint32_t port, int level = 0,
                       const QString& token = {}) {
    CPackFileMessageIpAndPort offer;
    offer.SetType(PT_REMOTE_ADDRESS);
    offer.SetFromUid(from);
    offer.SetToUid(kOwnId);
    offer.SetIpList(addresses);
    offer.SetPort(port);
    offer.SetPort2(static_cast<uint32_t>(level));
    offer.SetText2(token);
    return offer.Serialize();
}

// Each test gets real chat windows made by the session, while sharer, viewer and audio engine are
// fakes. Packets to the peer are read back from the fake server, and packets from the peer go in
// through it, so the whole way through the session is covered.
class ChatPanelsWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        f.app->m_setup.m_showSidebar = 0;
        f.session->SetWindowFactory(std::make_unique<ConversationWindowFactory>(
            *f.app, *f.app, f.app->Services(), f.app->Directory(), f.app->m_notices.WindowQueues(), f.app->Settings(),
            f.app->m_chatShared));
        // The replacements are in place before a test opens its first window, so no real sharer,
        // viewer or engine is ever made.
        MediaParts& parts = f.app->m_chatShared.Media();
        parts.sharer = [this](const CClientSocket&) { return std::make_unique<FakeSharer>(sharer); };
        parts.viewer = [this] { return std::make_unique<FakeViewer>(viewer, QStringLiteral("127.0.0.1")); };
        // engineFactory is looked up at each call and not captured, so useEngines() also takes
        // effect in windows that are already open. While it is empty the panel gets a null engine.
        parts.engine = [this](IAudioSink* sink) { return engineFactory ? engineFactory(sink) : nullptr; };
    }
    void TearDown() override { f.app->ForgetAudioEngine(); }
    // What the windows' call panels make their engine with from now on; the application forgets
    // the engine it kept, so the next start is a first start again.
    void useEngines(CDlgAudio::EngineFactory factory) {
        engineFactory = std::move(factory);
        f.app->ForgetAudioEngine();
    }
    CDlgAudio::EngineFactory engineFactory;

    // Texts for the user are collected in told, and every question is answered with yes, so no
    // dialog can block a test. A window the session opens by itself, for an arriving invitation,
    // does not pass through here; those tests set m_tell on their own.
    CChat* open(int uid) {
        CChat* chat = f.session->OpenChatWindow(f.app->GetUsers().FindByUid(uid));
        if (!chat)
            return nullptr;
        chat->m_tell = [this](const QString& text) { told << text; };
        chat->m_ask = [](const QString&) { return true; };
        return chat;
    }

    // The cast gives null if the slot holds another kind of panel.
    CFarCtrlServer* assistPanel(CChat* chat) { return qobject_cast<CFarCtrlServer*>(chat->SidePanelWidget(2)); }
    // Searches the window's children at any depth, so the screen is found only as long as it has
    // the chat window as an ancestor, even though it is shown as a window of its own.
    CFarScreenClient* screenOf(CChat* chat) { return chat->findChild<CFarScreenClient*>(); }

    // The remote-assistance signals the server received, in order, as (type, from, to).
    QList<Signal> sentSignals() {
        QList<Signal> out;
        // The result is grouped by type in the order of this list, whatever the order in which the
        // types were sent. Expected lists must follow it: STOP comes before REFUSE even when
        // REFUSE went out first.
        for (int type : {PT_REMOTE_ADDRESS, PT_REMOTE_STOP, PT_REMOTE_CANCEL, PT_REMOTE_REFUSE})
            for (const ReceivedDatagram& d : f.server.receivedOfType(static_cast<int16_t>(type)))
                out << signalOf(d.data);
        return out;
    }

    // The state every end of an exchange leaves: the member panel, the narrow minimum, nothing shared.
    void expectEnded(CChat* chat) {
        EXPECT_EQ(chat->OpenSidePanel(), CChat::PanelMember);
        EXPECT_EQ(chat->m_defaultSidePanel, CChat::PanelMember);
        EXPECT_EQ(chat->MinimumTrackWidth(), 500);
        EXPECT_FALSE(assistPanel(chat)->IsListening());
        EXPECT_FALSE(screenOf(chat)->IsConnected());
        EXPECT_FALSE(screenOf(chat)->isVisible());
    }

    EnglishTexts english;
    ConversationFixture f;
    SharerLog sharer;
    QStringList viewer;
    QStringList told;
};

TEST_F(ChatPanelsWindowTest, InviterOffersItsSharerAndThePeersRefusalStopsIt) {
    CChat* alice = open(kAlice);
    ASSERT_NE(alice, nullptr);
    CFarCtrlServer* panel = assistPanel(alice);
    ASSERT_NE(panel, nullptr);
    panel->m_localAddress = [] { return QStringLiteral("192.168.5.7"); };

    // 13810 is the command of the tool button for remote assistance; with no exchange under way it
    // invites the peer.
    alice->OnCommand(13810);
    ASSERT_TRUE(f.waitForServer(PT_REMOTE_ADDRESS));
    EXPECT_EQ(sentSignals(), (QList<Signal>{{PT_REMOTE_ADDRESS, kOwnId, kAlice}}));
    EXPECT_EQ(alice->OpenSidePanel(), CChat::PanelRemote);
    EXPECT_EQ(alice->MinimumTrackWidth(), 700);
    EXPECT_EQ(panel->Role(), 1);
    EXPECT_EQ(panel->ListeningPort(), 5901);

    // 83: the peer accepted; only now may its viewer connect.
    EXPECT_EQ(panel->StatusText(), lang("ASSISTANCE_STATIC1"));
    f.fromServer(remoteSignal(PT_REMOTE_REFUSE, kAlice));
    // Packets from the server reach the window through the event loop, so the effect has to be
    // waited for. The exact list after it shows that "admit" came once and only after the peer's
    // answer.
    ASSERT_TRUE(waitUntil([&] { return sharer.steps.contains(QStringLiteral("admit")); }));
    EXPECT_EQ(sharer.steps, (QStringList{QStringLiteral("start"), QStringLiteral("admit")}));
    EXPECT_EQ(panel->StatusText(), lang("ASSISTANCE_STATIC4"));

    // 80: the peer stopped viewing.
    f.fromServer(remoteSignal(PT_REMOTE_STOP, kAlice));
    ASSERT_TRUE(waitUntil([&] { return alice->OpenSidePanel() == CChat::PanelMember; }));
    EXPECT_EQ(sharer.steps.last(), QStringLiteral("close"));
    EXPECT_EQ(sharer.steps.count(QStringLiteral("close")), 1);
    expectEnded(alice);
}

TEST_F(ChatPanelsWindowTest, TheOfferCarriesTheSharersLevelAndTokenToThePeersViewer) {
    // The window is the one with kAlice, whatever the variable is called.
    CChat* bob = open(kAlice);
    ASSERT_NE(bob, nullptr);
    // Set before the invitation, since the panel asks its sharer for both values when it builds
    // the offer.
    sharer.level = 1;
    sharer.token = QStringLiteral("0123456789abcdef0123456789abcdef");
    assistPanel(bob)->m_localAddress = [] { return QStringLiteral("192.168.5.7"); };
    bob->OnCommand(13810);
    ASSERT_TRUE(f.waitForServer(PT_REMOTE_ADDRESS));
    const QByteArray sent = f.server.receivedOfType(PT_REMOTE_ADDRESS).front().data;
    CPackFileMessageIpAndPort offer;
    ASSERT_TRUE(offer.Read(reinterpret_cast<const uint8_t*>(sent.constData()), static_cast<uint32_t>(sent.size())));
    EXPECT_EQ(offer.GetPort(), 5901u);
    EXPECT_EQ(offer.GetPort2(), 1u);
    EXPECT_EQ(offer.GetText2(), QStringLiteral("0123456789abcdef0123456789abcdef"));
    // Withdrawing first frees the window for the opposite role: in the second half the same panel
    // receives an invitation instead of sending one.
    click(assistPanel(bob), 1074);
    ASSERT_TRUE(f.waitForServer(PT_REMOTE_CANCEL));

    // The same pair arriving from the peer reaches our viewer once the invitation is accepted.
    f.fromServer(
        remoteOffer(kAlice, QStringLiteral("127.0.0.1"), 6000, 1, QStringLiteral("0123456789abcdef0123456789abcdef")));
    // Both conditions are needed. The remote panel may still be open from the withdrawn
    // invitation, and only role 0 shows that the peer's offer has arrived.
    ASSERT_TRUE(waitUntil([&] { return bob->OpenSidePanel() == CChat::PanelRemote && assistPanel(bob)->Role() == 0; }));
    click(assistPanel(bob), 1075);
    ASSERT_TRUE(waitUntil([&] { return screenOf(bob)->IsConnected(); }));
    EXPECT_EQ(viewer, QStringList{QStringLiteral("connect 127.0.0.1:6000 with 1/0123456789abcdef0123456789abcdef")});
    screenOf(bob)->Disconnect();
}

TEST_F(ChatPanelsWindowTest, InviterWithdrawsWithTheCancelButton) {
    CChat* alice = open(kAlice);
    ASSERT_NE(alice, nullptr);
    alice->OnCommand(13810);
    ASSERT_TRUE(f.waitForServer(PT_REMOTE_ADDRESS));
    click(assistPanel(alice), 1074);
    ASSERT_TRUE(f.waitForServer(PT_REMOTE_CANCEL));
    ASSERT_TRUE(waitUntil([&] { return alice->OpenSidePanel() == CChat::PanelMember; }));
    expectEnded(alice);
    // No "admit" between the two, because the peer never answered.
    EXPECT_EQ(sharer.steps, (QStringList{QStringLiteral("start"), QStringLiteral("close")}));
}

TEST_F(ChatPanelsWindowTest, OtherSidePanelsLeaveTheSharingAloneAndItsCancelEndsIt) {
    CChat* alice = open(kAlice);
    ASSERT_NE(alice, nullptr);
    CFarCtrlServer* panel = assistPanel(alice);
    alice->OnCommand(13810);
    ASSERT_TRUE(f.waitForServer(PT_REMOTE_ADDRESS));
    f.fromServer(remoteSignal(PT_REMOTE_REFUSE, kAlice));
    ASSERT_TRUE(waitUntil([&] { return sharer.steps.contains(QStringLiteral("admit")); }));

    // The history in the panel's place and back, the toggle strip closing and opening the side
    // area, the tool button hiding and showing the panel: the sharing goes on through them all.
    const std::pair<const char*, std::function<void()>> switches[] = {
        {"history", [&] { alice->ToggleHistory(); }},
        {"history closed", [&] { alice->ToggleHistory(); }},
        {"strip closes", [&] { alice->OnToggleSidePanel(); }},
        {"strip opens", [&] { alice->OnToggleSidePanel(); }},
        {"tool button hides", [&] { alice->OnCommand(13810); }},
        {"tool button shows", [&] { alice->OnCommand(13810); }},
    };
    // One entry for each switch, where -1 means that the side area is closed. The tool button,
    // which invites when nothing is under way, only hides and shows the panel here: Remote, then
    // -1, then Remote again.
    const int expectedPanel[] = {CChat::PanelHistory, CChat::PanelRemote, -1, CChat::PanelRemote, -1,
                                 CChat::PanelRemote};
    const QString statusWhileSharing = panel->StatusText();
    for (size_t i = 0; i < std::size(switches); ++i) {
        SCOPED_TRACE(switches[i].first);
        switches[i].second();
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(alice->OpenSidePanel(), expectedPanel[i]);
        EXPECT_TRUE(panel->IsListening());
    }
    EXPECT_EQ(sharer.steps, (QStringList{QStringLiteral("start"), QStringLiteral("admit")}));
    // Still the one offer from the start: showing the panel again must not invite the peer a
    // second time.
    EXPECT_EQ(sentSignals(), (QList<Signal>{{PT_REMOTE_ADDRESS, kOwnId, kAlice}}));
    EXPECT_EQ(panel->StatusText(), statusWhileSharing) << "the tool button keeps the panel where the sharing stands";
    EXPECT_NE(panel->StatusText(), lang("ASSISTANCE_STATIC1"));

    click(panel, 1074);
    ASSERT_TRUE(f.waitForServer(PT_REMOTE_CANCEL));
    ASSERT_TRUE(waitUntil([&] { return alice->OpenSidePanel() == CChat::PanelMember; }));
    EXPECT_EQ(sharer.steps.last(), QStringLiteral("close"));
    expectEnded(alice);
}

TEST_F(ChatPanelsWindowTest, ClosingTheWindowEndsTheExchangeAndTellsThePeer) {
    // What the peer is told depends on the role alone: an inviter cancels and an invitee stops,
    // whether or not the invitation was accepted.
    const struct {
        const char* name;
        bool inviter;
        bool accepted;
        int told;
    } rows[] = {
        {"inviter before the answer", true, false, PT_REMOTE_CANCEL},
        {"inviter while the peer views", true, true, PT_REMOTE_CANCEL},
        {"invitee before answering", false, false, PT_REMOTE_STOP},
        {"invitee viewing", false, true, PT_REMOTE_STOP},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The server's count runs on through all rows, so each row waits for one packet more than
        // it found. Waiting for any packet of the type would be met by an earlier row's.
        const int before = f.server.countOfType(static_cast<int16_t>(row.told));
        sharer.steps.clear();
        viewer.clear();
        // The window may be deleted once it is closed; this pointer turns null then instead of
        // dangling.
        QPointer<CChat> alice;
        if (row.inviter) {
            alice = open(kAlice);
            ASSERT_NE(alice, nullptr);
            alice->OnCommand(13810);
            // A known port means that the listening report has been handled, so there is an
            // exchange for the closing to end.
            ASSERT_TRUE(waitUntil([&] { return assistPanel(alice)->ListeningPort() == 5901; }));
            if (row.accepted)
                f.fromServer(remoteSignal(PT_REMOTE_REFUSE, kAlice));
            // One step, "start", before the answer; two once "admit" has followed.
            ASSERT_TRUE(waitUntil([&] { return sharer.steps.size() == (row.accepted ? 2 : 1); }));
        } else {
            f.fromServer(remoteOffer(kAlice, QStringLiteral("127.0.0.1"), 6000));
            // The session opens this window by itself when the offer arrives, so it is looked up
            // on each try until its remote panel is open.
            ASSERT_TRUE(waitUntil([&] {
                alice = f.session->FindChat(kAlice);
                return alice && alice->OpenSidePanel() == CChat::PanelRemote;
            }));
            alice->m_tell = [this](const QString& text) { told << text; };
            if (row.accepted) {
                click(assistPanel(alice), 1075);
                ASSERT_TRUE(waitUntil([&] { return screenOf(alice)->IsConnected(); }));
            }
        }
        // The history in the panel's place: the exchange is still under way.
        alice->ToggleHistory();
        QCoreApplication::sendPostedEvents();
        ASSERT_EQ(alice->OpenSidePanel(), CChat::PanelHistory);

        alice->close();
        EXPECT_FALSE(alice->isVisible());
        EXPECT_EQ(alice->m_defaultSidePanel, CChat::PanelMember);
        EXPECT_FALSE(assistPanel(alice)->IsListening());
        EXPECT_FALSE(screenOf(alice)->IsConnected());
        EXPECT_FALSE(screenOf(alice)->isVisible());
        // Only an inviter ever had a sharer. Closing must end it exactly once, and must not touch
        // one on the invitee's side.
        EXPECT_EQ(sharer.steps.count(QStringLiteral("close")), row.inviter ? 1 : 0);
        if (row.accepted && !row.inviter) {
            EXPECT_EQ(viewer.last(), QStringLiteral("DISCONNECT"));
        }
        EXPECT_TRUE(f.waitForServer(static_cast<int16_t>(row.told), before + 1));
        const Signal last = signalOf(f.server.receivedOfType(static_cast<int16_t>(row.told)).back().data);
        EXPECT_EQ(last, (Signal{row.told, kOwnId, kAlice}));
        // The window, if kept, is gone from the session's open list: it tells nothing more.
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(f.session->FindChat(kAlice), nullptr);
    }
    // Four rows, two for each role, so exactly two packets of each type: no window sent its
    // farewell twice or sent the other role's as well.
    EXPECT_EQ(f.server.countOfType(PT_REMOTE_CANCEL), 2);
    EXPECT_EQ(f.server.countOfType(PT_REMOTE_STOP), 2);
    EXPECT_TRUE(told.isEmpty()) << told.join('|').toStdString();
}

TEST_F(ChatPanelsWindowTest, SigningOutEndsTheExchangeAndTellsThePeer) {
    CChat* alice = open(kAlice);
    ASSERT_NE(alice, nullptr);
    alice->OnCommand(13810);
    ASSERT_TRUE(f.waitForServer(PT_REMOTE_ADDRESS));
    // The session window takes its chat windows with it.
    f.session.reset();
    ASSERT_TRUE(f.waitForServer(PT_REMOTE_CANCEL));
    EXPECT_EQ(signalOf(f.server.receivedOfType(PT_REMOTE_CANCEL).front().data),
              (Signal{PT_REMOTE_CANCEL, kOwnId, kAlice}));
    EXPECT_EQ(sharer.steps, (QStringList{QStringLiteral("start"), QStringLiteral("close")}));
}

TEST_F(ChatPanelsWindowTest, InviteeAcceptsViewsAndClosingTheScreenRefusesOnItsBehalf) {
    f.fromServer(remoteOffer(kAlice, QStringLiteral("10.9.9.9,127.0.0.1"), 6000));
    ASSERT_TRUE(waitUntil([&] { return f.session->FindChat(kAlice) != nullptr; }));
    CChat* alice = f.session->FindChat(kAlice);
    alice->m_tell = [this](const QString& text) { told << text; };
    CFarCtrlServer* panel = assistPanel(alice);
    ASSERT_TRUE(waitUntil([&] { return alice->OpenSidePanel() == CChat::PanelRemote; }));
    EXPECT_EQ(panel->Role(), 0);
    EXPECT_TRUE(shown(panel, 1075));
    EXPECT_EQ(alice->MinimumTrackWidth(), 700);

    click(panel, 1075);
    ASSERT_TRUE(f.waitForServer(PT_REMOTE_REFUSE));
    CFarScreenClient* screen = screenOf(alice);
    ASSERT_TRUE(waitUntil([&] { return screen->IsConnected(); }));
    EXPECT_EQ(viewer, (QStringList{QStringLiteral("connect 10.9.9.9:6000"), QStringLiteral("connect 127.0.0.1:6000")}));
    EXPECT_EQ(panel->StatusText(), lang("ASSISTANCE_STATIC3"));
    // The invitee shares nothing.
    EXPECT_TRUE(sharer.steps.isEmpty());

    screen->close();
    ASSERT_TRUE(f.waitForServer(PT_REMOTE_STOP));
    ASSERT_TRUE(waitUntil([&] { return alice->OpenSidePanel() == CChat::PanelMember; }));
    // The acceptance went out first, but the list is grouped by type, which puts STOP in front.
    EXPECT_EQ(sentSignals(), (QList<Signal>{{PT_REMOTE_STOP, kOwnId, kAlice}, {PT_REMOTE_REFUSE, kOwnId, kAlice}}));
    EXPECT_EQ(viewer.last(), QStringLiteral("DISCONNECT"));
    expectEnded(alice);
    EXPECT_TRUE(told.isEmpty());
}

TEST_F(ChatPanelsWindowTest, CallPanelButtonsDriveTheCallWithIdZeroAndAMissingEngineEndsTheCall) {
    CChat* alice = open(kAlice);
    ASSERT_NE(alice, nullptr);
    // Call requests wait in the queue until the window has taken it once.
    ASSERT_TRUE(waitUntil([&] { return alice->m_takenOnce == 1 && alice->Display()->IsPageLoaded(); }, 30000));
    auto* panel = qobject_cast<CDlgAudio*>(alice->SidePanelWidget(CChat::PanelCall));
    ASSERT_NE(panel, nullptr);
    // No engine library.
    useEngines({});
    // The call ids of the received packets of one type. A packet that cannot be read is left out,
    // so the expected lists check the number of packets and their contents together.
    auto callsSent = [&](int type) {
        QList<uint32_t> ids;
        for (const ReceivedDatagram& d : f.server.receivedOfType(static_cast<int16_t>(type))) {
            CPackVideo call;
            if (call.Read(reinterpret_cast<const uint8_t*>(d.data.constData()), static_cast<uint32_t>(d.data.size())))
                ids << call.GetCallId();
        }
        return ids;
    };

    // Without an engine the call button tells why and sends no request.
    alice->OnCommand(13817);
    EXPECT_EQ(told, QStringList{QStringLiteral("音频接口创建失败!")});
    // Gives a request sent late the time to arrive; checking at once would prove nothing about its
    // absence.
    f.settle();
    EXPECT_TRUE(callsSent(PT_CALL_REQUEST).isEmpty());
    EXPECT_FALSE(alice->IsInVoiceCall());
    EXPECT_NE(alice->OpenSidePanel(), CChat::PanelCall);

    // The peer's request, accepted with "接  受": without an engine the user hears why and this
    // side leaves the call (605 with id 0) rather than talking without sound; nobody refused it.
    auto request = [&](uint32_t id) {
        CPackVideo call;
        call.SetType(PT_CALL_REQUEST);
        call.SetFromUid(kAlice);
        call.SetToUid(kOwnId);
        call.SetCallId(id);
        f.fromServer(call.Serialize());
        // State 1 alone is not enough: the panel keeps it after a call that ended for want of an
        // engine, so only the open call panel shows that the new request has come.
        return waitUntil([&] { return panel->CallState() == 1 && alice->OpenSidePanel() == CChat::PanelCall; });
    };
    ASSERT_TRUE(request(7));
    // The text expected next is the same as the one already recorded, so the old one has to go for
    // the new one to be seen.
    told.clear();
    click(panel, 1109);
    EXPECT_EQ(told, QStringList{QStringLiteral("音频接口创建失败!")});
    ASSERT_TRUE(f.waitForServer(PT_CALL_STOP));
    // The answer carries id 0, although the request came with id 7.
    EXPECT_EQ(callsSent(PT_CALL_STOP), QList<uint32_t>{0u});
    EXPECT_TRUE(callsSent(PT_CALL_REJECT).isEmpty());
    EXPECT_EQ(panel->CallState(), 1);
    EXPECT_FALSE(alice->IsInVoiceCall());
    EXPECT_EQ(alice->OpenSidePanel(), CChat::PanelMember);

    // With an engine: the own request, withdrawn with the panel's "取  消".
    testsupport::FakeAudioEngine engine;
    useEngines([&](IAudioSink*) { return &engine; });
    // Drops the packets of the first part, so that the waits below can be met only by new ones.
    f.server.clearReceived();
    alice->OnCommand(13817);
    ASSERT_TRUE(f.waitForServer(PT_CALL_REQUEST));
    EXPECT_EQ(alice->OpenSidePanel(), CChat::PanelCall);
    // The state is 0 while the own request waits for an answer, 1 for an incoming one and 2 during
    // the call.
    EXPECT_EQ(panel->CallState(), 0);
    click(panel, 1108);
    ASSERT_TRUE(f.waitForServer(PT_CALL_CANCEL));
    EXPECT_EQ(callsSent(PT_CALL_CANCEL), QList<uint32_t>{0u});
    EXPECT_EQ(alice->OpenSidePanel(), CChat::PanelMember);

    // The accept talks, and "挂  断" hangs up.
    f.server.clearReceived();
    ASSERT_TRUE(request(8));
    click(panel, 1109);
    EXPECT_EQ(panel->CallState(), 2);
    click(panel, 1111);
    ASSERT_TRUE(f.waitForServer(PT_CALL_STOP));
    EXPECT_EQ(callsSent(PT_CALL_STOP), QList<uint32_t>{0u});
    EXPECT_FALSE(alice->IsInVoiceCall());
    // Still the single message from the part without an engine: neither call made with the fake
    // engine reported anything.
    EXPECT_EQ(told, QStringList{QStringLiteral("音频接口创建失败!")});
    // The engine is a local object of this test, so the application has to let go of it before it
    // is destroyed.
    useEngines({});
}

} // namespace

// --- pictures for a person to look at ------------------------------------------------------------

namespace {

// Runs only with VANTREL_SCREENSHOTS=<folder>, best under xvfb-run with QT_QPA_PLATFORM=xcb.
TEST(ChatPanelScreenshots, IncomingCallAndRemoteAssistanceInvitation) {
    const QString out = qEnvironmentVariable("VANTREL_SCREENSHOTS");
    if (out.isEmpty())
        GTEST_SKIP() << "set VANTREL_SCREENSHOTS=<folder> to take the pictures";
    QDir().mkpath(out);
    ConversationFixture f;
    // The language file is a global setting, so it is kept and put back for the tests that follow.
    // The lines already read are cleared along with each change, so that texts of the other
    // language do not stay in use.
    const QString oldLanguage = g_strLangFile;
    g_strLangFile = QStringLiteral(VANTREL_TEST_LANGUAGE_DIR "/Multi_chs.ini");
    g_arrIniLines.clear();
    f.app->m_setup.m_showSidebar = 0;
    f.app->m_setup.m_chatWidth = 560;
    f.app->m_setup.m_chatHeight = 600;
    // Built directly and not through the session, so the peer's id and name have to be set by hand
    // before the window is shown.
    auto chat = std::make_unique<CChat>(*f.app, *f.app, f.app->Services(), f.app->Directory(),
                                        f.app->m_notices.WindowQueues(), f.app->Settings(), f.app->m_chatShared);
    chat->m_peerUid = ConversationFixture::kAlice;
    chat->m_peerName = QStringLiteral("Alice");
    chat->m_tell = [](const QString&) {};
    chat->show();
    ASSERT_TRUE(waitUntil([&] { return chat->m_takenOnce == 1; }, 30000));

    chat->OnVoiceCallRequest(3);
    // Keeps the event loop running for a second, so that the panel is laid out and painted before
    // the picture is taken.
    QTest::qWait(1000);
    EXPECT_TRUE(testsupport::ScreenShotOf(chat.get()).save(out + QStringLiteral("/chat-call-panel.png")));
    chat->OnCommand(1110);

    // Calls the window's handler directly with what an offer would bring: address, port, level 0
    // and no token. No packet is involved.
    chat->OnRemoteAssistStart(QStringLiteral("192.168.5.7"), 5901, 0, QString());
    QTest::qWait(500);
    EXPECT_TRUE(testsupport::ScreenShotOf(chat.get()).save(out + QStringLiteral("/chat-remote-assistance-panel.png")));
    g_strLangFile = oldLanguage;
    g_arrIniLines.clear();
}

} // namespace
