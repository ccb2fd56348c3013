/*
 * A flag guarded by a mutex, with a condition variable that wakes its waiters once the flag has
 * been changed and the lock released.
 */
#include "platform/event.h"

namespace platform {

Event::Event(Reset mode, bool initiallySet) : m_mode(mode), m_set(initiallySet) {}

void Event::set() {
    {
        std::lock_guard lock(m_mutex);
        m_set = true;
    }
    if (m_mode == Reset::Auto)
        m_cv.notify_one();
    else
        m_cv.notify_all();
}

void Event::reset() {
    std::lock_guard lock(m_mutex);
    m_set = false;
}

bool Event::isSet() const {
    std::lock_guard lock(m_mutex);
    return m_set;
}

bool Event::wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    auto ready = [this] { return m_set; };
    if (timeout.count() < 0)
        m_cv.wait(lock, ready);
    else if (!m_cv.wait_for(lock, timeout, ready))
        return false;
    // Cleared under the lock the wait returned with, so no second waiter can see the same set.
    if (m_mode == Reset::Auto)
        m_set = false;
    return true;
}

} // namespace platform
