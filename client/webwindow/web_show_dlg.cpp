/*
 * Hosts a web view inside a panel: OnInitDialog lays a placeholder label one pixel inside the
 * panel and creates the view from it, and later resizes fit the view to the margins again.
 */
#include "webwindow/web_show_dlg.h"

#include "platform/ui.h"
#include "webview/web_html_view.h"

#include <QLabel>

CWebShowDlg::CWebShowDlg(ViewContext views, QWidget* parent)
    : CCustChildDialog(kTemplateId, parent), m_views(std::move(views)) {
    SetMargins(1, 1, 1, 1);
}

CWebShowDlg::~CWebShowDlg() = default;

bool CWebShowDlg::OnInitDialog() {
    CCustChildDialog::OnInitDialog();
    auto* place = new QLabel(this);
    place->setGeometry(rect().adjusted(1, 1, -1, -1));
    platform::SetDlgItemId(place, kViewPlaceId);
    m_view = new CWebHtmlView(m_views, this);
    m_view->CreateFromStatic(kViewPlaceId, this);
    m_hostedChild = m_view;
    return true;
}

void CWebShowDlg::FitHostedChild() {
    const QRect inside = rect().adjusted(m_marginLeft, m_marginTop, -m_marginRight, -m_marginBottom);
    if (m_hostedChild && m_hostedChild->geometry() != inside)
        m_hostedChild->setGeometry(inside);
}

void CWebShowDlg::Navigate(const QString& url) {
    // The view exists from OnInitDialog on; a url given earlier is dropped, not kept for later.
    if (m_view)
        m_view->Navigate2(url);
}

void CWebShowDlg::resizeEvent(QResizeEvent* event) {
    CCustChildDialog::resizeEvent(event);
    FitHostedChild();
}
