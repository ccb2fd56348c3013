// The browser's cache that the settings of an older client ask to be emptied: the cache goes,
// the cookies and the rest of the profile stay.

#include "webview/url_cache.h"

#include "webview/browser_engine.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

void writeFile(const QString& path) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
}

TEST(UrlCache, BeforeTheEngineRunsOnlyTheProfilesCacheFolderGoes) {
    QTemporaryDir profile;
    ASSERT_TRUE(profile.isValid());
    const QString cache = profile.filePath(QLatin1String(kBrowserCacheFolder));
    writeFile(cache + QStringLiteral("/Cache_Data/index"));
    writeFile(profile.filePath(QStringLiteral("Cookies")));
    writeFile(profile.filePath(QStringLiteral("Local Storage/leveldb/000003.log")));

    EXPECT_EQ(CQNUtility::RemoveProfileCache(profile.path()), 1);
    EXPECT_FALSE(QFileInfo::exists(cache));
    EXPECT_TRUE(QFileInfo::exists(profile.filePath(QStringLiteral("Cookies")))) << "cookies are kept";
    EXPECT_TRUE(QFileInfo::exists(profile.filePath(QStringLiteral("Local Storage/leveldb/000003.log"))));

    EXPECT_EQ(CQNUtility::RemoveProfileCache(profile.path()), 1) << "no cache is an empty cache";
    EXPECT_EQ(CQNUtility::RemoveProfileCache(QString()), 1) << "a profile in memory leaves nothing behind";
}

} // namespace
