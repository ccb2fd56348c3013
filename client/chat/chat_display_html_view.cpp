#include "chat/chat_display_html_view.h"

#include "chat/chat.h"

CChatDisplayHtmlView::CChatDisplayHtmlView(QWidget* parent) : CKemHtmlView(parent) {}

void CChatDisplayHtmlView::OnInitialUpdate() {
    SetContextMenuMode(2);
    NavigateResource(199);
}

void CChatDisplayHtmlView::OnDocumentComplete(const QString& url) {
    CKemHtmlView::OnDocumentComplete(url);
    if (m_onLoaded)
        m_onLoaded();
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        if (auto* chat = dynamic_cast<CChat*>(w)) {
            platform::sendMessage(chat, WM_CHAT_FLUSH_PENDING, 0);
            break;
        }
    }
}
