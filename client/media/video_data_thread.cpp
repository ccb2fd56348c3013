#include "media/video_data_thread.h"

#include "core/app_messages.h"
#include "core/log_file.h"
#include "core/worker_thread.h"
#include "platform/event.h"
#include "platform/timers.h"
#include "transport/qn_socket.h"
#include "transport/thread_control_data.h"

#include <QHostInfo>
#include <QThread>
#include <mutex>

namespace {

// Datagrams taken per notice before the thread lets its timers and messages run.
constexpr int kVideoDatagramsPerTurn = 64;

QHostAddress resolveIpv4(const QString& host) {
    QHostAddress address = LiteralAddress(host);
    if (!address.isNull() || host.isEmpty())
        return address;
    for (const QHostAddress& a : QHostInfo::fromName(host).addresses())
        if (a.protocol() == QAbstractSocket::IPv4Protocol)
            return a;
    return {};
}

} // namespace

// What the thread, the chat window and the capture thread share; an abandoned thread keeps it.
struct CVideoDataThread::Shared {
    mutable std::mutex lock;
    VideoDataCore core;
    // Apart from the record's lock, so that queueing a frame never waits for a frame's play.
    std::mutex playerLock;
    AudioPlayer player;
    std::atomic<int> handled{0};
    platform::Event quit;
};

class CVideoDataThread::Worker : public CWorkerObject {
public:
    Worker(std::shared_ptr<Shared> shared, TransferContext context, int probeMs)
        : CWorkerObject(shared->quit), m_shared(std::move(shared)), m_context(std::move(context)), m_probeMs(probeMs),
          m_timers([this](int id) { Apply(WithCore([id](VideoDataCore& core) { return core.OnTimer(id); })); }, this) {}

    // Binds the socket and publishes its port; the port, or 0 when none was free.
    uint16_t InitInstance() {
        const int base = EffectiveClientPortBase(m_context.clientPortBase, m_context.log);
        if (!m_socket.CreateWorkerSocket(MediaStartPort(base))) {
            if (m_context.log)
                m_context.log->Write(QStringLiteral("CVideoDataThread: no free UDP port from %1").arg(base), 3);
            return 0;
        }
        m_socket.SetOwnerThread(this);
        const uint16_t port = m_socket.GetPort();
        m_port = port;
        if (m_context.registry)
            m_context.registry->SetMediaPort(port);
        // Looked up once here, never per datagram.
        const QHostAddress rendezvous = resolveIpv4(m_context.rendezvousHost);
        std::lock_guard lock(m_shared->lock);
        m_shared->core.SetRendezvous(rendezvous, m_context.rendezvousPort);
        return port;
    }

protected:
    intptr_t OnThreadMessage(platform::Message& message) override {
        if (message.msg == WM_SOCKET_DATA)
            OnSocketData();
        else
            Apply(WithCore([msg = message.msg](VideoDataCore& core) { return core.OnMessage(msg); }));
        return 0;
    }

    void OnThreadStop() override {
        m_timers.KillAll();
        m_socket.Close();
        if (m_context.registry && m_context.registry->GetMediaPort() == m_port)
            m_context.registry->SetMediaPort(0);
    }

private:
    template <class F> MediaStep WithCore(F f) {
        std::lock_guard lock(m_shared->lock);
        return f(m_shared->core);
    }

    void OnSocketData() {
        Datagram d;
        for (int n = 0; n < kVideoDatagramsPerTurn && m_socket.ReceiveFrom(d); ++n) {
            if (d.data.size() < 2) {
                ++m_shared->handled;
                continue;
            }
            // The server's packets reach this thread only through the session socket's relay.
            const bool relay = m_context.registry && ClassifyDatagramOrigin(d.from, d.fromPort, *m_context.registry) ==
                                                         DatagramOrigin::SessionRelay;
            Apply(WithCore([&](VideoDataCore& core) { return core.OnDatagram(d.data, d.from, d.fromPort, relay); }));
            ++m_shared->handled;
        }
        if (m_socket.HasPendingDatagrams())
            platform::postMessage(this, WM_SOCKET_DATA);
    }

    // Sends and plays outside the record's lock: the capture thread never waits on the network.
    void Apply(const MediaStep& step) {
        for (int id : step.killTimers)
            m_timers.KillTimer(id);
        if (step.armTimer)
            m_timers.SetTimer(step.armTimer, m_probeMs);
        for (const MediaDatagram& d : step.sends) {
            if (!d.toServer) {
                m_socket.SendToCounted(d.bytes.constData(), static_cast<int>(d.bytes.size()), d.port, d.host);
                continue;
            }
            const TransferServerAddress server = m_context.server ? m_context.server() : TransferServerAddress{};
            m_socket.SetServer(ServerEndpoint{server.host, server.port});
            m_socket.SendToServer(d.bytes.constData(), static_cast<int>(d.bytes.size()));
        }
        if (step.play) {
            std::lock_guard lock(m_shared->playerLock);
            if (m_shared->player)
                m_shared->player(*step.play);
        }
    }

    std::shared_ptr<Shared> m_shared;
    TransferContext m_context;
    int m_probeMs;
    CQNSocket m_socket{m_context.traffic, this};
    platform::TimerTable m_timers;
    uint16_t m_port = 0;
};

CVideoDataThread::CVideoDataThread(TransferContext context)
    : m_context(std::move(context)), m_shared(std::make_shared<Shared>()) {}

CVideoDataThread::~CVideoDataThread() {
    Stop();
}

bool CVideoDataThread::Start() {
    if (m_thread)
        return false;
    m_worker = new Worker(m_shared, m_context, m_timing.probeMs);
    Worker* worker = m_worker;
    // The socket binds on the thread; the port is waited for only by whoever asks for it.
    m_port = StartBoundWorkerThread(m_thread, worker, QStringLiteral("CVideoDataThread"),
                                    [worker] { return worker->InitInstance(); });
    return true;
}

bool CVideoDataThread::Stop() {
    if (!m_thread)
        return true;
    const bool stopped =
        EndWorkerThread(m_thread, m_worker, m_shared->quit, QStringLiteral("CVideoDataThread"), m_context.log);
    m_worker = nullptr;
    m_port = BoundPort();
    return stopped;
}

void CVideoDataThread::SetAudioPlayer(AudioPlayer player) {
    std::lock_guard lock(m_shared->playerLock);
    m_shared->player = std::move(player);
}

void CVideoDataThread::SetCallFields(int32_t ownUid, int32_t peerUid, uint32_t callId) {
    std::lock_guard lock(m_shared->lock);
    m_shared->core.SetCallFields(static_cast<uint32_t>(ownUid), static_cast<uint32_t>(peerUid), callId);
}

void CVideoDataThread::PostThreadMessage(uint32_t msg) {
    if (m_worker)
        platform::postMessage(m_worker, msg);
}

void CVideoDataThread::EndCall() {
    std::lock_guard lock(m_shared->lock);
    m_shared->core.EndCall();
}

void CVideoDataThread::QueueAudioPacket(const QByteArray& frame) {
    std::lock_guard lock(m_shared->lock);
    m_shared->core.QueueAudioPacket(frame);
}

QObject* CVideoDataThread::MessageTarget() {
    return m_worker;
}

VideoDataCore::CallRecord CVideoDataThread::CallRecord() const {
    std::lock_guard lock(m_shared->lock);
    return m_shared->core.Record();
}

int CVideoDataThread::QueuedAudioCount() const {
    std::lock_guard lock(m_shared->lock);
    return m_shared->core.QueuedAudioCount();
}

int CVideoDataThread::HandledDatagrams() const {
    return m_shared->handled.load();
}
