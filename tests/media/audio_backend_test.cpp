#include "media/audio_backend.h"
#include "support/pulse_server.h"
#include "support/temp_program_folder.h"
#include "support/tone_analysis.h"

#include <QFile>
#include <QtEndian>
#include <cmath>
#include <gtest/gtest.h>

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
        {"not PCM", false, -1, [] { WaveFormat f = pcm(8000, 1, 16); f.formatTag = 2; return f; }(), false},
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
