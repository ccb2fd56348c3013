/*
 * Decides the shake timing, the shake path and the key handling of the chat window from plain
 * values, without touching a widget. ShakeLimit works on a list it does not own, so that list must
 * outlive it, and a shake counts against the limit only once Record has been called.
 */
#include "chat/chat_window_rules.h"

#include <QElapsedTimer>
#include <algorithm>
#include <cmath>

namespace chatrules {

TickClock SystemTicks() {
    return [] {
        // One timer serves the whole process, so ticks recorded through one window compare with
        // those read by the next.
        static QElapsedTimer started = [] {
            QElapsedTimer t;
            t.start();
            return t;
        }();
        return static_cast<uint32_t>(started.elapsed());
    };
}

// The unsigned difference survives the wrap: last 4294963200 and now 25904 give 30000, allowed.
bool ShakeLimit::Allowed(int peerUid) const {
    for (const SHACK_RECORD& r : m_records)
        if (r.peerUid == peerUid)
            return static_cast<uint32_t>(m_clock() - r.lastShakeTick) >= kIntervalMs;
    return true;
}

void ShakeLimit::Record(int peerUid) {
    const uint32_t now = m_clock();
    for (SHACK_RECORD& r : m_records) {
        if (r.peerUid == peerUid) {
            r.lastShakeTick = now;
            return;
        }
    }
    m_records.append(SHACK_RECORD{peerUid, now});
}

uint32_t ShakeLimit::LastTick(int peerUid) const {
    for (const SHACK_RECORD& r : m_records)
        if (r.peerUid == peerUid)
            return r.lastShakeTick;
    return 0;
}

QPoint ShakeOffset(int step) {
    // Casts cut towards zero: step 0 gives a = -2 and offset (4, -2), step 1 gives a = 3 and (4,
    // 2).
    const int a = (step % 2) ? step + 2 : step - 2;
    const double angle = a * 0.20933333333333334;
    return {static_cast<int>(5 * std::cos(angle)), static_cast<int>(5 * std::sin(angle))};
}

EnterAction OnEnter(int sendKey, bool ctrl) {
    if (sendKey == kSendCtrlEnter && ctrl)
        return EnterAction::Send;
    if (sendKey == kSendEnter)
        return ctrl ? EnterAction::NewLine : EnterAction::Send;
    return EnterAction::Pass;
}

bool IsKeptFromPage(int key, Qt::KeyboardModifiers modifiers) {
    if (key == Qt::Key_F5)
        return true;
    if (modifiers & Qt::ControlModifier) {
        switch (key) {
        case Qt::Key_F:
        case Qt::Key_N:
        case Qt::Key_O:
        case Qt::Key_P:
        case Qt::Key_S:
            return true;
        default:
            break;
        }
    }
    return (modifiers & Qt::AltModifier) && (key == Qt::Key_Left || key == Qt::Key_Right);
}

} // namespace chatrules
