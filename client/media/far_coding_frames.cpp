/*
 * Turns a screen into the records a sharer sends and applies such records on the viewer's side,
 * tile by tile. In the tile modes the encoder keeps each image it sent and sends word differences
 * against it, which the canvas adds to its own copy, so records have to be applied in the order
 * they were made, with none left out. In mode 14 each changed cell is a complete JPEG, and nothing
 * has to be added up. Record data is decoded before a stored image or the picture is touched.
 */
#include "media/far_coding_frames.h"

#include "media/far_coding_bytes.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <cstring>

namespace far {

namespace {

constexpr int kTileHeaderSize = 40;

// The largest a tile's picture can be: a sharer may let the last column and row reach the edge.
QSize tileReach(const Tile& tile, const std::vector<Tile>& grid, int width, int height) {
    // Callers have found the tile in the grid, so back() exists; it is taken to hold the highest
    // column and row. On a screen 1000 wide, a last-column tile from 896 to 960 may be 104 wide
    // instead of 64.
    const bool lastColumn = tile.column == grid.back().column;
    const bool lastRow = tile.row == grid.back().row;
    return {(lastColumn ? width : tile.right) - tile.left, (lastRow ? height : tile.bottom) - tile.top};
}

QImage asRgb32(const QImage& image) {
    return image.format() == QImage::Format_RGB32 || image.format() == QImage::Format_ARGB32
               ? image
               : image.convertToFormat(QImage::Format_RGB32);
}

// Adds the words of delta to the image from offset on, modulo 2^32; a last part of a word counts
// as the low bytes of one.
void addWords(char* image, QByteArrayView delta) {
    qsizetype i = 0;
    for (; i + 4 <= delta.size(); i += 4)
        storeU32(image + i, loadU32(image + i) + loadU32(delta.data() + i));
    uint32_t carry = 0;
    for (; i < delta.size(); ++i) {
        // The carry runs on between the last bytes as it would inside a word: FF 00 plus 01 00
        // gives 00 01. What the final byte carries out is dropped.
        const uint32_t sum = uint8_t(image[i]) + uint8_t(delta[i]) + carry;
        image[i] = char(sum);
        carry = sum >> 8;
    }
}

// Needs two images of equal size and format, which the caller ensures. Rows are compared one by
// one because a tile's rows are not adjacent in the screen's memory.
bool samePixels(const QImage& a, const QImage& b, const Tile& tile) {
    const qsizetype bytes = qsizetype(tile.width()) * 4;
    for (int y = tile.top; y < tile.bottom; ++y)
        if (std::memcmp(a.constScanLine(y) + tile.left * 4, b.constScanLine(y) + tile.left * 4, size_t(bytes)) != 0)
            return false;
    return true;
}

} // namespace

QByteArray encodeJpeg(const QImage& image, int quality) {
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(quality);
    writer.write(image);
    return out;
}

std::optional<QImage> decodeJpeg(QByteArrayView jpeg, int maxWidth, int maxHeight) {
    QByteArray bytes = QByteArray::fromRawData(jpeg.data(), jpeg.size());
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "jpeg");
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > maxWidth || size.height() > maxHeight)
        return std::nullopt;
    QImage image;
    if (!reader.read(&image) || image.size() != size)
        return std::nullopt;
    return image;
}

QByteArray packTileImage(const QImage& screen, const Tile& tile) {
    const QImage source = asRgb32(screen);
    const int w = tile.width(), h = tile.height();
    const qsizetype rowBytes = qsizetype(w) * 4;
    // The zero fill also sets the header fields not written below, compression among them. Rows of
    // 4-byte pixels need no padding, so the image is a whole number of words, which the encoder's
    // word-by-word comparison relies on.
    QByteArray out(kTileHeaderSize + rowBytes * h, '\0');
    char* p = out.data();
    storeU32(p, kTileHeaderSize);
    storeU32(p + 4, uint32_t(w));
    storeU32(p + 8, uint32_t(h));
    p[12] = 1;  // planes
    p[14] = 32; // bits per pixel; compression 0: uncompressed
    storeU32(p + 20, uint32_t(rowBytes * h));
    for (int y = 0; y < h; ++y)
        std::memcpy(p + kTileHeaderSize + rowBytes * (h - 1 - y), source.constScanLine(tile.top + y) + tile.left * 4,
                    size_t(rowBytes));
    return out;
}

std::optional<QImage> unpackTileImage(QByteArrayView image) {
    if (image.size() < kTileHeaderSize)
        return std::nullopt;
    const char* p = image.data();
    const uint32_t headerSize = loadU32(p);
    const auto w = int32_t(loadU32(p + 4)), h = int32_t(loadU32(p + 8));
    // The pixels start after headerSize, which may exceed 40. A negative height, the mark of a
    // top-down bitmap, is refused, and the sides are limited before their product is used or
    // memory is taken.
    if (headerSize < kTileHeaderSize || headerSize > uint32_t(image.size()) || loadU16(p + 14) != 32 ||
        loadU32(p + 16) != 0 || w <= 0 || h <= 0 || w > kMaxScreenSide || h > kMaxScreenSide)
        return std::nullopt;
    const qsizetype rowBytes = qsizetype(w) * 4;
    if (image.size() - qsizetype(headerSize) < rowBytes * h)
        return std::nullopt;
    QImage out(w, h, QImage::Format_RGB32);
    if (out.isNull())
        return std::nullopt;
    for (int y = 0; y < h; ++y)
        std::memcpy(out.scanLine(y), p + headerSize + rowBytes * (h - 1 - y), size_t(rowBytes));
    return out;
}

std::vector<EncodedRecord> TileModeEncoder::refresh(const QImage& screen, const std::vector<Tile>& grid,
                                                    int compression) {
    if (grid != m_grid) {
        m_grid = grid;
        m_sent.assign(grid.size(), QByteArray());
    }
    std::vector<EncodedRecord> records;
    for (size_t i = 0; i < grid.size(); ++i) {
        const Tile& tile = grid[i];
        QByteArray image = packTileImage(screen, tile);
        QByteArray& sent = m_sent[i];
        TileRecord record{1, tile.column, tile.row, 0, int32_t(image.size()), 0};
        QByteArray plain;
        // A packed image is never empty, so a tile not sent yet, whose entry is empty, also takes
        // this branch.
        if (sent.size() != image.size()) {
            plain = image;
        } else {
            // Only the span between the first and the last changed word travels.
            qsizetype first = 0, last = image.size();
            while (first < last && std::memcmp(image.constData() + first, sent.constData() + first, 4) == 0)
                first += 4;
            if (first == last)
                continue;
            // Needs no lower limit, since the word at first differs and stops it. Changed words at
            // offsets 100 and 200 give first 100 and last 204, so 104 bytes travel.
            while (std::memcmp(image.constData() + last - 4, sent.constData() + last - 4, 4) == 0)
                last -= 4;
            plain.resize(last - first);
            // The subtraction wraps and addWords wraps back: from 5 to 3 the difference is
            // 0xFFFFFFFE, and adding that to 5 gives 3.
            for (qsizetype o = first; o < last; o += 4)
                storeU32(plain.data() + (o - first), loadU32(image.constData() + o) - loadU32(sent.constData() + o));
            record.offset = int32_t(first);
        }
        CodedTile coded = encodeTile(compression, plain);
        record.rounds = coded.rounds;
        record.dataSize = int32_t(coded.data.size());
        records.push_back({record, std::move(coded.data)});
        // From here on the viewer is taken to hold this image. Skipped tiles need no update, as
        // their bytes are equal.
        sent = std::move(image);
    }
    return records;
}

// m_grid is declared before m_images, so it is already filled when its size is used; the parameter
// has been moved from by then.
TileModeCanvas::TileModeCanvas(int screenWidth, int screenHeight, std::vector<Tile> grid)
    : m_width(screenWidth), m_height(screenHeight), m_grid(std::move(grid)), m_images(m_grid.size()) {}

bool TileModeCanvas::apply(int compression, const TileRecord& record, QByteArrayView data) {
    const Tile* tile = findTile(m_grid, record.column, record.row);
    if (!tile || !recordWithinBounds(record, compression, m_width, m_height))
        return false;
    const QSize reach = tileReach(*tile, m_grid, m_width, m_height);
    QByteArray& image = m_images[size_t(tile - m_grid.data())];
    // The first record fixes the image's size. Later ones are measured against the image held, not
    // the size they name.
    const qsizetype imageSize = image.isEmpty() ? record.imageSize : image.size();
    if (uint64_t(imageSize) > maxImageBytes(reach.width(), reach.height()) || record.offset > imageSize)
        return false;
    // The limit is the room behind the offset: in an image of 16424 bytes, offset 100 leaves
    // 16324. Decoding goes to a separate buffer, so a malformed block leaves the image as it was.
    const auto decoded = decodeTile(compression, record.rounds, data, uint32_t(imageSize - record.offset));
    if (!decoded)
        return false;
    if (image.isEmpty()) {
        image = QByteArray(imageSize, '\0');
        std::memcpy(image.data() + record.offset, decoded->constData(), size_t(decoded->size()));
    } else {
        addWords(image.data() + record.offset, *decoded);
    }
    return true;
}

void TileModeCanvas::paint(QImage& picture) const {
    QPainter painter(&picture);
    for (size_t i = 0; i < m_grid.size(); ++i) {
        if (m_images[i].isEmpty())
            continue;
        // The bitmap header arrived inside the record data, so it is checked here; a tile whose
        // header does not hold is left out.
        if (const auto image = unpackTileImage(m_images[i]))
            painter.drawImage(m_grid[i].left, m_grid[i].top, *image);
    }
}

bool TileModeCanvas::hasImage(int column, int row) const {
    const Tile* tile = findTile(m_grid, column, row);
    return tile && !m_images[size_t(tile - m_grid.data())].isEmpty();
}

// The grid stays, but each tile counts as having no image. The sharer's encoder must start over
// too, since a difference arriving now would be stored as if it were the image.
void TileModeCanvas::reset() {
    m_images.assign(m_grid.size(), QByteArray());
}

QByteArray packCells(const std::vector<CellImage>& cells) {
    QByteArray out;
    for (const CellImage& cell : cells) {
        appendU16(out, uint16_t(cell.column));
        appendU16(out, uint16_t(cell.row));
        appendU32(out, uint32_t(cell.jpeg.size()));
        out.append(cell.jpeg);
    }
    return out;
}

std::optional<std::vector<CellImage>> unpackCells(QByteArrayView data, int count) {
    // Each cell takes at least 8 bytes, so 20 bytes can hold two at most. This bounds the reserve
    // below.
    if (count < 0 || count > data.size() / 8)
        return std::nullopt;
    std::vector<CellImage> cells;
    cells.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        if (data.size() < 8)
            return std::nullopt;
        const uint32_t length = loadU32(data.data() + 4);
        if (uint64_t(data.size() - 8) < length)
            return std::nullopt;
        cells.push_back({loadU16(data.data()), loadU16(data.data() + 2), data.sliced(8, length).toByteArray()});
        data = data.sliced(8 + qsizetype(length));
    }
    if (!data.isEmpty())
        return std::nullopt;
    return cells;
}

EncodedRecord CellFrameEncoder::refresh(const QImage& screen, const std::vector<Tile>& grid) {
    const QImage current = asRgb32(screen);
    // On the first call the previous image is null and differs in size. Comparing bytes needs
    // equal formats as well, so a change of format also sends every cell.
    const bool whole = m_previous.size() != current.size() || m_previous.format() != current.format();
    std::vector<CellImage> cells;
    for (const Tile& tile : grid) {
        if (!whole && samePixels(current, m_previous, tile))
            continue;
        cells.push_back({tile.column, tile.row,
                         encodeJpeg(current.copy(tile.left, tile.top, tile.width(), tile.height()), m_quality)});
    }
    // Kept shared rather than copied (a whole screen every refresh): a caller that draws into its
    // screen image next gets a copy of its own then, and what we compare with stays as it was.
    m_previous = current;
    QByteArray data = packCells(cells);
    // Braces evaluate left to right, so the size is read before data is moved away. An unchanged
    // screen gives a record with 0 cells rather than no record.
    return {cellsRecord(current.width(), current.height(), int(cells.size()), int32_t(data.size())), std::move(data)};
}

bool paintCells(QImage& picture, const std::vector<Tile>& grid, const TileRecord& record, QByteArrayView data,
                QRegion* painted) {
    // In mode 14 the record's offset field carries the number of cells.
    const auto cells = unpackCells(data, record.offset);
    if (!cells)
        return false;
    // All cells are decoded before the first is drawn, so one bad cell leaves the picture
    // untouched. The pointers lead into grid, which outlives this list.
    std::vector<std::pair<const Tile*, QImage>> decoded;
    decoded.reserve(cells->size());
    for (const CellImage& cell : *cells) {
        const Tile* tile = findTile(grid, cell.column, cell.row);
        if (!tile)
            return false;
        const QSize reach = tileReach(*tile, grid, picture.width(), picture.height());
        auto image = decodeJpeg(cell.jpeg, reach.width(), reach.height());
        if (!image)
            return false;
        decoded.emplace_back(tile, std::move(*image));
    }
    QPainter painter(&picture);
    for (const auto& [tile, image] : decoded) {
        painter.drawImage(tile->left, tile->top, image);
        if (painted)
            *painted += QRect(tile->left, tile->top, image.width(), image.height()) & picture.rect();
    }
    return true;
}

} // namespace far
