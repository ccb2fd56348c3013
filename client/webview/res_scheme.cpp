/*
 * Maps a "res" URL to the file to serve and its MIME type. ResourceFor asks ResourceFileFor for a
 * packed resource first and turns to LocalPictureFor only when there is none. The table kKinds
 * ties the steps together: it gives the folders and extensions to try, their order and the type
 * reported. An empty string means "nothing to serve" throughout.
 */
#include "webview/res_scheme.h"

#include "core/qn_utility_folders.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

// The system's jQuery is packed in the library's second resource file (at global scope: the
// resource's initialiser is declared where this is called).
static void initSystemResources() {
    // The static's initialiser runs once, at the first request; later calls only pass over it.
    static const bool done = [] {
        Q_INIT_RESOURCE(vantrel_system);
        return true;
    }();
    Q_UNUSED(done);
}

namespace {

const QByteArray kScheme = QByteArrayLiteral("res");

struct Kind {
    const char* folder;
    const char* extension;
    const char* mime;
};

// The order counts: for a URL without a type folder the first row with a matching file wins, so an
// id present under both html and png gives the page.
const Kind kKinds[] = {
    {"html", "html", "text/html"}, {"js", "js", "application/javascript"},
    {"css", "css", "text/css"},    {"png", "png", "image/png"},
    {"bmp", "bmp", "image/bmp"},   {"gif", "gif", "image/gif"},
};

// Never null for a path built by ResourceFileFor, as that uses the folders of the same table;
// ResourceFor relies on this when it reads the result unchecked.
const Kind* kindOf(const QString& file) {
    for (const Kind& k : kKinds)
        if (file.startsWith(QStringLiteral(":/%1/").arg(QLatin1String(k.folder))))
            return &k;
    return nullptr;
}

// Null means "not a picture", which is also how LocalPictureFor turns other files away.
const char* pictureMime(const QString& file) {
    const QString ext = QFileInfo(file).suffix().toLower();
    if (ext == QLatin1String("png"))
        return "image/png";
    if (ext == QLatin1String("jpg") || ext == QLatin1String("jpeg"))
        return "image/jpeg";
    if (ext == QLatin1String("gif"))
        return "image/gif";
    if (ext == QLatin1String("bmp"))
        return "image/bmp";
    if (ext == QLatin1String("emf"))
        return "image/emf";
    return nullptr;
}

} // namespace

// Writes mime only when a file is returned.
QString ResourceFor(const QUrl& url, QByteArray* mime, const LocalPictureFolders& pictures) {
    QString file = ResourceFileFor(url);
    const char* type = file.isEmpty() ? nullptr : kindOf(file)->mime;
    if (file.isEmpty()) {
        // Calling an empty std::function throws, so both must be set before either is asked.
        if (pictures.dataFolder && pictures.bases) {
            file = LocalPictureFor(url, pictures.dataFolder(), pictures.bases());
            // The type comes from the resolved file, not from the URL: a link a.png that leads to
            // b.txt gets no type and is not served.
            type = file.isEmpty() ? nullptr : pictureMime(file);
        }
    }
    if (!type)
        return {};
    *mime = QByteArray(type);
    return file;
}

QUrl ResourceUrl(int id) {
    QUrl url;
    url.setScheme(QString::fromLatin1(kScheme));
    const QString program = CQNUtility::GetModulePath();
    if (program.isEmpty())
        return {};
    url.setPath(QStringLiteral("%1/%2").arg(program).arg(id));
    return url;
}

QString ResourceFileFor(const QUrl& url) {
    initSystemResources();
    // The id and the type folder before it are plain; a step up anywhere, or an encoded
    // character where the id is, names nothing of ours.
    const QStringList decoded = url.path(QUrl::FullyDecoded).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const QStringList parts = url.path(QUrl::FullyEncoded).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty() || decoded.contains(QStringLiteral("..")) || decoded.contains(QStringLiteral(".")))
        return {};
    // At most nine digits keep toInt within range, as 999999999 still fits an int.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,9}$"));
    if (!digits.match(parts.last()).hasMatch())
        return {};
    const int id = parts.last().toInt();
    const QString type = parts.size() >= 2 ? parts[parts.size() - 2].toLower() : QString();
    for (const Kind& k : kKinds) {
        // A known type folder settles the matter: "PNG/861" gives ":/png/861.png" or nothing, and
        // no other kind is tried.
        if (!type.isEmpty() && type == QLatin1String(k.folder)) {
            const QString file = QStringLiteral(":/%1/%2.%3").arg(QLatin1String(k.folder)).arg(id).arg(k.extension);
            return QFile::exists(file) ? file : QString();
        }
    }
    for (const Kind& k : kKinds) {
        const QString file = QStringLiteral(":/%1/%2.%3").arg(QLatin1String(k.folder)).arg(id).arg(k.extension);
        if (QFile::exists(file))
            return file;
    }
    return {};
}

QString LocalPictureFor(const QUrl& url, const QString& dataFolder, const QStringList& pictureBases) {
    const QString path = url.path(QUrl::FullyDecoded);
    // Checked on the name alone, before the disk is touched.
    if (!path.startsWith(QLatin1Char('/')) || !pictureMime(path))
        return {};
    const QFileInfo info(path);
    // The canonical path has links and ".." resolved, and is empty when the file does not exist.
    const QString real = info.canonicalFilePath();
    if (real.isEmpty() || !info.isFile())
        return {};
    const QString parent = CQNUtility::WithSlash(QFileInfo(real).absolutePath());
    // The folders are resolved like the file, or a linked data folder would never match. A missing
    // folder gives "", which equals no parent.
    auto canonical = [](const QString& folder) {
        const QString c = QFileInfo(folder).canonicalFilePath();
        return c.isEmpty() ? QString() : CQNUtility::WithSlash(c);
    };
    // The temporary folder of pasted pictures, and users/<id>/images/ of the conversations'
    // pictures under the data folder, the chat-record folder and the received-files folder: the
    // file itself, where its links lead, must lie directly in one of them.
    if (!dataFolder.isEmpty() && parent == canonical(CQNUtility::WithSlash(dataFolder) + QStringLiteral("temp/")))
        return real;
    // Matched against what follows the base: with base /d/ the file /d/users/12/images/a.png
    // leaves "users/12/images/" and passes, while a folder below images/ does not.
    static const QRegularExpression images(QStringLiteral("^users/[0-9]{1,10}/images/$"));
    for (const QString& base : QStringList{dataFolder} + pictureBases) {
        const QString root = base.isEmpty() ? QString() : canonical(base);
        if (!root.isEmpty() && parent.startsWith(root) && images.match(parent.mid(root.size())).hasMatch())
            return real;
    }
    return {};
}
