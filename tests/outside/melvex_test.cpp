// The audio library as the conference library loads it: by name from the program's folder,
// through its one entry, with a recording agent. No sound server is reachable (as in CI), so the
// devices are the synthetic one or none; the real devices are checked in a child process of this
// program that reaches a private sound server instead.

#include "outside/melvex/melvex.h"
#include "support/child_process.h"
#include "support/pulse_server.h"
#include "support/sink_drain_hold.h"
#include "support/tone_analysis.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLibrary>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QtEndian>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int kDeadlineMs = 20000;
constexpr int kBlockBytes = melvex::kBlockSamples * 2;

// Set in the child process that runs against a private sound server.
constexpr char kSoundServerChild[] = "MELVEX_TEST_SOUND_SERVER_CHILD";

// Qt Multimedia reaches the sound server once per process: before any test touches audio,
// every test of this program is pointed at a server that does not exist.
class NoSoundServer : public ::testing::Environment {
public:
    void SetUp() override {
        if (qEnvironmentVariableIsSet(kSoundServerChild))
            return;
        qputenv("PULSE_SERVER", "unix:/nonexistent/vantrel-no-audio");
        qputenv("PULSE_NO_AUTOSPAWN", "1");
    }
};
[[maybe_unused]] const auto* const kNoSoundServer = ::testing::AddGlobalTestEnvironment(new NoSoundServer);

melvex::EntryFunction Entry() {
    static QLibrary* library = [] {
        // Never unloaded: the library's threads and Qt Multimedia's plug-ins live on.
        auto* lib = new QLibrary(QStringLiteral(VANTREL_BIN_DIR "/") + QLatin1String(melvex::kLibraryName));
        lib->load();
        return lib;
    }();
    return reinterpret_cast<melvex::EntryFunction>(library->resolve(melvex::kEntryName));
}

struct Block {
    QByteArray data;
    int timeMs;
    int end;
    uint32_t idLow;
    uint32_t idHigh;
    QThread* thread;
};

struct SpeakerLevel {
    uint64_t id;
    uint64_t level;
};

class RecordingAgent final : public IAudioNetAgent {
public:
    int OnAudioData(const void* data, int length, int timeMs, int end, const uint32_t* mediaId, int) override {
        called();
        std::lock_guard lock(m_lock);
        m_blocks.push_back({QByteArray(static_cast<const char*>(data), length), timeMs, end, mediaId[0], mediaId[1],
                            QThread::currentThread()});
        return 1;
    }
    int OnAudioNotify(int, int, int) override { return 1; }
    int OnVolumeReport(intptr_t a, intptr_t b) override {
        called();
        std::lock_guard lock(m_lock);
        if (a != -1 && b == 1) {
            m_micLevels.push_back(static_cast<int>(a));
        } else if (a == -1 && b) {
            const auto* bytes = reinterpret_cast<const char*>(b);
            int32_t count = 0;
            std::memcpy(&count, bytes, sizeof count);
            std::vector<SpeakerLevel> list(static_cast<size_t>(count));
            if (count > 0)
                std::memcpy(list.data(), bytes + 8, list.size() * sizeof(SpeakerLevel));
            m_speakerLists.push_back(list);
        }
        return 1;
    }
    int OnRecordAudio(intptr_t, intptr_t, int, int) override { return 1; }
    int OnAudioState(int, int) override { return 1; }

    std::vector<Block> Blocks() {
        std::lock_guard lock(m_lock);
        return m_blocks;
    }
    size_t BlockCount() {
        std::lock_guard lock(m_lock);
        return m_blocks.size();
    }
    std::vector<int> MicLevels() {
        std::lock_guard lock(m_lock);
        return m_micLevels;
    }
    std::vector<std::vector<SpeakerLevel>> SpeakerLists() {
        std::lock_guard lock(m_lock);
        return m_speakerLists;
    }

    // Set while the terminal must not call: any call then is counted.
    std::atomic<bool> silenceExpected{false};
    std::atomic<int> unexpectedCalls{0};
    // The next call (a captured block or a level report) takes this long to return, once.
    std::atomic<int> holdNextCallMs{0};
    std::atomic<bool> inSlowCall{false};
    std::atomic<bool> slowCallDone{false};

private:
    void called() {
        if (silenceExpected)
            ++unexpectedCalls;
        if (const int holdMs = holdNextCallMs.exchange(0); holdMs > 0) {
            inSlowCall = true;
            QThread::msleep(static_cast<unsigned long>(holdMs)); // an agent that is slow to return
            slowCallDone = true;
        }
    }

    std::mutex m_lock;
    std::vector<Block> m_blocks;
    std::vector<int> m_micLevels;
    std::vector<std::vector<SpeakerLevel>> m_speakerLists;
};

// Collects the warnings the library logs.
class WarningLog {
public:
    WarningLog() {
        s_lines.clear();
        m_previous = qInstallMessageHandler(&WarningLog::handle);
    }
    ~WarningLog() { qInstallMessageHandler(m_previous); }
    // Only the library's own lines: Qt Multimedia may add its own about the missing server.
    static QStringList Lines() {
        std::lock_guard lock(s_lock);
        return s_lines.filter(QRegularExpression(QStringLiteral("^audio terminal:")));
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type != QtWarningMsg)
            return;
        std::lock_guard lock(s_lock);
        s_lines << text;
    }
    QtMessageHandler m_previous;
    static inline std::mutex s_lock;
    static inline QStringList s_lines;
};

std::u16string Utf16(const char16_t* text) {
    return text ? std::u16string(text) : std::u16string();
}

class MelvexTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(Entry(), nullptr) << "libmelvex not found in " VANTREL_BIN_DIR;
        qunsetenv(melvex::kSyntheticEnv);
    }
    void TearDown() override {
        if (m_terminal)
            m_terminal->Release();
        qunsetenv(melvex::kSyntheticEnv);
    }

    AudioTerminal* Create(int idLow = 0x1234, int idHigh = 0x56) {
        m_terminal = Entry()(&m_agent, idLow, idHigh, 1);
        return m_terminal;
    }

    // The conference library's order: look both names up, count, turn indexes into ids, select,
    // open.
    int OpenByName(const char16_t* captureName, const char16_t* playbackName, bool select = true) {
        const int captureIndex = m_terminal->FindDevice(captureName, melvex::kCapture);
        const int playbackIndex = m_terminal->FindDevice(playbackName, melvex::kPlayback);
        const int captureCount = m_terminal->DeviceCount(melvex::kCapture);
        const int playbackCount = m_terminal->DeviceCount(melvex::kPlayback);
        const int captureId = captureIndex >= 0 && captureIndex < captureCount
                                  ? m_terminal->DeviceId(captureIndex, melvex::kCapture)
                                  : -1;
        const int playbackId = playbackIndex >= 0 && playbackIndex < playbackCount
                                   ? m_terminal->DeviceId(playbackIndex, melvex::kPlayback)
                                   : -1;
        if (select)
            m_terminal->SelectBeforeOpen();
        return m_terminal->Open(0, captureId, playbackId, 1, 8000, 1);
    }

    int OpenSynthetic() {
        qputenv(melvex::kSyntheticEnv, "1");
        return OpenByName(melvex::kSyntheticDeviceName, melvex::kSyntheticDeviceName);
    }

    int Flags() {
        int first = -1, second = -1;
        m_terminal->Query(&first, &second);
        return second;
    }
    int OutputLevel() {
        int first = -1, second = -1;
        m_terminal->Query(&first, &second);
        return first;
    }

    RecordingAgent m_agent;
    AudioTerminal* m_terminal = nullptr;
};

// A 20 ms block of a sine at `hz` and `amplitude`, continuing from sample `start`.
QByteArray ToneBlock(int hz, double amplitude, int start) {
    QByteArray block(kBlockBytes, '\0');
    for (int i = 0; i < melvex::kBlockSamples; ++i) {
        const double phase = 2 * M_PI * hz * (start + i) / melvex::kSampleRate;
        qToLittleEndian<qint16>(static_cast<qint16>(std::lround(amplitude * std::sin(phase))), block.data() + 2 * i);
    }
    return block;
}

// Waits for `condition` while feeding `feed` one block every 20 ms of real time, as a peer or a
// file player would.
bool FeedUntil(const std::function<void(int)>& feed, const std::function<bool()>& condition) {
    QElapsedTimer clock;
    clock.start();
    int fed = 0;
    return QTest::qWaitFor(
        [&] {
            for (; fed <= clock.elapsed() / 20; ++fed)
                feed(fed);
            return condition();
        },
        kDeadlineMs);
}

TEST_F(MelvexTest, CreationNeedsAnAgent) {
    EXPECT_EQ(Entry()(nullptr, 1, 2, 1), nullptr);
    EXPECT_NE(Create(), nullptr);
}

// The list is read anew by every call: the variable counts from the next call on.
TEST_F(MelvexTest, SyntheticDeviceListedOnlyWhileTheVariableIsSet) {
    Create();
    for (const uint8_t direction : {uint8_t(melvex::kCapture), uint8_t(melvex::kPlayback)}) {
        SCOPED_TRACE(direction);
        const int without = m_terminal->DeviceCount(direction);
        EXPECT_EQ(m_terminal->FindDevice(melvex::kSyntheticDeviceName, direction), -1);

        qputenv(melvex::kSyntheticEnv, "1");
        ASSERT_EQ(m_terminal->DeviceCount(direction), without + 1);
        const int index = m_terminal->FindDevice(melvex::kSyntheticDeviceName, direction);
        EXPECT_EQ(index, without);
        EXPECT_EQ(Utf16(m_terminal->DeviceName(index, direction)), std::u16string(melvex::kSyntheticDeviceName));
        const int id = m_terminal->DeviceId(index, direction);
        EXPECT_GE(id, 0);
        EXPECT_EQ(m_terminal->DeviceId(index, direction), id) << "an id stays the device's";

        qunsetenv(melvex::kSyntheticEnv);
        EXPECT_EQ(m_terminal->DeviceCount(direction), without);
        EXPECT_EQ(m_terminal->FindDevice(melvex::kSyntheticDeviceName, direction), -1);
    }
}

TEST_F(MelvexTest, WithoutDevicesEveryOperationAnswersAndOpenFails) {
    Create();
    WarningLog warnings;
    for (const uint8_t direction : {uint8_t(melvex::kCapture), uint8_t(melvex::kPlayback), uint8_t(7)}) {
        SCOPED_TRACE(direction);
        EXPECT_EQ(m_terminal->DeviceCount(direction), 0);
        EXPECT_EQ(m_terminal->FindDevice(u"Built-in Audio", direction), -1);
        EXPECT_EQ(m_terminal->FindDevice(nullptr, direction), -1);
        EXPECT_EQ(m_terminal->DeviceId(0, direction), -1);
        EXPECT_EQ(m_terminal->DeviceId(-1, direction), -1);
        EXPECT_EQ(Utf16(m_terminal->DeviceName(0, direction)), u"");
    }
    EXPECT_EQ(OpenByName(u"Built-in Audio", u"Built-in Audio"), 0);
    EXPECT_EQ(Flags(), 0);
    const QByteArray block = ToneBlock(440, 8000, 0);
    EXPECT_EQ(m_terminal->Send(intptr_t(block.constData()), block.size(), 1, 0, 0, 0, 0), 0) << "nothing plays";
    EXPECT_EQ(m_terminal->Close(), 1);
    EXPECT_EQ(m_terminal->Command3(), 1);
    EXPECT_EQ(m_terminal->Command16(1, 2, 3), 1);
    EXPECT_EQ(WarningLog::Lines().size(), 1) << WarningLog::Lines().join('\n').toStdString();
}

TEST_F(MelvexTest, SyntheticCaptureDeliversToneBlocksFromItsOwnThread) {
    Create(0x1234, 0x56);
    ASSERT_NE(OpenSynthetic(), 0);
    EXPECT_EQ(Flags() & 0x3, 0x3);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_agent.BlockCount() >= 50; }, kDeadlineMs));

    const std::vector<Block> blocks = m_agent.Blocks();
    std::vector<int16_t> samples;
    for (size_t i = 0; i < blocks.size(); ++i) {
        const Block& b = blocks[i];
        ASSERT_EQ(b.data.size(), kBlockBytes);
        EXPECT_EQ(b.timeMs, int(i) * 20);
        EXPECT_EQ(b.end, b.timeMs + 20);
        EXPECT_EQ(b.idLow, 0x1234u);
        EXPECT_EQ(b.idHigh, 0x56u);
        EXPECT_NE(b.thread, QThread::currentThread());
        EXPECT_EQ(b.thread, blocks.front().thread);
        const std::vector<int16_t> more = testsupport::samplesOf(b.data);
        samples.insert(samples.end(), more.begin(), more.end());
    }
    int rising = 0;
    for (size_t i = 1; i < samples.size(); ++i)
        rising += samples[i - 1] < 0 && samples[i] >= 0;
    EXPECT_NEAR(double(rising) / double(blocks.size()), 440 * 0.020, 0.3);
    EXPECT_EQ(testsupport::dominantHz(samples), 440) << "one unbroken tone across the blocks";
}

TEST_F(MelvexTest, MicrophoneLevelIsReportedWhileOpen) {
    Create();
    ASSERT_NE(OpenSynthetic(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_agent.MicLevels().size() >= 3; }, kDeadlineMs));
    // The tone runs at half of full scale.
    EXPECT_NEAR(m_agent.MicLevels().back(), 50, 2);
    EXPECT_TRUE(m_agent.SpeakerLists().empty()) << "nobody has spoken yet";
}

TEST_F(MelvexTest, CloseStopsBothDirectionsAndOpenStartsAfresh) {
    Create();
    ASSERT_NE(OpenSynthetic(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_agent.BlockCount() >= 3; }, kDeadlineMs));
    ASSERT_EQ(m_terminal->Close(), 1);
    m_agent.silenceExpected = true;
    EXPECT_EQ(Flags(), 0);
    const size_t before = m_agent.BlockCount();

    m_agent.silenceExpected = false;
    ASSERT_NE(OpenByName(melvex::kSyntheticDeviceName, melvex::kSyntheticDeviceName), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_agent.BlockCount() >= before + 3; }, kDeadlineMs));
    EXPECT_EQ(m_agent.Blocks()[before].timeMs, 0) << "a new opening counts time from 0";
    EXPECT_EQ(m_agent.unexpectedCalls, 0);
}

// Release waits for a call of the agent in progress; none follows it.
TEST_F(MelvexTest, ReleaseReturnsOnlyAfterTheLastCallback) {
    m_agent.holdNextCallMs = 300;
    Create();
    ASSERT_NE(OpenSynthetic(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_agent.inSlowCall.load(); }, kDeadlineMs));
    std::exchange(m_terminal, nullptr)->Release();
    m_agent.silenceExpected = true;
    EXPECT_TRUE(m_agent.slowCallDone);

    // A second terminal runs for a while: the first one's thread is gone.
    RecordingAgent other;
    AudioTerminal* second = Entry()(&other, 1, 0, 1);
    second->DeviceCount(melvex::kCapture);
    second->DeviceCount(melvex::kPlayback);
    ASSERT_NE(second->Open(0, 0, 0, 1, 8000, 1), 0) << "the first ids handed out (0) are the synthetic pair's";
    EXPECT_TRUE(QTest::qWaitFor([&] { return other.MicLevels().size() >= 2; }, kDeadlineMs));
    second->Release();
    EXPECT_EQ(m_agent.unexpectedCalls, 0);
}

// Ids that name no device, or a device that has gone, fail with one log line, and what was
// running before stops.
TEST_F(MelvexTest, OpeningAbsentDevicesFailsWithOneLogLine) {
    Create();
    ASSERT_NE(OpenSynthetic(), 0); // hands out id 0 in both directions
    struct Case {
        const char* name;
        int captureId;
        int playbackId;
        bool synthetic;
    };
    const Case cases[] = {
        {"no ids", -1, -1, true},
        {"unknown capture id", 99, 0, true},
        {"unknown playback id", 0, 99, true},
        {"negative capture id", -5, 0, true},
        {"known ids of a device that is gone", 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.synthetic)
            qputenv(melvex::kSyntheticEnv, "1");
        else
            qunsetenv(melvex::kSyntheticEnv);
        WarningLog warnings;
        EXPECT_EQ(m_terminal->Open(0, c.captureId, c.playbackId, 1, 8000, 1), 0);
        EXPECT_EQ(Flags(), 0);
        ASSERT_EQ(WarningLog::Lines().size(), 1);
        EXPECT_TRUE(WarningLog::Lines().front().contains(QLatin1String("cannot be opened")));
        // The next case starts from a running pair again.
        qputenv(melvex::kSyntheticEnv, "1");
        ASSERT_NE(m_terminal->Open(0, 0, 0, 1, 8000, 1), 0);
    }
}

TEST_F(MelvexTest, PlayedSpeakersAreMixedAndListedByLevel) {
    Create();
    const QByteArray early = ToneBlock(300, 8192, 0);
    EXPECT_EQ(m_terminal->Send(intptr_t(early.constData()), early.size(), 7, 1, 0, 20, 0), 0) << "not open yet";
    ASSERT_NE(OpenSynthetic(), 0);

    const uint64_t speaker = (uint64_t(1) << 32) | 7;
    auto sendTone = [&](int n) {
        const QByteArray block = ToneBlock(300, 8192, n * melvex::kBlockSamples);
        EXPECT_EQ(m_terminal->Send(intptr_t(block.constData()), block.size(), 7, 1, n * 20, n * 20 + 20, 0), 1);
    };
    auto listed = [&] {
        const auto lists = m_agent.SpeakerLists();
        return !lists.empty() && lists.back().size() == 1 && lists.back()[0].id == speaker && lists.back()[0].level > 0;
    };
    ASSERT_TRUE(FeedUntil(sendTone, [&] { return listed() && OutputLevel() > 0; }));
    EXPECT_NEAR(double(m_agent.SpeakerLists().back()[0].level), 25, 2);
    EXPECT_NEAR(OutputLevel(), 25, 2);

    // The volume scales what is played, not the speaker's own level.
    EXPECT_EQ(m_terminal->SetVolume(0), 1);
    ASSERT_TRUE(FeedUntil(sendTone, [&] { return OutputLevel() == 0; }));
    EXPECT_TRUE(listed());

    // Once the speaker has been silent a while, one empty list clears the display.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto lists = m_agent.SpeakerLists();
            return lists.back().empty();
        },
        kDeadlineMs));
}

// A flood from one speaker (a sender's clock running ahead) is cut to a bounded delay: it is
// heard for a few reports, not for the ten seconds it holds.
TEST_F(MelvexTest, FloodFromOneSpeakerIsCutToABoundedDelay) {
    Create();
    ASSERT_NE(OpenSynthetic(), 0);
    const QByteArray loud = ToneBlock(300, 32000, 0);
    QByteArray flood;
    for (int i = 0; i < 500; ++i)
        flood += loud;
    EXPECT_EQ(m_terminal->Send(intptr_t(flood.constData()), flood.size(), 9, 0, 0, 0, 0), 1);
    EXPECT_EQ(m_terminal->Send(intptr_t(loud.constData()), 1, 9, 0, 0, 0, 0), 1) << "an odd byte is no sample";
    ASSERT_TRUE(QTest::qWaitFor([&] { return OutputLevel() > 90; }, kDeadlineMs));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto lists = m_agent.SpeakerLists();
            return !lists.empty() && lists.back().empty();
        },
        kDeadlineMs));
    int heard = 0;
    for (const auto& list : m_agent.SpeakerLists())
        heard += !list.empty() && list[0].level > 0;
    EXPECT_GE(heard, 1);
    EXPECT_LE(heard, 10) << "reports come every 200 ms";
}

// The capture manager's order: prepare on play, data from the file player, the switch, stop on
// pause or close.
TEST_F(MelvexTest, FileAudioIsHeardBetweenPrepareAndStop) {
    Create();
    ASSERT_NE(OpenSynthetic(), 0);
    const QByteArray block = ToneBlock(500, 8192, 0);
    auto fileBlock = [&](int) { m_terminal->FileAudio(block.constData(), block.size()); };

    EXPECT_EQ(m_terminal->FileAudio(block.constData(), block.size()), 0) << "not prepared";
    EXPECT_EQ(m_terminal->PrepareFileAudio(), 1);
    EXPECT_EQ(Flags() & 0x4, 0x4);
    EXPECT_EQ(m_terminal->FileAudio(block.constData(), block.size()), 1);
    EXPECT_EQ(m_terminal->FileAudio(nullptr, 320), 0);
    ASSERT_TRUE(FeedUntil(fileBlock, [&] { return OutputLevel() > 0; }));
    EXPECT_NEAR(OutputLevel(), 25, 2);

    EXPECT_EQ(m_terminal->SetFileAudioSwitch(0), 1);
    EXPECT_EQ(Flags() & 0x4, 0);
    ASSERT_TRUE(FeedUntil(fileBlock, [&] { return OutputLevel() == 0; }));
    EXPECT_EQ(m_terminal->SetFileAudioSwitch(1), 1);
    ASSERT_TRUE(FeedUntil(fileBlock, [&] { return OutputLevel() > 0; }));

    EXPECT_EQ(m_terminal->StopFileAudio(), 1);
    EXPECT_EQ(Flags() & 0x4, 0);
    EXPECT_EQ(m_terminal->FileAudio(block.constData(), block.size()), 0) << "stopped";
    ASSERT_TRUE(QTest::qWaitFor([&] { return OutputLevel() == 0; }, kDeadlineMs));
    EXPECT_TRUE(m_agent.SpeakerLists().empty()) << "a file is no speaker";
}

// The status the conference library reads back: 15, 14, 13 give what 12, 11, 10 kept.
TEST_F(MelvexTest, KeptValuesComeBackThroughTheirGetters) {
    Create();
    struct Pair {
        int (AudioTerminal::*set)(int);
        int (AudioTerminal::*get)();
    };
    const Pair pairs[] = {{&AudioTerminal::SetValue10, &AudioTerminal::GetValue13},
                          {&AudioTerminal::SetValue11, &AudioTerminal::GetValue14},
                          {&AudioTerminal::SetValue12, &AudioTerminal::GetValue15}};
    int value = 11;
    for (const Pair& p : pairs) {
        EXPECT_EQ((m_terminal->*p.set)(value), 1);
        value += 11;
    }
    value = 11;
    for (const Pair& p : pairs) {
        EXPECT_EQ((m_terminal->*p.get)(), value);
        value += 11;
    }
    EXPECT_EQ(m_terminal->SetFrameValue(3, 0x9800), 1);
    EXPECT_EQ(m_terminal->SetValue19(1), 1);
    EXPECT_EQ(m_terminal->SetValue21(1), 1);
    EXPECT_EQ(m_terminal->Query(nullptr, nullptr), 1);
}

// What the private server's speaker plays, as 8 kHz mono, while events (and the feeding timer)
// go on.
QByteArray RecordSpeaker(int ms) {
    QProcess rec;
    rec.start(QStringLiteral("parec"),
              {QStringLiteral("--raw"), QStringLiteral("--format=s16le"), QStringLiteral("--channels=1"),
               QStringLiteral("--rate=8000"), QStringLiteral("--latency-msec=20"), QStringLiteral("-d"),
               QStringLiteral("vantrel_out.monitor")});
    if (!rec.waitForStarted(5000))
        return {};
    const qsizetype want = qsizetype(8000) * 2 * ms / 1000;
    QByteArray out;
    // A short recording shows as a failed size check in the test.
    (void)QTest::qWaitFor(
        [&] {
            out += rec.readAllStandardOutput();
            return out.size() >= want || rec.state() != QProcess::Running;
        },
        ms + kDeadlineMs);
    rec.kill();
    rec.waitForFinished(5000);
    return out.left(want);
}

// A speaker's tone sent to the terminal at a speaker's pace, a block of 20 ms, while this lives.
class ToneFeeder {
public:
    ToneFeeder(AudioTerminal* terminal, int hz) {
        m_clock.start();
        QObject::connect(&m_timer, &QTimer::timeout, [this, terminal, hz] {
            for (; m_fed <= m_clock.elapsed() / 20; ++m_fed) {
                const QByteArray block = ToneBlock(hz, 8192, m_fed * melvex::kBlockSamples);
                terminal->Send(intptr_t(block.constData()), block.size(), 5, 0, m_fed * 20, m_fed * 20 + 20, 0);
            }
        });
        m_timer.start(10);
    }

private:
    QElapsedTimer m_clock;
    int m_fed = 0;
    QTimer m_timer;
};

// Runs only as the child started below, with the private server's microphone (a 440 Hz sine)
// and speaker (a null sink whose monitor is recorded) as the system's defaults.
class MelvexOnSoundServer : public MelvexTest {
protected:
    void SetUp() override {
        if (!qEnvironmentVariableIsSet(kSoundServerChild))
            GTEST_SKIP() << "runs in the child process of MelvexSoundServer.RealDevicesCaptureAndPlay";
        MelvexTest::SetUp();
    }
};

TEST_F(MelvexOnSoundServer, Child) {
    Create(77, 0);
    ASSERT_GE(m_terminal->DeviceCount(melvex::kCapture), 1);
    ASSERT_GE(m_terminal->DeviceCount(melvex::kPlayback), 1);
    const std::u16string microphone = Utf16(m_terminal->DeviceName(0, melvex::kCapture));
    const std::u16string speaker = Utf16(m_terminal->DeviceName(0, melvex::kPlayback));
    ASSERT_FALSE(microphone.empty());
    ASSERT_FALSE(speaker.empty());
    ASSERT_NE(OpenByName(microphone.c_str(), speaker.c_str()), 0);
    EXPECT_EQ(Flags() & 0x3, 0x3);

    // Capture: whole blocks in order, the microphone's tone in them, its level reported.
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_agent.BlockCount() >= 50; }, kDeadlineMs));
    const std::vector<Block> blocks = m_agent.Blocks();
    std::vector<int16_t> samples;
    for (size_t i = 0; i < blocks.size(); ++i) {
        ASSERT_EQ(blocks[i].data.size(), kBlockBytes);
        EXPECT_EQ(blocks[i].timeMs, int(i) * 20);
        EXPECT_EQ(blocks[i].idLow, 77u);
        EXPECT_NE(blocks[i].thread, QThread::currentThread());
        if (i >= blocks.size() - 25) {
            const std::vector<int16_t> more = testsupport::samplesOf(blocks[i].data);
            samples.insert(samples.end(), more.begin(), more.end());
        }
    }
    EXPECT_EQ(testsupport::dominantHz(samples), 440);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const std::vector<int> levels = m_agent.MicLevels();
            return !levels.empty() && levels.back() > 0;
        },
        kDeadlineMs));

    // Playback: a speaker's 300 Hz tone, fed at its pace, comes out of the speaker; at volume 0
    // nothing does.
    std::optional<ToneFeeder> feeder(std::in_place, m_terminal, 300);
    const std::vector<int16_t> played = testsupport::samplesOf(RecordSpeaker(1500));
    ASSERT_GT(played.size(), 8000u);
    EXPECT_EQ(testsupport::dominantHz(played), 300);
    EXPECT_GT(testsupport::meanLevel(played), 1000);

    EXPECT_EQ(m_terminal->SetVolume(0), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return OutputLevel() == 0; }, kDeadlineMs));
    const std::vector<int16_t> muted = testsupport::samplesOf(RecordSpeaker(500));
    EXPECT_LT(testsupport::meanLevel(muted), 50);
    feeder.reset();
}

TEST(MelvexSoundServer, RealDevicesCaptureAndPlay) {
    if (qEnvironmentVariableIsSet(kSoundServerChild))
        GTEST_SKIP() << "this is the child";
    testsupport::PulseServer server(440);
    if (!server.IsRunning())
        GTEST_SKIP() << "no private sound server: " << server.Error().toStdString();
    QProcessEnvironment env = server.Environment();
    env.insert(QLatin1String(kSoundServerChild), QStringLiteral("1"));
    env.remove(QLatin1String(melvex::kSyntheticEnv));
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=MelvexOnSoundServer.*")});
    ASSERT_TRUE(child.waitForFinished(120000));
    const QString output = QString::fromLocal8Bit(child.readAll());
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QLatin1String("[  PASSED  ] 1 test"))) << output.toStdString();
}

} // namespace

namespace {

// The terminal's first device of each direction: the system's defaults.
int OpenDefaultDevices(AudioTerminal* terminal) {
    terminal->DeviceCount(melvex::kCapture);
    terminal->DeviceCount(melvex::kPlayback);
    return terminal->Open(0, terminal->DeviceId(0, melvex::kCapture), terminal->DeviceId(0, melvex::kPlayback), 1, 8000,
                          1);
}

// A conference closed while its speaker ran dry: the terminal feeds its speaker silence from its
// own thread, so the speaker runs dry when that thread is held up (a busy machine, an agent slow
// to return), and the conference ends right then. Qt's PulseAudio sink then has a drain of its
// stream under way whose answer can reach the sink after the terminal is gone; the sink must
// still be there then. The sink's own debug line for that drain tells the moment: the server is
// held still there, the test's thread closes and releases the terminal (the sound library's
// thread, which logs the line, cannot: the close waits on it), and the server answers only then.
// Freed memory is scribbled, so that a sink that was deleted is not read as if it were whole.
TEST(MelvexDryCloseChild, DISABLED_ReleasedWhenItsSpeakerRunsDryTheNextTerminalPlays) {
    if (!testsupport::isChildRole("melvex-dry-close"))
        GTEST_SKIP();
    // Its own server, which it ends itself (below).
    auto server = std::make_unique<testsupport::PulseServer>();
    ASSERT_TRUE(server->IsRunning()) << server->Error().toStdString();
    server->UseInThisProcess();
    ASSERT_NE(Entry(), nullptr) << "libmelvex not found in " VANTREL_BIN_DIR;
    testsupport::SinkDrainHold drain(*server);
    // The speaker is heard throughout: it plays at once, at a listener's short latency.
    std::unique_ptr<QProcess> listener = server->Listen();
    ASSERT_NE(listener, nullptr) << "the server's monitor cannot be recorded";
    int closedDry = 0;
    for (int conference = 0; conference < 3; ++conference) {
        SCOPED_TRACE(conference);
        RecordingAgent agent;
        AudioTerminal* terminal = Entry()(&agent, 1, 0, 1);
        // Twice per terminal: a close that the next opening follows, then one that its release
        // follows.
        for (const bool release : {false, true}) {
            ASSERT_NE(OpenDefaultDevices(terminal), 0);
            // Once the terminal has run a while (its first level report), its next call is slow.
            const size_t reports = agent.MicLevels().size();
            ASSERT_TRUE(QTest::qWaitFor([&] { return agent.MicLevels().size() > reports; }, kDeadlineMs));
            drain.Arm();
            agent.holdNextCallMs = 400;
            if (drain.WaitHeld(5000))
                ++closedDry;
            terminal->Close();
            if (release)
                terminal->Release();
            server->Hold(false);
            agent.holdNextCallMs = 0;
        }
    }
    EXPECT_EQ(closedDry, 6) << "closings whose speaker ran dry while its feed was held up, of 6";

    // A new terminal plays a speaker's tone, at its first opening and at the next.
    RecordingAgent agent;
    AudioTerminal* terminal = Entry()(&agent, 1, 0, 1);
    ASSERT_NE(OpenDefaultDevices(terminal), 0);
    ASSERT_EQ(terminal->Close(), 1);
    ASSERT_NE(OpenDefaultDevices(terminal), 0);
    std::optional<ToneFeeder> feeder(std::in_place, terminal, 440);
    const std::vector<int16_t> heard = testsupport::samplesOf(server->RecordOutput(1500));
    feeder.reset();
    ASSERT_GE(heard.size(), 8000u);
    EXPECT_NEAR(testsupport::dominantHz(heard), 440, 10);
    EXPECT_GT(testsupport::meanLevel(heard), 1000);
    terminal->Release();
    const int failed = ::testing::Test::HasFailure() ? 1 : 0;
    listener.reset();
    server.reset();
    testsupport::endSoundChild(failed);
}

TEST(MelvexDryClose, ATerminalReleasedTheMomentItsSpeakerRunsDryLeavesNoCrashAndPlaysAgain) {
    auto child = testsupport::startChild(QStringLiteral("MelvexDryCloseChild.DISABLED_*"), "melvex-dry-close",
                                         testsupport::scribbledFreesEnvironment());
    ASSERT_TRUE(child->waitForFinished(120000));
    EXPECT_EQ(child->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child->exitCode(), 0);
}

} // namespace
