#include "platform/dshow.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace platform::dshow {

using com::E_INVALIDARG;
using com::E_NOINTERFACE;
using com::E_OUTOFMEMORY;
using com::E_POINTER;
using com::IID_IUnknown;
using com::S_FALSE;
using com::S_OK;

// ---- CUnknown -------------------------------------------------------------------------------------

CUnknown::CUnknown(const char* name, IUnknown* outer) : m_name(name), m_owner(outer ? outer : &m_identity) {}

HRESULT CUnknown::NonDelegatingQueryInterface(const IID& iid, void** object) {
    if (!object)
        return E_POINTER;
    if (iid == IID_IUnknown)
        return GetInterface(NonDelegatingUnknown(), object);
    *object = nullptr;
    return E_NOINTERFACE;
}

uint32_t CUnknown::NonDelegatingAddRef() {
    return uint32_t(m_refs.fetch_add(1) + 1);
}

uint32_t CUnknown::NonDelegatingRelease() {
    const long left = m_refs.fetch_sub(1) - 1;
    if (left == 0) {
        // A reference taken and dropped again by the destructor must not delete the object twice.
        m_refs.store(1);
        delete this;
        return 0;
    }
    return uint32_t(std::max(left, 0L));
}

HRESULT CUnknown::GetInterface(IUnknown* iface, void** object) {
    if (!object)
        return E_POINTER;
    *object = iface;
    if (iface)
        iface->AddRef();
    return S_OK;
}

// ---- Memory allocator -----------------------------------------------------------------------------

namespace {

class MemoryAllocator;

// One buffer the allocator lends out. It is owned by the allocator; while lent it holds a
// reference to the allocator, so the allocator outlives every sample in a holder's hands.
class MemorySample final : public IMediaSample {
public:
    MemorySample(MemoryAllocator* allocator, long prefix, long size, long alignment);

    HRESULT QueryInterface(const IID& iid, void** object) override {
        return com::QueryInterfaceTable({{&IID_IUnknown, this}, {&IID_IMediaSample, this}}, iid, object);
    }
    uint32_t AddRef() override { return m_refs.fetch_add(1) + 1; }
    uint32_t Release() override;

    HRESULT GetPointer(uint8_t** buffer) override {
        if (!buffer)
            return E_POINTER;
        *buffer = m_data;
        return S_OK;
    }
    long GetSize() override { return m_size; }
    HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override {
        if (!start || !end)
            return E_POINTER;
        if (!m_timeValid)
            return VFW_E_SAMPLE_TIME_NOT_SET;
        *start = m_start;
        if (!m_stopValid) {
            *end = m_start + 1;
            return VFW_S_NO_STOP_TIME;
        }
        *end = m_end;
        return S_OK;
    }
    HRESULT SetTime(const REFERENCE_TIME* start, const REFERENCE_TIME* end) override {
        m_timeValid = start != nullptr;
        m_stopValid = start && end;
        m_start = start ? *start : 0;
        m_end = end && start ? *end : 0;
        return S_OK;
    }
    HRESULT IsSyncPoint() override { return m_sync ? S_OK : S_FALSE; }
    HRESULT SetSyncPoint(bool sync) override {
        m_sync = sync;
        return S_OK;
    }
    HRESULT IsPreroll() override { return m_preroll ? S_OK : S_FALSE; }
    HRESULT SetPreroll(bool preroll) override {
        m_preroll = preroll;
        return S_OK;
    }
    long GetActualDataLength() override { return m_actual; }
    HRESULT SetActualDataLength(long length) override {
        // Whoever filled more than the buffer holds has already gone wrong; the length is never
        // taken over, so nobody reads past the buffer on its account.
        if (length < 0 || length > m_size)
            return VFW_E_BUFFER_OVERFLOW;
        m_actual = length;
        return S_OK;
    }
    HRESULT IsDiscontinuity() override { return m_discontinuity ? S_OK : S_FALSE; }
    HRESULT SetDiscontinuity(bool discontinuity) override {
        m_discontinuity = discontinuity;
        return S_OK;
    }
    HRESULT GetMediaTime(int64_t* start, int64_t* end) override {
        if (!start || !end)
            return E_POINTER;
        if (!m_mediaTimeValid)
            return VFW_E_MEDIA_TIME_NOT_SET;
        *start = m_mediaStart;
        *end = m_mediaEnd;
        return S_OK;
    }
    HRESULT SetMediaTime(const int64_t* start, const int64_t* end) override {
        if (!start || !end) {
            m_mediaTimeValid = false;
            return S_OK;
        }
        m_mediaTimeValid = true;
        m_mediaStart = *start;
        m_mediaEnd = *end;
        return S_OK;
    }

    // Called by the allocator, under its lock, when it lends the sample out.
    void Lend() {
        m_refs.store(1);
        m_actual = 0;
        m_timeValid = m_stopValid = m_mediaTimeValid = false;
        m_start = m_end = m_mediaStart = m_mediaEnd = 0;
        m_sync = m_preroll = m_discontinuity = false;
    }
    bool IsLent() const { return m_refs.load() > 0; }

private:
    MemoryAllocator* m_allocator;
    std::unique_ptr<uint8_t[]> m_block;
    uint8_t* m_data = nullptr;
    long m_size;
    std::atomic<uint32_t> m_refs{0};
    long m_actual = 0;
    bool m_timeValid = false;
    bool m_stopValid = false;
    bool m_mediaTimeValid = false;
    bool m_sync = false;
    bool m_preroll = false;
    bool m_discontinuity = false;
    REFERENCE_TIME m_start = 0;
    REFERENCE_TIME m_end = 0;
    int64_t m_mediaStart = 0;
    int64_t m_mediaEnd = 0;
};

class MemoryAllocator final : public IMemAllocator {
public:
    HRESULT QueryInterface(const IID& iid, void** object) override {
        return com::QueryInterfaceTable({{&IID_IUnknown, this}, {&IID_IMemAllocator, this}}, iid, object);
    }
    uint32_t AddRef() override { return m_refs.fetch_add(1) + 1; }
    uint32_t Release() override {
        const uint32_t left = m_refs.fetch_sub(1) - 1;
        if (left == 0)
            delete this;
        return left;
    }

    HRESULT SetProperties(const ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override {
        if (!request || !actual)
            return E_POINTER;
        std::lock_guard lock(m_mutex);
        if (m_committed)
            return VFW_E_ALREADY_COMMITTED;
        if (m_lent > 0)
            return VFW_E_BUFFERS_OUTSTANDING;
        const long alignment = request->cbAlign;
        if (request->cBuffers <= 0 || request->cbBuffer <= 0 || request->cbPrefix < 0 || alignment <= 0 ||
            (alignment & (alignment - 1)) != 0)
            return E_INVALIDARG;
        // Each buffer is a whole number of alignment units.
        const long size = (request->cbBuffer + alignment - 1) / alignment * alignment;
        long total = 0;
        if (size <= 0 || __builtin_add_overflow(size, request->cbPrefix + alignment, &total) ||
            __builtin_mul_overflow(total, request->cBuffers, &total))
            return E_OUTOFMEMORY;
        m_properties = {request->cBuffers, size, alignment, request->cbPrefix};
        // A later commit makes buffers of the new size.
        m_samples.clear();
        m_free.clear();
        *actual = m_properties;
        return S_OK;
    }

    HRESULT GetProperties(ALLOCATOR_PROPERTIES* properties) override {
        if (!properties)
            return E_POINTER;
        std::lock_guard lock(m_mutex);
        *properties = m_properties;
        return S_OK;
    }

    HRESULT Commit() override {
        std::lock_guard lock(m_mutex);
        if (m_committed)
            return S_OK;
        if (m_properties.cBuffers <= 0 || m_properties.cbBuffer <= 0)
            return VFW_E_SIZENOTSET;
        // After a decommit with samples still out, the old buffers are still here and serve again.
        if (m_samples.empty()) {
            try {
                for (long i = 0; i < m_properties.cBuffers; ++i) {
                    m_samples.push_back(std::make_unique<MemorySample>(this, m_properties.cbPrefix,
                                                                       m_properties.cbBuffer, m_properties.cbAlign));
                    m_free.push_back(m_samples.back().get());
                }
            } catch (const std::bad_alloc&) {
                m_free.clear();
                m_samples.clear();
                return E_OUTOFMEMORY;
            }
        }
        m_committed = true;
        return S_OK;
    }

    HRESULT Decommit() override {
        std::lock_guard lock(m_mutex);
        if (!m_committed)
            return S_OK;
        m_committed = false;
        // The memory goes now, or with the last sample still out.
        if (m_lent == 0) {
            m_free.clear();
            m_samples.clear();
        }
        m_available.notify_all();
        return S_OK;
    }

    HRESULT GetBuffer(IMediaSample** sample, REFERENCE_TIME*, REFERENCE_TIME*, uint32_t flags) override {
        if (!sample)
            return E_POINTER;
        *sample = nullptr;
        std::unique_lock lock(m_mutex);
        for (;;) {
            if (!m_committed)
                return VFW_E_NOT_COMMITTED;
            if (!m_free.empty())
                break;
            if (flags & AM_GBF_NOWAIT)
                return VFW_E_TIMEOUT;
            m_available.wait(lock);
        }
        MemorySample* lent = m_free.back();
        m_free.pop_back();
        ++m_lent;
        lent->Lend();
        // Held until the sample comes back.
        AddRef();
        *sample = lent;
        return S_OK;
    }

    HRESULT ReleaseBuffer(IMediaSample* sample) override {
        if (!sample)
            return E_POINTER;
        std::lock_guard lock(m_mutex);
        for (const auto& own : m_samples) {
            if (own.get() == sample)
                // A lent sample comes back only through its holder's last Release; handing it
                // back here as well would lend it twice.
                return own->IsLent() ? E_INVALIDARG : S_OK;
        }
        return E_INVALIDARG;
    }

    // The last Release of a lent sample: it is free again (or freed, after a decommit).
    void Return(MemorySample* sample) {
        std::lock_guard lock(m_mutex);
        --m_lent;
        if (!m_committed && m_lent == 0) {
            m_free.clear();
            m_samples.clear();
            return;
        }
        m_free.push_back(sample);
        m_available.notify_one();
    }

private:
    ~MemoryAllocator() = default;

    std::atomic<uint32_t> m_refs{0};
    std::mutex m_mutex;
    std::condition_variable m_available;
    ALLOCATOR_PROPERTIES m_properties;
    std::vector<std::unique_ptr<MemorySample>> m_samples;
    std::vector<MemorySample*> m_free;
    long m_lent = 0;
    bool m_committed = false;
};

MemorySample::MemorySample(MemoryAllocator* allocator, long prefix, long size, long alignment)
    : m_allocator(allocator), m_block(new uint8_t[size_t(prefix + size + alignment - 1)]), m_size(size) {
    // The data starts aligned, with the prefix bytes in front of it.
    const auto address = reinterpret_cast<uintptr_t>(m_block.get()) + uintptr_t(prefix);
    const uintptr_t aligned = (address + uintptr_t(alignment) - 1) & ~(uintptr_t(alignment) - 1);
    m_data = m_block.get() + prefix + (aligned - address);
}

uint32_t MemorySample::Release() {
    const uint32_t left = m_refs.fetch_sub(1) - 1;
    if (left == 0) {
        // Returning may free this sample (after a decommit) or lend it again at once: nothing of
        // it is touched afterwards.
        MemoryAllocator* allocator = m_allocator;
        allocator->Return(this);
        allocator->Release();
    }
    return left;
}

} // namespace

HRESULT CreateMemoryAllocator(IMemAllocator** allocator) {
    if (!allocator)
        return E_POINTER;
    auto* created = new (std::nothrow) MemoryAllocator();
    *allocator = created;
    if (!created)
        return E_OUTOFMEMORY;
    created->AddRef();
    return S_OK;
}

} // namespace platform::dshow
