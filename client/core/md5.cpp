/*
 * Computes MD5 digests piece by piece. Update gathers input of any size into 64-byte blocks,
 * keeping an unfinished tail in m_buffer, and transform folds each full block into the four state
 * words. Finish sends the padding and the length through Update as well, then fills m_digest,
 * which HexDigest only formats. Md5OfFile runs that sequence over a file in 64 KiB pieces.
 */
#include "core/md5.h"

#include <QFile>
#include <cstring>
#include <vector>

namespace {

// n must lie between 1 and 31, as a shift by 32 is undefined for a 32-bit value; kShift holds 4 to
// 23.
constexpr uint32_t rotl(uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}
constexpr uint32_t F(uint32_t x, uint32_t y, uint32_t z) {
    return (x & y) | (~x & z);
}
constexpr uint32_t G(uint32_t x, uint32_t y, uint32_t z) {
    return (x & z) | (y & ~z);
}
constexpr uint32_t H(uint32_t x, uint32_t y, uint32_t z) {
    return x ^ y ^ z;
}
constexpr uint32_t I(uint32_t x, uint32_t y, uint32_t z) {
    return y ^ (x | ~z);
}

// Per-step shift amounts and sine-derived constants of RFC 1321, round by round.
constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};
constexpr uint32_t kT[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

} // namespace

CMd5::CMd5() {
    Reset();
}

// Leaves m_digest alone, so an earlier digest stays readable until the next Finish.
void CMd5::Reset() {
    m_state[0] = 0x67452301;
    m_state[1] = 0xefcdab89;
    m_state[2] = 0x98badcfe;
    m_state[3] = 0x10325476;
    m_count[0] = m_count[1] = 0;
    std::memset(m_buffer, 0, sizeof m_buffer);
}

void CMd5::transform(const uint8_t block[64]) {
    uint32_t x[16];
    // Builds each word low byte first, whatever the host's byte order, and needs no alignment of
    // block.
    for (int i = 0; i < 16; ++i)
        x[i] = uint32_t(block[4 * i]) | uint32_t(block[4 * i + 1]) << 8 | uint32_t(block[4 * i + 2]) << 16 |
               uint32_t(block[4 * i + 3]) << 24;
    uint32_t a = m_state[0], b = m_state[1], c = m_state[2], d = m_state[3];
    for (int step = 0; step < 64; ++step) {
        const int round = step / 16;
        uint32_t f;
        int k;
        switch (round) {
        case 0:
            f = F(b, c, d);
            k = step;
            break;
        case 1:
            f = G(b, c, d);
            // Each round reads all sixteen words once, in its own order: here step 16 takes word
            // 81 % 16 = 1 and step 17 takes word 6.
            k = (5 * step + 1) % 16;
            break;
        case 2:
            f = H(b, c, d);
            k = (3 * step + 5) % 16;
            break;
        default:
            f = I(b, c, d);
            k = (7 * step) % 16;
            break;
        }
        const uint32_t next = b + rotl(a + f + x[k] + kT[step], kShift[round][step % 4]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    m_state[0] += a;
    m_state[1] += b;
    m_state[2] += c;
    m_state[3] += d;
}

void CMd5::Update(const void* data, size_t length) {
    const auto* input = static_cast<const uint8_t*>(data);
    // The count is in bits, so this is the number of bytes waiting in m_buffer: after 70 bytes,
    // 560 bits, index is 6.
    size_t index = (m_count[0] >> 3) & 0x3f;
    const uint64_t bits = (uint64_t(m_count[1]) << 32 | m_count[0]) + uint64_t(length) * 8;
    m_count[0] = uint32_t(bits);
    m_count[1] = uint32_t(bits >> 32);
    const size_t partLength = 64 - index;
    size_t i = 0;
    // With index 60 and length 200, 4 bytes complete the buffer, the blocks at 4, 68 and 132 are
    // hashed straight from the input, and the last 4 bytes wait in the buffer.
    if (length >= partLength) {
        std::memcpy(&m_buffer[index], input, partLength);
        transform(m_buffer);
        for (i = partLength; i + 63 < length; i += 64)
            transform(input + i);
        index = 0;
    }
    // For length 0 neither branch runs, so input is not touched.
    if (length > i)
        std::memcpy(&m_buffer[index], input + i, length - i);
}

void CMd5::Finish() {
    // The message length has to be taken before padding, because Update counts the padding bytes
    // too.
    uint8_t bits[8];
    for (int i = 0; i < 4; ++i) {
        bits[i] = uint8_t(m_count[0] >> (8 * i));
        bits[4 + i] = uint8_t(m_count[1] >> (8 * i));
    }
    const size_t index = (m_count[0] >> 3) & 0x3f;
    // Fills up to byte 56 of a block, leaving 8 for the length. Index 3 gets 53 bytes; index 56
    // has no room left and gets 64, running into another block. The result is 1 to 64, so the 0x80
    // byte is always included.
    const size_t padLength = index < 56 ? 56 - index : 120 - index;
    static const uint8_t padding[64] = {0x80};
    Update(padding, padLength);
    Update(bits, 8);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            m_digest[4 * i + j] = uint8_t(m_state[i] >> (8 * j));
    // Nothing of the message stays in the context once the digest is out.
    std::memset(m_state, 0, sizeof m_state);
    std::memset(m_count, 0, sizeof m_count);
    std::memset(m_buffer, 0, sizeof m_buffer);
}

std::string CMd5::HexDigest() const {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(32);
    for (uint8_t byte : m_digest) {
        hex.push_back(digits[byte >> 4]);
        hex.push_back(digits[byte & 0x0f]);
    }
    return hex;
}

std::optional<std::string> Md5OfFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    CMd5 md5;
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        const qint64 n = file.read(buffer.data(), qint64(buffer.size()));
        // A read error part way gives no digest at all, rather than one of the part already read.
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        md5.Update(buffer.data(), size_t(n));
    }
    md5.Finish();
    return md5.HexDigest();
}
