/*
 * Composes, shapes and paints a small frameless tip window. Initialisation loads the three skin
 * images and their sizes, which both the skin picture and the text area depend on. One composed
 * picture serves as the painted background and as the source of the window mask, so outline and
 * drawing agree; a resize after initialisation rebuilds the mask. The text is wrapped again at
 * each paint, so a changed m_text needs only a repaint. A click on the close button leaves the
 * window up and posts a message to the owner.
 */
#include "tools/dg_suspend_tip.h"

#include "core/app_messages.h"
#include "platform/messages.h"
#include "platform/ui.h"
#include "skin/skin_btn.h"

#include <QFontMetrics>
#include <QPainter>

namespace {

constexpr QSize kTipSize(240, 80);
constexpr int kCorner = 6;
constexpr QRgb kMagenta = qRgb(255, 0, 255);
constexpr double kOpacity = 240.0 / 255.0;

// Units in the first `n` of text, one fewer where the cut would split a surrogate pair; at least
// one whole character so that cutting always moves on.
int wholeCut(const QString& text, int n) {
    // With a pair at units 4 and 5, a cut at 5 would split it and becomes 4. A cut at 1 through a
    // leading pair becomes 2, because 0 would keep WrapText looping for ever.
    if (n < text.size() && n > 0 && text.at(n - 1).isHighSurrogate() && text.at(n).isLowSurrogate())
        return n > 1 ? n - 1 : 2;
    return n;
}

} // namespace

CDgSuspendTip::CDgSuspendTip(QWidget* parent) : CCustLeafDialog(kTemplateId, parent) {
    // Its own small window beside the owner, never a panel inside it, and it never takes the
    // focus from what the user is typing in.
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
    // The window flags do not cover the moment of showing; without this attribute show() could
    // still activate the tip.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    setWindowTitle(m_text);
    resize(kTipSize);
}

CDgSuspendTip::~CDgSuspendTip() = default;

bool CDgSuspendTip::OnInitDialog() {
    CCustLeafDialog::OnInitDialog();
    m_close = new CSkinBtn(this);
    m_close->SetImages(332, 333, 333, 332);
    m_close->setFocusPolicy(Qt::NoFocus);
    platform::SetDlgItemId(m_close, kCloseId);
    connect(m_close, &QPushButton::clicked, this, [this] { OnCloseClicked(); });
    layoutClose();
    m_close->show();
    // The images and sizes must be in place before updateShape() below, which composes the skin
    // from them.
    LoadBitmap(m_left, 246);
    LoadBitmap(m_middle, 245);
    LoadBitmap(m_right, 247);
    GetBitmapSize(m_left, m_leftSize);
    GetBitmapSize(m_middle, m_middleSize);
    GetBitmapSize(m_right, m_rightSize);
    setWindowOpacity(kOpacity);
    updateShape();
    return true;
}

void CDgSuspendTip::OnCloseClicked() {
    // Posted, not called, so the click handler has returned before the owner acts. The message
    // carries this tip's bare pointer, so the tip must still exist when it is handled. Without an
    // owner the click does nothing.
    if (QWidget* owner = parentWidget())
        platform::postMessage(owner, WM_APP_EVENT, NOTIFY_SUSPEND_TIP_CLOSE, reinterpret_cast<intptr_t>(this));
}

// The button exists only from OnInitDialog on, while a resize can come earlier. At 240 wide it
// sits at x 226, 5 from the right edge.
void CDgSuspendTip::layoutClose() {
    if (m_close)
        m_close->setGeometry(width() - 14, 5, 9, 9);
}

void CDgSuspendTip::resizeEvent(QResizeEvent* event) {
    CCustLeafDialog::resizeEvent(event);
    layoutClose();
    if (m_initialised)
        updateShape();
}

QImage CDgSuspendTip::SkinPicture() const {
    QImage picture(size(), QImage::Format_RGB32);
    // White shows wherever no image covers the picture, for example when a skin image failed to
    // load.
    picture.fill(Qt::white);
    QPainter painter(&picture);
    const int w = width();
    if (!m_left.isNull())
        painter.drawImage(0, 0, m_left);
    if (!m_right.isNull())
        painter.drawImage(w - m_rightSize.width(), 0, m_right);
    // Only the middle is stretched, and only sideways; when the caps meet or overlap there is no
    // gap to fill.
    const int from = m_leftSize.width(), to = w - m_rightSize.width();
    if (!m_middle.isNull() && to > from)
        painter.drawImage(QRect(from, 0, to - from, m_middleSize.height()), m_middle);
    return picture;
}

QRegion CDgSuspendTip::ShapeRegion(const QImage& picture) {
    const int w = picture.width(), h = picture.height();
    QRegion region(0, 0, w, h);
    const QPoint corners[] = {{0, 0}, {w - kCorner, 0}, {0, h - kCorner}, {w - kCorner, h - kCorner}};
    for (const QPoint& c : corners) {
        // The clamps keep pixel() inside a picture smaller than a corner. For 240 x 80 the lower
        // right corner covers x 234 to 239 and y 74 to 79.
        for (int y = std::max(0, c.y()); y < std::min(h, c.y() + kCorner); ++y) {
            for (int x = std::max(0, c.x()); x < std::min(w, c.x() + kCorner); ++x) {
                if ((picture.pixel(x, y) & 0xFFFFFF) == (kMagenta & 0xFFFFFF))
                    region -= QRegion(x, y, 1, 1);
            }
        }
    }
    return region;
}

void CDgSuspendTip::updateShape() {
    setMask(ShapeRegion(SkinPicture()));
}

QRect CDgSuspendTip::TextArea() const {
    const QRect client = rect();
    // Both corner points are inclusive: at 240 x 80 the area runs from y 10 to 74, 65 pixels high.
    return QRect(QPoint(client.left() + m_leftSize.width(), client.top() + 10),
                 QPoint(client.right() - 10, client.bottom() - 5));
}

QStringList CDgSuspendTip::WrapText(const QString& text, const QFontMetrics& metrics, int width) {
    QStringList lines;
    const int full = metrics.horizontalAdvance(text);
    if (text.isEmpty() || full <= 0 || width <= 0)
        return lines;
    // The count comes from the average character width: 100 units measuring 500 pixels in a width
    // of 205 give 205 * 100 / 500 = 41 per line. The 64-bit product keeps a long text from
    // overflowing.
    const int perLine = int(qint64(width) * text.size() / full);
    // Narrower than a character: nothing fits, and a cut of none would never end.
    if (perLine < 1)
        return lines;
    QString rest = text;
    while (!rest.isEmpty() && metrics.horizontalAdvance(rest) > width) {
        const int n = wholeCut(rest, std::min<int>(perLine, int(rest.size())));
        lines.append(rest.left(n));
        rest.remove(0, n);
    }
    if (!rest.isEmpty())
        lines.append(rest);
    return lines;
}

QList<QPair<QString, QRect>> CDgSuspendTip::VisibleLines() const {
    QList<QPair<QString, QRect>> visible;
    const QRect area = TextArea();
    if (!area.isValid())
        return visible;
    const QFontMetrics metrics(m_font);
    const int lineHeight = metrics.height() + 5;
    const QStringList lines = WrapText(m_text, metrics, area.width());
    for (int i = 0; i < lines.size(); ++i) {
        // Clipping can leave a partial last line: with a line height of 20 in 65 pixels, the
        // fourth line keeps 5. The first empty one ends the loop, as later lines lie lower still.
        const QRect line = QRect(area.left(), area.top() + i * lineHeight, area.width(), lineHeight) & area;
        if (line.isEmpty())
            break;
        visible.append({lines[i], line});
    }
    return visible;
}

void CDgSuspendTip::OnDrawForeground(QPainter* painter) {
    const QImage skin = SkinPicture();
    painter->drawImage(0, 0, skin);
    for (const auto& [line, place] : VisibleLines())
        painter->drawText(place, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, line);
}
