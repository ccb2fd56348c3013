#pragma once

// The browser view of a conversation's display page. Once its page has loaded it tells the
// chat window (message 2024, wParam 0), which then shows what waited for it.

#include "shell/kem_html_view.h"

#include <functional>

class CChatDisplayHtmlView : public CKemHtmlView {
public:
    explicit CChatDisplayHtmlView(QWidget* parent = nullptr);

    // Called when a page has loaded, before the chat window is told.
    std::function<void()> m_onLoaded;

protected:
    void OnInitialUpdate() override;
    void OnDocumentComplete(const QString& url) override;
};
