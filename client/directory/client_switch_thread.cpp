/*
 * Downloads the organisation as a chain with one request waiting at a time: a page that reads
 * yields the next request, which replaces the last one and its resend timer. WM_THREAD_START opens
 * the chain, WM_SOCKET_DATA moves it on, and the end of the users gives the result away. The
 * runner, on its owner's thread, receives that result and forwards it to the session window. The
 * two threads share the uid, which is atomic, and the hand-over target, which is under a lock.
 */
#include "directory/client_switch_thread.h"

#include "core/app_messages.h"
#include "core/log_file.h"
#include "directory/directory_pages.h"
#include "protocol/pack_apply_list.h"
#include "protocol/pack_presence.h"
#include "protocol/pack_types.h"
#include "transport/messaging_server.h"
#include "transport/thread_control_data.h"

#include <QThread>
#include <algorithm>

CClientSwitchThread::CClientSwitchThread(CThreadControlData& registry, platform::Event& quitEvent, CLogFile* log)
    : CWorkerObject(quitEvent), m_registry(registry), m_log(log), m_timers([this](int id) { OnTimer(id); }, this) {}

CClientSwitchThread::~CClientSwitchThread() = default;

int CClientSwitchThread::InitInstance(int clientPortBase) {
    if (!m_socket.CreateWorkerSocket(SwitchStartPort(EffectiveClientPortBase(clientPortBase, m_log)))) {
        if (m_log)
            m_log->Write(QStringLiteral("CClientSwitchThread: no free UDP port from %1").arg(clientPortBase), 3);
        return 0;
    }
    m_socket.SetOwnerThread(this);
    // The port is stored before the ready flag is raised; when no port was free, neither is
    // touched.
    m_registry.SetSwitchPort(m_socket.GetPort());
    m_registry.SetSwitchReady(1);
    return 1;
}

void CClientSwitchThread::SetHandOverTarget(QObject* target) {
    // OnUsersDone posts under the same lock, so once this returns no further result goes to the
    // previous target.
    std::lock_guard lock(m_targetLock);
    m_handOverTarget = target;
}

// A start or address message without the expected payload is ignored.
intptr_t CClientSwitchThread::OnThreadMessage(platform::Message& message) {
    switch (message.msg) {
    case WM_SOCKET_DATA:
        OnSocketData();
        break;
    case WM_THREAD_START:
        if (const auto* request = message.objectAs<SwitchStartRequest>())
            OnStart(*request);
        break;
    case WM_SERVER_ADDRESS:
        if (const auto* server = message.valueAs<ServerEndpoint>())
            m_socket.SetServer(*server);
        break;
    default:
        break;
    }
    return 0;
}

// The logout must go out before the socket closes. A download still unfinished is dropped here
// together with its records.
void CClientSwitchThread::OnThreadStop() {
    CPackState logout;
    logout.SetType(PT_LOGOUT);
    logout.SetUid(static_cast<uint32_t>(m_uid.load()));
    const QByteArray bytes = logout.Serialize();
    m_socket.SendToServer(bytes.constData(), static_cast<int>(bytes.size()));
    m_timers.KillAll();
    m_socket.Close();
    m_result.reset();
}

void CClientSwitchThread::OnStart(const SwitchStartRequest& request) {
    m_uid = request.uid;
    // A new start drops whatever an earlier one had fetched.
    m_result = std::make_unique<PagedOrganisation>();
    m_result->departments.SetUpdateTime(request.updateTime);
    m_result->departments.SetUnitName(request.unitName);
    m_result->uid = request.uid;
    m_result->generation = request.generation;
    SendRequest(PT_GET_DEPARTMENTS, 0);
}

void CClientSwitchThread::OnSocketData() {
    Datagram d;
    int dropped = 0;
    const bool got = m_socket.ReceiveFromServer(d, &dropped);
    if (dropped && m_log)
        m_log->Write(QStringLiteral("CClientSwitchThread: dropped %1 datagram(s) not from the server").arg(dropped), 4);
    if (got)
        Dispatch(reinterpret_cast<const uint8_t*>(d.data.constData()), static_cast<uint32_t>(d.data.size()));
    // The socket announces the next datagram only after a read: take what still waits.
    if (m_socket.HasPendingDatagrams())
        platform::postMessage(this, WM_SOCKET_DATA);
}

// Without a result, before the first start or after the hand-over, there are no arrays to fill and
// the datagram is ignored.
void CClientSwitchThread::Dispatch(const uint8_t* data, uint32_t length) {
    if (!m_result)
        return;
    // Only a running resend timer means a request still waits: after the hand-over nothing does.
    const PageRequest waiting = m_timers.IsActive(kTimerResend) ? PageRequest::FromBytes(m_lastRequest) : PageRequest{};
    DirectoryArrays arrays;
    arrays.departments = &m_result->departments;
    // The download does not carry presence: its records start offline.
    arrays.users = &m_result->users;
    const PageStep step = ReadDirectoryReply(data, length, waiting, arrays);
    switch (step.action) {
    case PageStep::Action::Request:
        SendRequest(step.requestType, step.start);
        break;
    case PageStep::Action::UsersDone:
        OnUsersDone();
        break;
    default:
        // A page that does not read leaves the resend timer running, so the same page is asked
        // for again instead of the download stalling.
        break;
    }
}

void CClientSwitchThread::OnUsersDone() {
    // m_lastRequest keeps its bytes, so it is the stopped timer that ends the resending and tells
    // Dispatch that nothing waits.
    m_timers.KillTimer(kTimerResend);
    std::lock_guard lock(m_targetLock);
    platform::postMessage(m_handOverTarget, WM_THREAD_START, 0, 0, std::move(m_result));
}

void CClientSwitchThread::OnTimer(int id) {
    if (id == kTimerResend && !m_lastRequest.isEmpty())
        m_socket.SendToServer(m_lastRequest.constData(), static_cast<int>(m_lastRequest.size()));
}

// The stored bytes serve twice: OnTimer sends them again unchanged, and Dispatch reads them back
// to match a reply.
void CClientSwitchThread::SendRequest(int16_t type, uint32_t start) {
    CPackApplyList request;
    request.SetType(static_cast<uint16_t>(type));
    request.SetValue(static_cast<uint32_t>(m_uid.load()));
    request.SetStart(start);
    m_lastRequest = request.Serialize();
    m_socket.SendToServer(m_lastRequest.constData(), static_cast<int>(m_lastRequest.size()));
    // The period starts afresh with each request: at 2000 ms, a page that arrives after 1500 ms
    // and asks for the next one moves the resend to 3500 ms.
    m_timers.SetTimer(kTimerResend, m_resendInterval);
}

SwitchThreadRunner::SwitchThreadRunner(CThreadControlData& registry, platform::Event& quitEvent,
                                       std::function<QObject*()> sessionWindow, CLogFile* log)
    : m_registry(registry), m_quitEvent(quitEvent), m_sessionWindow(std::move(sessionWindow)), m_log(log) {}

// Stops without a uid, so the logout carries the worker's current one; after an earlier Stop this
// does nothing.
SwitchThreadRunner::~SwitchThreadRunner() {
    Stop();
}

bool SwitchThreadRunner::Start(int clientPortBase, int resendInterval) {
    if (m_thread)
        return false;
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("CClientSwitchThread"));
    m_worker = new CClientSwitchThread(m_registry, m_quitEvent, m_log);
    // A plain int, so it is set before the worker's thread runs.
    m_worker->m_resendInterval = resendInterval;
    m_worker->SetHandOverTarget(this);
    m_worker->moveToThread(m_thread);
    // The worker is deleted when its thread finishes, which is why Stop deletes only the QThread.
    QObject::connect(m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread->start();
    // Queued before anything else can be posted to the worker, so it binds first. A thread that
    // found no port stays idle (InitInstance logs it) until it is stopped like any other.
    CClientSwitchThread* worker = m_worker;
    QMetaObject::invokeMethod(
        worker, [worker, clientPortBase] { worker->InitInstance(clientPortBase); }, Qt::QueuedConnection);
    return true;
}

bool SwitchThreadRunner::Stop(int32_t ownUid) {
    if (!m_thread)
        return true;
    // Cleared first, so that a worker abandoned below cannot post to a runner that is gone.
    m_worker->SetHandOverTarget(nullptr);
    // The uid has to be in place before the stop, as OnThreadStop reads it for the logout; 0 is
    // taken as a uid, only negative values are not.
    if (ownUid >= 0)
        m_worker->SetOwnUid(ownUid);
    const bool stopped =
        StopWorkerThread(m_worker, m_thread, m_quitEvent, QStringLiteral("CClientSwitchThread"), m_log);
    if (stopped)
        delete m_thread;
    // An abandoned thread keeps its objects: deleting them under it would be worse than the leak.
    m_thread = nullptr;
    m_worker = nullptr;
    return stopped;
}

// The session window is looked up on delivery, so a window replaced during the download does not
// matter.
intptr_t SwitchThreadRunner::onMessage(platform::Message& message) {
    if (message.msg == WM_THREAD_START)
        platform::postMessage(m_sessionWindow ? m_sessionWindow() : nullptr, WM_THREAD_START, 0, 0,
                              std::move(message.object));
    return 0;
}
