#pragma once

// Included by gen_artwork.cpp inside its unnamed namespace, after the shared helpers.
// Pictures of the suspend tip: its skin in three parts (left cap, middle stretched across, right
// cap), 80 pixels tall, with rounded corners cut out in magenta, and its 9 x 9 close button.

constexpr int kTipHeight = 80;
constexpr int kTipCap = 8;

// One column of the tip's face: a light gradient with a border line at top and bottom.
void tipColumn(QPainter& p, int x, int w) {
    QLinearGradient g(0, 0, 0, kTipHeight);
    g.setColorAt(0, QColor(0xFF, 0xFF, 0xFF));
    g.setColorAt(1, QColor(0xE6, 0xF0, 0xFA));
    p.fillRect(QRect(x, 0, w, kTipHeight), g);
    p.fillRect(QRect(x, 0, w, 1), QColor(0x8F, 0xB2, 0xD6));
    p.fillRect(QRect(x, kTipHeight - 1, w, 1), QColor(0x8F, 0xB2, 0xD6));
}

// A cap: the face, its outer border and the two rounded corners, outside of which lies magenta.
// Drawn without smoothing so that every cut-out pixel is exactly magenta.
QImage tipCap(bool left) {
    QImage img(kTipCap, kTipHeight, QImage::Format_RGB32);
    img.fill(QColor(255, 0, 255));
    QPainter p(&img);
    tipColumn(p, 0, kTipCap);
    const QColor edge(0x8F, 0xB2, 0xD6);
    const int outer = left ? 0 : kTipCap - 1;
    p.fillRect(QRect(outer, 0, 1, kTipHeight), edge);
    // Corner steps of a radius of four pixels: how many pixels of each of the first rows are cut.
    const int cut[4] = {4, 2, 1, 1};
    for (int row = 0; row < 4; ++row) {
        for (int i = 0; i < cut[row]; ++i) {
            const int x = left ? i : kTipCap - 1 - i;
            img.setPixel(x, row, qRgb(255, 0, 255));
            img.setPixel(x, kTipHeight - 1 - row, qRgb(255, 0, 255));
        }
        const int x = left ? cut[row] : kTipCap - 1 - cut[row];
        img.setPixel(x, row, edge.rgb());
        img.setPixel(x, kTipHeight - 1 - row, edge.rgb());
    }
    return img;
}

QImage tipMiddle() {
    QImage img(4, kTipHeight, QImage::Format_RGB32);
    QPainter p(&img);
    tipColumn(p, 0, 4);
    return img;
}

// The close button: a small cross on magenta, grey normally and in the accent colour on hover.
QImage tipClose(bool hover) {
    QImage img(9, 9, QImage::Format_RGB32);
    img.fill(QColor(255, 0, 255));
    QPainter p(&img);
    p.setPen(QPen(hover ? kAccentDark : QColor(0x6E, 0x78, 0x82), 1));
    p.drawLine(1, 1, 7, 7);
    p.drawLine(1, 7, 7, 1);
    p.drawLine(2, 1, 7, 6);
    p.drawLine(1, 2, 6, 7);
    p.drawLine(2, 7, 7, 2);
    p.drawLine(1, 6, 6, 1);
    return img;
}
