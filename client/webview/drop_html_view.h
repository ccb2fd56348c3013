#pragma once

// The browser view of the client's own pages that the user types into (message and note
// editors). Apart from the browser view base: the pages' window.external calls are what a
// subclass adds, it reports a page function that is missing in a box, and whatever is dragged
// onto it reaches the browser first and then the view's own drag handlers, whose answer stands.
// The browser engine stays behind this header, in its own library (see browser_engine.h).

#include "webview/browser_engine.h"
#include "webview/script_bridge.h"

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QWidget>
#include <functional>

class QWebEngineView;
class QWebEnginePage;
class QUrl;
class QPoint;
class QDragEnterEvent;
class QDragMoveEvent;
class QDragLeaveEvent;
class QDropEvent;

class CDropHtmlView : public QWidget {
public:
    // The editors' paste menu for a clipboard with text and a picture.
    static constexpr int kPastePlainText = 2001, kPastePicture = 2002, kPasteBoth = 2003;

    using JsDone = std::function<void(int ok, const QVariant& result)>;
    using TextDone = std::function<void(int ok, const QString& text)>;
    using IntDone = std::function<void(int ok)>;

    // The code a call to a function the page does not define fails with.
    static constexpr unsigned kUnknownName = 0x80020006u;

    // The view logs and finds the OA server through `context`, which the windows its pages open
    // get too.
    explicit CDropHtmlView(ViewContext context, QWidget* parent = nullptr);
    ~CDropHtmlView() override;

    // The view's boxes: the page's alerts and confirms and the view's own failure box. Empty:
    // the standard box.
    void SetPageMessageBox(PageMessageBox box) { m_messageBox = std::move(box); }

    // Takes the place, size and id of the static control with that id in the dialog (which it
    // hides), then runs the initial update. False when the dialog has no such control.
    bool CreateFromStatic(int staticId, QWidget* dialog);
    // 0 no menu; 1 (and any other value) the browser's; 2 the browser's on a selection or an
    // editable field only; 3 the browser's on a selection, else ShowOwnContextMenu.
    CDropHtmlView* SetContextMenuMode(int mode);
    // What the view was made with.
    const ViewContext& Views() const { return m_context; }

    // The view keeps the built-in page it loads: links and new windows of the page open
    // elsewhere (see CDocHostSite::SetKeepsOwnPage). For views that show outside text.
    void SetKeepsOwnPage(bool keep);

    bool NavigateResource(int id);
    void Navigate(const QUrl& url);

    // Element operations find the first element with the id, else the first with that name.
    void GetElementStyle(const QString& elementId, std::function<void(bool present)> done);
    void FocusElement(const QString& elementId);
    void GetElementInnerHTML(const QString& elementId, TextDone done);
    void SetFieldValue(const QString& elementId, const QString& value, IntDone done = {});
    void GetFieldValue(const QString& elementId, TextDone done);

    // 0 before any page completed; 0 and a box when the page lacks the name.
    void CallJScript(const QString& function, const QStringList& args, JsDone done = {});
    void CallJScript0(const QString& function, JsDone done = {});
    void CallJScript1(const QString& function, const QString& a1, JsDone done = {});
    void CallJScript2(const QString& function, const QString& a1, const QString& a2, JsDone done = {});
    static QString GetErrorText(unsigned code);

    // Adds window.external.<name> for the pages loaded afterwards.
    void AddExternal(const QString& name, ScriptBridge::Call call);

    QWebEngineView* WebView() const;
    // The browser widget, for event filters and widget settings.
    QWidget* BrowserWidget() const { return m_browser.widget; }
    bool HasCompletedDocument() const { return m_documentComplete; }

protected:
    // Shows the paste menu (plain text checked) and gives the chosen id, 0 when dismissed.
    int ChooseMixedPasteMenu();
    virtual void OnInitialUpdate() {}
    virtual void OnDocumentComplete(const QString&) {}
    // Mode 3's menu away from a selection; the base shows none.
    virtual void ShowOwnContextMenu(const QPoint& globalPos);
    // Called after the browser had the event; what these accept, refuse or set as the action is
    // the answer. The base keeps the browser's answer.
    virtual void OnDragEnter(QDragEnterEvent* event);
    virtual void OnDragOver(QDragMoveEvent* event);
    virtual void OnDragLeave(QDragLeaveEvent* event);
    virtual void OnDrop(QDropEvent* event);

private:
    bool messageBox(const QString& caption, const QString& text, bool confirm);
    class Host;
    void refreshScripts();

    ViewContext m_context;
    ScriptBridge m_bridge;
    PageMessageBox m_messageBox;
    Host* m_host = nullptr;
    BrowserPage m_browser;
    int m_menuMode = 1;
    bool m_documentComplete = false;
    // Page answers reach the view only while this lives; it goes first when the view goes.
    QObject* m_answers = new QObject;
};
