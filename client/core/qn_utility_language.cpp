/*
 * Looks up and rewrites values in ini files, working on lists of trimmed lines. LoadIniLines turns
 * a file into such a list and findValue walks it for a section and key. ReadIniValue, and
 * GetLangString on top of it, search the process-wide list, while FindIniValue searches a list the
 * caller owns. WriteIniValue goes to the file directly and leaves the process-wide list alone, so
 * a cached file shows a written value only after that list has been emptied and loaded again.
 */
#include "core/qn_utility_language.h"

#include "core/qn_utility_folders.h"
#include "core/qn_utility_scramble.h"
#include "core/stdio_file_ex.h"
#include "platform/atomic_file.h"
#include "platform/codepage.h"

#include <QFile>
#include <QStringView>
#include <QtEndian>

// Read only while the line cache is empty: a new path takes effect once g_arrIniLines is cleared
// as well.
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
        // A section may appear more than once: a later header with the same name opens it again
        // and its entries are searched too.
        if (line.startsWith(QLatin1Char('['))) {
            inSection = false;
            const qsizetype close = line.indexOf(QLatin1Char(']'), 1);
            // The search for "]" starts at 1, so "[]" gives close = 1 and an empty name, which
            // matches only an empty section.
            if (close > 0)
                inSection = QStringView(line).mid(1, close - 1).trimmed().compare(section, Qt::CaseInsensitive) == 0;
            continue;
        }
        if (!inSection)
            continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        // Views, not copies: every lookup of a language text walks the whole file.
        if (QStringView(line).left(eq).trimmed().compare(key, Qt::CaseInsensitive) != 0)
            continue;
        // Only the first "=" divides the line: "a = b=c" yields "b=c".
        const QString candidate = line.mid(eq + 1).trimmed();
        // Strictly less, as if a terminator needed room: with bufferSize 256 a value of 255
        // characters fits. One of 256 is passed over and the walk goes on to a later entry of the
        // same key.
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
    // The language files are UTF-16 and read at every start: decoded at once rather than line by
    // line, with the same lines as the line reader gives.
    if (CStdioFileEx::IsFileUnicode(filePath)) {
        QFile whole(filePath);
        if (!whole.open(QIODevice::ReadOnly))
            return 0;
        const QByteArray bytes = whole.readAll();
        // The byte-order mark takes two bytes, and the division drops an odd last byte: 7 bytes
        // give 2 units.
        const qsizetype units = (bytes.size() - 2) / 2;
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
        // The file's units are this machine's: taken as they are.
        const QString text(reinterpret_cast<const QChar*>(bytes.constData() + 2), units);
#else
        QString text(units, Qt::Uninitialized);
        const auto* in = reinterpret_cast<const uchar*>(bytes.constData()) + 2;
        for (qsizetype i = 0; i < units; ++i)
            text[i] = QChar(qFromLittleEndian<char16_t>(in + 2 * i));
#endif
        // Splitting at the line feed alone is enough, as trimming takes away a carriage return
        // before it. The views point into text, which ends with this block, so the kept lines are
        // copied.
        for (const QStringView line : QStringView(text).split(u'\n')) {
            const QStringView kept = line.trimmed();
            if (kept.size() > 1)
                lines.append(kept.toString());
        }
        return static_cast<int>(lines.size());
    }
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
    // A file that yields no lines leaves the cache empty, so the next lookup tries to read it
    // again.
    if (g_arrIniLines.isEmpty() && LoadIniLines(filePath, g_arrIniLines) == 0)
        return 0;
    QString value;
    if (findValue(g_arrIniLines, section, key, bufferSize, value)) {
        buffer = value;
        // An entry with an empty value also returns 0, so the result alone does not tell it from a
        // missing key.
        return static_cast<int>(value.size());
    }
    buffer = defaultText.left(bufferSize - 1);
    return 0;
}

// The default comes back uncut here, unlike in ReadIniValue, and an entry with an empty value
// returns that empty value, not the default.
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
    // Done after the lookup, so each escape still counts as two characters against the buffer
    // size.
    buffer.replace(QLatin1String("\\n"), QLatin1String("\n"));
    return buffer;
}

QString GetLangString(const char* key) {
    return GetLangString(QLatin1String(key), QStringLiteral("Not found"));
}

QString LoadScrambleKeySetting() {
    // A list of its own keeps the settings out of the language cache, which would otherwise answer
    // later text lookups from them.
    QStringList lines;
    if (LoadIniLines(GetSettingIniPath(), lines) > 0) {
        const QString key = FindIniValue(lines, QStringLiteral("Setting"), QStringLiteral("ScrambleKey"), QString());
        if (!key.isEmpty())
            SetScrambleKey(key);
    }
    return GetScrambleKey();
}

// Sets one value in an ini file the way the language lookup reads it back: the file keeps its
// encoding (UTF-16LE with the byte-order mark, else GBK), its other lines and its line ends. A
// new file is UTF-16LE, which holds any language name.
bool WriteIniValue(const QString& path, const QString& section, const QString& key, const QString& value) {
    QFile file(path);
    QByteArray bytes;
    if (file.open(QIODevice::ReadOnly)) {
        bytes = file.readAll();
        file.close();
    }
    // Empty content counts as UTF-16 too, but has no mark to skip in the decoding below.
    const bool utf16 = bytes.isEmpty() || bytes.startsWith("\xFF\xFE");
    const QString text = utf16 ? platform::decodeText(bytes.mid(bytes.isEmpty() ? 0 : 2), platform::Codepage::Utf16LE)
                               : platform::fromAnsi(bytes);
    const QString eol =
        text.contains(QStringLiteral("\r\n")) || text.isEmpty() ? QStringLiteral("\r\n") : QStringLiteral("\n");
    QStringList lines = text.split(eol);
    // Text that ends with a line end splits into a last empty piece. It is dropped because one
    // line end is added again on writing; otherwise each call would leave one more blank line.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();

    const QString entry = key + QLatin1Char('=') + value;
    int inSection = -1; // the line after which the entry goes when the section lacks it
    bool done = false;
    for (int i = 0; i < lines.size() && !done; ++i) {
        const QString t = lines[i].trimmed();
        if (t.startsWith(QLatin1Char('['))) {
            // The next header ends the search, so only the first section of that name is changed.
            if (inSection >= 0)
                break;
            if (t.compare(QLatin1Char('[') + section + QLatin1Char(']'), Qt::CaseInsensitive) == 0)
                inSection = i;
            continue;
        }
        if (inSection < 0)
            continue;
        const int eq = t.indexOf(QLatin1Char('='));
        if (eq > 0 && t.left(eq).trimmed().compare(key, Qt::CaseInsensitive) == 0) {
            lines[i] = entry;
            done = true;
        } else if (!t.isEmpty()) {
            // Moves on to the last line with content, so a new entry lands above the blank lines
            // that part two sections. With "[Setting]" at 0, "A=1" at 1 and a blank line at 2, the
            // entry is inserted at 2.
            inSection = i;
        }
    }
    if (!done) {
        if (inSection >= 0) {
            lines.insert(inSection + 1, entry);
        } else {
            lines.append(QLatin1Char('[') + section + QLatin1Char(']'));
            lines.append(entry);
        }
    }
    const QString out = lines.join(eol) + eol;
    const QByteArray data = utf16 ? QByteArray("\xFF\xFE", 2) + platform::encodeText(out, platform::Codepage::Utf16LE)
                                  : platform::toAnsi(out);
    return platform::writeFileAtomically(path, data, 0600);
}

} // namespace CQNUtility
