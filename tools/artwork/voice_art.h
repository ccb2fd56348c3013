// Pictures of the voice-message panel in the display page: the bubble sprite (692: four 38-pixel
// rows, the left and right ends of the peer's bubble, then of one's own) and the 32 x 32 status
// icons: ready to play (690), downloading (689), playing (693, and 691 in one's own bubble).
// Included by gen_artwork.cpp inside its unnamed namespace, after Entry.
#pragma once

// The peer's bubbles are light green with green text, one's own light grey.
struct VoiceBubbleLook {
    QColor fill;
    QColor border;
};

const VoiceBubbleLook kVoiceYou{QColor(0xEE, 0xF8, 0xDC), QColor(0x9C, 0xC2, 0x5A)};
const VoiceBubbleLook kVoiceMe{QColor(0xF3, 0xF3, 0xF3), QColor(0xBD, 0xBD, 0xBD)};

// One row: a long bubble whose visible end is the left one (with a small tail) or the right one.
void drawVoiceBubbleRow(QPainter& p, int top, int width, const VoiceBubbleLook& look, bool leftEnd) {
    p.save();
    p.setClipRect(QRect(0, top, width, 38));
    QPainterPath bubble;
    const qreal x0 = leftEnd ? 6.5 : -40, x1 = leftEnd ? width + 40 : width - 1.5;
    bubble.addRoundedRect(QRectF(x0, top + 2.5, x1 - x0, 33), 8, 8);
    if (leftEnd) {
        QPainterPath tail;
        tail.moveTo(7.5, top + 14);
        tail.lineTo(1, top + 19);
        tail.lineTo(7.5, top + 24);
        tail.closeSubpath();
        bubble = bubble.united(tail);
    }
    QLinearGradient g(0, top + 2, 0, top + 36);
    g.setColorAt(0, look.fill.lighter(104));
    g.setColorAt(1, look.fill.darker(103));
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setBrush(g);
    p.setPen(QPen(look.border, 1));
    p.drawPath(bubble);
    p.restore();
}

QImage voiceBubbleSprite() {
    const int w = 240;
    QImage img = blank(w, 152);
    QPainter p(&img);
    drawVoiceBubbleRow(p, 0, w, kVoiceYou, true);
    drawVoiceBubbleRow(p, 38, w, kVoiceYou, false);
    drawVoiceBubbleRow(p, 76, w, kVoiceMe, true);
    drawVoiceBubbleRow(p, 114, w, kVoiceMe, false);
    return img;
}

// A loudspeaker's box and cone, 9 wide and 15 high, the box's top left corner at `at`.
QPainterPath speakerCone(const QPointF& at) {
    const qreal x = at.x(), y = at.y();
    QPainterPath cone;
    cone.moveTo(x, y);
    cone.lineTo(x + 4, y);
    cone.lineTo(x + 9, y - 4.5);
    cone.lineTo(x + 9, y + 10.5);
    cone.lineTo(x + 4, y + 6);
    cone.lineTo(x, y + 6);
    cone.closeSubpath();
    return cone;
}

enum class VoiceIcon { Ready, Downloading, Playing };

// A speaker with sound waves; playing lights every wave, downloading shows an arrow instead.
QImage voiceStatusIcon(VoiceIcon icon, const QColor& ink) {
    QImage img = blank(32, 32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QPainterPath speaker = speakerCone(QPointF(7, 13));
    p.setPen(QPen(ink.darker(115), 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(ink);
    p.drawPath(speaker);
    p.setBrush(Qt::NoBrush);
    if (icon == VoiceIcon::Downloading) {
        p.setPen(QPen(ink, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawLine(QPointF(23, 8), QPointF(23, 21));
        p.drawLine(QPointF(18.5, 17), QPointF(23, 21.5));
        p.drawLine(QPointF(27.5, 17), QPointF(23, 21.5));
        p.drawLine(QPointF(18.5, 25), QPointF(27.5, 25));
        return img;
    }
    for (int i = 0; i < 3; ++i) {
        const qreal r = 4.5 + 4.2 * i;
        QColor wave = ink;
        if (icon == VoiceIcon::Ready && i > 0)
            wave.setAlpha(i == 1 ? 150 : 90);
        p.setPen(QPen(wave, 2, Qt::SolidLine, Qt::RoundCap));
        p.drawArc(QRectF(16 - r, 16 - r, 2 * r, 2 * r), -45 * 16, 90 * 16);
    }
    return img;
}

void addVoiceArtwork(std::vector<Entry>& entries) {
    const QColor green(0x66, 0x8A, 0x0D), grey(0x8A, 0x8A, 0x8A);
    entries.push_back({"png/689.png", [=] { return voiceStatusIcon(VoiceIcon::Downloading, green); }, "PNG", -1});
    entries.push_back({"png/690.png", [=] { return voiceStatusIcon(VoiceIcon::Ready, green); }, "PNG", -1});
    entries.push_back({"png/691.png", [=] { return voiceStatusIcon(VoiceIcon::Playing, grey); }, "PNG", -1});
    entries.push_back({"png/692.png", [] { return voiceBubbleSprite(); }, "PNG", -1});
    entries.push_back({"png/693.png", [=] { return voiceStatusIcon(VoiceIcon::Playing, green); }, "PNG", -1});
}
