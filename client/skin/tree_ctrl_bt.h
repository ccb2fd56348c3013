#pragma once

// The directory trees' look: a thin base over the tree widget, and a tree that paints every row
// itself (25 px rows, a band under the selected and the hovered row, expand glyphs from two
// bitmaps, icons cut from one picture strip, top-level items in bold).

#include <QFont>
#include <QImage>
#include <QPersistentModelIndex>
#include <QTreeWidget>

class CCustTreeCtrl : public QTreeWidget {
    Q_OBJECT
public:
    explicit CCustTreeCtrl(QWidget* parent = nullptr);

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool viewportEvent(QEvent* event) override;

    QRect m_clientRect;
    bool m_firstSize = true;
};

class CTreeCtrlBT : public CCustTreeCtrl {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 25;
    static constexpr QRgb kSelectedBand = 0xFFEBEBEB;
    static constexpr QRgb kHoverBand = 0xFF63D2EE;

    explicit CTreeCtrlBT(QWidget* parent = nullptr);
    ~CTreeCtrlBT() override;

    // Loads the collapsed and expanded glyphs; they are used only when both exist and have one size.
    void LoadItemBitmaps(int collapsedId, int expandedId);
    bool HasGlyphs() const { return !m_glyphs[0].isNull(); }

    // The host's normal image list: without one no icon is drawn (its own pictures never are).
    void SetImageListAttached(bool attached) { m_imageListAttached = attached; }
    // A host's own pictures (16 x 16 cells side by side) in place of the directory's.
    void SetImageStrip(const QImage& strip) { m_strip = strip; }
    // Selection stays visible without the focus (the "show selection always" style).
    void SetShowSelectionAlways(bool on) { m_showSelectionAlways = on; }
    static void SetItemImage(QTreeWidgetItem* item, int imageIndex);
    static int ItemImage(const QTreeWidgetItem* item);

    QTreeWidgetItem* HoverItem() const;
    // Where the item's text starts as painted (viewport coordinates).
    int TextLeft(const QTreeWidgetItem* item) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    QRect rowRect(const QModelIndex& index) const;
    QModelIndex rowAt(int y) const;
    void rowExtent(int& left, int& width) const;

    QImage m_strip;
    QImage m_glyphs[2];
    QFont m_boldFont;
    QFont m_normalFont;
    int m_glyphGap = 4;
    QPersistentModelIndex m_hover;
    bool m_imageListAttached = false;
    bool m_showSelectionAlways = false;
};
