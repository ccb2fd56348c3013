#pragma once

// The desktop's autostart entry: $XDG_CONFIG_HOME/autostart/<name>.desktop, which session
// managers run at log-in.

#include <QString>

namespace platform {

QString autostartEntryPath(const QString& name);
// Writes (replacing) the entry that starts the program with no arguments. True on success.
bool writeAutostartEntry(const QString& name, const QString& displayName, const QString& programPath);
// True when no entry remains.
bool removeAutostartEntry(const QString& name);
// The Exec= value for a program path: quoted and escaped as the desktop-entry rules require.
QString desktopExecQuote(const QString& programPath);

} // namespace platform
