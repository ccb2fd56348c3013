/*
 * Holds one coded picture on the heap and serves it through two interfaces that share one
 * reference count and one state. ISampleBuffer calls with an IMediaSample counterpart forward to
 * it, so a time or length set through one view is read back through the other. One mutex guards
 * the times, length and flags. It does not cover the picture bytes, which go out as a bare pointer
 * that lasts only while the caller holds a reference.
 */
#include "outside/tarnwick/stack_sample.h"

#include <utility>

namespace tarnwick {

using platform::com::E_NOINTERFACE;
using platform::com::E_POINTER;
using platform::com::HRESULT;
using platform::com::S_FALSE;
using platform::com::S_OK;

// No media time is kept until someone sets one.
inline constexpr HRESULT kMediaTimeNotSet = HRESULT(0x80040251u);

StackSample::StackSample(QByteArray data, int formatCode, long sequence, int64_t start, int64_t end)
    : m_data(std::move(data)), m_formatCode(formatCode), m_sequence(sequence), m_length(long(m_data.size())),
      m_start(start), m_end(end) {
    // Unshares the bytes from other QByteArray copies, so writes through GetPointer stay in this
    // sample.
    m_data.detach();
}

HRESULT StackSample::QueryInterface(const platform::com::IID& iid, void** object) {
    if (!object)
        return E_POINTER;
    *object = nullptr;
    // IUnknown gets the same pointer as IMediaSample on every request, because COM callers compare
    // IUnknown pointers to tell whether two interfaces belong to one object.
    if (iid == platform::com::IID_IUnknown || iid == platform::dshow::IID_IMediaSample)
        *object = static_cast<platform::dshow::IMediaSample*>(this);
    else if (iid == IID_ISampleBuffer)
        *object = static_cast<ISampleBuffer*>(this);
    else
        return E_NOINTERFACE;
    AddRef();
    return S_OK;
}

uint32_t StackSample::AddRef() {
    return m_refs.fetch_add(1) + 1;
}

uint32_t StackSample::Release() {
    // Kept in a local because the members are gone once the object deletes itself.
    const uint32_t left = m_refs.fetch_sub(1) - 1;
    if (left == 0)
        delete this;
    return left;
}

HRESULT StackSample::GetPointer(uint8_t** buffer) {
    if (!buffer)
        return E_POINTER;
    *buffer = reinterpret_cast<uint8_t*>(m_data.data());
    return S_OK;
}

long StackSample::GetSize() {
    return long(m_data.size());
}

HRESULT StackSample::GetTime(platform::dshow::REFERENCE_TIME* start, platform::dshow::REFERENCE_TIME* end) {
    if (!start || !end)
        return E_POINTER;
    std::lock_guard lock(m_lock);
    *start = m_start;
    *end = m_end;
    return S_OK;
}

HRESULT StackSample::SetTime(const platform::dshow::REFERENCE_TIME* start, const platform::dshow::REFERENCE_TIME* end) {
    std::lock_guard lock(m_lock);
    // A null start counts as 0 and a null end as the new start: start 400 without an end gives 400
    // to 400.
    m_start = start ? *start : 0;
    m_end = end ? *end : m_start;
    return S_OK;
}

HRESULT StackSample::IsSyncPoint() {
    return S_OK; // every picture is coded on its own
}

HRESULT StackSample::SetSyncPoint(bool) {
    return S_OK;
}

HRESULT StackSample::IsPreroll() {
    std::lock_guard lock(m_lock);
    // S_FALSE is a success code as well, so callers must compare with S_OK.
    return m_preroll ? S_OK : S_FALSE;
}

HRESULT StackSample::SetPreroll(bool preroll) {
    std::lock_guard lock(m_lock);
    m_preroll = preroll;
    return S_OK;
}

long StackSample::GetActualDataLength() {
    std::lock_guard lock(m_lock);
    return m_length;
}

HRESULT StackSample::SetActualDataLength(long length) {
    // The size is fixed at construction, so it is read without the lock; with 1000 bytes, 0 and
    // 1000 pass and 1001 fails.
    if (length < 0 || length > long(m_data.size()))
        return platform::dshow::VFW_E_BUFFER_OVERFLOW;
    std::lock_guard lock(m_lock);
    m_length = length;
    return S_OK;
}

HRESULT StackSample::IsDiscontinuity() {
    std::lock_guard lock(m_lock);
    return m_discontinuity ? S_OK : S_FALSE;
}

HRESULT StackSample::SetDiscontinuity(bool discontinuity) {
    std::lock_guard lock(m_lock);
    m_discontinuity = discontinuity;
    return S_OK;
}

HRESULT StackSample::GetMediaTime(int64_t* start, int64_t* end) {
    if (!start || !end)
        return E_POINTER;
    std::lock_guard lock(m_lock);
    if (!m_mediaTimeSet)
        return kMediaTimeNotSet;
    *start = m_mediaStart;
    *end = m_mediaEnd;
    return S_OK;
}

HRESULT StackSample::SetMediaTime(const int64_t* start, const int64_t* end) {
    std::lock_guard lock(m_lock);
    // Both ends are needed: a null for either clears the media time, and GetMediaTime then fails
    // without touching its outputs.
    m_mediaTimeSet = start && end;
    m_mediaStart = start ? *start : 0;
    m_mediaEnd = end ? *end : 0;
    return S_OK;
}

HRESULT StackSample::GetBuffer(uint8_t** data) {
    return GetPointer(data);
}

long StackSample::GetCapacity() {
    return GetSize();
}

int StackSample::GetFormatCode() {
    return m_formatCode;
}

HRESULT StackSample::SetTime(int64_t start, int64_t end) {
    // The pointer overload takes the lock; std::mutex is not recursive, so locking here too would
    // deadlock.
    return SetTime(&start, &end);
}

long StackSample::GetSequence() {
    return m_sequence;
}

bool StackSample::IsKeyFrame() {
    return true;
}

HRESULT StackSample::SetDataLength(long length) {
    return SetActualDataLength(length);
}

long StackSample::GetDataLength() {
    return GetActualDataLength();
}

long StackSample::GetLength() {
    return GetActualDataLength();
}

} // namespace tarnwick
