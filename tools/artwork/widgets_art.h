// Pictures of the toolkit's tree, picture grids and their previews. Included by gen_artwork.cpp
// inside its unnamed namespace, after the shared helpers (blank, kAccent..., trayStateIcon).
#pragma once

// The tree's strip of 16 x 16 directory icons: 0 unit, 1 department, 2 user, 3 user away,
// 4 group, 5 discussion, 6 offline user.
QImage treeIconStrip() {
    // One cell for each index from 0 to 6. The drawing code below places every icon by its cell's
    // left edge, 16 times the index, so a further icon needs this count raised or it lands beyond
    // the image's right edge and is lost.
    const int cells = 7;
    QImage img = blank(16 * cells, 16);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    // Draws a head and shoulders into one cell; person(3, ...) starts at x = 48, with the head
    // from 53 to 59. It leaves the pen off, and the group and the bubble drawn later count on that
    // to stay without outlines.
    auto person = [&](int cell, const QColor& colour) {
        const qreal x = 16.0 * cell;
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawEllipse(QRectF(x + 5, 1.5, 6, 6));
        QPainterPath body;
        body.moveTo(x + 2.5, 15);
        // The control points sit at y = 8.5, but the curve itself only climbs to about y = 10.1.
        // As the head ends at 7.5, a gap stays open between head and shoulders.
        body.cubicTo(x + 2.5, 8.5, x + 13.5, 8.5, x + 13.5, 15);
        body.closeSubpath();
        p.drawPath(body);
    };
    // Unit: a building.
    p.setPen(Qt::NoPen);
    p.setBrush(kAccentDark);
    p.drawRoundedRect(QRectF(2.5, 2.5, 11, 12), 1.5, 1.5);
    p.setBrush(Qt::white);
    // Three rows start at y = 4.5, 7.7 and 10.9 and two columns at x = 4.5 and 9, so the last
    // window ends at (11.4, 12.7), inside the building's edge at (13.5, 14.5).
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 2; ++c)
            p.drawRect(QRectF(4.5 + c * 4.5, 4.5 + r * 3.2, 2.4, 1.8));
    // Department: a folder.
    p.setBrush(QColor(0xE8, 0xB4, 0x3A));
    // The tab goes first: it reaches down to y = 6.5, and the front of the folder, from y = 5,
    // must cover its lower part.
    p.drawRoundedRect(QRectF(16 + 1.5, 3.5, 6, 3), 1, 1);
    p.setBrush(QColor(0xF4, 0xC8, 0x5A));
    p.drawRoundedRect(QRectF(16 + 1.5, 5, 13, 9.5), 1.5, 1.5);
    person(2, kAccent);
    person(3, QColor(0xE0, 0xA8, 0x20));
    // Group: two people.
    p.setBrush(kAccentLight);
    // The figure at the back is painted first so that the darker one in front overlaps it.
    p.drawEllipse(QRectF(64 + 8, 2, 5, 5));
    p.drawEllipse(QRectF(64 + 6.5, 7.5, 8, 8));
    p.setBrush(kAccent);
    p.drawEllipse(QRectF(64 + 3, 3, 5.5, 5.5));
    // This circle runs down to y = 18.5. The strip ends at 16, and that cut is what turns the
    // circle into shoulders.
    p.drawEllipse(QRectF(64 + 1, 9, 9.5, 9.5));
    // Discussion: a speech bubble.
    p.setBrush(QColor(0x3C, 0xA5, 0x6B));
    p.drawRoundedRect(QRectF(80 + 1.5, 2.5, 13, 9), 3, 3);
    QPainterPath tail;
    // The tail starts at y = 11, half a pixel inside the bubble's lower edge at 11.5, so the two
    // shapes join without a gap. Filling closes the open path by itself.
    tail.moveTo(80 + 4.5, 11);
    tail.lineTo(80 + 4, 14.5);
    tail.lineTo(80 + 8.5, 11);
    p.drawPath(tail);
    person(6, QColor(0xA8, 0xB0, 0xBA));
    return img;
}

// Expand glyphs of the tree, on white (the tree takes white as transparent): plus and minus in a
// small rounded box.
QImage treeGlyph(bool expanded) {
    // A format without alpha: the background has to be real white pixels, since white is what the
    // tree drops.
    QImage img(16, 16, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    // Smoothing would blend the edges with the background into near-white shades that no longer
    // equal the transparent colour, leaving a pale fringe.
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QColor(0x8A, 0x9B, 0xB0));
    p.setBrush(QColor(0xF4, 0xF8, 0xFC));
    // The one-pixel outline adds a pixel to the rectangle's size, so the box covers pixels 3 to 12
    // each way.
    p.drawRect(QRect(3, 3, 9, 9));
    // The minus takes pixels 5 to 9 of row 7. The upright added for a collapsed node takes rows 5
    // to 9 of column 7, and the two cross at (7, 7) to make the plus.
    p.fillRect(QRect(5, 7, 5, 1), kAccentDark);
    if (!expanded)
        p.fillRect(QRect(7, 5, 1, 5), kAccentDark);
    return img;
}

// Frame of the picture grid: a light translucent veil with a soft border, stretched over the pop-up.
QImage gridFrame() {
    QImage img = blank(64, 64);
    QPainter p(&img);
    // Only rows 60 to 63 are filled. The border is drawn over them, so the last row carries both
    // layers of translucent white.
    p.fillRect(QRect(0, 60, 64, 4), QColor(255, 255, 255, 60));
    p.setPen(QColor(255, 255, 255, 150));
    // A width of 63 with a one-pixel pen covers pixels 0 to 63; 64 would push the right and bottom
    // edges out of the image. No brush is set, so the inside is left as it is.
    p.drawRect(QRect(0, 0, 63, 63));
    return img;
}

// Title bar of the picture grid, in three pieces: rounded ends and a middle strip.
QImage gridTitle(int piece) {
    // Piece 1 is the 4-pixel middle and piece 0 the left end; any other value gives the right end.
    // All share one height so that they line up when placed side by side.
    const int w = piece == 1 ? 4 : 12, h = 30;
    QImage img = blank(w, h);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    // The gradient runs only from top to bottom and is the same for each piece, so the colours
    // match at the joints whatever the widths.
    QLinearGradient g(0, 0, 0, h);
    g.setColorAt(0, QColor(0x5A, 0x9D, 0xE6, 230));
    g.setColorAt(1, QColor(0x1F, 0x5F, 0xA8, 230));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    if (piece == 1) {
        // The middle has no rounded corners and is the same in each column, so it can be repeated
        // or stretched between the ends.
        p.drawRect(QRectF(0, 0, w, h));
    } else {
        // Draw a wide rounded bar and keep only the end that belongs to this piece.
        const QRectF bar = piece == 0 ? QRectF(0, 0, w * 2, h) : QRectF(-w, 0, w * 2, h);
        // The image edge does the cutting. For piece 0 the bar spans x = 0 to 24 and the 12-pixel
        // image keeps its left half; for the right end it spans -12 to 12 and the right half
        // remains. The corner radius of 6 is over before the cut, so the cut side is straight.
        p.drawRoundedRect(bar, 6, 6);
    }
    return img;
}

// 64 x 64 preview of one tray-icon set: the connected icon on a soft tile with the set's number.
QImage trayPreview(int set) {
    QImage img = blank(64, 64);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    QLinearGradient g(0, 0, 0, 64);
    g.setColorAt(0, QColor(0xFA, 0xFC, 0xFF));
    g.setColorAt(1, QColor(0xE2, 0xEC, 0xF8));
    p.setPen(QColor(0xC3, 0xCE, 0xDE));
    p.setBrush(g);
    // The half-pixel offset puts the middle of the one-pixel outline on pixel centres, which keeps
    // the line sharp and wholly inside the 64 x 64 image.
    p.drawRoundedRect(QRectF(0.5, 0.5, 63, 63), 6, 6);
    const QImage icon = trayStateIcon(set, true).scaled(40, 40, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // Scaling keeps the proportions, so an icon that is not square may come out narrower than 40;
    // centring uses the real width. A full 40 gives x = 12. The icon ends at y = 46 at the latest,
    // just where the number's box begins.
    p.drawImage(QPoint((64 - icon.width()) / 2, 6), icon);
    p.setPen(kAccentDark);
    QFont f = p.font();
    // A size in pixels, not points, keeps the number the same whatever resolution the generating
    // machine reports.
    f.setPixelSize(11);
    f.setBold(true);
    p.setFont(f);
    // Sets count from 0 in the code and from 1 in the picture: set 0 shows "1".
    p.drawText(QRect(0, 46, 64, 16), Qt::AlignCenter, QString::number(set + 1));
    return img;
}

// --- emoticons ---------------------------------------------------------------------------------
// 24 x 24 pictures, one per name of the classic emoticon table, in its order: a round yellow face
// whose eyes, mouth and marks say the name, then the objects and hands.

enum class Eyes { Dots, Happy, Closed, Wide, Hearts, Shades, Cross, Sleepy, Side, Teary, Angry, Spiral, Wink, Down };
// Each value is a case of the second switch in drawFace(), so a new mouth needs a case there too.
// None leaves the face without one.
enum class Mouth { Smile, Grin, Flat, Frown, Open, Pout, Tongue, Zip, Wavy, Small, Teeth, Drool, Kiss, Smirk, None };
// Each mark is a bit of its own, so a face combines them with |. The enum is unscoped so that the
// result passes as a plain int to drawFace() and into the face table. A new mark needs the next
// free bit, 65536.
enum FaceMark { kNone = 0, kTears = 1, kBlush = 2, kSweat = 4, kZzz = 8, kAnger = 16, kQuestion = 32, kShh = 64,
            kStars = 128, kHelmet = 256, kBandage = 512, kHand = 1024, kSkull = 2048, kNosePick = 4096,
            kBigTears = 8192, kDark = 16384, kClap = 32768 };

// Paints one face at the origin of a 24 x 24 canvas, in layers from back to front: disc, helmet,
// eyes, mouth, then the marks in the order of their blocks. Later layers cover earlier ones, so
// moving a block changes the picture. The painter belongs to the caller and comes back with its
// pen, brush and perhaps font changed.
void drawFace(QPainter& p, Eyes eyes, Mouth mouth, int marks) {
    p.setRenderHint(QPainter::Antialiasing, true);
    const QColor ink(0x5A, 0x3A, 0x10);
    // The gradient's centre lies up and to the left of the face's centre (12, 12), which gives the
    // disc a highlight and makes it look round.
    QRadialGradient g(QPointF(9, 8), 14);
    const bool skull = marks & kSkull;
    // The skull's greys win over the dark tint when both bits are set; the second stop tests in
    // the same order, so the two colours always belong together.
    g.setColorAt(0, skull ? QColor(0xF8, 0xF8, 0xF8) : (marks & kDark) ? QColor(0xC8, 0xC0, 0x90) : QColor(0xFF, 0xE8, 0x70));
    g.setColorAt(1, skull ? QColor(0xC8, 0xC8, 0xC8) : (marks & kDark) ? QColor(0x98, 0x90, 0x60) : QColor(0xF5, 0xB8, 0x20));
    p.setPen(QPen(QColor(0xC8, 0x88, 0x10), 1));
    if (skull)
        p.setPen(QPen(QColor(0x80, 0x80, 0x80), 1));
    p.setBrush(g);
    p.drawEllipse(QRectF(1.5, 1.5, 21, 21));
    if (marks & kHelmet) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x4F, 0x6B, 0x2F));
        // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock, so 0
        // to 180 * 16 is the upper half. The brim falls at y = 8.5, the middle of the box, and the
        // helmet is drawn before the eyes so that it does not hide them.
        p.drawChord(QRectF(1, 0.5, 22, 16), 0, 180 * 16);
    }
    // Kept as a variable because several eye shapes replace the painter's pen and it has to be put
    // back before the mouth.
    QPen pen(ink, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // Calls the drawing once for each eye, at x = 8.5 and 15.5, an equal 3.5 to either side of the
    // face's middle at 12. Anything drawn through it is repeated, not mirrored.
    auto eyePair = [&](const std::function<void(qreal)>& one) {
        one(8.5);
        one(15.5);
    };
    switch (eyes) {
    case Eyes::Dots:
        p.setBrush(ink);
        eyePair([&](qreal x) { p.drawEllipse(QPointF(x, 9.5), 1.2, 1.6); });
        break;
    case Eyes::Happy:
        eyePair([&](qreal x) { p.drawArc(QRectF(x - 2, 8.5, 4, 3), 0, 180 * 16); });
        break;
    case Eyes::Closed:
        eyePair([&](qreal x) { p.drawLine(QPointF(x - 2, 9.5), QPointF(x + 2, 9.5)); });
        break;
    case Eyes::Wide:
        p.setBrush(Qt::white);
        // The whites of both eyes go first and the pupils over them, with a change of brush
        // between, hence two passes.
        eyePair([&](qreal x) { p.drawEllipse(QPointF(x, 9.5), 2.4, 2.8); });
        p.setBrush(ink);
        eyePair([&](qreal x) { p.drawEllipse(QPointF(x, 9.8), 1, 1); });
        break;
    case Eyes::Hearts:
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xE8, 0x30, 0x40));
        eyePair([&](qreal x) {
            QPainterPath h;
            h.moveTo(x, 12);
            // Two curves make the heart: from the tip at y = 12 up the left side to the notch at
            // 8.2, then down the right side back to the tip.
            h.cubicTo(x - 4, 9, x - 2, 6, x, 8.2);
            h.cubicTo(x + 2, 6, x + 4, 9, x, 12);
            p.drawPath(h);
        });
        break;
    case Eyes::Shades:
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x20, 0x20, 0x28));
        p.drawRoundedRect(QRectF(4.5, 7.5, 6.5, 4), 1.5, 1.5);
        p.drawRoundedRect(QRectF(13, 7.5, 6.5, 4), 1.5, 1.5);
        // The bridge runs from x = 10.5 to 13.5 and overlaps each lens by half a pixel, so no seam
        // shows.
        p.fillRect(QRectF(10.5, 8.2, 3, 1), QColor(0x20, 0x20, 0x28));
        break;
    case Eyes::Cross:
        eyePair([&](qreal x) {
            p.drawLine(QPointF(x - 1.5, 8), QPointF(x + 1.5, 11));
            p.drawLine(QPointF(x + 1.5, 8), QPointF(x - 1.5, 11));
        });
        break;
    case Eyes::Sleepy:
        // Starting at 180 degrees takes the lower half of the oval, the reverse of the raised
        // arches of Eyes::Happy.
        eyePair([&](qreal x) { p.drawArc(QRectF(x - 2, 7.5, 4, 3), 180 * 16, 180 * 16); });
        break;
    case Eyes::Side:
        p.setBrush(Qt::white);
        eyePair([&](qreal x) { p.drawEllipse(QPointF(x, 9.5), 2.2, 2); });
        p.setBrush(ink);
        // Both pupils move 1.1 to the right, the same way rather than mirrored, which makes the
        // face glance aside.
        eyePair([&](qreal x) { p.drawEllipse(QPointF(x + 1.1, 9.2), 0.9, 0.9); });
        break;
    case Eyes::Teary:
        p.setBrush(ink);
        eyePair([&](qreal x) { p.drawEllipse(QPointF(x, 9.5), 1.4, 1.8); });
        // The 1.4-wide pen would add 0.7 to the radius of these 0.5 highlights and swamp them in
        // ink, so it is off while they are drawn.
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        eyePair([&](qreal x) { p.drawEllipse(QPointF(x - 0.5, 8.9), 0.5, 0.5); });
        p.setPen(pen);
        break;
    case Eyes::Angry:
        p.setBrush(ink);
        eyePair([&](qreal x) { p.drawEllipse(QPointF(x, 10), 1.1, 1.3); });
        // The brows drop from y = 6.5 at the outer ends to 8 near the nose; that slope makes the
        // look angry.
        p.drawLine(QPointF(6, 6.5), QPointF(10.5, 8));
        p.drawLine(QPointF(18, 6.5), QPointF(13.5, 8));
        break;
    case Eyes::Spiral:
        eyePair([&](qreal x) {
            p.drawEllipse(QPointF(x, 9.5), 2.3, 2.3);
            p.drawEllipse(QPointF(x, 9.5), 0.8, 0.8);
        });
        break;
    case Eyes::Wink:
        p.setBrush(ink);
        p.drawEllipse(QPointF(8.5, 9.5), 1.2, 1.6);
        p.setBrush(Qt::NoBrush);
        p.drawLine(QPointF(13.5, 10), QPointF(17.5, 8.5));
        break;
    case Eyes::Down:
        eyePair([&](qreal x) { p.drawLine(QPointF(x - 2, 8.5), QPointF(x + 2, 10)); });
        break;
    }
    // The eye shapes leave their own pen and brush behind. Without this reset the mouth would
    // vanish after Eyes::Hearts or Eyes::Shades, which end with no pen, and Mouth::Small would be
    // filled with ink after Eyes::Dots.
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (mouth) {
    case Mouth::Smile:
        // From 200 to 340 degrees, the lower part of an oval whose bottom is at y = 17. Tongue and
        // Drool start from the same arc, so a change to the smile belongs in all three.
        p.drawArc(QRectF(7, 10, 10, 7), 200 * 16, 140 * 16);
        break;
    case Mouth::Grin:
        p.setBrush(Qt::white);
        p.drawChord(QRectF(6.5, 10, 11, 8.5), 180 * 16, 180 * 16);
        break;
    case Mouth::Flat:
        p.drawLine(QPointF(8.5, 16), QPointF(15.5, 16));
        break;
    case Mouth::Frown:
        // From 20 to 160 degrees, the upper part of the oval: the middle peaks at y = 15 and the
        // corners hang to about 17.
        p.drawArc(QRectF(7.5, 15, 9, 6), 20 * 16, 140 * 16);
        break;
    case Mouth::Open:
        p.setBrush(QColor(0x8A, 0x20, 0x20));
        p.drawEllipse(QPointF(12, 16.5), 2.4, 3);
        break;
    case Mouth::Pout:
        p.drawArc(QRectF(8.5, 15, 7, 4), 30 * 16, 120 * 16);
        p.drawLine(QPointF(9, 17.5), QPointF(8, 18.2));
        break;
    case Mouth::Tongue:
        p.drawArc(QRectF(7, 10, 10, 7), 200 * 16, 140 * 16);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xE8, 0x50, 0x60));
        p.drawEllipse(QRectF(11, 15.5, 4, 4));
        break;
    case Mouth::Zip:
        p.drawLine(QPointF(7.5, 16), QPointF(16.5, 16));
        // Stitches at x = 8.5, 10.5, 12.5 and 14.5; 16.5 is left out, as the line ends there.
        // Steps of 2 from 8.5 are exact in floating point, so the count cannot drift.
        for (qreal x = 8.5; x < 16.5; x += 2)
            p.drawLine(QPointF(x, 15), QPointF(x, 17));
        break;
    case Mouth::Wavy:
        p.drawPolyline(QPolygonF({QPointF(7.5, 16.5), QPointF(9.5, 15.5), QPointF(11.5, 16.5), QPointF(13.5, 15.5),
                                  QPointF(15.5, 16.5)}));
        break;
    case Mouth::Small:
        p.drawEllipse(QPointF(12, 16.5), 1.2, 1);
        break;
    case Mouth::Teeth:
        p.setBrush(Qt::white);
        p.drawRoundedRect(QRectF(7, 14, 10, 4.5), 1.5, 1.5);
        p.drawLine(QPointF(7.5, 16.2), QPointF(16.5, 16.2));
        break;
    case Mouth::Drool:
        p.drawArc(QRectF(7, 10, 10, 7), 200 * 16, 140 * 16);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x7F, 0xC8, 0xF0));
        p.drawEllipse(QRectF(14, 16, 2, 3.5));
        break;
    case Mouth::Kiss:
        p.setPen(QPen(QColor(0xD0, 0x30, 0x40), 1.4));
        // Each arc is the right half of its oval, from 270 degrees through 0 to 90. The two boxes
        // meet at y = 16.5, so together they look like a "3", the side view of pursed lips.
        p.drawArc(QRectF(10, 14, 4, 2.5), 270 * 16, 180 * 16);
        p.drawArc(QRectF(10, 16.5, 4, 2.5), 270 * 16, 180 * 16);
        break;
    case Mouth::Smirk:
        p.drawPolyline(QPolygonF({QPointF(8.5, 16), QPointF(13, 16.2), QPointF(16, 14.5)}));
        break;
    case Mouth::None:
        break;
    }
    // Blush, tears and sweat are drawn without an outline and rely on this line. The marks after
    // them that need a pen set their own.
    p.setPen(Qt::NoPen);
    if (marks & kBlush) {
        p.setBrush(QColor(0xF0, 0x70, 0x70, 150));
        p.drawEllipse(QPointF(5.5, 13), 2, 1.2);
        p.drawEllipse(QPointF(18.5, 13), 2, 1.2);
    }
    if (marks & (kTears | kBigTears)) {
        p.setBrush(QColor(0x5A, 0xB0, 0xF0));
        // Small tears are one stream 4 high under the left eye, big ones two streams 7 high. With
        // both bits set the big ones win.
        const qreal h = (marks & kBigTears) ? 7 : 4;
        p.drawRoundedRect(QRectF(6.5, 11, 2, h), 1, 1);
        if (marks & kBigTears)
            p.drawRoundedRect(QRectF(15.5, 11, 2, h), 1, 1);
    }
    // Sweat, Zzz, anger, the question mark and the bandage all use the upper right corner. The
    // face table gives a face at most one of them; two together would be drawn over each other.
    if (marks & kSweat) {
        p.setBrush(QColor(0x7F, 0xC8, 0xF0));
        QPainterPath drop;
        drop.moveTo(19, 3);
        drop.cubicTo(21.5, 6.5, 21.5, 8.5, 19, 8.5);
        drop.cubicTo(16.5, 8.5, 16.5, 6.5, 19, 3);
        p.drawPath(drop);
    }
    if (marks & kZzz) {
        p.setPen(QPen(QColor(0x2F, 0x7B, 0xD0), 1.2));
        p.drawPolyline(QPolygonF({QPointF(16, 1), QPointF(20, 1), QPointF(16, 5), QPointF(20, 5)}));
    }
    if (marks & kAnger) {
        p.setPen(QPen(QColor(0xE0, 0x20, 0x20), 1.3));
        // Two upright and two level strokes cross into the comic-strip sign for a throbbing vein.
        p.drawLine(QPointF(17, 2), QPointF(17, 5.5));
        p.drawLine(QPointF(20, 2), QPointF(20, 5.5));
        p.drawLine(QPointF(15.5, 3.2), QPointF(21.5, 3.2));
        p.drawLine(QPointF(15.5, 4.6), QPointF(21.5, 4.6));
    }
    if (marks & kQuestion) {
        QFont f;
        f.setPixelSize(10);
        f.setBold(true);
        p.setFont(f);
        p.setPen(QColor(0x2F, 0x7B, 0xD0));
        p.drawText(QRectF(15, -1, 9, 10), Qt::AlignCenter, QStringLiteral("?"));
    }
    if (marks & kShh) {
        p.setPen(QPen(QColor(0xF0, 0xC0, 0x90), 2.2, Qt::SolidLine, Qt::RoundCap));
        // A thick line with round ends stands for the raised finger. It crosses the mouth at y =
        // 16.5, so it has to come after the mouth.
        p.drawLine(QPointF(12, 12.5), QPointF(12, 20));
    }
    if (marks & kStars) {
        p.setPen(QPen(QColor(0x90, 0x60, 0xD0), 1));
        // This block sets no brush, so the ring is hollow only while the brush is still empty, as
        // it is after the Mouth::Wavy that the table pairs with it.
        p.drawEllipse(QRectF(3, 0.5, 18, 4));
    }
    if (marks & kBandage) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xF4, 0xE4, 0xD0));
        // The strip is drawn around its own centre, moved to (17, 5) and turned 35 degrees.
        // Restoring the painter keeps the marks below upright; the pen and brush set before the
        // save stay in force.
        p.save();
        p.translate(17, 5);
        p.rotate(35);
        p.drawRoundedRect(QRectF(-4, -1.5, 8, 3), 1, 1);
        p.restore();
    }
    if (marks & kHand) {
        p.setPen(QPen(QColor(0xC8, 0x88, 0x10), 0.8));
        p.setBrush(QColor(0xFF, 0xD8, 0x60));
        p.drawRoundedRect(QRectF(17, 12, 6, 7), 2, 2);
        p.drawRoundedRect(QRectF(18, 8, 1.8, 5), 0.9, 0.9);
        p.drawRoundedRect(QRectF(20.2, 8.5, 1.8, 5), 0.9, 0.9);
    }
    if (marks & kClap) {
        p.setPen(QPen(QColor(0xC8, 0x88, 0x10), 0.8));
        p.setBrush(QColor(0xFF, 0xD8, 0x60));
        // One hand at each side, x = 1 to 7 and 17 to 23, mirrored about the middle. The hug
        // picture in emoticon() uses the same pair as open arms.
        p.drawRoundedRect(QRectF(1, 15, 6, 7), 2, 2);
        p.drawRoundedRect(QRectF(17, 15, 6, 7), 2, 2);
    }
    if (marks & kNosePick) {
        p.setPen(QPen(QColor(0xC8, 0x88, 0x10), 0.8));
        p.setBrush(QColor(0xFF, 0xD8, 0x60));
        p.drawRoundedRect(QRectF(11, 12, 2, 5), 1, 1);
    }
}

// The hands of the table: a palm with the named fingers up.
QImage handPicture(int pose) {
    QImage img = blank(24, 24);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QColor skin(0xFF, 0xD0, 0x70), line(0xC0, 0x80, 0x20);
    p.setPen(QPen(line, 1));
    p.setBrush(skin);
    // x is the middle of the finger's base, top the height of its tip before turning. The finger
    // turns about its base, and a negative angle leans it left. finger(8, 3, 8, -10) stands on (8,
    // 11) and reaches 2 further down into the palm, which hides the joint; so the palm has to be
    // drawn first.
    auto finger = [&](qreal x, qreal top, qreal len, qreal angle = 0) {
        p.save();
        p.translate(x, top + len);
        p.rotate(angle);
        p.drawRoundedRect(QRectF(-1.5, -len, 3, len + 2), 1.5, 1.5);
        p.restore();
    };
    auto palm = [&](qreal y) { p.drawRoundedRect(QRectF(6, y, 12, 10), 3, 3); };
    // emoticon() passes its index less 79, so index 79 is pose 0 and 88 is pose 9. The default
    // takes 10 and any other number.
    switch (pose) {
    case 0: // thumbs up
        palm(11);
        finger(8, 3, 8, -10);
        break;
    case 1: // thumbs down
        // Moving to (24, 24) and turning by 180 degrees sends (x, y) to (24 - x, 24 - y), so the
        // thumbs-up drawing is reused upside down. Its two calls have to stay the same as in pose
        // 0.
        p.translate(24, 24);
        p.rotate(180);
        palm(11);
        finger(8, 3, 8, -10);
        break;
    case 2: // handshake
        p.drawRoundedRect(QRectF(2, 9, 11, 7), 3, 3);
        // A slightly darker tone sets the second hand apart where it overlaps the first.
        p.setBrush(skin.darker(110));
        p.drawRoundedRect(QRectF(11, 8, 11, 7), 3, 3);
        break;
    case 3: // victory
        palm(13);
        finger(10, 2, 11, -12);
        finger(14, 2, 11, 12);
        break;
    case 4: // fist salute
        p.drawRoundedRect(QRectF(4, 8, 10, 10), 3, 3);
        p.setBrush(skin.lighter(105));
        p.drawRoundedRect(QRectF(10, 6, 10, 13), 3, 3);
        break;
    case 5: // beckon
        palm(12);
        finger(12, 3, 8, 25);
        break;
    case 6: // fist
        p.drawRoundedRect(QRectF(5, 6, 14, 13), 4, 4);
        // Lines at x = 9, 12.5 and 16 divide the fist into four fingers.
        for (int i = 0; i < 3; ++i)
            p.drawLine(QPointF(9 + 3.5 * i, 6.5), QPointF(9 + 3.5 * i, 11));
        break;
    case 7: // pinky (poor)
        palm(11);
        finger(16.5, 4, 7, 8);
        break;
    case 8: // love you
        palm(12);
        finger(7, 3, 9, -15);
        finger(10, 2, 10);
        finger(17, 4, 8, 8);
        break;
    case 9: // NO
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QColor(0xE0, 0x30, 0x30), 2.5));
        p.drawEllipse(QRectF(3, 3, 18, 18));
        p.drawLine(QPointF(6.5, 17.5), QPointF(17.5, 6.5));
        break;
    default: // OK
        palm(12);
        finger(13, 3, 9);
        finger(16, 4, 8);
        // Thumb and finger form an open ring, so the skin brush has to be off before the circle is
        // drawn.
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(4, 8, 6, 6));
        break;
    }
    return img;
}

// Splits the table's order into three ranges: 0 to 54 are faces taken from the array, 55 to 78
// objects drawn by the switch, and 79 onwards hands from handPicture(). The index must not be
// negative, because the first test checks only the upper end before the array is read.
QImage emoticon(int index) {
    struct FaceSpec {
        Eyes eyes;
        Mouth mouth;
        int marks;
    };
    // The faces of the table in its order (index 0 微笑 ... 54 可怜), then the objects.
    static const FaceSpec faces[] = {
        {Eyes::Dots, Mouth::Smile, 0},               // 微笑
        {Eyes::Dots, Mouth::Pout, 0},                // 撇嘴
        {Eyes::Hearts, Mouth::Drool, 0},             // 色
        {Eyes::Wide, Mouth::Flat, 0},                // 发呆
        {Eyes::Shades, Mouth::Smirk, 0},             // 得意
        {Eyes::Teary, Mouth::Frown, kTears},         // 流泪
        {Eyes::Happy, Mouth::Small, kBlush},         // 害羞
        {Eyes::Dots, Mouth::Zip, 0},                 // 闭嘴
        {Eyes::Closed, Mouth::Small, kZzz},          // 睡
        {Eyes::Closed, Mouth::Open, kBigTears},      // 大哭
        {Eyes::Side, Mouth::Wavy, kSweat | kBlush},  // 尴尬
        {Eyes::Angry, Mouth::Frown, kAnger},         // 发怒
        {Eyes::Wink, Mouth::Tongue, 0},              // 调皮
        {Eyes::Happy, Mouth::Teeth, 0},              // 呲牙
        {Eyes::Wide, Mouth::Open, 0},                // 惊讶
        {Eyes::Down, Mouth::Frown, 0},               // 难过
        {Eyes::Shades, Mouth::Smile, 0},             // 酷
        {Eyes::Down, Mouth::Flat, kSweat},           // 冷汗
        {Eyes::Cross, Mouth::Teeth, kAnger},         // 抓狂
        {Eyes::Closed, Mouth::Wavy, kDark},          // 吐
        {Eyes::Happy, Mouth::Smirk, kHand},          // 偷笑
        {Eyes::Teary, Mouth::Smile, kBlush},         // 可爱
        {Eyes::Side, Mouth::Flat, 0},                // 白眼
        {Eyes::Down, Mouth::Smirk, 0},               // 傲慢
        {Eyes::Teary, Mouth::Drool, 0},              // 饥饿
        {Eyes::Sleepy, Mouth::Open, 0},              // 困
        {Eyes::Wide, Mouth::Teeth, kSweat},          // 惊恐
        {Eyes::Dots, Mouth::Flat, kSweat},           // 流汗
        {Eyes::Happy, Mouth::Grin, 0},               // 憨笑
        {Eyes::Dots, Mouth::Flat, kHelmet},          // 大兵
        {Eyes::Angry, Mouth::Teeth, kSweat},         // 奋斗
        {Eyes::Angry, Mouth::Open, kAnger},          // 咒骂
        {Eyes::Side, Mouth::Small, kQuestion},       // 疑问
        {Eyes::Dots, Mouth::Small, kShh},            // 嘘
        {Eyes::Spiral, Mouth::Wavy, kStars},         // 晕
        {Eyes::Cross, Mouth::Frown, kBandage},       // 折磨
        {Eyes::Down, Mouth::Frown, kDark},           // 衰
        {Eyes::Spiral, Mouth::Teeth, kSkull},        // 骷髅
        {Eyes::Cross, Mouth::Open, kBandage},        // 敲打
        {Eyes::Happy, Mouth::Smile, kHand},          // 再见
        {Eyes::Closed, Mouth::Smile, kSweat | kHand}, // 擦汗
        {Eyes::Sleepy, Mouth::Flat, kNosePick},      // 抠鼻
        {Eyes::Happy, Mouth::Grin, kClap},           // 鼓掌
        {Eyes::Wide, Mouth::Wavy, kBlush | kSweat},  // 糗大了
        {Eyes::Wink, Mouth::Smirk, 0},               // 坏笑
        {Eyes::Side, Mouth::Pout, 0},                // 左哼哼
        {Eyes::Side, Mouth::Pout, kAnger},           // 右哼哼
        {Eyes::Closed, Mouth::Open, kTears},         // 哈欠
        {Eyes::Side, Mouth::Smirk, kDark},           // 鄙视
        {Eyes::Teary, Mouth::Pout, 0},               // 委屈
        {Eyes::Teary, Mouth::Wavy, kTears},          // 快哭了
        {Eyes::Down, Mouth::Smirk, kDark},           // 阴险
        {Eyes::Happy, Mouth::Kiss, kBlush},          // 亲亲
        {Eyes::Wide, Mouth::Open, kSweat},           // 吓
        {Eyes::Teary, Mouth::Small, kTears},         // 可怜
    };
    QImage img = blank(24, 24);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    // Taken from the array, so it follows the table. The switch below does not: a 56th face would
    // take index 55 away from the first object, and the case numbers and the 79 would have to move
    // along.
    constexpr int faceCount = int(sizeof(faces) / sizeof(faces[0]));
    if (index < faceCount) {
        drawFace(p, faces[index].eyes, faces[index].mouth, faces[index].marks);
        return img;
    }
    if (index >= 79) {
        // The painter is finished with the blank image, which is not used for hands; handPicture()
        // makes its own image and painter.
        p.end();
        return handPicture(index - 79);
    }
    const QColor red(0xE0, 0x30, 0x40), green(0x3C, 0xA0, 0x50), brown(0x8A, 0x5A, 0x2A);
    // Returns the outline only, and the caller picks the colours. The tip lies s below cy and the
    // notch 0.6 * s above it: heart(12, 12, 8) has its tip at y = 20 and its notch at 7.2. The
    // control points lie outside the canvas, but the curve stays between about x = 2.8 and 21.2.
    auto heart = [&](qreal cx, qreal cy, qreal s) {
        QPainterPath h;
        h.moveTo(cx, cy + s);
        h.cubicTo(cx - 2 * s, cy - 0.2 * s, cx - s, cy - 1.6 * s, cx, cy - 0.6 * s);
        h.cubicTo(cx + s, cy - 1.6 * s, cx + 2 * s, cy - 0.2 * s, cx, cy + s);
        return h;
    };
    // Objects start without an outline; a case that wants one sets its own pen. The painter is new
    // for each picture, so nothing a case leaves set reaches another.
    p.setPen(Qt::NoPen);
    switch (index) {
    case 55: // 菜刀
        p.setBrush(QColor(0xC8, 0xD0, 0xD8));
        p.drawRect(QRectF(3, 5, 13, 10));
        p.setBrush(brown);
        p.drawRoundedRect(QRectF(15, 8, 7, 3.5), 1.5, 1.5);
        break;
    case 56: // 西瓜
        p.setBrush(green);
        // Both half discs are centred on (12, 12), so their flat tops coincide and the smaller red
        // one leaves a green rind 2 wide.
        p.drawChord(QRectF(2, 2, 20, 20), 180 * 16, 180 * 16);
        p.setBrush(red);
        p.drawChord(QRectF(4, 4, 16, 16), 180 * 16, 180 * 16);
        p.setBrush(Qt::black);
        for (int i = 0; i < 3; ++i)
            p.drawEllipse(QPointF(8 + 4 * i, 15), 0.8, 1.1);
        break;
    case 57: // 啤酒
        p.setBrush(QColor(0xF0, 0xB0, 0x30));
        p.drawRoundedRect(QRectF(5, 7, 11, 15), 2, 2);
        p.setBrush(Qt::white);
        p.drawEllipse(QRectF(4, 3, 13, 6));
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QColor(0xC0, 0x80, 0x20), 2));
        // From -90 to 90 degrees is the right half of the oval, a handle that starts at x = 16.5,
        // beside the glass edge at 16.
        p.drawArc(QRectF(13, 10, 7, 8), -90 * 16, 180 * 16);
        break;
    case 58: // 篮球
        p.setBrush(QColor(0xE8, 0x80, 0x30));
        p.drawEllipse(QRectF(2, 2, 20, 20));
        p.setPen(QPen(QColor(0x60, 0x30, 0x10), 1));
        p.drawLine(QPointF(2, 12), QPointF(22, 12));
        p.drawLine(QPointF(12, 2), QPointF(12, 22));
        p.setBrush(Qt::NoBrush);
        // The side seams belong to ovals centred at x = 2 and 22. 60 degrees either way brings
        // their ends to about (5, 5.1), just inside the ball's rim; a longer span would draw
        // outside it.
        p.drawArc(QRectF(-4, 4, 12, 16), -60 * 16, 120 * 16);
        p.drawArc(QRectF(16, 4, 12, 16), 120 * 16, 120 * 16);
        break;
    case 59: // 乒乓
        p.setBrush(red);
        p.drawEllipse(QRectF(2, 2, 14, 14));
        p.setBrush(brown);
        p.drawRoundedRect(QRectF(12, 13, 4, 9), 1.5, 1.5);
        p.setBrush(Qt::white);
        p.setPen(QPen(QColor(0xC0, 0xC0, 0xC0), 0.8));
        p.drawEllipse(QRectF(17, 3, 5, 5));
        break;
    case 60: // 咖啡
        p.setBrush(Qt::white);
        p.setPen(QPen(QColor(0x90, 0x90, 0x90), 1));
        p.drawRoundedRect(QRectF(4, 9, 13, 11), 2, 2);
        p.setBrush(brown);
        p.drawEllipse(QRectF(5, 8, 11, 3));
        p.setBrush(Qt::NoBrush);
        p.drawArc(QRectF(14, 11, 7, 6), -90 * 16, 180 * 16);
        p.setPen(QPen(QColor(0xA0, 0xA0, 0xA0), 1));
        p.drawArc(QRectF(8, 1, 4, 6), 90 * 16, 180 * 16);
        break;
    case 61: // 饭
        p.setBrush(Qt::white);
        // The rice is a full oval, and the bowl, whose flat top is at y = 12, then covers its
        // lower part and leaves a heap.
        p.drawEllipse(QRectF(4, 5, 16, 9));
        p.setBrush(QColor(0x2F, 0x7B, 0xD0));
        p.drawChord(QRectF(3, 3, 18, 18), 180 * 16, 180 * 16);
        p.setPen(QPen(brown, 1));
        p.drawLine(QPointF(14, 2), QPointF(21, 10));
        p.drawLine(QPointF(16, 1.5), QPointF(22, 8));
        break;
    case 62: // 猪头
        p.setBrush(QColor(0xF8, 0xB0, 0xC0));
        p.drawEllipse(QRectF(2, 4, 20, 18));
        p.drawEllipse(QRectF(3, 1, 6, 7));
        p.drawEllipse(QRectF(15, 1, 6, 7));
        p.setBrush(QColor(0xE8, 0x80, 0x98));
        p.drawEllipse(QRectF(8, 13, 8, 6));
        p.setBrush(QColor(0x80, 0x30, 0x40));
        p.drawEllipse(QPointF(10.5, 16), 0.9, 1.2);
        p.drawEllipse(QPointF(13.5, 16), 0.9, 1.2);
        p.drawEllipse(QPointF(8, 10), 1, 1);
        p.drawEllipse(QPointF(16, 10), 1, 1);
        break;
    case 63: // 玫瑰
    case 64: // 凋谢
    {
        // Both flowers share the green leaf. The fresh one has a straight stem and a round bloom
        // with a darker heart, the wilted one a leaning stem and a flat, dull bloom sunk to the
        // right.
        const bool wilted = index == 64;
        p.setPen(QPen(green, 1.5));
        if (wilted)
            p.drawLine(QPointF(12, 22), QPointF(14, 12));
        else
            p.drawLine(QPointF(12, 22), QPointF(12, 10));
        p.setPen(Qt::NoPen);
        p.setBrush(wilted ? QColor(0x90, 0x60, 0x60) : red);
        if (wilted) {
            p.drawEllipse(QRectF(12, 9, 8, 6));
        } else {
            p.drawEllipse(QRectF(7, 2, 10, 10));
            p.setBrush(red.darker(120));
            p.drawEllipse(QRectF(10, 5, 4, 4));
        }
        p.setBrush(green);
        p.drawEllipse(QRectF(6, 14, 6, 3));
        break;
    }
    case 65: // 示爱
        p.setBrush(red);
        p.drawEllipse(QRectF(4, 8, 16, 5));
        p.drawEllipse(QRectF(5, 12, 14, 5));
        p.setBrush(red.darker(130));
        // The two lips overlap between y = 12 and 13; this thin dark strip marks the line where
        // they meet.
        p.drawRect(QRectF(5, 12, 14, 0.8));
        break;
    case 66: // 爱心
        p.setBrush(red);
        p.drawPath(heart(12, 12, 8));
        break;
    case 67: // 心碎
        p.setBrush(red);
        p.drawPath(heart(12, 12, 8));
        p.setPen(QPen(Qt::white, 1.6));
        // The crack is painted in opaque white, not cut out, and runs from just above the notch
        // down to the tip at y = 20.
        p.drawPolyline(QPolygonF({QPointF(12, 6), QPointF(10, 11), QPointF(14, 14), QPointF(12, 20)}));
        break;
    case 68: // 蛋糕
        p.setBrush(QColor(0xF8, 0xD8, 0xA8));
        p.drawRoundedRect(QRectF(3, 11, 18, 10), 2, 2);
        p.setBrush(QColor(0xF8, 0x90, 0xB0));
        p.drawRoundedRect(QRectF(3, 10, 18, 4), 2, 2);
        p.setBrush(QColor(0x5A, 0x9D, 0xE6));
        p.drawRect(QRectF(11, 4, 2, 6));
        p.setBrush(QColor(0xF0, 0xA0, 0x20));
        p.drawEllipse(QRectF(10.5, 1, 3, 3.5));
        break;
    case 69: // 闪电
        p.setBrush(QColor(0xF8, 0xC8, 0x20));
        p.drawPolygon(QPolygonF({QPointF(14, 1), QPointF(5, 13), QPointF(11, 13), QPointF(9, 23), QPointF(19, 9),
                                 QPointF(13, 9)}));
        break;
    case 70: // 炸弹
        p.setBrush(QColor(0x30, 0x30, 0x38));
        p.drawEllipse(QRectF(2, 6, 16, 16));
        p.setPen(QPen(brown, 1.5));
        p.drawLine(QPointF(15, 8), QPointF(19, 4));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xF0, 0x90, 0x20));
        p.drawEllipse(QPointF(20, 3), 2.2, 2.2);
        break;
    case 71: // 刀
        p.setBrush(QColor(0xC8, 0xD0, 0xD8));
        p.drawPolygon(QPolygonF({QPointF(3, 20), QPointF(15, 8), QPointF(17, 10), QPointF(5, 22)}));
        p.setBrush(brown);
        // The handle shares the edge from (15, 8) to (17, 10) with the blade, so moving one shape
        // means moving those points in both.
        p.drawPolygon(QPolygonF({QPointF(15, 8), QPointF(20, 3), QPointF(22, 5), QPointF(17, 10)}));
        break;
    case 72: // 足球
        p.setBrush(Qt::white);
        p.setPen(QPen(Qt::black, 1));
        p.drawEllipse(QRectF(2, 2, 20, 20));
        p.setBrush(Qt::black);
        p.drawPolygon(QPolygonF({QPointF(12, 8), QPointF(15.5, 10.5), QPointF(14, 14.5), QPointF(10, 14.5),
                                 QPointF(8.5, 10.5)}));
        break;
    case 73: // 瓢虫
        p.setBrush(Qt::black);
        // The head comes first so that the body, starting at y = 6, covers its lower part.
        p.drawEllipse(QRectF(8, 2, 8, 7));
        p.setBrush(red);
        p.drawEllipse(QRectF(3, 6, 18, 16));
        p.setBrush(Qt::black);
        p.drawRect(QRectF(11.5, 6, 1, 16));
        for (const QPointF c : {QPointF(7.5, 12), QPointF(16.5, 12), QPointF(8, 17.5), QPointF(16, 17.5)})
            p.drawEllipse(c, 1.6, 1.6);
        break;
    case 74: // 便便
        p.setBrush(brown);
        p.drawEllipse(QRectF(3, 15, 18, 7));
        p.drawEllipse(QRectF(6, 10, 12, 6));
        p.drawEllipse(QRectF(9, 5, 6, 6));
        break;
    case 75: // 月亮
        p.setBrush(QColor(0xF8, 0xD0, 0x40));
        p.drawEllipse(QRectF(3, 3, 18, 18));
        // Clear mode erases to transparency and ignores the brush colour, so the second disc bites
        // a crescent out of the first, and any background shows through. This needs an image with
        // alpha. The mode stays set, so anything drawn later in this case would erase as well.
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        p.drawEllipse(QRectF(9, 1, 16, 16));
        break;
    case 76: // 太阳
        p.setPen(QPen(QColor(0xF8, 0xA0, 0x20), 1.6, Qt::SolidLine, Qt::RoundCap));
        // Eight rays, 45 degrees apart, run from 7.5 to 10.5 from the centre; the first goes from
        // (19.5, 12) to (22.5, 12). The disc's radius is 6, which leaves a thin gap before the
        // rays.
        for (int i = 0; i < 8; ++i) {
            const double a = i * M_PI / 4;
            p.drawLine(QPointF(12 + 7.5 * std::cos(a), 12 + 7.5 * std::sin(a)),
                       QPointF(12 + 10.5 * std::cos(a), 12 + 10.5 * std::sin(a)));
        }
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xF8, 0xC8, 0x20));
        p.drawEllipse(QRectF(6, 6, 12, 12));
        break;
    case 77: // 礼物
        p.setBrush(QColor(0xE0, 0x50, 0x70));
        p.drawRect(QRectF(3, 9, 18, 13));
        p.setBrush(QColor(0xF8, 0xD0, 0x40));
        p.drawRect(QRectF(10.5, 9, 3, 13));
        p.drawRect(QRectF(3, 13, 18, 2.5));
        p.drawEllipse(QRectF(6, 4, 6, 5));
        p.drawEllipse(QRectF(12, 4, 6, 5));
        break;
    case 78: // 拥抱
        // The hug is an ordinary face with the clapping hands. drawFace() sets its own pen and
        // brush, so the empty pen set above does not affect it.
        drawFace(p, Eyes::Happy, Mouth::Smile, kBlush | kClap);
        break;
    default:
        break;
    }
    return img;
}
