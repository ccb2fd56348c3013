// The stack of reminder pop-ups at the top right of the screen: at most ten hold a place, the
// rest wait; when one leaves, the others close up and a waiting one slides in.

#include "shell/app.h"
#include "shell/main_window_link.h"
#include "skin/tray_icon.h"
#include "support/fake_tray.h"
#include "support/temp_program_folder.h"
#include "support/wait.h"
#include "tools/float_wnd.h"

#include <QGuiApplication>
#include <QScreen>
#include <gtest/gtest.h>
#include <memory>

namespace {

class RecordingPanel : public MainWindowLink {
public:
    QObject* EventTarget() override { return nullptr; }
    void ShowLoginPending() override {}
    void SetLoggingIn(int) override {}
    void OnSwitchUser() override {}
    void ShowVersionNotice() override {}
    CTrayIcon* TrayIcon() override { return &tray; }
    void KillPanelTimer(int id) override { calls << QString("kill %1").arg(id); }
    void CallPageFunction(const QString& name) override { calls << name; }
    QStringList calls;
    testsupport::FakeTrayIcon::State trayState;
    CTrayIcon tray{std::make_unique<testsupport::FakeTrayIcon>(&trayState)};
};

class ReminderStack : public ::testing::Test {
protected:
    void SetUp() override { app->m_reminderHeight = 39; }
    CFloatWnd2* popup(int kind) {
        CFloatWnd2* p = app->NewPopup(kind, nullptr);
        p->m_slideMs = 0;
        return p;
    }
    static int screenWidth() { return QGuiApplication::primaryScreen()->geometry().width(); }

    testsupport::TempProgramFolder folder;
    std::unique_ptr<CvantrelProApp> app = std::make_unique<CvantrelProApp>();
};

TEST_F(ReminderStack, TheEleventhWaitsTheTenthIsShownNewestOnTop) {
    QList<CFloatWnd2*> popups;
    for (int i = 0; i < 11; ++i) {
        popups << popup(CFloatWnd2::TypeSender);
        app->ShowReminderPopup(popups.last());
        SCOPED_TRACE(i);
        EXPECT_EQ(app->m_reminderCount, i + 1);
        EXPECT_EQ(popups.last()->m_waiting, i == 10);
        EXPECT_EQ(popups.last()->m_shown, i < 10);
        EXPECT_EQ(popups.last()->isVisible(), i < 10);
    }
    // The ten shown ones: the newest at the top, the oldest nine places down.
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(popups[i]->m_slot, 9 - i);
        EXPECT_EQ(popups[i]->geometry(), QRect(screenWidth() - 280, (9 - i) * 39, 280, 39));
    }
}

TEST_F(ReminderStack, WhenOneOfTwelveLeavesTheTenthSlidesInAndTheEleventhKeepsWaiting) {
    QList<CFloatWnd2*> popups;
    for (int i = 0; i < 12; ++i) {
        popups << popup(CFloatWnd2::TypeSender);
        app->ShowReminderPopup(popups.last());
    }
    for (CFloatWnd2* p : popups)
        p->m_slideMs = 200;
    app->LeaveReminderStack(popups[0]);
    EXPECT_FALSE(popups[0]->isVisible());
    EXPECT_EQ(app->m_reminderCount, 11);
    ASSERT_EQ(app->m_reminderStack.size(), 11);
    EXPECT_TRUE(app->m_closedReminders.contains(popups[0]));

    // The tenth of the eleven comes in from just above the top edge.
    CFloatWnd2* tenth = app->m_reminderStack[9];
    EXPECT_EQ(tenth, popups[10]);
    EXPECT_EQ(tenth->m_slot, 0);
    EXPECT_TRUE(tenth->m_shown);
    EXPECT_FALSE(tenth->m_waiting);
    EXPECT_TRUE(tenth->isVisible());
    EXPECT_EQ(tenth->geometry(), QRect(screenWidth() - 280, -39, 280, 39));
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(app->m_reminderStack[i]->m_slot, 9 - i) << i;
    EXPECT_TRUE(app->m_reminderStack[10]->m_waiting);
    EXPECT_FALSE(app->m_reminderStack[10]->isVisible());

    EXPECT_TRUE(testsupport::waitUntil([&] { return tenth->geometry() == QRect(screenWidth() - 280, 0, 280, 39); }));
    EXPECT_TRUE(testsupport::waitUntil(
        [&] { return app->m_reminderStack[0]->geometry() == QRect(screenWidth() - 280, 9 * 39, 280, 39); }));
}

TEST_F(ReminderStack, FewerThanTenCloseUpInOrder) {
    QList<CFloatWnd2*> popups;
    for (int i = 0; i < 4; ++i) {
        popups << popup(CFloatWnd2::TypeSender);
        app->ShowReminderPopup(popups.last());
    }
    app->LeaveReminderStack(popups[2]);
    EXPECT_EQ(popups[0]->m_slot, 2);
    EXPECT_EQ(popups[1]->m_slot, 1);
    EXPECT_EQ(popups[3]->m_slot, 0);
    EXPECT_EQ(popups[3]->geometry().top(), 0);
    EXPECT_EQ(popups[0]->geometry().top(), 2 * 39);
}

TEST_F(ReminderStack, TheLastReminderOfAnotherKindClearsTheReminderState) {
    RecordingPanel panel;
    QWidget trayOwner;
    ASSERT_EQ(panel.tray.Create(&trayOwner, 0x0500, "before", QIcon(), 1), 1);
    app->SetMainWindow(&panel);
    app->GetClientData().SetUiFlag(1);
    CFloatWnd2* summary = popup(CFloatWnd2::TypeSummary);
    CFloatWnd2* groups = popup(CFloatWnd2::TypeGroups);
    CFloatWnd2* other = popup(CFloatWnd2::TypeHundred);
    CFloatWnd2* other2 = popup(CFloatWnd2::TypeHundred);
    for (CFloatWnd2* p : {summary, groups, other, other2})
        app->ShowReminderPopup(p);

    app->LeaveReminderStack(other);
    EXPECT_TRUE(panel.calls.isEmpty()) << "a pop-up of kind 100 is still there";
    EXPECT_EQ(app->GetClientData().GetUiFlag(), 1);

    app->LeaveReminderStack(other2);
    EXPECT_EQ(panel.calls, (QStringList{"kill 1", "set_no_sms"}));
    EXPECT_NE(panel.trayState.tip, "before") << "the tray is refreshed";
    EXPECT_TRUE(panel.trayState.tip.contains('\n')) << panel.trayState.tip.toStdString();
    EXPECT_EQ(app->GetClientData().GetUiFlag(), 0);

    // Kinds 106 and 108 are not kept among the closed ones; the others are.
    app->LeaveReminderStack(groups);
    app->LeaveReminderStack(summary);
    EXPECT_FALSE(app->m_closedReminders.contains(groups));
    EXPECT_TRUE(app->m_closedReminders.contains(summary));
    EXPECT_EQ(app->m_reminderCount, 0);
    app->SetMainWindow(nullptr);
}

} // namespace
