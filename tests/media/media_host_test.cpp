// The call panel and remote assistance against a fake of their host, without the application:
// the audio engine lives in the host's slot and feeds the host's sink, and the offered address
// and own uid come from the host's session socket and client data.

#include "core/client_info.h"
#include "core/setup_data.h"
#include "media/audio_sink.h"
#include "media/dlg_audio.h"
#include "media/far_ctrl_server.h"
#include "media/far_sharer.h"
#include "media/media_host.h"
#include "media/mixer.h"
#include "support/fake_audio_engine.h"
#include "transport/client_socket.h"
#include "transport/thread_control_data.h"

#include <QHostAddress>
#include <gtest/gtest.h>

namespace {

struct FakeMediaHost : MediaHost {
    FakeMediaHost() { SetMediaHost(this); }
    ~FakeMediaHost() override { SetMediaHost(nullptr); }

    std::atomic<IAudioEngine*>& PAudioEngine() override { return engine; }
    CAudioSink& AudioSink() override { return sink; }
    CClientSocket& GetSocket() override { return socket; }
    CClientInfo& GetClientData() override { return client; }
    CSetupData& Setup() override { return setup; }

    std::atomic<IAudioEngine*> engine{nullptr};
    CAudioSink sink;
    CThreadControlData registry{};
    CClientSocket socket{registry};
    CClientInfo client;
    CSetupData setup;
};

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
    host.sink.SetMediaThread(&queue);
    testsupport::FakeAudioEngine engine;
    IAudioSink* given = nullptr;
    CDlgAudio::SetEngineFactory([&](IAudioSink* sink) {
        given = sink;
        return &engine;
    });
    // Without an engine the sink carries nothing.
    host.sink.OnAudioData("ab", 2);
    EXPECT_TRUE(queue.frames.isEmpty());
    {
        CDlgAudio panel;
        panel.m_tell = [](const QString& text) { ADD_FAILURE() << text.toStdString(); };
        ASSERT_TRUE(panel.StartAudio());
        EXPECT_EQ(given, &host.sink);
        EXPECT_EQ(host.engine.load(), &engine);
        EXPECT_EQ(CDlgAudio::Engine(), &engine);
        given->OnAudioData("ab", 2);
        EXPECT_EQ(queue.frames, QList<QByteArray>{"ab"});
        panel.StopAudio();
    }
    // A new factory drops the engine from the host: its sink carries nothing again.
    CDlgAudio::SetEngineFactory({});
    EXPECT_EQ(host.engine.load(), nullptr);
    host.sink.OnAudioData("cd", 2);
    EXPECT_EQ(queue.frames.size(), 1);
    MixerLevels::Instance().Reset();
}

TEST(MediaHost, RemoteAssistanceOffersTheRouteToTheHostsServerAndSignsWithItsUid) {
    {
        // Without a host nothing is offered: a sharer would not start.
        CFarCtrlServer panel;
        EXPECT_TRUE(FarSharer::OfferedAddress().isNull());
        EXPECT_EQ(panel.m_ownUid(), 0);
    }
    FakeMediaHost host;
    host.client.SetUid(4711);
    host.socket.SetServer({QHostAddress(QHostAddress::LocalHost), 9000});
    CFarCtrlServer panel;
    EXPECT_EQ(FarSharer::OfferedAddress(), QHostAddress(QHostAddress::LocalHost));
    EXPECT_EQ(panel.m_ownUid(), 4711);
}
