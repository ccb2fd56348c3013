#include "core/worker_thread.h"

#include <QThread>
#include <atomic>
#include <gtest/gtest.h>

namespace {

using platform::Event;

// A worker whose bind waits for the test's gate, so the test sees what happens meanwhile.
struct GatedWorker {
    Event gate{Event::Reset::Manual};
    Event quit{Event::Reset::Manual};
    CWorkerObject* worker = new CWorkerObject(quit);
    QThread* thread = nullptr;
    std::atomic<QThread*> boundOn{nullptr};

    BoundPort start(uint16_t port) {
        return StartBoundWorkerThread(thread, worker, QStringLiteral("gated"), [this, port] {
            gate.wait(kWorkerStopTimeout);
            boundOn = QThread::currentThread();
            return port;
        });
    }
    ~GatedWorker() {
        gate.set();
        if (thread)
            EndWorkerThread(thread, worker, quit, QStringLiteral("gated"), nullptr);
    }
};

} // namespace

// The starter goes on while the worker binds on its own thread; the port is there for whoever asks
// for it, and what is posted to the worker after its start runs only after the bind.
TEST(WorkerThread, BindRunsOnTheWorkerWithoutTheStarterWaitingAndComesFirst) {
    GatedWorker w;
    const BoundPort port = w.start(4242);
    EXPECT_FALSE(port.Ready()) << "the starter returned before the bind ended";

    auto readyWhenPosted = std::make_shared<std::atomic<int>>(-1);
    QMetaObject::invokeMethod(
        w.worker, [port, readyWhenPosted] { *readyWhenPosted = port.Ready() ? 1 : 0; }, Qt::QueuedConnection);
    w.gate.set();
    EXPECT_EQ(port.Get(), 4242);
    EXPECT_EQ(w.boundOn.load(), w.thread) << "bound on the worker's thread";

    ASSERT_TRUE(EndWorkerThread(w.thread, w.worker, w.quit, QStringLiteral("gated"), nullptr));
    EXPECT_EQ(readyWhenPosted->load(), 1) << "later work saw the port bound";
}

TEST(WorkerThread, NoPortIsZeroForEveryAsker) {
    GatedWorker w;
    w.gate.set();
    const BoundPort none = w.start(0);
    EXPECT_EQ(none.Get(), 0);
    EXPECT_TRUE(none.Ready());
    EXPECT_EQ(BoundPort().Get(), 0) << "nothing started";
    EXPECT_FALSE(BoundPort().Ready());
}
