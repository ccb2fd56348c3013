/*
 * Shows a web menu page inside a bubble-shaped window whose size comes from a background picture.
 * OnInitDialog loads the picture, creates the view, then cuts the window region and moves the
 * window to its anchor; a later resize refits the view and cuts the region again. SetAnchor only
 * stores a point, so UpdatePosition must follow it before the window moves. Losing activation
 * hides the window without destroying it, so the view and its page stay for the next showing.
 */
#include "webwindow/top_menu_dlg.h"

#include "platform/ui.h"
#include "webwindow/top_menu_view.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPolygon>

CTopMenuDlg::CTopMenuDlg(ViewContext views, QWidget* parent)
    : CCustChildDialog(kTemplateId, parent), m_views(std::move(views)) {
    setWindowFlag(Qt::Tool, true);
}

CTopMenuDlg::~CTopMenuDlg() = default;

bool CTopMenuDlg::OnInitDialog() {
    CCustChildDialog::OnInitDialog();
    LoadPngResource(kBackgroundId, QStringLiteral("PNG"), m_background);
    if (!m_background.isNull())
        resize(m_background.size());
    // CreateFromStatic gets only the id of the place, so this label must exist and carry that id
    // before the view is created.
    auto* place = new QLabel(this);
    place->setGeometry(rect());
    platform::SetDlgItemId(place, kViewPlaceId);
    m_view = new CTopMenuView(m_views, this);
    m_view->CreateFromStatic(kViewPlaceId, this);
    m_hostedChild = m_view;
    FitHostedChild();
    ApplyWindowRegion(nullptr);
    UpdatePosition();
    return true;
}

// The anchor fixes the right edge: with anchor (1000, 50) and a picture 300 wide, the window
// starts at x = 700, y = 50.
void CTopMenuDlg::UpdatePosition() {
    const QSize size = m_background.isNull() ? this->size() : m_background.size();
    setGeometry(QRect(QPoint(m_anchor.x() - size.width(), m_anchor.y()), size));
}

void CTopMenuDlg::FitHostedChild() {
    const QRect inside = rect().adjusted(23, 23, -34, -27);
    // The null test covers the resize in OnInitDialog, which comes before the view exists. A 300 x
    // 400 window leaves the view 243 x 350 at (23, 23).
    if (m_hostedChild && m_hostedChild->geometry() != inside)
        m_hostedChild->setGeometry(inside);
}

QRegion CTopMenuDlg::BubbleRegion(const QRect& client) {
    // Right and bottom as the exclusive edges of the client area.
    const int L = client.left(), T = client.top(), R = client.left() + client.width(),
              B = client.top() + client.height();
    const QPolygon bubble({{L + 8, T + 7},
                           {L + 8, B - 7},
                           {R - 18, B - 7},
                           {R - 18, T + 55},
                           {R - 5, T + 45},
                           {R - 18, T + 35},
                           {R - 18, T + 7},
                           {L + 6, T + 7}});
    QRegion region(bubble, Qt::OddEvenFill);
    const int c = 3;
    // Rectangles from corner to corner, right and bottom edges excluded.
    auto cut = [&](int x1, int y1, int x2, int y2) { region -= QRect(QPoint(x1, y1), QPoint(x2 - 1, y2 - 1)); };
    // Each corner loses five pixels in an L: here a column three high, then two more pixels along
    // the top row.
    cut(L + 8, T + 7, L + 9, T + 7 + c);
    cut(L + 9, T + 7, L + 8 + c, T + 8);
    cut(R - c - 18, T + 7, R - 18, T + 8);
    cut(R - 19, T + 8, R - 18, T + 7 + c);
    cut(L + 8, B - c - 7, L + 9, B - 7);
    cut(L + 9, B - 8, L + c + 8, B - 7);
    cut(R - 18 - c, B - 8, R - 18, B - 7);
    cut(R - 19, B - c - 7, R - 18, B - 7);
    return region;
}

bool CTopMenuDlg::BuildWindowRegion(QRegion* region) {
    *region = BubbleRegion(rect());
    return true;
}

void CTopMenuDlg::resizeEvent(QResizeEvent* event) {
    CCustChildDialog::resizeEvent(event);
    FitHostedChild();
    if (m_initialised)
        ApplyWindowRegion(nullptr);
}

void CTopMenuDlg::OnDrawForeground(QPainter* painter) {
    painter->fillRect(rect(), QColor::fromRgb(kDialogColour));
    if (!m_background.isNull())
        painter->drawImage(QPoint(0, 0), m_background);
}

void CTopMenuDlg::changeEvent(QEvent* event) {
    CCustChildDialog::changeEvent(event);
    // It closes as soon as the user clicks elsewhere; the opener shows it again.
    if (event->type() == QEvent::ActivationChange && isVisible() && !isActiveWindow())
        hide();
}

bool CTopMenuDlg::PreTranslateMessage(QObject* receiver, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        // Ctrl+Enter is offered to the owner's window first; if that declines it, this dialog's
        // base handles it.
        if (enter && (key->modifiers() & Qt::ControlModifier) && parentWidget())
            if (auto* owner = qobject_cast<CCustChildDialog*>(parentWidget()->window()))
                if (owner->PreTranslateMessage(receiver, event))
                    return true;
    }
    return CCustChildDialog::PreTranslateMessage(receiver, event);
}
