#pragma once

// A still picture of the primary screen for the screenshot tool, taken on the UI thread. The
// image has the screen's physical pixels and carries its device pixel ratio, so its logical size
// is the screen's size in window coordinates. Where the windowing system lets no client read the
// screen (Wayland) the picture is unavailable.

#include <QImage>
#include <memory>

namespace platform {

class ScreenSnapshot {
public:
    virtual ~ScreenSnapshot() = default;
    // A null image when the screen cannot be read.
    virtual QImage GrabPrimaryScreen() = 0;
};

std::unique_ptr<ScreenSnapshot> createScreenSnapshot();

} // namespace platform
