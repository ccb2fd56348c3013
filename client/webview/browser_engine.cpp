#include "webview/browser_engine.h"

#include "platform/font_config_load.h"
#include "platform/http.h"
#include "webview/res_scheme.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>
#include <QtDebug>

namespace {

QString& profileFolder() {
    static QString folder;
    return folder;
}

// The engine has one profile and one "res" handler for the whole process, so the folders its
// local pictures may come from are the process's; asked at every request.
LocalPictureFolders& pictureFolders() {
    static LocalPictureFolders folders;
    return folders;
}

BrowserEngine*& loadedEngine() {
    static BrowserEngine* engine = nullptr;
    return engine;
}

// What the engine's library needs of the client.
BrowserServices clientServices() {
    BrowserServices services;
    services.resource = [](const QUrl& url, QByteArray* mime) { return ResourceFor(url, mime, pictureFolders()); };
    services.cookieAdded = [](const QNetworkCookie& cookie, const QUrl& origin) {
        platform::http::setCookie(cookie, origin);
    };
    services.cookieRemoved = [](const QNetworkCookie& cookie, const QUrl& origin) {
        platform::http::removeCookie(cookie, origin);
    };
    return services;
}

// Beside the program, as installed; else by name, which finds the library a test executable
// was linked with.
BrowserEngine* loadEngine() {
    static QLibrary library;
    QStringList tried;
    for (const QString& name : {QCoreApplication::applicationDirPath() + QStringLiteral("/vantrel_browser"),
                                QStringLiteral("vantrel_browser")}) {
        library.setFileName(name);
        if (library.load())
            break;
        tried << library.errorString();
    }
    auto entry = reinterpret_cast<BrowserEngineEntry>(library.resolve(kBrowserEngineEntry));
    if (!entry)
        qFatal("the browser library could not be loaded: %s", qPrintable(tried.join(QStringLiteral("; "))));
    return entry();
}

} // namespace

BrowserEngine& Browser() {
    BrowserEngine*& engine = loadedEngine();
    if (!engine) {
        engine = loadEngine();
        engine->Start(clientServices(), profileFolder());
    }
    return *engine;
}

bool BrowserLoaded() {
    return loadedEngine() != nullptr;
}

void SetBrowserProfileFolder(const QString& folder) {
    profileFolder() = folder;
}

QString BrowserProfileFolder() {
    return profileFolder();
}

void SetLocalPictureFolders(LocalPictureFolders folders) {
    pictureFolders() = std::move(folders);
}

bool ChooseBrowserRendering(const QString& deviceFolder) {
    if (qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION") || qEnvironmentVariableIsSet("QT_QUICK_BACKEND"))
        return false;
    const QStringList renderNodes =
        QDir(deviceFolder).entryList({QStringLiteral("renderD*")}, QDir::AllEntries | QDir::System);
    if (!renderNodes.isEmpty())
        return false;
    platform::setEnvironmentVariable("QT_XCB_GL_INTEGRATION", "none");
    platform::setEnvironmentVariable("QT_QUICK_BACKEND", "software");
    return true;
}
