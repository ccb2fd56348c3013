/*
 * Hosts a built-in web page as the whole face of a dialog. The first show creates the view,
 * registers the two button functions and only then loads the page, so its script finds them.
 * Either button queues the end of the dialog.
 */
#include "tools/dhtml_card.h"

#include "skin/cust_dialog.h"
#include "webview/kem_html_view.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// The template's 320 x 200 dialog units in pixels for its font (MS Shell Dlg 9: 6 x 13 base
// units).
constexpr QSize kCardSize(320 * 6 / 4, 200 * 13 / 8);

} // namespace

CDhtmlCard::CDhtmlCard(ViewContext views, QWidget* parent) : QDialog(parent), m_views(std::move(views)) {
    setWindowTitle(QStringLiteral("对话框"));
    resize(kCardSize);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

CDhtmlCard::~CDhtmlCard() = default;

bool CDhtmlCard::OnInitDialog() {
    // Each show runs this again; the existing view and its page state are kept.
    if (m_view)
        return true;
    m_view = new CKemHtmlView(m_views, this);
    m_view->SetContextMenuMode(0);
    m_view->SetMessageBoxTitle(windowTitle());
    m_view->AddExternal(QStringLiteral("ButtonOK"), [this](const QJsonArray&) { return QJsonValue(OnButtonOK()); });
    m_view->AddExternal(QStringLiteral("ButtonCancel"),
                        [this](const QJsonArray&) { return QJsonValue(OnButtonCancel()); });
    layout()->addWidget(m_view);
    m_view->NavigateResource(kPageId);
    return true;
}

int CDhtmlCard::OnButtonOK() {
    endLater(IDOK);
    return 0;
}

int CDhtmlCard::OnButtonCancel() {
    endLater(IDCANCEL);
    return 0;
}

void CDhtmlCard::endLater(int result) {
    // A zero timer fires from the event loop, after the script call has unwound. With the dialog
    // as context, it is dropped if the dialog is destroyed first.
    QTimer::singleShot(0, this, [this, result] { done(result); });
}

void CDhtmlCard::showEvent(QShowEvent* event) {
    OnInitDialog();
    QDialog::showEvent(event);
}
