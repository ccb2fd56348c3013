/*
 * Serves the program's packed resources to the browser under the res scheme. RegisterResScheme has
 * to run at startup before the web engine is used, and InstallResScheme then attaches the handler
 * to each profile. ResourceUrl builds an address ending in a numeric id; on a request the handler
 * passes it to ResourceFileFor, which maps it back to a packed file or to nothing.
 */
#include "shell/res_scheme.h"

#include "core/qn_utility_folders.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>

namespace {

const QByteArray kScheme = QByteArrayLiteral("res");

struct Kind {
    const char* folder;
    const char* extension;
    const char* mime;
};

const Kind kKinds[] = {
    {"html", "html", "text/html"}, {"js", "js", "application/javascript"},
    {"css", "css", "text/css"},    {"png", "png", "image/png"},
    {"bmp", "bmp", "image/bmp"},   {"gif", "gif", "image/gif"},
};

// Paths from ResourceFileFor are built from the same table, so a non-empty one always finds its
// kind and requestStarted can use the result without a null test.
const Kind* kindOf(const QString& file) {
    for (const Kind& k : kKinds)
        if (file.startsWith(QStringLiteral(":/%1/").arg(QLatin1String(k.folder))))
            return &k;
    return nullptr;
}

class ResSchemeHandler : public QWebEngineUrlSchemeHandler {
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;

    void requestStarted(QWebEngineUrlRequestJob* job) override {
        const QString file = ResourceFileFor(job->requestUrl());
        QFile in(file);
        if (file.isEmpty() || !in.open(QIODevice::ReadOnly)) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        // The reply is read after this function returns, so the buffer is parented to the job and
        // lives exactly as long as it.
        auto* body = new QBuffer(job);
        body->setData(in.readAll());
        body->open(QIODevice::ReadOnly);
        job->reply(kindOf(file)->mime, body);
    }
};

} // namespace

void RegisterResScheme() {
    // The system's jQuery is packed in the library's second resource file.
    Q_INIT_RESOURCE(vantrel_system);
    // An unknown scheme comes back with an empty name, so equality means it is already registered
    // and a repeated call does nothing.
    if (QWebEngineUrlScheme::schemeByName(kScheme).name() == kScheme)
        return;
    QWebEngineUrlScheme scheme(kScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
    // Local: web pages cannot load our pages; secure: our pages may use what secure pages may.
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalScheme |
                    QWebEngineUrlScheme::LocalAccessAllowed);
    QWebEngineUrlScheme::registerScheme(scheme);
}

void InstallResScheme(QWebEngineProfile* profile) {
    // Views sharing a profile each call this; the first installs the handler, which the profile
    // owns as its parent.
    if (profile->urlSchemeHandler(kScheme))
        return;
    profile->installUrlSchemeHandler(kScheme, new ResSchemeHandler(profile));
}

// With module path /opt/app and id 7 the path is /opt/app/7. Without a module path the result is
// an empty URL, which callers can test.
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
    // The id and the type folder before it are plain; a step up anywhere, or an encoded
    // character where the id is, names nothing of ours.
    const QStringList decoded = url.path(QUrl::FullyDecoded).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // The encoded form keeps an id written as %37 from passing as 7, since the percent sign fails
    // the digit test.
    const QStringList parts = url.path(QUrl::FullyEncoded).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty() || decoded.contains(QStringLiteral("..")) || decoded.contains(QStringLiteral(".")))
        return {};
    // Nine digits at most, so the largest id, 999999999, still fits an int.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,9}$"));
    if (!digits.match(parts.last()).hasMatch())
        return {};
    const int id = parts.last().toInt();
    const QString type = parts.size() >= 2 ? parts[parts.size() - 2].toLower() : QString();
    for (const Kind& k : kKinds) {
        // A known type folder settles the matter: /x/js/5 gives js/5.js or nothing, with no
        // fallback to another type.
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
