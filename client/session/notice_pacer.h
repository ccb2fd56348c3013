#pragma once

// Paces notices by key: a notice whose key was quiet for the interval goes out at once, one that
// comes sooner is kept and goes out, once however many came, when the interval since its key's last
// notice has passed. So whoever tells the OA page or the recent contacts' store of each new event
// tells them a few times a second at most, whatever the rate of the events, and the first event of
// a quiet spell still without delay. Logic only: the owner runs the timer and tells.

#include <QHash>
#include <QList>
#include <cstdint>

class NoticePacer {
public:
    // True: tell now. False: kept for the round that TakeDue gives (a key kept already is kept once).
    bool Take(int64_t key, int64_t nowMs, int64_t intervalMs);
    // The kept keys whose interval has passed, oldest first; they count as told now.
    QList<int64_t> TakeDue(int64_t nowMs, int64_t intervalMs);
    // When the next kept key is due, -1 when none is kept.
    int64_t NextDueMs(int64_t intervalMs) const;
    // The kept keys, oldest first, all of them, as if told now (the owner is going).
    QList<int64_t> TakeAll(int64_t nowMs);
    bool HasKept() const { return !m_kept.isEmpty(); }
    // The key's kept notice is no longer wanted (what it would tell is over).
    void Drop(int64_t key) { m_kept.removeAll(key); }

private:
    void Forget(int64_t nowMs, int64_t intervalMs);

    QHash<int64_t, int64_t> m_told;
    QList<int64_t> m_kept;
};
