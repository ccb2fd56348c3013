#pragma once

// The addresses of the places peers' location messages name, looked up at the map service off the
// UI thread. A peer decides how many places its messages name, so what it can make us ask is
// bounded: one lookup per place however often it is named (the answer is remembered), a number
// of lookups per peer over a window of time, and a number waiting of all peers together; beyond
// them the place is refused and shown as it came.

#include "platform/messages.h"

#include <QHash>
#include <QList>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

class QThreadPool;

class LocationLookup {
public:
    struct Limits {
        // Per peer within windowMs.
        int perPeer = 10;
        int64_t windowMs = 10 * 60 * 1000;
        // Lookups waiting or under way, of all peers together.
        int waiting = 32;
        // Places whose answer is remembered; a place not found is asked again after retryMs.
        int remembered = 512;
        int64_t retryMs = 60 * 1000;
        int threads = 2;
    };
    // Blocking; runs on a worker thread: the address the request answers, or an empty text.
    using Find = std::function<QString(const QString& request)>;
    // On the UI thread, once the lookup a peer waits for ended: its Ask now answers Known.
    using Found = std::function<void(int peer)>;

    LocationLookup(std::function<int64_t()> steadyMs, Found found, Find find);
    // What is under way ends (within the lookups' own time-outs); nothing is reported after.
    ~LocationLookup();
    LocationLookup(const LocationLookup&) = delete;
    LocationLookup& operator=(const LocationLookup&) = delete;

    enum class Answer {
        Known,   // *address holds the answer (empty: not found)
        Asked,   // a lookup runs; found(peer) follows
        Refused, // beyond the bounds: no address
    };
    // The request names the place (the lookup address with its query).
    Answer Ask(int peer, const QString& request, QString* address);

    Limits m_limits;
    int Started() const { return m_started; }
    int Ended() const { return m_ended; }

private:
    struct Receiver;
    struct Place {
        QString address;
        int64_t at = 0;
    };
    struct Budget {
        int64_t since = 0;
        int lookups = 0;
    };
    void OnEnded(const QString& key, const QString& address);

    std::function<int64_t()> m_steadyMs;
    Found m_found;
    Find m_find;
    std::unique_ptr<Receiver> m_receiver;
    std::unique_ptr<QThreadPool> m_pool;
    QHash<QString, Place> m_places;
    // Places being looked up, with the peers waiting for each.
    QHash<QString, QList<int>> m_asking;
    QHash<int, Budget> m_budgets;
    int m_started = 0;
    int m_ended = 0;
};
