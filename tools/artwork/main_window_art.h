// Pictures of the main window: header and bottom-bar buttons, the counters, the status marks,
// the search box pieces, the bottom-left disc and the unit logo. Included by gen_artwork.cpp
// inside its unnamed namespace, after the shared helpers (blank, kAccent...).
#pragma once

// Draws the main window's small pictures in code with QPainter and lists them for the generator.
// addMainWindowArt appends entries that pair a file path with a lambda, so a picture is painted
// when its lambda is called, not when the list is built. The table rows and the counters lead to
// mwButton, which combines a glyph with a look; the search pieces, the disc and the logo have
// painters of their own. The painters share no state: each starts from a blank image and returns
// it. Glyph sizes follow from the picture's size, while the other pictures use fixed pixel
// coordinates.
enum class MwGlyph { Theme, Mail, Bell, Fanout, Home, Globe, Menu, Gear, Chat, Plug, Help, Note, Camera, Clear };
// Offline and OfflineHover matter to the Plug glyph, whose dot turns grey. On another glyph
// Offline would look like Normal, and OfflineHover like Hover, since they share the same face
// code.
enum class MwLook { Normal, Hover, Pressed, Offline, OfflineHover };

// A white line glyph over the theme picture; hover and press put a soft face behind it.
QImage mwButton(int w, int h, MwGlyph g, MwLook look) {
    QImage img = blank(w, h);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    // The half-pixel inset puts the centre of the 1-pixel outline on pixel centres, so straight
    // edges stay sharp under antialiasing and the outline is not cut off at the picture's border.
    const QRectF face(0.5, 0.5, w - 1, h - 1);
    if (look == MwLook::Hover || look == MwLook::OfflineHover) {
        p.setPen(QPen(QColor(255, 255, 255, 120), 1));
        p.setBrush(QColor(255, 255, 255, 60));
        p.drawRoundedRect(face, 4, 4);
    } else if (look == MwLook::Pressed) {
        p.setPen(QPen(QColor(0, 0, 0, 60), 1));
        p.setBrush(QColor(0, 0, 0, 50));
        p.drawRoundedRect(face, 4, 4);
    }
    // The shorter side sets the glyph's scale, so it keeps its proportions in a picture that is
    // not square. A 21 x 15 button gives s = 15, r = 5.1 and a centre of (10.5, 7.5). The glyphs
    // below are laid out in multiples of r around that centre.
    const qreal s = std::min(w, h);
    const qreal cx = w / 2.0, cy = h / 2.0, r = s * 0.34;
    // Clearing the brush matters as much as setting the pen: after a hover or pressed face the
    // painter still holds the face's brush, and closed shapes such as the bell or the note would
    // be filled with it.
    auto stroke = [&](const QColor& c, qreal width) {
        QPen pen(c, width);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
    };
    // A faint shadow first keeps the glyph readable on light theme pictures.
    for (int pass = 0; pass < 2; ++pass) {
        // The saved state is restored at the end of each pass, which drops the shadow's 0.8-pixel
        // shift. Without that the white glyph would land exactly on its shadow, and the Plug dot
        // would be shifted too.
        p.save();
        const QColor c = pass == 0 ? QColor(0, 0, 0, 70) : QColor(Qt::white);
        if (pass == 0)
            p.translate(0.8, 0.8);
        // The line width grows with the picture but stops shrinking at 1.4. A side of 28 gives 2.0
        // and a side of 24 about 1.7, while 15 would give 1.07 and is raised to 1.4.
        const qreal lw = std::max(1.4, s / 14.0);
        stroke(c, lw);
        switch (g) {
        case MwGlyph::Theme: // a shirt
            p.drawPath(shirtPath(cx, cy, r));
            break;
        case MwGlyph::Mail: {
            // The envelope is centred on (cx, cy), 2.2 r wide and 1.5 r high. The flap's ends are
            // moved in by one pixel to stay clear of the rounded corners, and its point dips just
            // below the centre.
            const QRectF env(cx - r * 1.1, cy - r * 0.75, r * 2.2, r * 1.5);
            p.drawRoundedRect(env, 1.5, 1.5);
            p.drawPolyline(
                QPolygonF({env.topLeft() + QPointF(1, 1), QPointF(cx, cy + r * 0.1), env.topRight() + QPointF(-1, 1)}));
            break;
        }
        case MwGlyph::Bell: {
            QPainterPath bell;
            bell.moveTo(cx - r, cy + r * 0.6);
            bell.quadTo(cx - r * 0.7, cy + r * 0.3, cx - r * 0.7, cy - r * 0.2);
            bell.quadTo(cx - r * 0.7, cy - r, cx, cy - r);
            bell.quadTo(cx + r * 0.7, cy - r, cx + r * 0.7, cy - r * 0.2);
            bell.quadTo(cx + r * 0.7, cy + r * 0.3, cx + r, cy + r * 0.6);
            bell.closeSubpath();
            p.drawPath(bell);
            // The clapper is a short separate stroke 0.3 r below the bell's rim, which lies at cy
            // + 0.6 r.
            p.drawLine(QPointF(cx - r * 0.25, cy + r * 0.9), QPointF(cx + r * 0.25, cy + r * 0.9));
            break;
        }
        case MwGlyph::Fanout: { // a megaphone
            QPainterPath horn;
            horn.moveTo(cx - r, cy - r * 0.35);
            horn.lineTo(cx + r * 0.6, cy - r);
            horn.lineTo(cx + r * 0.6, cy + r);
            horn.lineTo(cx - r, cy + r * 0.35);
            horn.closeSubpath();
            p.drawPath(horn);
            p.drawLine(QPointF(cx - r * 0.6, cy + r * 0.4), QPointF(cx - r * 0.4, cy + r));
            // QPainter takes arc angles in sixteenths of a degree, counted anticlockwise from
            // three o'clock, hence the factor 16. Starting at -50 and sweeping 100 degrees gives a
            // sound wave centred on the horn's right side.
            p.drawArc(QRectF(cx + r * 0.4, cy - r * 0.6, r * 0.9, r * 1.2), -50 * 16, 100 * 16);
            break;
        }
        case MwGlyph::Home: {
            p.drawPolyline(QPolygonF({QPointF(cx - r * 1.1, cy), QPointF(cx, cy - r), QPointF(cx + r * 1.1, cy)}));
            // The walls are an open line without a top edge, because the roof drawn before closes
            // the shape. They start at cy - 0.2 r, slightly under the roof, which passes at about
            // cy - 0.32 r there.
            p.drawPolyline(QPolygonF({QPointF(cx - r * 0.75, cy - r * 0.2), QPointF(cx - r * 0.75, cy + r),
                                      QPointF(cx + r * 0.75, cy + r), QPointF(cx + r * 0.75, cy - r * 0.2)}));
            // The door's top offset and height add up to r (0.35 + 0.65), so it stands on the
            // floor line at cy + r.
            p.drawRect(QRectF(cx - r * 0.22, cy + r * 0.35, r * 0.44, r * 0.65));
            break;
        }
        case MwGlyph::Globe: {
            p.drawEllipse(QPointF(cx, cy), r, r);
            // The narrow ellipse has the same height as the outer circle, so the two touch at the
            // poles and it reads as a meridian.
            p.drawEllipse(QPointF(cx, cy), r * 0.45, r);
            p.drawLine(QPointF(cx - r, cy), QPointF(cx + r, cy));
            break;
        }
        case MwGlyph::Menu: {
            p.drawEllipse(QPointF(cx, cy), r * 1.15, r * 1.15);
            for (int i = -1; i <= 1; ++i)
                p.drawLine(QPointF(cx - r * 0.55, cy + i * r * 0.45), QPointF(cx + r * 0.55, cy + i * r * 0.45));
            break;
        }
        case MwGlyph::Gear: {
            for (int i = 0; i < 8; ++i) {
                // Eight teeth stand 45 degrees apart. Each starts at 0.7 r, the radius of the ring
                // drawn after them, and ends at 1.1 r; change the two radii together or the teeth
                // come loose from the ring.
                const qreal a = i * M_PI / 4;
                p.drawLine(QPointF(cx + std::cos(a) * r * 0.7, cy + std::sin(a) * r * 0.7),
                           QPointF(cx + std::cos(a) * r * 1.1, cy + std::sin(a) * r * 1.1));
            }
            p.drawEllipse(QPointF(cx, cy), r * 0.7, r * 0.7);
            p.drawEllipse(QPointF(cx, cy), r * 0.28, r * 0.28);
            break;
        }
        case MwGlyph::Chat: {
            p.drawRoundedRect(QRectF(cx - r * 1.1, cy - r * 0.9, r * 2.2, r * 1.5), 3, 3);
            // The tail's two ends lie at cy + 0.6 r, which is the bubble's bottom edge (-0.9 r +
            // 1.5 r).
            p.drawPolyline(QPolygonF(
                {QPointF(cx - r * 0.5, cy + r * 0.6), QPointF(cx - r * 0.7, cy + r), QPointF(cx, cy + r * 0.6)}));
            p.drawLine(QPointF(cx - r * 0.6, cy - r * 0.35), QPointF(cx + r * 0.6, cy - r * 0.35));
            p.drawLine(QPointF(cx - r * 0.6, cy + r * 0.1), QPointF(cx + r * 0.3, cy + r * 0.1));
            break;
        }
        case MwGlyph::Plug: {
            p.drawEllipse(QPointF(cx - r * 0.15, cy), r * 0.8, r * 0.8);
            // Both prongs start inside the round body, whose edge is at about cx + 0.59 r at this
            // height, so no gap shows between them and the outline.
            p.drawLine(QPointF(cx + r * 0.3, cy - r * 0.3), QPointF(cx + r * 1.05, cy - r * 0.3));
            p.drawLine(QPointF(cx + r * 0.3, cy + r * 0.3), QPointF(cx + r * 1.05, cy + r * 0.3));
            break;
        }
        case MwGlyph::Help: {
            p.drawEllipse(QPointF(cx, cy), r * 1.1, r * 1.1);
            // The hook starts at 160 degrees, on the upper left, and the negative sweep runs
            // clockwise over the top. It ends at 160 - 250 = -90 degrees, the bottom of its box at
            // cy + 0.1 r, exactly where the short stem begins.
            p.drawArc(QRectF(cx - r * 0.45, cy - r * 0.7, r * 0.9, r * 0.8), 160 * 16, -250 * 16);
            p.drawLine(QPointF(cx, cy + r * 0.1), QPointF(cx, cy + r * 0.3));
            p.drawPoint(QPointF(cx, cy + r * 0.7));
            break;
        }
        case MwGlyph::Note: {
            QPainterPath note;
            note.moveTo(cx - r, cy - r);
            note.lineTo(cx + r, cy - r);
            note.lineTo(cx + r, cy + r * 0.4);
            note.lineTo(cx + r * 0.4, cy + r);
            note.lineTo(cx - r, cy + r);
            note.closeSubpath();
            p.drawPath(note);
            p.drawLine(QPointF(cx - r * 0.55, cy - r * 0.4), QPointF(cx + r * 0.55, cy - r * 0.4));
            p.drawLine(QPointF(cx - r * 0.55, cy + r * 0.1), QPointF(cx + r * 0.2, cy + r * 0.1));
            break;
        }
        case MwGlyph::Camera: {
            // The body ends at cx + 0.4 r and the lens starts at cx + 0.45 r. At 24 x 24 that is a
            // gap of about 0.4 pixels, which the line width covers, so the parts look joined.
            p.drawRoundedRect(QRectF(cx - r * 1.1, cy - r * 0.6, r * 1.5, r * 1.2), 2, 2);
            p.drawPolygon(QPolygonF({QPointF(cx + r * 0.45, cy - r * 0.15), QPointF(cx + r * 1.1, cy - r * 0.55),
                                     QPointF(cx + r * 1.1, cy + r * 0.55), QPointF(cx + r * 0.45, cy + r * 0.15)}));
            break;
        }
        case MwGlyph::Clear: {
            // This replaces the pen set before the switch: the cross is grey instead of white, but
            // the shadow pass keeps its own colour.
            stroke(pass == 0 ? c : QColor(0x88, 0x88, 0x88), lw);
            p.drawLine(QPointF(cx - r * 0.5, cy - r * 0.5), QPointF(cx + r * 0.5, cy + r * 0.5));
            p.drawLine(QPointF(cx + r * 0.5, cy - r * 0.5), QPointF(cx - r * 0.5, cy + r * 0.5));
            break;
        }
        }
        p.restore();
    }
    // The connection button tells its state by a small dot: green connected, grey not.
    if (g == MwGlyph::Plug) {
        // The dot is painted once, after the passes, so it has no shadow and covers the glyph's
        // lower right corner. It is placed from the right and bottom edges: in a 24 x 24 picture
        // it spans 14.5 to 22.5 both ways.
        const bool online = look == MwLook::Normal || look == MwLook::Hover || look == MwLook::Pressed;
        p.setPen(QPen(Qt::white, 1));
        p.setBrush(online ? QColor(0x3C, 0xC0, 0x5A) : QColor(0x9A, 0x9A, 0x9A));
        p.drawEllipse(QRectF(w - 9.5, h - 9.5, 8, 8));
    }
    return img;
}

// The status marks beside the avatar: online, busy, away.
QImage mwStatusMark(int status) {
    QImage img = blank(18, 18);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    // The status is used directly as an index here, so the accepted values are 0, 1 and 2, in the
    // order green, red, amber.
    const QColor colours[3] = {QColor(0x3C, 0xC0, 0x5A), QColor(0xE0, 0x4A, 0x3C), QColor(0xF0, 0xB0, 0x30)};
    p.setPen(QPen(Qt::white, 1.5));
    p.setBrush(colours[status]);
    p.drawEllipse(QRectF(3, 3, 12, 12));
    if (status == 1) {
        p.setPen(QPen(Qt::white, 1.6));
        p.drawLine(QPointF(6.5, 9), QPointF(11.5, 9));
    } else if (status == 2) {
        p.setPen(QPen(Qt::white, 1.4));
        // The two strokes are clock hands meeting at (9, 9), the centre of the disc.
        p.drawLine(QPointF(9, 6), QPointF(9, 9));
        p.drawLine(QPointF(9, 9), QPointF(11.5, 10.5));
    }
    return img;
}

// The counters' pictures (the count is written after them).
QImage mwCounter(MwGlyph g, bool hover) {
    // The 26 x 28 size gives s = 26, so the glyph is scaled by the width and centred in the
    // slightly taller picture.
    return mwButton(26, 28, g, hover ? MwLook::Hover : MwLook::Normal);
}

// The search box: left piece with the magnifier (idle 796, active 797) and the stretched field
// (idle 807, active 840).
QImage mwSearchLeft(bool active) {
    QImage img = blank(30, 27);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    QPainterPath field;
    // The shape runs to x = 42.5 but the picture is 30 wide. The right-hand rounding, which begins
    // at 31.5, falls outside, so the top and bottom edges run straight off the border and can
    // continue in the stretched field.
    field.addRoundedRect(QRectF(2.5, 1.5, 40, 24), 11, 11);
    p.setClipRect(QRect(0, 0, 30, 27));
    p.setPen(QPen(active ? kAccent : QColor(255, 255, 255, 150), 1));
    p.setBrush(active ? QColor(Qt::white) : QColor(255, 255, 255, 70));
    p.drawPath(field);
    p.setClipping(false);
    p.setPen(QPen(active ? kAccentDark : QColor(Qt::white), 1.8));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(10, 7.5, 9, 9));
    // The handle starts on the lens's rim: the lens is centred at (14.5, 12) with radius 4.5,
    // which puts its lower right point near (17.7, 15.2).
    p.drawLine(QPointF(17.5, 15), QPointF(21, 18.5));
    return img;
}

QImage mwSearchField(bool active) {
    // The height sets where the field's lower edge falls, as the box starts at 1.5 and is h - 3
    // high. An active field ends at 25.5, level with the left piece.
    const int w = 240, h = active ? 27 : 25;
    QImage img = blank(w, h);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(active ? kAccent : QColor(255, 255, 255, 150), 1));
    p.setBrush(active ? QColor(Qt::white) : QColor(255, 255, 255, 70));
    // Only the right end is round: the left piece covers the other end.
    p.drawRoundedRect(QRectF(active ? 2.5 : -12.5, 1.5, active ? w - 4 : w + 10, h - 3), 11, 11);
    return img;
}

// The disc in the bottom-left corner behind the main menu button.
QImage mwDisc() {
    QImage img = blank(44, 44);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    // Centre and radius match the ellipse below, whose box of 48 from (-4, 2) is also centred at
    // (20, 26). The white therefore fades to nothing exactly at the rim and no edge shows. The
    // ellipse reaches past the left and bottom borders, where the glow is simply cut off.
    QRadialGradient g(QPointF(20, 26), 24);
    g.setColorAt(0, QColor(255, 255, 255, 90));
    g.setColorAt(1, QColor(255, 255, 255, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawEllipse(QRectF(-4, 2, 48, 48));
    return img;
}

// The unit's logo left of the title.
QImage mwUnitLogo() {
    QImage img = blank(16, 16);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(Qt::white, 1));
    p.setBrush(kAccentDark);
    p.drawRoundedRect(QRectF(0.5, 0.5, 15, 15), 3, 3);
    p.setBrush(Qt::white);
    p.setPen(Qt::NoPen);
    // The three bars share a base line at y = 12 (7 + 5, 4 + 8, 6 + 6), so a change to a bar's top
    // needs the opposite change to its height.
    p.drawRect(QRectF(4, 7, 2, 5));
    p.drawRect(QRectF(7, 4, 2, 8));
    p.drawRect(QRectF(10, 6, 2, 6));
    return img;
}

void addMainWindowArt(std::vector<Entry>& entries) {
    // The table below fills these fields by position, so their order must match its columns. The
    // id becomes the file name: {456, 21, 15, Theme, Normal} yields png/456.png, a 21 x 15 shirt
    // without a face. Two rows with the same id would name the same file.
    struct Row {
        int id;
        int w, h;
        MwGlyph g;
        MwLook look;
    };
    const Row rows[] = {
        {456, 21, 15, MwGlyph::Theme, MwLook::Normal},      {560, 21, 15, MwGlyph::Theme, MwLook::Hover},
        {451, 28, 28, MwGlyph::Fanout, MwLook::Normal},     {510, 28, 28, MwGlyph::Fanout, MwLook::Hover},
        {658, 28, 28, MwGlyph::Home, MwLook::Normal},       {659, 28, 28, MwGlyph::Home, MwLook::Hover},
        {476, 30, 30, MwGlyph::Globe, MwLook::Normal},      {448, 30, 30, MwGlyph::Menu, MwLook::Normal},
        {447, 30, 30, MwGlyph::Menu, MwLook::Hover},        {454, 24, 24, MwGlyph::Gear, MwLook::Normal},
        {512, 24, 24, MwGlyph::Gear, MwLook::Hover},        {455, 24, 24, MwGlyph::Chat, MwLook::Normal},
        {504, 24, 24, MwGlyph::Chat, MwLook::Hover},        {557, 24, 24, MwGlyph::Plug, MwLook::Normal},
        {838, 24, 24, MwGlyph::Plug, MwLook::Hover},        {556, 24, 24, MwGlyph::Plug, MwLook::Offline},
        {837, 24, 24, MwGlyph::Plug, MwLook::OfflineHover}, {806, 24, 24, MwGlyph::Help, MwLook::Normal},
        {821, 24, 24, MwGlyph::Help, MwLook::Hover},        {795, 24, 24, MwGlyph::Note, MwLook::Normal},
        {822, 24, 24, MwGlyph::Note, MwLook::Hover},        {361, 24, 24, MwGlyph::Camera, MwLook::Normal},
        {642, 24, 24, MwGlyph::Camera, MwLook::Hover},      {700, 27, 27, MwGlyph::Clear, MwLook::Normal},
        {701, 27, 27, MwGlyph::Clear, MwLook::Pressed},
    };
    // The lambda copies its row. The entries stay in the caller's vector after this function
    // returns, when a reference into the local table would dangle.
    for (const Row& r : rows)
        entries.push_back(
            {QStringLiteral("png/%1.png").arg(r.id), [r] { return mwButton(r.w, r.h, r.g, r.look); }, "PNG", -1});
    // Mail and Bell are listed here and not in the table because mwCounter fixes their size.
    entries.push_back({"png/453.png", [] { return mwCounter(MwGlyph::Mail, false); }, "PNG", -1});
    entries.push_back({"png/508.png", [] { return mwCounter(MwGlyph::Mail, true); }, "PNG", -1});
    entries.push_back({"png/550.png", [] { return mwCounter(MwGlyph::Bell, false); }, "PNG", -1});
    entries.push_back({"png/552.png", [] { return mwCounter(MwGlyph::Bell, true); }, "PNG", -1});
    entries.push_back({"png/796.png", [] { return mwSearchLeft(false); }, "PNG", -1});
    entries.push_back({"png/797.png", [] { return mwSearchLeft(true); }, "PNG", -1});
    entries.push_back({"png/807.png", [] { return mwSearchField(false); }, "PNG", -1});
    entries.push_back({"png/840.png", [] { return mwSearchField(true); }, "PNG", -1});
    entries.push_back({"png/444.png", [] { return mwDisc(); }, "PNG", -1});
    entries.push_back({"png/549.png", [] { return mwUnitLogo(); }, "PNG", -1});
}
