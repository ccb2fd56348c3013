#pragma once

// An audio engine that writes down each operation it is asked for, and the levels it is given
// apart; its devices and the result of opening them are the test's to choose.

#include "outside/sonvera/sonvera.h"

#include <QString>
#include <QStringList>

namespace testsupport {

class FakeAudioEngine final : public IAudioEngine {
public:
    unsigned captures = 1, playbacks = 1;
    int openResult = 1;
    QStringList calls;
    QStringList levels;

    unsigned GetDeviceCount(int direction) override {
        calls << QStringLiteral("count %1").arg(direction);
        return direction == sonvera::kCapture ? captures : playbacks;
    }
    const char16_t* GetDeviceName(int index, int direction) override {
        calls << QStringLiteral("name %1 %2").arg(index).arg(direction);
        return u"device";
    }
    int Open(int capture, int playback) override {
        calls << QStringLiteral("open %1 %2").arg(capture).arg(playback);
        return openResult;
    }
    void Release() override { calls << QStringLiteral("release"); }
    void Start() override { calls << QStringLiteral("start"); }
    void Stop() override { calls << QStringLiteral("stop"); }
    void SetOutputLevel(int percent, int mute) override {
        levels << QStringLiteral("out %1 %2").arg(percent).arg(mute);
    }
    void SetInputLevel(int percent) override { levels << QStringLiteral("in %1").arg(percent); }
    void Play(const char*, int) override { calls << QStringLiteral("play"); }

    QStringList take() {
        QStringList out = calls;
        calls.clear();
        return out;
    }
};

} // namespace testsupport
