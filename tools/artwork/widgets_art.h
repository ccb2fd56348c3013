// Pictures of the toolkit's tree, picture grids and their previews. Included by gen_artwork.cpp
// inside its unnamed namespace, after the shared helpers (blank, kAccent..., trayStateIcon).
#pragma once

// The tree's strip of 16 x 16 directory icons: 0 unit, 1 department, 2 user, 3 user away,
// 4 group, 5 discussion, 6 offline user.
QImage treeIconStrip() {
    const int cells = 7;
    QImage img = blank(16 * cells, 16);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    auto person = [&](int cell, const QColor& colour) {
        const qreal x = 16.0 * cell;
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawEllipse(QRectF(x + 5, 1.5, 6, 6));
        QPainterPath body;
        body.moveTo(x + 2.5, 15);
        body.cubicTo(x + 2.5, 8.5, x + 13.5, 8.5, x + 13.5, 15);
        body.closeSubpath();
        p.drawPath(body);
    };
    // Unit: a building.
    p.setPen(Qt::NoPen);
    p.setBrush(kAccentDark);
    p.drawRoundedRect(QRectF(2.5, 2.5, 11, 12), 1.5, 1.5);
    p.setBrush(Qt::white);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 2; ++c)
            p.drawRect(QRectF(4.5 + c * 4.5, 4.5 + r * 3.2, 2.4, 1.8));
    // Department: a folder.
    p.setBrush(QColor(0xE8, 0xB4, 0x3A));
    p.drawRoundedRect(QRectF(16 + 1.5, 3.5, 6, 3), 1, 1);
    p.setBrush(QColor(0xF4, 0xC8, 0x5A));
    p.drawRoundedRect(QRectF(16 + 1.5, 5, 13, 9.5), 1.5, 1.5);
    person(2, kAccent);
    person(3, QColor(0xE0, 0xA8, 0x20));
    // Group: two people.
    p.setBrush(kAccentLight);
    p.drawEllipse(QRectF(64 + 8, 2, 5, 5));
    p.drawEllipse(QRectF(64 + 6.5, 7.5, 8, 8));
    p.setBrush(kAccent);
    p.drawEllipse(QRectF(64 + 3, 3, 5.5, 5.5));
    p.drawEllipse(QRectF(64 + 1, 9, 9.5, 9.5));
    // Discussion: a speech bubble.
    p.setBrush(QColor(0x3C, 0xA5, 0x6B));
    p.drawRoundedRect(QRectF(80 + 1.5, 2.5, 13, 9), 3, 3);
    QPainterPath tail;
    tail.moveTo(80 + 4.5, 11);
    tail.lineTo(80 + 4, 14.5);
    tail.lineTo(80 + 8.5, 11);
    p.drawPath(tail);
    person(6, QColor(0xA8, 0xB0, 0xBA));
    return img;
}

// Expand glyphs of the tree, on white (the tree takes white as transparent): plus and minus in a
// small rounded box.
QImage treeGlyph(bool expanded) {
    QImage img(16, 16, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QColor(0x8A, 0x9B, 0xB0));
    p.setBrush(QColor(0xF4, 0xF8, 0xFC));
    p.drawRect(QRect(3, 3, 9, 9));
    p.fillRect(QRect(5, 7, 5, 1), kAccentDark);
    if (!expanded)
        p.fillRect(QRect(7, 5, 1, 5), kAccentDark);
    return img;
}

// Frame of the picture grid: a light translucent veil with a soft border, stretched over the pop-up.
QImage gridFrame() {
    QImage img = blank(64, 64);
    QPainter p(&img);
    p.fillRect(QRect(0, 60, 64, 4), QColor(255, 255, 255, 60));
    p.setPen(QColor(255, 255, 255, 150));
    p.drawRect(QRect(0, 0, 63, 63));
    return img;
}

// Title bar of the picture grid, in three pieces: rounded ends and a middle strip.
QImage gridTitle(int piece) {
    const int w = piece == 1 ? 4 : 12, h = 30;
    QImage img = blank(w, h);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    QLinearGradient g(0, 0, 0, h);
    g.setColorAt(0, QColor(0x5A, 0x9D, 0xE6, 230));
    g.setColorAt(1, QColor(0x1F, 0x5F, 0xA8, 230));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    if (piece == 1) {
        p.drawRect(QRectF(0, 0, w, h));
    } else {
        // Draw a wide rounded bar and keep only the end that belongs to this piece.
        const QRectF bar = piece == 0 ? QRectF(0, 0, w * 2, h) : QRectF(-w, 0, w * 2, h);
        p.drawRoundedRect(bar, 6, 6);
    }
    return img;
}

// 64 x 64 preview of one tray-icon set: the connected icon on a soft tile with the set's number.
QImage trayPreview(int set) {
    QImage img = blank(64, 64);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    QLinearGradient g(0, 0, 0, 64);
    g.setColorAt(0, QColor(0xFA, 0xFC, 0xFF));
    g.setColorAt(1, QColor(0xE2, 0xEC, 0xF8));
    p.setPen(QColor(0xC3, 0xCE, 0xDE));
    p.setBrush(g);
    p.drawRoundedRect(QRectF(0.5, 0.5, 63, 63), 6, 6);
    const QImage icon = trayStateIcon(set, true).scaled(40, 40, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    p.drawImage(QPoint((64 - icon.width()) / 2, 6), icon);
    p.setPen(kAccentDark);
    QFont f = p.font();
    f.setPixelSize(11);
    f.setBold(true);
    p.setFont(f);
    p.drawText(QRect(0, 46, 64, 16), Qt::AlignCenter, QString::number(set + 1));
    return img;
}
