#pragma once

// The calls' audio for the whole process: the outside audio engine, made by the first call and
// kept until the process ends, and the sink it was made with, which hands recorded frames to the
// media thread. The application holds it; the call panel reaches it through its media host.

#include "media/audio_sink.h"

#include <atomic>
#include <functional>

class CallAudio {
public:
    using EngineFactory = std::function<IAudioEngine*(IAudioSink* sink)>;

    CallAudio() = default;
    CallAudio(const CallAudio&) = delete;
    CallAudio& operator=(const CallAudio&) = delete;

    // Null until a call made the engine; read from any thread.
    IAudioEngine* Engine() const { return m_engine.load(); }
    // Makes the engine with this sink and keeps it; null, and nothing kept, when none was made.
    IAudioEngine* MakeEngine(const EngineFactory& make) {
        IAudioEngine* engine = make ? make(&m_sink) : nullptr;
        if (engine)
            SetEngine(engine);
        return engine;
    }
    // Keeps the engine (null forgets it, so the next call makes one) and tells the sink.
    void SetEngine(IAudioEngine* engine) {
        m_engine.store(engine);
        m_sink.SetEngine(engine);
    }
    CAudioSink& Sink() { return m_sink; }

private:
    // Declared first: the engine was made with it.
    CAudioSink m_sink;
    std::atomic<IAudioEngine*> m_engine{nullptr};
};
