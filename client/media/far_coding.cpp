/*
 * Turns commands, numbers and tile records into bytes and cuts a received stream back into them.
 * The writers share one join of ';'-ended fields, and the readers find an item's end by counting
 * those marks. ItemReader holds the only state, a buffer whose front is always the next item, so
 * its take methods must be called in the order the exchange sends things. A parsed record is only
 * well formed: its sizes are judged separately by recordWithinBounds, before memory is spent on
 * them.
 */
#include "media/far_coding.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace far {

namespace {

// Longest "WM_" command: five fields of at most 80 characters, each with its ';'.
constexpr qsizetype kMaxCommandLength = 5 * (kMaxFieldLength + 1);
// Longest tile record: six signed 32-bit numbers, each with its ';'.
constexpr qsizetype kMaxRecordLength = 6 * 12;

// The last field gets its ';' too, since takeCommand waits for the fifth mark and takeRecord for
// the sixth.
QByteArray join(std::initializer_list<QByteArray> fields) {
    QByteArray out;
    for (const QByteArray& f : fields) {
        out += f;
        out += ';';
    }
    return out;
}

QByteArray num(int64_t v) {
    return QByteArray::number(qlonglong(v));
}

// A whole decimal number: an optional '-', then 1-19 digits, nothing else.
std::optional<int64_t> parseDecimal(QByteArrayView text) {
    const bool negative = text.startsWith('-');
    if (negative)
        text = text.sliced(1);
    // Eighteen nines stay below the int64_t maximum of about 9.22e18, so neither the loop nor the
    // negation can overflow.
    if (text.isEmpty() || text.size() > 18)
        return std::nullopt;
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return negative ? -value : value;
}

bool isInt32(int64_t v) {
    return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
}

// With both sides at most 16384, the largest 32-bit image is 16384 × 16384 × 4 bytes, 1 GiB, so
// its size still fits the record's int32_t fields.
bool sideWithinBounds(int64_t side) {
    return side >= 1 && side <= kMaxScreenSide;
}

// True when the buffer could still grow into word.
bool isProperPrefixOf(const QByteArray& buffer, QByteArrayView word) {
    return buffer.size() < word.size() && word.startsWith(buffer);
}

} // namespace

QByteArray mouseCommand(QByteArrayView name, int x, int y, int flags) {
    // The closing "0" pads the command to the five fields every "WM_" command must have.
    return join({name.toByteArray(), num(x), num(y), num(flags), "0"});
}

QByteArray keyCommand(bool down, int virtualKey, int repeat, int flags) {
    // Key 65 pressed once with flags 0 gives "WM_KD;65;1;1;0;".
    return join({down ? "WM_KD" : "WM_KU", num(virtualKey), down ? "1" : "0", num(repeat), num(flags)});
}

QByteArray compressionCommand(int compression) {
    return join({"WM_COMP", num(compression), "0", "0", "0"});
}

QByteArray gridCommand(int columns, int rows) {
    return join({"WM_GRID", num(columns), num(rows), "0", "0"});
}

QByteArray numberReply(int64_t value) {
    return num(value);
}

QByteArray formatRecord(const TileRecord& r) {
    return join({num(r.rounds), num(r.column), num(r.row), num(r.offset), num(r.imageSize), num(r.dataSize)});
}

std::optional<TileRecord> parseRecord(QByteArrayView text) {
    std::array<int32_t, 6> v{};
    for (int i = 0; i < 6; ++i) {
        const qsizetype end = text.indexOf(';');
        if (end < 0)
            return std::nullopt;
        const auto value = parseDecimal(text.first(end));
        if (!value || !isInt32(*value))
            return std::nullopt;
        v[i] = int32_t(*value);
        text = text.sliced(end + 1);
    }
    // Anything after the sixth ';' refuses the whole text.
    if (!text.isEmpty())
        return std::nullopt;
    return TileRecord{v[0], v[1], v[2], v[3], v[4], v[5]};
}

int64_t bitmapStride(int width, int bitsPerPixel) {
    // Five pixels of 24 bits are 120 bits: (120 + 31) / 32 = 4 words, so a row takes 16 bytes, not
    // 15. The 64-bit product keeps wide rows from overflowing.
    return (int64_t(width) * bitsPerPixel + 31) / 32 * 4;
}

TileRecord jpegRecord(int width, int height, int bitsPerPixel, int32_t jpegLength) {
    // Below 16 bits a pixel the image has a colour table of four bytes an entry: 8 bits give 256 ×
    // 4 = 1024 bytes, 24 bits give none.
    const int64_t colourTable = bitsPerPixel < 16 ? (int64_t(1) << bitsPerPixel) * 4 : 0;
    const int64_t size = 44 + colourTable + bitmapStride(width, bitsPerPixel) * height;
    return {1, width, height, 0, int32_t(size), jpegLength};
}

TileRecord cellsRecord(int width, int height, int cells, int32_t dataLength) {
    return {1, width, height, cells, 0, dataLength};
}

uint64_t maxImageBytes(int width, int height) {
    if (width <= 0 || height <= 0)
        return kMaxImageHeader;
    return uint64_t(width) * uint64_t(height) * 4 + kMaxImageHeader;
}

bool recordWithinBounds(const TileRecord& r, int compression, int screenWidth, int screenHeight) {
    // The sign is tested first, because a negative size cast to unsigned would become a huge
    // number.
    if (r.dataSize < 0 || uint32_t(r.dataSize) > kMaxDataBytes)
        return false;
    // Here column and row are the picture's own size, so the image limit comes from them and not
    // from the screen arguments.
    if (compression == kCompressJpeg)
        return sideWithinBounds(r.column) && sideWithinBounds(r.row) && r.imageSize >= 0 &&
               uint64_t(r.imageSize) <= maxImageBytes(r.column, r.row);
    // Each announced cell needs at least eight bytes of data behind it: 80 bytes allow at most 10
    // cells.
    if (compression == kCompressCells)
        return sideWithinBounds(r.column) && sideWithinBounds(r.row) && r.offset >= 0 && r.offset <= r.dataSize / 8;
    if (!isTileMode(compression) || !sideWithinBounds(screenWidth) || !sideWithinBounds(screenHeight))
        return false;
    if (compression == kCompressHuffmanRounds && (r.rounds < 0 || r.rounds > kMaxHuffmanRounds))
        return false;
    // Column and row have no upper limit here; findTile returns null for a place outside the grid.
    return r.column >= 0 && r.row >= 0 && r.imageSize >= 0 &&
           uint64_t(r.imageSize) <= maxImageBytes(screenWidth, screenHeight) && r.offset >= 0 &&
           r.offset <= r.imageSize;
}

std::vector<Tile> buildGrid(int width, int height, int columns, int rows, bool coverEdges) {
    std::vector<Tile> grid;
    if (width <= 0 || height <= 0)
        return grid;
    // No more columns than pixels keeps a cell at least one pixel wide. A count of 0 or less
    // passes through unchanged and is handled below.
    columns = std::min({columns, width, kMaxGridSide});
    rows = std::min({rows, height, kMaxGridSide});
    const int cellWidth = columns > 0 ? width / columns : width;
    const int cellHeight = rows > 0 ? height / rows : height;
    // A side of 0 or less is one cell of that side: even with neither side positive the grid has
    // a tile, since a refresh starts from the first one.
    const int across = std::max(columns, 1);
    const int down = std::max(rows, 1);
    grid.reserve(size_t(across) * size_t(down));
    for (int c = 0; c < across; ++c) {
        for (int r = 0; r < down; ++r) {
            Tile t{c, r, c * cellWidth, (c + 1) * cellWidth, r * cellHeight, (r + 1) * cellHeight};
            // A width of 100 in 3 columns gives cells of 33 that end at 99; only with coverEdges
            // does the last one reach 100.
            if (coverEdges && c == across - 1)
                t.right = width;
            if (coverEdges && r == down - 1)
                t.bottom = height;
            grid.push_back(t);
        }
    }
    return grid;
}

const Tile* findTile(const std::vector<Tile>& grid, int column, int row) {
    // Tiles are stored column by column, every column with the same number of rows.
    if (grid.empty() || column < 0 || row < 0)
        return nullptr;
    // The last tile is in the bottom row, so its row number plus one is the number of rows.
    const int rows = grid.back().row + 1;
    const size_t index = size_t(column) * size_t(rows) + size_t(row);
    // The row needs its own test: with 3 rows, column 0, row 3 would give index 3, which is the
    // tile at column 1, row 0.
    if (row >= rows || index >= grid.size())
        return nullptr;
    return &grid[index];
}

std::optional<int64_t> Command::integer(int i) const {
    if (i < 0 || i >= int(fields.size()))
        return std::nullopt;
    return parseDecimal(fields[size_t(i)]);
}

std::optional<double> Command::number(int i) const {
    if (i < 0 || i >= int(fields.size()))
        return std::nullopt;
    bool ok = false;
    const double v = fields[size_t(i)].toDouble(&ok);
    if (!ok)
        return std::nullopt;
    return v;
}

ItemReader::Status ItemReader::takeCommand(Command& command) {
    if (m_buffer.isEmpty())
        return Status::NeedMore;
    struct Keyword {
        QByteArrayView text;
        CommandKind kind;
    };
    static constexpr Keyword kKeywords[] = {{kRefresh, CommandKind::Refresh},
                                            {kResolution, CommandKind::Resolution},
                                            {kDisconnect, CommandKind::Disconnect},
                                            {kOk, CommandKind::Ok}};
    // No keyword begins another one, so the order of the table does not matter.
    for (const Keyword& k : kKeywords) {
        if (m_buffer.startsWith(k.text)) {
            m_buffer.remove(0, k.text.size());
            command = Command{k.kind, {}};
            return Status::Item;
        }
    }
    if (m_buffer.startsWith("WM_")) {
        std::array<QByteArray, 5> fields;
        qsizetype start = 0;
        bool tooLong = false;
        for (auto& field : fields) {
            const qsizetype end = m_buffer.indexOf(';', start);
            if (end < 0) {
                // More bytes can help only while the open field is within 80 characters and the
                // whole within 405. Past that the buffer is emptied, so a peer that never sends
                // ';' cannot make it grow without end.
                if (m_buffer.size() - start <= kMaxFieldLength && m_buffer.size() <= kMaxCommandLength)
                    return Status::NeedMore;
                m_buffer.clear();
                return Status::Malformed;
            }
            tooLong = tooLong || end - start > kMaxFieldLength;
            field = m_buffer.mid(start, end - start);
            start = end + 1;
        }
        // An overlong field is refused only after all five are found, so the whole command goes
        // and the next item starts the buffer.
        m_buffer.remove(0, start);
        if (tooLong)
            return Status::Malformed;
        command = Command{CommandKind::Wm, std::move(fields)};
        return Status::Item;
    }
    // "RES" may still become "RESOLUTION", so it has to stay buffered and not be dropped as
    // unknown text.
    for (QByteArrayView word : {kRefresh, kResolution, kDisconnect, kOk, QByteArrayView("WM_")})
        if (isProperPrefixOf(m_buffer, word))
            return Status::NeedMore;
    // A keyword right after the text is a command of its own: only the text goes.
    qsizetype next = m_buffer.size();
    for (QByteArrayView word : {kRefresh, kResolution, kDisconnect, kOk, QByteArrayView("WM_")}) {
        // The search starts at 1 because a match at 0 was handled above. "abOK" loses "ab", and
        // the next call takes "OK".
        const qsizetype at = m_buffer.indexOf(word, 1);
        if (at > 0)
            next = std::min(next, at);
    }
    m_buffer.remove(0, next);
    return Status::Malformed;
}

ItemReader::Status ItemReader::takeAck() {
    // A lone "O" may be half of "OK"; taking it now would leave the "K" in front of the next item.
    if (m_buffer.isEmpty() || m_buffer == "O")
        return Status::NeedMore;
    m_buffer.remove(0, m_buffer.startsWith(kOk) ? kOk.size() : std::min<qsizetype>(m_buffer.size(), 81));
    return Status::Item;
}

ItemReader::Status ItemReader::takeNumber(int64_t& value) {
    if (m_buffer.isEmpty() || m_buffer == "-")
        return Status::NeedMore;
    qsizetype end = m_buffer.startsWith('-') ? 1 : 0;
    while (end < m_buffer.size() && m_buffer[end] >= '0' && m_buffer[end] <= '9')
        ++end;
    // Text without digits gives an empty view, which parseDecimal refuses, so the buffer is
    // emptied and value keeps what it had.
    const auto parsed = parseDecimal(QByteArrayView(m_buffer).first(end));
    if (!parsed || !isInt32(*parsed)) {
        m_buffer.clear();
        return Status::Malformed;
    }
    m_buffer.remove(0, end);
    value = *parsed;
    return Status::Item;
}

ItemReader::Status ItemReader::takeRecord(TileRecord& record) {
    qsizetype end = -1;
    for (int i = 0; i < 6; ++i) {
        end = m_buffer.indexOf(';', end + 1);
        if (end < 0) {
            // Six fields of up to 12 characters, as in "-2147483648;", make 72, so that many bytes
            // without a sixth ';' are no record that formatRecord writes.
            if (m_buffer.size() < kMaxRecordLength)
                return Status::NeedMore;
            m_buffer.clear();
            return Status::Malformed;
        }
    }
    const auto parsed = parseRecord(QByteArrayView(m_buffer).first(end + 1));
    // The bytes go even when parsing failed, so a bad record is not read again and what follows it
    // stays.
    m_buffer.remove(0, end + 1);
    if (!parsed)
        return Status::Malformed;
    record = *parsed;
    return Status::Item;
}

ItemReader::Status ItemReader::takeData(qsizetype length, QByteArray& data) {
    if (length < 0)
        return Status::Malformed;
    // Nothing is taken until all of it has come. A length of 0 succeeds at once with empty data.
    if (m_buffer.size() < length)
        return Status::NeedMore;
    data = m_buffer.first(length);
    m_buffer.remove(0, length);
    return Status::Item;
}

} // namespace far
