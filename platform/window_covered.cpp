/*
 * Tells whether something is stacked over a widget by comparing screen rectangles. IsWindowCovered
 * climbs from the widget to its top-level window, testing later siblings at each level, and then
 * asks a WindowStacking for the windows above that top-level. createWindowStacking picks the X11
 * form when its own server connection opened, else one that reports no windows.
 */
#include "platform/window_covered.h"

#include "platform/x11_connection.h"

#include <QWidget>

#include <X11/Xlib.h>

namespace platform {

namespace {

class NoStacking final : public WindowStacking {
public:
    bool IsAvailable() const override { return false; }
    std::vector<QRect> VisibleWindowsAbove(const QWidget*) override { return {}; }
};

class X11Stacking final : public WindowStacking {
public:
    bool IsAvailable() const override { return m_connection.IsOpen(); }

    std::vector<QRect> VisibleWindowsAbove(const QWidget* topLevel) override {
        std::vector<QRect> above;
        Display* d = m_connection.display();
        if (!d || !topLevel || !topLevel->internalWinId())
            return above;
        // Set before the first request: a window may vanish between two requests, and the error
        // that brings would otherwise reach Xlib's default handler, which exits.
        x11::ErrorTrap trap(d);
        const Window root = DefaultRootWindow(d);
        // A window manager puts the window into a frame of its own: compare the root's child.
        Window own = Window(topLevel->internalWinId());
        // Climbs until the parent is the root. With a frame around our window, the first pass
        // finds the frame as parent and the second finds the root, leaving own as the frame.
        // Without a frame own does not change.
        for (;;) {
            Window rootReturn = 0;
            Window parent = 0;
            Window* children = nullptr;
            unsigned count = 0;
            if (!XQueryTree(d, own, &rootReturn, &parent, &children, &count))
                return above;
            // XQueryTree allocates the child list even though only the parent is wanted here, and
            // the caller has to free it.
            if (children)
                XFree(children);
            if (parent == root || parent == 0)
                break;
            own = parent;
        }
        Window rootReturn = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(d, root, &rootReturn, &parent, &children, &count))
            return above;
        // Bottom to top: everything after our own window lies above it.
        bool passed = false;
        for (unsigned i = 0; i < count; ++i) {
            if (children[i] == own) {
                passed = true;
                continue;
            }
            if (!passed)
                continue;
            XWindowAttributes a;
            if (!XGetWindowAttributes(d, children[i], &a))
                continue;
            // Input-only windows paint nothing, so they cover nothing. X gives the position of the
            // outer corner but a size without the border: a width of 300 with a border of 2 takes
            // up 304.
            if (a.map_state == IsViewable && a.c_class == InputOutput)
                above.emplace_back(a.x, a.y, a.width + 2 * a.border_width, a.height + 2 * a.border_width);
        }
        if (children)
            XFree(children);
        if (trap.Sync() != 0)
            above.clear(); // a window went away meanwhile: the next click asks again
        return above;
    }

private:
    x11::Connection m_connection;
};

} // namespace

std::unique_ptr<WindowStacking> createWindowStacking() {
    if (x11::IsXcbPlatform()) {
        auto stacking = std::make_unique<X11Stacking>();
        if (stacking->IsAvailable())
            return stacking;
    }
    // Reached on other platforms and when the X connection failed, so the caller gets an object in
    // either case.
    return std::make_unique<NoStacking>();
}

bool IsWindowCovered(const QWidget* window, WindowStacking* stacking) {
    if (!window || !window->isVisible())
        return false;
    const QRect rect(window->mapToGlobal(QPoint(0, 0)), window->size());
    // Siblings later in their parent's list are painted over earlier ones.
    for (const QWidget* w = window; !w->isWindow(); w = w->parentWidget()) {
        const QWidget* parent = w->parentWidget();
        if (!parent)
            break;
        const QObjectList& siblings = parent->children();
        // Starts just after w itself, in the order the siblings are painted. Children that are not
        // widgets are passed over, and so are those that are windows of their own, which the
        // stacking check below looks at.
        for (qsizetype i = siblings.indexOf(const_cast<QWidget*>(w)) + 1; i < siblings.size(); ++i) {
            const auto* sibling = qobject_cast<const QWidget*>(siblings[i]);
            if (!sibling || sibling->isWindow() || !sibling->isVisible())
                continue;
            // Both rectangles are in global coordinates, so widgets at different levels can be
            // compared; an overlap of one pixel is enough.
            if (QRect(sibling->mapToGlobal(QPoint(0, 0)), sibling->size()).intersects(rect))
                return true;
        }
    }
    if (!stacking)
        return false;
    for (const QRect& other : stacking->VisibleWindowsAbove(window->window()))
        if (other.intersects(rect))
            return true;
    return false;
}

} // namespace platform
