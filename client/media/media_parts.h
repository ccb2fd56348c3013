#pragma once

// The outside parts a chat window's call and assistance panels drive: the calls' audio engine,
// the screen sharer and the viewer of a peer's screen. The program's are the real ones
// (`Program`); a test gives fakes. The panels are made with them, so no panel looks for its
// parts anywhere else.

#include <functional>
#include <memory>

class CClientSocket;
class IAudioEngine;
class IAudioSink;
class ScreenSharer;
class ScreenViewer;

struct MediaParts {
    // Makes the engine around the application's sink; null when it cannot.
    using EngineFactory = std::function<IAudioEngine*(IAudioSink* sink)>;
    // Made for the session socket of the panel that starts sharing.
    using SharerFactory = std::function<std::unique_ptr<ScreenSharer>(const CClientSocket& socket)>;
    using ViewerFactory = std::function<std::unique_ptr<ScreenViewer>()>;

    EngineFactory engine;
    SharerFactory sharer;
    ViewerFactory viewer;

    // The engine library beside the program (looked for at the first call), our sharer on the
    // client port base `portBase` reads when the peer asks, and our viewer.
    static MediaParts Program(std::function<int()> portBase);
};
