#include "platform/late_library.h"

namespace platform {

LateLibrary::LateLibrary(const QString& name, int version) : m_library(name, version) {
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
