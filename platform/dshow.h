#pragma once

// The few media-pipeline pieces a video library and its host share: a media sample, a memory
// allocator that lends out a fixed number of samples, and a reference-counted object base whose
// own IUnknown can be told apart from the interfaces it delegates from.

#include "platform/com.h"

#include <cstdint>

namespace platform::dshow {

using com::HRESULT;
using com::IID;
using com::IUnknown;

// In units of 100 ns.
using REFERENCE_TIME = int64_t;

inline constexpr HRESULT VFW_E_NOT_COMMITTED = HRESULT(0x80040211u);
inline constexpr HRESULT VFW_E_BUFFER_OVERFLOW = HRESULT(0x8004020Du);
inline constexpr HRESULT VFW_E_SIZENOTSET = HRESULT(0x80040212u);
inline constexpr HRESULT VFW_E_BUFFERS_OUTSTANDING = HRESULT(0x80040215u);
inline constexpr HRESULT VFW_E_ALREADY_COMMITTED = HRESULT(0x8004020Eu);
inline constexpr HRESULT VFW_E_SAMPLE_TIME_NOT_SET = HRESULT(0x80040249u);
inline constexpr HRESULT VFW_E_MEDIA_TIME_NOT_SET = HRESULT(0x80040251u);
// GetTime of a sample with a start but no end: the end comes back as start + 1.
inline constexpr HRESULT VFW_S_NO_STOP_TIME = HRESULT(0x00040270u);

// One buffer of media data with its times.
struct IMediaSample : IUnknown {
    virtual HRESULT GetPointer(uint8_t** buffer) = 0;
    virtual long GetSize() = 0;
    virtual HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) = 0;
    virtual HRESULT SetTime(const REFERENCE_TIME* start, const REFERENCE_TIME* end) = 0;
    virtual HRESULT IsSyncPoint() = 0;
    virtual HRESULT SetSyncPoint(bool sync) = 0;
    virtual HRESULT IsPreroll() = 0;
    virtual HRESULT SetPreroll(bool preroll) = 0;
    virtual long GetActualDataLength() = 0;
    // Refuses (VFW_E_BUFFER_OVERFLOW) a length above the buffer's size.
    virtual HRESULT SetActualDataLength(long length) = 0;
    virtual HRESULT IsDiscontinuity() = 0;
    virtual HRESULT SetDiscontinuity(bool discontinuity) = 0;
    virtual HRESULT GetMediaTime(int64_t* start, int64_t* end) = 0;
    virtual HRESULT SetMediaTime(const int64_t* start, const int64_t* end) = 0;

protected:
    ~IMediaSample() = default;
};
inline constexpr IID IID_IMediaSample = {0x56a8689a, 0x0ad4, 0x11ce, {0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};

struct ALLOCATOR_PROPERTIES {
    long cBuffers = 0;
    long cbBuffer = 0;
    long cbAlign = 0;
    long cbPrefix = 0;
};

// Lends out up to cBuffers samples of cbBuffer bytes each once committed; a sample goes back to
// the allocator with its last Release.
struct IMemAllocator : IUnknown {
    // actual receives what was set; refused while samples are out or while committed.
    virtual HRESULT SetProperties(const ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) = 0;
    virtual HRESULT GetProperties(ALLOCATOR_PROPERTIES* properties) = 0;
    virtual HRESULT Commit() = 0;
    virtual HRESULT Decommit() = 0;
    // Waits for a free sample unless flags has AM_GBF_NOWAIT (then VFW_E_TIMEOUT when none is
    // free); VFW_E_NOT_COMMITTED before Commit or after Decommit.
    virtual HRESULT GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end, uint32_t flags) = 0;
    virtual HRESULT ReleaseBuffer(IMediaSample* sample) = 0;

protected:
    ~IMemAllocator() = default;
};
inline constexpr IID IID_IMemAllocator = {0x56a8689c, 0x0ad4, 0x11ce, {0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
inline constexpr uint32_t AM_GBF_NOWAIT = 4;
inline constexpr HRESULT VFW_E_TIMEOUT = HRESULT(0x8004022Eu);

// A new memory allocator with one reference for the caller.
HRESULT CreateMemoryAllocator(IMemAllocator** allocator);

// The non-delegating half of an object: its own identity and reference count, reached by the
// interfaces it hands out, which forward their IUnknown slots here.
struct INonDelegatingUnknown {
    virtual HRESULT NonDelegatingQueryInterface(const IID& iid, void** object) = 0;
    virtual uint32_t NonDelegatingAddRef() = 0;
    virtual uint32_t NonDelegatingRelease() = 0;

protected:
    ~INonDelegatingUnknown() = default;
};

// Base of a counted object with a name (for tracing). Without an outer object its interfaces
// delegate to itself. The count starts at 0; the last release deletes the object.
class CUnknown : public INonDelegatingUnknown {
public:
    CUnknown(const char* name, IUnknown* outer);
    virtual ~CUnknown() = default;
    CUnknown(const CUnknown&) = delete;
    CUnknown& operator=(const CUnknown&) = delete;

    // Answers IUnknown with the object's own non-delegating identity.
    HRESULT NonDelegatingQueryInterface(const IID& iid, void** object) override;
    uint32_t NonDelegatingAddRef() override;
    uint32_t NonDelegatingRelease() override;

    const char* Name() const { return m_name; }
    // The IUnknown the object's interfaces forward to: the outer object, or this object's own.
    IUnknown* GetOwner() const { return m_owner; }
    long RefCount() const { return m_refs.load(); }

protected:
    // Stores the interface, adds a reference through it and returns S_OK.
    static HRESULT GetInterface(IUnknown* iface, void** object);

private:
    // This object seen as a plain IUnknown whose slots are the non-delegating ones.
    class OwnIdentity final : public IUnknown {
    public:
        explicit OwnIdentity(CUnknown* object) : m_object(object) {}
        HRESULT QueryInterface(const IID& iid, void** object) override {
            return m_object->NonDelegatingQueryInterface(iid, object);
        }
        uint32_t AddRef() override { return m_object->NonDelegatingAddRef(); }
        uint32_t Release() override { return m_object->NonDelegatingRelease(); }

    private:
        CUnknown* m_object;
    };

    const char* m_name;
    OwnIdentity m_identity{this};
    IUnknown* m_owner;
    std::atomic<long> m_refs{0};

public:
    // The object's own identity, what NonDelegatingQueryInterface(IID_IUnknown) hands out.
    IUnknown* NonDelegatingUnknown() { return &m_identity; }
};

} // namespace platform::dshow
