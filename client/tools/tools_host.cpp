/*
 * Holds a process-wide host pointer, null until set, never deleted here.
 */
#include "tools/tools_host.h"

namespace {

ToolsHost* g_toolsHost = nullptr;

} // namespace

void SetToolsHost(ToolsHost* host) {
    g_toolsHost = host;
}

ToolsHost* GetToolsHost() {
    return g_toolsHost;
}
