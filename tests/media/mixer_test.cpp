/*
 * Checks volume and mute as set and read through CMixer against the gains that MixerLevels derives
 * from them. The levels sit in one process-wide instance shared by the mixers, so the fixture
 * resets it around each test. Reads also depend on a device-presence callback, which the tests
 * steer to simulate a missing speaker or microphone.
 */
#include "media/mixer.h"

#include <gtest/gtest.h>

namespace {

class MixerTest : public ::testing::Test {
protected:
    void SetUp() override {
        MixerLevels::Instance().Reset();
        // The callback reads the two flags when it is called, so a test can remove a device midway
        // by clearing its flag.
        mixer.SetDevicePresence([this](bool input) { return input ? microphone : speaker; });
    }
    void TearDown() override { MixerLevels::Instance().Reset(); }

    bool speaker = true;
    bool microphone = true;
    CMixer mixer;
};

TEST_F(MixerTest, LevelsReadBackAsSetAndOutOfRangeTakesTheNearestEnd) {
    const struct {
        int set;
        int read;
    } cases[] = {{0, 0}, {37, 37}, {100, 100}, {-5, 0}, {250, 100}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.set);
        mixer.SetOutputVolume(c.set);
        mixer.SetInputVolume(c.set);
        // -1 matches no expected level, so a read that wrote nothing would show.
        int out = -1;
        int in = -1;
        ASSERT_EQ(mixer.GetOutputVolume(out), 1);
        ASSERT_EQ(mixer.GetInputVolume(in), 1);
        EXPECT_EQ(out, c.read);
        EXPECT_EQ(in, c.read);
        // Gain is the clamped level over 100: setting 250 reads back 100 and gives 1.0, and -5
        // gives 0.0.
        EXPECT_FLOAT_EQ(MixerLevels::Instance().OutputGain(), float(c.read) / 100.0f);
        EXPECT_FLOAT_EQ(MixerLevels::Instance().InputGain(), float(c.read) / 100.0f);
    }
}

TEST_F(MixerTest, MuteSilencesTheSpeakerAndKeepsItsVolume) {
    mixer.SetOutputVolume(60);
    mixer.SetOutputMute(1);
    EXPECT_NE(mixer.GetOutputMute(), 0);
    EXPECT_FLOAT_EQ(MixerLevels::Instance().OutputGain(), 0.0f);
    int out = -1;
    ASSERT_EQ(mixer.GetOutputVolume(out), 1);
    EXPECT_EQ(out, 60);
    EXPECT_FLOAT_EQ(MixerLevels::Instance().InputGain(), 1.0f) << "there is no microphone mute";
    mixer.SetOutputMute(0);
    EXPECT_EQ(mixer.GetOutputMute(), 0);
    EXPECT_FLOAT_EQ(MixerLevels::Instance().OutputGain(), 0.6f);
}

TEST_F(MixerTest, WithoutTheDeviceAReadFailsAndLeavesTheValue) {
    mixer.SetOutputVolume(40);
    mixer.SetOutputMute(1);
    speaker = false;
    microphone = false;
    int out = 77;
    int in = 88;
    EXPECT_EQ(mixer.GetOutputVolume(out), 0);
    EXPECT_EQ(mixer.GetInputVolume(in), 0);
    EXPECT_EQ(out, 77);
    EXPECT_EQ(in, 88);
    // Mute was set above, yet reads 0 without a speaker, the same value as unmuted.
    EXPECT_EQ(mixer.GetOutputMute(), 0);
}

TEST_F(MixerTest, EveryPanelSharesTheLevelsAndListenersHearEachChangeUntilTheyLeave) {
    CMixer videoPanel;
    videoPanel.SetDevicePresence([](bool) { return true; });
    int heard = 0;
    const int id = MixerLevels::Instance().Subscribe([&] { ++heard; });
    mixer.SetOutputVolume(25);
    mixer.SetInputVolume(30);
    mixer.SetOutputMute(1);
    EXPECT_EQ(heard, 3);
    int out = -1;
    ASSERT_EQ(videoPanel.GetOutputVolume(out), 1);
    EXPECT_EQ(out, 25);
    EXPECT_NE(videoPanel.GetOutputMute(), 0);
    MixerLevels::Instance().Unsubscribe(id);
    // This change comes through the other mixer after the listener left, so the count stays at 3.
    videoPanel.SetOutputVolume(90);
    EXPECT_EQ(heard, 3);
}

} // namespace
