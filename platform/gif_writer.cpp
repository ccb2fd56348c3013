/*
 * Turns an image into a colour table with one index byte per pixel, then writes that as a
 * single-frame GIF whose bytes giflib hands to a QIODevice through a callback. The table is
 * settled before any pixel is mapped, because the choice between exact colours and the cube
 * depends on the whole picture. The writer then pads the table and emits screen descriptor,
 * optional transparency block, image descriptor and rows in that order. After a failed step the
 * later ones are skipped, but the colour map and the giflib handle are still released.
 */
#include "platform/gif_writer.h"

#include <QHash>
#include <QIODevice>
#include <gif_lib.h>
#include <vector>

namespace platform {

namespace {

int writeToDevice(GifFileType* gif, const GifByteType* data, int length) {
    auto* device = static_cast<QIODevice*>(gif->UserData);
    return int(device->write(reinterpret_cast<const char*>(data), length));
}

// Exact colours when the picture has few, else a fixed 6x7x6 cube; the last used entry is the
// transparent one where any pixel is less than half opaque.
struct Indexed {
    std::vector<QRgb> table;
    std::vector<uint8_t> pixels;
    int transparent = -1;
};

Indexed reduceColours(const QImage& source) {
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    const int w = image.width(), h = image.height();
    Indexed out;
    out.pixels.resize(size_t(w) * size_t(h));
    bool anyTransparent = false;
    QHash<QRgb, int> exact;
    // Counting stops past 256 colours: then the picture takes the cube whatever it holds.
    for (int y = 0; y < h; ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            // Entries are numbered in order of first appearance. Alpha is forced to opaque in the
            // key, so pixels differing only in alpha share an entry. The test lets a 257th colour
            // in, which is what marks the picture as having too many.
            if (qAlpha(row[x]) < 128)
                anyTransparent = true;
            else if (exact.size() <= 256 && !exact.contains(row[x] | 0xFF000000u))
                exact.insert(row[x] | 0xFF000000u, int(exact.size()));
        }
    }
    // The transparent colour needs an entry of its own, so 256 exact colours fit only when no
    // pixel is transparent. The cube's 252 entries leave room for it.
    const bool useExact = exact.size() + (anyTransparent ? 1 : 0) <= 256;
    if (useExact) {
        out.table.resize(size_t(exact.size()));
        for (auto it = exact.cbegin(); it != exact.cend(); ++it)
            out.table[size_t(it.value())] = it.key();
    } else {
        for (int r = 0; r < 6; ++r)
            for (int g = 0; g < 7; ++g)
                for (int b = 0; b < 6; ++b)
                    out.table.push_back(qRgb(r * 51, g * 255 / 6, b * 51));
    }
    for (int y = 0; y < h; ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            const QRgb c = row[x];
            int index;
            if (qAlpha(c) < 128) {
                if (out.transparent < 0) {
                    out.transparent = int(out.table.size());
                    out.table.push_back(qRgb(0, 0, 0));
                }
                index = out.transparent;
            } else if (useExact) {
                index = exact.value(c | 0xFF000000u);
            } else {
                // Rounds each channel to its nearest cube level, then follows the order in which
                // the table was filled. For example (255, 128, 0) gives r 5, g 3, b 0, so index (5
                // * 7 + 3) * 6 + 0 = 228, which holds (255, 127, 0).
                const int r = (qRed(c) * 5 + 127) / 255, g = (qGreen(c) * 6 + 127) / 255,
                          b = (qBlue(c) * 5 + 127) / 255;
                index = (r * 7 + g) * 6 + b;
            }
            out.pixels[size_t(y) * size_t(w) + size_t(x)] = uint8_t(index);
        }
    }
    return out;
}

} // namespace

bool writeGif(const QImage& image, QIODevice* device) {
    if (image.isNull() || !device || !device->isWritable() || image.width() > 0xFFFF || image.height() > 0xFFFF)
        return false;
    Indexed indexed = reduceColours(image);
    const int width = image.width(), height = image.height();

    // giflib wants a power-of-two table; the unused tail stays black.
    int bits = 1;
    // Five colours give bits 3 and a table of 8; a single colour still gets two entries.
    while ((size_t(1) << bits) < indexed.table.size())
        ++bits;
    std::vector<GifColorType> colours(size_t(1) << bits, GifColorType{0, 0, 0});
    for (size_t i = 0; i < indexed.table.size(); ++i)
        colours[i] = GifColorType{GifByteType(qRed(indexed.table[i])), GifByteType(qGreen(indexed.table[i])),
                                  GifByteType(qBlue(indexed.table[i]))};
    const int transparent = indexed.transparent;

    int error = 0;
    GifFileType* gif = EGifOpen(device, writeToDevice, &error);
    if (!gif)
        return false;
    ColorMapObject* map = GifMakeMapObject(int(colours.size()), colours.data());
    bool ok = map != nullptr;
    // Transparency needs the GIF89a header, so the version is chosen before the screen descriptor
    // writes it.
    EGifSetGifVersion(gif, transparent >= 0);
    ok = ok && EGifPutScreenDesc(gif, width, height, bits, 0, map) == GIF_OK;
    if (ok && transparent >= 0) {
        GraphicsControlBlock control{};
        control.DisposalMode = DISPOSAL_UNSPECIFIED;
        control.TransparentColor = transparent;
        GifByteType extension[4];
        const size_t length = EGifGCBToExtension(&control, extension);
        ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(length), extension) == GIF_OK;
    }
    ok = ok && EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr) == GIF_OK;
    for (int y = 0; ok && y < height; ++y)
        ok = EGifPutLine(gif, indexed.pixels.data() + size_t(y) * size_t(width), width) == GIF_OK;
    GifFreeMapObject(map);
    // Closing writes the trailer and frees the handle, so a failure here also means an incomplete
    // file.
    if (EGifCloseFile(gif, &error) != GIF_OK)
        ok = false;
    return ok;
}

} // namespace platform
