/*
 * Paints a push button from an icon, a background picture and a caption, in that order so the
 * caption ends on top. SetPngImages loads the pictures, and DrawFace picks what to show from the
 * image mode, the toggle flags and the state kept in the base class.
 */
#include "skin/draw_button.h"

#include "core/qn_utility_drawing.h"

#include <QPainter>

CDrawButton::CDrawButton(QWidget* parent) : COwnerDrawButton(parent) {
    m_captionFont = CQNUtility::MakeFont(12, 700);
}

CDrawButton::~CDrawButton() = default;

void CDrawButton::SetPngImages(int iconId, int, int, int backgroundId) {
    // Both pictures are dropped first, so an id of 0 leaves a null image, which the drawing code
    // skips, not the previous picture.
    m_icon = QImage();
    m_background = QImage();
    if (iconId != 0)
        CQNUtility::LoadImageResource(iconId, QStringLiteral("PNG"), m_icon);
    if (backgroundId != 0)
        CQNUtility::LoadImageResource(backgroundId, QStringLiteral("PNG"), m_background);
}

void CDrawButton::DrawBackgroundImage(QPainter& painter) {
    if (m_background.isNull())
        return;
    // The last column and row stay uncovered, as the window system's rectangles end one short.
    CQNUtility::DrawImage(painter, QRect(0, 0, width() - 1, height() - 1), &m_background);
}

void CDrawButton::DrawButtonText(QPainter& painter, uint32_t colour) {
    const QString caption = text();
    if (caption.isEmpty())
        return;
    // Pen and font are restored so they don't leak into later drawing with the same painter.
    painter.save();
    painter.setPen(CQNUtility::FromColorRef(colour));
    painter.setFont(m_captionFont);
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, caption);
    painter.restore();
}

void CDrawButton::DrawFace(QPainter& painter) {
    const int w = width(), h = height();
    const bool hasCaption = !text().isEmpty();
    auto drawIcon = [&] {
        if (m_icon.isNull())
            return;
        // A 16x16 icon on an 80x24 button gets top 4, and left 32 without a caption or 3 with one.
        const int top = (h - m_icon.height()) / 2;
        const int left = hasCaption ? 3 : (w - m_icon.width()) / 2;
        CQNUtility::DrawImage(painter, QRect(left, top, m_icon.width(), m_icon.height()), &m_icon);
    };
    if (m_imageMode == 0) {
        // Here the background keeps its own size at the top left, and hover or press changes
        // nothing.
        if (m_toggle && m_togglePicture) {
            if (!m_background.isNull())
                CQNUtility::DrawImage(painter, QRect(0, 0, m_background.width(), m_background.height()), &m_background);
        } else {
            drawIcon();
        }
        DrawButtonText(painter, m_textColour);
        return;
    }
    if (m_state != 0 || m_toggle)
        DrawBackgroundImage(painter);
    drawIcon();
    DrawButtonText(painter, m_state == 3 ? 0x000000 : m_textColour);
}
