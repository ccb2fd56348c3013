#pragma once

// Playing short alert sounds (a wave file), without waiting for them to end. Where no audio
// device exists the sound is skipped and that is logged once. Tests install a recording player.

#include <QString>
#include <memory>

namespace platform {

class SoundPlayer {
public:
    virtual ~SoundPlayer() = default;
    // Starts playing the wave file and returns at once; false when it cannot be played.
    virtual bool PlayAsync(const QString& path) = 0;
};

// The process's player: the one installed last (the client installs its audio library's), else
// one that plays nothing.
SoundPlayer& soundPlayer();
// Installs a player (null: back to the default); returns the previous one.
std::unique_ptr<SoundPlayer> setSoundPlayer(std::unique_ptr<SoundPlayer> player);

} // namespace platform
