#include "platform/sound.h"

#include <QAudioDevice>
#include <QFileInfo>
#include <QMediaDevices>
#include <QSoundEffect>
#include <QUrl>
#include <QtGlobal>

namespace platform {

namespace {

class EffectPlayer final : public SoundPlayer {
public:
    bool PlayAsync(const QString& path) override {
        if (!QFileInfo(path).isFile())
            return false;
        if (QMediaDevices::audioOutputs().isEmpty()) {
            if (!m_toldNoDevice) {
                m_toldNoDevice = true;
                qInfo("No audio output device: alert sounds are not played");
            }
            return false;
        }
        // One effect per file, kept so that a sound is not cut off when its caller returns.
        if (!m_effect || m_source != path) {
            m_effect = std::make_unique<QSoundEffect>();
            m_effect->setSource(QUrl::fromLocalFile(path));
            m_source = path;
        }
        m_effect->play();
        return true;
    }

private:
    std::unique_ptr<QSoundEffect> m_effect;
    QString m_source;
    bool m_toldNoDevice = false;
};

std::unique_ptr<SoundPlayer>& current() {
    static std::unique_ptr<SoundPlayer> player;
    return player;
}

} // namespace

SoundPlayer& soundPlayer() {
    auto& p = current();
    if (!p)
        p = std::make_unique<EffectPlayer>();
    return *p;
}

std::unique_ptr<SoundPlayer> setSoundPlayer(std::unique_ptr<SoundPlayer> player) {
    std::unique_ptr<SoundPlayer> previous = std::move(current());
    current() = std::move(player);
    return previous;
}

} // namespace platform
