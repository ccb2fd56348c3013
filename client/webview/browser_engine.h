#pragma once

// The browser engine as the client sees it. The engine's libraries are large and slow for the
// dynamic loader, and the login window shows no page: the engine lives in a library of its own
// beside the program (vantrel_browser), loaded when the first browser view makes its page. Only
// that library includes the engine's headers; here its pages and views are opaque pointers.

#include "webview/res_scheme.h"

#include <QByteArray>
#include <QList>
#include <QMetaObject>
#include <QPair>
#include <QString>
#include <QUrl>
#include <functional>

class QColor;
class QDragEnterEvent;
class QDragLeaveEvent;
class QDragMoveEvent;
class QDropEvent;
class QNetworkCookie;
class QObject;
class QPoint;
class QVariant;
class QWebEnginePage;
class QWebEngineView;
class QWidget;

// The page's alert (confirm false) or confirm box; true when the user answered OK.
using PageMessageBox = std::function<bool(QWidget* owner, const QString& caption, const QString& text, bool confirm)>;

// What a view tells its page, and hears from it.
class DocHostOwner {
public:
    virtual ~DocHostOwner() = default;
    // A prompt of the page or one of its frames; securityOrigin is the calling frame's.
    virtual bool HostPrompt(const QUrl& securityOrigin, const QString& text, const QString& payload,
                            QString* result) = 0;
    // The caption of the page's alert and confirm boxes.
    virtual QString HostMessageTitle() const = 0;
    // The page's alert (confirm false) or confirm box, in the view's box; true when answered OK.
    virtual bool HostMessageBox(const QString& text, bool confirm) = 0;
    virtual QWidget* HostWidget() = 0;
    virtual void HostConsoleError() {}
    // The page a new window opens in; null for the plain browser window.
    virtual QWebEnginePage* HostNewWindow() { return nullptr; }
    // The plain browser window of the client a link or script opens when HostNewWindow gave
    // none; its page, or null when the view opens none.
    virtual QWebEnginePage* HostPlainWindow() { return nullptr; }
    // The context-menu mode (see ContextMenuAnswer) and the view's own menu of mode 3.
    virtual int HostMenuMode() const { return 1; }
    virtual void HostOwnMenu(const QPoint&) {}
    virtual void HostLoadStarted() {}
    virtual void HostLoadFinished(bool) {}
    virtual void HostTitleChanged() {}
    // A drop target's handlers, called after the browser had the event; their answer stands.
    virtual void HostDragEnter(QDragEnterEvent*) {}
    virtual void HostDragOver(QDragMoveEvent*) {}
    virtual void HostDragLeave(QDragLeaveEvent*) {}
    virtual void HostDrop(QDropEvent*) {}
};

// A browser widget and the page it shows, made for one owner.
struct BrowserPage {
    QWebEngineView* view = nullptr;
    QWebEnginePage* page = nullptr;
    // The view as a widget, for layouts and event filters.
    QWidget* widget = nullptr;
};

// What the engine's library asks of the client.
struct BrowserServices {
    // The file behind a "res" URL and its MIME type; "" when the URL names nothing of ours.
    std::function<QString(const QUrl& url, QByteArray* mime)> resource;
    // The profile's cookies as they come and go, with the origin they belong to.
    std::function<void(const QNetworkCookie& cookie, const QUrl& origin)> cookieAdded;
    std::function<void(const QNetworkCookie& cookie, const QUrl& origin)> cookieRemoved;
};

class BrowserEngine {
public:
    // A plain view, or a drop target: the browser's handling of a drag first (local files
    // excepted), then the owner's Host-Drag handlers.
    enum class ViewKind { Plain, DropTarget };

    virtual ~BrowserEngine() = default;

    // Declares the "res" scheme (the engine must not have started) and keeps what the client
    // serves; profileFolder as for SetBrowserProfileFolder.
    virtual void Start(BrowserServices services, const QString& profileFolder) = 0;

    // A view in parent showing a page of the program's profile that asks its owner.
    virtual BrowserPage MakePage(DocHostOwner* owner, QWidget* parent, ViewKind kind) = 0;
    // The page goes before the view that shows it; the view stays with its parent.
    virtual void DeletePage(const BrowserPage& page) = 0;

    // See CDocHostSite: a page that keeps its document, and the load it makes itself.
    virtual void SetKeepsOwnPage(QWebEnginePage* page, bool keep) = 0;
    // headers as (name, value); with post data the request is a POST of exactly those bytes.
    // later: the load waits until the caller (a page's own call to us) has returned.
    virtual void Load(QWebEnginePage* page, const QUrl& url, const QList<QPair<QByteArray, QByteArray>>& headers,
                      const QByteArray& postData, bool later) = 0;
    virtual QUrl Url(QWebEnginePage* page) const = 0;
    virtual void Reload(QWebEnginePage* page) = 0;
    // What shows where the document draws nothing (and before it draws).
    virtual void SetBackgroundColor(QWebEnginePage* page, const QColor& color) = 0;
    // Runs the script in the page; its answer reaches `done` only while `guard` lives and is not
    // retired (pagescript::Retire). Without guard and done the answer is dropped.
    virtual void Run(QWebEnginePage* page, QObject* guard, const QString& script,
                     std::function<void(const QVariant&)> done) = 0;
    // The bridge's script, and with silence the error handler, in every document and frame.
    virtual void SetPageScripts(QWebEnginePage* page, const QString& bridgeShim, bool silence) = 0;
    virtual QMetaObject::Connection OnLoadFinished(QWebEnginePage* page, QObject* context,
                                                   std::function<void(bool ok)> done) = 0;
    virtual QMetaObject::Connection OnWindowCloseRequested(QWebEnginePage* page, QObject* context,
                                                           std::function<void()> done) = 0;

    // The standard alert (confirm false) or confirm box with its text as plain text; true when
    // the user answered OK.
    virtual bool MessageBox(QWidget* owner, const QString& caption, const QString& text, bool confirm) = 0;

    // Empties the profile's HTTP cache; its cookies stay.
    virtual void ClearHttpCache() = 0;
};

// The engine, its library loaded and started on the first call.
BrowserEngine& Browser();
// Whether the engine's library was loaded.
bool BrowserLoaded();

// The name the library exports its engine under.
inline constexpr char kBrowserEngineEntry[] = "vantrel_browser_engine";
using BrowserEngineEntry = BrowserEngine* (*)();

// With a folder set before the first view, the profile keeps its cookies and cache there (the
// cache in its kBrowserCacheFolder); without one (tests) it keeps them in memory.
void SetBrowserProfileFolder(const QString& folder);
QString BrowserProfileFolder();
inline constexpr char kBrowserCacheFolder[] = "Cache";
// The folders a "res" URL may name a local picture in. The engine serves one profile and one
// "res" handler to the whole process, whichever view asks, so these are the process's: the
// running application gives its own while it lives. Without them no local picture is served.
void SetLocalPictureFolders(LocalPictureFolders folders);

// Called before the application object. Without a GPU render node in `deviceFolder` (a virtual
// machine, a remote or virtual X server) OpenGL would be a software rasteriser that costs
// hundreds of milliseconds at start-up and tens of MiB for the whole run and draws no faster:
// the pages are then composed in software and the program makes no OpenGL context. What the
// user set in the environment for either stays. True when the software path was chosen.
bool ChooseBrowserRendering(const QString& deviceFolder = QStringLiteral("/dev/dri"));

// The script that swallows every script error of a document: an onerror returning true.
inline const QString& ErrorHandlerSource() {
    // Returning true from onerror tells the engine the error was handled.
    static const QString source = QStringLiteral("window.onerror = function () { return true; };");
    return source;
}
