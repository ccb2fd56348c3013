/*
 * Checks how CQNUtility::OpenWebPageWindow chooses between a new window and a listed reusable one,
 * and which calls it then makes on it. The Opener fixture installs a factory of RecordingWindow
 * objects, whose call lists are compared whole, so the order of calls counts as well. The factory
 * and the reusable list outlive a single test, so each test has to take back the windows it lists.
 */
#include "core/qn_utility_web_page.h"

#include <QGuiApplication>
#include <QScreen>
#include <QStringList>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

// A web-page window that writes down every call, in order.
class RecordingWindow : public IWebPageWindow {
public:
    // A window made without a location is what the opener treats as blank and destroys.
    explicit RecordingWindow(QString location = {}) : location(std::move(location)) {}
    QString location;
    QStringList calls;
    // Only a mark: the object itself lives on, so a test can still inspect it after the opener has
    // destroyed it.
    bool destroyed = false;
    void Create() override { calls << "Create"; }
    void DestroyWindow() override {
        calls << "Destroy";
        destroyed = true;
    }
    QString GetLocationURL() const override { return location; }
    void Relayout(int w, int h) override { calls << QStringLiteral("2024 %1 %2").arg(w).arg(h); }
    void BringToForeground() override { calls << "Foreground"; }
    void ShowWindow(int command) override { calls << QStringLiteral("Show %1").arg(command); }
    void Restore() override { calls << "Restore"; }
    void Navigate(const QString& url) override { calls << "Navigate " + url; }
    void Maximise() override { calls << "Maximise"; }
};

// Installs a factory of recording windows and empties the reusable list around each test.
struct Opener : ::testing::Test {
    // Owns the windows the factory hands out as plain pointers. Growth of the vector moves only
    // the owners, so those pointers stay valid until the fixture goes.
    std::vector<std::unique_ptr<RecordingWindow>> made;
    void SetUp() override {
        CQNUtility::SetWebPageWindowFactory([this] {
            made.push_back(std::make_unique<RecordingWindow>());
            return made.back().get();
        });
        ASSERT_EQ(CQNUtility::ReusableWebPageWindowCount(), 0u);
    }
    // The tests list windows that live on their own stack, so an entry left behind would dangle.
    // The factory captures this fixture and must be removed for the same reason.
    void TearDown() override {
        EXPECT_EQ(CQNUtility::ReusableWebPageWindowCount(), 0u) << "a test left windows listed";
        CQNUtility::SetWebPageWindowFactory(nullptr);
    }
};

} // namespace

TEST_F(Opener, TooLargeRequestOpensMaximisedAndIgnoresTheSize) {
    const QSize screen = QGuiApplication::primaryScreen()->size();
    // The request is only too large if the screen is narrower than 2000; on a wider one the test
    // would say nothing.
    ASSERT_LT(screen.width(), 2000);
    auto* w = static_cast<RecordingWindow*>(CQNUtility::OpenWebPageWindow("http://oa/a", 1, 1, 2000, 2000, 0, 1));
    ASSERT_NE(w, nullptr);
    // A custom size was asked for, yet the flag ends up 0 and Maximise comes last, after the
    // navigation.
    EXPECT_EQ(w->m_customSize, 0);
    EXPECT_EQ(w->m_width, 0) << "the size is not taken";
    EXPECT_EQ(w->calls, QStringList({"Create", "Foreground", "Show 3", "Restore", "Navigate http://oa/a", "Maximise"}));

    auto* fits = static_cast<RecordingWindow*>(CQNUtility::OpenWebPageWindow("http://oa/b", 1, 1, 640, 480, 1, 1));
    EXPECT_EQ(fits->m_customSize, 1);
    EXPECT_EQ(fits->m_width, 640);
    EXPECT_EQ(fits->m_height, 480);
    EXPECT_EQ(fits->m_notifyOnClose, 1);
    EXPECT_EQ(fits->calls.last(), "Navigate http://oa/b") << "not maximised";
}

TEST_F(Opener, NewWindowFlagAlwaysMakesAWindow) {
    RecordingWindow listed(QStringLiteral("http://oa/old"));
    // Listed to prove that the last argument, 1, passes over a usable window. The closing call
    // with 0 takes it off the list again.
    CQNUtility::AddReusableWebPageWindow(&listed);
    IWebPageWindow* a = CQNUtility::OpenWebPageWindow("http://oa/1", 1, 0, 900, 640, 0, 1);
    IWebPageWindow* b = CQNUtility::OpenWebPageWindow("http://oa/2", 1, 0, 900, 640, 0, 1);
    EXPECT_EQ(made.size(), 2u);
    EXPECT_NE(a, b);
    EXPECT_EQ(a->m_newWindow, 1);
    EXPECT_EQ(CQNUtility::ReusableWebPageWindowCount(), 1u) << "the listed window stays listed";
    EXPECT_TRUE(listed.calls.isEmpty());
    // Leave the list empty for the next test.
    EXPECT_EQ(CQNUtility::OpenWebPageWindow("", 1, 0, 900, 640, 0, 0), &listed);
}

TEST_F(Opener, ReusesTheLastListedWindowWithALocationDestroyingEmptyOnes) {
    RecordingWindow first(QStringLiteral("http://oa/first"));
    RecordingWindow usable(QStringLiteral("http://oa/usable"));
    RecordingWindow blank1, blank2;
    for (RecordingWindow* w : {&first, &usable, &blank1, &blank2})
        CQNUtility::AddReusableWebPageWindow(w);
    // Values left from an earlier use, set so that the resets checked below are visible.
    usable.m_state1 = 5;
    usable.m_state2 = 6;
    usable.m_newWindow = 1;

    // The list is searched from its end: blank2 and blank1 are destroyed, usable is taken and
    // first is not reached, so four entries become one.
    IWebPageWindow* got = CQNUtility::OpenWebPageWindow("http://oa/next", 1, 1, 640, 480, 1, 0);
    EXPECT_EQ(got, &usable);
    EXPECT_TRUE(made.empty()) << "no new window";
    EXPECT_TRUE(blank1.destroyed);
    EXPECT_TRUE(blank2.destroyed);
    EXPECT_FALSE(first.destroyed);
    EXPECT_EQ(CQNUtility::ReusableWebPageWindowCount(), 1u) << "the earlier window waits on";
    EXPECT_EQ(usable.m_state1, 0);
    EXPECT_EQ(usable.m_state2, 0);
    EXPECT_EQ(usable.m_newWindow, 0);
    EXPECT_EQ(usable.m_notifyOnClose, 1);
    EXPECT_EQ(usable.m_width, 640);
    EXPECT_EQ(usable.m_height, 480);
    // A reused window is laid out anew where a new one gets Create; the remaining calls are the
    // same.
    EXPECT_EQ(usable.calls,
              QStringList({"2024 640 480", "Foreground", "Show 1", "Restore", "Navigate http://oa/next"}));

    // An empty URL shows the window without navigating it.
    IWebPageWindow* again = CQNUtility::OpenWebPageWindow("", 1, 0, 640, 480, 0, 0);
    EXPECT_EQ(again, &first);
    EXPECT_EQ(first.calls, QStringList({"2024 640 480", "Foreground", "Show 1", "Restore"}));

    // The list has run out: a new window.
    IWebPageWindow* fresh = CQNUtility::OpenWebPageWindow("", 1, 0, 640, 480, 0, 0);
    // An ASSERT, because made[0] is read next.
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(fresh, made[0].get());
    EXPECT_EQ(made[0]->calls, QStringList({"Create", "Foreground", "Show 1", "Restore"}));
}
