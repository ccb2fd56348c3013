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

void addGroupArtwork(std::vector<Entry>& entries) {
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
