#pragma once

// QR Code model 2 encoder: turns a byte text into the module grid of a symbol. No user interface
// and nothing beyond the standard library, so callers may use it anywhere.
//
// The text is split into runs of numeric, alphanumeric, 8-bit byte and (for Shift JIS texts)
// kanji characters, neighbouring runs are merged where that saves bits, and the smallest version
// that holds the result at the asked level is used, with the mask of lowest penalty.

#include <cstdint>
#include <vector>

class CQrEncoder {
public:
    static constexpr int kMaxVersion = 40;
    static constexpr int kMaxSize = 4 * kMaxVersion + 17;
    // The data capacity of version 40 at level L, in bits and bytes.
    static constexpr int kMaxBits = 23648;
    static constexpr int kMaxDataBytes = kMaxBits / 8;
    // Data and error-correction codewords of version 40.
    static constexpr int kMaxCodewords = 3706;

    enum Level { LevelL = 0, LevelM = 1, LevelQ = 2, LevelH = 3 };
    enum Mode { ModeNumeric = 0, ModeAlphanumeric = 1, ModeByte = 2, ModeKanji = 3 };

    struct Segment {
        int mode;
        int count; // bytes of the text
    };

    // level 0..3 (L, M, Q, H); version 0 picks the smallest that holds the text, 1..40 asks for
    // that one; allowLarger takes the smallest that fits when the asked version is too small;
    // mask -1 chooses by penalty, 0..7 uses that mask; length <= 0 means the zero-terminated
    // length. False for an empty text, a text no version holds, or a too small asked version
    // without allowLarger; else the grid is in m_modules[x][y], m_size modules a side, 1 = dark.
    bool EncodeData(int level, int version, bool allowLarger, int mask, const char* text, int length);

    // Options read by EncodeData. Byte pairs that look like Shift JIS kanji are written in kanji
    // mode unless m_kanjiAllowed is false; text in another character set (UTF-8 is 26) needs its
    // ECI designator, written once before the data, or readers guess the set.
    bool m_kanjiAllowed = true;
    int m_eci = -1;

    int m_level = 0;
    int m_version = 0;
    int m_mask = -1;
    int m_size = 0;
    // First index the column x, second the row y.
    uint8_t m_modules[kMaxSize][kMaxSize] = {};

    // What the last encoding wrote: the segments after merging, the data bits (-1 after an
    // overflow), the data codewords and all codewords in the order they are placed.
    std::vector<Segment> m_segments;
    int m_bitCount = 0;
    std::vector<uint8_t> m_dataCodewords;
    std::vector<uint8_t> m_allCodewords;

    // The penalty of the grid as it stands (any mask), by the four rules of mask selection.
    int Penalty() const;

    // The standard's fixed numbers, public so they can be checked against its tables.
    static int TotalCodewords(int version);
    static int DataCodewords(int version, int level);
    static int BlockCount(int version, int level);
    static int EcCodewordsPerBlock(int version, int level);
    // Centre coordinates of the alignment patterns on either axis; empty for version 1.
    static std::vector<int> AlignmentCentres(int version);
    // The 15 format bits of a level and mask, masked as placed (bit 14 first).
    static uint32_t FormatBits(int level, int mask);
    // The 18 version bits (bit 17 first), for versions 7 and up.
    static uint32_t VersionBits(int version);
    // The error-correction codewords of one block.
    static std::vector<uint8_t> ReedSolomon(const std::vector<uint8_t>& data, int ecCount);
    // The class of the character at text[i] (kanji uses text[i + 1] too) by the encoder's rules.
    static int CharacterMode(const uint8_t* text, int length, int i, bool kanjiAllowed);

private:
    static int countBits(int mode, int group);
    static int segmentBits(int mode, int count, int group);
    void splitSegments(const uint8_t* text, int length);
    void mergeSegments(int group);
    bool writeStream(const uint8_t* text, int group);
    void appendBits(uint32_t value, int bits);
    void addErrorCorrection();
    void drawFunctionPatterns();
    void setFunction(int x, int y, bool dark);
    void drawFormat(int mask);
    void placeCodewords();
    void applyMask(int mask);
    bool dark(int x, int y) const;
};
