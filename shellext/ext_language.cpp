/*
 * Finds a display text by reading the INI files afresh on each call: setting.ini names the wanted
 * language, the files under Language are searched for the one that declares it, and that file's
 * [String] section supplies the text. An unreadable file, a missing section and a missing key all
 * come out as an empty string, which leads on to English or to the caller's default text.
 */
#include "shellext/ext_language.h"

#include "platform/codepage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace shellext {

namespace {

// Language files are UTF-16LE with a BOM, or GBK; setting.ini may be either too.
QStringList readIniLines(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Only the first 4 MiB are read; entries beyond that are not found.
    const QByteArray bytes = file.read(4 * 1024 * 1024);
    QString text;
    if (bytes.startsWith("\xff\xfe")) {
        text = QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData() + 2), (bytes.size() - 2) / 2);
    } else if (bytes.startsWith("\xef\xbb\xbf")) {
        text = QString::fromUtf8(bytes.mid(3));
    } else {
        text = platform::fromAnsi(bytes);
    }
    return text.split(QLatin1Char('\n'));
}

// The first match wins, and only the first "=" splits the line: "a = b=c" gives key "a" and value
// "b=c".
QString iniValue(const QStringList& lines, const QString& section, const QString& key) {
    bool inSection = false;
    for (QString line : lines) {
        line = line.trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inSection = line.compare(QLatin1Char('[') + section + QLatin1Char(']'), Qt::CaseInsensitive) == 0;
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (inSection && eq > 0 && line.left(eq).trimmed().compare(key, Qt::CaseInsensitive) == 0)
            return line.mid(eq + 1).trimmed();
    }
    return QString();
}

} // namespace

QString GetLangString(const QString& key, const QString& defaultText, const QString& programFolder) {
    const QDir folder(programFolder);
    QString wanted = iniValue(readIniLines(folder.filePath(QStringLiteral("setting.ini"))), QStringLiteral("Setting"),
                              QStringLiteral("Language"));
    if (wanted.isEmpty())
        wanted = QStringLiteral("English");
    const QDir languages(folder.filePath(QStringLiteral("Language")));
    QString text;
    for (const QFileInfo& info : languages.entryInfoList({QStringLiteral("*.ini")}, QDir::Files, QDir::Name)) {
        const QStringList lines = readIniLines(info.filePath());
        if (iniValue(lines, QStringLiteral("Setting"), QStringLiteral("Language")) != wanted)
            continue;
        text = iniValue(lines, QStringLiteral("String"), key);
        // The first matching file in name order decides, even when it lacks the key; defaultText
        // is used then.
        break;
    }
    if (text.isEmpty())
        text = defaultText;
    text.replace(QLatin1String("\\n"), QLatin1String("\n"));
    return text;
}

} // namespace shellext
