#pragma once

// Push button whose faces are PNG pictures from the resources, one per state (normal, hover,
// pressed, disabled), drawn with alpha over whatever lies behind it, with an optional caption.

#include "skin/owner_draw_button.h"

#include <QFont>
#include <QImage>
#include <array>
#include <cstdint>

class CPngButton : public COwnerDrawButton {
    Q_OBJECT
public:
    explicit CPngButton(QWidget* parent = nullptr);
    ~CPngButton() override;

    void SetPngImages(int normalId, int hoverId, int pressedId, int disabledId);
    void SetStateBackground(int on) { m_stateImage = on; }
    void SetTextOnly(int on) { m_textOnly = on; }
    void SetTextMargin(int margin) { m_textMargin = margin; }
    void SetOwnFont(int on) { m_ownFontFlag = on; }
    void SetTextColors(uint32_t normal, uint32_t hover);

    // Written by the owner: the parent paints the theme behind the button.
    int m_parentPaintsBackground = 0;

    int ImageId(int state) const { return m_ids[size_t(state)]; }
    // How many pictures were loaded so far (a reload shows here).
    int LoadCount() const { return m_loadCount; }

protected:
    void DrawFace(QPainter& painter) override;

private:
    const QImage* statePicture() const;

    int m_stateImage = 1;
    int m_textOnly = 1;
    int m_ownFontFlag = 0;
    std::array<int, 4> m_ids{-1, -1, -1, -1};
    int m_textMargin = -1;
    uint32_t m_normalColour = 0x414141;
    uint32_t m_hoverColour = 0xA85D07;
    QFont m_ownFont;
    std::array<QImage, 4> m_pictures;
    int m_loadCount = 0;
};
