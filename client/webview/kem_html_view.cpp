/*
 * Hosts a browser page that is made on demand and can be released and made again while the view
 * stays. Settings and window.external calls are stored in the view and applied to whichever page
 * exists, so they may be given before there is one. Scripts go out through run() or Browser().Run,
 * and their answers return later; loads go through load(), which defers them while a page's own
 * call is running. Voice messages asked for by the page are downloaded, converted and played here,
 * and the end of a play is reported back to the page's script.
 */
#include "webview/kem_html_view.h"

#include "core/log_file.h"
#include "core/qn_utility_folders.h"
#include "core/qn_utility_message_box.h"
#include "media/voice_msg_recorder.h"
#include "platform/atomic_file.h"
#include "platform/codepage.h"
#include "platform/http.h"
#include "platform/ui.h"
#include "webview/page_script.h"
#include "webview/res_scheme.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>
#include <QUrlQuery>
#include <QVBoxLayout>
#include <QtDebug>
#include <utility>

namespace {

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

// An argument the page left out, or one that is not a string, reads as an empty text.
QString argumentText(const QJsonArray& args, int i) {
    return i < args.size() ? args.at(i).toString() : QString();
}

} // namespace

// Passes the page's questions and events to the view it points back to. The view owns it and
// deletes the page in its destructor body, before this member goes.
class CKemHtmlView::Host : public DocHostOwner {
public:
    explicit Host(CKemHtmlView* view) : m_view(view) {}
    bool HostPrompt(const QUrl& origin, const QString& text, const QString& payload, QString* result) override {
        // Above zero while a page's call to the client runs, which makes load() ask for a deferred
        // load. It is a count because a second prompt may come in before the first has returned:
        // with 0, 1, 2, 1, 0 the end of the inner one does not clear the mark of the outer.
        ++m_view->m_promptDepth;
        const bool answered = m_view->m_bridge.HandlePrompt(origin, text, payload, result);
        --m_view->m_promptDepth;
        return answered;
    }
    QString HostMessageTitle() const override { return m_view->m_boxTitle; }
    bool HostMessageBox(const QString& text, bool confirm) override {
        return m_view->messageBox(m_view->m_boxTitle, text, confirm);
    }
    QWidget* HostWidget() override { return m_view; }
    void HostConsoleError() override { ++m_view->m_scriptErrors; }
    QWebEnginePage* HostNewWindow() override { return m_view->OnNewWindow2(); }
    QWebEnginePage* HostPlainWindow() override { return OpenPlainBrowserWindow(m_view->m_context); }
    int HostMenuMode() const override { return m_view->m_menuMode; }
    void HostOwnMenu(const QPoint& at) override { m_view->ShowOwnContextMenu(at); }
    // Keeps GetDocumentTitle from giving the old page's title during the next load; readTitle
    // fills it again.
    void HostLoadStarted() override { m_view->m_title.clear(); }
    void HostLoadFinished(bool ok) override {
        // A document is in place whatever the flag says (it is not reliable everywhere); the
        // view's own completion step waits for a load that went well.
        m_view->m_documentComplete = true;
        m_view->readTitle();
        if (ok)
            m_view->OnDocumentComplete(m_view->GetLocationURL());
    }
    // The browser's title falls back to the address; document.title is what the page says.
    void HostTitleChanged() override { m_view->readTitle(); }

private:
    CKemHtmlView* m_view;
};

// The window has no parent and deletes itself when closed, so the caller gets only the page, which
// lives no longer than its window.
QWebEnginePage* OpenPlainBrowserWindow(const ViewContext& context) {
    auto* window = new CKemHtmlView(context);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->resize(800, 600);
    window->show();
    return window->WebPage();
}

CKemHtmlView::CKemHtmlView(ViewContext context, QWidget* parent, EngineStart start,
                           std::unique_ptr<CVoiceMsgRecorder> player)
    : MessageReceiver(parent), m_context(std::move(context)), m_bridge(m_context), m_host(std::make_unique<Host>(this)),
      m_player(player ? std::move(player) : std::make_unique<CVoiceMsgRecorder>()),
      m_boxTitle(QStringLiteral("温馨提示")) {
    // The layout must exist before makeBrowserPage, which adds the browser widget to it. The calls
    // added below also come before the page, which then starts with a complete bridge script.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    AddExternal(QStringLiteral("PlayVoiceMsg"), [this](const QJsonArray& args) {
        // The page's call returns at once; queued, the work keeps the order of its calls.
        QTimer::singleShot(0, this, [this, text = argumentText(args, 0)] { playVoiceNow(text); });
        return QJsonValue();
    });
    // Queued like the play, so a play followed by a stop runs in that order. The view is the
    // timer's context, so a queued call is dropped when the view goes first.
    AddExternal(QStringLiteral("StopVoiceMsg"), [this](const QJsonArray&) {
        QTimer::singleShot(0, this, [this] { StopVoiceMsg(); });
        return QJsonValue();
    });
    if (start == EngineStart::Now)
        makeBrowserPage();
    // Set last, so that a page made just above does not call OnBrowserPageMade while a subclass's
    // part of the object does not exist yet.
    m_constructed = true;
}

// Makes the page once and does nothing when there is one. The guard for script answers is made
// anew with each page, and what was set earlier, such as keeping its own page, the added calls and
// the silence, is applied before anything loads.
void CKemHtmlView::makeBrowserPage() {
    if (m_browser.page)
        return;
    m_answers = new QObject(this);
    m_browser = Browser().MakePage(m_host.get(), this, BrowserEngine::ViewKind::Plain);
    Browser().SetKeepsOwnPage(m_browser.page, m_keepsOwnPage);
    m_browser.widget->installEventFilter(this);
    watchFocusProxy();
    layout()->addWidget(m_browser.widget);
    refreshScripts();
    if (m_constructed)
        OnBrowserPageMade();
}

// Every operation that goes through here starts the browser if the view has none yet.
QWebEnginePage* CKemHtmlView::page() {
    makeBrowserPage();
    return m_browser.page;
}

void CKemHtmlView::run(const QString& script, std::function<void(const QVariant&)> done) {
    // The page first: making it makes the guard its answers are given to.
    QWebEnginePage* target = page();
    Browser().Run(target, m_answers, script, std::move(done));
}

// Drops the page and its widget but keeps the view with its settings and added calls, which the
// next page receives. Title and completion are reset, so CallJScript answers 0 until the new page
// has completed a document.
void CKemHtmlView::ReleaseBrowserPage() {
    if (!m_browser.page)
        return;
    // The page answers its pending scripts as it goes; they were asked of it, not of the next.
    delete m_answers;
    m_answers = nullptr;
    // Forgotten first: whatever the going page sets off finds no page here.
    const BrowserPage released = std::exchange(m_browser, BrowserPage{});
    Browser().DeletePage(released);
    // DeletePage leaves the view with its parent, so the widget has to be deleted here, or it
    // would stay in the layout beside the next one.
    delete released.widget;
    m_documentComplete = false;
    m_title.clear();
    OnBrowserPageReleased();
}

QWebEngineView* CKemHtmlView::WebView() const {
    // Asking for the widget is asking for the browser: the view makes it, as it would have at once.
    const_cast<CKemHtmlView*>(this)->makeBrowserPage();
    return m_browser.view;
}

QWebEnginePage* CKemHtmlView::WebPage() const {
    return const_cast<CKemHtmlView*>(this)->page();
}

QWidget* CKemHtmlView::BrowserWidget() const {
    const_cast<CKemHtmlView*>(this)->makeBrowserPage();
    return m_browser.widget;
}

void CKemHtmlView::RunScript(const QString& script, std::function<void(const QVariant&)> done) {
    run(script, std::move(done));
}

void CKemHtmlView::Reload() {
    Browser().Reload(page());
}

QMetaObject::Connection CKemHtmlView::OnLoadFinished(QObject* context, std::function<void(bool)> done) {
    return Browser().OnLoadFinished(page(), context, std::move(done));
}

QMetaObject::Connection CKemHtmlView::OnWindowCloseRequested(QObject* context, std::function<void()> done) {
    return Browser().OnWindowCloseRequested(page(), context, std::move(done));
}

bool CKemHtmlView::messageBox(const QString& caption, const QString& text, bool confirm) {
    return m_messageBox ? m_messageBox(this, caption, text, confirm)
                        : Browser().MessageBox(this, caption, text, confirm);
}

CKemHtmlView::~CKemHtmlView() {
    // The page answers its pending scripts as it goes; the derived parts are gone by now.
    delete m_answers;
    m_answers = nullptr;
    // SetOwner may have given the player this view as its owner, so it goes while the view's
    // members and base are still there.
    m_player.reset();
    // The page goes before the view that shows it.
    if (m_browser.page)
        Browser().DeletePage(m_browser);
}

bool CKemHtmlView::CreateFromStatic(int staticId, QWidget* dialog) {
    if (!platform::TakeDlgItemPlace(this, dialog, staticId))
        return false;
    // Left to this step because a constructor could not reach a subclass's override.
    OnInitialUpdate();
    return true;
}

CKemHtmlView* CKemHtmlView::SetContextMenuMode(int mode) {
    m_menuMode = mode;
    return this;
}

// Remembered even without a page; makeBrowserPage applies it to the next one.
void CKemHtmlView::SetKeepsOwnPage(bool keep) {
    m_keepsOwnPage = keep;
    if (m_browser.page)
        Browser().SetKeepsOwnPage(m_browser.page, keep);
}

bool CKemHtmlView::NavigateResource(int id) {
    const QUrl url = ResourceUrl(id);
    if (url.isEmpty())
        return false;
    Navigate(url);
    return true;
}

void CKemHtmlView::Navigate(const QUrl& url) {
    load(url);
}

// Takes the headers as one block of lines and ignores the two unnamed arguments. Each line is cut
// at its first colon, so "X-Time: 10:30\r" becomes the name "X-Time" and the value "10:30", the
// trim removing the carriage return. Lines without a colon, or starting with one, are skipped,
// which also covers the empty piece after a final line break.
void CKemHtmlView::Navigate2(const QString& url, int, const QString&, const QByteArray& headers,
                             const QByteArray& postData) {
    QList<QPair<QByteArray, QByteArray>> fields;
    for (const QByteArray& line : headers.split('\n')) {
        const int colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        fields.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    load(QUrl(url), fields, postData);
}

void CKemHtmlView::load(const QUrl& url, const QList<QPair<QByteArray, QByteArray>>& headers,
                        const QByteArray& postData) {
    makeBrowserPage();
    // A page that existed before gets the current scripts here, ahead of the document that needs
    // them.
    refreshScripts();
    // A page's own call to us may ask for a load; the load waits until that call has returned.
    Browser().Load(m_browser.page, url, headers, postData, m_promptDepth > 0);
}

QString CKemHtmlView::GetLocationURL() const {
    // Only looks: unlike the script calls, asking for the address does not start the browser.
    if (!m_browser.page)
        return QString();
    const QUrl url = Browser().Url(m_browser.page);
    return url.isEmpty() ? QString() : url.toString();
}

QString CKemHtmlView::GetDocumentTitle() const {
    return m_title;
}

// The answer comes later, as a number; one that is no number reaches done as 0.
void CKemHtmlView::SetElementInnerHTML(const QString& elementId, const QString& html, IntDone done) {
    run(pagescript::SetInnerHTML(elementId, html), [done](const QVariant& v) {
        if (done)
            done(v.toInt());
    });
}

void CKemHtmlView::AppendElementInnerHTML(const QString& elementId, const QString& html, IntDone done) {
    run(pagescript::AppendInnerHTML(elementId, html), [done](const QVariant& v) {
        if (done)
            done(v.toInt());
    });
}

void CKemHtmlView::ScrollElementToBottom(const QString& elementId) {
    run(pagescript::ScrollToBottom(elementId), {});
}

void CKemHtmlView::GetElementStyle(const QString& elementId, std::function<void(bool)> done) {
    run(pagescript::HasStyle(elementId), [done](const QVariant& v) {
        if (done)
            done(v.toBool());
    });
}

void CKemHtmlView::SetFieldValue(const QString& elementId, const QString& value, IntDone done) {
    run(pagescript::SetFieldValue(elementId, value), [done](const QVariant& v) {
        if (done)
            done(v.toInt());
    });
}

// A null answer gives 0 and an empty text, any other 1 and its text, so an empty field still
// counts as found.
void CKemHtmlView::GetFieldValue(const QString& elementId, TextDone done) {
    run(pagescript::GetFieldValue(elementId), [done](const QVariant& v) {
        if (done)
            done(v.isNull() ? 0 : 1, v.isNull() ? QString() : v.toString());
    });
}

void CKemHtmlView::ClickElement(const QString& elementId) {
    run(pagescript::Click(elementId), {});
}

// Asks the page first and the user only if the page objects. A true answer gives done(true)
// without a box; a false one shows the question, and done gets the user's choice. The script runs
// without the guard object, so the QPointer is what tells whether the view still exists; if it is
// gone, done is not called.
void CKemHtmlView::QueryUnload(std::function<void(bool)> done) {
    QPointer<CKemHtmlView> alive(this);
    Browser().Run(page(), nullptr, pagescript::MayUnload(), [alive, done = std::move(done)](const QVariant& v) {
        if (!alive || !done)
            return;
        // A page that gives no valid answer counts as agreeing, so it cannot hold up the leaving.
        if (!v.isValid() || v.toBool()) {
            done(true);
            return;
        }
        // The page wants to be asked: the user decides.
        done(alive->messageBox(alive->m_boxTitle, QStringLiteral("离开此页面吗？"), true));
    });
}

// Before a document has completed, done gets 0 at once and no page is made for the call. Later the
// script answers with a map: {ok: 1, result: "a"} gives done(1, "a"), anything without ok 1 gives
// 0. A failure shows no box here, unlike in CDropHtmlView, so only done can notice it.
void CKemHtmlView::CallJScript(const QString& function, const QStringList& args, JsDone done) {
    if (!m_documentComplete) {
        if (done)
            done(0, QVariant());
        return;
    }
    run(pagescript::Call(function, args), [done](const QVariant& v) {
        if (!done)
            return;
        const QVariantMap answer = v.toMap();
        if (answer.value(QStringLiteral("ok")).toInt() != 1)
            done(0, QVariant());
        else
            done(1, answer.value(QStringLiteral("result")));
    });
}

void CKemHtmlView::CallJScript0(const QString& function, JsDone done) {
    CallJScript(function, {}, std::move(done));
}

void CKemHtmlView::CallJScript1(const QString& function, const QString& a1, JsDone done) {
    CallJScript(function, {a1}, std::move(done));
}

void CKemHtmlView::CallJScript2(const QString& function, const QString& a1, const QString& a2, JsDone done) {
    CallJScript(function, {a1, a2}, std::move(done));
}

void CKemHtmlView::CallJScript3(const QString& function, const QString& a1, const QString& a2, const QString& a3,
                                JsDone done) {
    CallJScript(function, {a1, a2, a3}, std::move(done));
}

// Drops the success flag: a failed call reaches done as an invalid QVariant.
void CKemHtmlView::CallJScript1(const QString& function, const QString& a1, std::function<void(const QVariant&)> done) {
    CallJScript(function, {a1}, [done = std::move(done)](int, const QVariant& result) {
        if (done)
            done(result);
    });
}

void CKemHtmlView::AddExternal(const QString& name, ScriptBridge::Call call) {
    m_bridge.AddCall(name, std::move(call));
    refreshScripts();
}

// Changes what later documents start with; a document that has already completed is not touched.
void CKemHtmlView::SetSilenceScriptErrors(bool silence) {
    m_silence = silence;
    refreshScripts();
}

void CKemHtmlView::OnDocumentComplete(const QString&) {
    if (!m_silence)
        return;
    // The page scripts carry the handler as well; setting it again after the load also replaces an
    // onerror the page assigned meanwhile.
    InstallScriptErrorHandler();
    InstallScriptErrorHandlerInFrames();
}

void CKemHtmlView::ShowOwnContextMenu(const QPoint&) {}

// The title arrives later, so m_title keeps its former value until then. No guard object is given,
// hence the QPointer check before the view is touched.
void CKemHtmlView::readTitle() {
    QPointer<CKemHtmlView> alive(this);
    Browser().Run(page(), nullptr, QStringLiteral("document.title"), [alive](const QVariant& title) {
        if (alive)
            alive->m_title = title.toString();
    });
}

// The player's notice that a play has ended or was stopped, passed on to the page's StopVoiceMsg
// function. Returns 1 for this message and 0 for others.
intptr_t CKemHtmlView::onMessage(platform::Message& message) {
    if (message.msg == WM_VOICE_PLAY_DONE) {
        CallJScript0(QStringLiteral("StopVoiceMsg"));
        return 1;
    }
    return 0;
}

// Sees the events of the browser widget and of its focus proxy. An Alt key press is shown to the
// parent first and then still goes on to the browser, whatever the parent did with it.
bool CKemHtmlView::eventFilter(QObject* watched, QEvent* event) {
    // The browser's keys arrive at its focus proxy, made with the first page: watch it too.
    if (watched == m_browser.widget && (event->type() == QEvent::ChildAdded || event->type() == QEvent::ChildPolished))
        watchFocusProxy();
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        // With Alt down the owner window sees the key first, for its own accelerators.
        if ((key->modifiers() & Qt::AltModifier) && event->type() == QEvent::KeyPress && parentWidget()) {
            // The parent gets a copy, so its accepting or ignoring the key does not alter the
            // event the browser receives.
            QKeyEvent copy(key->type(), key->key(), key->modifiers(), key->text(), key->isAutoRepeat(),
                           ushort(key->count()));
            QCoreApplication::sendEvent(parentWidget(), &copy);
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Called when the page is made and again when the browser widget gains a child, since the proxy
// may come later or change. The last one watched is remembered, so the same proxy is not set up
// twice.
void CKemHtmlView::watchFocusProxy() {
    QWidget* proxy = m_browser.widget ? m_browser.widget->focusProxy() : nullptr;
    if (proxy && proxy != m_keyTarget) {
        proxy->installEventFilter(this);
        m_keyTarget = proxy;
    }
}

void CKemHtmlView::InstallScriptErrorHandler() {
    run(ErrorHandlerSource(), {});
}

// A frame of another origin refuses access to its document; the script catches that and goes on to
// the next frame.
void CKemHtmlView::InstallScriptErrorHandlerInFrames() {
    run(QString::fromLatin1(kSilenceFramesSource), {});
}

void CKemHtmlView::refreshScripts() {
    // A page made later gets them when it is made.
    if (m_browser.page)
        Browser().SetPageScripts(m_browser.page, m_bridge.ShimSource(), m_silence);
}

void CKemHtmlView::PlayVoiceMsg(const QString& text) {
    playVoiceNow(text);
}

void CKemHtmlView::StopVoiceMsg(const QString&) {
    // A play that runs tells the page itself once it is stopped (WM_VOICE_PLAY_DONE).
    const bool playing = m_player->Player().IsPlaying();
    // The state had to be read before this call: asked afterwards, the player could already be
    // idle, and the page would be told twice.
    m_player->StopPlaying();
    if (!playing)
        CallJScript0(QStringLiteral("StopVoiceMsg"));
}

// Expects "id|name", with anything after a second bar ignored: "17|a.amr|x" gives id "17" and name
// "a.amr", stored as Record/a.amr and played as Record/a.wav. Without a bar the name is empty and
// is refused by the pattern below.
void CKemHtmlView::playVoiceNow(const QString& text) {
    const int bar = text.indexOf(QLatin1Char('|'));
    const QString id = bar < 0 ? QString() : text.left(bar);
    const QString rest = bar < 0 ? QString() : text.mid(bar + 1);
    const QString name = rest.section(QLatin1Char('|'), 0, 0);
    // The name becomes a file in the Record folder and, with ".wav" for ".amr", the file played:
    // only a plain name ending in ".amr" keeps both inside the folder and apart.
    static const QRegularExpression plainAmr(QStringLiteral("^[^/\\\\]+\\.amr$"));
    if (!plainAmr.match(name).hasMatch() || name.startsWith(QLatin1String(".."))) {
        m_context.Log(QStringLiteral("voice message: refused file name \"%1\"").arg(name));
        return;
    }
    const QString folder = CQNUtility::GetDataFolder() + QStringLiteral("Record");
    QDir().mkpath(folder);
    const QString amrPath = folder + QLatin1Char('/') + name;
    const QString wavPath =
        folder + QLatin1Char('/') + QString(name).replace(QLatin1String(".amr"), QLatin1String(".wav"));

    // A WAV file already in the folder is played as it is, without asking the server.
    if (!QFileInfo::exists(wavPath)) {
        QString server = m_context.ServerOrigin().toString();
        // The path added below begins with a slash, so those at the end of the origin are cut off
        // first.
        while (server.endsWith(QLatin1Char('/')))
            server.chop(1);
        // Encoding keeps a space or an ampersand inside its own parameter: "a b.amr" becomes
        // "a%20b.amr". Both values go in with a single arg call, because with two calls a "%2F" in
        // the encoded id would be taken for the marker %2.
        const QString url = server + QStringLiteral("/vantrel/im/down.php?ATTACHMENT_ID=%1&ATTACHMENT_NAME=%2")
                                         .arg(QString::fromLatin1(QUrl::toPercentEncoding(id)),
                                              QString::fromLatin1(QUrl::toPercentEncoding(name)));
        // Without a server origin only the path is left, and there is no host to ask.
        if (QUrl(url).host().isEmpty())
            return;
        const platform::http::Response reply = platform::http::get(url);
        if (!reply.ok()) {
            m_context.Log(QStringLiteral("voice message: download failed: %1").arg(reply.errorText));
            return;
        }
        // The type must match exactly apart from case and outer spaces; with any other, the body
        // is shown as text and nothing is stored.
        if (reply.contentType.trimmed().toLower() != "application/octet-stream") {
            // The server's explanation; nothing arrived to be played.
            CQNUtility::ShowMessageBox(platform::fromAnsi(reply.body), this, 1);
            return;
        }
        QString error;
        if (!platform::writeFileAtomically(amrPath, reply.body, 0666, &error)) {
            m_context.Log(QStringLiteral("voice message: cannot store %1: %2").arg(amrPath, error));
            return;
        }
        m_player->ConvertAmrToWav(amrPath, wavPath);
    }
    // Path and owner are set before the play starts, so that its end is reported to onMessage of
    // this view.
    m_player->SetPlayPath(wavPath);
    m_player->SetOwner(this);
    m_player->PlayWave();
}
