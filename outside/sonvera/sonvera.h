#pragma once

// The audio engine's interface as the client and the engine library share it. Both sides see
// each other only as tables of operations in a fixed slot order, so neither class has a virtual
// destructor (it would take slots) and neither side deletes the other's object.

#include <cstdint>

// What the engine calls: slot 0 takes one captured, encoded frame, slot 1 a notice. Both
// return 1. The engine calls it on a thread of its own.
class IAudioSink {
public:
    virtual int OnAudioData(const char* data, int length) = 0;
    virtual int OnAudioNotify(int code, intptr_t value) = 0;

protected:
    ~IAudioSink() = default;
};

// The engine: captures 8 kHz mono speech, hands one AMR-NB frame per 20 ms to its sink, and
// plays the frames it is given.
class IAudioEngine {
public:
    // Slot 0: how many devices there are in a direction (kCapture or kPlayback).
    virtual unsigned GetDeviceCount(int direction) = 0;
    // Slot 1: the UTF-16 name of a device (0 is the system's default one); empty past the end.
    // Valid until the next call for the same direction.
    virtual const char16_t* GetDeviceName(int index, int direction) = 0;
    // Slot 2: chooses the capture and playback devices by index; non-zero only when both exist.
    virtual int Open(int captureIndex, int playbackIndex) = 0;
    // Slot 3: stops and destroys the engine. The client keeps its engine for the whole process
    // and never calls this.
    virtual void Release() = 0;
    // Slot 4: starts capturing and playing on whatever devices exist; a running engine stays as it is.
    virtual void Start() = 0;
    // Slot 5: stops both directions and drops what waits to be played.
    virtual void Stop() = 0;
    // Slots 6 and 7: this client's own speaker level (percent, muted) and microphone level
    // (percent), applied to what the engine plays and records. Any thread.
    virtual void SetOutputLevel(int percent, int mute) = 0;
    virtual void SetInputLevel(int percent) = 0;
    // Slot 8: one received block of AMR-NB frames to play. Any thread; blocks that are not
    // whole frames of a speech mode are dropped.
    virtual void Play(const char* data, int length) = 0;

protected:
    ~IAudioEngine() = default;
};

namespace sonvera {

inline constexpr int kPlayback = 0;
inline constexpr int kCapture = 1;

// The library beside the program ("libsonvera.so" as QLibrary names it) and its one entry.
inline constexpr char kLibraryName[] = "sonvera";
inline constexpr char kEntryName[] = "SonveraCreateEngine";
// The entry: the sink in, the engine out (null when it cannot be made).
using EntryFunction = IAudioEngine* (*)(IAudioSink* sink);

// 8 kHz, 20 ms: 160 samples a frame; the 12.2 kbit/s mode's frames are 32 bytes with the
// header byte 0x3C.
inline constexpr int kSampleRate = 8000;
inline constexpr int kFrameSamples = 160;
inline constexpr int kFrameBytes = 32;

// Bytes of one stored AMR-NB frame (header byte included) by the mode in its header; 0 for the
// modes that carry no speech (comfort noise, reserved, no data).
inline int SpeechFrameSize(uint8_t header) {
    static constexpr int kSizes[16] = {13, 14, 16, 18, 20, 21, 27, 32, 0, 0, 0, 0, 0, 0, 0, 0};
    return kSizes[(header >> 3) & 0x0F];
}

} // namespace sonvera
