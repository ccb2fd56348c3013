#pragma once

// The file-receive thread: one UDP socket of its own, bound from the client port base + 4 and
// published in the port registry so the session socket can relay the server's transfer packets
// to it, and the receiving side's transfers (FileRecvCore), driven by that socket, by one timer per
// transfer and by the chat windows' thread messages. The windows' calls (FindItem, the name and
// size, the save path, the peer rule) run on their own thread under the same lock as the thread's
// work on the transfers.

#include "core/worker_thread.h"
#include "transfer/file_recv_core.h"
#include "transfer/file_transfer_threads.h"
#include "transfer/peer_datagram_queue.h"
#include "transfer/transfer_context.h"
#include "transport/qn_socket.h"

#include <QHostAddress>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

class QThread;

// The thread's socket; it adds nothing to the worker socket.
class CClientFileRecvSocket : public CQNSocket {
    Q_OBJECT
public:
    using CQNSocket::CQNSocket;
};

class CClientFileRecvThread : public FileRecvThreadLink {
public:
    // The core's timing, with the length of its tick.
    using Timing = FileRecvCore::Timing;

    explicit CClientFileRecvThread(TransferContext context);
    ~CClientFileRecvThread() override;
    CClientFileRecvThread(const CClientFileRecvThread&) = delete;
    CClientFileRecvThread& operator=(const CClientFileRecvThread&) = delete;

    // Before Start.
    void SetTiming(const Timing& timing);
    // Starts the thread, which binds its socket there and then registers its port and ready flag;
    // returns without waiting for the bind. False when it already runs.
    bool Start();
    // WM_THREAD_STOP, waiting at most 5 s (then logged and abandoned). True when it ended.
    bool Stop();
    // The bound port, once bound (waited for here); 0 while not running or when none was free.
    uint16_t Port() const { return m_port.Get(); }

    FileItemRef FindItem(uint32_t recvId) const override;
    QString GetItemName(uint32_t recvId) const override;
    uint64_t GetItemSize(uint32_t recvId) const override;
    int SetItemSavePath(uint32_t recvId, const QString& path, bool replace = false) override;
    bool PostThreadMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam = 0) override;

    // For the session socket's peer rule: a datagram from this peer at this address belongs to
    // a transfer under way.
    bool AdmitsPeer(int32_t peerUid, const QHostAddress& from, uint16_t port) const;
    // Queues a peer's datagram that the session socket took, to be judged as from that peer.
    bool TakePeerDatagram(const Datagram& d);
    // Runs the job on the thread between two of its inputs (a test holds the thread with a job that
    // waits, as a stopped process is held: its socket keeps what arrives, its timers wait).
    bool RunOnThread(std::function<void()> job);

private:
    struct Shared;
    class Worker;

    TransferContext m_context;
    Timing m_timing;
    std::shared_ptr<Shared> m_shared;
    QThread* m_thread = nullptr;
    Worker* m_worker = nullptr;
    BoundPort m_port;
    PeerDatagramQueue m_peerQueue;
};

// The session socket's peer rule with the receiving side's peers added: a sender's data or end
// that reached the session socket is handed to the running thread while it admits that sender at
// that address; anything else is left to the previous rule. True when the thread took it.
std::function<bool(const Datagram&)> RecvThreadPeerRule(std::function<CClientFileRecvThread*()> thread,
                                                        std::function<bool(const Datagram&)> previous);
