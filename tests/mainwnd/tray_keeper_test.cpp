/*
 * Checks how tray clicks, a returning tray host and global hot keys act on the main window.
 * TrayFixture joins the keeper and the tray icon to fakes: clicks travel as messages to the
 * recording window, which passes them to the keeper, and key presses reach the keeper through a
 * callback. What the keeper then asks of the window is noted as text in actions, so a case can
 * compare both the calls and their order. Window flags are set by the case before it clicks or
 * presses.
 */
#include "mainwnd/tray_keeper.h"

#include "core/qn_utility_drawing.h"
#include "platform/hot_keys.h"
#include "platform/messages.h"
#include "platform/tray.h"
#include "platform/ui.h"
#include "platform/window_covered.h"
#include "core/setup_data.h"
#include "skin/menu_resource.h"
#include "skin/tray_icon.h"
#include "support/fake_tray.h"
#include "support/wait.h"

#include <QMenu>
#include <QWidget>
#include <gtest/gtest.h>
#include <map>
#include <set>

using testsupport::FakeTrayIcon;
using testsupport::waitUntil;

namespace {

// Returns the rectangles a case has set, whatever widget is asked about.
class FakeStacking final : public platform::WindowStacking {
public:
    bool IsAvailable() const override { return true; }
    std::vector<QRect> VisibleWindowsAbove(const QWidget*) override { return above; }
    std::vector<QRect> above;
};

// Keeps hot keys in a map by id and refuses combinations listed as held elsewhere, the way another
// program's key would be refused.
class FakeHotKeys final : public platform::HotKeys {
public:
    bool IsAvailable() const override { return true; }
    bool Register(int id, unsigned modifiers, unsigned virtualKey) override {
        // The old key goes before the new one is tried, so a refused combination leaves the id
        // with no key at all.
        Unregister(id);
        const std::pair<unsigned, unsigned> combination{modifiers, virtualKey};
        if (heldElsewhere.count(combination))
            return false;
        registered[id] = combination;
        return true;
    }
    void Unregister(int id) override { registered.erase(id); }
    // Only a registered id gets through, so a press also shows that the keeper registered the key.
    void Press(int id) {
        if (registered.count(id) && onHotKey)
            onHotKey(id);
    }
    std::map<int, std::pair<unsigned, unsigned>> registered;
    std::set<std::pair<unsigned, unsigned>> heldElsewhere;
};

// The main window as far as the tray and the hot keys see it; records what they ask of it.
class RecordingMainWindow final : public platform::MessageReceiver<QWidget>, public TrayWindowLink {
public:
    QWidget* MainWindow() override { return this; }
    CTrayIcon* TrayIcon() override { return tray; }
    // Hides the widget for real, so a case can check its visibility, but leaves shownFlag alone.
    void HideAsMinimised() override {
        actions << QStringLiteral("minimise");
        hide();
    }
    bool OpenPendingFirst() const override { return pendingFirst; }
    int GetUiFlag() const override { return uiFlag; }
    void OpenNotificationCentre() override { actions << QStringLiteral("notification centre"); }
    bool OpenNextPendingMessage() override {
        actions << QStringLiteral("next pending");
        return pendingWaits;
    }
    bool IsShownFlagSet() const override { return shownFlag; }
    void SetShownFlag(bool shown) override { shownFlag = shown; }
    void HideSearchList() override { actions << QStringLiteral("hide search list"); }
    bool SearchHasText() const override { return searchText; }
    void ShowSearchList() override { actions << QStringLiteral("show search list"); }
    void ShowAndActivate() override {
        actions << QStringLiteral("show");
        show();
    }
    bool IsCapturing() const override { return capturing; }
    void StartScreenCapture() override { actions << QStringLiteral("capture"); }

    // Hands the tray's messages on to the keeper and returns its result. A menu command is only
    // noted and not carried out, so the window does not appear because of it.
    intptr_t onMessage(platform::Message& m) override {
        if (m.msg == WM_TRAY_NOTIFY)
            return keeper->OnTrayNotify(m.wParam, m.lParam);
        if (m.msg == platform::WM_TASKBAR_CREATED)
            return keeper->OnTaskbarCreated();
        if (m.msg == platform::WM_COMMAND)
            actions << QStringLiteral("command %1").arg(m.wParam);
        return 0;
    }

    // Both pointers are filled in by TrayFixture once the objects exist; the keeper needs the
    // window in its constructor, so the window cannot be given the keeper in its own.
    CTrayIcon* tray = nullptr;
    TrayKeeper* keeper = nullptr;
    QStringList actions;
    bool pendingFirst = false;
    int uiFlag = 0;
    bool pendingWaits = false;
    bool shownFlag = false;
    bool searchText = false;
    bool capturing = false;
};

// Declaration order matters here. The state comes first because the fake icon writes to it, and
// the keeper comes last, so it is destroyed before the window and the fakes it points to. The tray
// owns the fake icon; the raw pointer is kept to send clicks.
struct TrayFixture {
    FakeTrayIcon::State state;
    FakeTrayIcon* fake = new FakeTrayIcon(&state);
    CTrayIcon tray{std::unique_ptr<platform::TrayIconBackend>(fake)};
    FakeStacking stacking;
    FakeHotKeys hotKeys;
    RecordingMainWindow window;
    TrayKeeper keeper{&window, &hotKeys, &stacking};

    TrayFixture() {
        // Supplies the tray menu under number 155, the same number given to Create below. It holds
        // one command, 32773, which the left-click cases expect.
        RegisterMenuResource(155, [] {
            auto bar = std::make_unique<QMenu>();
            QMenu* popup = bar->addMenu(QStringLiteral("tray"));
            AddMenuCommand(popup, 32773, QStringLiteral("打开主面板"));
            return bar;
        });
        window.tray = &tray;
        window.keeper = &keeper;
        window.setGeometry(100, 100, 300, 500);
        tray.Create(&window, WM_TRAY_NOTIFY, QStringLiteral("OA沃澜"), CQNUtility::LoadIconResource(475), 155);
        // Takes the place of the real popup, which would wait for a user. Returning null means
        // that nothing was chosen.
        tray.SetPopupTracker([this](QMenu*, const QPoint&) -> QAction* {
            window.actions << QStringLiteral("popup");
            return nullptr;
        });
    }

    // A click on the icon, handled once the owner took the tray's message.
    void click(uint32_t mouseMessage) {
        // The click is handled later through the event loop, so the count is taken first and the
        // wait ends when a new action is noted.
        const qsizetype before = window.actions.size();
        fake->Click(mouseMessage);
        waitUntil([&] { return window.actions.size() > before; });
    }
};

} // namespace

// The window covers x from 100 to 399 and y from 100 to 599. A window at (500, 100) misses it,
// while one at (350, 550) overlaps its lower right corner by 50 by 50 pixels; that partial overlap
// already counts as covered. A covered or hidden window gets the command to open, and an uncovered
// one is minimised.
TEST(TrayKeeper, LeftClickHidesTheWindowUnlessItIsHiddenOrCovered) {
    const struct {
        const char* name;
        bool visible;
        std::vector<QRect> above;
        uint32_t mouse;
        const char* action;
        bool visibleAfter;
    } cases[] = {
        {"visible and uncovered", true, {}, platform::WM_LBUTTONUP, "minimise", false},
        {"a window above elsewhere", true, {QRect(500, 100, 100, 100)}, platform::WM_LBUTTONUP, "minimise", false},
        {"covered by a window above", true, {QRect(350, 550, 100, 100)}, platform::WM_LBUTTONUP, "command 32773", true},
        {"hidden", false, {}, platform::WM_LBUTTONUP, "command 32773", true},
        {"right click", true, {}, platform::WM_RBUTTONUP, "popup", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TrayFixture f;
        f.window.setVisible(c.visible);
        f.stacking.above = c.above;
        f.click(c.mouse);
        // Exactly one action, so a right click does not also trigger what a left click does.
        ASSERT_EQ(f.window.actions.size(), 1);
        EXPECT_EQ(f.window.actions[0], QString::fromUtf8(c.action));
        // A hidden window is shown by the command, which this recording window only notes.
        if (c.visible) {
            EXPECT_EQ(f.window.isVisible(), c.visibleAfter);
        }
    }
}

TEST(TrayKeeper, ReturningTrayHostGetsTheIconBackWithItsTip) {
    TrayFixture f;
    f.tray.SetTooltipText(QStringLiteral("张三 在线"));
    const qint64 icon = f.state.iconKey;
    // Drops the calls made while the icon was set up, so the list below holds only what the host's
    // return caused.
    f.state.calls.clear();
    f.fake->HostReturned();
    ASSERT_TRUE(waitUntil([&] { return f.state.shown; }));
    // The icon is taken away before it is added again, and it must keep its tip and picture
    // through that.
    EXPECT_EQ(f.state.calls, QStringList({"remove", "add"}));
    EXPECT_EQ(f.state.tip, QStringLiteral("张三 在线"));
    EXPECT_EQ(f.state.iconKey, icon);
}

TEST(TrayKeeper, HotKeysFollowTheSettingsAndAKeyHeldElsewhereIsLeftOut) {
    TrayFixture f;
    using platform::MOD_ALT;
    using platform::MOD_CONTROL;
    using platform::MOD_SHIFT;
    // The arguments are the show/hide key with its switch, then the capture key with its switch.
    // Show/hide is registered as 32773 with Ctrl+Alt, capture as 13640 with Ctrl+Shift.
    f.keeper.RegisterHotKeys(true, QStringLiteral("X"), true, QStringLiteral("A"));
    EXPECT_EQ(f.hotKeys.registered, (std::map<int, std::pair<unsigned, unsigned>>{
                                        {13640, {MOD_CONTROL | MOD_SHIFT, 'A'}},
                                        {32773, {MOD_CONTROL | MOD_ALT, 'X'}},
                                    }));
    // Changed in the settings: the old keys go, a disabled one is not registered.
    f.keeper.RegisterHotKeys(true, QStringLiteral("Qz"), false, QStringLiteral("A"));
    // Of "Qz" only the first letter is used, and the capture key from the first call is gone
    // because it is now switched off.
    EXPECT_EQ(f.hotKeys.registered,
              (std::map<int, std::pair<unsigned, unsigned>>{{32773, {MOD_CONTROL | MOD_ALT, 'Q'}}}));
    // The next call finds Ctrl+Alt+Q taken. The show/hide key is then left out and its earlier
    // registration is not kept, while the capture key is still registered with its new letter.
    f.hotKeys.heldElsewhere.insert({MOD_CONTROL | MOD_ALT, 'Q'});
    f.keeper.RegisterHotKeys(true, QStringLiteral("Q"), true, QStringLiteral("B"));
    EXPECT_EQ(f.hotKeys.registered,
              (std::map<int, std::pair<unsigned, unsigned>>{{13640, {MOD_CONTROL | MOD_SHIFT, 'B'}}}));
    f.keeper.UnregisterHotKeys();
    EXPECT_TRUE(f.hotKeys.registered.empty());

    // From the settings as they load: both keys at their defaults.
    f.hotKeys.heldElsewhere.clear();
    CSetupData pages;
    f.keeper.RegisterHotKeys(pages);
    EXPECT_EQ(f.hotKeys.registered, (std::map<int, std::pair<unsigned, unsigned>>{
                                        {13640, {MOD_CONTROL | MOD_SHIFT, 'A'}},
                                        {32773, {MOD_CONTROL | MOD_ALT, 'X'}},
                                    }));
    // Only the capture switch and the letter are changed, so the show/hide key stays enabled by
    // its default and moves from X to Q.
    pages.m_captureKeyEnabled = 0;
    pages.m_hotKeyChar = QStringLiteral("Q");
    f.keeper.RegisterHotKeys(pages);
    EXPECT_EQ(f.hotKeys.registered,
              (std::map<int, std::pair<unsigned, unsigned>>{{32773, {MOD_CONTROL | MOD_ALT, 'Q'}}}));
}

// The recording window does not set capturing itself, so the case sets it between the presses. The
// second press then adds no action, and neither does an unknown id, for which OnHotKey returns 1.
TEST(TrayKeeper, CaptureKeyStartsOneCaptureAtATime) {
    TrayFixture f;
    f.keeper.RegisterHotKeys(false, QString(), true, QStringLiteral("A"));
    f.hotKeys.Press(ID_HOTKEY_CAPTURE);
    f.window.capturing = true;
    f.hotKeys.Press(ID_HOTKEY_CAPTURE);
    EXPECT_EQ(f.window.actions, QStringList({"capture"}));
    EXPECT_EQ(f.keeper.OnHotKey(4711), 1);
    EXPECT_EQ(f.window.actions, QStringList({"capture"}));
}

// With pendingFirst set, a uiFlag of 1 opens the notification centre, and 0 tries the next waiting
// message; if none waits, the key goes on to hide or show the window. With pendingFirst off
// neither is tried, even when uiFlag is 1 and a message waits. The shown flag then decides between
// hiding and showing, and text in the search brings its list back before the window.
TEST(TrayKeeper, ShowHideKeyCases) {
    const struct {
        const char* name;
        bool pendingFirst;
        int uiFlag;
        bool pendingWaits;
        bool shownFlag;
        bool searchText;
        QStringList actions;
        bool shownAfter;
    } cases[] = {
        {"notification centre first", true, 1, false, true, false, {"notification centre"}, true},
        {"a waiting message first", true, 0, true, true, false, {"next pending"}, true},
        {"nothing waits: hides", true, 0, false, true, false, {"next pending", "hide search list"}, false},
        {"shown: hides", false, 1, true, true, false, {"hide search list"}, false},
        {"hidden: shows", false, 0, false, false, false, {"show"}, true},
        {"hidden with a search: shows its list too", false, 0, false, false, true, {"show search list", "show"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TrayFixture f;
        f.window.pendingFirst = c.pendingFirst;
        f.window.uiFlag = c.uiFlag;
        f.window.pendingWaits = c.pendingWaits;
        f.window.shownFlag = c.shownFlag;
        // The real visibility is set to match the flag, since the checks at the end expect the two
        // to agree.
        f.window.setVisible(c.shownFlag);
        f.window.searchText = c.searchText;
        // Hidden beforehand, so an icon that is shown at the end was brought back by the key.
        f.tray.HideIcon();
        f.keeper.RegisterHotKeys(true, QStringLiteral("X"), false, QString());
        f.hotKeys.Press(ID_HOTKEY_SHOW_HIDE);
        EXPECT_EQ(f.window.actions, c.actions);
        EXPECT_EQ(f.window.shownFlag, c.shownAfter);
        // Hiding by key leaves no "minimise" in the actions, so it does not go through
        // HideAsMinimised; the visibility check is what shows that the window has really gone.
        EXPECT_EQ(f.window.isVisible(), c.shownAfter);
        // The icon comes back whenever the key showed or hid the window.
        const bool actedOnWindow = c.actions.contains("show") || c.actions.contains("hide search list");
        EXPECT_EQ(f.state.shown, actedOnWindow);
    }
}
