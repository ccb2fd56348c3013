#pragma once

// Two pop-ups that let the user pick one picture out of a grid and tell their owner with
// WM_APP_EVENT: the theme chooser's 64 x 64 pictures under a title bar, and the 30 x 30 emoticons
// of the chat input.

#include "skin/cust_child_dialog.h"

#include <QImage>
#include <QList>
#include <QPointer>
#include <vector>

class CPictureGrid : public CCustChildDialog {
    Q_OBJECT
public:
    struct Cell {
        QImage picture;
        QRect rect; // client coordinates
        int index = 0;
    };

    // Set by the host before the pop-up is shown.
    QList<int> m_pictureIds;
    QPoint m_anchor;
    int m_closable = 0;
    int m_pickedIndex = -1;

    int Columns() const { return m_columns; }
    int Rows() const { return m_rows; }
    const std::vector<Cell>& Cells() const { return m_cells; }

    bool OnInitDialog() override;

    ~CPictureGrid() override;

protected:
    CPictureGrid(int templateId, QWidget* owner, int cellSize, uintptr_t pickCode);

    virtual int ColumnsFor(int n) const;
    virtual QRect WindowRectFor(int columns, int rows) const = 0;
    virtual QRect CellRect(int row, int column) const = 0;
    virtual QImage LoadCellPicture(int id) const = 0;
    virtual void OnFocusLost() = 0;
    virtual void OnGridReady() {}

    void mousePressEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

    QPointer<QWidget> m_owner;
    int m_cellWidth;
    int m_cellHeight;
    int m_columns = 0;
    int m_rows = 0;
    std::vector<Cell> m_cells;

private:
    // As a pop-up: a press anywhere else in the program, or Escape, is a loss of focus, also where
    // no window manager moves the focus.
    bool TakesOutsideEvent(QEvent* event);

    uintptr_t m_pickCode;
    QObject* m_outsideWatch = nullptr;
};

class CIconMenu : public CPictureGrid {
    Q_OBJECT
public:
    static constexpr uintptr_t kPickCode = 20015;

    explicit CIconMenu(QWidget* owner);
    ~CIconMenu() override;

    // Places the window again at the current anchor (a host that shows it once more), inside the
    // screen's free area.
    void AdjustWindowSize();
    // The title bar's text, which is also the window's title.
    static QString Title();
    void OnDrawForeground(QPainter* painter) override;

protected:
    int ColumnsFor(int n) const override;
    QRect WindowRectFor(int columns, int rows) const override;
    QRect CellRect(int row, int column) const override;
    QImage LoadCellPicture(int id) const override;
    void OnFocusLost() override;
    void OnGridReady() override;

private:
    void Place();

    static constexpr int kMarginLeft = 20, kMarginTop = 60, kMarginRight = 20, kMarginBottom = 20, kGap = 10;
    QImage m_frame, m_titleLeft, m_titleMiddle, m_titleRight;
};

class CFace : public CPictureGrid {
    Q_OBJECT
public:
    static constexpr uintptr_t kPickCode = 20009;
    // The 1-pixel frame around the panel, the blue of the program's other framed controls.
    static constexpr QRgb kFaceFrame = 0xFF4890C8;

    explicit CFace(QWidget* parent);
    ~CFace() override;

    void OnDrawForeground(QPainter* painter) override;

protected:
    QRect WindowRectFor(int columns, int rows) const override;
    QRect CellRect(int row, int column) const override;
    QImage LoadCellPicture(int id) const override;
    void OnFocusLost() override;
};
