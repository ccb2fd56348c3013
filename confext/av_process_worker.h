#pragma once

// The media process object's worker thread: a QThread whose loop owns one receiver of the
// object's commands and the report tick.

#include "confext/mult_media_process.h"
#include "platform/messages.h"

#include <QSemaphore>
#include <QThread>
#include <QTimer>
#include <mutex>

// What the thread and the object share, so a post from a host thread finds the receiver only while
// it exists.
struct CMultMediaProcess::WorkerLink {
    // The object the worker serves; cleared by its destructor, after which the worker dispatches
    // nothing more to it.
    std::atomic<CMultMediaProcess*> process{nullptr};
    std::mutex lock;
    QObject* worker = nullptr;
    // Released once the receiver and its timer are in place.
    QSemaphore ready;
};

class AVProcessWorker final : public platform::MessageObject {
public:
    explicit AVProcessWorker(std::shared_ptr<CMultMediaProcess::WorkerLink> link);
    intptr_t onMessage(platform::Message& message) override;
    // Starts the tick; its id (0 when the timer did not start).
    int StartTimer(int intervalMs);

private:
    // Runs one piece of work for the object, holding a reference to it meanwhile: a host that
    // drops its last reference inside an event does not destroy the object under the work.
    template <class Work> void Serve(Work work);

    std::shared_ptr<CMultMediaProcess::WorkerLink> m_link;
    QTimer m_timer;
};

class AVProcessThread final : public QThread {
public:
    AVProcessThread(CMultMediaProcess* process, std::shared_ptr<CMultMediaProcess::WorkerLink> link);

protected:
    void run() override;

private:
    CMultMediaProcess* m_process;
    std::shared_ptr<CMultMediaProcess::WorkerLink> m_link;
};

// Wakes the worker without a command: Uninitialize posts it so an idle worker sees the quit flag
// at once rather than at the next tick.
inline constexpr uint32_t WM_AV_WAKE = 8100;
