#include "skin/owner_draw_button.h"

#include "core/qn_utility_drawing.h"

#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

COwnerDrawButton::COwnerDrawButton(QWidget* parent)
    : QPushButton(parent), m_timers([this](int id) { OnTimer(id); }, this) {
    setMouseTracking(true);
    // The hand cursor is set when the pointer first comes over the button (enterEvent): a window
    // full of buttons does not read the cursor picture once per button before it is shown.
    setFlat(true);
    setAutoDefault(false);
}

COwnerDrawButton::~COwnerDrawButton() = default;

void COwnerDrawButton::SetTextColors(uint32_t text, uint32_t second) {
    m_textColour = text;
    m_secondColour = second;
    RedrawButton();
}

void COwnerDrawButton::SetTextOffset(int x, int y) {
    m_textOffset = QPoint(x, y);
    RedrawButton();
}

void COwnerDrawButton::RedrawButton() {
    update();
}

void COwnerDrawButton::ApplyDrawItemState() {
    m_state = 0;
    // A button that is held down was clicked or keyed, which gives it the focus; offscreen and
    // inactive windows may not report that focus, so being down counts as having it.
    const bool focused = hasFocus() || isDown();
    if (focused) {
        if (isDown()) {
            m_state = 2;
            m_backgroundKept = 1;
        } else if (m_hovering) {
            m_state = 1;
            m_backgroundKept = 1;
        }
    } else {
        m_state = 0;
        m_backgroundKept = 0;
    }
    if (!isEnabled()) {
        m_state = 3;
        m_enabled = false;
    }
    RedrawButton();
}

void COwnerDrawButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setBackgroundMode(Qt::TransparentMode);
    DrawFace(painter);
}

void COwnerDrawButton::enterEvent(QEnterEvent* event) {
    if (!testAttribute(Qt::WA_SetCursor))
        setCursor(CQNUtility::LoadCursorResource(151));
    QPushButton::enterEvent(event);
}

void COwnerDrawButton::mouseMoveEvent(QMouseEvent* event) {
    if (!m_hovering && m_enabled) {
        m_hovering = true;
        m_state = 1;
        if (rect().contains(event->position().toPoint()))
            RedrawButton();
        m_timers.SetTimer(1, 10);
    }
    QPushButton::mouseMoveEvent(event);
}

void COwnerDrawButton::OnTimer(int) {
    if (m_hovering && m_enabled && !rect().contains(mapFromGlobal(QCursor::pos()))) {
        m_timers.KillTimer(1);
        m_hovering = false;
        m_state = 0;
        RedrawButton();
    }
}

void COwnerDrawButton::changeEvent(QEvent* event) {
    QPushButton::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) {
        m_enabled = isEnabled();
        ApplyDrawItemState();
    }
}

void COwnerDrawButton::focusInEvent(QFocusEvent* event) {
    QPushButton::focusInEvent(event);
    ApplyDrawItemState();
}

void COwnerDrawButton::focusOutEvent(QFocusEvent* event) {
    QPushButton::focusOutEvent(event);
    ApplyDrawItemState();
}

void COwnerDrawButton::mousePressEvent(QMouseEvent* event) {
    QPushButton::mousePressEvent(event);
    ApplyDrawItemState();
}

void COwnerDrawButton::mouseReleaseEvent(QMouseEvent* event) {
    QPushButton::mouseReleaseEvent(event);
    ApplyDrawItemState();
}

void COwnerDrawButton::keyPressEvent(QKeyEvent* event) {
    QPushButton::keyPressEvent(event);
    ApplyDrawItemState();
}

void COwnerDrawButton::keyReleaseEvent(QKeyEvent* event) {
    QPushButton::keyReleaseEvent(event);
    ApplyDrawItemState();
}

QRect GetRectInParent(const QWidget* window) {
    const QWidget* parent = window->parentWidget();
    const QPoint parentOrigin = parent->isWindow() ? parent->frameGeometry().topLeft() : parent->mapToGlobal(QPoint());
    return QRect(window->mapToGlobal(QPoint()) - parentOrigin, window->size());
}
