#pragma once

// What the remote-assistance tests share: a fake screen a JPEG keeps recognisable.

#include <QImage>
#include <cstdint>
#include <cstdlib>

namespace testsupport {

// Four quadrants of plain colours: red, green below it, blue, white below that.
inline QImage quadrantScreen(QSize size) {
    QImage image(size, QImage::Format_RGB32);
    const int midX = size.width() / 2, midY = size.height() / 2;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y,
                           x < midX ? (y < midY ? 0xFFFF0000 : 0xFF00FF00) : (y < midY ? 0xFF0000FF : 0xFFFFFFFF));
    return image;
}

// True when image has the size and, near each quadrant's middle, the colours of quadrantScreen.
inline bool looksLikeQuadrantScreen(const QImage& image, QSize size) {
    if (image.size() != size)
        return false;
    auto near = [](QRgb a, QRgb b) {
        return std::abs(qRed(a) - qRed(b)) < 40 && std::abs(qGreen(a) - qGreen(b)) < 40 &&
               std::abs(qBlue(a) - qBlue(b)) < 40;
    };
    const QImage reference = quadrantScreen(size);
    const int w = size.width(), h = size.height();
    for (QPoint p :
         {QPoint(w / 5, h / 5), QPoint(w / 5, h * 4 / 5), QPoint(w * 4 / 5, h / 5), QPoint(w * 4 / 5, h * 4 / 5)})
        if (!near(image.pixel(p), reference.pixel(p)))
            return false;
    return true;
}

} // namespace testsupport
