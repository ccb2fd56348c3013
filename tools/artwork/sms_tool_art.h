// Pictures of the message manager: its expand-all button, its tree's pictures and the export
// button's picture. Included by gen_artwork.cpp inside its unnamed namespace, after Entry.
#pragma once

// The expand-all button, 23 x 13 on magenta (the button takes it as transparent): two stacked
// chevrons pointing down, grey when disabled.
QImage expandAllButton(bool disabled) {
    QImage img(23, 13, QImage::Format_RGB32);
    img.fill(QColor(255, 0, 255));
    QPainter p(&img);
    const QColor mark = disabled ? QColor(0xA6, 0xAC, 0xB3) : kAccentDark;
    // No smoothing: a blended pixel against magenta would show as a pink fringe.
    p.setPen(QPen(mark, 1));
    for (int row = 0; row < 2; ++row) {
        const int top = 2 + row * 4;
        for (int i = 0; i < 4; ++i) {
            p.drawLine(7 + i, top + i, 7 + i, top + i + 1);
            p.drawLine(15 - i, top + i, 15 - i, top + i + 1);
        }
    }
    return img;
}

// The tree's picture list, four 16 x 16 cells on the tree's white: a user, a user whose SEX is
// 0, a department and the unit.
QImage smsToolTreeImages() {
    QImage img(64, 16, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    p.drawImage(0, 0, personIcon(kAccent, false));
    p.drawImage(16, 0, personIcon(QColor(0xD0, 0x5A, 0x7E), true));
    // The directory's own folder and building, so both trees draw them alike.
    const QImage strip = treeIconStrip();
    p.drawImage(QRect(32, 0, 16, 16), strip, QRect(16, 0, 16, 16));
    p.drawImage(QRect(48, 0, 16, 16), strip, QRect(0, 0, 16, 16));
    return img;
}

// The export button's picture, 22 x 22: a white page with an arrow leaving it, readable on the
// caption band's colour.
QImage exportPicture() {
    QImage img = blank(22, 22);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    QPainterPath page;
    page.moveTo(3.5, 2.5);
    page.lineTo(12.5, 2.5);
    page.lineTo(16.5, 6.5);
    page.lineTo(16.5, 19.5);
    page.lineTo(3.5, 19.5);
    page.closeSubpath();
    p.setPen(QPen(kAccentDark, 1));
    p.setBrush(Qt::white);
    p.drawPath(page);
    p.setPen(QPen(QColor(0xB5, 0xC3, 0xD1), 1));
    for (int i = 0; i < 3; ++i)
        p.drawLine(QPointF(6, 9.5 + i * 3), QPointF(11, 9.5 + i * 3));
    // The arrow leaves the page to the right.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x3C, 0xA5, 0x6B));
    QPolygonF arrow;
    arrow << QPointF(10, 12) << QPointF(15, 12) << QPointF(15, 8.5) << QPointF(21, 14.5) << QPointF(15, 20.5)
          << QPointF(15, 17) << QPointF(10, 17);
    p.drawPolygon(arrow);
    return img;
}

void addSmsToolArtwork(std::vector<Entry>& entries) {
    entries.push_back({"bmp/272.bmp", [] { return expandAllButton(false); }, "BMP", -1});
    entries.push_back({"bmp/282.bmp", [] { return expandAllButton(true); }, "BMP", -1});
    entries.push_back({"bmp/278.bmp", [] { return smsToolTreeImages(); }, "BMP", -1});
    entries.push_back({"png/544.png", [] { return exportPicture(); }, "PNG", -1});
}
