// The capture and render components: channel look-up by media id, the capture channel's re-key,
// the slots no worker message reaches, teardown, and the threads that meet in them.

#include "confext/utility.h"
#include "confext/xds_components.h"
#include "manager_fixture.h"
#include "support/wait.h"

#include <QThread>
#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

using namespace manager_test;
using platform::com::Bstr;

namespace {

// Builds the description the capture tests start from. Its values come back in their expectations,
// for instance the device name in VideoDevices.3(2,"Cam") and 320, 240 and 15 in
// Engine.23(1,320,240,15,0), so a change here must be carried into those strings.
VideoDesc ComponentDesc(uint64_t mediaId, const QString& device = QStringLiteral("Cam")) {
    VideoDesc d;
    d.deviceName = Bstr(device);
    d.width = 320;
    d.height = 240;
    d.frameRate = 15;
    d.bitRate = 256;
    d.codecIndex = 2;
    d.mediaId = mediaId;
    return d;
}

// Records the values passed to SetItemB as text and accepts the other setters without recording
// them. Tests create it on the stack and lend it to the process object.
class RecordingReportSet final : public IXReportSet {
public:
    HRESULT QueryInterface(const IID&, void** object) override {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // The counts are fixed and no call deletes the object, so its lifetime is that of the test's
    // local variable, whatever references others take.
    uint32_t AddRef() override { return 2; }
    uint32_t Release() override { return 1; }
    HRESULT SetValue(int) override { return 0; }
    HRESULT SetItemA(uint32_t, uint32_t, int) override { return 0; }
    // The halves arrive low first but are written high first, so id 0x200000007 with value 10 is
    // recorded as "2:7=10".
    HRESULT SetItemB(uint32_t low, uint32_t high, int value) override {
        items << QStringLiteral("%1:%2=%3").arg(high).arg(low).arg(value);
        return 0;
    }
    QStringList items;
};

// A component with the host and the process object given, as the process object sets it up.
template <class T> class Component {
public:
    // Takes the reference that the destructor gives back before anything else touches the object.
    // The host is passed in next, then the process object, both from a fixture that must outlive
    // this wrapper; the tests ensure that by declaring the fixture first.
    explicit Component(ProcessFixture& fixture) : m_object(new T()) {
        m_object->PrimaryUnknown()->AddRef();
        m_object->Initialize(static_cast<IUnknown*>(&fixture.host));
        m_object->SetProcess(fixture.process);
    }
    // Uninitialize comes before the last Release. Some tests have already called it themselves, so
    // a second call on the same component has to be harmless.
    ~Component() {
        m_object->Uninitialize();
        m_object->PrimaryUnknown()->Release();
    }
    T* operator->() const { return m_object; }
    T* get() const { return m_object; }

private:
    T* m_object;
};

// The transport the stack was given by the last SampleIO.1.
Z4_Transport* LastTransport(const FakeVideoStack& stack) {
    Z4_Transport* transport = nullptr;
    // The loop has no early exit, so a later match overwrites an earlier one and the newest
    // transport wins. The pointer is rebuilt from the second recorded argument.
    for (const FakeCall& call : stack.Calls())
        if (call.iface == QLatin1String("SampleIO") && call.slot == 1)
            transport = reinterpret_cast<Z4_Transport*>(call.args.at(1).value);
    // Still null if the stack saw no such call, so a channel must have been set up before this is
    // used.
    return transport;
}

// One table entry: the label shown on failure, the call to make with a media id, and the exact
// stack log expected when that id is present.
struct LookupRow {
    const char* slot;
    std::function<int(CXDSDevCapture*, uint64_t)> call;
    QStringList log;
};

// Runs the table once without a channel and once with channel 7. The rows of a pass share one
// component, so their order matters: the window 77 given in the row for slot 13 returns in the log
// for slot 23.
TEST(CaptureComponent, ChannelLookUpForwardsOnlyToAPresentId) {
    CaptionBlock captions;
    // The caption slot takes its id from this block, not from the row's argument. Both switches
    // keep their defaults here and give calls 4 and 3; the test for id zero turns both on and gets
    // 2 and 1.
    captions.mediaId = 7;
    const std::vector<LookupRow> rows = {
        {"7",
         [&](CXDSDevCapture* c, uint64_t) { return c->SetCaptions(&captions); },
         {"Captions.4(1)", "Captions.3(1)"}},
        {"13",
         [](CXDSDevCapture* c, uint64_t id) { return c->SetPreview(id, 77); },
         {"Engine.15(1,0)", "Engine.17(1,77)"}},
        {"14", [](CXDSDevCapture* c, uint64_t id) { return c->EndPreview(id); }, {"Engine.18(1)", "Engine.16(1)"}},
        {"17", [](CXDSDevCapture* c, uint64_t id) { return c->Snapshot(id); }, {"Snapshot.1(1,*,*)"}},
        {"19", [](CXDSDevCapture* c, uint64_t id) { return c->SetOptionValue(id, 5); }, {"Display.1(1,5)"}},
        {"20", [](CXDSDevCapture* c, uint64_t id) { return c->SetOptionSwitch(id, 1); }, {"Display.3(1,1)"}},
        {"21", [](CXDSDevCapture* c, uint64_t id) { return c->JoinVideoWall(id, 2, 3); }, {"VideoWall.3(1,2,3)"}},
        {"22", [](CXDSDevCapture* c, uint64_t id) { return c->LeaveVideoWall(id); }, {"VideoWall.4(1)"}},
        {"23",
         [](CXDSDevCapture* c, uint64_t id) { return c->SetPreviewFlag(id, 1); },
         // The window of slot 13 above stays the preview window.
         {"Engine.18(1)", "Engine.16(1)", "Engine.15(1,1)", "Engine.17(1,77)"}},
    };
    // Each pass builds a new fixture and component, so nothing from the pass without a channel
    // carries over into the one with it.
    for (bool present : {false, true}) {
        ProcessFixture fixture;
        Component<CXDSDevCapture> capture(fixture);
        // The result reads as a status, not a truth value: 1 means the id is absent and 0 means it
        // is present.
        EXPECT_EQ(capture->HasChannel(7), 1);
        if (present) {
            const VideoDesc desc = ComponentDesc(7);
            capture->SetChannelDesc(&desc);
            EXPECT_EQ(capture->HasChannel(7), 0);
        }
        for (const LookupRow& row : rows) {
            SCOPED_TRACE(std::string("slot ") + row.slot + (present ? " present" : " absent"));
            // Cleared before each call, so that a row is compared with its own stack calls and not
            // with those of set-up or of earlier rows.
            fixture.stack.ClearLog();
            EXPECT_EQ(row.call(capture.get(), 7), present ? 0 : 1);
            EXPECT_EQ(fixture.stack.Log(), present ? row.log : QStringList());
            // Another id never reaches the channel.
            if (row.slot != std::string("7")) {
                // Id 8 is absent in both passes, so the call must return 1 and leave the log empty
                // even while channel 7 exists. Slot 7 is left out because its lambda ignores the
                // id handed to it.
                fixture.stack.ClearLog();
                EXPECT_EQ(row.call(capture.get(), 8), 1);
                EXPECT_TRUE(fixture.stack.Log().isEmpty());
            }
        }
    }
}

// These slots select no channel by id. Without a channel each returns 1, raises an assertion and
// leaves the stack alone; with one, they act on it.
TEST(CaptureComponent, FirstChannelSlotsNeedAChannel) {
    ProcessFixture fixture;
    Component<CXDSDevCapture> capture(fixture);
    HostVideoDesc host;
    host.mask = vd::kSize;
    // The first value is the switch and the next seven are the region. With 1 in front, 10 to 70
    // appear in Region.1 after the channel number; the ninth value does not show up in the log.
    const int32_t nine[9] = {1, 10, 20, 30, 40, 50, 60, 70, 0};
    EXPECT_EQ(capture->QueryChannel(&host), 1);
    EXPECT_EQ(capture->SetRegion(nine), 1);
    EXPECT_EQ(capture->SetCodecValues(0, 1, 2), 1);
    EXPECT_EQ(Asserts(), QStringList({"xdsdevcapture: FALSE", "xdsdevcapture: FALSE", "xdsdevcapture: FALSE"}));
    EXPECT_TRUE(fixture.stack.Log().isEmpty());

    const VideoDesc desc = ComponentDesc(7);
    capture->SetChannelDesc(&desc);
    fixture.stack.ClearLog();
    EXPECT_EQ(capture->QueryChannel(&host), 0);
    EXPECT_EQ(host.width, 320);
    // Region on: the seven values reach the stack.
    EXPECT_EQ(capture->SetRegion(nine), 0);
    // A zero in front turns the region off: the log gets only Region.2(1), and the values 1 to 7
    // behind it are not passed on.
    const int32_t off[9] = {0, 1, 2, 3, 4, 5, 6, 7, 0};
    EXPECT_EQ(capture->SetRegion(off), 0);
    // The first argument does not pick the channel: 99 matches nothing here, yet the call succeeds
    // and the log shows channel 1 with 4 and 5.
    EXPECT_EQ(capture->SetCodecValues(99, 4, 5), 0);
    EXPECT_EQ(fixture.stack.Log(), QStringList({"Region.1(1,10,20,30,40,50,60,70)", "Region.2(1)", "Codecs.5(1,4,5)"}));
}

// An id of zero in the block is accepted although the only channel has id 7, and both caption
// calls go to that channel.
TEST(CaptureComponent, CaptionsOfIdZeroGoToTheFirstChannel) {
    ProcessFixture fixture;
    Component<CXDSDevCapture> capture(fixture);
    const VideoDesc desc = ComponentDesc(7);
    capture->SetChannelDesc(&desc);
    fixture.stack.ClearLog();
    CaptionBlock block;
    block.mediaId = 0;
    // The switches are set to -1 rather than 1 to turn a caption on.
    block.scrollOn = -1;
    block.scrollText1 = Bstr(QStringLiteral("moving"));
    block.titleOn = -1;
    block.titleText1 = Bstr(QStringLiteral("title"));
    EXPECT_EQ(capture->SetCaptions(&block), 0);
    // The order is part of the expectation: call 2 comes before call 1. The caption objects are
    // logged as *, so this does not compare their texts.
    EXPECT_EQ(fixture.stack.Log(), QStringList({"Captions.2(1,*)", "Captions.1(1,*)"}));
}

// Setting a description with another id does not add a second channel. Id 7 disappears, id 8 takes
// its place, and the events, the samples and the query must all carry the new id.
TEST(CaptureComponent, ANewIdReKeysTheChannelAndItReportsTheNewId) {
    ProcessFixture fixture;
    RecordingSink sink; // outlives the component, which holds it
    Component<CXDSDevCapture> capture(fixture);
    // Set before the first description, because a channel receives the sink when it is created and
    // a later one does not reach it.
    capture->SetSampleSink(&sink);
    const VideoDesc first = ComponentDesc(7);
    capture->SetChannelDesc(&first);
    fixture.host.Clear();
    fixture.stack.ClearLog();

    const VideoDesc second = ComponentDesc(8);
    EXPECT_EQ(capture->SetChannelDesc(&second), 0);
    EXPECT_EQ(capture->HasChannel(7), 1);
    EXPECT_EQ(capture->HasChannel(8), 0);
    // The old channel stops under its old id; the same manager goes on under the new one.
    EXPECT_EQ(
        fixture.host.Events(),
        QStringList({"/conf/mm/capture/video/stop mmid(00000000-00000007)", "/conf/mm/play/video/state mmid() mmid=7",
                     "/conf/mm/capture/video/start mmid() mmid=8", "/conf/mm/play/video/state video(play) mmid=8"}));
    // Only the first three calls are compared, which fixes the stop ahead of the new set-up and
    // leaves the rest of the set-up open.
    EXPECT_EQ(fixture.stack.Log().mid(0, 3), QStringList({"Engine.9(1)", "Engine.7(*)", "VideoDevices.3(2,\"Cam\")"}));

    Z4_Transport* transport = LastTransport(fixture.stack);
    ASSERT_NE(transport, nullptr);
    FakeSample sample(100);
    // The format code is a sum of the size code and a type value, the form in which the stack side
    // delivers samples in these tests.
    transport->OnSample(0, &sample, 3, MakeFormatCode(320, 240) + tarnwick::kTypeJpeg);
    ASSERT_EQ(sink.Calls().size(), 1u);
    // The sink gets the media id as two 32-bit halves, so id 8 arrives as low 8 and high 0. An id
    // fixed at the transport's creation under 7 would show up here.
    EXPECT_EQ(sink.Calls()[0].low, 8u);
    EXPECT_EQ(sink.Calls()[0].high, 0u);

    HostVideoDesc host;
    host.mask = vd::kMediaId;
    capture->QueryChannel(&host);
    EXPECT_EQ(host.mediaId, 8u);
}

// Both calls return 0 without a stack call or a host event. Only the null pointer raises an
// assertion; a description with id zero is passed over silently.
TEST(CaptureComponent, IdZeroWithoutAChannelDoesNothing) {
    ProcessFixture fixture;
    Component<CXDSDevCapture> capture(fixture);
    const VideoDesc desc = ComponentDesc(0);
    EXPECT_EQ(capture->SetChannelDesc(&desc), 0);
    EXPECT_EQ(capture->SetChannelDesc(nullptr), 0);
    EXPECT_TRUE(fixture.stack.Log().isEmpty());
    EXPECT_TRUE(fixture.host.Events().isEmpty());
    EXPECT_EQ(Asserts(), QStringList({"xdsdevcapture: pVideoDesc"}));
}

// The channel keeps the sink that was set when it was created. Replacing the component's sink
// afterwards leaves the existing channel delivering to the early one.
TEST(CaptureComponent, ALaterSinkDoesNotReachAnExistingChannel) {
    ProcessFixture fixture;
    RecordingSink early;
    RecordingSink late;
    Component<CXDSDevCapture> capture(fixture);
    capture->SetSampleSink(&early);
    const VideoDesc desc = ComponentDesc(7);
    capture->SetChannelDesc(&desc);
    capture->SetSampleSink(&late);
    FakeSample sample(100);
    LastTransport(fixture.stack)->OnSample(0, &sample, 1, MakeFormatCode(320, 240) + tarnwick::kTypeJpeg);
    EXPECT_EQ(early.Calls().size(), 1u);
    EXPECT_TRUE(late.Calls().empty());
}

// An unknown id gives 1, both on an empty component and beside another channel. The log and event
// lists hold the removal of 7 alone, so the failed attempt on 8 must leave no trace.
TEST(CaptureComponent, RemoveChannelStopsAndForgetsIt) {
    ProcessFixture fixture;
    Component<CXDSDevCapture> capture(fixture);
    EXPECT_EQ(capture->RemoveChannel(7), 1);
    const VideoDesc desc = ComponentDesc(7);
    capture->SetChannelDesc(&desc);
    fixture.stack.ClearLog();
    fixture.host.Clear();
    EXPECT_EQ(capture->RemoveChannel(8), 1);
    EXPECT_EQ(capture->RemoveChannel(7), 0);
    EXPECT_EQ(fixture.stack.Log(), QStringList({"Engine.9(1)"}));
    EXPECT_EQ(fixture.host.Events(), QStringList({"/conf/mm/capture/video/stop mmid(00000000-00000007)",
                                                  "/conf/mm/play/video/state mmid() mmid=7"}));
    EXPECT_EQ(capture->HasChannel(7), 1);
}

// The stack's failure does not change the return value: the join still gives 0, and the assertion
// is the only sign of it.
TEST(CaptureComponent, FailedVideoWallJoinIsReported) {
    ProcessFixture fixture;
    Component<CXDSDevCapture> capture(fixture);
    const VideoDesc desc = ComponentDesc(7);
    capture->SetChannelDesc(&desc);
    fixture.stack.SetResult(QStringLiteral("VideoWall.3"), 1);
    EXPECT_EQ(capture->JoinVideoWall(7, 1, 2), 0);
    EXPECT_EQ(Asserts(), QStringList({"capturemanager: false"}));
}

// One sample built with 12800 is delivered before both ticks. The first tick still reports 0 and
// the second reports 10, under an id whose high half is 2 and low half is 7.
TEST(CaptureComponent, TickReportsEachChannelsRate) {
    ProcessFixture fixture;
    RecordingReportSet report;
    fixture.process->m_pReportSet1 = &report;
    RecordingSink sink;
    Component<CXDSDevCapture> capture(fixture);
    capture->SetSampleSink(&sink);
    VideoDesc desc = ComponentDesc(0x200000007ull);
    capture->SetChannelDesc(&desc);
    FakeSample sample(12800);
    LastTransport(fixture.stack)->OnSample(0, &sample, 1, MakeFormatCode(320, 240) + tarnwick::kTypeJpeg);
    EXPECT_EQ(capture->Tick(), 0);
    EXPECT_EQ(capture->Tick(), 0);
    EXPECT_EQ(report.items, QStringList({"2:7=0", "2:7=10"}));
    // The report set is declared after the fixture and so is destroyed first. Without this reset
    // the process object would still hold a pointer to it when the fixture goes.
    fixture.process->m_pReportSet1.Reset();
}

// None of these calls takes an id. The recorder log must match exactly, while for the restart only
// the first call and the presence of Engine.23 with the description's size and rate are checked.
TEST(CaptureComponent, RecordingAndRestartReachEveryChannel) {
    ProcessFixture fixture;
    Component<CXDSDevCapture> capture(fixture);
    const VideoDesc desc = ComponentDesc(7);
    capture->SetChannelDesc(&desc);
    fixture.stack.ClearLog();
    EXPECT_EQ(capture->StartRecording(), 0);
    EXPECT_EQ(capture->StopRecording(), 0);
    EXPECT_EQ(fixture.stack.Log(), QStringList({"Recorder.5(1,0)", "Recorder.6(1)"}));
    fixture.stack.ClearLog();
    EXPECT_EQ(capture->RestartAll(), 0);
    // value(0) gives an empty string for an empty log, so a restart that did nothing fails the
    // comparison instead of reading past the end.
    EXPECT_EQ(fixture.stack.Log().value(0), QStringLiteral("Region.2(1)"));
    EXPECT_TRUE(fixture.stack.Log().contains(QStringLiteral("Engine.23(1,320,240,15,0)")));
}

TEST(CaptureComponent, UninitializeStopsTheChannelAndReleasesTheHost) {
    ProcessFixture fixture;
    RecordingSink sink;
    // Taken before the component exists, as the baseline for the one reference that Initialize
    // adds and Uninitialize must return.
    const int hostRefs = fixture.host.Refs();
    {
        Component<CXDSDevCapture> capture(fixture);
        EXPECT_EQ(fixture.host.Refs(), hostRefs + 1);
        capture->SetSampleSink(&sink);
        const VideoDesc desc = ComponentDesc(7);
        capture->SetChannelDesc(&desc);
        fixture.stack.ClearLog();
        // Called by hand so that the checks below see its effect while the component is still
        // alive. Channel, host reference and sink reference must be gone by then, not just after
        // the destructor.
        EXPECT_EQ(capture->Uninitialize(), 0);
        EXPECT_EQ(fixture.stack.Log(), QStringList({"Engine.9(1)"}));
        EXPECT_EQ(capture->HasChannel(7), 1);
        EXPECT_EQ(fixture.host.Refs(), hostRefs);
        EXPECT_EQ(sink.Refs(), 0);
    }
}

// COM requires that asking any interface of an object for IUnknown yields the same pointer, since
// callers compare objects that way. The test asks through each listed interface of both
// components.
TEST(Components, InterfacesShareOneIdentity) {
    ProcessFixture fixture;
    Component<CXDSDevCapture> capture(fixture);
    Component<CXDSRender> render(fixture);
    auto check = [](IUnknown* primary, std::initializer_list<IID> iids) {
        for (const IID& iid : iids) {
            IUnknown* part = nullptr;
            ASSERT_EQ(primary->QueryInterface(iid, reinterpret_cast<void**>(&part)), 0);
            IUnknown* identity = nullptr;
            ASSERT_EQ(part->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), 0);
            EXPECT_EQ(identity, primary);
            // Each successful QueryInterface added a reference, so both pointers are released;
            // otherwise the component would outlive its wrapper.
            identity->Release();
            part->Release();
        }
        // Starts as a non-null dummy so that the null check below proves the failed query wrote to
        // the pointer.
        IUnknown* none = reinterpret_cast<IUnknown*>(1);
        EXPECT_EQ(primary->QueryInterface(IID_IXReportSet, reinterpret_cast<void**>(&none)), E_NOINTERFACE);
        EXPECT_EQ(none, nullptr);
    };
    check(capture->PrimaryUnknown(), {IID_IXSampleCapture, IID_IXComponentBase, IID_IXApplication});
    check(render->PrimaryUnknown(), {IID_IXSampleRender, IID_IXComponentBase, IID_IXApplication});
}

// ---- Render component -----------------------------------------------------------------------------

struct RenderRow {
    const char* slot;
    std::function<int(CXDSRender*, uint64_t)> call;
    QStringList log;
};

// The same two passes as for capture, but here each row also takes its id from the argument, so id
// 10 is tried on all of them. Slot 18 succeeds with an empty log, as no sample has been pushed in
// this test.
TEST(RenderComponent, ChannelLookUpForwardsOnlyToAPresentId) {
    const std::vector<RenderRow> rows = {
        {"9", [](CXDSRender* r, uint64_t id) { return r->Snapshot(id); }, {"Snapshot.2(1,*,*)"}},
        {"13", [](CXDSRender* r, uint64_t id) { return r->SetOptionValue(id, 5); }, {"Display.2(1,5)"}},
        {"14", [](CXDSRender* r, uint64_t id) { return r->SetOptionSwitch(id, 1); }, {"Display.4(1,1)"}},
        {"15", [](CXDSRender* r, uint64_t id) { return r->JoinVideoWall(id, 2, 3); }, {"VideoWall.5(1,2,3)"}},
        {"16", [](CXDSRender* r, uint64_t id) { return r->LeaveVideoWall(id); }, {"VideoWall.6(1)"}},
        {"17",
         [](CXDSRender* r, uint64_t id) { return r->SetDisplayMode(id, 1); },
         {"Engine.22(1)", "Engine.20(1)", "Engine.19(1,335605761,1)", "Engine.21(1,100)"}},
        {"18", [](CXDSRender* r, uint64_t id) { return r->ApplyFormat(id); }, {}},
    };
    for (bool present : {false, true}) {
        ProcessFixture fixture;
        Component<CXDSRender> render(fixture);
        EXPECT_EQ(render->HasChannel(9), 1);
        if (present) {
            // The 100 given here comes back in Engine.21(1,100) when the row for slot 17 changes
            // the display mode.
            EXPECT_EQ(render->AddChannel(9, 100), 0);
            EXPECT_EQ(render->HasChannel(9), 0);
        }
        for (const RenderRow& row : rows) {
            SCOPED_TRACE(std::string("slot ") + row.slot + (present ? " present" : " absent"));
            fixture.stack.ClearLog();
            EXPECT_EQ(row.call(render.get(), 9), present ? 0 : 1);
            EXPECT_EQ(fixture.stack.Log(), present ? row.log : QStringList());
            fixture.stack.ClearLog();
            EXPECT_EQ(row.call(render.get(), 10), 1);
            EXPECT_TRUE(fixture.stack.Log().isEmpty());
        }
    }
}

// A second add under the same id reports success but opens nothing: the log and the events hold a
// single set-up.
TEST(RenderComponent, AddingAPresentIdChangesNothing) {
    ProcessFixture fixture;
    Component<CXDSRender> render(fixture);
    EXPECT_EQ(render->AddChannel(9, 100), 0);
    EXPECT_EQ(render->AddChannel(9, 200), 0);
    EXPECT_EQ(fixture.stack.Log(), QStringList({"Engine.8(*)", "Engine.19(1,335605761,0)", "Engine.21(1,100)"}));
    EXPECT_EQ(fixture.host.Events(), QStringList({"/conf/mm/play/video/open mmid(00000000-00000009)"}));
    fixture.stack.ClearLog();
    // Changing the mode issues Engine.21 again from the stored value. It still shows 100, which
    // proves that the 200 of the second add was not kept.
    render->SetDisplayMode(9, 0);
    EXPECT_TRUE(fixture.stack.Log().contains(QStringLiteral("Engine.21(1,100)")));
}

TEST(RenderComponent, PushSampleReachesTheChannelAndTickReportsIt) {
    ProcessFixture fixture;
    RecordingReportSet report;
    fixture.process->m_pReportSet1 = &report;
    Component<CXDSRender> render(fixture);
    render->AddChannel(9, 100);
    fixture.stack.ClearLog();
    FakeSample sample(12800);
    const int host = MakeFormatCode(320, 240) + 1;
    // The first sample only asks for its format.
    EXPECT_EQ(render->PushSample(9, sample.Unknown(), 3, host), 0);
    // The format has to be applied between the two samples: before this call a sample is accepted
    // with 0 but not forwarded, and after it SampleIO.2 is reached.
    EXPECT_EQ(render->ApplyFormat(9), 0);
    fixture.stack.ClearLog();
    EXPECT_EQ(render->PushSample(9, sample.Unknown(), 4, host), 0);
    EXPECT_EQ(render->PushSample(10, sample.Unknown(), 4, host), 1);
    // A single entry with 4 as its last value: the sample for the absent id 10 returned 1 and did
    // not reach the stack.
    EXPECT_EQ(fixture.stack.Log(), QStringList({"SampleIO.2(1,*,4)"}));
    render->Tick();
    render->Tick();
    EXPECT_EQ(report.items, QStringList({"0:9=0", "0:9=10"}));
    fixture.process->m_pReportSet1.Reset();
}

// Ids 9, 10 and 11 get the stack channels 1, 2 and 3, so removing id 10 shows up as Engine.10(2).
TEST(RenderComponent, RemoveAndUninitializeDestroyTheChannels) {
    ProcessFixture fixture;
    const int hostRefs = fixture.host.Refs();
    Component<CXDSRender> render(fixture);
    EXPECT_EQ(render->RemoveChannel(9), 1);
    render->AddChannel(9, 100);
    render->AddChannel(10, 100);
    render->AddChannel(11, 100);
    fixture.stack.ClearLog();
    EXPECT_EQ(render->RemoveChannel(10), 0);
    EXPECT_EQ(render->HasChannel(10), 1);
    EXPECT_EQ(render->StartRecording(), 0);
    EXPECT_EQ(render->ReconfigureAll(), 0);
    EXPECT_EQ(render->Uninitialize(), 0);
    // The filter keeps the destroy and recorder calls in order. Recording reaches the remaining
    // channels 1 and 3, and their destruction follows it, so ReconfigureAll in between must not
    // have destroyed any.
    EXPECT_EQ(fixture.stack.LogOf({"Engine.10", "Recorder."}),
              QStringList({"Engine.10(2)", "Recorder.7(1,0)", "Recorder.7(3,0)", "Engine.10(1)", "Engine.10(3)"}));
    EXPECT_EQ(render->HasChannel(9), 1);
    EXPECT_EQ(fixture.host.Refs(), hostRefs);
}

// ---- Threads ----------------------------------------------------------------------------------------

TEST(ComponentThreads, SamplesAndFormatChangesFromTwoThreads) {
    ProcessFixture fixture;
    Component<CXDSRender> render(fixture);
    render->AddChannel(9, 100);
    // Two sizes, so that a change of format keeps coming up while the other thread applies the
    // previous one.
    const int formats[2] = {MakeFormatCode(320, 240) + 1, MakeFormatCode(640, 480) + 1};
    std::atomic<bool> done{false};
    // Pushes 4000 samples and switches format after every seven, then raises the flag that lets
    // the worker leave its loop.
    std::thread host([&] {
        FakeSample sample(100);
        for (int i = 0; i < 4000; ++i)
            render->PushSample(9, sample.Unknown(), i, formats[(i / 7) % 2]);
        done = true;
    });
    std::thread worker([&] {
        while (!done)
            render->ApplyFormat(9);
    });
    // Both threads must have ended before the log is cleared and compared, or a late sample could
    // add an entry.
    host.join();
    worker.join();
    // Settled: the last format applied, samples of it go through.
    render->ApplyFormat(9);
    fixture.stack.ClearLog();
    FakeSample sample(100);
    // Repeats the format of the last pushed sample: 3999 / 7 is 571, which is odd, so it is the
    // 640 by 480 one. The other format would count as a change and not be forwarded.
    render->PushSample(9, sample.Unknown(), 1, formats[(3999 / 7) % 2]);
    EXPECT_EQ(fixture.stack.Log(), QStringList({"SampleIO.2(1,*,1)"}));
}

// A sink as a host makes one: on the heap, gone with its last reference.
class SelfDeletingSink final : public IXSampleEvent2 {
public:
    // The counters belong to the test and are passed as pointers, because their totals must
    // survive the many sinks that come and go.
    SelfDeletingSink(int expectedCode, std::atomic<int>* wrongCodes, std::atomic<int>* delivered)
        : m_expectedCode(expectedCode), m_wrongCodes(wrongCodes), m_delivered(delivered) {}
    HRESULT QueryInterface(const IID&, void** object) override {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    uint32_t AddRef() override { return uint32_t(++m_refs); }
    uint32_t Release() override {
        // The new count is copied to a local because the object may be deleted before the return,
        // after which its members must not be read.
        const int left = --m_refs;
        if (left == 0)
            delete this;
        return uint32_t(left);
    }
    HRESULT OnEvent(intptr_t, intptr_t, intptr_t, intptr_t) override { return 0; }
    // Compares each delivery with the code the sink was created for, and counts a mismatch instead
    // of failing, as this runs on the delivery thread.
    HRESULT OnSample(uint32_t, uint32_t, IUnknown*, int, int formatCode, int) override {
        if (formatCode != m_expectedCode)
            ++*m_wrongCodes;
        ++*m_delivered;
        return 0;
    }

private:
    // Starts at zero, so the creator holds no reference and the channel's first AddRef makes it
    // one. It is atomic because references may be taken and dropped on different threads.
    std::atomic<int> m_refs{0};
    int m_expectedCode;
    std::atomic<int>* m_wrongCodes;
    std::atomic<int>* m_delivered;
};

// Works on the capture manager directly, without the component, so that the sink can be swapped on
// a live channel while another thread delivers to it.
TEST(ComponentThreads, DeliveryWhileTheSinkAndSetUpChange) {
    ProcessFixture fixture;
    Held<CCaptureManager> channel(new CCaptureManager(7, fixture.process));
    const VideoDesc desc = ComponentDesc(7);
    // The description is set and applied once before the delivery thread starts, so that samples
    // meet a configured channel from the beginning.
    channel->SetDesc(desc);
    channel->ApplyDesc(false);
    const int stackCode = MakeFormatCode(320, 240) + tarnwick::kTypeJpeg;
    std::atomic<int> wrongCodes{0};
    std::atomic<int> delivered{0};
    std::atomic<bool> done{false};
    std::thread delivery([&] {
        FakeSample sample(100);
        while (!done)
            channel->OnSample(0, &sample, 1, stackCode);
    });
    // Each new sink replaces the last one, which goes with the channel's reference; the set-up
    // resets the host's format code meanwhile. Every hundred changes the loop waits for a delivery
    // to the sink just set, so the two threads overlap however the scheduler runs them; only
    // deliveries that stop for good end the wait without one.
    bool deliveriesGoOn = true;
    for (int i = 0; i < 3000 && deliveriesGoOn; ++i) {
        // Every fifth round sets no sink, so deliveries also meet the change to null and back.
        const bool withSink = i % 5 != 4;
        // The sink expects the host form of the code while the thread delivers the stack form, so
        // a sample passed on without a valid conversion counts as wrong.
        channel->SetSampleSink(withSink ? new SelfDeletingSink(StackCodeToHost(stackCode), &wrongCodes, &delivered)
                                        : nullptr);
        if (i % 50 == 0)
            channel->ApplyDesc(true);
        if (withSink && i % 100 == 0) {
            // Read after the new sink is set, so the wait needs the total to rise from here on.
            // With rounds 0, 100 and so on up to 2900 there are at most 30 such waits.
            const int before = delivered.load();
            deliveriesGoOn = testsupport::waitUntil([&] { return delivered.load() > before; }, 30000);
        }
    }
    // Set however the loop ended, since the join below would otherwise wait forever on a thread
    // that is still delivering.
    done = true;
    delivery.join();
    // A full run ends on round 2999, which already set null. A wait that timed out leaves its sink
    // in place, and this call drops it.
    channel->SetSampleSink(nullptr);
    EXPECT_TRUE(deliveriesGoOn) << "no sample reached a sink within 30 s after " << delivered.load() << " deliveries";
    EXPECT_EQ(wrongCodes.load(), 0);
    // Without at least one delivery, the zero count of wrong codes would prove nothing.
    EXPECT_GT(delivered.load(), 0);
}

// Applies descriptions on one thread while the host side queries on another. Each answer must be a
// whole description, old or new, and not a mixture.
TEST(ComponentThreads, QueryFromTheHostDuringApplies) {
    ProcessFixture fixture;
    Component<CXDSDevCapture> capture(fixture);
    const VideoDesc first = ComponentDesc(7, QStringLiteral("CamA"));
    capture->SetChannelDesc(&first);
    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (int i = 0; i < 2000; ++i) {
            // The id stays 7, so the channel is not re-keyed, and only the device name alternates:
            // CamB in round 0, CamA in round 1.
            const VideoDesc desc = ComponentDesc(7, i % 2 ? QStringLiteral("CamA") : QStringLiteral("CamB"));
            capture->SetChannelDesc(&desc);
        }
        done = true;
    });
    int queries = 0;
    // Tests the flag after the body, so at least one query runs even if the worker finishes first.
    do {
        HostVideoDesc host;
        host.mask = vd::kDeviceName | vd::kSize | vd::kQueryProperty;
        ASSERT_EQ(capture->QueryChannel(&host), 0);
        const QString name = TakeBstr(host.deviceName);
        // Both names differ only in their last letter and no third one is ever set, so any other
        // text means the query read a name while it was being replaced.
        ASSERT_TRUE(name == QLatin1String("CamA") || name == QLatin1String("CamB")) << name.toStdString();
        ASSERT_EQ(host.width, 320);
        ++queries;
    } while (!done);
    worker.join();
    EXPECT_GT(queries, 0);
}

} // namespace
