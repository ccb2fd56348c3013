/*
 * Holds the host as a plain pointer, null until set and never deleted here.
 */
#include "directory/directory_host.h"

namespace {

DirectoryHost* g_directoryHost = nullptr;

} // namespace

void SetDirectoryHost(DirectoryHost* host) {
    g_directoryHost = host;
}

DirectoryHost* GetDirectoryHost() {
    return g_directoryHost;
}
