// The reminder pop-ups against the services they are made with, without the application: they
// move through the stack they were given, follow the notification mode of the settings, and the
// space bar opens the newest pop-up of that stack in the given main window.

#include "core/app_messages.h"
#include "platform/messages.h"
#include "support/conversation_fixture.h"
#include "support/wait.h"
#include "tools/float_wnd.h"
#include "tools/reminder_stack.h"

#include <QKeyEvent>
#include <gtest/gtest.h>

using testsupport::waitUntil;

namespace {

// Holds everything the pop-ups are made with. The stack is passed by reference and the callbacks
// read mode and mainWindow when called, so a test can change either field after the pop-ups exist.
struct PopupServicesTest : ::testing::Test {
    int settled = 0;
    ReminderStack stack{[this] { ++settled; }};
    int mode = 0;
    testsupport::RecordingMainWindow main;
    QObject* mainWindow = nullptr;
    QList<uintptr_t> posted;

    PopupServices services() {
        return {stack, [](int32_t) -> CUserRecord* { return nullptr; }, [this] { return mode; },
                [this] { return mainWindow; }};
    }

    void SetUp() override {
        stack.SetHeight(39);
        // Keeps the wParam of each WM_APP_EVENT reaching the main window, in order of arrival.
        main.target.onEvent = [this](platform::Message& m) {
            if (m.msg == WM_APP_EVENT)
                posted << m.wParam;
        };
    }
};

} // namespace

TEST_F(PopupServicesTest, APopupTakesAPlaceInItsStackOnlyWhenTheModeShowsPopups) {
    // Modes 0 and 1 let a pop-up into the stack and mode 2 keeps it out.
    const struct {
        int mode;
        int countWhileShown;
    } cases[] = {{0, 1}, {1, 1}, {2, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        mode = c.mode;
        CFloatWnd2 popup(CFloatWnd2::TypeReminders, nullptr, services());
        // The item count drives the membership: the first item brings the pop-up in, and going
        // back to 0 takes it out again.
        popup.SetItemCount(1);
        EXPECT_EQ(stack.Count(), c.countWhileShown);
        EXPECT_EQ(stack.Popups().contains(&popup), c.countWhileShown == 1);
        popup.SetItemCount(0);
        EXPECT_EQ(stack.Count(), 0);
        EXPECT_FALSE(stack.Closed().contains(&popup)) << "the reminder list is not kept for reuse";
    }
}

TEST_F(PopupServicesTest, TheSpaceBarOpensTheNewestOfItsStackInTheGivenMainWindow) {
    CFloatWnd2 older(CFloatWnd2::TypeSummary, nullptr, services());
    CFloatWnd2 newest(CFloatWnd2::TypeReminders, nullptr, services());
    older.SetItemCount(1);
    newest.SetItemCount(1);
    ASSERT_EQ(stack.Count(), 2);
    QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    // The key goes to the older pop-up on purpose, so that opening the newest cannot be explained
    // by which window received it.
    QCoreApplication::sendEvent(&older, &space);
    // Lets a posted message arrive before the list is checked, or an empty list would prove
    // nothing.
    QCoreApplication::processEvents();
    EXPECT_TRUE(posted.isEmpty()) << "without a main window nothing is posted";

    mainWindow = main.EventTarget();
    QCoreApplication::sendEvent(&older, &space);
    ASSERT_TRUE(waitUntil([&] { return !posted.isEmpty(); }));
    // The message carries the newest pop-up's click code, and the next line makes sure that code
    // can tell the two apart.
    EXPECT_EQ(posted, QList<uintptr_t>{uintptr_t(newest.ClickCode())});
    EXPECT_NE(newest.ClickCode(), older.ClickCode());
}
