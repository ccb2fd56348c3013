#include "chat/chat_display.h"

#include "chat/chat_display_html_view.h"
#include "platform/ui.h"

#include <QLabel>

CChatDisplay::CChatDisplay(QWidget* parent) : CCustChildDialog(kTemplateId, parent) {
    SetMargins(1, 1, 0, 0);
}

CChatDisplay::~CChatDisplay() = default;

bool CChatDisplay::OnInitDialog() {
    CCustChildDialog::OnInitDialog();
    auto* place = new QLabel(this);
    place->setGeometry(20, 60, 232, 68);
    platform::SetDlgItemId(place, kViewPlaceId);
    m_view = new CChatDisplayHtmlView(this);
    m_view->m_onLoaded = [this] { onPageLoaded(); };
    m_view->CreateFromStatic(kViewPlaceId, this);
    m_hostedChild = m_view;
    FitHostedChild();
    return true;
}

void CChatDisplay::onPageLoaded() {
    m_loaded = true;
    if (m_waiting.isEmpty())
        return;
    const QString all = m_waiting.join(QString());
    m_waiting.clear();
    AppendToDisplay(all);
}

void CChatDisplay::ReloadPage() {
    m_loaded = false;
    m_waiting.clear();
    if (m_view)
        m_view->NavigateResource(199);
}

void CChatDisplay::AppendToDisplay(const QString& html) {
    if (!m_view || !m_loaded) {
        m_waiting << html;
        return;
    }
    // Added where it belongs rather than rewriting the page: the blocks shown so far keep their
    // state and the page does not parse every message again.
    m_view->AppendElementInnerHTML(QStringLiteral("DISPLAY"), html);
    m_view->ScrollElementToBottom(QStringLiteral("DISPLAY"));
}

void CChatDisplay::ShowNotice(const QString& text) {
    if (m_view)
        m_view->CallJScript1(QStringLiteral("showMsg"), text);
}

void CChatDisplay::SetImageSource(const QString& elementId, const QString& source) {
    if (m_view)
        m_view->CallJScript2(QStringLiteral("LoadImageSrc"), elementId, source);
}
