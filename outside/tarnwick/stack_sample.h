#pragma once

// One coded picture as the stack hands it to a transport: a single counted object that a
// media pipeline reads as IMediaSample and a host reads as ISampleBuffer.

#include "outside/tarnwick/sample_buffer.h"
#include "platform/dshow.h"

#include <QByteArray>
#include <atomic>
#include <cstdint>
#include <mutex>

namespace tarnwick {

class StackSample final : public platform::dshow::IMediaSample, public ISampleBuffer {
public:
    // Starts with one reference, the creator's.
    StackSample(QByteArray data, int formatCode, long sequence, int64_t start, int64_t end);

    // IUnknown (both bases answer through the same count).
    platform::com::HRESULT QueryInterface(const platform::com::IID& iid, void** object) override;
    uint32_t AddRef() override;
    uint32_t Release() override;

    // IMediaSample
    platform::com::HRESULT GetPointer(uint8_t** buffer) override;
    long GetSize() override;
    platform::com::HRESULT GetTime(platform::dshow::REFERENCE_TIME* start,
                                   platform::dshow::REFERENCE_TIME* end) override;
    platform::com::HRESULT SetTime(const platform::dshow::REFERENCE_TIME* start,
                                   const platform::dshow::REFERENCE_TIME* end) override;
    platform::com::HRESULT IsSyncPoint() override;
    platform::com::HRESULT SetSyncPoint(bool sync) override;
    platform::com::HRESULT IsPreroll() override;
    platform::com::HRESULT SetPreroll(bool preroll) override;
    long GetActualDataLength() override;
    platform::com::HRESULT SetActualDataLength(long length) override;
    platform::com::HRESULT IsDiscontinuity() override;
    platform::com::HRESULT SetDiscontinuity(bool discontinuity) override;
    platform::com::HRESULT GetMediaTime(int64_t* start, int64_t* end) override;
    platform::com::HRESULT SetMediaTime(const int64_t* start, const int64_t* end) override;

    // ISampleBuffer
    platform::com::HRESULT GetBuffer(uint8_t** data) override;
    long GetCapacity() override;
    int GetFormatCode() override;
    platform::com::HRESULT SetTime(int64_t start, int64_t end) override;
    long GetSequence() override;
    bool IsKeyFrame() override;
    platform::com::HRESULT SetDataLength(long length) override;
    long GetDataLength() override;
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
    long GetLength() override;

private:
    ~StackSample() = default;

    std::atomic<uint32_t> m_refs{1};
    QByteArray m_data; // detached: its bytes are the sample's own
    const int m_formatCode;
    const long m_sequence;
    // The sample may be read and stamped on several threads once handed out.
    std::mutex m_lock;
    long m_length;
    int64_t m_start;
    int64_t m_end;
    int64_t m_mediaStart = 0;
    int64_t m_mediaEnd = 0;
    bool m_mediaTimeSet = false;
    bool m_preroll = false;
    bool m_discontinuity = false;
};

} // namespace tarnwick
