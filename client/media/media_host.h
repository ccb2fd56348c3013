#pragma once

// What the call panel needs of the application: the calls' audio engine. The chat window hands
// the host it was made with to its panel; tests give a fake.

#include <functional>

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
};
