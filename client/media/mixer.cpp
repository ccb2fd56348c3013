/*
 * Keeps one set of volume and mute levels for the process and tells listeners when one is set.
 * CMixer holds no level itself: it forwards to MixerLevels and adds the check for a device, which
 * affects reading but not setting. Levels and listeners share one mutex, since any thread may set
 * or read them. Each setter stores under the lock, releases it and then calls Changed.
 */
#include "media/mixer.h"

#include "media/audio_backend.h"

#include <algorithm>
#include <vector>

namespace {

int Clamped(int percent) {
    return std::clamp(percent, 0, 100);
}

} // namespace

MixerLevels& MixerLevels::Instance() {
    static MixerLevels levels;
    return levels;
}

int MixerLevels::OutputVolume() const {
    std::lock_guard lock(m_lock);
    return m_output;
}

bool MixerLevels::OutputMute() const {
    std::lock_guard lock(m_lock);
    return m_mute;
}

int MixerLevels::InputVolume() const {
    std::lock_guard lock(m_lock);
    return m_input;
}

void MixerLevels::SetOutputVolume(int percent) {
    {
        // The inner block ends the lock before Changed takes it again; std::mutex is not
        // recursive, so holding it across that call would deadlock.
        std::lock_guard lock(m_lock);
        m_output = Clamped(percent);
    }
    Changed();
}

void MixerLevels::SetOutputMute(bool mute) {
    {
        std::lock_guard lock(m_lock);
        m_mute = mute;
    }
    Changed();
}

void MixerLevels::SetInputVolume(int percent) {
    {
        std::lock_guard lock(m_lock);
        m_input = Clamped(percent);
    }
    Changed();
}

float MixerLevels::OutputGain() const {
    std::lock_guard lock(m_lock);
    // Muting leaves m_output alone, so a level of 80 gives 0 while muted and 0.8 again afterwards.
    return m_mute ? 0.0f : float(m_output) / 100.0f;
}

float MixerLevels::InputGain() const {
    std::lock_guard lock(m_lock);
    return float(m_input) / 100.0f;
}

int MixerLevels::Subscribe(std::function<void()> changed) {
    std::lock_guard lock(m_lock);
    // Ids only grow, and Reset does not restart them, so an old id cannot remove a newer listener.
    const int id = m_nextId++;
    m_listeners.emplace(id, std::move(changed));
    return id;
}

void MixerLevels::Unsubscribe(int id) {
    std::lock_guard lock(m_lock);
    m_listeners.erase(id);
}

void MixerLevels::Reset() {
    std::lock_guard lock(m_lock);
    m_output = 100;
    m_mute = false;
    m_input = 100;
    m_listeners.clear();
}

void MixerLevels::Changed() {
    // Called outside the lock: a listener reads the gains.
    std::vector<std::function<void()>> listeners;
    {
        std::lock_guard lock(m_lock);
        for (const auto& [id, listener] : m_listeners)
            listeners.push_back(listener);
    }
    for (const auto& listener : listeners)
        listener();
}

CMixer::CMixer() = default;

CMixer::~CMixer() = default;

bool CMixer::HasDevice(bool input) const {
    // A presence function, when set, replaces the question to the audio backend entirely.
    if (m_presence)
        return m_presence(input);
    return Audio().HasDevice(input);
}

int CMixer::GetOutputVolume(int& percent) const {
    if (!HasDevice(false))
        return 0;
    percent = MixerLevels::Instance().OutputVolume() * m_percentScale / 100;
    return 1;
}

void CMixer::SetOutputVolume(int percent) {
    MixerLevels::Instance().SetOutputVolume(percent * 100 / m_percentScale);
}

int CMixer::GetOutputMute() const {
    return HasDevice(false) && MixerLevels::Instance().OutputMute() ? 1 : 0;
}

void CMixer::SetOutputMute(int flag) {
    MixerLevels::Instance().SetOutputMute(flag != 0);
}

int CMixer::GetInputVolume(int& percent) const {
    if (!HasDevice(true))
        return 0;
    percent = MixerLevels::Instance().InputVolume() * m_percentScale / 100;
    return 1;
}

void CMixer::SetInputVolume(int percent) {
    MixerLevels::Instance().SetInputVolume(percent * 100 / m_percentScale);
}
