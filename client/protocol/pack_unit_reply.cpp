/*
 * Turns the unit reply into wire bytes and back: base header, four texts, size limit, flags.
 * Write, Read and GetLength must change together, as they share this layout.
 */
#include "protocol/pack_unit_reply.h"

#include "protocol/pack_types.h"
#include "protocol/wire_io.h"

CPackUnitReply::CPackUnitReply() { SetType(PT_UNIT_INFO); }

uint32_t CPackUnitReply::GetLength() {
    // Two bytes per text unit: three characters in all give 28 + 6 = 34.
    return 28 + 2 * static_cast<uint32_t>(m_unitName.size() + m_orgUpdateTime.size() + m_logoPath.size() +
                                          m_title.size());
}

void CPackUnitReply::Write(uint8_t* buffer) {
    CPackBase::Write(buffer);
    WireWriter w(buffer, CPackBase::GetLength());
    w.text(m_unitName);
    w.text(m_orgUpdateTime);
    w.text(m_logoPath);
    w.text(m_title);
    w.u32(m_sizeLimit);
    w.u16(m_flags);
}

int CPackUnitReply::Read(const uint8_t* buffer, uint32_t length) {
    if (!CPackBase::Read(buffer, length))
        return 0;
    WireReader r(buffer, length);
    r.skip(CPackBase::GetLength());
    if (!r.text(m_unitName) || !r.text(m_orgUpdateTime) || !r.text(m_logoPath) || !r.text(m_title) ||
        !r.u32(m_sizeLimit))
        return 0;
    // Older servers end here: a flags byte beyond the datagram counts as zero.
    uint8_t lo = 0, hi = 0;
    // One trailing byte 5 leaves hi at 0, so the flags become 5.
    r.u8(lo) && r.u8(hi);
    m_flags = static_cast<uint16_t>(lo | (hi << 8));
    return 1;
}
