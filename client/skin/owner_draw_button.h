#pragma once

// The mechanism every owner-drawn push button of the toolkit shares: the state kept from the
// button's focus, press and enable changes, hovering started by the first mouse move and ended
// when the pointer leaves, the button hides or its window loses the pointer, the hand cursor, and
// a paint that draws only the button's own face over whatever the parent painted first.

#include <QPushButton>
#include <cstdint>

class COwnerDrawButton : public QPushButton {
    Q_OBJECT
public:
    explicit COwnerDrawButton(QWidget* parent = nullptr);
    ~COwnerDrawButton() override;

    // Kept for owners that reset it after a move or resize; Qt paints the parent before the
    // button, so no copy of the parent's pixels is taken and nothing goes stale.
    void SetBackgroundCaptured(int kept) { m_backgroundKept = kept; }
    void SetTextColors(uint32_t text, uint32_t second);
    void SetTextOffset(int x, int y);
    uint32_t GetTextColor() const { return m_textColour; }
    virtual void RedrawButton();

    int State() const { return m_state; }
    int BackgroundKept() const { return m_backgroundKept; }
    bool Hovering() const { return m_hovering; }

protected:
    // Paints the face of the current state; painter covers the whole button.
    virtual void DrawFace(QPainter& painter) = 0;
    // The state rules of an owner-draw call, applied when focus, press or enabled change. A plain
    // repaint leaves the state alone, so a hovered button keeps its hover face.
    void ApplyDrawItemState();
    // Drops the hover face; nothing when not hovering.
    void EndHover();

    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

    int m_state = 0;
    uint32_t m_textColour = 0x000000;
    uint32_t m_secondColour = 0xFFFFFF;
    bool m_hovering = false;
    bool m_enabled = true;
    int m_backgroundKept = 0;
    QPoint m_textOffset{21, 0};
};

// The rectangle of a child relative to the top-left corner of its parent's window rectangle (the
// parent's frame is not subtracted). The window must have a parent.
QRect GetRectInParent(const QWidget* window);
