#include "platform/x11_connection.h"

#include <QGuiApplication>

#include <X11/Xlib.h>

#include <mutex>

namespace platform::x11 {

namespace {

// Each connection is used by one thread, and Xlib calls the handler on the thread whose request
// failed, so the chain of traps is per thread.
thread_local ErrorTrap* t_activeTrap = nullptr;

// Xlib has one handler for the whole process. It stays ours while any thread holds a trap:
// restoring it when one thread's trap ends would hand another thread's errors to Xlib's default
// handler, which exits.
std::mutex g_handlerMutex;
int g_trapsHeld = 0;
XErrorHandler g_previousHandler = nullptr;

} // namespace

int trapHandler(_XDisplay* display, void* event);

namespace {

int onXError(Display* display, XErrorEvent* event) {
    return trapHandler(display, event);
}

void holdHandler() {
    std::lock_guard lock(g_handlerMutex);
    if (g_trapsHeld++ == 0)
        g_previousHandler = XSetErrorHandler(onXError);
}

void releaseHandler() {
    std::lock_guard lock(g_handlerMutex);
    if (--g_trapsHeld == 0)
        XSetErrorHandler(g_previousHandler);
}

XErrorHandler previousHandler() {
    std::lock_guard lock(g_handlerMutex);
    return g_previousHandler;
}

// Waits for the server only when a request is still unanswered: after a request with a reply,
// every error up to it has come, and a round trip would only wake the thread (the idle check,
// once a second, took four of them instead of one).
void syncUnanswered(Display* display) {
    if (NextRequest(display) - 1 != LastKnownRequestProcessed(display))
        XSync(display, False);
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
    XErrorHandler previous = previousHandler();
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
        syncUnanswered(m_display); // errors of earlier requests are not ours
    holdHandler();
    t_activeTrap = this;
}

ErrorTrap::~ErrorTrap() {
    if (m_display)
        syncUnanswered(m_display);
    t_activeTrap = m_outer;
    releaseHandler();
}

int ErrorTrap::Sync() {
    if (m_display)
        syncUnanswered(m_display);
    return m_error;
}

} // namespace platform::x11
