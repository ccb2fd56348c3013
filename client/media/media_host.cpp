/*
 * Stores and returns one process-wide host pointer, null until set.
 */
#include "media/media_host.h"

namespace {

MediaHost* g_mediaHost = nullptr;

} // namespace

void SetMediaHost(MediaHost* host) {
    g_mediaHost = host;
}

MediaHost* GetMediaHost() {
    return g_mediaHost;
}
