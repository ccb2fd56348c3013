/*
 * Draws an image button inside another widget and tracks its state: 0 normal, 1 hover, 2 pressed.
 * LoadImages notes the resource ids and the size, and a picture is decoded when its state is first
 * drawn. The owner passes mouse moves to a hit test, which sets the state, and to a leave check,
 * which puts it back to 0; both repaint when the state changed. HitTestRect and CheckMouseLeave
 * use the stored rectangle and owner, while the At pair takes a place and a widget per call, to go
 * with DrawAt.
 */
#include "skin/windowless_button.h"

#include "core/qn_utility_drawing.h"

#include <QCursor>
#include <QFontMetrics>

void CWindowlessButton::Release() {
    m_normal = QImage();
    m_hover = QImage();
    m_pressedImage = QImage();
    // Counting the pictures as read keeps picture() from loading them again through the old ids.
    m_imageRead = {true, true, true};
    m_normalSize = QSize();
    m_enabled = 0;
    m_text.clear();
}

void CWindowlessButton::LoadImages(int normalId, int hoverId, int pressedId) {
    m_normal = QImage();
    m_hover = QImage();
    m_pressedImage = QImage();
    m_imageIds = {normalId, hoverId, pressedId};
    m_imageRead = {false, false, false};
    m_normalSize = CQNUtility::ImageResourceSize(normalId, QStringLiteral("PNG"));
    m_enabled = 1;
}

// The state indexes the arrays, so it must be 0, 1 or 2. The flag is set before loading, so a
// picture that fails to load is not tried again at every paint.
const QImage& CWindowlessButton::picture(int state) const {
    QImage& image = state == 1 ? m_hover : state == 2 ? m_pressedImage : m_normal;
    if (!m_imageRead[size_t(state)]) {
        m_imageRead[size_t(state)] = true;
        CQNUtility::LoadImageResource(m_imageIds[size_t(state)], QStringLiteral("PNG"), image);
    }
    return image;
}

QSize CWindowlessButton::normalSize() const {
    // After decoding, the real size counts: a normal picture that failed gives 0 x 0, and
    // HitTestAt then hits nothing.
    if (m_imageRead[0])
        return m_normal.isNull() ? QSize(0, 0) : m_normal.size();
    return m_normalSize.isValid() ? m_normalSize : QSize(0, 0);
}

void CWindowlessButton::SetText(const QString& text) {
    m_text = text;
    if (m_owner)
        m_owner->update(m_rect);
}

// Setting the same state again makes both values equal: 0, 1, 1 leaves the previous state at 1,
// not 0.
bool CWindowlessButton::setState(int state) {
    m_previousState = m_state;
    m_state = state;
    return m_previousState != m_state;
}

QPoint CWindowlessButton::cursorIn(QWidget* owner, std::optional<QPoint> cursor) const {
    if (cursor)
        return *cursor;
    return owner ? owner->mapFromGlobal(QCursor::pos()) : QCursor::pos();
}

int CWindowlessButton::HitTestRect(int state, std::optional<QPoint> cursor) {
    if (!m_enabled || !m_rect.contains(cursorIn(m_owner, cursor)))
        return 0;
    if (setState(state) && m_owner)
        m_owner->update(m_rect);
    return 1;
}

int CWindowlessButton::CheckMouseLeave(std::optional<QPoint> cursor) {
    if ((m_state == 1 || m_state == 2) && !m_rect.contains(cursorIn(m_owner, cursor))) {
        if (setState(0) && m_owner)
            m_owner->update(m_rect);
        return 1;
    }
    return 0;
}

int CWindowlessButton::HitTestAt(int x, int y, QWidget* owner, int state, std::optional<QPoint> cursor) {
    const QRect at(x, y, GetWidth(), GetHeight());
    if (!m_enabled || !at.contains(cursorIn(owner, cursor)))
        return 0;
    if (setState(state) && owner)
        owner->update(at);
    return 1;
}

int CWindowlessButton::CheckMouseLeaveAt(int x, int y, QWidget* owner, std::optional<QPoint> cursor) {
    const QRect at(x, y, GetWidth(), GetHeight());
    if ((m_state == 1 || m_state == 2) && !at.contains(cursorIn(owner, cursor))) {
        if (setState(0) && owner)
            owner->update(at);
        return 1;
    }
    return 0;
}

const QImage* CWindowlessButton::stateImage() const {
    const QImage* image = &picture(m_state == 1 || m_state == 2 ? m_state : 0);
    return image->isNull() ? nullptr : image;
}

void CWindowlessButton::DrawAt(QPainter& painter, int x, int y) const {
    if (picture(0).isNull())
        return;
    const QImage* image = stateImage();
    if (image)
        CQNUtility::DrawImage(painter, QRect(x, y, GetWidth(), GetHeight()), image);
    if (!m_text.isEmpty() && m_textOffset >= 0) {
        // With x 10, a picture 16 wide, offset 4 and m_rect 100 wide, the text starts at 30 and
        // gets 80 pixels, so it ends 100 pixels from x.
        const int left = x + GetWidth() + m_textOffset;
        const QRect textRect(left, y, x + m_rect.width() - left, m_rect.height());
        painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, m_text);
    }
}

void CWindowlessButton::Draw(QPainter& painter, const QRect& rect) const {
    if (const QImage* image = stateImage())
        CQNUtility::DrawImage(painter, rect, image);
    if (m_text.isEmpty())
        return;
    const QFont font = CQNUtility::MakeFont(12, 400);
    const QRect bounds = m_owner ? m_owner->rect() : rect;
    const int textHeight = QFontMetrics(painter.font()).boundingRect(bounds, Qt::TextWordWrap, m_text).height();
    // Centres the text: 16 pixels high in a 40-pixel rectangle with its top at 10, it starts at
    // 22.
    const int top = (rect.height() - textHeight) / 2 + rect.top();
    CQNUtility::DrawTextTransparent(painter, rect.left() + m_textOffset, top, m_text, &font, QColor(255, 255, 255));
}

int CPngPicture::LoadPng(int resourceId) {
    return CQNUtility::LoadImageResource(resourceId, QStringLiteral("PNG"), m_image);
}

int CPngPicture::Draw(QPainter& painter, const QRect& rect) const {
    if (m_image.isNull())
        return 0;
    CQNUtility::DrawImage(painter, rect, &m_image);
    return 1;
}
