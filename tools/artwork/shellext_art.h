// Pictures of the file-manager extension (written into shellext/res/): the menu item's bitmap
// (16 x 16) and the chooser's avatars for a client without its own picture, online in colour and
// offline in grey (34 x 34). All lie on white: the chooser ANDs them onto its white rows.
// Included by gen_artwork.cpp inside its unnamed namespace, after the shared helpers.
#pragma once

QImage onWhite(int w, int h) {
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::white);
    return img;
}

// A filing cabinet drawer with an arrow rising out of it.
QImage uploadMenuBitmap() {
    QImage img = onWhite(16, 16);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(kAccentDark, 1));
    p.setBrush(QColor(0xE6, 0xEF, 0xFA));
    p.drawRoundedRect(QRectF(1.5, 8.5, 13, 6), 1.2, 1.2);
    p.drawLine(QPointF(6, 11.5), QPointF(10, 11.5));
    QPen arrow(QColor(0x3C, 0xB3, 0x4A), 1.8);
    arrow.setCapStyle(Qt::RoundCap);
    arrow.setJoinStyle(Qt::RoundJoin);
    p.setPen(arrow);
    p.drawLine(QPointF(8, 9), QPointF(8, 2.2));
    p.drawLine(QPointF(5, 5), QPointF(8, 2));
    p.drawLine(QPointF(11, 5), QPointF(8, 2));
    return img;
}

// The client's default avatar on white; offline in grey.
QImage chooserAvatar(bool online) {
    QImage figure = defaultAvatar(true).scaled(34, 34, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (!online) {
        figure = figure.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < figure.height(); ++y)
            for (int x = 0; x < figure.width(); ++x) {
                const QRgb c = figure.pixel(x, y);
                const int g = 96 + qGray(c) * 150 / 255;
                figure.setPixel(x, y, qRgba(g, g, g, qAlpha(c)));
            }
    }
    QImage img = onWhite(34, 34);
    QPainter p(&img);
    p.drawImage(0, 0, figure);
    if (online) {
        // The same green badge as the user's own online state.
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setBrush(QColor(0x3C, 0xB3, 0x4A));
        p.setPen(QPen(Qt::white, 1.5));
        p.drawEllipse(QPointF(27, 27), 5, 5);
    }
    return img;
}

void addShellextArt(std::vector<Entry>& entries) {
    // Relative to client/res: the extension keeps its own resources.
    entries.push_back({"../../shellext/res/bmp/201.bmp", [] { return uploadMenuBitmap(); }, "BMP", -1});
    entries.push_back({"../../shellext/res/bmp/204.bmp", [] { return chooserAvatar(false); }, "BMP", -1});
    entries.push_back({"../../shellext/res/bmp/205.bmp", [] { return chooserAvatar(true); }, "BMP", -1});
}
