// Draws every picture, icon and cursor the client loads by resource id, and the theme
// backgrounds, into client/res/. Run by hand (tools/artwork/generate.sh) after changing a
// picture here; the generated files are committed so the normal build never runs this.
//
// One light style throughout: white glyphs on the theme for caption buttons, a calm blue
// accent (#2F7BD0) for faces and icons, soft grey-blue separators.

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QStringList>
#include <QTextStream>
#include <cmath>
#include <cstdio>
#include <functional>
#include <gif_lib.h>
#include <vector>

namespace {

const QColor kAccent(0x2F, 0x7B, 0xD0);
const QColor kAccentLight(0x5A, 0x9D, 0xE6);
const QColor kAccentDark(0x1F, 0x5F, 0xA8);

QImage blank(int w, int h) {
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    return img;
}

// A shirt, the skin glyph, centred at (cx, cy) with half-width about r.
QPainterPath shirtPath(qreal cx, qreal cy, qreal r) {
    QPainterPath shirt;
    shirt.moveTo(cx - r * 1.2, cy - r * 0.5);
    shirt.lineTo(cx - r * 0.5, cy - r * 0.9);
    shirt.quadTo(cx, cy - r * 0.5, cx + r * 0.5, cy - r * 0.9);
    shirt.lineTo(cx + r * 1.2, cy - r * 0.5);
    shirt.lineTo(cx + r * 0.8, cy);
    shirt.lineTo(cx + r * 0.6, cy - r * 0.2);
    shirt.lineTo(cx + r * 0.6, cy + r * 0.9);
    shirt.lineTo(cx - r * 0.6, cy + r * 0.9);
    shirt.lineTo(cx - r * 0.6, cy - r * 0.2);
    shirt.lineTo(cx - r * 0.8, cy);
    shirt.closeSubpath();
    return shirt;
}

// --- caption buttons ---------------------------------------------------------------------

enum class Glyph { Close, Maximise, Minimise };
enum class Look { Normal, Hover, Pressed };

void drawGlyph(QPainter& p, Glyph g, const QRectF& box, const QColor& colour) {
    const QPointF c = box.center();
    // Straight strokes sit on whole pixels so they stay crisp at this small size.
    const int cx = int(std::floor(c.x())), cy = int(std::floor(c.y()));
    switch (g) {
    case Glyph::Close: {
        p.setRenderHint(QPainter::Antialiasing, true);
        QPen pen(colour, 1.6);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        p.drawLine(QPointF(c.x() - 4, c.y() - 4), QPointF(c.x() + 4, c.y() + 4));
        p.drawLine(QPointF(c.x() + 4, c.y() - 4), QPointF(c.x() - 4, c.y() + 4));
        break;
    }
    case Glyph::Maximise:
        p.setRenderHint(QPainter::Antialiasing, false);
        p.fillRect(QRect(cx - 5, cy - 4, 10, 2), colour); // thick top, like a title bar
        p.fillRect(QRect(cx - 5, cy - 2, 1, 6), colour);
        p.fillRect(QRect(cx + 4, cy - 2, 1, 6), colour);
        p.fillRect(QRect(cx - 5, cy + 4, 10, 1), colour);
        break;
    case Glyph::Minimise:
        p.setRenderHint(QPainter::Antialiasing, false);
        p.fillRect(QRect(cx - 5, cy + 3, 10, 2), colour);
        break;
    }
}

QImage captionButton(Glyph g, Look look) {
    const int w = g == Glyph::Close ? 42 : 29;
    const int h = 20;
    QImage img = blank(w, h);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    QPainterPath face;
    // The close button sits in the window's top-right corner: round only its lower-left.
    if (g == Glyph::Close) {
        face.moveTo(0, 0);
        face.lineTo(w, 0);
        face.lineTo(w, h);
        face.lineTo(4, h);
        face.quadTo(0, h, 0, h - 4);
        face.closeSubpath();
    } else {
        face.addRoundedRect(QRectF(0, 0, w, h), 0, 0);
    }
    if (look != Look::Normal) {
        QColor fill;
        if (g == Glyph::Close)
            fill = look == Look::Hover ? QColor(0xE8, 0x4B, 0x4B) : QColor(0xC0, 0x35, 0x35);
        else
            fill = look == Look::Hover ? QColor(255, 255, 255, 70) : QColor(0, 0, 0, 45);
        p.fillPath(face, fill);
    }
    // A faint shadow keeps the glyph readable on light theme pictures.
    drawGlyph(p, g, QRectF(1, 1, w, h), QColor(0, 0, 0, 70));
    drawGlyph(p, g, QRectF(0, 0, w, h), Qt::white);
    return img;
}

// --- push-button faces -------------------------------------------------------------------

QImage buttonFace(int w, int h, bool hover) {
    QImage img = blank(w, h);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QRectF r(0.5, 0.5, w - 1, h - 1);
    QLinearGradient g(0, 0, 0, h);
    g.setColorAt(0, hover ? QColor(0x6C, 0xAE, 0xF0) : kAccentLight);
    g.setColorAt(1, hover ? QColor(0x3A, 0x8B, 0xE0) : kAccent);
    p.setBrush(g);
    p.setPen(QPen(hover ? kAccent : kAccentDark, 1));
    p.drawRoundedRect(r, 3, 3);
    // Top highlight for a slightly raised look.
    p.setPen(QPen(QColor(255, 255, 255, hover ? 110 : 80), 1));
    p.drawLine(QPointF(3, 1.5), QPointF(w - 3, 1.5));
    return img;
}

// --- separators and tiles ----------------------------------------------------------------

QImage band() {
    // Stretched across a box: an etched line, grey-blue over white.
    QImage img = blank(8, 2);
    QPainter p(&img);
    p.fillRect(0, 0, 8, 1, QColor(0xC3, 0xCE, 0xDE));
    p.fillRect(0, 1, 8, 1, QColor(0xFF, 0xFF, 0xFF));
    return img;
}

// A seamless tile: every term is periodic in the tile size so tiling shows no seams.
QImage periodicTile(int size, QColor base, double depth, int seed, double streak) {
    QImage img(size, size, QImage::Format_RGB32);
    const double twoPi = 6.283185307179586;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const double u = twoPi * x / size;
            const double v = twoPi * y / size;
            // Soft cloud texture plus a broad diagonal sheen; both repeat with the tile.
            const double cloud = 0.5 * std::sin(u + 2 * v + seed) + 0.3 * std::sin(3 * u - v + seed * 0.7) +
                                 0.2 * std::cos(2 * u + 3 * v - seed * 1.3);
            const double sheen = std::pow(0.5 + 0.5 * std::sin(u - v + seed), 3.0);
            const double k = 1.0 + depth * cloud + streak * sheen;
            auto ch = [&](int c) {
                const double lifted = c * k + (k > 1.0 ? (255 - c) * (k - 1.0) * 0.6 : 0.0);
                return std::clamp(int(std::lround(lifted)), 0, 255);
            };
            img.setPixel(x, y, qRgb(ch(base.red()), ch(base.green()), ch(base.blue())));
        }
    }
    return img;
}

// Theme backgrounds: medium tones so the white title and caption glyphs stay readable.
QImage themeTile(int n) {
    static const QColor bases[8] = {
        QColor(0x3B, 0x82, 0xC4), // 1 sky blue
        QColor(0x2E, 0x9A, 0x9A), // 2 teal
        QColor(0x4E, 0x9E, 0x5B), // 3 leaf green
        QColor(0x7A, 0x68, 0xB8), // 4 lavender
        QColor(0xD0, 0x7F, 0x3A), // 5 amber
        QColor(0xC4, 0x5E, 0x7C), // 6 rose
        QColor(0x5F, 0x76, 0x8C), // 7 slate
        QColor(0x2D, 0x5C, 0x9E), // 8 deep blue
    };
    return periodicTile(256, bases[(n - 1) % 8], 0.035, n * 3, 0.07);
}

QImage builtInBackground() {
    return themeTile(1);
}

QImage leafBackground() {
    // Very light tile for panels whose text is dark blue.
    return periodicTile(64, QColor(0xEE, 0xF4, 0xFB), 0.012, 5, 0.0);
}

// --- icons and cursors -------------------------------------------------------------------

// The program's mark: a rounded square in a top-to-bottom gradient with a white speech bubble
// and a "V" in it.
QImage bubbleMark(int size, const QColor& top, const QColor& bottom, const QColor& letter) {
    QImage img = blank(size, size);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    const double s = size / 64.0;
    p.scale(s, s);
    QLinearGradient g(0, 0, 0, 64);
    g.setColorAt(0, top);
    g.setColorAt(1, bottom);
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawRoundedRect(QRectF(2, 2, 60, 60), 13, 13);
    // Speech bubble.
    QPainterPath bubble;
    bubble.addRoundedRect(QRectF(12, 14, 40, 28), 9, 9);
    QPainterPath tail;
    tail.moveTo(20, 38);
    tail.lineTo(16, 50);
    tail.lineTo(30, 40);
    tail.closeSubpath();
    p.setBrush(Qt::white);
    p.drawPath(bubble.united(tail));
    // A "V" inside.
    QPen pen(letter, 4.5);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    QPainterPath v;
    v.moveTo(24, 21);
    v.lineTo(32, 35);
    v.lineTo(40, 21);
    p.drawPath(v);
    return img;
}

QImage programIcon(int size, bool tray) {
    const QColor green(0x2E, 0x8A, 0x4C);
    return tray ? bubbleMark(size, QColor(0x4F, 0xB0, 0x6E), green, green)
                : bubbleMark(size, kAccentLight, kAccentDark, kAccent);
}

QImage trayStateIcon(int set, bool connected) {
    // The five tray sets differ by colour; "not connected" is the same picture in grey.
    static const QColor colours[5] = {QColor(0x2F, 0x7F, 0xD8), QColor(0x2E, 0x9A, 0x5C), QColor(0xE0, 0x7A, 0x1F),
                                      QColor(0x8A, 0x4F, 0xC8), QColor(0xD2, 0x3F, 0x5A)};
    const QColor base = connected ? colours[set] : QColor(0x9A, 0x9E, 0xA4);
    QImage img = bubbleMark(64, base.lighter(125), base.darker(115), base.darker(115));
    if (!connected) {
        // A small slashed dot says the link is down.
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x5F, 0x63, 0x68));
        p.drawEllipse(QPointF(50, 50), 10, 10);
        p.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(45, 55), QPointF(55, 45));
    }
    return img;
}

QImage handCursor() {
    // Pointing hand, finger tip at (10, 1): the loader sets that hot spot.
    QImage img = blank(32, 32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    QPainterPath hand;
    hand.moveTo(8, 3);
    hand.cubicTo(8, 0.5, 12, 0.5, 12, 3);
    hand.lineTo(12, 12);
    hand.cubicTo(12, 10, 16, 10, 16, 12.5);
    hand.cubicTo(16, 10.5, 20, 10.5, 20, 13);
    hand.cubicTo(20, 11.5, 24, 11.5, 24, 14);
    hand.lineTo(24, 21);
    hand.cubicTo(24, 25, 22, 27, 21, 29);
    hand.lineTo(11, 29);
    hand.cubicTo(9, 26, 6, 23, 3.5, 19.5);
    hand.cubicTo(2, 17.5, 4, 15.5, 6, 17);
    hand.lineTo(8, 19);
    hand.closeSubpath();
    p.setPen(QPen(Qt::black, 1.2));
    p.setBrush(Qt::white);
    p.drawPath(hand);
    p.setPen(QPen(QColor(0, 0, 0, 150), 0.9));
    p.drawLine(QPointF(12, 13), QPointF(12, 18));
    p.drawLine(QPointF(16, 13), QPointF(16, 18));
    p.drawLine(QPointF(20, 14), QPointF(20, 18));
    return img;
}

QImage messageTrayIcon() {
    // The tray's "a message waits" picture: a speech bubble with a red dot.
    QImage img = blank(64, 64);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    QPainterPath bubble;
    bubble.addRoundedRect(QRectF(6, 10, 48, 34), 10, 10);
    QPainterPath tail;
    tail.moveTo(16, 40);
    tail.lineTo(12, 54);
    tail.lineTo(28, 42);
    tail.closeSubpath();
    p.setPen(QPen(kAccentDark, 2));
    p.setBrush(kAccent);
    p.drawPath(bubble.united(tail));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    for (int x : {19, 30, 41})
        p.drawEllipse(QPointF(x, 27), 3.5, 3.5);
    p.setBrush(QColor(0xE0, 0x3C, 0x31));
    p.drawEllipse(QPointF(52, 12), 9, 9);
    return img;
}

QImage defaultAvatar(bool sexZero) {
    // A head and shoulders on a soft disc; two tints tell the two defaults apart.
    QImage img = blank(40, 40);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    p.setBrush(sexZero ? QColor(0xE6, 0xEF, 0xFA) : QColor(0xFB, 0xE9, 0xEF));
    p.drawEllipse(QRectF(0.5, 0.5, 39, 39));
    const QColor figure = sexZero ? kAccent : QColor(0xD0, 0x5A, 0x7E);
    p.setBrush(figure);
    p.drawEllipse(QPointF(20, 15), 7, 7);
    QPainterPath body;
    body.moveTo(7, 36);
    body.cubicTo(8, 25, 32, 25, 33, 36);
    body.closeSubpath();
    p.drawPath(body);
    return img;
}

// --- client kinds (picture 445 and the card's browser and PC): where a contact is signed in, 16 x 16 ---

enum class Device { Desktop, Web };

QImage clientKindIcon(Device kind) {
    QImage img = blank(16, 16);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QPen outline(kAccentDark, 1.2);
    p.setPen(outline);
    p.setBrush(QColor(0xE6, 0xEF, 0xFA));
    switch (kind) {
    case Device::Desktop:
        p.drawRoundedRect(QRectF(1.5, 2.5, 13, 9), 1, 1);
        p.drawLine(QPointF(8, 11.5), QPointF(8, 13.5));
        p.drawLine(QPointF(5, 14), QPointF(11, 14));
        break;
    case Device::Web:
        p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(5, 1.5, 6, 13));
        p.drawLine(QPointF(1.5, 8), QPointF(14.5, 8));
        break;
    }
    return img;
}

// --- the search result page (pictures 861-879) ---

// A small person: head and shoulders, in the line's icon box (16 x 16).
QImage personIcon(const QColor& colour, bool female) {
    QImage img = blank(16, 16);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawEllipse(QPointF(8, 5), 3.4, 3.4);
    QPainterPath body;
    if (female) {
        // A skirt-like flare tells the two apart at a glance.
        body.moveTo(3, 15.5);
        body.lineTo(5.5, 9.5);
        body.cubicTo(6.5, 8.8, 9.5, 8.8, 10.5, 9.5);
        body.lineTo(13, 15.5);
    } else {
        body.moveTo(2.5, 15.5);
        body.cubicTo(3, 9.5, 13, 9.5, 13.5, 15.5);
    }
    body.closeSubpath();
    p.drawPath(body);
    return img;
}

// The red badge behind a header's count; the page stretches it.
QImage countBadge() {
    QImage img = blank(20, 14);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    QLinearGradient g(0, 0, 0, 14);
    g.setColorAt(0, QColor(0xF0, 0x5A, 0x4F));
    g.setColorAt(1, QColor(0xD3, 0x2F, 0x2F));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawRoundedRect(QRectF(0.5, 0.5, 19, 13), 6.5, 6.5);
    return img;
}

// Header arrow: pointing down while the list is open, right when collapsed.
QImage headerArrow(bool open) {
    QImage img = blank(9, 9);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x6A, 0x6A, 0x6A));
    QPolygonF tri;
    if (open)
        tri << QPointF(0.5, 2) << QPointF(8.5, 2) << QPointF(4.5, 7.5);
    else
        tri << QPointF(2, 0.5) << QPointF(7.5, 4.5) << QPointF(2, 8.5);
    p.drawPolygon(tri);
    return img;
}

enum class Mark { People, Menu, Flow, Calendar, Help, More };

// Small marks of the modules in the accent colour (14 x 14), and of the help bar.
QImage moduleMark(Mark m, const QColor& colour, int size = 14) {
    QImage img = blank(size, size);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    const double k = size / 14.0;
    p.scale(k, k);
    QPen pen(colour, 1.4);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    switch (m) {
    case Mark::People:
        p.setPen(Qt::NoPen);
        p.setBrush(colour.lighter(135));
        p.drawEllipse(QPointF(9.5, 4.5), 2.3, 2.3);
        p.drawChord(QRectF(6, 7.5, 7.5, 8), 0, 180 * 16);
        p.setBrush(colour);
        p.drawEllipse(QPointF(5.5, 4.5), 2.6, 2.6);
        p.drawChord(QRectF(1, 8, 9, 9), 0, 180 * 16);
        break;
    case Mark::Menu:
        p.setPen(pen);
        for (int i = 0; i < 3; ++i)
            p.drawLine(QPointF(2.5, 3.5 + i * 3.5), QPointF(11.5, 3.5 + i * 3.5));
        break;
    case Mark::Flow:
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(1.5, 1.5, 4.5, 4));
        p.drawRect(QRectF(8, 8.5, 4.5, 4));
        p.drawLine(QPointF(3.75, 5.5), QPointF(3.75, 10.5));
        p.drawLine(QPointF(3.75, 10.5), QPointF(8, 10.5));
        break;
    case Mark::Calendar:
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(1.5, 2.5, 11, 10), 1.5, 1.5);
        p.drawLine(QPointF(1.5, 5.5), QPointF(12.5, 5.5));
        p.drawLine(QPointF(4.5, 1), QPointF(4.5, 3.5));
        p.drawLine(QPointF(9.5, 1), QPointF(9.5, 3.5));
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawRect(QRectF(4, 7.5, 2, 2));
        p.drawRect(QRectF(8, 7.5, 2, 2));
        break;
    case Mark::Help: {
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawEllipse(QRectF(0.5, 0.5, 13, 13));
        p.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap));
        QPainterPath q;
        q.moveTo(5, 5.2);
        q.cubicTo(5, 2.8, 9, 2.8, 9, 5.2);
        q.cubicTo(9, 6.8, 7, 6.8, 7, 8.6);
        p.setBrush(Qt::NoBrush);
        p.drawPath(q);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(7, 10.9), 0.95, 0.95);
        break;
    }
    case Mark::More:
        p.setPen(pen);
        p.drawLine(QPointF(4.5, 3), QPointF(8.5, 7));
        p.drawLine(QPointF(8.5, 7), QPointF(4.5, 11));
        break;
    }
    return img;
}

// --- sign-in panels ----------------------------------------------------------------------

// The panels sit on a solid RGB(55,86,143); their pictures are white and translucent over it.
const QColor kPanelBlue(55, 86, 143);

// The white card behind the two fields, the server choice and the two checks (250 x 197).
QImage fieldArea() {
    QImage img = blank(250, 197);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 242));
    p.drawRoundedRect(QRectF(0.5, 0.5, 249, 196), 8, 8);
    // The two field boxes, with a small mark at the left of each.
    for (int top : {5, 53}) {
        p.setPen(QPen(QColor(0xB8, 0xC8, 0xDC), 1));
        p.setBrush(Qt::white);
        p.drawRoundedRect(QRectF(16.5, top + 0.5, 203, 39), 4, 4);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x8F, 0xA8, 0xC8));
        if (top == 5) { // a person
            p.drawEllipse(QRectF(24, top + 11, 9, 9));
            p.drawRoundedRect(QRectF(21, top + 22, 15, 9), 4, 4);
        } else { // a padlock
            p.drawRoundedRect(QRectF(21, top + 18, 15, 12), 2, 2);
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(QColor(0x8F, 0xA8, 0xC8), 2));
            p.drawArc(QRectF(24, top + 10, 9, 14), 0, 180 * 16);
        }
    }
    // A thin rule above the checks.
    p.setPen(QPen(QColor(0xDD, 0xE5, 0xEF), 1));
    p.drawLine(QPointF(16, 148.5), QPointF(234, 148.5));
    return img;
}

// Wide push face of the log-in and abandon buttons (250 x 39).
QImage wideButton(bool hover, bool warm) {
    QImage img = blank(250, 39);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    QLinearGradient g(0, 0, 0, 39);
    const QColor top = warm ? (hover ? QColor(0xF5, 0xA6, 0x4B) : QColor(0xEC, 0x93, 0x32))
                            : (hover ? QColor(0x6C, 0xB6, 0xF5) : QColor(0x4C, 0x9E, 0xEB));
    const QColor bottom = warm ? (hover ? QColor(0xE0, 0x82, 0x22) : QColor(0xD3, 0x73, 0x14))
                               : (hover ? QColor(0x3C, 0x8E, 0xE0) : QColor(0x2A, 0x78, 0xCC));
    g.setColorAt(0, top);
    g.setColorAt(1, bottom);
    p.setBrush(g);
    p.setPen(QPen(bottom.darker(115), 1));
    p.drawRoundedRect(QRectF(0.5, 0.5, 249, 38), 5, 5);
    p.setPen(QPen(QColor(255, 255, 255, hover ? 120 : 90), 1));
    p.drawLine(QPointF(5, 1.5), QPointF(245, 1.5));
    return img;
}

// The server choice: a light box with a drop-down arrow at its right (158 x 31).
QImage serverChoice() {
    QImage img = blank(158, 31);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(QColor(0xB8, 0xC8, 0xDC), 1));
    p.setBrush(QColor(0xF6, 0xF9, 0xFD));
    p.drawRoundedRect(QRectF(0.5, 0.5, 157, 30), 4, 4);
    p.drawLine(QPointF(134.5, 6), QPointF(134.5, 25));
    QPainterPath arrow;
    arrow.moveTo(141, 13);
    arrow.lineTo(151, 13);
    arrow.lineTo(146, 19);
    arrow.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x5F, 0x7A, 0x9E));
    p.drawPath(arrow);
    return img;
}

// The settings gear (24 x 24), grey-blue and, under the pointer, the accent.
QImage gear(bool hover) {
    QImage img = blank(24, 24);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QColor c = hover ? kAccent : QColor(0x6F, 0x86, 0xA6);
    p.translate(12, 12);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    for (int i = 0; i < 8; ++i) {
        p.drawRoundedRect(QRectF(-2, -10.5, 4, 5), 1, 1);
        p.rotate(45);
    }
    p.drawEllipse(QPointF(0, 0), 7.5, 7.5);
    p.setBrush(hover ? QColor(0xE8, 0xF1, 0xFB) : Qt::white);
    p.drawEllipse(QPointF(0, 0), 3.2, 3.2);
    return img;
}

// The check images (20 x 20): set (a tick on the accent) and clear (an empty box).
QImage checkBox(bool set) {
    QImage img = blank(20, 20);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    if (set) {
        p.setPen(QPen(kAccentDark, 1));
        p.setBrush(kAccent);
    } else {
        p.setPen(QPen(QColor(0x9A, 0xAE, 0xC8), 1));
        p.setBrush(Qt::white);
    }
    p.drawRoundedRect(QRectF(3.5, 3.5, 13, 13), 2.5, 2.5);
    if (set) {
        QPen pen(Qt::white, 2);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        p.setPen(pen);
        QPainterPath tick;
        tick.moveTo(6.5, 10);
        tick.lineTo(9, 12.8);
        tick.lineTo(13.8, 7);
        p.drawPath(tick);
    }
    return img;
}

// The built-in logo (250 x 142): the program mark over the product name, white on the panel.
QImage loginLogo() {
    QImage img = blank(250, 142);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.drawImage(QPoint(93, 8), bubbleMark(64, kAccentLight, kAccentDark, kAccent));
    QFont f(QStringLiteral("Noto Sans CJK SC"));
    f.setPixelSize(26);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRect(0, 78, 250, 36), Qt::AlignCenter, QStringLiteral("OA沃澜"));
    f.setPixelSize(12);
    f.setBold(false);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 2);
    p.setFont(f);
    p.setPen(QColor(255, 255, 255, 190));
    p.drawText(QRect(0, 114, 250, 20), Qt::AlignCenter, QStringLiteral("vantrelPro"));
    return img;
}

// The soft light behind the logo (300 x 300).
QImage logoBackdrop() {
    QImage img = blank(300, 300);
    QPainter p(&img);
    QRadialGradient g(QPointF(150, 90), 150);
    g.setColorAt(0, QColor(255, 255, 255, 70));
    g.setColorAt(0.6, QColor(255, 255, 255, 18));
    g.setColorAt(1, QColor(255, 255, 255, 0));
    p.fillRect(img.rect(), g);
    return img;
}

// One frame of the sign-in animation (120 x 100): eight dots around a ring, one bright.
QImage spinnerFrame(int step) {
    QImage img(120, 100, QImage::Format_RGB32);
    img.fill(kPanelBlue);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 8; ++i) {
        const double angle = i * M_PI / 4 - M_PI / 2;
        const int age = (step - i + 8) % 8; // 0: the head of the trail
        const int alpha = age < 4 ? 255 - age * 55 : 60;
        QColor c(255, 255, 255);
        c = QColor::fromRgbF(kPanelBlue.redF() + (1 - kPanelBlue.redF()) * alpha / 255.0,
                             kPanelBlue.greenF() + (1 - kPanelBlue.greenF()) * alpha / 255.0,
                             kPanelBlue.blueF() + (1 - kPanelBlue.blueF()) * alpha / 255.0);
        p.setBrush(c);
        p.drawEllipse(QPointF(60 + 26 * std::cos(angle), 50 + 26 * std::sin(angle)), age == 0 ? 6.0 : 5.0,
                      age == 0 ? 6.0 : 5.0);
    }
    return img;
}

// Writes the frames as a looping GIF (Qt reads GIF but cannot write it).
bool writeAnimatedGif(const QString& path, const std::vector<QImage>& frames, int delayCs) {
    // One palette for all frames: the colours of the first frames, at most 256.
    std::vector<QRgb> palette;
    auto indexOf = [&](QRgb c) {
        for (size_t i = 0; i < palette.size(); ++i)
            if (palette[i] == c)
                return int(i);
        if (palette.size() < 256) {
            palette.push_back(c);
            return int(palette.size() - 1);
        }
        int best = 0, bestDistance = 1 << 30;
        for (size_t i = 0; i < palette.size(); ++i) {
            const int d = std::abs(qRed(c) - qRed(palette[i])) + std::abs(qGreen(c) - qGreen(palette[i])) +
                          std::abs(qBlue(c) - qBlue(palette[i]));
            if (d < bestDistance)
                bestDistance = d, best = int(i);
        }
        return best;
    };
    std::vector<std::vector<GifByteType>> indexed;
    for (const QImage& f : frames) {
        const QImage rgb = f.convertToFormat(QImage::Format_RGB32);
        std::vector<GifByteType> px(size_t(rgb.width() * rgb.height()));
        for (int y = 0; y < rgb.height(); ++y)
            for (int x = 0; x < rgb.width(); ++x)
                px[size_t(y * rgb.width() + x)] = GifByteType(indexOf(rgb.pixel(x, y) | 0xFF000000));
        indexed.push_back(std::move(px));
    }
    palette.resize(256, qRgb(0, 0, 0));
    int error = 0;
    GifFileType* gif = EGifOpenFileName(QFile::encodeName(path).constData(), false, &error);
    if (!gif)
        return false;
    EGifSetGifVersion(gif, true);
    ColorMapObject* map = GifMakeMapObject(256, nullptr);
    for (int i = 0; i < 256; ++i)
        map->Colors[i] = {GifByteType(qRed(palette[size_t(i)])), GifByteType(qGreen(palette[size_t(i)])),
                          GifByteType(qBlue(palette[size_t(i)]))};
    const int w = frames.front().width(), h = frames.front().height();
    bool ok = EGifPutScreenDesc(gif, w, h, 8, 0, map) == GIF_OK;
    // Loop for ever.
    unsigned char loop[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
    unsigned char loopData[] = {1, 0, 0};
    ok = ok && EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_OK &&
         EGifPutExtensionBlock(gif, sizeof loop, loop) == GIF_OK &&
         EGifPutExtensionBlock(gif, sizeof loopData, loopData) == GIF_OK && EGifPutExtensionTrailer(gif) == GIF_OK;
    for (const auto& px : indexed) {
        unsigned char control[] = {0, GifByteType(delayCs & 0xFF), GifByteType(delayCs >> 8), 0};
        ok = ok && EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, sizeof control, control) == GIF_OK;
        ok = ok && EGifPutImageDesc(gif, 0, 0, w, h, false, nullptr) == GIF_OK;
        for (int y = 0; ok && y < h; ++y)
            ok = EGifPutLine(gif, const_cast<GifByteType*>(px.data() + size_t(y * w)), w) == GIF_OK;
    }
    GifFreeMapObject(map);
    return EGifCloseFile(gif, &error) == GIF_OK && ok;
}

// A vertical strip for the page's bars, repeated across.
QImage barStrip(int h, const QColor& top, const QColor& bottom) {
    QImage img(1, h, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&img);
    QLinearGradient g(0, 0, 0, h);
    g.setColorAt(0, top);
    g.setColorAt(1, bottom);
    p.fillRect(QRect(0, 0, 1, h), g);
    return img;
}

#include "status_art.h"
#include "widgets_art.h"
#include "portal_art.h"
#include "history_art.h"
#include "settings_art.h"

struct Entry {
    QString path;
    std::function<QImage()> draw;
    const char* format;
    int quality;
};

#include "navweb_art.h"
#include "popups_art.h"
#include "chat_art.h"
#include "group_art.h"
#include "main_window_art.h"
#include "voice_art.h"
#include "media_art.h"
#include "capture_art.h"
#include "reminder_art.h"
#include "sms_tool_art.h"
#include "notes_art.h"
#include "shellext_art.h"
#include "tip_art.h"
#include "updater_art.h"

// The user card reuses the client-kind pictures above.
#include "card_art.h"

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <client/res folder>\n", argv[0]);
        return 2;
    }
    const QDir res(QString::fromLocal8Bit(argv[1]));
    std::vector<Entry> entries = {
        // Caption buttons: normal, hover, pressed.
        {"png/459.png", [] { return captionButton(Glyph::Close, Look::Normal); }, "PNG", -1},
        {"png/525.png", [] { return captionButton(Glyph::Close, Look::Hover); }, "PNG", -1},
        {"png/524.png", [] { return captionButton(Glyph::Close, Look::Pressed); }, "PNG", -1},
        {"png/460.png", [] { return captionButton(Glyph::Maximise, Look::Normal); }, "PNG", -1},
        {"png/521.png", [] { return captionButton(Glyph::Maximise, Look::Hover); }, "PNG", -1},
        {"png/457.png", [] { return captionButton(Glyph::Minimise, Look::Normal); }, "PNG", -1},
        {"png/523.png", [] { return captionButton(Glyph::Minimise, Look::Hover); }, "PNG", -1},
        // Message-box button faces (75 x 29) and the separator band.
        {"png/479.png", [] { return buttonFace(75, 29, false); }, "PNG", -1},
        {"png/494.png", [] { return buttonFace(75, 29, true); }, "PNG", -1},
        {"png/514.png", [] { return band(); }, "PNG", -1},
        // The about box's logo (128 x 128), the program's mark at full size.
        {"png/536.png", [] { return programIcon(128, false); }, "PNG", -1},
        // Built-in background of the image themes.
        {"png/541.png", [] { return builtInBackground(); }, "PNG", -1},
        // Tiled background of the leaf panels.
        {"bmp/131.bmp", [] { return leafBackground(); }, "BMP", -1},
        // Program icon and tray icon; the hand cursor.
        {"icon/5.png", [] { return programIcon(64, false); }, "PNG", -1},
        {"icon/475.png", [] { return programIcon(64, true); }, "PNG", -1},
        {"cursor/151.png", [] { return handCursor(); }, "PNG", -1},
        // Tray picture while a message waits; the default avatars shown there (sex 0, others).
        {"icon/476.png", [] { return messageTrayIcon(); }, "PNG", -1},
        {"png/591.png", [] { return defaultAvatar(true); }, "PNG", -1},
        {"png/592.png", [] { return defaultAvatar(false); }, "PNG", -1},
        // Where a contact is signed in (the user card draws the other kinds).
        {"png/445.png", [] { return clientKindIcon(Device::Desktop); }, "PNG", -1},
        // The search result page: person icons (female 861, male 862) and their white forms on
        // a highlighted line (877, 876), the count badge, header arrows and bars, module marks.
        {"png/861.png", [] { return personIcon(QColor(0xD0, 0x5A, 0x7E), true); }, "PNG", -1},
        {"png/862.png", [] { return personIcon(kAccent, false); }, "PNG", -1},
        {"png/863.png", [] { return countBadge(); }, "PNG", -1},
        {"png/864.png", [] { return headerArrow(true); }, "PNG", -1},
        {"png/865.png", [] { return headerArrow(false); }, "PNG", -1},
        {"png/866.png", [] { return moduleMark(Mark::People, kAccent); }, "PNG", -1},
        {"png/867.png", [] { return moduleMark(Mark::Menu, kAccent); }, "PNG", -1},
        {"png/868.png", [] { return moduleMark(Mark::Flow, kAccent); }, "PNG", -1},
        {"png/869.png", [] { return moduleMark(Mark::Calendar, kAccent); }, "PNG", -1},
        {"png/870.png", [] { return moduleMark(Mark::Menu, kAccentDark, 16); }, "PNG", -1},
        {"png/871.png", [] { return moduleMark(Mark::Flow, kAccentDark, 16); }, "PNG", -1},
        {"png/872.png", [] { return moduleMark(Mark::Calendar, kAccentDark, 16); }, "PNG", -1},
        {"png/873.png", [] { return moduleMark(Mark::Help, QColor(0xE0, 0xA8, 0x20)); }, "PNG", -1},
        {"png/874.png", [] { return moduleMark(Mark::More, kAccent, 10); }, "PNG", -1},
        {"png/875.png", [] { return barStrip(20, QColor(0xFA, 0xFA, 0xFA), QColor(0xEE, 0xEE, 0xEE)); }, "PNG", -1},
        {"png/876.png", [] { return personIcon(Qt::white, false); }, "PNG", -1},
        {"png/877.png", [] { return personIcon(Qt::white, true); }, "PNG", -1},
        {"png/878.png", [] { return moduleMark(Mark::Flow, Qt::white, 16); }, "PNG", -1},
        {"png/879.png", [] { return barStrip(24, QColor(0xF4, 0xF9, 0xFF), QColor(0xDD, 0xEB, 0xFA)); }, "PNG", -1},
        // The sign-in panels: field card, log-in and abandon buttons (normal, hover), server choice,
        // settings gear (normal, hover), checks (set, clear), built-in logo and its backdrop.
        {"png/834.png", [] { return fieldArea(); }, "PNG", -1},
        {"png/606.png", [] { return wideButton(false, false); }, "PNG", -1},
        {"png/604.png", [] { return wideButton(true, false); }, "PNG", -1},
        {"png/613.png", [] { return wideButton(false, true); }, "PNG", -1},
        {"png/612.png", [] { return wideButton(true, true); }, "PNG", -1},
        {"png/830.png", [] { return serverChoice(); }, "PNG", -1},
        {"png/475.png", [] { return gear(false); }, "PNG", -1},
        {"png/827.png", [] { return gear(true); }, "PNG", -1},
        {"png/829.png", [] { return checkBox(true); }, "PNG", -1},
        {"png/828.png", [] { return checkBox(false); }, "PNG", -1},
        {"png/605.png", [] { return loginLogo(); }, "PNG", -1},
        {"png/478.png", [] { return logoBackdrop(); }, "PNG", -1},
        // The settings dialog: page-button tab and the rule under the button row.
        {"png/529.png", [] { return settingsPageTab(); }, "PNG", -1},
    };
    // Tray icons of the five sets: connected 627-631, not connected 632-636.
    for (int set = 0; set < 5; ++set) {
        entries.push_back(
            {QStringLiteral("icon/%1.png").arg(627 + set), [set] { return trayStateIcon(set, true); }, "PNG", -1});
        entries.push_back(
            {QStringLiteral("icon/%1.png").arg(632 + set), [set] { return trayStateIcon(set, false); }, "PNG", -1});
    }
    // The toolkit's tree, picture grid and tray-set previews.
    {
        entries.push_back({"png/493.png", [] { return treeIconStrip(); }, "PNG", -1});
        entries.push_back({"bmp/259.bmp", [] { return treeGlyph(false); }, "BMP", -1});
        entries.push_back({"bmp/331.bmp", [] { return treeGlyph(true); }, "BMP", -1});
        entries.push_back({"png/500.png", [] { return gridFrame(); }, "PNG", -1});
        for (int piece = 0; piece < 3; ++piece)
            entries.push_back(
                {QStringLiteral("png/%1.png").arg(572 + piece), [piece] { return gridTitle(piece); }, "PNG", -1});
        for (int set = 0; set < 5; ++set)
            entries.push_back(
                {QStringLiteral("png/%1.png").arg(616 + set), [set] { return trayPreview(set); }, "PNG", -1});
        // The classic emoticons, in the order of the emoticon table.
        for (int i = 0; i < 90; ++i)
            entries.push_back({QStringLiteral("png/%1.png").arg(21100 + i), [i] { return emoticon(i); }, "PNG", -1});
    }
    // The history browser: bottom band, page buttons (normal, hover, disabled), search band and
    // search button; the group panels: header band, icon and the notice panel's two tabs.
    {
        entries.push_back({"bmp/225.bmp", [] { return historyBottomBand(); }, "BMP", -1});
        const PageMove moves[4] = {PageMove::First, PageMove::Previous, PageMove::Next, PageMove::Last};
        const int ids[4][3] = {{290, 438, 442}, {292, 439, 443}, {293, 440, 444}, {291, 441, 445}};
        for (int m = 0; m < 4; ++m)
            for (int look = 0; look < 3; ++look)
                entries.push_back({QStringLiteral("bmp/%1.bmp").arg(ids[m][look]),
                                   [move = moves[m], look] { return pageButton(move, look); }, "BMP", -1});
        entries.push_back({"png/908.png", [] { return searchBandSprite(); }, "PNG", -1});
        entries.push_back({"png/909.png", [] { return searchButtonFace(false); }, "PNG", -1});
        entries.push_back({"png/910.png", [] { return searchButtonFace(true); }, "PNG", -1});
        entries.push_back({"bmp/226.bmp", [] { return groupHeaderBand(); }, "BMP", -1});
        entries.push_back({"png/520.png", [] { return groupHeaderIcon(); }, "PNG", -1});
        entries.push_back({"png/702.png", [] { return groupTab(0, false); }, "PNG", -1});
        entries.push_back({"png/703.png", [] { return groupTab(1, false); }, "PNG", -1});
        entries.push_back({"png/704.png", [] { return groupTab(0, true); }, "PNG", -1});
        entries.push_back({"png/705.png", [] { return groupTab(1, true); }, "PNG", -1});
    }
    // The suspend tip: left cap, middle, right cap and its close button (normal, hover).
    entries.push_back({"bmp/246.bmp", [] { return tipCap(true); }, "BMP", -1});
    entries.push_back({"bmp/245.bmp", [] { return tipMiddle(); }, "BMP", -1});
    entries.push_back({"bmp/247.bmp", [] { return tipCap(false); }, "BMP", -1});
    entries.push_back({"bmp/332.bmp", [] { return tipClose(false); }, "BMP", -1});
    entries.push_back({"bmp/333.bmp", [] { return tipClose(true); }, "BMP", -1});
    // The user's own status (online, busy, away): status button faces and status menu bitmaps.
    for (int s = 0; s < 3; ++s) {
        entries.push_back(
            {QStringLiteral("png/%1.png").arg(467 + s), [s] { return statusButtonFace(Presence(s)); }, "PNG", -1});
        entries.push_back(
            {QStringLiteral("bmp/%1.bmp").arg(435 + s), [s] { return statusMenuBitmap(Presence(s)); }, "BMP", -1});
    }
    addMainWindowArt(entries);
    for (int n = 1; n <= 8; ++n)
        entries.push_back(
            {QStringLiteral("theme/%1/dlg_CenterMid.jpg").arg(n), [n] { return themeTile(n); }, "JPG", 92});
    addChatArtwork(entries);
    addGroupArtwork(entries);
    addVoiceArtwork(entries);
    addMediaArtwork(entries);
    addCaptureArtwork(entries);
    addReminderArtwork(entries);
    addSmsToolArtwork(entries);
    addFloatWindowArtwork(entries);
    addNavwebArt(entries);
    addShellextArt(entries);
    addUpdaterArt(entries);
    addCardArtwork(entries);
    addNoteArtwork(entries);
    addPopupArt(entries);
    // Further arguments name the only pictures to write ("png/683.png" ...); the others stay as
    // committed.
    QStringList only;
    for (int i = 2; i < argc; ++i)
        only << QString::fromLocal8Bit(argv[i]);
    for (const Entry& e : entries) {
        if (!only.isEmpty() && !only.contains(e.path))
            continue;
        const QString file = res.filePath(e.path);
        QDir().mkpath(QFileInfo(file).absolutePath());
        QImage img = e.draw();
        if (QByteArray(e.format) == "BMP" || QByteArray(e.format) == "JPG")
            img = img.convertToFormat(QImage::Format_RGB32);
        if (!img.save(file, e.format, e.quality)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
            return 1;
        }
        std::printf("%s\n", qPrintable(e.path));
    }
    if (!only.isEmpty())
        return 0;
    // The sign-in animation that lies beside the program (the panel reads it as a movie).
    std::vector<QImage> frames;
    for (int step = 0; step < 8; ++step)
        frames.push_back(spinnerFrame(step));
    if (!writeAnimatedGif(res.filePath(QStringLiteral("login_process.swf")), frames, 10)) {
        std::fprintf(stderr, "cannot write login_process.swf\n");
        return 1;
    }
    std::printf("login_process.swf\n");
    if (!writePortalArt(res)) {
        std::fprintf(stderr, "cannot write gif/543.gif\n");
        return 1;
    }
    return 0;
}
