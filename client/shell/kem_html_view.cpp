/*
 * Hosts a web engine page inside a widget and carries traffic both ways between program and page.
 * Calls into the page are built as script text, with arguments made into literals by jsArg, and
 * run asynchronously, so answers come later through callbacks. Calls out of the page arrive as
 * script prompts and go to the bridge. Injected scripts act only on documents created after their
 * installation, so Navigate, AddExternal and SetSilenceScriptErrors rebuild the set through
 * refreshScripts.
 */
#include "shell/kem_html_view.h"

#include "platform/ui.h"
#include "shell/res_scheme.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QRegularExpression>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

namespace {

// These names are the keys by which refreshScripts finds and removes its earlier insertions, so
// the same constant must be used for setting and finding.
const QString kBridgeScript = QStringLiteral("vantrel-bridge");
const QString kSilenceScript = QStringLiteral("vantrel-silence-errors");

// Returning true from onerror tells the engine the error was handled.
const char kSilenceSource[] = "window.onerror = function () { return true; };";

// Walks the frames that share the document's origin, to any depth.
const char kSilenceFramesSource[] = R"JS((function walk(w) {
    for (var i = 0; i < w.frames.length; ++i) {
        try {
            var f = w.frames[i];
            if (!f || !f.document)
                continue;
            f.onerror = function () { return true; };
            walk(f);
        } catch (e) {}
    }
})(window);)JS";

// Makes a script literal by encoding the text as a one-element JSON array and cutting off the
// brackets: a"b becomes ["a\"b"] and then "a\"b", quotes included. JSON allows U+2028 and U+2029
// raw, but older script rules treat them as line ends that break a string literal, so they are
// escaped too.
QString jsArg(const QString& text) {
    QString s = QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact));
    s = s.mid(1, s.size() - 2);
    s.replace(QChar(0x2028), QLatin1String("\\u2028")).replace(QChar(0x2029), QLatin1String("\\u2029"));
    return s;
}

} // namespace

// Redirects the page's dialogs to the owning view: prompts become bridge calls, while alerts and
// confirms never show a box.
class CKemHtmlView::Page : public QWebEnginePage {
public:
    Page(CKemHtmlView* owner, QWebEngineProfile* profile) : QWebEnginePage(profile, owner), m_owner(owner) {}

protected:
    bool javaScriptPrompt(const QUrl& securityOrigin, const QString& msg, const QString& defaultValue,
                          QString* result) override {
        // The prompt blocks the page's script until this returns, which lets a bridge call hand
        // its answer back synchronously through result.
        return m_owner->m_bridge.HandlePrompt(securityOrigin, msg, defaultValue, result);
    }
    void javaScriptAlert(const QUrl&, const QString&) override {}
    // The page sees the same answer as if the user had pressed Cancel.
    bool javaScriptConfirm(const QUrl&, const QString&) override { return false; }
    // Pages' console output is not ours to show; an error that still arrives here escaped the
    // page's handler and is only counted.
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString&, int, const QString&) override {
        if (level == ErrorMessageLevel)
            ++m_owner->m_scriptErrors;
    }

private:
    CKemHtmlView* m_owner;
};

CKemHtmlView::CKemHtmlView(QWidget* parent) : QWidget(parent) {
    QWebEngineProfile* profile = QWebEngineProfile::defaultProfile();
    InstallResScheme(profile);
    m_view = new QWebEngineView(this);
    m_page = new Page(this, profile);
    m_view->setPage(m_page);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    // A failed load never reaches OnDocumentComplete. The signal comes after construction, so the
    // virtual call lands in the derived class's override.
    QObject::connect(m_page, &QWebEnginePage::loadFinished, this, [this](bool ok) {
        if (ok)
            OnDocumentComplete(GetLocationURL());
    });
    refreshScripts();
}

CKemHtmlView::~CKemHtmlView() {
    // The page goes before the view that shows it.
    m_view->setPage(nullptr);
    // Deleted by hand because child objects are otherwise destroyed in the QObject destructor,
    // after m_bridge is gone, while the page still refers to it through its owner.
    delete m_page;
}

bool CKemHtmlView::CreateFromStatic(int staticId, QWidget* dialog) {
    QWidget* placeholder = platform::DlgItem(dialog, staticId);
    if (!placeholder)
        return false;
    // The order matters: geometry is relative to the parent, so the parent is set first, and
    // setParent hides the widget, so show must follow.
    setParent(placeholder->parentWidget());
    setGeometry(placeholder->geometry());
    placeholder->hide();
    show();
    OnInitialUpdate();
    return true;
}

void CKemHtmlView::NavigateResource(int id) {
    Navigate(ResourceUrl(id));
}

void CKemHtmlView::Navigate(const QUrl& url) {
    // Must precede the load, since the new document takes the scripts that are installed when it
    // is created.
    refreshScripts();
    m_page->load(url);
}

void CKemHtmlView::SetElementInnerHTML(const QString& elementId, const QString& html) {
    // Both values go in with a single arg call. Chained calls would replace a "%2" occurring
    // inside the first value with the second one.
    m_page->runJavaScript(QStringLiteral("(function (id, html) { var e = document.getElementById(id);"
                                         " if (e) e.innerHTML = html; })(%1, %2);")
                              .arg(jsArg(elementId), jsArg(html)));
}

void CKemHtmlView::GetElementStyle(const QString& elementId, std::function<void(bool)> done) {
    QPointer<CKemHtmlView> alive(this);
    m_page->runJavaScript(
        QStringLiteral("(function (id) { var e = document.getElementById(id); return !!(e && e.style); })(%1);")
            .arg(jsArg(elementId)),
        [alive, done = std::move(done)](const QVariant& present) {
            // The answer may arrive after the view has been destroyed; the QPointer is null by
            // then and the callback is dropped.
            if (alive && done)
                done(present.toBool());
        });
}

void CKemHtmlView::CallJScript1(const QString& function, const QString& argument,
                                std::function<void(const QVariant&)> done) {
    // The function name is spliced into the script as code rather than as a quoted literal, so
    // only dotted identifiers pass: "app.show" does, "show()" does not. On a refused name done is
    // not called at all.
    static const QRegularExpression plainName(
        QStringLiteral("^[A-Za-z_$][A-Za-z0-9_$]*(\\.[A-Za-z_$][A-Za-z0-9_$]*)*$"));
    if (!plainName.match(function).hasMatch())
        return;
    // The typeof test makes a missing function yield undefined, which reaches done as an invalid
    // QVariant, instead of raising a script error.
    const QString call =
        QStringLiteral("(function (a) { return typeof %1 === \"function\" ? %1(a) : undefined; })(%2);")
            .arg(function, jsArg(argument));
    // An empty std::function would throw when invoked, so a call without a callback takes the form
    // that ignores the result.
    if (!done) {
        m_page->runJavaScript(call);
        return;
    }
    QPointer<CKemHtmlView> alive(this);
    m_page->runJavaScript(call, [alive, done = std::move(done)](const QVariant& result) {
        if (alive)
            done(result);
    });
}

QString CKemHtmlView::GetLocationURL() const {
    const QUrl url = m_page->url();
    return url.isEmpty() ? QString() : url.toString();
}

void CKemHtmlView::AddExternal(const QString& name, ScriptBridge::Call call) {
    m_bridge.AddCall(name, std::move(call));
    refreshScripts();
}

void CKemHtmlView::SetSilenceScriptErrors(bool silence) {
    m_silence = silence;
    // Affects documents created from now on; a handler already set in the current document stays
    // there.
    refreshScripts();
}

// Sets the handlers again after the load, in case the page's own scripts replaced the injected
// one. An override has to call this version to keep that second pass.
void CKemHtmlView::OnDocumentComplete(const QString&) {
    if (!m_silence)
        return;
    InstallScriptErrorHandler();
    InstallScriptErrorHandlerInFrames();
}

void CKemHtmlView::InstallScriptErrorHandler() {
    m_page->runJavaScript(QString::fromLatin1(kSilenceSource));
}

// Touching the document of a frame from another origin throws; the catch inside the loop skips
// that frame and lets the walk go on with its siblings.
void CKemHtmlView::InstallScriptErrorHandlerInFrames() {
    m_page->runJavaScript(QString::fromLatin1(kSilenceFramesSource));
}

// Removes the old scripts by name before inserting, so repeated calls never stack duplicates. It
// needs m_page, hence its place at the end of the constructor.
void CKemHtmlView::refreshScripts() {
    QWebEngineScriptCollection& scripts = m_page->scripts();
    for (const QString& name : {kBridgeScript, kSilenceScript})
        for (const QWebEngineScript& old : scripts.find(name))
            scripts.remove(old);
    // Errors raised while a document loads come before any handler set after the load, so the
    // silencer is also placed into every document, frames included, as it is created.
    QWebEngineScript silence;
    silence.setName(kSilenceScript);
    silence.setInjectionPoint(QWebEngineScript::DocumentCreation);
    // The main world is the one the page's own scripts run in; in an isolated world window.onerror
    // would be a different variable, unseen by the page.
    silence.setWorldId(QWebEngineScript::MainWorld);
    silence.setRunsOnSubFrames(true);
    silence.setSourceCode(QString::fromLatin1(kSilenceSource));
    if (m_silence)
        scripts.insert(silence);

    QWebEngineScript bridge;
    bridge.setName(kBridgeScript);
    bridge.setInjectionPoint(QWebEngineScript::DocumentCreation);
    bridge.setWorldId(QWebEngineScript::MainWorld);
    bridge.setRunsOnSubFrames(true);
    // The source is taken from the bridge at this moment, so a call added later is missing until
    // the next refresh.
    bridge.setSourceCode(m_bridge.ShimSource());
    scripts.insert(bridge);
}
