// Pictures of the navigation web window, the top function menu, the skin chooser and the settings
// page buttons. Included by gen_artwork.cpp inside its unnamed namespace, after the shared helpers
// (blank, kAccent..., themeTile).
#pragma once

// Title-bar buttons of the navigation window (29 x 20, white glyphs on the theme like the caption
// buttons): the OA main page (a house) and reading mode (an open book). Hover adds a soft plate.
QImage navTitleButton(bool book, bool hover) {
    QImage img = blank(29, 20);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    if (hover) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, 70));
        p.drawRoundedRect(QRectF(1.5, 1.5, 26, 17), 3, 3);
    }
    // A faint dark outline keeps the white glyph readable on light themes.
    const QColor glyph = Qt::white;
    for (int pass = 0; pass < 2; ++pass) {
        QPen pen(pass == 0 ? QColor(0, 0, 0, 60) : glyph, pass == 0 ? 2.6 : 1.4);
        pen.setJoinStyle(Qt::RoundJoin);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        if (book) {
            QPainterPath left, right;
            left.moveTo(14.5, 6.5);
            left.cubicTo(12, 5, 9, 5, 7, 5.8);
            left.lineTo(7, 14.5);
            left.cubicTo(9, 13.8, 12, 13.8, 14.5, 15.2);
            right.moveTo(14.5, 6.5);
            right.cubicTo(17, 5, 20, 5, 22, 5.8);
            right.lineTo(22, 14.5);
            right.cubicTo(20, 13.8, 17, 13.8, 14.5, 15.2);
            p.drawPath(left);
            p.drawPath(right);
            p.drawLine(QPointF(14.5, 6.5), QPointF(14.5, 15.2));
        } else {
            QPainterPath roof;
            roof.moveTo(8, 10.5);
            roof.lineTo(14.5, 4.5);
            roof.lineTo(21, 10.5);
            p.drawPath(roof);
            p.drawRect(QRectF(10, 9.8, 9, 6));
            p.drawLine(QPointF(14.5, 15.8), QPointF(14.5, 12.5));
        }
    }
    return img;
}

// The share toolbar's segments (29 high): a light face with a hairline frame, blue on hover;
// buttons 1 and 2 carry an icon in the 40 pixels before their caption (copy, search).
enum class ShareIcon { None, Copy, Search };
QImage shareButton(int w, ShareIcon icon, bool hover) {
    QImage img = blank(w, 29);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    QLinearGradient g(0, 0, 0, 29);
    g.setColorAt(0, hover ? QColor(0xE8, 0xF2, 0xFD) : QColor(0xFF, 0xFF, 0xFF));
    g.setColorAt(1, hover ? QColor(0xD2, 0xE5, 0xFA) : QColor(0xEE, 0xF3, 0xF8));
    p.setPen(QPen(hover ? kAccentLight : QColor(0xC6, 0xD3, 0xE2), 1));
    p.setBrush(g);
    p.drawRoundedRect(QRectF(0.5, 0.5, w - 1, 28), 3, 3);
    const QColor ink = hover ? kAccentDark : kAccent;
    QPen pen(ink, 1.4);
    pen.setJoinStyle(Qt::RoundJoin);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    if (icon == ShareIcon::Copy) {
        p.drawRoundedRect(QRectF(13.5, 7.5, 9, 11), 1.5, 1.5);
        p.setBrush(hover ? QColor(0xE8, 0xF2, 0xFD) : Qt::white);
        p.drawRoundedRect(QRectF(17.5, 11.5, 9, 11), 1.5, 1.5);
    } else if (icon == ShareIcon::Search) {
        p.drawEllipse(QRectF(14, 8, 9.5, 9.5));
        QPen handle(ink, 2.2);
        handle.setCapStyle(Qt::RoundCap);
        p.setPen(handle);
        p.drawLine(QPointF(22, 16.5), QPointF(26, 20.5));
    }
    return img;
}

// The top menu's speech bubble (300 x 360): white inside the window's bubble shape, a blue frame
// and a soft inner band, with the pointer on the right edge between y 35 and 55.
QImage topMenuBubble() {
    const int W = 300, H = 360;
    QImage img(W, H, QImage::Format_ARGB32_Premultiplied);
    img.fill(QColor(0, 138, 231));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    QPainterPath bubble;
    bubble.moveTo(8, 10);
    bubble.lineTo(8, H - 10);
    bubble.quadTo(8, H - 7, 11, H - 7);
    bubble.lineTo(W - 21, H - 7);
    bubble.quadTo(W - 18, H - 7, W - 18, H - 10);
    bubble.lineTo(W - 18, 55);
    bubble.lineTo(W - 5, 45);
    bubble.lineTo(W - 18, 35);
    bubble.lineTo(W - 18, 10);
    bubble.quadTo(W - 18, 7, W - 21, 7);
    bubble.lineTo(11, 7);
    bubble.quadTo(8, 7, 8, 10);
    QLinearGradient g(0, 7, 0, H - 7);
    g.setColorAt(0, QColor(0xF7, 0xFB, 0xFF));
    g.setColorAt(1, QColor(0xEA, 0xF3, 0xFC));
    p.setPen(QPen(kAccent, 1.6));
    p.setBrush(g);
    p.drawPath(bubble);
    // The page sits at (23, 23)-(W-34, H-27); a hairline frames it.
    p.setPen(QPen(QColor(0xC8, 0xDA, 0xEE), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(21.5, 21.5, W - 34 - 21 + 1, H - 27 - 21 + 1), 3, 3);
    return img;
}

// A skin's preview (64 x 48): the theme's picture with a small window sketched on it.
QImage skinPreview(int n) {
    QImage tile = themeTile(n).scaled(128, 96, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QImage img = tile.copy(0, 0, 64, 48).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 225));
    p.drawRoundedRect(QRectF(10, 14, 44, 28), 2, 2);
    p.setBrush(QColor(255, 255, 255, 120));
    for (int i = 0; i < 3; ++i)
        p.drawEllipse(QRectF(45 - i * 5, 6, 3.5, 3.5));
    p.setBrush(QColor(0, 0, 0, 40));
    for (int i = 0; i < 3; ++i)
        p.drawRoundedRect(QRectF(14, 19 + i * 7, 36 - i * 8, 3), 1.5, 1.5);
    return img;
}

// The skin chooser's frame (380 x 339): the window's shape is this picture inset by 11 pixels;
// a blue title band holds the close button at (W - 40, 20), and the skin page sits at
// (38, 63)-(W - 30, H - 40) on a light sheet.
QImage skinChooserFrame() {
    const int W = 380, H = 339;
    QImage img = blank(W, H);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QRectF body(11.5, 11.5, W - 23, H - 23);
    QLinearGradient sheet(0, 11, 0, H - 11);
    sheet.setColorAt(0, QColor(0xF7, 0xFB, 0xFF));
    sheet.setColorAt(1, QColor(0xE6, 0xF0, 0xFB));
    p.setPen(QPen(kAccentDark, 1));
    p.setBrush(sheet);
    p.drawRoundedRect(body, 4, 4);
    // The title band, with a shirt for a title.
    QPainterPath band;
    band.addRoundedRect(QRectF(12, 12, W - 24, 42), 3.5, 3.5);
    QLinearGradient g(0, 12, 0, 54);
    g.setColorAt(0, kAccentLight);
    g.setColorAt(1, kAccent);
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawPath(band);
    p.fillRect(QRectF(12, 44, W - 24, 10), kAccent);
    QPen white(Qt::white, 1.6);
    white.setJoinStyle(Qt::RoundJoin);
    p.setPen(white);
    p.setBrush(Qt::NoBrush);
    p.drawPath(shirtPath(40, 33, 8));
    // A hairline around the page.
    p.setPen(QPen(QColor(0xC8, 0xDA, 0xEE), 1));
    p.drawRoundedRect(QRectF(36.5, 61.5, W - 30 - 38 + 3, H - 40 - 63 + 3), 3, 3);
    return img;
}

// The skin chooser's close button (18 x 18): a white cross; hovered, on a soft red face.
QImage skinChooserClose(bool hover) {
    QImage img = blank(18, 18);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    if (hover) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xE0, 0x4B, 0x4B));
        p.drawEllipse(QRectF(0.5, 0.5, 17, 17));
    }
    QPen pen(Qt::white, 1.8);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.drawLine(QPointF(5.5, 5.5), QPointF(12.5, 12.5));
    p.drawLine(QPointF(12.5, 5.5), QPointF(5.5, 12.5));
    return img;
}

// The settings dialog's page buttons (60 x 28): a blue tab under white text.
QImage settingsPageButton() {
    QImage img = blank(60, 28);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    QLinearGradient g(0, 0, 0, 28);
    g.setColorAt(0, kAccentLight);
    g.setColorAt(1, kAccentDark);
    p.setPen(QPen(QColor(0x1A, 0x4F, 0x8C), 1));
    p.setBrush(g);
    p.drawRoundedRect(QRectF(0.5, 0.5, 59, 27), 4, 4);
    p.setPen(QPen(QColor(255, 255, 255, 70), 1));
    p.drawLine(QPointF(4, 1.5), QPointF(56, 1.5));
    return img;
}

// Registers the pictures above.
void addNavwebArt(std::vector<Entry>& entries) {
    entries.push_back({"png/683.png", [] { return navTitleButton(true, false); }, "PNG", -1});
    entries.push_back({"png/684.png", [] { return navTitleButton(true, true); }, "PNG", -1});
    entries.push_back({"png/943.png", [] { return navTitleButton(false, false); }, "PNG", -1});
    entries.push_back({"png/944.png", [] { return navTitleButton(false, true); }, "PNG", -1});
    entries.push_back({"png/725.png", [] { return topMenuBubble(); }, "PNG", -1});
    entries.push_back({"png/811.png", [] { return shareButton(91, ShareIcon::Copy, false); }, "PNG", -1});
    entries.push_back({"png/812.png", [] { return shareButton(91, ShareIcon::Copy, true); }, "PNG", -1});
    entries.push_back({"png/813.png", [] { return shareButton(89, ShareIcon::None, false); }, "PNG", -1});
    entries.push_back({"png/814.png", [] { return shareButton(89, ShareIcon::None, true); }, "PNG", -1});
    entries.push_back({"png/815.png", [] { return shareButton(91, ShareIcon::None, false); }, "PNG", -1});
    entries.push_back({"png/816.png", [] { return shareButton(91, ShareIcon::None, true); }, "PNG", -1});
    entries.push_back({"png/817.png", [] { return shareButton(89, ShareIcon::Search, false); }, "PNG", -1});
    entries.push_back({"png/818.png", [] { return shareButton(89, ShareIcon::Search, true); }, "PNG", -1});
    for (int n = 1; n <= 8; ++n)
        entries.push_back({QStringLiteral("png/%1.png").arg(666 + n), [n] { return skinPreview(n); }, "PNG", -1});
    entries.push_back({"png/902.png", [] { return skinChooserFrame(); }, "PNG", -1});
    entries.push_back({"png/903.png", [] { return skinChooserClose(false); }, "PNG", -1});
    entries.push_back({"png/904.png", [] { return skinChooserClose(true); }, "PNG", -1});
}
