/*
 * Reads the screen's pixels into QImages, through X11 when Qt runs on xcb. createScreenGrab()
 * hands the primary screen's physical rectangle to the X11 form, which clips it to the root window
 * and tries to set up one shared memory image. Grab() fills that image, or fetches a fresh XImage
 * when sharing was not set up, and toImage() copies either into a QImage of its own. A failed
 * request gives a null image.
 */
#include "platform/screen_grab.h"

#include "platform/x11_connection.h"

#include <QGuiApplication>
#include <QScreen>
#include <QtDebug>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstring>

namespace platform {

QRect PrimaryScreenPhysicalRect() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return {};
    const QRect g = screen->geometry();
    const qreal ratio = screen->devicePixelRatio();
    // Position and size are scaled alike: a 1920x1080 screen at ratio 1.5 becomes 2880x1620.
    return QRect(qRound(g.x() * ratio), qRound(g.y() * ratio), qRound(g.width() * ratio), qRound(g.height() * ratio));
}

namespace {

class UnavailableScreenGrab final : public ScreenGrab {
public:
    UnavailableScreenGrab() { qInfo("screen grab: unavailable on this platform; the screen cannot be shared"); }
    bool IsAvailable() const override { return false; }
    QSize Size() const override { return {}; }
    QImage Grab() override { return {}; }
};

// Copies rows of a 32-bit image whose channels sit where Format_RGB32 keeps them; any other
// layout goes pixel by pixel.
QImage toImage(XImage* x) {
    QImage image(x->width, x->height, QImage::Format_RGB32);
    if (image.isNull())
        return image;
    const bool direct = x->bits_per_pixel == 32 && x->red_mask == 0xFF0000 && x->green_mask == 0xFF00 &&
                        x->blue_mask == 0xFF && x->byte_order == LSBFirst;
    for (int y = 0; y < x->height; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(image.scanLine(y));
        if (direct) {
            // Copied row by row because bytes_per_line may include padding that the QImage's rows
            // do not have.
            std::memcpy(row, x->data + static_cast<qsizetype>(y) * x->bytes_per_line, size_t(x->width) * 4);
            continue;
        }
        for (int i = 0; i < x->width; ++i) {
            const unsigned long p = XGetPixel(x, i, y);
            auto channel = [p](unsigned long mask) {
                // An empty mask has no set bit, so the shift loop below would never end.
                if (!mask)
                    return 0u;
                int shift = 0;
                while (!((mask >> shift) & 1))
                    ++shift;
                const unsigned long max = mask >> shift;
                // Scales the channel to 0..255: with mask 0xF800 the shift is 11 and max is 31, so
                // a field of 16 becomes 16 * 255 / 31 = 131.
                return unsigned(((p & mask) >> shift) * 255 / max);
            };
            row[i] = qRgb(int(channel(x->red_mask)), int(channel(x->green_mask)), int(channel(x->blue_mask)));
        }
    }
    return image;
}

class X11ScreenGrab final : public ScreenGrab {
public:
    explicit X11ScreenGrab(QRect area) : m_area(area) {
        Display* d = m_connection.display();
        if (!d)
            return;
        const int screen = DefaultScreen(d);
        // X refuses to read outside the root window, so the area is clipped to it; if nothing is
        // left, the whole root window is taken.
        m_area = m_area.intersected(QRect(0, 0, DisplayWidth(d, screen), DisplayHeight(d, screen)));
        if (m_area.isEmpty())
            m_area = QRect(0, 0, DisplayWidth(d, screen), DisplayHeight(d, screen));
        m_available = true;
        if (XShmQueryExtension(d))
            attachShared();
    }

    ~X11ScreenGrab() override {
        if (m_shared) {
            // The server lets go of the segment first, and the sync makes sure of that before this
            // process unmaps it.
            XShmDetach(m_connection.display(), &m_segment);
            XSync(m_connection.display(), False);
            m_shared->data = nullptr; // shared memory, not Xlib's to free
            XDestroyImage(m_shared);
        }
        if (m_segment.shmaddr && m_segment.shmaddr != reinterpret_cast<char*>(-1))
            shmdt(m_segment.shmaddr);
    }

    bool IsAvailable() const override { return m_available; }
    QSize Size() const override { return m_area.size(); }

    QImage Grab() override {
        if (!m_available)
            return {};
        Display* d = m_connection.display();
        x11::ErrorTrap trap(d);
        if (m_shared) {
            // The same shared image is overwritten by each grab, which is why toImage() has to
            // copy the pixels out. A failure here returns null without trying XGetImage.
            if (XShmGetImage(d, DefaultRootWindow(d), m_shared, m_area.x(), m_area.y(), AllPlanes) && trap.Sync() == 0)
                return toImage(m_shared);
            return {};
        }
        XImage* image = XGetImage(d, DefaultRootWindow(d), m_area.x(), m_area.y(), unsigned(m_area.width()),
                                  unsigned(m_area.height()), AllPlanes, ZPixmap);
        // An image may have arrived even though the trap reports an error; it still has to be
        // freed.
        if (!image || trap.Sync() != 0) {
            if (image)
                XDestroyImage(image);
            return {};
        }
        QImage result = toImage(image);
        XDestroyImage(image);
        return result;
    }

private:
    void attachShared() {
        Display* d = m_connection.display();
        const int screen = DefaultScreen(d);
        m_segment.shmid = -1;
        XImage* image = XShmCreateImage(d, DefaultVisual(d, screen), unsigned(DefaultDepth(d, screen)), ZPixmap,
                                        nullptr, &m_segment, unsigned(m_area.width()), unsigned(m_area.height()));
        if (!image)
            return;
        // Sized from the image's own bytes_per_line, which includes row padding, and not from
        // width times pixel size.
        m_segment.shmid = shmget(IPC_PRIVATE, size_t(image->bytes_per_line) * size_t(image->height), IPC_CREAT | 0600);
        if (m_segment.shmid < 0) {
            XDestroyImage(image);
            return;
        }
        m_segment.shmaddr = image->data = static_cast<char*>(shmat(m_segment.shmid, nullptr, 0));
        m_segment.readOnly = False;
        bool attached = false;
        if (m_segment.shmaddr != reinterpret_cast<char*>(-1)) {
            x11::ErrorTrap trap(d);
            // XShmAttach only sends the request, so a refusal by the server, such as one on
            // another machine, shows up in the trap and not in the return value.
            attached = XShmAttach(d, &m_segment) && trap.Sync() == 0;
        }
        // Marked for removal now, so that it goes away with the last detach even if we crash.
        shmctl(m_segment.shmid, IPC_RMID, nullptr);
        if (!attached) {
            // XDestroyImage would otherwise try to free memory that did not come from malloc.
            image->data = nullptr;
            XDestroyImage(image);
            if (m_segment.shmaddr != reinterpret_cast<char*>(-1))
                shmdt(m_segment.shmaddr);
            // Cleared so that the destructor does not detach it again; m_shared stays null and
            // Grab() uses XGetImage.
            m_segment.shmaddr = nullptr;
            return;
        }
        m_shared = image;
    }

    x11::Connection m_connection;
    QRect m_area;
    bool m_available = false;
    // A member because the shared XImage keeps a pointer to it, so it must live as long as the
    // image.
    XShmSegmentInfo m_segment{};
    // Set only once both this process and the server have the segment attached; it decides which
    // path Grab() takes.
    XImage* m_shared = nullptr;
};

} // namespace

std::unique_ptr<ScreenGrab> createScreenGrab() {
    if (x11::IsXcbPlatform()) {
        auto grab = std::make_unique<X11ScreenGrab>(PrimaryScreenPhysicalRect());
        if (grab->IsAvailable())
            return grab;
    }
    return std::make_unique<UnavailableScreenGrab>();
}

} // namespace platform
