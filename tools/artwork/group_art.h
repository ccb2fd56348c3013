// Pictures of the group and discussion window's own tool buttons. Included by gen_artwork.cpp
// inside its unnamed namespace, after Entry and the chat window's pictures, whose 42 x 42 tool
// buttons these match.
#pragma once

enum class GroupTool { MessageSettings, AddMember, RemoveMember };

// One head and shoulders of a person, centred at (cx, top of head).
void groupPerson(QPainter& p, double cx, double top, double scale) {
    p.drawEllipse(QRectF(cx - 4.5 * scale, top, 9 * scale, 9 * scale));
    QPainterPath body;
    body.moveTo(cx - 8 * scale, top + 21 * scale);
    body.cubicTo(cx - 8 * scale, top + 12 * scale, cx + 8 * scale, top + 12 * scale, cx + 8 * scale, top + 21 * scale);
    body.closeSubpath();
    p.drawPath(body);
}

// A 42 x 42 tool button: the glyph alone, or on a light raised square when hovered.
QImage groupToolButton(GroupTool tool, bool hover) {
    QImage img = blank(42, 42);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    if (hover)
        paintToolHover(p);
    const QColor ink = kAccentDark;
    p.setPen(QPen(ink, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    switch (tool) {
    case GroupTool::MessageSettings: {
        // A speech bubble with a small gear: how the group's messages arrive.
        p.setBrush(Qt::white);
        QPainterPath bubble;
        bubble.addRoundedRect(QRectF(7, 9, 24, 17), 5, 5);
        QPainterPath tail;
        tail.moveTo(12, 25);
        tail.lineTo(10, 31);
        tail.lineTo(18, 25.5);
        p.drawPath(bubble.united(tail));
        p.setPen(QPen(kAccent, 2, Qt::SolidLine, Qt::RoundCap));
        for (int i = 0; i < 3; ++i)
            p.drawPoint(QPointF(13 + i * 6, 17.5));
        // Gear at the lower right: eight teeth around a ring.
        const QPointF c(29, 28);
        p.setPen(Qt::NoPen);
        p.setBrush(kAccent);
        for (int i = 0; i < 8; ++i) {
            const double a = i * M_PI / 4;
            p.drawEllipse(QPointF(c.x() + 6.2 * std::cos(a), c.y() + 6.2 * std::sin(a)), 1.8, 1.8);
        }
        p.drawEllipse(c, 6, 6);
        p.setBrush(Qt::white);
        p.drawEllipse(c, 2.4, 2.4);
        break;
    }
    case GroupTool::AddMember:
    case GroupTool::RemoveMember: {
        // Two people, the one in front with a green plus or a red minus badge.
        p.setBrush(QColor(0xE6, 0xF2, 0xFC));
        p.setPen(QPen(kAccentLight, 1.6));
        groupPerson(p, 24, 8, 0.85);
        p.setBrush(Qt::white);
        p.setPen(QPen(ink, 2));
        groupPerson(p, 16, 11, 1.0);
        const bool add = tool == GroupTool::AddMember;
        const QColor badge = add ? QColor(0x2E, 0xA0, 0x4A) : QColor(0xD6, 0x45, 0x3D);
        p.setPen(QPen(Qt::white, 1.5));
        p.setBrush(badge);
        p.drawEllipse(QPointF(30, 29), 7, 7);
        p.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(26.5, 29), QPointF(33.5, 29));
        if (add)
            p.drawLine(QPointF(30, 25.5), QPointF(30, 32.5));
        break;
    }
    }
    return img;
}

// The side-panel strip's faces (7 x 194): a slim light tab, darker under the pointer, where the
// arrow picture (PNG 433) is drawn over it.
QImage groupPanelStrip(bool lit) {
    QImage img(7, 194, QImage::Format_RGB32);
    img.fill(QColor(0xED, 0xF8, 0xFE));
    QPainter p(&img);
    QLinearGradient g(0, 0, 7, 0);
    g.setColorAt(0, lit ? QColor(0xC4, 0xDF, 0xF6) : QColor(0xE2, 0xF0, 0xFB));
    g.setColorAt(1, lit ? QColor(0xA6, 0xCB, 0xEE) : QColor(0xCC, 0xE3, 0xF6));
    p.fillRect(QRect(0, 1, 7, 192), g);
    p.setPen(lit ? QColor(0x7F, 0xB1, 0xE0) : QColor(0xB4, 0xD2, 0xEE));
    p.drawLine(0, 1, 0, 192);
    p.drawLine(6, 1, 6, 192);
    // Three grip dots in the middle, so the strip reads as something to pull.
    p.setPen(Qt::NoPen);
    p.setBrush(lit ? kAccentDark : kAccentLight);
    for (int i = -1; i <= 1; ++i)
        p.drawRect(QRect(3, 96 + i * 5, 1, 2));
    return img;
}

void addGroupArtwork(std::vector<Entry>& entries) {
    entries.push_back({"bmp/363.bmp", [] { return groupPanelStrip(false); }, "BMP", -1});
    entries.push_back({"bmp/320.bmp", [] { return groupPanelStrip(true); }, "BMP", -1});
    const struct {
        int normal, hover;
        GroupTool tool;
    } tools[] = {
        {587, 586, GroupTool::MessageSettings}, {660, 661, GroupTool::AddMember}, {662, 663, GroupTool::RemoveMember}};
    for (const auto& t : tools) {
        const GroupTool tool = t.tool;
        entries.push_back(
            {QStringLiteral("png/%1.png").arg(t.normal), [tool] { return groupToolButton(tool, false); }, "PNG", -1});
        entries.push_back(
            {QStringLiteral("png/%1.png").arg(t.hover), [tool] { return groupToolButton(tool, true); }, "PNG", -1});
    }
}
