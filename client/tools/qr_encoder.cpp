#include "tools/qr_encoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Error-correction codewords per block and number of blocks, by level (L, M, Q, H) and version.
constexpr int8_t kEcPerBlock[4][41] = {
    {-1, 7,  10, 15, 20, 26, 18, 20, 24, 30, 18, 20, 24, 26, 30, 22, 24, 28, 30, 28, 28,
     28, 28, 30, 30, 26, 28, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30},
    {-1, 10, 16, 26, 18, 24, 16, 18, 22, 22, 26, 30, 22, 22, 24, 24, 28, 28, 26, 26, 26,
     26, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28},
    {-1, 13, 22, 18, 26, 18, 24, 18, 22, 20, 24, 28, 26, 24, 20, 30, 24, 28, 28, 26, 30,
     28, 30, 30, 30, 30, 28, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30},
    {-1, 17, 28, 22, 16, 22, 28, 26, 26, 24, 28, 24, 28, 22, 24, 24, 30, 28, 28, 26, 28,
     30, 24, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30},
};
constexpr int8_t kBlocks[4][41] = {
    {-1, 1, 1, 1,  1,  1,  2,  2,  2,  2,  4,  4,  4,  4,  4,  6,  6,  6,  6,  7, 8,
     8,  9, 9, 10, 12, 12, 12, 13, 14, 15, 16, 17, 18, 19, 19, 20, 21, 22, 24, 25},
    {-1, 1,  1,  1,  2,  2,  4,  4,  4,  5,  5,  5,  8,  9,  9,  10, 10, 11, 13, 14, 16,
     17, 17, 18, 20, 21, 23, 25, 26, 28, 29, 31, 33, 35, 37, 38, 40, 43, 45, 47, 49},
    {-1, 1,  1,  2,  2,  4,  4,  6,  6,  8,  8,  8,  10, 12, 16, 12, 17, 16, 18, 21, 20,
     23, 23, 25, 27, 29, 34, 34, 35, 38, 40, 43, 45, 48, 51, 53, 56, 59, 62, 65, 68},
    {-1, 1,  1,  2,  4,  4,  4,  5,  6,  8,  8,  11, 11, 16, 16, 18, 16, 19, 21, 25, 25,
     25, 34, 30, 32, 35, 37, 40, 42, 45, 48, 51, 54, 57, 60, 63, 66, 70, 74, 77, 81},
};

// Mode indicators and character-count lengths by version group (1-9, 10-26, 27-40).
constexpr uint32_t kModeIndicator[4] = {0x1, 0x2, 0x4, 0x8};
constexpr int kCountLength[4][3] = {{10, 12, 14}, {9, 11, 13}, {8, 16, 16}, {8, 10, 12}};
constexpr uint32_t kEciIndicator = 0x7;

// Grid flags while the symbol is built.
constexpr uint8_t kFunction = 0x20;
constexpr uint8_t kFunctionDark = 0x10;
constexpr uint8_t kDataDark = 0x02;
constexpr uint8_t kMaskedDark = 0x01;

int versionGroup(int version) {
    return version <= 9 ? 0 : version <= 26 ? 1 : 2;
}

int alphanumericValue(uint8_t c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    static const char kSymbols[] = " $%*+-./:";
    const char* at = c ? std::strchr(kSymbols, c) : nullptr;
    return at ? 36 + int(at - kSymbols) : -1;
}

bool maskCondition(int mask, int x, int y) {
    switch (mask) {
    case 0:
        return (x + y) % 2 == 0;
    case 1:
        return y % 2 == 0;
    case 2:
        return x % 3 == 0;
    case 3:
        return (x + y) % 3 == 0;
    case 4:
        return (x / 3 + y / 2) % 2 == 0;
    case 5:
        return x * y % 2 + x * y % 3 == 0;
    case 6:
        return (x * y % 2 + x * y % 3) % 2 == 0;
    default:
        return ((x + y) % 2 + x * y % 3) % 2 == 0;
    }
}

uint8_t gfMultiply(uint8_t a, uint8_t b) {
    // Field polynomial x^8 + x^4 + x^3 + x^2 + 1.
    int product = 0;
    for (int i = 7; i >= 0; --i) {
        product = (product << 1) ^ ((product >> 7) * 0x11D);
        product ^= ((b >> i) & 1) * a;
    }
    return uint8_t(product);
}

uint32_t bchRemainder(uint32_t value, int valueBits, uint32_t generator, int generatorDegree) {
    uint32_t r = value << generatorDegree;
    for (int bit = valueBits + generatorDegree - 1; bit >= generatorDegree; --bit) {
        if (r & (1u << bit))
            r ^= generator << (bit - generatorDegree);
    }
    return r;
}

} // namespace

// --- the standard's numbers ------------------------------------------------------------------

int CQrEncoder::TotalCodewords(int version) {
    // Modules left for data once the function patterns are taken out, in whole codewords.
    int modules = (16 * version + 128) * version + 64;
    if (version >= 2) {
        const int align = version / 7 + 2;
        modules -= (25 * align - 10) * align - 55;
        if (version >= 7)
            modules -= 36;
    }
    return modules / 8;
}

int CQrEncoder::BlockCount(int version, int level) {
    return kBlocks[level][version];
}

int CQrEncoder::EcCodewordsPerBlock(int version, int level) {
    return kEcPerBlock[level][version];
}

int CQrEncoder::DataCodewords(int version, int level) {
    return TotalCodewords(version) - BlockCount(version, level) * EcCodewordsPerBlock(version, level);
}

std::vector<int> CQrEncoder::AlignmentCentres(int version) {
    if (version < 2)
        return {};
    const int count = version / 7 + 2;
    // The spacing is even and equal between all but the first two centres; version 32 is the
    // one where the general rule would give an odd spacing.
    const int step = version == 32 ? 26 : (version * 4 + count * 2 + 1) / (count * 2 - 2) * 2;
    std::vector<int> centres(count);
    centres[0] = 6;
    for (int i = count - 1, pos = version * 4 + 10; i >= 1; --i, pos -= step)
        centres[i] = pos;
    return centres;
}

uint32_t CQrEncoder::FormatBits(int level, int mask) {
    static const uint32_t kLevelBits[4] = {1, 0, 3, 2};
    const uint32_t data = (kLevelBits[level] << 3) | uint32_t(mask);
    return ((data << 10) | bchRemainder(data, 5, 0x537, 10)) ^ 0x5412;
}

uint32_t CQrEncoder::VersionBits(int version) {
    return (uint32_t(version) << 12) | bchRemainder(uint32_t(version), 6, 0x1F25, 12);
}

std::vector<uint8_t> CQrEncoder::ReedSolomon(const std::vector<uint8_t>& data, int ecCount) {
    // Generator (x - a^0)(x - a^1)...(x - a^(ecCount-1)), highest coefficient (1) left out.
    std::vector<uint8_t> generator(ecCount, 0);
    generator[ecCount - 1] = 1;
    uint8_t root = 1;
    for (int i = 0; i < ecCount; ++i) {
        for (int j = 0; j < ecCount; ++j) {
            generator[j] = gfMultiply(generator[j], root);
            if (j + 1 < ecCount)
                generator[j] ^= generator[j + 1];
        }
        root = gfMultiply(root, 0x02);
    }
    std::vector<uint8_t> remainder(ecCount, 0);
    for (uint8_t b : data) {
        const uint8_t factor = b ^ remainder[0];
        std::rotate(remainder.begin(), remainder.begin() + 1, remainder.end());
        remainder.back() = 0;
        for (int i = 0; i < ecCount; ++i)
            remainder[i] ^= gfMultiply(generator[i], factor);
    }
    return remainder;
}

// --- classifying and merging ------------------------------------------------------------------

int CQrEncoder::CharacterMode(const uint8_t* text, int length, int i, bool kanjiAllowed) {
    const uint8_t c = text[i];
    if (kanjiAllowed && i + 1 < length) {
        const uint8_t t = text[i + 1];
        const bool lead = (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xEB);
        if (lead && t >= 0x40 && !(c == 0x9F && t > 0xFC) && !(c == 0xEB && t >= 0xC0))
            return ModeKanji;
    }
    if (c >= '0' && c <= '9')
        return ModeNumeric;
    if (alphanumericValue(c) >= 0)
        return ModeAlphanumeric;
    return ModeByte;
}

int CQrEncoder::countBits(int mode, int group) {
    return kCountLength[mode][group];
}

int CQrEncoder::segmentBits(int mode, int n, int group) {
    const int head = countBits(mode, group) + 4;
    switch (mode) {
    case ModeNumeric:
        return head + 10 * (n / 3) + (n % 3 == 1 ? 4 : n % 3 == 2 ? 7 : 0);
    case ModeAlphanumeric:
        return head + 11 * (n / 2) + 6 * (n % 2);
    case ModeByte:
        return head + 8 * n;
    default:
        return head + 13 * (n / 2);
    }
}

void CQrEncoder::splitSegments(const uint8_t* text, int length) {
    m_segments.clear();
    for (int i = 0; i < length;) {
        const int mode = CharacterMode(text, length, i, m_kanjiAllowed);
        const int n = mode == ModeKanji ? 2 : 1;
        if (!m_segments.empty() && m_segments.back().mode == mode)
            m_segments.back().count += n;
        else
            m_segments.push_back({mode, n});
        i += n;
    }
}

void CQrEncoder::mergeSegments(int group) {
    std::vector<Segment>& s = m_segments;
    auto bits = [group](int mode, int n) { return segmentBits(mode, n, group); };
    auto joinNext = [&s](size_t into) {
        s[into].count += s[into + 1].count;
        s.erase(s.begin() + std::ptrdiff_t(into) + 1);
    };

    // Numeric and alphanumeric neighbours: one alphanumeric run, unless a byte run beside them
    // takes one of them more cheaply.
    for (size_t i = 0; i + 1 < s.size();) {
        const int m0 = s[i].mode, m1 = s[i + 1].mode;
        const bool pair =
            (m0 == ModeNumeric && m1 == ModeAlphanumeric) || (m0 == ModeAlphanumeric && m1 == ModeNumeric);
        const int d = bits(ModeAlphanumeric, s[i].count + s[i + 1].count);
        if (!pair || d >= bits(m0, s[i].count) + bits(m1, s[i + 1].count)) {
            ++i;
            continue;
        }
        int left = 0, right = 0;
        if (i > 0 && s[i - 1].mode == ModeByte) {
            left = bits(ModeByte, s[i - 1].count + s[i].count) + bits(m1, s[i + 1].count);
            if (d + bits(ModeByte, s[i - 1].count) < left)
                left = 0;
        }
        if (i + 2 < s.size() && s[i + 2].mode == ModeByte) {
            right = bits(m0, s[i].count) + bits(ModeByte, s[i + 1].count + s[i + 2].count);
            if (d + bits(ModeByte, s[i + 2].count) < right)
                right = 0;
        }
        const bool takeLeft = left && (!right || left < right);
        if (takeLeft) {
            joinNext(i - 1);
        } else if (right) {
            s[i + 1].mode = ModeByte;
            joinNext(i + 1);
        } else {
            if (i + 2 < s.size() && s[i + 2].mode == ModeAlphanumeric)
                joinNext(i + 1);
            s[i].mode = ModeAlphanumeric;
            joinNext(i);
            if (i > 0 && s[i - 1].mode == ModeAlphanumeric)
                joinNext(i - 1);
        }
    }

    // Short runs between or beside byte runs cost more apart than inside one byte run.
    const int byteHead = countBits(ModeByte, group) + 4;
    for (size_t a = 0; a + 1 < s.size();) {
        const bool byteBefore = a > 0 && s[a - 1].mode == ModeByte;
        const bool byteAfter = a + 2 < s.size() && s[a + 2].mode == ModeByte;
        const int d =
            bits(ModeByte, s[a].count + s[a + 1].count) - (byteBefore ? byteHead : 0) - (byteAfter ? byteHead : 0);
        if (d >= bits(s[a].mode, s[a].count) + bits(s[a + 1].mode, s[a + 1].count)) {
            ++a;
            continue;
        }
        if (byteBefore) {
            joinNext(a - 1);
            --a;
        }
        if (a + 2 < s.size() && s[a + 2].mode == ModeByte)
            joinNext(a + 1);
        s[a].mode = ModeByte;
        joinNext(a);
        if (a > 0)
            --a;
    }
}

// --- the bit stream -------------------------------------------------------------------------

void CQrEncoder::appendBits(uint32_t value, int bits) {
    if (m_bitCount < 0)
        return;
    if (m_bitCount + bits > kMaxBits) {
        m_bitCount = -1;
        return;
    }
    for (int i = bits - 1; i >= 0; --i, ++m_bitCount) {
        if ((value >> i) & 1)
            m_dataCodewords[size_t(m_bitCount >> 3)] |= uint8_t(0x80 >> (m_bitCount & 7));
    }
}

bool CQrEncoder::writeStream(const uint8_t* text, int group) {
    m_dataCodewords.assign(kMaxDataBytes, 0);
    m_bitCount = 0;
    if (m_eci >= 0) {
        appendBits(kEciIndicator, 4);
        if (m_eci < 128)
            appendBits(uint32_t(m_eci), 8);
        else if (m_eci < 16384)
            appendBits(0x8000u | uint32_t(m_eci), 16);
        else
            appendBits(0xC00000u | uint32_t(m_eci), 24);
    }
    int pos = 0;
    for (const Segment& seg : m_segments) {
        const uint8_t* p = text + pos;
        const int n = seg.count;
        appendBits(kModeIndicator[seg.mode], 4);
        switch (seg.mode) {
        case ModeNumeric:
            appendBits(uint32_t(n), countBits(seg.mode, group));
            for (int i = 0; i < n; i += 3) {
                const int digits = std::min(3, n - i);
                uint32_t v = 0;
                for (int k = 0; k < digits; ++k)
                    v = v * 10 + uint32_t(p[i + k] - '0');
                appendBits(v, digits * 3 + 1);
            }
            break;
        case ModeAlphanumeric:
            appendBits(uint32_t(n), countBits(seg.mode, group));
            for (int i = 0; i + 1 < n; i += 2)
                appendBits(uint32_t(alphanumericValue(p[i]) * 45 + alphanumericValue(p[i + 1])), 11);
            if (n % 2)
                appendBits(uint32_t(alphanumericValue(p[n - 1])), 6);
            break;
        case ModeByte:
            appendBits(uint32_t(n), countBits(seg.mode, group));
            for (int i = 0; i < n; ++i)
                appendBits(p[i], 8);
            break;
        default:
            appendBits(uint32_t(n / 2), countBits(seg.mode, group));
            for (int i = 0; i + 1 < n; i += 2) {
                uint32_t v = uint32_t(p[i]) << 8 | p[i + 1];
                v -= v >= 0x8140 && v <= 0x9FFC ? 0x8140 : 0xC140;
                appendBits((v >> 8) * 0xC0 + (v & 0xFF), 13);
            }
            break;
        }
        pos += n;
    }
    return m_bitCount >= 0;
}

void CQrEncoder::addErrorCorrection() {
    const int blocks = BlockCount(m_version, m_level);
    const int ec = EcCodewordsPerBlock(m_version, m_level);
    const int total = TotalCodewords(m_version);
    const int shortBlocks = blocks - total % blocks;
    const int shortData = total / blocks - ec;
    const auto count = size_t(blocks);
    std::vector<std::vector<uint8_t>> data(count), check(count);
    for (int b = 0, k = 0; b < blocks; ++b) {
        const int len = shortData + (b < shortBlocks ? 0 : 1);
        data[size_t(b)].assign(m_dataCodewords.begin() + k, m_dataCodewords.begin() + k + len);
        check[size_t(b)] = ReedSolomon(data[size_t(b)], ec);
        k += len;
    }
    m_allCodewords.clear();
    for (int i = 0; i <= shortData; ++i) {
        for (const auto& block : data) {
            if (i < int(block.size()))
                m_allCodewords.push_back(block[size_t(i)]);
        }
    }
    for (int i = 0; i < ec; ++i) {
        for (const auto& block : check)
            m_allCodewords.push_back(block[size_t(i)]);
    }
}

// --- the symbol -------------------------------------------------------------------------------

void CQrEncoder::setFunction(int x, int y, bool isDark) {
    m_modules[x][y] = isDark ? kFunction | kFunctionDark : kFunction;
}

void CQrEncoder::drawFunctionPatterns() {
    const int n = m_size;
    // Finders with their separators, clipped at the symbol's edges.
    const int corners[3][2] = {{3, 3}, {n - 4, 3}, {3, n - 4}};
    for (const auto& c : corners) {
        for (int dy = -4; dy <= 4; ++dy) {
            for (int dx = -4; dx <= 4; ++dx) {
                const int x = c[0] + dx, y = c[1] + dy;
                if (x < 0 || y < 0 || x >= n || y >= n)
                    continue;
                const int ring = std::max(std::abs(dx), std::abs(dy));
                setFunction(x, y, ring != 2 && ring != 4);
            }
        }
    }
    // Format areas, reserved until the mask is known, and the dark module.
    for (int i = 0; i <= 8; ++i) {
        setFunction(8, i, false);
        setFunction(i, 8, false);
    }
    for (int i = 0; i < 8; ++i) {
        setFunction(n - 1 - i, 8, false);
        setFunction(8, n - 1 - i, false);
    }
    setFunction(8, n - 8, true);
    if (m_version >= 7) {
        const uint32_t bits = VersionBits(m_version);
        for (int i = 0; i < 18; ++i) {
            const bool bit = (bits >> i) & 1;
            const int a = n - 11 + i % 3, b = i / 3;
            setFunction(a, b, bit);
            setFunction(b, a, bit);
        }
    }
    const std::vector<int> centres = AlignmentCentres(m_version);
    for (int cx : centres) {
        for (int cy : centres) {
            if (m_modules[cx][cy] & kFunction)
                continue;
            for (int dy = -2; dy <= 2; ++dy) {
                for (int dx = -2; dx <= 2; ++dx)
                    setFunction(cx + dx, cy + dy, std::max(std::abs(dx), std::abs(dy)) != 1);
            }
        }
    }
    for (int i = 8; i < n - 8; ++i) {
        setFunction(i, 6, i % 2 == 0);
        setFunction(6, i, i % 2 == 0);
    }
}

void CQrEncoder::drawFormat(int mask) {
    const uint32_t bits = FormatBits(m_level, mask);
    auto bit = [bits](int i) { return ((bits >> i) & 1) != 0; };
    const int n = m_size;
    for (int i = 0; i <= 5; ++i)
        setFunction(8, i, bit(i));
    setFunction(8, 7, bit(6));
    setFunction(8, 8, bit(7));
    setFunction(7, 8, bit(8));
    for (int i = 9; i < 15; ++i)
        setFunction(14 - i, 8, bit(i));
    for (int i = 0; i < 8; ++i)
        setFunction(n - 1 - i, 8, bit(i));
    for (int i = 8; i < 15; ++i)
        setFunction(8, n - 15 + i, bit(i));
    setFunction(8, n - 8, true);
}

void CQrEncoder::placeCodewords() {
    const int n = m_size;
    const int totalBits = int(m_allCodewords.size()) * 8;
    int i = 0;
    // Two-column strips from the right, upwards and downwards in turn, skipping the timing column.
    for (int right = n - 1; right >= 1; right -= 2) {
        if (right == 6)
            right = 5;
        for (int vert = 0; vert < n; ++vert) {
            for (int j = 0; j < 2; ++j) {
                const int x = right - j;
                const bool upward = ((right + 1) & 2) == 0;
                const int y = upward ? n - 1 - vert : vert;
                if (m_modules[x][y] & kFunction)
                    continue;
                // The remainder bits past the last codeword stay light.
                if (i < totalBits && ((m_allCodewords[size_t(i >> 3)] >> (7 - (i & 7))) & 1))
                    m_modules[x][y] = kDataDark;
                else
                    m_modules[x][y] = 0;
                ++i;
            }
        }
    }
}

void CQrEncoder::applyMask(int mask) {
    for (int x = 0; x < m_size; ++x) {
        for (int y = 0; y < m_size; ++y) {
            uint8_t& m = m_modules[x][y];
            if (m & kFunction)
                continue;
            const bool isDark = ((m & kDataDark) != 0) != maskCondition(mask, x, y);
            m = uint8_t((m & kDataDark) | (isDark ? kMaskedDark : 0));
        }
    }
    drawFormat(mask);
}

bool CQrEncoder::dark(int x, int y) const {
    if (x < 0 || y < 0 || x >= m_size || y >= m_size)
        return false;
    return (m_modules[x][y] & (kFunctionDark | kMaskedDark)) != 0;
}

int CQrEncoder::Penalty() const {
    const int n = m_size;
    int penalty = 0;
    // Rules 1 and 3 read every row and every column the same way.
    for (int pass = 0; pass < 2; ++pass) {
        for (int line = 0; line < n; ++line) {
            auto at = [&](int k) { return pass == 0 ? dark(k, line) : dark(line, k); };
            for (int k = 0; k < n;) {
                int run = 1;
                while (k + run < n && at(k + run) == at(k))
                    ++run;
                if (run >= 5)
                    penalty += run - 2;
                k += run;
            }
            static const bool kFinder[7] = {true, false, true, true, true, false, true};
            for (int j = 0; j + 7 <= n; ++j) {
                bool match = !at(j - 1) && !at(j + 7);
                for (int k = 0; match && k < 7; ++k)
                    match = at(j + k) == kFinder[k];
                if (!match)
                    continue;
                const bool darkBefore = at(j - 2) || at(j - 3) || at(j - 4);
                const bool darkAfter = at(j + 8) || at(j + 9) || at(j + 10);
                if (!(darkBefore && darkAfter))
                    penalty += 40;
            }
        }
    }
    int light = 0;
    for (int x = 0; x < n; ++x) {
        for (int y = 0; y < n; ++y) {
            if (!dark(x, y))
                ++light;
            if (x + 1 < n && y + 1 < n) {
                const bool c = dark(x, y);
                if (dark(x + 1, y) == c && dark(x, y + 1) == c && dark(x + 1, y + 1) == c)
                    penalty += 3;
            }
        }
    }
    penalty += 10 * (std::abs(50 - 100 * light / (n * n)) / 5);
    return penalty;
}

// --- encoding -------------------------------------------------------------------------------

bool CQrEncoder::EncodeData(int level, int version, bool allowLarger, int mask, const char* text, int length) {
    if (!text || level < 0 || level > 3 || version < 0 || version > kMaxVersion || mask < -1 || mask > 7)
        return false;
    if (length <= 0)
        length = int(std::strlen(text));
    // No mode packs more than 7089 characters into the largest symbol: longer texts need no trial.
    if (length <= 0 || length > 7089)
        return false;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text);
    m_level = level;

    int found = 0;
    for (int group = version == 0 ? 0 : versionGroup(version); group < 3 && !found; ++group) {
        splitSegments(bytes, length);
        mergeSegments(group);
        if (!writeStream(bytes, group))
            continue;
        const int needed = (m_bitCount + 7) / 8;
        const int first = group == 0 ? 1 : group == 1 ? 10 : 27;
        const int last = group == 0 ? 9 : group == 1 ? 26 : 40;
        for (int v = first; v <= last && !found; ++v) {
            if (DataCodewords(v, level) >= needed)
                found = v;
        }
    }
    if (!found)
        return false;
    if (version != 0 && version < found && !allowLarger)
        return false;
    m_version = version >= found ? version : found;
    m_size = 4 * m_version + 17;

    // Terminator, padding to a whole byte, then the alternating filler codewords.
    const int capacity = DataCodewords(m_version, level);
    const int terminator = std::min(4, capacity * 8 - m_bitCount);
    if (terminator > 0)
        m_bitCount += terminator;
    int used = (m_bitCount + 7) / 8;
    m_dataCodewords.resize(size_t(capacity));
    for (bool first = true; used < capacity; ++used, first = !first)
        m_dataCodewords[size_t(used)] = first ? 0xEC : 0x11;
    addErrorCorrection();

    std::memset(m_modules, 0, sizeof m_modules);
    drawFunctionPatterns();
    placeCodewords();
    if (mask < 0) {
        int best = 0, bestPenalty = 0;
        for (int m = 0; m < 8; ++m) {
            applyMask(m);
            const int p = Penalty();
            if (m == 0 || p < bestPenalty) {
                best = m;
                bestPenalty = p;
            }
        }
        mask = best;
    }
    applyMask(mask);
    m_mask = mask;
    for (int x = 0; x < m_size; ++x) {
        for (int y = 0; y < m_size; ++y)
            m_modules[x][y] = dark(x, y) ? 1 : 0;
    }
    return true;
}
