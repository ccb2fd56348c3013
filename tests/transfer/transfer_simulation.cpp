/*
 * Runs file transfers between simulated clients on one thread and a virtual clock, with the real
 * send and receive cores joined by an imitated network, relay server and set of windows.
 * World::Run takes the earliest due timer or queued item, hands it to a core, and ApplySend or
 * ApplyRecv turns the core's output into new datagrams, timers, posted messages and claims. Those
 * claims are compared with the files on disk as they are made, and the receiving folders are
 * rescanned after a receiving step. The schedule's seed feeds the random draws, so the same
 * schedule repeats the same steps. RandomSchedule builds a schedule from a seed, Run plays it and
 * plays a failing one again with a trace, and Minimise strips a failing one down.
 */
#include "transfer/transfer_simulation.h"

#include "chat/received_files.h"
#include "protocol/pack_catalogue.h"
#include "protocol/pack_file.h"
#include "protocol/pack_presence.h"
#include "protocol/pack_types.h"
#include "transfer/file_item.h"
#include "transfer/file_recv_core.h"
#include "transfer/file_send_core.h"
#include "transfer/file_transfer_threads.h"
#include "transfer/receive_journal.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QObject>
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <dirent.h>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace transfersim {

namespace {

constexpr quint32 kServerIp = (10u << 24) | 1u;
constexpr uint16_t kServerPort = 1189;
constexpr uint16_t kSessionPort = 1166;
constexpr uint16_t kSendPort = 1169;
constexpr uint16_t kRecvPort = 1170;
constexpr quint32 kStrangerIp = (10u << 24) | 66u;
constexpr int32_t kStrangerUid = 666;
// Period of a receive timer, both for its first firing and for the ones after it. The sending side
// differs: its core names the first delay itself in a TimerOp, and kSendTickMs is the period after
// that.
constexpr int kRecvTickMs = 1000;
constexpr int kSendTickMs = 3000;
// Given to the cores as their relay limit, and also the border between the sizes RandomSchedule
// draws: Small files have 1 to 8192 bytes, Large ones start at 9000. Change it and the Large sizes
// have to stay above it.
constexpr int kRelayLimitKb = 8;
// Datagrams a stopped or sleeping process's socket keeps (the rest are dropped, as a full buffer drops them).
constexpr int kHeldDatagrams = 64;
// Once the faults stop, every transfer ends on both sides within this much program time.
constexpr int64_t kEndBoundMs = 15 * 60000;
// Then the run goes on this long with nothing happening: what each side keeps listed must go.
constexpr int64_t kSettleMs = 75 * 60000;
// The last steps a failure shows (VANTREL_SIM_TRACE sets another number).
size_t traceLines() {
    // Read from the environment once per process, at the first call. Text that is no number parses
    // as 0, and Trace then keeps no line at all.
    static const size_t lines = [] {
        const char* value = std::getenv("VANTREL_SIM_TRACE");
        return value && *value ? size_t(std::strtoul(value, nullptr, 10)) : size_t(60);
    }();
    return lines;
}

quint32 clientIp(int i) {
    return (10u << 24) | (16u + uint32_t(i));
}
int32_t clientUid(int i) {
    return 100 + i;
}

struct Endpoint {
    quint32 ip = 0;
    uint16_t port = 0;
    bool operator==(const Endpoint& o) const { return ip == o.ip && port == o.port; }
};

QString ipText(quint32 ip) {
    return QHostAddress(ip).toString();
}

// The type starts at 0 so that a defined value comes back even where the peek leaves it alone.
// ServerReceives looks this type up in the routes; the other callers only print it.
int16_t typeOf(const QByteArray& bytes) {
    int16_t type = 0;
    PeekPacketType(reinterpret_cast<const uint8_t*>(bytes.constData()), uint32_t(bytes.size()), type);
    return type;
}

enum class Side { Send, Recv };

// What the sending person was last told about a transfer. Sent is the strong claim: CheckSent
// tests it against the receiver's files at that moment, and a later report of failure does not
// take it back.
enum class SenderClaim { None, Sent, NotSent, Refused, Offline, Cancelled };
// What the receiving person was last told. Received is tested when it is claimed and once more in
// CheckEnded. Left means that a restarted process found an unfinished part at the transfer's
// target.
enum class ReceiverClaim { None, Received, Failed, Cancelled, Refused, Left };

// These words go into the Outcome and the failure texts, for people to read. The overloads for
// What, Object and Answer further down are different: Describe needs those to be the exact
// enumerator names.
const char* text(SenderClaim c) {
    switch (c) {
    case SenderClaim::None:
        return "nothing";
    case SenderClaim::Sent:
        return "sent";
    case SenderClaim::NotSent:
        return "not sent";
    case SenderClaim::Refused:
        return "refused";
    case SenderClaim::Offline:
        return "switched to offline";
    case SenderClaim::Cancelled:
        return "cancelled";
    }
    return "";
}
const char* text(ReceiverClaim c) {
    switch (c) {
    case ReceiverClaim::None:
        return "nothing";
    case ReceiverClaim::Received:
        return "received";
    case ReceiverClaim::Failed:
        return "failed";
    case ReceiverClaim::Cancelled:
        return "cancelled";
    case ReceiverClaim::Refused:
        return "refused";
    case ReceiverClaim::Left:
        return "a part left to resume";
    }
    return "";
}

// Returns the enumerator's own name, because Schedule::Describe pastes it behind "What::" to make
// a C++ statement. A new value needs its case here, or Describe writes a statement without a name.
const char* text(What w) {
    switch (w) {
    case What::Offer:
        return "Offer";
    case What::Loss:
        return "Loss";
    case What::Duplicate:
        return "Duplicate";
    case What::Jitter:
        return "Jitter";
    case What::CutPath:
        return "CutPath";
    case What::RestorePath:
        return "RestorePath";
    case What::ServerDown:
        return "ServerDown";
    case What::ServerUp:
        return "ServerUp";
    case What::Stop:
        return "Stop";
    case What::Resume:
        return "Resume";
    case What::Kill:
        return "Kill";
    case What::Start:
        return "Start";
    case What::Sleep:
        return "Sleep";
    case What::SourceRemoved:
        return "SourceRemoved";
    case What::SourceCut:
        return "SourceCut";
    case What::SourceGrown:
        return "SourceGrown";
    case What::SourceUnreadable:
        return "SourceUnreadable";
    case What::TargetBecomesFolder:
        return "TargetBecomesFolder";
    case What::FolderUnwritable:
        return "FolderUnwritable";
    case What::FolderWritable:
        return "FolderWritable";
    case What::DiskFull:
        return "DiskFull";
    case What::DiskFree:
        return "DiskFree";
    case What::CloseWindow:
        return "CloseWindow";
    case What::SenderCancels:
        return "SenderCancels";
    case What::StaleChunk:
        return "StaleChunk";
    case What::EmptyChunk:
        return "EmptyChunk";
    case What::RepeatedEnd:
        return "RepeatedEnd";
    case What::ShortDone:
        return "ShortDone";
    case What::StrangersDone:
        return "StrangersDone";
    case What::LateRequest:
        return "LateRequest";
    }
    return "";
}

// The enumerator's name again, pasted behind "Object::" by Describe.
const char* text(Object o) {
    switch (o) {
    case Object::Empty:
        return "Empty";
    case Object::Small:
        return "Small";
    case Object::Large:
        return "Large";
    case Object::Folder:
        return "Folder";
    case Object::Picture:
        return "Picture";
    }
    return "";
}

const char* text(Answer a) {
    switch (a) {
    case Answer::Default:
        return "Default";
    case Answer::SaveAsNew:
        return "SaveAsNew";
    case Answer::SaveOverExisting:
        return "SaveOverExisting";
    case Answer::Refuse:
        return "Refuse";
    case Answer::Late:
        return "Late";
    }
    return "";
}

// Hostile datagrams come again and again: arg times, b ms apart.
bool isHostile(What w) {
    return w == What::StaleChunk || w == What::EmptyChunk || w == What::RepeatedEnd || w == What::ShortDone ||
           w == What::StrangersDone || w == What::LateRequest;
}

// A fault whose end makes the run quiet; the offers, the people's own acts and hostile peers are
// no faults (a peer may go on sending what it likes).
bool isFault(What w) {
    return w != What::Offer && w != What::CloseWindow && w != What::SenderCancels && !isHostile(w);
}

// What one file of the folder tree holds: a file's bytes, or a folder.
struct Node {
    bool folder = false;
    QByteArray bytes;
};
using Tree = std::map<QString, Node>;

// What the watch of a receiving client's files sees of one path.
struct Seen {
    bool folder = false;
    // Lets the watch notice a file that was replaced by renaming another over it, even when size
    // and time happen to be equal.
    ino_t inode = 0;
    qint64 size = 0;
    int64_t mtimeNs = 0;
    bool operator==(const Seen& o) const {
        return folder == o.folder && inode == o.inode && size == o.size && mtimeNs == o.mtimeNs;
    }
};

// Adds everything below the folder to the map, hidden entries included, going down recursively. A
// folder that cannot be opened adds nothing, and an entry that is gone by the time of lstat is
// skipped. Because lstat does not follow links, a link to a folder is listed as a file and not
// entered, so the walk cannot run in a circle.
void scanInto(std::map<QString, Seen>& out, const QByteArray& folder) {
    DIR* dir = ::opendir(folder.constData());
    if (!dir)
        return;
    while (const dirent* found = ::readdir(dir)) {
        const char* name = found->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        const QByteArray path = folder + '/' + name;
        struct stat st {};
        if (::lstat(path.constData(), &st) != 0)
            continue;
        Seen s;
        s.folder = S_ISDIR(st.st_mode);
        s.inode = st.st_ino;
        // Size and time of a folder are left at 0: both change whenever an entry comes or goes,
        // and the entry is seen as a change of its own. A folder therefore differs from its last
        // sight only by inode or by having been a file.
        s.size = s.folder ? 0 : st.st_size;
        s.mtimeNs = s.folder ? 0 : int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        out[QFile::decodeName(path)] = s;
        if (s.folder)
            scanInto(out, path);
    }
    ::closedir(dir);
}

// The root itself is not in the result, only what lies below it, by full path.
std::map<QString, Seen> scan(const QString& root) {
    std::map<QString, Seen> out;
    scanInto(out, QFile::encodeName(root));
    return out;
}

// A file that cannot be opened gives a marker text instead of empty bytes. Otherwise a missing
// file would compare equal to an offered empty one, and Holds and Judge could take it for
// received.
QByteArray readAll(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray("<unreadable>");
    return f.readAll();
}

// Creates the folders above the file, then replaces its contents. The result is false when the
// open fails or fewer bytes are taken than given; the callers here set up test files and do not
// look at it.
bool writeAll(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Takes one draw per byte, so the generator moves on by as many steps as the size. What
// PrepareSource draws afterwards depends on that.
QByteArray drawBytes(std::mt19937_64& r, uint64_t size) {
    QByteArray b(qsizetype(size), Qt::Uninitialized);
    for (char& c : b)
        c = char(r());
    return b;
}

// The files of a folder, by path relative to it ("a/b.txt"), and its folders.
Tree treeOf(const QString& folder) {
    Tree tree;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        Node n;
        // Folders get an entry with empty bytes, so an empty folder can be told from one that is
        // missing. Files are read whole into memory, which suits the sizes of these schedules.
        n.folder = info.isDir();
        if (!n.folder)
            n.bytes = readAll(path);
        tree[QDir(folder).relativeFilePath(path)] = n;
    }
    return tree;
}

// The process's file size limit while a receiving client's disk is full.
class DiskLimit {
public:
    // Without a value the object does nothing. With one it lowers the soft limit for the size of a
    // file, so with 5000 a write past byte 5000 fails, and with 0 no file can grow. The signal for
    // passing the limit has to be ignored first, because its default action ends the process. The
    // hard limit stays as it was, which is what allows the soft one to be raised again.
    explicit DiskLimit(std::optional<rlim_t> bytes) {
        if (!bytes)
            return;
        m_active = true;
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit limited = m_old;
        limited.rlim_cur = *bytes;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    // The old limit comes back before the old signal handler does, so there is no moment with the
    // low limit and the deadly signal together. The limit holds for the whole process, the test's
    // own writes included, so callers keep the object's scope down to the one call into the core.
    ~DiskLimit() {
        if (!m_active)
            return;
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    // Not copyable, since a second destructor would put the saved limit and handler back at
    // another moment than the scope's end.
    DiskLimit(const DiskLimit&) = delete;
    DiskLimit& operator=(const DiskLimit&) = delete;

private:
    bool m_active = false;
    rlimit m_old{};
    void (*m_oldHandler)(int) = SIG_DFL;
};

// One entry of the time queue; which fields count depends on the kind. A Packet uses bytes, from,
// to and relay. A ThreadMessage uses client, side, msg, wParam and run, and a Wake uses client and
// run. Scheduled and Answer work from index, while Quiet and SettleCheck need nothing but their
// time.
struct Queued {
    enum class Kind { Packet, ThreadMessage, Scheduled, Answer, Wake, Quiet, SettleCheck } kind = Kind::Packet;
    QByteArray bytes;
    Endpoint from;
    Endpoint to;
    bool relay = false;
    int client = 0;
    Side side = Side::Recv;
    uint32_t msg = 0;
    uintptr_t wParam = 0;
    // The run of the process a message or answer was meant for.
    int run = 0;
    // For a Scheduled entry the number of the event in the schedule, for an Answer the number of
    // the transfer.
    int index = 0;
    // For a hostile event: how many repeats are left.
    int64_t left = 0;
};

// What the test knows about one planned transfer, kept outside the cores so that it outlives a
// killed process. The offered content is stored here at the moment of the offer and is the measure
// for all later checks, whatever happens to the source file afterwards.
struct Transfer {
    TransferPlan plan;
    int index = 0;
    QString name;
    QString source;
    bool offered = false;
    uint64_t size = 0;
    // As offered: a file's bytes, or a folder's tree.
    QByteArray bytes;
    Tree tree;
    // The run of the sending process that made the offer, -1 before it. A restarted client has a
    // higher run, so the transfer then belongs to a process that is gone, and SenderEnded counts
    // it as ended.
    int sendRun = -1;
    uint32_t sendId = 0;
    SenderClaim sender = SenderClaim::None;
    // The receiving side: the run and id it knows the transfer by, and the place its core chose.
    int recvRun = -1;
    uint32_t recvId = 0;
    QString target;
    // Every place its core chose for it (a name taken beside a file found there changes it).
    std::set<QString> targets;
    bool accepted = false;
    // The person chose to replace what lies at the target.
    bool saveOver = false;
    bool offerShown = false;
    ReceiverClaim receiver = ReceiverClaim::None;
    // The path under which the receiver announced the file, set by CheckReceived. It stays empty
    // until then, and CheckEnded uses it to look at the file again.
    QString shown;
    // The state NoteEnds saw after the previous step, for noticing the step at which a side comes
    // to its end.
    bool senderEnded = false;
    bool receiverEnded = false;
    // Set when the claim of having sent the file came through the session and not through the chat
    // window.
    bool confirmedToSession = false;
    int64_t senderEndedAt = -1;
    int64_t receiverEndedAt = -1;
};

// One simulated process with its machine. The cores live only while the process does: Kill resets
// both pointers, so code that reaches through them has to rule out State::Dead first.
struct Client {
    int index = 0;
    int32_t uid = 0;
    quint32 ip = 0;
    QString root;    // what it receives into (watched)
    QString sources; // what it sends from
    // A Stopped process runs nothing, but its clock goes on. For an Asleep one sleepJumps decides
    // whether the steady clock counts the sleep. Both keep what arrives in held, whereas a Dead
    // one loses it.
    enum class State { Running, Stopped, Asleep, Dead } state = State::Running;
    int run = 0;
    std::unique_ptr<FileSendCore> send;
    std::unique_ptr<FileRecvCore> recv;
    // Due time of each running timer by transfer id, in program time. An overdue timer of a
    // stopped or sleeping client stays here and fires once the client runs again.
    std::map<uint32_t, int64_t> sendTimers;
    std::map<uint32_t, int64_t> recvTimers;
    std::deque<Queued> held;
    int heldPackets = 0;
    // The sum of the sleeps that the steady clock did not count; Steady takes it off the program
    // time.
    int64_t frozenMs = 0;
    int64_t sleptAtMs = 0;
    bool sleepJumps = false;
    // The chat windows, by peer client.
    std::map<int, std::unique_ptr<QObject>> windows;
    // While set, the largest size in bytes a file may reach during this client's receiving calls.
    // It stands for a full disk.
    std::optional<rlim_t> diskLimit;
    // True while the test has renamed the receive folder to recv.away and put a plain file in its
    // place.
    bool folderAway = false;
    bool autoReceive = false;

    QString recvFolder() const { return root + QStringLiteral("/recv"); }
    QString chosenFolder() const { return root + QStringLiteral("/chosen"); }
    QString dataFolder() const { return root + QStringLiteral("/data"); }
    QString journal() const { return dataFolder() + QStringLiteral("/vantrelPro%1.receiving").arg(uid); }
};

// A line of the trace, built only when the run is traced (a failing schedule is run again to trace it).
#define TRACE(...)                                                                                                     \
    do {                                                                                                               \
        if (m_tracing)                                                                                                 \
            Trace(__VA_ARGS__);                                                                                        \
    } while (0)

// A World plays its schedule once. It holds the schedule by reference, so the schedule has to live
// until Run returns, and it wipes and refills the work folder, so two Worlds must not use the same
// folder at the same time.
class World {
public:
    World(const Schedule& schedule, const QString& folder, bool tracing)
        : m_schedule(schedule), m_folder(folder), m_random(schedule.seed), m_tracing(tracing) {}

    Outcome Run();

private:
    // --- set-up ---
    void SetUp();
    void MakeCores(Client& c);
    QString NameOf(const TransferPlan& plan, int index) const;
    void PrepareSource(Transfer& t);

    // --- the loop ---
    void Push(int64_t at, Queued q);
    bool NextTimer(int64_t& at, int& client, Side& side, uint32_t& id) const;
    void Handle(Queued& q);
    void FireTimer(int client, Side side, uint32_t id);
    // The client's steady clock. A client that sleeps at 10000 and wakes at 70000 with sleepJumps
    // off gets frozenMs 60000 and reads 10000 on waking; with sleepJumps on it reads 70000.
    int64_t Steady(const Client& c) const { return m_now - c.frozenMs; }

    // --- the network ---
    void Transmit(const Endpoint& from, const Endpoint& to, const QByteArray& bytes, bool relay = false);
    void Deliver(Queued& q);
    void ServerReceives(const Endpoint& from, const QByteArray& bytes);
    int ClientOfUid(int32_t uid) const;
    int ClientOfIp(quint32 ip) const;
    // A cut path is stored once, with the smaller index first, so it holds in both directions.
    // CutPath and RestorePath must build the pair in the same order.
    bool PathCut(int a, int b) const { return m_cut.count({std::min(a, b), std::max(a, b)}) != 0; }

    // --- the processes ---
    void Hold(Client& c, Queued q);
    void Release(Client& c);
    void Kill(Client& c);
    void Start(Client& c);

    // --- steps of the cores and what the windows do with them ---
    void ApplyRecv(Client& c, const RecvStep& step);
    void ApplySend(Client& c, const FileSendCore::Output& out);
    void Post(Client& c, Side side, uint32_t msg, uintptr_t wParam, int64_t after = 1);
    QObject* Window(Client& c, int peer);
    Transfer* TransferOfSend(int client, uint32_t sendId);
    Transfer* TransferOfRecv(int client, int32_t peerUid, uint32_t sendId);
    void AnswerOffer(int transferIndex, bool now = false);
    void Scheduled(const Event& e, Queued& q);
    // The receiver of the transfer accepted it and holds at least so many of its bytes.
    bool Reached(int transferIndex, int64_t bytes) const;
    void Quiet();

    // --- the invariants ---
    void Fail(const QString& kind, const QString& detail);
    void Trace(const QString& line);
    bool Holds(const Transfer& t, const QString& path) const;
    bool ReplacedByLater(const Transfer& t, const QString& path) const;
    void CheckSent(Transfer& t);
    void CheckReceived(Transfer& t, const QString& path);
    void Watch(Client& c, bool judge);
    void Adopt(Client& c);
    QString Judge(Client& c, const QString& path, const std::optional<Seen>& before, const std::optional<Seen>& now);
    void CheckBounds(Client& c);
    bool SenderEnded(const Transfer& t) const;
    bool ReceiverEnded(const Transfer& t) const;
    void CheckEnded();
    // When each side of each transfer last came to an end.
    void NoteEnds();
    void CheckLetGo();

    const Schedule& m_schedule;
    QString m_folder;
    // Shared by the network, the chunk trim and the hostile datagrams. A run is repeatable because
    // the draws come in the same order each time, so code that runs only when tracing must not
    // draw from it.
    std::mt19937_64 m_random;
    bool m_tracing = false;
    int64_t m_now = 0;
    uint64_t m_seq = 0;
    // Sorted by time, then by the running number from m_seq, so entries for the same millisecond
    // are handled in the order they were pushed.
    std::map<std::pair<int64_t, uint64_t>, Queued> m_queue;
    // Filled completely before MakeCores runs, because the cores' clock functions keep pointers to
    // the elements. Growing the vector later would leave them dangling.
    std::vector<Client> m_clients;
    std::vector<Transfer> m_transfers;
    std::set<std::pair<int, int>> m_cut;
    bool m_serverDown = false;
    int m_lossPercent = 0;
    int m_duplicatePercent = 0;
    int m_jitterMs = 0;
    int64_t m_quietAt = 0;
    bool m_quiet = false;
    int64_t m_endAt = 0;
    bool m_failed = false;
    QString m_violation;
    std::deque<QString> m_trace;
    int m_steps = 0;
    // Per receiving client: what the watch saw last, and who put each file there (-1: not a
    // transfer: there before, or the test's own doing).
    std::map<int, std::map<QString, Seen>> m_seen;
    // Keyed by full path. The clients' roots differ, so one map serves all of them.
    std::map<QString, int> m_owner;
    std::optional<rlim_t> m_activeLimit;
};

// --- set-up -------------------------------------------------------------------------------------

QString World::NameOf(const TransferPlan& plan, int index) const {
    if (plan.sameNameAs >= 0 && plan.sameNameAs < index)
        return m_transfers[size_t(plan.sameNameAs)].name;
    switch (plan.object) {
    case Object::Folder:
        return QStringLiteral("folder%1").arg(index);
    case Object::Picture:
        return QStringLiteral("{%1-picture}.png").arg(plan.contentSeed, 8, 16, QLatin1Char('0'));
    default:
        return QStringLiteral("file%1.txt").arg(index);
    }
}

// Writes what the transfer will offer. The content comes from a generator of its own, seeded by
// the plan, so it does not depend on the other transfers and draws nothing from m_random. Each
// transfer has a numbered folder below the client's sources, so two transfers of the same name do
// not overwrite each other's file.
void World::PrepareSource(Transfer& t) {
    Client& s = m_clients[size_t(t.plan.from)];
    std::mt19937_64 r(t.plan.contentSeed);
    const QString base = s.sources + QStringLiteral("/%1").arg(t.index);
    t.source = base + QLatin1Char('/') + t.name;
    switch (t.plan.object) {
    case Object::Folder: {
        QDir().mkpath(t.source);
        // One to four entries. Of the five kinds, 0 is an empty subfolder, 1 an empty file, 2 a
        // file in the shared folder "sub", and 3 and 4 are files at the top, with 1 to 12000
        // bytes. Empty entries matter because Holds leaves them out of what a received folder must
        // contain.
        const int entries = 1 + int(r() % 4);
        for (int e = 0; e < entries; ++e) {
            const int kind = int(r() % 5);
            if (kind == 0) {
                QDir().mkpath(t.source + QStringLiteral("/sub%1").arg(e));
            } else if (kind == 1) {
                writeAll(t.source + QStringLiteral("/empty%1.txt").arg(e), {});
            } else {
                const QString rel = kind == 2 ? QStringLiteral("sub/f%1.bin").arg(e) : QStringLiteral("f%1.bin").arg(e);
                writeAll(t.source + QLatin1Char('/') + rel, drawBytes(r, 1 + r() % 12000));
            }
        }
        break;
    }
    case Object::Picture: {
        QByteArray bytes = QByteArray::fromHex("89504e470d0a1a0a");
        bytes += drawBytes(r, 16 + r() % 3000);
        writeAll(t.source, bytes);
        break;
    }
    case Object::Empty:
        writeAll(t.source, {});
        break;
    default:
        writeAll(t.source, drawBytes(r, t.plan.size));
        break;
    }
}

// Gives the client fresh cores for its present run, used both at set-up and after a restart. The
// simple values are captured by copy; the clocks go through a pointer to the client, because the
// sleep they have to leave out changes during the run.
void World::MakeCores(Client& c) {
    TransferContext context;
    const int32_t uid = c.uid;
    const quint32 ip = c.ip;
    const QString data = c.dataFolder();
    context.ownUid = [uid] { return uid; };
    context.relayLimitKb = [] { return kRelayLimitKb; };
    context.server = [] { return TransferServerAddress{QHostAddress(kServerIp), kServerPort}; };
    context.localIp = [ip] { return ipText(ip); };
    context.localIpList = [ip] { return ipText(ip); };
    context.publicIpFromPage = [ip] { return ipText(ip); };
    context.sessionWindow = []() -> QObject* { return nullptr; };
    context.imageFolder = [data](int32_t sender) { return data + QStringLiteral("/users/%1/images/").arg(sender); };
    const QString journal = c.journal();
    context.receiveJournal = [journal](int32_t) { return journal; };

    // Ids as a run draws them: each run of each client from a place of its own.
    const uint32_t idBase = 0x100000u * uint32_t(1 + c.index) + 0x1000u * uint32_t(c.run);
    // Must point to the element inside m_clients, not to a local copy, or the clocks would read a
    // Client that is gone.
    Client* client = &c;
    c.send = std::make_unique<FileSendCore>(context);
    c.send->SetBoundPort(kSendPort);
    c.send->SetPostReports(false);
    // Example: run 2 of client 1 has idBase 0x202000, so its send ids start at 0x202001 and its
    // receive ids at 0x202800. An id from an earlier run then does not match a new item by chance,
    // as long as a run uses fewer than 0x7FF send ids.
    c.send->SetNextSendId(idBase + 1);
    // Starts at 1, not 0, and follows the steady clock, so a sleep that does not jump is invisible
    // to it.
    c.send->SetTickSource([this, client] { return uint32_t(Steady(*client)) + 1; });
    // Draws from 0 up to and including the bound. The sum is made in 64 bits so that the largest
    // 32-bit bound does not wrap to a division by zero.
    c.send->SetChunkTrim([this](uint32_t bound) { return uint32_t(m_random() % (uint64_t(bound) + 1)); });
    c.recv = std::make_unique<FileRecvCore>(context);
    c.recv->SetOwnPort(kRecvPort);
    c.recv->SetNextRecvId(idBase + 0x800);
    c.recv->SetClock([this, client] { return Steady(*client); });
    // Follows the program time without taking off sleep, unlike the steady clock above: after a
    // sleep the wall clock has moved on in either mode. The fixed start keeps it the same from run
    // to run.
    c.recv->SetWallClock([this] { return int64_t(1800000000000LL) + m_now; });
}

// Builds the clients, their cores, the sources and the files that lie there beforehand, and only
// then takes the first scan, so that all of it counts as no transfer's. The events, the quiet
// moment and the end check are queued last.
void World::SetUp() {
    // Whatever the work folder held is deleted. This gives the traced repeat of a failing schedule
    // the same starting files as the first run.
    QDir(m_folder).removeRecursively();
    QDir().mkpath(m_folder);
    for (int i = 0; i < m_schedule.clients; ++i) {
        Client c;
        c.index = i;
        c.uid = clientUid(i);
        c.ip = clientIp(i);
        c.root = m_folder + QStringLiteral("/c%1").arg(i);
        c.sources = m_folder + QStringLiteral("/s%1").arg(i);
        c.autoReceive = size_t(i) < m_schedule.autoReceive.size() && m_schedule.autoReceive[size_t(i)];
        QDir().mkpath(c.recvFolder());
        QDir().mkpath(c.chosenFolder());
        QDir().mkpath(c.dataFolder());
        m_clients.push_back(std::move(c));
    }
    // A separate loop, after the last push_back, because MakeCores stores pointers into the
    // vector.
    for (Client& c : m_clients)
        MakeCores(c);
    for (size_t i = 0; i < m_schedule.transfers.size(); ++i) {
        Transfer t;
        t.plan = m_schedule.transfers[i];
        t.index = int(i);
        // Plans written by hand or cut down may name clients that do not exist, so both ends are
        // brought into range. If they then coincide, the receiver moves on by one: with three
        // clients and both ends at 2 it becomes 0. This needs at least two clients to give two
        // different ends.
        t.plan.from = std::clamp(t.plan.from, 0, m_schedule.clients - 1);
        t.plan.to = std::clamp(t.plan.to, 0, m_schedule.clients - 1);
        if (t.plan.to == t.plan.from)
            t.plan.to = (t.plan.from + 1) % m_schedule.clients;
        // Stored first and completed in place, so that the name is there for later transfers that
        // take it over.
        m_transfers.push_back(t);
        m_transfers.back().name = NameOf(m_transfers.back().plan, int(i));
        PrepareSource(m_transfers.back());
        Client& r = m_clients[size_t(t.plan.to)];
        const QString name = m_transfers.back().name;
        // What lies there already: a file of the same name in the receive folder (the chat's
        // choice goes round it), and in the other folder the one a person may save over.
        if (t.plan.object != Object::Picture && (i % 2) == 0 &&
            !QFileInfo::exists(r.recvFolder() + QLatin1Char('/') + name))
            writeAll(r.recvFolder() + QLatin1Char('/') + name, QByteArray("there before ") + name.toUtf8());
        // Gives the person something to replace. For a folder it is a file "kept.txt" that none of
        // the offers made by PrepareSource holds, so Judge reports it if saving the folder over it
        // removes or changes it.
        if (t.plan.answer == Answer::SaveOverExisting) {
            const QString over = r.chosenFolder() + QLatin1Char('/') + name;
            if (t.plan.object == Object::Folder)
                writeAll(over + QStringLiteral("/kept.txt"), "kept");
            else
                writeAll(over, QByteArray("the person's own file, 23"));
        }
    }
    // The starting point of the watch. Owner -1 on these paths is what makes Judge refuse a
    // transfer that replaces one of them without the person's choice.
    for (Client& c : m_clients) {
        m_seen[c.index] = scan(c.root);
        for (const auto& [path, seen] : m_seen[c.index])
            m_owner[path] = -1;
    }
    int64_t lastFault = 0;
    for (size_t i = 0; i < m_schedule.events.size(); ++i) {
        const Event& e = m_schedule.events[i];
        Queued q;
        q.kind = Queued::Kind::Scheduled;
        q.index = int(i);
        // At least one for a hostile event, even if its arg is 0 or negative. For the other events
        // the count is not used.
        q.left = isHostile(e.what) ? std::max<int64_t>(e.arg, 1) : 0;
        Push(e.atMs, q);
        if (isFault(e.what))
            lastFault = std::max(lastFault, e.atMs + (e.what == What::Sleep ? e.arg : 0));
    }
    // One millisecond after the last fault, where a sleep counts up to its end. With a loss ending
    // at 40000 and a sleep of 25000 starting at 30000, the last fault is 55000, quiet comes at
    // 55001 and the end check at 955001.
    m_quietAt = lastFault + 1;
    Queued quiet;
    quiet.kind = Queued::Kind::Quiet;
    Push(m_quietAt, quiet);
    m_endAt = m_quietAt + kEndBoundMs;
    Queued check;
    check.kind = Queued::Kind::SettleCheck;
    Push(m_endAt, check);
}

// --- the loop -----------------------------------------------------------------------------------

void World::Push(int64_t at, Queued q) {
    m_queue.emplace(std::make_pair(at, m_seq++), std::move(q));
}

// Finds the earliest timer among the running clients and returns false if there is none. On equal
// times the first one found stays: lower client first, then receiving before sending, then the
// lower id. That fixed order is part of what makes a run repeatable.
bool World::NextTimer(int64_t& at, int& client, Side& side, uint32_t& id) const {
    bool found = false;
    for (const Client& c : m_clients) {
        if (c.state != Client::State::Running)
            continue;
        const auto consider = [&](const std::map<uint32_t, int64_t>& timers, Side s) {
            for (const auto& [timer, when] : timers)
                if (!found || when < at) {
                    found = true;
                    at = when;
                    client = c.index;
                    side = s;
                    id = timer;
                }
        };
        consider(c.recvTimers, Side::Recv);
        consider(c.sendTimers, Side::Send);
    }
    return found;
}

// The loop ends at the first violation, when nothing is left to do, or when the next item lies
// past the finish. After each step the cores' counts are tested and the ends of the transfers
// noted. The check that both sides let go of everything comes only if nothing failed before.
Outcome World::Run() {
    SetUp();
    const int64_t finish = m_endAt + kSettleMs;
    while (!m_failed) {
        int64_t timerAt = 0;
        int timerClient = 0;
        Side timerSide = Side::Recv;
        uint32_t timerId = 0;
        const bool timer = NextTimer(timerAt, timerClient, timerSide, timerId);
        const bool queued = !m_queue.empty();
        if (!timer && !queued)
            break;
        const int64_t queueAt = queued ? m_queue.begin()->first.first : 0;
        // A timer goes first only if it is strictly earlier than the queue's head. An overdue
        // timer counts as due now: with the clock at 9000, a timer due at 5000 and a datagram at
        // 9000, the datagram is handled first.
        if (timer && (!queued || std::max(timerAt, m_now) < queueAt)) {
            m_now = std::max(m_now, timerAt);
            if (m_now > finish)
                break;
            FireTimer(timerClient, timerSide, timerId);
        } else {
            m_now = std::max(m_now, queueAt);
            if (m_now > finish)
                break;
            Queued q = std::move(m_queue.begin()->second);
            m_queue.erase(m_queue.begin());
            Handle(q);
        }
        ++m_steps;
        for (Client& c : m_clients)
            CheckBounds(c);
        NoteEnds();
    }
    if (!m_failed) {
        // The loop may have run out of work long before the finish. CheckLetGo asks what is left
        // after the settling time, so the clock is moved there first.
        m_now = std::max(m_now, finish);
        CheckLetGo();
    }
    // Reports the cores posted to the windows are read from the steps; the posted copies go.
    for (Client& c : m_clients)
        for (auto& [peer, window] : c.windows)
            QCoreApplication::removePostedEvents(window.get());

    Outcome out;
    out.ok = !m_failed;
    out.violation = m_violation;
    out.trace = QStringList(m_trace.begin(), m_trace.end());
    out.quietAtMs = m_quietAt;
    out.steps = m_steps;
    for (const Client& c : m_clients) {
        std::map<QString, qint64> files;
        // The files as they lie at the end, by path relative to the client's root; a folder gets
        // size -1 to tell it from an empty file.
        for (const auto& [path, seen] : scan(c.root))
            files[path.mid(c.root.size() + 1)] = seen.folder ? -1 : seen.size;
        out.files.push_back(std::move(files));
    }
    for (const Transfer& t : m_transfers) {
        TransferEnd end;
        end.sender = QString::fromLatin1(text(t.sender));
        end.receiver = QString::fromLatin1(text(t.receiver));
        end.shown = t.shown;
        end.target = t.target;
        end.senderEndedAtMs = t.senderEndedAt;
        end.receiverEndedAtMs = t.receiverEndedAt;
        end.confirmedToSession = t.confirmedToSession;
        out.transfers.push_back(end);
        out.endedAtMs = std::max({out.endedAtMs, t.senderEndedAt, t.receiverEndedAt});
        // Each comparison adds 1 or 0. Refused, cancelled and offline transfers appear in none of
        // the four counts.
        out.sent += t.sender == SenderClaim::Sent;
        out.notSent += t.sender == SenderClaim::NotSent;
        out.received += t.receiver == ReceiverClaim::Received;
        out.notReceived += t.receiver == ReceiverClaim::Failed || t.receiver == ReceiverClaim::Left;
    }
    return out;
}

// The next due time is entered before the core is called, so a timer the core stops or restarts in
// this very step is changed by ApplyRecv or ApplySend afterwards and not overwritten.
void World::FireTimer(int client, Side side, uint32_t id) {
    Client& c = m_clients[size_t(client)];
    std::map<uint32_t, int64_t>& timers = side == Side::Recv ? c.recvTimers : c.sendTimers;
    // A timer fires once however long it was overdue, then runs on from now.
    timers[id] = m_now + (side == Side::Recv ? kRecvTickMs : kSendTickMs);
    if (side == Side::Recv) {
        // The step is declared outside the inner block so that the file size limit ends with the
        // core's call and does not reach into ApplyRecv.
        RecvStep step;
        {
            DiskLimit limit(c.diskLimit);
            step = c.recv->OnTimer(id);
        }
        ApplyRecv(c, step);
    } else {
        ApplySend(c, c.send->OnTimer(id));
    }
}

void World::Handle(Queued& q) {
    switch (q.kind) {
    case Queued::Kind::Packet:
        Deliver(q);
        return;
    case Queued::Kind::ThreadMessage: {
        Client& c = m_clients[size_t(q.client)];
        // A message to a process that has ended is lost with it, and one from an earlier run must
        // not reach the cores of the new run, where its id means nothing.
        if (c.run != q.run || c.state == Client::State::Dead)
            return;
        // A stopped or sleeping process gets the message later, through Release, behind what was
        // held before it.
        if (c.state != Client::State::Running) {
            Hold(c, q);
            return;
        }
        if (q.side == Side::Recv) {
            RecvStep step;
            {
                DiskLimit limit(c.diskLimit);
                step = c.recv->OnThreadMessage(q.msg, q.wParam);
            }
            ApplyRecv(c, step);
        } else {
            ApplySend(c, c.send->OnThreadMessage(q.msg, q.wParam));
        }
        return;
    }
    case Queued::Kind::Scheduled:
        Scheduled(m_schedule.events[size_t(q.index)], q);
        return;
    case Queued::Kind::Answer:
        AnswerOffer(q.index);
        return;
    case Queued::Kind::Wake: {
        Client& c = m_clients[size_t(q.client)];
        // The sleep may be over already, because Quiet woke the client or because it was killed
        // and started again. Then this wake does nothing.
        if (c.run != q.run || c.state != Client::State::Asleep)
            return;
        // The sleep is taken out of the steady clock here, before Release lets the cores see
        // anything, so they do not notice a gap. With sleepJumps the gap stays visible.
        if (!c.sleepJumps)
            c.frozenMs += m_now - c.sleptAtMs;
        c.state = Client::State::Running;
        TRACE(QStringLiteral("client %1 wakes").arg(c.index));
        Release(c);
        return;
    }
    case Queued::Kind::Quiet:
        Quiet();
        return;
    case Queued::Kind::SettleCheck:
        CheckEnded();
        return;
    }
}

// --- the network --------------------------------------------------------------------------------

int World::ClientOfUid(int32_t uid) const {
    for (const Client& c : m_clients)
        if (c.uid == uid)
            return c.index;
    return -1;
}

int World::ClientOfIp(quint32 ip) const {
    for (const Client& c : m_clients)
        if (c.ip == ip)
            return c.index;
    return -1;
}

// Puts a datagram on its way, or drops it. A cut holds only between two clients: the server and
// the stranger have no client index, so a pair behind a cut can still be joined through the
// server. Loss and duplication draw a random number only while their percentage is above 0.
void World::Transmit(const Endpoint& from, const Endpoint& to, const QByteArray& bytes, bool relay) {
    const int a = ClientOfIp(from.ip);
    const int b = ClientOfIp(to.ip);
    if (a >= 0 && b >= 0 && PathCut(a, b)) {
        TRACE(QStringLiteral("  %1 %2:%3 -> %4:%5 cut")
                  .arg(typeOf(bytes))
                  .arg(ipText(from.ip))
                  .arg(from.port)
                  .arg(ipText(to.ip))
                  .arg(to.port));
        return;
    }
    if (std::getenv("VANTREL_SIM_TRACE_SENDS"))
        TRACE(QStringLiteral("  sends %1 %2:%3 -> %4:%5")
                  .arg(typeOf(bytes))
                  .arg(ipText(from.ip))
                  .arg(from.port)
                  .arg(ipText(to.ip))
                  .arg(to.port));
    const auto lost = [this] { return m_lossPercent > 0 && int(m_random() % 100) < m_lossPercent; };
    const int copies = 1 + (m_duplicatePercent > 0 && int(m_random() % 100) < m_duplicatePercent ? 1 : 0);
    for (int n = 0; n < copies; ++n) {
        // Rolled for each copy by itself, so of a doubled datagram one copy, both or none may
        // arrive.
        if (lost()) {
            TRACE(QStringLiteral("  %1 %2 -> %3 lost").arg(typeOf(bytes)).arg(ipText(from.ip), ipText(to.ip)));
            continue;
        }
        // Reordered, but never later than a round trip: a folder's datagrams past offset 0 name no
        // entry, and one that came after the next entry reached its offset would be taken for that
        // entry's (see the head of transfer_simulation_test.cpp).
        const int jitter = std::min(m_jitterMs, m_schedule.latencyMs);
        // With a latency of 40 and a jitter of 3000, the jitter is capped at 40 and the delay
        // falls between 40 and 80 ms.
        const int64_t delay = m_schedule.latencyMs + (jitter > 0 ? int64_t(m_random() % uint64_t(jitter + 1)) : 0);
        Queued q;
        q.kind = Queued::Kind::Packet;
        q.bytes = bytes;
        q.from = from;
        q.to = to;
        q.relay = relay;
        Push(m_now + delay, q);
    }
}

// Hands an arriving datagram to the server or to the core that owns the port. Datagrams to an
// unknown address, to a dead client or to another port vanish without an answer, as with UDP. The
// client's state is looked at on arrival, so what was sent before a stop can still be held.
void World::Deliver(Queued& q) {
    if (q.to.ip == kServerIp && q.to.port == kServerPort) {
        ServerReceives(q.from, q.bytes);
        return;
    }
    const int i = ClientOfIp(q.to.ip);
    if (i < 0)
        return;
    Client& c = m_clients[size_t(i)];
    if (c.state == Client::State::Dead)
        return;
    if (c.state != Client::State::Running) {
        Hold(c, q);
        return;
    }
    const QHostAddress from(q.from.ip);
    TRACE(QStringLiteral("%1 %2:%3 -> c%4:%5%6")
              .arg(typeOf(q.bytes))
              .arg(ipText(q.from.ip))
              .arg(q.from.port)
              .arg(i)
              .arg(q.to.port)
              .arg(q.relay ? " (relayed)" : ""));
    if (q.to.port == kRecvPort) {
        RecvStep step;
        {
            DiskLimit limit(c.diskLimit);
            // The relay flag tells the core that the datagram came through the session socket.
            // ServerReceives sets it on what it passes on.
            step = c.recv->OnDatagram(q.bytes, from, q.from.port, q.relay);
        }
        ApplyRecv(c, step);
    } else if (q.to.port == kSendPort) {
        ApplySend(c, c.send->OnDatagram(q.bytes, from, q.from.port, q.relay));
    }
}

namespace route {

// One type the server accepts and the type under which it passes the datagram on. The two are
// equal where the type stays unchanged.
struct Route {
    int16_t in;
    int16_t out;
};

// What the server passes on, and as what: the offers and their answers as the next type, what the
// peers send to its address unchanged, the relay family as the types it delivers.
constexpr Route kRoutes[] = {
    {PT_FILE_OFFER, PT_FILE_OFFER_IN},
    {PT_FILE_OFFER_ACK, PT_FILE_OFFER_ACK_IN},
    {PT_FILE_CANCEL, PT_FILE_CANCEL_IN},
    {PT_FILE_REJECT, PT_FILE_REJECT_IN},
    {PT_FILE_ACCEPT, PT_FILE_ACCEPT_IN},
    {PT_FILE_ADDRESS, PT_FILE_ADDRESS_IN},
    {PT_FILE_READDRESS, PT_FILE_READDRESS_IN},
    {PT_FILE_RECONNECT, PT_FILE_RECONNECT_IN},
    {PT_FILE_CHUNK_REQUEST, PT_FILE_CHUNK_REQUEST},
    {PT_FILE_CHUNK, PT_FILE_CHUNK},
    {PT_FILE_END, PT_FILE_END},
    {PT_FILE_END_ACK, PT_FILE_END_ACK},
    {PT_RELAY_CHUNK_REQUEST, PT_RELAY_CHUNK_REQUEST_IN},
    {PT_RELAY_CHUNK, PT_RELAY_CHUNK_IN},
    {PT_RELAY_END, PT_RELAY_END_IN},
    {PT_RELAY_END_ACK, PT_RELAY_END_ACK_IN},
    {PT_FILE_TO_OFFLINE, PT_FILE_TO_OFFLINE},
};

// Null for a type the server does not pass on, which makes ServerReceives drop the datagram.
const Route* Of(int16_t type) {
    for (const Route& r : kRoutes)
        if (r.in == type)
            return &r;
    return nullptr;
}

} // namespace route

void World::ServerReceives(const Endpoint& from, const QByteArray& bytes) {
    const int16_t type = typeOf(bytes);
    const Endpoint server{kServerIp, kServerPort};
    if (type == PT_PROBE) {
        CPackIpAndPort reply;
        reply.SetType(PT_PROBE);
        // The server answers a probe with the address and port it saw the datagram come from.
        reply.SetIp(ipText(from.ip));
        reply.SetPort(from.port);
        Transmit(server, from, reply.Serialize());
        return;
    }
    const route::Route* r = route::Of(type);
    CPackFileMessage head;
    if (!r || !head.Read(reinterpret_cast<const uint8_t*>(bytes.constData()), uint32_t(bytes.size())))
        return;
    // Taken only from the host where the user it names as sender is signed in (a process that ended
    // a moment ago is signed in until its session times out: what it sent still counts).
    const int32_t fromUid = int32_t(head.GetFromUid());
    // The stranger counts as signed in at its own address, so its datagrams are passed on like a
    // client's. It can speak only as itself: with a client's uid from its address the next test
    // drops the datagram.
    const bool stranger = fromUid == kStrangerUid && from.ip == kStrangerIp;
    const int sender = ClientOfUid(fromUid);
    if (!stranger && (sender < 0 || m_clients[size_t(sender)].ip != from.ip))
        return;
    if (m_serverDown) {
        TRACE(QStringLiteral("  %1 at the server dropped: down").arg(type));
        return;
    }
    const int to = ClientOfUid(int32_t(head.GetToUid()));
    if (to < 0 || m_clients[size_t(to)].state == Client::State::Dead)
        return;
    // Only the type changes, written into the first two bytes with the low byte first: 0x0123
    // becomes 23 01. The rest, with the uids and ids, reaches the receiver as it was sent.
    QByteArray out = bytes;
    out[0] = char(uint16_t(r->out) & 0xFF);
    out[1] = char(uint16_t(r->out) >> 8);
    // The session socket passes it on to the thread it is for.
    const RelayTarget target = RelayTargetOf(r->out);
    const uint16_t port = target == RelayTarget::SendThread ? kSendPort : kRecvPort;
    // This is a second trip through Transmit, from the server's address, so a relayed datagram
    // meets loss, duplication and delay twice.
    Transmit(server, {m_clients[size_t(to)].ip, port}, out, true);
}

// --- the processes ------------------------------------------------------------------------------

void World::Hold(Client& c, Queued q) {
    // The limit applies to datagrams alone. Posted messages do not count towards it and are all
    // kept, since they wait in the message queue and not in the socket.
    if (q.kind == Queued::Kind::Packet) {
        if (c.heldPackets >= kHeldDatagrams)
            return;
        ++c.heldPackets;
    }
    c.held.push_back(std::move(q));
}

void World::Release(Client& c) {
    // What waited in the socket and the message queue comes first, in order.
    std::deque<Queued> held;
    // Taken out before anything is pushed again, so the client's own list is empty and a new stop
    // can fill it from the beginning.
    held.swap(c.held);
    c.heldPackets = 0;
    int64_t at = m_now;
    for (Queued& q : held) {
        if (q.kind == Queued::Kind::ThreadMessage)
            q.run = c.run;
        // All get the present time; their order is kept by the running number Push adds.
        Push(at, std::move(q));
    }
}

// Ends the process without a word to its cores beyond their destruction. The files stay as they
// lie, the journal included, for the next run to find. Datagrams already under way remain in the
// queue and are dropped if they arrive before the restart.
void World::Kill(Client& c) {
    TRACE(QStringLiteral("client %1 killed").arg(c.index));
    c.state = Client::State::Dead;
    c.send.reset();
    c.recv.reset();
    c.sendTimers.clear();
    c.recvTimers.clear();
    c.held.clear();
    c.heldPackets = 0;
    for (auto& [peer, window] : c.windows)
        QCoreApplication::removePostedEvents(window.get());
    c.windows.clear();
    c.diskLimit.reset();
}

// Does nothing unless the client is dead, so the schedule's Start and the one in Quiet do not
// clash.
void World::Start(Client& c) {
    if (c.state != Client::State::Dead)
        return;
    // Raised before MakeCores, because the new ids are worked out from the run. It also makes
    // messages still queued for the old process invalid.
    ++c.run;
    c.state = Client::State::Running;
    MakeCores(c);
    TRACE(QStringLiteral("client %1 starts again (run %2)").arg(c.index).arg(c.run));
    // Signed in a moment later: the receive thread takes up what the last run left.
    Post(c, Side::Recv, WM_FILERECV_SIGNED_IN, 0, 2000);
}

// --- the windows --------------------------------------------------------------------------------

void World::Post(Client& c, Side side, uint32_t msg, uintptr_t wParam, int64_t after) {
    Queued q;
    q.kind = Queued::Kind::ThreadMessage;
    q.client = c.index;
    q.side = side;
    q.msg = msg;
    q.wParam = wParam;
    q.run = c.run;
    Push(m_now + after, q);
}

// A plain QObject stands in for the chat window with that peer and is made at first need. After
// CloseWindow has erased it, the next offer between the two makes a new one.
QObject* World::Window(Client& c, int peer) {
    std::unique_ptr<QObject>& window = c.windows[peer];
    if (!window)
        window = std::make_unique<QObject>();
    return window.get();
}

// The run is compared as well as the id, because a report comes from the core of the present run.
// Null if the test planned no such transfer.
Transfer* World::TransferOfSend(int client, uint32_t sendId) {
    const Client& c = m_clients[size_t(client)];
    for (Transfer& t : m_transfers)
        if (t.plan.from == client && t.sendRun == c.run && t.sendId == sendId && t.offered)
            return &t;
    return nullptr;
}

// Found by the sender and the send id, without the run: an offer can arrive after its sender was
// restarted. The ids still tell the runs apart, as each run draws them from a range of its own. An
// unknown uid gives -1, which matches no plan.
Transfer* World::TransferOfRecv(int client, int32_t peerUid, uint32_t sendId) {
    const int from = ClientOfUid(peerUid);
    for (Transfer& t : m_transfers)
        if (t.plan.to == client && t.plan.from == from && t.offered && t.sendId == sendId)
            return &t;
    return nullptr;
}

// Carries out what one step of the send core asked for: datagrams to the network, then timers,
// then what the windows do with the reports. The window's reaction, such as closing a finished
// item, is posted and comes as a later step.
void World::ApplySend(Client& c, const FileSendCore::Output& out) {
    const Endpoint self{c.ip, kSendPort};
    for (const FileSendCore::Outgoing& o : out.sent) {
        const Endpoint to = o.toServer ? Endpoint{kServerIp, kServerPort} : Endpoint{o.host.toIPv4Address(), o.port};
        Transmit(self, to, o.bytes);
    }
    for (const FileSendCore::TimerOp& op : out.timers) {
        // The core gives the first delay; FireTimer repeats the timer every 3000 ms afterwards. A
        // delay of 0 or less stops it.
        if (op.ms > 0)
            c.sendTimers[op.sendId] = m_now + op.ms;
        else
            c.sendTimers.erase(op.sendId);
    }
    for (const auto& r : out.reports) {
        Transfer* t = TransferOfSend(c.index, r.item->m_sendId);
        // Only a window that is still open hears it, or the session for a window gone; a report
        // nobody sees is nobody's claim.
        const bool seen = (r.item->m_ownerWindow && r.item->m_ownerWindow->Get()) || r.toSession;
        const uint32_t id = r.item->m_sendId;
        if (!t || !seen)
            continue;
        // The session may confirm a transfer after the window is gone or has shown something else,
        // so Sent replaces whatever was claimed before. No message is posted back for it.
        if (r.toSession) {
            TRACE(QStringLiteral("c%1's session hears transfer %2 was sent after all").arg(c.index).arg(t->index));
            t->sender = SenderClaim::Sent;
            t->confirmedToSession = true;
            CheckSent(*t);
            continue;
        }
        if (r.msg == WM_FILESEND_REFUSED) {
            TRACE(QStringLiteral("c%1 says transfer %2 was refused").arg(c.index).arg(t->index));
            // Only a first claim: a transfer the person has already been told something else about
            // keeps that.
            if (t->sender == SenderClaim::None)
                t->sender = SenderClaim::Refused;
            Post(c, Side::Send, WM_FILESEND_REMOVE, id);
            continue;
        }
        switch (r.code) {
        case FILE_EVENT_SEND_DONE:
            TRACE(QStringLiteral("c%1 says transfer %2 was sent").arg(c.index).arg(t->index));
            // The claim is tested at once, against the receiver's files as they are in this step.
            // Waiting would let a later save hide a claim that was false when it was made.
            t->sender = SenderClaim::Sent;
            CheckSent(*t);
            Post(c, Side::Send, WM_FILESEND_CLOSE, id);
            break;
        case FILE_EVENT_SEND_FAILED:
            TRACE(QStringLiteral("c%1 says transfer %2 was not sent").arg(c.index).arg(t->index));
            if (t->sender != SenderClaim::Sent)
                t->sender = SenderClaim::NotSent;
            Post(c, Side::Send, WM_FILESEND_CLOSE, id);
            break;
        case FILE_EVENT_NO_PATH:
            // The chat sends it offline instead: this transfer is cancelled.
            TRACE(QStringLiteral("c%1 has no path for transfer %2").arg(c.index).arg(t->index));
            t->sender = SenderClaim::Offline;
            Post(c, Side::Send, WM_FILESEND_CANCEL, id);
            break;
        default:
            break;
        }
    }
    if (!out.reports.empty())
        for (auto& [peer, window] : c.windows)
            QCoreApplication::removePostedEvents(window.get());
}

// Carries out one step of the receive core and then judges what it did to the files. The same step
// may offer, report and choose a place, so the order matters: reports are read while their items
// are at hand, then the targets are noted, then the folder is compared.
void World::ApplyRecv(Client& c, const RecvStep& step) {
    const Endpoint self{c.ip, kRecvPort};
    for (const RecvDatagram& d : step.sends)
        Transmit(self, {d.host.toIPv4Address(), d.port}, d.bytes);
    for (const auto& [id, running] : step.timers) {
        if (running)
            c.recvTimers[id] = m_now + kRecvTickMs;
        else
            c.recvTimers.erase(id);
    }
    for (const CFileOffer& offer : step.offers) {
        Transfer* t = TransferOfRecv(c.index, offer.m_peerUid, offer.m_sendId);
        if (!t)
            continue;
        // Noted again for each offer. After the receiver restarts, a repeated offer ties the
        // transfer to the new run and its new receive id.
        t->recvRun = c.run;
        t->recvId = offer.m_recvId;
        // The session window gives it a chat window, which shows it.
        if (const FileItemRef item = c.recv->FindItem(offer.m_recvId))
            item->m_ownerWindow->Set(Window(c, t->plan.from));
        if (offer.m_autoAccept)
            continue;
        t->offerShown = true;
        Queued q;
        q.kind = Queued::Kind::Answer;
        q.index = t->index;
        q.client = c.index;
        q.run = c.run;
        // With automatic receiving the answer comes after 50 ms. A Late answer waits at least
        // until the faults stop: offered at 12000 with a delay of 5000 and quiet at 300001, it
        // comes at 300001 and not at 17000.
        int64_t at = m_now + t->plan.answerAfterMs;
        if (c.autoReceive)
            at = m_now + 50;
        else if (t->plan.answer == Answer::Late)
            at = std::max(m_now + t->plan.answerAfterMs, m_quietAt);
        Push(at, q);
    }
    for (const ReceiveLeftover& left : step.leftovers) {
        for (Transfer& t : m_transfers) {
            // A leftover names only a path, so it is matched with the target noted in an earlier
            // run. That is why the target has to survive the restart in Transfer.
            if (t.plan.to != c.index || t.target != left.path)
                continue;
            if (left.finished) {
                TRACE(QStringLiteral("c%1 says transfer %2 was received in its last run").arg(c.index).arg(t.index));
                t.receiver = ReceiverClaim::Received;
                CheckReceived(t, left.path);
            } else if (t.receiver != ReceiverClaim::Received) {
                // An unfinished part does not take back that the file was received before.
                t.receiver = ReceiverClaim::Left;
            }
        }
    }
    for (const RecvStep::Report& r : step.reports) {
        // A report counts only if the item's window still exists. The receiving side has no second
        // way through the session.
        const bool seen = r.item->m_ownerWindow && r.item->m_ownerWindow->Get();
        Transfer* t = TransferOfRecv(c.index, r.item->m_peerUid, r.item->m_sendId);
        const uint32_t id = r.item->m_recvId;
        if (!t || !seen)
            continue;
        if (r.msg == WM_FILERECV_CANCELLED || r.msg == WM_FILERECV_TO_OFFLINE) {
            if (t->receiver == ReceiverClaim::None)
                t->receiver = ReceiverClaim::Cancelled;
            Post(c, Side::Recv, WM_FILERECV_REMOVE, id);
            continue;
        }
        switch (r.code) {
        case FILE_EVENT_RECV_DONE:
            TRACE(QStringLiteral("c%1 says transfer %2 was received as %3")
                      .arg(c.index)
                      .arg(t->index)
                      .arg(r.item->m_localPath));
            t->receiver = ReceiverClaim::Received;
            CheckReceived(*t, r.item->m_localPath);
            Post(c, Side::Recv, WM_FILERECV_CLOSE, id);
            break;
        case FILE_EVENT_RECV_FAILED:
        case FILE_EVENT_RECV_STALLED:
            // Failed and stalled are the same to the person: not received. As on the sending side,
            // an earlier success stays.
            TRACE(QStringLiteral("c%1 says transfer %2 was not received").arg(c.index).arg(t->index));
            if (t->receiver != ReceiverClaim::Received)
                t->receiver = ReceiverClaim::Failed;
            Post(c, Side::Recv, WM_FILERECV_CLOSE, id);
            break;
        default:
            break;
        }
    }
    if (!step.reports.empty())
        for (auto& [peer, window] : c.windows)
            QCoreApplication::removePostedEvents(window.get());
    // Where the core puts each transfer it knows.
    for (Transfer& t : m_transfers) {
        if (t.plan.to != c.index || t.recvRun != c.run)
            continue;
        // The item found under the id must also have the right peer and send id before its path is
        // taken as this transfer's target.
        const FileItemRef item = c.recv->FindItem(t.recvId);
        if (item && !item->m_localPath.isEmpty() && item->m_peerUid == clientUid(t.plan.from) &&
            item->m_sendId == t.sendId) {
            t.target = item->m_localPath;
            t.targets.insert(t.target);
            t.accepted = true;
        }
    }
    // Last, because Judge allows changes only at targets already noted. Run before the loop above,
    // it would report the first file at a new target as belonging to no transfer.
    Watch(c, true);
}

// Plays the person who answers an offer: refuse it, or choose a path and accept. The save path is
// set in the core at once, while the accept or reject is posted and arrives as a message. An offer
// of an earlier run is left alone, since its id is no longer known.
void World::AnswerOffer(int transferIndex, bool now) {
    Transfer& t = m_transfers[size_t(transferIndex)];
    Client& c = m_clients[size_t(t.plan.to)];
    if (c.state == Client::State::Dead || t.recvRun != c.run)
        return;
    if (c.state != Client::State::Running || (!now && !m_quiet && t.plan.answer == Answer::Late && !c.autoReceive)) {
        // Answered once the person can: when the faults stopped.
        Queued q;
        q.kind = Queued::Kind::Answer;
        q.index = t.index;
        // Tried again in a second, or at the quiet moment if that is later. A client that is
        // stopped when the answer is due therefore answers after the faults, even if it resumes
        // sooner.
        Push(std::max(m_now + 1000, m_quietAt), q);
        return;
    }
    const FileItemRef item = c.recv->FindItem(t.recvId);
    // The offer has ended meanwhile, or a place has been chosen already, so there is nothing left
    // to ask the person.
    if (!item || item->m_stop != 0 || !item->m_localPath.isEmpty())
        return;
    const transfersim::Answer answer = c.autoReceive || t.plan.answer == Answer::Late ? Answer::Default : t.plan.answer;
    if (answer == Answer::Refuse) {
        TRACE(QStringLiteral("c%1 refuses transfer %2").arg(c.index).arg(t.index));
        t.receiver = ReceiverClaim::Refused;
        Post(c, Side::Recv, WM_FILERECV_REJECT, t.recvId);
        return;
    }
    QString path;
    const QString plain = ReceivedFiles::PlainName(item->m_fileName);
    switch (answer) {
    case Answer::SaveAsNew:
        // The transfer's number in the name keeps two transfers of the same name apart in the
        // chosen folder.
        path = c.chosenFolder() + QStringLiteral("/new%1-").arg(t.index) + plain;
        break;
    case Answer::SaveOverExisting:
        path = c.chosenFolder() + QLatin1Char('/') + plain;
        // Noted before the receive starts. From then on Judge and ReplacedByLater accept that this
        // transfer takes the place of the file lying there.
        t.saveOver = QFileInfo::exists(path);
        break;
    default:
        path = ReceivedFiles::DefaultTarget(c.recvFolder(), item->m_fileName, item->m_resumePath, item->m_folder != 0);
        break;
    }
    TRACE(QStringLiteral("c%1 saves transfer %2 as %3").arg(c.index).arg(t.index).arg(path));
    // A save dialog asks before it takes a file that is there: "save as" is the person's consent.
    const bool replace = answer == Answer::SaveAsNew || answer == Answer::SaveOverExisting;
    // If the core does not take the path, no accept is sent and the offer stays unanswered.
    if (path.isEmpty() || c.recv->SetItemSavePath(t.recvId, path, replace) != 1)
        return;
    Post(c, Side::Recv, WM_FILERECV_ACCEPT, t.recvId);
}

// --- the schedule's events ----------------------------------------------------------------------

void World::Scheduled(const Event& e, Queued& q) {
    const auto client = [this](int i) -> Client* {
        return i >= 0 && i < int(m_clients.size()) ? &m_clients[size_t(i)] : nullptr;
    };
    const auto transfer = [this](int i) -> Transfer* {
        return i >= 0 && i < int(m_transfers.size()) ? &m_transfers[size_t(i)] : nullptr;
    };
    // Lets an event wait for the progress of a transfer instead of a fixed time, such as a kill
    // once 5000 bytes have arrived. If that point is not reached, the event is looked at until the
    // run finishes.
    if (e.whenTransfer >= 0 && !Reached(e.whenTransfer, e.whenBytes)) {
        // Not yet: looked at again a moment later.
        Push(m_now + 5, q);
        return;
    }
    TRACE(QStringLiteral("event %1 %2 %3 %4").arg(text(e.what)).arg(e.a).arg(e.b).arg(e.arg));
    switch (e.what) {
    case What::Offer: {
        Transfer* t = transfer(e.a);
        // A transfer is offered at most once. If the process is not running or the source is gone,
        // it stays unoffered and the checks of its end pass over it.
        if (!t || t->offered)
            return;
        Client& s = m_clients[size_t(t->plan.from)];
        if (s.state != Client::State::Running)
            return; // nobody offers from a process that does not run
        t->sendRun = s.run;
        QObject* window = Window(s, t->plan.to);
        const int32_t peer = clientUid(t->plan.to);
        if (t->plan.object == Object::Folder) {
            if (!QFileInfo(t->source).isDir())
                return;
            // A copy of the folder as it is now. Faults that change the source later must not
            // change what the receiver is expected to hold.
            t->tree = treeOf(t->source);
            for (const auto& [rel, node] : t->tree)
                t->size += uint64_t(node.bytes.size());
            t->sendId = s.send->AddFolderItem(t->source, t->name, t->size, peer, window);
        } else {
            // Nobody chooses a file that is not there to send.
            if (!QFileInfo(t->source).isFile())
                return;
            t->bytes = readAll(t->source);
            t->size = uint64_t(t->bytes.size());
            uint64_t created = 0, modified = 0;
            FileTimesOf(t->source, created, modified);
            t->sendId = s.send->AddItem(t->source, t->name, t->size, peer, created, modified, window,
                                        t->plan.object == Object::Picture ? 1 : 0, 0);
        }
        t->offered = true;
        TRACE(QStringLiteral("c%1 offers transfer %2 (%3, %4 bytes) as send id %5")
                  .arg(s.index)
                  .arg(t->index)
                  .arg(t->name)
                  .arg(t->size)
                  .arg(t->sendId));
        // Posted without delay, yet still as a message, so the core handles the offer in its own
        // step after the item is complete.
        Post(s, Side::Send, WM_FILESEND_OFFER, t->sendId, 0);
        return;
    }
    case What::Loss:
        m_lossPercent = int(e.arg);
        return;
    case What::Duplicate:
        m_duplicatePercent = int(e.arg);
        return;
    case What::Jitter:
        m_jitterMs = int(e.arg);
        return;
    case What::CutPath:
        m_cut.insert({std::min(e.a, e.b), std::max(e.a, e.b)});
        return;
    case What::RestorePath:
        m_cut.erase({std::min(e.a, e.b), std::max(e.a, e.b)});
        return;
    case What::ServerDown:
        m_serverDown = true;
        return;
    case What::ServerUp:
        m_serverDown = false;
        return;
    case What::Stop:
        // The clock goes on during a stop. On resuming, overdue timers fire once each and the held
        // messages and datagrams are delivered.
        if (Client* c = client(e.a); c && c->state == Client::State::Running)
            c->state = Client::State::Stopped;
        return;
    case What::Resume:
        if (Client* c = client(e.a); c && c->state == Client::State::Stopped) {
            c->state = Client::State::Running;
            Release(*c);
        }
        return;
    case What::Kill:
        if (Client* c = client(e.a); c && c->state != Client::State::Dead)
            Kill(*c);
        return;
    case What::Start:
        if (Client* c = client(e.a))
            Start(*c);
        return;
    case What::Sleep:
        if (Client* c = client(e.a); c && c->state == Client::State::Running) {
            c->state = Client::State::Asleep;
            c->sleptAtMs = m_now;
            // Whether the steady clock counts the sleep, chosen by the event's b. Some clocks
            // stand still while a machine sleeps and others do not, so both cases can be
            // scheduled.
            c->sleepJumps = e.b != 0;
            Queued wake;
            wake.kind = Queued::Kind::Wake;
            wake.client = c->index;
            wake.run = c->run;
            Push(m_now + std::max<int64_t>(e.arg, 1), wake);
        }
        return;
    case What::SourceRemoved:
    case What::SourceCut:
    case What::SourceGrown:
    case What::SourceUnreadable: {
        Transfer* t = transfer(e.a);
        if (!t)
            return;
        // A folder's fault hits its largest file.
        QString path = t->source;
        if (t->plan.object == Object::Folder) {
            qint64 largest = -1;
            QDirIterator it(t->source, QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString file = it.next();
                if (QFileInfo(file).size() > largest) {
                    largest = QFileInfo(file).size();
                    path = file;
                }
            }
            // A folder without files has nothing to damage.
            if (largest < 0)
                return;
        }
        // SourceCut does not lengthen a file: for 3000 bytes and an arg of 5000 the cut is at 3000
        // and changes nothing. SourceGrown adds at least one byte.
        if (e.what == What::SourceRemoved) {
            QFile::remove(path);
        } else if (e.what == What::SourceCut) {
            ::truncate(QFile::encodeName(path).constData(), off_t(std::min<int64_t>(e.arg, QFileInfo(path).size())));
        } else if (e.what == What::SourceGrown) {
            QFile f(path);
            if (f.open(QIODevice::Append))
                f.write(QByteArray(int(std::max<int64_t>(e.arg, 1)), 'G'));
        } else {
            // Root reads whatever the permissions say: a folder in its place is what nobody reads.
            QFile::remove(path);
            QDir().mkpath(path);
        }
        return;
    }
    case What::TargetBecomesFolder: {
        Transfer* t = transfer(e.a);
        // Only where a place is chosen and nothing lies there yet. A file that was already
        // received must not be destroyed by the test itself.
        if (!t || t->target.isEmpty() || t->plan.object == Object::Folder || QFileInfo::exists(t->target))
            return;
        QDir().mkpath(t->target);
        Adopt(m_clients[size_t(t->plan.to)]);
        return;
    }
    case What::FolderUnwritable: {
        Client* c = client(e.a);
        if (!c || c->folderAway)
            return;
        c->folderAway = true;
        // The folder is moved as a whole, so files the core has open in it go on being written
        // under recv.away. Holds and Judge translate the paths for that time.
        QDir().rename(c->recvFolder(), c->root + QStringLiteral("/recv.away"));
        writeAll(c->recvFolder(), "no folder here");
        // Takes the move over as the test's own doing. Without it the next Watch would blame the
        // transfers for the missing and new paths.
        Adopt(*c);
        return;
    }
    case What::FolderWritable: {
        Client* c = client(e.a);
        if (!c || !c->folderAway)
            return;
        c->folderAway = false;
        QFile::remove(c->recvFolder());
        QDir().rename(c->root + QStringLiteral("/recv.away"), c->recvFolder());
        Adopt(*c);
        return;
    }
    case What::DiskFull:
        // Takes effect from the client's next receiving call. The arg is the largest size a single
        // file may have, not the free space of the disk.
        if (Client* c = client(e.a))
            c->diskLimit = rlim_t(std::max<int64_t>(e.arg, 0));
        return;
    case What::DiskFree:
        if (Client* c = client(e.a))
            c->diskLimit.reset();
        return;
    case What::CloseWindow: {
        Client* c = client(e.a);
        // Only a window that was opened can be closed; a client that has exchanged nothing with
        // that peer has none.
        if (!c || c->state == Client::State::Dead || e.b == e.a || !c->windows.count(e.b))
            return;
        QCoreApplication::removePostedEvents(c->windows[e.b].get());
        c->windows.erase(e.b);
        // What the person closed stops: its transfers with that peer are cancelled.
        for (Transfer& t : m_transfers) {
            if (t.plan.from == c->index && t.plan.to == e.b && t.offered && t.sendRun == c->run &&
                t.sender == SenderClaim::None)
                t.sender = SenderClaim::Cancelled;
            if (t.plan.to == c->index && t.plan.from == e.b && t.recvRun == c->run && t.receiver == ReceiverClaim::None)
                t.receiver = ReceiverClaim::Cancelled;
        }
        // Both threads are told, since the two clients may be sending to each other at the same
        // time.
        Post(*c, Side::Send, WM_FILE_CANCEL_PEER, uintptr_t(clientUid(e.b)));
        Post(*c, Side::Recv, WM_FILE_CANCEL_PEER, uintptr_t(clientUid(e.b)));
        return;
    }
    case What::SenderCancels: {
        Transfer* t = transfer(e.a);
        if (!t || !t->offered)
            return;
        Client& s = m_clients[size_t(t->plan.from)];
        if (s.state == Client::State::Dead || t->sendRun != s.run || t->sender != SenderClaim::None)
            return;
        const FileItemRef item = s.send->FindItem(t->sendId);
        // A person can cancel only what is still under way and shown in an open window.
        if (!item || item->m_stop != 0 || !item->m_ownerWindow->Get())
            return;
        t->sender = SenderClaim::Cancelled;
        Post(s, Side::Send, WM_FILESEND_CANCEL, t->sendId);
        return;
    }
    default:
        break;
    }
    // A hostile peer's datagram about the transfer, again and again.
    Transfer* t = transfer(e.a);
    if (!t || !t->offered)
        return;
    const Client& s = m_clients[size_t(t->plan.from)];
    const Client& r = m_clients[size_t(t->plan.to)];
    const Endpoint sender{s.ip, kSendPort};
    const Endpoint receiver{r.ip, kRecvPort};
    // Builds a datagram with the real ids of the transfer, so that it reaches the live item. Only
    // its type, its uids, the offset and the contents are the hostile part.
    const auto data = [&](int16_t type, int32_t from, int32_t to, uint64_t offset, const QByteArray& bytes) {
        CPackFileData d;
        d.SetType(uint16_t(type));
        d.SetFromUid(uint32_t(from));
        d.SetToUid(uint32_t(to));
        d.SetSendId(t->sendId);
        d.SetRecvId(t->recvId);
        d.SetOffset(offset);
        d.SetData(reinterpret_cast<const uint8_t*>(bytes.constData()), uint32_t(bytes.size()));
        return d.Serialize();
    };
    // An offset inside the file, from 0 to size - 1. For an empty file it is 0, which also avoids
    // a division by zero.
    const uint64_t stale = t->size > 0 ? m_random() % t->size : 0;
    switch (e.what) {
    case What::StaleChunk:
        Transmit(sender, receiver, data(PT_FILE_CHUNK, s.uid, r.uid, stale, QByteArray(int(m_random() % 600), 'x')));
        break;
    case What::EmptyChunk:
        Transmit(sender, receiver, data(PT_FILE_CHUNK, s.uid, r.uid, stale, {}));
        break;
    case What::RepeatedEnd:
        Transmit(sender, receiver, data(PT_FILE_END, s.uid, r.uid, t->size, {}));
        break;
    case What::ShortDone:
        // The acknowledged size is below the real one, which is impossible for an empty file, so
        // nothing is sent for that.
        if (t->size > 0)
            Transmit(receiver, sender, data(PT_FILE_END_ACK, r.uid, s.uid, m_random() % t->size, {}));
        break;
    case What::StrangersDone:
        // Sent twice, straight to the sender and through the server, because the sender sees a
        // different source address and type in each case.
        Transmit({kStrangerIp, kRecvPort}, sender, data(PT_FILE_END_ACK, kStrangerUid, s.uid, t->size, {}));
        Transmit({kStrangerIp, kRecvPort}, {kServerIp, kServerPort},
                 data(PT_FILE_END_ACK, kStrangerUid, s.uid, t->size, {}));
        break;
    case What::LateRequest:
        // Asks for data from 1 to 4096 bytes past the end of what was offered.
        Transmit(receiver, sender, data(PT_FILE_CHUNK_REQUEST, r.uid, s.uid, t->size + 1 + m_random() % 4096, {}));
        break;
    default:
        break;
    }
    // With 3 repeats and an interval of 50 the datagram goes out at 0, 50 and 100 ms after the
    // start. The interval is at least 10 ms, so an event with b of 0 cannot fill one moment with
    // all its repeats.
    if (--q.left > 0)
        Push(m_now + std::max(e.b, 10), q);
}

// A transfer index out of range counts as reached, so the event happens at once instead of waiting
// for nothing. A receiver that is dead, was restarted or has not chosen a place yet holds no
// bytes.
bool World::Reached(int transferIndex, int64_t bytes) const {
    if (transferIndex < 0 || transferIndex >= int(m_transfers.size()))
        return true;
    const Transfer& t = m_transfers[size_t(transferIndex)];
    const Client& r = m_clients[size_t(t.plan.to)];
    if (r.state == Client::State::Dead || t.recvRun != r.run)
        return false;
    const FileItemRef item = r.recv->FindItem(t.recvId);
    if (!item || item->m_localPath.isEmpty() || item->m_stage == 0)
        return false;
    // For a folder the progress is what lies before the present entry plus what has arrived of it.
    return int64_t(item->m_folderBase + item->m_done) >= bytes;
}

// Undoes the lasting faults directly, without relying on the schedule's own closing events. Some
// faults have none, and Minimise may have taken one out; the run has to become quiet all the same,
// or the check of the ends would mean nothing.
void World::Quiet() {
    m_quiet = true;
    TRACE(QStringLiteral("the faults stop"));
    m_lossPercent = 0;
    m_duplicatePercent = 0;
    m_jitterMs = 0;
    m_cut.clear();
    m_serverDown = false;
    for (Client& c : m_clients) {
        c.diskLimit.reset();
        if (c.folderAway) {
            c.folderAway = false;
            QFile::remove(c.recvFolder());
            QDir().rename(c.root + QStringLiteral("/recv.away"), c.recvFolder());
            Adopt(c);
        }
        if (c.state == Client::State::Stopped) {
            c.state = Client::State::Running;
            Release(c);
        } else if (c.state == Client::State::Asleep) {
            // The same reckoning as in the wake event, which finds the client running if it comes
            // later.
            if (!c.sleepJumps)
                c.frozenMs += m_now - c.sleptAtMs;
            c.state = Client::State::Running;
            Release(c);
        } else if (c.state == Client::State::Dead) {
            Start(c);
        }
    }
}

// --- the invariants -----------------------------------------------------------------------------

void World::Trace(const QString& line) {
    // The time is shown in seconds with three decimals: 12034 ms becomes "12.034".
    m_trace.push_back(
        QStringLiteral("%1.%2 %3").arg(m_now / 1000).arg(m_now % 1000, 3, 10, QLatin1Char('0')).arg(line));
    if (m_trace.size() > traceLines())
        m_trace.pop_front();
}

// Keeps the first violation only, as later ones are often its consequences, and makes the loop in
// Run stop after the present step. The kind must contain no colon, since KindOf cuts the text at
// the first one.
void World::Fail(const QString& kind, const QString& detail) {
    if (m_failed)
        return;
    m_failed = true;
    m_violation = QStringLiteral("%1: at %2 ms, %3").arg(kind).arg(m_now).arg(detail);
}

// Tells whether the path holds what was offered, byte by byte for a file. While the receive folder
// is moved away, "recv/a.txt" is looked up as "recv.away/a.txt".
bool World::Holds(const Transfer& t, const QString& shown) const {
    // While the test keeps the receive folder elsewhere, what it held lies there.
    const Client& r = m_clients[size_t(t.plan.to)];
    const QString path = r.folderAway && shown.startsWith(r.recvFolder() + QLatin1Char('/'))
                             ? r.root + QStringLiteral("/recv.away") + shown.mid(r.recvFolder().size())
                             : shown;
    if (t.plan.object != Object::Folder)
        return QFileInfo(path).isFile() && readAll(path) == t.bytes;
    if (!QFileInfo(path).isDir())
        return false;
    // Every byte the folder was offered with, file by file; a folder saved over may hold more. Its
    // empty files and folders carry no byte: the protocol cannot make sure of them (see the head of
    // transfer_simulation_test.cpp).
    const Tree now = treeOf(path);
    for (const auto& [rel, node] : t.tree) {
        if (node.folder || node.bytes.isEmpty())
            continue;
        const auto found = now.find(rel);
        if (found == now.end() || found->second.folder || found->second.bytes != node.bytes)
            return false;
    }
    return true;
}

// The order of the transfers is not compared: any other received transfer with the same target
// that was allowed to replace it counts. The target is a full path, so transfers to another client
// cannot match.
bool World::ReplacedByLater(const Transfer& t, const QString& path) const {
    // A picture, or a file the person chose to save over, takes an earlier received file's place.
    for (const Transfer& later : m_transfers)
        if (later.index != t.index && later.target == path &&
            (later.saveOver || later.plan.object == Object::Picture) && later.receiver == ReceiverClaim::Received)
            return true;
    return false;
}

void World::CheckSent(Transfer& t) {
    // Sent late for what the receiver already held and checked: a later save over it may stand there.
    const bool heldThen = t.receiver == ReceiverClaim::Received && t.shown == t.target;
    if (heldThen && ReplacedByLater(t, t.target))
        return;
    // No target means that the receiver never chose a place, so a claim of having sent it cannot
    // hold.
    if (t.target.isEmpty() || !Holds(t, t.target))
        Fail(QStringLiteral("(a) sent"),
             QStringLiteral("the sender says transfer %1 (%2, %3 bytes) was sent, but the receiver holds no such "
                            "thing at \"%4\"")
                 .arg(t.index)
                 .arg(t.name)
                 .arg(t.size)
                 .arg(t.target));
}

void World::CheckReceived(Transfer& t, const QString& path) {
    // Noted even if the check fails, and needed afterwards by CheckSent and CheckEnded.
    t.shown = path;
    if (path.isEmpty() || !Holds(t, path))
        Fail(QStringLiteral("(b) received"),
             QStringLiteral("the receiver says transfer %1 (%2, %3 bytes) was received as \"%4\", which does not "
                            "hold it")
                 .arg(t.index)
                 .arg(t.name)
                 .arg(t.size)
                 .arg(path));
}

// Has to be called right after the test's own change, before a core runs again, or the core's
// changes would be taken over with it. Paths that are new or different lose their owner, and the
// scan becomes the new starting point.
void World::Adopt(Client& c) {
    // The test's own doing: what it changed is no transfer's.
    std::map<QString, Seen> now = scan(c.root);
    for (const auto& [path, seen] : now) {
        const auto before = m_seen[c.index].find(path);
        if (before == m_seen[c.index].end() || !(before->second == seen))
            m_owner[path] = -1;
    }
    m_seen[c.index] = std::move(now);
}

// Decides whether one changed path may have changed so. An empty answer allows it, any other text
// is the reason for the violation. One transfer that permits the change is enough; if several have
// the path as target and all refuse, the first refusal is reported.
QString World::Judge(Client& c, const QString& seenPath, const std::optional<Seen>& before,
                     const std::optional<Seen>& now) {
    // While the receive folder lies elsewhere, what was open in it is written there.
    const QString away = c.root + QStringLiteral("/recv.away");
    const QString path =
        seenPath.startsWith(away + QLatin1Char('/')) ? c.recvFolder() + seenPath.mid(away.size()) : seenPath;
    if (seenPath == away)
        return {};
    const QFileInfo info(seenPath);
    const QString name = info.fileName();
    // The note of transfers and the files it is written through.
    if (name.startsWith(QFileInfo(c.journal()).fileName()))
        return {};
    // A folder that is still a folder has not changed in a way that matters here; its entries are
    // judged by themselves.
    if (before && before->folder && now && now->folder)
        return {};
    // Which transfer of this client's may change it, and as what: any one of them will do.
    QString refusal;
    for (Transfer& t : m_transfers) {
        if (t.plan.to != c.index || t.target.isEmpty())
            continue;
        const QString target = t.target;
        // The two working files beside a target may come, change and go freely. Earlier targets
        // count too, because the core may have begun under a name it gave up later.
        for (const QString& earlier : t.targets)
            if (path == earlier + QStringLiteral(".imb") || path == earlier + QStringLiteral(".imh"))
                return {};
        const bool inside = t.plan.object == Object::Folder && path.startsWith(target + QLatin1Char('/'));
        if (path != target && !inside)
            continue;
        if (inside && (path.endsWith(QStringLiteral(".imb")) || path.endsWith(QStringLiteral(".imh"))))
            return {};
        QString why;
        if (now && now->folder) {
            why = before && !before->folder ? QStringLiteral("a file became a folder") : QString();
        } else if (!now) {
            // A file under its final name must not disappear, not even for a moment between two
            // steps. Replacing it has to show as a change from one file to another.
            why = QStringLiteral("removed");
        } else {
            // A file named: the whole of what was offered for it.
            QByteArray expected = t.bytes;
            bool ofTheOffer = true;
            if (inside) {
                // Inside a received folder the path behind the target is the key into the offered
                // tree. For the target "recv/folder0" the file "recv/folder0/sub/f1.bin" is looked
                // up as "sub/f1.bin".
                const auto entry = t.tree.find(path.mid(target.size() + 1));
                ofTheOffer = entry != t.tree.end();
                if (ofTheOffer)
                    expected = entry->second.bytes;
            }
            if (!ofTheOffer)
                why = QStringLiteral("changed, though the folder saved over never held it");
            else if (readAll(seenPath) != expected)
                why = QStringLiteral("named with bytes that are not the offer's (%1 bytes, the offer's %2)")
                          .arg(info.size())
                          .arg(expected.size());
            else if (before) {
                // What was there is replaced only by a whole file the person chose to save over it
                // (a picture of the peer's by the same picture's name).
                const auto owner = m_owner.find(path);
                // Example: "recv/file0.txt" lay there from set-up, so its owner is -1. If transfer
                // 0 changed it without saveOver, this gives "replaced what was there before". A
                // transfer may replace its own file.
                const int by = owner == m_owner.end() ? -1 : owner->second;
                if (by != t.index && !t.saveOver && t.plan.object != Object::Picture)
                    why = by < 0 ? QStringLiteral("replaced what was there before (saved by default)")
                                 : QStringLiteral("replaced transfer %1's file").arg(by);
            }
        }
        if (why.isEmpty())
            return {};
        if (refusal.isEmpty())
            refusal = QStringLiteral("%1 (transfer %2)").arg(why).arg(t.index);
    }
    if (!refusal.isEmpty())
        return refusal;
    // The picture folders of the senders.
    if (path.startsWith(c.dataFolder() + QLatin1Char('/')) && now && now->folder)
        return {};
    if (!before && now && now->folder && (path == c.recvFolder() || path == c.chosenFolder()))
        return {};
    // Reached when the path is neither a target nor inside one, nor one of the allowed files and
    // folders.
    return QStringLiteral("no transfer's target");
}

// Compares the client's folder with the last scan and judges each path that differs. It runs after
// every step of the receive core, so a change can be put down to that step.
void World::Watch(Client& c, bool judge) {
    std::map<QString, Seen> now = scan(c.root);
    std::map<QString, Seen>& before = m_seen[c.index];
    if (judge) {
        std::set<QString> paths;
        for (const auto& [path, seen] : before)
            paths.insert(path);
        for (const auto& [path, seen] : now)
            paths.insert(path);
        // Goes through the paths of both scans, so files that went are judged as well as those
        // that came.
        for (const QString& path : paths) {
            const auto a = before.find(path);
            const auto b = now.find(path);
            std::optional<Seen> was = a == before.end() ? std::nullopt : std::optional<Seen>(a->second);
            std::optional<Seen> is = b == now.end() ? std::nullopt : std::optional<Seen>(b->second);
            if (was == is)
                continue;
            const QString why = Judge(c, path, was, is);
            if (!why.isEmpty()) {
                Fail(QStringLiteral("(d) files"), QStringLiteral("\"%1\" %2").arg(path, why));
                break;
            }
            // Whose file it is now: the transfer whose offer it holds.
            if (is && !is->folder && !path.endsWith(QStringLiteral(".imb")) && !path.endsWith(QStringLiteral(".imh"))) {
                // The owner is found by content, not by which transfer was active. If the bytes
                // match no offer for this path, the earlier owner stays.
                const QByteArray bytes = readAll(path);
                for (const Transfer& t : m_transfers) {
                    if (t.plan.to != c.index || t.target.isEmpty())
                        continue;
                    if (path == t.target && t.plan.object != Object::Folder && bytes == t.bytes) {
                        m_owner[path] = t.index;
                        break;
                    }
                    const auto entry = t.plan.object == Object::Folder && path.startsWith(t.target + '/')
                                           ? t.tree.find(path.mid(t.target.size() + 1))
                                           : t.tree.end();
                    if (entry != t.tree.end() && entry->second.bytes == bytes) {
                        m_owner[path] = t.index;
                        break;
                    }
                }
            }
        }
    }
    before = std::move(now);
}

// Runs after each step for every living client, stopped ones included, so a count that passes its
// bound for a moment is noticed too.
void World::CheckBounds(Client& c) {
    if (c.state == Client::State::Dead || m_failed)
        return;
    const FileRecvCore::Kept r = c.recv->KeptCounts();
    const FileSendCore::Kept s = c.send->KeptCounts();
    const size_t journal = c.recv->Journal().Entries().size();
    // The bounds the cores set themselves: 4,000 receives listed, 64 completed receives and 64
    // unconfirmed sends remembered, 256 journal entries.
    if (r.items > size_t(kMaxTransfersListed) || r.completed > 64 || s.unconfirmed > 64 ||
        journal > ReceiveJournal::kMaxEntries)
        Fail(QStringLiteral("(e) bounds"),
             QStringLiteral("client %1 keeps %2 receives, %3 completed, %4 unconfirmed sends, %5 journal entries")
                 .arg(c.index)
                 .arg(r.items)
                 .arg(r.completed)
                 .arg(s.unconfirmed)
                 .arg(journal));
}

// True if the sending side has nothing under way: not offered, its process gone or restarted, the
// item no longer listed, or the item stopped. A new run does not continue the sends of the old one
// under their ids.
bool World::SenderEnded(const Transfer& t) const {
    if (!t.offered)
        return true;
    const Client& s = m_clients[size_t(t.plan.from)];
    if (s.state == Client::State::Dead || s.run != t.sendRun)
        return true;
    const FileItemRef item = s.send->FindItem(t.sendId);
    return !item || item->m_stop != 0;
}

// Also true before the offer has reached the receiver, since recvRun is then still -1 and matches
// no run.
bool World::ReceiverEnded(const Transfer& t) const {
    const Client& r = m_clients[size_t(t.plan.to)];
    if (r.state == Client::State::Dead || t.recvRun != r.run)
        return true;
    // Every offer of it the core listed came with its id.
    const FileItemRef item = r.recv->FindItem(t.recvId);
    return !item || item->m_peerUid != clientUid(t.plan.from) || item->m_sendId != t.sendId || item->m_stop != 0;
}

// Stamps the time when a side changes from under way to ended. A side can end more than once: the
// receiver counts as ended until the offer arrives, so its first stamp is early and is overwritten
// when the transfer really comes to its end.
void World::NoteEnds() {
    for (Transfer& t : m_transfers) {
        if (!t.offered)
            continue;
        const bool sender = SenderEnded(t);
        if (sender && !t.senderEnded)
            t.senderEndedAt = m_now;
        t.senderEnded = sender;
        const bool receiver = ReceiverEnded(t);
        if (receiver && !t.receiverEnded)
            t.receiverEndedAt = m_now;
        t.receiverEnded = receiver;
    }
}

void World::CheckEnded() {
    // Once the faults stopped, every transfer ended on both sides within the bound (a receiver
    // that shows a part it can resume has ended too: its body waits beside the target).
    for (const Transfer& t : m_transfers) {
        if (!t.offered)
            continue;
        if (!SenderEnded(t))
            Fail(QStringLiteral("(c) ended"),
                 QStringLiteral("transfer %1's sender is still under way %2 minutes after the faults stopped "
                                "(its window said: %3)")
                     .arg(t.index)
                     .arg(kEndBoundMs / 60000)
                     .arg(text(t.sender)));
        else if (!ReceiverEnded(t))
            Fail(QStringLiteral("(c) ended"),
                 QStringLiteral("transfer %1's receiver is still under way %2 minutes after the faults stopped "
                                "(its window said: %3)")
                     .arg(t.index)
                     .arg(kEndBoundMs / 60000)
                     .arg(text(t.receiver)));
    }
    // Nothing claimed still holds: a later transfer did not take a received file's place.
    for (const Transfer& t : m_transfers) {
        if (t.receiver != ReceiverClaim::Received || t.shown.isEmpty())
            continue;
        // Holds was true when the claim was made. Reading the file again finds one that was
        // damaged or lost since, unless another transfer had leave to replace it.
        if (!ReplacedByLater(t, t.shown) && !Holds(t, t.shown))
            Fail(QStringLiteral("(b) received"),
                 QStringLiteral("transfer %1 was received as \"%2\", which no longer holds it")
                     .arg(t.index)
                     .arg(t.shown));
    }
}

// Tests that a finished transfer leaves nothing behind in the cores, however small. It runs at the
// finish, 90 minutes after the faults stopped, and the sum of all counts has to be 0.
void World::CheckLetGo() {
    // Long after the end, at its next input: the windows closed what they showed, and what each
    // side keeps of its transfers went.
    for (Client& c : m_clients) {
        if (c.state == Client::State::Dead)
            continue;
        // An input with message 0 gives each core an occasion to drop what is out of date. Its
        // output is applied like any other step's, so it can still raise a violation of its own.
        ApplyRecv(c, c.recv->OnThreadMessage(0, 0));
        ApplySend(c, c.send->OnThreadMessage(0, 0));
        const FileRecvCore::Kept r = c.recv->KeptCounts();
        const FileSendCore::Kept s = c.send->KeptCounts();
        const size_t kept = r.items + r.completed + r.watched + r.announced + r.pinned + r.started + r.pictureChecks +
                            r.refusalLogs + s.items + s.states + s.unconfirmed;
        if (kept != 0)
            Fail(QStringLiteral("(e) let go"),
                 QStringLiteral("client %1 still keeps, an hour after the end: %2 receives, %3 completed, %4 "
                                "watched, %5 announced, %6 pinned, %7 started, %8 picture checks, %9 refusal logs; "
                                "%10 sends, %11 states, %12 unconfirmed")
                     .arg(c.index)
                     .arg(r.items)
                     .arg(r.completed)
                     .arg(r.watched)
                     .arg(r.announced)
                     .arg(r.pinned)
                     .arg(r.started)
                     .arg(r.pictureChecks)
                     .arg(r.refusalLogs)
                     .arg(s.items)
                     .arg(s.states)
                     .arg(s.unconfirmed));
    }
}

} // namespace

// --- the schedule -------------------------------------------------------------------------------

QString KindOf(const QString& violation) {
    return violation.section(QLatin1Char(':'), 0, 0);
}

// Writes the schedule as C++ statements that rebuild it, to be pasted into a test of its own. An
// event comes out like "s.events.push_back({1200, What::Loss, 0, 0, 25, -1, 0});". The values
// stand in the order of the struct's fields, so a change of that order has to be made here as
// well.
QString Schedule::Describe() const {
    QStringList out;
    out << QStringLiteral("s.seed = %1; s.clients = %2; s.latencyMs = %3;").arg(seed).arg(clients).arg(latencyMs);
    QStringList autos;
    for (bool a : autoReceive)
        autos << (a ? QStringLiteral("true") : QStringLiteral("false"));
    out << QStringLiteral("s.autoReceive = {%1};").arg(autos.join(QStringLiteral(", ")));
    for (const TransferPlan& t : transfers)
        out << QStringLiteral("s.transfers.push_back({%1, %2, Object::%3, %4, %5, Answer::%6, %7, %8});")
                   .arg(t.from)
                   .arg(t.to)
                   .arg(text(t.object))
                   .arg(t.size)
                   .arg(t.sameNameAs)
                   .arg(text(t.answer))
                   .arg(t.answerAfterMs)
                   .arg(t.contentSeed);
    for (const Event& e : events)
        out << QStringLiteral("s.events.push_back({%1, What::%2, %3, %4, %5, %6, %7});")
                   .arg(e.atMs)
                   .arg(text(e.what))
                   .arg(e.a)
                   .arg(e.b)
                   .arg(e.arg)
                   .arg(e.whenTransfer)
                   .arg(e.whenBytes);
    return out.join(QLatin1Char('\n'));
}

// The same seed gives the same schedule, because all choices come from one generator in a fixed
// order. A draw added or removed in the middle changes the schedules of all seeds, and a seed
// noted from an earlier failure then no longer leads to it; the text from Describe still does.
Schedule RandomSchedule(uint64_t seed) {
    std::mt19937_64 r(seed * 0x9E3779B97F4A7C15ull + 1);
    const auto below = [&r](uint64_t n) { return n == 0 ? 0 : r() % n; };
    const auto chance = [&](int percent) { return int(below(100)) < percent; };
    Schedule s;
    s.seed = seed;
    s.clients = chance(60) ? 2 : 3;
    for (int i = 0; i < s.clients; ++i)
        s.autoReceive.push_back(chance(35));
    s.latencyMs = 2 + int(below(80));
    const int transfers = 1 + int(below(4));
    for (int i = 0; i < transfers; ++i) {
        TransferPlan t;
        t.from = int(below(uint64_t(s.clients)));
        // Drawn from one client fewer and moved past the sender, so the two differ without a
        // second try. With three clients and sender 1, a draw of 0 stays 0 and a draw of 1 becomes
        // 2.
        t.to = int(below(uint64_t(s.clients - 1)));
        if (t.to >= t.from)
            ++t.to;
        const int kind = int(below(100));
        // Out of a hundred: 8 empty, 30 small, 25 large, 20 folders and 17 pictures.
        t.object = kind < 8    ? Object::Empty
                   : kind < 38 ? Object::Small
                   : kind < 63 ? Object::Large
                   : kind < 83 ? Object::Folder
                               : Object::Picture;
        t.size = t.object == Object::Small ? 1 + below(kRelayLimitKb * 1024) : 9000 + below(52000);
        if (i > 0 && chance(30)) {
            t.sameNameAs = int(below(uint64_t(i)));
            const TransferPlan& other = s.transfers[size_t(t.sameNameAs)];
            // The name comes from the other transfer, and a folder's, a picture's and a plain
            // file's names are built differently. If the kinds do not fit together, this one takes
            // the other's.
            if ((other.object == Object::Folder) != (t.object == Object::Folder) ||
                (other.object == Object::Picture) != (t.object == Object::Picture))
                t.object = other.object;
            // In half of these cases both also go to the same client, where the equal names really
            // meet. The receiver may become the sender itself by this; SetUp then moves it on by
            // one.
            if (chance(50))
                t.to = other.to;
        }
        const int answer = int(below(100));
        t.answer = answer < 50   ? Answer::Default
                   : answer < 60 ? Answer::SaveAsNew
                   : answer < 72 ? Answer::SaveOverExisting
                   : answer < 82 ? Answer::Refuse
                                 : Answer::Late;
        // Most answers come within 20 seconds, one in five may take up to 400.
        t.answerAfterMs = int64_t(below(chance(20) ? 400000 : 20000));
        t.contentSeed = uint32_t(r());
        s.transfers.push_back(t);
        s.events.push_back({int64_t(below(90000)), What::Offer, i, 0, 0});
    }
    // The faults begin within a span of 30 to 630 seconds, while the offers all fall into the
    // first 90, so a fault may strike before, during or after a transfer.
    const int64_t window = 30000 + int64_t(below(600000));
    const int faults = int(below(9));
    const auto at = [&] { return int64_t(below(uint64_t(window))); };
    const auto anyClient = [&] { return int(below(uint64_t(s.clients))); };
    const auto anyTransfer = [&] { return int(below(uint64_t(transfers))); };
    for (int f = 0; f < faults; ++f) {
        const int64_t start = at();
        const int64_t length = 1000 + int64_t(below(uint64_t(window)));
        // Cases 0 to 15 have one number each; 16, 17 and 18 fall to the default, so about three
        // faults in nineteen are hostile datagrams.
        switch (below(19)) {
        case 0:
            s.events.push_back({start, What::Loss, 0, 0, 5 + int64_t(below(60))});
            s.events.push_back({start + length, What::Loss, 0, 0, 0});
            break;
        case 1:
            s.events.push_back({start, What::Duplicate, 0, 0, 5 + int64_t(below(50))});
            // Neither duplication nor jitter gets a closing event here. They last until another
            // event changes them or Quiet ends them.
            s.events.push_back({start, What::Jitter, 0, 0, int64_t(below(3000))});
            break;
        case 2: {
            const int a = anyClient();
            // Always a client other than a: with three clients, a = 2 and a draw of 1 give (2 + 1
            // + 1) % 3 = 1.
            const int b = (a + 1 + int(below(uint64_t(s.clients - 1)))) % s.clients;
            s.events.push_back({start, What::CutPath, a, b, 0});
            // In the remaining cases the path stays cut until the quiet moment, and the transfer
            // has to do with the relay until then.
            if (chance(70))
                s.events.push_back({start + length, What::RestorePath, a, b, 0});
            break;
        }
        case 3:
            s.events.push_back({start, What::ServerDown, 0, 0, 0});
            s.events.push_back({start + length, What::ServerUp, 0, 0, 0});
            break;
        case 4: {
            const int c = anyClient();
            s.events.push_back({start, What::Stop, c, 0, 0});
            s.events.push_back({start + int64_t(below(480000)), What::Resume, c, 0, 0});
            break;
        }
        case 5: {
            const int c = anyClient();
            s.events.push_back({start, What::Kill, c, 0, 0});
            s.events.push_back({start + 1000 + int64_t(below(120000)), What::Start, c, 0, 0});
            break;
        }
        case 6:
            s.events.push_back({start, What::Sleep, anyClient(), chance(50) ? 1 : 0, 10000 + int64_t(below(900000))});
            break;
        case 7:
            s.events.push_back({start, What::SourceRemoved, anyTransfer(), 0, 0});
            break;
        case 8:
            s.events.push_back({start, What::SourceCut, anyTransfer(), 0, int64_t(below(20000))});
            break;
        case 9:
            s.events.push_back({start, What::SourceGrown, anyTransfer(), 0, 1 + int64_t(below(5000))});
            break;
        case 10:
            s.events.push_back({start, What::SourceUnreadable, anyTransfer(), 0, 0});
            break;
        case 11:
            s.events.push_back({start, What::TargetBecomesFolder, anyTransfer(), 0, 0});
            break;
        case 12: {
            const int c = anyClient();
            s.events.push_back({start, What::FolderUnwritable, c, 0, 0});
            s.events.push_back({start + length, What::FolderWritable, c, 0, 0});
            break;
        }
        case 13: {
            const int c = anyClient();
            s.events.push_back({start, What::DiskFull, c, 0, int64_t(below(20000))});
            s.events.push_back({start + length, What::DiskFree, c, 0, 0});
            break;
        }
        case 14: {
            const int c = anyClient();
            s.events.push_back(
                {start, What::CloseWindow, c, (c + 1 + int(below(uint64_t(s.clients - 1)))) % s.clients, 0});
            break;
        }
        case 15:
            s.events.push_back({start, What::SenderCancels, anyTransfer(), 0, 0});
            break;
        default: {
            static constexpr What kHostile[] = {What::StaleChunk, What::EmptyChunk,    What::RepeatedEnd,
                                                What::ShortDone,  What::StrangersDone, What::LateRequest};
            const What what = kHostile[below(std::size(kHostile))];
            const int interval = 50 + int(below(1500));
            // Mostly a few repeats, but in three cases of ten up to 12000. With an interval near
            // 1.5 seconds that is about five hours, so the datagrams can go on until the run
            // finishes.
            const int64_t repeats = 1 + int64_t(below(chance(30) ? 12000 : 20));
            s.events.push_back({start, what, anyTransfer(), interval, repeats});
            break;
        }
        }
    }
    // The queue would order the events by time in any case. Sorted, they read in Describe as they
    // happen, and events of the same time keep the order in which they were drawn.
    std::stable_sort(s.events.begin(), s.events.end(), [](const Event& a, const Event& b) { return a.atMs < b.atMs; });
    return s;
}

// Plays a schedule without a trace first, since most of the cost of tracing would be wasted on
// runs that pass. Both runs use the same folder, which SetUp empties each time.
Outcome Run(const Schedule& schedule, const QString& workFolder) {
    if (std::getenv("VANTREL_SIM_TRACE_ALWAYS"))
        return World(schedule, workFolder, true).Run();
    Outcome outcome = World(schedule, workFolder, false).Run();
    if (outcome.ok)
        return outcome;
    // The same schedule again, traced: it takes the same steps.
    Outcome traced = World(schedule, workFolder, true).Run();
    // Should the traced run pass after all, the first outcome is returned, with its violation but
    // without a trace.
    return traced.ok ? outcome : traced;
}

// Takes away one event or transfer at a time and keeps the smaller schedule if it still fails with
// the same kind of violation. It ends after a full pass that removed nothing. Each trial plays
// whole runs, so the cost grows with the schedule, and if no trial fails in that way the input
// comes back unchanged.
Schedule Minimise(const Schedule& failing, const QString& workFolder, const QString& violationKind) {
    Schedule best = failing;
    const auto stillFails = [&](const Schedule& s) {
        const Outcome o = Run(s, workFolder);
        return !o.ok && KindOf(o.violation) == violationKind;
    };
    bool shrunk = true;
    while (shrunk) {
        shrunk = false;
        for (size_t i = 0; i < best.events.size(); ++i) {
            // An offer goes only together with its transfer, in the loop below.
            if (best.events[i].what == What::Offer)
                continue;
            Schedule trial = best;
            trial.events.erase(trial.events.begin() + qsizetype(i));
            if (stillFails(trial)) {
                best = trial;
                shrunk = true;
                // The next event has moved into this place and must be tried too. At index 0 the
                // unsigned value wraps, and the loop's increment brings it back to 0.
                --i;
            }
        }
        // A transfer nobody needs goes with its offer (the others' indexes move down).
        for (int t = int(best.transfers.size()) - 1; t >= 0 && best.transfers.size() > 1; --t) {
            Schedule trial = best;
            trial.transfers.erase(trial.transfers.begin() + t);
            std::vector<Event> events;
            bool keep = true;
            for (Event e : trial.events) {
                // For these events a is the number of a transfer; for the others it is a client or
                // unused and must stay as it is. A new kind of event about a transfer has to be
                // added here, or its index would point to the wrong one after a removal.
                const bool aboutTransfer = e.what == What::Offer || e.what == What::SourceRemoved ||
                                           e.what == What::SourceCut || e.what == What::SourceGrown ||
                                           e.what == What::SourceUnreadable || e.what == What::TargetBecomesFolder ||
                                           e.what == What::SenderCancels || isHostile(e.what);
                if (aboutTransfer && e.a == t)
                    continue;
                // With transfer 1 of three removed, an event about transfer 2 is now about
                // transfer 1, and one about transfer 0 is left alone.
                if (aboutTransfer && e.a > t)
                    --e.a;
                events.push_back(e);
            }
            // A transfer that borrows the name of the removed one would get another name and test
            // something else, so such a removal is not tried. References to later transfers move
            // down like the events.
            for (TransferPlan& p : trial.transfers) {
                if (p.sameNameAs == t)
                    keep = false;
                else if (p.sameNameAs > t)
                    --p.sameNameAs;
            }
            trial.events = events;
            if (keep && stillFails(trial)) {
                best = trial;
                shrunk = true;
            }
        }
    }
    return best;
}

} // namespace transfersim
