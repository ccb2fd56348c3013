#pragma once

// A side panel for a video call: the call panel's volume controls and picture, with two picture
// areas where the call's videos would go. No window opens it yet: the client has no video
// capture or rendering attached, so both areas stay hidden.

#include "media/dlg_audio.h"

class QLabel;

class CDlgVideo : public CVolumePanel {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 555;
    static constexpr int kFirstPicture = 1106, kSecondPicture = 1107;

    explicit CDlgVideo(QWidget* parent = nullptr);

protected:
    // Centred both ways.
    QPoint PicturePlace(QSize panel, QSize picture) const override;

private:
    QLabel* m_pictures[2] = {};
};
