#pragma once

// Push button made of two PNG pictures: an icon drawn in every state and a background that marks
// hover, press and the toggled state (image mode 1) or replaces the icon while toggled (mode 0).

#include "skin/owner_draw_button.h"

#include <QFont>
#include <QImage>

class CDrawButton : public COwnerDrawButton {
    Q_OBJECT
public:
    explicit CDrawButton(QWidget* parent = nullptr);
    ~CDrawButton() override;

    // The middle two ids are accepted for the callers' sake and not used; an id of 0 loads nothing.
    void SetPngImages(int iconId, int unused1, int unused2, int backgroundId);
    void SetImageMode(int mode) { m_imageMode = mode; }

    bool HasIcon() const { return !m_icon.isNull(); }
    bool HasBackground() const { return !m_background.isNull(); }

    int m_toggle = 0;
    int m_togglePicture = 0;

protected:
    void DrawFace(QPainter& painter) override;
    void DrawBackgroundImage(QPainter& painter);
    void DrawButtonText(QPainter& painter, uint32_t colour);

private:
    QImage m_icon;
    QImage m_background;
    int m_imageMode = 1;
    QFont m_captionFont;
};
