#pragma once

// The messaging server's side of direct file transfers, on top of a FakeMessagingServer: it
// introduces the two sides of a transfer and can carry the data itself.
//
// - Offers and their answers (25, 27, 29, 31, 33, 35, 43, 53) reach the other user's session as
//   the next even type, with the announced addresses passed on (or replaced, see
//   announceUnreachable); an abort (78) reaches the receiver unchanged.
// - Transfer packets sent to the server's own address (39 to 42, "through the server") go on
//   unchanged to the session of the user they name as receiver.
// - The relay family: 45 -> 47, 46 -> 48, 49 -> 51, 50 -> 52.
// - The offline store: an offer (64) is taken in with requests (66) from offset 0 to the
//   uploading thread, which is told 69 when the file is whole, or 65 when it is too large; the
//   receiver's receive thread later gets the stored file offered (71), takes it with 74 and
//   downloads it with 66 requests; its 69 is passed on to the uploader.
// - Probes (100) are answered with the address and port the datagram came from.
//
// A user's session is where the server reaches it; the session passes transfer packets on to
// its threads. Packets that name a sender are taken only from a host where that user is signed
// in. The handlers run on the messaging fake's thread; one lock guards the state.

#include "support/udp_service.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>

class CPackFileData;

namespace testsupport {

class FakeMessagingServer;
struct ReceivedDatagram;

class FakeTransferServer {
public:
    // Where a signed-in user's session socket is; nothing when the user is not signed in.
    using SessionLookup = std::function<std::optional<UdpEndpoint>(uint32_t uid)>;
    using Log = std::function<void(const QString&)>;

    FakeTransferServer(FakeMessagingServer& server, SessionLookup sessions, Log log = {});
    ~FakeTransferServer();
    FakeTransferServer(const FakeTransferServer&) = delete;
    FakeTransferServer& operator=(const FakeTransferServer&) = delete;

    // Puts the handlers of every transfer type on the server (replacing what was there).
    void serve();

    // Addresses announced in 34, 36, 44 and 54 (the given types only, when named) are replaced by
    // unreachable(), a port on 127.0.0.1 that swallows everything, so the direct path fails and
    // the receiver falls back on its next stage.
    void announceUnreachable(bool on = true, std::set<int16_t> types = {34, 36, 44, 54});
    UdpEndpoint unreachable() const;
    // Datagrams that reached unreachable().
    int swallowed() const { return m_swallowed.load(); }
    // A general rewrite of announced addresses (type delivered, user announcing, address):
    // for example to put a LossProxy between the peers. Applies after announceUnreachable.
    void mapAnnounced(std::function<UdpEndpoint(int16_t type, uint32_t uid, const UdpEndpoint&)> map);

    // Off: packets sent to the server's own address (39 to 42) are dropped, so a receiver that
    // switched to sending through the server finds no path there either and moves on.
    void carryThroughServer(bool on);
    // Down: no packet of a direct transfer is passed on at all (offers, answers, addresses, what
    // goes through the server's address, the relay); the rest of the server goes on.
    void setDown(bool down);
    // Down from now for that long, by the server's own clock (a test's thread may be late to say
    // it is up again).
    void setDownFor(int ms);
    // Sees each transfer packet the server is about to pass on (its type as it came in); false
    // drops it. Runs on the server's thread: a test's faults at a moment of the transfer, whichever
    // way the transfer went.
    void watchRouted(std::function<bool(int16_t type)> watch);

    // The transfer threads' own sockets of a user. Learnt from their datagrams to the server; set
    // here when a test wants the offline offer (71) delivered before the receiver said anything.
    void setThreadEndpoints(uint32_t uid, std::optional<UdpEndpoint> sendThread, std::optional<UdpEndpoint> recvThread);

    // The offline store. Offers larger than the limit are refused (65).
    void setOfflineLimit(uint64_t bytes);
    // Bytes per offline chunk sent to a downloading receiver.
    void setOfflineChunk(uint32_t bytes);
    struct StoredFile {
        uint32_t id = 0; // the offline id
        uint32_t uploader = 0;
        uint32_t receiver = 0;
        QString name;
        uint64_t size = 0; // as offered
        QByteArray data;   // as stored so far
        bool complete = false;
        bool downloaded = false;
    };
    QList<StoredFile> storedFiles() const;
    // Offers the stored, whole files of that user (71) to its receive thread again.
    void offerStoredFiles(uint32_t uid);

    // Packets delivered by type (as sent, e.g. 26 or 48), and probes answered.
    int delivered(int16_t type) const;
    bool waitForDelivered(int16_t type, int count = 1, int timeoutMs = 5000) const;

private:
    struct Download {
        uint32_t offlineId = 0;
        uint32_t recvId = 0;
        UdpEndpoint receiver;
    };

    QList<QByteArray> OnRouted(const ReceivedDatagram& d);
    QList<QByteArray> OnProbe(const ReceivedDatagram& d);
    QList<QByteArray> OnOfflineOffer(const ReceivedDatagram& d);
    QList<QByteArray> OnOfflineData(const ReceivedDatagram& d);
    QList<QByteArray> OnOfflineCancel(const ReceivedDatagram& d);
    QList<QByteArray> OnOfflineStatus(const ReceivedDatagram& d);
    QList<QByteArray> OnOfflineAccept(const ReceivedDatagram& d);
    QList<QByteArray> OnOfflineRequest(const ReceivedDatagram& d);
    QList<QByteArray> OnOfflineDone(const ReceivedDatagram& d);

    // The user's session when it is signed in and the datagram comes from the same host.
    std::optional<UdpEndpoint> SignedIn(uint32_t uid, const ReceivedDatagram& d) const;
    // Sends to the user's session; false (logged) when it is not signed in.
    bool ToSession(uint32_t uid, const QByteArray& bytes, int16_t type);
    void Send(const UdpEndpoint& to, const QByteArray& bytes, int16_t type);
    // With m_mutex held (never call m_sessions then: it may take the demo's lock): notes a thread's socket unless the
    // datagram came through the session. The session is the user's, looked up before the lock was taken.
    void LearnLocked(uint32_t uid, bool recvThread, const ReceivedDatagram& d,
                     const std::optional<UdpEndpoint>& session);
    // With m_mutex held: the 71 offers of stored files waiting for that user's receive thread.
    void OfferLocked(uint32_t uid, bool again);
    UdpEndpoint Announced(int16_t type, uint32_t uid, const UdpEndpoint& as) const;
    // The chunk (67) at the offset, or the end (68) past the stored bytes.
    std::pair<int16_t, QByteArray> OfflineChunk(const StoredFile& file, uint32_t downloadId, const Download& download,
                                                uint64_t offset) const;
    void Note(const QString& line) const;

    FakeMessagingServer& m_server;
    SessionLookup m_sessions;
    Log m_log;
    uint16_t m_blackHolePort = 0;
    std::atomic<int> m_swallowed{0};

    mutable std::mutex m_mutex;
    bool m_unreachable = false;
    bool m_carryThroughServer = true;
    bool m_down = false;
    std::chrono::steady_clock::time_point m_downUntil;
    std::function<bool(int16_t)> m_watchRouted;
    std::set<int16_t> m_unreachableTypes;
    std::function<UdpEndpoint(int16_t, uint32_t, const UdpEndpoint&)> m_map;
    QHash<uint32_t, UdpEndpoint> m_sendThreads;
    QHash<uint32_t, UdpEndpoint> m_recvThreads;
    uint64_t m_offlineLimit = 100ull * 1024 * 1024;
    uint32_t m_offlineChunk = 8192;
    // Uploads by (uploader, its send id); the stored file they fill.
    struct Upload {
        uint32_t offlineId = 0;
        uint32_t sendId = 0;
        uint32_t peer = 0;
        UdpEndpoint thread;
        uint32_t flags = 0;
        uint64_t created = 0;
        uint64_t modified = 0;
    };
    std::map<std::pair<uint32_t, uint32_t>, Upload> m_uploads;
    std::map<uint32_t, StoredFile> m_files;
    std::set<uint32_t> m_offered;             // files whose 71 went out
    std::map<uint32_t, Download> m_downloads; // by the send id given to the receiver
    uint32_t m_nextOfflineId = 0x300;
    uint32_t m_nextDownloadId = 0x7100;
    mutable std::mutex m_countMutex;
    std::map<int16_t, int> m_delivered;
    // Last: its thread stops before the members its handlers use are gone.
    UdpService m_blackHole{QStringLiteral("transfer-black-hole")};
};

} // namespace testsupport
