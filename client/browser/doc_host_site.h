#pragma once

// The page behind every browser view of the client: it answers the browser's questions to its
// host (window.external calls, alert and confirm boxes, new windows) for the view that owns it.
// Part of the browser library (vantrel_browser): the client reaches it only through
// BrowserEngine; tests may link the library and use it directly.

#include "webview/browser_engine.h"

#include <QString>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <functional>

class QWebEngineContextMenuRequest;
class QWebEngineProfile;
class QWidget;

// The standard box of the pages' alerts and confirms, with the text as plain text.
bool ShowPageMessageBox(QWidget* owner, const QString& caption, const QString& text, bool confirm);

class CDocHostSite : public QWebEnginePage {
public:
    CDocHostSite(DocHostOwner* owner, QWebEngineProfile* profile, QObject* parent);

    // A page that keeps its document: it shows only what its view loads itself (NoteOwnLoad
    // before each load), and what the document wants to open, a link the user clicks or a new
    // window, goes to LinkOpener() instead. For the built-in pages that show outside text.
    void SetKeepsOwnPage(bool keep) { m_keepsOwnPage = keep; }
    void NoteOwnLoad(const QUrl& url) { m_ownUrl = url; }
    // Where a kept page's links and new windows go, with the page they came from; replaceable in
    // tests. By default the page's OpenInNewWindow.
    static std::function<void(CDocHostSite* page, const QUrl& url)>& LinkOpener();
    // The address in the window the owner gives new windows; without one, an http or https
    // address in the desktop's browser.
    void OpenInNewWindow(const QUrl& url);

protected:
    bool javaScriptPrompt(const QUrl& securityOrigin, const QString& msg, const QString& defaultValue,
                          QString* result) override;
    void javaScriptAlert(const QUrl& securityOrigin, const QString& msg) override;
    bool javaScriptConfirm(const QUrl& securityOrigin, const QString& msg) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                  const QString& source) override;
    QWebEnginePage* createWindow(WebWindowType type) override;
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;

private:
    DocHostOwner* m_owner;
    bool m_keepsOwnPage = false;
    QUrl m_ownUrl;
};

// What the client serves the library (BrowserEngine::Start); empty until then.
BrowserServices& BrowserLibraryServices();

// The single profile of every browser view: our "res" pages, and its cookies mirrored into the
// HTTP layer so that the client's own requests carry the user's OA session.
// With a folder set before the first view, the profile keeps its cookies and cache there;
// without one (tests) it keeps them in memory.
QWebEngineProfile* BrowserProfile();
void SetBrowserLibraryProfileFolder(const QString& folder);
// The accepted languages with simplified Chinese before any other Chinese, Japanese or Korean
// one: the engine takes the glyph forms of a Han character it must find a face for from the
// first of them.
QString WithSimplifiedChineseForHan(const QString& acceptedLanguages);

// Declares the "res" scheme to the browser engine; must run before the engine starts.
void RegisterResScheme();
// Serves "res" requests of that profile from what the client resolves (once per profile).
void InstallResScheme(QWebEngineProfile* profile);

// Where the context menu was asked for, and what a view's menu mode answers there.
enum class MenuContext { Selection, Editable, Plain, Image };
enum class MenuAnswer { None, Browser, Own };
MenuContext ContextOf(const QWebEngineContextMenuRequest& request);
MenuAnswer ContextMenuAnswer(int mode, MenuContext where);

// The bridge's script, and with silence the error handler, placed into every document and frame
// of the page as it is created (replacing those placed before).
void InstallPageScripts(QWebEnginePage* page, const QString& bridgeShim, bool silence);

// The browser widget of a view: its context menu follows the owner's mode.
class HostWebView : public QWebEngineView {
public:
    HostWebView(QWidget* parent, DocHostOwner* owner);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    DocHostOwner* Owner() const { return m_owner; }

private:
    DocHostOwner* m_owner;
};
