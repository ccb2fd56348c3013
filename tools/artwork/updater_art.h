// The updater's own pictures, written into updater/res beside the client's folder: its program
// icon (2) and the tall picture on the left of its window (131; not the client's bitmap 131).

// A round badge with a downward arrow into a tray: "fetch the new version".
QImage updaterIcon(int size) {
    QImage img = blank(size, size);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    const qreal s = size / 64.0;
    QLinearGradient fill(0, 0, 0, size);
    fill.setColorAt(0, kAccentLight);
    fill.setColorAt(1, kAccentDark);
    p.setPen(QPen(kAccentDark, 1.5 * s));
    p.setBrush(fill);
    p.drawEllipse(QRectF(2 * s, 2 * s, 60 * s, 60 * s));
    p.setPen(QPen(Qt::white, 6 * s, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawLine(QPointF(32 * s, 14 * s), QPointF(32 * s, 38 * s));
    QPainterPath head;
    head.moveTo(21 * s, 29 * s);
    head.lineTo(32 * s, 40 * s);
    head.lineTo(43 * s, 29 * s);
    p.setBrush(Qt::NoBrush);
    p.drawPath(head);
    QPainterPath tray;
    tray.moveTo(17 * s, 41 * s);
    tray.lineTo(17 * s, 48 * s);
    tray.lineTo(47 * s, 48 * s);
    tray.lineTo(47 * s, 41 * s);
    p.setPen(QPen(Qt::white, 4 * s, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(tray);
    return img;
}

// 109 x 185 dialog units: a light blue band with soft rings and the icon near the top.
QImage updaterSidePicture() {
    const int w = 164, h = 278;
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    QLinearGradient back(0, 0, 0, h);
    back.setColorAt(0, QColor(0xE8, 0xF2, 0xFC));
    back.setColorAt(1, QColor(0xC4, 0xDC, 0xF4));
    p.fillRect(img.rect(), back);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 4; ++i) {
        p.setBrush(QColor(255, 255, 255, 70 - i * 12));
        const qreal r = 40 + i * 30;
        p.drawEllipse(QPointF(w * 0.5, 78), r, r);
    }
    p.drawImage(QRect(w / 2 - 36, 42, 72, 72), updaterIcon(72));
    // Version bars rising to the right: old, newer, newest.
    for (int i = 0; i < 3; ++i) {
        const int barH = 22 + i * 18;
        p.setBrush(i == 2 ? kAccent : kAccentLight.lighter(120 + (1 - i) * 15));
        p.drawRoundedRect(QRectF(38 + i * 32, 232 - barH, 22, barH), 3, 3);
    }
    p.setPen(QPen(QColor(0x9F, 0xBF, 0xE0), 1));
    p.drawLine(QPointF(24, 233.5), QPointF(w - 24, 233.5));
    p.setPen(QPen(QColor(0x9F, 0xBF, 0xE0), 1));
    p.drawLine(QPointF(w - 0.5, 0), QPointF(w - 0.5, h));
    return img;
}

void addUpdaterArt(std::vector<Entry>& entries) {
    // Paths relative to client/res: the updater keeps its pictures apart from the client's.
    entries.push_back({"../../updater/res/icon/2.png", [] { return updaterIcon(64); }, "PNG", -1});
    entries.push_back({"../../updater/res/bmp/131.bmp", [] { return updaterSidePicture(); }, "BMP", -1});
}
