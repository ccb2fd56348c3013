// The screenshot overlay's pictures: the tip box (230), the tool strip (236), the eight tool
// buttons (300-307, 322-329; magenta is transparent), the style bar (330) and the two cross-hair
// cursors (231, 254). Included by gen_artwork.cpp inside its unnamed namespace, after Entry.
#pragma once

const QColor kCaptureMagenta(0xFF, 0x00, 0xFF);

// Dark translucent-looking panel under the white tip text: a slate gradient with a small screen
// glyph in its head (the text starts 40 pixels down).
QImage captureTipBack() {
    QImage img(172, 146, QImage::Format_RGB32);
    QPainter p(&img);
    QLinearGradient g(0, 0, 0, 146);
    g.setColorAt(0, QColor(0x3A, 0x46, 0x55));
    g.setColorAt(1, QColor(0x22, 0x2A, 0x35));
    p.fillRect(img.rect(), g);
    p.setRenderHint(QPainter::Antialiasing, true);
    // A frame with dashed corners: the selection this tip is about.
    QPen pen(QColor(0xFF, 0x8E, 0x00), 2, Qt::SolidLine, Qt::SquareCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const QRectF frame(10, 9, 26, 20);
    p.drawLine(frame.topLeft(), frame.topLeft() + QPointF(7, 0));
    p.drawLine(frame.topLeft(), frame.topLeft() + QPointF(0, 6));
    p.drawLine(frame.bottomRight(), frame.bottomRight() - QPointF(7, 0));
    p.drawLine(frame.bottomRight(), frame.bottomRight() - QPointF(0, 6));
    p.setPen(QPen(QColor(0xDD, 0xE6, 0xF0), 1.5));
    p.drawLine(QPointF(44, 14), QPointF(158, 14));
    p.setPen(QPen(QColor(0x8C, 0x9A, 0xAB), 1.0));
    p.drawLine(QPointF(44, 24), QPointF(130, 24));
    // The rows of text sit on faint bands.
    p.setRenderHint(QPainter::Antialiasing, false);
    for (int row = 0; row < 5; ++row)
        p.fillRect(QRect(3, 38 + row * 20, 166, 18), QColor(255, 255, 255, row % 2 ? 10 : 18));
    return img;
}

// The light bar the tool strip and the style bar share: a top-to-bottom gradient in a thin frame.
QImage captureLightBar(int width, int height) {
    QImage img(width, height, QImage::Format_RGB32);
    QPainter p(&img);
    QLinearGradient g(0, 0, 0, height);
    g.setColorAt(0, QColor(0xFB, 0xFC, 0xFE));
    g.setColorAt(1, QColor(0xE3, 0xEA, 0xF3));
    p.setPen(QPen(QColor(0x9F, 0xB4, 0xCC), 1));
    p.setBrush(g);
    p.drawRect(0, 0, width - 1, height - 1);
    return img;
}

// The strip under the tool buttons: a light bar with a separator between the four action
// buttons (right) and the four tools (left).
QImage captureToolStrip() {
    QImage img = captureLightBar(248, 26);
    QPainter p(&img);
    p.setPen(QColor(0xB8, 0xC7, 0xD8));
    p.drawLine(124, 5, 124, 20);
    return img;
}

enum class CaptureGlyph { Finish, Undo, Save, Cancel, Rectangle, Ellipse, Text, Arrow };

// One 20 x 20 button face; `lit` is the hover face (action buttons) or the chosen tool's face.
QImage captureButton(CaptureGlyph glyph, bool lit) {
    QImage img(20, 20, QImage::Format_RGB32);
    img.fill(kCaptureMagenta);
    QPainter p(&img);
    if (lit) {
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setPen(kAccent);
        p.setBrush(QColor(0xD4, 0xE6, 0xFA));
        p.drawRect(0, 0, 19, 19);
    }
    p.setRenderHint(QPainter::Antialiasing, true);
    const QColor ink = lit ? kAccentDark : QColor(0x3B, 0x4A, 0x5C);
    QPen pen(ink, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (glyph) {
    case CaptureGlyph::Finish: {
        QPen tick(QColor(0x2E, 0x9E, 0x4F), 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.setPen(tick);
        QPainterPath path;
        path.moveTo(4.5, 10.5);
        path.lineTo(8.5, 14.5);
        path.lineTo(15.5, 5.5);
        p.drawPath(path);
        break;
    }
    case CaptureGlyph::Cancel: {
        QPen cross(QColor(0xD0, 0x3B, 0x3B), 2.2, Qt::SolidLine, Qt::RoundCap);
        p.setPen(cross);
        p.drawLine(QPointF(5.5, 5.5), QPointF(14.5, 14.5));
        p.drawLine(QPointF(14.5, 5.5), QPointF(5.5, 14.5));
        break;
    }
    case CaptureGlyph::Save: {
        // A floppy disk.
        QPainterPath disk;
        disk.moveTo(4, 4);
        disk.lineTo(13.5, 4);
        disk.lineTo(16, 6.5);
        disk.lineTo(16, 16);
        disk.lineTo(4, 16);
        disk.closeSubpath();
        p.drawPath(disk);
        p.drawRect(QRectF(7, 4, 5.5, 3.5));
        p.drawRect(QRectF(6.5, 11, 7, 5));
        break;
    }
    case CaptureGlyph::Undo: {
        QPainterPath path;
        path.moveTo(6, 8);
        path.lineTo(12, 8);
        path.cubicTo(16.5, 8, 16.5, 15.5, 12, 15.5);
        path.lineTo(8, 15.5);
        p.drawPath(path);
        p.drawLine(QPointF(6, 8), QPointF(9, 5));
        p.drawLine(QPointF(6, 8), QPointF(9, 11));
        break;
    }
    case CaptureGlyph::Rectangle:
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setPen(QPen(ink, 2));
        p.drawRect(4, 5, 12, 10);
        break;
    case CaptureGlyph::Ellipse:
        p.setPen(QPen(ink, 1.8));
        p.drawEllipse(QRectF(3.5, 5, 13, 10));
        break;
    case CaptureGlyph::Text: {
        QFont font(QStringLiteral("Noto Sans CJK SC"));
        font.setPixelSize(15);
        font.setBold(true);
        p.setFont(font);
        p.drawText(QRectF(0, 0, 20, 20), Qt::AlignCenter, QStringLiteral("A"));
        p.drawLine(QPointF(4, 17.5), QPointF(16, 17.5));
        break;
    }
    case CaptureGlyph::Arrow:
        p.drawLine(QPointF(4.5, 15.5), QPointF(15, 5));
        p.setBrush(ink);
        {
            QPainterPath head;
            head.moveTo(16, 4);
            head.lineTo(9.5, 5.5);
            head.lineTo(14.5, 10.5);
            head.closeSubpath();
            p.drawPath(head);
        }
        break;
    }
    // Anti-aliasing blends with magenta; snap such edge pixels to the nearest of glyph or key so no
    // pink fringe shows on the strip.
    p.end();
    for (int y = 0; y < img.height(); ++y) {
        for (int x = 0; x < img.width(); ++x) {
            const QColor c = img.pixelColor(x, y);
            if (c == kCaptureMagenta)
                continue;
            if (c.red() > 0xC0 && c.blue() > 0xC0 && c.green() < 0x90)
                img.setPixelColor(x, y, kCaptureMagenta);
            else if (c.red() > 0xA0 && c.blue() > 0xA0 && c.green() < c.red() - 0x30)
                img.setPixelColor(x, y, lit ? QColor(0xD4, 0xE6, 0xFA) : QColor(0xE8, 0xEE, 0xF5));
        }
    }
    return img;
}

// The style bar's picture: a size label, a frame around the preview swatch at (89, 6, 113, 30) and
// a tray under the two rows of swatches.
QImage captureStyleBar() {
    QImage img = captureLightBar(246, 37);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    font.setPixelSize(16);
    font.setBold(true);
    p.setFont(font);
    p.setPen(QColor(0x3B, 0x4A, 0x5C));
    p.drawText(QRectF(6, 6, 14, 24), Qt::AlignCenter, QStringLiteral("A"));
    font.setPixelSize(10);
    p.setFont(font);
    p.drawText(QRectF(18, 12, 14, 20), Qt::AlignCenter, QStringLiteral("A"));
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QColor(0x7F, 0x93, 0xAA));
    p.setBrush(Qt::white);
    p.drawRect(87, 4, 27, 27);
    p.setPen(QColor(0xC6, 0xD2, 0xDF));
    p.setBrush(QColor(0xF4, 0xF7, 0xFB));
    p.drawRect(117, 1, 122, 33);
    return img;
}

// A thin cross-hair with a gap at its centre (the hot spot, 15,15); the drawing cursor carries a
// pencil beside it.
QImage captureCursor(bool drawing) {
    QImage img = blank(32, 32);
    QPainter p(&img);
    auto cross = [&](const QColor& colour, int width) {
        p.setPen(QPen(colour, width, Qt::SolidLine, Qt::FlatCap));
        p.drawLine(15, 1, 15, 12);
        p.drawLine(15, 18, 15, 29);
        p.drawLine(1, 15, 12, 15);
        p.drawLine(18, 15, 29, 15);
    };
    cross(Qt::white, 3);
    cross(QColor(0x1F, 0x5F, 0xA8), 1);
    if (drawing) {
        p.setRenderHint(QPainter::Antialiasing, true);
        QPainterPath pencil;
        pencil.moveTo(19, 28);
        pencil.lineTo(20, 24);
        pencil.lineTo(28, 16);
        pencil.lineTo(31, 19);
        pencil.lineTo(23, 27);
        pencil.closeSubpath();
        p.setPen(QPen(Qt::black, 1));
        p.setBrush(QColor(0xFF, 0xC8, 0x3A));
        p.drawPath(pencil);
    }
    return img;
}

void addCaptureArtwork(std::vector<Entry>& entries) {
    entries.push_back({"bmp/230.bmp", [] { return captureTipBack(); }, "BMP", -1});
    entries.push_back({"bmp/236.bmp", [] { return captureToolStrip(); }, "BMP", -1});
    entries.push_back({"bmp/330.bmp", [] { return captureStyleBar(); }, "BMP", -1});
    struct Face {
        int id;
        CaptureGlyph glyph;
        bool lit;
    };
    const Face faces[] = {
        {300, CaptureGlyph::Finish, false},   {306, CaptureGlyph::Finish, true},
        {303, CaptureGlyph::Cancel, false},   {304, CaptureGlyph::Cancel, true},
        {302, CaptureGlyph::Save, false},     {307, CaptureGlyph::Save, true},
        {301, CaptureGlyph::Undo, false},     {305, CaptureGlyph::Undo, true},
        {329, CaptureGlyph::Arrow, false},    {328, CaptureGlyph::Arrow, true},
        {327, CaptureGlyph::Text, false},     {326, CaptureGlyph::Text, true},
        {324, CaptureGlyph::Ellipse, false},  {325, CaptureGlyph::Ellipse, true},
        {323, CaptureGlyph::Rectangle, false}, {322, CaptureGlyph::Rectangle, true},
    };
    for (const Face& f : faces)
        entries.push_back({QStringLiteral("bmp/%1.bmp").arg(f.id), [f] { return captureButton(f.glyph, f.lit); },
                           "BMP", -1});
    entries.push_back({"cursor/231.png", [] { return captureCursor(false); }, "PNG", -1});
    entries.push_back({"cursor/254.png", [] { return captureCursor(true); }, "PNG", -1});
}
