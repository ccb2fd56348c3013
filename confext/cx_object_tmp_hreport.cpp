// Temporary: just enough of the object base and the counted texts to link the report, XML and
// record tests on this branch. Removed before merging; the real implementations replace it.

#include "confext/cx_object.h"

#include <cstdlib>
#include <cstring>

// The count starts at 0, so a new object belongs to nobody until the first AddRef takes it to 1.
// m_pOwner points at the object itself, so the interface parts count on the same m_cRef.
CXObject::CXObject() : m_pOwner(this) {}
CXObject::~CXObject() = default;

HRESULT CXObject::NonDelegatingQueryInterface(const IID& iid, void** object) {
    if (!object)
        return platform::com::E_POINTER;
    if (iid == platform::com::IID_IUnknown)
        return GetInterface(PrimaryUnknown(), object);
    *object = nullptr;
    return platform::com::E_NOINTERFACE;
}

uint32_t CXObject::NonDelegatingAddRef() {
    const int32_t ref = ++m_cRef;
    return uint32_t(ref > 1 ? ref : 1);
}

uint32_t CXObject::NonDelegatingRelease() {
    const int32_t ref = --m_cRef;
    if (ref == 0) {
        // Setting the count back to 1 makes a reference taken and dropped by the destructor go 1,
        // 2, 1. Left at 0 it would go 0, 1, 0 and start a second delete.
        m_cRef = 1;
        delete this;
        return 0;
    }
    return uint32_t(ref > 1 ? ref : 1);
}

// The caller must pass a non-null object; the callers here check it first. The reference added
// belongs to whoever receives the pointer.
HRESULT CXObject::GetInterface(IUnknown* iface, void** object) {
    *object = iface;
    iface->AddRef();
    return 0;
}

namespace {
std::atomic<ConfAssertHook> g_hook{nullptr};
}

void SetConfAssertHook(ConfAssertHook hook) {
    g_hook = hook;
}

void ConfAssertFailed(const char* condition, const char* source) {
    if (ConfAssertHook hook = g_hook.load())
        hook(condition, source);
}

namespace platform::com {

// The block holds a 4-byte length in bytes, the text and a terminator, and the result points at
// the text. A length of 3 takes 4 + 8 = 12 bytes and stores 6. SysFreeString and SysStringLen step
// back those 4 bytes, so they accept only pointers made here.
BSTR SysAllocStringLen(const char16_t* text, uint32_t length) {
    auto* block = static_cast<char*>(std::malloc(4 + (size_t(length) + 1) * 2));
    if (!block)
        return nullptr;
    const uint32_t bytes = length * 2;
    std::memcpy(block, &bytes, 4);
    auto* chars = reinterpret_cast<char16_t*>(block + 4);
    if (text)
        std::memcpy(chars, text, size_t(length) * 2);
    else
        std::memset(chars, 0, size_t(length) * 2);
    chars[length] = 0;
    return chars;
}

BSTR SysAllocString(const char16_t* text) {
    if (!text)
        return nullptr;
    uint32_t length = 0;
    while (text[length])
        ++length;
    return SysAllocStringLen(text, length);
}

BSTR SysAllocQString(const QString& text) {
    return SysAllocStringLen(reinterpret_cast<const char16_t*>(text.utf16()), uint32_t(text.size()));
}

void SysFreeString(BSTR text) {
    if (text)
        std::free(reinterpret_cast<char*>(text) - 4);
}

uint32_t SysStringLen(BSTR text) {
    if (!text)
        return 0;
    uint32_t bytes;
    std::memcpy(&bytes, reinterpret_cast<char*>(text) - 4, 4);
    return bytes / 2;
}

QString BstrToQString(BSTR text) {
    return text ? QString::fromUtf16(text, SysStringLen(text)) : QString();
}

} // namespace platform::com
