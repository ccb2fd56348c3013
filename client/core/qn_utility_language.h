#pragma once

// Language texts by key and the small ini reader behind them.
//
// The language file is UTF-16LE with the byte-order mark, else GBK. Its lines are read once into
// a process-wide cache on the first lookup; every later lookup reads the cache, whatever file it
// names, until the language selection empties it. Lookups run on the UI thread only.
//
// File rules: each line is trimmed; lines of 0 or 1 characters are dropped; "#" starts a comment;
// "[name]" opens a section (a "[" without a later "]" closes the current one); "name = value"
// inside the wanted section is an entry. Section and key names ignore letter case; the first
// entry whose value fits the caller's buffer wins.

#include <QString>
#include <QStringList>

// The current language file (set by the language selection) and the cache of its lines.
extern QString g_strLangFile;
extern QStringList g_arrIniLines;

namespace CQNUtility {

// Appends every kept line of the file to lines; the number of entries afterwards, or 0 when the
// file cannot be opened.
int LoadIniLines(const QString& filePath, QStringList& lines);

// Fills buffer with the key's value (at most bufferSize - 1 characters) and returns its length.
// No such key (or only values too long for the buffer): buffer = the default (cut to
// bufferSize - 1), result 0. Nothing readable in the file: result 0 with the buffer untouched.
int ReadIniValue(const QString& section, const QString& key, const QString& defaultText, QString& buffer,
                 int bufferSize, const QString& filePath);

// The same search over lines already read, without the cache; used for files other than the
// language file. Returns the value, or the default when the key is missing.
QString FindIniValue(const QStringList& lines, const QString& section, const QString& key, const QString& defaultText,
                     int bufferSize = 1000);

// Sets one value in an ini file the way the lookups above read it back: the file keeps its
// encoding (UTF-16LE with the byte-order mark, else GBK), its other lines and its line ends; a new
// file is UTF-16LE. Written whole in place of the old one, mode 0600.
bool WriteIniValue(const QString& path, const QString& section, const QString& key, const QString& value);

// The text of the key in section "String" of the language file, "\n" (backslash, n) turned into a
// line break; the default when the key is missing; an empty text when the file cannot be read.
QString GetLangString(const QString& key, const QString& defaultText);
// The same with "Not found" as the default.
QString GetLangString(const char* key);

// Reads the scrambler's key word from "ScrambleKey" in [Setting] of the program's "setting.ini"
// (the data folder's copy when there is one) and makes it current. A missing file or key leaves
// the built-in default; an empty value means the default too, and so does a key that would
// scramble a typed character to zero (refused and logged). Returns the key now in use.
QString LoadScrambleKeySetting();

} // namespace CQNUtility
