#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>
#include <functional>

namespace testsupport {

// Processes events until the condition holds or the deadline passes; never a fixed sleep.
// The loop waits for the next event instead of sleeping between looks: a page's engine answers
// this thread step after step, and a sleep before each step made a page load wait mostly on
// itself. The tick wakes the loop for conditions that change without an event here (another
// process, a file).
inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 5000) {
    const QDeadlineTimer deadline(timeoutMs);
    QTimer tick;
    tick.start(10);
    while (!condition()) {
        if (deadline.hasExpired())
            return condition();
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

} // namespace testsupport
