/*
 * Runs a FileRecvCore on a worker thread of its own, with a UDP socket and a table of timers.
 * Datagrams, posted messages and timer ticks go into the core under the shared lock; the RecvStep
 * that comes back is carried out once the lock is released, sending its datagrams and starting or
 * stopping its timers. The owner's queries read the same core under that lock from their own
 * thread. Start must come first: until then queries give empty answers and posts are refused. The
 * rule at the end hands over file packets that a peer sent to another socket.
 */
#include "transfer/file_recv_thread.h"

#include "core/app_messages.h"
#include "core/log_file.h"
#include "core/worker_thread.h"
#include "platform/event.h"
#include "platform/timers.h"
#include "protocol/pack_file.h"
#include "protocol/pack_types.h"
#include "transfer/file_recv_core.h"
#include "transport/thread_control_data.h"

#include <QHostInfo>
#include <QMetaObject>
#include <QThread>
#include <mutex>

namespace {

// Datagrams taken per notice before the thread lets its timers and messages run.
constexpr int kDatagramsPerTurn = 64;

} // namespace

// What the thread and its owner share; an abandoned thread keeps it alive.
struct CClientFileRecvThread::Shared {
    explicit Shared(const TransferContext& context) : core(context) {}
    // Guards core, which the worker and the owner's calls both use.
    mutable std::mutex lock;
    FileRecvCore core;
    platform::Event quit;
};

class CClientFileRecvThread::Worker : public CWorkerObject {
public:
    Worker(std::shared_ptr<Shared> shared, TransferContext context, int tickMs)
        : CWorkerObject(shared->quit), m_shared(std::move(shared)), m_context(std::move(context)), m_tickMs(tickMs),
          m_timers([this](int id) { OnTimer(id); }, this) {}

    // Binds the socket and publishes its port; the port, or 0 when none was free.
    uint16_t InitInstance() {
        const int base = EffectiveClientPortBase(m_context.clientPortBase, m_context.log);
        // On failure the registry is left untouched, so the ready flag is never raised for a
        // socket that did not bind.
        if (!m_socket.CreateWorkerSocket(FileRecvStartPort(base))) {
            if (m_context.log)
                m_context.log->Write(QStringLiteral("CClientFileRecvThread: no free UDP port from %1").arg(base), 3);
            return 0;
        }
        m_socket.SetOwnerThread(this);
        const uint16_t port = m_socket.GetPort();
        if (m_context.registry) {
            m_context.registry->SetFileRecvPort(port);
            m_context.registry->SetFileRecvReady(1);
        }
        // Looked up once here, never per datagram.
        QHostAddress rendezvous = LiteralAddress(m_context.rendezvousHost);
        // A literal address needs no lookup. For a host name the first IPv4 address wins: with
        // IPv6 listed first and IPv4 second, the second is taken. If none is found, the core is
        // given a null address.
        if (rendezvous.isNull() && !m_context.rendezvousHost.isEmpty()) {
            const QHostInfo info = QHostInfo::fromName(m_context.rendezvousHost);
            for (const QHostAddress& a : info.addresses())
                if (a.protocol() == QAbstractSocket::IPv4Protocol) {
                    rendezvous = a;
                    break;
                }
        }
        // Taken only now because the lookup above can block, and the owner's queries would wait
        // behind it.
        std::lock_guard lock(m_shared->lock);
        m_shared->core.SetOwnPort(port);
        m_shared->core.SetRendezvous(rendezvous, m_context.rendezvousPort);
        return port;
    }

protected:
    intptr_t OnThreadMessage(platform::Message& message) override {
        if (message.msg == WM_SOCKET_DATA) {
            OnSocketData();
            return 0;
        }
        if (message.msg == WM_PEER_DATAGRAM) {
            if (const auto* handed = message.valueAs<PeerDatagramQueue::Handed>())
                OnDatagram(handed->datagram, false);
            return 0;
        }
        RecvStep step;
        {
            std::lock_guard lock(m_shared->lock);
            // The core gets only the message and wParam; an lParam posted with them goes no
            // further.
            step = m_shared->core.OnThreadMessage(message.msg, message.wParam);
        }
        Apply(step);
        return 0;
    }

    void OnThreadStop() override {
        m_timers.KillAll();
        m_socket.Close();
        if (m_context.registry)
            m_context.registry->SetFileRecvReady(0);
    }

private:
    void OnSocketData() {
        Datagram d;
        // The count is tested before the read, so a datagram past the limit stays in the socket
        // instead of being taken and dropped.
        for (int n = 0; n < kDatagramsPerTurn && m_socket.ReceiveFrom(d); ++n) {
            // Too short to hold an int16_t packet type; it still counts towards the turn.
            if (d.data.size() < 2)
                continue;
            const bool relay = m_context.registry && ClassifyDatagramOrigin(d.from, d.fromPort, *m_context.registry) ==
                                                         DatagramOrigin::SessionRelay;
            OnDatagram(d, relay);
        }
        // With 100 waiting, 64 are handled now and this notice brings the thread back for the
        // other 36, after whatever was queued in between.
        if (m_socket.HasPendingDatagrams())
            platform::postMessage(this, WM_SOCKET_DATA);
    }

    // sessionRelay: the session socket relayed it from the server; a peer's datagram that the
    // session handed over never is.
    void OnDatagram(const Datagram& d, bool sessionRelay) {
        RecvStep step;
        {
            std::lock_guard lock(m_shared->lock);
            step = m_shared->core.OnDatagram(d.data, d.from, d.fromPort, sessionRelay);
        }
        Apply(step);
    }

    // The id goes back to the unsigned value Apply cast from: 3000000000 is kept as -1294967296
    // and becomes 3000000000 again here.
    void OnTimer(int id) {
        RecvStep step;
        {
            std::lock_guard lock(m_shared->lock);
            step = m_shared->core.OnTimer(static_cast<uint32_t>(id));
        }
        Apply(step);
    }

    // Called without the lock, so sending does not hold up the owner. Timer entries are applied in
    // order: if an id is listed twice, the last entry decides.
    void Apply(const RecvStep& step) {
        for (const RecvDatagram& d : step.sends)
            m_socket.SendToCounted(d.bytes.constData(), static_cast<int>(d.bytes.size()), d.port, d.host);
        // Every (re)start stops the transfer's previous timer: ticks count silent periods.
        for (const auto& [recvId, running] : step.timers) {
            if (running)
                m_timers.SetTimer(static_cast<int>(recvId), m_tickMs);
            else
                m_timers.KillTimer(static_cast<int>(recvId));
        }
    }

    std::shared_ptr<Shared> m_shared;
    TransferContext m_context;
    int m_tickMs;
    // Built from m_context.traffic, so m_context must stay declared above it.
    CClientFileRecvSocket m_socket{m_context.traffic, this};
    // Declared last and so destroyed first, while the members its callback reaches still exist.
    platform::TimerTable m_timers;
};

CClientFileRecvThread::CClientFileRecvThread(TransferContext context) : m_context(std::move(context)) {}

CClientFileRecvThread::~CClientFileRecvThread() {
    Stop();
}

// Only stored here: Start copies it to the core and the worker, so a change during a run counts
// from the next Start.
void CClientFileRecvThread::SetTiming(const Timing& timing) {
    m_timing = timing;
}

// True means the thread was launched, not that a port was bound; false means one is already there.
bool CClientFileRecvThread::Start() {
    if (m_thread)
        return false;
    // A new object for each run, so an abandoned earlier thread keeps its own core and lock and
    // cannot disturb this one.
    m_shared = std::make_shared<Shared>(m_context);
    // No lock is needed yet, as the worker that will share the core is created below.
    m_shared->core.SetTiming(m_timing);
    // A burst of accepted offers must not hold up the datagrams behind it while the disk syncs.
    m_shared->core.SetJournalWrittenAside(true);

    m_worker = new Worker(m_shared, m_context, m_timing.tickMs);
    // The lambda runs on the new thread and captures this copy, so it does not read m_worker,
    // which Stop sets to null.
    Worker* worker = m_worker;
    // The socket binds on the thread; the port is waited for only by whoever asks for it.
    m_port = StartBoundWorkerThread(m_thread, worker, QStringLiteral("CClientFileRecvThread"),
                                    [worker] { return worker->InitInstance(); });
    return true;
}

bool CClientFileRecvThread::Stop() {
    if (!m_thread)
        return true;
    const bool stopped =
        EndWorkerThread(m_thread, m_worker, m_shared->quit, QStringLiteral("CClientFileRecvThread"), m_context.log);
    // From here posts, jobs and handed datagrams are refused, while m_shared stays and queries
    // still answer from the ended run.
    m_worker = nullptr;
    m_port = BoundPort();
    return stopped;
}

FileItemRef CClientFileRecvThread::FindItem(uint32_t recvId) const {
    if (!m_shared)
        return nullptr;
    std::lock_guard lock(m_shared->lock);
    return m_shared->core.FindItem(recvId);
}

QString CClientFileRecvThread::GetItemName(uint32_t recvId) const {
    if (!m_shared)
        return {};
    std::lock_guard lock(m_shared->lock);
    // The name is read while the lock is held, because a folder's item changes its name as entries
    // arrive.
    const FileItemRef item = m_shared->core.FindItem(recvId);
    return item ? item->m_fileName : QString();
}

uint64_t CClientFileRecvThread::GetItemSize(uint32_t recvId) const {
    if (!m_shared)
        return 0;
    std::lock_guard lock(m_shared->lock);
    const FileItemRef item = m_shared->core.FindItem(recvId);
    // An unknown id also gives 0, so the result alone does not tell it from an empty file.
    return item ? item->m_fileSize : 0;
}

int CClientFileRecvThread::SetItemSavePath(uint32_t recvId, const QString& path, bool replace) {
    if (!m_shared)
        return 0;
    std::lock_guard lock(m_shared->lock);
    return m_shared->core.SetItemSavePath(recvId, path, replace);
}

bool CClientFileRecvThread::PostThreadMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    return m_worker && platform::postMessage(m_worker, msg, wParam, lParam);
}

bool CClientFileRecvThread::AdmitsPeer(int32_t peerUid, const QHostAddress& from, uint16_t port) const {
    if (!m_shared)
        return false;
    std::lock_guard lock(m_shared->lock);
    return m_shared->core.AdmitsPeer(peerUid, from, port);
}

// Always queued, even when called on the worker's own thread: true means the job was queued, not
// that it has run. It runs without the shared lock.
bool CClientFileRecvThread::RunOnThread(std::function<void()> job) {
    return m_worker && QMetaObject::invokeMethod(m_worker, std::move(job), Qt::QueuedConnection);
}

bool CClientFileRecvThread::TakePeerDatagram(const Datagram& d) {
    if (!m_worker)
        return false;
    // No payload from the queue, or a failed post, gives false, so the caller knows the datagram
    // was not taken.
    std::unique_ptr<platform::MessagePayload> payload = m_peerQueue.Hand(d);
    return payload && platform::postMessage(m_worker, WM_PEER_DATAGRAM, 0, 0, std::move(payload));
}

std::function<bool(const Datagram&)> RecvThreadPeerRule(std::function<CClientFileRecvThread*()> thread,
                                                        std::function<bool(const Datagram&)> previous) {
    // True means the datagram was consumed. The previous rule is asked first, and whatever it
    // takes never reaches this thread.
    return [thread = std::move(thread), previous = std::move(previous)](const Datagram& d) {
        if (previous && previous(d))
            return true;
        const auto* bytes = reinterpret_cast<const uint8_t*>(d.data.constData());
        const auto length = static_cast<uint32_t>(d.data.size());
        int16_t type = 0;
        if (!PeekPacketType(bytes, length, type) || (type != PT_FILE_CHUNK && type != PT_FILE_END))
            return false;
        CPackFileMessage message;
        // Looked up for each datagram, so the rule follows a thread that is replaced or gone.
        CClientFileRecvThread* running = thread ? thread() : nullptr;
        return running && message.Read(bytes, length) &&
               running->AdmitsPeer(static_cast<int32_t>(message.GetFromUid()), d.from, d.fromPort) &&
               running->TakePeerDatagram(d);
    };
}
