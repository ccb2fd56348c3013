#include "webview/url_cache.h"

#include "webview/browser_engine.h"

#include <QDir>
#include <QFileInfo>

namespace CQNUtility {

int ClearUrlCache() {
    if (BrowserLoaded()) {
        Browser().ClearHttpCache();
        return 1;
    }
    // Loading the engine only to empty its cache would cost the start that asks the price of the
    // first page.
    return RemoveProfileCache(BrowserProfileFolder());
}

int RemoveProfileCache(const QString& profileFolder) {
    if (profileFolder.isEmpty())
        return 1;
    QDir cache(profileFolder + QLatin1Char('/') + QLatin1String(kBrowserCacheFolder));
    return !cache.exists() || cache.removeRecursively() ? 1 : 0;
}

} // namespace CQNUtility
