// The stack of reminder pop-ups at the top right of the screen: at most ten hold a place, the
// rest wait; when one leaves, the others close up and a waiting one slides in.

#include "app/app.h"
#include "core/main_window_link.h"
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

// Stands in for the main window and notes what the application asks of it. Timer kills and page
// calls go into one list in the order they arrive, so a test can check their order as well as
// their presence.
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
    // The fake icon gets the address of trayState, which is therefore declared first: it is
    // constructed before the tray and destroyed after it.
    CTrayIcon tray{std::make_unique<testsupport::FakeTrayIcon>(&trayState)};
};

class ReminderStack : public ::testing::Test {
protected:
    // The same 39 as the height in slot(); with another value no pop-up would match its expected
    // rectangle.
    void SetUp() override { app->m_notices.Reminders().SetHeight(39); }
    // A pop-up as its creator makes it: one item, shown through its count.
    CFloatWnd2* open(int kind) {
        CFloatWnd2* p = app->NewPopup(kind, nullptr);
        p->SetItemCount(1);
        return p;
    }
    static int screenWidth() { return QGuiApplication::primaryScreen()->geometry().width(); }
    // Place k, counted from the top: place 0 has its top at 25, place 9 at 25 + 55 * 9 = 520. A
    // step of 55 with a height of 39 leaves a gap of 16 between neighbours.
    static QRect slot(int k) { return QRect(screenWidth() - 280, 25 + 55 * k, 280, 39); }
    // True when popups[i] lies exactly on place places[i] and is visible. The lists run in
    // parallel, so places must be at least as long as popups. A pop-up still sliding makes it
    // false, which is why the tests poll it through waitUntil.
    static bool settled(const QList<CFloatWnd2*>& popups, const QList<int>& places) {
        for (int i = 0; i < popups.size(); ++i)
            if (popups[i]->geometry() != slot(places[i]) || !popups[i]->isVisible())
                return false;
        return true;
    }

    // Declared before the application, so it is there when the application is constructed and goes
    // after it.
    testsupport::TempProgramFolder folder;
    std::unique_ptr<CvantrelProApp> app = std::make_unique<CvantrelProApp>();
};

TEST_F(ReminderStack, TenStackFromTheTopNewestFirstAndTheEleventhWaitsUntilOneCloses) {
    QList<CFloatWnd2*> popups;
    for (int i = 0; i < 11; ++i) {
        popups << open(CFloatWnd2::TypeSender);
        SCOPED_TRACE(i);
        // The count takes in the waiting pop-up too: it reaches 11 although ten are shown.
        EXPECT_EQ(app->m_notices.Reminders().Count(), i + 1);
        EXPECT_EQ(popups.last()->m_bPending, i == 10);
        EXPECT_EQ(popups.last()->m_bShown, i < 10);
    }
    // y = 25, 80, ..., 520 at the screen's right edge, the newest at the top.
    const QList<CFloatWnd2*> ten = popups.mid(0, 10);
    // popups[i] belongs on place 9 - i, because each newcomer takes the top and pushes the earlier
    // ones down.
    const QList<int> downwards = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
    EXPECT_TRUE(testsupport::waitUntil([&] { return settled(ten, downwards); }));
    EXPECT_EQ(popups[0]->geometry().top(), 520);
    EXPECT_EQ(popups[9]->geometry().top(), 25);
    EXPECT_FALSE(popups[10]->isVisible());

    // One closes: it slides out to the right, then the waiting one comes in at the top and the
    // others close up under it.
    popups[4]->SetItemCount(0);
    // Checked without waiting: the closed pop-up leaves the count at once, from 11 to 10, though
    // its slide is still to come.
    EXPECT_EQ(app->m_notices.Reminders().Count(), 10);
    EXPECT_TRUE(app->m_notices.Reminders().Closed().contains(popups[4]));
    EXPECT_TRUE(testsupport::waitUntil([&] { return !popups[4]->isVisible(); }));
    EXPECT_GE(popups[4]->geometry().left(), screenWidth());
    EXPECT_FALSE(popups[10]->m_bPending);
    // Paired with the same places as before. popups[0] to popups[3] stay where they were,
    // popups[5] to popups[9] move down one place, and popups[10] takes place 0.
    const QList<CFloatWnd2*> rest = {popups[0], popups[1], popups[2], popups[3], popups[5],
                                     popups[6], popups[7], popups[8], popups[9], popups[10]};
    EXPECT_TRUE(testsupport::waitUntil([&] { return settled(rest, downwards); }));
}

TEST_F(ReminderStack, FewerThanTenCloseUpInOrder) {
    QList<CFloatWnd2*> popups;
    for (int i = 0; i < 4; ++i)
        popups << open(CFloatWnd2::TypeSender);
    const QList<int> four = {3, 2, 1, 0};
    ASSERT_TRUE(testsupport::waitUntil([&] { return settled(popups, four); }));
    popups[2]->SetItemCount(0);
    // No pop-up waits here, so the gap is closed from below: popups[0] goes from place 3 to 2 and
    // popups[1] from 2 to 1, while popups[3] stays on top.
    const QList<CFloatWnd2*> left = {popups[0], popups[1], popups[3]};
    const QList<int> three = {2, 1, 0};
    EXPECT_TRUE(testsupport::waitUntil([&] { return settled(left, three) && !popups[2]->isVisible(); }));
}

TEST_F(ReminderStack, AClosedPopupThatWasNeverInTheStackStillSlidesOut) {
    CFloatWnd2* p = open(CFloatWnd2::TypeHundred);
    ASSERT_TRUE(testsupport::waitUntil([&] { return p->geometry() == slot(0); }));
    // Empties the stack while the pop-up is still on screen, so that closing it meets a stack that
    // does not hold it.
    app->m_notices.Reminders().Clear();
    p->SetItemCount(0);
    EXPECT_FALSE(app->m_notices.Reminders().Closed().contains(p));
    EXPECT_TRUE(testsupport::waitUntil([&] { return !p->isVisible(); }));
}

TEST_F(ReminderStack, TheLastReminderOfAnotherKindClearsTheReminderState) {
    RecordingPanel panel;
    QWidget trayOwner;
    ASSERT_EQ(panel.tray.Create(&trayOwner, 0x0500, "before", QIcon(), 1), 1);
    app->SetMainWindow(&panel);
    // Set to 1 so that the reset to 0 can be seen at the end.
    app->GetClientData().SetUiFlag(1);
    CFloatWnd2* summary = open(CFloatWnd2::TypeSummary);
    CFloatWnd2* groups = open(CFloatWnd2::TypeGroups);
    CFloatWnd2* other = open(CFloatWnd2::TypeHundred);
    CFloatWnd2* other2 = open(CFloatWnd2::TypeHundred);
    ASSERT_TRUE(testsupport::waitUntil([&] { return other->isVisible() && other2->isVisible(); }));

    other->SetItemCount(0);
    // The state is cleared only after a pop-up has gone, so an empty call list proves something
    // only once this one is hidden.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !other->isVisible(); }));
    EXPECT_TRUE(panel.calls.isEmpty()) << "a pop-up of kind 100 is still there";
    EXPECT_EQ(app->GetClientData().GetUiFlag(), 1);

    other2->SetItemCount(0);
    EXPECT_TRUE(panel.calls.isEmpty()) << "the state is cleared once the pop-up is gone";
    ASSERT_TRUE(testsupport::waitUntil([&] { return !panel.calls.isEmpty(); }));
    EXPECT_EQ(panel.calls, (QStringList{"kill 1", "set_no_sms"}));
    EXPECT_NE(panel.trayState.tip, "before") << "the tray is refreshed";
    EXPECT_TRUE(panel.trayState.tip.contains('\n')) << panel.trayState.tip.toStdString();
    EXPECT_EQ(app->GetClientData().GetUiFlag(), 0);

    // Kinds 106 and 108 are not kept among the closed ones; the others are.
    groups->SetItemCount(0);
    summary->SetItemCount(0);
    EXPECT_FALSE(app->m_notices.Reminders().Closed().contains(groups));
    EXPECT_TRUE(app->m_notices.Reminders().Closed().contains(summary));
    EXPECT_EQ(app->m_notices.Reminders().Count(), 0);
    // The panel is a local and is destroyed before the fixture's application, which must not keep
    // its address.
    app->SetMainWindow(nullptr);
}

} // namespace
