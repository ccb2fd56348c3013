// The library's one export: hands the host a factory for each creatable object.

#include "confext/cx_object.h"
#include "confext/mult_media_process.h"
#include "confext/palvoro.h"
#include "confext/xds_components.h"

#include <new>

namespace {
// Created without a reference of the library's own: the host's first reference keeps it. A
// factory that could not be allocated is registered as null.
template <class T> void Register(IXMainLoader* loader, const char16_t* name) {
    auto* factory = new (std::nothrow) CBaseClassFactory<T>();
    loader->RegisterFactory(name, u"1", factory ? static_cast<IClassFactory*>(factory) : nullptr);
}
} // namespace

extern "C" __attribute__((visibility("default"))) int LoadConferenceExtension(IXMainLoader* loader) {
    if (loader) {
        Register<CMultMediaProcess>(loader, u"video.videoprocess");
        Register<CXDSDevCapture>(loader, u"video.capture");
        Register<CXDSRender>(loader, u"video.render");
    }
    return palvoro::kEntryResult;
}
