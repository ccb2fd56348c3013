#pragma once

// The file-send thread: the sending side of every direct transfer of this client. It owns a UDP
// socket bound from the client port base + 3 upward (published in the port registry so that the
// session relays the server's packets to it), the resend timers, and a FileSendCore that holds
// the transfers and decides every reaction. Chat windows add transfers by direct calls and drive
// them with thread messages; reports go to the window that owns each transfer.

#include "core/worker_thread.h"
#include "transfer/file_send_core.h"
#include "transfer/file_transfer_threads.h"
#include "transfer/peer_datagram_queue.h"
#include "transfer/transfer_context.h"
#include "transport/qn_socket.h"

#include <QHostAddress>
#include <atomic>
#include <memory>

class QThread;
class FileSendWorker;
namespace platform {
class Event;
}

// The thread's socket: a worker socket that tells the thread about waiting datagrams.
class CClientFileSendSocket : public CQNSocket {
public:
    using CQNSocket::CQNSocket;
};

class CClientFileSendThread : public FileSendThreadLink {
public:
    using Timing = FileSendCore::Timing;

    explicit CClientFileSendThread(TransferContext context);
    ~CClientFileSendThread() override;
    CClientFileSendThread(const CClientFileSendThread&) = delete;
    CClientFileSendThread& operator=(const CClientFileSendThread&) = delete;

    // Before Start.
    void SetTiming(const Timing& t);
    // Starts the thread, which binds the socket there from the client port base + 3 upward and
    // then publishes its port and the ready flag in the registry; returns without waiting for the
    // bind. False when the thread already runs.
    bool Start();
    // WM_THREAD_STOP, then a bounded wait (a thread that does not end is logged and abandoned).
    bool Stop();
    // The bound port, once bound (waited for here); 0 while not running or when none was free.
    uint16_t Port() const { return m_port.Get(); }

    // A file to offer; created and modified are FILETIMEs. The chat window passes image 0 and
    // offline 0. The new send id.
    uint32_t AddItem(const QString& path, const QString& name, uint64_t size, int32_t peerUid, uint64_t created,
                     uint64_t modified, QObject* owner, uint32_t image, uint32_t offline);
    // A file the server keeps for an offline peer (offered with WM_FILESEND_OFFLINE_OFFER).
    uint32_t AddOfflineItem(const QString& path, const QString& name, uint64_t size, int32_t peerUid, uint64_t created,
                            uint64_t modified, QObject* owner);
    // The entries of the folder as a send would carry them (plain files and folders only).
    static void ScanFolder(CFileItem& item, const QString& folder, const QString& root);

    // FileSendThreadLink
    uint32_t AddFileItem(const QString& path, const QString& name, uint64_t size, int32_t peerUid,
                         const QDateTime& created, const QDateTime& modified, QObject* owner) override;
    uint32_t AddFolderItem(const QString& path, const QString& name, uint64_t totalSize, int32_t peerUid,
                           QObject* owner) override;
    FileItemRef FindItem(uint32_t sendId) const override;
    bool PostThreadMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam = 0) override;

    // For the session's peer rule: whether a datagram from that user and address belongs to the
    // transfer it names, one of ours under way with that user as its peer.
    bool AdmitsPeer(uint32_t sendId, int32_t fromUid, const QHostAddress& from, uint16_t port) const;
    // Queues a peer's datagram that the session socket took, to be judged as from that peer.
    bool TakePeerDatagram(const Datagram& d);

    // The sender-side core (tests read the public address from it).
    FileSendCore& Core() { return *m_core; }

private:
    TransferContext m_context;
    std::shared_ptr<FileSendCore> m_core;
    std::unique_ptr<platform::Event> m_quitEvent;
    QThread* m_thread = nullptr;
    FileSendWorker* m_worker = nullptr;
    BoundPort m_port;
    PeerDatagramQueue m_peerQueue;
};

// The session's part of admitting the sending side's peers: a chunk request or a done from the
// peer of the thread's transfer it names, under way, from an address the server announced for it.
bool SendSideAdmits(const CClientFileSendThread& thread, const Datagram& d);

// FILETIME (100 ns since 1601-01-01 UTC) of a time; 0 for an invalid one.
uint64_t FileTimeOf(const QDateTime& time);
