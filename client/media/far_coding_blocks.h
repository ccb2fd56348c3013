#pragma once

// The two block codings of the remote-desktop tile modes and the per-mode coding of one tile's
// image. Blocks are little-endian: a u32 length of the uncoded data, then (Huffman only) a u16
// table size and the table, then a bit stream in u32 words read from bit 31 down. Existing peers
// decode these byte for byte, so the layouts stay exactly as they are.
//
// Decoders never trust a count: every decoder takes the most bytes its caller is ready to hold and
// returns nothing for a block that names more, ends early, runs past its length or carries a code
// table that is not a tree. The caller then drops the record.

#include <QByteArray>
#include <QByteArrayView>
#include <cstdint>
#include <optional>

namespace far {

// Compression values of "WM_COMP". 14 is ours: only a sharer that announced level 1 is asked for it.
enum Compression : int {
    kCompressRaw = 0,
    kCompressJpeg = 9,
    kCompressHuffman = 10,
    kCompressHuffmanRounds = 11,
    kCompressRunLength = 12,
    kCompressRunLengthHuffman = 13,
    kCompressCells = 14,
};

// True for 0 and 10-13, the modes whose records carry tile images.
bool isTileMode(int compression);

// Mode 11 repeats Huffman while it shrinks the data. Real data stops shrinking after two or three
// rounds; a peer announcing more would only make us decode the same bytes again and again.
constexpr int kMaxHuffmanRounds = 16;

// Run-length block: one code per run of equal bytes, a single byte as 9 bits (1, byte), a run of
// 2-1023 as 19 bits (0, 10-bit length, byte); longer runs are split.
QByteArray runLengthEncode(QByteArrayView data);
std::optional<QByteArray> runLengthDecode(QByteArrayView block, uint32_t maxDecoded);

// Huffman block: n, the table of (node id, bit-0 child, bit-1 child) triples with ids counting up
// from 1000 and the root last, then every byte's code in data order.
QByteArray huffmanEncode(QByteArrayView data);
// The length huffmanEncode(data) would have, without writing it (mode 11 decides by it).
uint32_t huffmanBlockLength(QByteArrayView data);
std::optional<QByteArray> huffmanDecode(QByteArrayView block, uint32_t maxDecoded);

// One tile image coded by a tile mode: rounds is the record's first field (Huffman rounds in
// mode 11, else 1).
struct CodedTile {
    int rounds = 1;
    QByteArray data;
};
CodedTile encodeTile(int compression, QByteArrayView image);
// Undoes encodeTile; nothing for a mode that is not a tile mode, a malformed block, a rounds count
// out of range, or a result longer than maxDecoded.
std::optional<QByteArray> decodeTile(int compression, int rounds, QByteArrayView data, uint32_t maxDecoded);

} // namespace far
