/*
 * Draws the list's rows itself in place of Qt's item style. For each row the view calls
 * RowDelegate, which passes the painter and the row number back to CMyListBox::DrawItem. That
 * method picks the picture by the integer AddItem stored with the item: two reserved values select
 * built-in pictures, and others are indexes into m_avatars.
 */
#include "shellext/my_list_box.h"

#include <QImage>
#include <QPainter>
#include <QStyledItemDelegate>

namespace {

constexpr int kTextIndent = 40;
constexpr int kSelectionIndent = 37;
const QColor kSelection(0x33, 0x99, 0xFF);

class RowDelegate final : public QStyledItemDelegate {
public:
    explicit RowDelegate(CMyListBox* list) : QStyledItemDelegate(list), m_list(list) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        painter->save();
        m_list->DrawItem(*painter, option.rect, index.row(), option.state & QStyle::State_Selected);
        painter->restore();
    }
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        return QSize(m_list->viewport()->width(), m_list->ItemHeight());
    }

private:
    // The list is also the delegate's parent and deletes it, so this plain pointer stays valid in
    // normal use.
    CMyListBox* m_list;
};

} // namespace

CMyListBox::CMyListBox(QWidget* parent) : QListWidget(parent) {
    setItemDelegate(new RowDelegate(this));
    setUniformItemSizes(true);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSelectionMode(QAbstractItemView::SingleSelection);
    QPalette p = palette();
    p.setColor(QPalette::Base, Qt::white);
    setPalette(p);
}

int CMyListBox::AddItem(int data, const QString& text) {
    // Passing the list to the constructor appends the item and gives the list ownership of it.
    auto* item = new QListWidgetItem(text, this);
    item->setData(Qt::UserRole, data);
    return row(item);
}

void CMyListBox::SetItemHeight(int height) {
    m_itemHeight = height;
    // Item sizes are declared uniform and come from sizeHint, so a new height needs a fresh layout
    // to show.
    doItemsLayout();
}

void CMyListBox::DrawItem(QPainter& painter, const QRect& rect, int index, bool selected) const {
    const QListWidgetItem* it = item(index);
    if (!it)
        return;
    // Windows-style rectangles: right and bottom lie just outside.
    const int left = rect.left();
    const int top = rect.top();
    const int right = rect.left() + rect.width();
    const int bottom = rect.top() + rect.height();
    // For a row starting at x 0 the picture ends at 34, the selection band starts at 37 and the
    // text at 40, so the highlight never runs under the picture.
    if (selected)
        painter.fillRect(QRect(left + kSelectionIndent, top, right - left - kSelectionIndent, bottom - top),
                         kSelection);
    else
        painter.fillRect(QRect(left, top, right - left, bottom - top), Qt::white);

    const int data = it->data(Qt::UserRole).toInt();
    QImage picture;
    if (data == kOnlineNoAvatar)
        picture.load(QStringLiteral(":/shellext/bmp/205.bmp"));
    else if (data == kOfflineNoAvatar)
        picture.load(QStringLiteral(":/shellext/bmp/204.bmp"));
    else if (data >= 0 && data < m_avatars.size())
        picture.load(m_avatars.at(data));
    // An index outside m_avatars or a picture that fails to load leaves its place blank; the name
    // is still drawn.
    if (!picture.isNull()) {
        const QRect place(left + 2, top + 4, 35 - (left + 2), (bottom - 4) - (top + 4));
        // The picture is ANDed onto the white ground, as a bitmap blitted with SRCAND is.
        painter.setCompositionMode(QPainter::RasterOp_SourceAndDestination);
        painter.drawImage(place, picture.convertToFormat(QImage::Format_RGB32));
        // The text below uses the same painter, so normal drawing has to be restored first.
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }

    painter.setPen(Qt::black);
    painter.drawText(QRect(left + kTextIndent, top, right - left - kTextIndent, bottom - top),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, it->text());
}
