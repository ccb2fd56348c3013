/*
 * Turns numbers and strings into a little-endian byte stream and back. Wider numbers are built
 * from narrower ones, so the field order must match between writer and reader, but the byte order
 * is settled in u16 alone. Reads are bounds-checked in take(), or in text() for the characters
 * themselves. A failed check clears m_ok for good, so a caller may read a run of fields and test
 * the outcome once.
 */
#include "platform/archive.h"

#include "platform/codepage.h"

#include <cstring>

namespace platform {

void ArchiveWriter::u16(uint16_t v) {
    u8(static_cast<uint8_t>(v));
    u8(static_cast<uint8_t>(v >> 8));
}

void ArchiveWriter::u32(uint32_t v) {
    u16(static_cast<uint16_t>(v));
    u16(static_cast<uint16_t>(v >> 16));
}

void ArchiveWriter::u64(uint64_t v) {
    u32(static_cast<uint32_t>(v));
    u32(static_cast<uint32_t>(v >> 32));
}

void ArchiveWriter::f64(double v) {
    uint64_t bits;
    // Copies the bit pattern, where a cast would convert the value: 1.0 becomes
    // 0x3FF0000000000000.
    std::memcpy(&bits, &v, sizeof bits);
    u64(bits);
}

void ArchiveWriter::text(const QString& v) {
    // The marker is written even for an empty string, which gives the bytes FF FE FF 00.
    u8(0xFF);
    u16(0xFFFE);
    const auto n = static_cast<uint32_t>(v.size());
    // 0xFF itself announces a longer form, so 254 is the largest one-byte length; 300 units are
    // stored as FF 2C 01.
    if (n < 0xFF) {
        u8(static_cast<uint8_t>(n));
    } else if (n < 0xFFFE) {
        u8(0xFF);
        u16(static_cast<uint16_t>(n));
    } else {
        u8(0xFF);
        u16(0xFFFF);
        u32(n);
    }
    for (QChar c : v)
        u16(c.unicode());
}

bool ArchiveReader::take(void* out, qsizetype n) {
    // On failure the position stays put and out is not touched.
    if (!m_ok || m_data.size() - m_pos < n) {
        m_ok = false;
        return false;
    }
    std::memcpy(out, m_data.constData() + m_pos, static_cast<size_t>(n));
    m_pos += n;
    return true;
}

bool ArchiveReader::u8(uint8_t& v) { return take(&v, 1); }

bool ArchiveReader::u16(uint16_t& v) {
    uint8_t b[2];
    if (!take(b, 2))
        return false;
    v = static_cast<uint16_t>(b[0] | (b[1] << 8));
    return true;
}

bool ArchiveReader::u32(uint32_t& v) {
    uint16_t lo, hi;
    // If only the low half is left, it is consumed before the high half fails; v keeps its old
    // value.
    if (!u16(lo) || !u16(hi))
        return false;
    v = lo | (static_cast<uint32_t>(hi) << 16);
    return true;
}

bool ArchiveReader::i32(int32_t& v) {
    uint32_t u;
    if (!u32(u))
        return false;
    v = static_cast<int32_t>(u);
    return true;
}

bool ArchiveReader::u64(uint64_t& v) {
    uint32_t lo, hi;
    if (!u32(lo) || !u32(hi))
        return false;
    v = lo | (static_cast<uint64_t>(hi) << 32);
    return true;
}

bool ArchiveReader::f64(double& v) {
    uint64_t bits;
    if (!u64(bits))
        return false;
    std::memcpy(&v, &bits, sizeof v);
    return true;
}

// The length that follows a first byte of 0xFF: a u16, or 0xFFFF and a u32, or 0xFFFF,
// 0xFFFFFFFF and a u64.
bool ArchiveReader::length(uint32_t first, uint64_t& len) {
    if (first < 0xFF) {
        len = first;
        return true;
    }
    uint16_t w;
    if (!u16(w))
        return false;
    return wordLength(w, len);
}

// Separate from length() because text() has already read this word while looking for the wide
// marker.
bool ArchiveReader::wordLength(uint16_t w, uint64_t& len) {
    if (w < 0xFFFF) {
        len = w;
        return true;
    }
    uint32_t d = 0;
    if (!u32(d))
        return false;
    if (d < 0xFFFFFFFF) {
        len = d;
        return true;
    }
    return u64(len);
}

bool ArchiveReader::text(QString& v) {
    uint8_t first;
    if (!u8(first))
        return false;
    bool wide = false;
    // Below 0xFF the first byte is itself the length of an 8-bit text, counted in bytes; a wide
    // length counts two-byte units.
    uint64_t len = first;
    if (first == 0xFF) {
        uint16_t w;
        if (!u16(w))
            return false;
        if (w == 0xFFFE) {
            wide = true;
            uint8_t b;
            if (!u8(b) || !length(b, len))
                return false;
        } else if (!wordLength(w, len)) {
            return false;
        }
    }
    // A length beyond the data (also one that would overflow when doubled) is damage.
    const auto remaining = static_cast<uint64_t>(m_data.size() - m_pos);
    // With 6 bytes left, a wide length of 3 passes and 4 fails. Testing len alone first keeps the
    // doubling within 64 bits.
    if (!m_ok || len > remaining || (wide && 2 * len > remaining)) {
        m_ok = false;
        return false;
    }
    const auto bytes = static_cast<qsizetype>(wide ? 2 * len : len);
    const char* p = m_data.constData() + m_pos;
    // Advances by the stored bytes, not by the decoded length, which is shorter when GBK uses two
    // bytes for a character.
    m_pos += bytes;
    v = wide ? decodeText(p, bytes, Codepage::Utf16LE) : decodeText(p, bytes, Codepage::GBK);
    return true;
}

} // namespace platform
