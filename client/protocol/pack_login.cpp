/*
 * Encodes and decodes the login request and its reply. The request lays out its own 4-byte type
 * slot instead of calling CPackBase; its name and password are scrambled when set, so Write and
 * Read move the scrambled forms unchanged. The reply builds on CPackBase, and m_result decides the
 * rest: GetLength, Write and Read all ask HasBody(), so the result must be set or read before that
 * test.
 */
#include "protocol/pack_login.h"

#include "core/qn_utility_scramble.h"
#include "core/qn_utility_version.h"
#include "protocol/pack_types.h"
#include "protocol/wire_io.h"

QString ScrambleText(const QString& text) { return CQNUtility::XorScramble(text, CQNUtility::GetScrambleKey()); }

CPackLogin::CPackLogin() : m_version(CQNUtility::GetVersionNumber()) { SetType(PT_LOGIN); }

uint32_t CPackLogin::GetLength() {
    // 22 is the type slot (4), two text counts (8), the version (8) and the 2 closing bytes, which
    // Read does not ask for.
    return 22 + 2 * static_cast<uint32_t>(m_userName.size() + m_password.size());
}

void CPackLogin::Write(uint8_t* buffer) {
    WireWriter w(buffer);
    w.u16(m_type);
    w.skip(2);
    w.text(m_userName);
    w.text(m_password);
    w.f64(m_version);
}

int CPackLogin::Read(const uint8_t* buffer, uint32_t length) {
    WireReader r(buffer, length);
    if (!r.u16(m_type) || !r.skip(2))
        return 0;
    return r.text(m_userName) && r.text(m_password) && r.f64(m_version) ? 1 : 0;
}

CPackLoginReply::CPackLoginReply() { SetType(PT_LOGIN_REPLY); }

uint32_t CPackLoginReply::GetLength() {
    if (!HasBody())
        return 14;
    return 34 + 2 * static_cast<uint32_t>(m_userName.size());
}

void CPackLoginReply::Write(uint8_t* buffer) {
    CPackBase::Write(buffer);
    WireWriter w(buffer, CPackBase::GetLength());
    w.u32(m_result);
    if (!HasBody())
        return;
    w.u32(m_uid);
    w.text(m_userName);
    w.u32(m_extra1);
    w.u32(m_extra2);
    w.u32(m_extra3);
}

int CPackLoginReply::Read(const uint8_t* buffer, uint32_t length) {
    if (!CPackBase::Read(buffer, length))
        return 0;
    WireReader r(buffer, length);
    r.skip(CPackBase::GetLength());
    if (!r.u32(m_result))
        return 0;
    if (!HasBody())
        return 1;
    if (!r.u32(m_uid) || !r.text(m_userName))
        return 0;
    // Each optional value is taken only while more than four bytes remain: the reply's own
    // four-byte tail must never be mistaken for a value.
    for (uint32_t* field : {&m_extra1, &m_extra2, &m_extra3}) {
        // With 8 bytes left, one value is read and the loop stops at 4; the remaining fields keep
        // what they held.
        if (r.remaining() <= 4)
            break;
        r.u32(*field);
    }
    return 1;
}
