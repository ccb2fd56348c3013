#pragma once

// Qt's PulseAudio sink logs "Draining stream at end of buffer" the moment its stream runs dry and
// it asks the server to drain it; the answer comes later, on the sound library's thread. Armed,
// this watch holds the private server still at that line, so that the answer comes only once the
// test lets the server go again, after whatever it did meanwhile (closing the sink's owner), as a
// slow server's would now and then.
//
// One watch at a time: it is the process's message handler while it lives, swallows the other
// debug lines (the sink's are many) and passes on the rest.

namespace testsupport {

class PulseServer;

class SinkDrainHold {
public:
    explicit SinkDrainHold(const PulseServer& server);
    ~SinkDrainHold();
    SinkDrainHold(const SinkDrainHold&) = delete;
    SinkDrainHold& operator=(const SinkDrainHold&) = delete;

    // The server is held at the next drain line.
    void Arm();
    // Waits up to timeoutMs for that, and disarms. True when the server was held: the caller lets
    // it go (PulseServer::Hold(false)).
    bool WaitHeld(int timeoutMs);
};

} // namespace testsupport
