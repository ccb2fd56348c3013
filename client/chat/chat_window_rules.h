#pragma once

// The rules of the one-to-one chat window that need no window: the shake limit, the shake's
// path, which keys the editor acts on or keeps from the page, and the names of files the peer's
// cache settings may point at.

#include "core/path_helper.h"
#include "core/struct_msg.h"

#include <QList>
#include <QPoint>
#include <QString>
#include <Qt>
#include <cstdint>
#include <functional>

namespace chatrules {

// Milliseconds of a clock that wraps at 32 bits, as the shake records keep them.
using TickClock = std::function<uint32_t()>;
TickClock SystemTicks();

// A peer may be shaken once in 30 s. The limit lives in the application's records, so a window
// that is closed and opened again keeps it.
class ShakeLimit {
public:
    static constexpr uint32_t kIntervalMs = 30000;

    ShakeLimit(QList<SHACK_RECORD>& records, TickClock clock) : m_records(records), m_clock(std::move(clock)) {}

    // A first shake is allowed whatever the clock says; later ones 30 s after the last, also
    // across the clock's wrap.
    bool Allowed(int peerUid) const;
    void Record(int peerUid);
    // The tick of the last shake towards this id, 0 when there was none.
    uint32_t LastTick(int peerUid) const;

private:
    QList<SHACK_RECORD>& m_records;
    TickClock m_clock;
};

// Where step i (0..29) of a shake puts the window, relative to its place.
QPoint ShakeOffset(int step);
inline constexpr int kShakeSteps = 30;
inline constexpr int kShakeStepMs = 20;

// The send-key choices, as the menu's command ids.
inline constexpr int kSendEnter = 32784;
inline constexpr int kSendCtrlEnter = 32783;

enum class EnterAction { Send, NewLine, Pass };
// What Enter does in the editor for the send-key setting and the Ctrl key.
EnterAction OnEnter(int sendKey, bool ctrl);

// Keys the editor's page never sees: Ctrl with F, N, O, P or S (find, new window, open, print,
// save), F5 (reload), Alt with Left or Right (back, forward).
bool IsKeptFromPage(int key, Qt::KeyboardModifiers modifiers);

// The cache name rule lives with the other path rules; chat reads it here.
inline QString PlainCacheName(const QString& setting) {
    return CPathHelper::PlainCacheName(setting);
}

} // namespace chatrules
