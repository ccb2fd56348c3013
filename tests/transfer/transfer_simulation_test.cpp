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
    for (uint64_t n = 0; n < count; ++n) {
        const uint64_t seed = from + n;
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
    constexpr uint64_t kPerPart = 100;
    search(1 + uint64_t(GetParam()) * kPerPart, kPerPart);
}

INSTANTIATE_TEST_SUITE_P(Parts, TransferSimulationSearch, ::testing::Range(0, 6));

} // namespace transfersim

namespace transfersim {

namespace {

Outcome runRow(const Schedule& schedule) {
    QTemporaryDir dir;
    EXPECT_TRUE(dir.isValid());
    const Outcome outcome = Run(schedule, dir.filePath(QStringLiteral("run")));
    EXPECT_TRUE(outcome.ok) << describeFailure(schedule, outcome).toStdString();
    if (std::getenv("VANTREL_SIM_TRACE_ALWAYS"))
        std::printf("%s\n", outcome.trace.join(QLatin1Char('\n')).toStdString().c_str());
    return outcome;
}

Schedule twoClients(bool autoReceive = true) {
    Schedule s;
    s.clients = 2;
    s.latencyMs = 30;
    s.autoReceive = {autoReceive, autoReceive};
    return s;
}

// From client `from` to `to`, offered at `atMs`.
int offer(Schedule& s, int from, int to, Object object, uint64_t size, int64_t atMs, int sameNameAs = -1,
          Answer answer = Answer::Default, int64_t answerAfterMs = 500) {
    const int index = int(s.transfers.size());
    s.transfers.push_back({from, to, object, size, sameNameAs, answer, answerAfterMs, uint32_t(1000 + index)});
    s.events.push_back({atMs, What::Offer, index, 0, 0});
    return index;
}

void event(Schedule& s, int64_t atMs, What what, int a = 0, int b = 0, int64_t arg = 0) {
    s.events.push_back({atMs, what, a, b, arg});
}

// Once the receiver of transfer t accepted it and holds so many of its bytes.
void eventOnceHeld(Schedule& s, int t, int64_t bytes, What what, int a = 0, int b = 0, int64_t arg = 0) {
    s.events.push_back({1, what, a, b, arg, t, bytes});
}

} // namespace

// Two offers of one name accepted while the first is under way, from one peer and from two: no two
// receives write to one place, each file arrives whole under a name of its own, and each sender
// says sent for its own file only.
TEST(TransferSimulationRows, TwoOffersOfOneNameGoToTwoPlaces) {
    for (const bool twoPeers : {false, true}) {
        SCOPED_TRACE(twoPeers ? "from two peers" : "from one peer");
        Schedule s = twoClients();
        if (twoPeers) {
            s.clients = 3;
            s.autoReceive = {true, true, true};
        }
        const int first = offer(s, 1, 0, Object::Large, 40000, 1000);
        const int second = offer(s, twoPeers ? 2 : 1, 0, Object::Large, 50000, 1150, first);
        const Outcome o = runRow(s);
        ASSERT_EQ(o.transfers.size(), 2u);
        for (const int t : {first, second}) {
            EXPECT_EQ(o.transfers[size_t(t)].sender, QStringLiteral("sent")) << t;
            EXPECT_EQ(o.transfers[size_t(t)].receiver, QStringLiteral("received")) << t;
        }
        EXPECT_NE(o.transfers[size_t(first)].shown, o.transfers[size_t(second)].shown);
    }
}

// A source that cannot be read to the size it was offered with fails the send, whenever and however:
// the receiver names nothing and nobody says sent.
TEST(TransferSimulationRows, ASourceThatCannotBeReadWholeIsNeverSent) {
    const struct {
        const char* what;
        Object object;
        What fault;
        int64_t heldBytes;
        int64_t arg;
    } rows[] = {
        {"a file removed before the first request", Object::Large, What::SourceUnreadable, 0, 0},
        {"a file cut to 5,000 of 20,000 bytes during the send", Object::Large, What::SourceCut, 1000, 5000},
        {"a file removed during the send (an open file still reads whole)", Object::Large, What::SourceRemoved, 1000,
         0},
        {"a folder's file removed before it is read", Object::Folder, What::SourceRemoved, 0, 0},
        {"a folder's file cut shorter before it is read", Object::Folder, What::SourceCut, 0, 3},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Schedule s = twoClients();
        const int t = offer(s, 0, 1, row.object, 20000, 1000);
        eventOnceHeld(s, t, row.heldBytes, row.fault, t, 0, row.arg);
        const Outcome o = runRow(s);
        const TransferEnd& end = o.transfers[size_t(t)];
        if (row.fault == What::SourceRemoved && row.object != Object::Folder) {
            // The open file goes on being read: what was offered arrives.
            EXPECT_EQ(end.sender, QStringLiteral("sent"));
            continue;
        }
        EXPECT_EQ(end.sender, QStringLiteral("not sent"));
        EXPECT_NE(end.receiver, QStringLiteral("received"));
        EXPECT_FALSE(end.target.isEmpty());
    }
}

// A receiver that cannot name what it received sends no done, and the sender does not say sent.
TEST(TransferSimulationRows, ATargetThatCannotBeNamedIsNeverConfirmed) {
    const struct {
        const char* what;
        What fault;
    } rows[] = {
        {"the target turned into a folder before the name", What::TargetBecomesFolder},
        {"the receive folder replaced by a file", What::FolderUnwritable},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Schedule s = twoClients();
        s.latencyMs = 80;
        const int t = offer(s, 0, 1, Object::Large, 60000, 1000);
        // While the data flows.
        eventOnceHeld(s, t, 1, row.fault, row.fault == What::TargetBecomesFolder ? t : 1);
        const Outcome o = runRow(s);
        const TransferEnd& end = o.transfers[size_t(t)];
        EXPECT_NE(end.sender, QStringLiteral("sent"));
        EXPECT_NE(end.receiver, QStringLiteral("received"));
    }
}

// Saved over an existing file, accepted, and the run ends before the first byte: the next run
// names nothing and confirms nothing, and the file that was there stays as it was.
TEST(TransferSimulationRows, ARunStartedAgainConfirmsNothingItNeverReceived) {
    Schedule s = twoClients(false);
    s.latencyMs = 60;
    const int t = offer(s, 0, 1, Object::Large, 50000, 1000, -1, Answer::SaveOverExisting, 300);
    // Accepted, and no byte written yet.
    eventOnceHeld(s, t, 0, What::Kill, 1);
    event(s, 30000, What::Start, 1);
    const Outcome o = runRow(s);
    const TransferEnd& end = o.transfers[size_t(t)];
    EXPECT_NE(end.sender, QStringLiteral("sent"));
    EXPECT_EQ(o.files.at(1).at(QStringLiteral("chosen/file0.txt")),
              qint64(QByteArray("the person's own file, 23").size()));
}

// A peer that keeps sending what makes no progress (stale chunks, requests past the end) every 50 ms
// keeps neither side under way past its own limit.
TEST(TransferSimulationRows, WhatMakesNoProgressKeepsNothingUnderWay) {
    const struct {
        const char* what;
        // The client gone, what the hostile peer sends in the other's name, and the longest the
        // side left may stay under way after it.
        int killed;
        What hostile;
        int64_t withinMs;
    } rows[] = {
        {"stale chunks at a receiver whose sender is gone (its 4-minute watch)", 0, What::StaleChunk, 5 * 60000},
        {"requests past the end at a sender whose receiver is gone (its end's 6-minute wait)", 1, What::LateRequest,
         7 * 60000},
        {"dones short of the end at a sender whose receiver is gone (its 5-minute watch of the silence)", 1,
         What::ShortDone, 6 * 60000},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Schedule s = twoClients();
        const int t = offer(s, 0, 1, Object::Large, 60000, 1000);
        event(s, 1300, What::Kill, row.killed);
        event(s, 1400, row.hostile, t, 50, 12000);
        const Outcome o = runRow(s);
        const TransferEnd& end = o.transfers[size_t(t)];
        const int64_t endedAt = row.killed == 0 ? end.receiverEndedAtMs : end.senderEndedAtMs;
        EXPECT_GE(endedAt, 0);
        EXPECT_LT(endedAt, 1300 + row.withinMs);
        if (row.killed == 1) {
            EXPECT_EQ(end.sender, QStringLiteral("not sent"));
        }
    }
}

// Found by the search: an offer the receiver acknowledged, whose run then ended before anyone
// answered, is offered again: the next run shows it, and the transfer ends instead of waiting for
// good.
TEST(TransferSimulationRows, AnOfferAcknowledgedByARunThatEndedIsOfferedAgain) {
    Schedule s = twoClients(false);
    const int t = offer(s, 0, 1, Object::Small, 3000, 1000, -1, Answer::Late, 1000);
    event(s, 5000, What::Kill, 1);
    event(s, 9000, What::Start, 1);
    const Outcome o = runRow(s);
    EXPECT_EQ(o.transfers[size_t(t)].sender, QStringLiteral("sent"));
    EXPECT_EQ(o.transfers[size_t(t)].receiver, QStringLiteral("received"));
}

// Schedules the search once found broken, replayed from their seeds (the generator draws each the
// same way as long as it is unchanged).
TEST(TransferSimulationRows, SchedulesTheSearchOnceFoundBrokenEndTrue) {
    const struct {
        uint64_t seed;
        const char* what;
    } rows[] = {
        {100600, "a sender that never asked the server for its address gave the reconnecting receiver none, and "
                 "forged dones short of the end kept it waiting for good"},
        {2201993, "requests past a folder entry's end, faster than the sender's timer, kept a send whose receiver "
                  "was gone waiting for good"},
        {2000660, "a folder entry cut and written again while it went was sent part old, part new"},
        {2100731, "a folder of empty entries whose folder could not be made was said received"},
        {3002375, "an empty entry of a folder sent again took a name of its own beside the first"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        runRow(RandomSchedule(row.seed));
    }
}

} // namespace transfersim
