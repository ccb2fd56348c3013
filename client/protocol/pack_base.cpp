/*
 * Encodes and decodes the common header and serializes whole packets.
 */
#include "protocol/pack_base.h"

#include "protocol/wire_io.h"

uint32_t CPackBase::GetLength() { return 6; }

void CPackBase::Write(uint8_t* buffer) {
    WireWriter w(buffer);
    w.u16(m_type);
    w.u32(m_value);
}

int CPackBase::Read(const uint8_t* buffer, uint32_t length) {
    WireReader r(buffer, length);
    return r.u16(m_type) && r.u32(m_value) ? 1 : 0;
}

// Both calls dispatch virtually, so a derived GetLength must cover every byte its Write stores.
QByteArray CPackBase::Serialize() {
    QByteArray out(static_cast<qsizetype>(GetLength()), '\0');
    Write(reinterpret_cast<uint8_t*>(out.data()));
    return out;
}
