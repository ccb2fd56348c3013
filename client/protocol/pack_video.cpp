/*
 * Encodes and decodes three call packets: signalling with ports and an address, audio frames and
 * video frames. Each writes the base header, then its own fields through WireWriter, and reads
 * them back in the same order through WireReader. Senders must size the buffer with GetLength
 * before Write, because the writer is not told the buffer's length.
 */
#include "protocol/pack_video.h"

#include "protocol/pack_types.h"
#include "protocol/wire_io.h"

CPackVideo::CPackVideo() {
    SetType(static_cast<uint16_t>(PT_VIDEO_CALL_FIRST));
}

uint32_t CPackVideo::GetLength() {
    // Five u32 fields make the 20; a three-character address adds 4 + 2 * 3 = 10.
    return CPackBase::GetLength() + 20 + wireTextSize(m_address);
}

void CPackVideo::Write(uint8_t* buffer) {
    CPackBase::Write(buffer);
    WireWriter w(buffer, CPackBase::GetLength());
    w.u32(m_fromUid);
    w.u32(m_toUid);
    w.u32(m_callId);
    w.u32(m_port1);
    w.u32(m_port2);
    w.text(m_address);
}

int CPackVideo::Read(const uint8_t* buffer, uint32_t length) {
    if (!CPackBase::Read(buffer, length))
        return 0;
    WireReader r(buffer, length);
    r.skip(CPackBase::GetLength());
    // The && chain reads in wire order and stops at the first short field.
    return r.u32(m_fromUid) && r.u32(m_toUid) && r.u32(m_callId) && r.u32(m_port1) && r.u32(m_port2) &&
                   r.text(m_address)
               ? 1
               : 0;
}

CPackAudioData::CPackAudioData() {
    SetType(static_cast<uint16_t>(PT_AUDIO_DATA));
}

uint32_t CPackAudioData::GetLength() {
    // Three ids and the frame's byte count, four bytes each, make the 16.
    return CPackBase::GetLength() + 16 + static_cast<uint32_t>(m_frame.size());
}

void CPackAudioData::Write(uint8_t* buffer) {
    CPackBase::Write(buffer);
    WireWriter w(buffer, CPackBase::GetLength());
    w.u32(m_fromUid);
    w.u32(m_toUid);
    w.u32(m_callId);
    w.block(m_frame);
}

int CPackAudioData::Read(const uint8_t* buffer, uint32_t length) {
    if (!CPackBase::Read(buffer, length))
        return 0;
    WireReader r(buffer, length);
    r.skip(CPackBase::GetLength());
    return r.u32(m_fromUid) && r.u32(m_toUid) && r.u32(m_callId) && r.block(m_frame) ? 1 : 0;
}

CPackVideoData::CPackVideoData() {
    SetType(static_cast<uint16_t>(PT_VIDEO_DATA));
}

uint32_t CPackVideoData::GetLength() {
    // 5 * 4 for the numbers, 1 for the flag, 2 * 4 for the unused pair and 4 for the frame's byte
    // count: 33.
    return CPackBase::GetLength() + 33 + static_cast<uint32_t>(m_frame.size());
}

void CPackVideoData::Write(uint8_t* buffer) {
    CPackBase::Write(buffer);
    WireWriter w(buffer, CPackBase::GetLength());
    for (uint32_t v : m_numbers)
        w.u32(v);
    w.u8(m_flag);
    w.u32(m_unusedA);
    w.u32(m_unusedB);
    w.block(m_frame);
}

int CPackVideoData::Read(const uint8_t* buffer, uint32_t length) {
    if (!CPackBase::Read(buffer, length))
        return 0;
    WireReader r(buffer, length);
    r.skip(CPackBase::GetLength());
    for (uint32_t& v : m_numbers) {
        if (!r.u32(v))
            return 0;
    }
    return r.u8(m_flag) && r.u32(m_unusedA) && r.u32(m_unusedB) && r.block(m_frame) ? 1 : 0;
}
