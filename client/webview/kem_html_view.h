#pragma once

// The browser view of the OA server's pages and of the program's own pages: their calls to us
// through window.external, our calls into them with JSON-encoded arguments (results by
// callback), element and form-field operations, its context-menu policy, the pages' message
// boxes under the view's own caption, and voice messages played for the page. The browser
// engine stays behind this header, in its own library (see browser_engine.h).

#include "media/voice_msg_recorder.h"
#include "platform/messages.h"
#include "webview/browser_engine.h"
#include "webview/script_bridge.h"

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QWidget>
#include <functional>
#include <memory>

class QWebEngineView;
class QWebEnginePage;
class QUrl;
class QPoint;

// A plain browser window of the client, made with `context`, for a page that opens one; its page.
QWebEnginePage* OpenPlainBrowserWindow(const ViewContext& context);

class CKemHtmlView : public platform::MessageReceiver<QWidget> {
public:
    // ok is 1 when the call was made (and result is its value), 0 when it could not be.
    using JsDone = std::function<void(int ok, const QVariant& result)>;
    using TextDone = std::function<void(int ok, const QString& text)>;
    using IntDone = std::function<void(int ok)>;

    // When the view makes its browser page: at once, or when it is first asked to load, to run a
    // script or for its browser widget. A view that may wait long for its first page (the main
    // panel behind the login form) starts no engine, profile or helper process until then.
    enum class EngineStart { Now, OnFirstUse };

    // The view logs and finds the OA server through `context`, which the windows its pages open
    // get too. It plays a page's voice messages with `player`; without one, with the program's
    // own recorder.
    explicit CKemHtmlView(ViewContext context, QWidget* parent = nullptr, EngineStart start = EngineStart::Now,
                          std::unique_ptr<CVoiceMsgRecorder> player = {});
    ~CKemHtmlView() override;

    // Takes the place and size of the static control with that id in the dialog (which it
    // hides) and its id, then runs the initial update. False when the dialog has no such control.
    bool CreateFromStatic(int staticId, QWidget* dialog);
    // 0 no menu; 1 (and any other value) the browser's; 2 the browser's on a selection or an
    // editable field only; 3 the browser's on a selection, else the view's own.
    CKemHtmlView* SetContextMenuMode(int mode);
    int GetContextMenuMode() const { return m_menuMode; }
    void SetMessageBoxTitle(const QString& title) { m_boxTitle = title; }
    QString GetMessageBoxTitle() const { return m_boxTitle; }
    // The view's boxes: the page's alerts and confirms and the question before leaving a page
    // that asks for it. Empty: the standard box.
    void SetPageMessageBox(PageMessageBox box) { m_messageBox = std::move(box); }

    // The view keeps the built-in page it loads: links and new windows of the page open
    // elsewhere (see CDocHostSite::SetKeepsOwnPage). For views that show outside text.
    void SetKeepsOwnPage(bool keep);

    bool NavigateResource(int id);
    void Navigate(const QUrl& url);
    // headers: "Name: value" lines; with post data the request is a POST of exactly those bytes.
    void Navigate2(const QString& url, int flags = 0, const QString& targetFrame = {}, const QByteArray& headers = {},
                   const QByteArray& postData = {});
    QString GetLocationURL() const;
    QString GetDocumentTitle() const;

    // Element operations find the first element with the id, else the first with that name.
    // The texts are the caller's HTML, put in as they are.
    void SetElementInnerHTML(const QString& elementId, const QString& html, IntDone done = {});
    // Inserts at the end of the element, leaving what it shows in place.
    void AppendElementInnerHTML(const QString& elementId, const QString& html, IntDone done = {});
    void ScrollElementToBottom(const QString& elementId);
    // Answers whether the page has the element (and so its style object).
    void GetElementStyle(const QString& elementId, std::function<void(bool present)> done);
    void SetFieldValue(const QString& elementId, const QString& value, IntDone done = {});
    void GetFieldValue(const QString& elementId, TextDone done);
    // By id: the enclosing form's target becomes "_self" before the click; by name: as it is.
    virtual void ClickElement(const QString& elementId);
    // Whether the page may be left; a page that objects asks the user.
    virtual void QueryUnload(std::function<void(bool)> done);

    // Calls a page function; 0 before any page completed and when the page lacks the name.
    void CallJScript(const QString& function, const QStringList& args, JsDone done = {});
    void CallJScript0(const QString& function, JsDone done = {});
    void CallJScript1(const QString& function, const QString& a1, JsDone done = {});
    void CallJScript2(const QString& function, const QString& a1, const QString& a2, JsDone done = {});
    void CallJScript3(const QString& function, const QString& a1, const QString& a2, const QString& a3,
                      JsDone done = {});
    void CallJScript1(const QString& function, const QString& a1, std::function<void(const QVariant&)> done);

    // Adds window.external.<name> for the pages loaded afterwards.
    void AddExternal(const QString& name, ScriptBridge::Call call);

    // window.external.PlayVoiceMsg("id|name|ms") and StopVoiceMsg.
    void PlayVoiceMsg(const QString& text);
    void StopVoiceMsg(const QString& ignored = {});
    CVoiceMsgRecorder& VoicePlayer() { return *m_player; }

    // On by default; a view that must see its pages' errors turns it off before loading.
    void SetSilenceScriptErrors(bool silence);

    // Lets go of the browser page and its widget: their pictures, the engine's part of the page
    // and the renderer process behind it. The view is then as one that waits for its first use
    // and makes a new page when next asked; the answers of scripts still under way reach nobody.
    // Never from within a call of the view's own page.
    void ReleaseBrowserPage();

    // Make the browser page first when the view has none yet.
    QWebEngineView* WebView() const;
    QWebEnginePage* WebPage() const;
    // The browser widget, for event filters and widget settings.
    QWidget* BrowserWidget() const;
    bool HasBrowserPage() const { return m_browser.page != nullptr; }
    // Runs a script in the page; its answer reaches `done` while the view and that page live.
    void RunScript(const QString& script, std::function<void(const QVariant&)> done = {});
    void Reload();
    // Every finished load, for `context`'s life or until the connection is broken.
    QMetaObject::Connection OnLoadFinished(QObject* context, std::function<void(bool ok)> done);
    // The page's window.close().
    QMetaObject::Connection OnWindowCloseRequested(QObject* context, std::function<void()> done);
    // Script errors that reached the view although the pages' handlers should have swallowed
    // them.
    int ScriptErrorsSeen() const { return m_scriptErrors; }
    bool HasCompletedDocument() const { return m_documentComplete; }

protected:
    virtual void OnInitialUpdate() {}
    // The browser page of a view that waited for its first use was just made. A view made with
    // its page at once is not told: its constructor sees the page there.
    virtual void OnBrowserPageMade() {}
    // ReleaseBrowserPage let the page go.
    virtual void OnBrowserPageReleased() {}
    // A load finished with success.
    virtual void OnDocumentComplete(const QString& url);
    // The page a link or script that wants a new window opens in; null (the base) gives a plain
    // browser window of the client.
    virtual QWebEnginePage* OnNewWindow2() { return nullptr; }
    // Mode 3's menu away from a selection; the base shows none.
    virtual void ShowOwnContextMenu(const QPoint& globalPos);
    intptr_t onMessage(platform::Message& message) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    // Swallow script errors of the main document, and of every frame within it at any depth.
    void InstallScriptErrorHandler();
    void InstallScriptErrorHandlerInFrames();

    ScriptBridge& Bridge() { return m_bridge; }

public:
    // What the view was made with; what it makes or opens is made with the same.
    const ViewContext& Views() const { return m_context; }

private:
    bool messageBox(const QString& caption, const QString& text, bool confirm);
    class Host;
    // The view's page, made (with its browser widget) when there is none yet.
    QWebEnginePage* page();
    void makeBrowserPage();
    // Runs a script in the page (made first when there is none); its answer reaches `done` only
    // while that page lives here.
    void run(const QString& script, std::function<void(const QVariant&)> done);
    void refreshScripts();
    void playVoiceNow(const QString& text);
    void load(const QUrl& url, const QList<QPair<QByteArray, QByteArray>>& headers = {},
              const QByteArray& postData = {});
    void readTitle();
    void watchFocusProxy();

    ViewContext m_context;
    ScriptBridge m_bridge;
    std::unique_ptr<Host> m_host;
    BrowserPage m_browser;
    // The guard of the page's script answers: made with each page, deleted as it goes.
    QObject* m_answers = nullptr;
    std::unique_ptr<CVoiceMsgRecorder> m_player;
    QString m_boxTitle;
    PageMessageBox m_messageBox;
    QString m_title;
    QPointer<QWidget> m_keyTarget;
    int m_menuMode = 1;
    int m_scriptErrors = 0;
    int m_promptDepth = 0;
    bool m_silence = true;
    bool m_documentComplete = false;
    bool m_keepsOwnPage = false;
    bool m_constructed = false;
};
