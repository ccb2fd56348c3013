#pragma once

#include <QTest>
#include <functional>

namespace testsupport {

// Processes events until the condition holds or the deadline passes; never a fixed sleep.
inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 5000) {
    return QTest::qWaitFor(condition, timeoutMs);
}

} // namespace testsupport
