/*
 * Saves a local page with its pictures as one MIME archive, and reads such archives back.
 * SaveUrlAsMht scans the page's img tags, collects the pictures it may embed, rewrites their
 * sources and passes everything to BuildMhtml before one atomic write. A viewer finds a picture
 * because its part's Content-Location equals the src left in the page, so both must change
 * together. ParseMhtml accepts the shape BuildMhtml writes: a quoted boundary, base64 in every
 * part and a closing delimiter.
 */
#include "core/mhtml_writer.h"

#include "core/html_sanitiser.h"
#include "core/qn_utility_drawing.h"
#include "platform/atomic_file.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMimeDatabase>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>

namespace {

// MIME allows at most 76 characters in a base64 line, which is 57 bytes of content.
void appendBase64(QByteArray& out, const QByteArray& bytes) {
    const QByteArray encoded = bytes.toBase64();
    for (qsizetype i = 0; i < encoded.size(); i += 76) {
        out += encoded.mid(i, 76);
        out += "\r\n";
    }
}

// Returns the first header of that name, in any letter case, or empty when there is none. Trimming
// removes the CR left by the split at LF. A value continued on a second line is not joined;
// BuildMhtml writes each part header on one line.
QByteArray headerValue(const QByteArray& headers, const QByteArray& name) {
    for (const QByteArray& line : headers.split('\n')) {
        const QByteArray l = line.trimmed();
        if (l.toLower().startsWith(name.toLower() + ':'))
            return l.mid(name.size() + 1).trimmed();
    }
    return {};
}

// The content decides first, so a PNG named x.jpg is still declared as PNG; the extension counts
// only when the bytes are not recognised as an image.
QString pictureType(const QByteArray& bytes, const QString& name) {
    static const QMimeDatabase mimes;
    const QMimeType byData = mimes.mimeTypeForData(bytes);
    if (byData.name().startsWith(QLatin1String("image/")))
        return byData.name();
    return mimes.mimeTypeForFile(name, QMimeDatabase::MatchExtension).name();
}

} // namespace

QByteArray BuildMhtml(const MhtmlPart& page, const QList<MhtmlPart>& pictures, const QString& subject) {
    // The part bodies are base64, which has no "-", so the delimiter cannot turn up inside them.
    const QByteArray boundary =
        "----=_NextPart_000_" + QByteArray::number(QRandomGenerator::global()->generate64(), 16);
    QByteArray out;
    out += "From: <Saved by vantrelPro>\r\n";
    out += "Subject: " + subject.toUtf8().toBase64().prepend("=?utf-8?B?").append("?=") + "\r\n";
    out += "Date: " + QDateTime::currentDateTime().toString(Qt::RFC2822Date).toLatin1() + "\r\n";
    out += "MIME-Version: 1.0\r\n";
    out += "Content-Type: multipart/related;\r\n\ttype=\"text/html\";\r\n\tboundary=\"" + boundary + "\"\r\n\r\n";
    out += "This is a multi-part message in MIME format.\r\n\r\n";
    auto part = [&](const MhtmlPart& p) {
        out += "--" + boundary + "\r\n";
        out += "Content-Type: " + p.contentType.toLatin1() + "\r\n";
        out += "Content-Transfer-Encoding: base64\r\n";
        out += "Content-Location: " + p.location.toUtf8() + "\r\n\r\n";
        appendBase64(out, p.bytes);
        out += "\r\n";
    };
    part(page);
    for (const MhtmlPart& p : pictures)
        part(p);
    out += "--" + boundary + "--\r\n";
    return out;
}

bool ParseMhtml(const QByteArray& archive, QList<MhtmlPart>& parts) {
    parts.clear();
    const qsizetype headerEnd = archive.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return false;
    static const QRegularExpression boundaryRe(QStringLiteral("boundary=\"([^\"]+)\""));
    const auto m = boundaryRe.match(QString::fromLatin1(archive.left(headerEnd)));
    if (!m.hasMatch())
        return false;
    const QByteArray delimiter = "--" + m.captured(1).toLatin1();
    // Starting at the end of the main headers passes over the preamble sentence to the first part.
    qsizetype pos = archive.indexOf(delimiter, headerEnd);
    while (pos >= 0) {
        pos += delimiter.size();
        // Two dashes right after the delimiter mark the end of the archive. Running out of
        // delimiters before that means the archive is cut short, and the result is false.
        if (archive.mid(pos, 2) == "--")
            break;
        const qsizetype next = archive.indexOf(delimiter, pos);
        if (next < 0)
            return false;
        const QByteArray body = archive.mid(pos, next - pos);
        const qsizetype split = body.indexOf("\r\n\r\n");
        if (split < 0)
            return false;
        const QByteArray headers = body.left(split);
        MhtmlPart p;
        p.contentType = QString::fromLatin1(headerValue(headers, "Content-Type"));
        p.location = QString::fromUtf8(headerValue(headers, "Content-Location"));
        // An absent header gives an empty value and is refused like any other encoding.
        if (headerValue(headers, "Content-Transfer-Encoding").toLower() != "base64")
            return false;
        // The decoder skips characters outside the base64 alphabet, so the line breaks inside the
        // body do no harm.
        p.bytes = QByteArray::fromBase64(body.mid(split + 4).trimmed());
        parts.append(p);
        pos = next;
    }
    return !parts.isEmpty();
}

int SaveUrlAsMht(const QString& pageUrl, const QString& targetPath, const QStringList& pictureFolders, QString* error) {
    // Empty for anything but a file URL, so a web address ends in the error below.
    const QString pagePath = QUrl(pageUrl).toLocalFile();
    QFile pageFile(pagePath);
    if (pagePath.isEmpty() || !pageFile.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("cannot read %1").arg(pageUrl);
        return 0;
    }
    // The archive travels: nothing in it names a place on this computer. The page goes by the
    // archive's own name, not the temporary page's path, and each embedded picture by a number
    // beside it; a local picture that is not embedded loses its source.
    const QString pageName =
        QUrl::fromLocalFile(QLatin1Char('/') + QFileInfo(targetPath).completeBaseName() + QStringLiteral(".htm"))
            .toString(QUrl::FullyEncoded);
    MhtmlPart page{QStringLiteral("text/html; charset=\"utf-8\""), pageName, QByteArray()};
    QList<MhtmlPart> pictures;
    // Maps each source met to what replaces it. A picture used twice is embedded once, and a local
    // one that could not be embedded is kept with an empty value, so it is not tried again.
    QHash<QString, QString> embeddedAs;
    // The white space required before src keeps attributes such as data-src from matching. The
    // three groups stand for a double-quoted, a single-quoted and an unquoted value.
    static const QRegularExpression imgSrc(
        QStringLiteral("<img\\b[^>]*?\\ssrc\\s*=\\s*(?:\"([^\"]*)\"|'([^']*)'|([^\\s>]+))"),
        QRegularExpression::CaseInsensitiveOption);
    QString html = QString::fromUtf8(pageFile.readAll());
    struct Source {
        qsizetype start, length;
        QString replacement;
    };
    QList<Source> rewritten;
    for (auto it = imgSrc.globalMatch(html); it.hasNext();) {
        const auto m = it.next();
        // A group that took no part in the match starts at -1; the one that did gives the exact
        // span to replace, without its quotes.
        const int group = m.capturedStart(1) >= 0 ? 1 : m.capturedStart(2) >= 0 ? 2 : 3;
        const QString src = m.captured(group);
        int emoticon = 0;
        if (src.isEmpty() || IsBuiltInEmoticonSource(src, &emoticon)) {
            // The built-in emoticons keep their numbers: a viewer of ours knows them.
            if (!src.isEmpty() && !embeddedAs.contains(src)) {
                QFile picture(EmoticonResourcePath(emoticon));
                if (picture.open(QIODevice::ReadOnly)) {
                    const QByteArray bytes = picture.readAll();
                    pictures.append({pictureType(bytes, picture.fileName()), src, bytes});
                    embeddedAs.insert(src, src);
                }
            }
            continue;
        }
        // Web pictures keep their address and are not embedded, so showing them needs the network.
        const QString scheme = QUrl(src).scheme().toLower();
        if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
            continue;
        if (!embeddedAs.contains(src)) {
            // Only pictures that really lie inside the picture folders; anything else a page
            // names (another local file, "..", a link out) stays out of the archive.
            const QString name = ResolveLocalPicture(src, pictureFolders);
            QFile picture(name);
            QString as;
            if (!name.isEmpty() && picture.open(QIODevice::ReadOnly)) {
                const QByteArray bytes = picture.readAll();
                const QString suffix = QFileInfo(name).suffix().toLower();
                as = QStringLiteral("file:///pictures/%1%2")
                         .arg(pictures.size() + 1)
                         .arg(suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix);
                pictures.append({pictureType(bytes, name), as, bytes});
            }
            embeddedAs.insert(src, as);
        }
        rewritten.append({m.capturedStart(group), m.capturedLength(group), embeddedAs.value(src)});
    }
    // The spans were measured in the unchanged text. Replacing from the last to the first keeps
    // the earlier ones valid: a shorter source at 100 does not move the one at 40.
    for (auto it = rewritten.crbegin(); it != rewritten.crend(); ++it)
        html.replace(it->start, it->length, it->replacement);
    page.bytes = html.toUtf8();
    // Mail readers and archive viewers show the subject as the archive's title: its own name says
    // what it holds, where the page it was made from has only a passing name.
    const QString subject = QFileInfo(targetPath).completeBaseName();
    QString writeError;
    if (!platform::writeFileAtomically(targetPath, BuildMhtml(page, pictures, subject), 0666, &writeError)) {
        if (error)
            *error = writeError;
        return 0;
    }
    return 1;
}
