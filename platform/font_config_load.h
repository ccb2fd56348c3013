#pragma once

// Fontconfig reads and parses its configuration (dozens of files) the first time a program lays
// out text: about a quarter of the work before the login window can show. Loaded on a thread of
// its own from the program's first line, it overlaps the application's own start-up. The first
// window waits for it before it lays out text: two loads at once would both do the whole work.
// Both calls are for the user-interface thread.

namespace platform {

void startFontConfigLoad();
// Returns at once when no load was started.
void waitForFontConfig();

} // namespace platform
