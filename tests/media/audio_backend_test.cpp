#include "media/audio_backend.h"
#include "support/child_process.h"
#include "support/pulse_server.h"
#include "support/sink_drain_hold.h"
#include "support/temp_program_folder.h"
#include "support/tone_analysis.h"
#include "support/wait.h"

#include <QFile>
#include <QtEndian>
#include <atomic>
#include <cmath>
#include <gtest/gtest.h>
#include <thread>

namespace {

WaveFormat pcm(uint32_t rate, uint16_t channels, uint16_t bits) {
    WaveFormat f;
    f.channels = channels;
    f.samplesPerSec = rate;
    f.bitsPerSample = bits;
    f.blockAlign = uint16_t(channels * bits / 8);
    f.avgBytesPerSec = rate * f.blockAlign;
    return f;
}

// The audio library, loaded at the first call, sees the devices of the private server and
// answers the client's questions about them.
TEST(AudioLibrary, AnswersForTheDevicesOfTheServer) {
    testsupport::PulseServer* server = testsupport::PulseServer::Shared();
    ASSERT_NE(server, nullptr) << "pulseaudio missing (tools/install-deps.sh installs it)";
    AudioBackend& audio = Audio();
    EXPECT_TRUE(audio.HasDevice(true));
    EXPECT_TRUE(audio.HasDevice(false));
    struct Case {
        const char* name;
        bool input;
        int id;
        WaveFormat format;
        bool takes;
    } cases[] = {
        {"default speaker, 8 kHz mono 16-bit", false, -1, pcm(8000, 1, 16), true},
        {"default microphone, 8 kHz mono 16-bit", true, -1, pcm(8000, 1, 16), true},
        {"a device that does not exist", false, 99, pcm(8000, 1, 16), false},
        {"not PCM", false, -1,
         [] {
             WaveFormat f = pcm(8000, 1, 16);
             f.formatTag = 2;
             return f;
         }(),
         false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(audio.DeviceTakes(c.input, c.id, c.format), c.takes) << c.name;
    EXPECT_EQ(&Audio(), &audio) << "loaded once";
}

// The alert player installed by the program loads the library with its first sound, which then
// reaches the speaker.
TEST(AudioLibrary, TheAlertPlayerPlaysAWaveFile) {
    testsupport::PulseServer* server = testsupport::PulseServer::Shared();
    ASSERT_NE(server, nullptr) << "pulseaudio missing (tools/install-deps.sh installs it)";
    testsupport::TempProgramFolder folder;
    // A second of a 1 kHz tone, 8 kHz mono 16-bit.
    QByteArray samples(16000, Qt::Uninitialized);
    for (int i = 0; i < 8000; ++i)
        qToLittleEndian<qint16>(qint16(8000 * std::sin(2 * M_PI * 1000 * i / 8000.0)), samples.data() + 2 * i);
    QByteArray wav("RIFF");
    const auto u32 = [&wav](quint32 v) { wav.append(reinterpret_cast<const char*>(&v), 4); };
    const auto u16 = [&wav](quint16 v) { wav.append(reinterpret_cast<const char*>(&v), 2); };
    u32(36 + quint32(samples.size()));
    wav += "WAVEfmt ";
    u32(16);
    u16(1); // PCM
    u16(1);
    u32(8000);
    u32(16000);
    u16(2);
    u16(16);
    wav += "data";
    u32(quint32(samples.size()));
    wav += samples;
    const QString path = folder.root() + "/tone.wav";
    testsupport::TempProgramFolder::writeFile(path, wav);

    const std::unique_ptr<platform::SoundPlayer> player = MakeAlertSoundPlayer();
    EXPECT_FALSE(player->PlayAsync(folder.root() + "/missing.wav"));
    ASSERT_TRUE(player->PlayAsync(path));
    const QByteArray heard = server->RecordOutput(1500);
    EXPECT_GT(testsupport::meanLevel(testsupport::samplesOf(heard)), 500) << "the speaker heard silence";
}

} // namespace

namespace {

// The moment a voice message ends: its last buffer is heard, the sink runs dry and the player
// closes its port at once. Qt's PulseAudio sink then has a drain of its stream under way whose
// answer can reach the sink after the close; the sink must still be there then. The sink's own
// debug line for that drain tells the moment: the server is held still there, a thread of the
// test closes the port, and the server answers only then, as a slower one would now and then.
// Freed memory is scribbled, so that a sink that was deleted is not read as if it were whole.

// A quarter second of a 440 Hz tone, 8 kHz mono 16-bit: one buffer of the player.
QByteArray sinkToneBuffer() {
    QByteArray samples(4000, Qt::Uninitialized);
    for (int i = 0; i < 2000; ++i)
        qToLittleEndian<qint16>(qint16(8000 * std::sin(2 * M_PI * 440 * i / 8000.0)), samples.data() + 2 * i);
    return samples;
}

TEST(AudioLibraryDryCloseChild, DISABLED_ClosedWhenItsSinkRunsDryThePortPlaysAgainAtTheNextOpen) {
    if (!testsupport::isChildRole("sink-dry-close"))
        GTEST_SKIP();
    testsupport::PulseServer* server = testsupport::PulseServer::Shared();
    ASSERT_NE(server, nullptr);
    testsupport::SinkDrainHold drain(*server);
    const QByteArray tone = sinkToneBuffer();
    const WaveFormat format = pcm(8000, 1, 16);
    std::unique_ptr<WaveOutPort> port = Audio().MakeSinkPort();
    std::atomic<int> done{0};
    int closedDry = 0;
    for (int message = 0; message < 3; ++message) {
        drain.Arm();
        ASSERT_TRUE(port->Open(CWaveDevice(), format, [&done] { ++done; })) << port->ErrorText().toStdString();
        // The player closes the port the moment its sound is over; the server's monitor is
        // recorded meanwhile, which makes the sink play at once.
        std::thread player([&] {
            if (drain.WaitHeld(5000))
                ++closedDry;
            port->Close();
            server->Hold(false);
        });
        ASSERT_TRUE(port->Write(reinterpret_cast<const uint8_t*>(tone.constData()), int(tone.size())));
        server->RecordOutput(1200);
        player.join();
    }
    EXPECT_GE(closedDry, 1) << "the sink never ran dry after its last buffer";

    // The port plays at the next open as at the first.
    done = 0;
    ASSERT_TRUE(port->Open(CWaveDevice(), format, [&done] { ++done; }));
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(port->Write(reinterpret_cast<const uint8_t*>(tone.constData()), int(tone.size())));
    const std::vector<int16_t> heard = testsupport::samplesOf(server->RecordOutput(1000));
    EXPECT_NEAR(testsupport::dominantHz(heard), 440, 10);
    EXPECT_GT(testsupport::meanLevel(heard), 1500);
    EXPECT_TRUE(testsupport::waitUntil([&] { return done == 6; }, 10000)) << done << " of 6 buffers came back";
    port->Close();
    // Ended once every late answer had time to come.
    server->RecordOutput(500);
    port.reset();
    testsupport::endSoundChild(::testing::Test::HasFailure() ? 1 : 0);
}

TEST(AudioLibraryDryClose, APortClosedTheMomentItsSinkRunsDryLeavesNoCrashAndPlaysAgain) {
    auto child = testsupport::startChild(QStringLiteral("AudioLibraryDryCloseChild.DISABLED_*"), "sink-dry-close",
                                         testsupport::scribbledFreesEnvironment());
    ASSERT_TRUE(child->waitForFinished(120000));
    EXPECT_EQ(child->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child->exitCode(), 0);
}

} // namespace
