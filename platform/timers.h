#pragma once

// Timers addressed by fixed numeric ids, one table per owning object. Setting an id that
// already runs restarts it with the new period, as windows' timers behave.

#include <QObject>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>

namespace platform {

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
    Callback m_onTimer;
    std::map<int, std::unique_ptr<QTimer>> m_timers;
};

} // namespace platform
