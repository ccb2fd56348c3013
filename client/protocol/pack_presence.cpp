/*
 * Sizes, writes and reads three small packets: an id with a state, an id with a text, and a port
 * with an address. They follow the same path, the CPackBase part first and then two fields in an
 * order that Write and Read must share. CPackState and CPackSign set a default type on
 * construction, while CPackIpAndPort sets none of its own.
 */
#include "protocol/pack_presence.h"

#include "protocol/pack_types.h"
#include "protocol/wire_io.h"

CPackState::CPackState() { SetType(PT_STATE); }

// 6 header bytes plus two 4-byte fields. Write places the fields by CPackBase::GetLength(), so
// this constant must follow if that length changes.
uint32_t CPackState::GetLength() { return 14; }

void CPackState::Write(uint8_t* buffer) {
    CPackBase::Write(buffer);
    WireWriter w(buffer, CPackBase::GetLength());
    w.u32(m_uid);
    w.u32(m_state);
}

int CPackState::Read(const uint8_t* buffer, uint32_t length) {
    if (!CPackBase::Read(buffer, length))
        return 0;
    WireReader r(buffer, length);
    r.skip(CPackBase::GetLength());
    return r.u32(m_uid) && r.u32(m_state) ? 1 : 0;
}

CPackSign::CPackSign() { SetType(PT_SIGN); }

uint32_t CPackSign::GetLength() { return 10 + wireTextSize(m_sign); }

void CPackSign::Write(uint8_t* buffer) {
    CPackBase::Write(buffer);
    WireWriter w(buffer, CPackBase::GetLength());
    w.u32(m_uid);
    w.text(m_sign);
}

int CPackSign::Read(const uint8_t* buffer, uint32_t length) {
    if (!CPackBase::Read(buffer, length))
        return 0;
    WireReader r(buffer, length);
    r.skip(CPackBase::GetLength());
    return r.u32(m_uid) && r.text(m_sign) ? 1 : 0;
}

// 10 is the 6-byte header and the 4-byte port.
uint32_t CPackIpAndPort::GetLength() { return 10 + wireTextSize(m_ip); }

void CPackIpAndPort::Write(uint8_t* buffer) {
    CPackBase::Write(buffer);
    WireWriter w(buffer, CPackBase::GetLength());
    w.u32(m_port);
    w.text(m_ip);
}

int CPackIpAndPort::Read(const uint8_t* buffer, uint32_t length) {
    if (!CPackBase::Read(buffer, length))
        return 0;
    WireReader r(buffer, length);
    r.skip(CPackBase::GetLength());
    return r.u32(m_port) && r.text(m_ip) ? 1 : 0;
}
