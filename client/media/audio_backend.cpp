#include "media/audio_backend.h"

#include "media/mixer.h"

#include <QCoreApplication>
#include <QLibrary>
#include <QStringList>
#include <QtDebug>

namespace {

// Stands in for the library when it cannot be loaded: no device, and ports that say why.
class MissingBackend final : public AudioBackend {
public:
    explicit MissingBackend(QString why) : m_why(std::move(why)) {}

    bool HasDevice(bool) override { return false; }
    bool DeviceTakes(bool, int, const WaveFormat&) override { return false; }
    std::unique_ptr<WaveOutPort> MakeSinkPort() override { return std::make_unique<Out>(m_why); }
    std::unique_ptr<WaveInPort> MakeSourcePort() override { return std::make_unique<In>(m_why); }
    std::unique_ptr<platform::SoundPlayer> MakeSoundPlayer() override { return std::make_unique<Silent>(); }

private:
    class Out final : public WaveOutPort {
    public:
        explicit Out(QString why) : m_why(std::move(why)) {}
        bool Open(const CWaveDevice&, const WaveFormat&, std::function<void()>) override { return false; }
        bool Write(const uint8_t*, int) override { return false; }
        bool Reset() override { return true; }
        bool Close() override { return true; }
        QString ErrorText() const override { return m_why; }

    private:
        QString m_why;
    };
    class In final : public WaveInPort {
    public:
        explicit In(QString why) : m_why(std::move(why)) {}
        bool Open(const CWaveDevice&, const WaveFormat&, std::function<void(const uint8_t*, int)>) override {
            return false;
        }
        bool AddBuffer(int) override { return false; }
        bool Start() override { return false; }
        bool Reset() override { return true; }
        bool Close() override { return true; }
        QString ErrorText() const override { return m_why; }

    private:
        QString m_why;
    };
    class Silent final : public platform::SoundPlayer {
    public:
        bool PlayAsync(const QString&) override { return false; }
    };

    QString m_why;
};

AudioServices mixerServices() {
    AudioServices services;
    services.outputGain = [] { return MixerLevels::Instance().OutputGain(); };
    services.inputGain = [] { return MixerLevels::Instance().InputGain(); };
    services.subscribe = [](std::function<void()> changed) {
        return MixerLevels::Instance().Subscribe(std::move(changed));
    };
    services.unsubscribe = [](int id) { MixerLevels::Instance().Unsubscribe(id); };
    return services;
}

// Beside the program, as installed; else by name, which finds the library a test executable was
// linked with.
AudioBackend* loadBackend() {
    auto* library = new QLibrary; // kept: the backend's code is in it until the process ends
    QStringList tried;
    for (const QString& name : {QCoreApplication::applicationDirPath() + QStringLiteral("/vantrel_audio"),
                                QStringLiteral("vantrel_audio")}) {
        library->setFileName(name);
        if (library->load())
            break;
        tried << library->errorString();
    }
    if (const auto entry = reinterpret_cast<AudioBackendEntry>(library->resolve(kAudioBackendEntry)))
        return entry(mixerServices());
    const QString why = QStringLiteral("The audio library could not be loaded: %1").arg(tried.join(QStringLiteral("; ")));
    qWarning("%s", qPrintable(why));
    return new MissingBackend(why);
}

// Loads the library at its first sound. Alert sounds are played from the user-interface thread.
class AlertSoundPlayer final : public platform::SoundPlayer {
public:
    bool PlayAsync(const QString& path) override {
        if (!m_player)
            m_player = Audio().MakeSoundPlayer();
        return m_player->PlayAsync(path);
    }

private:
    std::unique_ptr<platform::SoundPlayer> m_player;
};

} // namespace

AudioBackend& Audio() {
    // Made once, from any thread; never destroyed, as audio threads may still end at exit.
    static AudioBackend* const backend = loadBackend();
    return *backend;
}

std::unique_ptr<platform::SoundPlayer> MakeAlertSoundPlayer() {
    return std::make_unique<AlertSoundPlayer>();
}
