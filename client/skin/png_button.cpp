/*
 * Paints a push button from up to four state pictures, with an optional caption over or beside
 * them. Setting ids only records them; a picture is decoded into the cache when its state is first
 * drawn or the normal one is measured. DrawFace works from back to front: theme, state picture,
 * caption.
 */
#include "skin/png_button.h"

#include "core/qn_utility_drawing.h"
#include "skin/cust_dialog.h"

#include <QPainter>

CPngButton::CPngButton(QWidget* parent) : COwnerDrawButton(parent) {
    m_ownFont = CQNUtility::MakeFont(12, 700, QStringLiteral("宋体"));
}

CPngButton::~CPngButton() = default;

void PngStatePictures::Set(int normalId, int hoverId, int pressedId, int disabledId) {
    const std::array<int, 4> ids{normalId, hoverId, pressedId, disabledId};
    for (size_t i = 0; i < ids.size(); ++i) {
        // An unchanged id keeps its cached result, including a failed decode, so repeating the
        // same call costs no reload.
        if (ids[i] == m_ids[i])
            continue;
        m_pictures[i] = QImage();
        m_decoded[i] = false;
        m_ids[i] = ids[i];
    }
}

// The ids stay and the load count runs on, so a later decode of the same picture raises the count
// again.
void PngStatePictures::Release() {
    m_pictures = {};
    m_decoded = {};
}

const QImage& PngStatePictures::Picture(size_t state) const {
    if (!m_decoded[state]) {
        // Marked before the attempt, so a picture that fails to load is not tried again at each
        // paint, only after Release or a new id.
        m_decoded[state] = true;
        if (m_ids[state] != -1 && CQNUtility::LoadImageResource(m_ids[state], QStringLiteral("PNG"), m_pictures[state]))
            ++m_loadCount;
    }
    return m_pictures[state];
}

const QImage* PngStatePictures::ForState(int state) const {
    auto pick = [&](int i) -> const QImage* {
        return m_ids[size_t(i)] == -1 || Picture(size_t(i)).isNull() ? nullptr : &m_pictures[size_t(i)];
    };
    switch (state) {
    case 1:
        return pick(1);
    case 2:
        // The hover picture stands in only when there is no pressed id. A pressed id whose picture
        // fails to load yields null.
        return m_ids[2] == -1 ? pick(1) : pick(2);
    case 3:
        return pick(3);
    default:
        return pick(0);
    }
}

void CPngButton::SetPngImages(int normalId, int hoverId, int pressedId, int disabledId) {
    m_pictures.Set(normalId, hoverId, pressedId, disabledId);
}

void CPngButton::SetTextColors(uint32_t normal, uint32_t hover) {
    m_normalColour = normal;
    m_hoverColour = hover;
    RedrawButton();
}

void CPngButton::DrawFace(QPainter& painter) {
    const int w = width(), h = height();
    if (m_parentPaintsBackground) {
        if (auto* dialog = qobject_cast<CCustDialog*>(parentWidget()); dialog && dialog->m_paintThemeBehind == 1)
            dialog->PaintThemeBehind(this, painter);
    }
    const QString caption = text();
    painter.setBackgroundMode(Qt::TransparentMode);
    QFont font = parentWidget() ? parentWidget()->font() : CQNUtility::MakeFont(12, 400);
    painter.setFont(font);

    if (m_stateImage) {
        if (const QImage* picture = m_pictures.ForState(m_state)) {
            // A picture that fits in height keeps its size at the left edge: 20 high in a 30 high
            // button starts at y = 5. A taller one is scaled to the whole button, width included.
            if (picture->height() <= h)
                CQNUtility::DrawImage(
                    painter, QRect(0, (h - picture->height()) / 2, picture->width(), picture->height()), picture);
            else
                CQNUtility::DrawImage(painter, QRect(0, 0, w, h), picture);
        }
    }
    if (caption.isEmpty())
        return;
    uint32_t colour;
    if (m_state == 3)
        colour = m_hoverColour;
    else if (m_state == 0 || !m_ownFontFlag)
        colour = m_normalColour;
    else
        colour = m_hoverColour;
    painter.setPen(CQNUtility::FromColorRef(colour));
    QRect textRect(0, 0, w, h);
    if (m_textOnly) {
        if (m_ownFontFlag)
            painter.setFont(m_ownFont);
        if (m_textMargin < 0) {
            painter.drawText(textRect, Qt::AlignCenter | Qt::TextSingleLine, caption);
        } else {
            textRect.setLeft(m_textMargin);
            painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, caption);
        }
    } else {
        painter.setFont(m_ownFont);
        // The normal picture's width places the caption in every state, so it stays put when the
        // faces differ: width 16 and margin 4 start it at 20.
        if (!m_pictures.Normal().isNull())
            textRect.setLeft(m_pictures.Normal().width() + (m_textMargin >= 0 ? m_textMargin : 0));
        painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, caption);
    }
}
