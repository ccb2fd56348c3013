#pragma once

// The client's traffic in bytes, as the connection-status window shows it. The application holds
// the one of the run and makes every socket that counts with it: the session socket and the
// sockets of the file-transfer and call threads, which add to it from their own threads (each
// addition one atomic add). A socket made without it counts nothing.

#include <atomic>
#include <cstdint>

struct TrafficCounters {
    // What went out through SendToCounted.
    std::atomic<uint64_t> BytesSent{0};
    // Every datagram read off a counting socket.
    std::atomic<uint64_t> BytesReceived{0};
};
