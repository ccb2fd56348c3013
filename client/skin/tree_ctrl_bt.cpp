/*
 * Paints a tree control by hand: full-width selection and hover bands, expand glyphs, icons and
 * text. The QTreeWidget base still supplies layout, scrolling, selection and expansion, while
 * CTreeCtrlBT::paintEvent replaces its drawing. mouseMoveEvent records the row under the pointer
 * in m_hover and queues repaints, and paintEvent reads it. TextLeft and paintEvent both apply the
 * 18 px icon slot and must arrive at the same text position.
 */
#include "skin/tree_ctrl_bt.h"

#include "core/qn_utility_drawing.h"

#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>

namespace {

constexpr int kImageRole = Qt::UserRole + 0x4B1;

// Every row is 25 px high, whatever its font says.
class RowHeightDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // The width stays the base's, since CTreeCtrlBT sizes its column to the contents.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.setHeight(CTreeCtrlBT::kRowHeight);
        return size;
    }
};

} // namespace

CCustTreeCtrl::CCustTreeCtrl(QWidget* parent) : QTreeWidget(parent) {
    setHeaderHidden(true);
    setColumnCount(1);
    // Without tracking, moves arrive only while a button is pressed, and hovering would not work.
    viewport()->setMouseTracking(true);
}

void CCustTreeCtrl::mouseMoveEvent(QMouseEvent* event) {
    viewport()->setCursor(Qt::ArrowCursor);
    QTreeWidget::mouseMoveEvent(event);
}

void CCustTreeCtrl::resizeEvent(QResizeEvent* event) {
    QTreeWidget::resizeEvent(event);
    if (m_firstSize) {
        m_firstSize = false;
        m_clientRect = viewport()->rect();
        return;
    }
    // Newly exposed parts get repainted; nothing was remembered before, so that is all of it.
    viewport()->update(QRegion(viewport()->rect()) - QRegion(m_clientRect));
    // Stored after the update, which needs the old rectangle: growing from 200 x 100 to 200 x 150
    // repaints the lower 50 lines.
    m_clientRect = viewport()->rect();
}

bool CCustTreeCtrl::viewportEvent(QEvent* event) {
    // Items carry no tips of their own.
    if (event->type() == QEvent::ToolTip)
        return true;
    return QTreeWidget::viewportEvent(event);
}

CTreeCtrlBT::CTreeCtrlBT(QWidget* parent) : CCustTreeCtrl(parent) {
    CQNUtility::LoadImageResource(493, QStringLiteral("PNG"), m_strip);
    m_boldFont = CQNUtility::MakeFont(12, 700);
    m_normalFont = CQNUtility::MakeFont(12, 400);
    setItemDelegate(new RowHeightDelegate(this));
    // Holds because RowHeightDelegate gives each row the same height; the view then need not
    // measure them one by one.
    setUniformRowHeights(true);
    setIndentation(20);
    // The column becomes as wide as its contents, so long texts bring up the horizontal scroll bar
    // that rowExtent reads.
    header()->setStretchLastSection(false);
    header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
}

CTreeCtrlBT::~CTreeCtrlBT() = default;

// Either both glyphs are set or neither: a failed load or different sizes leave the pair empty.
void CTreeCtrlBT::LoadItemBitmaps(int collapsedId, int expandedId) {
    QImage collapsed, expanded;
    m_glyphs[0] = m_glyphs[1] = QImage();
    if (!CQNUtility::LoadImageResource(collapsedId, QStringLiteral("BMP"), collapsed) ||
        !CQNUtility::LoadImageResource(expandedId, QStringLiteral("BMP"), expanded))
        return;
    if (collapsed.size() != expanded.size())
        return;
    // The glyph bitmaps' white stands for "nothing here", as their mask says.
    auto masked = [](const QImage& bitmap) {
        // ARGB32 gives 32-bit pixels that can be read as QRgb and have an alpha byte; 0 is fully
        // transparent.
        QImage image = bitmap.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < image.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x)
                if ((line[x] & 0xFFFFFF) == 0xFFFFFF)
                    line[x] = 0;
        }
        return image;
    };
    m_glyphs[0] = masked(collapsed);
    m_glyphs[1] = masked(expanded);
}

void CTreeCtrlBT::SetItemImage(QTreeWidgetItem* item, int imageIndex) {
    item->setData(0, kImageRole, imageIndex);
}

int CTreeCtrlBT::ItemImage(const QTreeWidgetItem* item) {
    const QVariant v = item->data(0, kImageRole);
    // An item whose image was never set counts as image 0, which is drawn when an image list is
    // attached; an index above 100 means no icon.
    return v.isValid() ? v.toInt() : 0;
}

QTreeWidgetItem* CTreeCtrlBT::HoverItem() const {
    return m_hover.isValid() ? itemFromIndex(m_hover) : nullptr;
}

// The scrolled content's extent in viewport coordinates: a 200 px viewport with a scroll maximum
// of 50 at value 30 gives left -30 and width 250.
void CTreeCtrlBT::rowExtent(int& left, int& width) const {
    const QScrollBar* bar = horizontalScrollBar();
    const int client = viewport()->width();
    if (bar && bar->maximum() > 0) {
        left = -bar->value();
        width = std::max(client, client + bar->maximum());
    } else {
        left = 0;
        width = client;
    }
}

QModelIndex CTreeCtrlBT::rowAt(int y) const {
    // Anywhere along a row counts, also right of its text.
    return indexAt(QPoint(std::max(0, columnViewportPosition(0)), y));
}

QRect CTreeCtrlBT::rowRect(const QModelIndex& index) const {
    const QRect r = visualRect(index);
    int left = 0, width = 0;
    rowExtent(left, width);
    return QRect(left, r.top(), width, r.height());
}

int CTreeCtrlBT::TextLeft(const QTreeWidgetItem* item) const {
    // The tree's own label starts after the indentation and, with an image list, an image slot;
    // the painting takes that slot back and gives it only to items whose icon it draws.
    const QModelIndex index = indexFromItem(item);
    // With visualRect starting at 20, image 3 in an attached list gives 38, image 101 gives 20,
    // and no list gives 2.
    int left = visualRect(index).left() + (m_imageListAttached ? 18 : 0) - 18;
    const int image = ItemImage(item);
    if (image <= 100 && m_imageListAttached)
        left += 18;
    return left;
}

void CTreeCtrlBT::mouseMoveEvent(QMouseEvent* event) {
    CCustTreeCtrl::mouseMoveEvent(event);
    const QModelIndex under = rowAt(event->position().toPoint().y());
    // Empty space keeps the last hovered row lit.
    if (!under.isValid() || under == m_hover)
        return;
    if (m_hover.isValid())
        viewport()->update(rowRect(m_hover));
    viewport()->update(rowRect(under));
    // The updates above only queue a repaint, so paintEvent runs after this and lights the new
    // row.
    m_hover = under;
}

void CTreeCtrlBT::paintEvent(QPaintEvent*) {
    const QRect client = viewport()->rect();
    // Drawn off screen and copied in one go, so no half-drawn state shows.
    QImage canvas(client.size(), QImage::Format_RGB32);
    canvas.fill(Qt::white);
    QPainter p(&canvas);
    int rowLeft = 0, rowWidth = 0;
    rowExtent(rowLeft, rowWidth);
    const bool showSelection = hasFocus() || m_showSelectionAlways;

    QModelIndex index = rowAt(0);
    if (!index.isValid() && topLevelItemCount() > 0 && verticalScrollBar()->value() == 0)
        index = indexFromItem(topLevelItem(0));
    for (; index.isValid(); index = indexBelow(index)) {
        const QTreeWidgetItem* item = itemFromIndex(index);
        // A top-level item gets a glyph even without children.
        const bool branch = item->childCount() > 0 || !item->parent();
        const bool selected = item->isSelected() && showSelection;
        QRect text = visualRect(index);
        text.setLeft(text.left() + (m_imageListAttached ? 18 : 0) - 18);
        if (text.top() >= client.bottom() + 1)
            break;
        // One pixel less than the row, 24 of 25, which leaves a white line between bands.
        const QRect band(rowLeft, text.top(), rowWidth, text.height() - 1);
        if (selected)
            p.fillRect(band, QColor::fromRgb(kSelectedBand));
        else if (index == m_hover)
            p.fillRect(band, QColor::fromRgb(kHoverBand));

        if (branch && HasGlyphs()) {
            const QImage& glyph = m_glyphs[item->isExpanded() ? 1 : 0];
            const int gx = text.left() - glyph.width() - m_glyphGap;
            const int gy = text.top() + (text.height() - glyph.height()) / 2;
            p.drawImage(QPoint(gx, gy), glyph);
        }
        const int image = ItemImage(item);
        if (image <= 100 && m_imageListAttached) {
            // The strip is a row of 16 px cells: image 3 starts at x = 48. A missing strip still
            // moves the text right.
            if (!m_strip.isNull())
                p.drawImage(QRect(text.left() - 4, text.top() + 2, 16, 16), m_strip, QRect(16 * image, 0, 16, 16));
            text.setLeft(text.left() + 18);
        }
        text.adjust(0, 1, 0, -1);
        // Text may run on to the viewport's edge, whatever the width of its cell.
        text.setRight(client.right());
        p.setFont(item->parent() ? m_normalFont : m_boldFont);
        p.setPen(Qt::black);
        p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, item->text(0));
    }
    p.end();
    QPainter screen(viewport());
    screen.drawImage(0, 0, canvas);
}
