/*
 * Keeps one process-wide pair of limits behind a mutex; readers get a copy, never a reference.
 * Loading turns a missing, malformed or non-positive setting into 0, and the setter turns 0 into
 * the default, so the stored limits are always positive.
 */
#include "core/archive_limits.h"

#include "core/qn_utility_folders.h"
#include "core/qn_utility_language.h"

#include <QStringList>
#include <algorithm>
#include <limits>
#include <mutex>

namespace CQNUtility {
namespace {
std::mutex g_limitsMutex;
ArchiveLimits g_limits;

// The setting's number when it is a positive whole number, else 0 (the default).
int64_t positiveSetting(const QStringList& lines, const QString& key) {
    bool ok = false;
    const int64_t value = FindIniValue(lines, QStringLiteral("Setting"), key, QString()).trimmed().toLongLong(&ok);
    return ok && value > 0 ? value : 0;
}
} // namespace

ArchiveLimits GetArchiveLimits() {
    std::lock_guard lock(g_limitsMutex);
    return g_limits;
}

void SetArchiveLimits(const ArchiveLimits& limits) {
    std::lock_guard lock(g_limitsMutex);
    g_limits.maxBytes = limits.maxBytes > 0 ? limits.maxBytes : kDefaultArchiveMaxBytes;
    g_limits.maxEntries = limits.maxEntries > 0 ? limits.maxEntries : kDefaultArchiveMaxEntries;
}

ArchiveLimits LoadArchiveLimitsSetting() {
    QStringList lines;
    LoadIniLines(GetSettingIniPath(), lines);
    const int64_t entries = positiveSetting(lines, QStringLiteral("ArchiveMaxEntries"));
    // The entry count is capped before the cast to int: 5000000000 becomes 2147483647 instead of
    // wrapping to another number. The setter takes the lock itself, so none may be held here.
    SetArchiveLimits({positiveSetting(lines, QStringLiteral("ArchiveMaxBytes")),
                      static_cast<int>(std::min<int64_t>(entries, std::numeric_limits<int>::max()))});
    return GetArchiveLimits();
}

} // namespace CQNUtility
