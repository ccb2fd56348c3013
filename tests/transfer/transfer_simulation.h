#pragma once

// A deterministic simulation of direct transfers between a few clients: each client's real send
// and receive cores (FileSendCore, FileRecvCore) with the receive journal, the chat's choice of where
// a received file goes (ReceivedFiles::DefaultTarget) and a small model of the people and windows,
// real files in a folder of the test's, and the messaging server's transfer side. No thread, no
// socket and no sleep: one seeded schedule says what happens when, in simulated program time, and
// the same schedule with the same seed replays exactly. What it checks after every step is written
// at the head of transfer_simulation_test.cpp.

#include <QString>
#include <QStringList>
#include <cstdint>
#include <map>
#include <vector>

namespace transfersim {

enum class Object { Empty, Small, Large, Folder, Picture };

// How the receiving person answers an offer.
enum class Answer {
    Default,          // the chat's own choice of place (also what automatic receiving does)
    SaveAsNew,        // "save as" a new name in another folder
    SaveOverExisting, // "save as" over a file that is there, which the person agrees to replace
    Refuse,
    Late, // no answer until the faults stop, then the default
};

struct TransferPlan {
    int from = 0;
    int to = 1;
    Object object = Object::Small;
    // A file's size; a folder's entries are drawn from contentSeed.
    uint64_t size = 1000;
    // Offered under the same name as that earlier transfer (-1: a name of its own).
    int sameNameAs = -1;
    Answer answer = Answer::Default;
    // After the offer reaches the person.
    int64_t answerAfterMs = 1000;
    uint32_t contentSeed = 1;
};

enum class What {
    Offer, // a: the transfer
    // The network: arg percent (loss, duplicates) or milliseconds (jitter).
    Loss,
    Duplicate,
    Jitter,
    CutPath, // a, b: clients; the direct path between them
    RestorePath,
    ServerDown, // the server's transfer side
    ServerUp,
    // The processes (a: client). Sleep: arg ms; b 1: the program's steady clock jumps by it on waking.
    Stop,
    Resume,
    Kill,
    Start,
    Sleep,
    // The files. Source*: a the transfer, arg bytes. TargetBecomesFolder: a the transfer.
    SourceRemoved,
    SourceCut,
    SourceGrown,
    SourceUnreadable,
    TargetBecomesFolder,
    FolderUnwritable, // a: client; its receive folder
    FolderWritable,
    DiskFull, // a: client; arg: the bytes a file may grow to
    DiskFree,
    // The people.
    CloseWindow,   // a: client, b: the peer whose chat it closes
    SenderCancels, // a: transfer
    // Hostile datagrams about transfer a.
    StaleChunk,
    EmptyChunk,
    RepeatedEnd,
    ShortDone,
    StrangersDone,
    LateRequest,
};

struct Event {
    int64_t atMs = 0;
    What what = What::Offer;
    int a = 0;
    int b = 0;
    int64_t arg = 0;
    // Held, from atMs on, until the receiver of transfer whenTransfer accepted it and holds at least
    // whenBytes of it (-1: not held).
    int whenTransfer = -1;
    int64_t whenBytes = -1;
};

struct Schedule {
    uint64_t seed = 1;
    int clients = 2;
    // Per client: its chat accepts every offer as it shows.
    std::vector<bool> autoReceive;
    int latencyMs = 20;
    std::vector<TransferPlan> transfers;
    std::vector<Event> events;
    // The schedule as C++ text, to keep as a row.
    QString Describe() const;
};

Schedule RandomSchedule(uint64_t seed);

// How each side of one transfer ended, as its windows (or the session) heard it.
struct TransferEnd {
    // "sent", "not sent", "refused", "switched to offline", "cancelled" or "nothing".
    QString sender;
    // "received", "failed", "cancelled", "refused", "a part left to resume" or "nothing".
    QString receiver;
    // Where the receiver said it is, and where its core put it.
    QString shown;
    QString target;
    // Program time each side last came to an end; -1: never.
    int64_t senderEndedAtMs = -1;
    int64_t receiverEndedAtMs = -1;
    // The sender's side heard of the receiver's confirmation through the session (its window was gone).
    bool confirmedToSession = false;
};

struct Outcome {
    bool ok = true;
    // The invariant broken, and where.
    QString violation;
    // The last steps before it.
    QStringList trace;
    // Program time of the last fault, and when the last side of the last transfer ended.
    int64_t quietAtMs = 0;
    int64_t endedAtMs = 0;
    int steps = 0;
    // What the run went through, for the search's figures.
    int sent = 0;
    int notSent = 0;
    int received = 0;
    int notReceived = 0;
    std::vector<TransferEnd> transfers;
    // What was left on a client's disk: path (relative to its folder) -> size, -1 for a folder.
    std::vector<std::map<QString, qint64>> files;
};

// Runs the schedule with its files under workFolder (made empty first).
Outcome Run(const Schedule& schedule, const QString& workFolder);

// A smaller schedule that still breaks the same invariant (events and transfers left out one by
// one while the failure stays).
Schedule Minimise(const Schedule& failing, const QString& workFolder, const QString& violationKind);

// The first word of a violation: which invariant it broke.
QString KindOf(const QString& violation);

} // namespace transfersim
