#include "platform/heap_arenas.h"

#include <QtGlobal>
#include <malloc.h>

namespace platform {

void limitHeapArenas() {
    if (qEnvironmentVariableIsSet("MALLOC_ARENA_MAX"))
        return;
    // Two: the threads that allocate often (the user-interface thread, the engine's network and
    // compositor threads) seldom wait for each other's lock.
    mallopt(M_ARENA_MAX, 2);
}

} // namespace platform
