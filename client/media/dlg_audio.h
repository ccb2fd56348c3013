#pragma once

// The call panel of a one-to-one chat window (side panel 3): the call's status, the buttons of
// its state, the speaker and microphone sliders and the speaker mute button. Its buttons are
// the chat window's call commands. The audio engine behind it is the process's one engine,
// loaded from the program folder and made on the first start.

#include "media/call_ports.h"
#include "media/media_parts.h"
#include "media/mixer.h"
#include "skin/cust_child_dialog.h"

#include <functional>

class CDrawButton;
class IAudioEngine;
class IAudioSink;
class MediaHost;
class QLabel;
class QPushButton;
class QSlider;

// Sent by a volume listener: wParam 0 the speakers changed, 1 the microphone.
inline constexpr uint32_t WM_VOLUME_CHANGED = 2024;

// The speaker and microphone sliders, the speaker mute and microphone buttons and the picture
// of a call panel. The sliders set this client's levels when the mouse lets go; 2024 refreshes
// them. The buttons and sliders sit on an even line at the bottom, whatever the panel's height.
class CVolumePanel : public CCustChildDialog {
    Q_OBJECT
public:
    static constexpr int kSpeakerSlider = 1057, kMicSlider = 1058;
    static constexpr int kSpeakerButton = 13818, kMicButton = 13819;

    bool OnInitDialog() override;
    intptr_t onMessage(platform::Message& message) override;

    CMixer m_mixer;

protected:
    // size: the template's size; sliderWidth: the sliders' width; all in dialog units.
    CVolumePanel(int templateId, QSize size, int sliderWidth, QWidget* parent);

    // Where the picture's top-left corner goes in a panel of the given size.
    virtual QPoint PicturePlace(QSize panel, QSize picture) const = 0;

    void resizeEvent(QResizeEvent* event) override;
    void OnDrawForeground(QPainter* painter) override;

    // The template's dialog units in pixels for its font (宋体 9: 6 × 12 base units).
    static constexpr int DluX(int x) { return x * 6 / 4; }
    static constexpr int DluY(int y) { return y * 12 / 8; }

private:
    void onSpeakerButton();
    void refreshSpeaker();
    void refreshMicrophone();
    void layoutControls();

    QSlider* m_speakerSlider = nullptr;
    QSlider* m_micSlider = nullptr;
    CDrawButton* m_speakerButton = nullptr;
    CDrawButton* m_micButton = nullptr;
    QImage m_background;
    int m_speakerCache = 0;
    int m_micCache = 0;
};

class CDlgAudio : public CVolumePanel, public CallPanel {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 657;
    static constexpr int kStatus = 1072, kCancel = 1108, kAccept = 1109, kReject = 1110, kHangUp = 1111;

    // Makes the engine around the application's sink; null when it cannot.
    using EngineFactory = MediaParts::EngineFactory;
    // The engine library's entry from `folder`; an empty factory when the library or its entry
    // is missing.
    static EngineFactory LoadEngineFactory(const QString& folder);

    // The host makes the engine with `makeEngine` and its sink when it has none, and keeps it for
    // the rest of the process.
    CDlgAudio(MediaHost& host, EngineFactory makeEngine, QWidget* parent = nullptr);
    // The host's engine: null until a start made it.
    IAudioEngine* Engine() const;
    ~CDlgAudio() override;

    // 0 our request waits, 1 an incoming request, 2 (and any other value) talking.
    void SetCallState(int state) override;
    int CallState() const { return m_state; }
    // Both start the engine alike; the call signal's address and ports are not needed. False,
    // after a box, when there is no engine or its devices cannot be opened: nothing was started.
    bool PrepareAudio() override;
    bool StartAudio() override;
    bool StartAudioWithPeer() override;
    void StopAudio() override;
    // The hang-up button: the parent chat window's hang-up with call id 0.
    void OnHangUp();

    // Tells the user what went wrong (the program's message box unless replaced).
    std::function<void(const QString&)> m_tell;

protected:
    // Centred, 20 pixels below the top.
    QPoint PicturePlace(QSize panel, QSize picture) const override;

private:
    void onButton(int id);

    MediaHost& m_host;
    EngineFactory m_makeEngine;
    QLabel* m_status = nullptr;
    QPushButton* m_buttons[4] = {};
    int m_state = 0;
    // Whether this panel's start is the engine's last order, so that a panel that goes in the
    // middle of a call does not leave the microphone recording.
    bool m_started = false;
};
