/*
 * Serves addresses of the "res" scheme to the browser engine from files on disk. The resource
 * callback of BrowserLibraryServices() turns an address into a file path and a MIME type, and the
 * bytes of that file become the reply. The scheme has to be registered before the engine starts;
 * the handler is then installed on a profile.
 */
#include "browser/doc_host_site.h"

#include <QBuffer>
#include <QFile>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>

namespace {

const QByteArray kScheme = QByteArrayLiteral("res");

class ResSchemeHandler : public QWebEngineUrlSchemeHandler {
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;

    void requestStarted(QWebEngineUrlRequestJob* job) override {
        QByteArray mime;
        const auto& resource = BrowserLibraryServices().resource;
        const QString file = resource ? resource(job->requestUrl(), &mime) : QString();
        QFile in(file);
        // A resource callback that is not set leaves both strings empty, so that case ends here as
        // well.
        if (file.isEmpty() || mime.isEmpty() || !in.open(QIODevice::ReadOnly)) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        // The job is the buffer's parent: the engine reads the body after this method has
        // returned.
        auto* body = new QBuffer(job);
        body->setData(in.readAll());
        body->open(QIODevice::ReadOnly);
        job->reply(mime, body);
    }
};

} // namespace

void RegisterResScheme() {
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
    if (profile->urlSchemeHandler(kScheme))
        return;
    profile->installUrlSchemeHandler(kScheme, new ResSchemeHandler(profile));
}
