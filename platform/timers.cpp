/*
 * Keeps timers by numeric id for their owners and runs them either on Qt's event loop or on a
 * manual clock, whichever applies when SetTimer is called. A slot without a QTimer is one the
 * clock drives. The clock holds the raw addresses of tables that set timers on it; Advance asks
 * them for their earliest slot through NextDue, moves its time there and has FireDue re-arm the
 * slot and call the owner.
 */
#include "platform/timers.h"

#include <algorithm>
#include <utility>

namespace platform {

namespace {
ManualClock* g_clock = nullptr;
} // namespace

TimerTable::TimerTable(Callback onTimer, QObject* parent) : QObject(parent), m_onTimer(std::move(onTimer)) {}

TimerTable::~TimerTable() {
    // Advance goes on searching the set after a handler has destroyed its table, so the address
    // must leave it here.
    if (g_clock)
        g_clock->m_tables.erase(this);
}

void TimerTable::SetTimer(int id, int milliseconds) {
    milliseconds = std::max(milliseconds, 0);
    Slot& slot = m_timers[id];
    slot.interval = milliseconds;
    if (g_clock) {
        // A slot begun on the event loop moves to the clock; this may be running inside that
        // timer's own timeout, hence the delayed deletion.
        if (QTimer* timer = slot.timer.release()) {
            timer->stop();
            timer->deleteLater();
        }
        // A zero period would fire forever within one step of the clock.
        slot.due = g_clock->m_now + std::max(milliseconds, 1);
        slot.armed = g_clock->Arm();
        g_clock->m_tables.insert(this);
        return;
    }
    if (!slot.timer) {
        slot.timer = std::make_unique<QTimer>();
        slot.timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(slot.timer.get(), &QTimer::timeout, this, [this, id] {
            if (m_onTimer)
                m_onTimer(id);
        });
    }
    slot.timer->start(milliseconds);
}

bool TimerTable::KillTimer(int id) {
    auto it = m_timers.find(id);
    if (it == m_timers.end())
        return false;
    if (QTimer* timer = it->second.timer.release()) {
        // A handler may kill its own timer while it runs; let the event loop free it.
        timer->stop();
        timer->deleteLater();
    }
    m_timers.erase(it);
    return true;
}

void TimerTable::KillAll() {
    while (!m_timers.empty())
        KillTimer(m_timers.begin()->first);
}

bool TimerTable::IsActive(int id) const {
    auto it = m_timers.find(id);
    return it != m_timers.end() && (!it->second.timer || it->second.timer->isActive());
}

int TimerTable::Interval(int id) const {
    auto it = m_timers.find(id);
    return it == m_timers.end() ? -1 : it->second.interval;
}

bool TimerTable::NextDue(int& id, int64_t& due, uint64_t& armed) const {
    bool found = false;
    for (const auto& [slotId, slot] : m_timers) {
        // Due time decides, then arming number: due 90 armed 9 precedes due 100 armed 3, which
        // precedes due 100 armed 5.
        if (slot.timer || (found && std::pair(slot.due, slot.armed) >= std::pair(due, armed)))
            continue;
        id = slotId;
        due = slot.due;
        armed = slot.armed;
        found = true;
    }
    return found;
}

void TimerTable::FireDue(int id) {
    auto it = m_timers.find(id);
    if (it == m_timers.end())
        return;
    // Re-armed before the handler runs, which may then kill or reset it, and counted from the due
    // time: 1000 with a period of 250 gives 1250.
    it->second.due += std::max(it->second.interval, 1);
    if (g_clock)
        it->second.armed = g_clock->Arm();
    // The handler may destroy this table: nothing of it is used afterwards.
    if (m_onTimer)
        m_onTimer(id);
}

ManualClock::ManualClock() {
    Q_ASSERT(!g_clock);
    g_clock = this;
}

ManualClock::~ManualClock() {
    g_clock = nullptr;
}

ManualClock* ManualClock::Installed() {
    return g_clock;
}

int ManualClock::Armed() const {
    int armed = 0;
    for (const TimerTable* table : m_tables)
        for (const auto& entry : table->m_timers)
            armed += entry.second.timer ? 0 : 1;
    return armed;
}

void ManualClock::Advance(int64_t ms) {
    const int64_t end = m_now + std::max<int64_t>(ms, 0);
    // Searched afresh after each firing, since handlers may change the tables. With periods 30 and
    // 50 set at 0, Advance(100) fires at 30, 50, 60, 90 and 100.
    for (;;) {
        // The tables are kept by address, which says nothing of when their timers were armed.
        TimerTable* first = nullptr;
        int firstId = 0;
        int64_t firstDue = 0;
        uint64_t firstArmed = 0;
        for (TimerTable* table : m_tables) {
            int id = 0;
            int64_t due = 0;
            uint64_t armed = 0;
            if (table->NextDue(id, due, armed) && due <= end &&
                (!first || std::pair(due, armed) < std::pair(firstDue, firstArmed))) {
                first = table;
                firstId = id;
                firstDue = due;
                firstArmed = armed;
            }
        }
        if (!first)
            break;
        // Set first, so a timer the handler sets counts from this instant.
        m_now = firstDue;
        first->FireDue(firstId);
    }
    m_now = end;
}

} // namespace platform
