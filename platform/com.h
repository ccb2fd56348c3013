#pragma once

// A minimal COM-style binary interface between a host and the libraries it loads: GUIDs, result
// codes, interfaces whose virtual slots begin with QueryInterface, AddRef and Release, reference
// counting and a class factory. Interfaces declare no virtual destructor, so their slots stay in
// declaration order and an object is freed only by its last Release.

#include <QString>
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <optional>

namespace platform::com {

using HRESULT = int32_t;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = HRESULT(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = HRESULT(0x80004002u);
inline constexpr HRESULT E_POINTER = HRESULT(0x80004003u);
inline constexpr HRESULT E_FAIL = HRESULT(0x80004005u);
inline constexpr HRESULT E_UNEXPECTED = HRESULT(0x8000FFFFu);
inline constexpr HRESULT E_ACCESSDENIED = HRESULT(0x80070005u);
inline constexpr HRESULT E_OUTOFMEMORY = HRESULT(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = HRESULT(0x80070057u);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = HRESULT(0x80040110u);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = HRESULT(0x80040111u);

constexpr bool Succeeded(HRESULT hr) {
    return hr >= 0;
}
constexpr bool Failed(HRESULT hr) {
    return hr < 0;
}
// A success code that carries a count, as menu handlers return the number of items they added.
constexpr HRESULT MakeSuccess(uint16_t code) {
    return HRESULT(code);
}

struct GUID {
    uint32_t Data1 = 0;
    uint16_t Data2 = 0;
    uint16_t Data3 = 0;
    uint8_t Data4[8] = {};

    friend bool operator==(const GUID& a, const GUID& b) = default;
};
using IID = GUID;
using CLSID = GUID;

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case.
QString GuidToString(const GUID& guid);
// Reads that form (either case, braces required); none when the text is not one.
std::optional<GUID> GuidFromString(const QString& text);

struct IUnknown {
    virtual HRESULT QueryInterface(const IID& iid, void** object) = 0;
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;

protected:
    ~IUnknown() = default;
};

struct IClassFactory : IUnknown {
    virtual HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** object) = 0;
    virtual HRESULT LockServer(bool lock) = 0;

protected:
    ~IClassFactory() = default;
};

inline constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// A counted UTF-16 text as interfaces pass it: the pointer addresses the characters, which end
// with a zero; the length in bytes sits in the four bytes before them. Null is the empty text.
using BSTR = char16_t*;
BSTR SysAllocString(const char16_t* text);
BSTR SysAllocStringLen(const char16_t* text, uint32_t length);
BSTR SysAllocQString(const QString& text);
void SysFreeString(BSTR text);
// Characters, without the terminating zero; 0 for null.
uint32_t SysStringLen(BSTR text);
QString BstrToQString(BSTR text);

// Owns one BSTR: frees it when replaced or destroyed. One pointer wide, like the text it holds.
class Bstr {
public:
    Bstr() = default;
    explicit Bstr(const QString& text) : m_text(text.isEmpty() ? nullptr : SysAllocQString(text)) {}
    Bstr(const Bstr& other)
        : m_text(other.m_text ? SysAllocStringLen(other.m_text, SysStringLen(other.m_text)) : nullptr) {}
    Bstr(Bstr&& other) noexcept : m_text(other.m_text) { other.m_text = nullptr; }
    Bstr& operator=(const Bstr& other) {
        if (this != &other)
            Attach(other.m_text ? SysAllocStringLen(other.m_text, SysStringLen(other.m_text)) : nullptr);
        return *this;
    }
    Bstr& operator=(Bstr&& other) noexcept {
        if (this != &other) {
            Attach(other.m_text);
            other.m_text = nullptr;
        }
        return *this;
    }
    ~Bstr() { SysFreeString(m_text); }

    BSTR get() const { return m_text; }
    QString toQString() const { return BstrToQString(m_text); }
    bool isEmpty() const { return SysStringLen(m_text) == 0; }
    // Takes over a text made elsewhere.
    void Attach(BSTR text) {
        if (text != m_text)
            SysFreeString(m_text);
        m_text = text;
    }
    // Gives the text away; the caller frees it.
    BSTR Detach() {
        BSTR text = m_text;
        m_text = nullptr;
        return text;
    }
    // A fresh copy for a caller that frees it.
    BSTR Copy() const { return m_text ? SysAllocStringLen(m_text, SysStringLen(m_text)) : nullptr; }

private:
    BSTR m_text = nullptr;
};

// A counted interface pointer: holds one reference while it points somewhere.
template <class T> class ComPtr {
public:
    ComPtr() = default;
    ComPtr(T* p) : m_p(p) {
        if (m_p)
            m_p->AddRef();
    }
    ComPtr(const ComPtr& other) : ComPtr(other.m_p) {}
    ComPtr(ComPtr&& other) noexcept : m_p(other.m_p) { other.m_p = nullptr; }
    ComPtr& operator=(T* p) {
        if (p)
            p->AddRef();
        T* old = m_p;
        m_p = p;
        if (old)
            old->Release();
        return *this;
    }
    ComPtr& operator=(const ComPtr& other) { return *this = other.m_p; }
    ComPtr& operator=(ComPtr&& other) noexcept {
        if (this != &other) {
            T* old = m_p;
            m_p = other.m_p;
            other.m_p = nullptr;
            if (old)
                old->Release();
        }
        return *this;
    }
    ~ComPtr() { Reset(); }

    T* get() const { return m_p; }
    T* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    void Reset() {
        T* old = m_p;
        m_p = nullptr;
        if (old)
            old->Release();
    }
    // Takes over a reference made elsewhere (an out pointer's).
    void Attach(T* p) {
        Reset();
        m_p = p;
    }
    T* Detach() {
        T* p = m_p;
        m_p = nullptr;
        return p;
    }
    // For out parameters: the held reference is dropped first.
    T** ReleaseAndGetAddressOf() {
        Reset();
        return &m_p;
    }

private:
    T* m_p = nullptr;
};

// A byte stream object, as snapshots travel to a host.
struct IStream : IUnknown {
    virtual HRESULT Read(void* buffer, uint32_t size, uint32_t* read) = 0;
    virtual HRESULT Write(const void* buffer, uint32_t size, uint32_t* written) = 0;
    // origin: 0 from the start, 1 from the current position, 2 from the end.
    virtual HRESULT Seek(int64_t move, uint32_t origin, uint64_t* newPosition) = 0;
    virtual HRESULT SetSize(uint64_t size) = 0;
    virtual HRESULT GetSize(uint64_t* size) = 0;

protected:
    ~IStream() = default;
};
inline constexpr IID IID_IStream = {0x0000000C, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// A stream over growable memory that the stream owns and frees with its last reference; the
// caller gets the one reference.
HRESULT CreateStreamOnMemory(IStream** stream);

// One interface an object hands out: its IID and the object seen as that interface.
struct InterfaceEntry {
    const IID* iid;
    IUnknown* object;
};

// QueryInterface over an object's table of interfaces: the entry of iid, with a reference added,
// or E_NOINTERFACE (object set to null).
inline HRESULT QueryInterfaceTable(std::initializer_list<InterfaceEntry> entries, const IID& iid, void** object) {
    if (!object)
        return E_POINTER;
    *object = nullptr;
    for (const InterfaceEntry& entry : entries) {
        if (*entry.iid == iid) {
            *object = entry.object;
            entry.object->AddRef();
            return S_OK;
        }
    }
    return E_NOINTERFACE;
}

// The count of a library's live objects and server locks: it may be unloaded only at 0.
class ModuleLock {
public:
    void Lock() { m_count.fetch_add(1); }
    void Unlock() { m_count.fetch_sub(1); }
    long Count() const { return m_count.load(); }

private:
    std::atomic<long> m_count{0};
};

// Reference counting for an object of one or more interfaces; the object holds its module
// locked while it lives. Derive the concrete class from this and its interfaces.
class RefCounted {
public:
    explicit RefCounted(ModuleLock* module) : m_module(module) {
        if (m_module)
            m_module->Lock();
    }
    RefCounted(const RefCounted&) = delete;
    RefCounted& operator=(const RefCounted&) = delete;

protected:
    virtual ~RefCounted() {
        if (m_module)
            m_module->Unlock();
    }
    uint32_t AddRefImpl() { return m_refs.fetch_add(1) + 1; }
    uint32_t ReleaseImpl() {
        const uint32_t left = m_refs.fetch_sub(1) - 1;
        if (left == 0)
            delete this;
        return left;
    }

private:
    ModuleLock* m_module;
    std::atomic<uint32_t> m_refs{0};
};

// The standard class factory: creates a T (constructed from the module lock) without
// aggregation and hands out the asked interface.
template <class T> class ClassFactory final : public IClassFactory, public RefCounted {
public:
    explicit ClassFactory(ModuleLock* module) : RefCounted(module), m_module(module) {}

    HRESULT QueryInterface(const IID& iid, void** object) override {
        return QueryInterfaceTable({{&IID_IUnknown, this}, {&IID_IClassFactory, this}}, iid, object);
    }
    uint32_t AddRef() override { return AddRefImpl(); }
    uint32_t Release() override { return ReleaseImpl(); }

    HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** object) override {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        auto* instance = new T(m_module);
        instance->AddRef();
        const HRESULT hr = instance->QueryInterface(iid, object);
        instance->Release();
        return hr;
    }
    HRESULT LockServer(bool lock) override {
        if (lock)
            m_module->Lock();
        else
            m_module->Unlock();
        return S_OK;
    }

private:
    ModuleLock* m_module;
};

} // namespace platform::com
