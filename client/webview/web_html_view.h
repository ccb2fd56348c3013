#pragma once

// The browser view of the OA pages and of the program's own pages: window.external.OA_SMS and
// OA_MSG, whose commands other parts of the client add. The built-in commands let a page drive
// the window around it (the view's grandparent), open web windows and hand messages to the main
// window.

#include "webview/kem_html_view.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>

class QObject;
class CVantrelView;

// What the browser views need of the main window; the main window sets itself, tests record.
class BrowserMainWindow {
public:
    virtual ~BrowserMainWindow() = default;
    // Where WM_OPEN_USER and WM_HIDE_SEARCH are sent.
    virtual QObject* MessageTarget() = 0;
    virtual void HideSearchResult() = 0;
    // The main panel, whose page the web views' "click_menu" and "vantrel_search_more" call.
    virtual CVantrelView* MainPanel() { return nullptr; }
    // Calls a function of the main panel's page object "vantrel_js": the name, then its
    // arguments. Nothing happens without a main panel.
    virtual void CallMainPanel(const QStringList& call) = 0;
};
void SetBrowserMainWindow(BrowserMainWindow* window);
BrowserMainWindow* GetBrowserMainWindow();

// The text the navigation window's share toolbar keeps for a page to forward ("FW_CONTENT").
QString& WebForwardText();

class CWebHtmlView : public CKemHtmlView {
public:
    // A command receives all texts of the call in order.
    using Command = std::function<QJsonValue(const QJsonArray& args)>;
    static constexpr int kDefaultPage = 542;

    explicit CWebHtmlView(ViewContext context, QWidget* parent = nullptr, EngineStart start = EngineStart::Now);

    // Commands of OA_SMS (its third argument) and of OA_MSG (its first argument).
    void AddSmsCommand(const QString& command, Command handler) { m_smsCommands[command] = std::move(handler); }
    void AddMsgCommand(const QString& command, Command handler) { m_msgCommands[command] = std::move(handler); }

    QString GetLastCompletedUrl() const { return m_url; }

    // "OPEN_URL": a navigation web window for the link, sized by the size text.
    void OpenUrl(const QString& link, const QString& sizeText);

protected:
    void OnInitialUpdate() override;
    void OnDocumentComplete(const QString& url) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void OnBrowserPageMade() override;

private:
    void addBuiltInCommands();
    void watchPage();
    QWidget* grandparent() const;
    void closeGrandparent();
    void postTitle(const QString& title);

    std::map<QString, Command> m_smsCommands;
    std::map<QString, Command> m_msgCommands;
    QString m_url;
};
