// Pictures of the history browser and the group panels. Included by gen_artwork.cpp inside its
// unnamed namespace, after the shared helpers (blank, kAccent...).
#pragma once

// The bottom band of the history browser, tiled across: a soft grey gradient with a top rule.
QImage historyBottomBand() {
    QImage img(8, 25, QImage::Format_RGB32);
    QPainter p(&img);
    QLinearGradient g(0, 0, 0, 25);
    g.setColorAt(0, QColor(0xF6, 0xF8, 0xFA));
    g.setColorAt(1, QColor(0xE2, 0xE7, 0xEC));
    p.fillRect(img.rect(), g);
    p.setPen(QColor(0xC9, 0xD2, 0xDB));
    p.drawLine(0, 0, 7, 0);
    return img;
}

// Page buttons, 16 x 16 on magenta (the button takes it as transparent): first |<, previous <,
// next >, last >|; looks 0 normal, 1 hover and pressed, 2 disabled.
enum class PageMove { First, Previous, Next, Last };
QImage pageButton(PageMove move, int look) {
    QImage img(16, 16, QImage::Format_RGB32);
    img.fill(QColor(255, 0, 255));
    QPainter p(&img);
    const QColor face = look == 2 ? QColor(0xE4, 0xE6, 0xE9) : look == 1 ? kAccent : QColor(0xFF, 0xFF, 0xFF);
    const QColor edge = look == 2 ? QColor(0xC8, 0xCC, 0xD1) : kAccentDark;
    const QColor mark = look == 2 ? QColor(0xA6, 0xAC, 0xB3) : look == 1 ? Qt::white : kAccentDark;
    // The frame is drawn without smoothing: a blended edge pixel would not be the exact magenta the
    // button makes transparent, and would show as a pink fringe.
    p.setPen(QPen(edge, 1));
    p.setBrush(face);
    p.drawRect(QRect(1, 0, 13, 15));
    p.drawRect(QRect(0, 1, 15, 13));
    p.setPen(Qt::NoPen);
    p.fillRect(QRect(1, 1, 14, 14), face);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setBrush(mark);
    const bool left = move == PageMove::First || move == PageMove::Previous;
    QPolygonF arrow;
    if (left)
        arrow << QPointF(5, 8) << QPointF(10.5, 4) << QPointF(10.5, 12);
    else
        arrow << QPointF(11, 8) << QPointF(5.5, 4) << QPointF(5.5, 12);
    if (move == PageMove::First || move == PageMove::Last) {
        QTransform t;
        t.translate(left ? 1 : -1, 0);
        arrow = t.map(arrow);
        p.drawRect(left ? QRectF(3.5, 4, 1.6, 8) : QRectF(10.9, 4, 1.6, 8));
    }
    p.drawPolygon(arrow);
    return img;
}

// The search band sprite, four 26 x 30 slices one above the other: the field's left cap, its
// middle (stretched), its right cap and the clear button shown inside a field in use.
QImage searchBandSprite() {
    QImage img = blank(26, 120);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QColor border(0xB5, 0xC3, 0xD1);
    // Left cap: rounded start of the field with a small magnifier.
    p.setPen(QPen(border, 1));
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(3.5, 4.5, 40, 21), 10, 10);
    p.setPen(QPen(QColor(0x8A, 0x99, 0xA8), 1.6));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(10, 10, 7, 7));
    p.drawLine(QPointF(16.2, 16.2), QPointF(19.5, 19.5));
    // Middle: the field's white body between its two rules.
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRect(QRectF(0, 34.5, 26, 21));
    p.setPen(QPen(border, 1));
    p.drawLine(QPointF(0, 34.5), QPointF(26, 34.5));
    p.drawLine(QPointF(0, 55.5), QPointF(26, 55.5));
    // Right cap.
    p.setClipRect(QRect(0, 60, 26, 30));
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(-18, 64.5, 40.5, 21), 10, 10);
    p.setClipping(false);
    // Clear button: a grey disc with a white cross, on the field's white.
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRect(QRectF(0, 94.5, 26, 21));
    p.setBrush(QColor(0xB0, 0xBB, 0xC6));
    p.drawEllipse(QRectF(7, 99, 12, 12));
    p.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(10.5, 102.5), QPointF(15.5, 107.5));
    p.drawLine(QPointF(15.5, 102.5), QPointF(10.5, 107.5));
    return img;
}

// The search button's face, 40 x 24 (the button draws its text "搜索" over it).
QImage searchButtonFace(bool hover) {
    QImage img = blank(40, 24);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    QLinearGradient g(0, 0, 0, 24);
    g.setColorAt(0, hover ? kAccentLight : QColor(0xFB, 0xFC, 0xFE));
    g.setColorAt(1, hover ? kAccent : QColor(0xE3, 0xEA, 0xF2));
    p.setPen(QPen(hover ? kAccentDark : QColor(0xB5, 0xC3, 0xD1), 1));
    p.setBrush(g);
    p.drawRoundedRect(QRectF(0.5, 0.5, 39, 23), 4, 4);
    return img;
}

// The group panels' header band, tiled across: a light blue gradient with a bottom rule.
QImage groupHeaderBand() {
    QImage img(8, 26, QImage::Format_RGB32);
    QPainter p(&img);
    QLinearGradient g(0, 0, 0, 26);
    g.setColorAt(0, QColor(0xF3, 0xF9, 0xFE));
    g.setColorAt(1, QColor(0xDC, 0xEB, 0xF8));
    p.fillRect(img.rect(), g);
    p.setPen(QColor(0xB9, 0xD2, 0xEA));
    p.drawLine(0, 25, 7, 25);
    return img;
}

// The group panels' header icon, 20 x 20: two people.
QImage groupHeaderIcon() {
    QImage img = blank(20, 20);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    p.setBrush(kAccentLight);
    p.drawEllipse(QRectF(10.5, 2.5, 6.5, 6.5));
    p.drawEllipse(QRectF(8.5, 10, 10.5, 10.5));
    p.setBrush(kAccent);
    p.drawEllipse(QRectF(3, 3.5, 7, 7));
    p.drawEllipse(QRectF(0.5, 11.5, 12, 12));
    return img;
}

// A tab of the group's notice panel, 82 x 30: looks 0 normal (dark blue, light text drawn over
// it) and 1 hover, pressed and chosen (light, dark text).
QImage groupTab(int look, bool notice) {
    QImage img = blank(82, 30);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    QLinearGradient g(0, 0, 0, 30);
    if (look == 0) {
        g.setColorAt(0, QColor(0x3A, 0x78, 0xB8));
        g.setColorAt(1, QColor(0x24, 0x5C, 0x98));
    } else {
        g.setColorAt(0, QColor(0xFF, 0xFF, 0xFF));
        g.setColorAt(1, QColor(0xE6, 0xF1, 0xFB));
    }
    p.setPen(QPen(QColor(0x1F, 0x4F, 0x86), 1));
    p.setBrush(g);
    QPainterPath tab;
    tab.moveTo(0.5, 30);
    tab.lineTo(0.5, 5);
    tab.quadTo(0.5, 0.5, 5, 0.5);
    tab.lineTo(77, 0.5);
    tab.quadTo(81.5, 0.5, 81.5, 5);
    tab.lineTo(81.5, 30);
    p.drawPath(tab);
    // A small mark left of the text: a page for the notice, an "i" for the introduction.
    const QColor mark = look == 0 ? QColor(0xD9, 0xEA, 0xF2) : QColor(0x02, 0x1C, 0x7D);
    p.setPen(QPen(mark, 1.2));
    p.setBrush(Qt::NoBrush);
    if (notice) {
        p.drawRect(QRectF(5.5, 9.5, 8, 11));
        p.drawLine(QPointF(7.5, 13), QPointF(11.5, 13));
        p.drawLine(QPointF(7.5, 16), QPointF(11.5, 16));
    } else {
        p.drawEllipse(QRectF(4.5, 9, 11, 11));
        p.drawLine(QPointF(10, 13.5), QPointF(10, 17.5));
        p.drawPoint(QPointF(10, 11.5));
    }
    return img;
}
