// The remote-assistance panel's picture (571): a screen with a second, smaller one reaching
// into it, on the panel's light background. Included by gen_artwork.cpp inside its unnamed
// namespace, after Entry.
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

void addMediaArtwork(std::vector<Entry>& entries) {
    entries.push_back({"png/571.png", [] { return remoteAssistPicture(); }, "PNG", -1});
}
