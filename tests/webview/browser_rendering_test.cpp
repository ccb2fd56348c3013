// How the browser draws, chosen before the application object: in software only where OpenGL
// would be a software rasteriser anyway, and never against what the user set.

#include "browser/doc_host_site.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Puts the two variables back as they were.
struct SavedEnvironment {
    static constexpr const char* kNames[] = {"QT_XCB_GL_INTEGRATION", "QT_QUICK_BACKEND"};
    QByteArray values[2];
    bool set[2];
    SavedEnvironment() {
        for (int i = 0; i < 2; ++i) {
            set[i] = qEnvironmentVariableIsSet(kNames[i]);
            values[i] = qgetenv(kNames[i]);
            qunsetenv(kNames[i]);
        }
    }
    ~SavedEnvironment() {
        for (int i = 0; i < 2; ++i) {
            if (set[i])
                qputenv(kNames[i], values[i]);
            else
                qunsetenv(kNames[i]);
        }
    }
};

TEST(BrowserRendering, SoftwareOnlyWithoutARenderNodeAndNeverOverTheUsersChoice) {
    struct Row {
        const char* name;
        const char* device; // a file made in the device folder, or none
        bool folderExists;
        const char* userBackend; // QT_QUICK_BACKEND set before, or none
        bool software;
        const char* glAfter; // QT_XCB_GL_INTEGRATION afterwards ("" unset)
        const char* backendAfter;
    };
    const Row rows[] = {
        {"no render node", "card0", true, nullptr, true, "none", "software"},
        {"no device folder", nullptr, false, nullptr, true, "none", "software"},
        {"a render node", "renderD128", true, nullptr, false, "", ""},
        {"the user's own backend", nullptr, true, "rhi", false, "", "rhi"},
    };
    for (const Row& row : rows) {
        SavedEnvironment saved;
        QTemporaryDir dir;
        const QString folder = dir.path() + (row.folderExists ? QStringLiteral("/dri") : QStringLiteral("/none"));
        if (row.folderExists)
            QDir().mkpath(folder);
        if (row.device) {
            QFile f(folder + QLatin1Char('/') + QLatin1String(row.device));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
        if (row.userBackend)
            qputenv("QT_QUICK_BACKEND", row.userBackend);
        EXPECT_EQ(ChooseBrowserRendering(folder), row.software) << row.name;
        EXPECT_EQ(qgetenv("QT_XCB_GL_INTEGRATION"), QByteArray(row.glAfter)) << row.name;
        EXPECT_EQ(qgetenv("QT_QUICK_BACKEND"), QByteArray(row.backendAfter)) << row.name;
    }
}

} // namespace
