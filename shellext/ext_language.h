#pragma once

// The extension's texts come from the client's language files beside it, in the language the
// client was last set to ("setting.ini", [Setting] Language), so the extension speaks as the
// client does.

#include <QString>

namespace shellext {

// The text of key in the [String] section of the chosen language file under programFolder
// ("\n" written as two characters becomes a line break), or defaultText.
QString GetLangString(const QString& key, const QString& defaultText, const QString& programFolder);

} // namespace shellext
