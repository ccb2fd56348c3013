#pragma once

#include "protocol/pack_base.h"

// A page request for departments, users, online users or groups; the sender sets the type and
// puts its user id in the header value. The server expects 14 bytes, the last four zero.
class CPackApplyList : public CPackBase {
public:
    CPackApplyList() = default;

    void SetStart(uint32_t start) { m_start = start; }
    uint32_t GetStart() const { return m_start; }

    uint32_t GetLength() override;
    void Write(uint8_t* buffer) override;
    int Read(const uint8_t* buffer, uint32_t length) override;

private:
    uint32_t m_start = 0;
};
