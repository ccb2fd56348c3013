/*
 * Turns dropped datagrams into a few log lines. Note looks the sender up by address without the
 * port: a known one is counted and gets a line only through Summary, a new one first runs Flush,
 * then takes a table entry or joins the shared one. The time comes from the caller, so the counts
 * of senders gone silent appear only when Flush runs.
 */
#include "session/stranger_log.h"

namespace {

// The sender's address as text, an IPv4-mapped one as its IPv4 form, so one host is one entry.
QString SenderKey(const QHostAddress& from) {
    bool isV4 = false;
    const quint32 v4 = from.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4).toString() : from.toString();
}

const QString kOthers = QStringLiteral("other senders");

} // namespace

QString StrangerLog::Summary(Entry& entry, const QString& who, int64_t now) {
    // With since at 100, a drop at 159 is only counted; one at 160 writes the sum and starts the
    // next interval there.
    if (entry.dropped == 0 || now - entry.since < kSummaryInterval)
        return {};
    const QString line = QStringLiteral("%1 more datagrams from %2 dropped").arg(entry.dropped).arg(who);
    entry.dropped = 0;
    entry.since = now;
    return line;
}

QStringList StrangerLog::Note(const QHostAddress& from, uint16_t fromPort, int64_t now) {
    const QString key = SenderKey(from);
    const auto it = m_senders.find(key);
    if (it != m_senders.end()) {
        ++it->dropped;
        const QString line = Summary(*it, key, now);
        return line.isEmpty() ? QStringList() : QStringList{line};
    }
    QStringList lines = Flush(now); // may make room for this sender
    const QString first =
        QStringLiteral("Dropped a datagram from %1:%2 that is not the server's").arg(key).arg(fromPort);
    // With 64 entries left after the flush, a 65th sender falls through to m_others.
    if (m_senders.size() < kMaxSenders) {
        m_senders.insert(key, Entry{now, 0, true});
        lines << first;
    } else if (!m_others.tracked) {
        m_others = Entry{now, 0, true};
        lines << first + QStringLiteral("; too many senders to name each, the rest are counted together");
    } else {
        ++m_others.dropped;
        const QString line = Summary(m_others, kOthers, now);
        if (!line.isEmpty())
            lines << line;
    }
    return lines;
}

QStringList StrangerLog::Flush(int64_t now) {
    QStringList lines;
    for (auto it = m_senders.begin(); it != m_senders.end();) {
        if (now - it->since < kSummaryInterval) {
            ++it;
        } else if (it->dropped == 0) {
            it = m_senders.erase(it);
        } else {
            // Summary zeroes the count, so a sender silent from now on is erased by a flush an
            // interval later.
            lines << Summary(*it, it.key(), now);
            ++it;
        }
    }
    if (m_others.tracked && now - m_others.since >= kSummaryInterval) {
        if (m_others.dropped == 0)
            m_others = Entry{};
        else
            lines << Summary(m_others, kOthers, now);
    }
    return lines;
}
