#include "platform/x11_connection.h"

#include <QGuiApplication>

#include <X11/Xlib.h>

namespace platform::x11 {

namespace {

// The innermost trap of the UI thread; only that thread talks to the server through these.
thread_local ErrorTrap* t_activeTrap = nullptr;

} // namespace

int trapHandler(_XDisplay* display, void* event);

namespace {

int onXError(Display* display, XErrorEvent* event) {
    return trapHandler(display, event);
}

} // namespace

int trapHandler(_XDisplay* display, void* event) {
    auto* error = static_cast<XErrorEvent*>(event);
    for (ErrorTrap* trap = t_activeTrap; trap; trap = trap->m_outer) {
        if (trap->m_display == display) {
            if (trap->m_error == 0)
                trap->m_error = error->error_code;
            return 0;
        }
    }
    ErrorTrap* outermost = t_activeTrap;
    while (outermost && outermost->m_outer)
        outermost = outermost->m_outer;
    auto previous = outermost ? reinterpret_cast<XErrorHandler>(outermost->m_previousHandler) : nullptr;
    return previous ? previous(display, error) : 0;
}

bool IsXcbPlatform() {
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

Connection::Connection() {
    if (IsXcbPlatform())
        m_display = XOpenDisplay(nullptr);
}

Connection::~Connection() {
    if (m_display)
        XCloseDisplay(m_display);
}

ErrorTrap::ErrorTrap(_XDisplay* display) : m_display(display), m_outer(t_activeTrap) {
    if (m_display)
        XSync(m_display, False); // errors of earlier requests are not ours
    m_previousHandler = reinterpret_cast<void*>(XSetErrorHandler(onXError));
    t_activeTrap = this;
}

ErrorTrap::~ErrorTrap() {
    if (m_display)
        XSync(m_display, False);
    t_activeTrap = m_outer;
    XSetErrorHandler(reinterpret_cast<XErrorHandler>(m_previousHandler));
}

int ErrorTrap::Sync() {
    if (m_display)
        XSync(m_display, False);
    return m_error;
}

} // namespace platform::x11
