// The screen grab of the suites of the real program. Xlib stays in this file: its macros (None,
// Bool, KeyPress...) would clash with Qt's names elsewhere.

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

} // namespace e2e
