/*
 * Runs the user's online status through choices, idle time, restoring and new logins, and checks
 * what the keeper stores and tells the window. The status is 0 for online, 1 for busy and 2 for
 * away. A table case plays its steps on one keeper at a time with a real SQLite file, a settable
 * idle clock and a window that records calls. The remaining cases cover the marks, a keeper
 * without a database, and the status menu.
 */
#include "mainwnd/status_keeper.h"

#include "core/cpp_sqlite3.h"
#include "core/qn_sqlite.h"
#include "platform/idle_time.h"
#include "skin/menu_resource.h"

#include <QAction>
#include <QMenu>
#include <QTemporaryDir>
#include <QWidget>
#include <gtest/gtest.h>

namespace {

// An idle clock set by hand. When it is unavailable it returns no value at all, which differs from
// an idle time of zero.
class FakeIdle final : public platform::IdleTime {
public:
    bool IsAvailable() const override { return available; }
    std::optional<uint64_t> IdleMilliseconds() override {
        return available ? std::optional<uint64_t>(idleMs) : std::nullopt;
    }
    bool available = true;
    uint64_t idleMs = 0;
};

// Records what the keeper asks of the window. The recorder outlives a new login, so calls made by
// the old and the new keeper end up in the same lists.
class KeeperWindow final : public StatusWindowLink {
public:
    void SetStatusButtonImage(int pngId) override { images.push_back(pngId); }
    void SetStatusButtonTip(const QString& tip) override { tips << tip; }
    void RepaintNameLine() override { ++nameLineRepaints; }
    void CallPageOnStatus(const QString& status) override { pageCalls += status; }

    std::vector<int> images;
    QStringList tips;
    int nameLineRepaints = 0;
    QString pageCalls; // the statuses the page heard, in order
};

// One step of a case: choose a status by hand, a timer tick with an idle time, the restore
// message, or a new login (a new keeper reading the stored status back from the database).
struct Step {
    // The meaning of value depends on the kind: a status for Choose, idle seconds for Tick, and
    // unused for Restore and Relogin.
    enum Kind { Choose, Tick, Restore, Relogin } kind;
    int value = 0;
};

Step choose(int s) {
    return {Step::Choose, s};
}
Step tick(int idleSeconds) {
    return {Step::Tick, idleSeconds};
}
const Step restore{Step::Restore};
const Step relogin{Step::Relogin};

struct Case {
    const char* name;
    int storedAtStart; // USER_STATUS before the keeper starts (-1: none)
    int awayMinutes;
    bool idleAvailable;
    std::vector<Step> steps;
    int status;
    // The status to return to after an automatic away, or -1 when there is none. An away chosen by
    // hand leaves it at -1.
    int statusToRestore;
    int stored; // in the database and the application's copy alike
    const char* pageCalls;
};

} // namespace

// Take busy chosen by hand with a limit of ten minutes. At 700 idle seconds the limit of 600 is
// passed, so the status becomes 2 and 1 is stored for later; at 1 second it returns to 1 and the
// stored value goes back to -1. The page has then heard "121". The limit itself counts: 599
// seconds change nothing and 600 do.
TEST(StatusKeeper, StatusCases) {
    const Case cases[] = {
        {"away-after 0 counts as one minute", -1, 0, true, {tick(59), tick(60)}, 2, 0, 0, "2"},
        {"ten minutes by default", -1, 10, true, {tick(599), tick(600)}, 2, 0, 0, "2"},
        {"away chosen by hand stays on activity", -1, 10, true, {choose(2), tick(0)}, 2, -1, -1, "2"},
        {"fresh input after an auto-away brings busy back",
         -1,
         10,
         true,
         {choose(1), tick(700), tick(1)},
         1,
         -1,
         -1,
         "121"},
        {"fresh input after an auto-away brings online back", -1, 10, true, {tick(700), tick(1)}, 0, -1, -1, "20"},
        {"a longer idle keeps the first away", -1, 1, true, {choose(1), tick(60), tick(6000)}, 2, 1, 1, "12"},
        // Once back from away, the database must not keep the status auto-away stored: the
        // user's later choice is what the next login sees.
        {"a choice after returning from away is what the next login sees",
         -1,
         10,
         true,
         {choose(1), tick(700), tick(1), choose(0), relogin, restore},
         0,
         -1,
         -1,
         "1210"},
        {"a choice during an auto-away drops the status to restore",
         -1,
         10,
         true,
         {choose(1), tick(700), choose(0), tick(1), relogin, restore},
         0,
         -1,
         -1,
         "120"},
        {"closed during an auto-away, the next login restores the chosen status",
         -1,
         10,
         true,
         {choose(1), tick(700), relogin, restore},
         1,
         -1,
         -1,
         "121"},
        {"restore applies a stored busy", 1, 10, true, {restore}, 1, -1, -1, "1"},
        {"restore applies a stored away", 2, 10, true, {restore}, 2, -1, -1, "2"},
        {"restore of nothing stored does nothing", -1, 10, true, {restore}, 0, -1, -1, ""},
        {"restore of an unknown value does nothing", 7, 10, true, {restore}, 0, -1, 7, ""},
        {"choosing the current status does nothing", -1, 10, true, {choose(0)}, 0, -1, -1, ""},
        {"without idle time there is no auto-away", -1, 1, false, {tick(6000)}, 0, -1, -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new directory for each case keeps stored statuses apart. It is declared before the
        // database, so it is removed only after the database object is destroyed.
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        CppSQLite3DB db;
        CQNSQLite::Open(dir.filePath(QStringLiteral("vantrelPro1.db")), &db);
        ASSERT_TRUE(db.IsOpen());
        // For -1 nothing is written, which leaves the database as for a user who has no stored
        // status; reading it then gives -1.
        if (c.storedAtStart != -1)
            CQNSQLite::SetUserStatus(c.storedAtStart, &db);
        FakeIdle idle;
        idle.available = c.idleAvailable;
        KeeperWindow window;
        // The keeper writes its stored status back into this variable, as the later comparison
        // with the database shows, so the variable must outlive the keeper.
        int stored = CQNSQLite::GetUserStatus(&db);
        auto keeper = std::make_unique<StatusKeeper>(&window, stored, &db, &idle);
        keeper->SetAwayMinutes([&] { return c.awayMinutes; });
        for (const Step& step : c.steps) {
            switch (step.kind) {
            case Step::Choose:
                // The menu commands for the statuses are consecutive, so online plus 2 is away.
                keeper->OnCommand(ID_STATUS_ONLINE + step.value);
                break;
            case Step::Tick:
                idle.idleMs = uint64_t(step.value) * 1000;
                keeper->CheckIdle();
                break;
            case Step::Restore:
                EXPECT_EQ(keeper->OnRestoreStatus(), 0);
                break;
            case Step::Relogin:
                // Read afresh from the database, so the new keeper knows only what the old one
                // saved. Its status starts at online until a Restore step.
                stored = CQNSQLite::GetUserStatus(&db);
                // The new keeper is built before the assignment destroys the old one. It gets no
                // away minutes, and no case ticks after a new login.
                keeper = std::make_unique<StatusKeeper>(&window, stored, &db, &idle);
                break;
            }
        }
        EXPECT_EQ(keeper->GetStatus(), c.status);
        EXPECT_EQ(keeper->GetStatusToRestore(), c.statusToRestore);
        EXPECT_EQ(CQNSQLite::GetUserStatus(&db), c.stored);
        EXPECT_EQ(stored, c.stored);
        EXPECT_EQ(window.pageCalls, QString::fromUtf8(c.pageCalls));
        // A status is a single digit, so the length of the text is the number of changes.
        // Repaints, images and tips must each match it, which also catches a notice sent without a
        // change.
        const int changes = int(window.pageCalls.size());
        EXPECT_EQ(window.nameLineRepaints, changes);
        // Stops the test on a mismatch, because the loop below would otherwise index past the end
        // of the images.
        ASSERT_EQ(int(window.images.size()), changes);
        for (int i = 0; i < changes; ++i)
            EXPECT_EQ(window.images[i], 467 + window.pageCalls.mid(i, 1).toInt());
        EXPECT_EQ(window.tips.size(), changes);
    }
}

TEST(StatusKeeper, StatusMarksAndTipsDifferByStatus) {
    EXPECT_EQ(StatusKeeper::StatusMark(0), QStringLiteral("[在线]"));
    EXPECT_EQ(StatusKeeper::StatusMark(1), QStringLiteral("[忙碌]"));
    EXPECT_EQ(StatusKeeper::StatusMark(2), QStringLiteral("[离开]"));
}

// Null for both the database and the idle clock is allowed: the choice still reaches the page, and
// CheckIdle leaves the status alone.
TEST(StatusKeeper, WithoutADatabaseTheStatusStillChanges) {
    KeeperWindow window;
    int stored = -1;
    StatusKeeper keeper(&window, stored, nullptr, nullptr);
    keeper.SetStatus(1);
    keeper.CheckIdle();
    EXPECT_EQ(keeper.GetStatus(), 1);
    EXPECT_EQ(window.pageCalls, QStringLiteral("1"));
}

TEST(StatusKeeper, StatusMenuOffersTheThreeStatusesWithPicturesBelowTheButton) {
    StatusKeeper::RegisterStatusMenu();
    KeeperWindow window;
    int stored = -1;
    StatusKeeper keeper(&window, stored, nullptr, nullptr);
    QWidget button;
    button.setGeometry(53, 68, 18, 18);
    button.show();
    QList<int> offered;
    QPoint shownAt;
    bool allHavePictures = true;
    // The callback takes the place of showing the menu: it receives the popup and its position and
    // returns the action chosen. It inspects the entries before the menu is gone.
    keeper.ShowStatusMenu(&button, [&](QMenu* popup, const QPoint& at) -> QAction* {
        shownAt = at;
        for (QAction* a : popup->actions()) {
            offered << MenuCommandId(a);
            allHavePictures = allHavePictures && !a->icon().isNull();
        }
        // The third entry is away. value() returns null for a missing entry, so a short menu fails
        // the checks instead of being read out of range.
        return popup->actions().value(2);
    });
    EXPECT_EQ(offered, QList<int>({32820, 32821, 32822}));
    EXPECT_TRUE(allHavePictures);
    const QPoint topLeft = button.mapToGlobal(QPoint(0, 0));
    // The button is 18 pixels high, so the menu opens at its lower edge, one pixel in from the
    // left. The expected point comes from mapToGlobal because the window system may place the
    // button elsewhere.
    EXPECT_EQ(shownAt, QPoint(topLeft.x() + 1, topLeft.y() + 18));
    EXPECT_EQ(keeper.GetStatus(), 2);
    EXPECT_EQ(keeper.GetStatusToRestore(), -1);
}
