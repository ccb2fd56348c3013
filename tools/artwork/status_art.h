// Pictures of the user's own online status: the status button's faces (18 x 18, PNG, on the
// panel's picture) and the status menu's item bitmaps (16 x 16, BMP, on the menu's white).
// Included by gen_artwork.cpp inside its unnamed namespace, after the shared helpers.
#pragma once

enum class Presence { Online, Busy, Away };

// A round badge in the status colour with its mark: a tick for online, a bar for busy, clock
// hands for away.
void drawPresence(QPainter& p, Presence presence, const QRectF& box) {
    const QColor colours[] = {QColor(0x3C, 0xB3, 0x4A), QColor(0xD9, 0x45, 0x3C), QColor(0xE8, 0xA3, 0x1E)};
    const QColor colour = colours[int(presence)];
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(Qt::white, 1.2));
    QRadialGradient fill(box.center() - QPointF(box.width() * 0.15, box.height() * 0.2), box.width() * 0.7);
    fill.setColorAt(0, colour.lighter(125));
    fill.setColorAt(1, colour);
    p.setBrush(fill);
    p.drawEllipse(box.adjusted(0.6, 0.6, -0.6, -0.6));
    const QPointF c = box.center();
    const qreal r = box.width() / 2;
    QPen mark(Qt::white, std::max<qreal>(1.4, r * 0.26));
    mark.setCapStyle(Qt::RoundCap);
    mark.setJoinStyle(Qt::RoundJoin);
    p.setPen(mark);
    p.setBrush(Qt::NoBrush);
    switch (presence) {
    case Presence::Online: {
        QPainterPath tick;
        tick.moveTo(c + QPointF(-r * 0.45, 0.02 * r));
        tick.lineTo(c + QPointF(-r * 0.1, r * 0.36));
        tick.lineTo(c + QPointF(r * 0.48, -r * 0.34));
        p.drawPath(tick);
        break;
    }
    case Presence::Busy:
        p.drawLine(c + QPointF(-r * 0.45, 0), c + QPointF(r * 0.45, 0));
        break;
    case Presence::Away:
        p.drawLine(c, c + QPointF(0, -r * 0.5));
        p.drawLine(c, c + QPointF(r * 0.38, r * 0.2));
        break;
    }
}

QImage statusButtonFace(Presence presence) {
    QImage img = blank(18, 18);
    QPainter p(&img);
    drawPresence(p, presence, QRectF(1, 1, 16, 16));
    return img;
}

QImage statusMenuBitmap(Presence presence) {
    QImage img(16, 16, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::white);
    QPainter p(&img);
    drawPresence(p, presence, QRectF(1.5, 1.5, 13, 13));
    return img;
}
