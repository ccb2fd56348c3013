// The office pop-ups: the weather pop-up's frame (637) and its weather pictures (911 to 942 for
// the codes 0 to 31, 964 for haze), the user search balloon (699).

// Weather pop-up frame, 300 x 240: a deep sky gradient (the texts on it are white), a lighter band
// behind today and a thin line above the next three days.
QImage weatherFrame() {
    QImage img = blank(300, 240);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    // Both stops have alpha 235, so the panel stays slightly see-through.
    QLinearGradient sky(0, 0, 0, 240);
    sky.setColorAt(0, QColor(0x2A, 0x6F, 0xC0, 235));
    sky.setColorAt(1, QColor(0x17, 0x4A, 0x8C, 235));
    p.setPen(QPen(QColor(0x12, 0x3C, 0x72), 1));
    p.setBrush(sky);
    // The half-pixel offset puts the 1 pixel pen exactly on the outermost pixels: an edge from 0.5
    // to 299.5 covers columns 0 and 299 without blurring or being cut off.
    p.drawRoundedRect(QRectF(0.5, 0.5, 299, 239), 6, 6);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 28));
    p.drawRoundedRect(QRectF(8, 36, 284, 90), 5, 5);
    p.setPen(QPen(QColor(255, 255, 255, 70), 1));
    // The two lines enclose a strip 74 pixels high, from 131.5 to 205.5; the first runs just below
    // the lighter band, which ends at y 126.
    p.drawLine(QPointF(10, 131.5), QPointF(290, 131.5));
    p.drawLine(QPointF(10, 205.5), QPointF(290, 205.5));
    return img;
}

// The search balloon, 180 x 40: a white box with a blue edge and the pointer at the bottom middle.
QImage searchBalloon() {
    QImage img = blank(180, 40);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    QPainterPath shape;
    shape.moveTo(0.5, 0.5);
    shape.lineTo(0.5, 34.5);
    // The pointer is 6 pixels wide and 5 high, and its tip at 39.5 uses the last row of the 40
    // pixel picture.
    shape.lineTo(87, 34.5);
    shape.lineTo(90, 39.5);
    shape.lineTo(93, 34.5);
    shape.lineTo(179.5, 34.5);
    shape.lineTo(179.5, 0.5);
    // Closing the path draws the top edge; the fill would close by itself, but the outline would
    // stay open there.
    shape.closeSubpath();
    p.setPen(QPen(kAccent, 1));
    p.setBrush(QColor(0xF4, 0xF9, 0xFF));
    p.drawPath(shape);
    p.setPen(QPen(QColor(0xB8, 0xD2, 0xEE), 1));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(3.5, 9.5, 174, 18));
    return img;
}

// --- weather pictures --------------------------------------------------------------------------

enum class Sky { Sun, SunCloud, Cloud, Overcast };
// Sleet has no shape of its own: weatherPicture turns each of its drops into rain or snow.
enum class Fall { None, Rain, Snow, Sleet, Hail, Freezing };

// weatherLook fills this by position, so the field order matters: swapping two of the trailing
// bools would still compile and change the pictures.
struct WeatherLook {
    Sky sky;
    Fall fall;
    int amount;      // drops or flakes: 0 to 6
    // Also lifts and darkens the cloud, even when nothing falls.
    bool thunder;
    bool fog;
    // May be set together with fog; the strips then take the dust colour.
    bool dust;
};

// Eight rays, 45 degrees apart, run from r + 3 to r + 7, so the drawing needs about r + 8 free
// around `c`: a radius of 13 reaches 20 pixels out, plus the round pen cap.
void drawSun(QPainter& p, const QPointF& c, qreal r) {
    p.setPen(QPen(QColor(0xF5, 0xA6, 0x23), 2.2, Qt::SolidLine, Qt::RoundCap));
    for (int i = 0; i < 8; ++i) {
        const qreal a = i * M_PI / 4;
        p.drawLine(QPointF(c.x() + std::cos(a) * (r + 3), c.y() + std::sin(a) * (r + 3)),
                   QPointF(c.x() + std::cos(a) * (r + 7), c.y() + std::sin(a) * (r + 7)));
    }
    QRadialGradient g(c, r);
    g.setColorAt(0, QColor(0xFF, 0xE0, 0x6A));
    g.setColorAt(1, QColor(0xF8, 0xB2, 0x2E));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawEllipse(c, r, r);
}

// Three ellipses and a rounded base overlap inside `box` and are merged into one shape, so the
// result scales with the box and only the outline pen passes its edge.
void drawCloud(QPainter& p, const QRectF& box, const QColor& top, const QColor& bottom) {
    QPainterPath cloud;
    const qreal x = box.x(), y = box.y(), w = box.width(), h = box.height();
    cloud.addEllipse(QRectF(x, y + h * 0.35, w * 0.45, h * 0.65));
    cloud.addEllipse(QRectF(x + w * 0.2, y, w * 0.5, h * 0.85));
    cloud.addEllipse(QRectF(x + w * 0.5, y + h * 0.2, w * 0.5, h * 0.8));
    cloud.addRoundedRect(QRectF(x + w * 0.15, y + h * 0.5, w * 0.7, h * 0.5), h * 0.2, h * 0.2);
    // With the default odd-even rule the overlaps would count as holes; this has to be set before
    // simplified() merges the parts.
    cloud.setFillRule(Qt::WindingFill);
    QLinearGradient g(0, y, 0, y + h);
    g.setColorAt(0, top);
    g.setColorAt(1, bottom);
    p.setPen(QPen(bottom.darker(115), 1));
    p.setBrush(g);
    // Merging leaves one outer contour, so the pen draws no seams where the puffs cross.
    p.drawPath(cloud.simplified());
}

QImage weatherPicture(const WeatherLook& look) {
    QImage img = blank(60, 60);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    // Rain, snow or a bolt needs room below, so the cloud moves up from 16 to 8; drops then start
    // at y 42 and the lowest freezing bead ends at 57.5, inside the 60 pixels.
    const bool falling = look.fall != Fall::None || look.thunder;
    const qreal cloudTop = falling ? 8 : 16;
    if (look.sky == Sky::Sun) {
        // Raised to 24, the disc ends at y 37, just above the first strip of fog or dust at 40.
        drawSun(p, QPointF(30, look.fog || look.dust ? 24 : 30), 13);
    } else {
        if (look.sky == Sky::SunCloud)
            drawSun(p, QPointF(22, cloudTop + 8), 10);
        // Cloud and Overcast share one position and differ only in this tint, so from four drops
        // on, or with thunder, they look the same: codes 10 and 23 give equal pictures.
        const bool dark = look.sky == Sky::Overcast || look.thunder || look.amount >= 4;
        // Beside a sun the cloud shifts 8 right and 8 down, leaving the sun visible at its upper
        // left.
        drawCloud(p, QRectF(look.sky == Sky::SunCloud ? 14 : 6, cloudTop + (look.sky == Sky::SunCloud ? 8 : 0), 44, 28),
                  dark ? QColor(0xB4, 0xBE, 0xCB) : QColor(0xFF, 0xFF, 0xFF),
                  dark ? QColor(0x7E, 0x8B, 0x9C) : QColor(0xD6, 0xE4, 0xF2));
    }
    const qreal fallTop = cloudTop + 34;
    for (int i = 0; i < look.amount; ++i) {
        // Spreads the drops evenly from x 14 to 46: three fall at 14, 30 and 46, six are 6.4
        // apart. A single drop is moved to the middle, 30, and the divisor never drops below 1.
        const qreal x = 14 + i * (32.0 / std::max(1, look.amount - 1 + (look.amount == 1 ? 1 : 0))) +
                        (look.amount == 1 ? 16 : 0);
        // Every second drop hangs 5 pixels lower, so they don't form a straight row.
        const qreal y = fallTop + (i % 2) * 5;
        Fall kind = look.fall;
        // Even drops become rain and odd ones snow, so the four of code 6 give two of each.
        if (kind == Fall::Sleet)
            kind = i % 2 ? Fall::Snow : Fall::Rain;
        // Each drawn kind sets its own pen, because the freezing bead leaves the painter without
        // one for the next drop.
        switch (kind) {
        case Fall::Rain:
        case Fall::Freezing:
            p.setPen(QPen(kind == Fall::Freezing ? QColor(0x5B, 0xC0, 0xDE) : kAccent, 2, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(x + 2, y), QPointF(x - 1, y + 7));
            if (kind == Fall::Freezing) {
                p.setPen(Qt::NoPen);
                p.setBrush(QColor(0x5B, 0xC0, 0xDE));
                p.drawEllipse(QPointF(x - 1, y + 9), 1.5, 1.5);
            }
            break;
        case Fall::Snow: {
            p.setPen(QPen(QColor(0x6F, 0xA8, 0xDC), 1.4, Qt::SolidLine, Qt::RoundCap));
            // Three strokes through the centre, 60 degrees apart, make a six-armed flake.
            for (int k = 0; k < 3; ++k) {
                const qreal a = k * M_PI / 3;
                p.drawLine(QPointF(x - std::cos(a) * 3.5, y + 4 - std::sin(a) * 3.5),
                           QPointF(x + std::cos(a) * 3.5, y + 4 + std::sin(a) * 3.5));
            }
            break;
        }
        case Fall::Hail:
            p.setPen(QPen(QColor(0x8A, 0x9C, 0xB0), 1));
            p.setBrush(Qt::white);
            p.drawEllipse(QPointF(x, y + 4), 2.5, 2.5);
            break;
        default:
            break;
        }
    }
    // Comes after the drops so that the bolt lies over them.
    if (look.thunder) {
        QPainterPath bolt;
        bolt.moveTo(33, fallTop - 4);
        bolt.lineTo(26, fallTop + 7);
        bolt.lineTo(31, fallTop + 7);
        bolt.lineTo(27, fallTop + 16);
        bolt.lineTo(37, fallTop + 3);
        bolt.lineTo(32, fallTop + 3);
        bolt.closeSubpath();
        p.setPen(QPen(QColor(0xD8, 0x8A, 0x10), 1));
        p.setBrush(QColor(0xFF, 0xD2, 0x3F));
        p.drawPath(bolt);
    }
    // Drawn last, so the strips cross whatever sun or cloud is behind them.
    if (look.fog || look.dust) {
        const QColor c = look.dust ? QColor(0xC8, 0x9A, 0x5A) : QColor(0x9A, 0xA8, 0xB8);
        p.setPen(QPen(c, 3, Qt::SolidLine, Qt::RoundCap));
        for (int k = 0; k < 3; ++k)
            p.drawLine(QPointF(10 + (k % 2) * 6, 40 + k * 6), QPointF(50 - (k % 2) * 4, 40 + k * 6));
        if (look.dust) {
            p.setPen(Qt::NoPen);
            p.setBrush(c.darker(120));
            for (int k = 0; k < 5; ++k)
                p.drawEllipse(QPointF(12 + k * 9, 36 + (k % 2) * 20), 1.3, 1.3);
        }
    }
    return img;
}

// What each weather code shows: 0 sunny ... 31 severe sandstorm, then 53 haze.
WeatherLook weatherLook(int code) {
    switch (code) {
    case 0: return {Sky::Sun, Fall::None, 0, false, false, false};
    case 1: return {Sky::SunCloud, Fall::None, 0, false, false, false};
    case 2: return {Sky::Overcast, Fall::None, 0, false, false, false};
    case 3: return {Sky::SunCloud, Fall::Rain, 3, false, false, false};
    case 4: return {Sky::Cloud, Fall::Rain, 2, true, false, false};
    case 5: return {Sky::Cloud, Fall::Hail, 3, true, false, false};
    case 6: return {Sky::Cloud, Fall::Sleet, 4, false, false, false};
    case 7: return {Sky::Cloud, Fall::Rain, 2, false, false, false};
    case 8: return {Sky::Cloud, Fall::Rain, 3, false, false, false};
    case 9: return {Sky::Cloud, Fall::Rain, 4, false, false, false};
    case 10: return {Sky::Cloud, Fall::Rain, 5, false, false, false};
    case 11: return {Sky::Overcast, Fall::Rain, 6, false, false, false};
    case 12: return {Sky::Overcast, Fall::Rain, 6, true, false, false};
    case 13: return {Sky::SunCloud, Fall::Snow, 3, false, false, false};
    case 14: return {Sky::Cloud, Fall::Snow, 2, false, false, false};
    case 15: return {Sky::Cloud, Fall::Snow, 3, false, false, false};
    case 16: return {Sky::Cloud, Fall::Snow, 4, false, false, false};
    case 17: return {Sky::Overcast, Fall::Snow, 6, false, false, false};
    case 18: return {Sky::Cloud, Fall::None, 0, false, true, false};
    case 19: return {Sky::Cloud, Fall::Freezing, 3, false, false, false};
    case 20: return {Sky::Sun, Fall::None, 0, false, false, true};
    case 21: return {Sky::Cloud, Fall::Rain, 3, false, false, false};
    case 22: return {Sky::Cloud, Fall::Rain, 4, false, false, false};
    case 23: return {Sky::Overcast, Fall::Rain, 5, false, false, false};
    case 24: return {Sky::Overcast, Fall::Rain, 6, false, false, false};
    case 25: return {Sky::Overcast, Fall::Rain, 6, true, false, false};
    case 26: return {Sky::Cloud, Fall::Snow, 3, false, false, false};
    case 27: return {Sky::Cloud, Fall::Snow, 4, false, false, false};
    case 28: return {Sky::Overcast, Fall::Snow, 5, false, false, false};
    case 29: return {Sky::SunCloud, Fall::None, 0, false, false, true};
    case 30: return {Sky::Sun, Fall::None, 0, false, true, true};
    case 31: return {Sky::Overcast, Fall::None, 0, false, false, true};
    // Catches every code without a case, so a new code shows haze until it gets its own row.
    default: return {Sky::Sun, Fall::None, 0, false, true, false}; // haze
    }
}

// Registers the pictures above.
void addPopupArt(std::vector<Entry>& entries) {
    entries.push_back({"png/637.png", [] { return weatherFrame(); }, "PNG", -1});
    entries.push_back({"png/699.png", [] { return searchBalloon(); }, "PNG", -1});
    // Code 0 becomes 911 and code 31 becomes 942. The lambda must copy `code`, since the stored
    // entry outlives the loop variable.
    for (int code = 0; code < 32; ++code)
        entries.push_back(
            {QStringLiteral("png/%1.png").arg(911 + code), [code] { return weatherPicture(weatherLook(code)); }, "PNG", -1});
    // 53 has no case of its own and reaches the default look.
    entries.push_back({"png/964.png", [] { return weatherPicture(weatherLook(53)); }, "PNG", -1});
}
