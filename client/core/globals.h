#pragma once

// The program-wide objects that exist before the application object starts: the worker
// threads' quit events and the texts of the language choice. (The language file path and its
// line cache are declared with the language lookup in qn_utility_language.h.)

#include "core/qn_utility_language.h"
#include "platform/event.h"

#include <QString>

// The five long-running worker threads, in the order the application creates them.
enum class WorkerThreadId { Switch, FileSend, FileRecv, OrgUpdate, Video };
inline constexpr int kWorkerThreadCount = 5;

// One auto-reset event per worker thread, initially not set; the thread sets it when it has
// cleaned up after WM_THREAD_STOP, and the application waits for it (bounded) at shutdown.
platform::Event& QuitEvent(WorkerThreadId thread);

// The path of the language choice file "setting.ini" and the program folder (with "/"), filled at
// start-up.
extern QString g_strSettingFile;
extern QString g_strModuleFolder;
