/*
 * Routes calls from a page's script to handlers kept in two maps, and reports a completed page
 * load to the surrounding widgets. Both externals pass the whole argument array to the handler
 * they find; a name without a handler yields a null QJsonValue. The main window is reached through
 * one global pointer, which is null until set.
 */
#include "shell/web_html_view.h"

#include "platform/messages.h"
#include "shell/shell_messages.h"

#include <QWebEnginePage>
#include <QWebEngineView>

namespace {

BrowserMainWindow* g_mainWindow = nullptr;

} // namespace

void SetBrowserMainWindow(BrowserMainWindow* window) {
    g_mainWindow = window;
}

BrowserMainWindow* GetBrowserMainWindow() {
    return g_mainWindow;
}

CWebHtmlView::CWebHtmlView(QWidget* parent) : CKemHtmlView(parent) {
    AddSmsCommand(QStringLiteral("reset_hide_search"), [](const QJsonArray&) {
        if (BrowserMainWindow* main = GetBrowserMainWindow()) {
            main->HideSearchResult();
            platform::sendMessage(main->MessageTarget(), WM_HIDE_SEARCH);
        }
        return QJsonValue();
    });
    AddExternal(QStringLiteral("OA_SMS"), [this](const QJsonArray& args) {
        // QJsonArray::at past the end gives an undefined value and toString() then an empty text,
        // so a call with under three arguments just looks up the empty name.
        const auto it = m_smsCommands.find(args.at(2).toString());
        return it == m_smsCommands.end() ? QJsonValue() : it->second(args);
    });
    AddExternal(QStringLiteral("OA_MSG"), [this](const QJsonArray& args) {
        const auto it = m_msgCommands.find(args.at(0).toString());
        return it == m_msgCommands.end() ? QJsonValue() : it->second(args);
    });
}

void CWebHtmlView::OnInitialUpdate() {
    NavigateResource(kDefaultPage);
}

void CWebHtmlView::OnDocumentComplete(const QString& url) {
    CKemHtmlView::OnDocumentComplete(url);
    platform::sendMessage(parentWidget(), WM_VIEW_DOCUMENT_COMPLETE);
    m_url = url;
    const QString title = WebView()->page()->title();
    QWidget* parent = parentWidget();
    if (!title.isEmpty() && parent && parent->parentWidget())
        platform::postMessage(parent->parentWidget(), WM_VIEW_TITLE, 0, 0, platform::makePayload(title));
}
