#pragma once

// What the call panels and remote assistance need of the application. The chat window hands the
// host it was made with to its panels; tests give a fake.

#include <functional>

class CClientInfo;
class CClientSocket;
class IAudioEngine;
class IAudioSink;

class MediaHost {
public:
    virtual ~MediaHost() = default;

    // The calls' audio engine: null until the first call made it, then kept for the rest of the
    // process. MakeAudioEngine makes it with the sink it hands its recorded frames to and keeps
    // it (null, and nothing kept, when `make` made none); ForgetAudioEngine lets the next call
    // make one again.
    virtual IAudioEngine* AudioEngine() const = 0;
    virtual IAudioEngine* MakeAudioEngine(const std::function<IAudioEngine*(IAudioSink*)>& make) = 0;
    virtual void ForgetAudioEngine() = 0;

    // The session socket (the messaging server's address, and the way to it) and the signed-in
    // user.
    virtual CClientSocket& GetSocket() = 0;
    virtual CClientInfo& GetClientData() = 0;
};
