// The conference library end to end, as a host loads it: the real library and its real video and
// audio stand-ins from the build folder, with their synthetic camera and tone. A test host records
// events, samples and report messages; widgets stand in for the conference page's video windows.

#include "outside/melvex/melvex.h"
#include "outside/tarnwick/tarnwick.h"
#include "tests/support/light/conference_host.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>
#include <cmath>
#include <gtest/gtest.h>

namespace {

using confhost::ComPtr;
using confhost::ConferenceHost;
using confhost::RecordedEvent;
using confhost::RecordingSampleSink;
using confhost::ReportReceiver;
using platform::com::Bstr;

// An upper limit rather than a delay: a wait ends as soon as its condition holds, so only a
// failing test takes the full 20 seconds.
constexpr int kWaitMs = 20000;
// Both halves are non-zero, 1 in the high word and 0x1001 in the low one, so an id with a lost or
// swapped half matches neither channel.
constexpr uint64_t kCaptureId = 0x0000000100001001ull;
constexpr uint64_t kRenderId = 0x0000000100002002ull;
// 320 × 240, host type 1 (a coded picture).
constexpr int kHostPictureCode = (320 << 20) | (240 << 8) | 1;
// Used in both directions: at least four bar colours in a picture prove that the camera's image is
// there, fewer that it is not.
constexpr int kEnoughColours = 4;

uint32_t Low(uint64_t id) {
    return uint32_t(id);
}
uint32_t High(uint64_t id) {
    return uint32_t(id >> 32);
}
// High word first, each half padded with zeros to eight hexadecimal digits: kCaptureId becomes
// "00000001-00001001". Events that carry a whole id as their text use this form.
QString IdText(uint64_t id) {
    return QStringLiteral("%1-%2").arg(High(id), 8, 16, QChar(u'0')).arg(Low(id), 8, 16, QChar(u'0'));
}

// Qt's event loop keeps running between the checks, so widgets are painted and queued events
// delivered to this thread while a test waits. A plain sleep would stall both.
bool WaitFor(const std::function<bool()>& condition, int ms = kWaitMs) {
    return QTest::qWaitFor(condition, ms);
}

// The widget is rendered afresh for each call, so this shows its present state and must run on the
// GUI thread.
int BarsIn(QWidget* widget) {
    return confhost::CountBarColours(widget->grab().toImage());
}

// One conference: the host with the library loaded, the media process object, its sink, a report
// window and the page's two video windows.
class ConferenceEndToEnd : public ::testing::Test {
protected:
    // A failed ASSERT here skips the test body, but TearDown still runs. That is why Leave checks
    // each pointer before it uses it.
    void SetUp() override {
        if (m_withDevices) {
            qputenv(tarnwick::kSyntheticEnv, "1");
            qputenv(melvex::kSyntheticEnv, "1");
        } else {
            // A value inherited from the shell would otherwise bring the synthetic devices into
            // the tests that need them absent.
            qunsetenv(tarnwick::kSyntheticEnv);
            qunsetenv(melvex::kSyntheticEnv);
        }
        for (QWidget* view : {&m_preview, &m_render}) {
            // The windows have the size of the camera's picture and one plain colour, so a window
            // without a picture stays below kEnoughColours.
            view->setFixedSize(320, 240);
            view->setAutoFillBackground(true);
            view->setPalette(QPalette(Qt::black));
            view->show();
        }
        m_host = ConferenceHost::Create();
        ASSERT_EQ(m_host->Load(), palvoro::kEntryResult) << m_host->LoadError().toStdString();
        IXApplication* application = nullptr;
        ASSERT_EQ(m_host->CreateObject(u"video.videoprocess", &application), 0);
        ASSERT_NE(application, nullptr);
        // Attach takes over the reference that CreateObject handed out. Adding another one here
        // would upset the counts checked in Leave.
        m_application.Attach(application);
        ASSERT_EQ(m_host->LastInitializeResult(QStringLiteral("video.videoprocess")), 0);
        // The result is not looked at; the pointer asserted next tells whether the interface was
        // found.
        m_application->QueryInterface(IID_IZ4MediaInterface2,
                                      reinterpret_cast<void**>(m_media.ReleaseAndGetAddressOf()));
        ASSERT_TRUE(m_media);
        m_sink = RecordingSampleSink::Create();
        // Sink and report window are in place before a test opens its first channel, so the
        // earliest samples and reports are recorded too.
        EXPECT_EQ(m_media->SetEventSink(m_sink.get()), 0);
        EXPECT_EQ(m_media->SetReportWindow(m_reports.Window()), 0);
        EXPECT_EQ(m_media->SetAudioReportWindow(m_reports.Window()), 0);
    }

    // A test that has to look at events raised during shutdown calls Leave itself; m_left then
    // keeps the shutdown from running twice.
    void TearDown() override {
        if (!m_left)
            Leave();
        qunsetenv(tarnwick::kSyntheticEnv);
        qunsetenv(melvex::kSyntheticEnv);
    }

    // Uninitialize and give back every reference; then the host and the sink hold only the
    // test's own: the library kept none.
    void Leave() {
        m_left = true;
        // The forwarding function set by PushBack holds a bare media pointer and runs on another
        // thread, so it has to go before m_media is released.
        if (m_sink)
            m_sink->SetForward(nullptr);
        if (m_application) {
            // The library is shut down while the test still holds its interfaces; only afterwards
            // are the references dropped and the counts read.
            EXPECT_EQ(m_application->Uninitialize(), 0);
        }
        m_media.Reset();
        m_application.Reset();
        if (m_sink) {
            // The one reference left is m_sink itself. Reading the count is possible only because
            // Leave does not reset m_sink or m_host.
            EXPECT_EQ(m_sink->RefCount(), 1u) << "the library kept references of the sample sink";
        }
        if (m_host) {
            // The host holds the factories it was given, so they are released before its own count
            // is read.
            m_host->ReleaseFactories();
            EXPECT_EQ(m_host->RefCount(), 1u) << "the library kept references of the host";
        }
    }

    // The channel is described first and then given its preview window, passed as a widget pointer
    // in an integer. The two calls report success differently: AddCaptureChannel with 0,
    // SetChannelValue with a non-zero value.
    void OpenCapture(const QString& deviceName = QString::fromUtf16(tarnwick::kSyntheticCameraName)) {
        HostVideoDesc desc;
        Bstr name;
        confhost::FillCaptureDesc({deviceName, kCaptureId, 320, 240, 15, 256}, &desc, &name);
        EXPECT_EQ(m_media->AddCaptureChannel(&desc), 0);
        EXPECT_NE(
            m_media->SetChannelValue(Low(kCaptureId), High(kCaptureId), 0, reinterpret_cast<intptr_t>(&m_preview)), 0);
    }

    // A render channel needs no description: giving its id a window is enough to make the library
    // raise the open event the tests wait for.
    void OpenRender() {
        EXPECT_NE(m_media->SetChannelValue(Low(kRenderId), High(kRenderId), 0, reinterpret_cast<intptr_t>(&m_render)),
                  0);
    }

    // Captured samples go back to the render channel, as a loop-back conference would.
    void PushBack() {
        // A plain pointer, so the function stored in the sink adds no reference to the media
        // object. In return it must not outlive m_media, which Leave ensures.
        IZ4MediaInterface2* media = m_media.get();
        // The incoming id is ignored and kRenderId put in its place, while sample, value and
        // format code pass through unchanged. This runs on the thread that delivers the sample,
        // not on the test's.
        m_sink->SetForward([media](uint32_t, uint32_t, IUnknown* sample, int value, int formatCode) {
            media->PushRenderSample(Low(kRenderId), High(kRenderId), sample, value, formatCode, 0, 0);
        });
    }

    // Read by SetUp, so a derived fixture has to change it in its constructor; the test body would
    // be too late.
    bool m_withDevices = true;
    bool m_left = false;
    // Members are destroyed in reverse order, so the widgets outlive the interface pointers below,
    // through which the library was given their addresses.
    QWidget m_preview;
    QWidget m_render;
    ReportReceiver m_reports;
    ComPtr<ConferenceHost> m_host;
    ComPtr<IXApplication> m_application;
    ComPtr<IZ4MediaInterface2> m_media;
    ComPtr<RecordingSampleSink> m_sink;
};

// Works without the fixture, so that no process object is created and the counts show only the
// load and the one component made here.
TEST(ConferenceLibraryLoad, RegistersThreeFactoriesByNameAndCreatesOnlyThose) {
    ComPtr<ConferenceHost> host = ConferenceHost::Create();
    ASSERT_EQ(host->Load(), palvoro::kEntryResult) << host->LoadError().toStdString();
    const std::vector<confhost::Registration> registrations = host->Registrations();
    ASSERT_EQ(registrations.size(), 3u);
    const char* names[] = {"video.videoprocess", "video.capture", "video.render"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(registrations[i].name, QLatin1String(names[i]));
        EXPECT_EQ(registrations[i].text, QStringLiteral("1"));
        EXPECT_TRUE(registrations[i].hasFactory);
    }
    IXApplication* object = nullptr;
    // An unknown name is answered with 1 and leaves the pointer null.
    EXPECT_EQ(host->CreateObject(u"video.unknown", &object), 1);
    EXPECT_EQ(object, nullptr);
    // A component created alone is initialised with the host and gives it back when released.
    ASSERT_EQ(host->CreateObject(u"video.render", &object), 0);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(host->LastInitializeResult(QStringLiteral("video.render")), 0);
    // The test holds one reference, so a higher count shows that the library has taken its own.
    // The last check wants them all given back.
    EXPECT_GT(host->RefCount(), 1u);
    EXPECT_EQ(object->Uninitialize(), 0);
    object->Release();
    host->ReleaseFactories();
    EXPECT_EQ(host->RefCount(), 1u);
}

TEST_F(ConferenceEndToEnd, CaptureAndRenderChannelsRaiseTheirEventsInOrder) {
    OpenCapture();
    OpenRender();
    // The open event is expected last, so once it is there the two earlier ones can be looked up
    // without further waiting.
    ASSERT_TRUE(WaitFor([&] { return m_host->EventCount(QStringLiteral("/conf/mm/play/video/open")) > 0; }))
        << m_host->EventPaths().join(u' ').toStdString();
    const int started = m_host->IndexOf(QStringLiteral("/conf/mm/capture/video/start"));
    const int playing = m_host->IndexOf(QStringLiteral("/conf/mm/play/video/state"));
    const int opened = m_host->IndexOf(QStringLiteral("/conf/mm/play/video/open"));
    ASSERT_GE(started, 0) << m_host->EventPaths().join(u' ').toStdString();
    // Since started is at least 0 by now, this also fails when the play state is missing and its
    // index is negative.
    EXPECT_LT(started, playing);
    EXPECT_LT(playing, opened);
    EXPECT_EQ(m_host->EventCount(QStringLiteral("/conf/mm/capture/video/stop")), 0);

    const std::vector<RecordedEvent> events = m_host->Events();
    const RecordedEvent& start = events[size_t(started)];
    EXPECT_EQ(start.tag, QStringLiteral("mmid"));
    // Only the low word appears here, in decimal: 0x1001 gives "4097".
    EXPECT_EQ(start.attributes.value(QStringLiteral("mmid")), QString::number(Low(kCaptureId)));
    const RecordedEvent& play = events[size_t(playing)];
    EXPECT_EQ(play.tag, QStringLiteral("video"));
    EXPECT_EQ(play.text, QStringLiteral("play"));
    // The play state names the capture channel, whereas the open event below names the render
    // channel.
    EXPECT_EQ(play.attributes.value(QStringLiteral("mmid")), QString::number(Low(kCaptureId)));
    const RecordedEvent& open = events[size_t(opened)];
    EXPECT_EQ(open.tag, QStringLiteral("mmid"));
    EXPECT_EQ(open.text, IdText(kRenderId));
    for (const RecordedEvent& event : events)
        EXPECT_FALSE(event.hasExtra) << event.path.toStdString();
}

TEST_F(ConferenceEndToEnd, CapturedSamplesReachTheSinkWithTheHostFormatCode) {
    OpenCapture();
    ASSERT_TRUE(WaitFor([&] { return m_sink->CountOf(kCaptureId) >= 10; })) << m_sink->Count() << " samples";
    for (const confhost::RecordedSample& sample : m_sink->Samples()) {
        EXPECT_EQ(sample.mediaId, kCaptureId);
        // For 320 by 240 the code is 335544320 + 61440 + 1 = 335605761: width from bit 20, height
        // from bit 8, type in the low byte.
        EXPECT_EQ(sample.formatCode, kHostPictureCode);
        // Pictures arrive with 1 here and audio samples with 0, as the tone test shows.
        EXPECT_EQ(sample.one, 1);
        EXPECT_TRUE(sample.hasSampleBuffer);
        EXPECT_GT(sample.length, 0);
        // Samples are delivered on a thread of the library, so whatever a sink or its forwarding
        // function touches must cope with that.
        EXPECT_NE(sample.thread, std::this_thread::get_id());
    }
    // The preview opened with the channel value shows the camera's picture.
    EXPECT_TRUE(WaitFor([&] { return BarsIn(&m_preview) >= kEnoughColours; }));
}

TEST_F(ConferenceEndToEnd, SamplesPushedBackShowTheBarsInTheRenderWidget) {
    // The render window is opened first and stays without samples, which gives the empty state
    // that the later picture is compared with.
    OpenRender();
    ASSERT_TRUE(WaitFor([&] { return m_host->EventCount(QStringLiteral("/conf/mm/play/video/open")) > 0; }));
    OpenCapture();
    ASSERT_TRUE(WaitFor([&] { return m_sink->CountOf(kCaptureId) >= 3; }));
    // Nothing of the camera in the render window before its samples are pushed there.
    EXPECT_LT(BarsIn(&m_render), kEnoughColours);
    // Set only after the empty window was checked. With forwarding on from the start, the bars
    // could come from samples pushed earlier.
    PushBack();
    EXPECT_TRUE(WaitFor([&] { return BarsIn(&m_render) >= kEnoughColours; }))
        << BarsIn(&m_render) << " bar colours after " << m_sink->Count() << " samples";
}

TEST_F(ConferenceEndToEnd, VideoReportEverySecondCarriesKbpsPerMediaId) {
    OpenRender();
    OpenCapture();
    // Without samples pushed back, the render channel would have no traffic and never show a rate
    // above zero.
    PushBack();
    const QString name = QString::fromUtf16(palvoro::kReportVideoInfor);
    // Both channels must have a rate above zero within the same report. Early reports may hold one
    // channel only or a zero rate, so the whole list is searched again at each check.
    auto hasBoth = [&] {
        for (const confhost::RecordedReport& report : m_reports.ReportsNamed(name)) {
            bool capture = false, render = false;
            for (const auto& [id, kbps] : report.itemsB) {
                capture = capture || (id == kCaptureId && kbps > 0);
                render = render || (id == kRenderId && kbps > 0);
            }
            if (capture && render)
                return true;
        }
        return false;
    };
    ASSERT_TRUE(WaitFor(hasBoth)) << m_reports.CountOf(name) << " reports";
    QElapsedTimer elapsed;
    elapsed.start();
    const int before = m_reports.CountOf(name);
    // The first of the three may already be due and arrive at once, so only the two gaps after it
    // are certain. That makes about 2000 ms, of which the test asks for 1500.
    ASSERT_TRUE(WaitFor([&] { return m_reports.CountOf(name) >= before + 3; }));
    // Three more reports are two periods of about a second apart at least (a coarse timer may
    // fire a little early): the report is paced, not sent per sample.
    EXPECT_GE(elapsed.elapsed(), 1500);
    for (const confhost::RecordedReport& report : m_reports.ReportsNamed(name))
        EXPECT_TRUE(report.hasReport);
}

TEST_F(ConferenceEndToEnd, SnapshotArrivesAsAPngStream) {
    OpenCapture();
    // Some pictures have to pass first, so that there is one to take when the snapshot is
    // requested.
    ASSERT_TRUE(WaitFor([&] { return m_sink->CountOf(kCaptureId) >= 3; }));
    EXPECT_NE(m_media->ChannelRequest(Low(kCaptureId), High(kCaptureId)), 0);
    const QString path = QStringLiteral("/conf/mm/capture/picture");
    ASSERT_TRUE(WaitFor([&] { return m_host->EventCount(path) > 0; })) << m_host->EventPaths().join(u' ').toStdString();
    // The wait above guarantees a match, so the optional can be read without a check.
    const RecordedEvent picture = *m_host->FindEvent(path);
    EXPECT_EQ(picture.tag, QStringLiteral("paramer"));
    EXPECT_EQ(picture.text, IdText(kCaptureId));
    ASSERT_TRUE(picture.hasStream);
    // The eight signature bytes are compared before decoding, so a wrong format is reported with
    // its first bytes in hexadecimal rather than as an empty image.
    ASSERT_TRUE(picture.stream.startsWith("\x89PNG\r\n\x1a\n")) << picture.stream.left(16).toHex().toStdString();
    const QImage image = QImage::fromData(picture.stream, "PNG");
    EXPECT_EQ(image.size(), QSize(320, 240));
    // The size alone would also be right for a blank picture; the bar colours show that it came
    // from the camera.
    EXPECT_GE(confhost::CountBarColours(image), kEnoughColours);
}

TEST_F(ConferenceEndToEnd, RecordedFilePlaysBackWithTypeAndLength) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString file = folder.filePath(QStringLiteral("conference.rec"));
    OpenCapture();
    ASSERT_TRUE(WaitFor([&] { return m_sink->CountOf(kCaptureId) >= 3; }));

    RecordDesc record;
    // The description only borrows the string, so this object has to live until SetRecordDesc has
    // returned.
    Bstr recordPath(file);
    record.mask = 0x10 | 0x2;
    record.path = recordPath.get();
    record.recordChannels = 1;
    EXPECT_EQ(m_media->SetRecordDesc(&record), 0);
    // Starting and stopping answer non-zero on success, while SetRecordDesc answers 0.
    EXPECT_NE(m_media->StartRecording(), 0);
    // About two seconds of pictures.
    const int recordedFrom = m_sink->CountOf(kCaptureId);
    // Counted from recordedFrom, so pictures seen before the recording do not add to its length:
    // 30 more at 15 a second are two seconds.
    ASSERT_TRUE(WaitFor([&] { return m_sink->CountOf(kCaptureId) >= recordedFrom + 30; }));
    EXPECT_NE(m_media->StopRecording(), 0);
    // The file need not be complete when StopRecording returns, so its size is polled.
    ASSERT_TRUE(WaitFor([&] { return QFileInfo(file).size() > 0; })) << file.toStdString();
    EXPECT_EQ(m_host->EventCount(QStringLiteral("record.errer")), 0);

    // The same channel now plays the file.
    const size_t before = m_host->Events().size();
    // Counting starts again at zero; the samples already recorded would satisfy the wait for five
    // pictures at once.
    m_sink->Clear();
    HostVideoDesc desc;
    Bstr name;
    // The device name is empty because the pictures now come from the file named below.
    confhost::FillCaptureDesc({QString(), kCaptureId, 320, 240, 15, 256}, &desc, &name);
    Bstr filePath(file);
    // Assigned rather than combined, so it replaces the mask that FillCaptureDesc may have left.
    desc.mask = 0x100 | 0x8 | 0x10 | 0x4 | 0x1000000 | 0x2000000;
    desc.fileMode = 1;
    desc.filePath = filePath.get();
    EXPECT_EQ(m_media->AddCaptureChannel(&desc), 0);
    const QString length = QStringLiteral("/conf/mm/capture/filelength");
    // Waiting for the length also covers the type, which is raised before it. That is why the type
    // is then asserted without a wait of its own.
    ASSERT_TRUE(WaitFor([&] { return m_host->FindEvent(length, before).has_value(); }))
        << m_host->EventPaths().join(u' ').toStdString();
    const std::optional<RecordedEvent> type = m_host->FindEvent(QStringLiteral("/conf/mm/file/type"), before);
    ASSERT_TRUE(type.has_value());
    EXPECT_EQ(type->tag, QStringLiteral("filetype"));
    EXPECT_EQ(type->text, QStringLiteral("onlyvideo"));
    const std::optional<RecordedEvent> lengthEvent = m_host->FindEvent(length, before);
    EXPECT_EQ(lengthEvent->tag, QStringLiteral("filelength"));
    bool isNumber = false;
    // The flag is needed because a text that is no number also converts to 0.
    const qint64 milliseconds = lengthEvent->text.toLongLong(&isNumber);
    EXPECT_TRUE(isNumber) << lengthEvent->text.toStdString();
    // Two seconds recorded; the file is at least one long.
    EXPECT_GE(milliseconds, 1000);
    EXPECT_LT(m_host->IndexOf(QStringLiteral("/conf/mm/file/type"), before), m_host->IndexOf(length, before));
    // The file's start follows its length (raised by the worker after the test saw the length).
    EXPECT_TRUE(WaitFor([&] {
        // Searching from the length event onwards skips the camera's own start and accepts only
        // one that follows the length.
        return m_host->IndexOf(QStringLiteral("/conf/mm/capture/video/start"), m_host->IndexOf(length, before)) >= 0;
    })) << m_host->EventPaths().join(u' ').toStdString();

    // The file's pictures reach the sink as the camera's did, and its position is reported.
    EXPECT_TRUE(WaitFor([&] { return m_sink->CountOf(kCaptureId) >= 5; }));
    for (const confhost::RecordedSample& sample : m_sink->Samples())
        EXPECT_EQ(sample.formatCode, kHostPictureCode);
    const QString position = QString::fromUtf16(palvoro::kReportFilePlayPosition);
    EXPECT_TRUE(WaitFor([&] { return m_reports.CountOf(position) > 0; }));
    for (const confhost::RecordedReport& report : m_reports.ReportsNamed(position)) {
        EXPECT_GE(report.lParam, 0);
        // The position is in milliseconds like the length, and may run up to one second past it.
        EXPECT_LE(report.lParam, milliseconds + 1000);
    }
}

// Zero crossings per second of 16-bit mono at 8000 Hz: twice the tone's frequency.
double ToneFrequency(const QByteArray& pcm) {
    // Two bytes make one sample, so the count is half the size in bytes.
    const auto* samples = reinterpret_cast<const int16_t*>(pcm.constData());
    const qsizetype count = pcm.size() / 2;
    int crossings = 0;
    // Zero counts as positive, so a sample of exactly 0 on the way down adds one crossing, not
    // two: 5, 0, -3 changes sign only at the last step.
    for (qsizetype i = 1; i < count; ++i)
        crossings += (samples[i - 1] < 0) != (samples[i] < 0) ? 1 : 0;
    // A tone crosses zero twice per period: 880 crossings in 8000 samples give 880 / 2 * 8000 /
    // 8000 = 440 Hz. Empty data gives 0 instead of a division by zero.
    return count ? crossings / 2.0 * melvex::kSampleRate / double(count) : 0;
}

TEST_F(ConferenceEndToEnd, ToneReachesTheSink) {
    EXPECT_EQ(m_media->CreateAudioTerminal(0, 0), 0);
    AudioDesc audio;
    Bstr capture(QString::fromUtf16(melvex::kSyntheticDeviceName));
    Bstr playback(QString::fromUtf16(melvex::kSyntheticDeviceName));
    audio.mask = 0x4 | 0x8 | 0x40 | 0x80;
    audio.captureDeviceName = capture.get();
    audio.playbackDeviceName = playback.get();
    // An arbitrary number that has to come back unchanged as the format code of each audio sample.
    audio.value1c = 1234;
    audio.value20 = melvex::kSampleRate;
    audio.value24 = 1;
    EXPECT_EQ(m_media->SetAudioDesc(&audio), 0);
    const QString started = QStringLiteral("/conf/mm/capture/audio/start");
    ASSERT_TRUE(WaitFor([&] { return m_host->EventCount(started) > 0; }))
        << m_host->EventPaths().join(u' ').toStdString();
    // The started event of audio carries an extra object and no element, unlike the video events,
    // which have a tag and no extra.
    EXPECT_TRUE(m_host->FindEvent(started)->hasExtra);
    EXPECT_FALSE(m_host->FindEvent(started)->hasElement);
    // A second of audio.
    auto audioBytes = [&] {
        qsizetype bytes = 0;
        // Audio samples are told from pictures by their lack of a sample buffer, and only their
        // bytes are added up.
        for (const confhost::RecordedSample& sample : m_sink->Samples())
            bytes += sample.hasSampleBuffer ? 0 : sample.data.size();
        return bytes;
    };
    // One second of 16-bit mono: two bytes for each of the kSampleRate samples.
    ASSERT_TRUE(WaitFor([&] { return audioBytes() >= melvex::kSampleRate * 2; })) << m_sink->Count() << " samples";
    QByteArray pcm;
    // Starting at -1 makes the first expected value 0.
    int previousValue = -1;
    for (const confhost::RecordedSample& sample : m_sink->Samples()) {
        if (sample.hasSampleBuffer)
            continue;
        EXPECT_EQ(sample.formatCode, 1234);
        EXPECT_EQ(sample.one, 0);
        // The sink counts the samples it was handed.
        EXPECT_EQ(sample.value, previousValue + 1);
        previousValue = sample.value;
        pcm += sample.data;
    }
    // A tenth either way is accepted, 396 to 484 Hz, since crossings cut off at the ends make the
    // estimate slightly coarse.
    EXPECT_NEAR(ToneFrequency(pcm), 440.0, 44.0);
    // Called here rather than left to TearDown because the audio stop is raised during shutdown.
    // The host survives Leave, so its events can still be read.
    Leave();
    EXPECT_EQ(m_host->EventCount(QStringLiteral("/conf/mm/capture/audio/stop")), 1);
}

// The same conference with the synthetic camera and tone switched off, for the paths where a
// device cannot be opened.
class ConferenceWithoutDevices : public ConferenceEndToEnd {
protected:
    ConferenceWithoutDevices() { m_withDevices = false; }
};

TEST_F(ConferenceWithoutDevices, RaiseStopEventsAndTearDownCleanly) {
    OpenCapture(QStringLiteral("No Such Camera"));
    OpenRender();
    const QString stopped = QStringLiteral("/conf/mm/capture/video/stop");
    // The failure is not returned by the calls, which succeed in OpenCapture; it arrives later as
    // a stop event without a start before it.
    ASSERT_TRUE(WaitFor([&] { return m_host->EventCount(stopped) > 0; }))
        << m_host->EventPaths().join(u' ').toStdString();
    const RecordedEvent stop = *m_host->FindEvent(stopped);
    EXPECT_EQ(stop.tag, QStringLiteral("mmid"));
    EXPECT_EQ(stop.text, IdText(kCaptureId));
    EXPECT_EQ(m_host->EventCount(QStringLiteral("/conf/mm/capture/video/start")), 0);

    EXPECT_EQ(m_media->CreateAudioTerminal(0, 0), 0);
    AudioDesc audio;
    Bstr capture(QStringLiteral("No Such Microphone"));
    Bstr playback(QStringLiteral("No Such Speaker"));
    audio.mask = 0x4 | 0x8;
    audio.captureDeviceName = capture.get();
    audio.playbackDeviceName = playback.get();
    EXPECT_EQ(m_media->SetAudioDesc(&audio), 0);
    const QString audioStopped = QStringLiteral("/conf/mm/capture/audio/stop");
    ASSERT_TRUE(WaitFor([&] { return m_host->EventCount(audioStopped) > 0; }))
        << m_host->EventPaths().join(u' ').toStdString();
    EXPECT_EQ(m_host->EventCount(QStringLiteral("/conf/mm/capture/audio/start")), 0);
    // Neither the missing camera nor the missing microphone may have produced a sample.
    EXPECT_EQ(m_sink->Count(), 0);

    QElapsedTimer elapsed;
    elapsed.start();
    Leave();
    // The worker wakes for its quit within a timer period, not the long wait's limit.
    EXPECT_LT(elapsed.elapsed(), 20000);
    // Closing the terminal raises the audio stop once more.
    EXPECT_EQ(m_host->EventCount(audioStopped), 2);
}

} // namespace
