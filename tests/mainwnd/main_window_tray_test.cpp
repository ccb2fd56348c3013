// The main window's own status, tray and program-wide hot keys: the window registers the keys from
// the settings, hands the settings dialog its hot-key interface while it lives, and routes tray
// clicks, hot-key presses, status commands and idle ticks to the status and tray logic.

#include "tests/mainwnd/main_window_fixture.h"

#include "mainwnd/main_commands.h"
#include "media/screen_dlg.h"
#include "platform/tray.h"
#include "settings/setup.h"
#include "skin/menu_resource.h"

#include <QAction>
#include <QMenu>
#include <algorithm>

using mwtest::MainWindowTest;

namespace {

class MainWindowTray : public MainWindowTest {};

TEST_F(MainWindowTray, HotKeysComeFromTheSettingsAndLeaveWithTheWindow) {
    app->m_setupPages.m_hotKeyEnabled = 1;
    app->m_setupPages.m_hotKeyChar = QStringLiteral("x");
    app->m_setupPages.m_captureKeyEnabled = 0;
    app->m_setupPages.m_captureKeyChar = QStringLiteral("A");
    make();
    // Ctrl+Alt+x (the desktop takes a small letter as its capital); the disabled capture key is
    // only released.
    EXPECT_TRUE(hotKeyCalls.contains(QStringLiteral("register 32773 3 x"))) << hotKeyCalls.join('|').toStdString();
    EXPECT_TRUE(std::none_of(hotKeyCalls.begin(), hotKeyCalls.end(),
                             [](const QString& c) { return c.startsWith(QStringLiteral("register 13640")); }));

    // The settings dialog of the window's menu changes the keys through the window's interface,
    // and so do the application's dialogs while the window exists.
    SetupHotKeys* keys = nullptr;
    dlg->m_runModal = [&](QDialog& dialog) {
        if (auto* setup = qobject_cast<CSetup*>(&dialog))
            keys = setup->HotKeys();
        return int(QDialog::Rejected);
    };
    dlg->OnCommand(MainCommands::ID_SETUP);
    ASSERT_NE(keys, nullptr);
    EXPECT_EQ(app->MainWindowHotKeys(), keys);
    hotKeyCalls.clear();
    EXPECT_TRUE(keys->RegisterHotKey(13640, Qt::ControlModifier | Qt::ShiftModifier, QChar('q')));
    keys->UnregisterHotKey(32773);
    EXPECT_EQ(hotKeyCalls, QStringList({"register 13640 6 Q", "unregister 32773"}));

    hotKeyCalls.clear();
    dlg.reset();
    EXPECT_EQ(app->MainWindowHotKeys(), nullptr);
    EXPECT_TRUE(hotKeyCalls.contains(QStringLiteral("unregister 32773")));
    EXPECT_TRUE(hotKeyCalls.contains(QStringLiteral("unregister 13640")));
}

TEST_F(MainWindowTray, HotKeyPressesShowHideTheWindowOrCapture) {
    CVantrelProDlg& d = make();
    ASSERT_NE(hotKeys, nullptr);
    ASSERT_TRUE(hotKeys->onHotKey);

    hotKeys->onHotKey(ID_HOTKEY_CAPTURE);
    EXPECT_TRUE(sessionCalls.contains(QStringLiteral("StartScreenCapture")));
    // While an overlay exists, shown yet or not, the key opens no second one.
    sessionCalls.clear();
    {
        CScreenDlg overlay;
        hotKeys->onHotKey(ID_HOTKEY_CAPTURE);
        EXPECT_FALSE(sessionCalls.contains(QStringLiteral("StartScreenCapture")));
    }
    hotKeys->onHotKey(ID_HOTKEY_CAPTURE);
    EXPECT_TRUE(sessionCalls.contains(QStringLiteral("StartScreenCapture")));

    // A waiting message is opened first, and the window stays as it was.
    session->pendingOpens = true;
    hotKeys->onHotKey(ID_HOTKEY_SHOW_HIDE);
    EXPECT_TRUE(sessionCalls.contains(QStringLiteral("OpenNextPendingMessage")));
    EXPECT_FALSE(d.isVisible());

    // Nothing waits: the key shows the window, and the next press hides it.
    session->pendingOpens = false;
    hotKeys->onHotKey(ID_HOTKEY_SHOW_HIDE);
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(d.HostShown(), 1);
    hotKeys->onHotKey(ID_HOTKEY_SHOW_HIDE);
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(d.HostShown(), 0);
}

TEST_F(MainWindowTray, TrayClickHidesTheWindowUnlessCoveredAndReturningHostGetsTheIcon) {
    CVantrelProDlg& d = make();
    d.show();
    ASSERT_TRUE(d.isVisible());

    // Another program's window lies over it: the click brings it up instead of hiding it.
    windowsAbove = {d.frameGeometry().adjusted(-10, -10, 10, 10)};
    platform::sendMessage(&d, WM_TRAY_NOTIFY, CVantrelProDlg::kTrayIconId, platform::WM_LBUTTONUP);
    EXPECT_TRUE(d.isVisible());

    windowsAbove.clear();
    EXPECT_EQ(platform::sendMessage(&d, WM_TRAY_NOTIFY, CVantrelProDlg::kTrayIconId, platform::WM_LBUTTONUP), 1);
    EXPECT_FALSE(d.isVisible());

    tray.calls.clear();
    tray.shown = false;
    EXPECT_EQ(platform::sendMessage(&d, platform::WM_TASKBAR_CREATED), 1);
    EXPECT_TRUE(tray.calls.contains(QStringLiteral("add")));
    EXPECT_TRUE(tray.shown);
}

TEST_F(MainWindowTray, StatusCommandsMenuIdleAndRestoreDriveTheStatus) {
    CVantrelProDlg& d = make();

    d.OnCommand(ID_STATUS_BUSY);
    EXPECT_EQ(d.GetOwnStatus(), 1);
    EXPECT_EQ(d.m_status, 1);
    EXPECT_TRUE(panelCalls.contains(QStringLiteral("OnStatus 1")));

    // The status button's menu: the chosen item is applied.
    d.m_statusMenuTracker = [](QMenu* popup, const QPoint&) -> QAction* {
        for (QAction* a : popup->actions())
            if (MenuCommandId(a) == ID_STATUS_ONLINE)
                return a;
        return nullptr;
    };
    d.OnCommand(CVantrelProDlg::IDC_STATUS);
    EXPECT_EQ(d.GetOwnStatus(), 0);

    // Idle past the configured minutes on any tick: away, the earlier status kept to come back to.
    d.OnCommand(ID_STATUS_BUSY);
    app->m_setup.m_awayMinutes = 3;
    idleMs = 3 * 60 * 1000 + 1;
    panelCalls.clear();
    d.OnTimer(CVantrelProDlg::kTimerSecond);
    EXPECT_EQ(d.GetOwnStatus(), 2);
    EXPECT_EQ(panelCalls, QStringList({"OnStatus 2"}));
    EXPECT_EQ(app->m_storedStatus, 1);
    idleMs = 0;
    d.OnTimer(CVantrelProDlg::kTimerSecond);
    EXPECT_EQ(d.GetOwnStatus(), 1);

    // The stored status comes back when the session asks for it.
    app->m_storedStatus = 2;
    EXPECT_EQ(platform::sendMessage(&d, WM_RESTORE_STATUS), 0);
    EXPECT_EQ(d.GetOwnStatus(), 2);
}

} // namespace
