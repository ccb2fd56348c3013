/*
 * Pins down the wire format and the limits of a screen-sharing codec: how bytes are packed into
 * run-length and Huffman blocks, how commands and records read as text, and how a screen is cut
 * into tiles or cells. Small byte strings are checked against hand-made blocks first, then whole
 * pictures go from a sharer's encoder through records to a viewer's canvas. Sharer and viewer each
 * remember the previous picture, so refreshes must be applied in the order they were made.
 * Malformed input has to be refused before it changes what the viewer shows.
 */
#include "media/far_coding.h"
#include "media/far_coding_frames.h"

#include <QPainter>
#include <QRandomGenerator>
#include <gtest/gtest.h>

using namespace far;

namespace {

// QByteArray::fromHex skips characters that are not hex digits, so the literals below use spaces
// to set the fields of a block apart.
QByteArray hex(const char* text) {
    return QByteArray::fromHex(text);
}

QByteArray repeated(char byte, int count) {
    return QByteArray(count, byte);
}

// A fixed seed gives the same bytes in each run, so a failing round trip can be repeated.
QByteArray noise(int count, quint32 seed) {
    QRandomGenerator random(seed);
    // The bytes may start uninitialised because the loop below writes each of them before the
    // array is returned.
    QByteArray out(count, Qt::Uninitialized);
    for (char& c : out)
        c = char(random.bounded(256));
    return out;
}

// A desktop-like picture: a flat background, a framed window with lines of "text", a gradient.
QImage fakeScreen(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(40, 90, 160));
    QPainter p(&image);
    p.fillRect(width / 8, height / 8, width / 2, height / 2, Qt::white);
    p.setPen(Qt::black);
    p.drawRect(width / 8, height / 8, width / 2, height / 2);
    for (int y = height / 8 + 6; y < height / 8 + height / 2 - 4; y += 7)
        p.drawLine(width / 8 + 4, y, width / 8 + width / 3, y);
    // Each vertical line has its own colour, so neighbouring pixels in a row differ here, while
    // the flat background gives long runs. One picture thus exercises both kinds of data.
    for (int x = 0; x < width / 4; ++x) {
        // The modulo keeps the components within QColor's range of 0 to 255 when a quarter of the
        // width is more than 256 pixels.
        p.setPen(QColor(x % 256, 255 - x % 256, 128));
        p.drawLine(width - width / 4 + x, height / 2, width - width / 4 + x, height - 1);
    }
    return image;
}

// Starts from black, which the sharer's test pictures do not use as background, so an area that
// the draw function leaves out shows up when the result is compared with the screen.
QImage painted(int width, int height, const std::function<void(QImage&)>& draw) {
    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(Qt::black);
    draw(picture);
    return picture;
}

} // namespace

// Blocks written out by hand from the coding rules, not by our encoder.
TEST(FarBlockCoding, EncodersGiveTheGoldenBlocks) {
    // One table serves both encoders because they share a signature. The name goes into the trace,
    // so a failure tells which row it came from.
    struct Case {
        const char* name;
        QByteArray data;
        QByteArray (*encode)(QByteArrayView);
        QByteArray block;
    };
    // A block starts with the decoded length as a little-endian 32-bit number; codes then fill
    // 32-bit little-endian words from the top bit down. A single byte is a 1 and its 8 bits; a run
    // is a 0, a 10-bit count and the byte. 61616162 gives 0 0000000011 01100001, then 1 01100010:
    // 28 bits, padded to 0x006c3620 and stored as 20 36 6c 00. Ten bits count to 1023, so 1500
    // equal bytes become runs of 1023 and 477.
    const Case cases[] = {
        {"run of three then a single", hex("61616162"), runLengthEncode, hex("04000000 20366c00")},
        {"run length of nothing", QByteArray(), runLengthEncode, hex("00000000")},
        {"one byte as nine bits", hex("ab"), runLengthEncode, hex("01000000 000080d5")},
        {"1500 equal bytes split at 1023", repeated(0, 1500), runLengthEncode, hex("dc050000 7407e07f 00000000")},
        {"heavier byte gets code 0", hex("616162"), huffmanEncode, hex("03000000 0300 e8036100 6200 00000020")},
        {"one value pairs with the filler", hex("7a7a7a7a"), huffmanEncode,
         hex("04000000 0300 e8037a00 0001 00000000")},
        {"huffman of nothing", QByteArray(), huffmanEncode, hex("00000000 0000")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.encode(c.data).toHex(), c.block.toHex());
    }
    // The length is worked out from the data alone: 4 bytes of length, 2 of table size, 6 for one
    // triple and 4 for the single word holding three bits.
    EXPECT_EQ(huffmanBlockLength(hex("616162")), 16u);
}

// A decoder must accept choices our encoder need not make, such as swapped children, a run of one
// or extra padding words. The expected data is therefore written out here and not taken from an
// encode call.
TEST(FarBlockCoding, DecodersReadBlocksOfOtherEncoders) {
    struct Case {
        const char* name;
        QByteArray block;
        std::optional<QByteArray> (*decode)(QByteArrayView, uint32_t);
        QByteArray data;
    };
    // A Huffman table is a 16-bit count of entries, then triples of node id, child for bit 0 and
    // child for bit 1. Ids start at 1000 (e803) and the last triple is the root. In the deeper
    // tree the word is 0x8c000000, bits 1 00 01 1, which read as 63, 61, 62, 63. Decoding stops at
    // n bytes, so the zero bits left over are not taken as more codes.
    const Case cases[] = {
        {"run of three then a single", hex("04000000 20366c00"), runLengthDecode, hex("61616162")},
        {"1500 equal bytes", hex("dc050000 7407e07f 00000000"), runLengthDecode, repeated(0, 1500)},
        {"run coded as a 19-bit code of one", hex("01000000 00402500"), runLengthDecode, hex("2a")},
        {"words after the last code are padding", hex("04000000 20366c00 ffffffff"), runLengthDecode, hex("61616162")},
        {"golden huffman block", hex("03000000 0300 e8036100 6200 00000020"), huffmanDecode, hex("616162")},
        // Equal weights may come out either way round: the table says which.
        {"table with the children swapped", hex("03000000 0300 e8036200 6100 000000c0"), huffmanDecode, hex("616162")},
        {"one value and the filler", hex("04000000 0300 e8037a00 0001 00000000"), huffmanDecode, hex("7a7a7a7a")},
        // Two levels: 1000 = (61, 62), 1001 = (1000, 63); 63 is "1", 61 "00", 62 "01".
        {"deeper tree, root last", hex("04000000 0600 e803 6100 6200 e903 e803 6300 0000008c"), huffmanDecode,
         hex("63616263")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = c.decode(c.block, 1 << 20);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(decoded->toHex(), c.data.toHex());
    }
}

// Each row breaks one rule of a block that is otherwise close to valid. A decoder has to answer
// with no value, without looping on a cyclic table or allocating for a length the block cannot
// back up.
TEST(FarBlockCoding, MalformedBlocksAreRefused) {
    struct Case {
        const char* name;
        QByteArray block;
        std::optional<QByteArray> (*decode)(QByteArrayView, uint32_t);
        // Rows that leave this out get 1 MiB, far above their lengths, so the refusal must come
        // from the block itself. Rows with 0xffffffff lift the caller's limit, so that only the
        // check of n against the available bits can refuse them.
        uint32_t maxDecoded = 1 << 20;
    };
    // In the Huffman row with n = 20 (0x14), the word 0x8c000000 gives four bytes from its first
    // six bits and thirteen more from the remaining 26 zeros, two bits each. That makes 17, so the
    // stream runs out three bytes early. In the filler row the first bit is 1, which leads to
    // entry 256, a value that does not fit in a byte.
    const Case cases[] = {
        {"run past n", hex("02000000 20366c00"), runLengthDecode},
        {"run-length stream ends before n", hex("05000000 20366c00"), runLengthDecode},
        {"run-length block shorter than its length field", hex("040000"), runLengthDecode},
        {"run-length n above what the caller holds", hex("04000000 20366c00"), runLengthDecode, 3},
        {"huge n from a tiny block", hex("ffffff7f 00000000"), runLengthDecode, 0xffffffffu},
        {"child names a node the table lacks", hex("03000000 0300 e8036100 f003 00000020"), huffmanDecode},
        {"node is its own child", hex("03000000 0300 e803e803 6200 00000020"), huffmanDecode},
        {"two nodes in a cycle", hex("02000000 0600 e803e903 6100 e903e803 6200 00000000"), huffmanDecode},
        {"two ids the same", hex("02000000 0600 e8036100 6200 e8036100 6200 00000000"), huffmanDecode},
        {"node id that is a byte value", hex("03000000 0300 41006100 6200 00000020"), huffmanDecode},
        {"table size not a whole triple", hex("03000000 0200 e8036100 00000020"), huffmanDecode},
        {"table longer than the block", hex("03000000 0900 e8036100 6200"), huffmanDecode},
        {"stream ends before n", hex("14000000 0600 e803 6100 6200 e903 e803 6300 0000008c"), huffmanDecode},
        {"code leads to the filler", hex("02000000 0300 e8037a00 0001 00000080"), huffmanDecode},
        {"no table but bytes to decode", hex("01000000 0000 00000000"), huffmanDecode},
        {"huffman n above what the caller holds", hex("03000000 0300 e8036100 6200 00000020"), huffmanDecode, 2},
        {"more bytes than bits", hex("ffffff7f 0300 e8036100 6200 00000000"), huffmanDecode, 0xffffffffu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(c.decode(c.block, c.maxDecoded).has_value());
    }
}

// Encoder and decoder are checked against each other here, on data chosen for its extremes; the
// exact bytes are held by the golden blocks above.
TEST(FarBlockCoding, TileModesRoundTrip) {
    const QImage screen = fakeScreen(160, 96);
    const QByteArray tileImage = packTileImage(screen, Tile{0, 0, 0, 160, 0, 96});
    struct Data {
        const char* name;
        QByteArray bytes;
    };
    // The long runs go past the 1023 limit: 3000 must be split into at least three codes, and 1024
    // leaves one byte over. In the set of all byte values, value i occurs i + 1 times, so no two
    // weights are equal and the Huffman tree has to hold 256 different leaves.
    const Data inputs[] = {
        {"nothing", QByteArray()},
        {"one byte", hex("ff")},
        {"long runs", repeated('\x11', 3000) + repeated('\x22', 2) + repeated('\x33', 1024)},
        {"noise", noise(5000, 7)},
        // Runs of two make the longest run-length block: 19 bits for every two bytes.
        {"runs of two", QByteArray("aabbccddeeff").repeated(500) + "g"},
        {"text", QByteArray("the quick brown fox jumps over the lazy dog ").repeated(40)},
        {"all byte values",
         [] {
             QByteArray all;
             for (int i = 0; i < 256; ++i)
                 all += repeated(char(i), i + 1);
             return all;
         }()},
        {"tile image", tileImage},
    };
    for (int mode :
         {kCompressRaw, kCompressHuffman, kCompressHuffmanRounds, kCompressRunLength, kCompressRunLengthHuffman}) {
        for (const Data& d : inputs) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << ", " << d.name);
            const CodedTile coded = encodeTile(mode, d.bytes);
            // The limit passed is exactly the original size, so a decoder that needed even one
            // spare byte would fail. For the empty input the limit is 0 and an empty result, not a
            // refusal, is expected.
            const auto decoded = decodeTile(mode, coded.rounds, coded.data, uint32_t(d.bytes.size()));
            ASSERT_TRUE(decoded.has_value());
            EXPECT_EQ(*decoded, d.bytes);
        }
    }
    // Mode 11 stops once a round no longer shrinks the block, and says how many ran.
    const CodedTile rounds = encodeTile(kCompressHuffmanRounds, repeated('a', 100000));
    // The first round spends one bit on each 'a': 100000 bits are 12500 bytes, and with 12 bytes
    // of length and table the block is 12512 bytes. Those are nearly all zero, so a second round
    // shrinks it again.
    EXPECT_GE(rounds.rounds, 2);
    EXPECT_LE(rounds.rounds, kMaxHuffmanRounds);
}

// The size limit must hold for the final result in each mode, also where a tile passes through
// more than one coding step. Here 1000 bytes meet a limit of 999.
TEST(FarBlockCoding, TileDecodeRefusesWhatItCannotHold) {
    const QByteArray data = repeated('x', 1000);
    const CodedTile coded = encodeTile(kCompressHuffmanRounds, data);
    EXPECT_FALSE(decodeTile(kCompressHuffmanRounds, coded.rounds, coded.data, 999).has_value());
    // The round count comes from the peer's record, so values outside the range are refused even
    // when the data itself is good.
    EXPECT_FALSE(decodeTile(kCompressHuffmanRounds, kMaxHuffmanRounds + 1, coded.data, 1000).has_value());
    EXPECT_FALSE(decodeTile(kCompressHuffmanRounds, -1, coded.data, 1000).has_value());
    EXPECT_FALSE(decodeTile(kCompressRaw, 1, data, 999).has_value());
    EXPECT_FALSE(
        decodeTile(kCompressRunLengthHuffman, 1, encodeTile(kCompressRunLengthHuffman, data).data, 999).has_value());
    // Jpeg and cell data have their own decoding paths, so the tile decoder refuses these modes
    // instead of handing the bytes back.
    EXPECT_FALSE(decodeTile(kCompressJpeg, 1, data, 1000).has_value());
    EXPECT_FALSE(decodeTile(kCompressCells, 1, data, 1000).has_value());
}

// A command is its name and four numbers, each closed by a ';', the last one included. Unused
// places are sent as 0, because the reader counts the fields to find the end of a command.
TEST(FarCommands, TextFormsAreExact) {
    EXPECT_EQ(mouseCommand("WM_MM", 10, 20, 1), "WM_MM;10;20;1;0;");
    EXPECT_EQ(mouseCommand("WM_LBD", -3, 0, 0), "WM_LBD;-3;0;0;0;");
    // The flag appears twice: it picks WM_KD or WM_KU and is also sent as 1 or 0 after the key.
    // The last number is decimal in the text, so 0x1e becomes 30.
    EXPECT_EQ(keyCommand(true, 65, 3, 0x1e), "WM_KD;65;1;3;30;");
    EXPECT_EQ(keyCommand(false, 13, 1, 0), "WM_KU;13;0;1;0;");
    EXPECT_EQ(compressionCommand(9), "WM_COMP;9;0;0;0;");
    EXPECT_EQ(gridCommand(8, 4), "WM_GRID;8;4;0;0;");
    EXPECT_EQ(numberReply(1920), "1920");
}

// Text and struct must match both ways. The six numbers are rounds, column, row, offset, image
// size and data size; a jpeg puts its width and height in place of column and row, and a cells
// record also puts its cell count in place of the offset.
TEST(FarRecord, FormsAndParses) {
    struct Case {
        const char* name;
        TileRecord record;
        QByteArray text;
    };
    // The image size of a jpeg is that of the uncompressed bitmap plus 44 bytes. At 32 bits this
    // is 1920 * 4 * 1080 + 44 = 8294444. At 8 bits it is 1368 * 768 + 1024 for the colour table +
    // 44 = 1051692. At 24 bits a row of three pixels takes 9 bytes, rounded up to 12, so two rows
    // give 24 + 44 = 68.
    const Case cases[] = {
        // 32 bits: stride 7680, no colour table.
        {"jpeg at 32 bits", jpegRecord(1920, 1080, 32, 123456), "1;1920;1080;0;8294444;123456;"},
        // 8 bits: a 256-entry colour table; 1366 pixels round up to 1368-byte rows.
        {"jpeg at 8 bits", jpegRecord(1366, 768, 8, 77), "1;1366;768;0;1051692;77;"},
        {"jpeg at 24 bits", jpegRecord(3, 2, 24, 5), "1;3;2;0;68;5;"},
        {"tile", TileRecord{3, 7, 1, 4096, 8192, 100}, "3;7;1;4096;8192;100;"},
        {"cells", cellsRecord(1920, 1080, 12, 34567), "1;1920;1080;12;0;34567;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(formatRecord(c.record), c.text);
        EXPECT_EQ(parseRecord(c.text), c.record);
    }
    // Parsing judges only the form, so a negative number passes here. Ranges are the task of
    // recordWithinBounds, which has to be asked before the numbers are used.
    EXPECT_EQ(parseRecord("-1;0;0;0;0;0;"), (TileRecord{-1, 0, 0, 0, 0, 0}));
    // The form is strict: six plain integers that fit in 32 bits, each followed by ';'. 2147483648
    // is one above the largest, and a plus sign, a leading space or an empty field is refused too.
    for (const char* bad : {"1;2;3;4;5;", "1;2;3;4;5;6", "1;2;3;4;5;6;7;", "1;2;3;4;5;x;", "1;2;;4;5;6;",
                            "1;2;3;4;5;2147483648;", "1;2;3;4;5;+6;", " 1;2;3;4;5;6;", "1;2;3;4;5;6.5;", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parseRecord(bad).has_value());
    }
}

// These numbers decide how much memory the viewer sets aside, so they are judged before any data
// is read. Most limits are tested on both sides of the edge.
TEST(FarRecord, PeerNumbersAreBoundedBeforeAllocating) {
    struct Case {
        const char* name;
        TileRecord record;
        int compression;
        bool accepted;
    };
    // A bitmap of 100 by 100 pixels at 32 bits has image size 100 * 100 * 4 + 44 = 40044, used in
    // the data-size rows so that only the data size can fail. Each cell needs a head of 8 bytes,
    // so 24 bytes can hold three cells but not four.
    const Case cases[] = {
        {"screen-size jpeg", jpegRecord(1920, 1080, 32, 300000), kCompressJpeg, true},
        {"largest screen", jpegRecord(16384, 16384, 8, 1000), kCompressJpeg, true},
        {"width above 16384", jpegRecord(16385, 10, 32, 10), kCompressJpeg, false},
        {"height of 0", jpegRecord(10, 0, 32, 10), kCompressJpeg, false},
        {"data of 64 MiB", TileRecord{1, 100, 100, 0, 40044, 64 << 20}, kCompressJpeg, true},
        {"data above 64 MiB", TileRecord{1, 100, 100, 0, 40044, (64 << 20) + 1}, kCompressJpeg, false},
        {"negative data", TileRecord{1, 100, 100, 0, 40044, -1}, kCompressJpeg, false},
        {"image larger than the screen", TileRecord{1, 100, 100, 0, 100 * 100 * 4 + int32_t(kMaxImageHeader) + 1, 5},
         kCompressJpeg, false},
        {"tile", TileRecord{1, 2, 1, 0, 100, 50}, kCompressHuffman, true},
        {"tile offset past its image", TileRecord{1, 2, 1, 101, 100, 50}, kCompressHuffman, false},
        {"negative offset", TileRecord{1, 2, 1, -4, 100, 50}, kCompressRaw, false},
        {"negative column", TileRecord{1, -1, 1, 0, 100, 50}, kCompressRunLength, false},
        {"tile image beyond the screen's", TileRecord{1, 0, 0, 0, 800 * 600 * 4 + int32_t(kMaxImageHeader) + 1, 5},
         kCompressRunLength, false},
        {"rounds in range", TileRecord{kMaxHuffmanRounds, 0, 0, 0, 100, 50}, kCompressHuffmanRounds, true},
        {"too many rounds", TileRecord{kMaxHuffmanRounds + 1, 0, 0, 0, 100, 50}, kCompressHuffmanRounds, false},
        {"cells", cellsRecord(1920, 1080, 3, 24), kCompressCells, true},
        {"more cells than the data can hold", cellsRecord(1920, 1080, 4, 24), kCompressCells, false},
        {"unknown mode", TileRecord{1, 0, 0, 0, 100, 50}, 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The 800 by 600 screen limits the tile images only. Jpeg and cells records carry their
        // own width and height, which is why 1920 by 1080 is accepted here.
        EXPECT_EQ(recordWithinBounds(c.record, c.compression, 800, 600), c.accepted);
    }
    // The screen size handed in is checked as well: a good record is refused when the screen is
    // wider than 16384.
    EXPECT_FALSE(recordWithinBounds(TileRecord{1, 0, 0, 0, 100, 50}, kCompressRaw, 16385, 600));
}

// Sharer and viewer build their grids separately from the same counts, so both must get the same
// tiles in the same order for a column and row to mean the same place.
TEST(FarGrid, GeometryFollowsColumnsAndRows) {
    struct Case {
        const char* name;
        int width, height, columns, rows;
        bool coverEdges;
        size_t count;
        // A tile is column, row, left, right, top, bottom, with right and bottom just outside it.
        // Tiles run down a column before the next column starts, so the index is column * rows +
        // row: with four rows, column 7 and row 3 give 31.
        std::vector<std::pair<size_t, Tile>> samples; // index and the tile there
    };
    // Tile sides are whole divisions: 1000 / 3 = 333 and 700 / 3 = 233, which leaves one pixel
    // over each way. With coverEdges the last column ends at 1000 instead of 999 and the last row
    // at 700 instead of 699. Counts of zero or less act as one, and a count above the pixels is
    // cut down so that no tile is empty.
    const Case cases[] = {
        {"viewer's 8 by 4 on a full-HD screen",
         1920,
         1080,
         8,
         4,
         false,
         32,
         {{0, {0, 0, 0, 240, 0, 270}},
          {1, {0, 1, 0, 240, 270, 540}},
          {4, {1, 0, 240, 480, 0, 270}},
          {31, {7, 3, 1680, 1920, 810, 1080}}}},
        {"remainders belong to no tile", 1000, 700, 3, 3, false, 9, {{8, {2, 2, 666, 999, 466, 699}}}},
        {"remainders go to the last column and row when covered",
         1000,
         700,
         3,
         3,
         true,
         9,
         {{0, {0, 0, 0, 333, 0, 233}}, {6, {2, 0, 666, 1000, 0, 233}}, {8, {2, 2, 666, 1000, 466, 700}}}},
        {"no columns: tiles along the rows",
         800,
         600,
         0,
         4,
         false,
         4,
         {{0, {0, 0, 0, 800, 0, 150}}, {3, {0, 3, 0, 800, 450, 600}}}},
        {"negative rows: tiles along the columns",
         800,
         600,
         5,
         -2,
         false,
         5,
         {{0, {0, 0, 0, 160, 0, 600}}, {4, {4, 0, 640, 800, 0, 600}}}},
        {"neither positive: one whole tile", 800, 600, 0, -1, false, 1, {{0, {0, 0, 0, 800, 0, 600}}}},
        {"more columns than pixels", 5, 4, 100, 1, false, 5, {{4, {4, 0, 4, 5, 0, 4}}}},
        {"absurd counts stop at the grid bound",
         16384,
         16384,
         100000,
         100000,
         false,
         size_t(kMaxGridSide) * kMaxGridSide,
         {{1, {0, 1, 0, 64, 64, 128}}}},
        {"no screen", 0, 600, 8, 4, false, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto grid = buildGrid(c.width, c.height, c.columns, c.rows, c.coverEdges);
        ASSERT_EQ(grid.size(), c.count);
        for (const auto& [index, tile] : c.samples) {
            EXPECT_EQ(grid[index], tile) << "tile " << index;
            // The result points into the grid passed in, not to a copy, so it is valid only as
            // long as that vector lives and is not resized.
            EXPECT_EQ(findTile(grid, tile.column, tile.row), &grid[index]);
        }
    }
    const auto grid = buildGrid(1920, 1080, 8, 4);
    // Column 8 and row 4 are the first ones outside an 8 by 4 grid. The answer is null, so callers
    // have to test it before use.
    EXPECT_EQ(findTile(grid, 8, 0), nullptr);
    EXPECT_EQ(findTile(grid, 0, 4), nullptr);
    EXPECT_EQ(findTile(grid, -1, 0), nullptr);
}

// One read from a stream may hold several commands with nothing between them. Each take removes
// just one item, so callers repeat until NeedMore.
TEST(FarItemReader, CommandsInOneReadComeOutInOrder) {
    ItemReader reader;
    reader.append("WM_MM;10;20;0;0;WM_LBD;10;20;1;0;OKREFRESHRESOLUTIONDISCONNECT");
    Command c;
    ASSERT_EQ(reader.takeCommand(c), ItemReader::Status::Item);
    EXPECT_EQ(c.kind, CommandKind::Wm);
    EXPECT_EQ(c.fields[0], "WM_MM");
    EXPECT_EQ(c.integer(1), 10);
    EXPECT_EQ(c.number(2), 20.0);
    ASSERT_EQ(reader.takeCommand(c), ItemReader::Status::Item);
    EXPECT_EQ(c.fields[0], "WM_LBD");
    EXPECT_EQ(c.integer(3), 1);
    for (CommandKind kind : {CommandKind::Ok, CommandKind::Refresh, CommandKind::Resolution, CommandKind::Disconnect}) {
        ASSERT_EQ(reader.takeCommand(c), ItemReader::Status::Item);
        EXPECT_EQ(c.kind, kind);
    }
    EXPECT_EQ(reader.takeCommand(c), ItemReader::Status::NeedMore);
    EXPECT_EQ(reader.buffered(), 0);
}

// A stream may be cut anywhere, so an incomplete command has to stay buffered and be reported as
// NeedMore, not as malformed.
TEST(FarItemReader, CommandCutAcrossReadsWaitsForItsRest) {
    struct Case {
        const char* name;
        std::vector<QByteArray> reads;
        QByteArray firstField;
    };
    const Case cases[] = {
        {"inside the name", {"WM_M", "M;1.5;2;0;0;"}, "WM_MM"},
        {"inside a field", {"WM_KD;6", "5;1;1;0;"}, "WM_KD"},
        {"before the last ';'", {"WM_KU;13;0;1;0", ";"}, "WM_KU"},
        {"byte by byte", {"W", "M", "_", "G", "R", "I", "D", ";", "8", ";", "4", ";0;0", ";"}, "WM_GRID"},
        {"a keyword", {"REF", "RESH"}, ""},
        {"a single letter", {"D", "ISCONNECT"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ItemReader reader;
        Command command;
        // Each read but the last must leave the reader waiting. The test i + 1 < size avoids
        // subtracting from an unsigned size.
        for (size_t i = 0; i + 1 < c.reads.size(); ++i) {
            reader.append(c.reads[i]);
            ASSERT_EQ(reader.takeCommand(command), ItemReader::Status::NeedMore) << "after read " << i;
        }
        reader.append(c.reads.back());
        ASSERT_EQ(reader.takeCommand(command), ItemReader::Status::Item);
        // A keyword has no fields, so its first field is expected to be empty; only the WM_
        // commands put their name there.
        EXPECT_EQ(command.fields[0], c.firstField);
        EXPECT_EQ(reader.takeCommand(command), ItemReader::Status::NeedMore);
    }
}

// The answer to a record is not always "OK", so any text counts. When it does start with "OK",
// only those two letters are removed, because a command may follow in the same read.
TEST(FarItemReader, AnyAcknowledgementIsTaken) {
    ItemReader reader;
    Command c;
    EXPECT_EQ(reader.takeAck(), ItemReader::Status::NeedMore);
    // A lone "O" may be the start of "OK". Taking it at once would leave a "K" in front of the
    // next command.
    reader.append("O");
    EXPECT_EQ(reader.takeAck(), ItemReader::Status::NeedMore);
    reader.append("KWM_MM;1;2;0;0;");
    ASSERT_EQ(reader.takeAck(), ItemReader::Status::Item);
    ASSERT_EQ(reader.takeCommand(c), ItemReader::Status::Item);
    EXPECT_EQ(c.fields[0], "WM_MM");
    reader.append("yes");
    EXPECT_EQ(reader.takeAck(), ItemReader::Status::Item);
    EXPECT_EQ(reader.buffered(), 0);
}

// After bad text the reader must find its place again. It reports Malformed once, drops up to the
// next point where a command can start, and then carries on.
TEST(FarItemReader, UnreadableTextIsDroppedAndReadingGoesOn) {
    ItemReader reader;
    Command c;
    reader.append("HELLO WM_MM;1;2;0;0;");
    EXPECT_EQ(reader.takeCommand(c), ItemReader::Status::Malformed);
    ASSERT_EQ(reader.takeCommand(c), ItemReader::Status::Item);
    EXPECT_EQ(c.fields[0], "WM_MM");
    // A keyword in the same read after the text is kept.
    reader.append("HELLOREFRESH");
    EXPECT_EQ(reader.takeCommand(c), ItemReader::Status::Malformed);
    ASSERT_EQ(reader.takeCommand(c), ItemReader::Status::Item);
    EXPECT_EQ(c.kind, CommandKind::Refresh);

    // A field longer than 80 characters drops its command, not the next one.
    reader.append("WM_MM;" + QByteArray(81, '1') + ";2;0;0;WM_LBU;1;2;0;0;");
    EXPECT_EQ(reader.takeCommand(c), ItemReader::Status::Malformed);
    ASSERT_EQ(reader.takeCommand(c), ItemReader::Status::Item);
    EXPECT_EQ(c.fields[0], "WM_LBU");

    // A command that never ends is not kept growing.
    reader.append("WM_MM;" + QByteArray(100, '1'));
    EXPECT_EQ(reader.takeCommand(c), ItemReader::Status::Malformed);
    EXPECT_EQ(reader.buffered(), 0);
    // Exactly 80 characters are still allowed, against the 81 refused above, which fixes the limit
    // on both sides.
    reader.append("WM_MM;" + QByteArray(80, '1') + ";2;0;0;");
    ASSERT_EQ(reader.takeCommand(c), ItemReader::Status::Item);
    EXPECT_EQ(c.fields[1].size(), 80);

    reader.clear();
    reader.append("WM_MM;nan;1e308;0;0;");
    ASSERT_EQ(reader.takeCommand(c), ItemReader::Status::Item);
    // "nan" is a valid double but has no integer form, so integer() gives no value. Index 7 lies
    // past the five fields and also gives no value instead of reading outside them.
    EXPECT_TRUE(c.number(1).has_value());
    EXPECT_FALSE(c.integer(1).has_value());
    EXPECT_FALSE(c.integer(7).has_value());
}

// The caller decides which kind of item comes next, as the bytes do not say. The same buffer
// serves numbers, records and raw data, so the takes must follow the order of the conversation.
TEST(FarItemReader, ViewerReadsNumbersRecordsAndData) {
    ItemReader reader;
    int64_t n = 0;
    EXPECT_EQ(reader.takeNumber(n), ItemReader::Status::NeedMore);
    reader.append("1920");
    ASSERT_EQ(reader.takeNumber(n), ItemReader::Status::Item);
    EXPECT_EQ(n, 1920);
    // A number has no end mark, so the digits present are taken as the whole. Only a lone sign is
    // held back until a digit follows.
    reader.append("-");
    EXPECT_EQ(reader.takeNumber(n), ItemReader::Status::NeedMore);
    reader.append("1");
    ASSERT_EQ(reader.takeNumber(n), ItemReader::Status::Item);
    EXPECT_EQ(n, -1);
    // This value would fit in the int64_t, so the refusal comes from the reader's own bound and
    // not from overflow of the result.
    reader.append("99999999999");
    EXPECT_EQ(reader.takeNumber(n), ItemReader::Status::Malformed);
    reader.append("OK");
    EXPECT_EQ(reader.takeNumber(n), ItemReader::Status::Malformed);
    EXPECT_EQ(reader.buffered(), 0);

    // A record cut across reads, its data arriving with its last bytes and in pieces.
    TileRecord r;
    QByteArray data;
    reader.append("1;1920;10");
    EXPECT_EQ(reader.takeRecord(r), ItemReader::Status::NeedMore);
    reader.append("80;0;8294444;5;abc");
    ASSERT_EQ(reader.takeRecord(r), ItemReader::Status::Item);
    EXPECT_EQ(r, jpegRecord(1920, 1080, 32, 5));
    // Three of the five bytes came with the record. They must stay buffered after NeedMore, since
    // the next call expects all five together.
    EXPECT_EQ(reader.takeData(r.dataSize, data), ItemReader::Status::NeedMore);
    reader.append("de");
    ASSERT_EQ(reader.takeData(r.dataSize, data), ItemReader::Status::Item);
    EXPECT_EQ(data, "abcde");

    reader.append("1;2;3;4;5;x;");
    EXPECT_EQ(reader.takeRecord(r), ItemReader::Status::Malformed);
    // 200 digits without a ';' cannot become a record any more. Waiting for the rest would let the
    // buffer grow without end, so they are dropped.
    reader.append(QByteArray(200, '7'));
    EXPECT_EQ(reader.takeRecord(r), ItemReader::Status::Malformed);
    EXPECT_EQ(reader.buffered(), 0);
}

// A tile travels as a bitmap with a 40-byte header and rows stored from the bottom up, so packing
// has to turn the rows over and unpacking has to turn them back.
TEST(FarTileImage, PacksBottomUpAndBack) {
    QImage screen(4, 3, QImage::Format_RGB32);
    // Red depends on x and green on y, so each pixel is different and a swapped axis, row order or
    // colour channel cannot go unnoticed.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            screen.setPixel(x, y, qRgb(x * 10, y * 10, 7));
    // The tile covers x 2 to 3 and y 1 to 2, which makes 2 * 2 * 4 = 16 image bytes after the
    // header.
    const QByteArray image = packTileImage(screen, Tile{1, 1, 2, 4, 1, 3});
    // Header: size 40, 2 × 2, 1 plane, 32 bits, uncompressed, 16 image bytes.
    EXPECT_EQ(image.left(24).toHex(), hex("28000000 02000000 02000000 0100 2000 00000000 10000000").toHex());
    ASSERT_EQ(image.size(), 40 + 16);
    // The first row stored is the tile's bottom row (y = 2), pixel (2, 2) as B, G, R, A.
    EXPECT_EQ(image.mid(40, 4).toHex(), QByteArray("071414ff"));
    const auto back = unpackTileImage(image);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, screen.copy(2, 1, 2, 2));

    // Each change spoils one header field: the header size, the bits per pixel, the compression,
    // and the height, which becomes 255 rows while the data holds two.
    for (auto [offset, value] : std::vector<std::pair<int, char>>{{0, 39}, {14, 24}, {16, 1}, {8, '\xff'}}) {
        QByteArray bad = image;
        bad[offset] = value;
        EXPECT_FALSE(unpackTileImage(bad).has_value()) << "byte " << offset;
    }
    // The whole image has 56 bytes, so this one is a single byte short.
    EXPECT_FALSE(unpackTileImage(image.left(55)).has_value());
}

// The sharer sends every changed tile, whole the first time and as differences later; the viewer
// ends up with the sharer's screen in every tile mode.
TEST(FarTileModes, ChangedTilesReachTheViewerWholeThenAsDifferences) {
    // Sizes with remainders: the sharer's last column and row reach the edge.
    const int w = 203, h = 121;
    // 203 / 4 is 50 and 121 / 3 is 40, so the last tile is 53 by 41 pixels here instead of 50 by
    // 40.
    const auto grid = buildGrid(w, h, 4, 3, true);
    for (int mode :
         {kCompressRaw, kCompressHuffman, kCompressHuffmanRounds, kCompressRunLength, kCompressRunLengthHuffman}) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        TileModeEncoder sharer;
        // The viewer's grid is built without coverEdges, so its last tile is nominally 50 by 40,
        // or 8000 bytes of pixels. The sharer's image for that place has 53 * 41 * 4 + 40 = 8732
        // bytes and must still be accepted and drawn at its own size.
        TileModeCanvas viewer(w, h, buildGrid(w, h, 4, 3));
        QImage screen = fakeScreen(w, h);

        auto records = sharer.refresh(screen, grid, mode);
        ASSERT_EQ(records.size(), grid.size());
        for (size_t i = 0; i < records.size(); ++i) {
            const EncodedRecord& r = records[i];
            EXPECT_EQ(r.record.column, grid[i].column);
            // Offset 0 with the full image size marks a tile sent whole, header included. Later
            // records start further in and carry only differences from the tile sent before.
            EXPECT_EQ(r.record.offset, 0);
            EXPECT_EQ(r.record.imageSize, 40 + grid[i].width() * grid[i].height() * 4);
            EXPECT_EQ(r.record.dataSize, r.data.size());
            ASSERT_TRUE(viewer.apply(mode, parseRecord(formatRecord(r.record)).value(), r.data));
        }
        EXPECT_EQ(painted(w, h, [&](QImage& p) { viewer.paint(p); }), screen);

        // The first refresh made this picture the new reference, so the same screen again has
        // nothing to send.
        EXPECT_TRUE(sharer.refresh(screen, grid, mode).empty());

        // A change inside one tile (the last one, which reaches the edge) sends that tile alone.
        QPainter(&screen).fillRect(170, 100, 20, 5, Qt::red);
        records = sharer.refresh(screen, grid, mode);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].record.column, 3);
        EXPECT_EQ(records[0].record.row, 2);
        // Rows are stored from the bottom up: the change ends at y = 104, sixteen rows above the
        // tile's last row, 120. Its first byte is therefore at 40 + 16 * 212 + 20 * 4 = 3512, well
        // past the header.
        EXPECT_GT(records[0].record.offset, 0);
        ASSERT_TRUE(viewer.apply(mode, records[0].record, records[0].data));
        EXPECT_EQ(painted(w, h, [&](QImage& p) { viewer.paint(p); }), screen);

        // Darker again: the differences wrap around modulo 2^32.
        QPainter(&screen).fillRect(170, 100, 20, 5, QColor(1, 2, 3));
        for (const EncodedRecord& r : sharer.refresh(screen, grid, mode))
            ASSERT_TRUE(viewer.apply(mode, r.record, r.data));
        EXPECT_EQ(painted(w, h, [&](QImage& p) { viewer.paint(p); }), screen);

        // After a reset the sharer has no reference picture, as for a new viewer, so it must send
        // each tile whole again although the screen is unchanged.
        sharer.reset();
        EXPECT_EQ(sharer.refresh(screen, grid, mode).size(), grid.size());
    }
}

// A refused record must leave the canvas as it was. A difference applied to half-written tiles
// would otherwise stay visible until the tile is sent whole again.
TEST(FarTileModes, ViewerDropsRecordsItCannotPlace) {
    const int w = 200, h = 120;
    const auto grid = buildGrid(w, h, 4, 3);
    TileModeCanvas viewer(w, h, grid);
    const QByteArray whole = packTileImage(fakeScreen(w, h), grid[0]);
    const auto size = int32_t(whole.size());
    struct Case {
        const char* name;
        int mode;
        TileRecord record;
        QByteArray data;
    };
    const QByteArray coded = encodeTile(kCompressRunLength, whole).data;
    // The tiles are 50 by 40, so a whole image has 8040 bytes. Columns run from 0 to 3, which puts
    // column 4 outside. With offset 8 the full data would end eight bytes past the image.
    const Case cases[] = {
        {"column outside the grid", kCompressRaw, {1, 4, 0, 0, size, size}, whole},
        {"image larger than its tile", kCompressRaw, {1, 0, 0, 0, 50 * 40 * 4 + 2000, size}, whole},
        {"bytes past the image", kCompressRaw, {1, 0, 0, 8, size, size}, whole},
        {"run-length block cut short", kCompressRunLength, {1, 0, 0, 0, size, 8}, coded.left(8)},
        {"jpeg mode is not a tile mode", kCompressJpeg, {1, 0, 0, 0, size, size}, whole},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(viewer.apply(c.mode, c.record, c.data));
        // The tile must still have no image, so a refusal cannot leave behind an empty one that
        // later differences would be added to.
        EXPECT_FALSE(viewer.hasImage(0, 0));
    }
    ASSERT_TRUE(viewer.apply(kCompressRunLength, {1, 0, 0, 0, size, int32_t(coded.size())}, coded));
    // Once a tile has its image, its size is fixed: a later record cannot reach past it.
    EXPECT_FALSE(viewer.apply(kCompressRaw, {1, 0, 0, size - 4, size * 2, 8}, QByteArray(8, '\1')));
    // Four bytes at size - 4 end exactly at the end of the image and fit, while the eight bytes
    // above would run four past it. The doubled image size in the record has no effect on either.
    EXPECT_TRUE(viewer.apply(kCompressRaw, {1, 0, 0, size - 4, size * 2, 4}, QByteArray(4, '\1')));
}

// A cell is a 16-bit column, a 16-bit row and a 32-bit length, all little-endian, followed by that
// many jpeg bytes. Column 300 is 0x012c, stored as 2c 01, and a length of zero is allowed.
TEST(FarCells, PackedLayoutIsExact) {
    const std::vector<CellImage> cells{{1, 2, "AB"}, {300, 0, ""}};
    const QByteArray packed = packCells(cells);
    EXPECT_EQ(packed.toHex(), hex("0100 0200 02000000 4142 2c01 0000 00000000").toHex());
    const auto back = unpackCells(packed, 2);
    ASSERT_TRUE(back.has_value());
    ASSERT_EQ(back->size(), 2u);
    EXPECT_EQ((*back)[0].column, 1);
    EXPECT_EQ((*back)[0].row, 2);
    EXPECT_EQ((*back)[0].jpeg, "AB");
    EXPECT_EQ((*back)[1].column, 300);
    struct Bad {
        const char* name;
        QByteArray data;
        int count;
    };
    // The count and the data must agree exactly, with neither too few cells nor bytes left over.
    // The first cell takes 8 + 2 = 10 bytes, so cutting at 12 ends inside the second head. A
    // million cells cannot fit in 16 bytes, so that count must not lead to a large allocation.
    const Bad bad[] = {
        {"fewer cells than announced", packed, 3},
        {"bytes after the last cell", packed + "x", 2},
        {"length past the end", hex("0100 0200 09000000 4142"), 1},
        {"cut inside a head", packed.left(12), 2},
        {"negative count", packed, -1},
        {"count no data could hold", QByteArray(16, '\0'), 1000000},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.name);
        EXPECT_FALSE(unpackCells(b.data, b.count).has_value());
    }
}

// Each changed cell is sent as a full jpeg and not as a difference, so the viewer can paint it
// without knowing what was there before.
TEST(FarCells, ChangedCellsOnlyReachTheViewer) {
    const int w = 256, h = 128;
    const auto grid = buildGrid(w, h, 8, 4, true);
    CellFrameEncoder sharer(90);
    QImage screen(w, h, QImage::Format_RGB32);
    screen.fill(QColor(40, 90, 160));
    QImage picture(w, h, QImage::Format_RGB32);
    picture.fill(Qt::black);

    EncodedRecord first = sharer.refresh(screen, grid);
    // The fourth number is the cell count. The first frame has no earlier picture to compare with,
    // so all 8 * 4 = 32 cells are sent.
    EXPECT_EQ(formatRecord(first.record).left(13), "1;256;128;32;");
    EXPECT_EQ(first.record.imageSize, 0);
    EXPECT_EQ(first.record.dataSize, first.data.size());
    ASSERT_TRUE(recordWithinBounds(first.record, kCompressCells, w, h));
    QRegion painted;
    ASSERT_TRUE(paintCells(picture, grid, first.record, first.data, &painted));
    // Jpeg loses a little of the colour, so pixels are compared within a margin and not for
    // equality.
    EXPECT_NEAR(qBlue(picture.pixel(200, 100)), 160, 8);
    EXPECT_EQ(painted, QRegion(0, 0, w, h));

    // With nothing changed there is still a record, but one that announces zero cells.
    EXPECT_EQ(sharer.refresh(screen, grid).record.offset, 0);

    QPainter(&screen).fillRect(100, 40, 20, 20, QColor(220, 30, 30)); // inside cell (3, 1) only
    const EncodedRecord next = sharer.refresh(screen, grid);
    ASSERT_EQ(next.record.offset, 1);
    const auto cells = unpackCells(next.data, 1).value();
    EXPECT_EQ(cells[0].column, 3);
    EXPECT_EQ(cells[0].row, 1);
    // Emptied first, so that the region checked below can only come from this call.
    painted = QRegion();
    ASSERT_TRUE(paintCells(picture, grid, next.record, next.data, &painted));
    EXPECT_NEAR(qRed(picture.pixel(110, 50)), 220, 12);
    // The viewer draws again only what the cells covered.
    EXPECT_EQ(painted, QRegion(96, 32, 32, 32));
    // This pixel lies in cell (0, 0), which was not sent again, so it must still show the colour
    // painted by the first frame.
    EXPECT_NEAR(qBlue(picture.pixel(10, 10)), 160, 8);
}

// A cells record is painted as a whole or not at all, so each cell has to be checked and decoded
// before the first one is drawn.
TEST(FarCells, ViewerRefusesCellsItCannotPlace) {
    const int w = 256, h = 128;
    const auto grid = buildGrid(w, h, 8, 4);
    QImage picture(w, h, QImage::Format_RGB32);
    picture.fill(Qt::black);
    // Qt shares the pixels between the two images until one is written to, so drawing on the
    // picture would detach it and leave this copy unchanged.
    const QImage before = picture;
    QImage small(32, 32, QImage::Format_RGB32);
    small.fill(Qt::white);
    QImage large(64, 32, QImage::Format_RGB32);
    large.fill(Qt::white);
    struct Case {
        const char* name;
        std::vector<CellImage> cells;
    };
    // The first cell is good in each case and the bad one comes second. A painter that draws as it
    // goes would leave a white square at the top left and fail.
    const Case cases[] = {
        {"cell outside the grid", {{0, 0, encodeJpeg(small)}, {8, 0, encodeJpeg(small)}}},
        {"picture larger than its cell", {{0, 0, encodeJpeg(small)}, {1, 1, encodeJpeg(large)}}},
        {"not a jpeg", {{0, 0, encodeJpeg(small)}, {1, 1, "not a picture"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray data = packCells(c.cells);
        QRegion painted;
        EXPECT_FALSE(
            paintCells(picture, grid, cellsRecord(w, h, int(c.cells.size()), int32_t(data.size())), data, &painted));
        EXPECT_EQ(picture, before); // nothing of a refused record is drawn
        EXPECT_TRUE(painted.isEmpty());
    }
    // The width and height passed in are the largest allowed: a picture 64 wide is refused at 63
    // and accepted when both sides match exactly.
    EXPECT_FALSE(decodeJpeg(encodeJpeg(large), 63, 1000).has_value());
    EXPECT_TRUE(decodeJpeg(encodeJpeg(large), 64, 32).has_value());
}
