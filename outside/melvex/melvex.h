#pragma once

// The audio library's interface as the conference library and the audio library share it: one
// entry creates an audio terminal, which captures and plays speech and calls its agent back from
// threads of its own. Both sides see each other only as tables of operations in a fixed slot
// order: neither is reference counted, and the terminal is destroyed by its slot 0.

#include <cstdint>

// What the terminal calls (slots in this order). Each returns 1 unless said otherwise.
class IAudioNetAgent {
public:
    // 0: one captured block. mediaId points at the two words (low, high) of the channel it
    // belongs to; time is in milliseconds; end is passed on unscaled.
    virtual int OnAudioData(const void* data, int length, int timeMs, int end, const uint32_t* mediaId, int unused) = 0;
    // 1: a notice without meaning to the agent.
    virtual int OnAudioNotify(int a, int b, int c) = 0;
    // 2: levels. (a, 0): a points at {system, mic} volume settings (-1 = unchanged);
    // (level, 1): the microphone's level; (-1, b): b points at a level list
    // {int32 count, 4 bytes unread, count × {uint64 id, uint64 level}}.
    virtual int OnVolumeReport(intptr_t a, intptr_t b) = 0;
    // 3: recorded audio for the recorder (data, length, two values unread).
    virtual int OnRecordAudio(intptr_t a, intptr_t b, int c, int d) = 0;
    // 4: a notice without meaning to the agent.
    virtual int OnAudioState(int a, int b) = 0;

protected:
    ~IAudioNetAgent() = default;
};

// Directions of devices: 1 capture, 0 playback.
class AudioTerminal {
public:
    virtual void Release() = 0; // 0: destroys it
    // 1: nonzero when opened: (mode, capture device id, playback device id, 1, rate, channels).
    virtual int Open(int mode, int captureId, int playbackId, int one, int a, int b) = 0;
    virtual int Close() = 0;                // 2
    virtual int Command3() = 0;             // 3
    virtual int Command4() = 0;             // 4
    virtual int Command5(int a, int b) = 0; // 5
    virtual int Command6(int a, int b) = 0; // 6
    // 7: a block to play: (data, length, media id low, media id high, time, end, flags).
    virtual int Send(intptr_t data, intptr_t length, intptr_t c, intptr_t d, intptr_t e, intptr_t f, intptr_t g) = 0;
    virtual int SetFrameValue(int value, int constant) = 0;              // 8: constant 0x9800
    virtual int Query(int* first, int* second) = 0;                      // 9
    virtual int SetValue10(int value) = 0;                               // 10
    virtual int SetValue11(int value) = 0;                               // 11
    virtual int SetValue12(int value) = 0;                               // 12
    virtual int GetValue13() = 0;                                        // 13
    virtual int GetValue14() = 0;                                        // 14
    virtual int GetValue15() = 0;                                        // 15
    virtual int Command16(int a, int b, int c) = 0;                      // 16
    virtual int Reserved17() = 0;                                        // 17
    virtual int Command18(int c) = 0;                                    // 18
    virtual int SetValue19(int value) = 0;                               // 19
    virtual int SetVolume(int volume) = 0;                               // 20: 0..99
    virtual int SetValue21(int value) = 0;                               // 21
    virtual int Reserved22() = 0;                                        // 22
    virtual int PrepareFileAudio() = 0;                                  // 23
    virtual int StopFileAudio() = 0;                                     // 24
    virtual int SetFileAudioSwitch(uint8_t on) = 0;                      // 25
    virtual int FileAudio(const void* data, int length) = 0;             // 26: 16-bit mono 8000 Hz
    virtual int SelectBeforeOpen() = 0;                                  // 27
    virtual int Reserved28() = 0;                                        // 28
    virtual int Reserved29() = 0;                                        // 29
    virtual int DeviceCount(uint8_t direction) = 0;                      // 30
    virtual int FindDevice(const char16_t* name, uint8_t direction) = 0; // 31: index or -1
    virtual int DeviceId(int index, uint8_t direction) = 0;              // 32
    // 33: valid until the next call for the same direction.
    virtual const char16_t* DeviceName(int index, uint8_t direction) = 0;

protected:
    ~AudioTerminal() = default;
};

namespace melvex {

inline constexpr int kPlayback = 0;
inline constexpr int kCapture = 1;

// The library as QLibrary names it beside the program, and its one entry.
inline constexpr char kLibraryName[] = "melvex";
inline constexpr char kEntryName[] = "CreateAudioTerminal";
using EntryFunction = AudioTerminal* (*)(IAudioNetAgent* agent, int a, int b, int one);

// When set (any value), each direction's list holds one more device, kSyntheticDeviceName: its
// capture side produces a 440 Hz tone, its playback side accepts and discards.
inline constexpr char kSyntheticEnv[] = "MELVEX_SYNTHETIC_DEVICE";
inline constexpr char16_t kSyntheticDeviceName[] = u"Synthetic Tone";

// 8000 Hz, 16-bit mono; one block per 20 ms.
inline constexpr int kSampleRate = 8000;
inline constexpr int kBlockSamples = 160;

} // namespace melvex

extern "C" AudioTerminal* CreateAudioTerminal(IAudioNetAgent* agent, int a, int b, int one);
