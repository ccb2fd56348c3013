#pragma once

#include <QString>
#include <functional>

class QObject;

// The desktop's "open" on a local file (its default viewer, as a file URL or an argument, never a
// command line). `failed` runs later, on this thread, when no opener could be started or the
// opener found no viewer for the file, unless `context` is gone by then. What the main window's
// OpenWithShell is meant to call.
void OpenFileWithShell(const QString& path, QObject* context = nullptr, std::function<void()> failed = {});
