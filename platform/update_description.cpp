/*
 * Turns the bytes of an update.ini into a Description and notes the first reason to refuse it.
 * readDescription splits the body with profileLines, looks up each value with profileString,
 * compares the version and then collects the numbered file entries. A problem does not stop the
 * reading, so callers must look at the problem before they use the files.
 */
#include "platform/update_description.h"

#include "platform/codepage.h"
#include "platform/update_journal.h"

#include <QCryptographicHash>
#include <algorithm>

namespace platform::update {

QStringList profileLines(const QByteArray& bytes) {
    if (bytes.isEmpty())
        return {};
    QString text;
    if (bytes.startsWith("\xff\xfe"))
        text = platform::decodeText(bytes.mid(2), platform::Codepage::Utf16LE);
    else
        text = platform::fromAnsi(bytes);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return text.split(QLatin1Char('\n'));
}

QString profileString(const QStringList& lines, const QString& section, const QString& key, const QString& def,
                      int maxChars) {
    bool inSection = false;
    for (const QString& raw : lines) {
        const QString line = raw.trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            const qsizetype end = line.indexOf(QLatin1Char(']'));
            // "[ Client ]" matches "client"; a header without a closing bracket matches nothing
            // and ends the section before it.
            inSection = end > 0 && line.mid(1, end - 1).trimmed().compare(section, Qt::CaseInsensitive) == 0;
            continue;
        }
        if (!inSection)
            continue;
        // Only the first '=' divides, so a value may hold more of them; of repeated keys the first
        // one wins.
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0 || line.left(eq).trimmed().compare(key, Qt::CaseInsensitive) != 0)
            continue;
        QString value = line.mid(eq + 1).trimmed();
        // The size check keeps a lone quote from counting as both ends.
        if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
            value = value.mid(1, value.size() - 2);
        return value.left(maxChars);
    }
    return def.left(maxChars);
}

double versionNumber(const QString& text) {
    const QString t = text.trimmed();
    bool ok = false;
    const double whole = t.toDouble(&ok);
    if (ok)
        return whole;
    qsizetype end = 0;
    bool dot = false;
    // Stops at a second dot: "2.5.1" gives 2.5, the same as "2.5.9", and "beta" leaves nothing and
    // gives 0.
    while (end < t.size() && (t.at(end).isDigit() || (t.at(end) == QLatin1Char('.') && !dot))) {
        dot = dot || t.at(end) == QLatin1Char('.');
        ++end;
    }
    const double leading = t.left(end).toDouble(&ok);
    return ok ? leading : 0;
}

QString descriptionDigest(const QByteArray& body) {
    return QString::fromLatin1(QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex());
}

Description readDescription(const QByteArray& body, const QString& section, double installedVersion) {
    const QStringList lines = profileLines(body);
    Description d;
    d.versionText = profileString(lines, section, QStringLiteral("VERSION"), QStringLiteral("1.0"), 256);
    // The negated comparison below also refuses a version that is not a number.
    d.version = versionNumber(d.versionText);
    // A version not above ours would be a step back, whoever signed it.
    if (!(d.version > installedVersion))
        d.problem = Description::Problem::NotNewer;
    const auto isHexDigest = [](const QString& s) {
        return s.size() == 64 && std::all_of(s.begin(), s.end(), [](QChar c) {
                   return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
                          (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
               });
    };
    // A gap ends the list: with FILE_0, FILE_1 and FILE_3 two files are read.
    for (int n = 0;; ++n) {
        const QString path = profileString(lines, section, QStringLiteral("FILE_%1").arg(n), QString(), 519);
        if (path.isEmpty())
            break;
        // "sub/app.bin" gives "app.bin"; without a slash lastIndexOf is -1 and the whole path is
        // the name.
        ListedFile f{path, path.mid(path.lastIndexOf(QLatin1Char('/')) + 1),
                     profileString(lines, section, QStringLiteral("SHA256_%1").arg(n), QString(), 519).toLower()};
        // Only plain names inside the program folder, each once.
        const bool clean =
            isPlainName(f.name) && !path.split(QLatin1Char('/')).contains(QStringLiteral("..")) &&
            std::none_of(d.files.begin(), d.files.end(), [&](const ListedFile& o) { return o.name == f.name; });
        // Only the first problem is kept, with its path; a version that is not newer leaves the
        // path empty.
        if (!clean && d.problem == Description::Problem::None) {
            d.problem = Description::Problem::BadName;
            d.path = path;
        }
        // The digest, carried by the signed update.ini, is what ties each file to it.
        if (!isHexDigest(f.digest) && d.problem == Description::Problem::None) {
            d.problem = Description::Problem::NoDigest;
            d.path = path;
        }
        d.files.append(f);
    }
    return d;
}

} // namespace platform::update
