#pragma once

// What the client does with the audio devices through Qt Multimedia lives in a library of its
// own beside the program (vantrel_audio), loaded at the first sound: Qt Multimedia and the
// sound libraries under it would otherwise be loaded and relocated at every start, before the
// login window shows. The library needs nothing of the client but the mixer's levels, which
// come with AudioServices.

#include "media/wave_device.h"
#include "platform/sound.h"

#include <functional>
#include <memory>

// The mixer as the library's devices follow it.
struct AudioServices {
    // Linear gains for a sink (0 while muted) and a source.
    std::function<float()> outputGain;
    std::function<float()> inputGain;
    // Called after every change of the levels, on the thread that changed them; the id takes it
    // off again.
    std::function<int(std::function<void()>)> subscribe;
    std::function<void(int)> unsubscribe;
};

class AudioBackend {
public:
    virtual ~AudioBackend() = default;
    // Whether any input (or output) device exists.
    virtual bool HasDevice(bool input) = 0;
    // Whether device `id` (-1: the default) exists and takes the format.
    virtual bool DeviceTakes(bool input, int id, const WaveFormat& format) = 0;
    // The ports on Qt Multimedia's sink and source, each on an audio thread of its own.
    virtual std::unique_ptr<WaveOutPort> MakeSinkPort() = 0;
    virtual std::unique_ptr<WaveInPort> MakeSourcePort() = 0;
    // Alert sounds through a sound effect.
    virtual std::unique_ptr<platform::SoundPlayer> MakeSoundPlayer() = 0;
};

// The library's one export. The backend lives as long as the process.
using AudioBackendEntry = AudioBackend* (*)(const AudioServices& services);
inline constexpr char kAudioBackendEntry[] = "vantrelAudioBackend";

// The library's backend, loaded at the first call. Where the library cannot be loaded, a backend
// without devices, whose ports fail with the reason.
AudioBackend& Audio();

// A player that loads the library at its first sound; installed as the process's alert player.
std::unique_ptr<platform::SoundPlayer> MakeAlertSoundPlayer();
