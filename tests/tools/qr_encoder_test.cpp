// The QR encoder against the standard's own tables and worked examples (codeword counts, block
// structure, alignment centres, Reed-Solomon, format and version information), the encoder's
// segmenting and version rules, and, through zbarimg, that what it draws reads back exactly.

#include "tools/qr_encoder.h"
#include "tools/qr_scan.h"

#include <QByteArray>
#include <QString>
#include <algorithm>
#include <bitset>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Encodes with the defaults most tests want: level M, version 0 for the smallest that fits, and
// mask -1 for the encoder's own choice. A refusal gives a null pointer, so callers assert the
// result before using it.
std::unique_ptr<CQrEncoder> encode(const QByteArray& text, int level = CQrEncoder::LevelM, int version = 0,
                                   bool allowLarger = true, int mask = -1) {
    auto e = std::make_unique<CQrEncoder>();
    if (!e->EncodeData(level, version, allowLarger, mask, text.constData(), int(text.size())))
        return nullptr;
    return e;
}

// The data bits of a stream as a string of 0s and 1s.
std::string bitsOf(const Bytes& bytes, int count) {
    std::string s;
    // Bits count from the top of each byte: bit 9 is in byte 1 at shift 6. The caller must not ask
    // for more than eight times the number of bytes.
    for (int i = 0; i < count; ++i)
        s += (bytes[size_t(i / 8)] >> (7 - i % 8)) & 1 ? '1' : '0';
    return s;
}

} // namespace

TEST(QrStandardTables, CodewordsAndBlocksPerVersionAndLevel) {
    // Total codewords, data codewords, blocks and error-correction codewords per block.
    const struct {
        // The columns check each other: total = data + blocks * ec. For 5-Q that is 62 + 4 * 18 =
        // 134.
        int version, level, total, data, blocks, ec;
    } rows[] = {
        {1, CQrEncoder::LevelL, 26, 19, 1, 7},        {1, CQrEncoder::LevelM, 26, 16, 1, 10},
        {1, CQrEncoder::LevelQ, 26, 13, 1, 13},       {1, CQrEncoder::LevelH, 26, 9, 1, 17},
        {5, CQrEncoder::LevelQ, 134, 62, 4, 18},      {5, CQrEncoder::LevelH, 134, 46, 4, 22},
        {7, CQrEncoder::LevelM, 196, 124, 4, 18},     {10, CQrEncoder::LevelM, 346, 216, 5, 26},
        {15, CQrEncoder::LevelL, 655, 523, 6, 22},    {27, CQrEncoder::LevelM, 1828, 1128, 25, 28},
        {40, CQrEncoder::LevelL, 3706, 2956, 25, 30}, {40, CQrEncoder::LevelM, 3706, 2334, 49, 28},
        {40, CQrEncoder::LevelH, 3706, 1276, 81, 30},
    };
    for (const auto& r : rows) {
        // Levels are the numbers 0 to 3 in the order L, M, Q, H, so a level can index this string.
        SCOPED_TRACE(testing::Message() << r.version << "-"
                                        << "LMQH"[r.level]);
        EXPECT_EQ(CQrEncoder::TotalCodewords(r.version), r.total);
        EXPECT_EQ(CQrEncoder::DataCodewords(r.version, r.level), r.data);
        EXPECT_EQ(CQrEncoder::BlockCount(r.version, r.level), r.blocks);
        EXPECT_EQ(CQrEncoder::EcCodewordsPerBlock(r.version, r.level), r.ec);
    }
}

TEST(QrStandardTables, AlignmentPatternCentres) {
    // The first centre is 6 and the last lies 7 below the symbol's size: version 7 is 45 wide and
    // ends at 38, version 40 is 177 wide and ends at 170. Version 1 has no alignment pattern.
    const struct {
        int version;
        std::vector<int> centres;
    } rows[] = {
        {1, {}},
        {2, {6, 18}},
        {7, {6, 22, 38}},
        {14, {6, 26, 46, 66}},
        {32, {6, 34, 60, 86, 112, 138}},
        {36, {6, 24, 50, 76, 102, 128, 154}},
        {40, {6, 30, 58, 86, 114, 142, 170}},
    };
    for (const auto& r : rows)
        EXPECT_EQ(CQrEncoder::AlignmentCentres(r.version), r.centres) << r.version;
}

TEST(QrStandardTables, FormatInformationOfEveryLevelAndMask) {
    // Masked format bits, most significant first, by level (L, M, Q, H) and mask 0..7.
    const char* table[4][8] = {
        {"111011111000100", "111001011110011", "111110110101010", "111100010011101", "110011000101111",
         "110001100011000", "110110001000001", "110100101110110"},
        {"101010000010010", "101000100100101", "101111001111100", "101101101001011", "100010111111001",
         "100000011001110", "100111110010111", "100101010100000"},
        {"011010101011111", "011000001101000", "011111100110001", "011101000000110", "010010010110100",
         "010000110000011", "010111011011010", "010101111101101"},
        {"001011010001001", "001001110111110", "001110011100111", "001100111010000", "000011101100010",
         "000001001010101", "000110100001100", "000100000111011"},
    };
    // The level number is not the two-bit code in the symbol, which is 01 for L, 00 for M, 11 for
    // Q and 10 for H. FormatBits has to translate it, and a mix-up would swap whole rows of the
    // table.
    for (int level = 0; level < 4; ++level) {
        for (int mask = 0; mask < 8; ++mask)
            EXPECT_EQ(std::bitset<15>(CQrEncoder::FormatBits(level, mask)).to_string(), table[level][mask])
                << "LMQH"[level] << mask;
    }
}

TEST(QrStandardTables, VersionInformation) {
    const struct {
        int version;
        const char* bits;
    } rows[] = {
        {7, "000111110010010100"},  {8, "001000010110111100"},  {9, "001001101010011001"},
        {10, "001010010011010011"}, {40, "101000110001101001"},
    };
    // The first six bits are the version itself, 000111 for 7 and 101000 for 40. The other twelve
    // are check bits computed from it.
    for (const auto& r : rows)
        EXPECT_EQ(std::bitset<18>(CQrEncoder::VersionBits(r.version)).to_string(), r.bits) << r.version;
}

TEST(QrStandardTables, VersionInformationStandsInBothCorners) {
    // Version 7's 18 bits, least significant first, fill a 6 x 3 block beside the top-right
    // finder (down the columns) and its mirror beside the bottom-left one.
    const auto e = encode(QByteArray(120, 'a'), CQrEncoder::LevelM, 7, false);
    ASSERT_TRUE(e);
    // 4 * 7 + 17 = 45. Version 7 is the smallest that carries version information.
    ASSERT_EQ(e->m_size, 45);
    const uint32_t bits = 0b000111110010010100;
    for (int i = 0; i < 18; ++i) {
        // Bit 4 gives a = 34 + 1 = 35 and b = 1. Both orders of the indexes are checked, so the
        // loop holds whichever of them is the column. The values are compared unmasked, since the
        // data mask does not touch these modules.
        const int a = 45 - 11 + i % 3, b = i / 3;
        EXPECT_EQ(e->m_modules[a][b], (bits >> i) & 1) << i;
        EXPECT_EQ(e->m_modules[b][a], (bits >> i) & 1) << i;
    }
}

TEST(QrReedSolomon, WorkedExamplesAtVersionOneM) {
    // Data and error-correction codewords of two worked examples of 1-M symbols.
    const struct {
        // The first text shows the layout: mode 0001, then the count 8 in ten bits, give 0x10 0x20
        // and the start of the digits. After the data, 0xEC and 0x11 alternate until the 16 data
        // codewords of 1-M are full.
        QByteArray text;
        Bytes data, ec;
    } rows[] = {
        {"01234567",
         {0x10, 0x20, 0x0C, 0x56, 0x61, 0x80, 0xEC, 0x11, 0xEC, 0x11, 0xEC, 0x11, 0xEC, 0x11, 0xEC, 0x11},
         {0xA5, 0x24, 0xD4, 0xC1, 0xED, 0x36, 0xC7, 0x87, 0x2C, 0x55}},
        {"HELLO WORLD",
         {0x20, 0x5B, 0x0B, 0x78, 0xD1, 0x72, 0xDC, 0x4D, 0x43, 0x40, 0xEC, 0x11, 0xEC, 0x11, 0xEC, 0x11},
         {0xC4, 0x23, 0x27, 0x77, 0xEB, 0xD7, 0xE7, 0xE2, 0x5D, 0x17}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text.constData());
        const auto e = encode(r.text);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->m_version, 1);
        EXPECT_EQ(e->m_dataCodewords, r.data);
        // Computed from the table's data and not from the encoder's, so a failure tells whether
        // the data coding or the check codewords went wrong.
        EXPECT_EQ(CQrEncoder::ReedSolomon(r.data, 10), r.ec);
        // 1-M has a single block, so nothing is interleaved and the check codewords simply follow
        // the data.
        Bytes all = r.data;
        all.insert(all.end(), r.ec.begin(), r.ec.end());
        EXPECT_EQ(e->m_allCodewords, all);
    }
}

TEST(QrReedSolomon, CodewordsOfEveryBlockAreMultiplesOfTheGenerator) {
    // A block followed by its check codewords is a code word: divided by the generator it leaves
    // nothing, whatever the data and the number of check codewords.
    for (int ec : {7, 10, 13, 17, 18, 22, 26, 28, 30}) {
        Bytes data;
        // The cast wraps the values into a byte: for ec 7, i = 7 gives 266, which becomes 10.
        // Adding ec gives each round different data.
        for (int i = 0; i < 40; ++i)
            data.push_back(uint8_t(i * 37 + ec));
        Bytes word = data;
        const Bytes check = CQrEncoder::ReedSolomon(data, ec);
        word.insert(word.end(), check.begin(), check.end());
        // ReedSolomon shifts its input up by ec places before dividing. A multiple of the
        // generator stays one when shifted, so the remainder is still all zeros.
        EXPECT_EQ(CQrEncoder::ReedSolomon(word, ec), Bytes(size_t(ec), 0)) << ec;
    }
}

TEST(QrReedSolomon, ShortBlocksFirstThenInterleaved) {
    // 5-Q: two blocks of 15 data codewords, then two of 16, 18 check codewords each. Placed:
    // the first 15 codewords of each block in turn, the 16th of the two long blocks, then the
    // check codewords of each block in turn.
    const auto e = encode(QByteArray("HTTPS://EXAMPLE.COM/ABC?UID=1234567890 DEF"), CQrEncoder::LevelQ, 5, false);
    ASSERT_TRUE(e);
    ASSERT_EQ(e->m_dataCodewords.size(), 62u);
    // Each start is the sum of the lengths before it: 15, 30, 46, and with the last 16 the 62
    // codewords asserted above.
    const int starts[4] = {0, 15, 30, 46}, lengths[4] = {15, 15, 16, 16};
    Bytes expected;
    for (int i = 0; i < 16; ++i) {
        for (int b = 0; b < 4; ++b) {
            // For i = 15 the two short blocks have run out, so just blocks 2 and 3 add a codeword.
            if (i < lengths[b])
                expected.push_back(e->m_dataCodewords[size_t(starts[b] + i)]);
        }
    }
    std::vector<Bytes> checks;
    // Check codewords are computed over each block's own data, before any interleaving. Computing
    // them from the placed order would give other values.
    for (int b = 0; b < 4; ++b)
        checks.push_back(CQrEncoder::ReedSolomon(
            Bytes(e->m_dataCodewords.begin() + starts[b], e->m_dataCodewords.begin() + starts[b] + lengths[b]), 18));
    for (int i = 0; i < 18; ++i) {
        for (int b = 0; b < 4; ++b)
            expected.push_back(checks[size_t(b)][size_t(i)]);
    }
    EXPECT_EQ(e->m_allCodewords, expected);
}

TEST(QrSegments, EdgeCasesOfModeAndVersion) {
    // The count is in input bytes, so one Shift JIS character counts 2. The split of the 17
    // character row pays by one bit: 24 + 58 + 24 = 106 bits in three segments against 4 + 9 + 94
    // = 107 as one. For abcDEFghi it does not pay: 84 bits as bytes against 102 in three segments.
    const struct {
        const char* name;
        QByteArray text;
        int version;
        std::vector<CQrEncoder::Segment> segments;
    } rows[] = {
        {"alphanumeric", "HELLO WORLD", 1, {{CQrEncoder::ModeAlphanumeric, 11}}},
        {"26 digits", "12345678901234567890123456", 1, {{CQrEncoder::ModeNumeric, 26}}},
        {"digit between capitals", "AB1CD", 1, {{CQrEncoder::ModeAlphanumeric, 5}}},
        {"long digit run among capitals",
         "AB1234567890123CD",
         1,
         {{CQrEncoder::ModeAlphanumeric, 2}, {CQrEncoder::ModeNumeric, 13}, {CQrEncoder::ModeAlphanumeric, 2}}},
        {"Shift JIS pair", QByteArray("\x88\x9F", 2), 1, {{CQrEncoder::ModeKanji, 2}}},
        {"lower case", "hello", 1, {{CQrEncoder::ModeByte, 5}}},
        {"short capitals inside bytes", "abcDEFghi", 1, {{CQrEncoder::ModeByte, 9}}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const auto e = encode(r.text);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->m_version, r.version);
        EXPECT_EQ(e->m_size, 4 * r.version + 17);
        // Asserted, not expected, because the loop below indexes both lists with the same i.
        ASSERT_EQ(e->m_segments.size(), r.segments.size());
        for (size_t i = 0; i < r.segments.size(); ++i) {
            EXPECT_EQ(e->m_segments[i].mode, r.segments[i].mode) << i;
            EXPECT_EQ(e->m_segments[i].count, r.segments[i].count) << i;
        }
    }
}

TEST(QrSegments, KanjiIsThirteenBitsAPair) {
    // Two Shift JIS characters (0x935F and 0xE4AA) in kanji mode, and 0x88 0x9F alone.
    auto e = encode(QByteArray("\x93\x5F\xE4\xAA", 4));
    ASSERT_TRUE(e);
    // Kanji packing: 0x935F - 0x8140 = 0x121F, and 0x12 * 0xC0 + 0x1F = 0xD9F, the first 13 bits.
    // From 0xE040 up the base is 0xC140: 0xE4AA gives 0x236A and then 0x1AAA. The count field says
    // 2 because it counts characters, while Segment::count is in bytes.
    EXPECT_EQ(bitsOf(e->m_dataCodewords, 4 + 8 + 26), "1000"
                                                      "00000010"
                                                      "0110110011111"
                                                      "1101010101010");
    e = encode(QByteArray("\x88\x9F", 2));
    ASSERT_TRUE(e);
    // 0x889F - 0x8140 = 0x075F, and 7 * 0xC0 + 0x5F = 0x59F.
    EXPECT_EQ(bitsOf(e->m_dataCodewords, 4 + 8 + 13), "1000"
                                                      "00000001"
                                                      "0010110011111");
}

TEST(QrSegments, UtfEightLeadBytesPassTheKanjiTestUnlessKanjiIsOff) {
    // 中 is E4 B8 AD in UTF-8: its first two bytes look like a Shift JIS character.
    const QByteArray zhong = QString::fromUtf8("中").toUtf8();
    const auto* bytes = reinterpret_cast<const uint8_t*>(zhong.constData());
    // The bytes alone cannot tell the two encodings apart, so a caller with UTF-8 text has to
    // switch kanji off or its characters may be packed as Shift JIS.
    EXPECT_EQ(CQrEncoder::CharacterMode(bytes, 3, 0, true), CQrEncoder::ModeKanji);
    EXPECT_EQ(CQrEncoder::CharacterMode(bytes, 3, 0, false), CQrEncoder::ModeByte);
    // The excluded ends of the kanji ranges and a lone lead byte at the end are bytes.
    const uint8_t edges[][2] = {{0x9F, 0xFD}, {0xEB, 0xC0}, {0x81, 0x3F}, {0xEC, 0x80}};
    for (const auto& pair : edges)
        EXPECT_EQ(CQrEncoder::CharacterMode(pair, 2, 0, true), CQrEncoder::ModeByte) << int(pair[0]) << int(pair[1]);
    // 0x88 could begin a character, so the test has to look at the length before it reads a second
    // byte.
    const uint8_t lone[] = {0x88};
    EXPECT_EQ(CQrEncoder::CharacterMode(lone, 1, 0, true), CQrEncoder::ModeByte);
}

TEST(QrSegments, CharacterSetDesignatorComesFirst) {
    // Built by hand because the kanji and character set fields must be set before EncodeData runs,
    // and the encode helper gives no chance for that.
    CQrEncoder e;
    e.m_kanjiAllowed = false;
    e.m_eci = 26;
    const QByteArray text = QString::fromUtf8("中").toUtf8();
    // Length 0 makes the encoder take the text up to its terminating zero, which a QByteArray's
    // constData provides. The three bytes expected below show that.
    ASSERT_TRUE(e.EncodeData(CQrEncoder::LevelM, 0, true, -1, text.constData(), 0));
    // ECI 0111 with designator 26 in eight bits, then one byte segment of three bytes.
    EXPECT_EQ(bitsOf(e.m_dataCodewords, 12 + 4 + 8 + 24), "0111"
                                                          "00011010"
                                                          "0100"
                                                          "00000011"
                                                          "111001001011100010101101");
}

TEST(QrVersion, AskedVersionsAndFailures) {
    // Thirty bytes need 4 + 8 + 240 = 252 bits, so 32 codewords. At level M version 2 holds 28 and
    // version 3 holds 44, and at level H version 3 holds 26 and version 4 holds 36, hence the 3
    // and the 4 in the table.
    const QByteArray thirty(30, 'x');
    // The count field is wider from version 10 on, 11 bits instead of 9 for capitals. The row
    // asking for 12 therefore checks that a short text is coded with the widths of the asked
    // version, not of the small one it would fit.
    const struct {
        const char* name;
        QByteArray text;
        int level, version;
        bool allowLarger;
        int expected; // 0: refused
    } rows[] = {
        {"empty", "", CQrEncoder::LevelM, 0, true, 0},
        {"asked version larger than needed", "HELLO WORLD", CQrEncoder::LevelM, 5, false, 5},
        {"asked version too small", thirty, CQrEncoder::LevelM, 1, false, 0},
        {"too small but larger allowed", thirty, CQrEncoder::LevelM, 1, true, 3},
        {"same text at level H", thirty, CQrEncoder::LevelH, 0, true, 4},
        {"asked in the middle group, text fits a small one", "HELLO", CQrEncoder::LevelM, 12, false, 12},
        {"bad level", "HELLO", 4, 0, true, 0},
        {"bad version", "HELLO", CQrEncoder::LevelM, 41, true, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        auto e = std::make_unique<CQrEncoder>();
        const bool ok = e->EncodeData(r.level, r.version, r.allowLarger, -1, r.text.constData(), int(r.text.size()));
        EXPECT_EQ(ok, r.expected != 0);
        if (ok) {
            EXPECT_EQ(e->m_version, r.expected);
        }
    }
}

TEST(QrMask, LowestPenaltyWinsAndTheLowerMaskOnATie) {
    int ties = 0;
    for (int n = 1; n <= 60; ++n) {
        QByteArray text = QByteArray::number(n * 7919) + "-TIE";
        int penalties[8];
        for (int m = 0; m < 8; ++m) {
            const auto e = encode(text, CQrEncoder::LevelM, 0, true, m);
            ASSERT_TRUE(e);
            // Makes sure the asked mask was used, or the eight penalties would not belong to the
            // eight masks.
            ASSERT_EQ(e->m_mask, m);
            penalties[m] = e->Penalty();
        }
        int best = 0;
        for (int m = 1; m < 8; ++m) {
            // The strict comparison keeps the earlier mask when two are equal, which is the tie
            // rule the encoder has to follow.
            if (penalties[m] < penalties[best])
                best = m;
        }
        // Starting after best misses no tie, because best is the first mask with the lowest
        // penalty.
        for (int m = best + 1; m < 8; ++m)
            ties += penalties[m] == penalties[best];
        const auto chosen = encode(text);
        EXPECT_EQ(chosen->m_mask, best) << text.constData();
    }
    // The texts above include lowest penalties shared by two masks.
    EXPECT_GT(ties, 0);
}

TEST(QrRoundTrip, ZbarReadsEachTextFromTheGridAtFourPixels) {
    const QByteArray card = QString::fromUtf8("BEGIN:VCARD\nVERSION:3.0\nFN:张三\nTEL;CELL;VOICE:13800138000\n"
                                              "TEL;WORK;VOICE:010-88886666\nEMAIL;PREF;INTERNET:zhang@example.com\n"
                                              "NOTE:QQ:12345678\nTITLE:高级工程师\nEND:VCARD\n")
                                .toUtf8();
    struct Row {
        const char* name;
        QByteArray text;
        int version;        // 0: not checked
        QByteArray oneMore; // for the longest texts: one character more, which no symbol holds
    };
    const Row rows[] = {
        {"ASCII", "Hello, World! (a < b) & {c} ~ `d` | e_f", 0, {}},
        {"digits", "31415926535897932384626433832795", 0, {}},
        {"lower-case URL", "https://oa.example.com/vantrel/card?uid=1234&lang=zh-cn#top", 0, {}},
        {"vCard with Chinese name and post", card, 0, {}},
        {"Chinese among digits and capitals", QString::fromUtf8("张三ABC123李四4567WXYZ王五").toUtf8(), 0, {}},
        {"emoji", QString::fromUtf8("ok 😀👍 done").toUtf8(), 0, {}},
    };
    std::vector<Row> table(std::begin(rows), std::end(rows));
    // The longest texts have to fill version 40, the largest there is, so their oneMore
    // counterparts have nowhere to go and must be refused.
    for (const qrtest::LongestText& t : qrtest::LongestAtLevelM())
        table.push_back({t.mode, t.text, 40, t.oneMore});
    for (const auto& r : table) {
        SCOPED_TRACE(r.name);
        // As the card window encodes: no kanji mode, UTF-8 declared when the text needs it.
        auto e = std::make_unique<CQrEncoder>();
        e->m_kanjiAllowed = false;
        // The cast is needed where char is signed: the byte 0xE4 would be negative there and fail
        // the comparison, and Chinese text would go out undeclared.
        if (std::any_of(r.text.begin(), r.text.end(), [](char c) { return uchar(c) >= 0x80; }))
            e->m_eci = 26;
        ASSERT_TRUE(e->EncodeData(CQrEncoder::LevelM, 0, true, -1, r.text.constData(), int(r.text.size())));
        if (r.version) {
            EXPECT_EQ(e->m_version, r.version);
        }
        // Comparing with an optional keeps a symbol that could not be read apart from one that
        // read as other text.
        EXPECT_EQ(qrtest::ScanRaw(qrtest::GridPicture(*e, 4)), std::optional<QByteArray>(r.text));
        if (!r.oneMore.isEmpty()) {
            // The same encoder is used again with its fields unchanged, so one character more is
            // the sole difference from the call that succeeded.
            EXPECT_FALSE(e->EncodeData(CQrEncoder::LevelM, 0, true, -1, r.oneMore.constData(), int(r.oneMore.size())));
        }
    }
}

TEST(QrRoundTrip, ShiftJisCallersKeepKanjiMode) {
    // 点茗 in Shift JIS: written in kanji mode, read back as the same two characters.
    const QByteArray sjis("\x93\x5F\xE4\xAA", 4);
    // The helper leaves the kanji setting alone, so kanji mode is on by default and a caller has
    // to turn it off for UTF-8.
    const auto e = encode(sjis);
    ASSERT_TRUE(e);
    ASSERT_EQ(e->m_segments.size(), 1u);
    EXPECT_EQ(e->m_segments[0].mode, CQrEncoder::ModeKanji);
    // The scanner hands the characters back in UTF-8, so the result is compared with that form and
    // not with the four bytes that went in.
    EXPECT_EQ(qrtest::ScanRaw(qrtest::GridPicture(*e, 4)),
              std::optional<QByteArray>(QString::fromUtf8("点茗").toUtf8()));
}
