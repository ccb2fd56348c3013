/*
 * Lays two hidden picture labels one above the other on the shared volume panel, and centres that
 * panel's background picture.
 */
#include "media/dlg_video.h"

#include "platform/ui.h"

#include <QLabel>

CDlgVideo::CDlgVideo(QWidget* parent) : CVolumePanel(kTemplateId, QSize(114, 247), 87, parent) {
    struct Area {
        int id;
        QRect rect; // dialog units
    };
    const Area areas[2] = {{kFirstPicture, QRect(7, 7, 100, 94)}, {kSecondPicture, QRect(7, 104, 100, 93)}};
    for (int i = 0; i < 2; ++i) {
        auto* area = new QLabel(this);
        platform::SetDlgItemId(area, areas[i].id);
        const QRect& r = areas[i].rect;
        // The first area's 7, 7, 100, 94 dialog units become 10, 10, 150, 141 pixels, fractions
        // being cut off.
        area->setGeometry(DluX(r.x()), DluY(r.y()), DluX(r.width()), DluY(r.height()));
        area->hide();
        m_pictures[i] = area;
    }
}

QPoint CDlgVideo::PicturePlace(QSize panel, QSize picture) const {
    return QPoint((panel.width() - picture.width()) / 2, (panel.height() - picture.height()) / 2);
}
