#pragma once

// The sending side's chunk-size control: one chunk is in flight, and the size of the next one
// follows how quickly the receiver asks for it. It doubles per quick request until the first
// loss or the largest chunk, then creeps by 32 bytes, backs off on slower answers, and after a
// count-down goes back to doubling.

#include <cstdint>

class CFileItem;

inline constexpr int32_t kLargestChunk = 0x7FF0; // 32752: a whole packet stays below every receive buffer
inline constexpr int32_t kSmallestChunk = 256;

// Runs for every data request with its offset; tick is the millisecond clock.
void UpdateTransferSpeed(CFileItem& item, uint64_t offset, uint32_t tick);
