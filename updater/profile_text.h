#pragma once

// Reading ini files the way the Windows profile functions read them: a UTF-16LE file with its
// byte-order mark, else the "ANSI" code page; sections and keys match without regard to case,
// blanks around names and values are dropped, a value in double quotes loses them.

#include <QString>
#include <QStringList>

namespace qnupdate {

QStringList LoadProfileLines(const QString& path);
// At most maxChars characters of the value; def when the section or key is missing.
QString ProfileString(const QStringList& lines, const QString& section, const QString& key, const QString& def,
                      int maxChars = 1000);

} // namespace qnupdate
