#pragma once

// A sound player that only records what it was asked to play (CI has no audio device).

#include "platform/sound.h"

#include <QStringList>

namespace testsupport {

class FakeSoundPlayer final : public platform::SoundPlayer {
public:
    explicit FakeSoundPlayer(QStringList* played) : m_played(played) {}
    bool PlayAsync(const QString& path) override {
        m_played->append(path);
        return true;
    }

private:
    QStringList* m_played;
};

} // namespace testsupport
