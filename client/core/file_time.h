#pragma once

#include <cstdint>

// File times as peers and archives carry them: 100 ns steps since 1601-01-01 UTC.

// 1970-01-01 UTC in those steps.
inline constexpr uint64_t kFileTimeOf1970 = 116444736000000000ULL;
