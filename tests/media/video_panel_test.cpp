/*
 * Checks the CDlgVideo panel from outside: where its controls sit at two heights, how its
 * background picture is drawn, and how its buttons and sliders exchange levels with MixerLevels.
 * The fixture resets that process-wide object around each test and finds controls by their numeric
 * ids. Levels set before open() are what the sliders show at first; levels changed later reach
 * them through WM_VOLUME_CHANGED. The last test only saves a picture, and skips unless a folder is
 * given.
 */
#include "media/dlg_video.h"
#include "platform/messages.h"
#include "platform/ui.h"
#include "skin/draw_button.h"
#include "support/pulse_server.h"
#include "support/screenshot.h"

#include <QDir>
#include <QLabel>
#include <QSlider>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

namespace {

class VideoPanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Anything that asks Qt for audio devices must see the private server.
        testsupport::PulseServer::Shared();
        // The levels outlive a test, so whatever an earlier one left behind is cleared first.
        MixerLevels::Instance().Reset();
    }
    void TearDown() override {
        // The panel goes first, so no live panel is there when the levels are reset, and its
        // presence callback cannot outlast the fixture it captures.
        panel.reset();
        MixerLevels::Instance().Reset();
    }

    // A shown panel: its buttons are made when it first shows.
    CDlgVideo* open() {
        panel = std::make_unique<CDlgVideo>();
        // Set before show(), so the panel first appears with these answers and not with those of
        // the real devices. The fields are read at each call, not copied here.
        panel->m_mixer.SetDevicePresence([this](bool input) { return input ? microphone : speaker; });
        panel->show();
        return panel.get();
    }
    // Gives null when the control is of another type than T; callers here use the result
    // unchecked, so a wrong id or type crashes the test.
    template <class T> T* item(int id) { return qobject_cast<T*>(platform::DlgItem(panel.get(), id)); }

    std::unique_ptr<CDlgVideo> panel;
    bool speaker = true, microphone = true;
};

TEST_F(VideoPanelTest, ControlsSitOnAnEvenLineAtTheBottomAndThePictureAreasStayHidden) {
    open();
    // The template: 114 × 247 dialog units, sliders 87 wide.
    EXPECT_EQ(panel->size(), QSize(171, 370));
    // Both directions scale by 1.5 with the half dropped: 247 units give 370 pixels, 87 give 130.
    EXPECT_EQ(item<QSlider>(1057)->width(), 130);
    EXPECT_EQ(item<QSlider>(1058)->width(), 130);
    // y0 is the even line the controls hang from. At height 370 it is 58 above the bottom; at 241
    // the same distance would give the odd 183, and 182 is expected.
    struct Row {
        int height, y0;
    } rows[] = {{370, 312}, {241, 182}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.height);
        panel->resize(171, row.height);
        EXPECT_EQ(item<QSlider>(1057)->pos(), QPoint(30, row.y0 + 4));
        EXPECT_EQ(item<QSlider>(1058)->pos(), QPoint(30, row.y0 + 34));
        EXPECT_EQ(item<CDrawButton>(13818)->geometry(), QRect(3, row.y0 + 2, 24, 24));
        EXPECT_EQ(item<CDrawButton>(13819)->geometry(), QRect(3, row.y0 + 32, 24, 24));
    }
    // Nothing fills the picture areas: no video is attached to the client.
    for (int id : {1106, 1107}) {
        QWidget* area = platform::DlgItem(panel.get(), id);
        ASSERT_NE(area, nullptr) << id;
        EXPECT_TRUE(area->isHidden()) << id;
    }
    // The panel is still 241 high here and the second area ends at 295, so the areas keep their
    // template places through a resize.
    EXPECT_EQ(platform::DlgItem(panel.get(), 1106)->geometry(), QRect(10, 10, 150, 141));
    EXPECT_EQ(platform::DlgItem(panel.get(), 1107)->geometry(), QRect(10, 156, 150, 139));
}

TEST_F(VideoPanelTest, PictureIsDrawnCentredBothWays) {
    QImage picture;
    ASSERT_EQ(CCustChildDialog::LoadPngResource(696, QStringLiteral("PNG"), picture), 1);
    open();
    for (QSize size : {QSize(171, 370), QSize(240, 300)}) {
        SCOPED_TRACE(size.height());
        panel->resize(size);
        const QImage shot = panel->grab().toImage();
        const QPoint origin((size.width() - picture.width()) / 2, (size.height() - picture.height()) / 2);
        int compared = 0;
        // Every fifth pixel each way is enough. Only fully opaque ones outside visible children
        // count, as others would show a blend or a control.
        for (int y = 0; y < picture.height(); y += 5)
            for (int x = 0; x < picture.width(); x += 5) {
                const QPoint at = origin + QPoint(x, y);
                bool covered = false;
                for (QWidget* child : panel->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
                    covered = covered || (child->isVisible() && child->geometry().contains(at));
                if (qAlpha(picture.pixel(x, y)) == 255 && !covered) {
                    EXPECT_EQ(shot.pixel(at), picture.pixel(x, y)) << x << "," << y;
                    ++compared;
                }
            }
        // Without this the test would pass even if every sampled pixel had been skipped.
        EXPECT_GT(compared, 20);
    }
}

TEST_F(VideoPanelTest, ButtonsAndSlidersSetTheLevelsAndTheVolumeNoticeRefreshesThem) {
    MixerLevels::Instance().SetOutputVolume(37);
    MixerLevels::Instance().SetInputVolume(55);
    open();
    EXPECT_EQ(item<QSlider>(1057)->value(), 37);
    EXPECT_EQ(item<QSlider>(1058)->value(), 55);
    EXPECT_EQ(item<QSlider>(1057)->pageStep(), 10);

    // The speaker button flips the mute; the microphone button changes nothing.
    auto* speakerButton = item<CDrawButton>(13818);
    speakerButton->click();
    EXPECT_TRUE(MixerLevels::Instance().OutputMute());
    EXPECT_EQ(speakerButton->m_toggle, 1);
    speakerButton->click();
    EXPECT_FALSE(MixerLevels::Instance().OutputMute());
    // The listener captures a local by reference, so it is unsubscribed before the test goes on to
    // change levels.
    int changes = 0;
    const int listener = MixerLevels::Instance().Subscribe([&] { ++changes; });
    item<CDrawButton>(13819)->click();
    EXPECT_EQ(changes, 0);
    MixerLevels::Instance().Unsubscribe(listener);

    // A slider sets its level when the mouse lets go of it, not while it moves.
    for (int id : {1057, 1058}) {
        SCOPED_TRACE(id);
        auto level = [id] {
            return id == 1057 ? MixerLevels::Instance().OutputVolume() : MixerLevels::Instance().InputVolume();
        };
        const int before = level();
        auto* slider = item<QSlider>(id);
        slider->setValue(80);
        EXPECT_EQ(level(), before);
        // A press near the left end moves the handle away from 80. The exact landing value is not
        // fixed here, so the level is compared with the slider's own value.
        QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(2, slider->height() / 2));
        EXPECT_EQ(level(), slider->value());
        EXPECT_NE(level(), before);
    }

    // Levels changed elsewhere show after the notice for their side only.
    MixerLevels::Instance().SetOutputVolume(12);
    MixerLevels::Instance().SetOutputMute(true);
    MixerLevels::Instance().SetInputVolume(64);
    EXPECT_EQ(platform::sendMessage(panel.get(), WM_VOLUME_CHANGED, 1), 1);
    EXPECT_EQ(item<QSlider>(1058)->value(), 64);
    // wParam 1 stands for the input side, so the output slider still shows its clicked value until
    // the notice with 0 arrives.
    EXPECT_NE(item<QSlider>(1057)->value(), 12);
    EXPECT_EQ(platform::sendMessage(panel.get(), WM_VOLUME_CHANGED, 0), 1);
    EXPECT_EQ(item<QSlider>(1057)->value(), 12);
    EXPECT_EQ(speakerButton->m_toggle, 1);
    EXPECT_EQ(panel->m_mixer.GetOwner(), panel.get());
}

// Runs only with VANTREL_SCREENSHOTS=<folder>, best under xvfb-run with QT_QPA_PLATFORM=xcb.
TEST_F(VideoPanelTest, Screenshot) {
    const QString out = qEnvironmentVariable("VANTREL_SCREENSHOTS");
    if (out.isEmpty())
        GTEST_SKIP() << "set VANTREL_SCREENSHOTS=<folder> to take the pictures";
    QDir().mkpath(out);
    open();
    // An unexposed window may not have been painted yet, which would leave the picture empty.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
    ASSERT_TRUE(testsupport::ScreenShotOf(panel.get()).save(out + QStringLiteral("/video_panel.png")));
}

} // namespace
