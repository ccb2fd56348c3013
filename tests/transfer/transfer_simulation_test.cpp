// A transfer ends true whatever is thrown at it. Seeded schedules drive a simulation of a few
// clients (transfer_simulation.h): their real send and receive cores with the receive journal, the
// chat's choice of where a received file goes and its automatic receiving, people who accept,
// save over, refuse, answer late, cancel and close windows, real files in a temporary folder, and
// the server's transfer side. A schedule mixes
// - the network: datagrams lost, duplicated, reordered and delayed; the direct path cut and
//   restored; the server's transfer side down and up again;
// - the processes: a client stopped and resumed, killed and started again from its journal and
//   files, its machine asleep (its wall clock, and sometimes its steady clock, jumps);
// - the files: the sender's file removed, cut shorter, grown or made unreadable before or during
//   the send; a target the person saves over; two offers of one name, from one peer and from two,
//   accepted while the first runs; the receive folder replaced by a file; the target turned into a
//   folder before its naming; writes that fail (a file size limit, as a full disk fails them);
// - hostile datagrams: chunks at stale offsets or of no length from the sender's own address,
//   repeated ends, dones that name too little, dones from a third account, requests past the end;
// - the objects: an empty file, a small file, one above the relay limit, a folder, a picture.
//
// After every step and at the end it checks:
// (a) a sender says sent only when the receiver holds, at the place its core chose, a file (or a
//     folder) whose bytes are the sender's bytes as offered;
// (b) a receiver says received only under the same condition, and what it said it received stays
//     so unless the person later saved another file over it;
// (c) 15 minutes of program time after the last fault (hostile peers and people may go on), both
//     sides of every transfer ended: said how it went, or gave up what it held; a receiver that
//     keeps a part to resume has ended too;
// (d) on a receiving client nothing changes but the targets chosen, their ".imb" and ".imh" and
//     the journal: a file named holds the whole of what was offered for it, and a file that was
//     there (before, or another transfer's) is replaced only by a whole received file the person
//     chose to save over it (a picture by a picture of the same peer and name);
// (e) what each side lists stays under its bounds (4,000 receives, 256 journal entries), and an
//     hour after the end the receiving side lists nothing.
//
// A failing schedule prints its seed, the broken invariant, the schedule as rows and the last
// steps; VANTREL_SIM_SEED=<seed> replays that seed exactly, VANTREL_SIM_SCHEDULES=<n> (or
// VANTREL_SIM_MINUTES=<m>) runs a long search from VANTREL_SIM_FROM (default 1), and
// VANTREL_SIM_MINIMISE=1 shrinks what fails before printing it. Without them each part of the
// search runs a fixed set of seeds.

#include "transfer/transfer_simulation.h"

#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <vector>

// Inside the namespace: the suite's sources are compiled in batches, and a using-directive would
// reach the next file.
namespace transfersim {

namespace {

uint64_t envNumber(const char* name, uint64_t fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::strtoull(value, nullptr, 10) : fallback;
}

QString describeFailure(const Schedule& schedule, const Outcome& outcome) {
    return QStringLiteral("seed %1: %2\nschedule:\n%3\nlast steps:\n%4")
        .arg(schedule.seed)
        .arg(outcome.violation, schedule.Describe(), outcome.trace.join(QLatin1Char('\n')));
}

// Runs seeds [from, from + count) and fails with the first schedule that breaks an invariant; with
// VANTREL_SIM_SURVEY=1 it runs them all and lists what broke which invariant.
void search(uint64_t from, uint64_t count, int64_t budgetMs = -1) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const bool survey = envNumber("VANTREL_SIM_SURVEY", 0) != 0;
    QElapsedTimer clock;
    clock.start();
    uint64_t ran = 0;
    int sent = 0, notSent = 0, steps = 0;
    int64_t longestEnd = 0;
    std::map<QString, std::vector<uint64_t>> broken;
    for (uint64_t seed = from; seed < from + count; ++seed) {
        if (budgetMs >= 0 && clock.elapsed() > budgetMs)
            break;
        const Schedule schedule = RandomSchedule(seed);
        const Outcome outcome = Run(schedule, dir.filePath(QStringLiteral("run")));
        ++ran;
        sent += outcome.sent;
        notSent += outcome.notSent;
        steps += outcome.steps;
        if (outcome.ok)
            longestEnd = std::max(longestEnd, outcome.endedAtMs - outcome.quietAtMs);
        if (outcome.ok)
            continue;
        if (survey) {
            // One line per kind of break: the words, without times, sizes, names and places.
            QString key = outcome.violation.section(QStringLiteral("ms, "), 1);
            key.replace(QRegularExpression(QStringLiteral("\"[^\"]*\"")), QStringLiteral("\"…\""));
            key.replace(QRegularExpression(QStringLiteral("\\([^)]*\\)")), QStringLiteral("(…)"));
            key.replace(QRegularExpression(QStringLiteral("[0-9]+")), QStringLiteral("#"));
            std::vector<uint64_t>& seeds = broken[KindOf(outcome.violation) + QStringLiteral(": ") + key];
            seeds.push_back(seed);
            if (seeds.size() == 1)
                std::printf("seed %llu: %s\n", static_cast<unsigned long long>(seed),
                            outcome.violation.toStdString().c_str());
            continue;
        }
        Schedule shown = schedule;
        if (envNumber("VANTREL_SIM_MINIMISE", 0))
            shown = Minimise(schedule, dir.filePath(QStringLiteral("run")), KindOf(outcome.violation));
        const Outcome again = Run(shown, dir.filePath(QStringLiteral("run")));
        FAIL() << describeFailure(shown, again.ok ? outcome : again).toStdString();
    }
    std::printf("%llu schedules from seed %llu in %.1f s (%d steps): %d sends said sent, %d not sent; the latest "
                "end came %.1f minutes after the faults stopped\n",
                static_cast<unsigned long long>(ran), static_cast<unsigned long long>(from),
                double(clock.elapsed()) / 1000.0, steps, sent, notSent, double(longestEnd) / 60000.0);
    for (const auto& [kind, seeds] : broken) {
        QStringList list;
        for (uint64_t seed : seeds)
            list << QString::number(seed);
        std::printf("%zu broke %s: seeds %s\n", seeds.size(), kind.toStdString().c_str(),
                    list.join(QLatin1Char(' ')).left(400).toStdString().c_str());
    }
    EXPECT_TRUE(broken.empty());
}

} // namespace

// The fixed budget CI runs, in parts so that the suite's shards share it.
class TransferSimulationSearch : public ::testing::TestWithParam<int> {};

TEST_P(TransferSimulationSearch, EveryScheduleEndsTrue) {
    if (const uint64_t seed = envNumber("VANTREL_SIM_SEED", 0)) {
        if (GetParam() == 0)
            search(seed, 1);
        return;
    }
    const uint64_t schedules = envNumber("VANTREL_SIM_SCHEDULES", 0);
    const uint64_t minutes = envNumber("VANTREL_SIM_MINUTES", 0);
    if (schedules || minutes) {
        if (GetParam() == 0)
            search(envNumber("VANTREL_SIM_FROM", 1), schedules ? schedules : UINT64_MAX,
                   minutes ? int64_t(minutes) * 60000 : -1);
        return;
    }
    constexpr uint64_t kPerPart = 12;
    search(1 + uint64_t(GetParam()) * kPerPart, kPerPart);
}

INSTANTIATE_TEST_SUITE_P(Parts, TransferSimulationSearch, ::testing::Range(0, 6));

} // namespace transfersim
