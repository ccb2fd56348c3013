#pragma once

// How much one received archive may unpack to in all: the bytes of its files and the number of
// its entries (files and folders). The zip reader and the unpacking of received folders both
// hold archives to these, so that many small entries cannot fill the disk either. They are
// settings, "ArchiveMaxBytes" and "ArchiveMaxEntries" in [Setting] of the program's
// "setting.ini", because what a reasonable folder is depends on the organisation. Any thread.

#include <cstdint>

namespace CQNUtility {

inline constexpr int64_t kDefaultArchiveMaxBytes = int64_t(512) * 1024 * 1024;
inline constexpr int kDefaultArchiveMaxEntries = 65536;

struct ArchiveLimits {
    int64_t maxBytes = kDefaultArchiveMaxBytes;
    int maxEntries = kDefaultArchiveMaxEntries;
    bool operator==(const ArchiveLimits&) const = default;
};

ArchiveLimits GetArchiveLimits();
// A value that is not positive means its default.
void SetArchiveLimits(const ArchiveLimits& limits);
// Reads both settings (the data folder's "setting.ini" when there is one) and makes them current;
// a missing file, key or number leaves that one at its default. Returns the limits now in use.
ArchiveLimits LoadArchiveLimitsSetting();

} // namespace CQNUtility
