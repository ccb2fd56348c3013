#pragma once

// The browser view of the OA pages and of the program's own pages: window.external.OA_SMS and
// OA_MSG, whose commands other parts of the client add.

#include "shell/kem_html_view.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QString>
#include <functional>
#include <map>

class QObject;

// What the browser views need of the main window; the main window sets itself, tests record.
class BrowserMainWindow {
public:
    virtual ~BrowserMainWindow() = default;
    // Where WM_OPEN_USER and WM_HIDE_SEARCH are sent.
    virtual QObject* MessageTarget() = 0;
    virtual void HideSearchResult() = 0;
};
void SetBrowserMainWindow(BrowserMainWindow* window);
BrowserMainWindow* GetBrowserMainWindow();

class CWebHtmlView : public CKemHtmlView {
public:
    // A command receives all texts of the call in order.
    using Command = std::function<QJsonValue(const QJsonArray& args)>;
    static constexpr int kDefaultPage = 542;

    explicit CWebHtmlView(QWidget* parent = nullptr);

    // Commands of OA_SMS (its third argument) and of OA_MSG (its first argument).
    void AddSmsCommand(const QString& command, Command handler) { m_smsCommands[command] = std::move(handler); }
    void AddMsgCommand(const QString& command, Command handler) { m_msgCommands[command] = std::move(handler); }

    QString GetLastCompletedUrl() const { return m_url; }

protected:
    void OnInitialUpdate() override;
    void OnDocumentComplete(const QString& url) override;

private:
    std::map<QString, Command> m_smsCommands;
    std::map<QString, Command> m_msgCommands;
    QString m_url;
};
