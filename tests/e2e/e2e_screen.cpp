// The screen grab of the suites of the real program, and a window of the test's own on the same
// display. Xlib stays in this file: its macros (None, Bool, KeyPress...) would clash with Qt's
// names elsewhere.

#include "e2e_program.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace e2e {

QImage grabScreen(const QRect& area) {
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return {};
    const int screen = DefaultScreen(display);
    const QRect r = area.intersected(QRect(0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)));
    QImage shot;
    XImage* image = r.isEmpty() ? nullptr
                                : XGetImage(display, DefaultRootWindow(display), r.x(), r.y(), unsigned(r.width()),
                                            unsigned(r.height()), AllPlanes, ZPixmap);
    if (image) {
        if (image->bits_per_pixel == 32)
            shot = QImage(reinterpret_cast<const uchar*>(image->data), r.width(), r.height(), image->bytes_per_line,
                          QImage::Format_RGB32)
                       .copy();
        XDestroyImage(image);
    }
    XCloseDisplay(display);
    return shot;
}

PatternWindow::PatternWindow(const QRect& place) : m_place(place) {
    Display* display = XOpenDisplay(nullptr);
    m_display = display;
    if (!display)
        return;
    // Nobody may move it, and no window manager would anyway: it stays where it was put.
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    m_window = XCreateWindow(display, DefaultRootWindow(display), place.x(), place.y(), unsigned(place.width()),
                             unsigned(place.height()), 0, CopyFromParent, InputOutput, CopyFromParent,
                             CWOverrideRedirect, &attributes);
    Paint(0);
    XMapRaised(display, m_window);
    XSync(display, False);
}

PatternWindow::~PatternWindow() {
    if (auto* display = static_cast<Display*>(m_display)) {
        if (m_window)
            XDestroyWindow(display, m_window);
        XCloseDisplay(display);
    }
}

void PatternWindow::Paint(int turn) {
    auto* display = static_cast<Display*>(m_display);
    if (!display || !m_window)
        return;
    // The picture is the window's background: the server draws it on every expose by itself, so
    // the test needs no event loop for it.
    const int screen = DefaultScreen(display);
    const Pixmap picture = XCreatePixmap(display, m_window, unsigned(m_place.width()), unsigned(m_place.height()),
                                         unsigned(DefaultDepth(display, screen)));
    GC gc = XCreateGC(display, picture, 0, nullptr);
    const int bw = m_place.width() / 2, bh = m_place.height() / 2;
    for (int block = 0; block < 4; ++block) {
        XSetForeground(display, gc, PatternColour(turn, block).rgb() & 0xFFFFFF);
        XFillRectangle(display, picture, gc, (block % 2) * bw, (block / 2) * bh, unsigned(m_place.width() - bw),
                       unsigned(m_place.height() - bh));
    }
    XFreeGC(display, gc);
    XSetWindowBackgroundPixmap(display, m_window, picture);
    XFreePixmap(display, picture);
    XClearWindow(display, m_window);
    XSync(display, False);
}

void PatternWindow::Raise() {
    if (auto* display = static_cast<Display*>(m_display); display && m_window) {
        XRaiseWindow(display, m_window);
        XSync(display, False);
    }
}

} // namespace e2e
