#pragma once

// Voice messages: recorded from the default input device into a WAV file, played from a WAV
// file into the default output device, and converted between WAV and the AMR-NB files in which
// they travel. The chat windows record with it; every browser view owns one to play.

#include "media/wave.h"
#include "media/wave_device.h"

#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

class QObject;
class QWidget;

// The recording side, as the chat windows and the main panel use it.
class VoiceRecording {
public:
    virtual ~VoiceRecording() = default;
    virtual void SetRecordPath(const QString& path) = 0;
    // 1 when recording started; 0 after the recorder told the user why not.
    virtual int StartRecording() = 0;
    // Writes the recorded sound to the record path.
    virtual void StopRecording() = 0;
    virtual void ConvertWavToAmr(const QString& wavPath, const QString& amrPath) = 0;
};

class CVoiceMsgRecorder : public VoiceRecording {
public:
    using MessageBoxFn = std::function<void(const QString& text)>;

    // Why a recording or playback could not start is told in `box`; without one, in the
    // framework's plain box with an OK button over the active window.
    explicit CVoiceMsgRecorder(MessageBoxFn box = {});
    // The framework's plain box with an OK button, modal over the window of `owner` (centred on
    // it), as the box of a window's own recording or playback is.
    static MessageBoxFn PlainBoxOver(QWidget* owner);
    ~CVoiceMsgRecorder() override;
    CVoiceMsgRecorder(const CVoiceMsgRecorder&) = delete;
    CVoiceMsgRecorder& operator=(const CVoiceMsgRecorder&) = delete;

    // Receives WM_VOICE_PLAY_DONE once for every playback PlayWave began or failed to begin.
    virtual void SetOwner(QObject* owner) { m_owner = owner; }
    void SetRecordPath(const QString& path) override { m_recordPath = path; }
    virtual void SetPlayPath(const QString& path) { m_playPath = path; }

    // 8000 Hz, one channel, 16 bits, in buffers of 4096 bytes. A running playback is closed first.
    int StartRecording() override;
    void StopRecording() override;
    // Plays the play path (nothing when it is empty), closing a running playback first.
    virtual void PlayWave();
    virtual void StopPlaying();
    virtual void ConvertAmrToWav(const QString& amrPath, const QString& wavPath);
    void ConvertWavToAmr(const QString& wavPath, const QString& amrPath) override;

    CWaveIn& Recorder() { return m_recorder; }
    CWaveOut& Player() { return m_player; }

private:
    void Box(const QString& text) const;
    // A play that does not begin still ends for the owner.
    void TellPlayOver();

    CWaveIn m_recorder;
    CWaveOut m_player;
    CWaveDevice m_device;
    CWave m_wave;
    QString m_recordPath = QStringLiteral("test.wav");
    QString m_playPath = QStringLiteral("R_2_1354695155.wav");
    QPointer<QObject> m_owner;
    MessageBoxFn m_box;
};

// AMR-NB file (the "#!AMR\n" form) to a 44-byte-header WAV file of 8000 Hz mono 16-bit samples:
// the number of frames written, 0 on failure.
int ConvertAmrFileToWav(const QString& amrPath, const QString& wavPath);
// WAV file of the given channels (1, 2) and bits (8, 16) to an AMR-NB file of 12.2 kbit/s frames:
// the number of frames written, 0 on failure.
int ConvertWavFileToAmr(const QString& wavPath, const QString& amrPath, int channels, int bits);
