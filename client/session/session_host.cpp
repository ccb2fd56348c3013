/*
 * Keeps the one program-wide host pointer, null until set and not owned here.
 */
#include "session/session_host.h"

namespace {
SessionHost* g_host = nullptr;
} // namespace

void SetSessionHost(SessionHost* host) {
    g_host = host;
}

SessionHost* GetSessionHost() {
    return g_host;
}
