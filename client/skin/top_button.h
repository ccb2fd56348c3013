#pragma once

// Flat button of the windows' top bars: a PNG picture at the left and a caption; a light face
// with a dark outline appears only while the pointer is over it.

#include "skin/owner_draw_button.h"

#include <QImage>

class CTopButton : public COwnerDrawButton {
    Q_OBJECT
public:
    explicit CTopButton(QWidget* parent = nullptr);
    ~CTopButton() override;

    // Only the first id is used; the others are accepted for the callers' sake.
    void SetPngImage(int id, int unused1, int unused2, int unused3);
    void SetStateBackground(int on) { m_stateBackground = on; }
    void SetTextCentered(int on) { m_textCentred = on; }

    // The caption as it will be drawn: cut to the longest prefix narrower than the button, empty
    // when even no text is narrower.
    QString VisibleCaption(const QFontMetrics& metrics) const;

protected:
    void DrawFace(QPainter& painter) override;
    void DrawHoverFace(QPainter& painter);
    void DrawButtonText(QPainter& painter, uint32_t colour);

private:
    int m_stateBackground = 1;
    int m_textCentred = 0;
    uint32_t m_faceColour = 0xFFFFFF;
    QImage m_picture;
};
