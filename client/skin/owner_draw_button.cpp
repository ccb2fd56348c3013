#include "skin/owner_draw_button.h"

#include "core/qn_utility_drawing.h"

#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

COwnerDrawButton::COwnerDrawButton(QWidget* parent) : QPushButton(parent) {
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

// Hovering ends on Qt's own notices (leave, hide, the window losing the pointer) rather than by
// asking the display where the pointer is: a poll would wake the program a hundred times a second
// for as long as the pointer rests on a button, even one whose window has gone.
void COwnerDrawButton::mouseMoveEvent(QMouseEvent* event) {
    const bool inside = rect().contains(event->position().toPoint());
    if (!m_hovering && m_enabled && inside) {
        m_hovering = true;
        m_state = 1;
        RedrawButton();
    } else if (m_hovering && !inside) {
        // Dragged off while held: the leave comes only with the release.
        EndHover();
    }
    QPushButton::mouseMoveEvent(event);
}

void COwnerDrawButton::EndHover() {
    if (!m_hovering)
        return;
    m_hovering = false;
    if (m_enabled)
        m_state = 0;
    RedrawButton();
}

void COwnerDrawButton::leaveEvent(QEvent* event) {
    EndHover();
    QPushButton::leaveEvent(event);
}

void COwnerDrawButton::hideEvent(QHideEvent* event) {
    EndHover();
    QPushButton::hideEvent(event);
}

void COwnerDrawButton::changeEvent(QEvent* event) {
    QPushButton::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) {
        m_enabled = isEnabled();
        ApplyDrawItemState();
    } else if (event->type() == QEvent::ActivationChange && !underMouse()) {
        // A window that lost the activation to one over it may have lost the pointer too.
        EndHover();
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
