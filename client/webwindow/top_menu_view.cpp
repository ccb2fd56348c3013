#include "webwindow/top_menu_view.h"

CTopMenuView::CTopMenuView(ViewContext context, QWidget* parent) : CWebHtmlView(std::move(context), parent) {}

void CTopMenuView::OnInitialUpdate() {
    SetContextMenuMode(0);
    CWebHtmlView::OnInitialUpdate();
}

void CTopMenuView::SetRecentFuncs(const QString& text) {
    m_recentFuncs = text;
    CallJScript1(QStringLiteral("set_recent_funcs"), text);
}

void CTopMenuView::OnDocumentComplete(const QString& url) {
    // The placeholder completes first, then the menu page: every second page is the menu's.
    if (!url.isEmpty() && ++m_pageCounter == 2) {
        m_pageCounter = 0;
        CallJScript1(QStringLiteral("set_recent_funcs"), m_recentFuncs);
    }
    // Not the web view's own steps: this pop-up has no title and no page-loaded notice.
    CKemHtmlView::OnDocumentComplete(url);
}
