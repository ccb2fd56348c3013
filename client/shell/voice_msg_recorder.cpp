/*
 * Hands out voice recorders through a replaceable factory. Create falls back to a silent recorder
 * when no factory is set or the factory returns null, so callers always get an object.
 */
#include "shell/voice_msg_recorder.h"

namespace {

// Stands in until an audio side is given: plays nothing, converts nothing.
class SilentRecorder : public CVoiceMsgRecorder {
public:
    void SetPlayPath(const QString&) override {}
    void SetOwner(QObject*) override {}
    void PlayWave() override {}
    void StopPlaying() override {}
    void ConvertAmrToWav(const QString&, const QString&) override {}
};

// A function-local static is built on first use, so SetFactory works even from another file's
// static initialisation.
CVoiceMsgRecorder::Factory& factory() {
    static CVoiceMsgRecorder::Factory f;
    return f;
}

} // namespace

void CVoiceMsgRecorder::SetFactory(Factory f) {
    factory() = std::move(f);
}

std::unique_ptr<CVoiceMsgRecorder> CVoiceMsgRecorder::Create() {
    if (factory())
        if (auto made = factory()())
            return made;
    return std::make_unique<SilentRecorder>();
}
