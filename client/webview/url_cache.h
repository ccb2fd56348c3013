#pragma once

// Emptying the browser's cache, which the settings of an older client ask for when they load.

#include <QString>

namespace CQNUtility {

// Empties the browser profile's HTTP cache; the cookies stay, as they are not in it. Through the
// engine once it runs; before the first view, by removing the cache folder the engine would open.
// 1 when the cache is empty (a profile kept in memory leaves nothing behind), 0 when the folder
// could not be removed.
int ClearUrlCache();
// What it does before the first view: removes the cache folder of the profile kept in
// profileFolder, and nothing else there. 1 when no cache is left.
int RemoveProfileCache(const QString& profileFolder);

} // namespace CQNUtility
