#pragma once

// The C library gives a thread that finds every heap arena locked an arena of its own, up to
// eight per core, and each arena keeps its own partly used pages. With the browser engine's
// threads inside the program, that came to several MiB of resident memory that no thread used.

namespace platform {

// Few arenas for the rest of the process's life; call it before the program starts its threads.
// A limit the user set in the environment (MALLOC_ARENA_MAX) stays.
void limitHeapArenas();

} // namespace platform
