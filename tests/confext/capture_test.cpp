// The capture channel on the recording video stack: the exact stack calls of each apply, the
// events it raises and the samples it hands to the host.

#include "confext/capture_manager.h"
#include "confext/report_infor.h"
#include "confext/utility.h"
#include "manager_fixture.h"
#include "platform/messages.h"

#include <QCoreApplication>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>

using namespace manager_test;
using platform::com::Bstr;

namespace {

constexpr uint64_t kId = 7;
// Events name the channel in two forms. The capture stop, the picture and the pause repeated by a
// restart carry this two-part text, while the others carry the plain 7.
const QString kIdText = QStringLiteral("00000000-00000007");

// The mask tells which fields count. By default every bit is set; the file tests pass a narrower
// mask so that the remaining fields are not taken as given.
VideoDesc DeviceDesc(uint64_t mask = ~uint64_t(0)) {
    VideoDesc d;
    d.mask = mask;
    d.deviceName = Bstr(QStringLiteral("Cam"));
    d.width = 320;
    d.height = 240;
    d.frameRate = 15;
    d.bitRate = 256;
    d.codecIndex = 2;
    d.mediaId = kId;
    d.playingFlag = 1;
    return d;
}

// What a full set-up of a device channel sends, without the preview.
QStringList FullReconfigure(int channel, int width = 320, int height = 240) {
    // The order matters, since the tests compare whole logs. A star stands for an argument the log
    // does not spell out, such as the transport pointer of SampleIO.1. The first argument of
    // Codecs.2 is a fixed 1 and does not follow the channel, so a set-up of channel 2 still
    // expects Codecs.2(1,*).
    const QString c = QString::number(channel);
    return {QStringLiteral("Region.2(%1)").arg(c),
            QStringLiteral("Captions.4(%1)").arg(c),
            QStringLiteral("Captions.3(%1)").arg(c),
            QStringLiteral("Engine.18(%1)").arg(c),
            QStringLiteral("Engine.16(%1)").arg(c),
            QStringLiteral("Engine.30(%1)").arg(c),
            QStringLiteral("Engine.26(%1)").arg(c),
            QStringLiteral("Engine.24(%1)").arg(c),
            QStringLiteral("Engine.23(%1,%2,%3,15,0)").arg(c).arg(width).arg(height),
            QStringLiteral("Engine.25(%1)").arg(c),
            QStringLiteral("SampleIO.1(%1,*)").arg(c),
            QStringLiteral("Codecs.2(1,*)"),
            QStringLiteral("Codecs.3(%1,*)").arg(c),
            QStringLiteral("Engine.29(%1)").arg(c)};
}

// A camera set-up raises these two in this order; a file whose picture comes from the camera
// raises them after its own events.
const QStringList kDeviceStarted = {QStringLiteral("/conf/mm/capture/video/start mmid() mmid=7"),
                                    QStringLiteral("/conf/mm/play/video/state video(play) mmid=7")};

class CaptureTest : public ::testing::Test {
protected:
    // Brings the camera up as channel 1 and then empties both logs, so a test sees only the calls
    // and events of its own steps.
    void StartDevice(VideoDesc desc = DeviceDesc()) {
        channel->SetDesc(desc);
        channel->ApplyDesc(false);
        fixture.stack.ClearLog();
        fixture.host.Clear();
    }
    // A file channel (1) with the streams given; the camera (2) only when the file has no video.
    void StartFile(bool hasVideo, bool hasAudio, int64_t length = 60000) {
        // The handlers must be in place before ApplyDesc, which asks the player for the streams
        // and the length while it opens the file. They copy the arguments because they stay
        // installed after this function has returned.
        fixture.stack.SetHandler(QStringLiteral("FilePlayer.6"), [=](const FakeCall& call) -> intptr_t {
            *call.Out<uint8_t>(1) = hasVideo;
            *call.Out<uint8_t>(2) = hasAudio;
            return 0;
        });
        fixture.stack.SetHandler(QStringLiteral("FilePlayer.8"), [=](const FakeCall& call) -> intptr_t {
            *call.Out<int64_t>(1) = length;
            return 0;
        });
        channel->SetDesc(FileDesc());
        channel->ApplyDesc(false);
    }
    // The camera name and the size stay in the mask of a file description, because a file without
    // video still opens that camera and sets it up with them.
    static VideoDesc FileDesc() {
        VideoDesc d = DeviceDesc(vd::kFileMode | vd::kFilePath | vd::kDeviceName | vd::kSize | vd::kFrameRate |
                                 vd::kBitRate | vd::kCodecIndex | vd::kMediaId);
        d.fileMode = 1;
        d.filePath = Bstr(QStringLiteral("/media/a.avi"));
        return d;
    }

    ProcessFixture fixture;
    // Declared after the fixture, so it is destroyed first, while the process it was given still
    // exists.
    Held<CCaptureManager> channel{new CCaptureManager(kId, fixture.process)};
};

TEST_F(CaptureTest, FirstApplyOpensTheDeviceAndSetsItUpInOrder) {
    // This flag is what brings the two preview calls into the set-up; the tests that leave it
    // alone expect none.
    fixture.process->m_bCaptureChannelOpen = true;
    // 0x1234 is the 4660 that Engine.17 shows in the expected log. The log is cleared afterwards
    // so that only the calls of the apply are compared.
    channel->SetPreview(0x1234);
    fixture.stack.ClearLog();
    int32_t bitRate = 0;
    // Out gives the address of the block the channel passes, so the handler can also read from it.
    // memcpy takes the value at a byte offset without relying on alignment.
    fixture.stack.SetHandler(QStringLiteral("Codecs.3"), [&](const FakeCall& call) -> intptr_t {
        std::memcpy(&bitRate, call.Out<uint8_t>(1) + kCodecRecordBitRateOffset, sizeof bitRate);
        return 0;
    });

    channel->SetDesc(DeviceDesc());
    channel->ApplyDesc(false);

    QStringList expected = {QStringLiteral("Engine.7(*)"), QStringLiteral("VideoDevices.3(1,\"Cam\")")};
    // Engine.25 sits at index 9 and SampleIO.1 at 10, so inserting at 10 and 11 puts the preview
    // between the two.
    QStringList setup = FullReconfigure(1);
    // With the capture window open the preview follows the start of the capture.
    setup.insert(10, QStringLiteral("Engine.15(1,0)"));
    setup.insert(11, QStringLiteral("Engine.17(1,4660)"));
    expected += setup;
    EXPECT_EQ(fixture.stack.Log(), expected);
    EXPECT_EQ(fixture.host.Events(), kDeviceStarted);
    EXPECT_EQ(bitRate, 256);
    EXPECT_EQ(channel->PlayState(), 0);
    EXPECT_EQ(channel->CaptureChannel(), 1);
    // The stack delivers to the channel itself.
    for (const FakeCall& call : fixture.stack.Calls()) {
        // The cast to Z4_Transport comes before the conversion to a number, because a base class
        // may lie at another address than the object itself.
        if (call.iface == QLatin1String("SampleIO")) {
            EXPECT_EQ(call.args.at(1).value, reinterpret_cast<intptr_t>(static_cast<Z4_Transport*>(channel.get())));
        }
    }
}

TEST_F(CaptureTest, FailedDeviceOpenReportsTheStop) {
    // A nonzero result counts as a failed open. Engine.5 follows, none of the set-up calls are
    // made, and the host hears a stop although no start was raised.
    fixture.stack.SetResult(QStringLiteral("VideoDevices.3"), 1);
    channel->SetDesc(DeviceDesc());
    channel->ApplyDesc(false);
    EXPECT_EQ(fixture.stack.Log(), QStringList({"Engine.7(*)", "VideoDevices.3(1,\"Cam\")", "Engine.5()"}));
    EXPECT_EQ(fixture.host.Events(), QStringList({"/conf/mm/capture/video/stop mmid(" + kIdText + ")"}));
}

// Each change sets its own mask and the fields that go with it. The rows use the comma operator to
// keep several assignments in one statement.
struct MaskCase {
    const char* name;
    std::function<void(VideoDesc&)> change;
    QStringList log;
    QStringList events;
};

// Every row starts from a fresh camera channel, so no row depends on another. An equal value sends
// nothing, and a size or bit rate change repeats the whole set-up on the same channel, without
// opening the device again.
TEST(CaptureMaskTable, EachChangeDoesOnlyWhatItsBitsAsk) {
    const std::vector<MaskCase> cases = {
        {"equal device play state", [](VideoDesc& d) { d.mask = vd::kDevicePlayState, d.devicePlayState = 0; }, {}, {}},
        {"device paused",
         [](VideoDesc& d) { d.mask = vd::kDevicePlayState, d.devicePlayState = 1; },
         {"Engine.26(1)"},
         {"/conf/mm/play/video/state video(pause) mmid=7"}},
        {"play state wins over a size change",
         [](VideoDesc& d) { d.mask = vd::kDevicePlayState | vd::kSize, d.devicePlayState = 1, d.width = 640; },
         {"Engine.26(1)"},
         {"/conf/mm/play/video/state video(pause) mmid=7"}},
        {"device property only",
         [](VideoDesc& d) { d.mask = vd::kDeviceProperty, d.deviceProperty = 5; },
         {"VideoDevices.17(1,5)"},
         {}},
        {"a bit that needs nothing", [](VideoDesc& d) { d.mask = vd::kValueM, d.valueM = 9; }, {}, {}},
        {"size: full reconfigure", [](VideoDesc& d) { d.mask = vd::kSize, d.width = 640, d.height = 480; },
         FullReconfigure(1, 640, 480), kDeviceStarted},
        {"bit rate: full reconfigure", [](VideoDesc& d) { d.mask = vd::kBitRate, d.bitRate = 512; }, FullReconfigure(1),
         kDeviceStarted},
        {"audio device by name",
         [](VideoDesc& d) {
             // The name is looked up by index. AudioDevices.1 reports two devices, index 0 is Mic
             // A and index 1 is Mic B, so both are read and index 1 is set for channel 1 through
             // AudioDevices.4.
             d.mask = vd::kAudioDeviceName | vd::kAudioDeviceKind, d.audioDeviceKind = 0;
             d.audioDeviceName = Bstr(QStringLiteral("Mic B"));
         },
         {"AudioDevices.1()", "AudioDevices.2(0,*,200)", "AudioDevices.2(1,*,200)", "AudioDevices.4(1,1)"},
         {}},
        {"second audio device kind",
         [](VideoDesc& d) {
             // Kind 1 is set through AudioDevices.3 instead. Mic A matches at index 0, so the
             // search ends there and index 1 is never read.
             d.mask = vd::kAudioDeviceName | vd::kAudioDeviceKind, d.audioDeviceKind = 1;
             d.audioDeviceName = Bstr(QStringLiteral("Mic A"));
         },
         {"AudioDevices.1()", "AudioDevices.2(0,*,200)", "AudioDevices.3(1,0)"},
         {}},
    };
    for (const MaskCase& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessFixture fixture;
        Held<CCaptureManager> channel(new CCaptureManager(kId, fixture.process));
        fixture.stack.SetResult(QStringLiteral("AudioDevices.1"), 2);
        fixture.stack.SetHandler(QStringLiteral("AudioDevices.2"), [](const FakeCall& call) -> intptr_t {
            const char16_t* name = call.args.at(0).value == 0 ? u"Mic A" : u"Mic B";
            // Six units are five characters and the terminating zero.
            std::memcpy(call.Out<char16_t>(1), name, 6 * sizeof(char16_t));
            return 0;
        });
        channel->SetDesc(DeviceDesc());
        channel->ApplyDesc(false);
        fixture.stack.ClearLog();
        fixture.host.Clear();

        // The change starts from an empty description, so whatever its mask leaves out must come
        // from the description applied before.
        VideoDesc change;
        change.mediaId = kId;
        c.change(change);
        channel->SetDesc(change);
        channel->ApplyDesc(false);
        EXPECT_EQ(fixture.stack.Log(), c.log);
        EXPECT_EQ(fixture.host.Events(), c.events);
    }
}

TEST_F(CaptureTest, NewDeviceNameReplacesTheChannel) {
    // Channel 1 must be closed with Engine.9 before the new device is opened, and the new one gets
    // number 2. The change carries only the name, so the 320 by 240 picture, the rate of 15 and
    // the id in the events are those of the first description.
    StartDevice();
    VideoDesc change;
    change.mask = vd::kDeviceName;
    change.deviceName = Bstr(QStringLiteral("Cam2"));
    channel->SetDesc(change);
    channel->ApplyDesc(false);
    QStringList expected = {"Engine.9(1)", "Engine.7(*)", "VideoDevices.3(2,\"Cam2\")"};
    expected += FullReconfigure(2);
    EXPECT_EQ(fixture.stack.Log(), expected);
    EXPECT_EQ(fixture.host.Events(), kDeviceStarted);
}

struct FileCase {
    bool video;
    bool audio;
    const char* type;
    const char* state;
};

// The two stream flags give four combinations. The audio flag affects only the reported type,
// while the video flag also decides where the picture comes from.
TEST(CaptureFileTable, FileStreamsDecideTypeAndPicture) {
    const std::vector<FileCase> cases = {
        {true, true, "audiovideo", "play"},
        {true, false, "onlyvideo", "play"},
        {false, true, "onlyaudio", "play"},
        {false, false, "nosupport", "close"},
    };
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.type);
        ProcessFixture fixture;
        Held<CCaptureManager> channel(new CCaptureManager(kId, fixture.process));
        // Capturing by reference is fine here, since the row outlives the fixture that holds the
        // handler.
        fixture.stack.SetHandler(QStringLiteral("FilePlayer.6"), [&](const FakeCall& call) -> intptr_t {
            *call.Out<uint8_t>(1) = c.video;
            *call.Out<uint8_t>(2) = c.audio;
            return 0;
        });
        fixture.stack.SetHandler(QStringLiteral("FilePlayer.8"), [](const FakeCall& call) -> intptr_t {
            *call.Out<int64_t>(1) = 60000;
            return 0;
        });
        VideoDesc desc = DeviceDesc(vd::kFileMode | vd::kFilePath | vd::kDeviceName | vd::kSize | vd::kFrameRate |
                                    vd::kBitRate | vd::kCodecIndex | vd::kMediaId);
        desc.fileMode = 1;
        desc.filePath = Bstr(QStringLiteral("/media/a.avi"));
        channel->SetDesc(desc);
        channel->ApplyDesc(false);

        // The file is opened and started before its streams and length are asked for, and the
        // position is then set to 0. These calls are the same for all four rows; the rows differ
        // only in what follows.
        QStringList expected = {"Engine.7(*)",       "Region.2(1)",
                                "Captions.4(1)",     "Captions.3(1)",
                                "Engine.18(1)",      "Engine.16(1)",
                                "Engine.30(1)",      "FilePlayer.4(1)",
                                "FilePlayer.2(1)",   "FilePlayer.1(1,\"/media/a.avi\",320,240,15,1,0,*)",
                                "FilePlayer.3(1)",   "FilePlayer.6(1,*,*)",
                                "FilePlayer.8(1,*)", "FilePlayer.9(1,0)"};
        // The type and the state come first, then the length, the start and the playing state. The
        // unsupported row reports close and still raises the last three.
        QStringList events = {QStringLiteral("/conf/mm/file/type filetype(%1) mmid=7").arg(c.type),
                              QStringLiteral("/conf/mm/play/file/state state(%1) mmid=7").arg(c.state),
                              "/conf/mm/capture/filelength filelength(60000) mmid=7",
                              "/conf/mm/capture/video/start mmid() mmid=7",
                              "/conf/mm/play/file/state video(play) mmid=7"};
        if (c.video) {
            // The file supplies the picture itself, so the samples and the codec are connected to
            // channel 1. No camera is opened, which CaptureChannel reports as -1.
            expected += QStringList{"SampleIO.1(1,*)", "Codecs.2(1,*)", "Codecs.3(1,*)", "Engine.29(1)"};
            EXPECT_EQ(channel->CaptureChannel(), -1);
        } else {
            // The camera keeps supplying the picture while the file's audio plays.
            expected += QStringList{"Engine.7(*)", "VideoDevices.3(2,\"Cam\")"};
            // The camera becomes channel 2, since the file already holds 1. Its set-up and its two
            // events come after those of the file.
            expected += FullReconfigure(2);
            events += kDeviceStarted;
            EXPECT_EQ(channel->CaptureChannel(), 2);
        }
        EXPECT_EQ(fixture.stack.Log(), expected);
        EXPECT_EQ(fixture.host.Events(), events);
        // The type is read back from the stored description and the length from the current one.
        EXPECT_EQ(channel->StoredDesc().fileType.toQString(), QString::fromLatin1(c.type));
        EXPECT_EQ(channel->CurrentDesc().fileLength, 60000u);
    }
}

// A file without video is used because it gives both channels: the file on 1 and the camera on 2.
TEST_F(CaptureTest, StopClosesBothChannelsWithTheirEvents) {
    FakeAudioTerminal terminal;
    fixture.process->m_pIAudioTerm = &terminal;
    fixture.process->m_bFileAudioStarted = true;
    StartFile(false, true);
    fixture.stack.ClearLog();
    fixture.host.Clear();

    channel->Stop();
    // The camera channel closes before the file channel, and the events keep that order: the
    // capture stop, the picture's state, then the file's state.
    EXPECT_EQ(fixture.stack.Log(), QStringList({"Engine.9(2)", "Engine.9(1)"}));
    EXPECT_EQ(fixture.host.Events(),
              QStringList({"/conf/mm/capture/video/stop mmid(" + kIdText + ")",
                           "/conf/mm/play/video/state mmid() mmid=7", "/conf/mm/play/file/state mmid() mmid=7"}));
    // Stopping also ends the file's audio: the terminal gets slot 24 and the process flag goes
    // back to false.
    EXPECT_EQ(terminal.Log(), QStringList({"Terminal.24()"}));
    EXPECT_FALSE(fixture.process->m_bFileAudioStarted.load());
    EXPECT_EQ(channel->CaptureChannel(), -1);
    EXPECT_EQ(channel->FileChannel(), -1);

    // Nothing left to stop.
    fixture.stack.ClearLog();
    // With both channels at -1 a second Stop must not reach the stack, or it would close channel
    // numbers that are no longer held.
    channel->Stop();
    EXPECT_TRUE(fixture.stack.Log().isEmpty());
    // The terminal is a local that is destroyed before the fixture, so the process must let go of
    // the pointer first.
    fixture.process->m_pIAudioTerm = nullptr;
}

TEST_F(CaptureTest, FilePlayStatesDriveThePlayerAndTheFileAudio) {
    // A null text marks a row that must cause nothing at all: no stack call, no event and no
    // terminal call.
    struct Row {
        int state;
        QStringList log;
        const char* text;
        const char* terminal;
    };
    // The file starts out stopped (2): each row moves on from the one before.
    const std::vector<Row> rows = {
        {2, {}, nullptr, nullptr},
        {0, {"FilePlayer.3(1)"}, "play", "Terminal.23()"},
        {1, {"FilePlayer.5(1)"}, "pause", "Terminal.24()"},
        {2, {"FilePlayer.9(1,0)", "FilePlayer.5(1)"}, "stop", "Terminal.24()"},
        {3, {"FilePlayer.4(1)"}, "close", "Terminal.24()"},
    };
    FakeAudioTerminal terminal;
    fixture.process->m_pIAudioTerm = &terminal;
    StartFile(true, true);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.state);
        fixture.stack.ClearLog();
        fixture.host.Clear();
        terminal.ClearLog();
        // Set again for each row so that the check at the end shows what this row did to the flag.
        fixture.process->m_bFileAudioStarted = true;
        VideoDesc change;
        change.mask = vd::kFilePlayState;
        change.filePlayState = row.state;
        channel->SetDesc(change);
        channel->ApplyDesc(false);
        EXPECT_EQ(fixture.stack.Log(), row.log);
        if (row.text) {
            EXPECT_EQ(fixture.host.Events(),
                      QStringList({QStringLiteral("/conf/mm/play/file/state video(%1) mmid=7").arg(row.text)}));
            EXPECT_EQ(terminal.Log(), QStringList({row.terminal}));
            // The mirror follows every state that was really applied.
            EXPECT_EQ(channel->CurrentDesc().fileStateMirror, row.state);
        } else {
            EXPECT_TRUE(fixture.host.Events().isEmpty());
            EXPECT_TRUE(terminal.Log().isEmpty());
        }
        // Only close clears the flag. Pause and stop silence the terminal but leave the flag set.
        EXPECT_EQ(fixture.process->m_bFileAudioStarted.load(), row.state != 3);
    }
    fixture.process->m_pIAudioTerm = nullptr;
}

TEST_F(CaptureTest, SamplesBeforeASinkAreDroppedUncounted) {
    StartDevice();
    FakeSample sample(12800);
    // A format code is the code of the size plus the type.
    const int stackCode = MakeFormatCode(320, 240) + tarnwick::kTypeJpeg;
    Z4_Transport* transport = channel.get();
    EXPECT_EQ(transport->OnSample(0, &sample, 5, stackCode), 0);
    // One read is not enough: it closes the running second and returns the average without it.
    // Bytes that had been counted would only show in the second read.
    EXPECT_EQ(channel->AverageKbps(), 0);
    EXPECT_EQ(channel->AverageKbps(), 0);

    RecordingSink sink;
    channel->SetSampleSink(&sink);
    EXPECT_EQ(transport->OnSample(0, &sample, 5, stackCode), 0);
    EXPECT_EQ(channel->AverageKbps(), 0);
    // 12800 bytes in one second of ten: 10 kbit/s.
    EXPECT_EQ(channel->AverageKbps(), 10);

    ASSERT_EQ(sink.Calls().size(), 1u);
    const SinkCall call = sink.Calls().front();
    // The 64-bit id reaches the sink in two halves, so 7 arrives as low 7 and high 0.
    EXPECT_EQ(call.low, 7u);
    EXPECT_EQ(call.high, 0u);
    // The casts name one particular base. A COM object can have several IUnknown bases at
    // different addresses, and the comparison is by address.
    EXPECT_EQ(call.sample, static_cast<IUnknown*>(static_cast<platform::dshow::IMediaSample*>(&sample)));
    EXPECT_EQ(call.value, 5);
    EXPECT_EQ(call.formatCode, StackCodeToHost(stackCode));
    EXPECT_EQ(call.one, 1);
    // The sink held no reference past the call.
    channel->SetSampleSink(nullptr);
    // The sink is a local, so a reference still held after SetSampleSink(nullptr) would point to a
    // destroyed object.
    EXPECT_EQ(sink.Refs(), 0);
}

TEST_F(CaptureTest, HostFormatCodeIsTakenOncePerSetUp) {
    StartDevice();
    RecordingSink sink;
    channel->SetSampleSink(&sink);
    FakeSample sample(100);
    const int first = MakeFormatCode(320, 240) + tarnwick::kTypeJpeg;
    const int second = MakeFormatCode(640, 480) + tarnwick::kTypeJpeg;
    // The first sample after a set-up fixes the code for the host. The second sample already has
    // the 640 by 480 code but is still reported as 320 by 240.
    channel->OnSample(0, &sample, 1, first);
    channel->OnSample(0, &sample, 1, second);
    // Applying with true repeats the set-up without a new description, and that lets the next
    // sample fix the code anew.
    channel->ApplyDesc(true);
    channel->OnSample(0, &sample, 1, second);
    const auto calls = sink.Calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].formatCode, StackCodeToHost(first));
    EXPECT_EQ(calls[1].formatCode, StackCodeToHost(first));
    EXPECT_EQ(calls[2].formatCode, StackCodeToHost(second));
    channel->SetSampleSink(nullptr);
}

TEST(CaptureStatRingTest, AverageCoversTheLastTenClosedSeconds) {
    CaptureStatRing ring;
    // 12800 bytes are 102400 bits; spread over ten seconds that is 10240 bits per second, or 10
    // when divided by 1024.
    ring.Add(12800, 1);
    EXPECT_EQ(ring.AverageKbps(), 0); // closes the first second
    // Each read closes one second. Reads 2 to 11 still find the first second among the ten slots;
    // read 11 then overwrites it, so the twelfth gives 0.
    for (int second = 2; second <= 11; ++second)
        EXPECT_EQ(ring.AverageKbps(), 10) << second;
    // The eleventh tick overwrote the first second.
    EXPECT_EQ(ring.AverageKbps(), 0);
    // All ten additions fall into the same open second: 1280000 bytes are 10240000 bits, a tenth
    // of that is 1024000, and divided by 1024 it gives 1000.
    for (int i = 0; i < 10; ++i)
        ring.Add(128000, 0);
    // This read only closes the second just filled; its result does not matter.
    ring.AverageKbps();
    EXPECT_EQ(ring.AverageKbps(), 1000);
}

// Records the number and the lParam of each message in order of arrival, which lets a test compare
// values after several have been posted.
class PositionReceiver : public platform::MessageObject {
public:
    intptr_t onMessage(platform::Message& message) override {
        received.emplace_back(message.msg, message.lParam);
        return 0;
    }
    std::vector<std::pair<uint32_t, intptr_t>> received;
};

TEST_F(CaptureTest, FilePositionTravelsAsAValue) {
    PositionReceiver receiver;
    // The window handle is the address of the receiver as a QObject. The cast to that base comes
    // first, because its address may differ from that of the whole object.
    fixture.process->m_hAudioReportWnd = reinterpret_cast<intptr_t>(static_cast<QObject*>(&receiver));
    StartFile(true, true, 60000);
    int64_t position = 30000;
    // The position is captured by reference, so each report reads the value it has at that moment.
    fixture.stack.SetHandler(QStringLiteral("FilePlayer.10"), [&](const FakeCall& call) -> intptr_t {
        *call.Out<int64_t>(1) = position;
        return 0;
    });
    channel->ReportPosition();
    position = 45000;
    channel->ReportPosition();
    // Both reports are read after the second one was taken: each keeps its own value.
    QCoreApplication::sendPostedEvents(&receiver);
    const uint32_t msg = ReportMessage(palvoro::kReportFilePlayPosition);
    ASSERT_EQ(receiver.received.size(), 2u);
    // The message carries the raw position in lParam, not a pointer to it; a pointer to shared
    // storage would show 45000 in both.
    EXPECT_EQ(receiver.received[0], std::make_pair(msg, intptr_t(30000)));
    EXPECT_EQ(receiver.received[1], std::make_pair(msg, intptr_t(45000)));
    // The descriptions keep the position as a percentage of the length: 45000 of 60000 is 75.
    EXPECT_EQ(channel->CurrentDesc().playPosition, 75);
    EXPECT_EQ(channel->StoredDesc().playPosition, 75);
}

TEST_F(CaptureTest, PositionOfAFileWithoutLengthIsNotReported) {
    PositionReceiver receiver;
    fixture.process->m_hAudioReportWnd = reinterpret_cast<intptr_t>(static_cast<QObject*>(&receiver));
    // The percentage needs the length as its divisor, so a length of 0 leaves nothing to work out
    // and no message is posted.
    StartFile(true, true, 0);
    fixture.stack.SetHandler(QStringLiteral("FilePlayer.10"), [](const FakeCall& call) -> intptr_t {
        *call.Out<int64_t>(1) = 1000;
        return 0;
    });
    channel->ReportPosition();
    QCoreApplication::sendPostedEvents(&receiver);
    EXPECT_TRUE(receiver.received.empty());

    // A camera channel has no position at all.
    ProcessFixture other;
    Held<CCaptureManager> camera(new CCaptureManager(kId, other.process));
    // The second process reports to the same receiver, so a message from the camera would show up
    // in the same list.
    other.process->m_hAudioReportWnd = fixture.process->m_hAudioReportWnd.load();
    camera->SetDesc(DeviceDesc());
    camera->ApplyDesc(false);
    other.stack.ClearLog();
    camera->ReportPosition();
    QCoreApplication::sendPostedEvents(&receiver);
    EXPECT_TRUE(receiver.received.empty());
    // The camera channel does not even ask the player for a position.
    EXPECT_TRUE(other.stack.Log().isEmpty());
}

TEST_F(CaptureTest, RestartOfAPausedCameraReportsThePause) {
    StartDevice();
    VideoDesc pause;
    pause.mask = vd::kDevicePlayState;
    pause.devicePlayState = 1;
    channel->SetDesc(pause);
    channel->ApplyDesc(false);
    // After this change the last description given says nothing about the play state. The pause
    // that the restart repeats must therefore come from the one before it.
    VideoDesc property;
    property.mask = vd::kDeviceProperty;
    channel->SetDesc(property);
    channel->ApplyDesc(false);
    fixture.stack.ClearLog();
    fixture.host.Clear();

    // The restart sets the camera up running; the host had it paused, so it is paused again.
    channel->Restart();
    QStringList expected = FullReconfigure(1);
    // The set-up itself sends Engine.26 as its seventh call; this extra one at the end is the
    // pause.
    expected << "Engine.26(1)";
    EXPECT_EQ(fixture.stack.Log(), expected);
    QStringList events = kDeviceStarted;
    // The start and play events still come first, so the host sees the camera start and then
    // pause. This pause carries the two-part id, unlike a pause the host asks for itself.
    events << "/conf/mm/play/video/state video(pause) mmid=" + kIdText;
    EXPECT_EQ(fixture.host.Events(), events);
    EXPECT_EQ(channel->PlayState(), 1);

    // A camera the host left playing just restarts.
    fixture.stack.ClearLog();
    fixture.host.Clear();
    VideoDesc play;
    play.mask = vd::kDevicePlayState;
    // The host's play replaces the remembered pause. The property change follows again, so the two
    // halves of the test differ only in the play state.
    play.devicePlayState = 0;
    channel->SetDesc(play);
    channel->ApplyDesc(false);
    channel->SetDesc(property);
    channel->ApplyDesc(false);
    fixture.stack.ClearLog();
    fixture.host.Clear();
    channel->Restart();
    EXPECT_EQ(fixture.stack.Log(), FullReconfigure(1));
    EXPECT_EQ(fixture.host.Events(), kDeviceStarted);
}

// The log holds only for an open channel; without one, no slot may reach the stack.
struct DialogRow {
    const char* slot;
    std::function<int(IDSVideoDialog*)> call;
    int withChannel;
    QStringList log;
    int withoutChannel;
};

TEST(CaptureDialogTable, SlotsAskTheCaptureChannelOnly) {
    // For the Has slots 0 means yes and 1 means no, so an offered dialog gives 0. The slots with
    // an empty log give fixed answers. The 99 passed to the Show slots does not arrive: the stack
    // gets 0 in its place.
    const std::vector<DialogRow> rows = {
        {"3", [](IDSVideoDialog* d) { return d->HasSourceDialog(); }, 0, {"VideoDevices.9(1,*)"}, 1},
        {"4", [](IDSVideoDialog* d) { return d->HasDialog4(); }, 1, {}, 1},
        {"5", [](IDSVideoDialog* d) { return d->HasDialog5(); }, 1, {}, 1},
        {"6", [](IDSVideoDialog* d) { return d->HasDialog6(); }, 1, {}, 1},
        {"7", [](IDSVideoDialog* d) { return d->ShowDialog7(5); }, 0, {}, 0},
        {"8", [](IDSVideoDialog* d) { return d->ShowDialog8(5); }, 0, {}, 0},
        {"9", [](IDSVideoDialog* d) { return d->ShowDialog9(5); }, 0, {}, 0},
        {"10", [](IDSVideoDialog* d) { return d->HasFormatDialog(); }, 1, {"VideoDevices.10(1,*)"}, 1},
        {"11", [](IDSVideoDialog* d) { return d->HasDialog11(); }, 1, {}, 1},
        {"12", [](IDSVideoDialog* d) { return d->HasDialog12(); }, 1, {}, 1},
        {"13", [](IDSVideoDialog* d) { return d->HasCrossbarDialog(); }, 1, {"VideoDevices.12(1,*)"}, 1},
        {"14", [](IDSVideoDialog* d) { return d->HasDisplayDialog(); }, 0, {"VideoDevices.11(1,*)"}, 1},
        {"15", [](IDSVideoDialog* d) { return d->ShowSourceDialog(99); }, 0, {"VideoDevices.13(1,0)"}, 1},
        {"16", [](IDSVideoDialog* d) { return d->ShowDialog16(99); }, 0, {}, 0},
        {"17", [](IDSVideoDialog* d) { return d->ShowDialog17(99); }, 0, {}, 0},
        {"18", [](IDSVideoDialog* d) { return d->ShowCrossbarDialog(99); }, 0, {"VideoDevices.15(1,0)"}, 1},
        {"19", [](IDSVideoDialog* d) { return d->ShowDisplayDialog(99); }, 0, {"VideoDevices.14(1,0)"}, 1},
    };
    // Builds a handler that answers with the given flag. The flag is copied, since the handler
    // lives on after this call.
    auto offers = [](uint8_t offered) {
        return [offered](const FakeCall& call) -> intptr_t {
            *call.Out<uint8_t>(1) = offered;
            return 0;
        };
    };
    for (bool open : {true, false}) {
        ProcessFixture fixture;
        Held<CCaptureManager> channel(new CCaptureManager(kId, fixture.process));
        // Two dialogs are offered and two are not, so the table sees both answers of the slots
        // that ask the stack.
        fixture.stack.SetHandler(QStringLiteral("VideoDevices.9"), offers(1));
        fixture.stack.SetHandler(QStringLiteral("VideoDevices.10"), offers(0));
        fixture.stack.SetHandler(QStringLiteral("VideoDevices.11"), offers(1));
        fixture.stack.SetHandler(QStringLiteral("VideoDevices.12"), offers(0));
        if (open) {
            channel->SetDesc(DeviceDesc());
            channel->ApplyDesc(false);
        }
        IDSVideoDialog* dialog = nullptr;
        // The dialog interface is available even before a device is open. The reference it brings
        // is given back at the end of each round.
        ASSERT_EQ(
            channel->NonDelegatingUnknown()->QueryInterface(IID_IDSVideoDialog, reinterpret_cast<void**>(&dialog)), 0);
        for (const DialogRow& row : rows) {
            SCOPED_TRACE(std::string("slot ") + row.slot + (open ? " with channel" : " without channel"));
            fixture.stack.ClearLog();
            EXPECT_EQ(row.call(dialog), open ? row.withChannel : row.withoutChannel);
            EXPECT_EQ(fixture.stack.Log(), open ? row.log : QStringList());
        }
        dialog->Release();
    }
}

TEST_F(CaptureTest, QueryAnswersEachAskedBit) {
    StartDevice();
    fixture.stack.SetResult(QStringLiteral("VideoDevices.7"), 2);
    fixture.stack.SetHandler(QStringLiteral("VideoDevices.8"), [](const FakeCall& call) -> intptr_t {
        // Argument 1 is the index of the format: 0 gives 640 by 480 and 1 gives 320 by 240.
        const bool first = call.args.at(1).value == 0;
        *call.Out<int>(2) = first ? 640 : 320;
        *call.Out<int>(3) = first ? 480 : 240;
        return 0;
    });
    fixture.stack.SetHandler(QStringLiteral("VideoDevices.16"), [](const FakeCall& call) -> intptr_t {
        *call.Out<int>(1) = 42;
        return 0;
    });
    fixture.stack.SetHandler(QStringLiteral("VideoDevices.18"), [](const FakeCall& call) -> intptr_t {
        *call.Out<int>(1) = 3;
        return 0;
    });
    fixture.stack.SetHandler(QStringLiteral("VideoDevices.19"), [](const FakeCall& call) -> intptr_t {
        std::memcpy(call.Out<char16_t>(2), u"Composite", 10 * sizeof(char16_t));
        return 0;
    });

    HostVideoDesc host;
    // Only fields whose bits are set here are asked for. The size expected below is that of the
    // description, not one of the two listed formats.
    host.mask = vd::kDeviceName | vd::kSize | vd::kMediaId | vd::kReferenceC | vd::kTextD | vd::kQueryProperty |
                vd::kQueryInput | vd::kDevicePlayState | vd::kFrameRate | vd::kBitRate;
    channel->Query(&host);
    EXPECT_EQ(TakeBstr(host.deviceName), QStringLiteral("Cam"));
    EXPECT_EQ(host.width, 320);
    EXPECT_EQ(host.height, 240);
    EXPECT_EQ(host.frameRate, 15);
    EXPECT_EQ(host.bitRate, 256);
    EXPECT_EQ(host.mediaId, kId);
    EXPECT_EQ(host.playingFlag, 1);
    // Each listed format becomes one number with a semicolon after it: 640 * 1048576 + 480 * 256 =
    // 671211520, and 320 * 1048576 + 240 * 256 = 335605760.
    EXPECT_EQ(TakeBstr(host.textD), QStringLiteral("671211520;335605760;"));
    EXPECT_EQ(host.queriedProperty, 42);
    EXPECT_EQ(TakeBstr(host.inputName), QStringLiteral("Composite"));
    // The query hands out a counted reference to the channel, so the caller must release it as
    // well as the interface asked from it.
    ASSERT_NE(host.referenceC, nullptr);
    IDSVideoDialog* dialog = nullptr;
    EXPECT_EQ(host.referenceC->QueryInterface(IID_IDSVideoDialog, reinterpret_cast<void**>(&dialog)), 0);
    dialog->Release();
    host.referenceC->Release();

    // The audio device list, and the match of the host's name among the channel's devices.
    fixture.stack.SetResult(QStringLiteral("AudioDevices.1"), 2);
    fixture.stack.SetResult(QStringLiteral("AudioDevices.5"), 2);
    // nameIndex is the position of the name buffer, and the device index is the argument just
    // before it. AudioDevices.2 has the buffer at 1, while AudioDevices.6 has it at 2.
    auto names = [](int nameIndex) {
        return [nameIndex](const FakeCall& call) -> intptr_t {
            const char16_t* name = call.args.at(nameIndex - 1).value == 0 ? u"Mic A" : u"Mic B";
            std::memcpy(call.Out<char16_t>(nameIndex), name, 6 * sizeof(char16_t));
            return 0;
        };
    };
    fixture.stack.SetHandler(QStringLiteral("AudioDevices.2"), names(1));
    fixture.stack.SetHandler(QStringLiteral("AudioDevices.6"), names(2));
    HostVideoDesc list;
    list.mask = vd::kAudioDeviceName | vd::kAudioDeviceKind;
    // Request 2 asks for the whole list, in which every name is followed by a bar, the last one
    // included.
    list.audioRequest = 2;
    channel->Query(&list);
    EXPECT_EQ(TakeBstr(list.audioDeviceName), QStringLiteral("Mic A|Mic B|"));

    HostVideoDesc match;
    match.mask = vd::kAudioDeviceName | vd::kAudioDeviceKind;
    // Request 5 looks up the name passed in and overwrites the request with its index: Mic B is at
    // index 1, so 5 becomes 1.
    match.audioRequest = 5;
    Bstr wanted(QStringLiteral("Mic B"));
    // The description only borrows the string here; wanted owns it and must stay alive until the
    // query is done.
    match.audioDeviceName = wanted.get();
    channel->Query(&match);
    EXPECT_EQ(match.audioRequest, 1);
}

TEST_F(CaptureTest, SnapshotHandsTheHostACopyOfThePicture) {
    StartDevice();
    // Being static, the array can be used in the lambda without a capture, and its address stays
    // valid for the handler.
    static const uint8_t kPicture[] = {0x89, 'P', 'N', 'G', 1, 2, 3};
    fixture.stack.SetHandler(QStringLiteral("Snapshot.1"), [](const FakeCall& call) -> intptr_t {
        *call.Out<const uint8_t*>(1) = kPicture;
        *call.Out<int>(2) = int(sizeof kPicture);
        return 0;
    });
    channel->Snapshot();
    EXPECT_EQ(fixture.host.Events(), QStringList({"/conf/mm/capture/picture paramer(" + kIdText + ")"}));
    ASSERT_EQ(fixture.host.Extras().size(), 1u);
    // The bytes are compared with the length the stack gave, because a picture may contain zeros
    // and is not a string.
    EXPECT_EQ(fixture.host.Extras()[0], QByteArray(reinterpret_cast<const char*>(kPicture), sizeof kPicture));

    fixture.host.Clear();
    // A nonzero result means there is no picture, and then the host gets no event at all.
    fixture.stack.SetResult(QStringLiteral("Snapshot.1"), 1);
    channel->Snapshot();
    EXPECT_TRUE(fixture.host.Events().isEmpty());
}

TEST_F(CaptureTest, PreviewFailuresResetTheEngine) {
    StartDevice();
    // The flag is passed on as the second argument of Engine.15, which is 1 here and 0 in the test
    // of the first apply.
    fixture.process->m_bDefaultFlag = 1;
    fixture.stack.SetResult(QStringLiteral("Engine.15"), -1);
    fixture.stack.SetResult(QStringLiteral("Engine.17"), -1);
    channel->SetPreview(77);
    // Each failure is followed by its own Engine.5, and a failed first call does not keep
    // Engine.17 from being tried.
    EXPECT_EQ(fixture.stack.Log(), QStringList({"Engine.15(1,1)", "Engine.5()", "Engine.17(1,77)", "Engine.5()"}));
    fixture.stack.ClearLog();
    // A zero window keeps the last one.
    fixture.stack.ClearScript(QStringLiteral("Engine.15"));
    fixture.stack.ClearScript(QStringLiteral("Engine.17"));
    channel->SetPreview(0);
    EXPECT_EQ(fixture.stack.Log(), QStringList({"Engine.15(1,1)", "Engine.17(1,77)"}));
}

} // namespace
