#pragma once

// Fontconfig reads and parses its configuration (dozens of files) the first time a program lays
// out text: about a quarter of the work before the login window can show. Loaded on a thread of
// its own from the program's start, it overlaps the application's own start-up. The first
// window waits for it before it lays out text: two loads at once would both do the whole work.
// The calls are for the user-interface thread.

#include <QByteArray>

namespace platform {

// Start it once the program has made its changes to the environment: they would wait for it.
void startFontConfigLoad();
// Returns at once when no load was started.
void waitForFontConfig();
bool fontConfigLoadRunning();

// Sets an environment variable once no load reads the environment: fontconfig reads it on the
// load's thread, and adding a variable frees the array that thread may be reading.
void setEnvironmentVariable(const char* name, const QByteArray& value);

} // namespace platform
