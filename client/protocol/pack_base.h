#pragma once

#include <QByteArray>
#include <cstdint>

// The 6-byte header every packet starts with: u16 type, u32 value. The destructor is not
// virtual on purpose: packets are stack objects of their exact class.
class CPackBase {
public:
    CPackBase() = default;

    void SetType(uint16_t type) { m_type = type; }
    void SetValue(uint32_t value) { m_value = value; }
    uint32_t GetValue() const { return m_value; }

    virtual uint32_t GetLength();
    // Writes from offset 0 into a zero-filled buffer of GetLength bytes.
    virtual void Write(uint8_t* buffer);
    // 1 when every mandatory field was present, else 0 (fields read so far keep their values).
    virtual int Read(const uint8_t* buffer, uint32_t length);

    // The send steps: a zero-filled buffer of GetLength bytes with the packet written into it.
    QByteArray Serialize();

protected:
    uint16_t m_type = 0;
    uint32_t m_value = 1;
};
