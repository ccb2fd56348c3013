#pragma once

// An image button without a window of its own: the owner draws it in its paint routine and
// feeds it its mouse events, so no child window breaks the owner's themed surface. Also the
// picture cell of the icon grids.

#include <QImage>
#include <QPainter>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>
#include <array>
#include <optional>

class CWindowlessButton {
public:
    CWindowlessButton() = default;
    ~CWindowlessButton() { Release(); }
    CWindowlessButton(const CWindowlessButton&) = delete;
    CWindowlessButton& operator=(const CWindowlessButton&) = delete;

    void Release();
    void LoadImages(int normalId, int hoverId, int pressedId);
    void SetOwnerWindow(QWidget* owner) { m_owner = owner; }
    void SetRect(int left, int top, int right, int bottom) {
        m_rect = QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
    }
    void SetTextOffset(int offset) { m_textOffset = offset; }
    void SetText(const QString& text);

    // The cursor is taken from `cursor` (owner client coordinates) when given, else from the
    // pointer's current place.
    int HitTestRect(int state, std::optional<QPoint> cursor = std::nullopt);
    int CheckMouseLeave(std::optional<QPoint> cursor = std::nullopt);
    int HitTestAt(int x, int y, QWidget* owner, int state, std::optional<QPoint> cursor = std::nullopt);
    int CheckMouseLeaveAt(int x, int y, QWidget* owner, std::optional<QPoint> cursor = std::nullopt);

    void DrawAt(QPainter& painter, int x, int y) const;
    void Draw(QPainter& painter, const QRect& rect) const;

    int GetWidth() const { return normalSize().width(); }
    int GetHeight() const { return normalSize().height(); }
    int State() const { return m_state; }
    int PreviousState() const { return m_previousState; }
    bool Enabled() const { return m_enabled != 0; }
    QRect Rect() const { return m_rect; }
    QString Text() const { return m_text; }

    // Owner bookkeeping: the hover timer and the press.
    int m_hoverTimerRunning = 0;
    int m_pressed = 0;

private:
    const QImage* stateImage() const;
    // Each picture is decoded when first drawn (the hover and pressed ones only once the button
    // is in that state); until then the size comes from the header.
    const QImage& picture(int state) const;
    QSize normalSize() const;
    bool setState(int state); // true when it changed
    QPoint cursorIn(QWidget* owner, std::optional<QPoint> cursor) const;

    mutable QImage m_normal, m_hover, m_pressedImage;
    std::array<int, 3> m_imageIds{};
    // Which of the normal, hover and pressed pictures were decoded (or need none).
    mutable std::array<bool, 3> m_imageRead{true, true, true};
    QSize m_normalSize;
    int m_state = 0;
    int m_previousState = 0;
    int m_enabled = 0;
    int m_textOffset = 0;
    QString m_text;
    QRect m_rect{0, 0, 50, 50};
    QPointer<QWidget> m_owner;
};

// One cell of a picture grid.
class CPngPicture {
public:
    int LoadPng(int resourceId);
    int Draw(QPainter& painter, const QRect& rect) const;

    QImage m_image;
    QRect m_rect;
    int m_index = 0;
};
