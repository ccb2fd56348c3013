/*
 * Draws a button whose frame and state picture appear only once SetStateBackground has turned them
 * on, with the caption painted last. CaptionLeft and CaptionColour hold the caption's placement
 * and colour rules, and DrawFace calls both on each paint that has a caption.
 */
#include "skin/menu_btn.h"

#include "core/qn_utility_drawing.h"

#include <QPainter>

namespace {
// COLORREF values: the frame's fill RGB(200,224,240) and border RGB(72,144,200), a disabled caption.
constexpr uint32_t kFrameFill = 0xF0E0C8;
constexpr uint32_t kFrameBorder = 0xC89048;
constexpr uint32_t kDisabledText = 0x808080;
} // namespace

CMenuBtn::CMenuBtn(QWidget* parent) : COwnerDrawButton(parent) {
    m_ownFont = CQNUtility::MakeFont(12, 700, QStringLiteral("宋体"));
    m_textColour = 0x000000;
}

void CMenuBtn::SetPngImages(int normalId, int hoverId, int pressedId, int disabledId) {
    m_pictures.Set(normalId, hoverId, pressedId, disabledId);
}

void CMenuBtn::SetFlash(bool on) {
    // An unchanged flag returns early and costs no repaint.
    if (m_flash == on)
        return;
    m_flash = on;
    RedrawButton();
}

int CMenuBtn::CaptionLeft() const {
    // -1 tells DrawFace to centre the caption over the whole button. Otherwise a 16-pixel-wide
    // normal picture gives 21, and no picture gives 5, whatever state is showing.
    if (m_textOnly)
        return -1;
    return (m_pictures.Normal().isNull() ? 0 : m_pictures.Normal().width()) + 5;
}

uint32_t CMenuBtn::CaptionColour() const {
    // State 3 is tested first, so a disabled button stays grey even while flashing.
    if (m_state == 3)
        return kDisabledText;
    return m_flash ? kFlashText : m_textColour;
}

void CMenuBtn::DrawFace(QPainter& painter) {
    const int w = width(), h = height();
    if (m_stateImage) {
        if (m_state == 1 || (m_state == 0 && m_frame)) {
            painter.setPen(CQNUtility::FromColorRef(kFrameBorder));
            painter.setBrush(CQNUtility::FromColorRef(kFrameFill));
            // The one-pixel pen adds a column and a row, so the reduced size keeps the border
            // inside the button.
            painter.drawRect(QRect(0, 0, w - 1, h - 1));
        }
        if (const QImage* picture = m_pictures.ForState(m_state)) {
            // A button taller than the picture shows it unscaled and vertically centred; otherwise
            // the picture is fitted to the whole button.
            if (h > picture->height())
                CQNUtility::DrawImage(
                    painter, QRect(2, (h - picture->height()) / 2, picture->width(), picture->height()), picture);
            else
                CQNUtility::DrawImage(painter, QRect(0, 0, w, h), picture);
        }
    }
    const QString caption = text();
    if (caption.isEmpty())
        return;
    painter.setFont(m_ownFont);
    painter.setPen(CQNUtility::FromColorRef(CaptionColour()));
    const int left = CaptionLeft();
    if (left < 0)
        painter.drawText(QRect(0, 0, w, h), Qt::AlignCenter | Qt::TextSingleLine, caption);
    else
        painter.drawText(QRect(left, 0, w - left, h), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, caption);
}
