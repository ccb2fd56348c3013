/*
 * Holds the start-up path strings and one quit event per worker thread.
 */
#include "core/globals.h"

#include <array>

QString g_strSettingFile;
QString g_strModuleFolder;

platform::Event& QuitEvent(WorkerThreadId thread) {
    // Built on the first call; later calls return the same events.
    static std::array<platform::Event, kWorkerThreadCount> events;
    return events[static_cast<size_t>(thread)];
}
