#include "shell/drop_html_view.h"

#include "platform/ui.h"
#include "shell/doc_host_site.h"
#include "shell/page_script.h"
#include "shell/res_scheme.h"

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPointer>
#include <QVBoxLayout>
#include <QWebEngineView>

// The view's drop target: the browser's own handling first (so text still lands in the page's
// fields), then the view's handlers, which have the last word.
class CMyOleDropTarget : public HostWebView {
public:
    explicit CMyOleDropTarget(CDropHtmlView* owner)
        : HostWebView(
              owner, [owner] { return owner->m_menuMode; },
              [owner](const QPoint& at) { owner->ShowOwnContextMenu(at); }),
          m_owner(owner) {
        setAcceptDrops(true);
    }

protected:
    void dragEnterEvent(QDragEnterEvent* e) override {
        if (forBrowser(e))
            QWebEngineView::dragEnterEvent(e);
        m_owner->OnDragEnter(e);
    }
    void dragMoveEvent(QDragMoveEvent* e) override {
        if (forBrowser(e))
            QWebEngineView::dragMoveEvent(e);
        m_owner->OnDragOver(e);
    }
    void dragLeaveEvent(QDragLeaveEvent* e) override {
        if (m_browserDrag)
            QWebEngineView::dragLeaveEvent(e);
        m_browserDrag = false;
        m_owner->OnDragLeave(e);
    }
    void dropEvent(QDropEvent* e) override {
        if (forBrowser(e))
            QWebEngineView::dropEvent(e);
        m_browserDrag = false;
        m_owner->OnDrop(e);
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
    CDropHtmlView* m_owner;
};

class CDropHtmlView::Host : public DocHostOwner {
public:
    explicit Host(CDropHtmlView* view) : m_view(view) {}
    bool HostPrompt(const QUrl& origin, const QString& text, const QString& payload, QString* result) override {
        return m_view->m_bridge.HandlePrompt(origin, text, payload, result);
    }
    // The browser's boxes keep the program's name as their caption.
    QString HostMessageTitle() const override { return QStringLiteral("vantrelPro"); }
    QWidget* HostWidget() override { return m_view; }

private:
    CDropHtmlView* m_view;
};

CDropHtmlView::CDropHtmlView(QWidget* parent) : QWidget(parent), m_host(new Host(this)) {
    m_view = new CMyOleDropTarget(this);
    m_page = new CDocHostSite(m_host, BrowserProfile(), this);
    m_view->setPage(m_page);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    QObject::connect(m_page, &QWebEnginePage::loadFinished, this, [this](bool ok) {
        // A document is in place whatever the flag says (it is not reliable everywhere); the
        // view's own completion step waits for a load that went well.
        m_documentComplete = true;
        if (!ok)
            return;
        OnDocumentComplete(m_page->url().toString());
    });
    refreshScripts();
}

CDropHtmlView::~CDropHtmlView() {
    // The page answers its pending scripts as it goes; the derived parts are gone by now.
    pagescript::Retire(this);
    // The page answers its pending calls as it goes, when nobody is left to hear them.
    delete m_answers;
    m_answers = nullptr;
    // The page goes before the view that shows it, and the host after the page.
    m_view->setPage(nullptr);
    delete m_page;
    delete m_host;
}

bool CDropHtmlView::CreateFromStatic(int staticId, QWidget* dialog) {
    if (!platform::TakeDlgItemPlace(this, dialog, staticId))
        return false;
    OnInitialUpdate();
    return true;
}

CDropHtmlView* CDropHtmlView::SetContextMenuMode(int mode) {
    m_menuMode = mode;
    return this;
}

bool CDropHtmlView::NavigateResource(int id) {
    const QUrl url = ResourceUrl(id);
    if (url.isEmpty())
        return false;
    Navigate(url);
    return true;
}

void CDropHtmlView::SetKeepsOwnPage(bool keep) {
    m_page->SetKeepsOwnPage(keep);
}

void CDropHtmlView::Navigate(const QUrl& url) {
    refreshScripts();
    m_page->NoteOwnLoad(url);
    m_page->load(url);
}

QWebEngineView* CDropHtmlView::WebView() const {
    return m_view;
}

void CDropHtmlView::GetElementStyle(const QString& elementId, std::function<void(bool)> done) {
    pagescript::Run(m_page, m_answers, pagescript::HasStyle(elementId), [done](const QVariant& v) {
        if (done)
            done(v.toBool());
    });
}

void CDropHtmlView::FocusElement(const QString& elementId) {
    m_page->runJavaScript(pagescript::Focus(elementId));
}

void CDropHtmlView::GetElementInnerHTML(const QString& elementId, TextDone done) {
    pagescript::Run(m_page, m_answers, pagescript::GetInnerHTML(elementId), [done](const QVariant& v) {
        if (done)
            done(v.isNull() ? 0 : 1, v.isNull() ? QString() : v.toString());
    });
}

void CDropHtmlView::SetFieldValue(const QString& elementId, const QString& value, IntDone done) {
    pagescript::Run(m_page, m_answers, pagescript::SetFieldValue(elementId, value), [done](const QVariant& v) {
        if (done)
            done(v.toInt());
    });
}

void CDropHtmlView::GetFieldValue(const QString& elementId, TextDone done) {
    pagescript::Run(m_page, m_answers, pagescript::GetFieldValue(elementId), [done](const QVariant& v) {
        if (done)
            done(v.isNull() ? 0 : 1, v.isNull() ? QString() : v.toString());
    });
}

void CDropHtmlView::CallJScript(const QString& function, const QStringList& args, JsDone done) {
    if (!m_documentComplete) {
        if (done)
            done(0, QVariant());
        return;
    }
    pagescript::Run(m_page, m_answers, pagescript::Call(function, args), [this, done](const QVariant& v) {
        const QVariantMap answer = v.toMap();
        if (answer.value(QStringLiteral("ok")).toInt() != 1) {
            ShowPageMessageBox(this, QStringLiteral("vantrelPro"), GetErrorText(kUnknownName), false);
            if (done)
                done(0, QVariant());
            return;
        }
        if (done)
            done(1, answer.value(QStringLiteral("result")));
    });
}

void CDropHtmlView::CallJScript0(const QString& function, JsDone done) {
    CallJScript(function, {}, std::move(done));
}

void CDropHtmlView::CallJScript1(const QString& function, const QString& a1, JsDone done) {
    CallJScript(function, {a1}, std::move(done));
}

void CDropHtmlView::CallJScript2(const QString& function, const QString& a1, const QString& a2, JsDone done) {
    CallJScript(function, {a1, a2}, std::move(done));
}

QString CDropHtmlView::GetErrorText(unsigned code) {
    // The system's text for the one code these calls meet.
    if (code == kUnknownName)
        return QStringLiteral("Unknown name.");
    return QStringLiteral("FormatMessage Netive Error");
}

void CDropHtmlView::AddExternal(const QString& name, ScriptBridge::Call call) {
    m_bridge.AddCall(name, std::move(call));
    refreshScripts();
}

void CDropHtmlView::ShowOwnContextMenu(const QPoint&) {}

void CDropHtmlView::OnDragEnter(QDragEnterEvent*) {}

void CDropHtmlView::OnDragOver(QDragMoveEvent*) {}

void CDropHtmlView::OnDragLeave(QDragLeaveEvent*) {}

void CDropHtmlView::OnDrop(QDropEvent*) {}

void CDropHtmlView::refreshScripts() {
    InstallPageScripts(m_page, m_bridge, false);
}
