#pragma once

// The sending side of direct file transfer without sockets or threads: the outgoing transfers,
// the client's public address as probes taught it, and the protocol's reactions. Each step takes
// one received datagram (with where it came from), one thread message or one timer tick, and
// gives back the datagrams to send with their destinations and the timers to set or stop. The
// thread (CClientFileSendThread) does the I/O; tests drive this class directly.
//
// Who may talk: the server (its address and port, or the session socket's loopback relay) for
// every type; a peer only with the peer types of a transfer under way, from its id to ours, from
// an address the server announced for it, at the port it first spoke from there (address
// translation picks the port; the server's next announcement frees it again); a probe reply only
// from the host just probed. Everything else is dropped without an answer.
//
// What a peer's address gets: an address named in an acceptance may be anyone's, and a forged
// source can ask in its name. An address may be sent kHeardMultiple times the bytes heard from it,
// and kProofMultiple times the length of each chunk it acknowledged: it asked for the offset right
// after a chunk sent only to it, whose length was shortened by a draw it could not know. Each pool
// holds at most kMaxCredit. A request for an offset that is neither the start nor the end of a
// chunk sent lately (nor where an earlier receive resumes) is a guess at an acknowledgement: it
// spends what the address had, so a guesser who never sees an answer gets little more than
// kHeardMultiple times what it sends: 3.3 times with the best blind plan the amplification bench
// finds (bench/transfer_amplification_bench.cpp).

#include "transfer/file_item.h"
#include "transfer/transfer_context.h"
#include "transfer/transfer_ids.h"

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

class CPackFileMessage;
class CPackFileData;

// Thread messages of the sending side beyond those the chat window posts.
inline constexpr uint32_t WM_FILESEND_PUBLIC_ADDRESS = 1735;
inline constexpr uint32_t WM_FILESEND_RENDEZVOUS_ADDRESS = 1736;
inline constexpr uint32_t WM_FILESEND_OFFLINE_OFFER = 1738;
inline constexpr uint32_t WM_FILESEND_ABORT = 1740;

// The entries of a folder to send, in the order the file system lists them, each folder followed
// by its own entries. Only plain files that open for reading and folders become entries: links
// (to files or folders), pipes, sockets and devices are left out, and so are names a peer could
// not take as one name (a backslash in them). root is the sent folder; folder the one scanned.
void ScanFolderEntries(ChilrenFileItemArray& entries, const QString& folder, const QString& root);

class FileSendCore {
public:
    static constexpr uint64_t kHeardMultiple = 3;
    static constexpr uint64_t kProofMultiple = 2;
    static constexpr uint64_t kMaxCredit = 4 * 32768;
    // Below this much earned credit the chunks to an address are shortened by a draw (also one
    // that the file's end cuts short), so that it can earn more; above it they go whole.
    static constexpr uint64_t kDrawBelow = kMaxCredit / 2;
    // The draw shortens a chunk of n bytes by 0 to n / kDrawShare bytes.
    static constexpr uint32_t kDrawShare = 8;

    struct Timing {
        int resendMs = 3000;
        // A kept hello is resent to the peer until the item's tries pass this.
        int maxHelloResends = 3;
        // A kept end of the transfer is resent this often to the peer's address while no done comes
        // back; each resend there is paid from what that address earned.
        int endResends = 5;
        // After those, the end goes to the server's address instead (the server passes it on to
        // the receiver by its id), after gaps of endBackoffTicks timer ticks doubling each time
        // up to endBackoffMaxTicks: a path that died with the end must not leave the receiver
        // without it when the server can still reach it.
        int endBackoffTicks = 2;
        int endBackoffMaxTicks = 20;
        // Once the receiver accepted, a send that hears nothing of it (nor of the server on its
        // behalf) for this many timer ticks ends as not completed: a receiver that vanished must
        // not leave the send under way for good. Ticks count only while the program runs, so a
        // machine that slept does not end a transfer the moment it wakes.
        int receiverSilentTicks = 100;
        // And once the end went out it waits at most this many ticks for the done, however often
        // the end is asked for again: longer than a receiver asks for it (four minutes), shorter
        // than for good (a request forged in the receiver's name must not keep it waiting).
        int endWaitTicks = 120;
        // How long a send that ended so still takes its receiver's confirmation, which the server
        // passes on (a receiver started again confirms what its last run completed).
        uint32_t unconfirmedKeepMs = 3600000;
        // An offer the receiver acknowledged goes again every so many ticks until someone answers
        // it: a receiver started again since knows nothing of it.
        int offerAgainTicks = 20;
    };

    struct Outgoing {
        QByteArray bytes;
        bool toServer = false;
        QHostAddress host; // when not to the server
        uint16_t port = 0;
    };
    // Start (ms > 0) or stop (ms 0) the resend timer of the item with that send id.
    struct TimerOp {
        uint32_t sendId = 0;
        int ms = 0;
    };
    struct Report {
        FileItemRef item;
        uint32_t msg = 0;
        uintptr_t code = 0;
        // Its window was gone: the session window was told instead.
        bool toSession = false;
    };
    struct Output {
        std::vector<Outgoing> sent;
        std::vector<TimerOp> timers;
        std::vector<Report> reports;
    };

    explicit FileSendCore(TransferContext context);

    void SetTiming(const Timing& timing) { m_timing = timing; }
    // Send ids count from here (tests whose bytes name fixed ids); else each is drawn on its own.
    void SetNextSendId(uint32_t id) { m_sendIds.CountFrom(id); }
    const Timing& GetTiming() const { return m_timing; }
    // The socket's port: what the address packets and a first public port carry.
    void SetBoundPort(uint16_t port) { m_boundPort = port; }
    // The millisecond clock of the chunk-size control.
    void SetTickSource(std::function<uint32_t()> tick) { m_tick = std::move(tick); }
    // Looks a host text up (the rendezvous host may be a name); literal addresses by default.
    void SetResolver(std::function<QHostAddress(const QString&)> resolve) { m_resolve = std::move(resolve); }
    // How much shorter a chunk to a peer is made: a draw from 0 to bound.
    void SetChunkTrim(std::function<uint32_t(uint32_t bound)> trim) { m_trim = std::move(trim); }
    // Reports also go to the item's window (tests leave it off and read Output::reports).
    void SetPostReports(bool post) { m_postReports = post; }

    // --- calls from the chat window's thread (locked) ---
    // created and modified are FILETIMEs.
    uint32_t AddItem(const QString& path, const QString& name, uint64_t size, int32_t peerUid, uint64_t created,
                     uint64_t modified, QObject* owner, uint32_t image, uint32_t offline);
    uint32_t AddFolderItem(const QString& path, const QString& name, uint64_t totalSize, int32_t peerUid,
                           QObject* owner);
    FileItemRef FindItem(uint32_t sendId) const;
    // Whether a datagram from that user and address belongs to the transfer it names: one of ours
    // under way, with that user as its peer, from an address the server announced for it.
    bool AdmitsPeer(uint32_t sendId, int32_t fromUid, const QHostAddress& from, uint16_t port) const;

    // --- steps on the thread ---
    // sessionRelay: the datagram came from the session socket's loopback relay.
    Output OnDatagram(const QByteArray& datagram, const QHostAddress& from, uint16_t fromPort, bool sessionRelay);
    Output OnThreadMessage(uint32_t msg, uintptr_t wParam);
    Output OnTimer(uint32_t sendId);

    const QString& PublicIp() const { return m_publicIp; }
    uint32_t PublicPort() const { return m_publicPort; }

    // How much the core keeps of each kind, for the checks that it stays bounded and goes.
    struct Kept {
        size_t items = 0;
        size_t states = 0;
        size_t unconfirmed = 0;
    };
    Kept KeptCounts() const;

private:
    enum class Origin { Server, Peer };
    // What one address of a transfer's peer may still be sent, and the proofs it may give.
    struct PeerBudget {
        uint64_t heardCredit = 0; // from what it sent
        uint64_t proofCredit = 0; // from what it acknowledged
        // The chunks sent to it whose ends only a receiver knows: the offset after one proves it.
        struct Sent {
            uint64_t end = 0;
            uint32_t length = 0;
        };
        std::vector<Sent> pending;
        // It was sent the beginning of the current file or entry: where its body already ends may
        // be asked next (a resumed receive).
        bool sentBeginning = false;
    };
    enum class Verdict { Proof, Known, Guess };
    // What the core keeps beside an item.
    struct ItemState {
        bool recvIdKnown = false;
        bool started = false;
        // The kept packet is the end of the transfer.
        bool endKept = false;
        int endTries = 0;
        // Timer ticks until the end goes out again through the server, and the gap after that.
        int endWait = 0;
        int endGap = 0;
        // The end was sent (the receiver asked past the last byte or entry), and the ticks since.
        bool endSent = false;
        int endTicks = 0;
        // The receiver accepted: the timer watches its silence, counted in ticks since it was
        // last heard.
        bool watching = false;
        int silentTicks = 0;
        // Inputs that move nothing on age the silence by the time between them, up to a tick each:
        // coming faster than the timer they would otherwise keep it from ever firing.
        uint32_t silentAgedAt = 0;
        uint32_t silentCarryMs = 0;
        // The current folder entry was answered in full: a request at offset 0 moves on.
        bool entryFinished = false;
        // Addresses the server announced for the peer (dotted IPv4).
        std::vector<quint32> announced;
        // Per peer address (IPv4 << 16 | port): what it was sent and showed.
        std::map<uint64_t, PeerBudget> budgets;
        // The port each announced address first spoke from.
        std::map<quint32, uint16_t> pinned;
        // Starts and ends of the chunks sent lately, to any address: what a receiver may ask again.
        std::vector<uint64_t> recent;
        // The receiver already named where its body of the current file or entry ends.
        bool resumed = false;
        // The item was offered to the server as an offline file: only then do the server's
        // offline packets act on it.
        bool offlineOffered = false;
        // The size offered (an empty file's item takes the size 1 once its empty chunk went).
        uint64_t offered = 0;
        // How long the end has waited for its done, in the program's running time: aged at each
        // input and tick by the time since the last, at most a tick each (a stopped or sleeping
        // program's pause counts one tick), so that neither requests coming faster than the timer
        // nor a long pause end it wrongly.
        uint32_t endAgedMs = 0;
        uint32_t endAgedAt = 0;
        // The receiver acknowledged the offer and nobody answered it yet: the offer goes again now
        // and then, since a receiver started again since knows nothing of it.
        bool offerAcked = false;
        int offerAgainWait = 0;
    };

    // A send that ended without its receiver's confirmation: a confirmation the server passes on
    // later still reaches its window.
    struct Unconfirmed {
        FileItemRef item;
        uint32_t sendId = 0;
        int32_t peerUid = 0;
        // Where the peer last spoke from: its own done may come from there.
        quint32 peerIp = 0;
        uint16_t peerPort = 0;
        uint32_t atTick = 0;
        // The bytes offered: a file's done must name them all.
        uint64_t offered = 0;
    };

    FileItemRef Find(uint32_t sendId) const;
    // The packet read, addressed to us, and the item it names; null otherwise. ItemOf: a packet of
    // the item's peer, sent directly or passed on by the server.
    // Either way the item heard from its receiver (Touch).
    template <class Packet> FileItemRef ItemOf(Packet& packet, const uint8_t* data, uint32_t length, bool heard = true);
    // StoredItemOf: a packet of the server's own about a file it stores, which names no peer.
    template <class Packet> FileItemRef StoredItemOf(Packet& packet, const uint8_t* data, uint32_t length) const;
    // OfflineItemOf: the server's packet about an item we offered it as an offline file, naming
    // that item's peer.
    template <class Packet> FileItemRef OfflineItemOf(Packet& packet, const uint8_t* data, uint32_t length);
    bool OfflineOffered(uint32_t sendId) const;
    // Gives the new item its send id and lists it.
    uint32_t List(const FileItemRef& item);
    ItemState& StateOf(uint32_t sendId);
    void Remove(uint32_t sendId, Output& out);
    void Announce(uint32_t sendId, const QString& ip);
    void Unpin(uint32_t sendId);
    bool IsServer(const QHostAddress& from, uint16_t port) const;

    void FillCommon(CPackFileMessage& packet, uint16_t type, const CFileItem& item) const;
    void SendToServer(QByteArray bytes, Output& out) const;
    void SendToPeer(const CFileItem& item, QByteArray bytes, Output& out) const;
    void SendTo(const QString& ip, uint32_t port, QByteArray bytes, Output& out) const;
    void Keep(CFileItem& item, const QByteArray& bytes, Output& out, bool toTimer = true);
    void DropKept(CFileItem& item, Output& out);
    void Report(Output& out, const FileItemRef& item, uint32_t msg, uintptr_t code);
    void Started(Output& out, const FileItemRef& item);
    void Finish(Output& out, const FileItemRef& item);
    // The receiver's done: the send is finished when it confirms the whole transfer.
    void OnDone(const FileItemRef& item, uint64_t offset, Output& out);
    // Sends that ended unconfirmed longer ago than a confirmation is taken are forgotten.
    void LetGoOfUnconfirmed();
    // A done for a send that ended unconfirmed, passed on by the server, or (from) from where the
    // peer last spoke.
    void ConfirmLate(const uint8_t* data, uint32_t length, Output& out, const QHostAddress* from = nullptr,
                     uint16_t port = 0);
    // Nothing heard of the receiver for too long: the send ends as not completed.
    void GiveUp(Output& out, const FileItemRef& item);
    // The send stops and its window hears it did not complete; keepForLateDone: a done that still
    // comes within the hour turns it to sent.
    void EndNotCompleted(Output& out, const FileItemRef& item, bool keepForLateDone);
    // The receiver accepted: from now on its silence is watched by the item's timer.
    void Watch(CFileItem& item, Output& out);
    void Touch(uint32_t sendId);
    // True when the receiver's silence, aged by an input that moved nothing, ended the send.
    bool SilenceOver(const FileItemRef& item, Output& out);
    // The end was sent at that request's offset: kept for resending.
    void EndSent(CFileItem& item, const QByteArray& end, uint64_t offset, Output& out);
    // A timer tick of an item whose end waits for its done.
    void ResendEnd(CFileItem& item, ItemState& state, Output& out);
    // Ages the end's wait (see ItemState) at an input or, `tick`, a tick of the timer; true once it
    // waited longer than it may.
    bool EndWaitOver(ItemState& state, bool tick);
    // The source cannot be read to the size offered: the send ends as not completed and the
    // receiver is told to stop (a cancel) rather than to name what it has.
    void SourceFailed(Output& out, const FileItemRef& item, const QString& reason);
    // How many bytes may be read at the offset of the current file or entry, which the scan or the
    // offer sized: what lies beyond (a file grown since) is not sent.
    uint64_t RoomInSource(const CFileItem& item, uint64_t offset) const;
    // What a folder's done names: its last entry's bytes when that is a file.
    static uint64_t LastEntryBytes(const CFileItem& item);
    // A resend to the item's peer is paid from what its address earned; false when it has not
    // earned enough (the server's address pays nothing).
    bool PayResend(const CFileItem& item, int bytes);
    void SetPeer(CFileItem& item, Origin origin, const QHostAddress& from, uint16_t port);

    void OnSendOffer(const FileItemRef& item, uint16_t type, Output& out);
    void OnOfferAck(const uint8_t* data, uint32_t length, Output& out);
    void OnReject(const uint8_t* data, uint32_t length, Output& out);
    void OnAccept(const uint8_t* data, uint32_t length, Output& out);
    void OnHelloAck(const FileItemRef& item, const QHostAddress& from, uint16_t port, Origin origin, Output& out);
    void OnDataRequest(const FileItemRef& item, CPackFileData& request, Origin origin, const QHostAddress& from,
                       uint16_t port, uint32_t requestBytes, Output& out);
    void AnswerRequest(const FileItemRef& item, CPackFileData& request, Origin origin, const QHostAddress& from,
                       uint16_t port, uint32_t requestBytes, Output& out);
    void AnswerFolderRequest(const FileItemRef& item, uint64_t offset, PeerBudget* budget, Output& out);
    // A peer's datagram was admitted: its address's port is pinned and its bytes heard.
    void Heard(uint32_t sendId, const QHostAddress& from, uint16_t port, uint32_t bytes);
    PeerBudget* BudgetOf(uint32_t sendId, const QHostAddress& from, uint16_t port);
    // The request's offset against what was sent: an acknowledgement earns credit, a guess spends it.
    Verdict Judge(PeerBudget& budget, const CFileItem& item, uint64_t offset, uint32_t requestBytes);
    // How many data bytes an answer with a header of that size may carry to the address (-1 when not
    // even the header may go); the chunk size when the answer goes to the server.
    int AnswerRoom(const PeerBudget* budget, const CFileItem& item, int headerBytes) const;
    // How many of the read bytes go to the address, and whether a draw shortened them.
    int Shorten(const PeerBudget* budget, int read, bool& drawn);
    // An answer of `bytes` went to the address: `sent` data bytes at that offset (drawn: its end
    // proves receipt).
    void Spent(uint32_t sendId, PeerBudget* budget, uint64_t offset, int sent, bool drawn, int bytes);
    void Remember(uint32_t sendId, uint64_t offset);
    void OnAddressIn(const uint8_t* data, uint32_t length, bool rendezvous, Output& out);
    void OnRelayRequest(const uint8_t* data, uint32_t length, Output& out);
    void OnOfflineRequest(const uint8_t* data, uint32_t length, Output& out);
    void OnOfflineRefused(const uint8_t* data, uint32_t length, Output& out);
    void OnProbeReply(const uint8_t* data, uint32_t length);
    // Reads a chunk at the offset and answers with data of the given type or the end type.
    void AnswerChunk(const FileItemRef& item, uint64_t offset, uint16_t dataType, uint16_t endType, bool toServer,
                     Output& out);
    void KnowOwnAddress();
    void SendAddress(const FileItemRef& item, Output& out);
    void SendServerProbe(Output& out);
    void SendRendezvousProbe(Output& out);

    TransferContext m_context;
    Timing m_timing;
    uint16_t m_boundPort = 0;
    std::function<uint32_t()> m_tick;
    std::function<QHostAddress(const QString&)> m_resolve;
    bool m_postReports = true;
    std::function<uint32_t(uint32_t)> m_trim;

    // The list and the admission data: the chat window and the session reach them from their
    // threads while this thread walks them.
    mutable std::mutex m_lock;
    CFileItemArray m_items;
    std::map<uint32_t, ItemState> m_states;
    TransferIds m_sendIds;

    // Sends that ended unconfirmed, oldest first.
    std::vector<Unconfirmed> m_unconfirmed;

    QString m_publicIp;
    uint32_t m_publicPort = 0;
    // The host a probe went to last: only its reply counts.
    QHostAddress m_probedHost;
    uint16_t m_probedPort = 0;
};
