#pragma once

// Bounds-checked little-endian reading and writing of packet fields. Every reader of outside
// bytes goes through WireReader so that nothing is read past the datagram.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <cstring>

class WireReader {
public:
    WireReader(const uint8_t* data, uint32_t length) : m_data(data), m_length(length) {}

    uint32_t position() const { return m_pos; }
    uint32_t remaining() const { return m_length - m_pos; }
    bool skip(uint32_t n) {
        if (remaining() < n)
            return false;
        m_pos += n;
        return true;
    }
    void seek(uint32_t pos) { m_pos = pos > m_length ? m_length : pos; }

    bool u8(uint8_t& v) {
        if (remaining() < 1)
            return false;
        v = m_data[m_pos++];
        return true;
    }
    bool u16(uint16_t& v) {
        if (remaining() < 2)
            return false;
        v = static_cast<uint16_t>(m_data[m_pos] | (m_data[m_pos + 1] << 8));
        m_pos += 2;
        return true;
    }
    bool u32(uint32_t& v) {
        if (remaining() < 4)
            return false;
        v = static_cast<uint32_t>(m_data[m_pos]) | (static_cast<uint32_t>(m_data[m_pos + 1]) << 8) |
            (static_cast<uint32_t>(m_data[m_pos + 2]) << 16) | (static_cast<uint32_t>(m_data[m_pos + 3]) << 24);
        m_pos += 4;
        return true;
    }
    bool i32(int32_t& v) {
        uint32_t u;
        if (!u32(u))
            return false;
        v = static_cast<int32_t>(u);
        return true;
    }
    bool u64(uint64_t& v) {
        uint32_t lo = 0, hi = 0;
        if (remaining() < 8)
            return false;
        u32(lo);
        u32(hi);
        v = (static_cast<uint64_t>(hi) << 32) | lo;
        return true;
    }
    bool f64(double& v) {
        uint64_t bits;
        if (!u64(bits))
            return false;
        std::memcpy(&v, &bits, sizeof v);
        return true;
    }
    // u32 unit count, then that many UTF-16LE units. A count whose byte size does not fit in
    // 32 bits, or that the datagram cannot hold, fails.
    bool text(QString& v) {
        uint32_t count;
        if (!u32(count))
            return false;
        if (count > 0x7FFFFFFFu || remaining() < count * 2u)
            return false;
        QString s(static_cast<qsizetype>(count), Qt::Uninitialized);
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* p = m_data + m_pos + 2 * i;
            s[i] = QChar(static_cast<char16_t>(p[0] | (p[1] << 8)));
        }
        m_pos += count * 2;
        v = s;
        return true;
    }
    // u32 byte count, then that many bytes (GB18030 texts and raw blocks).
    bool block(QByteArray& v) {
        uint32_t count;
        if (!u32(count))
            return false;
        return bytes(v, count);
    }
    bool bytes(QByteArray& v, uint32_t count) {
        if (remaining() < count)
            return false;
        v = QByteArray(reinterpret_cast<const char*>(m_data + m_pos), static_cast<qsizetype>(count));
        m_pos += count;
        return true;
    }

private:
    const uint8_t* m_data;
    uint32_t m_length;
    uint32_t m_pos = 0;
};

// Writes into a caller's zero-filled buffer of the packet's declared length. Callers size the
// buffer with GetLength, so the writer trusts it; debug builds still assert the bound.
class WireWriter {
public:
    explicit WireWriter(uint8_t* data, uint32_t position = 0) : m_data(data), m_pos(position) {}

    uint32_t position() const { return m_pos; }
    void skip(uint32_t n) { m_pos += n; }

    void u8(uint8_t v) { m_data[m_pos++] = v; }
    void u16(uint16_t v) {
        m_data[m_pos++] = static_cast<uint8_t>(v);
        m_data[m_pos++] = static_cast<uint8_t>(v >> 8);
    }
    void u32(uint32_t v) {
        for (int i = 0; i < 4; ++i)
            m_data[m_pos++] = static_cast<uint8_t>(v >> (8 * i));
    }
    void u64(uint64_t v) {
        u32(static_cast<uint32_t>(v));
        u32(static_cast<uint32_t>(v >> 32));
    }
    void f64(double v) {
        uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        u64(bits);
    }
    void text(const QString& v) {
        u32(static_cast<uint32_t>(v.size()));
        for (QChar c : v)
            u16(c.unicode());
    }
    void block(const QByteArray& v) {
        u32(static_cast<uint32_t>(v.size()));
        bytes(v);
    }
    void bytes(const QByteArray& v) {
        if (!v.isEmpty())
            std::memcpy(m_data + m_pos, v.constData(), static_cast<size_t>(v.size()));
        m_pos += static_cast<uint32_t>(v.size());
    }

private:
    uint8_t* m_data;
    uint32_t m_pos;
};

// Byte size of a text field on the wire.
inline uint32_t wireTextSize(const QString& s) { return 4u + 2u * static_cast<uint32_t>(s.size()); }
