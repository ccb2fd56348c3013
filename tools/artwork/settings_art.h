#pragma once

// Included by gen_artwork.cpp inside its unnamed namespace, after the shared helpers.
// Pictures of the settings dialog: the page-button tab (drawn behind the hovered, pressed and
// selected button; the selected one carries black text, the others white) and the rule that sets
// the button row apart from the pages.

QImage settingsPageTab() {
    const int w = 60, h = 28;
    QImage img = blank(w, h);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    QPainterPath tab;
    tab.moveTo(0.5, h);
    tab.lineTo(0.5, 4.5);
    tab.quadTo(0.5, 0.5, 4.5, 0.5);
    tab.lineTo(w - 4.5, 0.5);
    tab.quadTo(w - 0.5, 0.5, w - 0.5, 4.5);
    tab.lineTo(w - 0.5, h);
    QLinearGradient g(0, 0, 0, h);
    g.setColorAt(0, QColor(255, 255, 255, 235));
    g.setColorAt(1, QColor(0xED, 0xF8, 0xFE, 250));
    p.setBrush(g);
    p.setPen(QPen(QColor(255, 255, 255, 255), 1));
    p.drawPath(tab);
    p.setPen(QPen(QColor(kAccent.red(), kAccent.green(), kAccent.blue(), 90), 1));
    p.drawLine(QPointF(4.5, 1.5), QPointF(w - 4.5, 1.5));
    return img;
}

QImage settingsPageRule() {
    // Stretched across the dialog: the page area's light top edge over an accent line.
    QImage img = blank(8, 2);
    QPainter p(&img);
    p.fillRect(0, 0, 8, 1, QColor(kAccentDark.red(), kAccentDark.green(), kAccentDark.blue(), 160));
    p.fillRect(0, 1, 8, 1, QColor(0xED, 0xF8, 0xFE));
    return img;
}
