#pragma once

// Push button whose faces are PNG pictures from the resources, one per state (normal, hover,
// pressed, disabled), drawn with alpha over whatever lies behind it, with an optional caption.

#include "skin/owner_draw_button.h"

#include <QFont>
#include <QImage>
#include <array>
#include <cstdint>

// The four state pictures of a PNG button (normal, hover, pressed, disabled), by resource id (-1
// for none). Each is decoded when first drawn or measured, so buttons of views not yet shown cost
// nothing; setting an id again keeps its picture; a missing resource leaves that state empty.
class PngStatePictures {
public:
    void Set(int normalId, int hoverId, int pressedId, int disabledId);
    // The picture a state shows, or null: a pressed button without a pressed id shows its hover one.
    const QImage* ForState(int state) const;
    const QImage& Normal() const { return Picture(0); }
    int Id(int state) const { return m_ids[size_t(state)]; }
    // How many pictures were decoded so far.
    int LoadCount() const { return m_loadCount; }
    // Lets go of the decoded pictures; each is decoded again when next drawn or measured.
    void Release();

private:
    const QImage& Picture(size_t state) const;

    std::array<int, 4> m_ids{-1, -1, -1, -1};
    // Filled on first use, from const drawing code.
    mutable std::array<QImage, 4> m_pictures;
    mutable std::array<bool, 4> m_decoded{};
    mutable int m_loadCount = 0;
};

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
    // Lets go of the decoded faces of a button no one sees; it decodes them again when drawn.
    void ReleasePictures() { m_pictures.Release(); }

    // Written by the owner: the parent paints the theme behind the button.
    int m_parentPaintsBackground = 0;

    int ImageId(int state) const { return m_pictures.Id(state); }
    // How many pictures were loaded so far (a reload shows here).
    int LoadCount() const { return m_pictures.LoadCount(); }

protected:
    void DrawFace(QPainter& painter) override;

private:
    int m_stateImage = 1;
    int m_textOnly = 1;
    int m_ownFontFlag = 0;
    int m_textMargin = -1;
    uint32_t m_normalColour = 0x414141;
    uint32_t m_hoverColour = 0xA85D07;
    QFont m_ownFont;
    PngStatePictures m_pictures;
};
