// A conference's video loop at 1280 × 720 beside the same JPEG work done with QImage alone, in the
// same run. The loop: the video stack's synthetic camera codes frames as JPEG samples; the host's
// sample sink takes each one (as the capture channel hands them over) and pushes it back through
// the conference library's PushRenderSample; the library's render channel hands it to the stack,
// which decodes and paints it in the render widget. Counted are the frames painted there.
// The baseline decodes the very samples that went through the loop and codes the picture again
// as JPEG with QImage.
//
// The library's own capture channels stop at 640 pixels wide, so the 1280 × 720 source is a
// capture channel of a second video stack (the same library the conference library loads); what
// the conference library does per frame — the render path — is all in the loop.
//
// The source's frame rate is the benchmark's argument (the stack paces its camera, at most 60 fps):
// the loop cannot go faster than its source, so the baseline is paced the same way, one frame per
// interval of the source, and both are compared by what they cost: processor time per frame
// (the whole process for the loop, which also makes and codes the source's pictures; the
// baseline's own thread for the baseline, while the source's frames are not pushed on).
//
// Run: build-rel/bin/bench_conference_loop (QT_QPA_PLATFORM=offscreen is set when none is given).

#include "outside/tarnwick/tarnwick.h"
#include "tests/support/light/conference_host.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QLibrary>
#include <QThread>
#include <QWidget>
#include <benchmark/benchmark.h>

#include <atomic>
#include <mutex>
#include <string>
#include <time.h>

namespace {

using confhost::ComPtr;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kFrames = 120;
constexpr int kWarmupFrames = 5;
constexpr int kDeadlineMs = 60000;
constexpr uint64_t kSourceId = 0x0000000100003003ull;
constexpr uint64_t kRenderId = 0x0000000100004004ull;
// The host's format code of the source's samples: 1280 × 720, host type 1 (a coded picture).
constexpr int kHostCode = (kWidth << 20) | (kHeight << 8) | 1;

// Counts paints of the render widget and whatever the stack lays over it.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* view) : m_view(view) { qApp->installEventFilter(this); }
    ~PaintCounter() override { qApp->removeEventFilter(this); }
    int Count() const { return m_count; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && watched->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(watched);
            if (widget == m_view || m_view->isAncestorOf(widget))
                ++m_count;
        }
        return false;
    }

private:
    QWidget* m_view;
    int m_count = 0;
};

// The 1280 × 720 camera: a capture channel of its own video stack whose samples go to the host's
// sink as a capture channel's would.
class Source final : public Z4_Transport {
public:
    bool Open(confhost::RecordingSampleSink* sink, int frameRate, std::string& failure) {
        m_sink = sink;
        QLibrary library(QDir(confhost::DefaultLibraryFolder()).filePath(QString::fromLatin1(tarnwick::kLibraryName)));
        auto create = reinterpret_cast<tarnwick::EntryFunction>(library.resolve(tarnwick::kEntryName));
        if (!create || create(&m_stack) != 0 || !m_stack) {
            failure = "no video stack: " + library.errorString().toStdString();
            return false;
        }
        for (int i = 0; i < tarnwick::kStackInterfaceCount; ++i)
            m_stack->GetInterface(i, &m_faces[i], m_stack);
        if (Engine()->Check() != 0 || Engine()->Start(0) != 0) {
            failure = "the video stack did not start";
            return false;
        }
        if (Engine()->CreateCaptureChannel(&m_channel) != 0 ||
            Devices()->Open(m_channel, tarnwick::kSyntheticCameraName) != 0) {
            failure = "no synthetic camera";
            return false;
        }
        uint8_t codec[kCodecRecordSize] = {};
        auto* codecs = static_cast<StackCodecs*>(m_faces[tarnwick::kCodecs]);
        Engine()->SetCaptureFormat(m_channel, kWidth, kHeight, frameRate, 0);
        Engine()->RunCapture(m_channel);
        static_cast<StackSampleIO*>(m_faces[tarnwick::kSampleIO])->SetTransport(m_channel, this);
        codecs->GetCodec(1, codec);
        codecs->ApplyCodec(m_channel, codec);
        Engine()->StartCoding(m_channel);
        return true;
    }

    void Close() {
        if (!m_stack)
            return;
        if (m_channel >= 0) {
            static_cast<StackSampleIO*>(m_faces[tarnwick::kSampleIO])->SetTransport(m_channel, nullptr);
            Engine()->StopCoding(m_channel);
            Engine()->StopCapture(m_channel);
            Engine()->DestroyCaptureChannel(m_channel);
            m_channel = -1;
        }
        // Every sub-interface's operation 0 in index order, then the stack's.
        for (int i = 0; i < tarnwick::kStackInterfaceCount; ++i) {
            if (m_faces[i])
                ReleaseFace(i, m_faces[i]);
            m_faces[i] = nullptr;
        }
        m_stack->Destroy(&m_stack, 0);
        m_stack = nullptr;
    }

    int OnSample(int, platform::dshow::IMediaSample* sample, int value, int) override {
        m_sink->OnSample(uint32_t(kSourceId), uint32_t(kSourceId >> 32), sample, value, kHostCode, 1);
        return 0;
    }

private:
    static void ReleaseFace(int index, void* face) {
        switch (index) {
        case tarnwick::kEngine:
            static_cast<StackEngine*>(face)->Release();
            break;
        case tarnwick::kCodecs:
            static_cast<StackCodecs*>(face)->Release();
            break;
        case tarnwick::kVideoDevices:
            static_cast<StackVideoDevices*>(face)->Release();
            break;
        case tarnwick::kFilePlayer:
            static_cast<StackFilePlayer*>(face)->Release();
            break;
        case tarnwick::kSampleIO:
            static_cast<StackSampleIO*>(face)->Release();
            break;
        case tarnwick::kRegion:
            static_cast<StackRegion*>(face)->Release();
            break;
        case tarnwick::kAudioDevices:
            static_cast<StackAudioDevices*>(face)->Release();
            break;
        case tarnwick::kRecorder:
            static_cast<StackRecorder*>(face)->Release();
            break;
        case tarnwick::kSnapshot:
            static_cast<StackSnapshot*>(face)->Release();
            break;
        case tarnwick::kCaptions:
            static_cast<StackCaptions*>(face)->Release();
            break;
        case tarnwick::kVideoWall:
            static_cast<StackVideoWall*>(face)->Release();
            break;
        case tarnwick::kDisplay:
            static_cast<StackDisplay*>(face)->Release();
            break;
        default:
            break;
        }
    }

    StackEngine* Engine() { return static_cast<StackEngine*>(m_faces[tarnwick::kEngine]); }
    StackVideoDevices* Devices() { return static_cast<StackVideoDevices*>(m_faces[tarnwick::kVideoDevices]); }

    confhost::RecordingSampleSink* m_sink = nullptr;
    VideoStack* m_stack = nullptr;
    void* m_faces[tarnwick::kStackInterfaceCount] = {};
    int m_channel = -1;
};

// The coded bytes of a sample.
QByteArray SampleBytes(IUnknown* sample) {
    ComPtr<ISampleBuffer> buffer;
    if (!sample ||
        sample->QueryInterface(IID_ISampleBuffer, reinterpret_cast<void**>(buffer.ReleaseAndGetAddressOf())) != 0 ||
        !buffer)
        return {};
    uint8_t* data = nullptr;
    if (buffer->GetBuffer(&data) != 0 || !data)
        return {};
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(buffer->GetDataLength()));
}

double cpuSeconds(clockid_t clock) {
    timespec t{};
    ::clock_gettime(clock, &t);
    return double(t.tv_sec) + t.tv_nsec / 1e9;
}

bool WaitFor(const std::function<bool()>& condition) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > kDeadlineMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

void BM_ConferenceLoop(benchmark::State& state) {
    const int frameRate = int(state.range(0));
    qputenv(tarnwick::kSyntheticEnv, "1");
    QWidget render;
    render.setFixedSize(kWidth, kHeight);
    render.show();
    PaintCounter paints(&render);

    ComPtr<confhost::ConferenceHost> host = confhost::ConferenceHost::Create();
    if (host->Load() != palvoro::kEntryResult) {
        state.SkipWithError(("the conference library did not load: " + host->LoadError().toStdString()).c_str());
        return;
    }
    IXApplication* application = nullptr;
    host->CreateObject(u"video.videoprocess", &application);
    ComPtr<IXApplication> process;
    process.Attach(application);
    ComPtr<IZ4MediaInterface2> media;
    if (process)
        process->QueryInterface(IID_IZ4MediaInterface2, reinterpret_cast<void**>(media.ReleaseAndGetAddressOf()));
    if (!media || host->LastInitializeResult(QStringLiteral("video.videoprocess")) != 0) {
        state.SkipWithError("no media process object");
        return;
    }
    media->SetChannelValue(uint32_t(kRenderId), uint32_t(kRenderId >> 32), 0, reinterpret_cast<intptr_t>(&render));

    // The sink pushes every sample back and keeps the coded frames of the measured stretch.
    ComPtr<confhost::RecordingSampleSink> sink = confhost::RecordingSampleSink::Create();
    std::mutex framesLock;
    std::vector<QByteArray> frames;
    std::atomic<bool> keep{false};
    std::atomic<bool> forward{true};
    IZ4MediaInterface2* loop = media.get();
    sink->SetForward([&, loop](uint32_t, uint32_t, IUnknown* sample, int value, int formatCode) {
        if (!forward.load())
            return;
        loop->PushRenderSample(uint32_t(kRenderId), uint32_t(kRenderId >> 32), sample, value, formatCode, 0, 0);
        if (keep.load()) {
            std::lock_guard lock(framesLock);
            if (frames.size() < size_t(kFrames))
                frames.push_back(SampleBytes(sample));
        }
    });
    Source source;
    std::string failure;
    if (!source.Open(sink.get(), frameRate, failure)) {
        source.Close();
        state.SkipWithError(failure.c_str());
        return;
    }

    double loopSeconds = 0, jpegSeconds = 0, loopCpu = 0, jpegCpu = 0;
    int loopFrames = 0, jpegFrames = 0;
    bool barsShown = true;
    for (auto _ : state) {
        if (!WaitFor([&] { return paints.Count() >= kWarmupFrames; })) {
            failure = "no frame reached the render widget";
            break;
        }
        {
            std::lock_guard lock(framesLock);
            frames.clear();
        }
        keep = true;
        forward = true;
        const int firstPaint = paints.Count();
        QElapsedTimer clock;
        clock.start();
        const double cpu0 = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        if (!WaitFor([&] { return paints.Count() >= firstPaint + kFrames; })) {
            failure = "the loop stalled";
            break;
        }
        const double seconds = clock.nsecsElapsed() / 1e9;
        loopCpu += cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
        keep = false;
        loopSeconds += seconds;
        loopFrames += kFrames;
        barsShown = barsShown && confhost::CountBarColours(render.grab().toImage()) >= 4;

        std::vector<QByteArray> coded;
        {
            std::lock_guard lock(framesLock);
            coded = frames;
        }
        // The baseline alone, at the source's pace: frame i is due i intervals after the start.
        forward = false;
        clock.restart();
        const double jpegCpu0 = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        for (size_t i = 0; i < coded.size(); ++i) {
            while (clock.nsecsElapsed() < qint64(i) * 1000000000 / frameRate)
                QThread::usleep(200);
            const QImage picture = QImage::fromData(coded[i], "JPEG");
            QByteArray again;
            QBuffer buffer(&again);
            buffer.open(QIODevice::WriteOnly);
            picture.save(&buffer, "JPEG");
            benchmark::DoNotOptimize(again.data());
        }
        jpegCpu += cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - jpegCpu0;
        jpegSeconds += clock.nsecsElapsed() / 1e9;
        forward = true;
        jpegFrames += int(coded.size());
        state.SetIterationTime(seconds);
    }
    sink->SetForward(nullptr);
    source.Close();
    process->Uninitialize();
    media.Reset();
    process.Reset();
    host->ReleaseFactories();
    if (!failure.empty()) {
        state.SkipWithError(failure.c_str());
        return;
    }
    if (!barsShown || jpegFrames == 0) {
        state.SkipWithError("the render widget did not show the source's bars");
        return;
    }
    const double loopFps = loopFrames / loopSeconds;
    const double jpegFps = jpegFrames / jpegSeconds;
    const double loopCpuMs = 1000 * loopCpu / loopFrames;
    const double jpegCpuMs = 1000 * jpegCpu / jpegFrames;
    state.counters["loop_fps"] = loopFps;
    state.counters["qimage_jpeg_fps"] = jpegFps;
    state.counters["loop_cpu_ms_frame"] = loopCpuMs;
    state.counters["qimage_jpeg_cpu_ms_frame"] = jpegCpuMs;
    state.counters["loop_cpu_vs_qimage"] = loopCpuMs / jpegCpuMs;
    state.counters["samples"] = sink->Count();
}

// Argument: the source's frame rate.
BENCHMARK(BM_ConferenceLoop)
    ->ArgNames({"source_fps"})
    ->Arg(30)
    ->Arg(60)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
