// The remote-assistance exchange between two windows, inviter and invitee, with fake panels and
// remote screen windows: the panels relay their packets to the other side as the session would.

#include "chat/chat_actions.h"
#include "protocol/pack_types.h"

#include <QList>
#include <QStringList>
#include <functional>
#include <gtest/gtest.h>

namespace {

constexpr int32_t kInviterUid = 100;
constexpr int32_t kInviteeUid = 200;

struct Side;

class FakePanel : public AssistPanel {
public:
    explicit FakePanel(Side& side) : m_side(side) {}
    // As the real panel: a role brings its first status with it.
    void SetRole(int r) override {
        role = r;
        status = r ? QStringLiteral("ASSISTANCE_STATIC1") : QStringLiteral("ASSISTANCE_STATIC2");
    }
    bool IsPanelVisible() const override;
    void OnStartServer() override;
    void StopServer() override { listening = false; }
    bool IsListening() const override { return listening; }
    void ShowAcceptedStatus() override { status = QStringLiteral("ASSISTANCE_STATIC4"); }
    void PressRefuse() override;
    void TellPeer(int type) override;
    // The buttons: they belong to the panel, not to the window.
    void PressAccept();
    void PressCancel();

    int role = -1;
    bool listening = false;
    QString status;
    // What TellPeer sent, in order.
    QList<int> told;

private:
    Side& m_side;
};

class FakeScreen : public RemoteScreen {
public:
    void ShowAndConnect(const QString& a, uint32_t p, int l, const QString& t) override {
        connected = true;
        address = a;
        port = p;
        level = l;
        token = t;
    }
    void Disconnect() override { connected = false; }
    bool connected = false;
    QString address;
    uint32_t port = 0;
    int level = 0;
    QString token;
};

// One chat window: its host state, its panel and remote screen, its posted events.
struct Side : RemoteAssistHost {
    int32_t own = 0;
    int32_t peer = 0;
    Side* other = nullptr;
    int openPanel = -1;
    int defaultPanel = 0;
    int toggle = 1;
    int minWidth = 500;
    QList<int> posted;
    QStringList told;
    FakePanel panel{*this};
    FakeScreen screen;
    RemoteAssist assist{*this};

    int32_t OwnUid() const override { return own; }
    int32_t PeerUid() const override { return peer; }
    void SkinnedMessageBox(const QString& text) override { told << text; }
    QString GetLangString(const QString& key, const QString&) const override { return key; }
    void SetDefaultSidePanel(int n) override { defaultPanel = n; }
    void ShowSidePanel(int n) override { openPanel = n; }
    void SetToggleFlag(int flag) override { toggle = flag; }
    void SetMinWidth(int w) override { minWidth = w; }
    void PostEvent(int code) override { posted << code; }
    AssistPanel* Panel() override { return &panel; }
    RemoteScreen* Screen() override { return &screen; }

    // Hands the posted events to the window, in order.
    void pump() {
        while (!posted.isEmpty())
            ASSERT_TRUE(assist.OnAppEvent(posted.takeFirst()));
    }
};

bool FakePanel::IsPanelVisible() const {
    return m_side.openPanel == 2;
}

void FakePanel::OnStartServer() {
    listening = true;
    // Packet 77 with the address list, the port and the optional pair.
    m_side.other->assist.OnRemoteAssistStart(QStringLiteral("127.0.0.1|127.0.0.2|"), 5901, 1, QStringLiteral("tok"));
}

void FakePanel::PressAccept() {
    status = QStringLiteral("ASSISTANCE_STATIC3");
    m_side.PostEvent(RemoteAssist::kAcceptedEvent);
    m_side.other->assist.OnRemoteAssistAccepted(); // 83
}

void FakePanel::PressRefuse() {
    m_side.PostEvent(RemoteAssist::kEndedEvent);
    m_side.other->assist.OnRemoteAssistStopped(); // 80
}

void FakePanel::TellPeer(int type) {
    told << type;
    if (type == PT_REMOTE_CANCEL)
        m_side.other->assist.OnRemoteAssistCancelled();
    else if (type == PT_REMOTE_STOP)
        m_side.other->assist.OnRemoteAssistStopped();
}

void FakePanel::PressCancel() {
    StopServer();
    m_side.PostEvent(RemoteAssist::kEndedEvent);
    m_side.other->assist.OnRemoteAssistCancelled(); // 81
}

struct Pair {
    Side inviter;
    Side invitee;
    Pair() {
        inviter.own = kInviterUid;
        inviter.peer = kInviteeUid;
        invitee.own = kInviteeUid;
        invitee.peer = kInviterUid;
        inviter.other = &invitee;
        invitee.other = &inviter;
    }
    void pump() {
        inviter.pump();
        invitee.pump();
        inviter.pump();
    }
};

// After any end: the member panel open, the no-panel toggle and width, no sharing, no viewing.
void expectEnded(const Side& s) {
    EXPECT_EQ(s.openPanel, 0);
    EXPECT_EQ(s.defaultPanel, 0);
    EXPECT_EQ(s.toggle, 1);
    EXPECT_EQ(s.minWidth, 500);
    EXPECT_FALSE(s.panel.listening);
    EXPECT_FALSE(s.screen.connected);
}

TEST(RemoteAssistExchange, InvitationThenEachEnding) {
    struct Row {
        const char* name;
        std::function<void(Pair&)> step3;
        bool ends;
    };
    const Row rows[] = {
        {"3a accept", [](Pair& p) { p.invitee.panel.PressAccept(); }, false},
        {"3b refuse", [](Pair& p) { p.invitee.panel.PressRefuse(); }, true},
        {"3c withdraw", [](Pair& p) { p.inviter.panel.PressCancel(); }, true},
        {"4 end by the invitee",
         [](Pair& p) {
             p.invitee.panel.PressAccept();
             p.pump();
             // The remote screen window was closed by the user: it disconnected itself.
             p.invitee.screen.connected = false;
             p.invitee.PostEvent(RemoteAssist::kScreenClosedEvent);
         },
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Pair p;
        // 1: the inviter's button.
        p.inviter.assist.OnRemoteAssist();
        EXPECT_EQ(p.inviter.panel.role, 1);
        EXPECT_EQ(p.inviter.openPanel, 2);
        EXPECT_EQ(p.inviter.defaultPanel, 2);
        EXPECT_EQ(p.inviter.toggle, 0);
        EXPECT_EQ(p.inviter.minWidth, 700);
        EXPECT_TRUE(p.inviter.panel.listening);
        // 2: the invitation reached the invitee.
        EXPECT_EQ(p.invitee.panel.role, 0);
        EXPECT_EQ(p.invitee.openPanel, 2);
        EXPECT_EQ(p.invitee.minWidth, 700);
        EXPECT_EQ(p.invitee.assist.m_remoteAddress, QStringLiteral("127.0.0.1|127.0.0.2|"));
        EXPECT_EQ(p.invitee.assist.m_remotePort, 5901u);

        row.step3(p);
        p.pump();
        if (row.ends) {
            expectEnded(p.inviter);
            expectEnded(p.invitee);
        } else {
            EXPECT_EQ(p.inviter.panel.status, QStringLiteral("ASSISTANCE_STATIC4"));
            EXPECT_EQ(p.invitee.panel.status, QStringLiteral("ASSISTANCE_STATIC3"));
            EXPECT_TRUE(p.invitee.screen.connected);
            EXPECT_EQ(p.invitee.screen.address, QStringLiteral("127.0.0.1|127.0.0.2|"));
            EXPECT_EQ(p.invitee.screen.port, 5901u);
            // The offer's pair reaches the viewer as it came.
            EXPECT_EQ(p.invitee.screen.level, 1);
            EXPECT_EQ(p.invitee.screen.token, QStringLiteral("tok"));
            EXPECT_TRUE(p.inviter.panel.listening);
        }
    }
}

TEST(RemoteAssistExchange, HidingOrSwitchingThePanelKeepsTheExchange) {
    Pair p;
    p.inviter.assist.OnRemoteAssist();
    p.invitee.panel.PressAccept();
    p.pump();
    ASSERT_TRUE(p.invitee.screen.connected);
    // The tool button while the panel shows: only the panel goes.
    p.inviter.assist.OnRemoteAssist();
    EXPECT_EQ(p.inviter.openPanel, -1);
    EXPECT_EQ(p.inviter.toggle, 1);
    EXPECT_EQ(p.inviter.minWidth, 500);
    // Another panel in its place (the history) on either side.
    p.inviter.ShowSidePanel(1);
    p.invitee.ShowSidePanel(1);
    p.pump();
    EXPECT_TRUE(p.inviter.panel.listening);
    EXPECT_TRUE(p.invitee.screen.connected);
    EXPECT_EQ(p.inviter.defaultPanel, 2) << "the toggle strip no longer leads back to the panel";
    EXPECT_TRUE(p.inviter.panel.told.isEmpty());
    EXPECT_TRUE(p.invitee.panel.told.isEmpty());

    // The button again shows the panel of the sharing under way as it stands (accepted, not a
    // request waiting), whose cancel ends it on both sides.
    p.inviter.assist.OnRemoteAssist();
    EXPECT_EQ(p.inviter.openPanel, 2);
    EXPECT_TRUE(p.inviter.panel.listening);
    EXPECT_EQ(p.inviter.panel.role, 1);
    EXPECT_EQ(p.inviter.panel.status, QStringLiteral("ASSISTANCE_STATIC4"));
    // The viewer's button brings back its own panel from under the history: it stays the
    // invitee's, accepted, and offers no screen of its own in return.
    p.invitee.assist.OnRemoteAssist();
    EXPECT_EQ(p.invitee.openPanel, 2);
    EXPECT_EQ(p.invitee.panel.role, 0);
    EXPECT_EQ(p.invitee.panel.status, QStringLiteral("ASSISTANCE_STATIC3"));
    EXPECT_FALSE(p.invitee.panel.listening);
    EXPECT_TRUE(p.invitee.screen.connected);
    p.inviter.panel.PressCancel();
    p.pump();
    expectEnded(p.inviter);
    expectEnded(p.invitee);
}

// The sharer put the waiting panel away before the answer came: the accept brings it back in its
// accepted state, so nobody watches the screen without the sharer seeing that it is watched.
TEST(RemoteAssistExchange, AnAcceptWhileTheSharersPanelIsAwayBringsItBack) {
    const struct {
        const char* name;
        std::function<void(Side&)> putAway;
    } rows[] = {
        {"the button again", [](Side& s) { s.assist.OnRemoteAssist(); }},
        {"the history in its place", [](Side& s) { s.ShowSidePanel(1); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Pair p;
        p.inviter.assist.OnRemoteAssist();
        row.putAway(p.inviter);
        ASSERT_NE(p.inviter.openPanel, 2);
        ASSERT_TRUE(p.inviter.panel.listening) << "putting the panel away withdrew the offer";
        p.invitee.panel.PressAccept();
        p.pump();
        EXPECT_TRUE(p.invitee.screen.connected);
        EXPECT_EQ(p.inviter.openPanel, 2);
        EXPECT_EQ(p.inviter.panel.status, QStringLiteral("ASSISTANCE_STATIC4"));
        EXPECT_EQ(p.inviter.defaultPanel, 2);
        EXPECT_EQ(p.inviter.toggle, 0);
        EXPECT_EQ(p.inviter.minWidth, 700);
        // Its cancel ends the session on both sides as ever.
        p.inviter.panel.PressCancel();
        p.pump();
        expectEnded(p.inviter);
        expectEnded(p.invitee);
    }

    // An accept of an offer that was never made, or is over, opens nothing.
    Pair p;
    p.inviter.assist.OnRemoteAssistAccepted();
    EXPECT_EQ(p.inviter.openPanel, -1);
    p.inviter.assist.OnRemoteAssist();
    p.inviter.panel.PressCancel();
    p.pump();
    p.inviter.assist.OnRemoteAssistAccepted();
    EXPECT_EQ(p.inviter.openPanel, 0);
    EXPECT_EQ(p.inviter.minWidth, 500);
}

TEST(RemoteAssistExchange, ClosingAWindowEndsTheExchangeAndTellsThePeer) {
    struct Row {
        const char* name;
        bool accepted;
        bool inviterCloses;
        QList<int> told;
    };
    const Row rows[] = {
        {"inviter, not yet answered", false, true, {PT_REMOTE_CANCEL}},
        {"inviter, peer viewing", true, true, {PT_REMOTE_CANCEL}},
        {"invitee, not yet answered", false, false, {PT_REMOTE_STOP}},
        {"invitee, viewing", true, false, {PT_REMOTE_STOP}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Pair p;
        p.inviter.assist.OnRemoteAssist();
        if (row.accepted)
            p.invitee.panel.PressAccept();
        p.pump();
        Side& closing = row.inviterCloses ? p.inviter : p.invitee;
        Side& other = row.inviterCloses ? p.invitee : p.inviter;
        // With the history open in its place: the panel's visibility has no say.
        closing.ShowSidePanel(1);
        closing.assist.OnWindowClosing();
        EXPECT_EQ(closing.panel.told, row.told);
        EXPECT_FALSE(closing.panel.listening);
        EXPECT_FALSE(closing.screen.connected);
        EXPECT_EQ(closing.defaultPanel, 0) << "a reopened window would show the ended exchange's panel";
        EXPECT_TRUE(closing.posted.isEmpty()) << "a hidden window would open the member panel later";
        p.pump();
        expectEnded(other);
        // Closed again, or shown and closed: nothing more to tell.
        closing.assist.OnWindowClosing();
        EXPECT_EQ(closing.panel.told, row.told);
    }
}

TEST(RemoteAssistExchange, ClosingWithoutAnExchangeOrAfterItsEndTellsNobody) {
    Pair p;
    p.inviter.assist.OnWindowClosing();
    p.invitee.assist.OnWindowClosing();
    p.inviter.assist.OnRemoteAssist();
    p.invitee.panel.PressRefuse();
    p.pump();
    p.inviter.assist.OnWindowClosing();
    p.invitee.assist.OnWindowClosing();
    EXPECT_TRUE(p.inviter.panel.told.isEmpty());
    EXPECT_TRUE(p.invitee.panel.told.isEmpty());
}

TEST(RemoteAssistExchange, InvitingOneselfOnlyTellsAndAStrayWithdrawalChangesNothing) {
    Side self;
    self.own = self.peer = kInviterUid;
    Side nobody;
    self.other = &nobody;
    self.assist.OnRemoteAssist();
    EXPECT_EQ(self.panel.role, 1);
    EXPECT_EQ(self.told, QStringList{QStringLiteral("CHAT_MESSAGE3")});
    EXPECT_FALSE(self.panel.listening);
    EXPECT_EQ(self.openPanel, -1);

    // 81 with no assistance under way (a stray one, or one of a flood of offers and withdrawals)
    // leaves the window as it is: no panel comes and goes, again and again.
    Side idle;
    idle.openPanel = 1;
    idle.toggle = 0;
    idle.minWidth = 700;
    for (int i = 0; i < 20; ++i)
        idle.assist.OnRemoteAssistCancelled();
    idle.pump();
    EXPECT_EQ(idle.openPanel, 1);
    EXPECT_EQ(idle.toggle, 0);
    EXPECT_EQ(idle.minWidth, 700);
}

} // namespace
