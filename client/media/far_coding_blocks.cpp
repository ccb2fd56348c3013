/*
 * Codes one tile's bytes as run-length or Huffman blocks, alone or stacked, and turns received
 * blocks back into bytes under a limit set by the caller. encodeTile and decodeTile pick the
 * coding by mode and undo each other, peeling stacked layers off in reverse order. Both codings
 * write plain header fields first, then their bits through a BitWriter, and read them back through
 * a BitReader. The Huffman encoder and the length estimate build the same code from the same
 * counts, so mode 11 can judge a round before writing it.
 */
#include "media/far_coding_blocks.h"

#include "media/far_coding_bytes.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace far {

namespace {

constexpr int kFiller = 256;
// Above every leaf number (0 to 255 and the filler), so one comparison tells a node from a leaf.
// At most 255 nodes are made, which keeps the ids within 1000 to 1254.
constexpr uint16_t kFirstNodeId = 1000;
constexpr int kMaxRun = 1023;
// Mode 11 takes a first round whose block is shorter than the image plus this much.
constexpr uint32_t kFirstRoundAllowance = 1536;

// Codes go into u32 words from bit 31 down; the last word is padded with zero bits.
class BitWriter {
public:
    explicit BitWriter(QByteArray& out) : m_out(out) {}

    // Fewer than 32 bits wait in m_pending between calls, so up to 32 more fit in its 64. Longer
    // codes go in two parts, the high one first: 40 bits become 8 and then 32. A length of 0
    // writes nothing.
    void put(uint64_t code, int length) {
        if (length > 32) {
            put(code >> 32, length - 32);
            length = 32;
        }
        m_pending = (m_pending << length) | (code & ((uint64_t(1) << length) - 1));
        m_count += length;
        if (m_count >= 32) {
            m_count -= 32;
            appendU32(m_out, uint32_t(m_pending >> m_count));
            m_pending &= (uint64_t(1) << m_count) - 1;
        }
    }
    void finish() {
        if (m_count > 0)
            appendU32(m_out, uint32_t(m_pending << (32 - m_count)));
        m_pending = 0;
        m_count = 0;
    }

private:
    QByteArray& m_out;
    uint64_t m_pending = 0;
    int m_count = 0;
};

// Reads whole words only: a trailing part of a word is never looked at.
class BitReader {
public:
    explicit BitReader(QByteArrayView words) : m_data(words.data()), m_bits(uint64_t(words.size() / 4) * 32) {}

    uint64_t remaining() const { return m_bits - m_pos; }
    // 1 to 32 bits, the first one read the most significant.
    bool take(int count, uint32_t& value) {
        // A failed read consumes nothing, and a passed check guarantees that the second word
        // loaded below exists whenever the bits cross into it.
        if (remaining() < uint64_t(count))
            return false;
        const char* word = m_data + (m_pos / 32) * 4;
        const int used = int(m_pos % 32);
        uint64_t window = uint64_t(loadU32(word)) << 32;
        if (used + count > 32)
            window |= loadU32(word + 4);
        // The left shift drops the bits already used, the right one leaves count bits at the
        // bottom. With used 30 and count 10, two bits come from the first word and eight from the
        // next.
        value = uint32_t((window << used) >> (64 - count));
        m_pos += uint64_t(count);
        return true;
    }

private:
    const char* m_data;
    uint64_t m_bits;
    uint64_t m_pos = 0;
};

struct HuffmanCode {
    std::vector<uint16_t> table; // triples in the order the nodes were made, root last
    std::array<uint64_t, 256> code{};
    std::array<int, 256> length{};
};

// Joins the two lightest items into a node until one is left, then walks the tree to give each
// byte its code. Counts of 3, 1 and 1 for a, b and c give the triples (1000, b, c) and (1001, a,
// 1000), so a is 0, b is 10 and c is 11. No data gives an empty table and zero lengths.
HuffmanCode buildHuffmanCode(const std::array<uint64_t, 256>& counts) {
    struct Item {
        uint64_t weight;
        int symbol;
    };
    std::vector<Item> items;
    for (int v = 0; v < 256; ++v)
        if (counts[v] > 0)
            items.push_back({counts[v], v});
    // A tree of one leaf would give it a code of zero bits. The filler adds a second leaf, so the
    // lone value gets the one-bit code 0.
    if (items.size() == 1)
        items.push_back({1, kFiller});

    HuffmanCode result;
    struct Children {
        int zero, one;
    };
    std::vector<Children> nodes;
    int nextId = kFirstNodeId;
    while (items.size() > 1) {
        // Stable, so that equal weights keep value order and a lone value is the bit-0 child of
        // the filler's node.
        std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.weight > b.weight; });
        const Item lighter = items.back();
        items.pop_back();
        const Item heavier = items.back();
        items.pop_back();
        result.table.insert(result.table.end(), {uint16_t(nextId), uint16_t(heavier.symbol), uint16_t(lighter.symbol)});
        nodes.push_back({heavier.symbol, lighter.symbol});
        items.push_back({heavier.weight + lighter.weight, nextId});
        ++nextId;
    }
    if (nodes.empty())
        return result;

    // Depth-first from the root; a tree over fewer than 2^32 bytes is less than 50 levels deep, so
    // 64-bit codes always suffice.
    struct Pending {
        int symbol;
        uint64_t code;
        int length;
    };
    std::vector<Pending> stack{{nextId - 1, 0, 0}};
    while (!stack.empty()) {
        const Pending p = stack.back();
        stack.pop_back();
        if (p.symbol < kFirstNodeId) {
            if (p.symbol < 256) {
                result.code[p.symbol] = p.code;
                result.length[p.symbol] = p.length;
            }
            continue;
        }
        const Children& c = nodes[p.symbol - kFirstNodeId];
        stack.push_back({c.one, (p.code << 1) | 1u, p.length + 1});
        stack.push_back({c.zero, p.code << 1, p.length + 1});
    }
    return result;
}

std::array<uint64_t, 256> countBytes(QByteArrayView data) {
    std::array<uint64_t, 256> counts{};
    for (char c : data)
        ++counts[uint8_t(c)];
    return counts;
}

uint32_t wordBytes(uint64_t bits) {
    return uint32_t((bits + 31) / 32 * 4);
}

} // namespace

bool isTileMode(int compression) {
    return compression == kCompressRaw || (compression >= kCompressHuffman && compression <= kCompressRunLengthHuffman);
}

QByteArray runLengthEncode(QByteArrayView data) {
    QByteArray out;
    out.reserve(4 + data.size() / 2);
    appendU32(out, uint32_t(data.size()));
    BitWriter bits(out);
    qsizetype i = 0;
    while (i < data.size()) {
        const char b = data[i];
        qsizetype run = 1;
        while (run < kMaxRun && i + run < data.size() && data[i + run] == b)
            ++run;
        // A leading 1 marks a single byte. A run is at most 1023, so the top bit of the longer
        // code stays 0 and serves as the other mark. A run of 1024 becomes 1023 and a single byte,
        // 19 + 9 = 28 bits.
        if (run == 1)
            bits.put(0x100u | uint8_t(b), 9);
        else
            bits.put((uint64_t(run) << 8) | uint8_t(b), 19);
        i += run;
    }
    bits.finish();
    return out;
}

std::optional<QByteArray> runLengthDecode(QByteArrayView block, uint32_t maxDecoded) {
    if (block.size() < 4)
        return std::nullopt;
    const uint32_t n = loadU32(block.data());
    BitReader bits(block.sliced(4));
    // A 9-bit code is the shortest; none writes more than 1023 bytes.
    if (n > maxDecoded || n > bits.remaining() / 9 * kMaxRun)
        return std::nullopt;
    QByteArray out(qsizetype(n), Qt::Uninitialized);
    char* dst = out.data();
    uint32_t written = 0;
    while (written < n) {
        uint32_t single = 0, value = 0, run = 1;
        if (!bits.take(1, single))
            return std::nullopt;
        if (!single && !bits.take(10, run))
            return std::nullopt;
        // Checked against the room left before memset writes. A run of 0 writes nothing but still
        // uses up 19 bits, so the loop ends when the bits do.
        if (!bits.take(8, value) || run > n - written)
            return std::nullopt;
        std::memset(dst + written, int(value), run);
        written += run;
    }
    return out;
}

QByteArray huffmanEncode(QByteArrayView data) {
    const HuffmanCode code = buildHuffmanCode(countBytes(data));
    QByteArray out;
    out.reserve(huffmanBlockLength(data));
    appendU32(out, uint32_t(data.size()));
    appendU16(out, uint16_t(code.table.size()));
    for (uint16_t v : code.table)
        appendU16(out, v);
    BitWriter bits(out);
    for (char c : data)
        bits.put(code.code[uint8_t(c)], code.length[uint8_t(c)]);
    bits.finish();
    return out;
}

// Must stay in step with what huffmanEncode writes. Five bytes with counts 3, 1 and 1 take 3 + 2 +
// 2 = 7 bits, so the block has 6 header bytes, 12 for two triples and 4 for one word: 22 bytes.
uint32_t huffmanBlockLength(QByteArrayView data) {
    const auto counts = countBytes(data);
    const HuffmanCode code = buildHuffmanCode(counts);
    uint64_t bits = 0;
    for (int v = 0; v < 256; ++v)
        bits += counts[v] * uint64_t(code.length[v]);
    return 6 + 2 * uint32_t(code.table.size()) + wordBytes(bits);
}

std::optional<QByteArray> huffmanDecode(QByteArrayView block, uint32_t maxDecoded) {
    if (block.size() < 6)
        return std::nullopt;
    const uint32_t n = loadU32(block.data());
    const uint16_t entries = loadU16(block.data() + 4);
    if (entries % 3 != 0 || block.size() < 6 + 2 * qsizetype(entries) || n > maxDecoded)
        return std::nullopt;
    // Empty data is a valid result and needs no table; huffmanEncode writes none for it.
    if (n == 0)
        return QByteArray();
    BitReader bits(block.sliced(6 + 2 * qsizetype(entries)));
    // Every byte costs at least one bit: more bytes than bits cannot be meant.
    if (entries == 0 || n > bits.remaining())
        return std::nullopt;

    // A child is a node index (>= 0) or -1 - symbol for a byte value or the filler.
    const int count = entries / 3;
    std::vector<int> indexOfId(65536, -1);
    for (int i = 0; i < count; ++i) {
        const uint16_t id = loadU16(block.data() + 6 + 6 * i);
        // Ids up to 256 would be taken for leaves in a child field, and a repeated id would make
        // its node ambiguous. Other ids are accepted, whether or not they start at 1000.
        if (id <= kFiller || indexOfId[id] != -1)
            return std::nullopt;
        indexOfId[id] = i;
    }
    std::vector<std::array<int, 2>> children(count);
    for (int i = 0; i < count; ++i) {
        for (int b = 0; b < 2; ++b) {
            const uint16_t child = loadU16(block.data() + 6 + 6 * i + 2 + 2 * b);
            if (child <= kFiller)
                children[i][b] = -1 - int(child);
            else if (indexOfId[child] >= 0)
                children[i][b] = indexOfId[child];
            else
                return std::nullopt; // names a node the table does not hold
        }
    }
    // Each node must be reached once from the root: anything else is a cycle or a shared subtree.
    const int root = count - 1;
    std::vector<char> seen(count, 0);
    std::vector<int> stack{root};
    seen[root] = 1;
    while (!stack.empty()) {
        const int node = stack.back();
        stack.pop_back();
        for (int child : children[node]) {
            if (child < 0)
                continue;
            if (seen[child])
                return std::nullopt;
            seen[child] = 1;
            stack.push_back(child);
        }
    }

    QByteArray out(qsizetype(n), Qt::Uninitialized);
    char* dst = out.data();
    uint32_t written = 0;
    int node = root;
    while (written < n) {
        uint32_t bit = 0;
        if (!bits.take(1, bit))
            return std::nullopt;
        const int next = children[node][bit];
        if (next >= 0) {
            node = next;
            continue;
        }
        const int symbol = -1 - next;
        // The filler only completes the table of a lone value and stands for no byte, so a stream
        // that reaches it is malformed.
        if (symbol == kFiller)
            return std::nullopt;
        dst[written++] = char(symbol);
        node = root;
    }
    return out;
}

CodedTile encodeTile(int compression, QByteArrayView image) {
    switch (compression) {
    case kCompressHuffman:
        return {1, huffmanEncode(image)};
    case kCompressHuffmanRounds: {
        CodedTile coded{0, image.toByteArray()};
        // Lets the first round grow the data within the allowance, while each later one must be
        // strictly shorter than the last. An image holding each of the 256 values once would need
        // 6 + 1530 + 256 = 1792 bytes, which is not below 256 + 1536, so it stays as it is with
        // rounds 0.
        uint32_t previous = uint32_t(image.size()) + kFirstRoundAllowance;
        while (coded.rounds < kMaxHuffmanRounds) {
            const uint32_t length = huffmanBlockLength(coded.data);
            if (length >= previous)
                break;
            coded.data = huffmanEncode(coded.data);
            previous = length;
            ++coded.rounds;
        }
        return coded;
    }
    case kCompressRunLength:
        return {1, runLengthEncode(image)};
    case kCompressRunLengthHuffman:
        return {1, huffmanEncode(runLengthEncode(image))};
    default:
        return {1, image.toByteArray()};
    }
}

std::optional<QByteArray> decodeTile(int compression, int rounds, QByteArrayView data, uint32_t maxDecoded) {
    switch (compression) {
    case kCompressRaw:
        if (uint64_t(data.size()) > maxDecoded)
            return std::nullopt;
        return data.toByteArray();
    case kCompressHuffman:
        return huffmanDecode(data, maxDecoded);
    case kCompressHuffmanRounds: {
        // The first round may grow the image by less than its allowance; every later one shrank it.
        const uint64_t layerBound = std::min<uint64_t>(uint64_t(maxDecoded) + kFirstRoundAllowance, UINT32_MAX);
        if (rounds < 0 || rounds > kMaxHuffmanRounds || uint64_t(data.size()) > layerBound)
            return std::nullopt;
        QByteArray current = data.toByteArray();
        for (int i = 0; i < rounds; ++i) {
            // Only the last round yields the image. The earlier ones yield Huffman blocks, which
            // may be longer than maxDecoded.
            auto inner = huffmanDecode(current, i + 1 == rounds ? maxDecoded : uint32_t(layerBound));
            if (!inner)
                return std::nullopt;
            current = std::move(*inner);
        }
        // With rounds 0 no decoder has applied maxDecoded, and the data may still be as long as
        // the layer bound.
        if (uint64_t(current.size()) > maxDecoded)
            return std::nullopt;
        return current;
    }
    case kCompressRunLength:
        return runLengthDecode(data, maxDecoded);
    case kCompressRunLengthHuffman: {
        // The run-length block of n bytes is longest for runs of two, 19 bits each, plus its
        // length and padding.
        const uint64_t blockBits = (uint64_t(maxDecoded) * 19 + 1) / 2;
        // With maxDecoded 8, four runs of two take 76 bits, which fill three words, so the bound
        // is 4 + 12 = 16 bytes.
        const uint64_t blockBound = 4 + (blockBits + 31) / 32 * 4;
        auto runs = huffmanDecode(data, uint32_t(std::min<uint64_t>(blockBound, UINT32_MAX)));
        if (!runs)
            return std::nullopt;
        return runLengthDecode(*runs, maxDecoded);
    }
    default:
        return std::nullopt;
    }
}

} // namespace far
