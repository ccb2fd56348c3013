#include "support/pulse_server.h"
#include "support/tone_analysis.h"
#include "support/wait.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QAudioSource>
#include <QBuffer>
#include <QMediaDevices>
#include <QtEndian>
#include <cmath>
#include <gtest/gtest.h>

namespace {

// The audio tests' private server is what Qt Multimedia sees: its sine microphone and its null
// speaker are the defaults, and a tone played reaches the speaker's monitor.
TEST(PrivateAudioServer, QtSeesItsDevicesAndAToneReachesTheMonitor) {
    testsupport::PulseServer* server = testsupport::PulseServer::Shared();
    ASSERT_NE(server, nullptr) << "pulseaudio missing (tools/install-deps.sh installs it)";
    EXPECT_FALSE(QMediaDevices::defaultAudioInput().isNull());
    EXPECT_FALSE(QMediaDevices::defaultAudioOutput().isNull());

    QAudioFormat format;
    format.setSampleRate(8000);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Int16);

    // The microphone delivers samples.
    QAudioSource source(QMediaDevices::defaultAudioInput(), format);
    QIODevice* in = source.start();
    ASSERT_NE(in, nullptr);
    QByteArray captured;
    EXPECT_TRUE(testsupport::waitUntil(
        [&] {
            captured += in->readAll();
            return captured.size() >= 1600;
        },
        10000));
    source.stop();

    // Two seconds of a 1 kHz tone, played while the monitor records.
    QByteArray tone(8000 * 2 * 2, Qt::Uninitialized);
    for (int i = 0; i < 16000; ++i)
        qToLittleEndian<qint16>(qint16(8000 * std::sin(2 * M_PI * 1000 * i / 8000.0)), tone.data() + 2 * i);
    QBuffer buffer(&tone);
    buffer.open(QIODevice::ReadOnly);
    QAudioSink sink(QMediaDevices::defaultAudioOutput(), format);
    sink.start(&buffer);
    const QByteArray heard = server->RecordOutput(1000);
    sink.stop();
    ASSERT_GE(heard.size(), 8000);
    EXPECT_GT(testsupport::meanLevel(testsupport::samplesOf(heard)), 500) << "the monitor heard silence";
}

} // namespace
