/*
 * Shows a balloon-shaped tool window around a single search edit and keeps its pointer's tip at an
 * anchor point. SetAnchor stores the point and Place derives both the window's and the edit's
 * rectangle from it and from the background picture's size. Two ways of losing the focus, the
 * window's deactivation and the edit's FocusOut, lead to hide().
 */
#include "tools/dlg_search_user.h"

#include "directory/ac_edit.h"
#include "directory/search_result_dlg.h"
#include "platform/ui.h"

#include <QEvent>
#include <QLineEdit>
#include <QPainter>

CDlgSearchUser::CDlgSearchUser(std::function<const CElementUser*(int32_t uid)> findUser, ViewContext views,
                               QWidget* parent)
    : CCustChildDialog(kTemplateId, parent) {
    setParent(parent, Qt::Tool | Qt::FramelessWindowHint);
    setObjectName(QStringLiteral("CDlgSearchUser"));
    LoadPngResource(kBackgroundId, QStringLiteral("PNG"), m_pImgBack);
    resize(m_pImgBack.isNull() ? QSize(180, 40) : m_pImgBack.size());
    m_lineEdit = new QLineEdit(this);
    m_lineEdit->setFrame(false);
    platform::SetDlgItemId(m_lineEdit, kEditId);
    m_lineEdit->installEventFilter(this);
    m_edit = std::make_unique<CACEdit>(m_lineEdit, std::move(findUser), std::move(views));
    // Place moves the edit too, so it can only run once m_lineEdit exists.
    Place();
}

CDlgSearchUser::~CDlgSearchUser() {
    // The edit's helper goes before the edit it watches.
    m_edit.reset();
}

bool CDlgSearchUser::OnInitDialog() {
    CCustChildDialog::OnInitDialog();
    SetTransparency(kAlpha);
    m_edit->Init();
    m_edit->SetMode(16);
    Place();
    return true;
}

QRect CDlgSearchUser::PlaceFor(const QPoint& anchor, const QSize& size) {
    // Both corners are inclusive, hence the -1: anchor (500, 300) with a size of 180 x 40 gives x
    // 410 to 589 and y 260 to 299, so the box ends right above the anchor.
    const int w = size.width(), h = size.height();
    return QRect(QPoint(anchor.x() - w / 2, anchor.y() - h), QPoint(anchor.x() + w / 2 - 1, anchor.y() - 1));
}

QPolygon CDlgSearchUser::Outline(const QRect& window) {
    // Only the size is used; the points are local to the window. At 180 x 40 the box ends at y 35
    // and the pointer runs (87, 35), (90, 40), (93, 35).
    const int left = 0, top = 0, right = window.width(), bottom = window.height(), w = window.width();
    return QPolygon({QPoint(left, top), QPoint(left, bottom - 5), QPoint(left + w / 2 - 3, bottom - 5),
                     QPoint(left + w / 2, bottom), QPoint(right - w / 2 + 3, bottom - 5), QPoint(right, bottom - 5),
                     QPoint(right, top), QPoint(left, top)});
}

void CDlgSearchUser::SetAnchor(const QPoint& at) {
    m_anchor = at;
    Place();
}

void CDlgSearchUser::Place() {
    const QSize size = m_pImgBack.isNull() ? this->size() : m_pImgBack.size();
    setGeometry(PlaceFor(m_anchor, size));
    // At 180 x 40 the edit covers x 4 to 177 and y 10 to 32, which keeps it clear of the pointer's
    // five rows at the bottom.
    m_lineEdit->setGeometry(QRect(QPoint(4, 10), QPoint(size.width() - 2 - 1, size.height() - 7 - 1)));
}

void CDlgSearchUser::resizeEvent(QResizeEvent* event) {
    CCustChildDialog::resizeEvent(event);
    // The balloon's shape from its first showing on, not only from its first paint.
    ApplyWindowRegion(nullptr);
}

void CDlgSearchUser::OnDrawForeground(QPainter* painter) {
    painter->drawImage(QPoint(0, 0), m_pImgBack);
}

bool CDlgSearchUser::BuildWindowRegion(QRegion* region) {
    *region = QRegion(Outline(rect()));
    return true;
}

bool CDlgSearchUser::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::WindowDeactivate:
        hide();
        break;
    case QEvent::FocusIn:
        // The box itself has nothing to type into: the edit takes the focus.
        m_lineEdit->setFocus();
        break;
    default:
        break;
    }
    return CCustChildDialog::event(event);
}

bool CDlgSearchUser::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_lineEdit && event->type() == QEvent::FocusOut && isVisible())
        hide();
    return CCustChildDialog::eventFilter(watched, event);
}
