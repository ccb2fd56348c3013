/*
 * Registers a program to start at login by writing a desktop entry into the user's autostart
 * directory, and unregisters it by deleting that entry. Both ways derive the path from name, so
 * removal needs the same name that was used for writing.
 */
#include "platform/autostart.h"

#include "platform/atomic_file.h"
#include "platform/xdg_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace platform {

QString autostartEntryPath(const QString& name) {
    return xdgConfigHome() + QStringLiteral("/autostart/") + name + QStringLiteral(".desktop");
}

QString desktopExecQuote(const QString& programPath) {
    // Inside double quotes '"', '`', '$' and '\' take a backslash; then the string-value rule
    // doubles every backslash again; '%' is a field code unless doubled.
    QString quoted;
    for (const QChar c : programPath) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    // Has to follow the loop so that the backslashes added there are doubled too: a$b becomes a\$b
    // and then a\\$b, and a single backslash ends up as four.
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

bool writeAutostartEntry(const QString& name, const QString& displayName, const QString& programPath) {
    const QString path = autostartEntryPath(name);
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QString plainName = displayName;
    // A line break would end the Name value and turn the rest into a line of its own.
    plainName.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    const QString text = QStringLiteral("[Desktop Entry]\nType=Application\nName=") + plainName +
                         QStringLiteral("\nExec=") + desktopExecQuote(programPath) +
                         QStringLiteral("\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");
    return writeFileAtomically(path, text.toUtf8());
}

bool removeAutostartEntry(const QString& name) {
    const QString path = autostartEntryPath(name);
    // An entry that does not exist counts as removed, so repeated calls succeed.
    return !QFileInfo::exists(path) || QFile::remove(path);
}

} // namespace platform
