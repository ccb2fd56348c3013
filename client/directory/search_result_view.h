#pragma once

// The browser view of the search result popup: the result page, its "DISPLAY" element that
// each search fills, and window.external.OpenUser for a picked line.

#include "webview/web_html_view.h"

#include <QString>

class CSearchResultView : public CWebHtmlView {
public:
    static constexpr int kResultPage = 737;

    explicit CSearchResultView(ViewContext context, QWidget* parent = nullptr);

    // Shows the result list; kept and shown once the page is there when it is not yet.
    void ShowResultHtml(const QString& html);
    // Starts loading the result page unless it was asked for already: the search box was opened
    // and results are to come.
    void LoadResultPage();
    // True once the page with its "DISPLAY" element has loaded.
    bool IsDisplayReady() const { return m_displayReady; }

protected:
    void OnInitialUpdate() override;
    void OnDocumentComplete(const QString& url) override;
    // The next result list asks for the page again.
    void OnBrowserPageReleased() override;

private:
    void applyResultHtml();
    void requestPage();

    bool m_displayReady = false;
    bool m_pageRequested = false;
    bool m_haveResult = false;
    QString m_resultHtml;
};
