/*
 * Writes small images with platform::writeGif into a memory buffer and reads them back through
 * Qt's own GIF reader, so an independent decoder judges the result. The tests cover colours that
 * must survive exactly, reduction to a palette, and input or output that cannot be used.
 */
#include "platform/gif_writer.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <gtest/gtest.h>

namespace {

QImage readBack(const QByteArray& bytes) {
    QBuffer buffer;
    // setData does nothing on a buffer that is already open, so it has to come before open.
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "gif");
    return reader.read();
}

} // namespace

TEST(GifWriter, FewColoursSurviveExactlyAndTransparencyIsKept) {
    QImage image(8, 6, QImage::Format_ARGB32);
    image.fill(qRgb(200, 30, 40));
    for (int x = 0; x < 8; ++x)
        image.setPixel(x, 0, qRgb(10, 120, 250));
    // Background, top row and this transparent pixel need three palette entries, far below the 256
    // a GIF palette holds.
    image.setPixel(3, 3, qRgba(0, 0, 0, 0));

    QBuffer out;
    out.open(QIODevice::WriteOnly);
    ASSERT_TRUE(platform::writeGif(image, &out));
    EXPECT_TRUE(out.data().startsWith("GIF89a")) << "transparency needs the 89a form";

    const QImage back = readBack(out.data()).convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(back.size(), image.size());
    EXPECT_EQ(back.pixel(5, 0), qRgb(10, 120, 250));
    EXPECT_EQ(back.pixel(5, 4), qRgb(200, 30, 40));
    EXPECT_EQ(qAlpha(back.pixel(3, 3)), 0);
}

TEST(GifWriter, ManyColoursAreReducedToNearOnes) {
    QImage image(64, 64, QImage::Format_RGB32);
    // Red and green alone tell every x and y apart, which gives 64 * 64 = 4096 colours.
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            image.setPixel(x, y, qRgb(x * 4, y * 4, (x + y) * 2));
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    ASSERT_TRUE(platform::writeGif(image, &out));
    const QImage back = readBack(out.data()).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(back.size(), image.size());
    // Reduced to 256 colours, each pixel stays near its original.
    const QRgb a = image.pixel(40, 20), b = back.pixel(40, 20);
    // The original here is 160, 80, 120; the differences of the three channels are added up before
    // the comparison.
    EXPECT_LE(std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b)), 75);
}

TEST(GifWriter, NothingToWriteOrNowhereToWriteFails) {
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    EXPECT_FALSE(platform::writeGif(QImage(), &out));
    EXPECT_FALSE(platform::writeGif(QImage(4, 4, QImage::Format_RGB32), nullptr));
    QBuffer closed;
    EXPECT_FALSE(platform::writeGif(QImage(4, 4, QImage::Format_RGB32), &closed));
}
