#pragma once

// The call panel of a one-to-one chat window (side panel 3): the call's status, the buttons of
// its state and the two volume sliders. Its buttons are the chat window's call commands; the
// audio engine behind it is made on the first start.

#include "chat/chat_voice.h"
#include "skin/cust_child_dialog.h"

#include <functional>
#include <memory>

class IAudioSink;
class QLabel;
class QPushButton;
class QSlider;

// The outside audio engine as the panel drives it.
class AudioEngine {
public:
    virtual ~AudioEngine() = default;
    // Opens the devices and starts carrying sound; false when a device cannot be opened.
    virtual bool Start() = 0;
    virtual void Stop() = 0;
    virtual void SetOutputVolume(int) {}
    virtual void SetInputVolume(int) {}
};

class CDlgAudio : public CCustChildDialog, public CallPanel {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 657;
    static constexpr int kStatus = 1072, kCancel = 1108, kAccept = 1109, kReject = 1110, kHangUp = 1111;
    using EngineFactory = std::function<std::unique_ptr<AudioEngine>(IAudioSink* sink)>;
    // The media subsystem installs its engine here; without one no call has sound.
    static void SetEngineFactory(EngineFactory factory);

    explicit CDlgAudio(QWidget* parent = nullptr);
    ~CDlgAudio() override;

    // 0 waiting for the peer's answer, 1 an incoming request, 2 talking.
    void SetCallState(int state) override;
    int CallState() const { return m_state; }
    // The ports are those of the call signal; the engine needs none of them.
    void StartAudio() override;
    void StartAudioWithPeer() override;
    void StopAudio() override;
    bool IsAudioRunning() const { return m_running; }
    // The hang-up button: the parent chat window's hang-up with call id 0.
    void OnHangUp();

    // Made from the installed factory when empty.
    EngineFactory m_makeEngine;
    // Tells the user what went wrong (the framework's box unless replaced).
    std::function<void(const QString&)> m_tell;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void onButton(int id);
    void retext();
    void layoutControls();

    QLabel* m_status = nullptr;
    QPushButton* m_buttons[4] = {};
    QLabel* m_outLabel = nullptr;
    QLabel* m_inLabel = nullptr;
    QSlider* m_outVolume = nullptr;
    QSlider* m_inVolume = nullptr;
    std::unique_ptr<AudioEngine> m_engine;
    int m_state = 0;
    bool m_running = false;
};
