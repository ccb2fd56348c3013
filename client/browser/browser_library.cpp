// The browser library's side of BrowserEngine: the one place the client's operations on pages
// and views meet the engine, and the entry the client resolves when it loads the library.

#include "browser/doc_host_site.h"
#include "webview/page_script.h"

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPointer>
#include <QTimer>
#include <QWebEngineHttpRequest>
#include <QWebEngineProfile>

namespace {

// A drop target's view: the browser's own handling first (so text still lands in the page's
// fields), then the owner's handlers, which have the last word.
class CMyOleDropTarget : public HostWebView {
public:
    CMyOleDropTarget(QWidget* parent, DocHostOwner* owner) : HostWebView(parent, owner) { setAcceptDrops(true); }

protected:
    void dragEnterEvent(QDragEnterEvent* e) override {
        if (forBrowser(e))
            QWebEngineView::dragEnterEvent(e);
        Owner()->HostDragEnter(e);
    }
    void dragMoveEvent(QDragMoveEvent* e) override {
        if (forBrowser(e))
            QWebEngineView::dragMoveEvent(e);
        Owner()->HostDragOver(e);
    }
    void dragLeaveEvent(QDragLeaveEvent* e) override {
        if (m_browserDrag)
            QWebEngineView::dragLeaveEvent(e);
        m_browserDrag = false;
        Owner()->HostDragLeave(e);
    }
    void dropEvent(QDropEvent* e) override {
        if (forBrowser(e))
            QWebEngineView::dropEvent(e);
        m_browserDrag = false;
        Owner()->HostDrop(e);
    }

private:
    // Local files are the view's alone: the browser would open them in a window of their own
    // or in place of the page being edited.
    bool forBrowser(const QDropEvent* e) {
        bool files = false;
        for (const QUrl& url : e->mimeData()->urls())
            files = files || url.isLocalFile();
        m_browserDrag = !files;
        return m_browserDrag;
    }

    bool m_browserDrag = false;
};

class BrowserLibrary : public BrowserEngine {
public:
    void Start(BrowserServices services, const QString& profileFolder) override {
        BrowserLibraryServices() = std::move(services);
        SetBrowserLibraryProfileFolder(profileFolder);
        // The engine has not started yet: the first profile is made after this.
        RegisterResScheme();
    }

    BrowserPage MakePage(DocHostOwner* owner, QWidget* parent, ViewKind kind) override {
        HostWebView* view =
            kind == ViewKind::DropTarget ? new CMyOleDropTarget(parent, owner) : new HostWebView(parent, owner);
        auto* page = new CDocHostSite(owner, BrowserProfile(), parent);
        view->setPage(page);
        QObject::connect(page, &QWebEnginePage::loadStarted, page, [owner] { owner->HostLoadStarted(); });
        QObject::connect(page, &QWebEnginePage::loadFinished, page, [owner](bool ok) { owner->HostLoadFinished(ok); });
        QObject::connect(page, &QWebEnginePage::titleChanged, page, [owner] { owner->HostTitleChanged(); });
        return {view, page, view};
    }

    void DeletePage(const BrowserPage& page) override {
        if (!page.page)
            return;
        // What the page says while it goes reaches nobody: its owner is being torn down.
        QObject::disconnect(page.page, nullptr, nullptr, nullptr);
        if (page.view)
            page.view->setPage(nullptr);
        delete page.page;
    }

    void SetKeepsOwnPage(QWebEnginePage* page, bool keep) override { site(page)->SetKeepsOwnPage(keep); }

    void Load(QWebEnginePage* page, const QUrl& url, const QList<QPair<QByteArray, QByteArray>>& headers,
              const QByteArray& postData, bool later) override {
        QWebEngineHttpRequest request{url};
        for (const auto& [name, value] : headers)
            request.setHeader(name, value);
        if (!postData.isEmpty()) {
            request.setMethod(QWebEngineHttpRequest::Post);
            request.setPostData(postData);
        }
        site(page)->NoteOwnLoad(url);
        if (later) {
            QPointer<QWebEnginePage> alive(page);
            QTimer::singleShot(0, page, [alive, request] {
                if (alive)
                    alive->load(request);
            });
            return;
        }
        page->load(request);
    }

    QUrl Url(QWebEnginePage* page) const override { return page->url(); }

    void Reload(QWebEnginePage* page) override { page->triggerAction(QWebEnginePage::Reload); }

    void SetBackgroundColor(QWebEnginePage* page, const QColor& color) override { page->setBackgroundColor(color); }

    void Run(QWebEnginePage* page, QObject* guard, const QString& script,
             std::function<void(const QVariant&)> done) override {
        if (!done) {
            page->runJavaScript(script);
            return;
        }
        const bool guarded = guard != nullptr;
        QPointer<QObject> alive(guard);
        page->runJavaScript(script, [guarded, alive, done = std::move(done)](const QVariant& v) {
            if (!guarded || (alive && !alive->property(pagescript::kRetired).toBool()))
                done(v);
        });
    }

    void SetPageScripts(QWebEnginePage* page, const QString& bridgeShim, bool silence) override {
        InstallPageScripts(page, bridgeShim, silence);
    }

    QMetaObject::Connection OnLoadFinished(QWebEnginePage* page, QObject* context,
                                           std::function<void(bool)> done) override {
        return QObject::connect(page, &QWebEnginePage::loadFinished, context, std::move(done));
    }

    QMetaObject::Connection OnWindowCloseRequested(QWebEnginePage* page, QObject* context,
                                                   std::function<void()> done) override {
        return QObject::connect(page, &QWebEnginePage::windowCloseRequested, context, std::move(done));
    }

    bool MessageBox(QWidget* owner, const QString& caption, const QString& text, bool confirm) override {
        return ShowPageMessageBox(owner, caption, text, confirm);
    }

    void ClearHttpCache() override { BrowserProfile()->clearHttpCache(); }

private:
    // Every page this library makes is one of ours.
    static CDocHostSite* site(QWebEnginePage* page) { return static_cast<CDocHostSite*>(page); }
};

} // namespace

extern "C" Q_DECL_EXPORT BrowserEngine* vantrel_browser_engine() {
    static BrowserLibrary engine;
    return &engine;
}
