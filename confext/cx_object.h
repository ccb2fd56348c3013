#pragma once

// The library's own component model: every object has a non-delegating identity with an
// interlocked count, and the interfaces it hands out forward their IUnknown slots to it.

#include "confext/palvoro.h"
#include "platform/com.h"

#include <atomic>
#include <mutex>

struct IXNonDelegatingUnknown {
    virtual HRESULT NonDelegatingQueryInterface(const IID& iid, void** object) = 0;
    virtual uint32_t NonDelegatingAddRef() = 0;
    virtual uint32_t NonDelegatingRelease() = 0;

protected:
    ~IXNonDelegatingUnknown() = default;
};

class CXObject : public IXNonDelegatingUnknown {
public:
    CXObject();
    CXObject(const CXObject&) = delete;
    CXObject& operator=(const CXObject&) = delete;

    // IUnknown answers with the object itself; anything else E_NOINTERFACE and null.
    HRESULT NonDelegatingQueryInterface(const IID& iid, void** object) override;
    // Returns the larger of the new count and 1.
    uint32_t NonDelegatingAddRef() override;
    // The last release destroys the object once, even when its destructor takes and drops a
    // reference again.
    uint32_t NonDelegatingRelease() override;
    virtual ~CXObject();

    // The object's primary identity as IUnknown: its slots are the non-delegating ones. (A real
    // IUnknown member rather than a cast of this object, so calls through it stay well-typed.)
    IUnknown* PrimaryUnknown() { return &m_identity; }
    long RefCount() const { return m_cRef.load(); }

protected:
    // Stores iface in *object and adds a reference through it; returns 0.
    static HRESULT GetInterface(IUnknown* iface, void** object);

    // The owner through which the object's other interfaces delegate.
    CXObject* m_pOwner;
    std::atomic<int32_t> m_cRef{0};

private:
    class Identity final : public IUnknown {
    public:
        explicit Identity(CXObject* object) : m_object(object) {}
        HRESULT QueryInterface(const IID& iid, void** object) override {
            return m_object->NonDelegatingQueryInterface(iid, object);
        }
        uint32_t AddRef() override { return m_object->NonDelegatingAddRef(); }
        uint32_t Release() override { return m_object->NonDelegatingRelease(); }

    private:
        CXObject* m_object;
    };
    Identity m_identity{this};
};

// The IUnknown slots of an interface part, forwarded to the owner's non-delegating ones.
#define CXOBJECT_DELEGATE_UNKNOWN                                                                                      \
    HRESULT QueryInterface(const IID& iid, void** object) override {                                                   \
        return m_pOwner->NonDelegatingQueryInterface(iid, object);                                                     \
    }                                                                                                                  \
    uint32_t AddRef() override {                                                                                       \
        return m_pOwner->NonDelegatingAddRef();                                                                        \
    }                                                                                                                  \
    uint32_t Release() override {                                                                                      \
        return m_pOwner->NonDelegatingRelease();                                                                       \
    }

// Base of the three creatable objects: holds the host once initialised.
class CXApp : public CXObject, public IXApplication {
public:
    CXApp();
    ~CXApp() override;

    CXOBJECT_DELEGATE_UNKNOWN

    // IXApplication answers the IXApplication part; otherwise as CXObject.
    HRESULT NonDelegatingQueryInterface(const IID& iid, void** object) override;

    HRESULT Reserved3(int a, int b) override;
    HRESULT Reserved4(int a, int b) override;
    // Keeps the host (counted).
    HRESULT Initialize(IUnknown* mainApp) override;
    // Releases the host.
    HRESULT Uninitialize() override;

protected:
    platform::com::ComPtr<IUnknown> m_pMainApp;
    // Taken by derived objects, never by CXApp itself.
    std::recursive_mutex m_cs;
};

// A class factory for one creatable class. Handed to the host without a reference of its own:
// the host's first reference keeps it, its last one destroys it.
template <class T> class CBaseClassFactory : public CXObject, public IClassFactory {
public:
    CXOBJECT_DELEGATE_UNKNOWN

    HRESULT NonDelegatingQueryInterface(const IID& iid, void** object) override {
        if (iid == platform::com::IID_IClassFactory)
            return GetInterface(static_cast<IClassFactory*>(this), object);
        return CXObject::NonDelegatingQueryInterface(iid, object);
    }
    // Ignores the outer object and the identifier: hands out the new object's primary IUnknown
    // with one reference.
    HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** object) override;
    HRESULT LockServer(bool) override { return 0; }
};

// Debug checks: each failed condition is reported with its text and source name to the one hook
// below (and to the log); execution always goes on.
using ConfAssertHook = void (*)(const char* condition, const char* source);
void SetConfAssertHook(ConfAssertHook hook);
void ConfAssertFailed(const char* condition, const char* source);
#define CONF_ASSERT(cond, text, source)                                                                                \
    do {                                                                                                               \
        if (!(cond))                                                                                                   \
            ConfAssertFailed(text, source);                                                                            \
    } while (0)

template <class T> HRESULT CBaseClassFactory<T>::CreateInstance(IUnknown*, const IID&, void** object) {
    if (!object)
        return platform::com::E_POINTER;
    *object = nullptr;
    T* instance = new (std::nothrow) T();
    if (!instance)
        return platform::com::E_OUTOFMEMORY;
    return GetInterface(instance->PrimaryUnknown(), object);
}
