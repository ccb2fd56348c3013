#pragma once

// A waitable event: auto-reset (one waiter is released and the event clears) or manual-reset
// (stays set until reset).

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace platform {

class Event {
public:
    enum class Reset { Auto, Manual };

    explicit Event(Reset mode = Reset::Auto, bool initiallySet = false);
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void set();
    void reset();
    bool isSet() const;
    // True when the event was set within the time-out; a negative time-out waits without limit.
    bool wait(std::chrono::milliseconds timeout = std::chrono::milliseconds(-1));

private:
    const Reset m_mode;
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_set;
};

} // namespace platform
