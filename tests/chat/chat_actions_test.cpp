// The remote-assistance exchange between two windows, inviter and invitee, with fake panels and
// remote screen windows: the panels relay their packets to the other side as the session would.

#include "chat/chat_actions.h"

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
    void SetRole(int r) override { role = r; }
    bool IsPanelVisible() const override;
    void OnStartServer() override;
    void StopServer() override { listening = false; }
    bool IsListening() const override { return listening; }
    void ShowAcceptedStatus() override { status = QStringLiteral("ASSISTANCE_STATIC4"); }
    void PressRefuse() override;
    // The buttons: they belong to the panel, not to the window.
    void PressAccept();
    void PressCancel();

    int role = -1;
    bool listening = false;
    QString status;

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

TEST(RemoteAssistExchange, HidingTheVisiblePanelStopsTheSharer) {
    Pair p;
    p.inviter.assist.OnRemoteAssist();
    ASSERT_TRUE(p.inviter.panel.listening);
    p.inviter.assist.OnRemoteAssist();
    EXPECT_EQ(p.inviter.openPanel, -1);
    EXPECT_EQ(p.inviter.toggle, 1);
    EXPECT_EQ(p.inviter.minWidth, 500);
    EXPECT_FALSE(p.inviter.panel.listening);
}

TEST(RemoteAssistExchange, InvitingOneselfOnlyTellsAndAStrayWithdrawalResetsThePanels) {
    Side self;
    self.own = self.peer = kInviterUid;
    Side nobody;
    self.other = &nobody;
    self.assist.OnRemoteAssist();
    EXPECT_EQ(self.panel.role, 1);
    EXPECT_EQ(self.told, QStringList{QStringLiteral("CHAT_MESSAGE3")});
    EXPECT_FALSE(self.panel.listening);
    EXPECT_EQ(self.openPanel, -1);

    // 81 with no assistance under way: the member panel opens all the same.
    Side idle;
    idle.toggle = 0;
    idle.minWidth = 700;
    idle.assist.OnRemoteAssistCancelled();
    idle.pump();
    expectEnded(idle);
}

} // namespace
