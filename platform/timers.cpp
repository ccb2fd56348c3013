#include "platform/timers.h"

namespace platform {

TimerTable::TimerTable(Callback onTimer, QObject* parent) : QObject(parent), m_onTimer(std::move(onTimer)) {}

TimerTable::~TimerTable() = default;

void TimerTable::SetTimer(int id, int milliseconds) {
    auto& slot = m_timers[id];
    if (!slot) {
        slot = std::make_unique<QTimer>();
        slot->setTimerType(Qt::PreciseTimer);
        QObject::connect(slot.get(), &QTimer::timeout, this, [this, id] {
            if (m_onTimer)
                m_onTimer(id);
        });
    }
    slot->start(milliseconds < 0 ? 0 : milliseconds);
}

bool TimerTable::KillTimer(int id) {
    auto it = m_timers.find(id);
    if (it == m_timers.end())
        return false;
    // A handler may kill its own timer while it runs; let the event loop free it.
    it->second->stop();
    it->second.release()->deleteLater();
    m_timers.erase(it);
    return true;
}

void TimerTable::KillAll() {
    while (!m_timers.empty())
        KillTimer(m_timers.begin()->first);
}

bool TimerTable::IsActive(int id) const {
    auto it = m_timers.find(id);
    return it != m_timers.end() && it->second->isActive();
}

int TimerTable::Interval(int id) const {
    auto it = m_timers.find(id);
    return it == m_timers.end() ? -1 : it->second->interval();
}

} // namespace platform
