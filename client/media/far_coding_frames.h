#pragma once

// Pictures on a remote-desktop connection: the JPEG of mode 9, the tile images of the tile modes
// (0 and 10-13) with the sharer's record of what each viewer already holds, and the changed cells
// of mode 14. Plain data in and out: no socket, no window; fit for a session's own thread.

#include "media/far_coding.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QImage>
#include <QRegion>
#include <optional>
#include <vector>

namespace far {

// A record and the data that follows it.
struct EncodedRecord {
    TileRecord record;
    QByteArray data;
};

// JPEG at the encoder's default quality (-1) or the one given.
QByteArray encodeJpeg(const QImage& image, int quality = -1);
// Nothing for bytes that are no JPEG or a picture wider or taller than allowed; the size is read
// from the header before any pixel memory is taken.
std::optional<QImage> decodeJpeg(QByteArrayView jpeg, int maxWidth = kMaxScreenSide, int maxHeight = kMaxScreenSide);

// A tile's image as a packed device-independent bitmap: a 40-byte bitmap information header,
// then the 32-bit pixel rows bottom-up (no colour table at 32 bits).
QByteArray packTileImage(const QImage& screen, const Tile& tile);
// Nothing for a header that is not a 32-bit uncompressed bitmap whose rows fit in the bytes.
std::optional<QImage> unpackTileImage(QByteArrayView image);

// The sharer's side of the tile modes for one session.
class TileModeEncoder {
public:
    // The records of one refresh: every tile whose pixels changed since the last refresh (all of
    // them the first time). A tile's first record carries its whole image; later ones carry the
    // 32-bit differences from the image sent before, trimmed to the words that changed (the
    // record's offset says where they start). An unchanged screen gives no record at all.
    std::vector<EncodedRecord> refresh(const QImage& screen, const std::vector<Tile>& grid, int compression);
    // The next refresh sends whole images again (a new viewer, a new grid).
    void reset() {
        m_sent.clear();
        m_grid.clear();
    }

private:
    std::vector<QByteArray> m_sent; // by tile index; empty until the tile was sent
    std::vector<Tile> m_grid;
};

// The viewer's side of the tile modes: the tile images it holds.
class TileModeCanvas {
public:
    TileModeCanvas(int screenWidth, int screenHeight, std::vector<Tile> grid);

    // Applies one record's data: a tile without an image takes the decoded bytes at the offset of
    // a zeroed image of the record's size; a tile with one adds them word by word. False, with
    // nothing changed, when the record must be dropped: not a tile of the grid, an image larger
    // than the tile could need, a malformed block, or bytes reaching past the tile's image.
    bool apply(int compression, const TileRecord& record, QByteArrayView data);
    // Draws every tile that has an image at its left and top, at the image's own size.
    void paint(QImage& picture) const;
    bool hasImage(int column, int row) const;
    void reset();

private:
    int m_width;
    int m_height;
    std::vector<Tile> m_grid;
    std::vector<QByteArray> m_images; // by tile index
};

// Mode 14: the record "1;W;H;k;0;J;" whose data is k × (u16 column, u16 row, u32 length, JPEG),
// little-endian, for the cells that changed.
struct CellImage {
    int column = 0;
    int row = 0;
    QByteArray jpeg;
};
QByteArray packCells(const std::vector<CellImage>& cells);
// Exactly count cells filling the data; nothing otherwise.
std::optional<std::vector<CellImage>> unpackCells(QByteArrayView data, int count);

class CellFrameEncoder {
public:
    explicit CellFrameEncoder(int quality = -1) : m_quality(quality) {}
    // One refresh: the cells of the grid whose pixels changed since the last call (all of them
    // the first time, or when the screen's size changed).
    EncodedRecord refresh(const QImage& screen, const std::vector<Tile>& grid);
    void reset() { m_previous = QImage(); }

private:
    int m_quality;
    QImage m_previous;
};

// Draws a mode-14 record's cells into the picture at their tiles' left and top, and adds what
// they cover to painted when given. False, with nothing drawn, when the data does not hold the
// record's k cells exactly, a cell is not in the grid, or a JPEG cannot be read or is larger than
// its tile could be.
bool paintCells(QImage& picture, const std::vector<Tile>& grid, const TileRecord& record, QByteArrayView data,
                QRegion* painted = nullptr);

} // namespace far
