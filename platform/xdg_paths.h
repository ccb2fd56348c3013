#pragma once

// The user's base folders as the XDG base-directory rules give them: $XDG_DATA_HOME or
// $XDG_CONFIG_HOME when set to an absolute path, else ~/.local/share and ~/.config. Read afresh
// on each call, so a changed environment (a test's temporary HOME) takes effect at once.
// No trailing "/".

#include <QString>

namespace platform {

QString xdgDataHome();
QString xdgConfigHome();

} // namespace platform
