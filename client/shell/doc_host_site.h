#pragma once

// The page behind every browser view of the client: it answers the browser's questions to its
// host (window.external calls, alert and confirm boxes, new windows) for the view that owns it.
// Only the views' sources include this header: it pulls in the browser engine.

#include <QString>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <functional>

class ScriptBridge;

class QWebEngineContextMenuRequest;
class QWebEngineProfile;
class QWidget;

// What a view tells its page.
class DocHostOwner {
public:
    virtual ~DocHostOwner() = default;
    // A prompt of the page or one of its frames; securityOrigin is the calling frame's.
    virtual bool HostPrompt(const QUrl& securityOrigin, const QString& text, const QString& payload,
                            QString* result) = 0;
    // The caption of the page's alert and confirm boxes.
    virtual QString HostMessageTitle() const = 0;
    virtual QWidget* HostWidget() = 0;
    virtual void HostConsoleError() {}
    // The page a new window opens in; null for the plain browser window.
    virtual QWebEnginePage* HostNewWindow() { return nullptr; }
};

// The page's alert (confirm false) or confirm box; true when the user answered OK.
using PageMessageBox = std::function<bool(QWidget* owner, const QString& caption, const QString& text, bool confirm)>;

// The box as the pages get it: the injected one, else a standard box with the text as plain text.
bool ShowPageMessageBox(QWidget* owner, const QString& caption, const QString& text, bool confirm);

class CDocHostSite : public QWebEnginePage {
public:
    CDocHostSite(DocHostOwner* owner, QWebEngineProfile* profile, QObject* parent);

    // Tests answer the boxes themselves; empty restores the standard box.
    static void SetMessageBox(PageMessageBox box);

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

// The single profile of every browser view: our "res" pages, and its cookies mirrored into the
// HTTP layer so that the client's own requests carry the user's OA session.
// With a folder set before the first view, the profile keeps its cookies and cache there;
// without one (tests) it keeps them in memory.
QWebEngineProfile* BrowserProfile();
void SetBrowserProfileFolder(const QString& folder);

// Called before the application object. Without a GPU render node in `deviceFolder` (a virtual
// machine, a remote or virtual X server) OpenGL would be a software rasteriser that costs
// hundreds of milliseconds at start-up and tens of MiB for the whole run and draws no faster:
// the pages are then composed in software and the program makes no OpenGL context. What the
// user set in the environment for either stays. True when the software path was chosen.
bool ChooseBrowserRendering(const QString& deviceFolder = QStringLiteral("/dev/dri"));

// Where the context menu was asked for, and what a view's menu mode answers there.
enum class MenuContext { Selection, Editable, Plain, Image };
enum class MenuAnswer { None, Browser, Own };
MenuContext ContextOf(const QWebEngineContextMenuRequest& request);
MenuAnswer ContextMenuAnswer(int mode, MenuContext where);

// The script that swallows every script error of a document: an onerror returning true.
const QString& ErrorHandlerSource();

// The bridge's script, and with silence the error handler, placed into every document and frame
// of the page as it is created (replacing those placed before).
void InstallPageScripts(QWebEnginePage* page, const ScriptBridge& bridge, bool silence);

// The browser widget of a view: its context menu follows the view's mode.
class HostWebView : public QWebEngineView {
public:
    HostWebView(QWidget* parent, std::function<int()> menuMode, std::function<void(const QPoint&)> ownMenu);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    std::function<int()> m_menuMode;
    std::function<void(const QPoint&)> m_ownMenu;
};
