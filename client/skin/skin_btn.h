#pragma once

// Push button whose faces are bitmaps (normal, hover, pressed, disabled) with magenta as the
// transparent colour, with an optional caption; and a variant that paints a colour swatch.

#include "skin/owner_draw_button.h"

#include <QImage>
#include <QString>
#include <array>

class CSkinBtn : public COwnerDrawButton {
    Q_OBJECT
public:
    explicit CSkinBtn(QWidget* parent = nullptr);
    ~CSkinBtn() override;

    void SetImages(int normalId, int hoverId, int pressedId, int disabledId);
    void SetImageFiles(const QString& normal, const QString& hover, const QString& pressed, const QString& disabled);
    void SetTextCentered(int on) { m_textCentred = on; }
    void SetStateBackground(int on) { m_stateBackground = on; }

    // Written by the owner (a two-state button): shown at the next paint.
    int m_toggle = 0;
    int m_togglePicture = 0;

protected:
    void DrawFace(QPainter& painter) override;
    void DrawThemeFrame(QPainter& painter, const QRect& rect);
    void DrawButtonText(QPainter& painter, const QRect& rect, uint32_t colour);
    QFont captionFont() const;

    std::array<QImage, 4> m_images; // normal, hover, pressed, disabled
    int m_stateBackground = 0;
    int m_textCentred = 1;
};

class CSkinColorBtn : public CSkinBtn {
    Q_OBJECT
public:
    explicit CSkinColorBtn(QWidget* parent = nullptr);

    void SetColor(uint32_t colour) { m_swatchColour = colour; }
    uint32_t GetColor() const { return m_swatchColour; }

    uint32_t m_frameColour = 0x915B33;
    uint32_t m_innerFrameColour = 0xFFFFFF;

protected:
    void DrawFace(QPainter& painter) override;

private:
    uint32_t m_swatchColour = 0xFFFFFF;
};
