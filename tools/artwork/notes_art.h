// Pictures of the desktop notes: the four 18 x 18 (colour 20 x 18) caption glyphs in white over
// the note's own colour (save 720/746, new 715/823, close 740/741, colour 754/743; the second of
// each pair hovered, on a soft white disc), the 42 x 10 zoom button (747/786) whose text the note
// writes over its left part, the 10 x 10 resize grip (794) and the picker's 56 x 25 colour
// buttons (normal 714, 716, 718, 719, 722; hovered 897-901).
// Included by gen_artwork.cpp inside its unnamed namespace, after Entry.
#pragma once

enum class NoteGlyph { Save, New, Close, Colour };

QImage noteGlyph(NoteGlyph g, bool hover) {
    const int w = g == NoteGlyph::Colour ? 20 : 18, h = 18;
    QImage img = blank(w, h);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    if (hover) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, 80));
        p.drawRoundedRect(QRectF(0.5, 0.5, w - 1, h - 1), 4, 4);
    }
    const QPointF c(w / 2.0, h / 2.0);
    // A faint shadow keeps the white glyph readable on the light grey and yellow notes.
    for (int pass = 0; pass < 2; ++pass) {
        const QColor ink = pass == 0 ? QColor(0, 0, 0, 60) : QColor(Qt::white);
        const QPointF o = pass == 0 ? QPointF(0.6, 0.8) : QPointF(0, 0);
        QPen pen(ink, 1.7);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        switch (g) {
        case NoteGlyph::Save: {
            // A tick inside a rounded square: "keep this".
            p.drawRoundedRect(QRectF(3.5, 3.5, 11, 11).translated(o), 2, 2);
            QPainterPath tick;
            tick.moveTo(QPointF(6, 9.2) + o);
            tick.lineTo(QPointF(8.3, 11.4) + o);
            tick.lineTo(QPointF(12.2, 6.6) + o);
            p.drawPath(tick);
            break;
        }
        case NoteGlyph::New:
            // A sheet with a folded corner and a plus.
            {
                QPainterPath sheet;
                sheet.moveTo(QPointF(4, 2.5) + o);
                sheet.lineTo(QPointF(11, 2.5) + o);
                sheet.lineTo(QPointF(14.5, 6) + o);
                sheet.lineTo(QPointF(14.5, 15.5) + o);
                sheet.lineTo(QPointF(4, 15.5) + o);
                sheet.closeSubpath();
                p.drawPath(sheet);
                p.drawLine(QPointF(9.2, 7.5) + o, QPointF(9.2, 12.5) + o);
                p.drawLine(QPointF(6.7, 10) + o, QPointF(11.7, 10) + o);
            }
            break;
        case NoteGlyph::Close:
            p.drawLine(c + QPointF(-4, -4) + o, c + QPointF(4, 4) + o);
            p.drawLine(c + QPointF(4, -4) + o, c + QPointF(-4, 4) + o);
            break;
        case NoteGlyph::Colour: {
            // Three overlapping drops of colour in a white ring: the picker.
            p.drawEllipse(QRectF(2.5, 2.5, 15, 13).translated(o));
            if (pass == 1) {
                p.setPen(Qt::NoPen);
                const QColor dots[3] = {QColor(226, 116, 127), QColor(255, 226, 110), QColor(120, 193, 252)};
                const QPointF at[3] = {{7, 7.3}, {12.6, 7.3}, {9.8, 11.6}};
                for (int i = 0; i < 3; ++i) {
                    p.setBrush(dots[i]);
                    p.drawEllipse(at[i], 2.1, 2.1);
                }
            }
            break;
        }
        }
    }
    return img;
}

// The zoom button: a flat pill, darker at hover, with a small down arrow at its left end (the
// note writes the zoom from x 13 on).
QImage noteZoomButton(bool hover) {
    QImage img = blank(42, 10);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(QColor(0, 0, 0, hover ? 90 : 50), 1));
    p.setBrush(QColor(255, 255, 255, hover ? 150 : 95));
    p.drawRoundedRect(QRectF(0.5, 0.5, 41, 9), 4.5, 4.5);
    QPainterPath arrow;
    arrow.moveTo(4, 3.5);
    arrow.lineTo(9, 3.5);
    arrow.lineTo(6.5, 6.5);
    arrow.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x33, 0x33, 0x33));
    p.drawPath(arrow);
    return img;
}

// The resize grip: six dark dots with a light edge in a triangle towards the bottom-right corner,
// readable on all five note colours.
QImage noteGrip() {
    QImage img = blank(10, 10);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    const QPoint dots[6] = {{8, 2}, {5, 5}, {8, 5}, {2, 8}, {5, 8}, {8, 8}};
    for (const QPoint& d : dots) {
        p.setBrush(QColor(255, 255, 255, 170));
        p.drawEllipse(QPointF(d.x() + 1.0, d.y() + 1.0), 1.1, 1.1);
        p.setBrush(QColor(0, 0, 0, 110));
        p.drawEllipse(QPointF(d.x() + 0.5, d.y() + 0.5), 1.0, 1.0);
    }
    return img;
}

// A colour button of the picker: the note's window colour with its text-area colour as a band,
// white-edged when hovered.
QImage noteSwatch(const QColor& window, const QColor& area, bool hover) {
    QImage img = blank(56, 25);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QRectF r(1.5, 1.5, 53, 22);
    p.setPen(Qt::NoPen);
    p.setBrush(window);
    p.drawRoundedRect(r, 3, 3);
    p.setBrush(area);
    p.drawRoundedRect(QRectF(5, 8, 46, 12), 2, 2);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(hover ? QColor(Qt::white) : window.darker(125), hover ? 2 : 1));
    p.drawRoundedRect(hover ? r.adjusted(0, 0, 0, 0) : r, 3, 3);
    return img;
}

void addNoteArtwork(std::vector<Entry>& entries) {
    const struct {
        int normal, hover;
        NoteGlyph glyph;
    } glyphs[] = {{720, 746, NoteGlyph::Save},
                  {715, 823, NoteGlyph::New},
                  {740, 741, NoteGlyph::Close},
                  {754, 743, NoteGlyph::Colour}};
    for (const auto& g : glyphs) {
        entries.push_back(
            {QStringLiteral("png/%1.png").arg(g.normal), [g] { return noteGlyph(g.glyph, false); }, "PNG", -1});
        entries.push_back(
            {QStringLiteral("png/%1.png").arg(g.hover), [g] { return noteGlyph(g.glyph, true); }, "PNG", -1});
    }
    entries.push_back({"png/747.png", [] { return noteZoomButton(false); }, "PNG", -1});
    entries.push_back({"png/786.png", [] { return noteZoomButton(true); }, "PNG", -1});
    entries.push_back({"png/794.png", [] { return noteGrip(); }, "PNG", -1});
    // The note's colour pairs, in the picker's ids: index 0 blue, 1 yellow, 2 green, 3 red, 4 grey.
    const QColor pairs[5][2] = {{QColor(108, 173, 227), QColor(120, 193, 252)},
                                {QColor(229, 218, 126), QColor(255, 244, 152)},
                                {QColor(157, 216, 122), QColor(175, 242, 137)},
                                {QColor(226, 116, 127), QColor(252, 129, 140)},
                                {QColor(211, 211, 211), QColor(235, 235, 235)}};
    const int ids[5][2] = {{714, 897}, {722, 901}, {716, 898}, {719, 900}, {718, 899}};
    for (int i = 0; i < 5; ++i)
        for (int look = 0; look < 2; ++look)
            entries.push_back({QStringLiteral("png/%1.png").arg(ids[i][look]),
                               [w = pairs[i][0], a = pairs[i][1], look] { return noteSwatch(w, a, look == 1); }, "PNG",
                               -1});
}
