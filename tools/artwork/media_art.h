// The remote-assistance panel's picture (571): a screen with a second, smaller one reaching
// into it, on the panel's light background. The call panel's picture (696, a handset with
// sound waves) and its two 24 x 24 buttons: microphone (icon 647, face 648) and speaker
// (icon 649, face 650); a face is drawn under the icon while hovered, pressed or muted. Included by gen_artwork.cpp
// inside its unnamed namespace, after Entry.
#pragma once

void drawScreenGlyph(QPainter& p, const QRectF& r, const QColor& frame, const QColor& glass) {
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, glass.lighter(115));
    g.setColorAt(1, glass);
    p.setPen(QPen(frame, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(g);
    p.drawRoundedRect(r, 4, 4);
    const qreal cx = r.center().x();
    p.drawLine(QPointF(cx, r.bottom() + 1), QPointF(cx, r.bottom() + r.height() * 0.18));
    p.drawLine(QPointF(cx - r.width() * 0.2, r.bottom() + r.height() * 0.2),
               QPointF(cx + r.width() * 0.2, r.bottom() + r.height() * 0.2));
}

QImage remoteAssistPicture() {
    QImage img = blank(120, 96);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    drawScreenGlyph(p, QRectF(26, 8, 88, 58), kAccentDark, QColor(0xCF, 0xE6, 0xFA));
    drawScreenGlyph(p, QRectF(4, 44, 46, 32), kAccent, QColor(0xE6, 0xF3, 0xFD));
    // The reach from the small screen into the large one.
    QPen arrow(QColor(0x3C, 0xB3, 0x4A), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(arrow);
    p.setBrush(Qt::NoBrush);
    QPainterPath path;
    path.moveTo(34, 50);
    path.cubicTo(44, 28, 58, 24, 76, 28);
    p.drawPath(path);
    p.drawLine(QPointF(76, 28), QPointF(68, 22));
    p.drawLine(QPointF(76, 28), QPointF(69, 35));
    return img;
}

// A telephone handset lying across `box`, earpiece up left, mouthpiece down right.
void drawHandset(QPainter& p, const QRectF& box, const QColor& fill, const QColor& edge) {
    QPainterPath path;
    const qreal x = box.x(), y = box.y(), w = box.width(), h = box.height();
    path.moveTo(x + 0.05 * w, y + 0.30 * h);
    path.cubicTo(x + 0.02 * w, y + 0.12 * h, x + 0.12 * w, y + 0.02 * h, x + 0.28 * w, y + 0.04 * h);
    path.lineTo(x + 0.36 * w, y + 0.26 * h);
    path.lineTo(x + 0.26 * w, y + 0.36 * h);
    path.cubicTo(x + 0.34 * w, y + 0.52 * h, x + 0.48 * w, y + 0.66 * h, x + 0.64 * w, y + 0.74 * h);
    path.lineTo(x + 0.74 * w, y + 0.64 * h);
    path.lineTo(x + 0.96 * w, y + 0.72 * h);
    path.cubicTo(x + 0.98 * w, y + 0.88 * h, x + 0.88 * w, y + 0.98 * h, x + 0.70 * w, y + 0.95 * h);
    path.cubicTo(x + 0.40 * w, y + 0.86 * h, x + 0.14 * w, y + 0.60 * h, x + 0.05 * w, y + 0.30 * h);
    QLinearGradient g(box.topLeft(), box.bottomRight());
    g.setColorAt(0, fill.lighter(125));
    g.setColorAt(1, fill);
    p.setPen(QPen(edge, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(g);
    p.drawPath(path);
}

// Arcs spreading to the upper right of `centre`, `count` of them, `step` apart.
void drawSoundWaves(QPainter& p, const QPointF& centre, qreal first, qreal step, int count, const QColor& colour,
                    qreal width) {
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(colour, width, Qt::SolidLine, Qt::RoundCap));
    for (int i = 0; i < count; ++i) {
        const qreal r = first + i * step;
        p.drawArc(QRectF(centre.x() - r, centre.y() - r, 2 * r, 2 * r), 0 * 16, 90 * 16);
    }
}

QImage callPanelPicture() {
    QImage img = blank(112, 120);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    // A soft disc behind the handset.
    QRadialGradient glow(QPointF(52, 64), 52);
    glow.setColorAt(0, QColor(0xD6, 0xEB, 0xFB));
    glow.setColorAt(1, QColor(0xED, 0xF8, 0xFE, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(glow);
    p.drawEllipse(QPointF(52, 64), 52, 52);
    drawHandset(p, QRectF(14, 30, 78, 78), QColor(0x3C, 0xB3, 0x4A), QColor(0x25, 0x7D, 0x30));
    drawSoundWaves(p, QPointF(70, 44), 12, 10, 3, kAccent, 4);
    return img;
}

QImage microphoneIcon() {
    QImage img = blank(24, 24);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(kAccentDark, 1.2));
    QLinearGradient g(8, 3, 16, 3);
    g.setColorAt(0, kAccentLight);
    g.setColorAt(1, kAccentDark);
    p.setBrush(g);
    p.drawRoundedRect(QRectF(8.5, 2.5, 7, 12), 3.5, 3.5);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(kAccentDark, 1.6, Qt::SolidLine, Qt::RoundCap));
    p.drawArc(QRectF(5.5, 5.5, 13, 13), 180 * 16, 180 * 16);
    p.drawLine(QPointF(12, 18.5), QPointF(12, 21));
    p.drawLine(QPointF(8.5, 21.2), QPointF(15.5, 21.2));
    return img;
}

QImage speakerIcon() {
    QImage img = blank(24, 24);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QPainterPath cone = speakerCone(QPointF(3.5, 9));
    QLinearGradient g(3, 4, 13, 20);
    g.setColorAt(0, kAccentLight);
    g.setColorAt(1, kAccentDark);
    p.setPen(QPen(kAccentDark, 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(g);
    p.drawPath(cone);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(kAccentDark, 1.5, Qt::SolidLine, Qt::RoundCap));
    p.drawArc(QRectF(9, 8, 8, 8), -50 * 16, 100 * 16);
    p.drawArc(QRectF(7, 5, 14, 14), -50 * 16, 100 * 16);
    return img;
}

// The face under a button's icon: a rounded light-blue tile with a thin border.
QImage callButtonFace(bool speaker) {
    QImage img = blank(24, 24);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    QLinearGradient g(0, 0, 0, 24);
    g.setColorAt(0, speaker ? QColor(0xFD, 0xE8, 0xC8) : QColor(0xDD, 0xEE, 0xFC));
    g.setColorAt(1, speaker ? QColor(0xF6, 0xC9, 0x86) : QColor(0xB9, 0xDA, 0xF7));
    p.setBrush(g);
    p.setPen(QPen(speaker ? QColor(0xD9, 0x96, 0x3A) : kAccentLight, 1));
    p.drawRoundedRect(QRectF(0.5, 0.5, 22, 22), 4, 4);
    return img;
}

void addMediaArtwork(std::vector<Entry>& entries) {
    entries.push_back({"png/571.png", [] { return remoteAssistPicture(); }, "PNG", -1});
    entries.push_back({"png/696.png", [] { return callPanelPicture(); }, "PNG", -1});
    entries.push_back({"png/647.png", [] { return microphoneIcon(); }, "PNG", -1});
    entries.push_back({"png/648.png", [] { return callButtonFace(false); }, "PNG", -1});
    entries.push_back({"png/649.png", [] { return speakerIcon(); }, "PNG", -1});
    entries.push_back({"png/650.png", [] { return callButtonFace(true); }, "PNG", -1});
}
