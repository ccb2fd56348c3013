#pragma once

// The page of the top function menu: an OA menu page that gets the user's recently used
// functions once it has loaded.

#include "webview/web_html_view.h"

#include <QString>

class CTopMenuView : public CWebHtmlView {
public:
    explicit CTopMenuView(ViewContext context, QWidget* parent = nullptr);

    void SetRecentFuncs(const QString& text);
    QString RecentFuncs() const { return m_recentFuncs; }
    int PageCounter() const { return m_pageCounter; }

protected:
    void OnInitialUpdate() override;
    void OnDocumentComplete(const QString& url) override;

private:
    QString m_recentFuncs;
    int m_pageCounter = 0;
};
