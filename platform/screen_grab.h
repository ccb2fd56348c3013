#pragma once

// A picture of the primary screen in physical pixels, for sharing it with a remote supporter. On
// X11 it reads the root window through its own connection (shared memory when the server offers
// it), so a worker thread may grab while the UI thread paints; elsewhere it is unavailable.

#include <QImage>
#include <QRect>
#include <memory>
#include <mutex>

namespace platform {

// The primary screen's rectangle on the root window in physical pixels. UI thread only.
QRect PrimaryScreenPhysicalRect();

class ScreenGrab {
public:
    virtual ~ScreenGrab() = default;
    virtual bool IsAvailable() const = 0;
    // The grabbed area's size in physical pixels.
    virtual QSize Size() const = 0;
    // The screen now, as Format_RGB32 of Size(); null when it could not be read. One thread at a
    // time, not necessarily the one that made the object.
    virtual QImage Grab() = 0;
};

// Made on the UI thread (it asks Qt for the primary screen); the X11 form on xcb, else the
// unavailable one.
std::unique_ptr<ScreenGrab> createScreenGrab();

// Shows a picture the test sets; any thread.
class FakeScreenGrab final : public ScreenGrab {
public:
    explicit FakeScreenGrab(QImage image) : m_image(std::move(image)) {}
    bool IsAvailable() const override { return true; }
    QSize Size() const override {
        std::lock_guard lock(m_mutex);
        return m_image.size();
    }
    QImage Grab() override {
        std::lock_guard lock(m_mutex);
        return m_image.convertToFormat(QImage::Format_RGB32);
    }
    void SetImage(QImage image) {
        std::lock_guard lock(m_mutex);
        m_image = std::move(image);
    }

private:
    mutable std::mutex m_mutex;
    QImage m_image;
};

} // namespace platform
