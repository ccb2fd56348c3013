/*
 * Both lookups share one helper and so one fallback order.
 */
#include "platform/xdg_paths.h"

#include <QDir>

namespace platform {
namespace {

// A relative value counts as unset, and an empty HOME gives way to QDir::homePath(). cleanPath
// turns "/x/data/" into "/x/data".
QString baseFolder(const char* variable, const char* belowHome) {
    const QString set = qEnvironmentVariable(variable);
    if (!set.isEmpty() && QDir::isAbsolutePath(set))
        return QDir::cleanPath(set);
    QString home = qEnvironmentVariable("HOME");
    if (home.isEmpty())
        home = QDir::homePath();
    return QDir::cleanPath(home + QLatin1Char('/') + QLatin1String(belowHome));
}

} // namespace

QString xdgDataHome() {
    return baseFolder("XDG_DATA_HOME", ".local/share");
}
QString xdgConfigHome() {
    return baseFolder("XDG_CONFIG_HOME", ".config");
}

} // namespace platform
