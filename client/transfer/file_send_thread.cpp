/*
 * Runs the sending side of direct transfers on a worker thread that does the I/O, while a shared
 * core makes the decisions. Socket notices, handed-over peer datagrams, timer ticks and posted
 * messages each become a call into the core, and the output it returns is carried out as datagrams
 * to send and timers to set or kill. The thread object outside shares that core with the worker,
 * so adding, finding and admitting go straight to it on the caller's thread, whereas posted
 * messages and peer datagrams need a running worker. Start and Stop may alternate, and the core
 * with its transfers outlives each run.
 */
#include "transfer/file_send_thread.h"

#include "core/app_messages.h"
#include "core/file_time.h"
#include "core/log_file.h"
#include "core/worker_thread.h"
#include "platform/event.h"
#include "platform/messages.h"
#include "platform/timers.h"
#include "protocol/pack_file.h"
#include "protocol/pack_types.h"
#include "transport/thread_control_data.h"

#include <QDateTime>
#include <QHostInfo>
#include <QThread>

namespace {

// A host name is looked up on the thread, once per name, and kept: the probes of a transfer do
// not each wait on the resolver.
QHostAddress resolveOnce(const QString& host) {
    // The cache holds one name per thread, so two names used in turn are each looked up again at
    // every change.
    static thread_local QString lastHost;
    static thread_local QHostAddress lastAddress;
    const QHostAddress literal = LiteralAddress(host);
    // Literals and the empty name return before the cache is touched, so they do not push out the
    // last name looked up.
    if (!literal.isNull() || host.isEmpty())
        return literal;
    if (host == lastHost)
        return lastAddress;
    // The name is stored before the lookup and the address is nulled, so a lookup that yields no
    // IPv4 address is remembered too: the same name then returns null at once, until another name
    // replaces it.
    lastHost = host;
    lastAddress = QHostAddress();
    for (const QHostAddress& address : QHostInfo::fromName(host).addresses())
        if (address.protocol() == QAbstractSocket::IPv4Protocol) {
            lastAddress = address;
            break;
        }
    return lastAddress;
}

} // namespace

uint64_t FileTimeOf(const QDateTime& time) {
    if (!time.isValid())
        return 0;
    // One millisecond is 10000 units of 100 ns, so 1500 ms after 1970 adds 15000000 to the base.
    // The sum is signed because a time before 1970 gives negative milliseconds.
    const int64_t ms = time.toMSecsSinceEpoch();
    return uint64_t(int64_t(kFileTimeOf1970) + ms * 10000);
}

// Lives in the thread: the socket, the timers, and the I/O of the core's steps.
class FileSendWorker : public CWorkerObject {
public:
    // A timer's id is the send id it was set for, so a tick names its transfer to the core
    // directly, and the core's answer goes through Apply like that of any other event.
    FileSendWorker(std::shared_ptr<FileSendCore> core, TransferContext context, platform::Event& quitEvent)
        : CWorkerObject(quitEvent), m_core(std::move(core)), m_context(std::move(context)),
          m_timers([this](int id) { Apply(m_core->OnTimer(uint32_t(id))); }, this) {}

    // On the thread, first: binds from the client port base + 3 upward.
    uint16_t Bind() {
        const int base = EffectiveClientPortBase(m_context.clientPortBase, m_context.log);
        if (!m_socket.CreateWorkerSocket(FileSendStartPort(base))) {
            if (m_context.log)
                m_context.log->Write(QStringLiteral("The file-send thread found no free port"), 3);
            return 0;
        }
        m_socket.SetOwnerThread(this);
        const uint16_t port = m_socket.GetPort();
        m_core->SetBoundPort(port);
        // The port is written before the ready flag, so readiness is not announced ahead of the
        // port it stands for. A failed bind returns earlier and leaves both untouched.
        if (m_context.registry) {
            m_context.registry->SetFileSendPort(port);
            m_context.registry->SetFileSendReady(1);
        }
        return port;
    }

protected:
    intptr_t OnThreadMessage(platform::Message& message) override {
        switch (message.msg) {
        case WM_SOCKET_DATA:
            OnSocketData();
            break;
        case WM_PEER_DATAGRAM:
            // A message without a payload of this type is ignored. The relay argument is false
            // because the datagram counts as coming from the peer itself, not through the session.
            if (const auto* handed = message.valueAs<PeerDatagramQueue::Handed>())
                Apply(
                    m_core->OnDatagram(handed->datagram.data, handed->datagram.from, handed->datagram.fromPort, false));
            break;
        default:
            // Only the message number and wParam reach the core; an lParam given to
            // PostThreadMessage is not passed on.
            Apply(m_core->OnThreadMessage(message.msg, message.wParam));
            break;
        }
        return 0;
    }

    // Timers go first, so that no tick asks for a send on a closed socket. The ready flag is
    // lowered last, and the port number stays in the registry.
    void OnThreadStop() override {
        m_timers.KillAll();
        m_socket.Close();
        if (m_context.registry)
            m_context.registry->SetFileSendReady(0);
    }

private:
    void OnSocketData() {
        Datagram d;
        // One notice may stand for several datagrams: the socket announces again only after a read.
        while (m_socket.ReceiveFrom(d, kMaxDatagramRead)) {
            // The origin is judged for each datagram, since one drain can mix relayed and direct
            // ones. Without a registry each counts as direct.
            const bool relay = m_context.registry && ClassifyDatagramOrigin(d.from, d.fromPort, *m_context.registry) ==
                                                         DatagramOrigin::SessionRelay;
            Apply(m_core->OnDatagram(d.data, d.from, d.fromPort, relay));
        }
    }

    void Apply(const FileSendCore::Output& out) {
        for (const FileSendCore::Outgoing& o : out.sent) {
            if (o.toServer) {
                // The server address is asked for at each send, so a change during a transfer
                // takes effect with the next datagram.
                const TransferServerAddress server = m_context.server ? m_context.server() : TransferServerAddress{};
                m_socket.SendToCounted(o.bytes.constData(), int(o.bytes.size()), server.port, server.host);
            } else {
                m_socket.SendToCounted(o.bytes.constData(), int(o.bytes.size()), o.port, o.host);
            }
        }
        // A positive ms sets the transfer's timer and zero or less kills it: sendId 7 with ms 500
        // comes back as OnTimer(7), while ms 0 ends timer 7.
        for (const FileSendCore::TimerOp& t : out.timers) {
            if (t.ms > 0)
                m_timers.SetTimer(int(t.sendId), t.ms);
            else
                m_timers.KillTimer(int(t.sendId));
        }
    }

    std::shared_ptr<FileSendCore> m_core;
    TransferContext m_context;
    // The initializer reads m_context, so m_context must stay declared above the socket.
    CClientFileSendSocket m_socket{m_context.traffic, this};
    platform::TimerTable m_timers;
};

// The core is built from the member, not the parameter, which has already been moved from; this
// relies on m_context being declared before m_core.
CClientFileSendThread::CClientFileSendThread(TransferContext context)
    : m_context(std::move(context)), m_core(std::make_shared<FileSendCore>(m_context)),
      m_quitEvent(std::make_unique<platform::Event>(platform::Event::Reset::Manual)) {
    m_core->SetResolver(resolveOnce);
}

CClientFileSendThread::~CClientFileSendThread() {
    Stop();
}

void CClientFileSendThread::SetTiming(const Timing& t) {
    m_core->SetTiming(t);
}

bool CClientFileSendThread::Start() {
    if (m_thread)
        return false;
    // A manual-reset event stays set after an earlier run, and a stale one could make the next
    // Stop take a running thread for an ended one.
    m_quitEvent->reset();
    m_worker = new FileSendWorker(m_core, m_context, *m_quitEvent);
    // The socket belongs to the thread, so it binds there; the port is waited for only by whoever
    // asks for it.
    FileSendWorker* worker = m_worker;
    m_port = StartBoundWorkerThread(m_thread, worker, QStringLiteral("CClientFileSendThread"),
                                    [worker] { return worker->Bind(); });
    return true;
}

bool CClientFileSendThread::Stop() {
    if (!m_thread)
        return true;
    const bool stopped =
        StopWorkerThread(m_worker, m_thread, *m_quitEvent, QStringLiteral("CClientFileSendThread"), m_context.log);
    if (stopped) {
        delete m_thread;
    } else {
        // An abandoned thread keeps what it uses: the event it will set must outlive us.
        (void)m_quitEvent.release();
    }
    m_thread = nullptr;
    m_worker = nullptr;
    // A fresh BoundPort makes Port() give 0 again instead of the port of the ended run.
    m_port = BoundPort();
    // The event was given up if the thread was abandoned, and Start dereferences it, so a new one
    // is needed before another run.
    if (!m_quitEvent)
        m_quitEvent = std::make_unique<platform::Event>(platform::Event::Reset::Manual);
    return stopped;
}

uint32_t CClientFileSendThread::AddItem(const QString& path, const QString& name, uint64_t size, int32_t peerUid,
                                        uint64_t created, uint64_t modified, QObject* owner, uint32_t image,
                                        uint32_t offline) {
    return m_core->AddItem(path, name, size, peerUid, created, modified, owner, image, offline);
}

uint32_t CClientFileSendThread::AddOfflineItem(const QString& path, const QString& name, uint64_t size, int32_t peerUid,
                                               uint64_t created, uint64_t modified, QObject* owner) {
    return m_core->AddItem(path, name, size, peerUid, created, modified, owner, 0, 1);
}

void CClientFileSendThread::ScanFolder(CFileItem& item, const QString& folder, const QString& root) {
    ScanFolderEntries(item.m_entries, folder, root);
}

// Invalid dates are passed to the core as 0.
uint32_t CClientFileSendThread::AddFileItem(const QString& path, const QString& name, uint64_t size, int32_t peerUid,
                                            const QDateTime& created, const QDateTime& modified, QObject* owner) {
    return AddItem(path, name, size, peerUid, FileTimeOf(created), FileTimeOf(modified), owner, 0, 0);
}

uint32_t CClientFileSendThread::AddFolderItem(const QString& path, const QString& name, uint64_t totalSize,
                                              int32_t peerUid, QObject* owner) {
    return m_core->AddFolderItem(path, name, totalSize, peerUid, owner);
}

FileItemRef CClientFileSendThread::FindItem(uint32_t sendId) const {
    return m_core->FindItem(sendId);
}

bool CClientFileSendThread::PostThreadMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    return m_worker && platform::postMessage(m_worker, msg, wParam, lParam);
}

bool SendSideAdmits(const CClientFileSendThread& thread, const Datagram& d) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(d.data.constData());
    const auto length = static_cast<uint32_t>(d.data.size());
    int16_t type = 0;
    // The type is peeked first, so other packets are turned away before the full message is read
    // for its send id and user.
    if (!PeekPacketType(bytes, length, type) || (type != PT_FILE_CHUNK_REQUEST && type != PT_FILE_END_ACK))
        return false;
    CPackFileMessage message;
    return message.Read(bytes, length) &&
           thread.AdmitsPeer(message.GetSendId(), static_cast<int32_t>(message.GetFromUid()), d.from, d.fromPort);
}

bool CClientFileSendThread::TakePeerDatagram(const Datagram& d) {
    if (!m_worker)
        return false;
    // A null payload means the queue did not take the datagram, and the caller gets false, as it
    // does when no worker runs. Otherwise the payload moves into the message and is unpacked in
    // the worker's OnThreadMessage.
    std::unique_ptr<platform::MessagePayload> payload = m_peerQueue.Hand(d);
    return payload && platform::postMessage(m_worker, WM_PEER_DATAGRAM, 0, 0, std::move(payload));
}

bool CClientFileSendThread::AdmitsPeer(uint32_t sendId, int32_t fromUid, const QHostAddress& from,
                                       uint16_t port) const {
    return m_core->AdmitsPeer(sendId, fromUid, from, port);
}
