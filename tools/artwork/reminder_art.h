// Pictures of the reminder pop-ups at the top right of the screen: the 280 x 39 backgrounds
// (792 hovered, 793 at rest), the 9 x 36 kind strips at their left edge, the 26 x 24 icons of the
// notification list (768) and the waiting reminders (770), the 16 x 16 hide button (774), the
// 31 x 20 count badge (739) and the 20 x 20 default sender pictures (826 for SEX 0, 825 else).
// Included by gen_artwork.cpp inside its unnamed namespace, after Entry.
#pragma once

QImage reminderBackground(bool hover) {
    QImage img = blank(280, 39);
    QPainter p(&img);
    QLinearGradient g(0, 0, 0, 39);
    g.setColorAt(0, hover ? QColor(0xF2, 0xF8, 0xFF) : QColor(0xFF, 0xFF, 0xFF));
    g.setColorAt(1, hover ? QColor(0xDF, 0xEC, 0xFA) : QColor(0xF1, 0xF4, 0xF8));
    p.fillRect(img.rect(), g);
    p.setPen(hover ? kAccentLight : QColor(0xC4, 0xCF, 0xDC));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRect(0, 0, 279, 38));
    return img;
}

// The kind's colour as a rounded bar with a lighter highlight down its middle.
QImage reminderStrip(const QColor& colour) {
    QImage img = blank(9, 36);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    QLinearGradient g(0, 0, 9, 0);
    g.setColorAt(0, colour.lighter(120));
    g.setColorAt(1, colour);
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawRoundedRect(QRectF(1, 1.5, 6, 33), 3, 3);
    return img;
}

// A bell (the notification list).
QImage reminderBellIcon() {
    QImage img = blank(26, 24);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    QPainterPath bell;
    bell.moveTo(6, 18);
    bell.cubicTo(8, 15, 7, 6, 13, 5);
    bell.cubicTo(19, 6, 18, 15, 20, 18);
    bell.closeSubpath();
    QLinearGradient g(0, 4, 0, 18);
    g.setColorAt(0, QColor(0xFF, 0xD2, 0x5C));
    g.setColorAt(1, QColor(0xE8, 0xA3, 0x1E));
    p.setPen(QPen(QColor(0xB8, 0x7A, 0x10), 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(g);
    p.drawPath(bell);
    p.setBrush(QColor(0xB8, 0x7A, 0x10));
    p.drawEllipse(QPointF(13, 20), 2, 2);
    p.drawEllipse(QPointF(13, 3.8), 1.2, 1.2);
    return img;
}

// A clipboard with ticked lines (the waiting office reminders).
QImage reminderListIcon() {
    QImage img = blank(26, 24);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(kAccentDark, 1.2));
    p.setBrush(QColor(0xE6, 0xF3, 0xFD));
    p.drawRoundedRect(QRectF(5.5, 2.5, 15, 19), 2, 2);
    p.setBrush(kAccent);
    p.drawRoundedRect(QRectF(9.5, 1, 7, 3.5), 1, 1);
    QPen line(kAccent, 1.6, Qt::SolidLine, Qt::RoundCap);
    p.setPen(line);
    for (int row = 0; row < 3; ++row) {
        const qreal y = 8.5 + row * 4.5;
        p.drawPoint(QPointF(9, y));
        p.drawLine(QPointF(11.5, y), QPointF(17.5, y));
    }
    return img;
}

// A small grey cross in a light circle.
QImage reminderHideButton() {
    QImage img = blank(16, 16);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(QColor(0xB8, 0xC2, 0xCE), 1));
    p.setBrush(QColor(0xF4, 0xF6, 0xF9));
    p.drawEllipse(QRectF(0.5, 0.5, 15, 15));
    p.setPen(QPen(QColor(0x70, 0x7A, 0x86), 1.6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(5, 5), QPointF(11, 11));
    p.drawLine(QPointF(11, 5), QPointF(5, 11));
    return img;
}

// The red pill behind the count; the white digits are drawn by the pop-up.
QImage reminderBadge() {
    QImage img = blank(31, 20);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    QLinearGradient g(0, 0, 0, 20);
    g.setColorAt(0, QColor(0xF0, 0x5A, 0x4F));
    g.setColorAt(1, QColor(0xD3, 0x2F, 0x2F));
    p.setPen(QPen(QColor(0xB7, 0x25, 0x25), 1));
    p.setBrush(g);
    p.drawRoundedRect(QRectF(0.5, 0.5, 30, 19), 9.5, 9.5);
    return img;
}

QImage reminderSenderPicture(bool sexZero) {
    return defaultAvatar(sexZero).scaled(20, 20, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

void addReminderArtwork(std::vector<Entry>& entries) {
    entries.push_back({"png/792.png", [] { return reminderBackground(true); }, "PNG", -1});
    entries.push_back({"png/793.png", [] { return reminderBackground(false); }, "PNG", -1});
    // Strips: notification list 767, waiting reminders 769, messages 771, groups 772, the second
    // reminder family 773, every other office reminder 775.
    entries.push_back({"png/767.png", [] { return reminderStrip(QColor(0xE8, 0xA3, 0x1E)); }, "PNG", -1});
    entries.push_back({"png/769.png", [] { return reminderStrip(kAccent); }, "PNG", -1});
    entries.push_back({"png/771.png", [] { return reminderStrip(QColor(0x3C, 0xB3, 0x4A)); }, "PNG", -1});
    entries.push_back({"png/772.png", [] { return reminderStrip(QColor(0x8A, 0x5C, 0xC8)); }, "PNG", -1});
    entries.push_back({"png/773.png", [] { return reminderStrip(QColor(0x1E, 0xA5, 0xA5)); }, "PNG", -1});
    entries.push_back({"png/775.png", [] { return reminderStrip(QColor(0xD9, 0x45, 0x3C)); }, "PNG", -1});
    entries.push_back({"png/768.png", [] { return reminderBellIcon(); }, "PNG", -1});
    entries.push_back({"png/770.png", [] { return reminderListIcon(); }, "PNG", -1});
    entries.push_back({"png/774.png", [] { return reminderHideButton(); }, "PNG", -1});
    entries.push_back({"png/739.png", [] { return reminderBadge(); }, "PNG", -1});
    entries.push_back({"png/826.png", [] { return reminderSenderPicture(true); }, "PNG", -1});
    entries.push_back({"png/825.png", [] { return reminderSenderPicture(false); }, "PNG", -1});
}

// The floating status window's background (bitmap 284, 187 x 125): a blue title band with the
// program's mark, and below it the two button rows, each with a blue tile where the button's
// white icon stands (x 2, 6 pixels into its row) and a rule between the rows.
QImage floatWindowBackground() {
    QImage img = blank(187, 125);
    QPainter p(&img);
    QLinearGradient band(0, 0, 0, 37);
    band.setColorAt(0, kAccentLight);
    band.setColorAt(1, kAccent);
    p.fillRect(QRect(0, 0, 187, 37), band);
    p.drawImage(QRect(8, 6, 24, 24),
                programIcon(64, false).scaled(24, 24, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    // Soft light bubbles at the band's right end.
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setClipRect(QRect(0, 0, 187, 37));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 34));
    p.drawEllipse(QPointF(168, 6), 30, 30);
    p.drawEllipse(QPointF(132, 40), 20, 20);
    p.setBrush(QColor(255, 255, 255, 22));
    p.drawEllipse(QPointF(108, 2), 12, 12);
    p.setClipping(false);
    p.setRenderHint(QPainter::Antialiasing, false);
    QLinearGradient rows(0, 37, 0, 125);
    rows.setColorAt(0, QColor(0xFF, 0xFF, 0xFF));
    rows.setColorAt(1, QColor(0xEE, 0xF5, 0xFC));
    p.fillRect(QRect(0, 37, 187, 88), rows);
    p.fillRect(QRect(0, 78, 187, 1), QColor(0xDD, 0xE6, 0xF0));
    p.setRenderHint(QPainter::Antialiasing, true);
    for (int top : {43, 85}) {
        QLinearGradient tile(0, top, 0, top + 28);
        tile.setColorAt(0, kAccentLight);
        tile.setColorAt(1, kAccentDark);
        p.setPen(Qt::NoPen);
        p.setBrush(tile);
        p.drawRoundedRect(QRectF(2, top, 26, 28), 5, 5);
    }
    return img;
}

void addFloatWindowArtwork(std::vector<Entry>& entries) {
    entries.push_back({"bmp/284.bmp", [] { return floatWindowBackground(); }, "BMP", -1});
    // The lower button's icon, in the style of the main window's counters (550 is the upper one).
    entries.push_back({"png/449.png", [] { return mwCounter(MwGlyph::Chat, false); }, "PNG", -1});
}
