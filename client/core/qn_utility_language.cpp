#include "core/qn_utility_language.h"

#include "core/qn_utility_folders.h"
#include "core/qn_utility_scramble.h"
#include "core/stdio_file_ex.h"

QString g_strLangFile;
QStringList g_arrIniLines;

namespace CQNUtility {
namespace {

constexpr int kLangBufferSize = 1000;

// The outcome of one walk: found with the value, or not found.
bool findValue(const QStringList& lines, const QString& section, const QString& key, int bufferSize, QString& value) {
    bool inSection = false;
    for (const QString& line : lines) {
        if (line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            inSection = false;
            const qsizetype close = line.indexOf(QLatin1Char(']'), 1);
            if (close > 0)
                inSection = line.mid(1, close - 1).trimmed().compare(section, Qt::CaseInsensitive) == 0;
            continue;
        }
        if (!inSection)
            continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        if (line.left(eq).trimmed().compare(key, Qt::CaseInsensitive) != 0)
            continue;
        const QString candidate = line.mid(eq + 1).trimmed();
        if (candidate.size() < bufferSize) {
            value = candidate;
            return true;
        }
    }
    return false;
}

} // namespace

int LoadIniLines(const QString& filePath, QStringList& lines) {
    if (filePath.isEmpty())
        return 0;
    CStdioFileEx file;
    file.SetCodePage(platform::Codepage::GBK);
    if (!file.Open(filePath, CStdioFileEx::modeRead | CStdioFileEx::typeText))
        return 0;
    QString line;
    while (file.ReadString(line)) {
        const QString kept = line.trimmed();
        if (kept.size() > 1)
            lines.append(kept);
    }
    return static_cast<int>(lines.size());
}

int ReadIniValue(const QString& section, const QString& key, const QString& defaultText, QString& buffer,
                 int bufferSize, const QString& filePath) {
    if (bufferSize <= 0)
        return 0;
    if (g_arrIniLines.isEmpty() && LoadIniLines(filePath, g_arrIniLines) == 0)
        return 0;
    QString value;
    if (findValue(g_arrIniLines, section, key, bufferSize, value)) {
        buffer = value;
        return static_cast<int>(value.size());
    }
    buffer = defaultText.left(bufferSize - 1);
    return 0;
}

QString FindIniValue(const QStringList& lines, const QString& section, const QString& key, const QString& defaultText,
                     int bufferSize) {
    QString value;
    if (bufferSize > 0 && findValue(lines, section, key, bufferSize, value))
        return value;
    return defaultText;
}

QString GetLangString(const QString& key, const QString& defaultText) {
    QString buffer;
    ReadIniValue(QStringLiteral("String"), key, defaultText, buffer, kLangBufferSize, g_strLangFile);
    buffer.replace(QLatin1String("\\n"), QLatin1String("\n"));
    return buffer;
}

QString LoadScrambleKeySetting() {
    QStringList lines;
    if (LoadIniLines(GetSettingIniPath(), lines) > 0) {
        const QString key = FindIniValue(lines, QStringLiteral("Setting"), QStringLiteral("ScrambleKey"), QString());
        if (!key.isEmpty())
            SetScrambleKey(key);
    }
    return GetScrambleKey();
}

} // namespace CQNUtility
