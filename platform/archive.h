#pragma once

// The binary archive form that the Windows clients use for their saved files (accounts,
// settings, resume records): little-endian numbers and length-prefixed texts.
//
// A wide text is 0xFF, the u16 0xFFFE, a length in UTF-16 units (one byte below 255; else 0xFF
// and a u16 below 0xFFFE; else 0xFF, 0xFFFF and a u32), then the units. A text without the
// 0xFF 0xFFFE marker is 8-bit text in the system code page (GBK). Readers also take the longest
// form, 0xFF, 0xFFFF, 0xFFFFFFFF and a u64 length, which writers of huge texts use.

#include <QByteArray>
#include <QString>
#include <cstdint>

namespace platform {

class ArchiveWriter {
public:
    void u8(uint8_t v) { m_data.append(static_cast<char>(v)); }
    void u16(uint16_t v);
    void u32(uint32_t v);
    void i32(int32_t v) { u32(static_cast<uint32_t>(v)); }
    void u64(uint64_t v);
    void f64(double v);
    void text(const QString& v);
    const QByteArray& data() const { return m_data; }

private:
    QByteArray m_data;
};

// Every read fails instead of passing the end; after the first failure all further reads fail.
class ArchiveReader {
public:
    explicit ArchiveReader(QByteArray data) : m_data(std::move(data)) {}

    bool u8(uint8_t& v);
    bool u16(uint16_t& v);
    bool u32(uint32_t& v);
    bool i32(int32_t& v);
    bool u64(uint64_t& v);
    bool f64(double& v);
    bool text(QString& v);

    bool ok() const { return m_ok; }
    bool atEnd() const { return m_pos >= m_data.size(); }
    qsizetype position() const { return m_pos; }

private:
    bool take(void* out, qsizetype n);
    bool length(uint32_t first, uint64_t& len);
    bool wordLength(uint16_t w, uint64_t& len);

    QByteArray m_data;
    qsizetype m_pos = 0;
    bool m_ok = true;
};

} // namespace platform
