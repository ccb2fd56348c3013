/*
 * Reports how long the user has been idle, from a source chosen once at creation. On xcb
 * createIdleTime() tries the X screen-saver extension over a connection the object owns, and keeps
 * that object only if the extension is there. Otherwise it returns one that gives no value for any
 * query, so callers never receive null.
 */
#include "platform/idle_time.h"

#include "platform/x11_connection.h"

#include <QDebug>

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

namespace platform {

namespace {

class UnavailableIdleTime final : public IdleTime {
public:
    UnavailableIdleTime() { qInfo("idle time: unavailable on this platform; no automatic away"); }
    bool IsAvailable() const override { return false; }
    std::optional<uint64_t> IdleMilliseconds() override { return std::nullopt; }
};

class X11IdleTime final : public IdleTime {
public:
    X11IdleTime() {
        int eventBase = 0;
        int errorBase = 0;
        Display* d = m_connection.display();
        m_available = d && XScreenSaverQueryExtension(d, &eventBase, &errorBase);
    }

    bool IsAvailable() const override { return m_available; }

    std::optional<uint64_t> IdleMilliseconds() override {
        if (!m_available)
            return std::nullopt;
        Display* d = m_connection.display();
        XScreenSaverInfo* info = XScreenSaverAllocInfo();
        if (!info)
            return std::nullopt;
        std::optional<uint64_t> idle;
        {
            // Sync() has to run while the trap is in place, to collect errors from the query. The
            // idle time is taken only if the query succeeded and Sync() returned 0.
            x11::ErrorTrap trap(d);
            if (XScreenSaverQueryInfo(d, DefaultRootWindow(d), info) && trap.Sync() == 0)
                idle = info->idle;
        }
        XFree(info);
        return idle;
    }

private:
    x11::Connection m_connection;
    bool m_available = false;
};

} // namespace

std::unique_ptr<IdleTime> createIdleTime() {
    if (x11::IsXcbPlatform()) {
        auto idle = std::make_unique<X11IdleTime>();
        if (idle->IsAvailable())
            return idle;
    }
    return std::make_unique<UnavailableIdleTime>();
}

} // namespace platform
