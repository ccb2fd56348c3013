/*
 * Starts worker objects on threads of their own and ends them again within a bounded time. A start
 * moves the worker to a new thread, queues the bind as its first work and returns a BoundPort,
 * which shares the outcome through a future. A stop posts WM_THREAD_STOP; the worker cleans up,
 * sets the quit event and quits its event loop, while the stopping side waits for the event and
 * then the thread against one deadline.
 */
#include "core/worker_thread.h"

#include "core/app_messages.h"
#include "core/log_file.h"

#include <QCoreApplication>
#include <QThread>
#include <future>
#include <memory>

intptr_t CWorkerObject::onMessage(platform::Message& message) {
    if (message.msg != WM_THREAD_STOP)
        return OnThreadMessage(message);
    OnThreadStop();
    m_quitEvent.set();
    QThread* thread = QThread::currentThread();
    // A worker living on the application's own thread must not quit the main event loop.
    if (thread && (!QCoreApplication::instance() || thread != QCoreApplication::instance()->thread()))
        thread->quit();
    return 0;
}

bool StopWorkerThread(QObject* worker, QThread* thread, platform::Event& quitEvent, const QString& name, CLogFile* log,
                      std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout;
    platform::postMessage(worker, WM_THREAD_STOP);
    bool stopped = quitEvent.wait(timeout);
    if (stopped && thread) {
        // If the event came after 1200 of 5000 ms, the thread gets the remaining 3800. A spent
        // deadline becomes 0, since -1 would mean waiting without limit.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        stopped = thread->wait(QDeadlineTimer(std::max<qint64>(left.count(), 0)));
    }
    if (!stopped && log)
        log->Write(
            QStringLiteral("Worker thread %1 did not stop within %2 ms; abandoned").arg(name).arg(timeout.count()), 3);
    return stopped;
}

uint16_t BoundPort::Get() const {
    // A copy per caller: the callers may be on different threads.
    const std::shared_future<uint16_t> port = m_port;
    if (!port.valid() || port.wait_for(kWorkerStopTimeout) != std::future_status::ready)
        return 0;
    // A queued bind dropped before it ran destroys its promise, and get() then throws.
    try {
        return port.get();
    } catch (const std::future_error&) {
        return 0; // the worker ended before it bound
    }
}

bool BoundPort::Ready() const {
    const std::shared_future<uint16_t> port = m_port;
    return port.valid() && port.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

BoundPort StartBoundWorkerThread(QThread*& thread, QObject* worker, const QString& name,
                                 std::function<uint16_t()> bind) {
    thread = new QThread;
    thread->setObjectName(name);
    worker->moveToThread(thread);
    QObject::connect(thread, &QThread::finished, worker, &QObject::deleteLater);
    // A promise can only be moved; sharing it lets the queued functor be copied.
    auto bound = std::make_shared<std::promise<uint16_t>>();
    BoundPort port(bound->get_future().share());
    // Queued before the thread runs, so nothing posted to the worker later can come first.
    QMetaObject::invokeMethod(
        worker, [bind = std::move(bind), bound] { bound->set_value(bind()); }, Qt::QueuedConnection);
    thread->start();
    return port;
}

bool EndWorkerThread(QThread*& thread, QObject* worker, platform::Event& quitEvent, const QString& name,
                     CLogFile* log) {
    const bool stopped = StopWorkerThread(worker, thread, quitEvent, name, log);
    if (stopped)
        delete thread;
    thread = nullptr;
    return stopped;
}
