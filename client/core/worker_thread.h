#pragma once

// A long-running worker: a QThread whose worker object handles posted messages. On
// WM_THREAD_STOP the object cleans up (OnThreadStop), sets its quit event and ends the thread's
// event loop. The application stops it with a bounded wait: a thread that does not finish within
// the time-out is logged and abandoned, so shutdown never hangs.

#include "platform/event.h"
#include "platform/messages.h"

#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>

class QThread;
class CLogFile;

class CWorkerObject : public platform::MessageObject {
public:
    explicit CWorkerObject(platform::Event& quitEvent) : m_quitEvent(quitEvent) {}

    intptr_t onMessage(platform::Message& message) final;

protected:
    // Runs on the worker thread: close sockets, free what the thread holds.
    virtual void OnThreadStop() {}
    virtual intptr_t OnThreadMessage(platform::Message&) { return 0; }

private:
    platform::Event& m_quitEvent;
};

inline constexpr std::chrono::milliseconds kWorkerStopTimeout{5000};

// Posts WM_THREAD_STOP to the worker and waits at most the time-out for its quit event, then for
// the thread to end. True when it ended; false (logged at level 3 with the thread's name) when
// it was abandoned.
bool StopWorkerThread(QObject* worker, QThread* thread, platform::Event& quitEvent, const QString& name, CLogFile* log,
                      std::chrono::milliseconds timeout = kWorkerStopTimeout);

// The port a worker's socket bound on the worker's own thread. The starter does not wait for the
// bind: whoever asks for the port first waits for it (at most the time-out), and anything posted
// to the worker after its start runs after the bind.
class BoundPort {
public:
    BoundPort() = default;
    explicit BoundPort(std::shared_future<uint16_t> port) : m_port(std::move(port)) {}
    // The bound port; 0 when the worker found none, did not answer within the time-out, or none
    // was started.
    uint16_t Get() const;
    // Whether the bind has ended (with a port or without).
    bool Ready() const;

private:
    std::shared_future<uint16_t> m_port;
};

// Starts the worker on a new thread of that name and queues bind as its first work there (a
// socket belongs to the thread that made it). The worker is deleted when its thread ends.
BoundPort StartBoundWorkerThread(QThread*& thread, QObject* worker, const QString& name,
                                 std::function<uint16_t()> bind);
// StopWorkerThread, then the thread is deleted when it ended; an abandoned one keeps its objects,
// since deleting them under it would be worse than the leak. The thread is null afterwards.
bool EndWorkerThread(QThread*& thread, QObject* worker, platform::Event& quitEvent, const QString& name, CLogFile* log);
