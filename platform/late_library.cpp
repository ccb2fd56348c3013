#include "platform/late_library.h"

namespace platform {

namespace {

// The sanitizers' run-time library refuses a library that binds its symbols deeply.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kDeepBind = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kDeepBind = false;
#else
constexpr bool kDeepBind = true;
#endif
#else
constexpr bool kDeepBind = true;
#endif

} // namespace

LateLibrary::LateLibrary(const QString& name, int version) : m_library(name, version) {
    // The library and what it brings look their symbols up among themselves first. Otherwise
    // each lookup first passes every library the program has loaded: opening libcurl cost three
    // times as much. The program replaces no symbol of these libraries.
    if (kDeepBind)
        m_library.setLoadHints(QLibrary::DeepBindHint);
    if (!m_library.load())
        m_error = QStringLiteral("%1 could not be loaded: %2").arg(name, m_library.errorString());
}

QFunctionPointer LateLibrary::Find(const char* symbol) {
    if (!Ok())
        return nullptr;
    const QFunctionPointer function = m_library.resolve(symbol);
    if (!function)
        m_error = QStringLiteral("%1 has no %2").arg(m_library.fileName(), QLatin1String(symbol));
    return function;
}

} // namespace platform
