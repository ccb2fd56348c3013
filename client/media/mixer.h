#pragma once

// The speaker volume, speaker mute and microphone volume of the call panels, in percent. They are
// this client's own levels, kept once for the whole process: the audio engine and the wave
// classes read them as gains for their sinks and sources, so a level set here reads back the
// same and changes no other program's sound.

#include <QObject>
#include <functional>
#include <map>
#include <mutex>

class MixerLevels {
public:
    static MixerLevels& Instance();

    int OutputVolume() const;
    bool OutputMute() const;
    int InputVolume() const;
    // Percent values outside 0..100 are taken as the nearest end.
    void SetOutputVolume(int percent);
    void SetOutputMute(bool mute);
    void SetInputVolume(int percent);

    // Linear gains for a sink (0 while muted) and a source.
    float OutputGain() const;
    float InputGain() const;

    // Called after every change, on the thread that changed it; an audio object applies the
    // gains it plays or records with. The id takes it off again.
    int Subscribe(std::function<void()> changed);
    void Unsubscribe(int id);

    // Back to full volume, not muted, no listeners (tests).
    void Reset();

private:
    MixerLevels() = default;
    void Changed();

    mutable std::mutex m_lock;
    int m_output = 100;
    bool m_mute = false;
    int m_input = 100;
    int m_nextId = 1;
    std::map<int, std::function<void()>> m_listeners;
};

class CMixer {
public:
    // Whether an output (false) or input (true) audio device exists; without one, reading that
    // level fails as it does on a machine without the device.
    using DevicePresence = std::function<bool(bool input)>;

    CMixer();
    virtual ~CMixer();

    void SetOwner(QObject* owner) { m_owner = owner; }
    QObject* GetOwner() const { return m_owner; }

    // 1 with the percent in `percent`; 0 when there is no speaker (percent left as it was).
    int GetOutputVolume(int& percent) const;
    void SetOutputVolume(int percent);
    // Non-zero when muted; 0 when not muted or there is no speaker.
    int GetOutputMute() const;
    void SetOutputMute(int flag);
    // 1 with the percent in `percent`; 0 when there is no microphone (percent left as it was).
    int GetInputVolume(int& percent) const;
    void SetInputVolume(int percent);

    void SetDevicePresence(DevicePresence presence) { m_presence = std::move(presence); }

private:
    bool HasDevice(bool input) const;

    int m_percentScale = 100;
    QObject* m_owner = nullptr;
    DevicePresence m_presence;
};
