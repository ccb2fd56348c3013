// Pictures of the user card: the header over the picture and name (808, 200 x 76, open where the
// user's picture shows), the bullet before each detail row (800, 5 x 20), the face of the two
// hover buttons (799, 73 x 25, white text from x 17) and the client kinds of the online line
// (595 browser, 596 PC, 597 Android, 598 mobile browser, 599 iPhone; 16 x 16).
// Included by gen_artwork.cpp inside its unnamed namespace, after Entry.
#pragma once

QImage cardHeader() {
    QImage img = blank(200, 76);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    QLinearGradient g(0, 0, 0, 76);
    g.setColorAt(0, QColor(0xEE, 0xF5, 0xFD));
    g.setColorAt(1, QColor(0xFF, 0xFF, 0xFF));
    // The picture's window, (5, 5) to (73, 73), with rounded corners, stays open.
    QPainterPath band;
    band.addRect(QRectF(0, 0, 200, 76));
    QPainterPath window;
    window.addRoundedRect(QRectF(5, 5, 68, 68), 5, 5);
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawPath(band.subtracted(window));
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(0xC4, 0xD3, 0xE6), 1));
    p.drawRoundedRect(QRectF(4.5, 4.5, 69, 69), 5.5, 5.5);
    // A fading rule under the name block.
    QLinearGradient rule(77, 0, 200, 0);
    rule.setColorAt(0, QColor(0xC4, 0xD3, 0xE6));
    rule.setColorAt(1, QColor(0xC4, 0xD3, 0xE6, 0));
    p.setPen(QPen(QBrush(rule), 1));
    p.drawLine(QPointF(77, 75.5), QPointF(200, 75.5));
    return img;
}

QImage cardRowBullet() {
    QImage img = blank(5, 20);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    p.setBrush(kAccent);
    p.drawEllipse(QPointF(2.5, 9.5), 2, 2);
    return img;
}

QImage cardButtonFace() {
    QImage img = blank(73, 25);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    QLinearGradient g(0, 0, 0, 25);
    g.setColorAt(0, kAccentLight);
    g.setColorAt(1, kAccent);
    p.setPen(QPen(kAccentDark, 1));
    p.setBrush(g);
    p.drawRoundedRect(QRectF(0.5, 0.5, 72, 24), 4, 4);
    // A small white chevron in the space before the caption.
    p.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const QPointF chevron[3] = {{7, 8.5}, {11, 12.5}, {7, 16.5}};
    p.drawPolyline(chevron, 3);
    return img;
}

enum class CardClient { Browser, Pc, Android, MobileBrowser, IPhone };

// A phone outline with its screen, the shared shape of the three phone kinds.
void drawCardPhone(QPainter& p, const QColor& body) {
    p.setPen(QPen(body.darker(130), 1.1));
    p.setBrush(body);
    p.drawRoundedRect(QRectF(4, 1, 8, 14), 1.8, 1.8);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xF4, 0xF9, 0xFF));
    p.drawRect(QRectF(5.2, 3, 5.6, 9));
}

QImage cardClientIcon(CardClient kind) {
    QImage img = blank(16, 16);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    switch (kind) {
    case CardClient::Browser:
        return clientKindIcon(Device::Web);
    case CardClient::Pc:
        return clientKindIcon(Device::Desktop);
    case CardClient::Android: {
        drawCardPhone(p, QColor(0x3D, 0xB3, 0x5A));
        p.setBrush(QColor(0x3D, 0xB3, 0x5A));
        p.drawEllipse(QPointF(8, 9.5), 1.6, 1.6);
        break;
    }
    case CardClient::MobileBrowser:
        drawCardPhone(p, kAccent);
        p.setPen(QPen(kAccent, 0.9));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(5.6, 5.1, 4.8, 4.8));
        p.drawLine(QPointF(5.6, 7.5), QPointF(10.4, 7.5));
        break;
    case CardClient::IPhone:
        drawCardPhone(p, QColor(0x4A, 0x4F, 0x57));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x4A, 0x4F, 0x57));
        p.drawEllipse(QPointF(8, 13.6), 0.8, 0.8);
        break;
    }
    return img;
}

void addCardArtwork(std::vector<Entry>& entries) {
    entries.push_back({"png/808.png", [] { return cardHeader(); }, "PNG", -1});
    entries.push_back({"png/800.png", [] { return cardRowBullet(); }, "PNG", -1});
    entries.push_back({"png/799.png", [] { return cardButtonFace(); }, "PNG", -1});
    const std::pair<int, CardClient> kinds[] = {{595, CardClient::Browser},
                                                {596, CardClient::Pc},
                                                {597, CardClient::Android},
                                                {598, CardClient::MobileBrowser},
                                                {599, CardClient::IPhone}};
    for (const auto& [id, kind] : kinds)
        entries.push_back({QStringLiteral("png/%1.png").arg(id), [kind] { return cardClientIcon(kind); }, "PNG", -1});
}
