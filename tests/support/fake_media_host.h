#pragma once

// A media host that holds what the application would: the calls' audio (the engine's place and
// its sink). Tests that run without the application object make their call panels with one, and
// hold the session socket and the signed-in user the assistance panel is made with beside it.

#include "core/client_info.h"
#include "media/call_audio.h"
#include "media/media_host.h"
#include "transport/client_socket.h"
#include "transport/thread_control_data.h"

#include <functional>

namespace testsupport {

struct FakeMediaHost : MediaHost {
    IAudioEngine* AudioEngine() const override { return audio.Engine(); }
    IAudioEngine* MakeAudioEngine(const std::function<IAudioEngine*(IAudioSink*)>& make) override {
        return audio.MakeEngine(make);
    }
    void ForgetAudioEngine() override { audio.SetEngine(nullptr); }

    CallAudio audio;
    CThreadControlData registry{};
    TrafficCounters traffic;
    CClientSocket socket{registry, traffic};
    CClientInfo client;
};

} // namespace testsupport
