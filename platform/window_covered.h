#pragma once

// Whether another window lies over a window: visible sibling widgets stacked above it, at every
// level up to its top-level window, and then top-level windows of any program stacked above that.

#include <QRect>
#include <memory>
#include <vector>

class QWidget;

namespace platform {

class WindowStacking {
public:
    virtual ~WindowStacking() = default;
    virtual bool IsAvailable() const = 0;
    // Screen rectangles of the viewable top-level windows stacked above topLevel's own window.
    virtual std::vector<QRect> VisibleWindowsAbove(const QWidget* topLevel) = 0;
};

// The X11 form (the server's stacking order) when the application runs on xcb, else one that
// knows of no window above.
std::unique_ptr<WindowStacking> createWindowStacking();

// Not covered when the window is not visible; stacking may be null (no top-level windows known).
bool IsWindowCovered(const QWidget* window, WindowStacking* stacking);

} // namespace platform
