#pragma once

// The updater's texts, from the client's language files beside it: the file chosen by the
// program folder's setting.ini, section [String], "Not found" for a missing key.

#include <QString>

// Chooses the language file below programFolder (ending with "/"); without one every text is
// "Not found".
void SelectLanguageFile(const QString& programFolder);
// The text of key, with each two-character "\n" made a line break.
QString GetLangString(const QString& key);
