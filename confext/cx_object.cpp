/*
 * Gives objects their COM reference count and interface lookup, and reports failed checks through
 * a log line and an optional hook. Derived classes answer for their own interfaces first and pass
 * the rest down, as CXApp does. An object deletes itself when its last reference is released.
 */
#include "confext/cx_object.h"

#include <QtGlobal>
#include <algorithm>

namespace {

std::atomic<ConfAssertHook> g_assertHook{nullptr};

} // namespace

void SetConfAssertHook(ConfAssertHook hook) {
    g_assertHook.store(hook);
}

void ConfAssertFailed(const char* condition, const char* source) {
    qWarning("palvoro: check failed: %s (%s)", condition ? condition : "", source ? source : "");
    // Loaded once into a local, so a hook cleared by another thread meanwhile can't turn the call
    // into a null one.
    if (ConfAssertHook hook = g_assertHook.load())
        hook(condition, source);
}

// ---- CXObject --------------------------------------------------------------------------------------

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
    // fetch_add returns the count before the change, hence the + 1.
    const int32_t count = m_cRef.fetch_add(1) + 1;
    CONF_ASSERT(count > 0, "lRef > 0", "cxbase");
    return uint32_t(std::max(count, 1));
}

uint32_t CXObject::NonDelegatingRelease() {
    const int32_t count = m_cRef.fetch_sub(1) - 1;
    CONF_ASSERT(count >= 0, "lRef >= 0", "cxbase");
    if (count == 0) {
        // A reference the destructor takes and drops again must not bring the count back to 0.
        m_cRef.store(1);
        // No member may be touched after this, so 0 is returned as a constant.
        delete this;
        return 0;
    }
    return uint32_t(std::max(count, 1));
}

HRESULT CXObject::GetInterface(IUnknown* iface, void** object) {
    if (!object)
        return platform::com::E_POINTER;
    *object = iface;
    // The caller receives a counted reference and must release it.
    if (iface)
        iface->AddRef();
    return 0;
}

// ---- CXApp ---------------------------------------------------------------------------------------

CXApp::CXApp() = default;

CXApp::~CXApp() = default;

HRESULT CXApp::NonDelegatingQueryInterface(const IID& iid, void** object) {
    if (iid == IID_IXApplication)
        return GetInterface(static_cast<IXApplication*>(this), object);
    return CXObject::NonDelegatingQueryInterface(iid, object);
}

HRESULT CXApp::Reserved3(int, int) {
    return 0;
}

HRESULT CXApp::Reserved4(int, int) {
    return 0;
}

HRESULT CXApp::Initialize(IUnknown* mainApp) {
    // Held until Uninitialize drops it; a second call replaces it.
    m_pMainApp = mainApp;
    return 0;
}

HRESULT CXApp::Uninitialize() {
    m_pMainApp.Reset();
    return 0;
}
