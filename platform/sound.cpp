#include "platform/sound.h"

#include <QtDebug>

namespace platform {

namespace {

// Until the program installs its player: nothing is played, and that is said once.
class NoPlayer final : public SoundPlayer {
public:
    bool PlayAsync(const QString&) override {
        if (!m_told) {
            m_told = true;
            qInfo("No sound player is installed: alert sounds are not played");
        }
        return false;
    }

private:
    bool m_told = false;
};

std::unique_ptr<SoundPlayer>& current() {
    static std::unique_ptr<SoundPlayer> player;
    return player;
}

} // namespace

SoundPlayer& soundPlayer() {
    auto& p = current();
    if (!p)
        p = std::make_unique<NoPlayer>();
    return *p;
}

std::unique_ptr<SoundPlayer> setSoundPlayer(std::unique_ptr<SoundPlayer> player) {
    std::unique_ptr<SoundPlayer> previous = std::move(current());
    current() = std::move(player);
    return previous;
}

} // namespace platform
