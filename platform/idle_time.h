#pragma once

// How long the user has left keyboard and mouse alone, anywhere on the desktop. On X11 this is the
// screen-saver extension's idle time; elsewhere it is unavailable and nothing counts as idle.

#include <cstdint>
#include <memory>
#include <optional>

namespace platform {

class IdleTime {
public:
    virtual ~IdleTime() = default;
    virtual bool IsAvailable() const = 0;
    // Milliseconds since the last input, or none when unknown.
    virtual std::optional<uint64_t> IdleMilliseconds() = 0;
};

// The X11 form when the application runs on xcb and the server has the extension, else the
// unavailable one.
std::unique_ptr<IdleTime> createIdleTime();

} // namespace platform
