/*
 * Paints push buttons from four state bitmaps, or as a colour swatch. The setters decode all four
 * pictures at once and turn magenta transparent, so painting only has to pick one by state.
 * DrawFace has two layouts: without the state background the picture lies at the corner with no
 * frame; with it the picture is inset and hover or a set toggle adds a frame in the theme's
 * colours. The swatch variant replaces DrawFace and uses no pictures.
 */
#include "skin/skin_btn.h"

#include "core/qn_utility_drawing.h"
#include "skin/theme_images.h"

#include <QPainter>

namespace {

// Magenta parts of the bitmaps stand for "nothing here".
QImage withMagentaTransparent(QImage image) {
    if (image.isNull())
        return image;
    // The loop below reads each pixel as a 32-bit QRgb, so the image needs that layout first. The
    // mask ignores alpha, and writing 0 makes the pixel fully transparent.
    image = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if ((line[x] & 0xFFFFFF) == 0xFF00FF)
                line[x] = 0;
    }
    return image;
}

// A window-system rectangle: the outline covers left..right-1 and top..bottom-1, filled inside.
void gdiRectangle(QPainter& painter, const QRect& outer, const QColor& pen, const QColor* fill) {
    if (outer.width() <= 0 || outer.height() <= 0)
        return;
    // The fill stays inside the outline: a 10 x 10 rectangle gets an 8 x 8 fill. Without a fill
    // colour the inside is left as it was.
    if (fill)
        painter.fillRect(outer.adjusted(1, 1, -1, -1), *fill);
    painter.fillRect(QRect(outer.left(), outer.top(), outer.width(), 1), pen);
    painter.fillRect(QRect(outer.left(), outer.bottom(), outer.width(), 1), pen);
    painter.fillRect(QRect(outer.left(), outer.top(), 1, outer.height()), pen);
    painter.fillRect(QRect(outer.right(), outer.top(), 1, outer.height()), pen);
}

} // namespace

CSkinBtn::CSkinBtn(QWidget* parent) : COwnerDrawButton(parent) {}

CSkinBtn::~CSkinBtn() = default;

// All four slots are replaced, also by an empty image when nothing was loaded; drawing skips empty
// ones. No repaint is requested here.
void CSkinBtn::SetImages(int normalId, int hoverId, int pressedId, int disabledId) {
    const std::array<int, 4> ids{normalId, hoverId, pressedId, disabledId};
    for (size_t i = 0; i < ids.size(); ++i) {
        QImage image;
        CQNUtility::LoadImageResource(ids[i], QStringLiteral("BMP"), image);
        m_images[i] = withMagentaTransparent(image);
    }
}

void CSkinBtn::SetImageFiles(const QString& normal, const QString& hover, const QString& pressed,
                             const QString& disabled) {
    const std::array<QString, 4> paths{normal, hover, pressed, disabled};
    for (size_t i = 0; i < paths.size(); ++i) {
        QImage image;
        CQNUtility::LoadImageFile(paths[i], image);
        m_images[i] = withMagentaTransparent(image);
    }
}

QFont CSkinBtn::captionFont() const {
    if (parentWidget())
        return parentWidget()->font();
    return CQNUtility::MakeFont(12, 400);
}

void CSkinBtn::DrawThemeFrame(QPainter& painter, const QRect& rect) {
    const CThemeImages& theme = ThemeState::Instance().GetThemeImages();
    painter.fillRect(rect, CQNUtility::FromColorRef(theme.ButtonColour()));
    const QColor topLeft = CQNUtility::FromColorRef(theme.FirstFrameColour());
    const QColor bottomRight = CQNUtility::FromColorRef(theme.SecondFrameColour());
    // The top and left lines stop one pixel short, so the second colour owns both shared corners.
    // In a 10 x 10 frame the top line covers x 0 to 8, and the right line takes x 9.
    painter.fillRect(QRect(rect.left(), rect.top(), rect.width() - 1, 1), topLeft);
    painter.fillRect(QRect(rect.left(), rect.top(), 1, rect.height() - 1), topLeft);
    painter.fillRect(QRect(rect.left(), rect.bottom(), rect.width(), 1), bottomRight);
    painter.fillRect(QRect(rect.right(), rect.top(), 1, rect.height()), bottomRight);
}

void CSkinBtn::DrawButtonText(QPainter& painter, const QRect& rect, uint32_t colour) {
    const QString caption = text();
    if (caption.isEmpty())
        return;
    painter.save();
    painter.setPen(CQNUtility::FromColorRef(colour));
    if (m_textCentred) {
        painter.drawText(rect, Qt::AlignCenter | Qt::TextSingleLine, caption);
    } else {
        // Measured from the normal picture in every state, so the caption never jumps.
        QRect r = rect;
        // A normal picture 16 wide starts the caption 18 pixels from the left edge. With no normal
        // picture the start is 2.
        r.setLeft(r.left() + m_images[0].width() + 2);
        painter.drawText(r, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, caption);
    }
    painter.restore();
}

void CSkinBtn::DrawFace(QPainter& painter) {
    const QRect client = rect();
    painter.setFont(captionFont());
    auto draw = [&](const QImage& image, int at) {
        if (!image.isNull())
            painter.drawImage(QPoint(at, at), image);
    };
    // Both flags are needed to swap the picture. Without the state background, a toggled button
    // then shows the fourth picture at rest, on hover and when pressed.
    const bool toggledPicture = m_toggle && m_togglePicture;
    if (!m_stateBackground) {
        switch (m_state) {
        case 3:
            draw(m_images[3], 0);
            DrawButtonText(painter, client, 0x808080);
            break;
        default: {
            // State 3 has its own case above; any other value outside 0 to 2 falls back to the
            // normal picture, which keeps the index inside the array.
            const size_t index = size_t(m_state < 0 || m_state > 2 ? 0 : m_state);
            draw(toggledPicture ? m_images[3] : m_images[index], 0);
            DrawButtonText(painter, client, m_textColour);
            break;
        }
        }
        return;
    }
    switch (m_state) {
    case 1:
        DrawThemeFrame(painter, client);
        draw(m_images[1], 2);
        DrawButtonText(painter, client, m_textColour);
        break;
    case 2:
        draw(m_images[2], 2);
        DrawButtonText(painter, client, m_textColour);
        break;
    case 3:
        draw(m_images[3], 3);
        DrawButtonText(painter, client, 0x808080);
        break;
    default:
        // A set toggle keeps at rest the frame that is otherwise seen on hover. The pressed face
        // has no frame in either case.
        if (m_toggle)
            DrawThemeFrame(painter, client);
        draw(m_images[0], 2);
        DrawButtonText(painter, client, m_textColour);
        break;
    }
}

CSkinColorBtn::CSkinColorBtn(QWidget* parent) : CSkinBtn(parent) {}

void CSkinColorBtn::DrawFace(QPainter& painter) {
    const QRect client = rect();
    const QColor frame = CQNUtility::FromColorRef(m_frameColour);
    const QColor swatch = CQNUtility::FromColorRef(m_swatchColour);
    // Hover and press add an outer frame without moving the swatch. On a 20 x 20 button at rest
    // the frame lies on pixel 1 and the colour fills 2 to 17; on hover the frame moves out to
    // pixel 0, the inner frame takes pixel 1, and the colour still fills 2 to 17. Other states
    // paint nothing.
    switch (m_state) {
    case 0:
        gdiRectangle(painter, client.adjusted(1, 1, -1, -1), frame, &swatch);
        break;
    case 1:
    case 2:
        gdiRectangle(painter, client, frame, &swatch);
        gdiRectangle(painter, client.adjusted(1, 1, -1, -1), CQNUtility::FromColorRef(m_innerFrameColour), &swatch);
        break;
    default:
        break;
    }
}
