#pragma once

// Our own connection to the X server for the X11 forms of the hot keys, idle time and window
// stacking, and a trap that turns the server's errors into results. Only for platform/ sources;
// Xlib's headers stay out of it, their macros clash with Qt's names.

#include <QString>

struct _XDisplay;

namespace platform::x11 {

// True when the application runs on the xcb platform.
bool IsXcbPlatform();

class Connection {
public:
    // Opens the display the application shows on; IsOpen() says whether that worked.
    Connection();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool IsOpen() const { return m_display != nullptr; }
    _XDisplay* display() const { return m_display; }

private:
    _XDisplay* m_display = nullptr;
};

// While it lives, errors of requests on its display are recorded instead of ending the program
// (Xlib's default handler exits); errors of other displays go to the handler that was there.
class ErrorTrap {
public:
    explicit ErrorTrap(_XDisplay* display);
    ~ErrorTrap();
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

    // Waits until the server has handled every request sent so far; the first error code seen
    // since the trap was set (0 when none).
    int Sync();

private:
    friend int trapHandler(_XDisplay*, void*);
    _XDisplay* m_display;
    ErrorTrap* m_outer;
    int m_error = 0;
};

} // namespace platform::x11
