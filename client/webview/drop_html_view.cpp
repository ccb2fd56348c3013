/*
 * Hosts one browser page in a widget and carries calls both ways. Calls from the page arrive at
 * Host, which hands prompts to the bridge and passes menus, drags and load ends to the view. Calls
 * to the page go out as scripts run by the engine, and their answers come back later through
 * callbacks guarded by m_answers. CallJScript works only after a first document has completed. The
 * page, its guard and its host are made with the view and taken down in a fixed order by the
 * destructor.
 */
#include "webview/drop_html_view.h"

#include "platform/ui.h"
#include "webview/kem_html_view.h"
#include "webview/page_script.h"
#include "webview/res_scheme.h"

#include <QCursor>
#include <QMenu>
#include <QVBoxLayout>

// The page's owner object, kept apart from the widget. It holds a plain pointer to the view, which
// creates it in the constructor and deletes it last in the destructor, so it outlives the page
// that calls it.
class CDropHtmlView::Host : public DocHostOwner {
public:
    explicit Host(CDropHtmlView* view) : m_view(view) {}
    bool HostPrompt(const QUrl& origin, const QString& text, const QString& payload, QString* result) override {
        return m_view->m_bridge.HandlePrompt(origin, text, payload, result);
    }
    // The browser's boxes keep the program's name as their caption.
    QString HostMessageTitle() const override { return QStringLiteral("vantrelPro"); }
    bool HostMessageBox(const QString& text, bool confirm) override {
        return m_view->messageBox(HostMessageTitle(), text, confirm);
    }
    QWidget* HostWidget() override { return m_view; }
    QWebEnginePage* HostPlainWindow() override { return OpenPlainBrowserWindow(m_view->m_context); }
    int HostMenuMode() const override { return m_view->m_menuMode; }
    void HostOwnMenu(const QPoint& at) override { m_view->ShowOwnContextMenu(at); }
    void HostLoadFinished(bool ok) override {
        // A document is in place whatever the flag says (it is not reliable everywhere); the
        // view's own completion step waits for a load that went well.
        m_view->m_documentComplete = true;
        if (ok)
            m_view->OnDocumentComplete(Browser().Url(m_view->m_browser.page).toString());
    }
    void HostDragEnter(QDragEnterEvent* e) override { m_view->OnDragEnter(e); }
    void HostDragOver(QDragMoveEvent* e) override { m_view->OnDragOver(e); }
    void HostDragLeave(QDragLeaveEvent* e) override { m_view->OnDragLeave(e); }
    void HostDrop(QDropEvent* e) override { m_view->OnDrop(e); }

private:
    CDropHtmlView* m_view;
};

CDropHtmlView::CDropHtmlView(ViewContext context, QWidget* parent)
    : QWidget(parent), m_context(std::move(context)), m_bridge(m_context), m_host(new Host(this)) {
    // The host has to exist already, as the page keeps it as its owner. The guard for script
    // answers exists too, through its member initializer.
    m_browser = Browser().MakePage(m_host, this, BrowserEngine::ViewKind::DropTarget);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_browser.widget);
    refreshScripts();
}

// One way for the page's alerts and the view's own failure notice: the box that was set, else the
// engine's standard one.
bool CDropHtmlView::messageBox(const QString& caption, const QString& text, bool confirm) {
    return m_messageBox ? m_messageBox(this, caption, text, confirm)
                        : Browser().MessageBox(this, caption, text, confirm);
}

CDropHtmlView::~CDropHtmlView() {
    // The page answers its pending scripts as it goes; the derived parts are gone by now.
    pagescript::Retire(this);
    // The page answers its pending calls as it goes, when nobody is left to hear them.
    delete m_answers;
    // Cleared so that nothing set off while the page goes can use the deleted guard through this
    // pointer.
    m_answers = nullptr;
    // The page goes before the view that shows it, and the host after the page.
    Browser().DeletePage(m_browser);
    delete m_host;
}

bool CDropHtmlView::CreateFromStatic(int staticId, QWidget* dialog) {
    if (!platform::TakeDlgItemPlace(this, dialog, staticId))
        return false;
    // Run here and not in the constructor, where a subclass's override would not be reached yet.
    OnInitialUpdate();
    return true;
}

CDropHtmlView* CDropHtmlView::SetContextMenuMode(int mode) {
    m_menuMode = mode;
    return this;
}

bool CDropHtmlView::NavigateResource(int id) {
    const QUrl url = ResourceUrl(id);
    // An id without a resource address leaves the current page as it is.
    if (url.isEmpty())
        return false;
    Navigate(url);
    return true;
}

void CDropHtmlView::SetKeepsOwnPage(bool keep) {
    Browser().SetKeepsOwnPage(m_browser.page, keep);
}

void CDropHtmlView::Navigate(const QUrl& url) {
    // Before the load, so that the new document starts with the calls added so far.
    refreshScripts();
    Browser().Load(m_browser.page, url, {}, {}, false);
}

QWebEngineView* CDropHtmlView::WebView() const {
    return m_browser.view;
}

void CDropHtmlView::GetElementStyle(const QString& elementId, std::function<void(bool)> done) {
    Browser().Run(m_browser.page, m_answers, pagescript::HasStyle(elementId), [done](const QVariant& v) {
        if (done)
            done(v.toBool());
    });
}

void CDropHtmlView::FocusElement(const QString& elementId) {
    Browser().Run(m_browser.page, m_answers, pagescript::Focus(elementId), {});
}

// A null answer gives done 0 and an empty text; any other answer gives 1 and its text, so an
// element that is there but empty can be told from no answer.
void CDropHtmlView::GetElementInnerHTML(const QString& elementId, TextDone done) {
    Browser().Run(m_browser.page, m_answers, pagescript::GetInnerHTML(elementId), [done](const QVariant& v) {
        if (done)
            done(v.isNull() ? 0 : 1, v.isNull() ? QString() : v.toString());
    });
}

void CDropHtmlView::SetFieldValue(const QString& elementId, const QString& value, IntDone done) {
    Browser().Run(m_browser.page, m_answers, pagescript::SetFieldValue(elementId, value), [done](const QVariant& v) {
        if (done)
            done(v.toInt());
    });
}

void CDropHtmlView::GetFieldValue(const QString& elementId, TextDone done) {
    Browser().Run(m_browser.page, m_answers, pagescript::GetFieldValue(elementId), [done](const QVariant& v) {
        if (done)
            done(v.isNull() ? 0 : 1, v.isNull() ? QString() : v.toString());
    });
}

// The script answers with a map of "ok" and "result": {ok: 1, result: 5} ends in done(1, 5). An
// answer that is no map reads as ok 0 and takes the failure path. Before the first completed
// document, done is called at once, inside this call, and no box appears. The lambda may use this
// only because m_answers, deleted with the view, guards it.
void CDropHtmlView::CallJScript(const QString& function, const QStringList& args, JsDone done) {
    if (!m_documentComplete) {
        if (done)
            done(0, QVariant());
        return;
    }
    Browser().Run(m_browser.page, m_answers, pagescript::Call(function, args), [this, done](const QVariant& v) {
        const QVariantMap answer = v.toMap();
        if (answer.value(QStringLiteral("ok")).toInt() != 1) {
            messageBox(QStringLiteral("vantrelPro"), GetErrorText(kUnknownName), false);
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

// Gives a fixed text for kUnknownName and one common text for any other code.
QString CDropHtmlView::GetErrorText(unsigned code) {
    // The system's text for the one code these calls meet.
    if (code == kUnknownName)
        return QStringLiteral("Unknown name.");
    return QStringLiteral("FormatMessage Netive Error");
}

// The bridge's script is made anew with the added name and handed to the page; a document already
// loaded keeps the script it started with.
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
    // With false the error handler is left out, so script errors in these pages are not swallowed.
    Browser().SetPageScripts(m_browser.page, m_bridge.ShimSource(), false);
}

// Waits in the menu until the user picks or dismisses it. Each item carries its id as data, and
// since the ids start at 2001, a result of 0 can only mean that nothing was chosen.
int CDropHtmlView::ChooseMixedPasteMenu() {
    QMenu menu(this);
    const std::pair<int, const char16_t*> items[] = {
        {kPastePlainText, u"纯文本"}, {kPastePicture, u"图形模式"}, {kPasteBoth, u"文本与图形模式"}};
    for (const auto& [id, text] : items) {
        QAction* item = menu.addAction(QString::fromUtf16(text));
        item->setData(id);
        // The check mark is for display only: picking this item toggles it, but its id is returned
        // like that of the others.
        if (id == kPastePlainText) {
            item->setCheckable(true);
            item->setChecked(true);
        }
    }
    // At the pointer, or at the view's corner when the pointer is elsewhere (a paste by key).
    QPoint at = QCursor::pos();
    if (!QRect(mapToGlobal(QPoint(0, 0)), size()).contains(at))
        at = mapToGlobal(QPoint(0, 0));
    QAction* chosen = menu.exec(at);
    return chosen ? chosen->data().toInt() : 0;
}
