#pragma once

// What the browser views need of the voice-message player: a WAV file to play, the window told
// when a playback ends (WM_VOICE_PLAY_DONE), and the AMR to WAV conversion of a downloaded
// message. The audio side provides the real one; tests give their own.

#include <QString>
#include <functional>
#include <memory>

class QObject;

class CVoiceMsgRecorder {
public:
    virtual ~CVoiceMsgRecorder() = default;
    virtual void SetPlayPath(const QString& path) = 0;
    // Receives WM_VOICE_PLAY_DONE when a playback ends by itself.
    virtual void SetOwner(QObject* owner) = 0;
    // Stops a running playback first; nothing with no play path.
    virtual void PlayWave() = 0;
    virtual void StopPlaying() = 0;
    virtual void ConvertAmrToWav(const QString& amrPath, const QString& wavPath) = 0;

    // How the views make theirs; unset, they get one that plays nothing.
    using Factory = std::function<std::unique_ptr<CVoiceMsgRecorder>()>;
    static void SetFactory(Factory factory);
    static std::unique_ptr<CVoiceMsgRecorder> Create();
};

// Posted to the player's owner when a playback ended by itself.
inline constexpr unsigned WM_VOICE_PLAY_DONE = 1844;
