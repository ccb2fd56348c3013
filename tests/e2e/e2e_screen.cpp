// The screen grab of the suites of the real program, and a window of the test's own on the same
// display. Xlib stays in this file: its macros (None, Bool, KeyPress...) would clash with Qt's
// names elsewhere.

#include "e2e_program.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <vector>

namespace e2e {

QList<int> keysHeldDown() {
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return {};
    char keys[32] = {};
    XQueryKeymap(display, keys);
    XCloseDisplay(display);
    QList<int> down;
    for (int code = 0; code < 256; ++code)
        if (keys[code / 8] & (1 << (code % 8)))
            down << code;
    return down;
}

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

void keepKeysFor(const QString& text) {
    std::vector<KeySym> missing;
    for (const char32_t c : text.toUcs4()) {
        // ASCII is on the keyboard; Latin-1 keysyms are their code points, the rest Unicode keysyms.
        if (c < 0xA0)
            continue;
        const KeySym sym = c <= 0xFF ? KeySym(c) : KeySym(0x01000000 | c);
        if (std::find(missing.begin(), missing.end(), sym) == missing.end())
            missing.push_back(sym);
    }
    if (missing.empty())
        return;
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return;
    int first = 0, last = 0, perKey = 0;
    XDisplayKeycodes(display, &first, &last);
    KeySym* map = XGetKeyboardMapping(display, KeyCode(first), last - first + 1, &perKey);
    std::vector<int> spare;
    for (int code = last; map && code >= first; --code) {
        const KeySym* syms = map + (code - first) * perKey;
        if (std::all_of(syms, syms + perKey, [](KeySym s) { return s == NoSymbol; }))
            spare.push_back(code);
    }
    // One spare key stays for xdotool's own binding of what did not fit.
    std::size_t used = 0;
    for (const KeySym sym : missing) {
        if (XKeysymToKeycode(display, sym) != 0)
            continue;
        if (used + 1 >= spare.size())
            break;
        KeySym both[2] = {sym, sym};
        XChangeKeyboardMapping(display, spare[used++], 2, both, 1);
    }
    if (map)
        XFree(map);
    XSync(display, False);
    XCloseDisplay(display);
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
