#pragma once

// What the log says about datagrams the session socket drops because their sender is not the
// server: one line for a sender's first datagram, then only a count, written as one summary line
// per interval while the sender goes on. A flood from anywhere costs a few lines, not one per
// datagram. The table of senders is bounded; senders beyond it are counted together.

#include <QHash>
#include <QHostAddress>
#include <QString>
#include <QStringList>
#include <cstdint>

class StrangerLog {
public:
    static constexpr int kMaxSenders = 64;
    static constexpr int64_t kSummaryInterval = 60; // seconds

    // Notes one dropped datagram from the sender at `now` (seconds since the epoch); returns the
    // lines to log, most often none.
    QStringList Note(const QHostAddress& from, uint16_t fromPort, int64_t now);
    // The summaries that are due, for senders that stopped sending too; a sender that stayed
    // quiet for a whole interval is forgotten, so its next datagram is named again.
    QStringList Flush(int64_t now);
    int TrackedSenders() const { return static_cast<int>(m_senders.size()); }

private:
    struct Entry {
        int64_t since = 0;    // when the last line about this sender was written
        uint64_t dropped = 0; // datagrams dropped since, not yet in a line
        bool tracked = false; // only for the shared entry of untracked senders
    };
    // A due summary for the entry, or an empty text.
    static QString Summary(Entry& entry, const QString& who, int64_t now);

    QHash<QString, Entry> m_senders;
    Entry m_others;
};
