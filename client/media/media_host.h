#pragma once

// What the call panels and remote assistance need of the application. The chat window hands the
// host it was made with to its panels; tests give a fake.

#include <atomic>

class CAudioSink;
class CClientInfo;
class CClientSocket;
class IAudioEngine;

class MediaHost {
public:
    virtual ~MediaHost() = default;

    // The audio engine, kept for the rest of the process once the first call made it, and the
    // sink the engine is handed and plays received frames through.
    virtual std::atomic<IAudioEngine*>& PAudioEngine() = 0;
    virtual CAudioSink& AudioSink() = 0;

    // The session socket (the messaging server's address, and the way to it) and the signed-in
    // user.
    virtual CClientSocket& GetSocket() = 0;
    virtual CClientInfo& GetClientData() = 0;
};
