// The web views' waiting picture (543): a ring of dots going round on the placeholder page's
// light blue, 39 x 39, one frame per step of the ring.
QImage pageWaitFrame(int step) {
    const QColor page(0xED, 0xF8, 0xFE);
    const QColor dot(0x3A, 0x8E, 0xD8);
    QImage img(39, 39, QImage::Format_RGB32);
    img.fill(page);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 8; ++i) {
        const double angle = i * M_PI / 4 - M_PI / 2;
        const int age = (step - i + 8) % 8; // 0: the head of the trail
        const double strength = age < 4 ? 1.0 - age * 0.22 : 0.2;
        p.setBrush(QColor::fromRgbF(page.redF() + (dot.redF() - page.redF()) * strength,
                                    page.greenF() + (dot.greenF() - page.greenF()) * strength,
                                    page.blueF() + (dot.blueF() - page.blueF()) * strength));
        const double r = age == 0 ? 3.6 : 3.0;
        p.drawEllipse(QPointF(19.5 + 13 * std::cos(angle), 19.5 + 13 * std::sin(angle)), r, r);
    }
    return img;
}

bool writePortalArt(const QDir& res) {
    std::vector<QImage> frames;
    for (int step = 0; step < 8; ++step)
        frames.push_back(pageWaitFrame(step));
    QDir().mkpath(res.filePath(QStringLiteral("gif")));
    if (!writeAnimatedGif(res.filePath(QStringLiteral("gif/543.gif")), frames, 10))
        return false;
    std::printf("gif/543.gif\n");
    return true;
}
