/*
 * Paints a test picture from the size and frame number alone, keeping no state between calls. The
 * bars fill the whole image first, then the number's box is painted over them.
 */
#include "outside/tarnwick/synthetic_bars.h"

#include <QPainter>
#include <QString>
#include <algorithm>

namespace tarnwick {

namespace {

// Digits 0-9 on a 3 × 5 grid, one row of three bits per line, top line first.
constexpr unsigned char kDigitRows[10][5] = {
    {7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 7, 1, 7}, {5, 5, 7, 1, 1},
    {7, 4, 7, 1, 7}, {7, 4, 7, 5, 7}, {7, 1, 1, 1, 1}, {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7},
};

void DrawNumber(QPainter& painter, int x, int y, int cell, const QString& digits) {
    for (int d = 0; d < digits.size(); ++d) {
        // Must be a decimal digit, since it indexes kDigitRows. Each digit advances four cells,
        // three for its shape and one as a gap.
        const int digit = digits.at(d).digitValue();
        for (int row = 0; row < 5; ++row)
            for (int col = 0; col < 3; ++col)
                if (kDigitRows[digit][row] & (4 >> col))
                    painter.fillRect(x + (d * 4 + col) * cell, y + row * cell, cell, cell, Qt::white);
    }
}

} // namespace

QImage SyntheticBars(int width, int height, long frameNumber) {
    QImage image(std::max(width, 1), std::max(height, 1), QImage::Format_RGB32);
    const int w = image.width();
    const int bars = int(kBarColours.size());
    // At width 640 the step is 4 pixels, so frame 10 shifts by 40 and frame 160 is back at 0.
    const int shift = int((frameNumber * std::max(1, w / 160)) % w);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x)
            line[x] = kBarColours[size_t(((x + shift) % w) * bars / w)];
    }

    const QString digits = QString::number(frameNumber < 0 ? 0 : frameNumber);
    // At height 480 a cell is 10 pixels and the margin 20, so frame 42 gets a box 110 wide and 90
    // high with its top at 370.
    const int cell = std::max(1, image.height() / 48);
    const int margin = cell * 2;
    const int boxWidth = (int(digits.size()) * 4 - 1) * cell + 2 * margin;
    const int boxHeight = 5 * cell + 2 * margin;
    QPainter painter(&image);
    const int top = image.height() - boxHeight - margin;
    painter.fillRect(margin, top, boxWidth, boxHeight, Qt::black);
    DrawNumber(painter, 2 * margin, top + margin, cell, digits);
    return image;
}

} // namespace tarnwick
