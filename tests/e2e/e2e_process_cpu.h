#pragma once

// The processor time a program and every process below it (the browser engine's page processes)
// used over a span, read from /proc.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>
#include <map>
#include <optional>
#include <unistd.h>
#include <utility>
#include <vector>

namespace e2e {

struct ProcStat {
    qint64 ppid = 0;
    qint64 start = 0;
    // utime + stime, in clock ticks.
    double ticks = 0;
};

inline std::optional<ProcStat> readStat(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray line = f.readAll();
    // After the name: state, ppid, ..., utime (14th field of the line) and stime (15th), starttime (22nd).
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 20)
        return std::nullopt;
    return ProcStat{fields[1].toLongLong(), fields[19].toLongLong(), fields[11].toDouble() + fields[12].toDouble()};
}

// The client's own time and its descendants', from looks at /proc: each process (by pid and start
// time, so a reused pid is another process) counts from its value at the first look (0 for one
// born later) to its value at its last look, so one that ended meanwhile keeps what it used up to
// the look before its end.
class TreeCpu {
public:
    explicit TreeCpu(qint64 root) : m_root(root) {}

    void Start() {
        m_first.clear();
        m_last.clear();
        Look(true);
    }
    void Look(bool first = false) {
        std::map<qint64, ProcStat> all;
        for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            bool numeric = false;
            const qint64 pid = entry.toLongLong(&numeric);
            if (numeric)
                if (const std::optional<ProcStat> s = readStat(pid))
                    all[pid] = *s;
        }
        const auto root = all.find(m_root);
        if (root == all.end())
            return;
        if (first)
            m_rootFirst = root->second.ticks;
        m_rootLast = root->second.ticks;
        std::vector<qint64> parents{m_root};
        while (!parents.empty()) {
            const qint64 parent = parents.back();
            parents.pop_back();
            for (const auto& [pid, s] : all) {
                if (s.ppid != parent)
                    continue;
                parents.push_back(pid);
                const auto key = std::make_pair(pid, s.start);
                if (!m_first.count(key))
                    m_first[key] = first ? s.ticks : 0;
                m_last[key] = s.ticks;
            }
        }
    }
    double ClientSeconds() const { return (m_rootLast - m_rootFirst) / double(sysconf(_SC_CLK_TCK)); }
    double PagesSeconds() const {
        double ticks = 0;
        for (const auto& [key, last] : m_last)
            ticks += last - m_first.at(key);
        return ticks / double(sysconf(_SC_CLK_TCK));
    }
    int ProcessesSeen() const { return int(m_last.size()); }

private:
    qint64 m_root;
    double m_rootFirst = 0;
    double m_rootLast = 0;
    std::map<std::pair<qint64, qint64>, double> m_first, m_last;
};

} // namespace e2e
