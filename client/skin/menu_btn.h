#pragma once

// The buttons of the floating status window: a PNG button whose caption is always drawn in its own
// bold font to the right of the picture, with a light frame behind the picture while hovered and a
// flash flag that the window toggles to make the caption blink.

#include "skin/owner_draw_button.h"
#include "skin/png_button.h"

#include <QFont>
#include <cstdint>

class CMenuBtn : public COwnerDrawButton {
    Q_OBJECT
public:
    explicit CMenuBtn(QWidget* parent = nullptr);

    void SetPngImages(int normalId, int hoverId, int pressedId, int disabledId);
    void SetTextOnly(int on) { m_textOnly = on; }
    void SetStateBackground(int on) { m_stateImage = on; }

    // While the flash flag is set the caption is drawn in RGB(220,40,40) (a COLORREF here).
    static constexpr uint32_t kFlashText = 0x2828DC;
    void SetFlash(bool on);
    void ToggleFlash() { SetFlash(!m_flash); }
    bool IsFlashOn() const { return m_flash; }

    int ImageId(int state) const { return m_pictures.Id(state); }
    // Where the caption starts and the colour it is drawn in, as the next paint draws it.
    int CaptionLeft() const;
    uint32_t CaptionColour() const;

protected:
    void DrawFace(QPainter& painter) override;

private:
    PngStatePictures m_pictures;
    QFont m_ownFont;
    bool m_flash = false;
    int m_stateImage = 0, m_textOnly = 1;
    // No setter: at rest the frame never shows, only while hovered.
    int m_frame = 0;
};
