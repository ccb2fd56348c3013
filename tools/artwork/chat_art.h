// Pictures of the one-to-one chat window and its editor. Included by gen_artwork.cpp inside its
// unnamed namespace, after Entry, so that it can register its own entries.
#pragma once

// Draws the chat window's buttons, icons, frames and backgrounds with QPainter at fixed pixel
// coordinates, and registers them under numbered file names. Control enters through
// addChatArtwork, which appends entries that each hold a lambda, so painting waits until a lambda
// is called. The drawing functions keep no shared state and may run in any order. Where a picture
// has several faces or kinds, one function draws them all and a flag or enumerator picks the
// variant. Within a function the order does matter: later shapes cover earlier ones, and pen and
// brush carry over until they are set again.
enum class ChatTool { File, OfflineFile, Folder, Mail, Remote, VoiceMessage, VoiceCall };

// The light raised square behind a hovered 42 x 42 tool button.
void paintToolHover(QPainter& p) {
    // Both gradient colours are partly transparent (alpha 200 and 220 of 255), so what lies
    // beneath tints the square. The painter is not saved or restored, so the caller gets it back
    // with this gradient brush and blue pen still set.
    QLinearGradient g(0, 0, 0, 42);
    g.setColorAt(0, QColor(255, 255, 255, 200));
    g.setColorAt(1, QColor(0xD6, 0xEA, 0xFA, 220));
    p.setBrush(g);
    p.setPen(QPen(QColor(0x8F, 0xBF, 0xE8), 1));
    // The 1-pixel pen is centred on the outline: an edge at 1.5 covers 1 to 2, and the far edge at
    // 40.5 covers 40 to 41. That leaves one clear pixel all round in the 42-pixel picture.
    p.drawRoundedRect(QRectF(1.5, 1.5, 39, 39), 4, 4);
}

// A 42 x 42 tool button: the glyph alone, or on a light raised square when hovered.
QImage chatToolButton(ChatTool tool, bool hover) {
    QImage img = blank(42, 42);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    // The hover square has to come first, because the glyph is painted over it on the same image.
    if (hover)
        paintToolHover(p);
    const QColor ink = kAccentDark;
    // Set after the hover square, which leaves its own pen and brush on the painter. Without these
    // two lines a hovered glyph would be drawn in different colours from the normal one. Cases
    // that set no pen of their own use this one.
    p.setPen(QPen(ink, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    // There is no default case, so a new enumerator without a branch here yields an empty button,
    // or just the hover square. It also needs a row in the table in addChatArtwork to be produced
    // at all.
    switch (tool) {
    case ChatTool::File: {
        QPainterPath page;
        page.moveTo(13, 9);
        page.lineTo(25, 9);
        page.lineTo(30, 14);
        page.lineTo(30, 33);
        page.lineTo(13, 33);
        page.closeSubpath();
        p.setBrush(Qt::white);
        p.drawPath(page);
        // These two strokes meet at (25, 14) and close off the cut corner between (25, 9) and (30,
        // 14), which makes it read as a folded page corner.
        p.drawLine(QPointF(25, 9), QPointF(25, 14));
        p.drawLine(QPointF(25, 14), QPointF(30, 14));
        p.setPen(QPen(kAccent, 2, Qt::SolidLine, Qt::RoundCap));
        // An upward arrow: the shaft runs from y 29 to the tip at (21.5, 18), and both barbs end
        // at that same tip. Moving the arrow means changing all three lines together.
        p.drawLine(QPointF(21.5, 29), QPointF(21.5, 18));
        p.drawLine(QPointF(17.5, 22), QPointF(21.5, 18));
        p.drawLine(QPointF(25.5, 22), QPointF(21.5, 18));
        break;
    }
    case ChatTool::OfflineFile: {
        p.setBrush(QColor(0xE6, 0xF2, 0xFC));
        QPainterPath cloud;
        cloud.addEllipse(QRectF(9, 15, 14, 12));
        cloud.addEllipse(QRectF(16, 10, 16, 16));
        cloud.addRoundedRect(QRectF(9, 20, 25, 10), 5, 5);
        p.drawPath(cloud.simplified());
        // Replacing the pen leaves the cloud's outline as painted and affects just the arrow,
        // whose three strokes share the tip (21, 22).
        p.setPen(QPen(kAccent, 2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(21, 34), QPointF(21, 22));
        p.drawLine(QPointF(17, 26), QPointF(21, 22));
        p.drawLine(QPointF(25, 26), QPointF(21, 22));
        break;
    }
    case ChatTool::Folder: {
        p.setBrush(QColor(0xF6, 0xC9, 0x5A));
        p.setPen(QPen(QColor(0xC4, 0x8A, 0x1C), 1.5));
        QPainterPath folder;
        folder.moveTo(8, 13);
        folder.lineTo(17, 13);
        folder.lineTo(20, 16);
        folder.lineTo(34, 16);
        folder.lineTo(34, 31);
        folder.lineTo(8, 31);
        folder.closeSubpath();
        p.drawPath(folder);
        p.setBrush(QColor(0xFB, 0xDD, 0x86));
        // The front panel covers the folder shape from y 19 down, so the darker back shows only
        // between y 13 and 19, with its tab on the left.
        p.drawRect(QRectF(8, 19, 26, 12));
        break;
    }
    case ChatTool::Mail:
        p.setBrush(Qt::white);
        p.drawRoundedRect(QRectF(8, 12, 26, 18), 2, 2);
        // Both flap strokes end at x 21, the middle of the envelope, which spans x 8 to 34. A
        // resized envelope needs a new meeting point.
        p.drawLine(QPointF(9, 13), QPointF(21, 23));
        p.drawLine(QPointF(33, 13), QPointF(21, 23));
        break;
    case ChatTool::Remote:
        p.setBrush(QColor(0xE6, 0xF2, 0xFC));
        p.drawRoundedRect(QRectF(8, 10, 26, 17), 2, 2);
        p.drawLine(QPointF(21, 27), QPointF(21, 31));
        p.drawLine(QPointF(15, 32), QPointF(27, 32));
        p.setPen(QPen(QColor(0x2E, 0xA0, 0x4A), 2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(14, 19), QPointF(27, 19));
        p.drawLine(QPointF(23, 15), QPointF(27, 19));
        p.drawLine(QPointF(23, 23), QPointF(27, 19));
        break;
    case ChatTool::VoiceMessage:
        p.setBrush(Qt::white);
        p.drawRoundedRect(QRectF(8, 10, 26, 18), 6, 6);
        // The tail is an open V whose two ends sit on the bubble's lower edge at y 28 (10 + 18),
        // so it has to move with the bubble.
        p.drawLine(QPointF(14, 28), QPointF(12, 33));
        p.drawLine(QPointF(12, 33), QPointF(19, 28));
        p.setPen(QPen(kAccent, 2, Qt::SolidLine, Qt::RoundCap));
        for (int i = 0; i < 4; ++i) {
            // Odd bars are 8 high and even ones 4, each centred on y 19, the bubble's middle. For
            // i = 0 the bar is at x 15 from y 17 to 21; for i = 1 it is at x 19 from y 15 to 23.
            const double h = (i % 2) ? 8 : 4;
            p.drawLine(QPointF(15 + i * 4, 19 - h / 2), QPointF(15 + i * 4, 19 + h / 2));
        }
        break;
    case ChatTool::VoiceCall: {
        p.setBrush(QColor(0x3C, 0xB3, 0x5A));
        p.setPen(QPen(QColor(0x25, 0x85, 0x3E), 1.2));
        QPainterPath handset;
        // The outline runs down the outer curve, around one end, back along the inner curve and
        // around the other end. closeSubpath then joins (16, 9) to the start at (12, 12).
        handset.moveTo(12, 12);
        handset.cubicTo(10, 20, 20, 32, 30, 31);
        handset.lineTo(32, 26);
        handset.lineTo(26, 23);
        handset.lineTo(23, 26);
        handset.cubicTo(19, 24, 17, 21, 16, 18);
        handset.lineTo(19, 15);
        handset.lineTo(16, 9);
        handset.closeSubpath();
        p.drawPath(handset);
        break;
    }
    }
    return img;
}

// The send and exit buttons (64 x 26) and the send-key arrow beside send (20 x 26).
QImage chatActionButton(int w, bool hover, bool arrow) {
    // The hover look comes entirely from buttonFace; the arrow painted over it is the same in both
    // states.
    QImage img = buttonFace(w, 26, hover);
    if (arrow) {
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        QPainterPath tri;
        // The triangle is centred from the width: for w = 20 its corners are (6, 11), (14, 11) and
        // (10, 16). Dividing by 2.0 keeps the half pixel when w is odd. The y values assume the
        // fixed height of 26.
        tri.moveTo(w / 2.0 - 4, 11);
        tri.lineTo(w / 2.0 + 4, 11);
        tri.lineTo(w / 2.0, 16);
        tri.closeSubpath();
        p.drawPath(tri);
    }
    return img;
}

// The card-menu button: a small down arrow in a circle (16 x 16).
QImage chatCardMenu() {
    QImage img = blank(16, 16);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(QColor(255, 255, 255, 220), 1.2));
    // At alpha 60 of 255 the fill is a faint lightening, so the button takes on the colour of
    // whatever it is placed over.
    p.setBrush(QColor(255, 255, 255, 60));
    p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
    p.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(5, 7), QPointF(8, 10));
    p.drawLine(QPointF(11, 7), QPointF(8, 10));
    return img;
}

// The side-panel strip (7 x 194): a slim tab with an arrow pointing where the panel goes.
QImage chatPanelStrip(bool open) {
    QImage img = blank(7, 194);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    QLinearGradient g(0, 0, 7, 0);
    g.setColorAt(0, QColor(0xD4, 0xE8, 0xF8));
    g.setColorAt(1, QColor(0xB8, 0xD6, 0xF0));
    p.setBrush(g);
    p.setPen(QPen(QColor(0x8F, 0xBF, 0xE8), 1));
    p.drawRoundedRect(QRectF(0.5, 0.5, 6, 193), 2, 2);
    p.setPen(Qt::NoPen);
    p.setBrush(kAccentDark);
    QPainterPath tri;
    // Open puts the base at x 2 and the tip at x 5, so the arrow points right; closed mirrors the
    // x values and points left. The tip is at y 97, half of the strip's 194.
    if (open) {
        tri.moveTo(2, 92);
        tri.lineTo(5, 97);
        tri.lineTo(2, 102);
    } else {
        tri.moveTo(5, 92);
        tri.lineTo(2, 97);
        tri.lineTo(5, 102);
    }
    tri.closeSubpath();
    p.drawPath(tri);
    return img;
}

// The avatar's frame (54 x 54): a white rounded border with a soft shadow.
QImage chatAvatarFrame() {
    QImage img = blank(54, 54);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    // The shadow goes first, half a pixel right of the white border and one and a half pixels
    // below it. The border then covers most of it, leaving about two pixels visible under the
    // bottom edge and one beyond the right edge. NoBrush keeps the middle unpainted in both
    // passes.
    p.setPen(QPen(QColor(0, 0, 0, 40), 3));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(2.5, 3.5, 48, 48), 4, 4);
    p.setPen(QPen(Qt::white, 2));
    p.drawRoundedRect(QRectF(2, 2, 48, 48), 4, 4);
    return img;
}

enum class EditorTool { Bold, Italic, Underline, Colour, Faces, Shake, Capture };

// The editor's 20 x 20 toolbar icons, drawn in the middle of the 26 x 26 buttons.
QImage chatEditorIcon(EditorTool tool) {
    QImage img = blank(20, 20);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QColor ink(0x1F, 0x4F, 0x86);
    QFont f(QStringLiteral("DejaVu Serif"));
    f.setPixelSize(15);
    // As in chatToolButton there is no default case: an enumerator without a branch gives an empty
    // icon.
    switch (tool) {
    case EditorTool::Bold:
    case EditorTool::Italic:
    case EditorTool::Underline:
        // The three letter tools share one branch, and each shows its own effect: exactly one of
        // these flags is true for any of them.
        f.setBold(tool == EditorTool::Bold);
        f.setItalic(tool == EditorTool::Italic);
        f.setUnderline(tool == EditorTool::Underline);
        p.setFont(f);
        p.setPen(ink);
        p.drawText(QRectF(0, 0, 20, 19), Qt::AlignCenter,
                   tool == EditorTool::Bold     ? QStringLiteral("B")
                   : tool == EditorTool::Italic ? QStringLiteral("I")
                                                : QStringLiteral("U"));
        break;
    case EditorTool::Colour:
        f.setBold(true);
        p.setFont(f);
        p.setPen(ink);
        // The text box spans y -2 to 15, which lifts the letter so that the colour strip starting
        // at y 15 has room beneath it.
        p.drawText(QRectF(0, -2, 20, 17), Qt::AlignCenter, QStringLiteral("A"));
        // The three patches touch: x 3 to 8, 8 to 13 and 13 to 17. The last is one pixel narrower,
        // so the strip leaves 3 pixels free on both sides.
        p.fillRect(QRectF(3, 15, 5, 3), QColor(0xE0, 0x3C, 0x31));
        p.fillRect(QRectF(8, 15, 5, 3), QColor(0x3C, 0xB3, 0x5A));
        p.fillRect(QRectF(13, 15, 4, 3), kAccent);
        break;
    case EditorTool::Faces:
        p.setPen(QPen(QColor(0xC4, 0x8A, 0x1C), 1));
        p.setBrush(QColor(0xFB, 0xD2, 0x4B));
        p.drawEllipse(QRectF(2.5, 2.5, 15, 15));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x5A, 0x3A, 0x0A));
        p.drawEllipse(QRectF(6.5, 7, 2, 2.5));
        p.drawEllipse(QRectF(11.5, 7, 2, 2.5));
        p.setPen(QPen(QColor(0x5A, 0x3A, 0x0A), 1.2, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        // drawArc takes sixteenths of a degree, counted anticlockwise from three o'clock. Starting
        // at 200 degrees and sweeping 140 ends at 340 and passes the bottom at 270, which gives a
        // smile.
        p.drawArc(QRectF(6, 7, 8, 7), 200 * 16, 140 * 16);
        break;
    case EditorTool::Shake:
        p.setPen(QPen(ink, 1.4));
        p.setBrush(QColor(0xE6, 0xF2, 0xFC));
        p.drawRoundedRect(QRectF(5.5, 4.5, 9, 12), 1.5, 1.5);
        p.setPen(QPen(QColor(0xE0, 0x3C, 0x31), 1.3, Qt::SolidLine, Qt::RoundCap));
        // The marks on the left and right mirror each other about x 10: 2 pairs with 18, and 3.5
        // with 16.5. The window between them is centred on the same axis.
        p.drawLine(QPointF(2, 7), QPointF(3.5, 10));
        p.drawLine(QPointF(3.5, 10), QPointF(2, 13));
        p.drawLine(QPointF(18, 7), QPointF(16.5, 10));
        p.drawLine(QPointF(16.5, 10), QPointF(18, 13));
        break;
    case EditorTool::Capture:
        p.setPen(QPen(ink, 1.5, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(6, 2), QPointF(6, 14));
        p.drawLine(QPointF(6, 14), QPointF(18, 14));
        p.drawLine(QPointF(2, 6), QPointF(14, 6));
        p.drawLine(QPointF(14, 6), QPointF(14, 18));
        p.setPen(QPen(QColor(0xE0, 0x3C, 0x31), 1.2, Qt::DashLine));
        // The painter still has its initial empty brush here, so only the dashed outline is drawn.
        p.drawRect(QRectF(8, 8, 4, 4));
        break;
    }
    return img;
}

// Hover and pressed background of the editor's 26 x 26 buttons.
QImage chatEditorButtonBack() {
    QImage img = blank(26, 26);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    QLinearGradient g(0, 0, 0, 26);
    g.setColorAt(0, QColor(0xFF, 0xFF, 0xFF));
    g.setColorAt(1, QColor(0xCF, 0xE5, 0xF8));
    p.setBrush(g);
    p.setPen(QPen(QColor(0x8F, 0xBF, 0xE8), 1));
    // The half-pixel inset lets the 1-pixel border fill the outermost pixels exactly: the
    // rectangle runs from 0.5 to 25.5 and its stroke from 0 to 26.
    p.drawRoundedRect(QRectF(0.5, 0.5, 25, 25), 3, 3);
    return img;
}

// The history button (82 x 26): a clock at its left; the caption is drawn by the button.
QImage chatHistoryButton() {
    QImage img = blank(82, 26);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    // Small enough to stay clear of the centred caption.
    p.setPen(QPen(QColor(0x1F, 0x4F, 0x86), 1.2));
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(1.5, 7.5, 12, 12));
    // Both hands start at (7.5, 13.5), the centre of the circle (1.5 + 6, 7.5 + 6), so moving the
    // clock means moving them too.
    p.drawLine(QPointF(7.5, 13.5), QPointF(7.5, 10));
    p.drawLine(QPointF(7.5, 13.5), QPointF(10.5, 14.8));
    return img;
}

// The editor's toolbar strip (1 x 36, stretched) and its separator (2 x 22).
QImage chatToolbarStrip() {
    // The picture is 8 pixels wide, but its columns are all alike because the gradient runs only
    // downwards. Stretching it sideways therefore does not change its look.
    QImage img = blank(8, 36);
    QPainter p(&img);
    QLinearGradient g(0, 0, 0, 36);
    g.setColorAt(0, QColor(0xF4, 0xFA, 0xFE));
    g.setColorAt(1, QColor(0xDC, 0xEC, 0xF8));
    p.fillRect(img.rect(), g);
    p.setPen(QColor(0xB4, 0xCD, 0xE2));
    // Row 35 is the last one, so the rule replaces the bottom line of the gradient and must be
    // drawn after it.
    p.drawLine(0, 35, 8, 35);
    return img;
}

QImage chatToolbarSeparator() {
    QImage img = blank(2, 22);
    QPainter p(&img);
    p.setPen(QColor(0xB4, 0xCD, 0xE2));
    // A dark column with a white one beside it looks like an engraved groove. Antialiasing stays
    // off, so each line fills exactly one pixel column.
    p.drawLine(0, 0, 0, 21);
    p.setPen(Qt::white);
    p.drawLine(1, 0, 1, 21);
    return img;
}

// The editor panel's background (bitmap 279): the editor's light blue with a faint top rule.
QImage chatEditorBackground() {
    QImage img(32, 32, QImage::Format_RGB32);
    // A QImage built from a size and format starts with undefined pixels, so the fill must cover
    // it before the rule is drawn.
    img.fill(QColor(0xED, 0xF8, 0xFE));
    QPainter p(&img);
    p.setPen(QColor(0xD4, 0xE8, 0xF8));
    p.drawLine(0, 0, 31, 0);
    return img;
}

// A picture that could not be loaded (64 x 64): a grey frame with a torn corner and a cross.
QImage brokenPicture() {
    QImage img = blank(64, 64);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(QColor(0x9A, 0xA8, 0xB6), 2));
    p.setBrush(QColor(0xF2, 0xF5, 0xF8));
    QPainterPath sheet;
    sheet.moveTo(8, 8);
    sheet.lineTo(44, 8);
    sheet.lineTo(56, 20);
    sheet.lineTo(56, 56);
    sheet.lineTo(8, 56);
    sheet.closeSubpath();
    p.drawPath(sheet);
    // The fold lines meet at (44, 20), directly below one end of the cut corner and level with the
    // other.
    p.drawLine(QPointF(44, 8), QPointF(44, 20));
    p.drawLine(QPointF(44, 20), QPointF(56, 20));
    p.setPen(QPen(QColor(0xD0, 0x45, 0x3A), 3, Qt::SolidLine, Qt::RoundCap));
    // The cross is centred at x 32, the middle of the sheet, and starts at y 28 to stay below the
    // fold.
    p.drawLine(QPointF(22, 28), QPointF(42, 48));
    p.drawLine(QPointF(42, 28), QPointF(22, 48));
    return img;
}

void addChatArtwork(std::vector<Entry>& entries) {
    // Each row gives the file number of the normal face, then the hover face. The numbers follow
    // no rule: voice call has its hover face at 694, below the normal 695, so keep to the column
    // order.
    const struct {
        int normal, hover;
        ChatTool tool;
    } tools[] = {{484, 565, ChatTool::File},     {537, 566, ChatTool::OfflineFile}, {638, 639, ChatTool::Folder},
                 {559, 569, ChatTool::Mail},     {567, 568, ChatTool::Remote},      {645, 646, ChatTool::VoiceMessage},
                 {695, 694, ChatTool::VoiceCall}};
    for (const auto& t : tools) {
        // The lambdas run after this function may have returned, so they capture a copy of the
        // enumerator and not a reference into the local table.
        const ChatTool tool = t.tool;
        entries.push_back(
            {QStringLiteral("png/%1.png").arg(t.normal), [tool] { return chatToolButton(tool, false); }, "PNG", -1});
        entries.push_back(
            {QStringLiteral("png/%1.png").arg(t.hover), [tool] { return chatToolButton(tool, true); }, "PNG", -1});
    }
    entries.push_back({"png/480.png", [] { return chatActionButton(64, false, false); }, "PNG", -1});
    entries.push_back({"png/496.png", [] { return chatActionButton(64, true, false); }, "PNG", -1});
    // The exit button's faces (479, 494) are the shared push-button faces drawn above.
    entries.push_back({"png/481.png", [] { return chatActionButton(20, false, true); }, "PNG", -1});
    entries.push_back({"png/498.png", [] { return chatActionButton(20, true, true); }, "PNG", -1});
    entries.push_back({"png/584.png", [] { return chatCardMenu(); }, "PNG", -1});
    // The flag is the panel's state: 433 is the closed strip with the arrow pointing left, 534 the
    // open one with it pointing right.
    entries.push_back({"png/433.png", [] { return chatPanelStrip(false); }, "PNG", -1});
    entries.push_back({"png/534.png", [] { return chatPanelStrip(true); }, "PNG", -1});
    entries.push_back({"png/519.png", [] { return chatAvatarFrame(); }, "PNG", -1});
    const struct {
        int id;
        EditorTool tool;
    } icons[] = {{488, EditorTool::Bold},   {489, EditorTool::Italic}, {487, EditorTool::Underline},
                 {491, EditorTool::Colour}, {486, EditorTool::Faces},  {483, EditorTool::Shake},
                 {485, EditorTool::Capture}};
    for (const auto& i : icons) {
        // Copied for capture by value, for the same reason as in the tool loop. These icons have
        // one face each; chatEditorButtonBack supplies the highlight as a separate picture.
        const EditorTool tool = i.tool;
        entries.push_back({QStringLiteral("png/%1.png").arg(i.id), [tool] { return chatEditorIcon(tool); }, "PNG", -1});
    }
    entries.push_back({"png/528.png", [] { return chatEditorButtonBack(); }, "PNG", -1});
    entries.push_back({"png/490.png", [] { return chatHistoryButton(); }, "PNG", -1});
    entries.push_back({"png/482.png", [] { return chatToolbarStrip(); }, "PNG", -1});
    entries.push_back({"png/492.png", [] { return chatToolbarSeparator(); }, "PNG", -1});
    entries.push_back({"bmp/279.bmp", [] { return chatEditorBackground(); }, "BMP", -1});
    entries.push_back({"png/239.png", [] { return brokenPicture(); }, "PNG", -1});
}
