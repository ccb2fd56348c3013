#pragma once

// The browser view every window of the client embeds: the program's own pages by resource id,
// calls into a page's script with JSON-encoded arguments, and the window.external calls the
// page may make back. The browser engine stays behind this header.

#include "shell/script_bridge.h"

#include <QString>
#include <QVariant>
#include <QWidget>
#include <functional>

class QWebEngineView;
class QUrl;

class CKemHtmlView : public QWidget {
public:
    explicit CKemHtmlView(QWidget* parent = nullptr);
    ~CKemHtmlView() override;

    // Takes the place and size of the static control with that id in the dialog (which it
    // hides), then runs the initial update. False when the dialog has no such control.
    bool CreateFromStatic(int staticId, QWidget* dialog);

    void NavigateResource(int id);
    void Navigate(const QUrl& url);
    // Nothing when the page has no element with that id.
    void SetElementInnerHTML(const QString& elementId, const QString& html);
    // Answers whether the page has the element (and so its style object).
    void GetElementStyle(const QString& elementId, std::function<void(bool present)> done);
    // Calls the page function with one text argument; `done` receives its result. A function
    // name that is not a plain script name is not called.
    void CallJScript1(const QString& function, const QString& argument, std::function<void(const QVariant&)> done = {});
    QString GetLocationURL() const;

    // Adds window.external.<name> for the pages loaded afterwards.
    void AddExternal(const QString& name, ScriptBridge::Call call);

    // On by default; a view that must see its pages' errors turns it off before loading.
    void SetSilenceScriptErrors(bool silence);

    QWebEngineView* WebView() const { return m_view; }
    // Script errors that reached the view although the pages' handlers should have swallowed
    // them.
    int ScriptErrorsSeen() const { return m_scriptErrors; }

protected:
    virtual void OnInitialUpdate() {}
    // A load finished with success.
    virtual void OnDocumentComplete(const QString& url);

    // Swallow script errors of the main document, and of every frame within it at any depth.
    void InstallScriptErrorHandler();
    void InstallScriptErrorHandlerInFrames();

    ScriptBridge& Bridge() { return m_bridge; }

private:
    class Page;
    void refreshScripts();

    ScriptBridge m_bridge;
    QWebEngineView* m_view = nullptr;
    Page* m_page = nullptr;
    int m_scriptErrors = 0;
    bool m_silence = true;
};
