// The call panel and remote assistance against a fake of their host, without the application:
// the audio engine lives in the host they are made with and feeds the host's sink, and the
// offered address and own uid come from the host's session socket and client data.

#include "media/audio_sink.h"
#include "media/call_audio.h"
#include "media/dlg_audio.h"
#include "media/far_ctrl_server.h"
#include "media/far_sharer.h"
#include "media/media_host.h"
#include "media/mixer.h"
#include "support/fake_audio_engine.h"
#include "support/fake_media_host.h"

#include <QHostAddress>
#include <gtest/gtest.h>

namespace {

using testsupport::FakeMediaHost;

// The media thread's queue: what the sink hands on.
struct RecordingQueue : AudioPacketQueue {
    void QueueAudioPacket(const QByteArray& frame) override { frames << frame; }
    QObject* MessageTarget() override { return &target; }
    QList<QByteArray> frames;
    QObject target;
};

} // namespace

TEST(MediaHost, CallPanelKeepsTheEngineInTheHostsSlotAndFeedsTheHostsSink) {
    MixerLevels::Instance().Reset();
    FakeMediaHost host;
    RecordingQueue queue;
    host.audio.Sink().SetMediaThread(&queue);
    testsupport::FakeAudioEngine engine;
    IAudioSink* given = nullptr;
    const CDlgAudio::EngineFactory makeEngine = [&](IAudioSink* sink) {
        given = sink;
        return &engine;
    };
    // Without an engine the sink carries nothing.
    host.audio.Sink().OnAudioData("ab", 2);
    EXPECT_TRUE(queue.frames.isEmpty());
    {
        CDlgAudio panel(host, makeEngine);
        panel.m_tell = [](const QString& text) { ADD_FAILURE() << text.toStdString(); };
        ASSERT_TRUE(panel.StartAudio());
        EXPECT_EQ(given, &host.audio.Sink());
        EXPECT_EQ(host.audio.Engine(), &engine);
        EXPECT_EQ(panel.Engine(), &engine);
        given->OnAudioData("ab", 2);
        EXPECT_EQ(queue.frames, QList<QByteArray>{"ab"});
        panel.StopAudio();
    }
    // A host that forgets the engine: its sink carries nothing again.
    host.ForgetAudioEngine();
    EXPECT_EQ(host.audio.Engine(), nullptr);
    host.audio.Sink().OnAudioData("cd", 2);
    EXPECT_EQ(queue.frames.size(), 1);
    MixerLevels::Instance().Reset();
}

TEST(MediaHost, RemoteAssistanceOffersTheRouteToTheSocketsServerAndSignsWithTheUsersUid) {
    FakeMediaHost host;
    CFarCtrlServer panel(host.socket, host.client, [](const CClientSocket&) { return nullptr; });
    // Before the session knows its server nothing is offered: a sharer would not start.
    EXPECT_TRUE(FarSharer::OfferedAddress(host.socket).isNull());
    EXPECT_EQ(panel.m_ownUid(), 0);
    host.client.SetUid(4711);
    host.socket.SetServer({QHostAddress(QHostAddress::LocalHost), 9000});
    EXPECT_EQ(FarSharer::OfferedAddress(host.socket), QHostAddress(QHostAddress::LocalHost));
    EXPECT_EQ(QHostAddress(panel.m_localAddress()), QHostAddress(QHostAddress::LocalHost));
    EXPECT_EQ(panel.m_ownUid(), 4711);
}
