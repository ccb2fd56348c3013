/*
 * Reads an ini file whole and leaves decoding and lookup to platform::update; a file that cannot
 * be opened gives no lines, so each lookup returns its default.
 */
#include "updater/profile_text.h"

#include "platform/update_description.h"

#include <QFile>

namespace qnupdate {

QStringList LoadProfileLines(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return platform::update::profileLines(file.readAll());
}

QString ProfileString(const QStringList& lines, const QString& section, const QString& key, const QString& def,
                      int maxChars) {
    return platform::update::profileString(lines, section, key, def, maxChars);
}

} // namespace qnupdate
