#pragma once

// What travels on a remote-desktop connection, without sockets: the text commands and replies,
// the tile record that precedes each image, the screen grid, and a reader that cuts a received
// byte stream into those items. Both the sharer and the viewer use it. Items are ASCII without a
// terminator, so the reader relies on each item's own shape: a "WM_" command ends at its fifth
// ';', a tile record at its sixth, a keyword at its last letter, data at its announced length.
//
// Existing peers on the other end speak these forms byte for byte; nothing here may change them.
// The block codings are in far_coding_blocks.h, the pictures of the tile modes and of mode 14 in
// far_coding_frames.h.

#include "media/far_coding_blocks.h"

#include <QByteArray>
#include <QByteArrayView>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace far {

// Bounds on what a peer may announce, checked before anything is allocated for it.
constexpr int kMaxScreenSide = 16384;
constexpr uint32_t kMaxDataBytes = 64u << 20;
// A bitmap header and the largest colour table an image may carry in front of its pixels.
constexpr uint32_t kMaxImageHeader = 44 + 256 * 4;
// Grids finer than this per side only cost memory: cells would be a few pixels wide.
constexpr int kMaxGridSide = 256;
// A field of a "WM_" command is at most 80 characters.
constexpr int kMaxFieldLength = 80;

constexpr QByteArrayView kRefresh = "REFRESH";
constexpr QByteArrayView kResolution = "RESOLUTION";
constexpr QByteArrayView kDisconnect = "DISCONNECT";
constexpr QByteArrayView kOk = "OK";

// "WM_MM;%d;%d;%d;0;" and the other mouse commands: name such as "WM_LBD", position in pixels of
// the shared screen, the viewer's button-and-key flags.
QByteArray mouseCommand(QByteArrayView name, int x, int y, int flags);
// "WM_KD;%d;1;%d;%d;" when down, "WM_KU;%d;0;%d;%d;" when up.
QByteArray keyCommand(bool down, int virtualKey, int repeat, int flags);
// "WM_COMP;%d;0;0;0;"
QByteArray compressionCommand(int compression);
// "WM_GRID;%d;%d;0;0;"
QByteArray gridCommand(int columns, int rows);
// "%d": the screen width or height, the record count.
QByteArray numberReply(int64_t value);

// The six fields of a tile record, "%d;%d;%d;%ld;%ld;%ld;". In mode 9 column and row carry the
// screen width and height and imageSize the uncompressed screen image; in mode 14 they carry the
// screen size and offset the number of cells.
struct TileRecord {
    int32_t rounds = 1;
    int32_t column = 0;
    int32_t row = 0;
    int32_t offset = 0;
    int32_t imageSize = 0;
    int32_t dataSize = 0;
    bool operator==(const TileRecord&) const = default;
};
QByteArray formatRecord(const TileRecord& record);
// The whole item, exactly six decimal fields each ended by ';'.
std::optional<TileRecord> parseRecord(QByteArrayView text);

// Row length of a device-independent bitmap: rounded up to whole u32 words.
int64_t bitmapStride(int width, int bitsPerPixel);
// The mode-9 record: 1; W; H; 0; 44 + colour table + stride × H; J.
TileRecord jpegRecord(int width, int height, int bitsPerPixel, int32_t jpegLength);
// The mode-14 record: 1; W; H; k; 0; J.
TileRecord cellsRecord(int width, int height, int cells, int32_t dataLength);

// The most image bytes a width × height screen can need: 32 bits a pixel plus a header.
uint64_t maxImageBytes(int width, int height);
// True when nothing in the record is beyond what a receiver may allocate for it: data at most
// 64 MiB, sizes within 1..16384, images at most maxImageBytes of the screen, offsets inside the
// image. screenWidth and screenHeight are the size the viewer was told (tile modes).
bool recordWithinBounds(const TileRecord& record, int compression, int screenWidth, int screenHeight);

// One cell of the grid. Tiles are made column by column; the first is column 0, row 0.
struct Tile {
    int column = 0;
    int row = 0;
    int left = 0;
    int right = 0;
    int top = 0;
    int bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool operator==(const Tile&) const = default;
};
// Cells of width W / columns and height H / rows. A count of 0 or less makes the cell span that
// whole side, and the tiles then run along the one positive side; with neither positive the grid
// is one tile of the whole screen. Counts above the side or kMaxGridSide are taken as that bound.
// Without coverEdges the pixels past columns × cell width or rows × cell height belong to no tile,
// as every peer builds its grid; with it the last column and row reach the screen's edge (a
// sharer may send such cells: a viewer draws a cell at its left and top, at the image's own size).
std::vector<Tile> buildGrid(int width, int height, int columns, int rows, bool coverEdges = false);
// The tile of that column and row, or null.
const Tile* findTile(const std::vector<Tile>& grid, int column, int row);

enum class CommandKind { Refresh, Resolution, Disconnect, Ok, Wm };

// A command as the sharer receives it. For "WM_" commands fields[0] is the name ("WM_MM") and
// fields[1..4] the four values as sent; the other kinds have no fields.
struct Command {
    CommandKind kind = CommandKind::Ok;
    std::array<QByteArray, 5> fields;
    // fields[i] as a decimal integer / as a number with fractions ("nan" and "inf" are numbers too:
    // the caller clamps).
    std::optional<int64_t> integer(int i) const;
    std::optional<double> number(int i) const;
};

// Collects what the socket delivered and hands out whole items. Several items may come in one
// read; an item cut across reads stays buffered until its rest has come.
class ItemReader {
public:
    enum class Status {
        Item,     // an item was taken
        NeedMore, // nothing whole yet: read again
        Malformed // bytes that can never become the item were dropped
    };

    void append(QByteArrayView bytes) { m_buffer.append(bytes.data(), bytes.size()); }
    qsizetype buffered() const { return m_buffer.size(); }
    // What has come and was not taken yet, for a look at how it starts.
    QByteArrayView pending() const { return m_buffer; }
    void clear() { m_buffer.clear(); }

    // Sharer side. Text that starts no known item is dropped up to the next item or to the end,
    // as is a "WM_" command with a field longer than 80 characters or one that has not ended
    // within five such fields.
    Status takeCommand(Command& command);
    // Sharer side, when the exchange waits for the viewer's acknowledgement: its content is not
    // checked, so "OK" is taken when it starts the buffer and otherwise whatever has come, up to
    // 81 bytes (what an existing sharer reads for it).
    Status takeAck();

    // Viewer side, each called when the exchange expects that item.
    // A decimal number. A number has no end mark, so whatever digits have come are the number: the
    // peer sends each in one write and waits for our answer before it sends anything else.
    Status takeNumber(int64_t& value);
    // A tile record: six fields each ended by ';'.
    Status takeRecord(TileRecord& record);
    // Exactly length bytes of data.
    Status takeData(qsizetype length, QByteArray& data);

private:
    QByteArray m_buffer;
};

} // namespace far
