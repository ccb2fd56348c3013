/*
 * Take stamps a key that may go now or queues it; TakeDue and TakeAll release queued keys and
 * stamp them again. Every queued key keeps its stamp in m_told, because the due times are computed
 * from it. Callers must pass times from one clock.
 */
#include "session/notice_pacer.h"

#include <algorithm>

void NoticePacer::Forget(int64_t nowMs, int64_t intervalMs) {
    // Keys quiet for longer than the interval are as good as never told: the table stays as small
    // as the keys of the last interval.
    if (m_told.size() > 64)
        m_told.removeIf(
            [&](const auto& told) { return nowMs - told.value() >= intervalMs && !m_kept.contains(told.key()); });
}

bool NoticePacer::Take(int64_t key, int64_t nowMs, int64_t intervalMs) {
    if (m_kept.contains(key))
        return false;
    const auto told = m_told.constFind(key);
    if (told == m_told.cend() || nowMs - told.value() >= intervalMs) {
        Forget(nowMs, intervalMs);
        m_told.insert(key, nowMs);
        return true;
    }
    m_kept.append(key);
    return false;
}

QList<int64_t> NoticePacer::TakeDue(int64_t nowMs, int64_t intervalMs) {
    QList<int64_t> due;
    for (qsizetype i = 0; i < m_kept.size();) {
        const int64_t key = m_kept.at(i);
        // With an interval of 300, a key told at 1000 and kept at 1100 goes at 1300.
        if (nowMs - m_told.value(key) >= intervalMs) {
            due.append(key);
            m_told.insert(key, nowMs);
            // The next key moves into i, so i stays.
            m_kept.removeAt(i);
        } else {
            ++i;
        }
    }
    return due;
}

int64_t NoticePacer::NextDueMs(int64_t intervalMs) const {
    int64_t next = -1;
    for (const int64_t key : m_kept) {
        const int64_t due = m_told.value(key) + intervalMs;
        // A negative next means no key was seen yet.
        next = next < 0 ? due : std::min(next, due);
    }
    return next;
}

QList<int64_t> NoticePacer::TakeAll(int64_t nowMs) {
    for (const int64_t key : m_kept)
        m_told.insert(key, nowMs);
    return std::exchange(m_kept, {});
}
