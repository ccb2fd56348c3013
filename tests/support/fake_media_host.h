#pragma once

// A media host that holds what the application would: the audio engine's place and the sink it
// plays through, a session socket and the signed-in user. Tests that run without
// the application object make their call and assistance panels with one.

#include "core/client_info.h"
#include "media/audio_sink.h"
#include "media/media_host.h"
#include "transport/client_socket.h"
#include "transport/thread_control_data.h"

#include <atomic>

namespace testsupport {

struct FakeMediaHost : MediaHost {
    std::atomic<IAudioEngine*>& PAudioEngine() override { return engine; }
    CAudioSink& AudioSink() override { return sink; }
    CClientSocket& GetSocket() override { return socket; }
    CClientInfo& GetClientData() override { return client; }

    std::atomic<IAudioEngine*> engine{nullptr};
    CAudioSink sink;
    CThreadControlData registry{};
    CClientSocket socket{registry};
    CClientInfo client;
};

} // namespace testsupport
