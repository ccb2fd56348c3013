#pragma once

// Push button whose faces are PNG pictures from the resources, one per state (normal, hover,
// pressed, disabled), drawn with alpha over whatever lies behind it, with an optional caption.

#include "platform/timers.h"

#include <QFont>
#include <QImage>
#include <QPushButton>
#include <array>
#include <cstdint>

class CPngButton : public QPushButton {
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
    void SetTextOffset(int x, int y);
    void SetBackgroundCaptured(int kept) { m_backgroundKept = kept; }
    virtual void RedrawButton();

    // Written by the owner: the parent paints the theme behind the button.
    int m_parentPaintsBackground = 0;

    int State() const { return m_state; }
    int BackgroundKept() const { return m_backgroundKept; }
    int ImageId(int state) const { return m_ids[size_t(state)]; }
    // How many pictures were loaded so far (a reload shows here).
    int LoadCount() const { return m_loadCount; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    virtual void OnTimer(int id);

private:
    void updateStateFromButton();
    const QImage* statePicture() const;

    int m_stateImage = 1;
    int m_textOnly = 1;
    int m_ownFontFlag = 0;
    std::array<int, 4> m_ids{-1, -1, -1, -1};
    int m_textMargin = -1;
    int m_state = 0;
    uint32_t m_normalColour = 0x414141;
    uint32_t m_hoverColour = 0xA85D07;
    bool m_hovering = false;
    bool m_enabled = true;
    QFont m_ownFont;
    int m_backgroundKept = 0;
    QPoint m_textOffset{21, 0};
    std::array<QImage, 4> m_pictures;
    int m_loadCount = 0;
    platform::TimerTable m_timers;
};
