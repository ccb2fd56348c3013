/*
 * Sizes, writes and reads the packets of a file transfer: the offer, the data chunks and the
 * address messages. Each class lets its base handle the front of the buffer, then opens a reader
 * or writer just past that part for its own fields. GetLength, Write and Read of a class must
 * change together, since Write needs a buffer of GetLength() bytes. Read returns 1 on success and
 * 0 on failure, and fields read before a failure keep their new values.
 */
#include "protocol/pack_file.h"

#include "protocol/wire_io.h"

#include <cstring>

namespace {

// Reads `units` UTF-16LE code units whose count was taken earlier (the chunk's entry texts give
// both counts before both texts).
bool readUnits(WireReader& r, uint32_t units, QString& out) {
    QByteArray raw;
    // The limit keeps units * 2 within 32 bits: 0x80000000 units would wrap to 0 bytes, and the
    // loop below would then index far beyond the bytes read.
    if (units > 0x7FFFFFFFu || !r.bytes(raw, units * 2u))
        return false;
    QString s(static_cast<qsizetype>(units), Qt::Uninitialized);
    const auto* p = reinterpret_cast<const uint8_t*>(raw.constData());
    // Low byte first, whatever the host's byte order: 0x2D 0x4E becomes 0x4E2D.
    for (uint32_t i = 0; i < units; ++i)
        s[i] = QChar(static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8)));
    out = s;
    return true;
}

void writeUnits(WireWriter& w, const QString& s) {
    for (QChar c : s)
        w.u16(c.unicode());
}

} // namespace

uint32_t CPackFileMessage::GetLength() {
    return CPackMessage::GetLength() + 8;
}

void CPackFileMessage::Write(uint8_t* buffer) {
    CPackMessage::Write(buffer);
    WireWriter w(buffer, CPackMessage::GetLength());
    w.u32(m_sendId);
    w.u32(m_recvId);
}

int CPackFileMessage::Read(const uint8_t* buffer, uint32_t length) {
    if (!CPackMessage::Read(buffer, length))
        return 0;
    WireReader r(buffer, length);
    // The class name in the call matters: a plain GetLength() would dispatch to the derived
    // packet's override and skip past these two ids.
    r.skip(CPackMessage::GetLength());
    return r.u32(m_sendId) && r.u32(m_recvId) ? 1 : 0;
}

uint32_t CPackFile::GetLength() {
    // 12 is the 8-byte size and the 4-byte flags; 20 is the two 8-byte times and the kind, which
    // Write puts out even when it is 0.
    return CPackFileMessage::GetLength() + 12 + wireTextSize(m_fileName) + 20;
}

void CPackFile::Write(uint8_t* buffer) {
    CPackFileMessage::Write(buffer);
    WireWriter w(buffer, CPackFileMessage::GetLength());
    w.u64(m_fileSize);
    w.u32(m_flags);
    w.text(m_fileName);
    w.u64(m_creationTime);
    w.u64(m_writeTime);
    w.u32(m_kind);
}

int CPackFile::Read(const uint8_t* buffer, uint32_t length) {
    if (!CPackFileMessage::Read(buffer, length))
        return 0;
    WireReader r(buffer, length);
    r.skip(CPackFileMessage::GetLength());
    if (!r.u64(m_fileSize) || !r.u32(m_flags) || !r.text(m_fileName) || !r.u64(m_creationTime) || !r.u64(m_writeTime))
        return 0;
    // Older senders end the offer after the last-write time: an ordinary file.
    if (r.remaining() == 0) {
        // Set explicitly, so that a reused object does not keep the kind of an earlier read.
        m_kind = 0;
        return 1;
    }
    return r.u32(m_kind) ? 1 : 0;
}

// Only the count changes; the bytes themselves are put in place through GetData().
bool CPackFileData::SetDataLength(uint32_t n) {
    if (n > kBufferSize)
        return false;
    m_dataLength = n;
    return true;
}

bool CPackFileData::SetData(const uint8_t* data, uint32_t n) {
    if (n > kBufferSize)
        return false;
    // With n at 0 the pointer may be null, which memcpy itself does not allow.
    if (n > 0)
        std::memcpy(m_data, data, n);
    m_dataLength = n;
    return true;
}

uint32_t CPackFileData::GetLength() {
    uint32_t n = CPackFileMessage::GetLength() + 12 + m_dataLength;
    // The entry part is the flag and two counts (12), the texts and two times (16). With 100 data
    // bytes, an empty path and a 5-character name, the chunk adds 12 + 100 + 12 + 10 + 16 = 150
    // bytes to the base part.
    if (m_offset == 0)
        n += 12 + 2 * static_cast<uint32_t>(m_entryPath.size() + m_entryName.size()) + 16;
    return n;
}

void CPackFileData::Write(uint8_t* buffer) {
    CPackFileMessage::Write(buffer);
    WireWriter w(buffer, CPackFileMessage::GetLength());
    w.u64(m_offset);
    w.u32(m_dataLength);
    if (m_dataLength > 0)
        std::memcpy(buffer + w.position(), m_data, m_dataLength);
    // memcpy does not move the writer, so this step brings it to the entry fields.
    w.skip(m_dataLength);
    if (m_offset != 0)
        return;
    w.u32(m_entryFlag);
    w.u32(static_cast<uint32_t>(m_entryPath.size()));
    w.u32(static_cast<uint32_t>(m_entryName.size()));
    writeUnits(w, m_entryPath);
    writeUnits(w, m_entryName);
    w.u64(m_entryCreationTime);
    w.u64(m_entryWriteTime);
}

int CPackFileData::Read(const uint8_t* buffer, uint32_t length) {
    if (!CPackFileMessage::Read(buffer, length))
        return 0;
    WireReader r(buffer, length);
    r.skip(CPackFileMessage::GetLength());
    uint32_t n;
    if (!r.u64(m_offset) || !r.u32(n))
        return 0;
    // A count beyond the packet's buffer would overrun it: such a chunk is refused.
    if (n > kBufferSize || r.remaining() < n)
        return 0;
    if (n > 0)
        std::memcpy(m_data, buffer + r.position(), n);
    m_dataLength = n;
    r.skip(n);
    // Later chunks carry no entry description, so the entry fields keep their previous values.
    if (m_offset != 0)
        return 1;
    uint32_t p, q;
    if (!r.u32(m_entryFlag) || !r.u32(p) || !r.u32(q))
        return 0;
    return readUnits(r, p, m_entryPath) && readUnits(r, q, m_entryName) && r.u64(m_entryCreationTime) &&
                   r.u64(m_entryWriteTime)
               ? 1
               : 0;
}

uint32_t CPackFileMessageIpAndPort::GetLength() {
    uint32_t n = CPackFileMessage::GetLength() + 4 + wireTextSize(m_ip);
    // Port 0 or an empty text drops both second fields. Write makes the same test, so size and
    // content agree, while Read goes by whether bytes are left.
    if (HasSecondAddress())
        n += 4 + wireTextSize(m_text2);
    return n;
}

void CPackFileMessageIpAndPort::Write(uint8_t* buffer) {
    CPackFileMessage::Write(buffer);
    WireWriter w(buffer, CPackFileMessage::GetLength());
    w.u32(m_port);
    w.text(m_ip);
    if (!HasSecondAddress())
        return;
    w.u32(m_port2);
    w.text(m_text2);
}

int CPackFileMessageIpAndPort::Read(const uint8_t* buffer, uint32_t length) {
    if (!CPackFileMessage::Read(buffer, length))
        return 0;
    WireReader r(buffer, length);
    r.skip(CPackFileMessage::GetLength());
    if (!r.u32(m_port) || !r.text(m_ip))
        return 0;
    if (r.remaining() == 0)
        return 1;
    return r.u32(m_port2) && r.text(m_text2) ? 1 : 0;
}
