// The video stack library as the conference library loads it: by name from the program folder,
// through its one entry, on the synthetic camera.

#include "outside/tarnwick/tarnwick.h"
#include "support/wait.h"

#include <QApplication>
#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QLibrary>
#include <QTemporaryDir>
#include <QWidget>
#include <QtEndian>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using platform::com::ComPtr;
using platform::com::HRESULT;
using platform::com::IID;
using platform::com::IUnknown;
using platform::dshow::IMediaSample;

// Limit in milliseconds for every waitUntil in these tests. The waits are for conditions, not for
// fixed pauses, so this bounds how long a missing sample can hold up a test. It also serves as a
// loose upper limit for the length of a recording.
constexpr int kStackDeadlineMs = 20000;

// Resolves the entry once per process and returns the same pointer to each later caller. Inside
// SampleLog the name StackEntry means the nested struct instead, so the function is called from
// outside that class.
tarnwick::EntryFunction StackEntry() {
    static QLibrary library(QStringLiteral(VANTREL_BIN_DIR "/") + QLatin1String(tarnwick::kLibraryName));
    // The lambda runs in the first call alone, so a failed load is reported with its text in the
    // first test only. Later tests get the same null pointer and stop at the ASSERT_NE in SetUp.
    static const tarnwick::EntryFunction entry = [] {
        if (!library.load())
            ADD_FAILURE() << library.errorString().toStdString();
        return reinterpret_cast<tarnwick::EntryFunction>(library.resolve(tarnwick::kEntryName));
    }();
    return entry;
}

// The bar colours the synthetic camera draws, in its order.
constexpr std::array<QRgb, 8> kBars = {0xffffff, 0xffff00, 0x00ffff, 0x00ff00, 0xff00ff, 0xff0000, 0x0000ff, 0x000000};

// How many of the bar colours appear along one line of a picture (JPEG leaves them close).
int BarColoursOnLine(const QImage& picture, int y) {
    // A colour counts once, however wide its bar is, because the scan breaks at its first match.
    // Any two of the eight colours differ by 255 in at least one channel, so with a tolerance
    // under 48 a pixel can match one colour at most. The callers ask for 7 of 8, which leaves room
    // for one bar lost to coding or scaling.
    int found = 0;
    for (QRgb bar : kBars) {
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb p = picture.pixel(x, y);
            if (std::abs(qRed(p) - qRed(bar)) < 48 && std::abs(qGreen(p) - qGreen(bar)) < 48 &&
                std::abs(qBlue(p) - qBlue(bar)) < 48) {
                ++found;
                break;
            }
        }
    }
    return found;
}

// Returns an empty pointer when the object refuses the interface, so callers check the result
// before using it. QueryInterface hands back a reference that is already counted, which is why it
// is attached rather than counted a second time.
template <class T> ComPtr<T> Query(IUnknown* object, const IID& iid) {
    ComPtr<T> out;
    void* raw = nullptr;
    if (object->QueryInterface(iid, &raw) == platform::com::S_OK)
        out.Attach(static_cast<T*>(raw));
    return out;
}

// Copies the bytes out, so the result stays valid after the sample is released. A sample that
// gives no buffer yields an empty array, which then fails to decode as a picture in the tests.
QByteArray BytesOf(ISampleBuffer* sample) {
    uint8_t* data = nullptr;
    if (sample->GetBuffer(&data) != platform::com::S_OK || !data)
        return {};
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(sample->GetDataLength()));
}

// Keeps every sample that arrives, with the thread it came on. A slow transport stands in for a
// consumer that is busy while its channel is ended.
class SampleLog final : public Z4_Transport {
public:
    // One call of OnSample as it arrived. The thread id lets a test prove that delivery did not
    // happen on its own thread, and the ComPtr keeps the sample readable after the call has
    // returned.
    struct StackEntry {
        ComPtr<IMediaSample> sample;
        int value;
        int formatCode;
        std::thread::id thread;
    };

    explicit SampleLog(std::chrono::milliseconds work = {}) : m_work(work) {}

    // Runs on the stack's thread while the test thread polls the log. A call after End is counted
    // but otherwise handled like any other, so it lengthens the log as well.
    int OnSample(int, IMediaSample* sample, int value, int formatCode) override {
        // Raised before anything else and lowered last, so Busy covers the sleep and the append. A
        // test that sees Busy false right after ending a channel therefore knows that no call is
        // still inside this method.
        m_busy = true;
        if (m_ended)
            m_callsAfterEnd++;
        // The sleep comes before the lock is taken, so Count and Entries do not stall behind a
        // slow transport.
        if (m_work.count())
            std::this_thread::sleep_for(m_work);
        {
            std::lock_guard lock(m_lock);
            m_entries.push_back({ComPtr<IMediaSample>(sample), value, formatCode, std::this_thread::get_id()});
        }
        m_busy = false;
        return 0;
    }

    size_t Count() const {
        std::lock_guard lock(m_lock);
        return m_entries.size();
    }
    // Returns a copy made under the lock, so a test can walk the entries while further samples are
    // being appended.
    std::vector<StackEntry> Entries() const {
        std::lock_guard lock(m_lock);
        return m_entries;
    }
    // The index must already be in the log: at() throws for one that is not. Callers first wait
    // for index + 1 samples. The returned pointer is empty if the sample does not offer
    // ISampleBuffer.
    ComPtr<ISampleBuffer> Buffer(size_t index) const {
        std::lock_guard lock(m_lock);
        return Query<ISampleBuffer>(m_entries.at(index).sample.get(), IID_ISampleBuffer);
    }
    // From now on any call is one too many.
    void End() { m_ended = true; }
    bool Busy() const { return m_busy; }
    int CallsAfterEnd() const { return m_callsAfterEnd; }

private:
    const std::chrono::milliseconds m_work;
    mutable std::mutex m_lock;
    std::vector<StackEntry> m_entries;
    // These three are atomic because they are shared between the delivering thread and the test
    // thread without taking m_lock.
    std::atomic<bool> m_busy{false};
    std::atomic<bool> m_ended{false};
    std::atomic<int> m_callsAfterEnd{0};
};

class AudioLog final : public Z4_FileAuioOutputStream {
public:
    // Joins the blocks end to end, so their borders are lost. A test that wants the first block
    // has to cut it off by its known size.
    void OnFileAudio(const void* data, int length) override {
        std::lock_guard lock(m_lock);
        m_bytes.append(static_cast<const char*>(data), length);
    }
    QByteArray Bytes() const {
        std::lock_guard lock(m_lock);
        return m_bytes;
    }

private:
    mutable std::mutex m_lock;
    QByteArray m_bytes;
};

// A sample made by someone else than the stack, holding whatever bytes a test gives it.
class ForeignSample final : public SampleBufferReservedSlots {
public:
    explicit ForeignSample(QByteArray bytes) : m_bytes(std::move(bytes)) {}
    // Answers for two interfaces with the same object. IMediaSample is not among them, so a
    // renderer given this object has to manage with ISampleBuffer.
    HRESULT QueryInterface(const IID& iid, void** object) override {
        return platform::com::QueryInterfaceTable({{&platform::com::IID_IUnknown, this}, {&IID_ISampleBuffer, this}},
                                                  iid, object);
    }
    // The counts are constants and Release deletes nothing, because the tests create these objects
    // as local variables. The object must therefore outlive whatever use is made of it.
    uint32_t AddRef() override { return 2; }
    uint32_t Release() override { return 1; }
    HRESULT GetBuffer(uint8_t** data) override {
        *data = reinterpret_cast<uint8_t*>(m_bytes.data());
        return platform::com::S_OK;
    }
    // Capacity, data length and length all report the full size of the bytes, so a reader gets the
    // whole content whichever of them it asks.
    long GetCapacity() override { return long(m_bytes.size()); }
    int GetFormatCode() override { return 0; }
    HRESULT GetTime(int64_t*, int64_t*) override { return platform::com::E_NOTIMPL; }
    HRESULT SetTime(int64_t, int64_t) override { return platform::com::E_NOTIMPL; }
    long GetSequence() override { return 0; }
    bool IsKeyFrame() override { return true; }
    HRESULT SetDataLength(long) override { return platform::com::E_NOTIMPL; }
    long GetDataLength() override { return long(m_bytes.size()); }
    long GetLength() override { return long(m_bytes.size()); }

private:
    QByteArray m_bytes;
};

// Packs width from bit 20, height from bit 8 and the type into the low byte. For 320 by 240 that
// is 0x14000000 | 0xF000 | kTypeJpeg. The height must stay below 4096 or it runs into the width,
// and the width below 2048 to keep the int from overflowing.
int JpegCode(int width, int height) {
    return (width << 20) | (height << 8) | tarnwick::kTypeJpeg;
}

// Each test gets a stack of its own, started in SetUp and destroyed in TearDown. The logs belong
// to the fixture and are freed with it, after TearDown, so a transport outlives the stack that
// calls it.
class TarnwickTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Without this variable the synthetic camera is neither listed nor opened, so it has to be
        // in place before a test makes its first channel.
        qputenv(tarnwick::kSyntheticEnv, "1");
        ASSERT_NE(StackEntry(), nullptr);
        ASSERT_EQ(StackEntry()(&stack), 0);
        ASSERT_NE(stack, nullptr);
        // The faces come back as void pointers, so the compiler cannot check the casts below.
        // Index constant and class must be paired correctly by hand, as a wrong pair would call
        // through the wrong table of methods.
        void* faces[tarnwick::kStackInterfaceCount] = {};
        for (int i = 0; i < tarnwick::kStackInterfaceCount; ++i)
            ASSERT_EQ(stack->GetInterface(i, &faces[i], stack), 0) << i;
        engine = static_cast<StackEngine*>(faces[tarnwick::kEngine]);
        codecs = static_cast<StackCodecs*>(faces[tarnwick::kCodecs]);
        devices = static_cast<StackVideoDevices*>(faces[tarnwick::kVideoDevices]);
        player = static_cast<StackFilePlayer*>(faces[tarnwick::kFilePlayer]);
        io = static_cast<StackSampleIO*>(faces[tarnwick::kSampleIO]);
        recorder = static_cast<StackRecorder*>(faces[tarnwick::kRecorder]);
        snapshot = static_cast<StackSnapshot*>(faces[tarnwick::kSnapshot]);
        captions = static_cast<StackCaptions*>(faces[tarnwick::kCaptions]);
        ASSERT_EQ(engine->Check(), 0);
        ASSERT_EQ(engine->Start(0), 0);
    }

    void TearDown() override {
        // TearDown also runs when SetUp stopped early, and one test destroys the stack itself. In
        // both cases the pointer may be null here and there is nothing left to end. Destroy clears
        // the pointer it is given, which is what marks the stack as gone.
        if (stack) {
            EXPECT_EQ(stack->Destroy(&stack, 0), 0);
            EXPECT_EQ(stack, nullptr);
        }
        qunsetenv(tarnwick::kSyntheticEnv);
    }

    // A running, coding channel on the synthetic camera that feeds the transport.
    int SyntheticChannel(Z4_Transport* transport, int width = 320, int height = 240, int rate = 30) {
        // The steps are checked with EXPECT because ASSERT cannot be used in a function that
        // returns a value. If creation fails the remaining steps still run, with the channel left
        // at -1, and report their own failures.
        int channel = -1;
        EXPECT_EQ(engine->CreateCaptureChannel(&channel), 0);
        EXPECT_EQ(devices->Open(channel, tarnwick::kSyntheticCameraName), 0);
        EXPECT_EQ(engine->SetCaptureFormat(channel, width, height, rate, 0), 0);
        // The transport is set before the channel runs and codes, so the first coded picture
        // already has a receiver.
        EXPECT_EQ(io->SetTransport(channel, transport), 0);
        EXPECT_EQ(engine->RunCapture(channel), 0);
        EXPECT_EQ(engine->StartCoding(channel), 0);
        return channel;
    }

    bool WaitForSamples(const SampleLog& log, size_t count) {
        return testsupport::waitUntil([&] { return log.Count() >= count; }, kStackDeadlineMs);
    }

    bool WaitForBars(QWidget& widget) {
        return testsupport::waitUntil(
            [&] { return BarColoursOnLine(widget.grab().toImage(), widget.height() / 4) >= 7; }, kStackDeadlineMs);
    }

    // Transports live until the stack has gone, which may call them up to its end.
    SampleLog& NewLog(std::chrono::milliseconds work = {}) {
        // The vector holds pointers, so a reference given out earlier stays valid when a later log
        // makes the vector grow.
        m_logs.push_back(std::make_unique<SampleLog>(work));
        return *m_logs.back();
    }
    AudioLog& NewAudioLog() {
        m_audioLogs.push_back(std::make_unique<AudioLog>());
        return *m_audioLogs.back();
    }

    std::vector<std::unique_ptr<SampleLog>> m_logs;
    std::vector<std::unique_ptr<AudioLog>> m_audioLogs;
    VideoStack* stack = nullptr;
    StackEngine* engine = nullptr;
    StackCodecs* codecs = nullptr;
    StackVideoDevices* devices = nullptr;
    StackFilePlayer* player = nullptr;
    StackSampleIO* io = nullptr;
    StackRecorder* recorder = nullptr;
    StackSnapshot* snapshot = nullptr;
    StackCaptions* captions = nullptr;
};

TEST_F(TarnwickTest, HandsOutTwelveDistinctFacesAndRefusesOthers) {
    std::vector<void*> seen;
    for (int i = 0; i < tarnwick::kStackInterfaceCount; ++i) {
        void* face = nullptr;
        ASSERT_EQ(stack->GetInterface(i, &face, stack), 0);
        ASSERT_NE(face, nullptr);
        // The pointer is compared with those already handed out before it is added, so a repeated
        // one is caught at the index that repeats it.
        EXPECT_EQ(std::count(seen.begin(), seen.end(), face), 0) << i;
        seen.push_back(face);
    }
    // One index just below the range and one just past its end. The pointer starts out non-null so
    // that the check proves a refusal clears it instead of leaving it untouched.
    for (int index : {-1, int(tarnwick::kStackInterfaceCount)}) {
        void* face = &seen;
        EXPECT_NE(stack->GetInterface(index, &face, stack), 0);
        EXPECT_EQ(face, nullptr);
    }
}

TEST_F(TarnwickTest, SyntheticCameraIsListedOnlyWhenAskedFor) {
    const QString synthetic = QString::fromUtf16(tarnwick::kSyntheticCameraName);
    auto names = [this] {
        QStringList out;
        char16_t buffer[100];
        for (int i = 0; i < devices->Count(); ++i) {
            EXPECT_EQ(devices->GetName(i, buffer, 100), 0);
            out << QString::fromUtf16(buffer);
        }
        // The valid indexes end at Count() - 1, so asking for Count() itself must be refused.
        EXPECT_NE(devices->GetName(devices->Count(), buffer, 100), 0);
        return out;
    };
    EXPECT_TRUE(names().contains(synthetic));
    EXPECT_EQ(devices->CapabilityCount(tarnwick::kSyntheticCameraName), 6);

    // A short buffer gets as much of the name as fits, zero-terminated.
    char16_t shortBuffer[5] = {1, 1, 1, 1, 1};
    EXPECT_EQ(devices->GetName(devices->Count() - 1, shortBuffer, 5), 0);
    EXPECT_EQ(QString::fromUtf16(shortBuffer), synthetic.left(4));

    // The stack is already running here, so this shows that the variable is read whenever devices
    // are listed or opened and not once at the start. The name must vanish from the list and Open
    // must refuse it as well.
    qunsetenv(tarnwick::kSyntheticEnv);
    EXPECT_FALSE(names().contains(synthetic));
    int channel = -1;
    ASSERT_EQ(engine->CreateCaptureChannel(&channel), 0);
    EXPECT_NE(devices->Open(channel, tarnwick::kSyntheticCameraName), 0);
}

struct FormatCase {
    int width;
    int height;
};

class CaptureFormatTest : public TarnwickTest, public ::testing::WithParamInterface<FormatCase> {};

// Checks the same facts for every sample received so far, from the callback's arguments through
// the two interfaces to the decoded picture. The arguments and the sample's own methods have to
// agree on format, sequence and length.
TEST_P(CaptureFormatTest, DeliversJpegSamplesOfTheAskedSizeOnItsOwnThread) {
    const FormatCase format = GetParam();
    SampleLog& log = NewLog();
    SyntheticChannel(&log, format.width, format.height);
    ASSERT_TRUE(WaitForSamples(log, 4));

    const std::vector<SampleLog::StackEntry> entries = log.Entries();
    for (size_t i = 0; i < entries.size(); ++i) {
        const SampleLog::StackEntry& entry = entries[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(entry.formatCode, JpegCode(format.width, format.height));
        EXPECT_NE(entry.thread, std::this_thread::get_id());
        if (i > 0) {
            // The value must rise from sample to sample, but gaps are allowed, so a dropped frame
            // does not fail the test.
            EXPECT_GT(entry.value, entries[i - 1].value);
        }

        // One counted object behind both interfaces.
        ComPtr<ISampleBuffer> buffer = Query<ISampleBuffer>(entry.sample.get(), IID_ISampleBuffer);
        ASSERT_TRUE(buffer);
        // COM lets two interface pointers be compared for identity only through IUnknown, which
        // must be the same pointer whichever interface it is asked from. Going back from the
        // buffer to IMediaSample must also give the pointer the transport received.
        ComPtr<IUnknown> fromSample = Query<IUnknown>(entry.sample.get(), platform::com::IID_IUnknown);
        ComPtr<IUnknown> fromBuffer = Query<IUnknown>(buffer.get(), platform::com::IID_IUnknown);
        EXPECT_EQ(fromSample.get(), fromBuffer.get());
        ComPtr<IMediaSample> back = Query<IMediaSample>(buffer.get(), platform::dshow::IID_IMediaSample);
        EXPECT_EQ(back.get(), entry.sample.get());

        const long length = entry.sample->GetActualDataLength();
        EXPECT_GT(length, 0);
        EXPECT_EQ(buffer->GetDataLength(), length);
        EXPECT_EQ(buffer->GetLength(), length);
        EXPECT_EQ(buffer->GetFormatCode(), entry.formatCode);
        EXPECT_EQ(buffer->GetSequence(), entry.value);

        const QImage picture = QImage::fromData(BytesOf(buffer.get()), "JPEG");
        ASSERT_FALSE(picture.isNull());
        EXPECT_EQ(picture.size(), QSize(format.width, format.height));
        EXPECT_GE(BarColoursOnLine(picture, format.height / 4), 7);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, CaptureFormatTest,
                         ::testing::Values(FormatCase{320, 240}, FormatCase{176, 144}, FormatCase{640, 480}),
                         [](const auto& info) {
                             // The name becomes part of the test's name, for example 320x240.
                             // GoogleTest accepts letters, digits and underscores there, which is
                             // why the sizes are joined by a plain x.
                             return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

// A channel that is paused, not coding or without a transport sends nothing, while another
// channel of the same stack goes on (it serves as the clock).
TEST_F(TarnwickTest, SendsNothingUnlessRunningAndCoding) {
    // Four ways to silence a channel, each tried on a fresh pair of channels. The first must send
    // at least one sample beforehand, otherwise its silence afterwards would prove nothing.
    enum Stop { kPause, kStopCoding, kStopCapture, kClearTransport };
    for (Stop stop : {kPause, kStopCoding, kStopCapture, kClearTransport}) {
        SCOPED_TRACE(int(stop));
        SampleLog& quiet = NewLog();
        SampleLog& clock = NewLog();
        const int channel = SyntheticChannel(&quiet);
        const int clockChannel = SyntheticChannel(&clock);
        ASSERT_TRUE(WaitForSamples(quiet, 1));
        switch (stop) {
        case kPause:
            ASSERT_EQ(engine->PauseCapture(channel), 0);
            break;
        case kStopCoding:
            ASSERT_EQ(engine->StopCoding(channel), 0);
            break;
        case kStopCapture:
            ASSERT_EQ(engine->StopCapture(channel), 0);
            break;
        case kClearTransport:
            ASSERT_EQ(io->SetTransport(channel, nullptr), 0);
            break;
        }
        // Counted after the stopping call has returned, so a sample that arrives later than that
        // fails the test. The stopping call must not leave a delivery still on its way.
        const size_t before = quiet.Count();
        const size_t clockBefore = clock.Count();
        // Six more samples at 30 per second give the quiet channel about 200 ms in which it could
        // wrongly send. Waiting on the clock channel also proves that the stack as a whole is
        // still working.
        ASSERT_TRUE(WaitForSamples(clock, clockBefore + 6));
        EXPECT_EQ(quiet.Count(), before);

        // And it comes back.
        if (stop == kPause || stop == kStopCapture) {
            ASSERT_EQ(engine->RunCapture(channel), 0);
        } else if (stop == kStopCoding) {
            ASSERT_EQ(engine->StartCoding(channel), 0);
        } else {
            ASSERT_EQ(io->SetTransport(channel, &quiet), 0);
        }
        EXPECT_TRUE(WaitForSamples(quiet, before + 2));
        // Both channels go before the next round, so the four rounds do not pile up running
        // channels.
        EXPECT_EQ(engine->DestroyCaptureChannel(channel), 0);
        EXPECT_EQ(engine->DestroyCaptureChannel(clockChannel), 0);
    }
}

// The conference library frees its transport right after ending the channel or replacing the
// transport: by then no call may still be running in it, nor come later.
TEST_F(TarnwickTest, EndingAChannelWaitsForTheCallUnderWay) {
    for (bool destroy : {true, false}) {
        SCOPED_TRACE(destroy ? "destroy" : "clear transport");
        // The transport takes 25 ms per sample while a frame is due about every 17 ms at 60 per
        // second. The channel is thus nearly always inside a call, which makes it likely that the
        // ending below meets one under way.
        SampleLog& slow = NewLog(std::chrono::milliseconds(25));
        const int channel = SyntheticChannel(&slow, 320, 240, 60);
        ASSERT_TRUE(WaitForSamples(slow, 3));
        ASSERT_TRUE(testsupport::waitUntil([&] { return slow.Busy(); }, kStackDeadlineMs));
        if (destroy) {
            ASSERT_EQ(engine->DestroyCaptureChannel(channel), 0);
        } else {
            ASSERT_EQ(io->SetTransport(channel, nullptr), 0);
        }
        // Read directly after the ending call, without a wait: that call itself must have held
        // back until OnSample returned. End is set only afterwards, so a call that was merely
        // finishing is not counted as late.
        EXPECT_FALSE(slow.Busy());
        slow.End();
        // Let a few more frame periods pass on another channel.
        SampleLog& clock = NewLog();
        SyntheticChannel(&clock, 160, 120, 60);
        ASSERT_TRUE(WaitForSamples(clock, 4));
        EXPECT_EQ(slow.CallsAfterEnd(), 0);
    }
}

TEST_F(TarnwickTest, OpeningWithoutADeviceFailsCleanly) {
    int channel = -1;
    ASSERT_EQ(engine->CreateCaptureChannel(&channel), 0);
    EXPECT_NE(devices->Open(channel, u"No Such Camera"), 0);
    EXPECT_NE(devices->Open(channel, u""), 0);
    EXPECT_NE(devices->Open(channel, nullptr), 0);
    // Adding 100 gives a number no channel has, since this stack has created just one. The two
    // preview calls are held to exactly -1, while for the others any result other than 0 counts as
    // a refusal.
    EXPECT_NE(devices->Open(channel + 100, tarnwick::kSyntheticCameraName), 0);
    EXPECT_NE(engine->SetCaptureFormat(channel, 0, 240, 15, 0), 0);
    EXPECT_NE(engine->SetCaptureFormat(channel, 5000, 240, 15, 0), 0);
    EXPECT_EQ(engine->SetPreviewWindow(channel + 100, 1), -1);
    EXPECT_EQ(engine->SetPreviewMode(channel + 100, 0), -1);
    EXPECT_NE(engine->DestroyCaptureChannel(channel + 100), 0);
    // The channel without a source runs, and simply sends nothing.
    SampleLog& log = NewLog();
    EXPECT_EQ(io->SetTransport(channel, &log), 0);
    EXPECT_EQ(engine->RunCapture(channel), 0);
    EXPECT_EQ(engine->StartCoding(channel), 0);
    const uint8_t* data = nullptr;
    int length = 0;
    // No picture has ever passed through this channel, so there is nothing to take a snapshot of
    // and the call must report failure.
    EXPECT_NE(snapshot->CaptureSnapshot(channel, &data, &length), 0);
}

TEST_F(TarnwickTest, RenderedSamplePaintsTheBarsIntoTheWidget) {
    SampleLog& log = NewLog();
    SyntheticChannel(&log);
    ASSERT_TRUE(WaitForSamples(log, 1));
    ComPtr<ISampleBuffer> sample = log.Buffer(0);

    QWidget widget;
    widget.resize(320, 240);
    widget.show();
    int render = -1;
    ASSERT_EQ(engine->CreateRenderChannel(&render), 0);
    ASSERT_EQ(engine->SetRenderFormat(render, JpegCode(320, 240), 0), 0);
    // The window handle is the address of the QWidget itself, passed as an integer, and not a
    // native window id.
    ASSERT_EQ(engine->SetRenderWindow(render, reinterpret_cast<intptr_t>(&widget)), 0);
    ASSERT_EQ(io->Render(render, sample.get(), 1), 0);
    EXPECT_TRUE(WaitForBars(widget));

    // Scaled to the widget when it grows.
    widget.resize(640, 480);
    EXPECT_TRUE(WaitForBars(widget));

    ForeignSample garbage(QByteArray("not a picture"));
    EXPECT_NE(io->Render(render, &garbage, 2), 0);
    EXPECT_NE(io->Render(render, nullptr, 2), 0);
    EXPECT_NE(io->Render(render + 100, sample.get(), 2), 0);

    // A sample from elsewhere renders too, read through slot 11.
    ForeignSample copy(BytesOf(sample.get()));
    EXPECT_EQ(io->Render(render, &copy, 3), 0);
}

TEST_F(TarnwickTest, PreviewPaintsCapturedFramesIntoTheWidget) {
    QWidget widget;
    // Smaller than the 320 by 240 capture, so the preview has to scale the picture down for all
    // the bars to be visible.
    widget.resize(200, 150);
    widget.show();
    SampleLog& log = NewLog();
    const int channel = SyntheticChannel(&log);
    ASSERT_EQ(engine->SetPreviewMode(channel, 0), 0);
    ASSERT_EQ(engine->SetPreviewWindow(channel, reinterpret_cast<intptr_t>(&widget)), 0);
    EXPECT_TRUE(WaitForBars(widget));
    EXPECT_EQ(engine->StopPreviewWindow(channel), 0);
    EXPECT_EQ(engine->StopPreviewMode(channel), 0);
}

// The host may close its window at any moment while samples keep coming from another thread.
TEST_F(TarnwickTest, DestroyingTheWidgetWhileRenderingIsSafe) {
    SampleLog& log = NewLog();
    SyntheticChannel(&log);
    ASSERT_TRUE(WaitForSamples(log, 1));
    ComPtr<ISampleBuffer> sample = log.Buffer(0);
    int render = -1;
    ASSERT_EQ(engine->CreateRenderChannel(&render), 0);

    std::atomic<bool> stop{false};
    std::atomic<int> rendered{0};
    // Renders without a pause from a thread that is not the GUI thread. Only successful calls are
    // counted, so the test can tell from the counter that rendering goes on.
    std::thread pusher([&] {
        while (!stop) {
            if (io->Render(render, sample.get(), 0) == 0)
                rendered++;
        }
    });
    for (int round = 0; round < 3; ++round) {
        auto widget = std::make_unique<QWidget>();
        widget->resize(160, 120);
        widget->show();
        ASSERT_EQ(engine->SetRenderWindow(render, reinterpret_cast<intptr_t>(widget.get())), 0);
        // Waiting for the bars makes sure the window is really in use as the target before it is
        // destroyed.
        ASSERT_TRUE(WaitForBars(*widget));
        widget.reset();
        // The widget is gone but the channel was not told. Twenty more successful calls show that
        // Render goes on returning 0 when its window has vanished.
        const int after = rendered;
        ASSERT_TRUE(testsupport::waitUntil([&] { return rendered > after + 20; }, kStackDeadlineMs));
    }
    // The window's handle now names nothing; handing it in again does no harm.
    EXPECT_EQ(engine->StopRenderWindow(render), 0);
    // The pushing thread is stopped and joined before the render channel is destroyed, since it
    // uses that channel in every turn of its loop.
    stop = true;
    pusher.join();
    EXPECT_EQ(engine->DestroyRenderChannel(render), 0);
}

TEST_F(TarnwickTest, SnapshotsArePngsOfTheLastPicture) {
    SampleLog& log = NewLog();
    const int channel = SyntheticChannel(&log, 176, 144);
    ASSERT_TRUE(WaitForSamples(log, 2));
    const uint8_t* data = nullptr;
    int length = 0;
    ASSERT_EQ(snapshot->CaptureSnapshot(channel, &data, &length), 0);
    // The bytes are copied at once, because data and length are used again for the next snapshot.
    // The test does not free the pointer it is given.
    QByteArray png(reinterpret_cast<const char*>(data), length);
    EXPECT_TRUE(png.startsWith("\x89PNG\r\n\x1a\n"));
    QImage picture = QImage::fromData(png, "PNG");
    EXPECT_EQ(picture.size(), QSize(176, 144));

    int render = -1;
    ASSERT_EQ(engine->CreateRenderChannel(&render), 0);
    EXPECT_NE(snapshot->RenderSnapshot(render, &data, &length), 0); // nothing shown yet
    ComPtr<ISampleBuffer> sample = log.Buffer(0);
    // No window has been set on this channel. The snapshot comes from the last picture rendered,
    // whether or not it was visible anywhere.
    ASSERT_EQ(io->Render(render, sample.get(), 0), 0);
    ASSERT_EQ(snapshot->RenderSnapshot(render, &data, &length), 0);
    png = QByteArray(reinterpret_cast<const char*>(data), length);
    picture = QImage::fromData(png, "PNG");
    EXPECT_EQ(picture.size(), QSize(176, 144));
    EXPECT_GE(BarColoursOnLine(picture, 36), 7);
}

TEST_F(TarnwickTest, CodecBitRateSetsTheJpegQuality) {
    EXPECT_EQ(codecs->Count(), 1);
    // The codec record is handled as raw bytes with the bit rate at a fixed offset. It is read and
    // written with memcpy, which needs no alignment, and the other fields keep what GetCodec put
    // there.
    std::array<uint8_t, kCodecRecordSize> record{};
    EXPECT_NE(codecs->GetCodec(-1, record.data()), 0);
    ASSERT_EQ(codecs->GetCodec(0, record.data()), 0);
    int32_t bitRate = 0;
    std::memcpy(&bitRate, record.data() + kCodecRecordBitRateOffset, 4);
    EXPECT_GT(bitRate, 0);

    // Codes on a new channel at the given rate and returns the mean length of four samples. Each
    // call has its own channel and log, so the order in which the two calls below are evaluated
    // does not matter.
    auto averageLength = [&](int32_t kbps) {
        SampleLog& log = NewLog();
        const int channel = SyntheticChannel(&log, 640, 480);
        std::memcpy(record.data() + kCodecRecordBitRateOffset, &kbps, 4);
        EXPECT_EQ(codecs->ApplyCodec(channel, record.data()), 0);
        // With 3 samples in the log, from is 4: index 3 may still have the old quality and is
        // skipped, the wait is for 8 samples, and indexes 4 to 7 are averaged.
        const size_t from = log.Count() + 1; // a sample coded before the change may be under way
        EXPECT_TRUE(WaitForSamples(log, from + 4));
        EXPECT_EQ(engine->DestroyCaptureChannel(channel), 0);
        const auto entries = log.Entries();
        long total = 0;
        for (size_t i = from; i < from + 4; ++i)
            total += entries[i].sample->GetActualDataLength();
        return total / 4;
    };
    // Only the order is checked, not the sizes: the lower bit rate must give shorter JPEGs of the
    // same scene.
    EXPECT_LT(averageLength(32), averageLength(2000));
}

// A recording read byte by byte: "TWRK", version 1, the format of its pictures and its length
// in the header, then records [kind][time ms][length][bytes] in time order.
void CheckRecordingBytes(const QString& path, int width, int height, int rate, const QByteArray& audioBlock) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The header takes 28 bytes: magic, version, width, height and rate at 4 bytes each, then the
    // length at 8 bytes. The first record follows directly at offset 28.
    ASSERT_GE(bytes.size(), 28);
    const char* at = bytes.constData();
    EXPECT_EQ(QByteArray(at, 4), QByteArray("TWRK"));
    EXPECT_EQ(qFromLittleEndian<uint32_t>(at + 4), 1u);
    EXPECT_EQ(qFromLittleEndian<int32_t>(at + 8), width);
    EXPECT_EQ(qFromLittleEndian<int32_t>(at + 12), height);
    EXPECT_EQ(qFromLittleEndian<int32_t>(at + 16), rate);
    const int64_t length = qFromLittleEndian<int64_t>(at + 20);
    qsizetype offset = 28;
    int64_t lastTime = 0;
    int pictures = 0, audioBlocks = 0;
    while (offset < bytes.size()) {
        // A record's head is 13 bytes: 1 for the kind, 8 for the time, 4 for the payload size.
        // Both the head and the payload must fit in what is left of the file. A first record with
        // 5000 bytes of payload puts the next one at 28 + 13 + 5000 = 5041.
        ASSERT_LE(offset + 13, bytes.size());
        const uint8_t kind = uint8_t(bytes.at(offset));
        const int64_t time = qFromLittleEndian<int64_t>(at + offset + 1);
        const int32_t size = qFromLittleEndian<int32_t>(at + offset + 9);
        ASSERT_LE(offset + 13 + size, bytes.size());
        const QByteArray payload = bytes.mid(offset + 13, size);
        // Equal times are allowed, as a picture and an audio block may fall into the same
        // millisecond.
        EXPECT_GE(time, lastTime);
        lastTime = time;
        if (kind == 1) {
            ++pictures;
            EXPECT_EQ(QImage::fromData(payload, "JPEG").size(), QSize(width, height));
        } else {
            ASSERT_EQ(kind, 2);
            ++audioBlocks;
            EXPECT_EQ(payload, audioBlock);
        }
        offset += 13 + size;
    }
    // The length in the header is the time of the last record, not that time plus the duration of
    // a picture.
    EXPECT_EQ(length, lastTime);
    // The caller waits for 12 live samples after Begin, so asking for 10 allows for a little loss
    // at either end. The audio count is exact, because the caller handed over either three blocks
    // or none.
    EXPECT_GE(pictures, 10);
    EXPECT_EQ(audioBlocks, audioBlock.isEmpty() ? 0 : 3);
}

// Recording and playing back, with and without the audio handed to the recorder.
TEST_F(TarnwickTest, RecordedPicturesPlayBackOnAFileChannel) {
    for (bool withAudio : {true, false}) {
        SCOPED_TRACE(withAudio ? "with audio" : "pictures only");
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("meeting.twrk"));
        SampleLog& live = NewLog();
        const int channel = SyntheticChannel(&live, 320, 240, 30);
        ASSERT_EQ(recorder->SetPath(reinterpret_cast<const char16_t*>(path.utf16())), 0);
        ASSERT_EQ(recorder->StartCaptureChannel(channel, 0), 0);
        // Audio is started in both rounds, though only one of them hands any over. The check of
        // hasAudio below then shows that the flag follows the audio records in the file, not this
        // call.
        ASSERT_EQ(recorder->StartAudio(0, 0), 0);
        ASSERT_EQ(recorder->Begin(), 0);
        const size_t start = live.Count();
        // 160 samples of 2 bytes make a block of 320 bytes. The values climb from 0 to 15000 in
        // steps of 1000 and start again, which fits an int16_t and makes a shifted or damaged
        // block easy to notice.
        std::vector<int16_t> tone(160);
        for (size_t i = 0; i < tone.size(); ++i)
            tone[i] = int16_t((i % 16) * 1000);
        for (int block = 0; withAudio && block < 3; ++block)
            ASSERT_EQ(recorder->AudioData(tone.data(), int(tone.size() * 2)), 0);
        ASSERT_TRUE(WaitForSamples(live, start + 12));
        ASSERT_EQ(recorder->StopAudio(), 0);
        ASSERT_EQ(recorder->End(), 0);
        ASSERT_EQ(recorder->StopCaptureChannel(channel), 0);
        ASSERT_EQ(engine->DestroyCaptureChannel(channel), 0);
        // The file is read only after End, when the length in its header must agree with the last
        // record.
        CheckRecordingBytes(path, 320, 240, 30,
                            withAudio ? QByteArray(reinterpret_cast<const char*>(tone.data()), 320) : QByteArray());

        int fileChannel = -1;
        ASSERT_EQ(engine->CreateCaptureChannel(&fileChannel), 0);
        AudioLog& audio = NewAudioLog();
        // A file is opened on an ordinary capture channel that has no camera. From here on it
        // delivers through the same transport and coding calls as a live one.
        ASSERT_EQ(player->Open(fileChannel, reinterpret_cast<const char16_t*>(path.utf16()), 0, 0, 0, 1, 0, &audio), 0);
        // Both start at 9, a value neither answer can have, so a flag left unwritten fails the
        // checks.
        uint8_t hasVideo = 9, hasAudio = 9;
        ASSERT_EQ(player->GetStreams(fileChannel, &hasVideo, &hasAudio), 0);
        EXPECT_EQ(hasVideo, 1);
        EXPECT_EQ(hasAudio, withAudio ? 1 : 0);
        int64_t length = 0;
        ASSERT_EQ(player->GetLength(fileChannel, &length), 0);
        // Ten pictures at about 33 ms apart already span some 300 ms, so 200 is a cautious lower
        // limit.
        EXPECT_GT(length, 200); // a dozen pictures at 30 per second
        EXPECT_LT(length, kStackDeadlineMs);

        SampleLog& played = NewLog();
        ASSERT_EQ(io->SetTransport(fileChannel, &played), 0);
        ASSERT_EQ(engine->StartCoding(fileChannel), 0);
        ASSERT_EQ(player->Play(fileChannel), 0);
        ASSERT_TRUE(WaitForSamples(played, 4));
        for (const SampleLog::StackEntry& entry : played.Entries())
            EXPECT_EQ(entry.formatCode, JpegCode(320, 240));
        const QImage picture = QImage::fromData(BytesOf(played.Buffer(0).get()), "JPEG");
        EXPECT_GE(BarColoursOnLine(picture, 60), 7);
        if (withAudio) {
            ASSERT_TRUE(testsupport::waitUntil([&] { return audio.Bytes().size() >= 3 * 320; }, kStackDeadlineMs));
            EXPECT_EQ(audio.Bytes().left(320),
                      QByteArray(reinterpret_cast<const char*>(tone.data()), int(tone.size() * 2)));
        }

        // It plays to its end and stays there; a seek brings it back.
        int64_t position = 0;
        ASSERT_TRUE(testsupport::waitUntil(
            [&] { return player->GetPosition(fileChannel, &position) == 0 && position == length; }, kStackDeadlineMs));
        // Paused before the seek so that the position stands still. Otherwise playback could move
        // it past 100 before it is read.
        ASSERT_EQ(player->Pause(fileChannel), 0);
        ASSERT_EQ(player->Seek(fileChannel, 100), 0);
        ASSERT_EQ(player->GetPosition(fileChannel, &position), 0);
        EXPECT_EQ(position, 100);
        ASSERT_EQ(player->Close(fileChannel), 0);
        // After Close the channel has no file any more, so questions about one are refused,
        // although the channel itself still exists and is destroyed separately.
        EXPECT_NE(player->GetLength(fileChannel, &length), 0);
        EXPECT_EQ(engine->DestroyCaptureChannel(fileChannel), 0);
    }
}

class WatchLog final : public Z4_VideoDevChange {
public:
    void OnVideoDevChange(bool, const char16_t*) override { calls++; }
    // Atomic so that the count can be raised from whichever thread the stack reports on and read
    // by the test.
    std::atomic<int> calls{0};
};

// The watch runs from the stack's start to its end; with no camera coming or going it says
// nothing, and the synthetic camera is never reported.
TEST_F(TarnwickTest, DeviceWatchReportsNothingWhileNoCameraChanges) {
    WatchLog watch;
    ASSERT_EQ(devices->SetDevChange(&watch), 0);
    SampleLog& log = NewLog();
    SyntheticChannel(&log);
    ASSERT_TRUE(WaitForSamples(log, 3));
    // The watch is a local variable and would be gone before TearDown ends the stack, so the stack
    // is destroyed here first. That also covers reports made up to its very end. TearDown then
    // finds a null pointer and skips its own call.
    ASSERT_EQ(stack->Destroy(&stack, 0), 0);
    EXPECT_EQ(watch.calls, 0);
}

// The title's record as the conference library builds it: texts at bytes 56 and 120.
TEST_F(TarnwickTest, TitleIsDrawnAcrossTheTopOfThePictures) {
    SampleLog& log = NewLog();
    const int channel = SyntheticChannel(&log);
    ASSERT_TRUE(WaitForSamples(log, 1));
    EXPECT_GE(BarColoursOnLine(QImage::fromData(BytesOf(log.Buffer(0).get()), "JPEG"), 3), 7);

    std::array<uint8_t, kCaptionTitleRecordSize> record{};
    const char16_t title[] = u"Weekly";
    // sizeof includes the terminator: seven characters of 2 bytes make 14, which fill bytes 56 to
    // 69 and stay clear of the second text at 120. That text remains zero.
    std::memcpy(record.data() + 56, title, sizeof title);
    ASSERT_EQ(captions->SetTitle(channel, record.data()), 0);
    // As with the codec change, one sample may have been coded before the title was set. Index
    // from is the first one checked, and the wait for from + 1 samples makes sure it exists.
    const size_t from = log.Count() + 1;
    ASSERT_TRUE(WaitForSamples(log, from + 1));
    EXPECT_LT(BarColoursOnLine(QImage::fromData(BytesOf(log.Buffer(from).get()), "JPEG"), 3), 4);
    EXPECT_GE(BarColoursOnLine(QImage::fromData(BytesOf(log.Buffer(from).get()), "JPEG"), 120), 7);

    ASSERT_EQ(captions->ClearTitle(channel), 0);
    const size_t cleared = log.Count() + 1;
    ASSERT_TRUE(WaitForSamples(log, cleared + 1));
    EXPECT_GE(BarColoursOnLine(QImage::fromData(BytesOf(log.Buffer(cleared).get()), "JPEG"), 3), 7);
    EXPECT_NE(captions->SetTitle(channel + 100, record.data()), 0);
}

// Samples pushed from two threads while the host moves the channel between windows and closes
// them: every picture lands in a live window or nowhere.
TEST_F(TarnwickTest, RenderingFromSeveralThreadsWhileWindowsChange) {
    SampleLog& log = NewLog();
    SyntheticChannel(&log, 160, 120);
    ASSERT_TRUE(WaitForSamples(log, 1));
    ComPtr<ISampleBuffer> sample = log.Buffer(0);
    int render = -1;
    ASSERT_EQ(engine->CreateRenderChannel(&render), 0);

    std::atomic<bool> stop{false};
    std::atomic<int> rendered{0};
    auto push = [&] {
        while (!stop)
            if (io->Render(render, sample.get(), 0) == 0)
                rendered++;
    };
    std::thread first(push), second(push);
    // A third thread keeps removing and setting the format while the others render. The results of
    // its calls are not checked, since the point is that rendering and window changes carry on
    // alongside it.
    std::thread reconfigure([&] {
        for (int i = 0; i < 200 && !stop; ++i) {
            engine->StopRenderFormat(render);
            engine->SetRenderFormat(render, JpegCode(160, 120), uint8_t(i & 1));
        }
    });
    for (int round = 0; round < 10; ++round) {
        auto a = std::make_unique<QWidget>();
        auto b = std::make_unique<QWidget>();
        a->resize(80, 60);
        b->resize(80, 60);
        a->show();
        b->show();
        ASSERT_EQ(engine->SetRenderWindow(render, reinterpret_cast<intptr_t>(a.get())), 0);
        // The second window replaces the first at once, with no stop between them. The first stays
        // alive to the end of the round but is no longer the target.
        ASSERT_EQ(engine->SetRenderWindow(render, reinterpret_cast<intptr_t>(b.get())), 0);
        // In odd rounds the current target is destroyed while both threads render, and the counter
        // must still rise. In even rounds it lives on and must come to show the bars.
        if (round % 2)
            b.reset();
        const int after = rendered;
        ASSERT_TRUE(testsupport::waitUntil([&] { return rendered > after + 5; }, kStackDeadlineMs));
        if (b) {
            EXPECT_TRUE(WaitForBars(*b));
        }
        ASSERT_EQ(engine->StopRenderWindow(render), 0);
    }
    // All three threads use the render channel, so they are joined before it is destroyed.
    stop = true;
    first.join();
    second.join();
    reconfigure.join();
    EXPECT_EQ(engine->DestroyRenderChannel(render), 0);
}

// Pictures rendered for a remote party are recorded as they are shown.
TEST_F(TarnwickTest, RecordsTheRenderChannelItIsGiven) {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("remote.twrk"));
    SampleLog& live = NewLog();
    SyntheticChannel(&live, 176, 144, 30);
    int render = -1;
    ASSERT_EQ(engine->CreateRenderChannel(&render), 0);
    ASSERT_EQ(recorder->SetPath(reinterpret_cast<const char16_t*>(path.utf16())), 0);
    ASSERT_EQ(recorder->StartRenderChannel(render, 0), 0);
    // The unknown channel is refused after a valid one was accepted, and the recording that
    // follows shows that the refusal did not disturb the first.
    EXPECT_NE(recorder->StartRenderChannel(render + 100, 0), 0);
    ASSERT_EQ(recorder->Begin(), 0);
    // Each rendered picture a frame period after the one before, timed by the live channel.
    for (size_t i = 0; i < 10; ++i) {
        // Waiting for live sample i puts about 33 ms between renders, so the recorded pictures get
        // different times, and it also makes sure that Buffer(i) exists.
        ASSERT_TRUE(WaitForSamples(live, i + 1));
        ASSERT_EQ(io->Render(render, live.Buffer(i).get(), int(i)), 0);
    }
    ASSERT_EQ(recorder->End(), 0);
    ASSERT_EQ(recorder->StopRenderChannel(render), 0);

    int fileChannel = -1;
    ASSERT_EQ(engine->CreateCaptureChannel(&fileChannel), 0);
    // The audio receiver is null here, which Open accepts.
    ASSERT_EQ(player->Open(fileChannel, reinterpret_cast<const char16_t*>(path.utf16()), 0, 0, 0, 1, 0, nullptr), 0);
    uint8_t hasVideo = 0, hasAudio = 9;
    ASSERT_EQ(player->GetStreams(fileChannel, &hasVideo, &hasAudio), 0);
    EXPECT_EQ(hasVideo, 1);
    EXPECT_EQ(hasAudio, 0);
    SampleLog& played = NewLog();
    ASSERT_EQ(io->SetTransport(fileChannel, &played), 0);
    ASSERT_EQ(engine->StartCoding(fileChannel), 0);
    ASSERT_EQ(player->Play(fileChannel), 0);
    ASSERT_TRUE(WaitForSamples(played, 3));
    // The recorder was given only a channel number, so the size of 176 by 144 has to come from the
    // rendered pictures.
    EXPECT_EQ(played.Entries().front().formatCode, JpegCode(176, 144));
}

// Builds a 28-byte header by hand, in little-endian order whatever the machine, for pictures of
// 320 by 240 at 15 per second. Its length field is 0, so a player that reports the right length
// must have taken it from the records.
QByteArray Header(const char* magic, uint32_t version) {
    QByteArray bytes(magic, 4);
    char field[8];
    qToLittleEndian<uint32_t>(version, field);
    bytes.append(field, 4);
    for (int32_t value : {320, 240, 15}) {
        qToLittleEndian<int32_t>(value, field);
        bytes.append(field, 4);
    }
    qToLittleEndian<int64_t>(0, field);
    bytes.append(field, 8);
    return bytes;
}

// Builds one record. A negative declared size means the true size of the payload, while a larger
// one makes a record that claims more bytes than follow, as if the file had been cut off.
QByteArray Record(uint8_t kind, int64_t time, const QByteArray& payload, int declared = -1) {
    QByteArray bytes(1, char(kind));
    char field[8];
    qToLittleEndian<int64_t>(time, field);
    bytes.append(field, 8);
    qToLittleEndian<int32_t>(declared < 0 ? int32_t(payload.size()) : declared, field);
    bytes.append(field, 4);
    return bytes + payload;
}

// A transport slower than the recording's pictures come: the player waits for it and hands on
// every picture in turn, where one that kept to the clock would jump to the last.
TEST_F(TarnwickTest, FilePlayerHandsEveryPictureToASlowTransport) {
    const std::array<QRgb, 5> colours = {0xff0000, 0x00ff00, 0x0000ff, 0xffff00, 0xff00ff};
    QByteArray bytes = Header("TWRK", 1);
    for (size_t i = 0; i < colours.size(); ++i) {
        QImage picture(320, 240, QImage::Format_RGB32);
        picture.fill(colours[i]);
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
        ASSERT_TRUE(picture.save(&buffer, "JPEG"));
        // The pictures are stamped 0, 20, 40, 60 and 80 ms, closer together than the rate of 15 in
        // the header suggests, so playback must go by the times in the records.
        bytes += Record(1, int64_t(i) * 20, jpeg);
    }
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("quick.twrk"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();

    int channel = -1;
    ASSERT_EQ(engine->CreateCaptureChannel(&channel), 0);
    ASSERT_EQ(player->Open(channel, reinterpret_cast<const char16_t*>(path.utf16()), 0, 0, 0, 1, 0, nullptr), 0);
    // At 100 ms per picture the transport needs about 500 ms for a recording that spans 80 ms. A
    // player that followed the clock would be past the last picture when the first call returns.
    SampleLog& played = NewLog(std::chrono::milliseconds(100));
    ASSERT_EQ(io->SetTransport(channel, &played), 0);
    ASSERT_EQ(engine->StartCoding(channel), 0);
    ASSERT_EQ(player->Play(channel), 0);
    ASSERT_TRUE(WaitForSamples(played, colours.size()));
    for (size_t i = 0; i < colours.size(); ++i) {
        SCOPED_TRACE(i);
        // Every picture is one flat colour, so its centre pixel is enough to tell which it is. The
        // tolerance of 48 allows for JPEG loss, and comparing by index also proves the order.
        const QRgb centre = QImage::fromData(BytesOf(played.Buffer(i).get()), "JPEG").pixel(160, 120);
        EXPECT_LT(std::abs(qRed(centre) - qRed(colours[i])), 48);
        EXPECT_LT(std::abs(qGreen(centre) - qGreen(colours[i])), 48);
        EXPECT_LT(std::abs(qBlue(centre) - qBlue(colours[i])), 48);
    }
    int64_t position = 0;
    // The end position is 80, the time of the last record, although the header gives a length of
    // 0.
    EXPECT_TRUE(testsupport::waitUntil([&] { return player->GetPosition(channel, &position) == 0 && position == 80; },
                                       kStackDeadlineMs));
}

TEST_F(TarnwickTest, FilePlayerRefusesFilesThatAreNotOurs) {
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"empty", QByteArray()},
        {"other magic", Header("RIFF", 1)},
        {"header cut short", Header("TWRK", 1).left(20)},
        {"unknown version", Header("TWRK", 2)},
    };
    QTemporaryDir folder;
    int channel = -1;
    ASSERT_EQ(engine->CreateCaptureChannel(&channel), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = folder.filePath(QString::fromLatin1(c.name));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.bytes);
        file.close();
        EXPECT_NE(player->Open(channel, reinterpret_cast<const char16_t*>(path.utf16()), 0, 0, 0, 1, 0, nullptr), 0);
        uint8_t v = 0, a = 0;
        // The same channel is used for every case. After a refused Open it must hold no file, so
        // asking for the streams fails too.
        EXPECT_NE(player->GetStreams(channel, &v, &a), 0);
    }
    EXPECT_NE(player->Open(channel, u"/no/such/file.twrk", 0, 0, 0, 1, 0, nullptr), 0);

    // A recording cut off inside a record keeps what came before.
    const QString cut = folder.filePath(QStringLiteral("cut.twrk"));
    QFile file(cut);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The audio record is whole and ends at 28 + 13 + 320 = 361. The picture record after it
    // declares 5000 bytes but has 10, so it must be dropped.
    file.write(Header("TWRK", 1) + Record(2, 40, QByteArray(320, '\0')) + Record(1, 80, QByteArray(10, 'x'), 5000));
    file.close();
    ASSERT_EQ(player->Open(channel, reinterpret_cast<const char16_t*>(cut.utf16()), 0, 0, 0, 1, 0, nullptr), 0);
    uint8_t hasVideo = 9, hasAudio = 9;
    ASSERT_EQ(player->GetStreams(channel, &hasVideo, &hasAudio), 0);
    // The dropped picture counts neither as a stream nor towards the length, which is therefore
    // 40, the time of the audio record, and not 80.
    EXPECT_EQ(hasVideo, 0);
    EXPECT_EQ(hasAudio, 1);
    int64_t length = 0;
    ASSERT_EQ(player->GetLength(channel, &length), 0);
    EXPECT_EQ(length, 40);
}

} // namespace
