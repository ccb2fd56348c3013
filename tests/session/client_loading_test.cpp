// The sign-in progress panel: the abandon button, the animation timer and the drag that moves
// the main window.

#include "core/qn_utility_drawing.h"
#include "session/client_loading.h"
#include "session/login_panel_fixture.h"
#include "skin/small_controls.h"
#include "support/skin_helpers.h"
#include "support/wait.h"

#include <QFile>
#include <QMovie>
#include <QTest>

using testsupport::PanelFixture;
using testsupport::waitUntil;

namespace {

// Tests build the panel through buildLoading, which fills the inherited host pointer as well as
// loading. Mouse drags land in the fixture's moved list and window messages in host->seen, and the
// tests read both to see what a click caused.
class LoadingPanel : public PanelFixture {
protected:
    CClientLoading* buildLoading(int width = 360) {
        host = new testsupport::HostWindow;
        host->resize(width, 480);
        loading = new CClientLoading(host);
        loading->setGeometry(0, 0, width, 480);
        host->show();
        loading->show();
        QCoreApplication::processEvents();
        return loading;
    }
    void copyAnimation() {
        // QFile::copy refuses to overwrite, so a copy left by an earlier test has to go first or
        // the assertion below would fail.
        QFile::remove(CClientLoading::AnimationPath());
        ASSERT_TRUE(QFile::copy(QStringLiteral(VANTREL_TEST_ANIMATION), CClientLoading::AnimationPath()));
    }
    CClientLoading* loading = nullptr;
};

} // namespace

TEST_F(LoadingPanel, ReleaseOutsideDoesNothingTheNextClickInsideSwitchesUserOnce) {
    buildLoading(360);
    const QRect button = loading->ButtonRect();
    // The button is 250 wide and centred: (360 - 250) / 2 = 55. Its rows run from 425 to 463, so
    // the later release at y = 470 falls below it.
    EXPECT_EQ(button, QRect(55, 425, 250, 39));
    // Anywhere else the panel is the caption: a press moves the main window.
    QTest::mousePress(loading, Qt::LeftButton, {}, QPoint(10, 100));
    QTest::mouseRelease(loading, Qt::LeftButton, {}, QPoint(10, 100));
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved[0], host);
    QTest::mousePress(loading, Qt::LeftButton, {}, button.center());
    QTest::mouseRelease(loading, Qt::LeftButton, {}, QPoint(10, 470));
    // Runs the event loop so that a message already posted to the host would arrive; without it an
    // empty list would prove little.
    QCoreApplication::processEvents();
    EXPECT_TRUE(host->seen.empty());
    // A release inside without a press of its own does nothing either.
    QTest::mouseRelease(loading, Qt::LeftButton, {}, button.center());
    QCoreApplication::processEvents();
    EXPECT_TRUE(host->seen.empty());
    QTest::mousePress(loading, Qt::LeftButton, {}, button.center());
    QTest::mouseRelease(loading, Qt::LeftButton, {}, button.center());
    ASSERT_TRUE(waitUntil([&] { return host->count(WM_SWITCH_USER) == 1; }));
    // One more pass after the first message gives a duplicate the chance to show up before the
    // size is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(host->seen.size(), 1u);
    EXPECT_EQ(moved.size(), 1u) << "presses on the button move nothing";
}

TEST_F(LoadingPanel, HoverSwapsTheButtonPicture) {
    buildLoading(360);
    QImage normal, hover;
    CQNUtility::LoadImageResource(613, "PNG", normal);
    CQNUtility::LoadImageResource(612, "PNG", hover);
    // The probe is pixel (5, 20) of the button picture, moved by the button's corner at (55, 425).
    const QPoint probe(55 + 5, 425 + 20);
    // A grab of the panel is opaque, so the alpha byte of the resource pixel is forced to 255 and
    // the comparison is about colour alone.
    EXPECT_EQ(loading->grab().toImage().pixel(probe), normal.pixel(5, 20) | 0xFF000000);
    testsupport::hoverAt(loading, probe);
    EXPECT_EQ(loading->m_buttonHover, 1);
    EXPECT_EQ(loading->grab().toImage().pixel(probe), hover.pixel(5, 20) | 0xFF000000);
    testsupport::hoverAt(loading, QPoint(5, 5));
    EXPECT_EQ(loading->m_buttonHover, 0);
}

TEST_F(LoadingPanel, TimerLoadsTheAnimationOnce) {
    copyAnimation();
    buildLoading(360);
    CShockwaveflash1* flash = loading->Animation();
    EXPECT_FALSE(flash->isVisible());
    // Calls the timer handler directly, which makes the test independent of real time; a separate
    // test lets a running timer do it.
    loading->OnTimer(CClientLoading::kAnimationTimer);
    QMovie* movie = flash->Movie();
    ASSERT_NE(movie, nullptr);
    EXPECT_TRUE(movie->isValid());
    EXPECT_EQ(movie->state(), QMovie::Running);
    EXPECT_EQ(flash->BackgroundColor(), "#37568f");
    loading->OnTimer(CClientLoading::kAnimationTimer);
    EXPECT_EQ(flash->Movie(), movie) << "later ticks change nothing";
    // The grab paints the panel, and visibility and place are checked only after it. The animation
    // is 120 wide and centred: (360 - 120) / 2 = 120, and after the resize (270 - 120) / 2 = 75.
    loading->grab();
    EXPECT_TRUE(flash->isVisible());
    EXPECT_EQ(flash->geometry(), QRect(120, 300, 120, 100));
    loading->resize(270, 480);
    loading->grab();
    EXPECT_EQ(flash->geometry(), QRect(75, 300, 120, 100));
}

// The sign-in usually ends with the animation playing: the panel that hides must not leave it
// decoding frames behind the main view for the rest of the run.
TEST_F(LoadingPanel, TheAnimationPlaysOnlyWhileThePanelShows) {
    copyAnimation();
    buildLoading(360);
    loading->OnTimer(CClientLoading::kAnimationTimer);
    QMovie* movie = loading->Animation()->Movie();
    ASSERT_NE(movie, nullptr);
    ASSERT_EQ(movie->state(), QMovie::Running);
    loading->hide();
    // Paused, not NotRunning: a stopped movie would lose its place, while a paused one keeps the
    // frame that showing the panel resumes from.
    EXPECT_EQ(movie->state(), QMovie::Paused);
    // A sign-out and a new sign-in show the panel again: the animation goes on from its frame.
    const int frame = movie->currentFrameNumber();
    loading->show();
    EXPECT_EQ(movie->state(), QMovie::Running);
    EXPECT_TRUE(waitUntil([&] { return movie->currentFrameNumber() != frame; }));
}

TEST_F(LoadingPanel, MainWindowTimerDrivesTheAnimation) {
    copyAnimation();
    buildLoading(360);
    loading->SetTimer(CClientLoading::kAnimationTimer, 10);
    // The handler is not called by hand here, so the flag can only turn 1 through the 10 ms timer
    // set above.
    ASSERT_TRUE(waitUntil([&] { return loading->m_animationLoaded == 1; }));
    loading->KillTimer(CClientLoading::kAnimationTimer);
}

TEST_F(LoadingPanel, NoReadableAnimationKeepsItHidden) {
    // Another test may have left its copy at this path, so the file is removed to make the load
    // fail for certain.
    QFile::remove(CClientLoading::AnimationPath());
    buildLoading(360);
    loading->OnTimer(CClientLoading::kAnimationTimer);
    loading->grab();
    EXPECT_EQ(loading->m_animationLoaded, 0);
    EXPECT_FALSE(loading->Animation()->isVisible());
    EXPECT_EQ(loading->Animation()->Movie(), nullptr);
}

TEST_F(LoadingPanel, BuiltInPicturesOnTheSolidColour) {
    buildLoading(360);
    EXPECT_EQ(loading->m_logo.size(), QSize(250, 142));
    EXPECT_EQ(loading->m_backdrop.size(), QSize(300, 300));
    const QImage shot = loading->grab().toImage();
    // The point lies left of the button and below it, where only the panel colour is drawn; it is
    // the same colour as the animation's #37568f.
    EXPECT_EQ(shot.pixel(2, 470), qRgb(55, 86, 143));
    QImage logo;
    CQNUtility::LoadImageResource(605, "PNG", logo);
    // The logo's corner is at (55, 20), so its pixel (125, 40) appears at (180, 60) on the panel.
    EXPECT_EQ(shot.pixel(55 + 125, 20 + 40), logo.pixel(125, 40) | 0xFF000000);
}
