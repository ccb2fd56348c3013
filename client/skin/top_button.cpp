/*
 * Draws a flat button in layers: the hover face in state 1, then the picture, then the caption cut
 * to fit. DrawFace sets the font first, because VisibleCaption measures with the painter's
 * metrics.
 */
#include "skin/top_button.h"

#include "core/qn_utility_drawing.h"

#include <QFontMetrics>
#include <QPainter>

CTopButton::CTopButton(QWidget* parent) : COwnerDrawButton(parent) {}

CTopButton::~CTopButton() = default;

void CTopButton::SetPngImage(int id, int, int, int) {
    // Drops the former picture before the new one is loaded; without a picture the caption moves
    // to the left.
    m_picture = QImage();
    CQNUtility::LoadImageResource(id, QStringLiteral("PNG"), m_picture);
}

void CTopButton::DrawHoverFace(QPainter& painter) {
    CQNUtility::DrawGradientButton(painter, rect(), CQNUtility::FromColorRef(m_faceColour), 0, true, false);
}

QString CTopButton::VisibleCaption(const QFontMetrics& metrics) const {
    const QString caption = text();
    const int w = width();
    const int full = metrics.horizontalAdvance(caption);
    if (full <= w)
        return caption;
    // Starts from an estimate in widths of 'A' and drops one character at a time: a 100 px caption
    // with an 8 px 'A' starts at 12 characters. The minimum of 1 prevents a division by zero.
    const int unit = std::max(1, metrics.horizontalAdvance(QLatin1Char('A')));
    for (int i = full / unit; i >= 0; --i) {
        const QString prefix = caption.left(i);
        if (metrics.horizontalAdvance(prefix) < w)
            return prefix;
    }
    return QString();
}

void CTopButton::DrawButtonText(QPainter& painter, uint32_t colour) {
    if (text().isEmpty())
        return;
    const QString shown = VisibleCaption(painter.fontMetrics());
    if (shown.isEmpty())
        return;
    QRect r = rect();
    r.setLeft(r.left() + 2);
    r.setTop(r.top() + 2);
    // A 16 px picture drawn at x = 3 ends at 18; the text then starts at 2 + 16 + 2 = 20.
    if (!m_picture.isNull())
        r.setLeft(r.left() + m_picture.width() + 2);
    painter.save();
    painter.setPen(CQNUtility::FromColorRef(colour));
    painter.drawText(r, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    painter.restore();
}

void CTopButton::DrawFace(QPainter& painter) {
    painter.setFont(parentWidget() ? parentWidget()->font() : CQNUtility::MakeFont(12, 400));
    if (m_state == 1)
        DrawHoverFace(painter);
    if (!m_picture.isNull()) {
        const int top = (height() - m_picture.height()) / 2;
        CQNUtility::DrawImage(painter, QRect(3, top, m_picture.width(), m_picture.height()), &m_picture);
    }
    DrawButtonText(painter, m_state == 3 ? 0x808080 : m_textColour);
}
