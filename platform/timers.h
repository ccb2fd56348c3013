#pragma once

// Timers addressed by fixed numeric ids, one table per owning object. Setting an id that
// already runs restarts it with the new period, as windows' timers behave.

#include <QObject>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>

namespace platform {

class ManualClock;

class TimerTable : public QObject {
public:
    using Callback = std::function<void(int id)>;

    explicit TimerTable(Callback onTimer, QObject* parent = nullptr);
    ~TimerTable() override;

    void SetTimer(int id, int milliseconds);
    bool KillTimer(int id);
    void KillAll();
    bool IsActive(int id) const;
    int Interval(int id) const; // -1 when the id is not running

private:
    friend class ManualClock;
    struct Slot {
        std::unique_ptr<QTimer> timer; // none while a manual clock drives the slot
        int interval = 0;
        int64_t due = 0;    // on the manual clock
        uint64_t armed = 0; // when it was set or last fired, in the manual clock's order
    };
    // The id due first on the manual clock (of those due together, the one armed first), or false
    // when none is.
    bool NextDue(int& id, int64_t& due, uint64_t& armed) const;
    void FireDue(int id);

    Callback m_onTimer;
    std::map<int, Slot> m_timers;
};

// A clock that moves only when told. While one exists, timers set from then on run on it rather
// than on the event loop, so that hours of the client's timed work (keep-alives, heartbeats,
// blinking) can run in minutes and fire an exact number of times. One at a time.
class ManualClock {
public:
    ManualClock();
    ~ManualClock();
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;

    static ManualClock* Installed();

    int64_t NowMs() const { return m_now; }
    // Moves the clock on by ms, firing each timer as often as it fell due, earliest first; timers
    // due at the same instant fire in the order they were armed (set, or fired last), as the event
    // loop's timers do. A handler may set, kill or destroy timers, its own too.
    void Advance(int64_t ms);
    // How many timers run on this clock now.
    int Armed() const;

private:
    friend class TimerTable;
    // The next timer armed gets the next number.
    uint64_t Arm() { return m_armings++; }

    int64_t m_now = 0;
    uint64_t m_armings = 0;
    std::set<TimerTable*> m_tables;
};

} // namespace platform
