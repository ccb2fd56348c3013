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
        int64_t due = 0; // on the manual clock
    };
    // The id due first on the manual clock, or false when none is.
    bool NextDue(int& id, int64_t& due) const;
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
    // Moves the clock on by ms, firing each timer as often as it fell due, earliest first. A
    // handler may set, kill or destroy timers, its own too.
    void Advance(int64_t ms);

private:
    friend class TimerTable;
    int64_t m_now = 0;
    std::set<TimerTable*> m_tables;
};

} // namespace platform
