/*
 * Encodes and decodes the page request, whose start value follows the common header.
 */
#include "protocol/pack_apply_list.h"

#include "protocol/wire_io.h"

uint32_t CPackApplyList::GetLength() { return 14; }

void CPackApplyList::Write(uint8_t* buffer) {
    CPackBase::Write(buffer);
    WireWriter w(buffer, CPackBase::GetLength());
    // Fills bytes 6 to 9; bytes 10 to 13 keep the caller's zero fill.
    w.u32(m_start);
}

int CPackApplyList::Read(const uint8_t* buffer, uint32_t length) {
    if (!CPackBase::Read(buffer, length))
        return 0;
    WireReader r(buffer, length);
    r.skip(CPackBase::GetLength());
    return r.u32(m_start) ? 1 : 0;
}
