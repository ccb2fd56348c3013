/*
 * Runs a media process object's commands and ticks on a thread of their own. The receiver and the
 * thread share a link, through which Serve finds the object and run() publishes the receiver.
 */
#include "confext/av_process_worker.h"

AVProcessWorker::AVProcessWorker(std::shared_ptr<CMultMediaProcess::WorkerLink> link) : m_link(std::move(link)) {
    // Each worker's timer drives its own object.
    connect(&m_timer, &QTimer::timeout, this, [this] { Serve([](CMultMediaProcess* p) { p->WorkerTick(); }); });
}

template <class Work> void AVProcessWorker::Serve(Work work) {
    CMultMediaProcess* process = m_link->process;
    if (!process)
        return;
    platform::com::ComPtr<IUnknown> self(process->PrimaryUnknown());
    work(process);
}

intptr_t AVProcessWorker::onMessage(platform::Message& message) {
    Serve([&](CMultMediaProcess* p) { p->WorkerMessage(message); });
    return 0;
}

int AVProcessWorker::StartTimer(int intervalMs) {
    m_timer.start(intervalMs);
    return m_timer.timerId() > 0 ? m_timer.timerId() : 0;
}

AVProcessThread::AVProcessThread(CMultMediaProcess* process, std::shared_ptr<CMultMediaProcess::WorkerLink> link)
    : m_process(process), m_link(std::move(link)) {
    setObjectName(QStringLiteral("AVProcessMgr"));
}

void AVProcessThread::run() {
    // Made inside run() so that the receiver and its timer belong to this thread and are served by
    // exec() below.
    AVProcessWorker worker(m_link);
    m_process->m_dwThreadId = intptr_t(QThread::currentThreadId());
    m_process->m_dwTimerID = worker.StartTimer(m_process->m_nTickInterval);
    CONF_ASSERT(m_process->m_dwTimerID != 0, "m_dwTimerID != 0", "mult_media_process");
    {
        std::lock_guard lock(m_link->lock);
        m_link->worker = &worker;
    }
    m_link->ready.release();
    exec();
    // Commands posted from here on are refused; those still queued go with the receiver.
    std::lock_guard lock(m_link->lock);
    // The lock guard was declared after the worker, so it is released first: the pointer is
    // already null when the receiver is destroyed.
    m_link->worker = nullptr;
}
