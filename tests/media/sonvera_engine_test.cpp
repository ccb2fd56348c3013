#include "media/dlg_audio.h"
#include "outside/sonvera/sonvera.h"
#include "support/child_process.h"
#include "support/pulse_server.h"
#include "support/tone_analysis.h"
#include "support/wait.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QtEndian>
#include <atomic>
#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <opencore-amrnb/interf_dec.h>
#include <opencore-amrnb/interf_enc.h>
#include <thread>
#include <vector>

using testsupport::dominantHz;
using testsupport::meanLevel;
using testsupport::samplesOf;

namespace {

// Records every frame the engine hands over, with the thread and the time it came.
class RecordingSink final : public IAudioSink {
public:
    int OnAudioData(const char* data, int length) override {
        std::lock_guard lock(m_lock);
        m_frames.emplace_back(data, length);
        m_times.push_back(m_clock.elapsed());
        m_threads.push_back(std::this_thread::get_id());
        return 1;
    }
    int OnAudioNotify(int, intptr_t) override { return 1; }

    size_t count() {
        std::lock_guard lock(m_lock);
        return m_frames.size();
    }
    std::vector<QByteArray> frames() {
        std::lock_guard lock(m_lock);
        return m_frames;
    }
    std::vector<qint64> times() {
        std::lock_guard lock(m_lock);
        return m_times;
    }
    std::vector<std::thread::id> threads() {
        std::lock_guard lock(m_lock);
        return m_threads;
    }

private:
    std::mutex m_lock;
    QElapsedTimer m_clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    std::vector<QByteArray> m_frames;
    std::vector<qint64> m_times;
    std::vector<std::thread::id> m_threads;
};

struct EngineRelease {
    void operator()(IAudioEngine* engine) const { engine->Release(); }
};
using EnginePtr = std::unique_ptr<IAudioEngine, EngineRelease>;

// The library as the program loads it from beside itself.
EnginePtr loadEngine(IAudioSink* sink) {
    CDlgAudio::EngineFactory factory = CDlgAudio::LoadEngineFactory(QStringLiteral(VANTREL_SONVERA_DIR));
    return EnginePtr(factory ? factory(sink) : nullptr);
}

// One second of a 440 Hz tone as 12.2 kbit/s frames, as a peer's engine sends them.
std::vector<QByteArray> toneFrames() {
    void* encoder = Encoder_Interface_init(0);
    std::vector<QByteArray> frames;
    for (int f = 0; f < 50; ++f) {
        short speech[sonvera::kFrameSamples];
        for (int i = 0; i < sonvera::kFrameSamples; ++i)
            speech[i] = short(10000 * std::sin(2 * M_PI * 440 * (f * sonvera::kFrameSamples + i) / 8000.0));
        unsigned char out[64];
        const int n = Encoder_Interface_Encode(encoder, MR122, speech, out, 0);
        frames.emplace_back(reinterpret_cast<const char*>(out), n);
    }
    Encoder_Interface_exit(encoder);
    return frames;
}

// Hands blocks to the engine's play every 20 ms from a thread of its own, as the media thread does.
class Feeder {
public:
    Feeder(IAudioEngine* engine, std::vector<QByteArray> blocks)
        : m_thread([this, engine, blocks = std::move(blocks)] {
              auto next = std::chrono::steady_clock::now();
              for (size_t i = 0; !m_stop; ++i) {
                  // Exactly sized copies, so that a read past a block's end is caught.
                  const QByteArray& block = blocks[i % blocks.size()];
                  auto copy = std::make_unique<char[]>(static_cast<size_t>(std::max<qsizetype>(block.size(), 1)));
                  std::memcpy(copy.get(), block.constData(), static_cast<size_t>(block.size()));
                  engine->Play(copy.get(), int(block.size()));
                  next += std::chrono::milliseconds(20);
                  std::this_thread::sleep_until(next);
              }
          }) {}
    ~Feeder() {
        m_stop = true;
        m_thread.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// The device questions the panel asks: with the private server one device each way and an open
// that succeeds; without a server none, no names and an open that fails.
void expectDevices(IAudioEngine* engine, bool present) {
    for (int direction : {sonvera::kCapture, sonvera::kPlayback}) {
        EXPECT_EQ(engine->GetDeviceCount(direction) >= 1, present) << direction;
        EXPECT_EQ(std::u16string(engine->GetDeviceName(0, direction)).empty(), !present) << direction;
        EXPECT_EQ(std::u16string(engine->GetDeviceName(99, direction)), u"") << direction;
    }
    EXPECT_EQ(engine->Open(0, 0) != 0, present);
}

class SonveraEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        server = testsupport::PulseServer::Shared();
        if (!server)
            GTEST_SKIP() << "no private audio server (pulseaudio missing)";
    }
    testsupport::PulseServer* server = nullptr;
};

TEST_F(SonveraEngineTest, OpensBothDevicesAndHandsTheSinkOneTwelveKilobitFrameEvery20Ms) {
    RecordingSink sink;
    EnginePtr engine = loadEngine(&sink);
    ASSERT_NE(engine, nullptr);
    expectDevices(engine.get(), true);
    engine->Start();
    ASSERT_TRUE(testsupport::waitUntil([&] { return sink.count() >= 100; }, 20000)) << sink.count();
    engine->Stop();

    const std::vector<QByteArray> frames = sink.frames();
    const std::vector<qint64> times = sink.times();
    for (const QByteArray& f : frames) {
        ASSERT_EQ(f.size(), sonvera::kFrameBytes);
        ASSERT_EQ(uint8_t(f[0]), 0x3C);
    }
    for (std::thread::id id : sink.threads())
        EXPECT_NE(id, std::this_thread::get_id());
    // Frames leave at the pace of speech: 50 a second over the last 80 frames, give or take a
    // quarter, and no gap of half a second.
    const double perFrame = double(times[99] - times[19]) / 80.0;
    EXPECT_GT(perFrame, 15.0);
    EXPECT_LT(perFrame, 25.0);
    for (size_t i = 20; i < 100; ++i)
        EXPECT_LT(times[i] - times[i - 1], 500) << i;

    // What was recorded is the sine microphone's tone.
    void* decoder = Decoder_Interface_init();
    std::vector<int16_t> speech;
    for (size_t i = 50; i < frames.size(); ++i) {
        int16_t out[sonvera::kFrameSamples];
        Decoder_Interface_Decode(decoder, reinterpret_cast<const unsigned char*>(frames[i].constData()), out, 0);
        speech.insert(speech.end(), out, out + sonvera::kFrameSamples);
    }
    Decoder_Interface_exit(decoder);
    EXPECT_NEAR(dominantHz(speech), 440, 10);
    EXPECT_GT(meanLevel(speech), 300);

    // After the stop no frame comes any more.
    const size_t stopped = sink.count();
    EXPECT_FALSE(testsupport::waitUntil([&] { return sink.count() > stopped + 2; }, 300));
}

TEST_F(SonveraEngineTest, PlayedFramesReachTheSpeakerAtThisClientsLevel) {
    EnginePtr engine = loadEngine(nullptr);
    ASSERT_NE(engine, nullptr);
    ASSERT_NE(engine->Open(0, 0), 0);
    engine->Start();
    {
        Feeder feeder(engine.get(), toneFrames());
        const std::vector<int16_t> heard = samplesOf(server->RecordOutput(1500));
        ASSERT_GE(heard.size(), 8000u);
        EXPECT_NEAR(dominantHz(heard), 440, 10);
        EXPECT_GT(meanLevel(heard), 1500);

        // Muted: the monitor hears silence while frames still arrive.
        engine->SetOutputLevel(100, 1);
        server->RecordOutput(400); // what was already queued plays out
        EXPECT_LT(meanLevel(samplesOf(server->RecordOutput(500))), 20);
        engine->SetOutputLevel(100, 0);
    }
    engine->Stop();
}

TEST_F(SonveraEngineTest, BlocksThatAreNotWholeSpeechFramesAreDropped) {
    EnginePtr engine = loadEngine(nullptr);
    ASSERT_NE(engine, nullptr);
    ASSERT_NE(engine->Open(0, 0), 0);
    engine->Start();
    const QByteArray good = toneFrames().front();
    std::vector<QByteArray> bad = {
        good.left(1),          // the header alone
        good.left(31),         // one byte short of its mode's size
        QByteArray(6, '\x44'), // mode 8: comfort noise
    };
    for (int mode = 9; mode <= 15; ++mode)
        bad.push_back(QByteArray(1, char(mode << 3 | 4)) + QByteArray(40, '\x55'));
    {
        Feeder feeder(engine.get(), bad);
        engine->Play(nullptr, 32);
        engine->Play(good.constData(), 0);
        server->RecordOutput(300);
        EXPECT_LT(meanLevel(samplesOf(server->RecordOutput(500))), 20);
    }
    // The engine still plays what is whole.
    {
        Feeder feeder(engine.get(), toneFrames());
        const std::vector<int16_t> heard = samplesOf(server->RecordOutput(1000));
        EXPECT_NEAR(dominantHz(heard), 440, 10);
    }
    engine->Stop();
}

// Runs in a process of its own that sees no audio server.
TEST(SonveraEngineNoDeviceChild, DISABLED_OpenFailsAndTheEngineStaysUsable) {
    if (!testsupport::isChildRole("sonvera-no-device"))
        GTEST_SKIP();
    RecordingSink sink;
    EnginePtr engine = loadEngine(&sink);
    ASSERT_NE(engine, nullptr);
    expectDevices(engine.get(), false);
    engine->Start();
    const QByteArray frame = toneFrames().front();
    engine->Play(frame.constData(), int(frame.size()));
    EXPECT_FALSE(testsupport::waitUntil([&] { return sink.count() > 0; }, 300));
    engine->Stop();
    engine.reset();
    std::exit(::testing::Test::HasFailure() ? 1 : 0);
}

TEST(SonveraEngineNoDevice, OpenFailsCleanlyWithoutAnAudioServer) {
    auto child = testsupport::startChild(QStringLiteral("SonveraEngineNoDeviceChild.DISABLED_*"), "sonvera-no-device",
                                         testsupport::NoServerEnvironment());
    ASSERT_TRUE(child->waitForFinished(60000));
    EXPECT_EQ(child->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child->exitCode(), 0);
}

} // namespace

namespace {

// The program keeps its engine to the end: a process that ran a call ends cleanly with the
// engine's thread still there.
TEST(SonveraEngineKeptChild, DISABLED_ProcessEndsWithTheEngineKept) {
    if (!testsupport::isChildRole("sonvera-kept"))
        GTEST_SKIP();
    ASSERT_NE(testsupport::PulseServer::Shared(), nullptr);
    RecordingSink sink;
    IAudioEngine* engine = loadEngine(&sink).release();
    ASSERT_NE(engine, nullptr);
    ASSERT_NE(engine->Open(0, 0), 0);
    engine->Start();
    ASSERT_TRUE(testsupport::waitUntil([&] { return sink.count() > 0; }, 20000));
    engine->Stop();
    engine->Start();
}

TEST(SonveraEngineKept, ProcessEndsCleanlyWithTheEngineKept) {
    auto child = testsupport::startChild(QStringLiteral("SonveraEngineKeptChild.DISABLED_*"), "sonvera-kept");
    ASSERT_TRUE(child->waitForFinished(60000));
    EXPECT_EQ(child->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child->exitCode(), 0);
}

} // namespace

namespace {

// The moment a call ends: the peer's sound stops, the speaker runs dry and the engine stops at
// once. Qt's PulseAudio sink then has a drain of its stream under way whose answer reaches the
// sink after the stop; the engine must still have the sink then. The sink's own debug line for
// that drain tells the moment, and the stop is ordered from it, in the sound library's thread.
// Freed memory is scribbled, so that a sink that was deleted is not read as if it were whole.
std::atomic<IAudioEngine*> s_stopWhenDry{nullptr};
std::atomic<int> s_stoppedDry{0};
QtMessageHandler s_passOn = nullptr;

void stopWhenDry(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (text.contains(QLatin1String("Draining stream at end of buffer"))) {
        if (IAudioEngine* engine = s_stopWhenDry.exchange(nullptr)) {
            engine->Stop();
            ++s_stoppedDry;
        }
        return;
    }
    // The sink's other debug lines are noise here.
    if (type != QtDebugMsg)
        s_passOn(type, context, text);
}

TEST(SonveraEngineDryStopChild, DISABLED_StoppedWhenTheSpeakerRunsDryItPlaysAgainAtTheNextStart) {
    if (!testsupport::isChildRole("sonvera-dry-stop"))
        GTEST_SKIP();
    testsupport::PulseServer* server = testsupport::PulseServer::Shared();
    ASSERT_NE(server, nullptr);
    QLoggingCategory::setFilterRules(QStringLiteral("qt.multimedia.pulseaudio.output.debug=true"));
    s_passOn = qInstallMessageHandler(stopWhenDry);
    EnginePtr engine = loadEngine(nullptr);
    ASSERT_NE(engine, nullptr);
    ASSERT_NE(engine->Open(0, 0), 0);
    const std::vector<QByteArray> tone = toneFrames();
    for (int call = 0; call < 6; ++call) {
        engine->Start();
        // A second of the peer's speech, then none: the speaker runs dry while the server's
        // monitor is recorded, which makes the sink play at once.
        std::thread peer([&] {
            auto next = std::chrono::steady_clock::now();
            for (const QByteArray& frame : tone) {
                engine->Play(frame.constData(), int(frame.size()));
                next += std::chrono::milliseconds(20);
                std::this_thread::sleep_until(next);
            }
            s_stopWhenDry = engine.get();
        });
        server->RecordOutput(2000);
        peer.join();
        // A call whose speaker never ran dry in time ends as any call does.
        if (s_stopWhenDry.exchange(nullptr))
            engine->Stop();
    }
    EXPECT_GE(s_stoppedDry.load(), 1) << "the speaker never ran dry after the peer's last frame";

    // The kept devices play at the next call as at the first.
    engine->Start();
    {
        Feeder feeder(engine.get(), tone);
        const std::vector<int16_t> heard = samplesOf(server->RecordOutput(1500));
        ASSERT_GE(heard.size(), 8000u);
        EXPECT_NEAR(dominantHz(heard), 440, 10);
        EXPECT_GT(meanLevel(heard), 1500);
    }
    engine->Stop();
    // Released before the process ends, which ends its audio server too, and once the stop was
    // long answered.
    server->RecordOutput(500);
    engine.reset();
    qInstallMessageHandler(s_passOn);
    testsupport::endSoundChild(::testing::Test::HasFailure() ? 1 : 0);
}

TEST(SonveraEngineDryStop, AnEngineStoppedTheMomentItsSpeakerRunsDryLivesOnAndPlaysAgain) {
    auto child = testsupport::startChild(QStringLiteral("SonveraEngineDryStopChild.DISABLED_*"), "sonvera-dry-stop",
                                         testsupport::scribbledFreesEnvironment());
    ASSERT_TRUE(child->waitForFinished(120000));
    EXPECT_EQ(child->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child->exitCode(), 0);
}

} // namespace
