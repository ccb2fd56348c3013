// The render channel on the recording video stack: its set-up, and the samples it forwards or
// drops around a change of format.

#include "confext/render_manager.h"
#include "confext/utility.h"
#include "manager_fixture.h"

#include <atomic>
#include <gtest/gtest.h>

using namespace manager_test;

namespace {

// The high word is 1 and the low word is 9, which is why the host events below show the id as
// 00000001-00000009.
constexpr uint64_t kChannelId = 0x100000009ull;
constexpr intptr_t kWindow = 4660;

// Counts the worker requests instead of posting them (the process object here has no worker).
class CountingRenderManager : public CRenderManager {
public:
    using CRenderManager::CRenderManager;
    std::atomic<int> requests{0};

protected:
    // No worker calls ApplyFormat here, so a test decides for itself when the new format takes
    // effect and can look at the samples dropped before that.
    void RequestFormat() override { ++requests; }
};

class RenderTest : public ::testing::Test {
protected:
    // The body runs after both members are built, so it wipes the calls logged while the channel
    // was created and a test starts with an empty log.
    RenderTest() { fixture.stack.ClearLog(); }

    // Host format codes of JPEG pictures (host type 1, the stack's 99).
    static int HostJpeg(int width, int height) { return MakeFormatCode(width, height) + 1; }

    // Must stay declared before the channel, which is built from its process; destruction in
    // reverse order then takes the channel down first.
    ProcessFixture fixture;
    Held<CountingRenderManager> channel{new CountingRenderManager(kChannelId, fixture.process, kWindow)};
};

TEST(RenderCreate, CreationSetsUpTheChannelAndAnnouncesIt) {
    ProcessFixture fixture;
    fixture.process->m_bDefaultFlag = 1;
    Held<CRenderManager> channel(new CRenderManager(kChannelId, fixture.process, kWindow));
    // 335605761 is 320 << 20 (335544320) plus 240 << 8 (61440) plus type 1. The last argument of
    // Engine.19 is the m_bDefaultFlag set above, and the 4660 of Engine.21 is kWindow.
    EXPECT_EQ(fixture.stack.Log(), QStringList({"Engine.8(*)", "Engine.19(1,335605761,1)", "Engine.21(1,4660)"}));
    EXPECT_EQ(fixture.host.Events(), QStringList({"/conf/mm/play/video/open mmid(00000001-00000009)"}));
    EXPECT_EQ(CRenderManager::kInitialFormatCode, MakeFormatCode(320, 240) + 1);

    fixture.stack.ClearLog();
    channel->DestroyChannel();
    EXPECT_EQ(fixture.stack.Log(), QStringList({"Engine.10(1)"}));
}

TEST_F(RenderTest, OneRequestPerFormatChangeAndDropsUntilApplied) {
    const int small = HostJpeg(320, 240);
    const int large = HostJpeg(640, 480);
    FakeSample sample(1000);
    auto applied = [](int hostCode) {
        // Engine.19 takes the stack's numbering: the 320x240 host code 335605761 becomes
        // 335605859, because host type 1 maps to 99.
        const QString code = QString::number(HostCodeToStack(hostCode));
        return QStringList({"Engine.22(1)", "Engine.20(1)", "Engine.19(1," + code + ",0)", "Engine.21(1,4660)"});
    };

    // The channel starts at 320x240 of the stack's type 1, which no host sample has.
    channel->PushSample(sample.Unknown(), 11, small);
    channel->PushSample(sample.Unknown(), 12, small);
    EXPECT_EQ(channel->requests.load(), 1);
    EXPECT_TRUE(fixture.stack.Log().isEmpty());
    channel->ApplyFormat();
    EXPECT_EQ(fixture.stack.Log(), applied(small));

    fixture.stack.ClearLog();
    channel->PushSample(sample.Unknown(), 13, small);
    EXPECT_EQ(fixture.stack.Log(), QStringList({"SampleIO.2(1,*,13)"}));

    fixture.stack.ClearLog();
    // Sample 14 makes the request and is itself dropped; 15 and 16 are dropped while that request
    // is pending and ask for nothing more, so the count goes from 1 to 2, not to 4.
    channel->PushSample(sample.Unknown(), 14, large);
    channel->PushSample(sample.Unknown(), 15, large);
    channel->PushSample(sample.Unknown(), 16, large);
    EXPECT_EQ(channel->requests.load(), 2);
    EXPECT_TRUE(fixture.stack.Log().isEmpty());

    channel->ApplyFormat();
    EXPECT_EQ(fixture.stack.Log(), applied(large));
    fixture.stack.ClearLog();
    channel->PushSample(sample.Unknown(), 17, large);
    EXPECT_EQ(fixture.stack.Log(), QStringList({"SampleIO.2(1,*,17)"}));
    EXPECT_EQ(channel->requests.load(), 2);
    // No reference of the sample is kept.
    EXPECT_EQ(sample.Refs(), 0);
}

TEST_F(RenderTest, ApplyFormatWhileAcceptingDoesNothing) {
    // No sample has asked for a change, so the four engine calls must not run again on a channel
    // that is already in its format.
    channel->ApplyFormat();
    EXPECT_TRUE(fixture.stack.Log().isEmpty());
}

TEST_F(RenderTest, ForwardedSamplesAreCountedAndOthersDropped) {
    const int small = HostJpeg(320, 240);
    FakeSample sample(12800);
    FakeSample foreign(12800, false);
    channel->PushSample(sample.Unknown(), 1, small);
    channel->ApplyFormat();
    fixture.stack.ClearLog();

    // The format is the current one by now, so these two are dropped for what they are: a sample
    // built with false, and a null pointer.
    channel->PushSample(foreign.Unknown(), 1, small);
    channel->PushSample(nullptr, 1, small);
    EXPECT_TRUE(fixture.stack.Log().isEmpty());
    EXPECT_EQ(channel->AverageKbps(), 0);
    // A forwarded sample shows up in the second reading (see the 0 and then 10 below), so a single
    // 0 would not prove that the dropped samples went uncounted.
    EXPECT_EQ(channel->AverageKbps(), 0);

    channel->PushSample(sample.Unknown(), 1, small);
    EXPECT_EQ(channel->AverageKbps(), 0);
    EXPECT_EQ(channel->AverageKbps(), 10);
    // The stack got the sample's ISampleBuffer.
    const auto calls = fixture.stack.Calls();
    ASSERT_EQ(calls.size(), 1u);
    // The cast matters: an interface of the object may lie at another address than the object
    // itself, and the stack must be given the interface pointer.
    EXPECT_EQ(calls[0].args.at(1).value, reinterpret_cast<intptr_t>(static_cast<ISampleBuffer*>(&sample)));
}

TEST_F(RenderTest, DisplayModeAndReconfigureUseTheCurrentFormat) {
    fixture.process->m_bDefaultFlag = 1;
    channel->SetDisplayMode(2);
    // Mode 2 is not kept: Reconfigure goes back to the default flag, which was set to 1 after the
    // channel had been built.
    channel->Reconfigure();
    EXPECT_EQ(fixture.stack.Log(),
              QStringList({"Engine.22(1)", "Engine.20(1)", "Engine.19(1,335605761,2)", "Engine.21(1,4660)",
                           "Engine.22(1)", "Engine.20(1)", "Engine.19(1,335605761,1)", "Engine.21(1,4660)"}));
}

TEST_F(RenderTest, ChannelOperationsAddressTheRenderChannel) {
    channel->StartRecording();
    channel->StopRecording();
    channel->SetOptionValue(5);
    channel->SetOptionSwitch(1);
    channel->JoinVideoWall(2, 3);
    channel->LeaveVideoWall();
    EXPECT_EQ(fixture.stack.Log(), QStringList({"Recorder.7(1,0)", "Recorder.8(1)", "Display.2(1,5)", "Display.4(1,1)",
                                                "VideoWall.5(1,2,3)", "VideoWall.6(1)"}));
}

TEST_F(RenderTest, SnapshotOfTheRenderChannel) {
    // Static because the handler hands out the address of the bytes and not a copy of them.
    static const uint8_t kPicture[] = {1, 2, 3};
    fixture.stack.SetHandler(QStringLiteral("Snapshot.2"), [](const FakeCall& call) -> intptr_t {
        *call.Out<const uint8_t*>(1) = kPicture;
        *call.Out<int>(2) = 3;
        return 0;
    });
    fixture.host.Clear();
    channel->Snapshot();
    EXPECT_EQ(fixture.host.Events(), QStringList({"/conf/mm/capture/picture paramer(00000001-00000009)"}));
    ASSERT_EQ(fixture.host.Extras().size(), 1u);
    EXPECT_EQ(fixture.host.Extras()[0], QByteArray("\x01\x02\x03", 3));
}

} // namespace
