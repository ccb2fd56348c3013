/*
 * Packs a transfer header into one byte layout, reads it back, and stores or loads those bytes as
 * a file. The fields go in the order version, size, name, created time, modified time, and the
 * reader takes them in that same order, so a change to either side needs the same change in the
 * other.
 */
#include "transfer/file_orbit.h"

#include "core/qn_utility_version.h"
#include "protocol/wire_io.h"
#include "transfer/plain_files.h"

#include <bit>

namespace {

// Lowest byte first; bits above `bytes` are dropped. `bytes` may be at most 8, since a shift by 64
// is undefined.
void appendLe(QByteArray& out, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.append(char((v >> (8 * i)) & 0xff));
}

// The string form of the archive: a tag that marks UTF-16 text, then the length in units in the
// shortest of three forms.
void writeName(QByteArray& out, const QString& name) {
    appendLe(out, 0xff, 1);
    appendLe(out, 0xfffe, 2);
    const auto units = uint64_t(name.size());
    // 254 units give fe, 300 give ff 2c 01, and 65534 already takes the long form: ff ff ff fe ff
    // 00 00.
    if (units < 0xff) {
        appendLe(out, units, 1);
    } else if (units < 0xfffe) {
        appendLe(out, 0xff, 1);
        appendLe(out, units, 2);
    } else {
        appendLe(out, 0xff, 1);
        appendLe(out, 0xffff, 2);
        appendLe(out, units, 4);
    }
    for (const QChar c : name)
        appendLe(out, c.unicode(), 2);
}

bool readName(WireReader& in, QString& name) {
    uint8_t tag = 0;
    uint16_t unicodeMark = 0;
    uint8_t shortLength = 0;
    if (!in.u8(tag) || tag != 0xff || !in.u16(unicodeMark) || unicodeMark != 0xfffe || !in.u8(shortLength))
        return false;
    uint32_t units = shortLength;
    if (shortLength == 0xff) {
        uint16_t middle = 0;
        if (!in.u16(middle))
            return false;
        units = middle;
        if (middle == 0xffff && !in.u32(units))
            return false;
    }
    // Checked before the resize, so a false length allocates nothing, and by division, as doubling
    // `units` could overflow 32 bits. The reads below rely on it.
    if (units > in.remaining() / 2)
        return false;
    name.resize(units);
    for (uint32_t i = 0; i < units; ++i) {
        uint16_t unit = 0;
        in.u16(unit);
        name[i] = QChar(unit);
    }
    return true;
}

// Times are two 32-bit words, the high one first, unlike the size.
void appendTime(QByteArray& out, uint64_t time) {
    appendLe(out, time >> 32, 4);
    appendLe(out, time & 0xffffffffu, 4);
}

bool readTime(WireReader& in, uint64_t& time) {
    uint32_t high = 0;
    uint32_t low = 0;
    if (!in.u32(high) || !in.u32(low))
        return false;
    time = (uint64_t(high) << 32) | low;
    return true;
}

} // namespace

QByteArray CFileOrbit::Serialize() const {
    QByteArray out;
    // The double's raw bits; a plain conversion would lose the fraction.
    appendLe(out, std::bit_cast<uint64_t>(m_version), 8);
    appendLe(out, m_size, 8);
    writeName(out, m_name);
    appendTime(out, m_createdTime);
    appendTime(out, m_modifiedTime);
    return out;
}

bool CFileOrbit::Deserialize(const QByteArray& bytes) {
    WireReader in(reinterpret_cast<const uint8_t*>(bytes.constData()), uint32_t(bytes.size()));
    CFileOrbit read;
    // Read into a local, so a failure leaves this object unchanged. Bytes after the last field are
    // ignored.
    if (!in.f64(read.m_version) || !in.u64(read.m_size) || !readName(in, read.m_name) ||
        !readTime(in, read.m_createdTime) || !readTime(in, read.m_modifiedTime))
        return false;
    *this = read;
    return true;
}

int CFileOrbit::Save(const QString& path) {
    // Set before serialising so that the bytes carry it; it stays set even if the write fails.
    m_version = CQNUtility::GetVersionNumber();
    return PlainFiles::WriteNew(path, Serialize()) ? 1 : 0;
}

int CFileOrbit::Load(const QString& path) {
    QByteArray bytes;
    if (!PlainFiles::ReadAll(path, bytes, 1 << 20))
        return 0;
    return Deserialize(bytes) ? 1 : 0;
}
