#pragma once

// The receiving side of direct transfers without sockets or threads: it takes one datagram with
// its source, one timer tick of a transfer, or one thread message, changes its transfers and
// answers with what to send where and which timers to run. The file-receive thread owns the
// socket and the timers and carries out the answer.
//
// Who may talk: the server (its address, or the session socket's loopback relay) may send
// anything; a peer may send its hello, data and end only for a transfer under way with it, from
// an address the server announced for it (or the server's), at the port it first spoke from
// there until the server announces it anew.

#include "protocol/pack_types.h"
#include "transfer/file_item.h"
#include "transfer/file_transfer_threads.h"
#include "transfer/picture_ledger.h"
#include "transfer/receive_journal.h"
#include "transfer/recv_item_index.h"
#include "transfer/transfer_context.h"
#include "transfer/transfer_ids.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <unordered_map>
#include <vector>

class CPackFile;
class CPackFileData;
class CPackFileMessage;

// Thread messages the receiving thread posts to itself while it looks for a path to the sender
// (wParam the receive id), and the dismissal of an offline offer.
inline constexpr uint32_t WM_FILERECV_TRY_PUBLIC = 1733;
inline constexpr uint32_t WM_FILERECV_TRY_RENDEZVOUS = 1734;
inline constexpr uint32_t WM_FILERECV_TRY_RELAY = 1737;
inline constexpr uint32_t WM_FILERECV_OFFLINE_DISMISS = 1739;

// A chat picture is taken without asking only when its name ends in a picture's extension (".png",
// ".jpg", ".jpeg", ".gif", ".bmp", in any case), is not hidden (so never a transfer's body or
// header either, whose names end in ".imb" and ".imh"), and its first bytes are a picture of that
// kind; anything else is refused, the sender is told and the refusal logged. One that gets no data
// gets one round of the path stages: when its path falls silent for the direct path's silence
// limit a second time without data in between (the first is the normal way from the carrying
// through the server's address on to the public-address stage), or the relay turns it down, it
// ends, leaving nothing on disk, and no longer counts against the caps below. One whose data
// trickles ends the same way once it plainly will not arrive (see Timing): a byte now and then
// keeps a path from falling silent, so the silence alone would let it hold its share for good.

// Direct transfers listed for one peer and for all peers (offers waiting for the user's answer
// and transfers under way alike). So a person who sends a few hundred files at once never meets
// the bound. An offer beyond the peer's bound is refused, and its sender is told why by a line in
// its chat (a few a period, not one per offer). At the bound of all peers an offer still comes in
// when another peer has at least two more listed: that peer's newest offer still waiting gives
// way, is refused the same way and ends in this person's window; so however many offers others
// keep listed, a peer with few is answered in the step its offer arrives. Only when every peer
// holding many holds transfers the person took is a newcomer refused. An offline file beyond a
// bound waits here (the server offers it again only at the next sign-in) and is listed once
// there is room; a few thousand wait at most, the rest are left to the next sign-in.
inline constexpr int kMaxPeerTransfersListed = 1000;
inline constexpr int kMaxTransfersListed = 4000;
inline constexpr size_t kMaxOfflineOffersWaiting = 4000;

struct RecvDatagram {
    QByteArray bytes;
    QHostAddress host;
    uint16_t port = 0;
};

// What one input led to. Reports and offers are already posted when the step returns; they are
// listed so the caller (and tests) can see them.
struct RecvStep {
    struct Report {
        FileItemRef item;
        uint32_t msg = 0;
        uintptr_t code = 0;
    };
    std::vector<RecvDatagram> sends;
    std::vector<Report> reports;
    std::vector<CFileOffer> offers;
    // What the last run left, found once the user's note of transfers was read.
    std::vector<ReceiveLeftover> leftovers;
    // (receive id, running): start (or restart) or stop that transfer's timer.
    std::vector<std::pair<uint32_t, bool>> timers;
    QStringList log;
};

class FileRecvCore {
public:
    struct Timing {
        // The length of a tick of the transfers' timers.
        int tickMs = 1000;
        // Ticks without data after which a direct path counts as lost.
        int directSilentTicks = 20;
        // Ticks each address stage repeats its packet before the next is tried.
        int stageTicks = 10;
        // How long a completed transfer still answers a repeated end: longer than a sender waits
        // for the done before it ends as not completed (a hundred ticks of three seconds).
        int64_t completedKeepMs = 360000;
        // A transfer under way (accepted) that makes no progress (no data written) for this many
        // ticks ends as not completed; what arrived stays beside the target for a resume. The time
        // counts only while the program runs: each of its timer's ticks is one, and the time between
        // two inputs of the transfer counts, at most a tick (a stopped or sleeping program's pause is
        // one tick), so a sender that keeps sending what makes no progress does not keep it for good.
        int senderSilentTicks = 240;
        // A transfer that holds every byte but heard no end asks for it past the direct path's
        // silence limit both at the peer's address and at the server's (which passes the request
        // on), after gaps of endSeekTicks doubling up to endSeekMaxTicks.
        int endSeekTicks = 2;
        int endSeekMaxTicks = 32;
        // How long a done named in the note of transfers is repeated to the sender by a run
        // started again (a sender takes a late confirmation for an hour), and how long a body left
        // for a resume is remembered.
        int64_t endedNoteMs = 3600000;
        int64_t leftNoteMs = 30LL * 24 * 3600000;
        // A done through the server (of a run started again) goes again after gaps doubling from
        // this many ticks, this many times: one datagram may be lost.
        int confirmAgainTicks = 2;
        int confirmRepeats = 9;
        // An unasked picture must gain pictureWindowBytes in every pictureWindowMs from its
        // acceptance. We ask at least once a tick, and a sender's smallest chunk is 256 bytes: four
        // of them in a window leave room for the path search up to the relay (under a minute), for
        // a path lost and found again, and for most requests going unanswered. A sender that keeps
        // its path alive with a few bytes now and then falls short in its first window.
        int64_t pictureWindowMs = 120000;
        uint64_t pictureWindowBytes = 1024;
        // And it must be whole within one window plus its size at a slow relay's pace, the smallest
        // chunk once in four requests: a sender that keeps just above the floor holds its share no
        // longer than an honest one on such a relay would need.
        uint64_t pictureSlowBytesPerSecond = 64;
        // An offer waiting for the person ends once its sender has not offered it again for this
        // long: a sender offers an acknowledged offer again every minute (twenty ticks of three
        // seconds) while it waits, so five of those periods without one mean it stopped offering it
        // or went offline.
        int64_t offerLapseMs = 5 * 60 * 1000;
    };

    explicit FileRecvCore(TransferContext context);

    void SetTiming(const Timing& timing);
    // What unasked pictures may hold (the defaults above); tests and benchmarks give others.
    void SetPictureLimits(const PictureLedger::Limits& limits) { m_ledger.SetLimits(limits); }
    // The thread's bound port: what the accept carries and the public port's fallback.
    void SetOwnPort(uint16_t port) { m_ownPort = port; }
    // The rendezvous host as the thread resolved it; null skips that stage.
    void SetRendezvous(const QHostAddress& host, uint16_t port) {
        m_rendezvousHost = host;
        m_rendezvousPort = port;
    }
    // Milliseconds of a steady clock (by default); tests give their own.
    void SetClock(std::function<int64_t()> clockMs) { m_clockMs = std::move(clockMs); }
    // Milliseconds since 1970 for the note of transfers, which outlives the run.
    void SetWallClock(std::function<int64_t()> wallMs) { m_wallMs = std::move(wallMs); }
    // The note of transfers is written by a thread of its own (the receive thread's way), not before
    // each step returns (tests that read the file after a step).
    void SetJournalWrittenAside(bool aside) { m_journal.WriteAside(aside); }
    // Receive ids count from here (tests whose bytes name fixed ids); else each is drawn on its own.
    void SetNextRecvId(uint32_t id) { m_recvIds.CountFrom(id); }

    // One datagram; sessionRelay when it came from 127.0.0.1 at the session socket's port.
    RecvStep OnDatagram(const QByteArray& bytes, const QHostAddress& from, uint16_t fromPort, bool sessionRelay);
    // The transfer's timer fired.
    RecvStep OnTimer(uint32_t recvId);
    RecvStep OnThreadMessage(uint32_t msg, uintptr_t wParam);

    FileItemRef FindItem(uint32_t recvId) const;
    // replace: see FileRecvThreadLink::SetItemSavePath.
    int SetItemSavePath(uint32_t recvId, const QString& path, bool replace = false);
    // Whether a datagram from this peer at this address belongs to a transfer under way.
    bool AdmitsPeer(int32_t peerUid, const QHostAddress& from, uint16_t port) const;
    // The transfers in the order they were listed.
    CFileItemArray Items() const { return m_items.Snapshot(); }
    int ItemCount() const { return m_items.Count(); }
    // What the unasked pictures under way hold.
    const PictureLedger& Pictures() const { return m_ledger; }
    // The peers whose refusals are being counted for the log.
    size_t RefusalLogEntries() const { return m_refusalsLogged.size(); }
    // How much the core keeps of each kind, for the checks that it stays bounded and goes.
    struct Kept {
        size_t items = 0;
        size_t completed = 0;
        size_t watched = 0;
        size_t announced = 0;
        size_t pinned = 0;
        size_t started = 0;
        size_t pictureChecks = 0;
        size_t refusalLogs = 0;
    };
    Kept KeptCounts() const;
    // The timer (an id no transfer has) that repeats the dones a run started again sends.
    static constexpr uint32_t kRepeatTimer = 0xFFFFFFFEu;
    // The note of transfers of the signed-in user (closed while nobody is).
    const ReceiveJournal& Journal() const { return m_journal; }
    const QString& PublicIp() const { return m_publicIp; }
    uint32_t PublicPort() const { return m_publicPort; }

private:
    struct Completed {
        uint32_t recvId = 0;
        uint32_t sendId = 0;
        int32_t peerUid = 0;
        QByteArray done;
        bool relay = false;
        QList<QHostAddress> addresses;
        int64_t atMs = 0;
    };

    int32_t OwnUid() const;
    // The packet read whole and addressed to the signed-in user.
    bool ForUs(CPackFileMessage& packet, const QByteArray& bytes) const;
    TransferServerAddress Server() const;
    bool IsServer(const QHostAddress& from, uint16_t port) const;
    void Log(RecvStep& step, const QString& line) const;

    // Sending.
    void ToServer(RecvStep& step, const QByteArray& bytes) const;
    void ToPeer(RecvStep& step, const CFileItem& item, const QByteArray& bytes) const;
    void Keep(CFileItem& item, const QByteArray& bytes) const { item.m_resendBuffer = bytes; }
    void StartTimer(RecvStep& step, CFileItem& item) const;
    void StopTimer(RecvStep& step, CFileItem& item) const;
    QByteArray FileMessage(int16_t type, const CFileItem& item) const;
    QByteArray DataPacket(int16_t type, const CFileItem& item, uint64_t offset) const;
    // To the server, kept for resending, with the transfer's timer (re)started.
    void SendKept(RecvStep& step, CFileItem& item, const QByteArray& bytes) const;
    QByteArray OfflineRequest(const CFileItem& item) const;
    QByteArray OfflineStatus(const CFileItem& item, uint32_t from, int16_t type = PT_OFFLINE_FILE_ACK) const;
    QByteArray Notice(const CFileItem& item, const QString& name, const QString& format, uint32_t colour) const;

    // Reports and the item list.
    void Report(RecvStep& step, const FileItemRef& item, uint32_t msg, uintptr_t code = 0) const;
    void TellSession(RecvStep& step, const CFileItem& item) const;
    void Remove(RecvStep& step, uint32_t recvId);
    // An ended transfer whose window is gone is forgotten at once: nobody would close it.
    void ForgetWithoutOwner(RecvStep& step, const FileItemRef& item);
    void Fail(RecvStep& step, const FileItemRef& item, const QString& reason, bool tellSender,
              uintptr_t code = FILE_EVENT_RECV_FAILED);
    void ReportStarted(RecvStep& step, const FileItemRef& item);
    // An end that came before the transfer could have its every byte (a folder: before it asked for
    // the entry after the last) is left aside; true then.
    bool EndTooSoon(RecvStep& step, const CFileItem& item) const;
    // The end came: the transfer takes its name and, only when it is whole under it, answers the
    // end with its done (to the peer, or through the server on the relay).
    void Complete(RecvStep& step, const FileItemRef& item, bool relay);
    // A file that holds every byte but whose end never came takes its name all the same, and its
    // sender hears it through the server.
    void CompleteWithoutEnd(RecvStep& step, const FileItemRef& item);
    void Reported(RecvStep& step, const FileItemRef& item, bool stored);
    void Remember(const FileItemRef& item, const QByteArray& done, bool relay);
    // Keeps a completed transfer's done for a repeated end (the oldest go past the limit).
    void KeepCompleted(Completed completed);
    // Completed transfers older than a sender waits are forgotten.
    void LetGoOfCompleted();
    const Completed* FindCompleted(const CPackFileMessage& packet, bool relay) const;
    // The done a transfer named in the note of transfers answers to a repeated end passed on by the
    // server: a sender that slept past completedKeepMs still hears it, for as long as the note keeps it.
    QByteArray NotedDone(const CPackFileMessage& end, bool relay) const;

    // Peers.
    // A peer's packet (not the server's) also pins the port its address speaks from.
    FileItemRef PeerItem(const CPackFileMessage& packet, bool fromServer, const QHostAddress& from, uint16_t port);
    bool IsPinnedElsewhere(uint32_t recvId, const QHostAddress& from, uint16_t port) const;
    // The direct (not offline) transfer this peer offered under its send id, or null.
    FileItemRef OfferedItem(uint32_t sendId, int32_t peer) const;
    // An unasked picture's first bytes against the kind its name says, once enough of them (or, when
    // `whole`, all there will be) arrived; false when it failed the transfer for them.
    bool PictureHeadHolds(RecvStep& step, const FileItemRef& item, bool whole);
    // Data was written for the item: an unasked picture's path search starts anew.
    void HeardData(const FileItemRef& item);
    // What runs before every input: the note of transfers opened for the user signed in, and what
    // outlived its time let go of.
    void BeforeInput(RecvStep& step);
    // Ends the unasked pictures under way that fell below their pace (Timing), and lets go of what
    // is kept per peer once its time passed. Run before every input: a sender's own datagrams keep
    // its picture's timer from firing.
    void EndStalledPictures(RecvStep& step);
    // The item stopped: an unasked picture no longer holds its share of the caps.
    void Stopped(const CFileItem& item);
    // An unasked picture's offer: taken into its sender's picture folder at once, or refused (why,
    // empty when nothing refuses it but the room the ledger finds).
    void TakePicture(RecvStep& step, const FileItemRef& item, int64_t now);
    QString PictureRefusal(const CFileItem& item, const QString& target, int64_t now);
    // Whether a new offer of the peer may be listed: within the bounds, or made room for by another
    // peer's newest waiting offer giving way. `why` says why not.
    bool MakeRoom(RecvStep& step, int32_t peer, int64_t nowMs, QString& why);
    // A new offer beyond the bounds: refused, its sender told why, this person's window of the peer
    // told that offers were refused.
    void RefuseForBound(RecvStep& step, const CFileItem& offer, const QString& why, int64_t nowMs);
    // The line that tells the sender (and the person's window) why, a few a period per peer.
    bool TellBoundOnce(int32_t peer, int64_t nowMs);
    // An offer waiting for the person: not taken, not ended, no picture.
    bool IsWaiting(const CFileItem& item) const;
    // When the sender last offered a waiting direct offer; lapsed ones end.
    void HeardOffer(uint32_t recvId, int64_t nowMs);
    void ForgetOffer(uint32_t recvId);
    void EndLapsedOffers(RecvStep& step, int64_t nowMs);
    // Offline files held back by the bounds are listed once there is room.
    void ListWaitingOffline(RecvStep& step, int64_t nowMs);
    void ListOffline(RecvStep& step, const CPackFile& offer);
    // An offer refused (or, `held`, left unanswered for now): logged, but not every one of a sender
    // that offers on and on.
    void LogRefusal(RecvStep& step, int32_t peer, const QString& refusal, int64_t nowMs, bool held = false);
    // Lets go of the refusal counts of peers that stopped offering, logging what they left out.
    void LetGoOfRefusalLogs(RecvStep& step, int64_t nowMs);
    // The offline file under this receive id that was accepted and is still under way, or null.
    FileItemRef AcceptedOfflineItem(uint32_t recvId) const;
    uint32_t NewRecvId();
    bool IsAnnounced(uint32_t recvId, const QHostAddress& from) const;
    void Announce(uint32_t recvId, const QString& ip);

    // The transfer moved on (data written, an entry begun): its watch starts over. Only progress
    // counts: the path stages' packets can go back and forth through the server for good while no
    // path carries a byte.
    void Progressed(uint32_t recvId);
    // Ages the transfer's watch by the time since it was last aged (at most a tick; a whole tick on
    // `tick`); true once it went too long without progress, and then it ended.
    bool Stalled(RecvStep& step, const FileItemRef& item, bool tick);
    // A listed receive other than `self` holds the target (under way, or its body lies beside it).
    bool TargetHeld(const QString& target, uint32_t self) const;
    // The item's target, or when another listed receive holds it the next free "name[n].ext" beside it.
    QString FreeTarget(const CFileItem& item) const;
    // The transfer holds every byte it will get (a folder: as many as it was offered) but no end.
    bool HoldsEverything(const CFileItem& item) const;
    // A tick of a transfer that holds every byte, past the direct path's silence limit.
    void SeekEnd(RecvStep& step, const FileItemRef& item);

    // The note of transfers: opened for the signed-in user (and what the last run left taken up)
    // before any input is handled.
    void OpenJournal(RecvStep& step);
    void TakeLeftovers(RecvStep& step);
    // What the last run left of one transfer, by the state its note was in: false drops the note.
    bool TakeLeftReceive(RecvStep& step, ReceiveJournalEntry& entry, int64_t now);
    bool TakeEndedReceive(RecvStep& step, ReceiveJournalEntry& entry, int64_t now);
    bool TakeUnfinishedReceive(RecvStep& step, ReceiveJournalEntry& entry, int64_t now);
    // The body of a file the last run left whole by its header takes its name; false otherwise.
    bool NameLeftBody(const ReceiveJournalEntry& entry) const;
    // Whether a note's target lies in one of the folders received files go to.
    bool InReceiveFolders(const QString& path) const;
    void TellLeftover(RecvStep& step, ReceiveLeftover left);
    void Note(const CFileItem& item, ReceiveJournalEntry::State state, uint64_t done = 0);
    // The transfer ended without its whole file: its body, if any, is remembered for a resume.
    void NoteLeft(const CFileItem& item);
    void Unnote(const CFileItem& item);
    // A done for the sender through the server (a run started again confirms what its last
    // completed), sent again a few times and answered again to a repeated end for a while.
    void ConfirmThroughServer(RecvStep& step, const ReceiveJournalEntry& entry, uint64_t done);
    // The same for what the last run left: its file (or folder) goes to the disk first, which a
    // kill leaves in memory only; nothing is confirmed when the disk refuses.
    void ConfirmLeftover(RecvStep& step, const ReceiveJournalEntry& entry, uint64_t done);
    // The repeat timer: the dones due go again.
    void RepeatConfirmations(RecvStep& step);

    // Probes.
    void ProbeServer(RecvStep& step);
    void ProbeRendezvous(RecvStep& step);
    void OnProbeReply(RecvStep& step, const QByteArray& bytes, const QHostAddress& from, uint16_t port);

    // Packets.
    void OnOffer(RecvStep& step, const QByteArray& bytes);
    void OnOfflineOffer(RecvStep& step, const QByteArray& bytes);
    void OnSenderCancel(RecvStep& step, const QByteArray& bytes, uint32_t msg);
    void OnSenderAddress(RecvStep& step, const QByteArray& bytes);
    void OnHello(RecvStep& step, const QByteArray& bytes, bool fromServer, const QHostAddress& from, uint16_t port,
                 const QHostAddress& source, uint16_t sourcePort);
    void OnData(RecvStep& step, const QByteArray& bytes, bool fromServer, const QHostAddress& from,
                const QHostAddress& source, uint16_t sourcePort);
    void OnFolderData(RecvStep& step, const FileItemRef& item, CPackFileData& data, bool& progress);
    void OnDataEnd(RecvStep& step, const QByteArray& bytes, bool fromServer, const QHostAddress& from,
                   const QHostAddress& source, uint16_t sourcePort);
    void OnRelayData(RecvStep& step, const QByteArray& bytes);
    void OnRelayEnd(RecvStep& step, const QByteArray& bytes);
    void OnOfflineStart(RecvStep& step, const QByteArray& bytes);
    void OnOfflineData(RecvStep& step, const QByteArray& bytes);
    void OnOfflineEnd(RecvStep& step, const QByteArray& bytes);

    // Thread messages.
    void OnRecvAccept(RecvStep& step, uint32_t recvId);
    void OnRecvReject(RecvStep& step, uint32_t recvId);
    void OnCancelPeer(RecvStep& step, int32_t peerUid);
    void OnOfflineDismiss(RecvStep& step, uint32_t recvId);
    void OnTryPublic(RecvStep& step, uint32_t recvId);
    void OnTryRendezvous(RecvStep& step, uint32_t recvId);
    // Stage 2 (after a server probe) or 3 (after a rendezvous probe): our public address.
    void SendPublicAddress(RecvStep& step, uint32_t recvId, int16_t type, uint32_t stage);
    void OnTryRelay(RecvStep& step, uint32_t recvId);
    // A tick of a transfer whose path is set (to the peer, the server's address or the relay), and
    // of one still looking for it; the relay's turn, for what it may carry.
    void TickOnPath(RecvStep& step, const FileItemRef& item);
    void TickInStage(RecvStep& step, const FileItemRef& item);
    void TryRelay(RecvStep& step, const FileItemRef& item);
    // The once-only fall-back: data requests go to the server's own address.
    void StartServerRelay(RecvStep& step, const FileItemRef& item);
    // A folder's target is made when its data phase starts.
    void MakeTargetFolder(RecvStep& step, const CFileItem& item) const;
    // Sends the data request for what is missing to the peer address, kept, timer running.
    void RequestData(RecvStep& step, const FileItemRef& item, uint64_t offset, bool sendNow);

    TransferContext m_context;
    Timing m_timing;
    uint16_t m_ownPort = 0;
    QHostAddress m_rendezvousHost;
    uint16_t m_rendezvousPort = 1199;
    std::function<int64_t()> m_clockMs;
    std::function<int64_t()> m_wallMs;

    RecvItemIndex m_items;
    TransferIds m_recvIds;
    QString m_publicIp;
    uint32_t m_publicPort = 0;
    // The host (and port) of the last probe: only its reply is taken.
    QHostAddress m_probedHost;
    uint16_t m_probedPort = 0;
    // Addresses the server announced for each transfer's sender.
    std::map<uint32_t, QList<QHostAddress>> m_announced;
    // The port each of a sender's addresses first spoke from (IPv4 -> port).
    std::map<uint32_t, std::map<quint32, uint16_t>> m_pinned;
    std::set<uint32_t> m_started;
    std::vector<Completed> m_completed;
    // Unasked pictures under way that started their path search over once without data since, and
    // those whose first bytes passed.
    std::set<uint32_t> m_searchedOnce;
    std::set<uint32_t> m_checkedHeads;
    // The unasked pictures under way: what they hold and their pace.
    PictureLedger m_ledger;
    // What watches an accepted transfer's sender: ticks since it was last heard of, and while it
    // holds every byte, the back-off of its requests for the end.
    struct SenderWatch {
        int64_t silentMs = 0;
        int64_t agedAtMs = 0;
        bool seeking = false;
        int seekWait = 0;
        int seekGap = 0;
    };
    std::unordered_map<uint32_t, SenderWatch> m_watch;
    ReceiveJournal m_journal;
    // The user whose note is open (0: none).
    int32_t m_journalUid = 0;
    // Dones through the server still to be repeated: the bytes, when next, the gap after, how many left.
    struct Repeat {
        QByteArray bytes;
        int64_t dueMs = 0;
        int64_t gapMs = 0;
        int left = 0;
    };
    std::vector<Repeat> m_repeats;
    // The refusals of each peer logged in the current period, and those left out since the last line.
    struct RefusalsLogged {
        bool started = false;
        int64_t periodStartMs = 0;
        int lines = 0;
        int unlogged = 0;
        // The sender and the person were told of a bound this period.
        bool told = false;
    };
    std::unordered_map<int32_t, RefusalsLogged> m_refusalsLogged;
    // The peer's refusal period, a new one begun when the last is over.
    RefusalsLogged& RefusalPeriodOf(int32_t peer, int64_t nowMs);
    // (period start, peer) of every period begun, oldest first.
    std::deque<std::pair<int64_t, int32_t>> m_refusalPeriods;
    // Waiting direct offers by when their sender last offered them, and the other way round.
    std::set<std::pair<int64_t, uint32_t>> m_offerHeard;
    std::unordered_map<uint32_t, int64_t> m_offerHeardAt;
    // Offline files held back by the bounds, oldest first, and their offline ids.
    std::deque<std::pair<int32_t, QByteArray>> m_offlineWaiting;
    std::set<uint32_t> m_offlineWaitingIds;
    // A transfer left the list since the held-back offline files were last looked at.
    bool m_listShrank = false;
};
