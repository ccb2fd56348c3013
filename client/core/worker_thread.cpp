#include "core/worker_thread.h"

#include "core/app_messages.h"
#include "core/log_file.h"

#include <QCoreApplication>
#include <QThread>

intptr_t CWorkerObject::onMessage(platform::Message& message) {
    if (message.msg != WM_THREAD_STOP)
        return OnThreadMessage(message);
    OnThreadStop();
    m_quitEvent.set();
    QThread* thread = QThread::currentThread();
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
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        stopped = thread->wait(QDeadlineTimer(std::max<qint64>(left.count(), 0)));
    }
    if (!stopped && log)
        log->Write(
            QStringLiteral("Worker thread %1 did not stop within %2 ms; abandoned").arg(name).arg(timeout.count()), 3);
    return stopped;
}
