/*
 * Fills the three factories with the real engine, sharer and viewer, each part being made only
 * when its factory is called.
 */
#include "media/media_parts.h"

#include "media/dlg_audio.h"
#include "media/far_sharer.h"
#include "media/far_viewer.h"

#include <QCoreApplication>

MediaParts MediaParts::Program(std::function<int()> portBase) {
    MediaParts parts;
    parts.engine = [](IAudioSink* sink) -> IAudioEngine* {
        // Looked for once, at the first call; the library stays loaded for the process.
        static const EngineFactory loaded = CDlgAudio::LoadEngineFactory(QCoreApplication::applicationDirPath());
        // A failed load is remembered too, so later calls return null without searching again.
        return loaded ? loaded(sink) : nullptr;
    };
    parts.sharer = [portBase = std::move(portBase)](const CClientSocket& socket) {
        return FarSharer::Create(socket, portBase ? portBase() : 0);
    };
    parts.viewer = [] { return std::make_unique<FarViewer>(); };
    return parts;
}
