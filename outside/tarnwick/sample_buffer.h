#pragma once

// The coded video sample as the video stack hands it out and takes it back for rendering. A
// host that receives a sample asks it for this interface to reach the bytes; a sample that does
// not answer is not the stack's and cannot be rendered.

#include "platform/com.h"

#include <cstdint>

// Slots 0-2 are IUnknown's. The stack's own callers use slot 11 for the length of the coded
// data; older hosts read the same length through slot 32, so both answer it.
struct ISampleBuffer : platform::com::IUnknown {
    // 3: the coded bytes (valid while the sample lives).
    virtual platform::com::HRESULT GetBuffer(uint8_t** data) = 0;
    // 4: bytes the buffer can hold.
    virtual long GetCapacity() = 0;
    // 5: the stack's format code of the picture (width << 20 | height << 8 | stack type).
    virtual int GetFormatCode() = 0;
    // 6, 7: presentation time in 100 ns units.
    virtual platform::com::HRESULT GetTime(int64_t* start, int64_t* end) = 0;
    virtual platform::com::HRESULT SetTime(int64_t start, int64_t end) = 0;
    // 8: the frame's number in its source's sequence.
    virtual long GetSequence() = 0;
    // 9: whether the picture stands alone (every sample of a picture coder does).
    virtual bool IsKeyFrame() = 0;
    // 10: sets the length of the coded data; refused above the capacity.
    virtual platform::com::HRESULT SetDataLength(long length) = 0;
    // 11: the length of the coded data in bytes.
    virtual long GetDataLength() = 0;
    // 12-31: kept so that slot 32 stays where hosts look for it; each returns 0.
    virtual long Reserved12() = 0;
    virtual long Reserved13() = 0;
    virtual long Reserved14() = 0;
    virtual long Reserved15() = 0;
    virtual long Reserved16() = 0;
    virtual long Reserved17() = 0;
    virtual long Reserved18() = 0;
    virtual long Reserved19() = 0;
    virtual long Reserved20() = 0;
    virtual long Reserved21() = 0;
    virtual long Reserved22() = 0;
    virtual long Reserved23() = 0;
    virtual long Reserved24() = 0;
    virtual long Reserved25() = 0;
    virtual long Reserved26() = 0;
    virtual long Reserved27() = 0;
    virtual long Reserved28() = 0;
    virtual long Reserved29() = 0;
    virtual long Reserved30() = 0;
    virtual long Reserved31() = 0;
    // 32: the length of the coded data, as slot 11.
    virtual long GetLength() = 0;

protected:
    ~ISampleBuffer() = default;
};

inline constexpr platform::com::IID IID_ISampleBuffer = {
    0x03879F3A, 0x58D6, 0x4C48, {0xBF, 0x7E, 0x6D, 0xCC, 0x3D, 0xD4, 0xA8, 0xBD}};

// Answers the kept slots 12-31 with 0, so a sample implements only the slots that mean something.
class SampleBufferReservedSlots : public ISampleBuffer {
public:
    long Reserved12() override { return 0; }
    long Reserved13() override { return 0; }
    long Reserved14() override { return 0; }
    long Reserved15() override { return 0; }
    long Reserved16() override { return 0; }
    long Reserved17() override { return 0; }
    long Reserved18() override { return 0; }
    long Reserved19() override { return 0; }
    long Reserved20() override { return 0; }
    long Reserved21() override { return 0; }
    long Reserved22() override { return 0; }
    long Reserved23() override { return 0; }
    long Reserved24() override { return 0; }
    long Reserved25() override { return 0; }
    long Reserved26() override { return 0; }
    long Reserved27() override { return 0; }
    long Reserved28() override { return 0; }
    long Reserved29() override { return 0; }
    long Reserved30() override { return 0; }
    long Reserved31() override { return 0; }

protected:
    ~SampleBufferReservedSlots() = default;
};
